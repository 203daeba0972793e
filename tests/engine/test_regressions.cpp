// Every file of tests/regressions (inputs that once crashed, hung or leaked) goes through the
// estimate, a compression and a split: a clean output or a clear error, the input unchanged.
// Under the address-sanitizer build a leak or memory error fails the test program.
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> regression_files() {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(FOLVANE_REGRESSIONS_DIR))
        if (entry.path().extension() != ".md")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

class Regression : public testing::TestWithParam<std::string> {};

TEST_P(Regression, GivesACleanOutputOrAClearError) {
    const std::string in = std::string(FOLVANE_REGRESSIONS_DIR) + "/" + GetParam();
    const std::string before = testenv::read_file(in);
    testenv::TempDir dir;
    folvane::estimate_minimum_pdf_size(in);
    try {
        folvane::compress_pdf_file(in, dir.file("out.pdf"));
        EXPECT_NO_THROW(folvane::open_pdf(dir.file("out.pdf")));
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
    }
    try {
        const folvane::SplitResult r = folvane::split_pdf_file(in, dir.file("pages"));
        EXPECT_EQ(r.created_files.size(), static_cast<size_t>(r.total_pages));
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(testenv::read_file(in), before);
}

INSTANTIATE_TEST_SUITE_P(Files, Regression, testing::ValuesIn(regression_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = fs::path(info.param).stem().string();
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

} // namespace
