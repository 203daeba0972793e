// JPEG 2000 decoding at a lower resolution level. A codestream holds its image at 1/2, 1/4,
// ... of its size; decoding only up to the level a target needs skips most of the work,
// where MuPDF (fz_load_jpx) always decodes the whole image.
#pragma once

#include "image/image_codec.h"
#include "pdf/mupdf.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace folvane {

struct ReducedJpx {
    PixelSize size;                     // of the whole image, as MuPDF decodes it
    PixelSize decoded;                  // of the level decoded
    int bands = 0;                      // 1 grey, 3 RGB
    std::vector<unsigned char> samples; // rows packed
};

// The reduce factor for an image of `size` whose codestream has `levels` resolution levels:
// the largest r below `levels` whose image (each side divided by 2^r, rounded up) still
// covers `target`, so a Lanczos step after it only ever shrinks. 0 for the whole image.
int jpx_reduce_for(PixelSize size, int levels, PixelSize target);

// Decodes `jpx` (a JP2 file or a bare codestream) at jpx_reduce_for the image fitted in
// `box`, with the samples MuPDF's whole decode has there: only data MuPDF decodes without
// any conversion of its own is taken (8-bit unsigned grey or RGB components, all of one
// size, no alpha, no palette, grey, sRGB or unspecified colours), and sYCC, which it turns
// into RGB with its own formula, the same way. `components` is the count the image's
// colour space asks for (0: none given). Nothing when the factor is 0, the data is of any
// other kind, the decoded samples would exceed `max_bytes`, or OpenJPEG reports any error
// or warning: MuPDF's decode is the way then. MuPDF may route OpenJPEG's allocations
// through itself, so `ctx` holds MuPDF's lock for OpenJPEG while it decodes. Its code-blocks
// are decoded on `threads` (0: one per core).
std::optional<ReducedJpx> decode_jpx_reduced(fz_context* ctx, const unsigned char* jpx,
                                             size_t length, PixelSize box, int components,
                                             std::int64_t max_bytes, unsigned threads);

// The whole image (`decoded` is `size`), for the same kinds of data and with the same
// refusals: MuPDF's whole decode, byte for byte, with its code-blocks decoded on `threads`
// (0: one per core; MuPDF decodes on one).
std::optional<ReducedJpx> decode_jpx_whole(fz_context* ctx, const unsigned char* jpx, size_t length,
                                           int components, std::int64_t max_bytes,
                                           unsigned threads);

// OpenJPEG starts and stops its threads with each decode, some milliseconds of work: on
// smaller images they cost more than they save (on a 0.13-megapixel image, 8 ms more of
// both CPU and wall clock; on a 1.7-megapixel one, a quarter of the wall clock less).
inline constexpr std::int64_t JPX_THREADED_PIXELS = 1 << 20;

} // namespace folvane
