// JPEG 2000 decoded at a lower resolution level: which images go that way, and that what it
// gives stands for MuPDF's whole decode.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "image/image_codec.h"
#include "image/jpx_reduced.h"
#include "pdf/document.h"
#include "pdf/mupdf.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <variant>

using namespace folvane;

namespace {

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

std::string box(const char* type, const std::string& contents) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(8 + contents.size()));
    return out + type + contents;
}

// The codestream inside a JP2 file (libvips writes JP2 files): the contents of its last
// box, which the codestream box is.
std::string codestream_of(const std::string& jp2) {
    size_t at = 0, last = 0;
    while (at + 8 <= jp2.size()) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<unsigned char>(jp2[at + i]);
        last = at;
        if (length == 0)
            break;
        at += length;
    }
    if (jp2.compare(last + 4, 4, "jp2c") != 0)
        throw std::runtime_error("no codestream box last");
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | static_cast<unsigned char>(jp2[last + i]);
    return jp2.substr(last + 8, length == 0 ? std::string::npos : length - 8);
}

// A JP2 file around `codestream`: its header says `enumcs` (16 sRGB, 17 grey, 18 sYCC), and
// with `palette` it holds a palette box.
std::string as_jp2(const std::string& codestream, const fixtures::Samples& s, std::uint32_t enumcs,
                   bool palette = false) {
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(s.height));
    put32(ihdr, static_cast<std::uint32_t>(s.width));
    ihdr += std::string{0, static_cast<char>(s.channels), 7, 7, 0, 0};
    std::string colr{1, 0, 0};
    put32(colr, enumcs);
    std::string header = box("ihdr", ihdr) + box("colr", colr);
    if (palette)
        header += box("pclr", std::string{0, 2, 1, 7, 0, static_cast<char>(255)});
    std::string ftyp = "jp2 ";
    put32(ftyp, 0);
    ftyp += "jp2 ";
    return box("jP  ", "\r\n\x87\n") + box("ftyp", ftyp) + box("jp2h", header) +
           box("jp2c", codestream);
}

// A JP2 file libvips makes of `s` with 16-bit samples (the 8-bit ones scaled up), with
// chroma subsampled, or losslessly.
enum class Coding { SixteenBits, ChromaSubsampled, Lossless };
std::string encode_jpx_other(const fixtures::Samples& s, Coding coding) {
    fixtures::encode_jpx(s); // starts libvips
    VipsImage* in = vips_image_new_from_memory_copy(s.data.data(), s.data.size(), s.width, s.height,
                                                    s.channels, VIPS_FORMAT_UCHAR);
    VipsImage* scaled = nullptr;
    VipsImage* wide = nullptr;
    void* buffer = nullptr;
    size_t length = 0;
    bool ok = in != nullptr;
    if (ok && coding == Coding::SixteenBits)
        ok = vips_linear1(in, &scaled, 257, 0, nullptr) == 0 &&
             vips_cast_ushort(scaled, &wide, nullptr) == 0 &&
             vips_jp2ksave_buffer(wide, &buffer, &length, "Q", 90, nullptr) == 0;
    else if (ok && coding == Coding::ChromaSubsampled)
        ok = vips_jp2ksave_buffer(in, &buffer, &length, "Q", 90, "subsample_mode",
                                  VIPS_FOREIGN_SUBSAMPLE_ON, nullptr) == 0;
    else if (ok)
        ok = vips_jp2ksave_buffer(in, &buffer, &length, "lossless", TRUE, nullptr) == 0;
    for (VipsImage* image : {in, scaled, wide})
        if (image)
            g_object_unref(image);
    if (!ok)
        throw std::runtime_error("vips cannot encode JPEG 2000");
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// A photo in RGB (`seed`) and in grey (the next seed), and their bare codestreams.
struct Photos {
    fixtures::Samples rgb, grey;
    std::string rgb_jpx, grey_jpx;
};
Photos photos(int width, int height, unsigned seed) {
    Photos p{fixtures::photo(width, height, 3, seed),
             fixtures::photo(width, height, 1, seed + 1),
             {},
             {}};
    p.rgb_jpx = codestream_of(fixtures::encode_jpx(p.rgb));
    p.grey_jpx = codestream_of(fixtures::encode_jpx(p.grey));
    return p;
}

// A page drawing one JPEG 2000 image; gives its object number.
int jpx_page(const std::string& path, const std::string& jpx, const fixtures::Samples& s,
             const std::string& colour_space = "/DeviceRGB", const std::string& extra = "") {
    fixtures::PdfBuilder b;
    const std::string space = colour_space.empty() ? "" : "/ColorSpace " + colour_space + " ";
    const int num =
        b.add_stream("<< /Type /XObject /Subtype /Image /Width " + std::to_string(s.width) +
                         " /Height " + std::to_string(s.height) + " " + space +
                         "/BitsPerComponent 8 /Filter /JPXDecode " + extra + " >>",
                     jpx);
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", num}});
    b.save(path);
    return num;
}

// `full` (rows packed, `n` bands) averaged over blocks of 2^r pixels, the edge blocks cut
// short: about what a JPEG 2000 level r holds.
std::vector<double> block_means(const DecodedImage& full, int r, PixelSize reduced) {
    const int n = full.components(), step = 1 << r;
    std::vector<double> out(static_cast<size_t>(reduced.width) * reduced.height * n);
    for (int y = 0; y < reduced.height; ++y)
        for (int x = 0; x < reduced.width; ++x)
            for (int c = 0; c < n; ++c) {
                double sum = 0;
                int count = 0;
                for (int yy = y * step; yy < std::min(full.height(), (y + 1) * step); ++yy)
                    for (int xx = x * step; xx < std::min(full.width(), (x + 1) * step); ++xx) {
                        sum +=
                            full.samples()[(static_cast<size_t>(yy) * full.width() + xx) * n + c];
                        ++count;
                    }
                out[(static_cast<size_t>(y) * reduced.width + x) * n + c] = sum / count;
            }
    return out;
}

double psnr(const std::vector<double>& expected, const unsigned char* got) {
    double squares = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        squares += (expected[i] - got[i]) * (expected[i] - got[i]);
    const double mse = squares / static_cast<double>(expected.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST(JpxReduce, TheLargestFactorWhoseImageCoversTheTarget) {
    struct Row {
        PixelSize size;
        int levels;
        PixelSize target;
        int reduce;
    } rows[] = {
        {{2717, 3701}, 6, {1240, 1689}, 1}, // the balloon at 150 dpi
        {{2717, 3701}, 6, {680, 926}, 2},   // sides rounded up: 680 x 926 at 1/4
        {{2717, 3701}, 6, {681, 926}, 1},
        {{2717, 3701}, 6, {1360, 100}, 0}, // one side too short at 1/2
        {{8000, 8000}, 3, {10, 10}, 2},    // no further than the levels the codestream holds
        {{8000, 8000}, 1, {10, 10}, 0},
        {{100, 100}, 6, {100, 100}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size.width) + "x" + std::to_string(row.size.height) +
                     " -> " + std::to_string(row.target.width) + "x" +
                     std::to_string(row.target.height));
        EXPECT_EQ(jpx_reduce_for(row.size, row.levels, row.target), row.reduce);
    }
}

// Grey, RGB and sYCC, bare and in a JP2 file, with and without a colour space of the
// dictionary's: the level decoded is the one the box needs, and its samples are MuPDF's whole
// decode averaged over the blocks the level stands for, within the wavelet's own blur.
TEST(JpxReduced, StandsForMuPdfsWholeDecode) {
    const auto [rgb, grey, rgb_jpx, grey_jpx] = photos(640, 480, 7);
    struct Row {
        const char* name;
        std::string jpx;
        fixtures::Samples samples;
        std::string colour_space;
    } rows[] = {
        {"RGB codestream", rgb_jpx, rgb, "/DeviceRGB"},
        {"RGB, no colour space", rgb_jpx, rgb, ""},
        {"RGB, ICC-based", rgb_jpx, rgb, "[/ICCBased << /N 3 >>]"},
        {"grey codestream", grey_jpx, grey, "/DeviceGray"},
        {"sRGB JP2", as_jp2(rgb_jpx, rgb, 16), rgb, ""},
        {"grey JP2", as_jp2(grey_jpx, grey, 17), grey, "/DeviceGray"},
        {"sYCC JP2", as_jp2(rgb_jpx, rgb, 18), rgb, "/DeviceRGB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        const int num = jpx_page(dir.file("in.pdf"), row.jpx, row.samples, row.colour_space);
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        for (const auto& [box, reduce] :
             {std::pair{PixelSize{300, 300}, 1}, std::pair{PixelSize{150, 120}, 2}}) {
            const auto reduced = doc.reduced_jpx_source(num, box);
            ASSERT_TRUE(reduced);
            const DecodedImage& small = *reduced->pixels;
            const PixelSize level{(640 + (1 << reduce) - 1) >> reduce,
                                  (480 + (1 << reduce) - 1) >> reduce};
            EXPECT_EQ(reduced->size, (PixelSize{640, 480}));
            ASSERT_EQ((PixelSize{small.width(), small.height()}), level);
            ASSERT_EQ(small.components(), row.samples.channels);

            // The size estimate reads the same level.
            const auto estimated = doc.image_source(num, box);
            ASSERT_TRUE(estimated && std::holds_alternative<DecodedImagePtr>(*estimated));
            EXPECT_EQ(std::get<DecodedImagePtr>(*estimated)->width(), level.width);

            const auto whole = doc.image_source(num);
            ASSERT_TRUE(whole && std::holds_alternative<DecodedImagePtr>(*whole));
            const DecodedImage& full = *std::get<DecodedImagePtr>(*whole);
            ASSERT_EQ(full.components(), small.components());
            // Measured 44.5 dB (RGB), 46.0 (grey) and 39.9 (sYCC) at 1/2, 37.5, 40.6 and 33.7
            // at 1/4, the same every run. A missed or doubled sYCC conversion scores 11 dB, a
            // constant error of 4 in every sample 35.5 dB at 1/2.
            EXPECT_GT(psnr(block_means(full, reduce, level), small.samples()),
                      reduce == 1 ? 38.0 : 32.0);
        }
        // Where the whole image is needed, the level is the full one: MuPDF decodes it.
        EXPECT_FALSE(doc.reduced_jpx_source(num, {400, 400}));
    }
}

// Where the whole image is needed, OpenJPEG's samples are MuPDF's own, byte for byte: grey,
// RGB and sYCC, bare and in a JP2 file, as image_source gives them to the pass; data MuPDF
// changes (a palette, 16 bits, subsampled chroma, data cut short) is left to MuPDF.
TEST(JpxReduced, TheWholeImageIsMuPdfsDecodeByteForByte) {
    const auto [rgb, grey, rgb_jpx, grey_jpx] = photos(333, 251, 12);
    struct Row {
        const char* name;
        std::string jpx;
        fixtures::Samples samples;
        std::string colour_space;
        bool direct;
    } rows[] = {
        {"RGB codestream", rgb_jpx, rgb, "/DeviceRGB", true},
        {"grey codestream", grey_jpx, grey, "/DeviceGray", true},
        {"sRGB JP2", as_jp2(rgb_jpx, rgb, 16), rgb, "", true},
        {"RGB, ICC-based", rgb_jpx, rgb, "[/ICCBased << /N 3 >>]", true},
        {"grey JP2", as_jp2(grey_jpx, grey, 17), grey, "[/ICCBased << /N 1 >>]", true},
        {"sYCC JP2", as_jp2(rgb_jpx, rgb, 18), rgb, "/DeviceRGB", true},
        {"palette box", as_jp2(grey_jpx, grey, 17, true), grey, "", false},
        {"16 bits", encode_jpx_other(rgb, Coding::SixteenBits), rgb, "/DeviceRGB", false},
        {"chroma subsampled", encode_jpx_other(rgb, Coding::ChromaSubsampled), rgb, "/DeviceRGB",
         false},
        {"cut short", rgb_jpx.substr(0, rgb_jpx.size() / 2), rgb, "/DeviceRGB", false},
    };
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* data = reinterpret_cast<const unsigned char*>(row.jpx.data());
        const auto whole =
            decode_jpx_whole(ctx, data, row.jpx.size(), row.samples.channels, INT64_MAX, 0);
        ASSERT_EQ(whole.has_value(), row.direct);
        if (!row.direct)
            continue;
        fz_pixmap* pix = nullptr;
        guarded(ctx, [&] { pix = fz_load_jpx(ctx, data, row.jpx.size(), nullptr); });
        const std::string mupdf(reinterpret_cast<const char*>(pix->samples),
                                static_cast<size_t>(pix->stride) * pix->h);
        const int n = pix->n;
        fz_drop_pixmap(ctx, pix);
        ASSERT_EQ(n, row.samples.channels);
        EXPECT_EQ(whole->size, (PixelSize{333, 251}));
        EXPECT_EQ(whole->decoded, whole->size);
        EXPECT_TRUE(std::string(whole->samples.begin(), whole->samples.end()) == mupdf);

        // The pass's read, against MuPDF's own decode of the image in the document (asked
        // for at more than its size, which no lower level covers).
        testenv::TempDir dir;
        const int num = jpx_page(dir.file("in.pdf"), row.jpx, row.samples, row.colour_space);
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        const auto direct = doc.image_source(num);
        const auto by_mupdf = doc.image_source(num, PixelSize{1000, 1000});
        for (const auto* source : {&direct, &by_mupdf}) {
            ASSERT_TRUE(*source && std::holds_alternative<DecodedImagePtr>(**source));
            const DecodedImage& got = *std::get<DecodedImagePtr>(**source);
            ASSERT_EQ((PixelSize{got.width(), got.height()}), whole->size);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(got.samples()), mupdf.size()) ==
                        mupdf);
        }
    }
    // Beyond the budget for decoded samples, MuPDF refuses the image as ever.
    EXPECT_FALSE(decode_jpx_whole(ctx, reinterpret_cast<const unsigned char*>(rgb_jpx.data()),
                                  rgb_jpx.size(), 3, 333 * 251 * 3 - 1, 1));
}

// Whatever MuPDF changes the samples of, or decodes another way, it decodes as ever: the
// lower level is refused and the pass reads the image as it did.
TEST(JpxReduced, ImagesMuPdfChangesAreLeftToIt) {
    const fixtures::Samples rgb = fixtures::photo(640, 480, 3, 9);
    fixtures::Samples rgba = fixtures::photo(640, 480, 4, 9);
    const fixtures::Samples grey = fixtures::photo(640, 480, 1, 9);
    const std::string rgb_jpx = fixtures::encode_jpx(rgb);
    const std::string whole = rgb_jpx;
    struct Row {
        const char* name;
        std::string jpx;
        fixtures::Samples samples;
        std::string colour_space;
        std::string extra;
    } rows[] = {
        {"alpha inside", fixtures::encode_jpx(rgba), rgba, "/DeviceRGB", "/SMaskInData 1"},
        {"decode array", rgb_jpx, rgb, "/DeviceRGB", "/Decode [1 0 1 0 1 0]"},
        {"palette box", as_jp2(codestream_of(fixtures::encode_jpx(grey)), grey, 17, true), grey, "",
         ""},
        {"indexed space", fixtures::encode_jpx(grey), grey,
         "[/Indexed /DeviceRGB 1 <000000FFFFFF>]", ""},
        {"CMYK", fixtures::encode_jpx(rgba), rgba, "/DeviceCMYK", ""},
        {"16 bits", encode_jpx_other(rgb, Coding::SixteenBits), rgb, "/DeviceRGB", ""},
        {"chroma subsampled", encode_jpx_other(rgb, Coding::ChromaSubsampled), rgb, "/DeviceRGB",
         ""},
        {"colour space of other components", rgb_jpx, rgb, "/DeviceGray", ""},
        {"ICC-based with another alternate", rgb_jpx, rgb,
         "[/ICCBased << /N 3 /Alternate /DeviceCMYK >>]", ""},
        {"cut short", whole.substr(0, whole.size() / 2), rgb, "/DeviceRGB", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        const int num =
            jpx_page(dir.file("in.pdf"), row.jpx, row.samples, row.colour_space, row.extra);
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        EXPECT_FALSE(doc.reduced_jpx_source(num, {150, 120}));
    }
}

// The pass decodes a JPEG 2000 image twice its box at the lower level: the image comes out at
// exactly the size the box gives the whole one, and draws as the input in every reader.
TEST(JpxReduced, ThePassResamplesTheLevelToTheWholeImagesSize) {
    testenv::TempDir dir;
    const fixtures::Samples rgb = fixtures::photo(1700, 2400, 3, 11);
    const int num = jpx_page(dir.file("in.pdf"), fixtures::encode_jpx(rgb), rgb);
    {
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        ASSERT_TRUE(doc.reduced_jpx_source(num, a4_box(PRESETS.at("high").max_dpi)));
    }
    compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"), "high", std::nullopt);
    PdfDocument out = open_pdf(dir.file("out.pdf"));
    const int replaced = out.page_image_refs(0).at(0);
    EXPECT_EQ(out.image_size(replaced),
              fit_in_box({1700, 2400}, a4_box(PRESETS.at("high").max_dpi)));
    out.close();
    render::expect_same_page(
        dir.file("out.pdf"), 0, dir.file("in.pdf"), 0, 30, 50,
        {render::Reader::MuPDF, render::Reader::Poppler, render::Reader::Ghostscript});
}

// Flat stripes: the stored lossless JPEG 2000 is longer than the JPEG, whose PNG rival is
// shorter still. The lower level's PNG, scaled, is too near the JPEG to tell, so the pass
// decodes the image whole to decide, and keeps it as stored as it always did.
TEST(JpxReduced, ANearCallIsDecidedOnTheWholeImage) {
    fixtures::Samples stripes{1700, 2400, 3, std::string()};
    stripes.data.resize(static_cast<size_t>(1700) * 2400 * 3);
    for (int y = 0; y < 2400; ++y)
        for (int x = 0; x < 1700; ++x)
            for (int c = 0; c < 3; ++c)
                stripes.data[(static_cast<size_t>(y) * 1700 + x) * 3 + c] =
                    static_cast<char>((y / 16) * (37 + 50 * c) % 256);
    testenv::TempDir dir;
    const int num =
        jpx_page(dir.file("in.pdf"), encode_jpx_other(stripes, Coding::Lossless), stripes);
    {
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        ASSERT_TRUE(doc.reduced_jpx_source(num, a4_box(PRESETS.at("high").max_dpi)));
        const auto whole = doc.image_source(num);
        ASSERT_TRUE(whole && std::holds_alternative<DecodedImagePtr>(*whole));
        const DecodedImage& pixels = *std::get<DecodedImagePtr>(*whole);
        const std::string jpeg =
            recompress_samples(pixels.samples(), {pixels.width(), pixels.height()}, 3,
                               a4_box(PRESETS.at("high").max_dpi), PRESETS.at("high").quality);
        ASSERT_LT(static_cast<std::int64_t>(jpeg.size()), doc.stored_length(num));
        ASSERT_GT(static_cast<std::int64_t>(jpeg.size()), pixels.file_length());
    }
    compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"), "high", std::nullopt);
    PdfDocument out = open_pdf(dir.file("out.pdf"));
    EXPECT_EQ(out.image_size(out.page_image_refs(0).at(0)), (PixelSize{1700, 2400}));
}
