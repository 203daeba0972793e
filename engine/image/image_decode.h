// Image data out of MuPDF: the image file stored inside a stream, samples decoded for a
// JPEG, and PNG encoding in bands.
#pragma once

#include "image/image_codec.h"
#include "pdf/mupdf.h"

namespace folvane {

// The image file inside the stream: its data with every filter but the last one undone, or
// null when that filter is not `expected_type` or the file is longer than
// MAX_ENCODED_IMAGE_BYTES. The filters around it are read as a stream: a JPEG wrapped in
// Flate may unpack to gigabytes.
fz_buffer* stored_image_file(fz_context* ctx, pdf_document* doc, int num, int expected_type);

// Encodes a pixmap as PNG to `out` in bands of rows: MuPDF's one-shot writer would hold a
// second full-size copy of the samples while compressing.
void write_png_in_bands(fz_context* ctx, fz_pixmap* pix, fz_output* out);
fz_buffer* png_in_bands(fz_context* ctx, fz_pixmap* pix);

// Decodes the image through MuPDF into the device space of `components` (grey, RGB or
// CMYK) without alpha; 0 takes the space of the decoded samples (JPEG 2000 without a
// colour space in its dictionary). Only a spot colour's samples are converted (through the
// tint transform into its alternate space); any other conversion would be MuPDF's own
// formula, which readers do not share, so it refuses the image instead. With `at_least`,
// MuPDF may subsample by a power of two while decoding, never below that size. An image
// whose data ends before its last row is refused with `cut_short` set (cut_short_image.h).
fz_pixmap* decode_image(fz_context* ctx, pdf_document* doc, pdf_obj* ref, int components,
                        bool& cut_short, const PixelSize* at_least = nullptr);

} // namespace folvane
