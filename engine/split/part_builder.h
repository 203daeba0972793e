// The files a split writes: each part a document of its own that keeps what its pages carry
// (annotations, the form fields of its widgets, links, outline entries, page labels) and
// the document's metadata, holding only the objects these use.
#pragma once

#include "pdf/deep_stack.h"
#include "pdf/document.h"

#include <memory>
#include <string>

namespace folvane {

class PartBuilder {
public:
    // Reads `source` once for all parts; the source stays open while parts are built.
    explicit PartBuilder(PdfDocument& source);
    ~PartBuilder();
    PartBuilder(const PartBuilder&) = delete;
    PartBuilder& operator=(const PartBuilder&) = delete;

    // The file of the source's pages from..to (0-based, inclusive), in memory.
    std::string part(int from, int to);

    struct Source;

private:
    PdfDocument& document_;
    DeepStackThread deep_;           // qpdf reads and copies objects by recursion
    std::unique_ptr<Source> source_; // null when the document could not be read this way
};

} // namespace folvane
