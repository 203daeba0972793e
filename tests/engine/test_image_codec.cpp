// The image facility: the A4 box, the resize rule and the colour-mode table.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "image/image_codec.h"
#include "image/jpeg_scaled.h"
#include "pdf/document.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vips/vips.h>

using namespace folvane;

TEST(A4Box, TruncatesTheProducts) {
    const struct {
        int dpi;
        PixelSize box;
    } rows[] = {{200, {1654, 2338}},
                {150, {1240, 1753}},
                {120, {992, 1402}},
                {100, {827, 1169}},
                {72, {595, 841}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dpi);
        EXPECT_EQ(a4_box(row.dpi), row.box);
    }
}

TEST(FitInBox, ShrinksIntoThePortraitBoxAndNeverEnlarges) {
    const struct {
        int dpi;
        PixelSize in, out;
    } rows[] = {
        {200, {1654, 2338}, {1654, 2338}}, // exactly the box: kept
        {200, {1655, 100}, {1654, 99}},
        {200, {1654, 2339}, {1653, 2338}},
        {150, {3000, 2000}, {1240, 826}}, // landscape, held by the narrow side
        {150, {2000, 3000}, {1168, 1753}},
        {150, {2480, 3508}, {1239, 1753}}, // the side that sets the scale ends one under
        {200, {2118, 1000}, {1653, 780}},
        {150, {100000, 10}, {1240, 1}}, // never below one pixel
        {72, {10, 10}, {10, 10}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.in.width << "x" << row.in.height << " @" << row.dpi);
        EXPECT_EQ(fit_in_box(row.in, a4_box(row.dpi)), row.out);
    }
}

namespace {

struct Decoded {
    int width, height, bands;
    VipsInterpretation interpretation;
    std::vector<double> first_pixel;
};

Decoded decode(const std::string& jpeg) {
    VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
    EXPECT_NE(image, nullptr);
    Decoded d{image->Xsize, image->Ysize, image->Bands, vips_image_get_interpretation(image), {}};
    double* pixel = nullptr;
    int n = 0;
    if (vips_getpoint(image, &pixel, &n, 0, 0, nullptr) == 0) {
        d.first_pixel.assign(pixel, pixel + n);
        g_free(pixel);
    }
    g_object_unref(image);
    return d;
}

// A PNG of `bands` channels, every pixel `value`, optionally at a given bit depth or palette.
std::string solid_png(int bands, double value, int bitdepth = 8, bool palette = false) {
    std::vector<double> ink(bands, value);
    VipsImage* black = nullptr;
    vips_black(&black, 64, 32, "bands", bands, nullptr);
    VipsImage* filled = nullptr;
    vips_linear(black, &filled, std::vector<double>(bands, 1.0).data(), ink.data(), bands, nullptr);
    g_object_unref(black);
    VipsImage* cast = nullptr;
    vips_cast(filled, &cast, bitdepth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(filled);
    if (bands <= 2)
        cast->Type = bitdepth == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
    else
        cast->Type = bitdepth == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    size_t length = 0;
    if (palette)
        EXPECT_EQ(vips_pngsave_buffer(cast, &buffer, &length, "palette", TRUE, nullptr), 0);
    else
        EXPECT_EQ(vips_pngsave_buffer(cast, &buffer, &length, "bitdepth", bitdepth, nullptr), 0);
    g_object_unref(cast);
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

} // namespace

TEST(ColourModes, EachModeBecomesTheJpegItMayBe) {
    fixtures::encode_png({1, 1, 1, std::string(1, '\0')}); // starts libvips
    const PixelSize box = a4_box(150);
    const struct {
        const char* name;
        std::string file;
        ColourMode mode;
        int bands;
        double first; // value of the first channel of the first pixel
    } rows[] = {
        {"bilevel", solid_png(1, 255, 1), ColourMode::Bilevel, 1, 255},
        {"grey", solid_png(1, 100), ColourMode::Grey, 1, 100},
        {"grey with transparent alpha", solid_png(2, 0), ColourMode::GreyAlpha, 3, 255},
        {"rgb", solid_png(3, 30), ColourMode::RGB, 3, 30},
        {"rgb with transparent alpha", solid_png(4, 0), ColourMode::RGBA, 3, 255},
        {"palette", solid_png(3, 200, 8, true), ColourMode::Palette, 3, 200},
        {"16-bit rgb", solid_png(3, 65535, 16), ColourMode::Other, 3, 255},
        {"cmyk jpeg", fixtures::encode_jpeg(fixtures::photo(40, 30, 4)), ColourMode::CMYK, 4, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_colour_mode(row.file), row.mode);
        const Decoded d = decode(recompress_image(row.file, box, 60));
        EXPECT_EQ(d.bands, row.bands);
        if (row.first >= 0) {
            ASSERT_FALSE(d.first_pixel.empty());
            EXPECT_NEAR(d.first_pixel[0], row.first, 3);
        }
    }
}

TEST(Recompress, ResamplesToExactlyTheComputedSize) {
    const struct {
        PixelSize in;
        int dpi;
    } rows[] = {{{2480, 3508}, 150}, {{2118, 1000}, 200}, {{3000, 41}, 72}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in.width);
        const std::string png =
            fixtures::encode_png(fixtures::photo(row.in.width, row.in.height, 3));
        const Decoded d = decode(recompress_image(png, a4_box(row.dpi), 60));
        const PixelSize want = fit_in_box(row.in, a4_box(row.dpi));
        EXPECT_EQ(d.width, want.width);
        EXPECT_EQ(d.height, want.height);
    }
}

// One decode serves every box that asks the JPEG decoder for the same scaling: the
// low and medium boxes share one here, the high box scales further. Each JPEG must still
// be the one recompress_image makes alone.
TEST(Recompress, EachBoxGivesTheJpegItGivesAlone) {
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(3400, 2600, 3), 90);
    const std::vector<std::pair<PixelSize, int>> jobs = {
        {a4_box(150), 60}, {a4_box(200), 80}, {a4_box(100), 40}, {a4_box(150), 80}};
    const std::vector<std::string> each = recompress_image_each(jpeg, jobs);
    ASSERT_EQ(each.size(), jobs.size());
    for (size_t k = 0; k < jobs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(each[k], recompress_image(jpeg, jobs[k].first, jobs[k].second));
    }
    const std::string png = fixtures::encode_png(fixtures::photo(900, 700, 1));
    EXPECT_EQ(recompress_image_each(png, {{a4_box(72), 60}}).at(0),
              recompress_image(png, a4_box(72), 60));
    EXPECT_THROW(recompress_image_each("not an image", jobs), std::exception);
}

TEST(Recompress, UnreadableBytesThrow) {
    EXPECT_THROW(recompress_image("not an image", a4_box(150), 60), std::exception);
    EXPECT_THROW(read_colour_mode(std::string("\xFF\xD8\xFF", 3)), std::exception);
}

// libjpeg reports corrupt data only as warnings; a JPEG with them is refused on every try,
// not in some runs and not others, so the same input always gives the same file. The
// corpus file holds such a JPEG (its data ends early), which a decode spread over libvips'
// threads refused in about two runs of three.
TEST(Recompress, EachJpegIsRefusedOrAcceptedTheSameWayEveryTime) {
    REQUIRE_CORPUS_FILE(path, "govdocs1-507676-2430-images.pdf");
    PdfDocument doc = open_pdf(path);
    int refused_every_time = 0;
    for (int page = 0; page < doc.page_count(); ++page) {
        for (int num : doc.page_image_refs(page)) {
            const auto file = doc.extract_image(num);
            if (!file)
                continue;
            int refused = 0;
            constexpr int RUNS = 12;
            for (int run = 0; run < RUNS; ++run) {
                try {
                    recompress_image(*file, a4_box(150), 60);
                } catch (const std::exception&) {
                    ++refused;
                }
            }
            EXPECT_TRUE(refused == 0 || refused == RUNS)
                << "image " << num << " refused in " << refused << " of " << RUNS << " runs";
            refused_every_time += refused == RUNS;
        }
    }
    EXPECT_GE(refused_every_time, 1);
}

// The marker decides whether a replaced CMYK image gets an inverting /Decode; cut or foreign
// bytes must give a plain answer, never a read past their end.
TEST(AdobeMarker, FoundOnlyInAJpegsMarkerSegments) {
    const std::string cmyk = fixtures::encode_jpeg(fixtures::photo(40, 30, 4));
    const struct {
        const char* name;
        std::string bytes;
        bool marker;
    } rows[] = {
        {"cmyk jpeg from libvips", cmyk, true},
        {"the same without the marker", fixtures::without_adobe_marker(cmyk), false},
        {"rgb jpeg", fixtures::encode_jpeg(fixtures::photo(40, 30, 3)), false},
        {"cut inside a segment's length", cmyk.substr(0, 5), false},
        {"cut inside the marker", cmyk.substr(0, cmyk.find("Adobe") + 2), false},
        {"png", fixtures::encode_png(fixtures::photo(4, 4, 3)), false},
        {"nothing", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(has_adobe_marker(row.bytes), row.marker);
    }
}

// A JPEG is decoded at the smallest of libjpeg's eighths that still covers the size Lanczos
// makes, so resampling only ever shrinks; libjpeg rounds scaled sizes up.
TEST(ScaledJpeg, DecodesAtTheSmallestEighthThatCoversTheTarget) {
    const struct {
        PixelSize in, target, decoded;
    } rows[] = {
        {{400, 300}, {400, 300}, {400, 300}}, // the full size wanted: 8/8
        {{400, 300}, {300, 225}, {300, 225}}, // exactly 6/8
        {{400, 300}, {301, 225}, {350, 263}}, // one pixel more needs 7/8
        {{400, 300}, {1, 1}, {50, 38}},       // 1/8, rounded up
        {{1654, 2339}, {1240, 1753}, {1241, 1755}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.target.width << "x" << row.target.height);
        const std::string jpeg =
            fixtures::encode_jpeg(fixtures::photo(row.in.width, row.in.height, 1));
        const ScaledJpeg d = decode_jpeg_scaled(jpeg, row.target);
        EXPECT_EQ(d.size, row.decoded);
        EXPECT_EQ(d.samples.size(), static_cast<size_t>(row.decoded.width) * row.decoded.height);
    }
}

// At full scale the samples are exactly those libvips's loader gives, CMYK inversion included,
// so the rest of the pass sees the same image whichever decoded it.
TEST(ScaledJpeg, FullScaleGivesTheLoadersSamples) {
    const std::string cmyk = fixtures::encode_jpeg(fixtures::photo(40, 30, 4));
    const struct {
        const char* name;
        std::string jpeg;
        int bands;
        bool cmyk;
    } rows[] = {
        {"grey", fixtures::encode_jpeg(fixtures::photo(40, 30, 1)), 1, false},
        {"rgb", fixtures::encode_jpeg(fixtures::photo(40, 30, 3)), 3, false},
        {"cmyk with the Adobe marker", cmyk, 4, true},
        {"cmyk without it", fixtures::without_adobe_marker(cmyk), 4, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScaledJpeg d = decode_jpeg_scaled(row.jpeg, {40, 30});
        EXPECT_EQ(d.bands, row.bands);
        EXPECT_EQ(d.cmyk, row.cmyk);
        VipsImage* image =
            vips_image_new_from_buffer(row.jpeg.data(), row.jpeg.size(), "", nullptr);
        ASSERT_NE(image, nullptr);
        size_t length = 0;
        void* pixels = vips_image_write_to_memory(image, &length);
        g_object_unref(image);
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(length == d.samples.size() &&
                    std::equal(d.samples.begin(), d.samples.end(),
                               static_cast<const unsigned char*>(pixels)));
        g_free(pixels);
    }
}

TEST(ScaledJpeg, DamagedDataIsRefused) {
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(64, 64, 3));
    for (const std::string& bad :
         {jpeg.substr(0, jpeg.size() / 2), std::string("\xFF\xD8", 2), std::string("not a jpeg")}) {
        SCOPED_TRACE(bad.size());
        EXPECT_THROW(decode_jpeg_scaled(bad, {8, 8}), folvane::Error);
    }
}
