// Every real-world file of the shared corpus: a clean output or a clear error, never a crash.
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Runs the compressor over real PDFs and judges the outputs with outside tools. The file names
// come from the folder that holds the corpus manifest, sorted because directory order is
// unspecified, and an empty list makes the first test skip. That test lets each file either
// compress or fail as the table of refusals says. The second compares the image listings of scans
// before and after compression.
std::vector<std::string> corpus_pdfs() {
    std::vector<std::string> names;
    const std::string probe = testenv::corpus_file("MANIFEST.tsv");
    if (probe.empty())
        return names;
    for (const auto& entry : fs::directory_iterator(fs::path(probe).parent_path()))
        if (entry.path().extension() == ".pdf")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Inputs that cannot be compressed, and the start of the message each must end with.
const std::map<std::string, std::string> refused = {
    {"ocrmypdf-invalid-notapdf.pdf", ""},
    {"pdfjs-Brotli-Prototype-FileA.pdf", ""},
    {"pikepdf-graph-encrypted.pdf", ENCRYPTED_MESSAGE},
    {"pypdf-libreoffice-writer-password.pdf", ENCRYPTED_MESSAGE},
    {"qpdf-enc-aes256-R6-userpw-view.pdf", ENCRYPTED_MESSAGE},
};

// Image encodings per page, as Poppler lists them.
std::string encodings(const std::string& path) {
    // Skips the two heading lines; columns 1, 3 and 9 are page, image type and encoding.
    return testenv::run_command("pdfimages -list '" + path + "' | awk 'NR>2 {print $1, $3, $9}'")
        .output;
}

} // namespace

TEST(Corpus, EveryFileGivesACleanOutputOrAClearError) {
    const std::vector<std::string> names = corpus_pdfs();
    if (names.empty())
        GTEST_SKIP() << "shared corpus not found beside the project";
    testenv::TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string in = testenv::corpus_file(name), out = dir.file(name);
        const std::string before = testenv::read_file(in);
        const auto expected_error = refused.find(name);
        try {
            const CompressionResult r = compress_pdf_file(in, out);
            // Reached only when compression returned, so a name from the table of refusals fails
            // here.
            EXPECT_EQ(expected_error, refused.end()) << "compressed a file that must be refused";
            EXPECT_EQ(r.new_size, file_size_of(out));
            const auto check = testenv::run_command("qpdf --check '" + out + "'");
            // Faults inside content streams that the input already had stay as they were.
            const auto input_check = testenv::run_command("qpdf --check '" + in + "'");
            // Warnings count against the output only if the check of the input does not mention
            // content.
            if (input_check.output.find("content") == std::string::npos) {
                EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;
            }
            // qpdf exits with 2 for errors and 3 for warnings alone, so this holds even where
            // warnings are let through.
            EXPECT_NE(check.status, 2) << check.output;
        } catch (const std::exception& e) {
            // An ASSERT returns from the test function, so an unexpected refusal also ends the
            // loop over the remaining files.
            ASSERT_NE(expected_error, refused.end()) << e.what();
            EXPECT_FALSE(std::string(e.what()).empty());
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(expected_error->second, 0), 0u) << e.what();
            EXPECT_FALSE(fs::exists(out));
        }
        EXPECT_EQ(testenv::read_file(in), before) << "the input changed";
    }
}

TEST(Corpus, BilevelScansKeepTheirStoredImages) {
    for (const char* name : {"pdfcpu-HL1396-ccitt-scan-18p.pdf", "pdfjs-issue12963-jbig2.pdf",
                             "pikepdf-jbig2global.pdf", "ocrmypdf-hugemono-35000px-ccitt.pdf",
                             "pdfcpu-jphysiol-scan.pdf"}) {
        SCOPED_TRACE(name);
        const std::string in = testenv::corpus_file(name);
        if (in.empty())
            GTEST_SKIP() << "shared corpus not found beside the project";
        testenv::TempDir dir;
        const std::string out = dir.file("out.pdf");
        compress_pdf_file(in, out);
        // Every CCITT and JBIG2 image is still there as it was; nothing bilevel became JPEG.
        std::string kept_in, kept_out;
        std::istringstream a(encodings(in)), b(encodings(out));
        for (std::string line; std::getline(a, line);)
            if (line.find("ccitt") != std::string::npos || line.find("jbig2") != std::string::npos)
                kept_in += line + "\n";
        for (std::string line; std::getline(b, line);)
            if (line.find("ccitt") != std::string::npos || line.find("jbig2") != std::string::npos)
                kept_out += line + "\n";
        // Without this, two empty listings would compare equal and prove nothing.
        EXPECT_FALSE(kept_in.empty());
        // Order and number of lines count too, so a dropped or re-encoded image shows up.
        EXPECT_EQ(kept_out, kept_in);
    }
}
