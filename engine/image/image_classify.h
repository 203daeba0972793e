// Reading an image XObject's dictionary: whether the compression pass may replace the
// image, and in which colour space its JPEG is described. No pixels are decoded here.
#pragma once

#include "image/image_codec.h"
#include "pdf/mupdf.h"

namespace folvane {

// How extract_image offers one image object.
enum class ImageOffer {
    None,       // nothing to offer: leave the image as stored
    StoredJpeg, // the DCT stream is a JPEG file as it stands
    // Decoded by MuPDF (decode array, palette and tint transform applied) into the values
    // of its JPEG space, then PNG (TIFF for CMYK). JPEG 2000 goes this way too: MuPDF
    // honours its colour specification, which other decoders ignore.
    Rendered,
};

// Components of a colour space a JPEG can carry as it stands (device, calibrated or
// ICC-based grey, RGB or CMYK), or 0 for any other space.
int plain_colour_components(fz_context* ctx, pdf_obj* cs);

// The colour space a JPEG made from the decoded image is described by, with its component
// count: the image's own space where it is plain, a palette's base, or the alternate space
// of a spot colour (the tint transform applied). Every reader then turns the same samples
// into colours the same way it turned the stored image, including CMYK and ICC profiles,
// which readers convert each in its own way. Lab and other spaces give no space (count 0):
// MuPDF here cannot convert them as readers do, so such images stay as stored.
struct JpegSpace {
    pdf_obj* cs = nullptr;
    int components = 0;
};
JpegSpace jpeg_space(fz_context* ctx, pdf_obj* cs);

bool is_image_dict(fz_context* ctx, pdf_obj* dict);
// A stencil mask, fax or JBIG2 data, or one bit per sample: drawn in two colours.
bool is_bilevel_image(fz_context* ctx, pdf_obj* dict);
ImageOffer classify_image(fz_context* ctx, pdf_obj* dict);

// Components of the JPEG a rendered image becomes (see decode_image), read from its
// dictionary.
int rendered_components(fz_context* ctx, pdf_obj* dict);
// The mode of the PNG that extract_image makes: grey for one component (after a palette
// is expanded to its base), RGB for the rest. Throws MuPDF's message.
ColourMode rendered_mode(fz_context* ctx, pdf_obj* cs_obj);

} // namespace folvane
