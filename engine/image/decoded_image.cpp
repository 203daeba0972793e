#include "image/decoded_image.h"

#include "image/image_decode.h"
#include "pdf/mupdf.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace folvane {

DecodedImage::~DecodedImage() {
    // Any context cloned from the base may free what another clone made; this one is the
    // releasing thread's own.
    try {
        ContextPtr ctx = new_context();
        fz_drop_pixmap(ctx.get(), pixmap_);
    } catch (const std::exception&) {
    }
}

int DecodedImage::width() const {
    return pixmap_->w;
}

int DecodedImage::height() const {
    return pixmap_->h;
}

int DecodedImage::components() const {
    return pixmap_->n;
}

const unsigned char* DecodedImage::samples() const {
    return pixmap_->samples;
}

std::string DecodedImage::file() const {
    if (components() == 4)
        return cmyk_lossless_file(samples(), {width(), height()});
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    fz_buffer* png = nullptr;
    guarded(ctx, [&] { png = png_in_bands(ctx, pixmap_); });
    std::string result = buffer_to_string(ctx, png);
    fz_drop_buffer(ctx, png);
    return result;
}

namespace {

// The length of the PNG write_png_in_bands makes of `pix`. Encoding stops as soon as the
// length passes `enough`, and a length past it is returned. Throws once `stop` is set.
std::int64_t png_length(fz_pixmap* pix, const std::atomic<bool>* stop, std::int64_t enough) {
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    struct Count {
        std::int64_t length = 0;
        std::int64_t enough;
        const std::atomic<bool>* stop;
    } count{0, enough, stop};
    fz_output* out = nullptr;
    try {
        guarded(
            ctx,
            [&] {
                // Only the length counts, so the bytes are counted and dropped.
                out = fz_new_output(
                    ctx, 64 * 1024, &count,
                    [](fz_context* c, void* state, const void*, size_t n) {
                        auto* counted = static_cast<Count*>(state);
                        if (counted->stop && counted->stop->load())
                            fz_throw(c, FZ_ERROR_GENERIC, "PNG length no longer needed");
                        counted->length += static_cast<std::int64_t>(n);
                        if (counted->length > counted->enough)
                            fz_throw(c, FZ_ERROR_GENERIC, "PNG longer than needed");
                    },
                    nullptr, nullptr);
                write_png_in_bands(ctx, pix, out);
            },
            [&] { fz_drop_output(ctx, out); });
    } catch (const Error&) {
        // Stopped on purpose once past `enough`: that is the answer, not a failure.
        if (count.length > count.enough && !(stop && stop->load()))
            return count.length;
        throw;
    }
    return count.length;
}

} // namespace

std::int64_t DecodedImage::file_length(const std::atomic<bool>* stop, std::int64_t enough) const {
    if (components() == 4) {
        if (stop && stop->load())
            throw Error("file length no longer needed");
        return static_cast<std::int64_t>(file().size());
    }
    return png_length(pixmap_, stop, enough);
}

std::int64_t DecodedImage::sampled_file_length(int every) const {
    const int w = width(), h = height(), n = components();
    const size_t row = static_cast<size_t>(w) * n;
    constexpr int BAND_ROWS = 32;
    if (every <= 1 || h <= BAND_ROWS * every)
        return file_length();
    // Whole bands, so the rows inside each are coded against their neighbours as in the
    // whole file; spread evenly, so the sample sees every part of the image.
    std::vector<unsigned char> rows;
    int taken = 0;
    for (int y = 0; y < h; y += BAND_ROWS * every) {
        const int count = std::min(BAND_ROWS, h - y);
        const unsigned char* from = samples() + static_cast<size_t>(y) * row;
        rows.insert(rows.end(), from, from + static_cast<size_t>(count) * row);
        taken += count;
    }
    std::int64_t length = 0;
    if (n == 4) {
        length = static_cast<std::int64_t>(cmyk_lossless_file(rows.data(), {w, taken}).size());
    } else {
        ContextPtr owned = new_context();
        fz_context* ctx = owned.get();
        fz_pixmap* part = nullptr;
        guarded(ctx, [&] {
            part = fz_new_pixmap_with_data(ctx, fz_pixmap_colorspace(ctx, pixmap_), w, taken,
                                           nullptr, 0, static_cast<int>(row), rows.data());
        });
        try {
            length = png_length(part, nullptr, INT64_MAX);
        } catch (...) {
            fz_drop_pixmap(ctx, part);
            throw;
        }
        fz_drop_pixmap(ctx, part);
    }
    return static_cast<std::int64_t>(static_cast<double>(length) * h / taken);
}

} // namespace folvane
