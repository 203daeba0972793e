// folvane_sample OUTPUT: writes a two-page PDF with a colour and a grey photograph stored
// losslessly, something for the compressor to work on when no file is at hand.
#include "pdf/mupdf.h"

#include <cmath>
#include <iostream>
#include <string>

namespace {

using folvane::guarded;

// A smooth picture with a little texture: large when stored losslessly, small as JPEG.
fz_pixmap* picture(fz_context* ctx, fz_colorspace* cs, int width, int height) {
    // The caller owns the returned pixmap and must drop it.
    fz_pixmap* pix = nullptr;
    guarded(ctx, [&] { pix = fz_new_pixmap(ctx, cs, width, height, nullptr, 0); });
    const int n = fz_pixmap_components(ctx, pix);
    unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const int stride = fz_pixmap_stride(ctx, pix);
    // A fixed seed makes each run draw the same texture.
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top byte modulo 9 is 0 to 8, so noise runs from -4 to 4: a byte of 255 gives 3,
            // then -1. It is drawn once per pixel and shared by the channels.
            const double noise = static_cast<double>((state >> 24) % 9) - 4;
            for (int c = 0; c < n; ++c) {
                const double fx = static_cast<double>(x) / width;
                const double fy = static_cast<double>(y) / height;
                // The channel number c shifts the waves, so colour channels differ. The terms add
                // up to at most 128 + 90 + 20 + 4 = 242 and at least 14; the clamp below matters
                // only if these amplitudes grow.
                const double v = 128 + 90 * std::sin(6 * fx + 2 * c) * std::cos(4 * fy - 1.5 * c) +
                                 20 * std::sin((x + y * (c + 1)) * 0.05) + noise;
                samples[y * stride + x * n + c] =
                    static_cast<unsigned char>(std::lround(std::fmin(255, std::fmax(0, v))));
            }
        }
    }
    return pix;
}

// Adds a page whose whole A4 area shows `pix`.
void add_picture_page(fz_context* ctx, pdf_document* doc, fz_pixmap* pix) {
    // An image fills a unit square, which cm stretches to 595 by 842 points. These numbers must
    // match the page rectangle below, and Im0 must match the key in the XObject dictionary.
    static const char content[] = "q 595 0 0 842 0 0 cm /Im0 Do Q\n";
    // Declared outside the lambdas and null at first, so the clean-up can drop whichever were
    // made; MuPDF's drop functions accept null.
    fz_image* image = nullptr;
    pdf_obj* ref = nullptr;
    pdf_obj* resources = nullptr;
    pdf_obj* page = nullptr;
    fz_buffer* contents = nullptr;
    guarded(
        ctx,
        [&] {
            image = fz_new_image_from_pixmap(ctx, pix, nullptr);
            ref = pdf_add_image(ctx, doc, image);
            resources = pdf_new_dict(ctx, doc, 1);
            // This returns a borrowed reference owned by resources, so xobjects is not dropped
            // below.
            pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
            pdf_dict_puts(ctx, xobjects, "Im0", ref);
            // The length leaves out the string's closing zero byte.
            contents = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char*>(content), sizeof content - 1);
            page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, resources, contents);
            // Position -1 appends, so pages keep the order of the calls.
            pdf_insert_page(ctx, doc, -1, page);
        },
        [&] {
            pdf_drop_obj(ctx, page);
            fz_drop_buffer(ctx, contents);
            pdf_drop_obj(ctx, resources);
            pdf_drop_obj(ctx, ref);
            fz_drop_image(ctx, image);
        });
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: folvane_sample OUTPUT.pdf\n";
        return 2;
    }
    try {
        // Must outlive everything made with ctx, which is only a borrowed pointer to it.
        folvane::ContextPtr owner = folvane::new_context();
        fz_context* ctx = owner.get();
        pdf_document* doc = nullptr;
        guarded(ctx, [&] { doc = pdf_create_document(ctx); });
        // 1273 / 900 is about 1.414, close to the page's 842 / 595, so the picture is not visibly
        // stretched.
        fz_pixmap* colour = picture(ctx, fz_device_rgb(ctx), 900, 1273);
        fz_pixmap* grey = picture(ctx, fz_device_gray(ctx), 900, 1273);
        pdf_write_options opts = pdf_default_write_options;
        // Compresses streams without loss, so the pixels stay exact.
        opts.do_compress = 1;
        const std::string path = argv[1];
        guarded(
            ctx,
            [&] {
                add_picture_page(ctx, doc, colour);
                add_picture_page(ctx, doc, grey);
                pdf_save_document(ctx, doc, path.c_str(), &opts);
            },
            [&] {
                fz_drop_pixmap(ctx, grey);
                fz_drop_pixmap(ctx, colour);
                pdf_drop_document(ctx, doc);
            });
    } catch (const std::exception& e) {
        std::cerr << "folvane_sample: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
