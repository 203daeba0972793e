// What decoding an image costs in memory, read from its header before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace folvane {

// The frame of a JPEG file as its header describes it.
struct JpegLayout {
    int width = 0;
    int height = 0;
    int components = 0;
    // libjpeg holds the coefficients of the whole image while it decodes a progressive JPEG,
    // or one whose components come in scans of their own, whatever the shrink on load.
    std::int64_t coefficient_bytes = 0;
};

// Nothing when the header cannot be read up to the first scan.
std::optional<JpegLayout> read_jpeg_layout(std::string_view jpeg);

// Bytes a whole decode of the JPEG takes when libjpeg shrinks it by `shrink` (1, 2, 4 or 8):
// its coefficients where it holds them, and the samples it gives, kept twice (the decoded
// region and the copy the codec works on).
std::int64_t jpeg_decode_bytes(const JpegLayout& layout, int shrink);

// The image of a JPEG 2000 file (a JP2 file or a bare codestream) as its codestream's
// header (SIZ) describes it.
struct JpxLayout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 0;
};

// Nothing when the start given holds no readable codestream header.
std::optional<JpxLayout> read_jpx_layout(std::string_view jpx);

// Bytes a whole decode takes: OpenJPEG holds every sample as a 32-bit integer, and the
// pixmap made of them holds a byte a sample besides.
std::int64_t jpx_decode_bytes(const JpxLayout& layout);

} // namespace folvane
