/*
 * Turns a PDF page into RGB pixels with one of three readers, and measures how far two such
 * rasters differ. MuPDF is called in-process; Poppler and Ghostscript run as shell commands that
 * write a PNG, which is then read back through MuPDF, so all three end in raster_of() with the
 * same layout. MuPDF calls that can fail run inside folvane::guarded(), with the releases in its
 * second callable. expect_same_page() joins the two halves, rendering both pages with the same
 * reader before psnr() compares them.
 */
#include "render.h"

#include "pdf/mupdf.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace render {

namespace {

// Copies a pixmap's RGB samples, rows unpadded.
Raster raster_of(fz_context* ctx, fz_pixmap* pix) {
    // Needs a pixmap of three components without alpha, since it takes 3 bytes a pixel; both
    // callers see to that. The pixmap stays the caller's to drop.
    Raster r;
    r.width = fz_pixmap_width(ctx, pix);
    r.height = fz_pixmap_height(ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    // A row in the pixmap may be longer than width * 3, so the source moves by the stride and the
    // copy by the bare row size.
    const int stride = fz_pixmap_stride(ctx, pix);
    r.rgb.resize(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = 0; y < r.height; ++y)
        std::copy(samples + static_cast<size_t>(y) * stride,
                  samples + static_cast<size_t>(y) * stride + r.width * 3,
                  r.rgb.begin() + static_cast<long>(y) * r.width * 3);
    return r;
}

Raster render_with_mupdf(const std::string& path, int page_index, double dpi) {
    folvane::ContextPtr ctx = folvane::new_context();
    fz_context* c = ctx.get();
    // Declared outside the callables because the second one drops the document and the pixmap is
    // still needed after both.
    fz_document* doc = nullptr;
    fz_pixmap* pix = nullptr;
    folvane::guarded(
        c,
        [&] {
            fz_register_document_handlers(c);
            doc = fz_open_document(c, path.c_str());
            // PDF units are 1/72 inch, so 50 dpi scales by about 0.69. The final 0 below asks for
            // no alpha, which gives a white background and the three components raster_of() needs.
            const float zoom = static_cast<float>(dpi / 72.0);
            pix = fz_new_pixmap_from_page_number(c, doc, page_index, fz_scale(zoom, zoom),
                                                 fz_device_rgb(c), 0);
        },
        [&] { fz_drop_document(c, doc); });
    Raster r = raster_of(c, pix);
    fz_drop_pixmap(c, pix);
    return r;
}

// Reads a PNG file as RGB pixels, exactly as stored (no colour management).
Raster read_png(const std::string& path) {
    folvane::ContextPtr ctx = folvane::new_context();
    fz_context* c = ctx.get();
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* rgb = nullptr;
    folvane::guarded(
        c,
        [&] {
            image = fz_new_image_from_file(c, path.c_str());
            pix = fz_get_pixmap_from_image(c, image, nullptr, nullptr, nullptr, nullptr);
            // A grey image or one with alpha is refused, because raster_of() would read its
            // samples with the wrong step.
            if (fz_pixmap_components(c, pix) != 3 || fz_pixmap_alpha(c, pix))
                fz_throw(c, FZ_ERROR_GENERIC, "%s is not an RGB image", path.c_str());
            // Takes a second reference, so the pixels outlive the drop of `pix` below. After an
            // error `rgb` is still null.
            rgb = fz_keep_pixmap(c, pix);
        },
        [&] {
            fz_drop_pixmap(c, pix);
            fz_drop_image(c, image);
        });
    Raster r = raster_of(c, rgb);
    fz_drop_pixmap(c, rgb);
    return r;
}

// Makes one shell word. Inside single quotes a quote cannot be escaped, so it closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

} // namespace

const char* reader_name(Reader reader) {
    switch (reader) {
    case Reader::MuPDF:
        return "MuPDF";
    case Reader::Poppler:
        return "Poppler";
    case Reader::Ghostscript:
        return "Ghostscript";
    }
    // Reached only with a value that is none of the enumerators.
    return "?";
}

Raster render_page(const std::string& path, int page_index, double dpi, Reader reader) {
    if (reader == Reader::MuPDF)
        return render_with_mupdf(path, page_index, dpi);
    testenv::TempDir dir;
    const std::string png = dir.file("page.png");
    // `page_index` counts from 0, the two command-line tools from 1.
    const std::string page = std::to_string(page_index + 1);
    // The tools get a whole number, so 72.5 becomes 73, while MuPDF uses `dpi` as given.
    // Fractional values can thus give other sizes there.
    const std::string resolution = std::to_string(static_cast<int>(std::lround(dpi)));
    // With -singlefile pdftoppm adds just ".png" to the name it is given, so it gets "page" where
    // Ghostscript gets the full file name. Both end up writing `png`.
    const std::string command =
        reader == Reader::Poppler
            ? "pdftoppm -png -singlefile -r " + resolution + " -f " + page + " -l " + page + " " +
                  quoted(path) + " " + quoted(dir.file("page"))
            : "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -dDOINTERPOLATE -r" + resolution +
                  " -dFirstPage=" + page + " -dLastPage=" + page + " -sOutputFile=" + quoted(png) +
                  " " + quoted(path);
    const testenv::CommandResult run = testenv::run_command(command);
    // An exit status of 0 is not enough: an empty result counts as a failure too.
    if (run.status != 0 || testenv::read_file(png).empty())
        throw std::runtime_error(std::string(reader_name(reader)) + " cannot render " + path +
                                 ": " + run.output);
    return read_png(png);
}

int page_count(const std::string& path) {
    folvane::ContextPtr ctx = folvane::new_context();
    fz_context* c = ctx.get();
    fz_document* doc = nullptr;
    int n = 0;
    folvane::guarded(
        c,
        [&] {
            fz_register_document_handlers(c);
            doc = fz_open_document(c, path.c_str());
            n = fz_count_pages(c, doc);
        },
        [&] { fz_drop_document(c, doc); });
    return n;
}

Raster render_page_poppler(const std::string& path, int page_index, double dpi) {
    try {
        return render_page(path, page_index, dpi, Reader::Poppler);
    } catch (const std::exception&) {
        return {};
    }
}

double psnr(const Raster& a, const Raster& b) {
    // Two empty rasters also score 0, so pages that render_page_poppler() could not draw do not
    // pass as equal.
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.rgb.size());
    // Identical rasters would divide by zero below. For scale, a difference of 1 in every sample
    // gives about 48 dB, and of 10 about 28 dB.
    if (mse == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// `r` must hold at least one pixel, as the sums are divided by the pixel count.
std::vector<double> mean_colour(const Raster& r) {
    std::vector<double> mean(3, 0.0);
    for (size_t i = 0; i < r.rgb.size(); ++i)
        mean[i % 3] += r.rgb[i];
    const double pixels = static_cast<double>(r.rgb.size() / 3);
    for (double& m : mean)
        m /= pixels;
    return mean;
}

void expect_same_page(const std::string& file, int page, const std::string& source, int source_page,
                      double min_psnr, double dpi, std::initializer_list<Reader> readers) {
    SCOPED_TRACE(file + " page " + std::to_string(page));
    for (const Reader reader : readers) {
        SCOPED_TRACE(reader_name(reader));
        // A low score is recorded and the loop goes on to the next reader, but an exception from
        // render_page() leaves the function at once.
        EXPECT_GE(psnr(render_page(file, page, dpi, reader),
                       render_page(source, source_page, dpi, reader)),
                  min_psnr);
    }
}

} // namespace render
