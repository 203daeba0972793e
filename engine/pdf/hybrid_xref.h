// Hybrid-reference files: a classic cross-reference table for older readers, and beside it
// (the trailer's /XRefStm) a cross-reference stream listing the objects that only newer
// readers find, often inside object streams. The table marks those objects free.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace folvane {

// MuPDF reads the stream of a hybrid file but keeps the table's word wherever the table has
// one, so every object listed only by the stream is taken for free: comments, bookmarks,
// whole pages vanish. Gives each such object the place the stream lists for it. A stream
// that cannot be read leaves the document as MuPDF read it.
void recover_hybrid_entries(fz_context* ctx, pdf_document* doc) noexcept;

} // namespace folvane
