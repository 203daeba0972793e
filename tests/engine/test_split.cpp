#include "document.h"
#include "fixtures.h"
#include "folvane.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Page `page` of `part` draws exactly what page `source_page` of `source` draws.
void expect_same_page(const std::string& part, int page, const std::string& source,
                      int source_page) {
    SCOPED_TRACE(part + " page " + std::to_string(page));
    EXPECT_GE(
        render::psnr(render::render_page(part, page), render::render_page(source, source_page)),
        60.0);
}

} // namespace

TEST(SplitPdfFile, OneFilePerPageBesideTheInputRenderingLikeItsPage) {
    testenv::TempDir dir;
    const std::string input = dir.file("Scan.PDF");
    fixtures::numbered_pages(input, 3, 64);
    std::vector<int> progress;
    const SplitResult r =
        split_pdf_file(input, std::nullopt, [&](int p) { progress.push_back(p); });

    EXPECT_EQ(r.input_path, input);
    EXPECT_EQ(r.output_dir, dir.file("Scan_split"));
    EXPECT_EQ(r.total_pages, 3);
    const std::vector<std::string> expected = {dir.file("Scan_split/Scan_page_1.pdf"),
                                               dir.file("Scan_split/Scan_page_2.pdf"),
                                               dir.file("Scan_split/Scan_page_3.pdf")};
    EXPECT_EQ(r.created_files, expected);
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(render::page_count(expected[i]), 1);
        expect_same_page(expected[i], 0, input, i);
    }
    // The pages really differ, so the comparison above can tell them apart.
    EXPECT_LT(render::psnr(render::render_page(input, 0), render::render_page(input, 1)), 40.0);
}

TEST(SplitPdfFile, ProgressIsTheTruncatedShareOfPagesWritten) {
    const struct {
        int pages;
        std::vector<int> reports;
    } rows[] = {
        {1, {100}},
        {7, {14, 28, 42, 57, 71, 85, 100}},
        {0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pages);
        testenv::TempDir dir;
        const std::string input = dir.file("doc.pdf");
        if (row.pages == 0)
            fixtures::empty_document(input);
        else
            fixtures::numbered_pages(input, row.pages);
        std::vector<int> progress;
        const SplitResult r =
            split_pdf_file(input, dir.file("out"), [&](int p) { progress.push_back(p); });
        EXPECT_EQ(progress, row.reports);
        EXPECT_EQ(r.total_pages, row.pages);
        EXPECT_EQ(r.created_files.size(), static_cast<size_t>(row.pages));
        EXPECT_EQ(testenv::files_in(dir.file("out")).size(), static_cast<size_t>(row.pages));
    }
}

TEST(SplitPdfFile, NameWithoutExtensionAndFolderMadeWithParents) {
    testenv::TempDir dir;
    const std::string input = dir.file("scan");
    fixtures::numbered_pages(input, 2);
    const std::string folder = dir.file("a/b/pages");
    const SplitResult r = split_pdf_file(input, folder);
    EXPECT_EQ(r.output_dir, folder);
    EXPECT_EQ(testenv::files_in(folder),
              (std::vector<std::string>{"scan_page_1.pdf", "scan_page_2.pdf"}));
    // An empty folder word selects the default folder.
    EXPECT_EQ(split_pdf_file(input, std::string()).output_dir, dir.file("scan_split"));
}

TEST(SplitPdfFile, SecondSplitReplacesItsOwnNamesAndLeavesOtherFiles) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 2);
    const std::string folder = dir.file("out");
    fs::create_directories(folder);
    testenv::write_file(folder + "/doc_page_1.pdf", "stale");
    testenv::write_file(folder + "/notes.txt", "mine");
    split_pdf_file(input, folder);
    EXPECT_EQ(render::page_count(folder + "/doc_page_1.pdf"), 1);
    EXPECT_EQ(testenv::read_file(folder + "/notes.txt"), "mine");
}

TEST(SplitPdfFile, PageOfALongDocumentCarriesOnlyWhatItUses) {
    testenv::TempDir dir;
    const std::string input = dir.file("long.pdf");
    fixtures::numbered_pages(input, 100, 48);
    const SplitResult r = split_pdf_file(input, dir.file("out"));
    ASSERT_EQ(r.created_files.size(), 100u);
    const std::int64_t whole = file_size_of(input);
    for (const std::string& page : {r.created_files[0], r.created_files[57], r.created_files[99]}) {
        SCOPED_TRACE(page);
        EXPECT_LT(file_size_of(page) * 20, whole);
    }
    expect_same_page(r.created_files[57], 0, input, 57);
}

TEST(SplitPdfFile, Failures) {
    testenv::TempDir dir;
    // Missing input: named in the message, and no folder is made.
    const std::string missing = dir.file("missing.pdf");
    try {
        split_pdf_file(missing);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ("File not found: " + missing).c_str());
    }
    EXPECT_FALSE(fs::exists(dir.file("missing_split")));

    // Encrypted input: refused after the folder was made, which stays empty.
    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    try {
        split_pdf_file(locked);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ENCRYPTED_MESSAGE);
    }
    EXPECT_TRUE(testenv::files_in(dir.file("locked_split")).empty());

    // A file where the folder should go.
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 1);
    testenv::write_file(dir.file("doc_split"), "in the way");
    EXPECT_THROW(split_pdf_file(input), std::exception);

    // Not a PDF at all.
    const std::string junk = dir.file("junk.pdf");
    testenv::write_file(junk, "this is no PDF");
    EXPECT_THROW(split_pdf_file(junk, dir.file("junk_out")), std::exception);
    EXPECT_TRUE(testenv::files_in(dir.file("junk_out")).empty());
}

TEST(SplitPdfByRanges, OneFilePerRangeClampedToTheDocumentNamedAsRequested) {
    testenv::TempDir dir;
    const std::string input = dir.file("Scan.PDF");
    fixtures::numbered_pages(input, 10);
    const struct {
        PageRange range;
        const char* name;
        int first_page; // 0-based page of the input the file starts with
        int pages;
    } rows[] = {
        {{1, 5}, "Scan_part_1_p1_p5.PDF", 0, 5},
        {{8, 12}, "Scan_part_2_p8_p12.PDF", 7, 3},   // past the end
        {{0, 2}, "Scan_part_3_p0_p2.PDF", 0, 2},     // from 0
        {{4, 6}, "Scan_part_4_p4_p6.PDF", 3, 3},     // overlaps the first
        {{10, 10}, "Scan_part_5_p10_p10.PDF", 9, 1}, // out of order
    };
    std::vector<PageRange> ranges;
    for (const auto& row : rows)
        ranges.push_back(row.range);
    const std::vector<std::string> written = split_pdf_by_ranges(input, ranges);

    ASSERT_EQ(written.size(), std::size(rows));
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(written[i], dir.file(std::string("Scan_custom_split/") + rows[i].name));
        ASSERT_EQ(render::page_count(written[i]), rows[i].pages);
        expect_same_page(written[i], 0, input, rows[i].first_page);
        expect_same_page(written[i], rows[i].pages - 1, input,
                         rows[i].first_page + rows[i].pages - 1);
    }
}

TEST(SplitPdfByRanges, NameWithoutExtensionGetsNone) {
    testenv::TempDir dir;
    const std::string input = dir.file("scan");
    fixtures::numbered_pages(input, 6);
    const auto written = split_pdf_by_ranges(input, {{1, 5}, {6, 6}}, dir.file("out"));
    EXPECT_EQ(written, (std::vector<std::string>{dir.file("out/scan_part_1_p1_p5"),
                                                 dir.file("out/scan_part_2_p6_p6")}));
    EXPECT_EQ(testenv::files_in(dir.file("out")).size(), 2u);
}

TEST(SplitPdfByRanges, EmptyListMakesTheFolderAndStillTestsTheInput) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 3);
    EXPECT_TRUE(split_pdf_by_ranges(input, {}).empty());
    EXPECT_TRUE(testenv::files_in(dir.file("doc_custom_split")).empty());

    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    try {
        split_pdf_by_ranges(locked, {});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ENCRYPTED_MESSAGE);
    }
    EXPECT_TRUE(fs::is_directory(dir.file("locked_custom_split")));

    const std::string missing = dir.file("gone.pdf");
    EXPECT_THROW(split_pdf_by_ranges(missing, {{1, 1}, {2, 2}}), Error);
    EXPECT_FALSE(fs::exists(dir.file("gone_custom_split")));
}

TEST(SplitPdfFile, RealDocumentPagesRenderAsInTheInput) {
    REQUIRE_CORPUS_FILE(input, "pdfjs-tracemonkey.pdf");
    testenv::TempDir dir;
    const SplitResult r = split_pdf_file(input, dir.file("out"));
    ASSERT_EQ(r.total_pages, 14);
    const std::int64_t whole = file_size_of(input);
    for (int i : {0, 5, 13}) {
        expect_same_page(r.created_files[i], 0, input, i);
        EXPECT_LT(file_size_of(r.created_files[i]) * 3, whole);
    }
}
