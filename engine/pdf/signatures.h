// Digital signatures of an input. A rewrite changes every byte a signature covers, so no
// output can keep one valid: what would stand stale in it goes instead.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace folvane {

// True when the document holds a digital signature: a signature field with a value, or a
// certification or usage-rights signature in the catalog's /Perms.
bool holds_digital_signature(fz_context* ctx, pdf_document* doc);

// Takes every signature value out of the document: each signature field stays as an
// unsigned one (its widget keeps its appearance), the form's /SigFlags (signatures exist,
// append only) and the catalog's /Perms go. Returns whether there was any to take out.
bool drop_digital_signatures(fz_context* ctx, pdf_document* doc);

} // namespace folvane
