// The recompression pass and the compression driver: progress, modes, names and errors.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "image/image_codec.h"
#include "pdf/document.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <filesystem>
#include <limits>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// The percentages reported, each once: a long step asks again with the same one.
struct Recorder {
    std::vector<int> values;
    ProgressCallback callback() {
        return [this](int v) {
            // Only neighbouring repeats are dropped, so a second pass over the same percentages is
            // recorded again in full.
            if (values.empty() || values.back() != v)
                values.push_back(v);
        };
    }
    // A pass ends with 100 and the next one starts lower, so the dropped repeats cannot merge two
    // passes and the number of 100s is the number of passes.
    int passes() const { return static_cast<int>(std::count(values.begin(), values.end(), 100)); }
};

void pages_with_photos(const std::string& path, int pages) {
    fixtures::PdfBuilder b;
    // Each page gets an image object of its own, so nothing is shared between pages here.
    for (int i = 0; i < pages; ++i) {
        const int img = b.add_raw_image(fixtures::photo(700, 500, 3, 20 + i), "/DeviceRGB");
        b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
    }
    b.save(path);
}

// One image of each way the pass reads one: samples MuPDF decodes (raw RGB, and JPEG 2000
// with its alpha inside), a stored JPEG, an image with a soft mask, and one that two pages
// share.
void ladder_pages(const std::string& path) {
    fixtures::PdfBuilder b;
    const int raw = b.add_raw_image(fixtures::photo(1900, 1300, 3, 20), "/DeviceRGB");
    const int jpeg = b.add_jpeg_image(fixtures::encode_jpeg(fixtures::photo(1800, 2500, 3, 21), 95),
                                      1800, 2500, "/DeviceRGB");
    const fixtures::Samples colour = fixtures::photo(1300, 900, 3, 22),
                            alpha = fixtures::ellipse_alpha(1300, 900);
    fixtures::Samples rgba{1300, 900, 4, std::string()};
    // Interleaves the two sources pixel by pixel: pixel p takes colour bytes 3p to 3p + 2, then
    // alpha byte p. For p = 2 that is colour bytes 6, 7 and 8 followed by alpha byte 2.
    for (size_t p = 0; p < alpha.data.size(); ++p)
        rgba.data += colour.data.substr(p * 3, 3) + alpha.data[p];
    // SMaskInData 1 tells a PDF reader that the JPEG 2000 data carries its own soft mask, so no
    // separate /SMask object is needed.
    const int jpx = b.add_stream("<< /Type /XObject /Subtype /Image /Width 1300 /Height 900 "
                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode "
                                 "/SMaskInData 1 >>",
                                 fixtures::encode_jpx(rgba));
    // The mask has to be added first, because its object number is written into the /SMask entry
    // of the image that uses it.
    const int mask = b.add_raw_image(fixtures::ellipse_alpha(1500, 1100), "/DeviceGray");
    const int masked = b.add_raw_image(fixtures::photo(1500, 1100, 3, 23), "/DeviceRGB",
                                       "/SMask " + std::to_string(mask) + " 0 R");
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", raw}});
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", jpeg}});
    b.add_page(fixtures::draw_full("Im0") + fixtures::draw_full("Im1"),
               {{"Im0", jpx}, {"Im1", masked}});
    // Draws the same object as the first page, which makes this the shared image. The document now
    // has four pages, and the ladder test counts on that for its percentages.
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", raw}});
    b.save(path);
}

// The file's bytes with its random /ID blanked out.
std::string without_id(const std::string& path) {
    std::string bytes = testenv::read_file(path);
    // Overwrites what stands between the brackets without changing the length, so two files that
    // differ just in their IDs compare equal while any other difference still shows.
    for (size_t at = bytes.find("/ID ["); at != std::string::npos; at = bytes.find("/ID [", at + 1))
        for (size_t k = at + 5; k < bytes.size() && bytes[k] != ']'; ++k)
            bytes[k] = '0';
    return bytes;
}

// Turns a thrown message into a value that can be compared. If f does not throw, the text returned
// at the end matches no expected message, so the comparison fails instead of passing silently.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(SinglePass, ReportsOneValuePerPageThenNinetyAndHundred) {
    // Page work fills the range up to 80, rounded down: page i of n reports 80 * i / n. For three
    // pages that is 26, 53 and 80; for seven, page 2 gives 160 / 7 = 22. An empty document has no
    // page reports and goes straight to 90.
    const struct {
        int pages;
        std::vector<int> expected;
    } rows[] = {
        {0, {90, 100}},
        {1, {80, 90, 100}},
        {3, {26, 53, 80, 90, 100}},
        {7, {11, 22, 34, 45, 57, 68, 80, 90, 100}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pages);
        testenv::TempDir dir;
        fixtures::PdfBuilder b;
        // The pages hold no images, so the expected values show that progress counts pages and not
        // images.
        for (int i = 0; i < row.pages; ++i)
            b.add_page("", {});
        b.save(dir.file("in.pdf"));
        Recorder progress;
        compress_single_pass(dir.file("in.pdf"), dir.file("out.pdf"), 60, 150, progress.callback());
        EXPECT_EQ(progress.values, row.expected);
        EXPECT_EQ(open_pdf(dir.file("out.pdf")).page_count(), row.pages);
    }
}

TEST(SinglePass, AnImageSharedByPagesIsReplacedOnceForAll) {
    testenv::TempDir dir;
    fixtures::pages_sharing_image(dir.file("in.pdf"), 2);
    compress_single_pass(dir.file("in.pdf"), dir.file("out.pdf"), 60, 150);
    PdfDocument out = open_pdf(dir.file("out.pdf"));
    // Equal reference lists mean both pages still point at the same image object after the
    // rewrite.
    EXPECT_EQ(out.page_image_refs(0), out.page_image_refs(1));
    EXPECT_LT(file_size_of(dir.file("out.pdf")), file_size_of(dir.file("in.pdf")) / 4);
}

TEST(SinglePass, EncryptedAndUnreadableInputsWriteNothing) {
    testenv::TempDir dir;
    fixtures::encrypted_document(dir.file("locked.pdf"));
    testenv::write_file(dir.file("junk.pdf"), "%PDF-1.4 but nothing else");
    Recorder progress;
    EXPECT_EQ(message_of([&] {
                  compress_single_pass(dir.file("locked.pdf"), dir.file("out.pdf"), 60, 150,
                                       progress.callback());
              }),
              ENCRYPTED_MESSAGE);
    EXPECT_THROW(compress_single_pass(dir.file("junk.pdf"), dir.file("out.pdf"), 60, 150,
                                      progress.callback()),
                 Error);
    // One recorder serves both calls, so an empty list shows that each input was refused before
    // the first progress report.
    EXPECT_TRUE(progress.values.empty());
    EXPECT_EQ(testenv::files_in(dir.path()), (std::vector<std::string>{"junk.pdf", "locked.pdf"}));
}

TEST(CompressPdfFile, DefaultOutputNamesKeepTheExtensionAndItsCase) {
    testenv::TempDir dir;
    fixtures::photo_page(dir.file("source.pdf"), 60, 40);
    // The suffix goes before the last dot, so minutes.draft keeps its inner one. A leading dot
    // does not start an extension, and a name without an extension simply gets the suffix at its
    // end.
    const struct {
        const char* input;
        const char* output;
    } rows[] = {
        {"Report.PDF", "Report_compressed.PDF"},
        {"minutes.draft.pdf", "minutes.draft_compressed.pdf"},
        {"notes", "notes_compressed"},
        {".hidden", ".hidden_compressed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const std::string in = dir.file(row.input);
        fs::copy_file(dir.file("source.pdf"), in, fs::copy_options::overwrite_existing);
        // An absent output and an empty one both select the default name. The second round writes
        // over the file that the first one made.
        for (const std::optional<std::string>& given :
             {std::optional<std::string>(), std::optional<std::string>("")}) {
            const CompressionResult r = compress_pdf_file(in, given);
            EXPECT_EQ(r.output_path, dir.file(row.output));
            EXPECT_TRUE(fs::exists(r.output_path));
        }
    }
}

TEST(CompressPdfFile, ABareFileNameResolvesAgainstTheCurrentFolder) {
    testenv::TempDir dir;
    fixtures::photo_page(dir.file("scan.pdf"), 60, 40);
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the checks, which
    // then look for the result by its full path.
    fs::current_path(dir.path());
    const CompressionResult r = compress_pdf_file("scan.pdf");
    fs::current_path(before);
    EXPECT_EQ(r.input_path, "scan.pdf");
    // Paths are reported in the form they were given: a bare input name yields a bare output name,
    // not an absolute path.
    EXPECT_EQ(r.output_path, "scan_compressed.pdf");
    EXPECT_TRUE(fs::exists(dir.file("scan_compressed.pdf")));
}

TEST(CompressPdfFile, MissingInputIsReportedBeforeAnythingIsWritten) {
    testenv::TempDir dir;
    const std::string missing = dir.file("nothing.pdf");
    EXPECT_EQ(message_of([&] { compress_pdf_file(missing); }), "File not found: " + missing);
    // A target takes a different route, one that could copy the input through, so the missing file
    // has to be reported there as well.
    EXPECT_EQ(message_of([&] { compress_pdf_file(missing, std::nullopt, "medium", 5.0); }),
              "File not found: " + missing);
    EXPECT_TRUE(testenv::files_in(dir.path()).empty());
}

TEST(CompressPdfFile, PresetsAndTargetsThatCountAsNone) {
    testenv::TempDir dir;
    pages_with_photos(dir.file("in.pdf"), 1);
    auto size_with = [&](const std::string& preset, std::optional<double> target) {
        Recorder progress;
        const CompressionResult r = compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"),
                                                      preset, target, progress.callback());
        // These are the reports of exactly one pass over one page. A target of zero or less taken
        // at face value could never be met, so the ladder would run on and repeat the sequence.
        EXPECT_EQ(progress.values, (std::vector<int>{80, 90, 100}));
        EXPECT_FALSE(r.target_unreached);
        EXPECT_EQ(r.new_size, file_size_of(dir.file("out.pdf")));
        return r.new_size;
    };
    const std::int64_t medium = size_with("medium", std::nullopt);
    // The preset names the strength of the compression, not the quality: high gives the smallest
    // file and low the largest.
    EXPECT_LT(size_with("high", std::nullopt), medium);
    EXPECT_GT(size_with("low", std::nullopt), medium);
    // An empty or unknown preset falls back to medium, and a target that is zero, negative or not
    // a number is ignored. NaN needs a row of its own because comparisons such as target <= 0 are
    // false for it.
    const struct {
        const char* preset;
        std::optional<double> target;
    } like_medium[] = {
        {"", std::nullopt},
        {"ultra", std::nullopt},
        {"medium", 0.0},
        {"medium", -1.0},
        {"medium", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& row : like_medium) {
        SCOPED_TRACE(testing::Message()
                     << "'" << row.preset << "' " << (row.target ? *row.target : 99));
        EXPECT_EQ(size_with(row.preset, row.target), medium);
    }
}

TEST(CompressPdfFile, CopyThroughWhenTheInputFits) {
    testenv::TempDir dir;
    pages_with_photos(dir.file("in.pdf"), 1);
    // Together with the encrypted file this shows that an input which already fits is copied
    // without being parsed: neither could be recompressed, yet both must come through byte for
    // byte.
    testenv::write_file(dir.file("notes.pdf"), "not a PDF at all, but small");
    fixtures::encrypted_document(dir.file("locked.pdf"));
    for (const char* name : {"in.pdf", "notes.pdf", "locked.pdf"}) {
        SCOPED_TRACE(name);
        const std::string in = dir.file(name), out = dir.file("copy.pdf");
        const std::int64_t size = file_size_of(in);
        // Exactly the input's size in bytes fits.
        const double target = static_cast<double>(size) / 1048576.0;
        Recorder progress;
        const CompressionResult r =
            compress_pdf_file(in, out, "medium", target, progress.callback());
        // A copy has no page work to report, so 100 is the single value.
        EXPECT_EQ(progress.values, std::vector<int>{100});
        EXPECT_EQ(r.orig_size, size);
        EXPECT_EQ(r.new_size, size);
        EXPECT_EQ(r.savings, 0.0);
        EXPECT_FALSE(r.target_unreached);
        EXPECT_EQ(testenv::read_file(out), testenv::read_file(in));
    }
    // One byte over the target runs the ladder; an encrypted input is then refused.
    const double under = (static_cast<double>(file_size_of(dir.file("locked.pdf"))) - 1) / 1048576;
    EXPECT_EQ(message_of([&] {
                  compress_pdf_file(dir.file("locked.pdf"), dir.file("x.pdf"), "medium", under);
              }),
              ENCRYPTED_MESSAGE);
    Recorder progress;
    const double just_under = (static_cast<double>(file_size_of(dir.file("in.pdf"))) - 1) / 1048576;
    compress_pdf_file(dir.file("in.pdf"), dir.file("y.pdf"), "medium", just_under,
                      progress.callback());
    // Starting at 80 means that the one page was worked on; a copy would have started at 100.
    EXPECT_EQ(progress.values.front(), 80);
}

TEST(CompressPdfFile, CopyThroughKeepsPermissionsAndNeverCopiesOntoItself) {
    testenv::TempDir dir;
    pages_with_photos(dir.file("in.pdf"), 1);
    const std::string in = dir.file("in.pdf");
    const auto before = fs::last_write_time(in);
    // The /./ makes the output text differ from the input although both name one file, so
    // comparing the strings would not be enough to notice it.
    const CompressionResult same = compress_pdf_file(in, dir.path() + "/./in.pdf", "", 100.0);
    EXPECT_EQ(same.new_size, same.orig_size);
    // An unchanged modification time shows that the file was not rewritten with its own contents.
    EXPECT_EQ(fs::last_write_time(in), before);
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"in.pdf"});

    // Changing permissions leaves the modification time alone, so the time read at the start is
    // still the right one to expect on the copy.
    fs::permissions(in, fs::perms::owner_read | fs::perms::group_read);
    compress_pdf_file(in, dir.file("copy.pdf"), "", 100.0);
    EXPECT_EQ(fs::status(dir.file("copy.pdf")).permissions(),
              fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(dir.file("copy.pdf")), before);
}

TEST(CompressPdfFile, TargetLadderStopsAtTheFirstStepThatFits) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    ladder_pages(in);
    // Each step on its own, as a single pass from the input.
    std::vector<std::string> steps;
    for (const PassSettings& step : TARGET_LADDER) {
        const std::string path = dir.file("step" + std::to_string(steps.size() + 1) + ".pdf");
        compress_single_pass(in, path, step.quality, step.max_dpi);
        steps.push_back(path);
    }
    // Takes step numbers from 1, as the ladder counts them, while the vector starts at 0. A number
    // out of range throws from at().
    const auto size_of = [&](int step) { return file_size_of(steps.at(step - 1)); };
    // The midpoint used as a target below separates steps 2 and 3 only if step 2 is strictly
    // larger, so the test cannot go on without this.
    ASSERT_GT(size_of(2), size_of(3));
    ASSERT_GT(size_of(4), size_of(5));

    // Between the second and third steps' sizes: fits at step 3, and the file is step 3's
    // (the ladder reuses what its earlier steps decoded; the result must not show it).
    Recorder progress;
    // Halfway between the two sizes, converted from bytes to megabytes of 1048576. With sizes of
    // 300000 and 200000 bytes the target would be 250000: step 2 misses it and step 3 fits.
    const double target = static_cast<double>(size_of(2) + size_of(3)) / 2 / 1048576;
    CompressionResult r =
        compress_pdf_file(in, dir.file("out.pdf"), "", target, progress.callback());
    EXPECT_EQ(progress.passes(), 3);
    // A pass over four pages gives six values: 20, 40, 60 and 80 for the pages, then 90 and 100.
    // Twelve values therefore cover the first two passes, and the second must report like the
    // first.
    EXPECT_EQ(std::vector<int>(progress.values.begin(), progress.values.begin() + 12),
              (std::vector<int>{20, 40, 60, 80, 90, 100, 20, 40, 60, 80, 90, 100}));
    EXPECT_FALSE(r.target_unreached);
    EXPECT_EQ(r.new_size, size_of(3));
    // EXPECT_TRUE around == keeps a failure from printing two whole PDF files, which EXPECT_EQ
    // would do.
    EXPECT_TRUE(without_id(dir.file("out.pdf")) == without_id(steps[2])) << "not step 3's file";

    // Below every step: five passes, the fifth step's file, and a miss.
    Recorder all;
    // About 105 bytes, far below what any step can reach. The run also replaces the out.pdf left
    // by the one before.
    r = compress_pdf_file(in, dir.file("out.pdf"), "", 0.0001, all.callback());
    EXPECT_EQ(all.passes(), 5);
    EXPECT_TRUE(r.target_unreached);
    EXPECT_EQ(r.new_size, size_of(5));
    EXPECT_TRUE(without_id(dir.file("out.pdf")) == without_id(steps[4])) << "not step 5's file";
    // Savings are a percentage of the original size: going from 1000 bytes to 250 gives 75.
    EXPECT_DOUBLE_EQ(r.savings, static_cast<double>(r.orig_size - r.new_size) /
                                    static_cast<double>(r.orig_size) * 100.0);
}

TEST(CompressPdfFile, AGrowingFileGivesNegativeSavings) {
    testenv::TempDir dir;
    // A hand-written minimal file: the rewrite adds structure and grows it.
    testenv::write_file(dir.file("tiny.pdf"),
                        "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]>>endobj\n"
                        "trailer<</Root 1 0 R>>\n");
    // A result larger than the input is kept and reported as it is, so savings drop below zero:
    // 200 bytes growing to 250 would give -25.
    const CompressionResult r = compress_pdf_file(dir.file("tiny.pdf"));
    EXPECT_GT(r.new_size, r.orig_size);
    EXPECT_LT(r.savings, 0.0);
}

TEST(CompressPdfFile, WritingOverTheInputNeverDamagesIt) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    pages_with_photos(in, 2);
    // Rendered before the call because the input is about to be replaced and could not be compared
    // afterwards.
    const render::Raster before = render::render_page(in, 1);
    const CompressionResult r = compress_pdf_file(in, in);
    EXPECT_LT(r.new_size, r.orig_size);
    EXPECT_EQ(file_size_of(in), r.new_size);
    // Recompression is lossy, so the page is compared by its signal-to-noise ratio in decibels
    // instead of for equal pixels.
    EXPECT_GE(render::psnr(render::render_page(in, 1), before), 30);
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"in.pdf"});
}

TEST(CompressPdfFile, AMissingOutputFolderFailsAndLeavesNothing) {
    testenv::TempDir dir;
    pages_with_photos(dir.file("in.pdf"), 1);
    const std::string out = dir.file("no/such/folder/out.pdf");
    EXPECT_THROW(compress_pdf_file(dir.file("in.pdf"), out), Error);
    // With a target of 100 the small input is copied through, so this checks the copying route
    // while the line before checks recompression. Neither may create the missing folders.
    EXPECT_THROW(compress_pdf_file(dir.file("in.pdf"), out, "", 100.0), Error);
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"in.pdf"});
}

TEST(SinglePass, WorkingOnImagesInParallelGivesWhatOneAtATimeGives) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    // Several images a page, one of them shared by every page, so replacements interleave.
    fixtures::PdfBuilder b;
    const int shared = b.add_raw_image(fixtures::photo(900, 700, 3, 3), "/DeviceRGB");
    for (int page = 0; page < 4; ++page) {
        const int own =
            b.add_raw_image(fixtures::photo(1500, 300 + 100 * page, 3, 50 + page), "/DeviceRGB");
        const int grey =
            b.add_jpeg_image(fixtures::encode_jpeg(fixtures::photo(1300, 900, 1, 60 + page), 95),
                             1300, 900, "/DeviceGray");
        b.add_page(fixtures::draw_full("A") + fixtures::draw_full("B") + fixtures::draw_full("C"),
                   {{"A", own}, {"B", shared}, {"C", grey}});
    }
    b.save(in);

    // The same steps, one image at a time, through the document operations; a shared image
    // is worked on where it is first listed.
    PdfDocument expected = open_pdf(in);
    std::set<int> done;
    for (int page = 0; page < expected.page_count(); ++page) {
        for (int num : expected.page_image_refs(page)) {
            // insert reports false in second for a number already seen, so the image shared by all
            // four pages is recompressed just once. Doing it again would compress an already lossy
            // result.
            if (!done.insert(num).second)
                continue;
            const auto bytes = expected.extract_image(num);
            ASSERT_TRUE(bytes);
            // Quality 60 and the 150 dpi box must match the arguments of compress_single_pass
            // below, or the two results could not be equal.
            const std::string jpeg = recompress_image(*bytes, a4_box(150), 60);
            // The new JPEG has to be strictly smaller than both the extracted bytes and the stored
            // stream. An image stored in 5000 bytes that extracts to 9000 is left alone if its
            // JPEG takes 6000.
            if (jpeg.size() < bytes->size() &&
                static_cast<std::int64_t>(jpeg.size()) < expected.stored_length(num))
                expected.replace_image(num, jpeg);
        }
    }

    compress_single_pass(in, dir.file("out.pdf"), 60, 150);
    PdfDocument actual = open_pdf(dir.file("out.pdf"));
    for (int page = 0; page < 4; ++page) {
        const auto want = expected.page_image_refs(page), got = actual.page_image_refs(page);
        // Must stop the test on a mismatch, because the loop below indexes got by the length of
        // want.
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(expected.extract_image(want[k]), actual.extract_image(got[k]))
                << "page " << page + 1 << ", image " << k + 1;
    }
}
