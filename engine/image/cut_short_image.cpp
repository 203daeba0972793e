#include "image/cut_short_image.h"

#include <cstring>

namespace folvane {

namespace {

// MuPDF's warning when the decoded data of an image ends early (source/fitz/image.c).
constexpr const char PADDED[] = "padding truncated image";

void note_padding(void* user, const char* message) {
    if (std::strncmp(message, PADDED, sizeof PADDED - 1) == 0)
        *static_cast<bool*>(user) = true;
}

} // namespace

std::int64_t most_decoded_bytes(int type, std::int64_t stored) {
    switch (type) {
    case FZ_IMAGE_RAW:
        return stored;
    // Deflate codes at best 258 bytes in two bits; predictors only take bytes away.
    case FZ_IMAGE_FLATE:
        return (stored + 1) * 1032;
    // Every code takes at least nine bits and stands for at most 4,096 bytes.
    case FZ_IMAGE_LZW:
        return (stored + 1) * 4096;
    // Two bytes give at most 128.
    case FZ_IMAGE_RLD:
        return (stored + 1) * 64;
    default:
        return -1;
    }
}

bool cannot_hold_its_rows(fz_context* ctx, fz_image* image) {
    fz_compressed_buffer* data = fz_compressed_image_buffer(ctx, image);
    if (!data || !data->buffer)
        return false;
    const std::int64_t most =
        most_decoded_bytes(data->params.type, static_cast<std::int64_t>(data->buffer->len));
    if (most < 0)
        return false;
    const std::int64_t row = (static_cast<std::int64_t>(image->w) * image->n * image->bpc + 7) / 8;
    return most < row * image->h;
}

fz_pixmap* pixmap_of_whole_data(fz_context* ctx, fz_image* image, fz_matrix* drawn,
                                bool& cut_short) {
    void* user = nullptr;
    fz_warning_cb* previous = fz_warning_callback(ctx, &user);
    // A warning repeating the previous one only counts; flushed, the next one is heard.
    fz_flush_warnings(ctx);
    bool padded = false;
    fz_pixmap* pix = nullptr;
    fz_var(pix);
    fz_try(ctx) {
        fz_set_warning_callback(ctx, note_padding, &padded);
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, drawn, nullptr, nullptr);
        fz_flush_warnings(ctx);
        if (padded) {
            cut_short = true;
            fz_throw(ctx, FZ_ERROR_GENERIC, "image data ends before its last row");
        }
    }
    fz_always(ctx) fz_set_warning_callback(ctx, previous, user);
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_rethrow(ctx);
    }
    return pix;
}

} // namespace folvane
