#include "split/part_tags.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace folvane {

namespace {

using Handle = QPDFObjectHandle;

// Deeper structure than this is taken for a damaged tree.
constexpr int kMaxDepth = 512;

bool is_element(Handle kid) {
    return kid.isDictionary() && !kid.getKey("/Type").isNameAndEquals("/MCR") &&
           !kid.getKey("/Type").isNameAndEquals("/OBJR") && kid.hasKey("/S");
}

// One part's copy of the tree, built element by element.
class Pruning {
public:
    Pruning(QPDF& part, int from, int to, const std::map<QPDFObjGen, int>& page_index,
            const std::function<Handle(Handle)>& import)
        : part_(part), from_(from), to_(to), page_index_(page_index), import_(import) {}

    // The part's copy of `element` with only the content on the part's pages, or null where
    // none of its content is there.
    Handle element(Handle source, Handle parent, int depth) {
        if (depth > kMaxDepth)
            throw std::runtime_error("structure tree nested too deep");
        if (source.isIndirect() && !on_path_.insert(source.getObjGen()).second)
            return Handle::newNull(); // a cycle
        Handle copy = part_.makeIndirectObject(Handle::newDictionary());
        const Handle page = source.getKey("/Pg");
        const bool page_in_part = in_part(page);
        std::vector<Handle> kids;
        Handle k = source.getKey("/K");
        const std::vector<Handle> items =
            k.isArray() ? k.getArrayAsVector() : std::vector<Handle>{k};
        for (Handle kid : items) {
            if (kid.isInteger()) { // marked content on the element's page
                if (page_in_part)
                    kids.push_back(Handle::newInteger(kid.getIntValue()));
            } else if (is_element(kid)) {
                Handle kept = element(kid, copy, depth + 1);
                if (!kept.isNull())
                    kids.push_back(kept);
            } else if (kid.isDictionary()) { // marked content elsewhere, or an object
                const Handle on = kid.hasKey("/Pg") ? kid.getKey("/Pg") : page;
                if (!in_part(on))
                    continue;
                Handle reference = Handle::newDictionary();
                for (const auto& [key, value] : kid.ditems())
                    reference.replaceKey(key, import_(value));
                // A link the part left out (it leads out of the part) has no annotation here.
                Handle object = reference.getKey("/Obj");
                if (kid.hasKey("/Obj") && (!object.isDictionary() || object.getKeys().empty()))
                    continue;
                kids.push_back(reference);
            }
        }
        if (source.isIndirect())
            on_path_.erase(source.getObjGen());
        if (kids.empty())
            return Handle::newNull(); // left unreferenced, so not written
        for (const auto& [key, value] : source.ditems())
            if (key != "/K" && key != "/P" && key != "/Pg")
                copy.replaceKey(key, import_(value));
        if (page_in_part)
            copy.replaceKey("/Pg", import_(page));
        copy.replaceKey("/P", parent);
        copy.replaceKey("/K", kids.size() == 1 ? kids[0] : Handle::newArray(kids));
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
    bool in_part(Handle page) const {
        if (!page.isIndirect())
            return false;
        const auto it = page_index_.find(page.getObjGen());
        return it != page_index_.end() && it->second >= from_ && it->second <= to_;
    }

    QPDF& part_;
    const int from_, to_;
    const std::map<QPDFObjGen, int>& page_index_;
    const std::function<Handle(Handle)>& import_;
    std::set<QPDFObjGen> on_path_;
    std::map<QPDFObjGen, Handle> copies_;
};

} // namespace

PartTags::PartTags(QPDF& source, const std::map<QPDFObjGen, int>& page_index)
    : source_(source), page_index_(page_index) {}

bool PartTags::add_to(QPDF& part, int from, int to,
                      const std::function<Handle(Handle)>& import) const {
    Handle source_root = source_.getRoot().getKey("/StructTreeRoot");
    if (!source_root.isDictionary())
        return false;
    try {
        Handle root = part.makeIndirectObject(Handle::newDictionary());
        Pruning pruning(part, from, to, page_index_, import);
        std::vector<Handle> top;
        Handle k = source_root.getKey("/K");
        for (Handle kid : k.isArray() ? k.getArrayAsVector() : std::vector<Handle>{k})
            if (is_element(kid)) {
                Handle kept = pruning.element(kid, root, 0);
                if (!kept.isNull())
                    top.push_back(kept);
            }
        if (top.empty())
            return false;
        root.replaceKey("/Type", Handle::newName("/StructTreeRoot"));
        root.replaceKey("/K", top.size() == 1 ? top[0] : Handle::newArray(top));

        // Each content item and object of the part finds its element under the key the
        // source gave it: the pages and annotations keep their /StructParents and
        // /StructParent.
        Handle parents = source_root.getKey("/ParentTree");
        if (parents.isDictionary()) {
            QPDFNumberTreeObjectHelper rebuilt = QPDFNumberTreeObjectHelper::newEmpty(part);
            bool any = false;
            for (const auto& [key, entry] : QPDFNumberTreeObjectHelper(parents, source_, false)) {
                Handle value = entry;
                Handle mapped;
                bool kept = false;
                if (value.isArray()) {
                    mapped = Handle::newArray();
                    for (Handle element : value.aitems()) {
                        Handle copy = pruning.copy_of(element);
                        kept = kept || !copy.isNull();
                        mapped.appendItem(copy);
                    }
                } else {
                    mapped = pruning.copy_of(value);
                    kept = !mapped.isNull();
                }
                if (kept) {
                    rebuilt.insert(key, mapped);
                    any = true;
                }
            }
            if (any) {
                root.replaceKey("/ParentTree", rebuilt.getObjectHandle());
                if (source_root.getKey("/ParentTreeNextKey").isInteger())
                    root.replaceKey("/ParentTreeNextKey",
                                    import(source_root.getKey("/ParentTreeNextKey")));
            }
        }

        Handle ids = source_root.getKey("/IDTree");
        if (ids.isDictionary()) {
            std::optional<QPDFNameTreeObjectHelper> kept;
            for (const auto& [id, element] : QPDFNameTreeObjectHelper(ids, source_, false)) {
                Handle copy = pruning.copy_of(element);
                if (copy.isNull())
                    continue;
                if (!kept)
                    kept.emplace(QPDFNameTreeObjectHelper::newEmpty(part));
                kept->insert(id, copy);
            }
            if (kept)
                root.replaceKey("/IDTree", kept->getObjectHandle());
        }
        // The role and class maps are small dictionaries of names: kept whole.
        for (const char* key : {"/RoleMap", "/ClassMap"})
            if (source_root.hasKey(key))
                root.replaceKey(key, import(source_root.getKey(key)));

        Handle catalog = part.getRoot();
        catalog.replaceKey("/StructTreeRoot", root);
        Handle mark_info = source_.getRoot().getKey("/MarkInfo");
        catalog.replaceKey("/MarkInfo", mark_info.isDictionary()
                                            ? import(mark_info)
                                            : Handle::parse("<< /Marked true >>"));
        return true;
    } catch (const std::exception&) {
        // A tree that cannot be read leaves the part untagged, and its claims say so.
        part.getRoot().removeKey("/StructTreeRoot");
        return false;
    }
}

} // namespace folvane
