// The structure tree of a part of a tagged document: the structure elements whose content
// lies on the part's pages, with their ancestors, and the part's own parent tree.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace folvane {

class PartTags {
public:
    // Reads the tree of `source` once for all parts; `page_index` maps its page objects to
    // their indexes.
    PartTags(QPDF& source, const std::map<QPDFObjGen, int>& page_index);
    ~PartTags();
    PartTags(const PartTags&) = delete;
    PartTags& operator=(const PartTags&) = delete;

    // Gives `part` (the source's pages from..to) the structure tree of its pages, with
    // /MarkInfo; `import` makes a value of the source one of the part. True when the part is
    // tagged; false when the source is not, or its tree has nothing on these pages or
    // cannot be read.
    bool add_to(QPDF& part, int from, int to,
                const std::function<QPDFObjectHandle(QPDFObjectHandle)>& import) const;

    // One item of an element's /K: marked content on the element's page (an MCID), another
    // element, or a reference to marked content or an object (a dictionary), with its page.
    struct Kid {
        long long mcid = -1;
        size_t element = static_cast<size_t>(-1);
        QPDFObjectHandle reference;
        int page = -1;
    };
    // One structure element of the source, with the pages its subtree's content lies on.
    struct Element {
        QPDFObjectHandle source;
        int page = -1; // its /Pg
        int first = INT_MAX, last = -1;
        std::vector<Kid> kids;
    };

private:
    QPDF& source_;
    const std::map<QPDFObjGen, int>& page_index_;
    QPDFObjectHandle root_; // null where the source is untagged or its tree unreadable
    std::vector<Element> elements_;
    std::vector<size_t> top_;
    std::map<QPDFObjGen, size_t> element_at_;
    // The parent tree's entries: a key, its value, and the pages of the elements it names.
    struct Parents {
        long long key;
        QPDFObjectHandle value;
        int first = INT_MAX, last = -1;
    };
    std::vector<Parents> parents_;
    std::vector<std::pair<std::string, QPDFObjectHandle>> ids_;

    size_t index(QPDFObjectHandle element, std::vector<QPDFObjGen>& path, int depth);
    int page_of(QPDFObjectHandle page) const;
};

} // namespace folvane
