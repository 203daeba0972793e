// Limits on how deep and how wide a file's object graph may make the libraries' recursive
// walks over it. A PDF is untrusted input: its structure must not decide how deep a stack
// grows or how often a content stream is read.
#pragma once

#include "pdf/mupdf.h"

#include <string>

namespace folvane {

// Longest chain of nested objects (references and direct arrays and dictionaries) that a
// document may hold. MuPDF's garbage collection, its page grafting and qpdf's writer walk
// the object graph by recursion, a few stack frames for each level.
inline constexpr int MAX_NESTING_DEPTH = 100'000;

// Throws "{file} is too deeply nested to process" when a path from the trailer through the
// document's objects is longer than MAX_NESTING_DEPTH. Each object is visited once, without
// recursion, in the order the libraries' own walks take.
void check_nesting(fz_context* ctx, pdf_document* doc, const std::string& file);

// The object a reference names, or null when it cannot be read; a direct object as it is.
pdf_obj* resolve_quietly(fz_context* ctx, pdf_obj* obj);

} // namespace folvane
