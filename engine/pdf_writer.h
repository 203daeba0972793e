// Writes a document with a save profile, always by way of a temporary file.
#pragma once

#include "document.h"
#include "mupdf_context.h"

#include <string>

namespace folvane {

// `encrypt_like`, when not empty, names a file that opens without a password: the output is
// encrypted as that file is, with the same method and permissions.
void write_pdf(fz_context* ctx, pdf_document* doc, const std::string& path, SaveProfile profile,
               const std::string& encrypt_like = {});

} // namespace folvane
