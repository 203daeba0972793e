/*
 * Opens a PDF briefly to report its encryption, page count and signature state.
 */
#include "folvane/folvane.h"
#include "pdf/document.h"

namespace folvane {

PdfInfo inspect_pdf(const std::string& input_path) {
    PdfDocument doc = open_pdf(input_path);
    PdfInfo info;
    info.encrypted = doc.is_encrypted();
    // For encrypted input, page_count and digitally_signed keep PdfInfo's initial values.
    if (!info.encrypted) {
        info.page_count = doc.page_count();
        info.digitally_signed = doc.is_digitally_signed();
    }
    return info;
}

} // namespace folvane
