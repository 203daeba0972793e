// The files a split writes: each part a document of its own that keeps what its pages carry
// (annotations, the form fields of its widgets, links, outline entries, page labels) and
// the document's metadata, holding only the objects these use.
#pragma once

#include "pdf/deep_stack.h"
#include "pdf/document.h"

#include <memory>
#include <string>
#include <vector>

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
    // The same with only these entries of outline() at the top of the part's outline, with
    // what lies below them in the part; one whose own page is outside the part leads to the
    // part's first page.
    std::string part(int from, int to, const std::vector<size_t>& outline_tops);

    // One entry of the source's outline.
    struct OutlineItem {
        std::string title;
        int level = 1;             // 1 for an entry at the top
        int page = -1;             // 0-based page it leads to; -1 for none of this document
        int first_page_below = -1; // the lowest page an entry below it leads to, or -1
        size_t parent = NO_PARENT;
    };
    static constexpr size_t NO_PARENT = static_cast<size_t>(-1);
    // The source's outline in reading order, each entry before those below it; empty where
    // it has none or the source could not be read with what its pages carry.
    std::vector<OutlineItem> outline() const;
    // Whether parts keep what their pages carry: false where only MuPDF could read the
    // source, whose parts then hold their pages alone.
    bool keeps_what_pages_carry() const { return source_ != nullptr; }
    // The document's attachments go into the part that starts at `page` (0-based): the
    // first part, which starts at the first page unless said otherwise.
    void carry_attachments_in_part_from(int page) { attachments_from_ = page; }

    struct Source;

private:
    PdfDocument& document_;
    int attachments_from_ = 0;
    DeepStackThread deep_;           // qpdf reads and copies objects by recursion
    std::unique_ptr<Source> source_; // null when the document could not be read this way
};

} // namespace folvane
