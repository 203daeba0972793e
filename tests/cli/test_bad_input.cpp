// Bad inputs and failing writes, through the real command line and through the engine: each
// gives its message, leaves the input as it was and leaves no partial output behind.
#include "document.h"
#include "fixtures.h"
#include "folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

enum class Op { Compress, Split };

struct Case {
    const char* name;
    // Writes "in.pdf" (or whatever the input is) into the folder.
    std::function<void(const testenv::TempDir&)> make;
    Op op;
    // Output argument relative to the folder; empty for the default output.
    std::string output;
    // The exact message, with {in} and {out} standing for the paths; empty when the file
    // must be processed.
    std::string message;
    int pages = 0; // pages the output must have when the file is processed
    // The message only starts with `message`; the library's own words follow.
    bool message_is_prefix = false;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every path under `root` with whether it is a folder; `.part` files show up like any other.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
    return paths;
}

void three_pages(const testenv::TempDir& d) {
    fixtures::numbered_pages(d.file("in.pdf"), 3, 48);
}

void encrypted(const testenv::TempDir& d, fixtures::PdfBuilder::Cipher cipher,
               const std::string& user) {
    fixtures::PdfBuilder b;
    const int img = b.add_raw_image(fixtures::photo(64, 48, 3), "/DeviceRGB");
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
    b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
    b.save_encrypted(d.file("in.pdf"), cipher, user, "owner-secret");
}

// A repairable file: the cross-reference offset points into the middle of nowhere.
void damaged_xref(const testenv::TempDir& d) {
    three_pages(d);
    std::string bytes = testenv::read_file(d.file("in.pdf"));
    const auto at = bytes.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, std::string::npos, "startxref\n123\n%%EOF\n");
    testenv::write_file(d.file("in.pdf"), bytes);
}

// The first half of a file: its objects from the page tree on are gone.
void truncated(const testenv::TempDir& d) {
    fixtures::PdfBuilder b;
    for (int i = 0; i < 3; ++i)
        b.add_page("0 0 m 100 100 l S\n", {});
    b.save(d.file("whole.pdf"));
    const std::string bytes = testenv::read_file(d.file("whole.pdf"));
    fs::remove(d.file("whole.pdf"));
    testenv::write_file(d.file("in.pdf"), bytes.substr(0, bytes.size() / 2));
}

const std::string ENCRYPTED = ENCRYPTED_MESSAGE;
using Cipher = fixtures::PdfBuilder::Cipher;

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"not_a_pdf_compress",
         [](const auto& d) { testenv::write_file(d.file("in.pdf"), "hello, not a PDF\n"); },
         Op::Compress, "out.pdf", "{in} is not a PDF file"},
        {"not_a_pdf_split",
         [](const auto& d) { testenv::write_file(d.file("in.pdf"), "hello, not a PDF\n"); },
         Op::Split, "", "{in} is not a PDF file"},
        {"empty_file_compress", [](const auto& d) { testenv::write_file(d.file("in.pdf"), ""); },
         Op::Compress, "out.pdf", "{in} is empty"},
        {"empty_file_split", [](const auto& d) { testenv::write_file(d.file("in.pdf"), ""); },
         Op::Split, "", "{in} is empty"},
        {"truncated_compress", truncated, Op::Compress, "out.pdf", "{in} is cut short (", 0, true},
        {"truncated_split", truncated, Op::Split, "", "{in} is cut short (", 0, true},
        {"damaged_xref_compress", damaged_xref, Op::Compress, "out.pdf", "", 3},
        {"damaged_xref_split", damaged_xref, Op::Split, "", "", 3},
        {"rc4_user_password_compress", [](const auto& d) { encrypted(d, Cipher::Rc4_128, "u"); },
         Op::Compress, "out.pdf", ENCRYPTED},
        {"aes128_user_password_compress", [](const auto& d) { encrypted(d, Cipher::Aes128, "u"); },
         Op::Compress, "out.pdf", ENCRYPTED},
        {"aes256_user_password_compress", [](const auto& d) { encrypted(d, Cipher::Aes256, "u"); },
         Op::Compress, "out.pdf", ENCRYPTED},
        {"rc4_user_password_split", [](const auto& d) { encrypted(d, Cipher::Rc4_128, "u"); },
         Op::Split, "", ENCRYPTED},
        {"aes256_user_password_split", [](const auto& d) { encrypted(d, Cipher::Aes256, "u"); },
         Op::Split, "", ENCRYPTED},
        {"owner_password_only_compress", [](const auto& d) { encrypted(d, Cipher::Aes256, ""); },
         Op::Compress, "out.pdf", "", 2},
        {"owner_password_only_split", [](const auto& d) { encrypted(d, Cipher::Rc4_128, ""); },
         Op::Split, "", "", 2},
        {"no_pages_compress", [](const auto& d) { fixtures::empty_document(d.file("in.pdf")); },
         Op::Compress, "out.pdf", "", 0},
        {"no_pages_split", [](const auto& d) { fixtures::empty_document(d.file("in.pdf")); },
         Op::Split, "", "", 0},
        {"folder_as_input_compress", [](const auto& d) { fs::create_directory(d.file("in.pdf")); },
         Op::Compress, "out.pdf", "Cannot read the size of {in}: Is a directory"},
        {"folder_as_input_split", [](const auto& d) { fs::create_directory(d.file("in.pdf")); },
         Op::Split, "out", "{in} is a folder, not a PDF file"},
        {"missing_output_folder_compress", three_pages, Op::Compress, "missing/out.pdf",
         "Cannot write {out}: No such file or directory"},
        // The split makes its folder, with any missing parents.
        {"missing_output_folder_split", three_pages, Op::Split, "missing/pages", "", 3},
        {"output_is_a_folder_compress",
         [](const auto& d) {
             three_pages(d);
             fs::create_directory(d.file("out"));
         },
         Op::Compress, "out", "Cannot write {out}: Is a directory"},
        {"read_only_output_compress",
         [](const auto& d) {
             three_pages(d);
             testenv::write_file(d.file("out.pdf"), "kept");
             fs::permissions(d.file("out.pdf"), fs::perms::owner_read);
         },
         Op::Compress, "out.pdf", "Cannot write {out}: the file there is read-only"},
        {"output_folder_is_a_file_split",
         [](const auto& d) {
             three_pages(d);
             testenv::write_file(d.file("out"), "a file in the way");
         },
         Op::Split, "out", "Cannot create folder {out}: Not a directory"},
    };
    return table;
}

class BadInput : public testing::TestWithParam<Case> {};

// What a processed file must give: an output that opens without a password, with the
// input's pages.
void expect_processed(const Case& c, const std::string& out) {
    if (c.op == Op::Compress) {
        PdfDocument doc = open_pdf(out);
        EXPECT_FALSE(doc.is_encrypted());
        EXPECT_EQ(doc.page_count(), c.pages);
        return;
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        ++files;
        PdfDocument doc = open_pdf(entry.path().string());
        EXPECT_FALSE(doc.is_encrypted());
        EXPECT_EQ(doc.page_count(), 1);
    }
    EXPECT_EQ(files, c.pages);
}

// Runs the case once through the engine and once through the command line.
TEST_P(BadInput, GivesItsMessageAndLeavesNoTrace) {
    const Case& c = GetParam();
    for (const bool command_line : {false, true}) {
        SCOPED_TRACE(command_line ? "command line" : "engine");
        testenv::TempDir dir;
        c.make(dir);
        const std::string in = dir.file("in.pdf");
        const std::string out = c.output.empty() ? dir.file("in_split") : dir.file(c.output);
        const bool input_is_file = fs::is_regular_file(in);
        const std::string before = input_is_file ? testenv::read_file(in) : "";
        const std::set<std::string> paths_before = tree(dir.path());

        std::string error;
        bool failed = false;
        if (command_line) {
            const std::string args = (c.op == Op::Compress ? "--compress '" : "--split '") + in +
                                     "'" + (c.output.empty() ? "" : " '" + out + "'");
            const auto r = testenv::run_command("'" FOLVANE_BINARY "' " + args);
            EXPECT_EQ(r.status, 0) << r.output;
            const std::string prefix =
                c.op == Op::Compress ? "Error during compression: " : "Error during splitting: ";
            const auto at = r.output.find(prefix);
            failed = at != std::string::npos;
            if (failed)
                error = r.output.substr(at + prefix.size(),
                                        r.output.find('\n', at) - at - prefix.size());
            else
                EXPECT_NE(r.output.find("Successful!"), std::string::npos) << r.output;
        } else {
            try {
                if (c.op == Op::Compress)
                    compress_pdf_file(in, out);
                else
                    split_pdf_file(in, c.output.empty() ? std::nullopt
                                                        : std::optional<std::string>(out));
            } catch (const std::exception& e) {
                failed = true;
                error = e.what();
            }
        }

        if (c.message.empty()) {
            EXPECT_FALSE(failed) << error;
            if (!failed)
                expect_processed(c, out);
        } else {
            const std::string expected =
                replace_all(replace_all(c.message, "{in}", in), "{out}", out);
            if (c.message_is_prefix) {
                EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
            } else {
                EXPECT_EQ(error, expected);
            }
            // Nothing new, except the split's own folder, which it makes before it opens
            // the input and which stays empty.
            std::set<std::string> paths_after = tree(dir.path());
            if (c.op == Op::Split && fs::is_directory(out) && fs::is_empty(out))
                paths_after.erase(out + "/");
            EXPECT_EQ(paths_after, paths_before);
        }
        for (const std::string& path : tree(dir.path()))
            EXPECT_EQ(path.find(".part"), std::string::npos) << "temporary file left: " << path;
        if (input_is_file) {
            EXPECT_EQ(testenv::read_file(in), before) << "the input changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A full disk, as a file-size limit on the process: the write fails with the system's
// message, the temporary file is removed and nothing is left at the output path.
TEST(FullDisk, WriteFailsCleanly) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "compress");
        testenv::TempDir dir;
        fixtures::noise_pages(dir.file("in.pdf"), 2);
        const std::string in = dir.file("in.pdf"), out = dir.file(split ? "pages" : "out.pdf");
        if (split)
            fs::create_directory(out);
        const std::string before = testenv::read_file(in);
        // SIGXFSZ ignored, so the write returns EFBIG instead of killing the process; the
        // limit is in 512-byte blocks under sh, far below one page of noise.
        const auto r = testenv::run_command("trap '' XFSZ; ulimit -f 64; '" FOLVANE_BINARY "' " +
                                            std::string(split ? "--split '" : "--compress '") + in +
                                            "' '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(split ? "Error during splitting: " : "Error during compression: "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
        EXPECT_EQ(testenv::read_file(in), before);
        if (split) {
            EXPECT_TRUE(fs::is_empty(out));
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
        for (const std::string& path : tree(dir.path()))
            EXPECT_EQ(path.find(".part"), std::string::npos) << "temporary file left: " << path;
    }
}

} // namespace
