// The transparency of a recompressed image: soft masks resampled with their image and
// written lossless, alpha kept inside JPEG 2000 data taken out into a mask of its own.
#pragma once

#include "image/image_codec.h"

#include <cstdint>
#include <optional>
#include <string>

struct fz_context;
struct fz_pixmap;
struct pdf_document;
struct pdf_obj;

namespace folvane {

// 8-bit grey samples, rows packed.
struct GreySamples {
    PixelSize size;
    std::string data;
};

// The mask that goes with a replacement image.
struct SoftMaskSource {
    GreySamples samples; // the mask's values, its /Decode applied
    // The replacement is wrong without this mask: its alpha came from inside the image data,
    // or its colours were un-blended from the mask's /Matte colour.
    bool required = false;
    // Bytes the current mask takes in the file; 0 when it lives inside the image data.
    std::int64_t stored_length = 0;
};

// A mask ready to go in the file: Flate data of `size` pixels, each row led by PNG's "Up"
// filter byte when `up_predictor` is set.
struct EncodedSoftMask {
    PixelSize size;
    std::string flate;
    bool up_predictor = false;
};

// The size a mask of `mask` pixels is resampled to for an image now `image` pixels: the
// image's, but never larger than the mask in either direction.
PixelSize soft_mask_target(PixelSize mask, PixelSize image);

// Resamples the mask to `target` with the filter images are resampled with, and deflates it.
EncodedSoftMask encode_soft_mask(const GreySamples& mask, PixelSize target);

// --- MuPDF side, used by the document (run under guarded()) ---

// True when the image's soft mask has a /Matte: its colours are stored pre-blended, and
// MuPDF un-blends them when decoding.
bool has_matte(fz_context* ctx, pdf_obj* image_dict);
// True when the image's transparency is an alpha channel inside its JPEG 2000 data that
// readers use (/SMaskInData 1 or 2, no /SMask beside it).
bool alpha_in_data(fz_context* ctx, pdf_obj* image_dict);

// A copy of `pix` without its alpha channel, colours un-premultiplied; a fully transparent
// pixel takes its left (or upper) neighbour's colour, so resampling blends no black into
// the edges the mask shows. When `alpha` is not null it receives the alpha channel as a
// pixmap of its own.
fz_pixmap* colour_without_alpha(fz_context* ctx, fz_pixmap* pix, fz_pixmap** alpha);

// Samples of a one-channel pixmap.
GreySamples grey_samples(fz_context* ctx, fz_pixmap* pix);

// The image's /SMask decoded (its /Decode applied), or nothing when it has none, or when
// `resampled` is false and the mask has no /Matte (so it can stay as it is). `required` as
// SoftMaskSource says, from the mask's /Matte. An alpha channel inside JPEG 2000 data
// (alpha_in_data) is always given, required. Throws when the mask cannot be decoded.
std::optional<SoftMaskSource> load_soft_mask(fz_context* ctx, pdf_document* doc, int image_num,
                                             bool resampled);

// Makes `mask` a new soft mask object and points the image's /SMask at it; an old mask
// other images share stays theirs. Runs under guarded().
void attach_soft_mask(fz_context* ctx, pdf_document* doc, pdf_obj* image_dict,
                      const EncodedSoftMask& mask);

} // namespace folvane
