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

} // namespace folvane
