/*
 * Estimates the memory a JPEG or JPEG 2000 decode needs from header bytes alone, so the cost is
 * known before any pixel is decoded. Each format has a reader that walks the file's segments or
 * boxes to the frame size and component count, and a function that turns that layout into bytes. A
 * layout must come from its reader first, and an empty result means there is nothing to cost. No
 * state is kept between calls.
 */
#include "image/image_budget.h"

#include <algorithm>
#include <cstdint>

namespace folvane {

namespace {

struct Component {
    int h = 1;
    int v = 1;
};

// Counts blocks along one direction, not samples. With 100 pixels and a largest factor of 2, an
// MCU spans 16 pixels, so 7 MCUs are needed: a component sampled at 2 gets 14 blocks, one sampled
// at 1 gets 7.
std::int64_t blocks(std::int64_t pixels, int sampling, int max_sampling) {
    // Component samples, rounded up to whole 8 × 8 blocks and to whole MCUs, as libjpeg
    // allocates them.
    const std::int64_t mcus = (pixels + 8 * max_sampling - 1) / (8 * max_sampling);
    return mcus * sampling;
}

} // namespace

std::optional<JpegLayout> read_jpeg_layout(std::string_view jpeg) {
    const auto byte = [&jpeg](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return std::nullopt;
    JpegLayout layout;
    bool progressive = false, have_frame = false;
    Component comps[4];
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (byte(at) != 0xFF)
            return std::nullopt;
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            // Step a single byte, since the second FF may itself begin the real marker.
            ++at;
            continue;
        }
        const size_t length = (static_cast<size_t>(byte(at + 2)) << 8) | byte(at + 3);
        // The length counts its own two bytes but not the marker. Checking it here keeps the
        // segment reads below inside the data and makes the walk move forward.
        if (length < 2 || at + 2 + length > jpeg.size())
            return std::nullopt;
        const size_t body = at + 4;
        // Start of frame: every SOFn but the DHT (C4), JPG (C8) and DAC (CC) markers.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (length < 8)
                return std::nullopt;
            layout.height = (byte(body + 1) << 8) | byte(body + 2);
            layout.width = (byte(body + 3) << 8) | byte(body + 4);
            layout.components = byte(body + 5);
            if (layout.components < 1 || layout.components > 4 ||
                length < 8 + 3 * static_cast<size_t>(layout.components))
                return std::nullopt;
            for (int c = 0; c < layout.components; ++c) {
                const unsigned char sampling = byte(body + 6 + 3 * c + 1);
                // A sampling factor of 0 is raised to 1, so the component still counts for at
                // least one block per MCU.
                comps[c] = {std::max(1, sampling >> 4), std::max(1, sampling & 0x0F)};
            }
            progressive = (marker & 0x03) == 0x02; // C2, C6, CA, CE
            have_frame = true;
        } else if (marker == 0xDA) { // start of the first scan
            if (!have_frame || length < 3)
                return std::nullopt;
            const bool all_in_one_scan = byte(body) == layout.components;
            // A sequential JPEG with all components in its first scan is decoded as it is read, so
            // its coefficient bytes stay 0.
            if (progressive || !all_in_one_scan) {
                int hmax = 1, vmax = 1;
                for (int c = 0; c < layout.components; ++c) {
                    hmax = std::max(hmax, comps[c].h);
                    vmax = std::max(vmax, comps[c].v);
                }
                // Each block holds 64 coefficients of 2 bytes. A 100 × 100 image with 2 × 2 luma
                // and two 1 × 1 chroma components takes (196 + 49 + 49) × 128 = 37632 bytes.
                for (int c = 0; c < layout.components; ++c)
                    layout.coefficient_bytes += blocks(layout.width, comps[c].h, hmax) *
                                                blocks(layout.height, comps[c].v, vmax) * 64 * 2;
            }
            return layout;
        } else if (marker == 0xD9) {
            return std::nullopt;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::int64_t jpeg_decode_bytes(const JpegLayout& layout, int shrink) {
    // Rounds up, as a partly filled last column still yields a sample: 1001 pixels shrunk by 8
    // give 126.
    const std::int64_t width = (layout.width + shrink - 1) / shrink;
    const std::int64_t height = (layout.height + shrink - 1) / shrink;
    // libjpeg gives RGB for three components, and one or four as stored.
    return layout.coefficient_bytes + 2 * width * height * layout.components;
}

namespace {

// Does no bounds check: the caller must make sure that `at + bytes` lies within the data.
std::uint64_t big_endian(std::string_view data, size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

std::optional<JpxLayout> read_codestream_layout(std::string_view cs) {
    // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, four tile fields, Csiz.
    if (cs.size() < 42 || big_endian(cs, 0, 2) != 0xFF4F || big_endian(cs, 2, 2) != 0xFF51)
        return std::nullopt;
    const std::uint64_t x = big_endian(cs, 8, 4), y = big_endian(cs, 12, 4);
    const std::uint64_t x0 = big_endian(cs, 16, 4), y0 = big_endian(cs, 20, 4);
    // Must precede the subtractions, which are unsigned and would wrap to a huge size.
    if (x <= x0 || y <= y0)
        return std::nullopt;
    JpxLayout layout;
    layout.width = static_cast<std::int64_t>(x - x0);
    layout.height = static_cast<std::int64_t>(y - y0);
    layout.components = static_cast<int>(big_endian(cs, 40, 2));
    if (layout.components < 1)
        return std::nullopt;
    return layout;
}

} // namespace

std::optional<JpxLayout> read_jpx_layout(std::string_view jpx) {
    if (jpx.size() >= 2 && big_endian(jpx, 0, 2) == 0xFF4F)
        return read_codestream_layout(jpx);
    // A JP2 file: boxes of a length (0: to the end; 1: a 64-bit length follows) and a type,
    // the codestream in the one of type "jp2c".
    size_t at = 0;
    while (at + 8 <= jpx.size()) {
        std::uint64_t length = big_endian(jpx, at, 4);
        size_t header = 8;
        if (length == 1) {
            if (at + 16 > jpx.size())
                return std::nullopt;
            length = big_endian(jpx, at + 8, 8);
            header = 16;
        }
        // Tested before the box length is checked, so a codestream cut off after its header can
        // still be read.
        if (jpx.compare(at + 4, 4, "jp2c") == 0)
            return read_codestream_layout(jpx.substr(at + header));
        // A box running to the end leaves no room for a codestream after it. Comparing with the
        // bytes left, rather than adding to `at`, avoids overflow with 64-bit lengths.
        if (length == 0 || length < header || length > jpx.size() - at)
            return std::nullopt;
        at += static_cast<size_t>(length);
    }
    return std::nullopt;
}

std::int64_t jpx_decode_bytes(const JpxLayout& layout) {
    // Computed in double because two 32-bit sides times the component count can exceed 64 bits.
    // The cap below keeps the cast back in range; 1000 × 1000 × 3 samples give 15,000,000 bytes.
    const double samples = static_cast<double>(layout.width) * layout.height * layout.components;
    return static_cast<std::int64_t>(std::min(samples * 5, 9.0e18));
}

} // namespace folvane
