// Engine calls on several threads at once, each on documents it opened itself.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace folvane;

// Builds a three-page PDF of different photos and compresses it once alone for a reference size.
// Four threads then compress, split, estimate and reopen at the same time, all reading that one
// input and each writing to its own output names. They share an atomic failure count and a vector
// of sizes, and are joined before the results are read.
TEST(Concurrency, CompressionsSplitsAndEstimatesOfOneFileRunTogether) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    {
        fixtures::PdfBuilder b;
        for (int i = 0; i < 3; ++i) {
            const int img = b.add_raw_image(fixtures::photo(500, 400, 3, 40 + i), "/DeviceRGB");
            b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
        }
        b.save(in);
    }
    const std::int64_t reference = compress_pdf_file(in, dir.file("reference.pdf")).new_size;

    constexpr int kThreads = 4;
    std::atomic<int> failures{0};
    std::vector<std::int64_t> sizes(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is shared by
        // reference.
        threads.emplace_back([&, t] {
            try {
                const std::string out = dir.file("out" + std::to_string(t) + ".pdf");
                sizes[t] = compress_pdf_file(in, out).new_size;
                if (split_pdf_file(in, dir.file("split" + std::to_string(t))).total_pages != 3)
                    ++failures;
                if (estimate_minimum_pdf_size(in) <= 0.0)
                    ++failures;
                if (open_pdf(out).page_count() != 3)
                    ++failures;
            } catch (const std::exception&) {
                // An exception that left the thread's function would end the whole process.
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (std::int64_t size : sizes)
        EXPECT_EQ(size, reference);
}
