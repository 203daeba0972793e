/*
 * Carries the structure tree of a tagged PDF into documents cut from it, pruned to the content on
 * their pages. The constructor walks the source's tree once into the flat vector elements_, noting
 * for each element the span of pages its subtree covers, and lists the entries of the parent tree
 * and the ID tree. add_to works from that index for each part: Pruning copies elements from the
 * top down and remembers which source object became which copy. The parent and ID trees are
 * rebuilt from that record, so they have to follow the elements.
 */
#include "split/part_tags.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace folvane {

namespace {

using Handle = QPDFObjectHandle;

// Deeper structure than this is taken for a damaged tree.
constexpr int kMaxDepth = 512;
// Equals the default of Kid::element, so a kid holding this value is marked content or a
// reference, not an element.
constexpr size_t kNone = static_cast<size_t>(-1);

// /Type is optional on a structure element, so a dictionary without one passes if it has /S.
// References to marked content and to objects are ruled out by their /Type.
bool is_element(Handle kid) {
    return kid.isDictionary() && !kid.getKey("/Type").isNameAndEquals("/MCR") &&
           !kid.getKey("/Type").isNameAndEquals("/OBJR") && kid.hasKey("/S");
}

// PDF lets these values be one item or an array of them. A missing key gives a vector with a
// single null in it, which the callers' type tests pass over.
std::vector<Handle> items_of(Handle k) {
    return k.isArray() ? k.getArrayAsVector() : std::vector<Handle>{k};
}

} // namespace

// page_index is kept by reference and must outlive this object. The elements are indexed before
// the parent tree is read, because its entries take their page spans from them.
PartTags::PartTags(QPDF& source, const std::map<QPDFObjGen, int>& page_index)
    : source_(source), page_index_(page_index) {
    Handle root = source.getRoot().getKey("/StructTreeRoot");
    if (!root.isDictionary())
        return;
    try {
        std::vector<QPDFObjGen> path;
        for (Handle kid : items_of(root.getKey("/K")))
            if (is_element(kid))
                if (const size_t at = index(kid, path, 0); at != kNone)
                    top_.push_back(at);

        Handle parents = root.getKey("/ParentTree");
        if (parents.isDictionary())
            for (const auto& [key, entry] : QPDFNumberTreeObjectHelper(parents, source, false)) {
                Parents p{key, entry};
                // Widens the entry's span over the elements it names: spans 2..3 and 5..5 give
                // 2..5. An entry that names no indexed element stays at INT_MAX..-1, which the
                // range test in add_to rejects for any part.
                for (Handle element : items_of(entry))
                    if (element.isIndirect())
                        if (auto it = element_at_.find(element.getObjGen());
                            it != element_at_.end()) {
                            p.first = std::min(p.first, elements_[it->second].first);
                            p.last = std::max(p.last, elements_[it->second].last);
                        }
                parents_.push_back(p);
            }
        Handle ids = root.getKey("/IDTree");
        if (ids.isDictionary())
            for (const auto& [id, element] : QPDFNameTreeObjectHelper(ids, source, false))
                ids_.emplace_back(id, element);
        root_ = root;
    } catch (const std::exception&) {
        // A tree that cannot be read leaves the parts untagged, and their claims say so.
        elements_.clear();
    }
}

PartTags::~PartTags() = default;

// Pages are matched by object identity, which a direct object lacks. The -1 for an unknown page
// lies below any part's first page, so it counts as outside.
int PartTags::page_of(Handle page) const {
    if (!page.isIndirect())
        return -1;
    const auto it = page_index_.find(page.getObjGen());
    return it == page_index_.end() ? -1 : it->second;
}

// Stores the element ahead of its descendants and returns its position, or kNone for a cycle. path
// holds just the ancestors still open, so an element listed under two parents is no cycle: it is
// indexed twice, and element_at_ keeps the later position.
size_t PartTags::index(Handle element, std::vector<QPDFObjGen>& path, int depth) {
    if (depth > kMaxDepth)
        throw std::runtime_error("structure tree nested too deep");
    if (element.isIndirect()) {
        if (std::find(path.begin(), path.end(), element.getObjGen()) != path.end())
            return kNone; // a cycle
        path.push_back(element.getObjGen());
    }
    // The recursion below appends to elements_ and may move its storage, so this element is
    // reached by its index each time; a reference held across the loop could dangle.
    const size_t at = elements_.size();
    elements_.emplace_back();
    elements_.back().source = element;
    if (element.isIndirect())
        element_at_[element.getObjGen()] = at;
    const int page = page_of(element.getKey("/Pg"));
    elements_[at].page = page;
    auto cover = [&](int p) {
        if (p < 0)
            return;
        elements_[at].first = std::min(elements_[at].first, p);
        elements_[at].last = std::max(elements_[at].last, p);
    };
    for (Handle item : items_of(element.getKey("/K"))) {
        Kid kid;
        if (item.isInteger()) {
            kid.mcid = item.getIntValue();
            kid.page = page;
        } else if (is_element(item)) {
            kid.element = index(item, path, depth + 1);
            if (kid.element == kNone)
                continue;
            const Element& child = elements_[kid.element];
            // A child with no content on a known page still has first at INT_MAX; covering that
            // would stretch this element's span beyond all pages.
            if (child.last >= 0) {
                cover(child.first);
                cover(child.last);
            }
        } else if (item.isDictionary()) {
            kid.reference = item;
            // A reference may name a page of its own; without one its content lies on the
            // element's page.
            kid.page = item.hasKey("/Pg") ? page_of(item.getKey("/Pg")) : page;
        } else {
            continue;
        }
        // The element's /Pg counts only through a kid that uses it. With an MCID on page 3 and a
        // child spanning 4..6 the element gets 3..6. For a child element kid.page is -1 and adds
        // nothing here.
        cover(kid.page);
        elements_[at].kids.push_back(kid);
    }
    if (element.isIndirect())
        path.pop_back();
    return at;
}

namespace {

// One part's copy of the tree, built element by element.
class Pruning {
public:
    Pruning(QPDF& part, int from, int to, const std::vector<PartTags::Element>& elements,
            const std::function<Handle(Handle)>& import)
        : part_(part), from_(from), to_(to), elements_(elements), import_(import) {}

    // The part's copy of an element with only the content on the part's pages, or null
    // where none of its content is there.
    Handle element(size_t at, Handle parent) {
        const PartTags::Element& e = elements_[at];
        // A quick filter on the span alone: an element with content on pages 2 and 9 passes it for
        // a part of 4..6 and is dropped further down, when no kid is left.
        if (e.last < from_ || e.first > to_)
            return Handle::newNull();
        Handle source = e.source;
        // Made before the kids are copied, since each child's copy needs this one for its /P.
        Handle copy = part_.makeIndirectObject(Handle::newDictionary());
        std::vector<Handle> kids;
        for (const PartTags::Kid& kid : e.kids) {
            if (kid.element != kNone) {
                Handle kept = element(kid.element, copy);
                if (!kept.isNull())
                    kids.push_back(kept);
            } else if (!in_part(kid.page)) {
                continue;
            } else if (kid.mcid >= 0) { // marked content on the element's page
                kids.push_back(Handle::newInteger(kid.mcid));
            } else { // marked content elsewhere, or an object
                Handle source_reference = kid.reference;
                Handle reference = Handle::newDictionary();
                for (const auto& [key, value] : source_reference.ditems())
                    reference.replaceKey(key, import_(value));
                // A link the part left out (it leads out of the part) has no annotation here.
                Handle object = reference.getKey("/Obj");
                // An annotation that is null or an empty dictionary after import counts as left
                // out. A reference to marked content has no /Obj and skips this test.
                if (source_reference.hasKey("/Obj") &&
                    (!object.isDictionary() || object.getKeys().empty()))
                    continue;
                kids.push_back(reference);
            }
        }
        if (kids.empty())
            return Handle::newNull(); // left unreferenced, so not written
        // These three are set below instead, because the source's values lead to its own parent,
        // kids and page.
        for (const auto& [key, value] : source.ditems())
            if (key != "/K" && key != "/P" && key != "/Pg")
                copy.replaceKey(key, import_(value));
        // An element kept for its children may have its own page outside the part; it then goes
        // without /Pg. Bare MCIDs are not affected, as they were kept only if that page is in the
        // part.
        if (in_part(e.page))
            copy.replaceKey("/Pg", import_(source.getKey("/Pg")));
        copy.replaceKey("/P", parent);
        copy.replaceKey("/K", kids.size() == 1 ? kids[0] : Handle::newArray(kids));
        // Recorded only once the element is kept, so copy_of answers null for a dropped one.
        if (source.isIndirect())
            copies_[source.getObjGen()] = copy;
        return copy;
    }

    // The part's copy of a source element, or null where it is not in the part.
    Handle copy_of(Handle source) const {
        if (!source.isIndirect())
            return Handle::newNull();
        const auto it = copies_.find(source.getObjGen());
        return it == copies_.end() ? Handle::newNull() : it->second;
    }

private:
    bool in_part(int page) const { return page >= from_ && page <= to_; }

    QPDF& part_;
    const int from_, to_;
    const std::vector<PartTags::Element>& elements_;
    const std::function<Handle(Handle)>& import_;
    std::map<QPDFObjGen, Handle> copies_;
};

} // namespace

// Can run for many parts, as it changes nothing in the index.
bool PartTags::add_to(QPDF& part, int from, int to,
                      const std::function<Handle(Handle)>& import) const {
    Handle source_root = root_;
    if (source_root.isNull())
        return false;
    try {
        Handle root = part.makeIndirectObject(Handle::newDictionary());
        Pruning pruning(part, from, to, elements_, import);
        std::vector<Handle> top;
        for (size_t at : top_) {
            Handle kept = pruning.element(at, root);
            if (!kept.isNull())
                top.push_back(kept);
        }
        // Nothing has been put in the part's catalog yet, so the part simply stays untagged.
        if (top.empty())
            return false;
        root.replaceKey("/Type", Handle::newName("/StructTreeRoot"));
        root.replaceKey("/K", top.size() == 1 ? top[0] : Handle::newArray(top));

        // Each content item and object of the part finds its element under the key the
        // source gave it: the pages and annotations keep their /StructParents and
        // /StructParent.
        std::optional<QPDFNumberTreeObjectHelper> parents;
        for (const Parents& entry : parents_) {
            if (entry.last < from || entry.first > to)
                continue;
            Handle value = entry.value;
            Handle mapped;
            bool kept = false;
            if (value.isArray()) {
                mapped = Handle::newArray();
                // For a page's entry the position in the array is the MCID, so a dropped element
                // leaves a null in its place: [A B C] without B becomes [A null C], and MCID 2
                // still finds C.
                for (Handle element : value.aitems()) {
                    Handle copy = pruning.copy_of(element);
                    kept = kept || !copy.isNull();
                    mapped.appendItem(copy);
                }
            } else {
                mapped = pruning.copy_of(value);
                kept = !mapped.isNull();
            }
            if (!kept)
                continue;
            // Made at the first entry kept, so that a part with none gets no empty /ParentTree.
            if (!parents)
                parents.emplace(QPDFNumberTreeObjectHelper::newEmpty(part));
            parents->insert(entry.key, mapped);
        }
        if (parents) {
            root.replaceKey("/ParentTree", parents->getObjectHandle());
            // The kept entries are not renumbered, so the source's next free key still serves the
            // part.
            if (source_root.getKey("/ParentTreeNextKey").isInteger())
                root.replaceKey("/ParentTreeNextKey",
                                import(source_root.getKey("/ParentTreeNextKey")));
        }

        std::optional<QPDFNameTreeObjectHelper> ids;
        for (const auto& [id, element] : ids_) {
            Handle copy = pruning.copy_of(element);
            if (copy.isNull())
                continue;
            if (!ids)
                ids.emplace(QPDFNameTreeObjectHelper::newEmpty(part));
            ids->insert(id, copy);
        }
        if (ids)
            root.replaceKey("/IDTree", ids->getObjectHandle());
        // The role and class maps are small dictionaries of names: kept whole.
        for (const char* key : {"/RoleMap", "/ClassMap"})
            if (source_root.hasKey(key))
                root.replaceKey(key, import(source_root.getKey(key)));

        // The catalog is changed last, when the tree is complete; the handler below takes both
        // keys out again if importing /MarkInfo throws.
        Handle catalog = part.getRoot();
        catalog.replaceKey("/StructTreeRoot", root);
        Handle mark_info = source_.getRoot().getKey("/MarkInfo");
        catalog.replaceKey("/MarkInfo", mark_info.isDictionary()
                                            ? import(mark_info)
                                            : Handle::parse("<< /Marked true >>"));
        return true;
    } catch (const std::exception&) {
        // A tree that cannot be copied leaves the part untagged, and its claims say so.
        part.getRoot().removeKey("/StructTreeRoot");
        part.getRoot().removeKey("/MarkInfo");
        return false;
    }
}

} // namespace folvane
