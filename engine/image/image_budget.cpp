#include "image/image_budget.h"

#include <algorithm>

namespace folvane {

namespace {

struct Component {
    int h = 1;
    int v = 1;
};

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
            ++at;
            continue;
        }
        const size_t length = (static_cast<size_t>(byte(at + 2)) << 8) | byte(at + 3);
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
                comps[c] = {std::max(1, sampling >> 4), std::max(1, sampling & 0x0F)};
            }
            progressive = (marker & 0x03) == 0x02; // C2, C6, CA, CE
            have_frame = true;
        } else if (marker == 0xDA) { // start of the first scan
            if (!have_frame || length < 3)
                return std::nullopt;
            const bool all_in_one_scan = byte(body) == layout.components;
            if (progressive || !all_in_one_scan) {
                int hmax = 1, vmax = 1;
                for (int c = 0; c < layout.components; ++c) {
                    hmax = std::max(hmax, comps[c].h);
                    vmax = std::max(vmax, comps[c].v);
                }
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
    const std::int64_t width = (layout.width + shrink - 1) / shrink;
    const std::int64_t height = (layout.height + shrink - 1) / shrink;
    // libjpeg gives RGB for three components, and one or four as stored.
    return layout.coefficient_bytes + 2 * width * height * layout.components;
}

} // namespace folvane
