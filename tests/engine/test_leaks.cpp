// Compressing and splitting the whole corpus, round after round in one process, leaks nothing:
// LeakSanitizer finds no unreachable memory after any round. Needs the address-sanitizer
// build (scripts/test.sh --asan, which CI runs).
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#define FOLVANE_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLVANE_HAVE_LSAN 1
#endif
#endif

#ifdef FOLVANE_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

TEST(Leaks, CorpusRoundsLeaveNothingUnreachable) {
#ifndef FOLVANE_HAVE_LSAN
    GTEST_SKIP() << "needs LeakSanitizer: build with FOLVANE_SANITIZE=address";
#else
    const std::string manifest = testenv::corpus_file("MANIFEST.tsv");
    if (manifest.empty())
        GTEST_SKIP() << "shared corpus not found beside the project";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(manifest).parent_path()))
        if (entry.path().extension() == ".pdf")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());

    testenv::TempDir dir;
    constexpr int ROUNDS = 2;
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string& file : files) {
            // Refusals (encrypted, unreadable) are part of what must not leak.
            try {
                folvane::estimate_minimum_pdf_size(file);
                folvane::compress_pdf_file(file, dir.file("out.pdf"));
            } catch (const std::exception&) {
            }
            try {
                folvane::split_pdf_file(file, dir.file("pages"));
            } catch (const std::exception&) {
            }
            fs::remove_all(dir.file("pages"));
        }
        // Prints the leaks it finds; reachable memory (library caches) is not a leak.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
#endif
}
