// The image facility: decoding, resampling, colour conversion and JPEG encoding (libvips).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folvane {

enum class ColourMode { Bilevel, Grey, RGB, RGBA, GreyAlpha, Palette, CMYK, Other };

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

// An A4 page in portrait at `max_dpi`, in pixels.
PixelSize a4_box(int max_dpi);
// The size an image of `size` is resampled to so it fits `box`; `size` itself when it fits.
PixelSize fit_in_box(PixelSize size, PixelSize box);

// The largest JPEG decode-time scaling (8, 4, 2 or 1) that keeps an image of `size` at
// least `target` in size: recompress_image decodes a JPEG shrunk by it.
int jpeg_shrink_for(PixelSize size, PixelSize target);

// Loads libvips, the first time only; the functions below load it too. Throws
// folvane::Error naming libvips when it cannot be loaded, which a caller that treats their
// errors as one bad image must hear about apart from them.
void load_image_facility();

// Colour mode of an image file, read from its header alone. Throws when unreadable.
ColourMode read_colour_mode(const std::string& image_file);

// Decodes an image file, shrinks it into `box`, converts it by its colour mode and encodes
// it as JPEG with `quality` and optimised Huffman tables. Throws on any failure.
std::string recompress_image(const std::string& image_file, PixelSize box, int quality);

// What recompress_image gives for each (box, quality) of `jobs`, in their order, with one
// decode for all jobs that decode a JPEG at the same scaling. Throws on any failure.
std::vector<std::string> recompress_image_each(const std::string& image_file,
                                               const std::vector<std::pair<PixelSize, int>>& jobs);

// The same for samples already decoded: 8 bits, one band (grey), three (RGB) or four
// (CMYK), rows packed. Gives the JPEG that recompress_image gives for the file
// lossless_file makes of these samples.
std::string recompress_samples(const unsigned char* samples, PixelSize size, int bands,
                               PixelSize box, int quality);
// The same, resampled to exactly `target` (at most `size`): samples decoded smaller than
// the image they stand for are made the size the whole image fits the box at.
std::string recompress_samples_to(const unsigned char* samples, PixelSize size, int bands,
                                  PixelSize target, int quality);

// Resamples 8-bit grey samples (rows packed) to `target` with the filter images are
// resampled with, so a soft mask keeps matching its image. Gives the new samples.
std::string resample_grey(const unsigned char* samples, PixelSize size, PixelSize target);

// A lossless file of CMYK samples (rows packed) that recompress_image reads back as CMYK:
// a Deflate-compressed TIFF, as PNG holds no CMYK.
std::string cmyk_lossless_file(const unsigned char* samples, PixelSize size);

// True when a JPEG file carries Adobe's APP14 marker, which says its CMYK samples are
// stored inverted, as libvips writes them (and as it reads every CMYK JPEG). PDF readers
// take the samples as stored, so such a JPEG of ink values needs an inverting /Decode.
bool has_adobe_marker(std::string_view jpeg);

// Above this many pixels an image is not decoded at all, so memory stays bounded.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 150'000'000;
// An image whose decoded samples would take more bytes than this is left as stored.
inline constexpr std::int64_t MAX_DECODED_IMAGE_BYTES = 256LL * 1024 * 1024;
// Decoded images larger than this are recompressed from a PNG of them, which frees the
// samples first; the compression pass also keeps the images it holds decoded below it.
inline constexpr std::int64_t LARGE_DECODED_IMAGE_BYTES = 128LL * 1024 * 1024;

} // namespace folvane
