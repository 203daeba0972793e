#include "split/part_builder.h"

#include "folvane/folvane.h"
#include "save/pdf_writer.h"
#include "save/qpdf_layout.h"
#include "save/unused_resources.h"
#include "split/part_extras.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <climits>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace folvane {

namespace {

using Handle = QPDFObjectHandle;

// Deeper nesting than this (outline levels, field parents) is taken for a damaged file.
constexpr int MAX_DEPTH = 64;

// Where a link, an outline entry or an open action leads.
struct Target {
    enum Kind {
        NoAction,  // leads nowhere
        Page,      // a page of this document
        Dead,      // meant for a page of this document, which cannot be found
        Elsewhere, // a web address, another file, a script...: the same in every part
    } kind = NoAction;
    int page = -1;
    Handle dest; // the explicit destination, for Page
};

// One outline entry of the source and what decides which parts keep it.
struct OutlineEntry {
    Handle item;
    Target target;
    bool open = false;
    std::vector<size_t> kids;
    // The pages targeted in its subtree, and whether an entry there works in every part.
    int first_page = INT_MAX;
    int last_page = -1;
    bool anywhere_below = false;
};

} // namespace

struct PartBuilder::Source {
    SpillBuffer rewrite; // qpdf reads from here while parts are written
    QPDF pdf;
    std::vector<Handle> pages;
    std::map<QPDFObjGen, int> page_index;
    Handle dests_dict;                       // the catalog's /Dests
    std::map<std::string, Handle> dest_tree; // the /Dests name tree
    std::vector<OutlineEntry> outline;
    std::vector<size_t> outline_top;
    bool has_labels = false;
    std::string version;
    std::unique_ptr<PartExtras> extras;
    // For pages whose resource dictionary other pages share, the names their content draws
    // (nothing: it could not be read): a part takes only those entries.
    std::map<int, std::optional<std::unordered_set<std::string>>> drawn;

    explicit Source(SpillBuffer pdf);
    std::vector<int> pages_sharing_resources();
    Target target_of(Handle holder);
    Target dest_target(Handle dest);

private:
    Handle explicit_dest(Handle dest);
    void read_outline(Handle first, std::vector<size_t>& level, std::set<QPDFObjGen>& seen,
                      int depth);
    void measure_outline(size_t id);
};

PartBuilder::Source::Source(SpillBuffer pdf_rewrite) : rewrite(std::move(pdf_rewrite)) {
    pdf.setSuppressWarnings(true);
    read_rewrite(pdf, rewrite, "source");
    version = pdf.getPDFVersion();
    // Each page then holds its own resources, boxes and rotation: a part has no page tree
    // of the source to inherit them from.
    pdf.pushInheritedAttributesToPage();
    pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        page_index.emplace(pages[i].getObjGen(), static_cast<int>(i));

    Handle root = pdf.getRoot();
    dests_dict = root.getKey("/Dests");
    Handle tree = root.getKey("/Names").getKey("/Dests");
    if (tree.isDictionary())
        for (const auto& [name, dest] : QPDFNameTreeObjectHelper(tree, pdf, false))
            dest_tree.emplace(name, dest);

    Handle outlines = root.getKey("/Outlines");
    if (outlines.isDictionary()) {
        std::set<QPDFObjGen> seen;
        read_outline(outlines.getKey("/First"), outline_top, seen, 0);
        for (size_t id : outline_top)
            measure_outline(id);
    }
    has_labels = QPDFPageLabelDocumentHelper(pdf).hasPageLabels();
    extras = std::make_unique<PartExtras>(pdf, page_index);
}

std::vector<int> PartBuilder::Source::pages_sharing_resources() {
    std::map<QPDFObjGen, int> users;
    for (Handle page : pages)
        if (Handle res = page.getKey("/Resources"); res.isIndirect())
            ++users[res.getObjGen()];
    std::vector<int> sharing;
    for (size_t i = 0; i < pages.size(); ++i)
        if (Handle res = pages[i].getKey("/Resources");
            res.isIndirect() && users[res.getObjGen()] > 1)
            sharing.push_back(static_cast<int>(i));
    return sharing;
}

Handle PartBuilder::Source::explicit_dest(Handle dest) {
    Handle found;
    if (dest.isName()) {
        found = dests_dict.isDictionary() ? dests_dict.getKey(dest.getName()) : Handle();
        if (found.isNull()) {
            const auto it = dest_tree.find(dest.getName().substr(1));
            if (it != dest_tree.end())
                found = it->second;
        }
    } else if (dest.isString()) {
        const auto it = dest_tree.find(dest.getUTF8Value());
        if (it != dest_tree.end())
            found = it->second;
        else if (dests_dict.isDictionary())
            found = dests_dict.getKey("/" + dest.getStringValue());
    } else {
        found = dest;
    }
    if (found.isDictionary())
        found = found.getKey("/D");
    return found.isArray() ? found : Handle::newNull();
}

Target PartBuilder::Source::dest_target(Handle dest) {
    Target t;
    t.kind = Target::Dead;
    Handle array = explicit_dest(dest);
    if (array.isNull() || array.getArrayNItems() == 0)
        return t;
    Handle page = array.getArrayItem(0);
    int index = -1;
    if (page.isIndirect()) {
        const auto it = page_index.find(page.getObjGen());
        if (it != page_index.end())
            index = it->second;
    } else if (page.isInteger()) { // a page number, as remote destinations give it
        const long long n = page.getIntValue();
        if (n >= 0 && n < static_cast<long long>(pages.size()))
            index = static_cast<int>(n);
    }
    if (index < 0)
        return t;
    t.kind = Target::Page;
    t.page = index;
    t.dest = array;
    return t;
}

Target PartBuilder::Source::target_of(Handle holder) {
    Handle dest = holder.getKey("/Dest");
    if (!dest.isNull())
        return dest_target(dest);
    Handle action = holder.getKey("/A");
    if (!action.isDictionary())
        return {};
    if (action.getKey("/S").isNameAndEquals("/GoTo"))
        return dest_target(action.getKey("/D"));
    Target t;
    t.kind = Target::Elsewhere;
    return t;
}

void PartBuilder::Source::read_outline(Handle first, std::vector<size_t>& level,
                                       std::set<QPDFObjGen>& seen, int depth) {
    if (depth > MAX_DEPTH)
        return;
    for (Handle item = first; item.isDictionary(); item = item.getKey("/Next")) {
        if (item.isIndirect() && !seen.insert(item.getObjGen()).second)
            break; // a cycle
        OutlineEntry entry;
        entry.item = item;
        entry.target = target_of(item);
        entry.open = item.getKey("/Count").isInteger() && item.getKey("/Count").getIntValue() > 0;
        std::vector<size_t> kids;
        const size_t id = outline.size();
        outline.push_back(std::move(entry));
        read_outline(item.getKey("/First"), kids, seen, depth + 1);
        outline[id].kids = std::move(kids);
        level.push_back(id);
    }
}

void PartBuilder::Source::measure_outline(size_t id) {
    for (size_t kid : outline[id].kids)
        measure_outline(kid);
    OutlineEntry& e = outline[id];
    if (e.target.kind == Target::Page)
        e.first_page = e.last_page = e.target.page;
    e.anywhere_below = e.target.kind == Target::Elsewhere;
    for (size_t kid : e.kids) {
        e.first_page = std::min(e.first_page, outline[kid].first_page);
        e.last_page = std::max(e.last_page, outline[kid].last_page);
        e.anywhere_below = e.anywhere_below || outline[kid].anywhere_below;
    }
}

namespace {

// One part being built: a new document into which the source's pages from..to are copied
// with what they carry. Objects come over once each, through qpdf's foreign-object copy,
// which never follows a reference into another page.
class PartCopy {
public:
    PartCopy(PartBuilder::Source& source, int from, int to, bool carries_attachments,
             const std::vector<size_t>* outline_tops = nullptr)
        : src_(source), from_(from), to_(to), outline_tops_(outline_tops),
          carries_attachments_(carries_attachments) {
        dst_.emptyPDF();
        dst_.setSuppressWarnings(true);
    }

    std::string build() {
        copy_pages();
        copy_form();
        copy_outline();
        copy_catalog();
        src_.extras->add_to({dst_, from_, to_, carries_attachments_,
                             [this](Handle value) { return import(value); }});
        return written();
    }

private:
    PartBuilder::Source& src_;
    const int from_, to_;
    const std::vector<size_t>* outline_tops_; // null: every entry that leads into the part
    const bool carries_attachments_;
    QPDF dst_;
    std::vector<Handle> pages_;           // the part's pages, in order
    std::map<QPDFObjGen, Handle> annots_; // source annotation -> its copy
    std::map<QPDFObjGen, Handle> fields_; // source field (not an annotation) -> its copy
    std::map<QPDFObjGen, std::set<QPDFObjGen>> kids_kept_; // per field: kids in the part
    std::vector<QPDFObjGen> top_fields_;                   // in the order met
    std::set<QPDFObjGen> top_field_set_;

    bool in_part(int page) const { return page >= from_ && page <= to_; }

    // A value of the source as an object of the part. A reference to a page of the part is
    // that page; one to any other page becomes null.
    Handle import(Handle value) {
        if (value.isIndirect()) {
            const QPDFObjGen og = value.getObjGen();
            const auto page = src_.page_index.find(og);
            if (page != src_.page_index.end())
                return in_part(page->second) ? pages_[page->second - from_] : Handle::newNull();
            if (const Handle* mapped = copy_of(og))
                return *mapped;
            if (value.isNull())
                return Handle::newNull();
            // qpdf's copy of a damaged object can come back empty: a part holding it could
            // neither be written nor freed (qpdf's destructor trips on it), so the part is not
            // copied by qpdf at all.
            Handle copy = dst_.copyForeignObject(value);
            if (!copy.isInitialized())
                throw Error("qpdf could not copy object " + std::to_string(og.getObj()));
            return copy;
        }
        if (value.isArray()) {
            Handle out = Handle::newArray();
            for (Handle item : value.aitems())
                out.appendItem(import(item));
            return out;
        }
        if (value.isDictionary()) {
            Handle out = Handle::newDictionary();
            for (const auto& [key, item] : value.ditems())
                out.replaceKey(key, import(item));
            return out;
        }
        return value.shallowCopy();
    }

    // A page's resources; where other pages share the dictionary, only the entries its
    // content draws, so that a part holds what its own pages draw, not what all do.
    Handle resources_of(int page, Handle res) {
        const auto drawn = src_.drawn.find(page);
        if (drawn == src_.drawn.end() || !drawn->second || !res.isDictionary())
            return import(res);
        const std::unordered_set<std::string>& names = *drawn->second;
        static const std::set<std::string> named = {"/XObject",    "/Font",    "/ExtGState",
                                                    "/ColorSpace", "/Pattern", "/Shading",
                                                    "/Properties"};
        Handle out = Handle::newDictionary();
        for (auto [category, entries] : res.ditems()) {
            if (!named.count(category) || !entries.isDictionary()) {
                out.replaceKey(category, import(entries));
                continue;
            }
            Handle kept = Handle::newDictionary();
            for (auto [key, value] : entries.ditems()) {
                const std::string name = key.substr(1);
                if (names.count(name) || drawn_implicitly(name))
                    kept.replaceKey(key, import(value));
            }
            out.replaceKey(category, kept);
        }
        return out;
    }

    const Handle* copy_of(const QPDFObjGen& og) const {
        if (auto it = annots_.find(og); it != annots_.end())
            return &it->second;
        if (auto it = fields_.find(og); it != fields_.end())
            return &it->second;
        return nullptr;
    }

    // An explicit destination of the source rewritten for the part's page.
    Handle retarget(const Target& t) {
        Handle out = Handle::newArray();
        out.appendItem(pages_[t.page - from_]);
        Handle dest = t.dest;
        for (int i = 1, n = dest.getArrayNItems(); i < n; ++i)
            out.appendItem(import(dest.getArrayItem(i)));
        return out;
    }

    // The top of the part's first page, at the zoom the reader has.
    Handle first_page_dest() {
        Handle dest = Handle::newArray();
        dest.appendItem(pages_.front());
        dest.appendItem(Handle::newName("/XYZ"));
        dest.appendItem(Handle::newNull());
        Handle box = pages_.front().getKey("/MediaBox");
        dest.appendItem(box.isArray() && box.getArrayNItems() == 4 && box.getArrayItem(3).isNumber()
                            ? Handle::newReal(box.getArrayItem(3).getNumericValue(), 2)
                            : Handle::newNull());
        dest.appendItem(Handle::newNull());
        return dest;
    }

    void copy_pages() {
        for (int i = from_; i <= to_; ++i)
            pages_.push_back(dst_.makeIndirectObject(Handle::newDictionary()));
        // Every annotation of the part gets its object first, so that popups, replies and
        // fields can point at annotations of other pages of the part.
        for (int i = from_; i <= to_; ++i) {
            Handle annots = src_.pages[i].getKey("/Annots");
            if (!annots.isArray())
                continue;
            for (Handle annot : annots.aitems())
                if (annot.isIndirect() && annot.isDictionary())
                    annots_.emplace(annot.getObjGen(),
                                    dst_.makeIndirectObject(Handle::newDictionary()));
        }
        std::set<QPDFObjGen> placed;
        for (int i = from_; i <= to_; ++i) {
            Handle source = src_.pages[i];
            Handle page = pages_[i - from_];
            for (const auto& [key, value] : source.ditems())
                // Article beads and the parent belong to the source's structure.
                if (key != "/Parent" && key != "/Annots" && key != "/B")
                    page.replaceKey(key,
                                    key == "/Resources" ? resources_of(i, value) : import(value));
            page.replaceKey("/Type", Handle::newName("/Page"));
            std::vector<Handle> kept;
            Handle annots = source.getKey("/Annots");
            if (annots.isArray())
                for (Handle annot : annots.aitems())
                    if (annot.isDictionary()) {
                        // One annotation on several pages (identical links merged when the
                        // source was read, say) gets a copy of its own on each.
                        const bool first_use =
                            annot.isIndirect() && placed.insert(annot.getObjGen()).second;
                        Handle copy = first_use ? annots_.at(annot.getObjGen())
                                                : dst_.makeIndirectObject(Handle::newDictionary());
                        if (copy_annotation(annot, copy, page))
                            kept.push_back(copy);
                    }
            if (!kept.empty())
                page.replaceKey("/Annots", Handle::newArray(kept));
            dst_.addPage(page, false);
        }
    }

    // Fills `copy` from the source annotation; false when a link leads out of the part.
    bool copy_annotation(Handle annot, Handle copy, Handle page) {
        const bool link = annot.getKey("/Subtype").isNameAndEquals("/Link");
        const bool widget = annot.getKey("/Subtype").isNameAndEquals("/Widget");
        const Target target = src_.target_of(annot);
        if (link &&
            (target.kind == Target::Dead || (target.kind == Target::Page && !in_part(target.page))))
            return false; // a dead link is worse than none
        for (const auto& [key, value] : annot.ditems()) {
            if (key == "/P" || key == "/Dest" || key == "/A")
                continue;
            if (key == "/Parent" || key == "/Popup" || key == "/IRT") {
                // Another annotation, or for a widget its field (copied with the form).
                if (value.isIndirect())
                    if (auto it = annots_.find(value.getObjGen()); it != annots_.end())
                        copy.replaceKey(key, it->second);
                continue;
            }
            copy.replaceKey(key, import(value));
        }
        copy.replaceKey("/P", page);
        if (target.kind == Target::Page && in_part(target.page)) {
            if (annot.hasKey("/Dest")) {
                copy.replaceKey("/Dest", retarget(target));
            } else {
                Handle action = Handle::newDictionary();
                action.replaceKey("/S", Handle::newName("/GoTo"));
                action.replaceKey("/D", retarget(target));
                copy.replaceKey("/A", action);
            }
        } else if (target.kind == Target::Elsewhere) {
            copy.replaceKey("/A", import(annot.getKey("/A")));
        }
        if (widget && annot.isIndirect())
            add_field_of(annot, copy);
        return true;
    }

    // Copies the field of a widget and its ancestors, each with only the kids in the part.
    void add_field_of(Handle widget, Handle widget_copy) {
        Handle node = widget, node_copy = widget_copy;
        for (int depth = 0;; ++depth) {
            Handle parent = node.getKey("/Parent");
            if (depth > MAX_DEPTH || !parent.isIndirect() || !parent.isDictionary() ||
                annots_.count(parent.getObjGen())) {
                // A widget without a parent is a field when it says what kind.
                if (node.getObjGen() != widget.getObjGen() || node.hasKey("/FT") ||
                    node.hasKey("/T"))
                    if (top_field_set_.insert(node.getObjGen()).second)
                        top_fields_.push_back(node.getObjGen());
                return;
            }
            const QPDFObjGen og = parent.getObjGen();
            auto [it, created] = fields_.try_emplace(og);
            if (created) {
                it->second = dst_.makeIndirectObject(Handle::newDictionary());
                for (const auto& [key, value] : parent.ditems())
                    if (key != "/Parent" && key != "/Kids")
                        it->second.replaceKey(key, import(value));
            }
            node_copy.replaceKey("/Parent", it->second);
            kids_kept_[og].insert(node.getObjGen());
            if (!created)
                return; // its ancestors are done
            node = parent;
            node_copy = it->second;
        }
    }

    // The fields in `ogs`, in the order of `listed` and then any others.
    std::vector<Handle> in_source_order(Handle listed, const std::set<QPDFObjGen>& ogs) {
        std::vector<Handle> out;
        std::set<QPDFObjGen> placed;
        if (listed.isArray())
            for (Handle item : listed.aitems())
                if (item.isIndirect() && ogs.count(item.getObjGen()) &&
                    placed.insert(item.getObjGen()).second)
                    out.push_back(*copy_of(item.getObjGen()));
        for (const QPDFObjGen& og : ogs)
            if (!placed.count(og))
                out.push_back(*copy_of(og));
        return out;
    }

    void copy_form() {
        for (const auto& [og, kids] : kids_kept_) {
            Handle source = src_.pdf.getObject(og);
            fields_.at(og).replaceKey(
                "/Kids", Handle::newArray(in_source_order(source.getKey("/Kids"), kids)));
        }
        if (top_fields_.empty())
            return;
        Handle source = src_.pdf.getRoot().getKey("/AcroForm");
        Handle form = Handle::newDictionary();
        if (source.isDictionary()) {
            // The signature-related entries and XFA describe the whole source document.
            for (const char* key : {"/DA", "/DR", "/NeedAppearances", "/Q"})
                if (source.hasKey(key))
                    form.replaceKey(key, import(source.getKey(key)));
            Handle order = source.getKey("/CO");
            if (order.isArray()) {
                std::vector<Handle> kept;
                for (Handle field : order.aitems())
                    if (field.isIndirect())
                        if (const Handle* copy = copy_of(field.getObjGen()))
                            kept.push_back(*copy);
                if (!kept.empty())
                    form.replaceKey("/CO", Handle::newArray(kept));
            }
        }
        const std::set<QPDFObjGen> tops(top_fields_.begin(), top_fields_.end());
        form.replaceKey(
            "/Fields",
            Handle::newArray(in_source_order(
                source.isDictionary() ? source.getKey("/Fields") : Handle::newNull(), tops)));
        dst_.getRoot().replaceKey("/AcroForm", dst_.makeIndirectObject(form));
    }

    struct BuiltEntry {
        Handle item;
        bool open;
        int visible; // descendants shown when it is open
    };

    // With `tops`, every entry of `ids` is kept, leading to the part's first page where its
    // own leads elsewhere.
    std::vector<BuiltEntry> copy_outline_level(const std::vector<size_t>& ids, Handle parent,
                                               bool tops = false) {
        std::vector<BuiltEntry> built;
        for (size_t id : ids) {
            OutlineEntry& e = src_.outline[id];
            if (!tops && !e.anywhere_below && (e.last_page < from_ || e.first_page > to_))
                continue;
            Handle item = dst_.makeIndirectObject(Handle::newDictionary());
            std::vector<BuiltEntry> kids = copy_outline_level(e.kids, item);
            const bool inside = e.target.kind == Target::Page && in_part(e.target.page);
            const bool anywhere = e.target.kind == Target::Elsewhere;
            if (!tops && !inside && !anywhere && kids.empty())
                continue; // left unreferenced, so not written
            for (const char* key : {"/Title", "/C", "/F"})
                if (e.item.hasKey(key))
                    item.replaceKey(key, import(e.item.getKey(key)));
            if (inside)
                item.replaceKey("/Dest", retarget(e.target));
            else if (tops)
                item.replaceKey("/Dest", first_page_dest());
            else if (anywhere)
                item.replaceKey("/A", import(e.item.getKey("/A")));
            item.replaceKey("/Parent", parent);
            int visible = 0;
            link_outline_kids(item, kids, visible);
            if (!kids.empty())
                item.replaceKey("/Count", Handle::newInteger(e.open ? visible : -visible));
            built.push_back({item, e.open, visible});
        }
        return built;
    }

    static void link_outline_kids(Handle parent, std::vector<BuiltEntry> kids, int& visible) {
        visible = 0;
        for (size_t i = 0; i < kids.size(); ++i) {
            if (i > 0)
                kids[i].item.replaceKey("/Prev", kids[i - 1].item);
            if (i + 1 < kids.size())
                kids[i].item.replaceKey("/Next", kids[i + 1].item);
            visible += 1 + (kids[i].open ? kids[i].visible : 0);
        }
        if (!kids.empty()) {
            parent.replaceKey("/First", kids.front().item);
            parent.replaceKey("/Last", kids.back().item);
        }
    }

    void copy_outline() {
        if (src_.outline_top.empty())
            return;
        Handle root = dst_.makeIndirectObject(Handle::newDictionary());
        std::vector<BuiltEntry> top = outline_tops_ ? copy_outline_level(*outline_tops_, root, true)
                                                    : copy_outline_level(src_.outline_top, root);
        if (top.empty())
            return;
        root.replaceKey("/Type", Handle::newName("/Outlines"));
        int visible = 0;
        link_outline_kids(root, top, visible);
        root.replaceKey("/Count", Handle::newInteger(visible));
        dst_.getRoot().replaceKey("/Outlines", root);
    }

    void copy_catalog() {
        Handle source = src_.pdf.getRoot();
        Handle root = dst_.getRoot();
        for (const char* key : {"/Lang", "/ViewerPreferences", "/Metadata", "/PageLayout",
                                "/PageMode", "/OCProperties"})
            if (source.hasKey(key))
                root.replaceKey(key, import(source.getKey(key)));

        // An opening view on a page of the part is kept; scripts and other pages are not.
        Handle open = source.getKey("/OpenAction");
        const Target target = open.isArray()        ? src_.dest_target(open)
                              : open.isDictionary() ? src_.target_of(open)
                                                    : Target{};
        if (target.kind == Target::Page && in_part(target.page))
            root.replaceKey("/OpenAction", retarget(target));

        if (src_.has_labels) {
            std::vector<Handle> labels;
            QPDFPageLabelDocumentHelper(src_.pdf).getLabelsForPageRange(from_, to_, 0, labels);
            Handle nums = Handle::newArray();
            for (Handle label : labels)
                nums.appendItem(import(label));
            Handle page_labels = Handle::newDictionary();
            page_labels.replaceKey("/Nums", nums);
            root.replaceKey("/PageLabels", page_labels);
        }

        Handle info = src_.pdf.getTrailer().getKey("/Info");
        if (info.isDictionary())
            dst_.getTrailer().replaceKey("/Info", info.isIndirect()
                                                      ? dst_.copyForeignObject(info)
                                                      : dst_.makeIndirectObject(import(info)));
    }

    std::string written() {
        QPDFWriter writer(dst_);
        writer.setObjectStreamMode(qpdf_o_generate);
        // The source's streams were compressed when it was read in: decoding and compressing
        // them again would only cost time.
        writer.setDecodeLevel(qpdf_dl_none);
        keep_large_metadata_as_stored(dst_);
        writer.setMinimumPDFVersion(src_.version);
        src_.extras->lay_out(writer);
        return write_to_string(writer);
    }
};

} // namespace

PartBuilder::PartBuilder(PdfDocument& source) : document_(source) {
    // MuPDF reads damaged files that qpdf may not; qpdf reads what MuPDF writes. Where even
    // that fails, parts are copied by MuPDF alone, without what their pages carry.
    // qpdf reads and copies objects by recursion, as deep as the file nests them.
    try {
        deep_.run([&] {
            source_ = std::make_unique<Source>(source.compact_rewrite());
            if (source_->pages.size() != static_cast<size_t>(source.page_count())) {
                source_.reset();
                return;
            }
            const std::vector<int> sharing = source_->pages_sharing_resources();
            auto drawn = source.names_drawn_on_pages(sharing);
            for (size_t i = 0; i < sharing.size(); ++i)
                source_->drawn.emplace(sharing[i], std::move(drawn[i]));
        });
    } catch (const std::exception&) {
        source_.reset();
    }
    if (source_)
        source.drop_loaded_objects();
}

PartBuilder::~PartBuilder() = default;

std::vector<PartBuilder::OutlineItem> PartBuilder::outline() const {
    if (!source_)
        return {};
    const std::vector<OutlineEntry>& entries = source_->outline;
    // Entries were numbered as read, each before those below it: in reading order.
    std::vector<OutlineItem> items(entries.size());
    const std::function<void(const std::vector<size_t>&, size_t, int)> walk =
        [&](const std::vector<size_t>& ids, size_t parent, int level) {
            for (size_t id : ids) {
                const OutlineEntry& e = entries[id];
                OutlineItem& item = items[id];
                Handle title = Handle(e.item).getKey("/Title");
                item.title = title.isString() ? title.getUTF8Value() : "";
                item.level = level;
                item.page = e.target.kind == Target::Page ? e.target.page : -1;
                int below = INT_MAX;
                for (size_t kid : e.kids)
                    below = std::min(below, entries[kid].first_page);
                item.first_page_below = below == INT_MAX ? -1 : below;
                item.parent = parent;
                walk(e.kids, id, level + 1);
            }
        };
    walk(source_->outline_top, NO_PARENT, 1);
    return items;
}

std::string PartBuilder::part(int from, int to, const std::vector<size_t>& outline_tops) {
    if (source_) {
        try {
            std::string bytes;
            deep_.run([&] {
                bytes =
                    PartCopy(*source_, from, to, from == attachments_from_, &outline_tops).build();
            });
            return bytes;
        } catch (const std::exception&) {
            // As in part() below: MuPDF's copy still gives the pages' content.
        }
    }
    return part(from, to);
}

std::string PartBuilder::part(int from, int to) {
    if (source_) {
        try {
            std::string bytes;
            deep_.run(
                [&] { bytes = PartCopy(*source_, from, to, from == attachments_from_).build(); });
            return bytes;
        } catch (const std::exception&) {
            // qpdf could not copy these pages; MuPDF's copy below still gives their content.
        }
    }
    PdfDocument part = create_empty_pdf();
    part.insert_pdf(document_, from, to);
    return part.compact_bytes();
}

} // namespace folvane
