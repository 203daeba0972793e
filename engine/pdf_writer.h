// Writes a document with a save profile, always by way of a temporary file.
#pragma once

#include "document.h"
#include "mupdf_context.h"

#include <string>

namespace folvane {

void write_pdf(fz_context* ctx, pdf_document* doc, const std::string& path, SaveProfile profile);

// The whole document as write_pdf writes it with Compact, in memory, with font and image
// streams compressed too.
std::string compact_pdf_bytes(fz_context* ctx, pdf_document* doc);

// Writes a finished file's bytes to `path` by way of a temporary file beside it.
void write_file_atomically(const std::string& path, const std::string& bytes);

} // namespace folvane
