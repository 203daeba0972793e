#include "image/image_decode.h"

#include "image/cut_short_image.h"
#include "image/image_codec.h"
#include "image/soft_mask.h"
#include "pdf/bounded_read.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace folvane {

namespace {

fz_colorspace* device_space(fz_context* ctx, int components) {
    return components == 1   ? fz_device_gray(ctx)
           : components == 3 ? fz_device_rgb(ctx)
                             : fz_device_cmyk(ctx);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

// The samples of an 8-bit grey or RGB image stored as Flate data alone, inflated in one call
// straight into the pixmap: they are the data themselves, as MuPDF would give them, and
// libdeflate spares the copy out of MuPDF's stream and much of the inflating. Null where
// anything else is asked of the decode, or the data do not inflate to exactly the image's
// rows (MuPDF then decodes it and tells what went wrong).
fz_pixmap* inflate_plain_image(fz_context* ctx, fz_image* image) {
    fz_compressed_buffer* data = fz_compressed_image_buffer(ctx, image);
    if (!data || !data->buffer || data->params.type != FZ_IMAGE_FLATE ||
        data->params.u.flate.predictor > 1)
        return nullptr;
    fz_colorspace* cs = image->colorspace;
    if (image->bpc != 8 || image->imagemask || image->use_colorkey || image->use_decode ||
        (cs != fz_device_gray(ctx) && cs != fz_device_rgb(ctx)) ||
        image->n != fz_colorspace_n(ctx, cs))
        return nullptr;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor)
        return nullptr;
    fz_pixmap* pix = fz_new_pixmap(ctx, cs, image->w, image->h, nullptr, 0);
    const size_t expected = static_cast<size_t>(pix->stride) * pix->h;
    size_t inflated = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress(decompressor.get(), data->buffer->data, data->buffer->len,
                                   pix->samples, expected, &inflated);
    if (result != LIBDEFLATE_SUCCESS || inflated != expected) {
        fz_drop_pixmap(ctx, pix);
        return nullptr;
    }
    pix->xres = image->xres;
    pix->yres = image->yres;
    return pix;
}

} // namespace

fz_buffer* stored_image_file(fz_context* ctx, pdf_document* doc, int num, int expected_type) {
    return load_image_file_within(ctx, doc, num, expected_type, MAX_ENCODED_IMAGE_BYTES);
}

void write_png_in_bands(fz_context* ctx, fz_pixmap* pix, fz_output* out) {
    constexpr int BAND_ROWS = 64;
    fz_band_writer* writer = nullptr;
    fz_var(writer);
    fz_try(ctx) {
        writer = fz_new_png_band_writer(ctx, out);
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        const int stride = fz_pixmap_stride(ctx, pix);
        fz_write_header(ctx, writer, w, h, fz_pixmap_components(ctx, pix),
                        fz_pixmap_alpha(ctx, pix), 0, 0, 0, fz_pixmap_colorspace(ctx, pix),
                        nullptr);
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        for (int y = 0; y < h; y += BAND_ROWS) {
            const int rows = h - y < BAND_ROWS ? h - y : BAND_ROWS;
            fz_write_band(ctx, writer, stride, rows, samples + static_cast<size_t>(y) * stride);
        }
        fz_close_band_writer(ctx, writer);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) fz_drop_band_writer(ctx, writer);
    fz_catch(ctx) fz_rethrow(ctx);
}

fz_buffer* png_in_bands(fz_context* ctx, fz_pixmap* pix) {
    fz_buffer* png = nullptr;
    fz_output* out = nullptr;
    fz_var(png);
    fz_var(out);
    fz_try(ctx) {
        png = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, png);
        write_png_in_bands(ctx, pix, out);
    }
    fz_always(ctx) fz_drop_output(ctx, out);
    fz_catch(ctx) {
        fz_drop_buffer(ctx, png);
        fz_rethrow(ctx);
    }
    return png;
}

fz_pixmap* decode_image(fz_context* ctx, pdf_document* doc, pdf_obj* ref, int components,
                        bool& cut_short, const PixelSize* at_least) {
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* converted = nullptr;
    fz_var(image);
    fz_var(pix);
    fz_var(converted);
    fz_try(ctx) {
        image = pdf_load_image(ctx, doc, ref);
        // Decoding alone would need more memory than the whole job may use.
        const double bytes = static_cast<double>(image->w) * image->h * image->n;
        if (bytes > static_cast<double>(MAX_DECODED_IMAGE_BYTES))
            fz_throw(ctx, FZ_ERROR_GENERIC, "image too large to decode");
        // Data cut short would come back with its missing rows made up, at the full cost of
        // the size it claims: 81 megapixels cut to 100 KB took 37 s.
        if (cannot_hold_its_rows(ctx, image)) {
            cut_short = true;
            fz_throw(ctx, FZ_ERROR_GENERIC, "image data ends before its last row");
        }
        if (at_least) {
            // The size the image is drawn at, from which MuPDF picks its subsampling.
            fz_matrix drawn =
                fz_scale(static_cast<float>(at_least->width), static_cast<float>(at_least->height));
            pix = pixmap_of_whole_data(ctx, image, &drawn, cut_short);
        } else {
            pix = inflate_plain_image(ctx, image);
            if (!pix)
                pix = pixmap_of_whole_data(ctx, image, nullptr, cut_short);
        }
        // MuPDF decodes with alpha the transparency inside JPEG 2000 data, which goes into a
        // soft mask of its own (load_soft_mask), and colours it un-blends from a /Matte.
        // Any other image decoded with alpha is refused.
        if (fz_pixmap_alpha(ctx, pix)) {
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            if (!alpha_in_data(ctx, dict) && !has_matte(ctx, dict))
                fz_throw(ctx, FZ_ERROR_GENERIC, "image decoded with alpha");
            converted = colour_without_alpha(ctx, pix, nullptr);
            fz_drop_pixmap(ctx, pix);
            pix = converted;
            converted = nullptr;
        }
        fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
        if (!cs)
            fz_throw(ctx, FZ_ERROR_GENERIC, "image without colours");
        const enum fz_colorspace_type type = fz_colorspace_type(ctx, cs);
        const int n = components != 0              ? components
                      : type == FZ_COLORSPACE_GRAY ? 1
                      : type == FZ_COLORSPACE_RGB  ? 3
                      : type == FZ_COLORSPACE_CMYK ? 4
                                                   : 0;
        if (n == 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "image colour space not kept by JPEG");
        fz_colorspace* target = device_space(ctx, n);
        if (type != FZ_COLORSPACE_SEPARATION && type != fz_colorspace_type(ctx, target))
            fz_throw(ctx, FZ_ERROR_GENERIC, "image decoded in an unexpected colour space");
        if (cs != target || fz_pixmap_alpha(ctx, pix)) {
            converted =
                fz_convert_pixmap(ctx, pix, target, nullptr, nullptr, fz_default_color_params, 0);
            fz_drop_pixmap(ctx, pix);
            pix = converted;
            converted = nullptr;
        }
    }
    fz_always(ctx) fz_drop_image(ctx, image);
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    return pix;
}

} // namespace folvane
