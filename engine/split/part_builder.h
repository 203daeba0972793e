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
    explicit PartBuilder(const PdfDocument& source);
    ~PartBuilder();
    PartBuilder(const PartBuilder&) = delete;
    PartBuilder& operator=(const PartBuilder&) = delete;

    // The file of the source's pages from..to (0-based, inclusive), in memory.
    std::string part(int from, int to);
    // The document's attachments go into the part that starts at `page` (0-based): the
    // first part, which starts at the first page unless said otherwise.
    void carry_attachments_in_part_from(int page) { attachments_from_ = page; }

    struct Source;

private:
    const PdfDocument& document_;
    int attachments_from_ = 0;
    DeepStackThread deep_;           // qpdf reads and copies objects by recursion
    std::unique_ptr<Source> source_; // null when the document could not be read this way
};

} // namespace folvane
