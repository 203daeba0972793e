// Many files at once: one outcome per file as each ends, a bad file never stops the others,
// a stop leaves nothing of unfinished files, and the outputs are checked before any work.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Runs whole batches over small PDF fixtures in temporary folders, then checks the returned
// outcomes, the callbacks and the files left on disk against one another. Jobs go into run_batch
// as a vector, and an outcome's index leads back to its job, so results can be matched even when
// files end out of order. A BatchControl carries the callbacks and the stop flag; both refer to
// objects in the test, which must outlive the run. The remaining tests cover what surrounds a
// batch: checking output paths, reading sizes and finding PDF files.
BatchJob compress_job(const std::string& input, const std::string& output) {
    BatchJob job;
    job.input_path = input;
    job.output = output;
    return job;
}

// Records what a batch reports, and whether two callbacks ever overlapped.
struct Recorder {
    std::mutex mutex;
    // Atomic because callbacks may arrive from different threads, and the counter that detects an
    // overlap must not itself be a data race.
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<std::size_t> started;
    std::vector<std::size_t> ended;
    std::map<std::size_t, std::vector<int>> percents;

    void enter() {
        // fetch_add returns the value from before the addition: 0 means no other callback was
        // between enter and leave, while 1 means one was still inside.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
    }
    void leave() { inside.fetch_sub(1); }

    // The lambdas capture this, so the Recorder has to stay alive and in place until run_batch
    // returns.
    BatchControl control(unsigned files_at_once) {
        BatchControl c;
        c.files_at_once = files_at_once;
        c.on_start = [this](std::size_t i) {
            enter();
            started.push_back(i);
            leave();
        };
        c.on_progress = [this](std::size_t i, int percent) {
            enter();
            percents[i].push_back(percent);
            leave();
        };
        c.on_outcome = [this](const BatchOutcome& o) {
            enter();
            // Holds indexes in the order files ended, which with two at once need not be the order
            // of the jobs.
            ended.push_back(o.index);
            leave();
        };
        return c;
    }
};

// Whatever a folder holds, temporaries (hidden names) included.
std::vector<std::string> everything_in(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator yields folders as well as files, so an empty folder left behind would show up
    // too. Sorting follows because directory order is unspecified.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Batch, ABadFileNeverStopsTheOthers) {
    testenv::TempDir in;
    testenv::TempDir out;
    fixtures::photo_page(in.file("a.pdf"));
    fixtures::encrypted_document(in.file("locked.pdf"));
    testenv::write_file(in.file("broken.pdf"), "%PDF-1.7\nnot a PDF at all\n");
    fixtures::numbered_pages(in.file("b.pdf"), 3, 64);
    // Jobs 1, 2 and 3 fail in three different ways between the good jobs 0 and 4. Job 4 succeeding
    // shows that the batch went on after the failures.
    const std::vector<BatchJob> jobs = {
        compress_job(in.file("a.pdf"), out.file("a.pdf")),
        compress_job(in.file("missing.pdf"), out.file("missing.pdf")),
        compress_job(in.file("locked.pdf"), out.file("locked.pdf")),
        compress_job(in.file("broken.pdf"), out.file("broken.pdf")),
        compress_job(in.file("b.pdf"), out.file("b.pdf")),
    };
    for (unsigned at_once : {1u, 2u}) {
        SCOPED_TRACE(at_once);
        // The second round must start from an empty output folder; otherwise files from the first
        // round could satisfy the checks below.
        for (const std::string& name : testenv::files_in(out.path()))
            fs::remove(out.file(name));
        Recorder recorder;
        const std::vector<BatchOutcome> outcomes = run_batch(jobs, recorder.control(at_once));
        ASSERT_EQ(outcomes.size(), jobs.size());
        EXPECT_FALSE(recorder.overlapped);
        // Compared as a set because the order of ending depends on timing when two files run at
        // once.
        EXPECT_EQ(std::set<std::size_t>(recorder.ended.begin(), recorder.ended.end()),
                  (std::set<std::size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(recorder.started.size(), jobs.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            // The returned vector follows the order of the jobs, whatever order on_outcome saw.
            EXPECT_EQ(outcomes[i].index, i);
            EXPECT_EQ(outcomes[i].input_path, jobs[i].input_path);
            EXPECT_FALSE(outcomes[i].cancelled);
        }
        EXPECT_EQ(outcomes[1].error, "File not found: " + in.file("missing.pdf"));
        EXPECT_EQ(outcomes[2].error, ENCRYPTED_MESSAGE);
        // The wording for a damaged file is left open here; the test requires just that some error
        // is reported.
        EXPECT_FALSE(outcomes[3].error.empty());
        for (std::size_t i : {0u, 4u}) {
            const BatchOutcome& o = outcomes[i];
            EXPECT_TRUE(o.error.empty()) << o.error;
            ASSERT_TRUE(o.compression);
            EXPECT_EQ(o.bytes_after, fs::file_size(*jobs[i].output));
            EXPECT_EQ(o.bytes_before, fs::file_size(jobs[i].input_path));
            EXPECT_EQ(recorder.percents[i].back(), 100);
        }
        EXPECT_EQ(outcomes[0].pages, 1);
        EXPECT_EQ(outcomes[4].pages, 3);
        EXPECT_LT(outcomes[0].bytes_after, outcomes[0].bytes_before);
        // An exact listing, so an output from any of the three failed jobs would break it.
        EXPECT_EQ(testenv::files_in(out.path()), (std::vector<std::string>{"a.pdf", "b.pdf"}));
    }
}

TEST(Batch, SplitsAndTargetsReportWhatTheyWrote) {
    testenv::TempDir dir;
    fixtures::numbered_pages(dir.file("doc.pdf"), 5, 64);
    fixtures::noise_pages(dir.file("noise.pdf"), 4);
    // No output is set, so this job must fall back to the default split folder. The next two jobs
    // copy its kind and input, then override the rest.
    BatchJob pages;
    pages.kind = BatchJob::Kind::Split;
    pages.input_path = dir.file("doc.pdf");
    BatchJob ranges = pages;
    ranges.output = dir.file("ranges");
    // The open end resolves to page 5 of this five-page document, which gives the name
    // doc_part_2_p4_p5.pdf below. Page 3 lies in no range, so it ends up in neither part.
    ranges.ranges = {{1, 2}, {4, TO_THE_LAST_PAGE}};
    BatchJob sized = pages;
    sized.output = dir.file("sized");
    sized.max_bytes = 1; // every page over the limit: one part each
    BatchJob target = compress_job(dir.file("noise.pdf"), dir.file("noise_small.pdf"));
    // Too small for four noise pages even at the last ladder step, so the job misses its target
    // and split_to_fit has to produce parts.
    target.target_mb = 0.01;
    target.split_to_fit = true;
    const std::vector<BatchJob> jobs = {pages, ranges, sized, target};
    const std::vector<BatchOutcome> o = run_batch(jobs);
    for (const BatchOutcome& outcome : o)
        EXPECT_FALSE(outcome.failed()) << outcome.input_path << ": " << outcome.error;

    EXPECT_EQ(o[0].output_path, default_split_folder(dir.file("doc.pdf")));
    EXPECT_EQ(o[0].parts.size(), 5u);
    EXPECT_EQ(o[0].pages, 5);
    ASSERT_EQ(o[1].parts.size(), 2u);
    EXPECT_EQ(path_file_name(o[1].parts[1].path), "doc_part_2_p4_p5.pdf");
    // For a split, bytes_after is the sum of the parts' sizes.
    EXPECT_EQ(o[1].bytes_after, o[1].parts[0].size + o[1].parts[1].size);
    EXPECT_EQ(o[2].parts.size(), 5u);

    ASSERT_TRUE(o[3].compression);
    EXPECT_TRUE(o[3].compression->target_unreached);
    // Steps count from 1, so a target_step equal to the ladder's length means the last step was
    // reached.
    EXPECT_EQ(o[3].compression->target_step, static_cast<int>(TARGET_LADDER.size()));
    EXPECT_FALSE(o[3].parts.empty());
    // The parts folder is derived from the job's output name, noise_small.pdf, not from its input.
    EXPECT_EQ(path_folder(o[3].parts[0].path), default_parts_folder(dir.file("noise_small.pdf")));
}

TEST(Batch, AStopLeavesNothingOfUnfinishedFilesAndKeepsFinishedOnes) {
    testenv::TempDir source;
    fixtures::noise_pages(source.file("noise.pdf"), 6);
    // Stopped after the first file ended, half-way through the second, and before any start.
    const struct {
        const char* name;
        std::size_t stop_in_file;
        int stop_at_percent; // -1: when the file ends
        std::size_t finished;
    } rows[] = {
        {"after the first file", 0, -1, 1},
        {"inside the second file", 1, 40, 1},
        {"inside the first file", 0, 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        std::vector<BatchJob> jobs;
        for (const char* name : {"1.pdf", "2.pdf", "3.pdf"}) {
            fs::copy_file(source.file("noise.pdf"), dir.file(name));
            jobs.push_back(compress_job(dir.file(name), dir.file(std::string("out_") + name)));
            jobs.back().target_mb = 0.01; // the whole ladder: long enough to stop inside
        }
        std::atomic<bool> stop{false};
        BatchControl control;
        // One file at a time makes the number of finished files predictable; with more, a later
        // file could already be running when the stop is set.
        control.files_at_once = 1;
        control.stop = &stop;
        control.on_progress = [&](std::size_t i, int percent) {
            // Setting the flag does not interrupt anything by itself: the callback returns
            // normally and the batch has to notice the flag.
            if (i == row.stop_in_file && row.stop_at_percent >= 0 && percent >= row.stop_at_percent)
                stop = true;
        };
        control.on_outcome = [&](const BatchOutcome& o) {
            if (o.index == row.stop_in_file && row.stop_at_percent < 0)
                stop = true;
        };
        const std::vector<BatchOutcome> outcomes = run_batch(jobs, control);
        std::vector<std::string> expected = {"1.pdf", "2.pdf", "3.pdf"};
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            // With finished = 1, outcome 0 is complete while 1 and 2 are cancelled, so a file that
            // never started still gets a cancelled outcome.
            EXPECT_EQ(outcomes[i].cancelled, i >= row.finished) << i;
            if (i < row.finished)
                expected.push_back("out_" + std::to_string(i + 1) + ".pdf");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(everything_in(dir.path()), expected);
    }
}

// None of these files exist on disk, so the check has to work from the paths alone. The path
// sub/../out.pdf must be recognised as out.pdf although its text differs.
TEST(Batch, OutputsAreCheckedBeforeAnyWork) {
    testenv::TempDir dir;
    const std::string a = dir.file("a.pdf");
    const std::string b = dir.file("sub/b.pdf");
    const struct {
        const char* name;
        std::vector<BatchJob> jobs;
        const char* error; // "" when the outputs are all distinct
    } rows[] = {
        {"distinct defaults", {compress_job(a, ""), compress_job(b, "")}, ""},
        {"a file's own input", {compress_job(a, a), compress_job(b, "")}, ""},
        {"one output twice",
         {compress_job(a, dir.file("out.pdf")), compress_job(b, dir.file("sub/../out.pdf"))},
         "would both be written to"},
        {"another file's input",
         {compress_job(a, b), compress_job(b, dir.file("x.pdf"))},
         "which is an input too"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string error = check_batch_outputs(row.jobs);
        // Searching for an empty text succeeds in any message, so a row that expects no error
        // needs an exact comparison instead.
        if (std::string(row.error).empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    // The defaults of a split and a compression of one input differ.
    BatchJob split = compress_job(a, "");
    split.kind = BatchJob::Kind::Split;
    EXPECT_EQ(check_batch_outputs({compress_job(a, ""), split}), "");
}

TEST(Batch, SizesAreReadWithTheirUnit) {
    // Units with an i are binary and the others decimal: 2MiB is 2 * 1024 * 1024 = 2097152, while
    // 2MB is 2 * 1000 * 1000. Case and a space before the unit do not matter, but a missing unit,
    // a sign, an exponent or a result below one byte is refused.
    const struct {
        const char* text;
        std::int64_t bytes; // 0: refused
    } rows[] = {
        {"2MB", 2000000},
        {"2MiB", 2097152},
        {"1900kB", 1900000},
        {"500KiB", 512000},
        {"1.5 GB", 1500000000},
        {"300b", 300},
        {"2mb", 2000000},
        {".5MB", 500000},
        {"2", 0},
        {"MB", 0},
        {"-2MB", 0},
        {"0MB", 0},
        {"1e3MB", 0},
        {"2 M", 0},
        {"inf MB", 0},
        {"1.2.3MB", 0},
        {"0.1B", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.bytes > 0) {
            EXPECT_EQ(parse_size(row.text), row.bytes);
        } else {
            try {
                parse_size(row.text);
                ADD_FAILURE() << "accepted";
            } catch (const Error& e) {
                // The message must quote the text exactly as it was given.
                EXPECT_NE(std::string(e.what()).find(std::string("\"") + row.text + "\""),
                          std::string::npos);
            }
        }
    }
}

TEST(Batch, FoldersGiveTheirPdfFilesWithTheirRelativeFolders) {
    testenv::TempDir dir;
    for (const char* name : {"b.pdf", "A.PDF", "notes.txt", ".hidden.pdf", "sub/c.pdf",
                             "sub/deeper/d.pdf", ".git/e.pdf"}) {
        fs::create_directories(fs::path(dir.file(name)).parent_path());
        testenv::write_file(dir.file(name), "%PDF");
    }
    const auto names = [&](bool recursive) {
        std::vector<std::string> seen;
        for (const FoundFile& f : find_pdf_files(dir.path(), recursive)) {
            // rfind with position 0 can match just at the start, which makes this a prefix test.
            // The substr below relies on that prefix and skips one more character for the slash.
            EXPECT_EQ(f.path.rfind(dir.path() + "/", 0), 0u);
            seen.push_back(f.path.substr(dir.path().size() + 1) + " in '" + f.relative_folder +
                           "'");
        }
        return seen;
    };
    // The extension matches in either case, while notes.txt and the hidden file are left out. The
    // recursive listing also skips what lies inside the hidden folder .git.
    EXPECT_EQ(names(false), (std::vector<std::string>{"A.PDF in ''", "b.pdf in ''"}));
    EXPECT_EQ(names(true),
              (std::vector<std::string>{"A.PDF in ''", "b.pdf in ''", "sub/c.pdf in 'sub'",
                                        "sub/deeper/d.pdf in 'sub/deeper'"}));
    EXPECT_THROW(find_pdf_files(dir.file("missing"), false), Error);
    EXPECT_GE(default_files_at_once(), 1u);
}
