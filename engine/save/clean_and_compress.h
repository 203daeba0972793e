// The streams of a document made ready for a save that copies each stream as it stands.
#pragma once

#include "pdf/mupdf.h"

#include <atomic>

namespace folvane {

// When `clean` is set, rewrites the pages' content streams, and the forms, patterns, glyph
// procedures and appearance streams they draw, in MuPDF's normalised syntax; a page that
// cannot be rewritten keeps its content as it is. Then gives every stream the shorter of
// the bytes it was stored with and a Flate encoding of its data: a stream stored without
// compression is compressed unless that makes it longer, and a rewritten stream whose
// encoding comes out longer than its stored bytes keeps those bytes and its filters.
// Images are only compressed when stored raw; XMP metadata stays as stored. Once `stop`
// (where given) is set, Cancelled is thrown at the next page or stream.
void clean_and_compress_streams(fz_context* ctx, pdf_document* doc, bool clean,
                                const std::atomic<bool>* stop = nullptr);

} // namespace folvane
