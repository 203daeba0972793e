// The command line, run as a real process on a machine without display or Qt platform.
#include "command_line.h"
#include "document_kinds.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Whole reports are compared as exact strings, so this must match the program's separator
// character for character. It carries no newline; each use adds its own.
const std::string RULE = "========================================";
// Ends with its newline, so a test can append what must come directly after it: a blank line in
// the help, or "folvane: error: " for a rejected argument.
const std::string USAGE = "Usage: folvane [OPTIONS] [input] [output]\n";

using testenv::folvane_in;
using testenv::listing;
using testenv::Outcome;

// Fetches the reference text for the "HELP" rows from the program itself, so a change of wording
// needs no edit there. Only standard output is returned; status and standard error are checked
// elsewhere, through -h.
std::string help_text() {
    testenv::TempDir dir;
    return folvane_in(dir.path(), "--help").out;
}

// The input every case works on, with the files a run may leave beside it.
struct Workspace {
    testenv::TempDir dir;
    // The member dir is constructed before this body runs, so its paths can be used here. Several
    // tests expect a folder with exactly in.pdf and locked.pdf after a run that must write
    // nothing, so adding a file here means changing those lists too. The page count of 3 is also
    // built into many expected names and messages.
    Workspace() {
        fixtures::numbered_pages(dir.file("in.pdf"), 3, 64);
        fixtures::encrypted_document(dir.file("locked.pdf"));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

} // namespace

TEST(CommandLine, HelpListsEveryOption) {
    testenv::TempDir dir;
    const Outcome r = folvane_in(dir.path(), "-h");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with start position 0 can match only at position 0, so this is a prefix test: the
    // usage line, a blank line, then the program's name.
    EXPECT_EQ(r.out.rfind(USAGE + "\nFolvane\n", 0), 0u) << r.out;
    // Each text is looked up on its own, so the order of the options is free, but a phrase that
    // the help wrapped over two lines would not be found.
    for (const char* text : {"--compress",  "Compress PDF mode",
                             "--split",     "Split PDF mode",
                             "input",       "Input PDF file path",
                             "output",      "Output PDF file path or output directory",
                             "--preset",    "{low,medium,high}",
                             "medium",      "Compression preset",
                             "--target-mb", "Target max file size in MB",
                             "--gui",       "Launch Graphical User Interface",
                             "--help",      "--version",
                             "--ranges",    "1-3,4-10,11-",
                             "--max-mb",    "--split-to-fit",
                             "--bookmarks", "--level",
                             "--batch",     "--output-dir",
                             "--recursive", "--jobs",
                             "--json",      "--target-size",
                             "--max-size",  "count 1 MB as 1,048,576 bytes"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // The licence closes the help.
    const std::string licence =
        "\nFolvane is free software under the GNU AGPL v3 or later; see LICENSE.\n";
    // Taking the smaller length keeps the unsigned subtraction from wrapping. Output shorter than
    // the licence gives start 0 and a readable mismatch instead of an out_of_range exception.
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), licence.size())), licence);
}

TEST(CommandLine, DispatchAndReports) {
    const std::string help = help_text();
    // With an empty reference, a program that printed nothing would satisfy all the "HELP" rows,
    // so the test stops here.
    ASSERT_FALSE(help.empty());
    const std::string locked_message = ENCRYPTED_MESSAGE;
    // One table covers the choice of action and the exact text it prints. The row with both
    // --compress and --split shows that compression wins: out.pdf is a file, not a folder of
    // pages. The "TBD" in that row is only a marker, because the size to print is unknown until
    // the workspace exists.
    const struct {
        const char* args;
        std::string out;                  // exactly; "HELP" for the help text
        std::vector<std::string> written; // new files and folders, sorted
    } rows[] = {
        // No run applies: the help, and nothing done.
        {"in.pdf", "HELP", {}},
        {"--compress", "HELP", {}},
        {"--split --preset high", "HELP", {}},
        {"--compress ''", "HELP", {}},
        {"--compress in.pdf --help", "HELP", {}},
        // The version, and nothing done.
        {"--version", "folvane " FOLVANE_VERSION "\n", {}},
        {"--compress in.pdf --version", "folvane " FOLVANE_VERSION "\n", {}},
        // Runs.
        {"--split in.pdf",
         "Splitting PDF file: in.pdf\n" + RULE +
             "\n Splitting Successful!\n Total Pages: 3\n Output Dir:  in_split\n" + RULE + "\n",
         {"in_split", "in_split/in_page_1.pdf", "in_split/in_page_2.pdf",
          "in_split/in_page_3.pdf"}},
        {"--split in.pdf pages/a",
         "Splitting PDF file: in.pdf\n" + RULE +
             "\n Splitting Successful!\n Total Pages: 3\n Output Dir:  pages/a\n" + RULE + "\n",
         {"pages", "pages/a", "pages/a/in_page_1.pdf", "pages/a/in_page_2.pdf",
          "pages/a/in_page_3.pdf"}},
        {"--compress --split in.pdf out.pdf --target-mb 1",
         "Compressing file: in.pdf\n" + RULE +
             "\n Compression Successful!\n Original Size:   TBD\n",
         {"out.pdf"}},
        // Engine failures: the error line, status 0.
        {"--compress missing.pdf",
         "Compressing file: missing.pdf\nError during compression: File not found: missing.pdf\n",
         {}},
        {"--split missing.pdf",
         "Splitting PDF file: missing.pdf\nError during splitting: File not found: missing.pdf\n",
         {}},
        {"--compress locked.pdf",
         "Compressing file: locked.pdf\nError during compression: " + locked_message + "\n",
         {}},
        // The folder the failed split made goes again.
        {"--split locked.pdf out",
         "Splitting PDF file: locked.pdf\nError during splitting: " + locked_message + "\n",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        Workspace ws;
        // Taken after the workspace is built and before the program runs, so the fixtures don't
        // count as output.
        const std::vector<std::string> before = listing(ws.dir.path());
        const Outcome r = folvane_in(ws.dir.path(), row.args);
        // Holds for the engine failure rows too: a missing or encrypted input is reported on
        // standard output with status 0. Only bad arguments give status 2 and use standard error.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::string expected = row.out == "HELP" ? help : row.out;
        if (expected.find("TBD") != std::string::npos) {
            // Copied through: the target fits, so both sizes are the input's.
            const std::string size = format_size(file_size_of(ws.file("in.pdf")));
            // Replaces the row's whole text, not just the marker. A copy has the size of its
            // input, so the saving is (s - s) / s, printed as 0.0%.
            expected = "Compressing file: in.pdf\n" + RULE + "\n Compression Successful!\n" +
                       " Original Size:   " + size + "\n Compressed Size: " + size +
                       "\n Saved:           0.0%\n Output Path:     out.pdf\n" + RULE + "\n";
        }
        EXPECT_EQ(r.out, expected);
        std::vector<std::string> after = listing(ws.dir.path()), added;
        // set_difference needs both lists in the same sorted order and keeps what is only in the
        // second listing. For "--split in.pdf" the folder in_split and its three pages remain,
        // while in.pdf and locked.pdf cancel out. The rows must list their files in that order as
        // well.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        EXPECT_EQ(added, row.written);
    }
}

TEST(CommandLine, LibvipsIsLoadedOnlyWhenAnImageIsRecompressedAndQtNever) {
    // The dynamic loader names every library it maps, whether needed or opened later.
    const struct {
        // Each row pairs a command with whether it may map libvips. The two compress rows differ
        // only in the input, so they show that the kind of image decides, not the mode.
        const char* args;
        const char* says; // in the output, so the run did its work
        bool loads;
    } rows[] = {
        {"--version", "folvane ", false},
        {"--help", "Usage:", false},
        // in.pdf has colour images, which a split keeps as they are.
        {"--split in.pdf", "Splitting Successful!", false},
        {"--compress bilevel.pdf", "Compression Successful!", false},
        {"--compress in.pdf", "Compression Successful!", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        Workspace ws;
        fixtures::image_kind_page(ws.file("bilevel.pdf"), fixtures::ImageKind::Bilevel);
        // LD_DEBUG=files makes the dynamic loader write its trace to standard error, which is why
        // err is searched here and not expected to be empty.
        const Outcome r = folvane_in(ws.dir.path(), row.args, "LD_DEBUG=files");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(row.says), std::string::npos) << r.out;
        // Every program run maps libc, so its entry proves that the trace was produced. Without
        // this check, the rows that expect no libvips would pass on an empty trace.
        ASSERT_NE(r.err.find("file=libc.so"), std::string::npos) << "no loader trace: " << r.err;
        // Comparing the two booleans tests both directions: a false row fails if libvips appears,
        // and a true row fails if it doesn't.
        EXPECT_EQ(r.err.find("file=libvips.so") != std::string::npos, row.loads);
#if defined(FOLVANE_HAVE_GUI) && !defined(_WIN32)
        // The window is a module of its own, opened only for a window.
        EXPECT_EQ(r.err.find("file=libQt5"), std::string::npos);
#endif
    }
}

#if defined(FOLVANE_HAVE_GUI) && !defined(_WIN32)
TEST(CommandLine, AWindowRunWithoutItsModuleSaysSo) {
    Workspace ws;
    // A copy of the program where no window module sits beside it.
    const std::string program = ws.file("folvane");
    // Only the executable is copied, into a fresh folder, so a module looked for beside the
    // program can't be found.
    fs::copy_file(FOLVANE_BINARY, program);
    // The add option sets the owner's execute bit and leaves the other permissions as they are.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    // The error text is folded into the captured output by 2>&1. The echo runs last, so the
    // shell's own status would be that of echo; the program's status is therefore printed as text
    // and looked up below.
    const testenv::CommandResult r =
        testenv::run_command("'" + program + "' --gui 2>&1; echo \"status $?\"");
    EXPECT_NE(r.output.find("folvane: cannot open the window: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("folvane-window.so"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("status 1"), std::string::npos) << r.output;
}
#endif

TEST(CommandLine, ArgumentErrorsGoToStandardErrorWithStatusTwo) {
    // Items of a range list are counted from 1 in the messages. In "1-3,3-4" page 3 is in both
    // items, so item 2 overlaps; "2-" runs to the end of the document, so a later "5" lies inside
    // it; "1-2,,5" has an empty second item, which is named as "".
    const struct {
        const char* args;
        const char* error;
    } rows[] = {
        {"--compress in.pdf --preset fastest", "--preset"},
        {"--compress in.pdf --target-mb lots", "--target-mb"},
        {"--compress in.pdf --target-mb", "--target-mb"},
        {"--compress in.pdf --quality 50", "--quality"},
        {"--compress in.pdf out.pdf extra.pdf", "extra.pdf"},
        {"--gui --preset fastest", "--preset"},
        // Page ranges and sizes: the bad item is named.
        {"--split in.pdf --ranges 3-1", "range 1 (\"3-1\"): the start page (3) is greater"},
        {"--split in.pdf --ranges 1-3,3-4", "range 2 (\"3-4\") overlaps"},
        {"--split in.pdf --ranges 2-,5", "range 2 (\"5\") overlaps"},
        {"--split in.pdf --ranges 1-2,,5", "range 2 (\"\") is not"},
        {"--split in.pdf --ranges 0-2", "range 1 (\"0-2\"): pages are numbered from 1"},
        {"--split in.pdf --ranges 1-b", "range 1 (\"1-b\") is not"},
        {"--split in.pdf --ranges", "--ranges"},
        {"--split in.pdf --max-mb 0", "--max-mb: \"0\""},
        {"--split in.pdf --max-mb -2", "--max-mb: \"-2\""},
        {"--split in.pdf --max-mb lots", "--max-mb: \"lots\""},
        {"--split in.pdf --bookmarks --ranges 1-2", "excludes"},
        {"--split in.pdf --bookmarks --level 0", "--level"},
        {"--split in.pdf --bookmarks --level one", "--level"},
        {"--split in.pdf --level 2", "--level requires --bookmarks"},
        {"--compress in.pdf --bookmarks", "--bookmarks requires --split"},
        {"--compress in.pdf --ranges 1-2", "--ranges requires --split"},
        {"--compress in.pdf --split-to-fit", "--split-to-fit requires --target-mb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        Workspace ws;
        const Outcome r = folvane_in(ws.dir.path(), row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The usage line must come first with the error directly after it. This is an ASSERT, so a
        // wrong opening ends the whole test and the remaining rows are not run.
        ASSERT_EQ(r.err.rfind(USAGE + "folvane: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
        // One newline ends the usage line and one ends the error, so the message itself must stay
        // on a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
        // Arguments are rejected before any work: neither an output file nor an output folder may
        // appear.
        EXPECT_EQ(listing(ws.dir.path()), (std::vector<std::string>{"in.pdf", "locked.pdf"}));
    }
}

TEST(CommandLine, RangesAndSizeSplitsListTheirParts) {
    // Reads the part's real size from disk, so it can be called only after the run that writes the
    // part. The sizes themselves are therefore not fixed by the test, only the way they are
    // reported.
    const auto part_line = [](const std::string& dir, const std::string& name,
                              const std::string& note = "") {
        return "   " + name + "  " + format_size(file_size_of(dir + "/" + name)) + note + "\n";
    };
    const auto report = [](const std::string& parts, const std::string& folder,
                           const std::string& lines) {
        return "Splitting PDF file: in.pdf\n" + RULE +
               "\n Splitting Successful!\n Parts:       " + parts + "\n Output Dir:  " + folder +
               "\n" + lines + RULE + "\n";
    };
    {
        Workspace ws;
        // On three pages, "1,2-" gives page 1 and pages 2 to 3. The names carry the part number
        // and then the first and last page, hence in_part_2_p2_p3.pdf. With no output given, the
        // folder is named after the input.
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf --ranges 1,2-");
        const std::string folder = ws.file("in_custom_split");
        EXPECT_EQ(r.out, report("2", "in_custom_split",
                                part_line(folder, "in_part_1_p1_p1.pdf") +
                                    part_line(folder, "in_part_2_p2_p3.pdf")));
        EXPECT_EQ(render::page_count(folder + "/in_part_2_p2_p3.pdf"), 2);
    }
    {
        Workspace ws;
        // The limit is far above the document's size, so all three pages stay together in one
        // part, p1 to p3.
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf out --max-mb 100");
        EXPECT_EQ(r.out, report("1 (at most 100.00 MB each)", "out",
                                part_line(ws.file("out"), "in_part_1_p1_p3.pdf")));
    }
    {
        Workspace ws;
        // 0.001 MB is about 1,048.6 bytes, shown as 1.0 KB. Each single page is larger than that
        // and can't be divided, so it is still written, with a note on its line, and the run
        // doesn't fail.
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf out --max-mb 0.001");
        std::string lines;
        for (const char* name :
             {"in_part_1_p1_p1.pdf", "in_part_2_p2_p2.pdf", "in_part_3_p3_p3.pdf"})
            lines += part_line(ws.file("out"), name, "  (one page, over the limit)");
        EXPECT_EQ(r.out, report("3 (at most 1.0 KB each)", "out", lines));
    }
    {
        Workspace ws;
        // Pages 2-3 exist, but 5-6 don't in a document of three pages. One range outside the
        // document refuses the whole job, so not even the valid part is written, and no folder is
        // left.
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf --ranges 2-3,5-6");
        EXPECT_EQ(r.out, "Splitting PDF file: in.pdf\nError during splitting: Pages 5-6 are not in "
                         "the document, which has 3 pages.\n");
        EXPECT_EQ(listing(ws.dir.path()), (std::vector<std::string>{"in.pdf", "locked.pdf"}));
    }
}

TEST(CommandLine, BookmarksSplitAndLimitsOverRangesListTheirParts) {
    const auto part_line = [](const std::string& dir, const std::string& name,
                              const std::string& note = "") {
        return "   " + name + "  " + format_size(file_size_of(dir + "/" + name)) + note + "\n";
    };
    const auto report = [](const std::string& input, const std::string& parts,
                           const std::string& folder, const std::string& lines) {
        return "Splitting PDF file: " + input + "\n" + RULE +
               "\n Splitting Successful!\n Parts:       " + parts + "\n Output Dir:  " + folder +
               "\n" + lines + RULE + "\n";
    };
    {
        Workspace ws;
        // Page 1 lies before the first bookmark and becomes "Front matter". "Start: here" begins
        // on page 2 and "End" on page 4, so the second part has pages 2 and 3. "Web" leads to no
        // page: it makes no part and uses up no number, which is why "End" is 03. The colon in the
        // title becomes " - " in the file name.
        fixtures::outlined_pages(ws.file("book.pdf"), {0, 0, 0, 0, 0},
                                 {{1, "Start: here", 2}, {1, "Web", 0}, {1, "End", 4}});
        const Outcome r = folvane_in(ws.dir.path(), "--split book.pdf --bookmarks");
        const std::string folder = ws.file("book_chapters");
        const std::string out = report("book.pdf", "3", "book_chapters",
                                       part_line(folder, "book_01_Front matter.pdf") +
                                           part_line(folder, "book_02_Start - here.pdf") +
                                           part_line(folder, "book_03_End.pdf"));
        // The note about the skipped bookmark belongs between the opening line and the first
        // separator, so the expected report is cut at its first RULE and the note put in between.
        EXPECT_EQ(r.out, out.substr(0, out.find(RULE)) +
                             "Note: Skipped the bookmark \"Web\": it leads to no page of the "
                             "document.\n" +
                             out.substr(out.find(RULE)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(render::page_count(folder + "/book_02_Start - here.pdf"), 2);
    }
    {
        Workspace ws;
        // The second bookmark sits one level below the first. Together with the 100 MB limit, the
        // expected report still has a single part, named after the first bookmark.
        fixtures::outlined_pages(ws.file("book.pdf"), {0, 0, 0}, {{1, "A", 1}, {2, "B", 2}});
        const Outcome r = folvane_in(ws.dir.path(), "--split book.pdf out --bookmarks --level 2 "
                                                    "--max-mb 100");
        EXPECT_EQ(r.out, report("book.pdf", "1 (at most 100.00 MB each)", "out",
                                part_line(ws.file("out"), "book_01_A.pdf")));
    }
    {
        Workspace ws;
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf --bookmarks");
        EXPECT_EQ(r.out, "Splitting PDF file: in.pdf\nError during splitting: The document has no "
                         "bookmarks, so it cannot be split by them.\n");
        EXPECT_EQ(r.status, 0);
        // As with a range outside the document, a failed split leaves no folder behind, although
        // the status is 0.
        EXPECT_EQ(listing(ws.dir.path()), (std::vector<std::string>{"in.pdf", "locked.pdf"}));
    }
    {
        Workspace ws;
        // The limit is applied inside each range: "1" stays as it is, while "2-" is cut again into
        // page 2 and page 3. Parts are numbered through all ranges, giving 1 to 3.
        const Outcome r = folvane_in(ws.dir.path(), "--split in.pdf --ranges 1,2- --max-mb 0.001");
        const std::string folder = ws.file("in_custom_split");
        std::string lines;
        for (const char* name :
             {"in_part_1_p1_p1.pdf", "in_part_2_p2_p2.pdf", "in_part_3_p3_p3.pdf"})
            lines += part_line(folder, name, "  (one page, over the limit)");
        EXPECT_EQ(r.out, report("in.pdf", "3 (at most 1.0 KB each)", "in_custom_split", lines));
    }
}

TEST(CommandLine, ASignedInputsReportSaysItsSignaturesDoNotCarryOver) {
    testenv::TempDir dir;
    fixtures::signed_document(dir.file("signed.pdf"));
    fixtures::numbered_pages(dir.file("plain.pdf"), 2);
    // Includes the closing separator, so the note has to be the last thing in the report before
    // it, not merely somewhere in the output.
    const std::string note = std::string(" ") + SIGNATURES_DROPPED_NOTE + "\n" + RULE + "\n";
    // The length is tested first because the subtraction is unsigned: for output shorter than the
    // note it would wrap, and compare would throw.
    const auto ends_with_note = [&](const std::string& out) {
        return out.size() >= note.size() &&
               out.compare(out.size() - note.size(), note.size(), note) == 0;
    };
    for (const char* args : {"--compress signed.pdf", "--split signed.pdf",
                             "--split signed.pdf --ranges 1,2", "--split signed.pdf --max-mb 1"}) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(ends_with_note(folvane_in(dir.path(), args).out));
    }
    // Nothing is said where nothing was rewritten, or nothing was signed.
    for (const char* args : {"--compress signed.pdf same.pdf --target-mb 10",
                             "--compress plain.pdf", "--split plain.pdf"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(folvane_in(dir.path(), args).out.find(SIGNATURES_DROPPED_NOTE),
                  std::string::npos);
    }
    // The input is under 10 MB, so it was copied. Equal bytes show that nothing in the signed file
    // was changed, which is why the report above needs no note.
    EXPECT_EQ(testenv::read_file(dir.file("same.pdf")), testenv::read_file(dir.file("signed.pdf")));
}

TEST(CommandLine, AMissedTargetIsSplitIntoPartsThatFit) {
    testenv::TempDir dir;
    // Noise does not compress: six such pages stay well above half a megabyte.
    fixtures::noise_pages(dir.file("noise.pdf"), 6);
    // This is one command with two stages: it writes small.pdf, finds it above the target, and
    // then splits that result, not noise.pdf. The part folder is therefore named after small.pdf.
    const Outcome r =
        folvane_in(dir.path(), "--compress noise.pdf small.pdf --target-mb 0.5 --split-to-fit");
    EXPECT_EQ(r.status, 0);
    // Searched as one unbroken string, so the announcement must follow the end of the compression
    // report directly, and the split report must follow the announcement.
    const std::string said = "Output Path:     small.pdf\n" + RULE +
                             "\nTarget not reached; splitting small.pdf into parts that fit\n" +
                             RULE + "\n Splitting Successful!\n";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(at most 512.0 KB each)\n Output Dir:  small_custom_split\n"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> parts = testenv::files_in(dir.file("small_custom_split"));
    // A file that missed the target can't fit it as a single part, so fewer than two parts means
    // that the split didn't do its work.
    ASSERT_GE(parts.size(), 2u);
    int pages = 0;
    for (const std::string& part : parts) {
        const std::string path = dir.file("small_custom_split/" + part);
        // Half of 1,048,576 is 524,288 bytes, the "512.0 KB" of the report. The check is made on
        // the real files, not on the sizes printed.
        EXPECT_LE(file_size_of(path), BYTES_PER_MB / 2) << part;
        pages += render::page_count(path);
    }
    // The page counts of the parts must add up to those of the input, so a page dropped or written
    // twice shows here.
    EXPECT_EQ(pages, 6);
}

TEST(CommandLine, WindowRunsDoNoConsoleWork) {
    // No arguments, options without a mode, and an empty input all lead to the window. The last
    // two rows show that --gui takes precedence over a complete compress or split command. Compare
    // "--compress ''", which prints the help.
    for (const char* args : {"", "--preset high", "--target-mb 5", "''", "--gui --compress in.pdf",
                             "--gui --split in.pdf out"}) {
        SCOPED_TRACE(args);
        Workspace ws;
        const Outcome r = folvane_in(ws.dir.path(), args);
        EXPECT_EQ(r.out, "");
#ifdef FOLVANE_HAVE_GUI
        // The window's Qt application needs a platform, and there is none here.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("platform plugin"), std::string::npos) << r.err;
#else
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "folvane: this build has no window; see folvane --help for the command "
                         "line.\n");
#endif
        // For the rows that also name a mode, this proves that the compression or split wasn't run
        // before or beside the window.
        EXPECT_EQ(listing(ws.dir.path()), (std::vector<std::string>{"in.pdf", "locked.pdf"}));
    }
}

TEST(CommandLine, CopiedThroughReportIsExact) {
    // 10240 / 1024 is 10.0 KB, and 1572864 / 1048576 is 1.50 MB. The last size is one byte short
    // of 1 MB: the unit is chosen from the exact size, so it stays in KB, and 1023.999 rounds to
    // "1024.0 KB". Each target is at least as large as its file, so every row is a copy.
    const struct {
        std::int64_t size;
        const char* target;
        const char* shown;
    } rows[] = {
        {10240, "1", "10.0 KB"},
        {1572864, "2", "1.50 MB"},
        {1048575, "1", "1024.0 KB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown);
        testenv::TempDir dir;
        // Any bytes do: a file that fits the target is copied without being opened.
        testenv::write_file(dir.file("doc.pdf"), std::string(row.size, '%'));
        const Outcome r =
            folvane_in(dir.path(), std::string("--compress doc.pdf --target-mb ") + row.target);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Compressing file: doc.pdf\n" + RULE +
                             "\n Compression Successful!\n"
                             " Original Size:   " +
                             row.shown + "\n Compressed Size: " + row.shown +
                             "\n Saved:           0.0%\n"
                             " Output Path:     doc_compressed.pdf\n" +
                             RULE + "\n");
        EXPECT_EQ(file_size_of(dir.file("doc_compressed.pdf")), row.size);
    }
}

TEST(CommandLine, SavingsRoundTiesToEvenAndMayBeNegative) {
    // A small page grows when compressed (linearisation adds its tables). Padding that no
    // page uses makes the input as long as we like and is dropped from the output, so the
    // input can be sized to make the saving exactly -6.25 %, -31.25 % and so on: an exact
    // tie at one decimal, which must round to the even digit.
    testenv::TempDir dir;
    const std::string input = dir.file("small.pdf");
    // An exact tie needs an output length with a suitable divisor, which can't be known
    // beforehand. Different pages are tried until one has it; the rectangles are computed from k,
    // so every test run tries the same pages.
    for (int variant = 0; variant < 200; ++variant) {
        // More rectangles make a longer page, so the output length varies from try to try.
        std::string content = "q 0.3 g";
        for (int k = 0; k <= variant; ++k)
            content +=
                " " + std::to_string(k * 37 % 500) + " " + std::to_string(k * 53 % 700) + " 5 5 re";
        content += " f Q\n";
        // Overwrites the input on each call. With zero or negative padding no extra stream is
        // added, which gives the page's natural length.
        auto build = [&](std::int64_t padding) {
            fixtures::PdfBuilder b;
            b.add_page(content, {});
            if (padding > 0)
                b.add_stream("<< /Filter /FlateDecode >>", std::string(padding, 'x'));
            b.save(input);
        };
        build(0);
        const std::int64_t natural = file_size_of(input);
        // Compressed in this process to learn the output length before the input is padded. The
        // value serves for all paddings only because padding is dropped from the output; the
        // ASSERT further down checks that.
        const std::int64_t grown = compress_pdf_file(input, dir.file("probe.pdf")).new_size;
        // Savings of (16 - r) / 16 with r = 17, 21, 25, ... end in .25 once negated.
        for (std::int64_t r = 17; 16 * grown / r > natural + 100; r += 4) {
            // r is odd and shares no factor with 16, so the size is a whole number only when r
            // divides grown. With grown = 1700 and r = 17 the input must be 1600 bytes.
            if (grown % r != 0)
                continue;
            const std::int64_t size = 16 * grown / r;
            std::int64_t padding = 100;
            // The stream adds bytes of its own besides the padding, so each round measures the
            // file and corrects by the difference: 40 bytes short at padding 100 means 140 next.
            // The number of digits in the file's own lengths and offsets may change with it, so
            // one correction may not be enough.
            for (int attempt = 0; attempt < 5 && file_size_of(input) != size; ++attempt) {
                build(padding);
                padding += size - file_size_of(input);
            }
            // The exact length wasn't reached in five rounds. A near miss would be no tie and
            // would prove nothing about rounding, so the next r is tried.
            if (file_size_of(input) != size)
                continue;
            const Outcome run = folvane_in(dir.path(), "--compress small.pdf");
            ASSERT_EQ(file_size_of(dir.file("small_compressed.pdf")), grown)
                << "the padding changed the output";
            // Integer division drops the fraction: r = 17 gives 625 / 100 = 6 and so "-6.2%", r =
            // 21 gives 3125 / 100 = 31 and so "-31.2%". Rounding ties away from zero would print
            // .3 instead.
            const std::string saved = "-" + std::to_string((r - 16) * 625 / 100) + ".2%";
            EXPECT_EQ(run.out, "Compressing file: small.pdf\n" + RULE +
                                   "\n Compression Successful!\n"
                                   " Original Size:   " +
                                   format_size(size) + "\n Compressed Size: " + format_size(grown) +
                                   "\n Saved:           " + saved +
                                   "\n Output Path:     small_compressed.pdf\n" + RULE + "\n");
            // A single exact tie settles the question, so the search ends here; running through
            // all variants without one is a failure, not a silent pass.
            return;
        }
    }
    FAIL() << "no page size gave an exact tie";
}

TEST(CommandLine, LastValueOfARepeatedOptionCounts) {
    Workspace ws;
    fixtures::photo_page(ws.file("photo.pdf"));
    // Overwrites out.pdf on each call, so the size must be read before the next one. The checks
    // are EXPECT because ASSERT can't be used in a function that returns a value.
    auto compressed_size = [&](const std::string& options) {
        const Outcome r = folvane_in(ws.dir.path(), "--compress photo.pdf out.pdf " + options);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Compression Successful!"), std::string::npos) << r.out;
        return file_size_of(ws.file("out.pdf"));
    };
    const std::int64_t low = compressed_size("--preset low");
    const std::int64_t high = compressed_size("--preset high");
    // If both presets gave the same size, the comparisons below couldn't tell which value had
    // counted.
    ASSERT_NE(low, high);
    EXPECT_EQ(compressed_size("--preset high --preset low"), low);
    // A target of -1 is a value, and like zero it means no target: the preset decides.
    EXPECT_EQ(compressed_size("--preset high --target-mb -1"), high);
    // The last target fits, so the file is copied.
    EXPECT_EQ(compressed_size("--target-mb 0.01 --target-mb 100"),
              file_size_of(ws.file("photo.pdf")));
}

TEST(CommandLine, ClosedOrVanishingStandardOutputDoesNotStopTheWork) {
    // The first tail starts the program with standard output closed; the second pipes it to a
    // command that exits without reading, so a write can fail or raise SIGPIPE.
    const struct {
        const char* name;
        const char* command_tail; // after the program and its arguments
    } rows[] = {
        {"closed", " >&-"},
        {"reader gone", " | true"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Workspace ws;
        fixtures::photo_page(ws.file("photo.pdf"));
        // With pipefail, the pipeline's status is the program's if it fails; otherwise the success
        // of true would hide it. The inner bash is named explicitly because a plain sh may not
        // have that option.
        const std::string command = "cd '" + ws.dir.path() +
                                    "' && bash -c \"set -o pipefail; env -u DISPLAY "
                                    "QT_QPA_PLATFORM=folvane-no-platform '" FOLVANE_BINARY
                                    "' --compress photo.pdf" +
                                    row.command_tail + "\"";
        const testenv::CommandResult r = testenv::run_command(command);
        EXPECT_EQ(r.status, 0) << r.output;
        // Checked with ASSERT so that the page count isn't asked of a file that isn't there.
        // Opening the result shows that it was finished, not just created.
        ASSERT_TRUE(fs::exists(ws.file("photo_compressed.pdf")));
        EXPECT_EQ(render::page_count(ws.file("photo_compressed.pdf")), 1);
    }
}

TEST(CommandLine, PathsPassThroughUnchanged) {
    testenv::TempDir dir;
    fs::create_directories(dir.file("Ünïcode dir"));
    fixtures::numbered_pages(dir.file("Ünïcode dir/Grüße.pdf"), 2);
    // The single quotes keep the space in the folder's name from splitting the argument. With no
    // output given, the new folder lies beside the input and not in the working directory.
    const Outcome r = folvane_in(dir.path(), "--split 'Ünïcode dir/Grüße.pdf'");
    EXPECT_EQ(r.out.rfind("Splitting PDF file: Ünïcode dir/Grüße.pdf\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" Output Dir:  Ünïcode dir/Grüße_split\n"), std::string::npos) << r.out;
    // u8path reads the string as UTF-8 whatever the platform's native narrow encoding is.
    EXPECT_TRUE(fs::exists(fs::u8path(dir.file("Ünïcode dir/Grüße_split/Grüße_page_2.pdf"))));
}

// Ctrl+C or SIGTERM stops a run at its next page: nothing written, no temporary file, and
// the status a shell expects of a process ended by that signal.
TEST(CommandLine, InterruptedRunWritesNothing) {
    // Shells report a process ended by a signal as 128 plus its number: SIGINT is 2, giving 130,
    // and SIGTERM is 15, giving 143. The target of 0.01 MB is out of reach for noise, so the run
    // doesn't end early.
    const struct {
        const char* signal;
        const char* args;
        int status;
    } rows[] = {
        {"INT", "--compress in.pdf out.pdf --target-mb 0.01", 130},
        {"TERM", "--compress in.pdf out.pdf --target-mb 0.01", 143},
    };
    // The large input is generated once and copied for each row, so each run starts in a folder
    // that holds nothing but in.pdf.
    testenv::TempDir source;
    fixtures::noise_pages(source.file("in.pdf"), 60);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.signal) + ": " + row.args);
        testenv::TempDir dir;
        fs::copy_file(source.file("in.pdf"), dir.file("in.pdf"));
        // The whole target ladder over 60 noise pages outlasts the delay by far, and the delay
        // outlasts a start on a busy machine. (A split
        // stops through the same callback; it is too quick to be caught here reliably.)
        // --foreground: timeout otherwise signals its whole process group as well, and a second
        // signal, once the first has been heard, ends the program at once, as it should.
        const testenv::CommandResult r = testenv::run_command(
            "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY timeout --foreground " +
            "--preserve-status -s " + row.signal + " 1.5 '" FOLVANE_BINARY "' " + row.args);
        // --preserve-status makes timeout pass on the program's own status; otherwise it would
        // report 124 for both signals.
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find("Interrupted: nothing was written."), std::string::npos)
            << r.output;
        // The exact listing rules out both a partial out.pdf and a leftover temporary file.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"in.pdf"});
    }
}
