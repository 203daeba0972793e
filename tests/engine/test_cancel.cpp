// Stopping an operation from its progress callback: wherever it stops, nothing is written,
// no temporary file stays, and a file that was at the output path keeps its bytes.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "hostile.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Throws Cancelled at the given call (0 is the first) and counts the calls it saw.
struct StopAt {
    int call = 0;
    int seen = 0;
    ProgressCallback callback() {
        return [this](int) {
            if (seen++ == call)
                throw Cancelled();
        };
    }
};

// Two noise pages: each pass reports page 1, page 2, 90 and 100.
constexpr int CALLS_PER_PASS = 4;

} // namespace

TEST(Cancel, CompressionWritesNothingWhereverItStops) {
    const struct {
        const char* name;
        std::optional<double> target_mb; // none: the medium preset
        int stop_at;
    } rows[] = {
        {"preset, first page", std::nullopt, 0},
        {"preset, before saving", std::nullopt, 2},
        {"preset, at the last report", std::nullopt, 3},
        {"ladder, inside the second pass", 0.01, CALLS_PER_PASS + 1},
        {"ladder, after the first pass", 0.01, CALLS_PER_PASS - 1},
        {"ladder, at its very last report", 0.01, 5 * CALLS_PER_PASS - 1},
        {"copy-through", 100.0, 0},
    };
    for (const auto& row : rows) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (existing ? ", over a file" : ""));
            testenv::TempDir dir;
            fixtures::noise_pages(dir.file("in.pdf"), 2);
            if (existing)
                testenv::write_file(dir.file("out.pdf"), "what was there before");
            StopAt stop{row.stop_at};
            EXPECT_THROW(compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"), "medium",
                                           row.target_mb, stop.callback()),
                         Cancelled);
            EXPECT_EQ(stop.seen, row.stop_at + 1);
            EXPECT_EQ(testenv::files_in(dir.path()),
                      existing ? (std::vector<std::string>{"in.pdf", "out.pdf"})
                               : std::vector<std::string>{"in.pdf"});
            if (existing) {
                EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), "what was there before");
            }
        }
    }
}

// The save is one long step without progress of its own: the callback is asked again while it
// runs, and a stop there ends it with nothing written.
TEST(Cancel, ALongSaveStopsWhenTheCallbackSaysSo) {
    testenv::TempDir dir;
    testenv::write_file(dir.file("in.pdf"), hostile::one_line_pages(20'000));
    testenv::write_file(dir.file("out.pdf"), "what was there before");
    int asked_at_save = 0;
    EXPECT_THROW(compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"), "medium", std::nullopt,
                                   [&](int percent) {
                                       // The first 90 comes before the save starts.
                                       if (percent == 90 && ++asked_at_save == 2)
                                           throw Cancelled();
                                   }),
                 Cancelled);
    EXPECT_EQ(asked_at_save, 2);
    EXPECT_EQ(testenv::files_in(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
    EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), "what was there before");
}

TEST(Cancel, SplitWritesNothingAndRemovesTheFolderItMade) {
    using Split = std::function<void(const std::string&, const std::optional<std::string>&,
                                     const ProgressCallback&)>;
    const struct {
        const char* name;
        Split split;
        const char* older_file; // a name the split writes
    } splits[] = {
        {"per page",
         [](const auto& in, const auto& folder, const auto& cb) { split_pdf_file(in, folder, cb); },
         "in_page_2.pdf"},
        // A limit of one byte: every page is a part of its own.
        {"by size",
         [](const auto& in, const auto& folder, const auto& cb) {
             split_pdf_by_size(in, 1, folder, cb);
         },
         "in_part_2_p2_p2.pdf"},
    };
    for (const auto& split : splits) {
        for (const int stop_at : {0, 3}) { // the first page, or the last of four
            SCOPED_TRACE(std::string(split.name) + ", stop at " + std::to_string(stop_at));
            testenv::TempDir dir;
            fixtures::numbered_pages(dir.file("in.pdf"), 4);

            StopAt into_default{stop_at};
            EXPECT_THROW(split.split(dir.file("in.pdf"), std::nullopt, into_default.callback()),
                         Cancelled);
            EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"in.pdf"});

            // A folder that was there stays, with what it held.
            fs::create_directory(dir.file("pages"));
            testenv::write_file(dir.file("pages/") + split.older_file, "older page");
            StopAt into_existing{stop_at};
            EXPECT_THROW(
                split.split(dir.file("in.pdf"), dir.file("pages"), into_existing.callback()),
                Cancelled);
            EXPECT_EQ(testenv::files_in(dir.file("pages")),
                      std::vector<std::string>{split.older_file});
            EXPECT_EQ(testenv::read_file(dir.file("pages/") + split.older_file), "older page");
        }
    }
}
