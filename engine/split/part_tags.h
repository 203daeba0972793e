// The structure tree of a part of a tagged document: the structure elements whose content
// lies on the part's pages, with their ancestors, and the part's own parent tree.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>

namespace folvane {

class PartTags {
public:
    // `page_index` maps the source's page objects to their indexes.
    PartTags(QPDF& source, const std::map<QPDFObjGen, int>& page_index);

    // Gives `part` (the source's pages from..to) the structure tree of its pages, with
    // /MarkInfo; `import` makes a value of the source one of the part. True when the part is
    // tagged; false when the source is not, or its tree has nothing on these pages or
    // cannot be read.
    bool add_to(QPDF& part, int from, int to,
                const std::function<QPDFObjectHandle(QPDFObjectHandle)>& import) const;

private:
    QPDF& source_;
    const std::map<QPDFObjGen, int>& page_index_;
};

} // namespace folvane
