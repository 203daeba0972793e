#include "split/part_extras.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <exception>
#include <optional>
#include <set>

namespace folvane {

namespace {

using Handle = QPDFObjectHandle;

// More beads than this in one thread are taken for a damaged file.
constexpr size_t kMaxBeads = 10000;

// The catalog's /Names of the part, made where it has none yet.
Handle names_of(QPDF& pdf) {
    Handle root = pdf.getRoot();
    if (!root.getKey("/Names").isDictionary())
        root.replaceKey("/Names", pdf.makeIndirectObject(Handle::newDictionary()));
    return root.getKey("/Names");
}

} // namespace

PartExtras::PartExtras(QPDF& source, const std::map<QPDFObjGen, int>& page_index)
    : source_(source), page_index_(page_index), claim_(read_archival_claim(source)),
      tags_(source, page_index) {
    // Each of these that cannot be read is left out of the parts; the rest still goes in.
    Handle root = source.getRoot();
    try {
        Handle tree = root.getKey("/Names").getKey("/Dests");
        if (tree.isDictionary())
            for (const auto& [name, dest] : QPDFNameTreeObjectHelper(tree, source, false))
                named_dests_.emplace_back(name, dest);
    } catch (const std::exception&) {
        named_dests_.clear();
    }
    try {
        read_threads(root.getKey("/Threads"));
    } catch (const std::exception&) {
        threads_.clear();
    }
}

void PartExtras::read_threads(Handle threads) {
    if (threads.isArray())
        for (Handle thread : threads.aitems()) {
            Thread t;
            t.thread = thread;
            std::set<QPDFObjGen> seen;
            for (Handle bead = thread.getKey("/F");
                 bead.isDictionary() && bead.isIndirect() && seen.insert(bead.getObjGen()).second &&
                 seen.size() <= kMaxBeads;
                 bead = bead.getKey("/N")) {
                t.beads.push_back(bead);
                t.pages.push_back(page_of(bead.getKey("/P")));
            }
            if (!t.beads.empty())
                threads_.push_back(std::move(t));
        }
}

int PartExtras::page_of(Handle page) const {
    if (!page.isIndirect())
        return -1;
    const auto it = page_index_.find(page.getObjGen());
    return it == page_index_.end() ? -1 : it->second;
}

int PartExtras::dest_page(Handle dest) const {
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() == 0)
        return -1;
    return page_of(dest.getArrayItem(0));
}

void PartExtras::add_to(const Part& part) const {
    Handle source = source_.getRoot();
    Handle root = part.pdf.getRoot();
    // Every page of a PDF/A part is drawn under the document's output intent, as the
    // source's pages were.
    if (source.hasKey("/OutputIntents"))
        root.replaceKey("/OutputIntents", part.import(source.getKey("/OutputIntents")));
    // A damaged extra is left out; the part is still written with its pages and the rest.
    const auto add = [&](void (PartExtras::*adder)(const Part&) const) {
        try {
            (this->*adder)(part);
        } catch (const std::exception&) {
        }
    };
    add(&PartExtras::add_named_dests);
    add(&PartExtras::add_threads);
    if (part.carries_attachments)
        add(&PartExtras::add_attachments);
    // A part without a structure tree no longer meets level A or PDF/UA.
    const bool tagged = tags_.add_to(part.pdf, part.from, part.to, part.import);
    if (claim_.needs_tags() && !tagged)
        drop_tag_claims(part.pdf);
}

void PartExtras::add_named_dests(const Part& part) const {
    // "part.pdf#chapter5" still opens at its page where that page is in the part.
    std::optional<QPDFNameTreeObjectHelper> tree;
    for (const auto& [name, dest] : named_dests_) {
        const int page = dest_page(dest);
        if (page < part.from || page > part.to)
            continue;
        if (!tree)
            tree.emplace(QPDFNameTreeObjectHelper::newEmpty(part.pdf));
        tree->insert(name, part.import(dest));
    }
    Handle dests = source_.getRoot().getKey("/Dests"); // the older form: a dictionary
    Handle kept = Handle::newDictionary();
    if (dests.isDictionary())
        for (const auto& [name, dest] : dests.ditems()) {
            const int page = dest_page(dest);
            if (page >= part.from && page <= part.to)
                kept.replaceKey(name, part.import(dest));
        }
    if (!kept.getKeys().empty())
        part.pdf.getRoot().replaceKey("/Dests", part.pdf.makeIndirectObject(kept));
    if (tree)
        names_of(part.pdf).replaceKey("/Dests", tree->getObjectHandle());
}

void PartExtras::add_threads(const Part& part) const {
    Handle kept = Handle::newArray();
    std::map<QPDFObjGen, std::vector<Handle>> beads_on; // part page -> its beads
    for (const Thread& t : threads_) {
        bool inside = true;
        for (int page : t.pages)
            inside = inside && page >= part.from && page <= part.to;
        if (!inside)
            continue; // a thread cut short would lead readers to pages that are not there
        Handle thread = part.pdf.makeIndirectObject(Handle::newDictionary());
        thread.replaceKey("/Type", Handle::newName("/Thread"));
        Handle info = Handle(t.thread).getKey("/I");
        if (!info.isNull())
            thread.replaceKey("/I", part.import(info));
        std::vector<Handle> beads;
        for (size_t i = 0; i < t.beads.size(); ++i)
            beads.push_back(part.pdf.makeIndirectObject(Handle::newDictionary()));
        for (size_t i = 0; i < beads.size(); ++i) {
            Handle bead = beads[i];
            Handle source_bead = t.beads[i];
            Handle page = part.import(source_bead.getKey("/P"));
            bead.replaceKey("/Type", Handle::newName("/Bead"));
            bead.replaceKey("/T", thread);
            bead.replaceKey("/P", page);
            bead.replaceKey("/R", part.import(source_bead.getKey("/R")));
            bead.replaceKey("/N", beads[(i + 1) % beads.size()]);
            bead.replaceKey("/V", beads[(i + beads.size() - 1) % beads.size()]);
            if (page.isIndirect())
                beads_on[page.getObjGen()].push_back(bead);
        }
        thread.replaceKey("/F", beads.front());
        kept.appendItem(thread);
    }
    if (kept.getArrayNItems() == 0)
        return;
    part.pdf.getRoot().replaceKey("/Threads", kept);
    for (Handle page : part.pdf.getAllPages())
        if (auto it = beads_on.find(page.getObjGen()); it != beads_on.end())
            page.replaceKey("/B", Handle::newArray(it->second));
}

void PartExtras::add_attachments(const Part& part) const {
    // Attachments belong to the document, not to a page: they go into one part, the first,
    // so that none is lost and none is repeated.
    Handle source = source_.getRoot();
    Handle files = source.getKey("/Names").getKey("/EmbeddedFiles");
    if (files.isDictionary())
        names_of(part.pdf).replaceKey("/EmbeddedFiles", part.import(files));
    for (const char* key : {"/AF", "/Collection"})
        if (source.hasKey(key))
            part.pdf.getRoot().replaceKey(key, part.import(source.getKey(key)));
}

} // namespace folvane
