/*
 * Checks the minimum size estimate against prices worked out by hand: a fixed amount for each page
 * and for each image drawn, lower for grey than for colour, then capped at 95% of the file's size
 * and raised to at least 10,240 bytes. Most documents are generated: a Build function fills a
 * PdfBuilder, and write_sized pads the saved file to an exact length, so that the test decides
 * whether the cap applies. The estimate comes back in megabytes, so the expected bytes are divided
 * by MB. The remaining tests cover files that cannot be priced and real documents.
 */
#include "fixtures.h"
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace folvane;
using fixtures::PdfBuilder;

namespace {

constexpr double MB = 1048576.0;
// Prices in bytes of a page, a grey image and a colour image: 10, 15 and 35 KB.
constexpr std::int64_t PAGE = 10240, GREY = 15360, COLOUR = 35840;

using Build = std::function<void(PdfBuilder&)>;

// Writes the document `build` makes, padded with a stream no page uses so that the file is
// exactly `size` bytes long; a `size` of 0 leaves the file as it comes.
void write_sized(const std::string& path, const Build& build, std::int64_t size) {
    std::int64_t padding = 0;
    // One correction may not be enough, because the padding's own length and the file offsets are
    // written as decimal text and gain digits as the padding grows. Each round rebuilds the
    // document and corrects by what is still over or short.
    for (int attempt = 0; attempt < 6; ++attempt) {
        PdfBuilder b;
        build(b);
        if (size > 0)
            b.add_stream("<< /Filter /FlateDecode >>", std::string(padding, 'x'));
        b.save(path);
        const std::int64_t got = file_size_of(path);
        if (size == 0 || got == size)
            return;
        // This also keeps the next padding above zero, since it equals size - (got - padding); a
        // negative length could not be turned into a string.
        ASSERT_LT(got - padding, size) << "the document alone is larger than the size asked for";
        padding += size - got;
    }
    FAIL() << "cannot pad " << path << " to " << size << " bytes";
}

// The default of 16 matches the width and height that the JPEG rows and image_dict declare.
fixtures::Samples flat(int channels, int size = 16) {
    return fixtures::photo(size, size, channels);
}

// Pages drawing the given images, `per_page` of them on each page in turn.
Build pages_with(int pages, std::vector<std::function<int(PdfBuilder&)>> images, int per_page = 1) {
    // Captures by copy, because the function runs after the arguments are gone, and more than once
    // while padding is being fitted.
    return [=](PdfBuilder& b) {
        std::vector<int> objects;
        for (const auto& make : images)
            objects.push_back(make(b));
        // Runs on across pages, so each image is drawn once. With 15 images, 12 pages and two per
        // page, seven pages get two, the eighth gets one and the last four get none. Images beyond
        // pages times per_page would be added to the file but not drawn.
        size_t next = 0;
        for (int p = 0; p < pages; ++p) {
            fixtures::XObjects xobjects;
            std::string content;
            for (int k = 0; k < per_page && next < objects.size(); ++k, ++next) {
                const std::string name = "Im" + std::to_string(k);
                xobjects.push_back({name, objects[next]});
                content += fixtures::draw_full(name);
            }
            b.add_page(content, xobjects);
        }
    };
}

int raw_rgb(PdfBuilder& b) {
    return b.add_raw_image(flat(3), "/DeviceRGB");
}
int raw_grey(PdfBuilder& b) {
    return b.add_raw_image(flat(1), "/DeviceGray");
}

// Size is fixed at 16 x 16, so unfiltered data needs 256 bytes at 8 bits for one component and 32
// bytes at 1 bit, where a row takes two bytes.
int image_dict(PdfBuilder& b, const std::string& entries, const std::string& data) {
    return b.add_stream("<< /Type /XObject /Subtype /Image /Width 16 /Height 16 " + entries + " >>",
                        data);
}

} // namespace

TEST(EstimateMinimumPdfSize, AllowancesCapAndFloor) {
    // First row: 12 pages, 3 grey and 12 colour images make 122,880 + 46,080 + 430,080 = 599,040
    // bytes, well below 95% of 4,000,000. Second row: 30,720 + 358,400 = 389,120 is more than 95%
    // of 200,000, so the answer is 190,000.
    const struct {
        const char* name;
        Build build;
        std::int64_t size; // of the file; 0 for as it comes
        double bytes;      // the estimate
    } rows[] = {
        {"twelve pages, 15 images of which 3 grey: below the cap",
         pages_with(12,
                    {raw_grey, raw_grey, raw_grey, raw_rgb, raw_rgb, raw_rgb, raw_rgb, raw_rgb,
                     raw_rgb, raw_rgb, raw_rgb, raw_rgb, raw_rgb, raw_rgb, raw_rgb},
                    2),
         4000000, 12 * PAGE + 3 * GREY + 12 * COLOUR},
        {"three pages, 10 colour images: the cap",
         pages_with(3, std::vector<std::function<int(PdfBuilder&)>>(10, raw_rgb), 4), 200000,
         190000.0},
        {"one page without images: the floor", pages_with(1, {}), 0, 10240.0},
        {"no pages at all: the floor", [](PdfBuilder&) {}, 0, 10240.0},
        {"100,000 bytes priced at 199,680: the cap",
         pages_with(2, std::vector<std::function<int(PdfBuilder&)>>(5, raw_rgb), 3), 100000,
         95000.0},
        {"one colour image on four pages counts four times",
         [](PdfBuilder& b) {
             // A single image object shared by four pages: the price goes by use, not by stored
             // object, so it comes to 40,960 + 143,360 = 184,320 bytes.
             const int img = raw_rgb(b);
             for (int p = 0; p < 4; ++p)
                 b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
         },
         1000000, 4 * PAGE + 4 * COLOUR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        const std::string path = dir.file("doc.pdf");
        write_sized(path, row.build, row.size);
        EXPECT_DOUBLE_EQ(estimate_minimum_pdf_size(path), row.bytes / MB);
    }
}

TEST(EstimateMinimumPdfSize, GreyAndColourByEachImagesColourMode) {
    // Encoded once and captured by reference in the rows, which do not outlive these strings.
    const std::string grey_jpeg = fixtures::encode_jpeg(flat(1));
    const std::string cmyk_jpeg = fixtures::encode_jpeg(flat(4));
    const struct {
        const char* name;
        std::function<int(PdfBuilder&)> image;
        bool grey;
    } rows[] = {
        {"8-bit grey samples", raw_grey, true},
        {"RGB samples", raw_rgb, false},
        {"grey JPEG",
         [&](PdfBuilder& b) { return b.add_jpeg_image(grey_jpeg, 16, 16, "/DeviceGray"); }, true},
        // The stored file's own header decides, not the colour space around it.
        {"grey JPEG under an RGB colour space",
         [&](PdfBuilder& b) { return b.add_jpeg_image(grey_jpeg, 16, 16, "/DeviceRGB"); }, true},
        {"CMYK JPEG",
         [&](PdfBuilder& b) { return b.add_jpeg_image(cmyk_jpeg, 16, 16, "/DeviceCMYK"); }, false},
        {"JPEG whose data cannot be read",
         [](PdfBuilder& b) { return b.add_jpeg_image("not a JPEG", 16, 16, "/DeviceGray"); },
         false},
        {"palette over RGB",
         [](PdfBuilder& b) {
             // The samples are single bytes, like grey ones, but they are indexes into a palette
             // of RGB entries, so the image is priced as colour.
             return image_dict(b,
                               "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] "
                               "/BitsPerComponent 8",
                               std::string(256, '\1'));
         },
         false},
        // Bilevel images are never extracted, yet they count as grey.
        {"1-bit samples",
         [](PdfBuilder& b) {
             return image_dict(b, "/ColorSpace /DeviceGray /BitsPerComponent 1",
                               std::string(32, '\x55'));
         },
         true},
        {"CCITT fax data",
         [](PdfBuilder& b) {
             // The data is not a valid fax stream, so the answer has to come from the dictionary
             // alone.
             return image_dict(b,
                               "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                               "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >>",
                               "fax bytes are not decoded");
         },
         true},
        {"JBIG2 data",
         [](PdfBuilder& b) {
             return image_dict(b,
                               "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                               "jbig2 bytes are not decoded");
         },
         true},
        {"stencil mask",
         [](PdfBuilder& b) {
             // A stencil mask has no colour space at all, so the grey price must follow from
             // /ImageMask.
             return image_dict(b, "/ImageMask true /BitsPerComponent 1", std::string(32, '\x0f'));
         },
         true},
        {"grey image inside a form",
         [](PdfBuilder& b) {
             // The page itself names only the form; the image is reached through the form's own
             // resources.
             return b.add_form(fixtures::draw_full("G"), {{"G", raw_grey(b)}});
         },
         true},
        // Decoding this image would take 900 MB; only its dictionary is read.
        {"grey image of 30000 x 30000 pixels",
         [](PdfBuilder& b) {
             return b.add_stream("<< /Type /XObject /Subtype /Image /Width 30000 /Height 30000 "
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                                 std::string(64, '\x80'));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        const std::string path = dir.file("doc.pdf");
        // At 1,000,000 bytes the cap is 950,000, far above the 25,600 for a page with a grey image
        // or 46,080 with a colour one. Neither cap nor floor applies, and the result shows which
        // price was used.
        write_sized(path, pages_with(1, {row.image}), 1000000);
        const auto start = std::chrono::steady_clock::now();
        const double estimate = estimate_minimum_pdf_size(path);
        // The time limit is there for the huge image: an estimate that decoded pixels would be
        // likely to exceed it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_DOUBLE_EQ(estimate, (PAGE + (row.grey ? GREY : COLOUR)) / MB);
    }
}

TEST(EstimateMinimumPdfSize, FixedValuesWhenItCannotEstimate) {
    testenv::TempDir dir;
    // Zero stands for a file that is not there, while one that exists but cannot be read as a PDF
    // gives half a megabyte.
    EXPECT_EQ(estimate_minimum_pdf_size(dir.file("missing.pdf")), 0.0);

    const std::string junk = dir.file("junk.pdf");
    testenv::write_file(junk, "this is no PDF");
    EXPECT_EQ(estimate_minimum_pdf_size(junk), 0.5);
    EXPECT_EQ(estimate_minimum_pdf_size(dir.path()), 0.5); // a folder has no file size

    // An encrypted file: its own size, with neither cap nor floor.
    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    EXPECT_DOUBLE_EQ(estimate_minimum_pdf_size(locked), file_size_of(locked) / MB);
}

TEST(EstimateMinimumPdfSize, RealDocuments) {
    const struct {
        const char* file;
        int pages, images, grey;
    } rows[] = {
        {"pdfcpu-HL1396-ccitt-scan-18p.pdf", 18, 18, 18},
        {"pikepdf-jbig2global.pdf", 1, 1, 1},
        {"qpdf-image-streams.pdf", 9, 9, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        REQUIRE_CORPUS_FILE(path, row.file);
        // Images that are not grey are priced as colour. For the last row this gives 92,160 +
        // 46,080 + 215,040 = 353,280 bytes.
        const double raw = row.pages * PAGE + row.grey * GREY + (row.images - row.grey) * COLOUR;
        // The cap is applied before the floor, so a very small file is estimated at 10,240 bytes
        // even if it is shorter than that.
        const double expected = std::max(10240.0, std::min(raw, file_size_of(path) * 0.95)) / MB;
        EXPECT_DOUBLE_EQ(estimate_minimum_pdf_size(path), expected);
    }
}
