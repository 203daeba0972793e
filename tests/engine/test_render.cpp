// Compressed pages must look like the originals in every reader: each kind of stored
// image, and real files.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace folvane;

namespace {

bool is_jpeg(const std::optional<std::string>& bytes) {
    return bytes && bytes->size() > 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
           static_cast<unsigned char>((*bytes)[1]) == 0xD8;
}

std::optional<std::string> first_image(const std::string& path) {
    PdfDocument doc = open_pdf(path);
    const std::vector<int> refs = doc.page_image_refs(0);
    if (refs.empty())
        return std::nullopt;
    return doc.extract_image(refs.front());
}

// The page looks the same in every reader: each converts colours (CMYK above all) its own
// way, so a colour change that one reader hides shows in another. Where Poppler cannot draw
// the input right, its drawing of the output is held to MuPDF's of the input.
void expect_same_look(const std::string& before, const std::string& after, int page,
                      double min_psnr, bool poppler_misdraws_input = false) {
    for (const render::Reader reader : render::ALL_READERS) {
        SCOPED_TRACE(render::reader_name(reader));
        const render::Reader reference = poppler_misdraws_input && reader == render::Reader::Poppler
                                             ? render::Reader::MuPDF
                                             : reader;
        const render::Raster a = render::render_page(before, page, 50, reference);
        const render::Raster b = render::render_page(after, page, 50, reader);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        EXPECT_GE(render::psnr(a, b), min_psnr) << "page " << page + 1;
        // An inverted or shifted colour space moves the mean colour far; lossy coding does
        // not.
        const auto ma = render::mean_colour(a), mb = render::mean_colour(b);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ma[c], mb[c], 6.0) << "channel " << c << " of page " << page + 1;
    }
}

} // namespace

class ImageKindRender : public ::testing::TestWithParam<fixtures::ImageKindInfo> {};

TEST_P(ImageKindRender, MediumKeepsTheLookAndReplacesOnlyWhatItMay) {
    const fixtures::ImageKindInfo info = GetParam();
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    fixtures::image_kind_page(in, info.kind);

    compress_pdf_file(in, out, "medium");

    expect_same_look(in, out, 0, info.photographic ? 30.0 : 25.0, info.poppler_misdraws_input);
    const auto before = first_image(in), after = first_image(out);
    if (info.replaceable) {
        ASSERT_TRUE(is_jpeg(after)) << "the image was not recompressed";
        EXPECT_NE(before, after);
        EXPECT_LT(file_size_of(out), file_size_of(in));
        if (info.jpeg_components != 0) {
            EXPECT_EQ(read_colour_mode(*after),
                      info.jpeg_components == 4 ? ColourMode::CMYK : ColourMode::RGB);
        }
    } else {
        EXPECT_FALSE(after.has_value()) << "an image that must stay as stored was replaced";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageKindRender, ::testing::ValuesIn(fixtures::image_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorpusRender, PagesLookTheSameAfterMediumCompression) {
    const struct {
        const char* name;
        double min_psnr;
    } files[] = {
        {"pdfjs-images-smask.pdf", 30},
        {"pdfjs-cmykjpeg.pdf", 30},
        {"ocrmypdf-cmyk-iccbased.pdf", 30},
        {"ocrmypdf-palette.pdf", 30},
        {"qpdf-image-streams.pdf", 30},
        {"ocrmypdf-masks.pdf", 30},
        {"pdfjs-bug1755507-separation.pdf", 30},
        {"pdfjs-S2-jpx-smask.pdf", 30},
        // A copper engraving: its fine hatching aliases differently when the renderer
        // shrinks the full-size original and the resampled copy (Poppler most: 22 dB).
        {"pdfcabinet-balloon-jp2k.pdf", 21},
        {"govdocs1-064034-cmyk-jpeg.pdf", 30},
        // Tiny synthetic 32 px images with sharp edges: JPEG is lossy there, colours hold.
        {"qpdf-png-filters-16bit.pdf", 22},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string in = testenv::corpus_file(file.name);
        if (in.empty())
            GTEST_SKIP() << "shared corpus not found beside the project";
        testenv::TempDir dir;
        const std::string out = dir.file("out.pdf");
        compress_pdf_file(in, out, "medium");
        const int pages = std::min(render::page_count(in), 3);
        ASSERT_EQ(render::page_count(out), render::page_count(in));
        for (int p = 0; p < pages; ++p)
            expect_same_look(in, out, p, file.min_psnr);
    }
}
