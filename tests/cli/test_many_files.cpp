// Many files in one run of the command line: their outputs, reports, JSON lines, exit status,
// the argument errors that stop a run before any work, and an interrupted run.
#include "command_line.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace folvane;
using testenv::folvane_in;
using testenv::listing;
using testenv::Outcome;
namespace fs = std::filesystem;

namespace {

// An argument error has to begin standard error with this exact text, followed by "folvane: error:
// ", so a change to the program's usage line must be made here too.
const std::string USAGE = "Usage: folvane [OPTIONS] [input] [output]\n";

// Two good inputs and a broken one, with a folder of two more (one a level down).
struct Workspace {
    // Each test builds its own Workspace, so a listing taken right after construction holds only
    // these inputs and can serve as the baseline for what a run adds.
    testenv::TempDir dir;
    Workspace() {
        fixtures::photo_page(dir.file("f1.pdf"));
        fixtures::numbered_pages(dir.file("f2.pdf"), 3, 64);
        testenv::write_file(dir.file("broken.pdf"), "not a PDF at all\n");
        fs::create_directories(dir.file("scans/sub"));
        fixtures::numbered_pages(dir.file("scans/a.pdf"), 2, 64);
        fixtures::numbered_pages(dir.file("scans/sub/b.pdf"), 4, 64);
        // A folder without any PDF, for the --batch row that expects "no PDF file found".
        fs::create_directories(dir.file("empty"));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

// The fields of each JSON line, one line per object, as jq reads them (it fails on bad JSON).
std::string json_fields(const std::string& dir, const std::string& out, const std::string& jq) {
    // jq reads the report from a file inside the tested folder, so it has to be gone again before
    // a later listing is compared. The filter sits between single quotes in the shell command and
    // therefore can't contain one itself.
    testenv::write_file(dir + "/report.json", out);
    const testenv::CommandResult r =
        testenv::run_command("jq -c '" + jq + "' '" + dir + "/report.json'");
    // A non-fatal check, so the report is still removed and the caller's own comparison still
    // shows what jq printed.
    EXPECT_EQ(r.status, 0) << r.output;
    fs::remove(dir + "/report.json");
    return r.output;
}

// Both listings must be sorted, as std::set_difference requires. {a, c} before and {a, b, c} after
// give {b}; a name that vanished is not reported, so this shows additions only.
std::vector<std::string> added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    std::vector<std::string> names;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(names));
    return names;
}

} // namespace

TEST(ManyFiles, JsonCarriesEachFileAndAFailureSetsTheStatus) {
    Workspace ws;
    const auto before = listing(ws.dir.path());
    const Outcome r =
        folvane_in(ws.dir.path(), "--compress f1.pdf f2.pdf broken.pdf --output-dir out --json");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The failed file gets its line as well, so three inputs give three lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // Files end in any order.
    const std::string fields =
        json_fields(ws.dir.path(), r.out, "[.input, .output, .status, .pages, .error]");
    for (const char* line :
         {"[\"f1.pdf\",\"out/f1_compressed.pdf\",\"done\",1,null]",
          "[\"f2.pdf\",\"out/f2_compressed.pdf\",\"done\",3,null]",
          "[\"broken.pdf\",\"out/broken_compressed.pdf\",\"failed\",0,\"broken.pdf is not a PDF "
          "file\"]"})
        EXPECT_NE(fields.find(line), std::string::npos) << line << "\n" << fields;
    // The JSON names out/broken_compressed.pdf as the output of the failed file, yet no such file
    // may exist on disk. The folder "out" is an entry of its own in the listing.
    EXPECT_EQ(added(before, listing(ws.dir.path())),
              (std::vector<std::string>{"out", "out/f1_compressed.pdf", "out/f2_compressed.pdf"}));
    // Sizes are those of the files as written.
    const std::string sizes = json_fields(ws.dir.path(), r.out,
                                          "select(.input == \"f1.pdf\") | [.bytes_before, "
                                          ".bytes_after, .preset, .quality, .max_dpi]");
    // jq -c prints the array without spaces and ends it with a newline, hence the exact string.
    // The run passed no quality option, so medium, 60 and 150 are the defaults.
    EXPECT_EQ(sizes, "[" + std::to_string(fs::file_size(ws.file("f1.pdf"))) + "," +
                         std::to_string(fs::file_size(ws.file("out/f1_compressed.pdf"))) +
                         ",\"medium\",60,150]\n");

    const Outcome good =
        folvane_in(ws.dir.path(), "--compress f1.pdf f2.pdf --output-dir out2 --json");
    // Same command without the broken input: the 1 above came from that one failure.
    EXPECT_EQ(good.status, 0) << good.out;

    // One input keeps its status, 0, with its outcome in the JSON line.
    const Outcome one = folvane_in(ws.dir.path(), "--compress broken.pdf --json");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(json_fields(ws.dir.path(), one.out, "[.status, .error]"),
              "[\"failed\",\"broken.pdf is not a PDF file\"]\n");
}

TEST(ManyFiles, FoldersKeepTheirSubfoldersAndEachFileIsReported) {
    Workspace ws;
    const auto before = listing(ws.dir.path());
    const Outcome r =
        folvane_in(ws.dir.path(), "--compress --output-dir out --recursive scans f2.pdf -j 2");
    EXPECT_EQ(r.status, 0) << r.out;
    // Standard error is no terminal here: no progress line.
    EXPECT_EQ(r.err, "");
    // Paths under out are relative to the folder given as input: scans/sub/b.pdf becomes
    // out/sub/b_compressed.pdf, without "scans", while f2.pdf, named directly, lands in out
    // itself.
    EXPECT_EQ(added(before, listing(ws.dir.path())),
              (std::vector<std::string>{"out", "out/a_compressed.pdf", "out/f2_compressed.pdf",
                                        "out/sub", "out/sub/b_compressed.pdf"}));
    for (const char* text :
         {"Compressing file: scans/a.pdf\n====", "Compressing file: scans/sub/b.pdf\n====",
          "Compressing file: f2.pdf\n====", " Output Path:     out/sub/b_compressed.pdf\n",
          " Files Done:    3 of 3\n Failed:        0\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;

    // Without --recursive, only the folder's own files; --batch writes beside each input.
    const Outcome split =
        folvane_in(ws.dir.path(), "--split --batch scans broken.pdf --max-size 1MB");
    // One success does not hide the failure: with two inputs, a single broken one is enough for
    // status 1.
    EXPECT_EQ(split.status, 1);
    for (const char* text :
         {"Splitting PDF file: scans/a.pdf\n====", " Output Dir:  scans/a_custom_split\n",
          "Splitting PDF file: broken.pdf\nError during splitting: broken.pdf is not a PDF file\n",
          " Files Done:    1 of 2\n Failed:        1\n"})
        EXPECT_NE(split.out.find(text), std::string::npos) << text << "\n" << split.out;
    // The split of b.pdf would have appeared beside it, so its absence shows that the subfolder
    // was not entered.
    EXPECT_FALSE(fs::exists(ws.file("scans/sub/b_custom_split")));
}

TEST(ManyFiles, SizesWithAUnitAreTheBytesTheySay) {
    Workspace ws;
    // MB and kB are decimal, MiB is binary: 2MB is 2 * 1000000 = 2000000 bytes, 2MiB is 2 *
    // 1048576 = 2097152. --target-mb counts in binary units, so its 2 equals 2MiB and not 2MB.
    const struct {
        const char* args;
        const char* jq;
        const char* expected;
    } rows[] = {
        {"--compress f2.pdf --json --target-size 2MB", "[.target_bytes, .target_met, .target_step]",
         "[2000000,true,0]\n"},
        {"--compress f1.pdf --json --target-size 2MiB", ".target_bytes", "2097152\n"},
        {"--compress f1.pdf --json --target-mb 2", ".target_bytes", "2097152\n"},
        {"--split f2.pdf --json --max-size 1900kB", "[.output, (.files | length)]",
         "[\"f2_custom_split\",1]\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const Outcome r = folvane_in(ws.dir.path(), row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_fields(ws.dir.path(), r.out, row.jq), row.expected);
    }
}

TEST(ManyFiles, ArgumentErrorsStopTheRunBeforeAnyWork) {
    const struct {
        const char* args;
        // A fragment to be found anywhere in standard error, not the whole message.
        const char* error;
    } rows[] = {
        {"--compress f1.pdf f2.pdf broken.pdf", "not expected: broken.pdf (for several files, "
                                                "add --batch"},
        {"--compress scans/a.pdf a.pdf --output-dir out", "would both be written to out/a_"},
        {"--compress --batch f1.pdf f1_compressed.pdf",
         "the output of f1.pdf would replace f1_compressed.pdf"},
        {"--compress --batch empty", "no PDF file found in empty (--recursive looks in"},
        {"--compress f1.pdf --recursive", "--recursive requires --batch or --output-dir"},
        {"--compress --batch f1.pdf --output-dir out", "excludes"},
        {"--compress f1.pdf -j 0", "--jobs"},
        {"--compress f1.pdf --target-size 2", "\"2\" is not a size above 0 with its unit"},
        {"--compress f1.pdf --target-size 2MB --target-mb 2", "--target-size excludes"},
        {"--split f1.pdf --max-size 2MB --max-mb 2", "--max-size excludes --max-mb"},
        {"--compress f1.pdf --max-size 2MB", "--max-size requires --split"},
        {"--compress f1.pdf --split-to-fit", "--split-to-fit requires --target-mb or"},
    };
    Workspace ws;
    // One baseline serves all rows, since no rejected command may leave anything behind, not even
    // an empty out folder. Two rows name files that don't exist here, a.pdf and f1_compressed.pdf,
    // and still expect the clash of output names to be the error reported.
    const auto before = listing(ws.dir.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const Outcome r = folvane_in(ws.dir.path(), row.args);
        // 2 is kept for argument errors, apart from the 1 of a run in which a file failed.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the very start, which makes this a "begins with"
        // test.
        EXPECT_EQ(r.err.rfind(USAGE + "folvane: error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(row.error), std::string::npos) << r.err;
        // Full equality, unlike added(), also catches an input that was removed.
        EXPECT_EQ(listing(ws.dir.path()), before);
    }
    // --split-to-fit takes --target-size as it takes --target-mb.
    const Outcome fit =
        folvane_in(ws.dir.path(), "--compress f2.pdf --split-to-fit --target-size 100kB --json");
    // This accepted command comes after the loop because whatever it writes would upset the
    // listing the rows are compared with.
    EXPECT_EQ(fit.status, 0) << fit.err;
}

TEST(ManyFiles, AnInterruptKeepsFinishedFilesAndLeavesNothingOfTheOthers) {
    testenv::TempDir dir;
    // The first file is done in a moment; the whole target ladder over 60 noise pages outlasts
    // the delay by far.
    fixtures::numbered_pages(dir.file("quick.pdf"), 1, 0);
    fixtures::noise_pages(dir.file("slow1.pdf"), 60);
    fs::copy_file(dir.file("slow1.pdf"), dir.file("slow2.pdf"));
    // With -j 1 the files are taken one at a time, so after 2 seconds quick.pdf is finished,
    // slow1.pdf is being worked on and slow2.pdf has not begun. --preserve-status passes on the
    // program's own exit status; without it timeout would return 124. FOLVANE_BINARY must be a
    // string literal, as it is joined to its neighbours at compile time.
    const testenv::CommandResult r = testenv::run_command(
        "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY timeout --foreground " +
        "--preserve-status -s INT 2 '" FOLVANE_BINARY "' --compress -j 1 --output-dir out " +
        "quick.pdf slow1.pdf slow2.pdf --target-mb 0.01");
    // 128 plus 2, the number of SIGINT, by shell convention.
    EXPECT_EQ(r.status, 130) << r.output;
    EXPECT_NE(r.output.find("Compressing file: slow1.pdf\nInterrupted: nothing was written.\n"),
              std::string::npos)
        << r.output;
    // The total still counts the file that was never started.
    EXPECT_NE(r.output.find(" Files Done:    1 of 3\n"), std::string::npos) << r.output;
    // The complete listing is compared, so a partial output or a leftover temporary file would
    // fail the test too.
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"out", "out/quick_compressed.pdf", "quick.pdf", "slow1.pdf",
                                        "slow2.pdf"}));
}

TEST(ManyFiles, TheGnuParallelRecipeRunsAsWritten) {
    // The recipe is taken from the documentation itself, so an edit there is tested without a copy
    // here to keep in step.
    const std::string doc = testenv::read_file(FOLVANE_DOCS_DIR "/batch.md");
    const std::string mark = "<!-- recipe: local parallel -->\n```sh\n";
    const size_t start = doc.find(mark);
    // Fatal, because the offsets computed below mean nothing if the marker is absent.
    ASSERT_NE(start, std::string::npos);
    // The search starts behind the marker, which contains a code fence itself and would otherwise
    // be found as the end.
    const size_t end = doc.find("```", start + mark.size());
    const std::string recipe = doc.substr(start + mark.size(), end - start - mark.size());

    Workspace ws;
    // Put first in PATH, so that the recipe can call the program by its bare name and gets the
    // build under test.
    const std::string program_folder = fs::path(FOLVANE_BINARY).parent_path().string();
    const testenv::CommandResult r = testenv::run_command(
        "cd '" + ws.dir.path() + "' && PATH='" + program_folder + "':\"$PATH\" && " + recipe);
    EXPECT_EQ(r.status, 0) << r.output;
    // What failed, as the recipe's last line lists it.
    EXPECT_EQ(r.output, "./broken.pdf: ./broken.pdf is not a PDF file\n");
    const std::string statuses =
        json_fields(ws.dir.path(), testenv::read_file(ws.file("results.jsonl")), ".status");
    // Five PDFs in the workspace: f1, f2, broken, scans/a and scans/sub/b.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), '\n'), 5) << statuses;
    // First and last match coincide, so there is no second failure; the exact output checked above
    // names the one there is.
    EXPECT_EQ(statuses.find("\"failed\""), statuses.rfind("\"failed\"")) << statuses;
    for (const char* output : {"f1_compressed.pdf", "f2_compressed.pdf", "scans/a_compressed.pdf",
                               "scans/sub/b_compressed.pdf"})
        EXPECT_TRUE(fs::exists(ws.file(output))) << output;
}
