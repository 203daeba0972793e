// Images whose data ends before all their rows: MuPDF decodes them anyway, inventing the
// missing rows as black. Such an image cannot be recompressed faithfully, so it stays as
// stored; these tell it apart without costing a healthy image anything.
#pragma once

#include "pdf/mupdf.h"

#include <cstdint>

namespace folvane {

// The most samples data of `stored` bytes can decode to through a last filter of `type`
// (an fz_compression_params type), or -1 when that filter sets no such bound (an image
// codec).
std::int64_t most_decoded_bytes(int type, std::int64_t stored);

// True when the image's data, as loaded, cannot hold all its rows whatever it decodes to:
// known from the stored length alone, before any decoding.
bool cannot_hold_its_rows(fz_context* ctx, fz_image* image);

// fz_get_pixmap_from_image, or a MuPDF error when the decoded data ended before the last
// row (MuPDF pads the rest and says so only in a warning), with `cut_short` set. A decode
// MuPDF finds in its store says nothing, so the caller remembers the verdict. Runs under
// the caller's MuPDF error handler.
fz_pixmap* pixmap_of_whole_data(fz_context* ctx, fz_image* image, fz_matrix* drawn,
                                bool& cut_short);

} // namespace folvane
