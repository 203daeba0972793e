// What --strip drops besides the usual save: data no reader shows.
#pragma once

#include <string>

struct fz_context;
struct pdf_document;

namespace folvane {

// Removes from `doc`, in memory: other applications' private data (/PieceInfo on any
// object), page thumbnails (/Thumb), thumbnails embedded in XMP metadata (and the packets'
// padding), and resource entries that no content stream names (unused_resources.h). The
// save's garbage collection then drops the objects only these reached. A part that cannot
// be read is left as it is.
void strip_unseen(fz_context* ctx, pdf_document* doc);

// The XMP packet without its embedded thumbnails (any prefix's Thumbnails element) and
// without the padding before its trailer; the packet itself when it has neither.
std::string xmp_without_thumbnails(const std::string& xmp);

} // namespace folvane
