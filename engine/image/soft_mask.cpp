/*
 * Takes the transparency of an image out of a PDF as packed 8-bit grey samples, resamples and
 * deflates it, and puts it back as a new soft mask object. load_soft_mask reads either the /SMask
 * image or the alpha inside JPEG 2000 data, and grey_samples strips the row padding.
 * encode_soft_mask turns those samples into Flate data whose size and predictor flag
 * attach_soft_mask then writes into the new dictionary, so the two must agree on the row format.
 * MuPDF failures travel by its own fz_throw, while the plain C++ steps throw Error.
 */
#include "image/soft_mask.h"

#include "pdf/mupdf.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace folvane {

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// The buffer starts at libdeflate's worst-case size and is cut to the length written. libdeflate
// returns 0 when the output does not fit, and a zlib stream has at least its header and checksum,
// so an empty result can only mean failure.
std::string deflate(libdeflate_compressor* compressor, const std::string& data) {
    std::string out(libdeflate_zlib_compress_bound(compressor, data.size()), '\0');
    out.resize(
        libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    if (out.empty())
        throw Error("cannot compress soft mask");
    return out;
}

// The rows each led by PNG's filter byte for "Up" (each sample less the one above it):
// masks are mostly smooth or flat from row to row, which leaves Flate long runs of zeros.
std::string up_predicted(const GreySamples& mask) {
    const auto w = static_cast<size_t>(mask.size.width);
    std::string out;
    out.reserve((w + 1) * static_cast<size_t>(mask.size.height));
    for (int y = 0; y < mask.size.height; ++y) {
        out.push_back('\x02');
        const char* row = mask.data.data() + static_cast<size_t>(y) * w;
        // Only the low eight bits of the difference are kept, as PNG filters work modulo 256: 203
        // under 200 stores 3, and 10 under 20 stores 246. The first row has nothing above it,
        // which counts as zeros, so its samples go in unchanged.
        for (size_t x = 0; x < w; ++x)
            out.push_back(static_cast<char>(y == 0 ? row[x] : row[x] - row[x - w]));
    }
    return out;
}

} // namespace

// Each side is limited on its own, so the proportions may change: a mask of 800x300 for an image
// of 400x600 becomes 400x300.
PixelSize soft_mask_target(PixelSize mask, PixelSize image) {
    return {std::min(mask.width, image.width), std::min(mask.height, image.height)};
}

EncodedSoftMask encode_soft_mask(const GreySamples& mask, PixelSize target) {
    // Checked first because the resampler gets a bare pointer and would read past the end of a
    // string shorter than the size claims.
    const auto expected = static_cast<size_t>(mask.size.width) * mask.size.height;
    if (mask.data.size() != expected || mask.size.width < 1 || mask.size.height < 1)
        throw Error("soft mask samples do not match its size");
    GreySamples resampled{
        target,
        resample_grey(reinterpret_cast<const unsigned char*>(mask.data.data()), mask.size, target)};
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(6));
    if (!compressor)
        throw Error("Out of memory");
    EncodedSoftMask plain{target, deflate(compressor.get(), resampled.data), false};
    EncodedSoftMask predicted{target, deflate(compressor.get(), up_predicted(resampled)), true};
    // Both forms are compressed in full and the smaller wins; a tie goes to the plain one, which
    // needs no /DecodeParms.
    return predicted.flate.size() < plain.flate.size() ? predicted : plain;
}

bool has_matte(fz_context* ctx, pdf_obj* image_dict) {
    pdf_obj* smask = pdf_dict_get(ctx, image_dict, PDF_NAME(SMask));
    return pdf_is_dict(ctx, smask) && pdf_is_array(ctx, pdf_dict_get(ctx, smask, PDF_NAME(Matte)));
}

bool alpha_in_data(fz_context* ctx, pdf_obj* image_dict) {
    const int in_data = pdf_dict_get_int(ctx, image_dict, PDF_NAME(SMaskInData));
    return pdf_is_jpx_image(ctx, image_dict) && (in_data == 1 || in_data == 2) &&
           !pdf_is_dict(ctx, pdf_dict_get(ctx, image_dict, PDF_NAME(SMask)));
}

// Expects alpha as the last component of `pix`, which stays unchanged. The caller owns the
// returned pixmap and the one put in `alpha`.
fz_pixmap* colour_without_alpha(fz_context* ctx, fz_pixmap* pix, fz_pixmap** alpha) {
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const int n = fz_pixmap_components(ctx, pix);
    const int colours = n - 1;
    fz_pixmap* colour = fz_new_pixmap(ctx, fz_pixmap_colorspace(ctx, pix), w, h, nullptr, 0);
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    unsigned char* d = fz_pixmap_samples(ctx, colour);
    const ptrdiff_t src_stride = fz_pixmap_stride(ctx, pix);
    const ptrdiff_t dst_stride = fz_pixmap_stride(ctx, colour);
    for (int y = 0; y < h; ++y) {
        const unsigned char* sp = s + y * src_stride;
        unsigned char* dp = d + y * dst_stride;
        for (int x = 0; x < w; ++x, sp += n, dp += colours) {
            // MuPDF's pixmaps hold colours multiplied by alpha; a mask multiplies them again.
            const int a = sp[colours];
            // Read from the output, not the source, so a colour carries on through a whole run of
            // transparent pixels. This relies on filling left to right and top to bottom.
            // Transparent pixels before the first visible one, in that order, have no colour to
            // inherit and end up 0.
            const unsigned char* neighbour = x > 0   ? dp - colours
                                             : y > 0 ? dp - dst_stride
                                                     : nullptr;
            // Division by alpha, rounded to nearest: a stored 64 at alpha 128 gives (64 * 255 +
            // 64) / 128 = 128. The cap at 255 matters when a stored colour exceeds its alpha, as
            // 130 at alpha 128 would give 259 and wrap in a byte.
            for (int c = 0; c < colours; ++c)
                dp[c] = a != 0
                            ? static_cast<unsigned char>(std::min(255, (sp[c] * 255 + a / 2) / a))
                        : neighbour ? neighbour[c]
                                    : 0;
        }
    }
    if (alpha) {
        // The star belongs to the assignment: the body of the try is `*alpha = ...`.
        fz_try(ctx)* alpha = fz_new_pixmap_from_alpha_channel(ctx, pix);
        fz_catch(ctx) {
            fz_drop_pixmap(ctx, colour);
            fz_rethrow(ctx);
        }
    }
    return colour;
}

GreySamples grey_samples(fz_context* ctx, fz_pixmap* pix) {
    if (fz_pixmap_components(ctx, pix) != 1)
        throw Error("soft mask is not grey");
    GreySamples out{{fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix)}, std::string()};
    const auto w = static_cast<size_t>(out.size.width);
    out.data.resize(w * static_cast<size_t>(out.size.height));
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
    // Copies `w` bytes of each row, as the stride may be longer than the row.
    for (int y = 0; y < out.size.height; ++y)
        std::copy(s + y * stride, s + y * stride + w, out.data.begin() + y * w);
    return out;
}

std::optional<SoftMaskSource> load_soft_mask(fz_context* ctx, pdf_document* doc, int image_num,
                                             bool resampled) {
    // Null until set, because the second lambda drops `ref` and `image` even when the first
    // returned early without loading anything.
    pdf_obj* ref = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    bool matte = false, none = false, in_data = false;
    std::int64_t stored = 0;
    guarded(
        ctx,
        [&] {
            // By reference: MuPDF finds an image's stream data through its object number.
            ref = pdf_new_indirect(ctx, doc, image_num, 0);
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            pdf_obj* smask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
            if (alpha_in_data(ctx, dict)) {
                // The alpha lives in the JPEG 2000 data: loaded again for it, as the
                // colours were loaded apart (MuPDF's store keeps the decoded image, so this
                // seldom decodes it twice).
                in_data = true;
                image = pdf_load_image(ctx, doc, ref);
                fz_pixmap* both =
                    fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
                fz_try(ctx) {
                    // Without this, data that promises alpha but decodes without it would have no
                    // channel to extract.
                    if (!fz_pixmap_alpha(ctx, both))
                        fz_throw(ctx, FZ_ERROR_GENERIC, "image decoded without its alpha");
                    pix = fz_new_pixmap_from_alpha_channel(ctx, both);
                }
                fz_always(ctx) fz_drop_pixmap(ctx, both);
                fz_catch(ctx) fz_rethrow(ctx);
                return;
            }
            if (!pdf_is_dict(ctx, smask)) {
                none = true;
                return;
            }
            matte = pdf_is_array(ctx, pdf_dict_get(ctx, smask, PDF_NAME(Matte)));
            if (!matte && !resampled) {
                none = true;
                return;
            }
            // Multiplied as double, since 70000 x 70000 is 4.9 billion and overflows an int. One
            // byte per pixel is assumed, and the test comes before any decoding.
            const double bytes =
                static_cast<double>(pdf_dict_get_int(ctx, smask, PDF_NAME(Width))) *
                pdf_dict_get_int(ctx, smask, PDF_NAME(Height));
            if (bytes > static_cast<double>(MAX_DECODED_IMAGE_BYTES))
                fz_throw(ctx, FZ_ERROR_GENERIC, "soft mask too large to decode");
            // The raw stream is still compressed, so its length is what the mask takes in the
            // file.
            fz_buffer* raw = pdf_load_raw_stream(ctx, smask);
            stored = static_cast<std::int64_t>(fz_buffer_storage(ctx, raw, nullptr));
            fz_drop_buffer(ctx, raw);
            // Decoded as the grey image it is, so its /Decode is applied.
            image = pdf_load_image(ctx, doc, smask);
            pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        },
        [&] {
            fz_drop_image(ctx, image);
            pdf_drop_obj(ctx, ref);
        });
    if (none)
        return std::nullopt;
    const OwnedPixmap held(ctx, pix);
    // Must return before the alpha check below: a pixmap made from an alpha channel counts as
    // having alpha itself, and would be refused there.
    if (in_data)
        return SoftMaskSource{grey_samples(ctx, pix), true, 0};
    if (fz_pixmap_alpha(ctx, pix))
        throw Error("soft mask decoded with alpha");
    return SoftMaskSource{grey_samples(ctx, pix), matte, stored};
}

void attach_soft_mask(fz_context* ctx, pdf_document* doc, pdf_obj* image_dict,
                      const EncodedSoftMask& mask) {
    pdf_obj* ref = nullptr;
    fz_buffer* buf = nullptr;
    // Both are assigned inside the try and read after a possible longjmp, which could otherwise
    // leave them with stale values.
    fz_var(ref);
    fz_var(buf);
    fz_try(ctx) {
        ref = pdf_add_new_dict(ctx, doc, 8);
        pdf_dict_put(ctx, ref, PDF_NAME(Type), PDF_NAME(XObject));
        pdf_dict_put(ctx, ref, PDF_NAME(Subtype), PDF_NAME(Image));
        pdf_dict_put_int(ctx, ref, PDF_NAME(Width), mask.size.width);
        pdf_dict_put_int(ctx, ref, PDF_NAME(Height), mask.size.height);
        pdf_dict_put(ctx, ref, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
        pdf_dict_put_int(ctx, ref, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        // Predictor 12 tells readers to undo the Up filter. /Columns has to be given because it
        // defaults to 1, while the defaults of one colour and 8 bits already fit.
        if (mask.up_predictor) {
            pdf_obj* parms = pdf_dict_put_dict(ctx, ref, PDF_NAME(DecodeParms), 2);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Predictor), 12);
            pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), mask.size.width);
        }
        buf = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(mask.flate.data()), mask.flate.size());
        // The final 1 says the data is already compressed, so MuPDF keeps the /Filter and
        // /DecodeParms set above.
        pdf_update_stream(ctx, doc, ref, buf, 1);
        // The image is touched only once the mask object is complete, so an earlier failure leaves
        // its old transparency in place. /SMaskInData goes because the new /SMask now supplies the
        // alpha.
        pdf_dict_put(ctx, image_dict, PDF_NAME(SMask), ref);
        pdf_dict_del(ctx, image_dict, PDF_NAME(SMaskInData));
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, ref);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

} // namespace folvane
