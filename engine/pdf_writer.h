// Writes a document with a save profile, always by way of a temporary file.
#pragma once

#include "document.h"
#include "mupdf_context.h"

#include <string>

namespace folvane {

void write_pdf(fz_context* ctx, pdf_document* doc, const std::string& path, SaveProfile profile);

} // namespace folvane
