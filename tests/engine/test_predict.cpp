// Predicted output sizes per preset: close to what compression then writes, reported once per
// preset, and no figure, no error and no file left behind for what cannot be predicted.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>

using namespace folvane;

namespace {

const char* const REPORTED_ORDER[] = {"medium", "low", "high"};

// Points the system's temporary folder at a fresh folder for the test's lifetime.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* old = std::getenv("TMPDIR");
        if (old)
            old_ = old;
        had_old_ = old != nullptr;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~ScratchFolder() {
        if (had_old_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::vector<std::string> files() const { return testenv::files_in(dir_.path()); }

private:
    testenv::TempDir dir_;
    std::string old_;
    bool had_old_ = false;
};

} // namespace

TEST(PredictPresetSizes, WithinATenthOfWhatEachPresetWrites) {
    testenv::TempDir dir;
    struct Case {
        std::string name;
        std::function<std::string()> make; // gives the input's path, "" to skip
    };
    const std::vector<Case> cases = {
        // Resampled differently by each preset's box.
        {"large photo",
         [&] {
             const std::string path = dir.file("photo.pdf");
             fixtures::photo_page(path, 2400, 1800);
             return path;
         }},
        // Far larger than any preset keeps: the prediction decodes it subsampled and judges
        // its lossless length from some of its rows.
        {"huge photo",
         [&] {
             const std::string path = dir.file("huge.pdf");
             fixtures::photo_page(path, 3400, 2600);
             return path;
         }},
        // Forty pictures of their own: more than the time may allow to sample.
        {"forty pages",
         [&] {
             const std::string path = dir.file("forty.pdf");
             fixtures::numbered_pages(path, 40, 700);
             return path;
         }},
        // JPEG cannot shrink noise: the images stay as stored.
        {"noise",
         [&] {
             const std::string path = dir.file("noise.pdf");
             fixtures::noise_pages(path, 3);
             return path;
         }},
        // Bilevel pages that stay as they are, and a grey JPEG.
        {"scanned article", [] { return testenv::corpus_file("pdfcpu-jphysiol-scan.pdf"); }},
        // Flate RGB images with soft masks, drawn from forms.
        {"images with masks", [] { return testenv::corpus_file("pdfjs-images-smask.pdf"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = c.make();
        if (input.empty())
            continue; // no corpus beside the project
        const std::map<std::string, std::int64_t> predicted = predict_preset_sizes(input);
        ASSERT_EQ(predicted.size(), 3u);
        for (const char* preset : REPORTED_ORDER) {
            SCOPED_TRACE(preset);
            const CompressionResult result =
                compress_pdf_file(input, dir.file(std::string("out-") + preset + ".pdf"), preset);
            const double actual = static_cast<double>(result.new_size);
            EXPECT_NEAR(static_cast<double>(predicted.at(preset)), actual, 0.10 * actual);
        }
    }
}

TEST(PredictPresetSizes, ReportsEachPresetOnceAndLeavesNoFile) {
    testenv::TempDir dir;
    const std::string input = dir.file("three.pdf");
    fixtures::pages_sharing_image(input, 3);
    ScratchFolder scratch;

    std::vector<std::pair<std::string, std::int64_t>> reported;
    const auto sizes =
        predict_preset_sizes(input, [&](const std::string& preset, std::int64_t bytes) {
            reported.emplace_back(preset, bytes);
        });
    ASSERT_EQ(reported.size(), 3u);
    for (size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(reported[i].first, REPORTED_ORDER[i]); // the default preset first
        EXPECT_EQ(reported[i].second, sizes.at(reported[i].first));
    }
    // Gentler presets keep more.
    EXPECT_GT(sizes.at("low"), sizes.at("medium"));
    EXPECT_GT(sizes.at("medium"), sizes.at("high"));
    EXPECT_EQ(scratch.files(), std::vector<std::string>{});
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"three.pdf"});
}

TEST(PredictPresetSizes, NoFiguresForWhatCannotBePredicted) {
    testenv::TempDir dir;
    const std::string not_pdf = dir.file("notes.pdf");
    testenv::write_file(not_pdf, "just some notes\n");
    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    const std::string photo = dir.file("photo.pdf");
    fixtures::photo_page(photo, 300, 200);
    ScratchFolder scratch;

    struct Case {
        const char* name;
        std::string path;
        bool stop;
    };
    const std::vector<Case> cases = {
        {"missing", dir.file("missing.pdf"), false},
        {"not a PDF", not_pdf, false},
        {"needs a password", locked, false},
        {"damaged", testenv::corpus_file("pdfjs-Brotli-Prototype-FileA.pdf"), false},
        {"stopped before it starts", photo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.empty())
            continue;
        const std::atomic<bool> stop{c.stop};
        int calls = 0;
        const auto sizes = predict_preset_sizes(
            c.path, [&](const std::string&, std::int64_t) { ++calls; }, &stop);
        EXPECT_TRUE(sizes.empty());
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(scratch.files(), std::vector<std::string>{});
    }
}

TEST(PredictPresetSizes, FilesWithoutImagesOrPagesGiveTheSaveAlone) {
    testenv::TempDir dir;
    const std::string empty = dir.file("empty.pdf");
    fixtures::empty_document(empty);
    const std::string text = dir.file("text.pdf");
    fixtures::numbered_pages(text, 5);
    for (const std::string& input : {empty, text}) {
        SCOPED_TRACE(input);
        const auto sizes = predict_preset_sizes(input);
        ASSERT_EQ(sizes.size(), 3u);
        const std::int64_t actual = compress_pdf_file(input, dir.file("out.pdf")).new_size;
        for (const char* preset : REPORTED_ORDER)
            EXPECT_EQ(sizes.at(preset), actual) << preset;
    }
}
