// Whether rewriting content streams stays within what a sane document needs.
#pragma once

#include "pdf/mupdf.h"

#include <unordered_set>

namespace folvane {

// False when cleaning the content streams would read forms, patterns and Type 3 glyphs
// more often, or nest them deeper, than a sane document needs: MuPDF's cleaning reads a
// form again for every path that reaches it, so thirty forms that each draw the next twice
// cost 2^30 reads. Such a document is written with its content streams as stored.
bool cleaning_is_bounded(fz_context* ctx, pdf_document* doc);

// True when cleaning page `page` would read one of `streams` (object numbers): its content,
// the forms, patterns, soft masks and Type 3 glyphs it draws at any depth, the appearance
// streams of its annotations, or the programs, ToUnicode maps and encodings of the fonts any
// of these use. Each object is visited once.
bool cleaning_reads_any(fz_context* ctx, pdf_obj* page, const std::unordered_set<int>& streams);

} // namespace folvane
