#include "image/image_codec.h"

#include "folvane/folvane.h"
#include "image/jpeg_scaled.h"
#include "image/vips_api.h"
#include "image/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace folvane {

namespace {

struct ObjectUnref {
    void operator()(VipsImage* image) const noexcept { vips().object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

// Throws `what`, followed by libvips's own account of the failure where it gave one. Its
// error buffer serves the whole process, so it is read and emptied in one step.
[[noreturn]] void fail(const char* what) {
    std::string message = what;
    if (char* buffer = vips().error_buffer_copy()) {
        std::string detail = buffer;
        vips().free(buffer);
        // One line per error, each ended by a newline.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
            detail.pop_back();
        std::replace(detail.begin(), detail.end(), '\n', ';');
        if (!detail.empty())
            message += " (" + detail + ")";
    }
    throw Error(message);
}

bool is_jpeg(const std::string& bytes) {
    return bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

ImagePtr load(const std::string& bytes) {
    // A damaged image is left as stored rather than replaced by a damaged decode. libjpeg
    // reports corrupt data only as warnings; OpenJPEG warns about harmless things.
    VipsImage* image = is_jpeg(bytes)
                           ? vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                          VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                          VIPS_FAIL_ON_WARNING, nullptr)
                           : vips().image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                                          VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                          VIPS_FAIL_ON_ERROR, nullptr);
    if (!image)
        fail("cannot read image");
    return ImagePtr(image);
}

// Bit depth and colour type from a PNG file's IHDR chunk, which libvips does not report.
struct PngHeader {
    int bit_depth = 0;
    int colour_type = -1;
};

PngHeader png_header(const std::string& bytes) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    PngHeader header;
    if (bytes.size() >= 26 && bytes.compare(0, 8, signature, 8) == 0 &&
        bytes.compare(12, 4, "IHDR") == 0) {
        header.bit_depth = static_cast<unsigned char>(bytes[24]);
        header.colour_type = static_cast<unsigned char>(bytes[25]);
    }
    return header;
}

ColourMode mode_of(VipsImage* image, const std::string& bytes) {
    const int bands = vips().image_get_bands(image);
    const bool uchar = vips().image_get_format(image) == VIPS_FORMAT_UCHAR;
    const auto interpretation = vips().image_get_interpretation(image);
    const PngHeader png = png_header(bytes);
    constexpr int PNG_GREY = 0, PNG_PALETTE = 3;
    if (png.colour_type == PNG_PALETTE)
        return ColourMode::Palette;
    if (png.colour_type == PNG_GREY && png.bit_depth == 1)
        return ColourMode::Bilevel;
    if (!uchar)
        return ColourMode::Other;
    if (interpretation == VIPS_INTERPRETATION_CMYK && bands == 4)
        return ColourMode::CMYK;
    if (interpretation == VIPS_INTERPRETATION_LAB || interpretation == VIPS_INTERPRETATION_LABS)
        return ColourMode::Other;
    switch (bands) {
    case 1:
        return ColourMode::Grey;
    case 2:
        return ColourMode::GreyAlpha;
    case 3:
        return ColourMode::RGB;
    case 4:
        return ColourMode::RGBA;
    default:
        return ColourMode::Other;
    }
}

ImagePtr run_op(ImagePtr in, const std::function<int(VipsImage*, VipsImage**)>& op) {
    VipsImage* out = nullptr;
    if (op(in.get(), &out) != 0)
        fail("cannot convert image");
    return ImagePtr(out);
}

ImagePtr flatten_on_white(ImagePtr in) {
    double white[1] = {255.0};
    VipsArrayDouble* background = vips().array_double_new(white, 1);
    VipsImage* out = nullptr;
    int rc = vips().flatten(in.get(), &out, "background", background, nullptr);
    vips().area_unref(VIPS_AREA(background));
    if (rc != 0)
        fail("cannot flatten image");
    return ImagePtr(out);
}

ImagePtr to_srgb(ImagePtr in) {
    return run_op(std::move(in), [](VipsImage* i, VipsImage** o) {
        return vips().colourspace(i, o, VIPS_INTERPRETATION_sRGB, nullptr);
    });
}

// Brings an image into a mode JPEG holds: grey, RGB or CMYK, 8 bits, no alpha.
ImagePtr convert_for_jpeg(ImagePtr image, ColourMode mode) {
    switch (mode) {
    case ColourMode::Bilevel:
    case ColourMode::Grey:
        if (vips().image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
            image = run_op(std::move(image), [](VipsImage* i, VipsImage** o) {
                return vips().cast_uchar(i, o, nullptr);
            });
        return image;
    case ColourMode::RGB:
    case ColourMode::CMYK:
        return image;
    case ColourMode::RGBA:
    case ColourMode::GreyAlpha:
    case ColourMode::Palette: {
        if (vips().image_hasalpha(image.get()))
            image = flatten_on_white(std::move(image));
        return vips().image_get_bands(image.get()) == 3 ? std::move(image)
                                                        : to_srgb(std::move(image));
    }
    case ColourMode::Other:
        break;
    }
    // Any other mode goes straight to RGB; an alpha channel is dropped, not flattened.
    if (vips().image_hasalpha(image.get())) {
        const int keep = vips().image_get_bands(image.get()) - 1;
        image = run_op(std::move(image), [keep](VipsImage* i, VipsImage** o) {
            return vips().extract_band(i, o, 0, "n", keep, nullptr);
        });
    }
    image = to_srgb(std::move(image));
    if (vips().image_get_format(image.get()) != VIPS_FORMAT_UCHAR)
        image = run_op(std::move(image), [](VipsImage* i, VipsImage** o) {
            return vips().cast_uchar(i, o, nullptr);
        });
    return image;
}

ImagePtr resample(ImagePtr image, PixelSize target) {
    const int w = vips().image_get_width(image.get());
    const int h = vips().image_get_height(image.get());
    const double hscale = static_cast<double>(target.width) / w;
    const double vscale = static_cast<double>(target.height) / h;
    image = run_op(std::move(image), [&](VipsImage* i, VipsImage** o) {
        return vips().resize(i, o, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3,
                             nullptr);
    });
    // vips rounds the output size; hold it to exactly the requested pixels.
    const int rw = vips().image_get_width(image.get());
    const int rh = vips().image_get_height(image.get());
    if (rw != target.width || rh != target.height) {
        image = run_op(std::move(image), [&](VipsImage* i, VipsImage** o) {
            return vips().embed(i, o, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY,
                                nullptr);
        });
    }
    return image;
}

} // namespace

PixelSize a4_box(int max_dpi) {
    return {static_cast<int>(std::trunc(8.27 * max_dpi)),
            static_cast<int>(std::trunc(11.69 * max_dpi))};
}

int jpeg_shrink_for(PixelSize size, PixelSize target) {
    for (int shrink : {8, 4, 2})
        if (size.width / shrink >= target.width && size.height / shrink >= target.height)
            return shrink;
    return 1;
}

PixelSize fit_in_box(PixelSize size, PixelSize box) {
    if (size.width <= box.width && size.height <= box.height)
        return size;
    const double scale = std::min(static_cast<double>(box.width) / size.width,
                                  static_cast<double>(box.height) / size.height);
    return {std::max(1, static_cast<int>(std::trunc(size.width * scale))),
            std::max(1, static_cast<int>(std::trunc(size.height * scale)))};
}

void load_image_facility() {
    vips();
}

ColourMode read_colour_mode(const std::string& image_file) {
    return mode_of(load(image_file).get(), image_file);
}

namespace {

// Converts by `mode`, resamples to `target` and encodes: the steps after decoding.
std::string convert_resample_encode(ImagePtr image, ColourMode mode, PixelSize target,
                                    int quality) {
    // Converting first resamples bilevel and palette images in a richer mode; for alpha,
    // flattening is linear, so flatten-then-resample equals resample-then-flatten.
    image = convert_for_jpeg(std::move(image), mode);
    const PixelSize current{vips().image_get_width(image.get()),
                            vips().image_get_height(image.get())};
    if (!(target == current))
        image = resample(std::move(image), target);

    void* buffer = nullptr;
    size_t length = 0;
    if (vips().jpegsave_buffer(image.get(), &buffer, &length, "Q", quality, "optimize_coding", TRUE,
                               "strip", TRUE, nullptr) != 0)
        fail("cannot encode JPEG");
    std::string jpeg(static_cast<const char*>(buffer), length);
    vips().free(buffer);
    return jpeg;
}

// Wraps decoded samples, tagged with `interpretation` as a loader would tag them. Marked as
// read in order, shrinking walks the rows top to bottom in strips, as it does behind a
// loader that reads in order; left to fetch tiles, it ran three to seven times slower.
ImagePtr in_order(ImagePtr image, VipsInterpretation interpretation) {
    image = run_op(std::move(image), [interpretation](VipsImage* i, VipsImage** o) {
        return vips().copy(i, o, "interpretation", interpretation, nullptr);
    });
    vips().image_set_int(image.get(), VIPS_META_SEQUENTIAL, 1);
    return image;
}

// Decodes a JPEG file at the smallest of libjpeg's scales M/8 that still covers `target`:
// scaling inside the inverse DCT saves most of the decoding of a large scan, and Lanczos
// then makes the exact size from a slightly larger image. libjpeg is called directly, as
// libvips's loader scales only by 2, 4 or 8, and on the calling thread, so a damaged JPEG
// is refused every time (libvips hears of libjpeg's warnings only in the thread that meets
// them).
ImagePtr decode_jpeg_for(const std::string& bytes, PixelSize target) {
    auto decoded = std::make_unique<ScaledJpeg>(decode_jpeg_scaled(bytes, target));
    const VipsInterpretation interpretation = decoded->cmyk         ? VIPS_INTERPRETATION_CMYK
                                              : decoded->bands == 1 ? VIPS_INTERPRETATION_B_W
                                                                    : VIPS_INTERPRETATION_sRGB;
    ImagePtr image(vips().image_new_from_memory(decoded->samples.data(), decoded->samples.size(),
                                                decoded->size.width, decoded->size.height,
                                                decoded->bands, VIPS_FORMAT_UCHAR));
    if (!image)
        fail("cannot read image");
    // The image reads the samples where they are, without a copy; they go when it does.
    vips().signal_connect_data(
        image.get(), "postclose", G_CALLBACK(+[](VipsImage*, gpointer) {}), decoded.release(),
        [](gpointer samples, GClosure*) { delete static_cast<ScaledJpeg*>(samples); },
        static_cast<GConnectFlags>(0));
    return in_order(std::move(image), interpretation);
}

VipsInterpretation interpretation_of(ColourMode mode) {
    switch (mode) {
    case ColourMode::Grey:
        return VIPS_INTERPRETATION_B_W;
    case ColourMode::CMYK:
        return VIPS_INTERPRETATION_CMYK;
    default:
        return VIPS_INTERPRETATION_sRGB;
    }
}

} // namespace

std::string recompress_image(const std::string& image_file, PixelSize box, int quality) {
    ImagePtr image = load(image_file);
    const PixelSize size{vips().image_get_width(image.get()), vips().image_get_height(image.get())};
    if (static_cast<std::int64_t>(size.width) * size.height > MAX_IMAGE_PIXELS)
        fail("image too large");
    const ColourMode mode = mode_of(image.get(), image_file);
    const PixelSize target = fit_in_box(size, box);
    if (is_jpeg(image_file))
        image = decode_jpeg_for(image_file, target);
    return convert_resample_encode(std::move(image), mode, target, quality);
}

std::vector<std::string> recompress_image_each(const std::string& image_file,
                                               const std::vector<std::pair<PixelSize, int>>& jobs) {
    std::vector<std::string> jpegs(jobs.size());
    if (!is_jpeg(image_file)) {
        for (size_t k = 0; k < jobs.size(); ++k)
            jpegs[k] = recompress_image(image_file, jobs[k].first, jobs[k].second);
        return jpegs;
    }
    ImagePtr header = load(image_file);
    const PixelSize size{vips().image_get_width(header.get()),
                         vips().image_get_height(header.get())};
    if (static_cast<std::int64_t>(size.width) * size.height > MAX_IMAGE_PIXELS)
        fail("image too large");
    const ColourMode mode = mode_of(header.get(), image_file);
    header.reset();
    // One decode for each scale the jobs' targets need; each job reads its decode in memory
    // through a handle of its own, the jobs side by side on the image work pool.
    struct Decode {
        PixelSize size;
        ImagePtr image;
    };
    std::vector<Decode> decodes;
    std::vector<std::function<void()>> encodes;
    for (size_t k = 0; k < jobs.size(); ++k) {
        const auto& [box, quality] = jobs[k];
        const PixelSize target = fit_in_box(size, box);
        const PixelSize scaled = jpeg_scaled_size(image_file, target);
        auto found = std::find_if(decodes.begin(), decodes.end(),
                                  [&](const Decode& d) { return d.size == scaled; });
        if (found == decodes.end())
            found = decodes.insert(decodes.end(), {scaled, decode_jpeg_for(image_file, target)});
        VipsImage* handle = nullptr;
        if (vips().copy(found->image.get(), &handle, nullptr) != 0)
            fail("cannot convert image");
        encodes.push_back([image = std::make_shared<ImagePtr>(handle), mode, target,
                           quality = quality, &jpeg = jpegs[k]] {
            jpeg = convert_resample_encode(std::move(*image), mode, target, quality);
        });
    }
    image_work_pool().run_together(encodes);
    return jpegs;
}

std::string recompress_samples(const unsigned char* samples, PixelSize size, int bands,
                               PixelSize box, int quality) {
    return recompress_samples_to(samples, size, bands, fit_in_box(size, box), quality);
}

std::string recompress_samples_to(const unsigned char* samples, PixelSize size, int bands,
                                  PixelSize target, int quality) {
    if (bands != 1 && bands != 3 && bands != 4)
        throw std::logic_error("samples of " + std::to_string(bands) + " bands");
    if (static_cast<std::int64_t>(size.width) * size.height > MAX_IMAGE_PIXELS)
        fail("image too large");
    // The samples stay where they are; libvips reads them in place.
    const size_t bytes = static_cast<size_t>(size.width) * size.height * bands;
    ImagePtr image(vips().image_new_from_memory(samples, bytes, size.width, size.height, bands,
                                                VIPS_FORMAT_UCHAR));
    if (!image)
        fail("cannot read image");
    // Tagged as a file of them would be, so every later step sees the same image.
    const ColourMode mode = bands == 1   ? ColourMode::Grey
                            : bands == 3 ? ColourMode::RGB
                                         : ColourMode::CMYK;
    image = in_order(std::move(image), interpretation_of(mode));
    return convert_resample_encode(std::move(image), mode, target, quality);
}

std::string resample_grey(const unsigned char* samples, PixelSize size, PixelSize target) {
    if (static_cast<std::int64_t>(size.width) * size.height > MAX_IMAGE_PIXELS)
        fail("image too large");
    const size_t bytes = static_cast<size_t>(size.width) * size.height;
    ImagePtr image(vips().image_new_from_memory(samples, bytes, size.width, size.height, 1,
                                                VIPS_FORMAT_UCHAR));
    if (!image)
        fail("cannot read image");
    image = in_order(std::move(image), VIPS_INTERPRETATION_B_W);
    if (!(target == size))
        image = resample(std::move(image), target);
    size_t length = 0;
    void* memory = vips().image_write_to_memory(image.get(), &length);
    if (!memory)
        fail("cannot resample image");
    std::string out(static_cast<const char*>(memory), length);
    vips().free(memory);
    return out;
}

std::string cmyk_lossless_file(const unsigned char* samples, PixelSize size) {
    const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
    ImagePtr image(vips().image_new_from_memory(samples, bytes, size.width, size.height, 4,
                                                VIPS_FORMAT_UCHAR));
    if (!image)
        fail("cannot read image");
    image = in_order(std::move(image), VIPS_INTERPRETATION_CMYK);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips().tiffsave_buffer(image.get(), &buffer, &length, "compression",
                               VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE, "strip", TRUE, nullptr) != 0)
        fail("cannot encode TIFF");
    std::string file(static_cast<const char*>(buffer), length);
    vips().free(buffer);
    return file;
}

bool has_adobe_marker(std::string_view jpeg) {
    const auto byte = [&jpeg](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 2 || byte(0) != 0xFF || byte(1) != 0xD8)
        return false;
    // Marker segments follow the start of image up to the first scan.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const unsigned char marker = byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            return false;
        const size_t length = (static_cast<size_t>(byte(at + 2)) << 8) | byte(at + 3);
        constexpr unsigned char APP14 = 0xEE;
        if (marker == APP14 && length >= 7 && at + 2 + length <= jpeg.size() &&
            jpeg.compare(at + 4, 5, "Adobe") == 0)
            return true;
        at += 2 + length;
    }
    return false;
}

} // namespace folvane
