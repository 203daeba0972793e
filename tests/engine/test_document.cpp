// Document access: listing, extracting and replacing images, copying pages, saving.
#include "files/pending_file.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "hostile.h"
#include "pdf/document.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

using namespace folvane;
namespace fs = std::filesystem;

// Exercises PdfDocument from opening to saving. Most tests build a small PDF in a temporary
// folder, open it by path and address images by the object number that the builder or
// page_image_refs returned. Results are checked by reopening the saved file, rendering its pages
// or running qpdf on it. The later tests turn to image_source, which hands out either the bytes of
// an image file or decoded samples, and hold it to what extract_image gives for the same object.
TEST(PageImageRefs, WalksPagesFormsAndCyclesButNotInlineImages) {
    testenv::TempDir dir;
    const std::string path = dir.file("walk.pdf");
    fixtures::image_walk_document(path);
    PdfDocument doc = open_pdf(path);
    ASSERT_EQ(doc.page_count(), 4);
    const auto p1 = doc.page_image_refs(0), p2 = doc.page_image_refs(1),
               p3 = doc.page_image_refs(2), p4 = doc.page_image_refs(3);
    // These sizes are asserted, not merely expected, because the first elements are read next.
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_NE(p1[0], p2[0]); // image B, only inside the nested form
    EXPECT_EQ(p3, p1);       // image A again; the form cycle ends
    EXPECT_TRUE(p4.empty()); // an inline image has no object number
}

TEST(ExtractImage, OffersStoredJpegAsIsAndNothingForMasksAndBilevel) {
    testenv::TempDir dir;
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(64, 48, 3));
    fixtures::PdfBuilder b;
    const int dct = b.add_jpeg_image(jpeg, 64, 48, "/DeviceRGB");
    const int flate = b.add_raw_image(fixtures::photo(64, 48, 3), "/DeviceRGB");
    // At one bit per pixel a row of 8 pixels is one byte, so 8 bytes fill the 8 rows.
    const int stencil =
        b.add_stream("<< /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1 >>",
                     std::string(8, '\x55'));
    // A /Mask array is a colour key: pixels whose three components all lie between 0 and 9 are not
    // painted. The image is otherwise an ordinary RGB one like the Flate case, so only the key can
    // be the reason for offering nothing.
    const int keyed =
        b.add_raw_image(fixtures::photo(8, 8, 3), "/DeviceRGB", "/Mask [0 9 0 9 0 9]");
    const int bilevel = b.add_stream(
        "<< /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 >>",
        std::string(8, '\x0f'));
    // The page draws nothing; listing the images as its resources is enough, since extract_image
    // goes by object number.
    b.add_page("", {{"A", dct}, {"B", flate}, {"C", stencil}, {"D", keyed}, {"E", bilevel}});
    b.save(dir.file("kinds.pdf"));

    PdfDocument doc = open_pdf(dir.file("kinds.pdf"));
    EXPECT_EQ(doc.extract_image(dct), jpeg);
    const auto png = doc.extract_image(flate);
    ASSERT_TRUE(png);
    // A PNG signature begins with a non-text byte, so the letters start at offset 1.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    EXPECT_FALSE(doc.extract_image(stencil));
    EXPECT_FALSE(doc.extract_image(keyed));
    EXPECT_FALSE(doc.extract_image(bilevel));
}

TEST(ReplaceImage, EveryPageThatDrewTheImageShowsTheNewOne) {
    testenv::TempDir dir;
    const std::string in = dir.file("shared.pdf"), out = dir.file("out.pdf");
    fixtures::pages_sharing_image(in, 3);
    // The new picture is a different photo at a quarter of the size.
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(200, 150, 3, 7), 90);
    {
        PdfDocument doc = open_pdf(in);
        // The number is looked up on the first page only; the other pages refer to the same
        // object, so one replacement must reach all three.
        const int num = doc.page_image_refs(0).at(0);
        doc.replace_image(num, jpeg);
        // The open document must already give back the new JPEG byte for byte, before any save.
        EXPECT_EQ(doc.extract_image(num), jpeg);
        doc.save(out, SaveProfile::Compact);
    }
    fixtures::PdfBuilder expected;
    // The reference page holds the same JPEG under the same drawing commands, so decoding losses
    // are equal on both sides and only a wrong picture or placement lowers the score.
    const int img = expected.add_jpeg_image(jpeg, 200, 150, "/DeviceRGB");
    expected.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
    expected.save(dir.file("expected.pdf"));
    const render::Raster want = render::render_page(dir.file("expected.pdf"), 0);
    for (int p = 0; p < 3; ++p)
        EXPECT_GE(render::psnr(render::render_page(out, p), want), 45) << "page " << p + 1;
}

TEST(InsertPdf, AppendsExactlyTheRequestedPages) {
    testenv::TempDir dir;
    fixtures::PdfBuilder b;
    for (int i = 0; i < 4; ++i) {
        // The seed differs per page, 10 to 13, so a wrong page cannot pass for the requested one.
        const int img = b.add_raw_image(fixtures::photo(60, 40, 3, 10 + i), "/DeviceRGB");
        b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
    }
    b.save(dir.file("four.pdf"));
    PdfDocument source = open_pdf(dir.file("four.pdf"));
    PdfDocument part = create_empty_pdf();
    EXPECT_EQ(part.page_count(), 0);
    // Both bounds are zero-based and inclusive: 2 to 2 copies just the third page, which becomes
    // page 0 of the new document.
    part.insert_pdf(source, 2, 2);
    part.save(dir.file("third.pdf"), SaveProfile::Compact);
    EXPECT_EQ(render::page_count(dir.file("third.pdf")), 1);
    EXPECT_GE(render::psnr(render::render_page(dir.file("third.pdf"), 0),
                           render::render_page(dir.file("four.pdf"), 2)),
              60);
}

TEST(Encryption, EncryptedFileOpensAndIsRefusedWithTheMessage) {
    testenv::TempDir dir;
    fixtures::encrypted_document(dir.file("locked.pdf"));
    // Opening must succeed here; the refusal comes from check_pdf_encryption, a separate call that
    // works on the open document.
    PdfDocument doc = open_pdf(dir.file("locked.pdf"));
    EXPECT_TRUE(doc.is_encrypted());
    try {
        check_pdf_encryption(doc);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "PDF file is password protected or encrypted. Please remove "
                               "password protection before processing.");
    }
}

TEST(OpenPdf, MissingAndNonPdfFilesThrowTheLibraryMessage) {
    testenv::TempDir dir;
    testenv::write_file(dir.file("text.pdf"), "hello, this is not a PDF\n");
    EXPECT_THROW(open_pdf(dir.file("missing.pdf")), Error);
    // This file exists and can be read, so the error must come from its contents, unlike the
    // missing path above.
    EXPECT_THROW(open_pdf(dir.file("text.pdf")), Error);
}

TEST(Save, ProfilesWriteCleanFilesAndOnlyTheLinearOneIsLinearised) {
    testenv::TempDir dir;
    // Two identical image objects must come out as one.
    fixtures::PdfBuilder b;
    const auto photo = fixtures::photo(120, 90, 3);
    const int a = b.add_raw_image(photo, "/DeviceRGB");
    const int c = b.add_raw_image(photo, "/DeviceRGB");
    // The first page names both objects, so it would still list two images if the save had kept
    // the copies apart.
    b.add_page(fixtures::draw_full("A") + fixtures::draw_full("C"), {{"A", a}, {"C", c}});
    b.add_page(fixtures::draw_full("A"), {{"A", a}});
    b.save(dir.file("in.pdf"));

    // One open document serves both saves, so the first must leave it fit for the second.
    PdfDocument doc = open_pdf(dir.file("in.pdf"));
    const struct {
        SaveProfile profile;
        const char* name;
        bool linear;
    } rows[] = {{SaveProfile::Compact, "compact.pdf", false},
                {SaveProfile::CompactCleanLinear, "linear.pdf", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(row.name);
        testenv::write_file(path, "old content"); // replaced, not appended to
        doc.save(path, row.profile);
        const auto check = testenv::run_command("qpdf --check '" + path + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
        // For other files qpdf prints "File is not linearized", which does not contain the
        // searched text, so the search tells the two apart.
        EXPECT_EQ(check.output.find("File is linearized") != std::string::npos, row.linear);
        if (row.linear) {
            // The plain check does not settle whether the linearization data are right, so they
            // get a check of their own.
            const auto lin = testenv::run_command("qpdf --check-linearization '" + path + "'");
            EXPECT_EQ(lin.status, 0) << lin.output;
            const auto poppler = testenv::run_command("pdfinfo '" + path + "' >/dev/null");
            EXPECT_EQ(poppler.output, "");
        }
        PdfDocument saved = open_pdf(path);
        EXPECT_EQ(saved.page_image_refs(0).size(), 1u) << "identical images were not merged";
    }
}

// The save that closes the document on the way writes what a plain save writes; a file
// with an owner password only keeps its encryption, which is applied after the document
// has gone.
TEST(Save, SaveAndCloseWritesWhatSaveWrites) {
    testenv::TempDir dir;
    fixtures::PdfBuilder b;
    b.add_page(fixtures::draw_full("A"),
               {{"A", b.add_raw_image(fixtures::photo(60, 40, 3), "/DeviceRGB")}});
    b.add_page("0 0 m 100 100 l S", {});
    b.save(dir.file("plain.pdf"));
    b.save_encrypted(dir.file("owner.pdf"), fixtures::PdfBuilder::Cipher::Aes128, "", "secret");
    for (const char* input : {"plain", "owner"}) {
        SCOPED_TRACE(input);
        const std::string source = dir.file(std::string(input) + ".pdf");
        const std::string saved = dir.file(std::string(input) + "-saved.pdf");
        const std::string closed = dir.file(std::string(input) + "-closed.pdf");
        // The document is a temporary that closes at the end of this statement, so the second save
        // starts from a fresh one.
        open_pdf(source).save(saved, SaveProfile::CompactCleanLinear);
        {
            PdfDocument doc = open_pdf(source);
            PendingFile pending(closed);
            // The order matters: the document is written into the pending file and closed, and
            // only then is the file committed. The path in closed is read after that, outside this
            // block.
            doc.save_and_close(pending, SaveProfile::CompactCleanLinear);
            pending.commit();
        }
        // The same objects and the same encryption; /ID and the encrypted bytes differ by
        // nature between any two writes.
        const auto readable = [](const std::string& path) {
            // The qdf form writes streams uncompressed and the objects in a regular layout, so
            // equal documents give equal text. grep needs -a because image data would otherwise
            // make it treat the input as binary. The pipeline reports the status of grep, so 0
            // means that the encryption listing succeeded and that some lines came through.
            return testenv::run_command("qpdf --show-encryption '" + path +
                                        "' && qpdf --qdf --static-id --decrypt '" + path +
                                        "' - | grep -av '^/ID'");
        };
        const auto expected = readable(saved);
        EXPECT_EQ(expected.status, 0) << expected.output;
        EXPECT_EQ(readable(closed).output, expected.output);
    }
}

// Cleaning content streams answers image loads with stand-ins while it writes; afterwards
// the document and the written file hold the real pictures.
TEST(Save, ACleanedSaveKeepsEveryImageWhole) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    fixtures::PdfBuilder b;
    const int photo = b.add_raw_image(fixtures::photo(160, 120, 3), "/DeviceRGB");
    const int mask =
        b.add_stream("<< /Subtype /Image /Width 8 /Height 8 /ImageMask true /BitsPerComponent 1 >>",
                     std::string(8, '\x55'));
    // A stencil mask has no colour of its own and is painted in the current fill colour, so the
    // blue set first makes it visible in the rendered comparison.
    b.add_page("0 0 1 rg " + fixtures::draw_full("A") + fixtures::draw_full("M"),
               {{"A", photo}, {"M", mask}});
    b.save(in);

    // Taken from a separate document that is never saved, so it cannot be affected by the cleaning
    // under test.
    const auto before = open_pdf(in).extract_image(photo);
    ASSERT_TRUE(before);
    PdfDocument doc = open_pdf(in);
    doc.save(out, SaveProfile::CompactCleanLinear);
    EXPECT_EQ(doc.extract_image(photo), before);
    doc.save(dir.file("again.pdf"), SaveProfile::CompactCleanLinear);
    // By the usual formula for 8-bit samples, 99 dB is a mean squared error of about 0.000008, so
    // the pages must match practically pixel for pixel.
    EXPECT_GE(render::psnr(render::render_page(in, 0), render::render_page(out, 0)), 99);
    EXPECT_GE(
        render::psnr(render::render_page(in, 0), render::render_page(dir.file("again.pdf"), 0)),
        99);
}

TEST(Save, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    testenv::TempDir dir;
    fixtures::photo_page(dir.file("in.pdf"), 100, 80);
    // The same document goes through both failing saves, so the second also shows that the first
    // left it usable.
    PdfDocument doc = open_pdf(dir.file("in.pdf"));
    // A folder where the file should go makes the final rename fail.
    fs::create_directory(dir.file("taken.pdf"));
    EXPECT_THROW(doc.save(dir.file("taken.pdf"), SaveProfile::CompactCleanLinear), Error);
    // Here the folder itself does not exist, so no file can be created in it and the save fails
    // before any rename.
    EXPECT_THROW(doc.save(dir.file("missing/out.pdf"), SaveProfile::Compact), Error);
    // The listing covers the whole folder, so a leftover temporary file under any name would
    // appear in it.
    EXPECT_EQ(testenv::files_in(dir.path()), (std::vector<std::string>{"in.pdf", "taken.pdf"}));
}

// A file replaced or rewritten after it was opened is no longer the document that was read.
TEST(OpenPdf, AnInputChangedWhileReadIsNamed) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    // Renaming puts a different file under the path, while appending alters the very file that was
    // opened; both must be noticed.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "written to");
        // Written afresh each round, since the round before left the input changed.
        fixtures::numbered_pages(in, 3);
        PdfDocument doc = open_pdf(in);
        // Shows that an untouched file passes, so the error below comes from the change and not
        // from the check itself.
        EXPECT_NO_THROW(doc.check_unchanged());
        if (replaced) {
            fixtures::numbered_pages(dir.file("other.pdf"), 5);
            fs::rename(dir.file("other.pdf"), in);
        } else {
            // The stream is a temporary, so it is flushed and closed by the end of the statement
            // and the new bytes are in the file before the check.
            std::ofstream(in, std::ios::app) << "% appended\n";
        }
        try {
            doc.check_unchanged();
            ADD_FAILURE() << "the change went unnoticed";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), in + " changed while it was being read");
        }
    }
}

TEST(Save, ADocumentWithoutPagesIsWritten) {
    testenv::TempDir dir;
    fixtures::empty_document(dir.file("empty.pdf"));
    PdfDocument doc = open_pdf(dir.file("empty.pdf"));
    EXPECT_EQ(doc.page_count(), 0);
    doc.save(dir.file("out.pdf"), SaveProfile::CompactCleanLinear);
    EXPECT_EQ(open_pdf(dir.file("out.pdf")).page_count(), 0);
}

// Adds nothing to the fixture but its parameter: each instance gets one image kind, whose page it
// builds and whose name ends up in the test's title.
class ImageSourceKinds : public ::testing::TestWithParam<fixtures::ImageKindInfo> {};

// The pass works on image_source; it must decide and encode exactly as it would on the file
// extract_image gives.
TEST_P(ImageSourceKinds, StandsForWhatExtractImageGives) {
    testenv::TempDir dir;
    const std::string path = dir.file("kind.pdf");
    fixtures::image_kind_page(path, GetParam().kind);
    PdfDocument doc = open_pdf(path);
    const int num = doc.page_image_refs(0).at(0);
    const auto file = doc.extract_image(num);
    const auto source = doc.image_source(num);
    // Both calls must agree on whether the image is offered at all; a kind that neither offers has
    // nothing more to compare.
    ASSERT_EQ(file.has_value(), source.has_value());
    if (!file)
        return;
    // An image offered as file bytes must be the same file that extract_image returns.
    if (const auto* stored = std::get_if<std::string>(&*source)) {
        EXPECT_EQ(*stored, *file);
        return;
    }
    // The reference points into the object held by source, which therefore has to outlive it.
    const DecodedImage& pixels = *std::get<DecodedImagePtr>(*source);
    // The samples must report the length their image file would have, since that length stands in
    // for the file's size.
    EXPECT_EQ(pixels.file_length(), static_cast<std::int64_t>(file->size()));
    // One box is a page-sized target and the other only 17 by 11 pixels, so results are compared
    // under both mild and drastic limits. The samples and the encoded file must lead to the same
    // outcome each time.
    for (const PixelSize box : {a4_box(150), PixelSize{17, 11}})
        EXPECT_EQ(recompress_samples(pixels.samples(), {pixels.width(), pixels.height()},
                                     pixels.components(), box, 60),
                  recompress_image(*file, box, 60))
            << "box " << box.width << " x " << box.height;
}

// The kind's name replaces the default index in the test title; GoogleTest needs these names to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, ImageSourceKinds, ::testing::ValuesIn(fixtures::image_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSource, AVeryLargeImageComesAsItsPngUnlessItsSamplesAreAskedFor) {
    testenv::TempDir dir;
    // 8000 x 6000 pixels of three bytes come to 144,000,000 bytes. A single flat colour keeps the
    // compressed forms small.
    fixtures::Samples flat{8000, 6000, 3, std::string(8000u * 6000u * 3u, '\x60')};
    // If the limit were raised past that size, the image would no longer count as large, and this
    // stops the test with a plain reason.
    ASSERT_GT(static_cast<std::int64_t>(flat.data.size()), LARGE_DECODED_IMAGE_BYTES);
    fixtures::PdfBuilder b;
    const int num = b.add_raw_image(flat, "/DeviceRGB");
    flat.data.clear();
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", num}});
    b.save(dir.file("large.pdf"));

    PdfDocument doc = open_pdf(dir.file("large.pdf"));
    auto source = doc.image_source(num);
    ASSERT_TRUE(source);
    ASSERT_TRUE(std::holds_alternative<std::string>(*source));
    // Copied, because source is reset below while the length of the file is still needed at the
    // end.
    const std::string file = std::get<std::string>(*source);
    EXPECT_EQ(file, doc.extract_image(num));
    source.reset();

    // The same image now has to come as samples; the empty option sets no minimum size.
    source = doc.image_source(num, std::nullopt, LargeSamples::AsSamples);
    ASSERT_TRUE(source && std::holds_alternative<DecodedImagePtr>(*source));
    const DecodedImage& pixels = *std::get<DecodedImagePtr>(*source);
    EXPECT_EQ(pixels.width(), 8000);
    // The way the image is handed out must not change the length it reports.
    EXPECT_EQ(pixels.file_length(), static_cast<std::int64_t>(file.size()));
}

// Flate data alone inflate straight into the samples; anything more asked of the decode goes
// through MuPDF. Either way the samples are what the image's dictionary says they are.
TEST(ImageSource, FlateSamplesComeOutAsTheDictionarySays) {
    const fixtures::Samples rgb = fixtures::photo(64, 48, 3);
    const fixtures::Samples grey = fixtures::photo(64, 48, 1);
    std::string inverted = rgb.data;
    // The array [1 0 1 0 1 0] runs each component backwards, so a stored 10 must come out as 245.
    for (char& c : inverted)
        c = static_cast<char>(255 - static_cast<unsigned char>(c));
    struct Row {
        const char* name;
        std::string space, extra, data, samples;
    };
    // Each row gives the colour space, extra dictionary entries, stored data and the samples
    // expected. The RGB image is 64 x 48 x 3 = 9216 bytes; the third row adds 500 bytes after
    // those, which must not disturb them.
    const std::vector<Row> table = {
        {"RGB", "/DeviceRGB", "", hostile::flate(rgb.data), rgb.data},
        {"grey", "/DeviceGray", "", hostile::flate(grey.data), grey.data},
        {"more data than rows", "/DeviceRGB", "",
         hostile::flate(rgb.data + std::string(500, '\x7f')), rgb.data},
        {"inverting decode array", "/DeviceRGB", "/Decode [1 0 1 0 1 0]", hostile::flate(rgb.data),
         inverted},
        {"no filter", "/DeviceRGB", "", rgb.data, rgb.data},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        fixtures::PdfBuilder b;
        // Only the unfiltered row stores the raw samples themselves, so this comparison picks the
        // one case that needs no filter entry.
        const std::string filter = row.data == rgb.data ? "" : "/Filter /FlateDecode ";
        const int num =
            b.add_stream("<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace " +
                             row.space + " /BitsPerComponent 8 " + filter + row.extra + " >>",
                         row.data);
        b.add_page(fixtures::draw_full("Im0"), {{"Im0", num}});
        b.save(dir.file("in.pdf"));
        // The document is gone after this statement, so the samples returned must not depend on
        // it.
        const auto source = open_pdf(dir.file("in.pdf")).image_source(num);
        ASSERT_TRUE(source && std::holds_alternative<DecodedImagePtr>(*source));
        const DecodedImage& pixels = *std::get<DecodedImagePtr>(*source);
        const auto* first = reinterpret_cast<const char*>(pixels.samples());
        // Compares as many bytes as the row expects, 9216 for RGB and 3072 for grey. A plain truth
        // test keeps a failure from printing thousands of bytes.
        EXPECT_TRUE(std::string(first, first + row.samples.size()) == row.samples);
    }
}

// Data that ends before the image's last row would decode with the missing rows made up:
// nothing is offered, so the pass leaves the image as stored, whether the stored length
// alone shows it or only the decode does, and again when MuPDF has the padded decode in its
// store.
TEST(ImageSource, NothingIsOfferedForDataEndingBeforeTheLastRow) {
    const std::string rows = fixtures::photo(64, 48, 3).data;
    // 9215 bytes instead of 9216: only the last component of the last pixel is missing, the
    // smallest shortage there can be.
    const std::string short_by_one = rows.substr(0, rows.size() - 1);
    struct Row {
        const char* name;
        int width, height;
        std::string filter, data;
        bool whole;
    };
    // The last row claims 9000 x 9000 x 3 = 243,000,000 bytes but inflates to only 1,048,576, so
    // its dictionary cannot be taken at its word.
    const std::vector<Row> table = {
        {"all rows, Flate", 64, 48, "/FlateDecode", hostile::flate(rows), true},
        {"all rows, unfiltered", 64, 48, "", rows, true},
        {"a byte short, Flate", 64, 48, "/FlateDecode", hostile::flate(short_by_one), false},
        {"half the rows, Flate", 64, 48, "/FlateDecode",
         hostile::flate(rows.substr(0, rows.size() / 2)), false},
        {"a byte short, unfiltered", 64, 48, "", short_by_one, false},
        {"81 megapixels in a kilobyte of Flate", 9000, 9000, "/FlateDecode",
         hostile::flate(std::string(1 << 20, '\x80')), false},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        testenv::write_file(dir.file("in.pdf"),
                            hostile::rgb_image(row.width, row.height, row.filter, row.data));
        // One document serves all three requests, so a later one can meet what an earlier one left
        // in the store.
        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        // Whole, then subsampled (which MuPDF would serve from the whole decode), then whole.
        for (const std::optional<PixelSize> at_least :
             {std::optional<PixelSize>{}, std::optional<PixelSize>{PixelSize{16, 12}},
              std::optional<PixelSize>{}}) {
            // The answer must be the same every time: complete data are offered at each request,
            // short data at none.
            EXPECT_EQ(doc.image_source(5, at_least).has_value(), row.whole);
        }
    }
}

TEST(ImageSource, APngLengthStopsWhenNoLongerWanted) {
    testenv::TempDir dir;
    fixtures::PdfBuilder b;
    const int num = b.add_raw_image(fixtures::photo(300, 200, 3), "/DeviceRGB");
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", num}});
    b.save(dir.file("photo.pdf"));
    const auto source = open_pdf(dir.file("photo.pdf")).image_source(num);
    ASSERT_TRUE(source && std::holds_alternative<DecodedImagePtr>(*source));
    const DecodedImage& pixels = *std::get<DecodedImagePtr>(*source);
    std::atomic<bool> stop{false};
    // With the flag down the length is worked out as usual, which shows that passing a flag does
    // not itself stop the work.
    EXPECT_GT(pixels.file_length(&stop), 0);
    // Raised before the call and not during it, so the outcome does not depend on timing. The call
    // must throw, not return the length of a partial encoding.
    stop = true;
    EXPECT_THROW(pixels.file_length(&stop), Error);
}
