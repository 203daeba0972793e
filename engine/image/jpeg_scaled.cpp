#include "image/jpeg_scaled.h"

#include "folvane/folvane.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace folvane {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// setjmp of the step that called libjpeg. Warnings (corrupt data) jump back too.
struct ErrorState {
    jpeg_error_mgr pub;
    std::jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jump_back(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->back, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) // a warning; trace messages (0 and up) are ignored
        jump_back(cinfo);
}

struct Decompress {
    jpeg_decompress_struct cinfo{};
    ErrorState error{};
    Decompress() {
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = jump_back;
        error.pub.emit_message = on_message;
        error.message[0] = '\0';
    }
    ~Decompress() { jpeg_destroy_decompress(&cinfo); }
    Decompress(const Decompress&) = delete;
    Decompress& operator=(const Decompress&) = delete;
};

// The two steps below hold no object with a destructor, so jumping back into them skips
// none. Each returns false after libjpeg's error, whose text is in the error state.
bool read_header(Decompress& d, const std::string& jpeg, PixelSize target) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.error.back))
        return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
    // libjpeg rounds scaled sizes up; ask it for each scale rather than repeat its sums.
    for (unsigned int eighths = 1; eighths <= 8; ++eighths) {
        cinfo->scale_num = eighths;
        cinfo->scale_denom = 8;
        jpeg_calc_output_dimensions(cinfo);
        if (static_cast<int>(cinfo->output_width) >= target.width &&
            static_cast<int>(cinfo->output_height) >= target.height)
            break;
    }
    return true;
}

bool read_rows(Decompress& d, unsigned char* samples, size_t row_bytes) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    if (setjmp(d.error.back))
        return false;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = samples + static_cast<size_t>(cinfo->output_scanline) * row_bytes;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

PixelSize jpeg_scaled_size(const std::string& jpeg, PixelSize target) {
    Decompress d;
    if (!read_header(d, jpeg, target))
        throw Error(std::string("cannot read JPEG: ") + d.error.message);
    return {static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height)};
}

ScaledJpeg decode_jpeg_scaled(const std::string& jpeg, PixelSize target) {
    Decompress d;
    if (!read_header(d, jpeg, target))
        throw Error(std::string("cannot read JPEG: ") + d.error.message);
    ScaledJpeg out;
    out.size = {static_cast<int>(d.cinfo.output_width), static_cast<int>(d.cinfo.output_height)};
    out.bands = d.cinfo.output_components;
    out.cmyk = d.cinfo.out_color_space == JCS_CMYK;
    if (out.bands != 1 && out.bands != 3 && out.bands != 4)
        throw Error("cannot read JPEG: unexpected number of components");
    if (static_cast<std::int64_t>(out.size.width) * out.size.height > MAX_IMAGE_PIXELS)
        throw Error("cannot read JPEG: image too large");
    const size_t row_bytes = static_cast<size_t>(out.size.width) * out.bands;
    out.samples.resize(row_bytes * out.size.height);
    if (!read_rows(d, out.samples.data(), row_bytes))
        throw Error(std::string("cannot read JPEG: ") + d.error.message);
    // libvips's loader takes every CMYK JPEG as Adobe's, which store ink inverted, and
    // undoes that; the rest of the pass and the encoder expect what the loader gives.
    if (out.cmyk)
        for (unsigned char& sample : out.samples)
            sample = static_cast<unsigned char>(255 - sample);
    return out;
}

} // namespace folvane
