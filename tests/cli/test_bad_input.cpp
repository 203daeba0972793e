// Bad inputs and failing writes, through the real command line and through the engine: each
// gives its message, leaves the input as it was and leaves no partial output behind.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "hostile.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Hostile files must not make the program reserve more than 2 GB or use more than a minute
// of processor time. The sanitizers reserve terabytes of shadow memory up front and slow
// everything down, so their builds run without the limits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ADDRESS_SPACE_LIMIT ""
#else
#define ADDRESS_SPACE_LIMIT "prlimit --as=2147483648 --cpu=60 -- "
// Peak memory is the sanitizers' own in their builds.
#define MEMORY_GOAL_CHECKED
#endif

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
    bool strip = false; // compress with --strip
    // Held to the peak memory goal. A document of many pages is not yet: its objects cost
    // about 6 KB a page, over the goal from some 50,000 pages; the address-space limit still
    // bounds it.
    bool within_memory_goal = true;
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

// The same compression gives the same bytes but for the /ID, which differs from run to run.
std::string without_id(std::string pdf) {
    for (size_t at = pdf.find("/ID"); at != std::string::npos; at = pdf.find("/ID", at + 3))
        for (size_t i = at; i < pdf.size() && pdf[i] != ']'; ++i)
            pdf[i] = ' ';
    return pdf;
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

void write_input(const testenv::TempDir& d, const std::string& bytes) {
    testenv::write_file(d.file("in.pdf"), bytes);
}

// Far deeper or longer than any real document goes (a long manual's outline has thousands of
// entries).
void reference_chain(const testenv::TempDir& d) {
    write_input(d, hostile::reference_chain(100'000));
}
void form_chain(const testenv::TempDir& d, size_t length, bool twice) {
    write_input(d, hostile::form_chain(length, twice));
}
void deep_page_tree(const testenv::TempDir& d) {
    write_input(d, hostile::deep_page_tree(1000));
}
void flat_outline(const testenv::TempDir& d) {
    write_input(d, hostile::flat_outline(40'000));
}
void lying_length(const testenv::TempDir& d, const std::string& length) {
    write_input(d, hostile::lying_length(length));
}
// Costly only if the work follows what the file claims: pages found from the root of the
// page tree one by one, a gigabyte of content in a megabyte of Flate, 150-megapixel
// progressive JPEGs (1.2 GB of coefficients each, one of them on ten pages), and a JPEG
// followed by 3.5 GB of zeros under Flate.
void one_line_pages(const testenv::TempDir& d, size_t count) {
    write_input(d, hostile::one_line_pages(count));
}
void content_bomb(const testenv::TempDir& d, const std::string& unit) {
    write_input(d, hostile::content_bomb(unit, size_t{1} << 30));
}
void huge_jpegs(const testenv::TempDir& d) {
    write_input(d, hostile::huge_progressive_jpegs(12'240)); // just under 150 megapixels
}
void jpeg_in_flate_bomb(const testenv::TempDir& d) {
    write_input(d, hostile::jpeg_in_flate_bomb(fixtures::encode_jpeg(fixtures::photo(64, 48, 3)),
                                               64, 48, size_t{3584} << 20));
}

// An 81-megapixel image whose stream holds a sixteenth of its rows: made up, the rest would
// be decoded, encoded losslessly and recompressed at the full size.
void image_data_cut_short(const testenv::TempDir& d) {
    write_input(d, hostile::rgb_image(9000, 9000, "/FlateDecode",
                                      hostile::flate_bomb("", "\x80\x40\x20", size_t{16} << 20)));
}

std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i));
    return out;
}

// A real JPEG 2000 codestream of `tiles` x `tiles` tiles of 512 x 512 flat pixels, each
// tile the same few bytes: 151 megapixels in a few tens of kilobytes for 24 x 24.
std::string tiled_jpx(int tiles) {
    constexpr int SIDE = 512; // the encoder's tile size
    fixtures::Samples flat{SIDE, SIDE, 3, std::string(size_t{SIDE} * SIDE * 3, '\x80')};
    const std::string file = fixtures::encode_jpx(flat);
    const std::string one = file.substr(file.find("\xFF\x4F\xFF\x51")); // the codestream
    const auto sot = one.find("\xFF\x90"), eoc = one.rfind("\xFF\xD9");
    EXPECT_TRUE(sot != std::string::npos && eoc != std::string::npos);
    std::string jpx = one.substr(0, sot);
    const std::string side = big_endian(static_cast<std::uint32_t>(SIDE * tiles), 4);
    jpx.replace(8, 4, side);  // Xsiz
    jpx.replace(12, 4, side); // Ysiz
    const std::string part = one.substr(sot, eoc - sot);
    for (int t = 0; t < tiles * tiles; ++t)
        jpx += part.substr(0, 4) + big_endian(static_cast<std::uint32_t>(t), 2) +
               big_endian(static_cast<std::uint32_t>(part.size()), 4) + part.substr(10);
    return jpx + "\xFF\xD9";
}

const std::string ENCRYPTED = ENCRYPTED_MESSAGE;
const std::string TOO_DEEP = "{in} is too deeply nested to process";
const std::string PAGE_TREE_LOOPS = "{in} is damaged: its page tree loops back on itself";
const std::string NOT_A_PAGE = "{in} is damaged: its page tree holds something that is not a page";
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
         Op::Compress, "out.pdf", "{in} is a folder, not a PDF file"},
        // Read for ever, or waited on for ever, if they were opened as files.
        {"fifo_as_input_compress", [](const auto& d) { mkfifo(d.file("in.pdf").c_str(), 0600); },
         Op::Compress, "out.pdf", "{in} is not a regular file"},
        {"fifo_as_input_split", [](const auto& d) { mkfifo(d.file("in.pdf").c_str(), 0600); },
         Op::Split, "out", "{in} is not a regular file"},
        {"device_as_input_compress",
         [](const auto& d) { fs::create_symlink("/dev/zero", d.file("in.pdf")); }, Op::Compress,
         "out.pdf", "{in} is not a regular file"},
        {"device_as_input_split",
         [](const auto& d) { fs::create_symlink("/dev/zero", d.file("in.pdf")); }, Op::Split, "out",
         "{in} is not a regular file"},
        // Structures whose depth or number of paths the file decides.
        {"reference_chain_compress", reference_chain, Op::Compress, "out.pdf", TOO_DEEP},
        {"reference_chain_split", reference_chain, Op::Split, "", TOO_DEEP},
        {"form_chain_compress", [](const auto& d) { form_chain(d, 20'000, false); }, Op::Compress,
         "out.pdf", "", 1},
        {"form_chain_split", [](const auto& d) { form_chain(d, 20'000, false); }, Op::Split, "", "",
         1},
        {"forms_drawing_the_next_twice_compress", [](const auto& d) { form_chain(d, 30, true); },
         Op::Compress, "out.pdf", "", 1},
        {"forms_drawing_the_next_twice_split", [](const auto& d) { form_chain(d, 30, true); },
         Op::Split, "", "", 1},
        {"deep_page_tree_compress", deep_page_tree, Op::Compress, "out.pdf", TOO_DEEP},
        // Parts are copied by qpdf, whose page walk has no such limit: the page is written.
        {"deep_page_tree_split", deep_page_tree, Op::Split, "", "", 1},
        {"flat_outline_compress", flat_outline, Op::Compress, "out.pdf", "", 1},
        {"flat_outline_split", flat_outline, Op::Split, "", "", 1},
        // Page trees that lead nowhere are said of the input, whatever the library's words.
        {"page_tree_cycle_compress",
         [](const auto& d) { write_input(d, hostile::page_tree_cycle()); }, Op::Compress, "out.pdf",
         PAGE_TREE_LOOPS},
        {"page_tree_cycle_split", [](const auto& d) { write_input(d, hostile::page_tree_cycle()); },
         Op::Split, "", PAGE_TREE_LOOPS},
        {"object_stream_without_the_page_compress",
         [](const auto& d) { write_input(d, hostile::object_stream_without_the_page()); },
         Op::Compress, "out.pdf", NOT_A_PAGE},
        {"object_stream_without_the_page_split",
         [](const auto& d) { write_input(d, hostile::object_stream_without_the_page()); },
         Op::Split, "", NOT_A_PAGE},
        {"page_behind_long_reference_chain_compress",
         [](const auto& d) { write_input(d, hostile::page_behind_references(20)); }, Op::Compress,
         "out.pdf", NOT_A_PAGE},
        {"page_behind_long_reference_chain_split",
         [](const auto& d) { write_input(d, hostile::page_behind_references(20)); }, Op::Split, "",
         NOT_A_PAGE},
        // A short chain is followed; qpdf cannot linearise the page it leads to, and the file
        // is written plain.
        {"page_behind_short_reference_chain_compress",
         [](const auto& d) { write_input(d, hostile::page_behind_references(5)); }, Op::Compress,
         "out.pdf", "", 1},
        {"page_behind_short_reference_chain_split",
         [](const auto& d) { write_input(d, hostile::page_behind_references(5)); }, Op::Split, "",
         "", 1},
        // Lengths that compression repairs, and so must the split.
        {"negative_length_compress", [](const auto& d) { lying_length(d, "-100"); }, Op::Compress,
         "out.pdf", "", 1},
        {"negative_length_split", [](const auto& d) { lying_length(d, "-100"); }, Op::Split, "", "",
         1},
        {"length_of_missing_object_compress", [](const auto& d) { lying_length(d, "99 0 R"); },
         Op::Compress, "out.pdf", "", 1},
        {"length_of_missing_object_split", [](const auto& d) { lying_length(d, "99 0 R"); },
         Op::Split, "", "", 1},
        {"fifty_thousand_pages_compress", [](const auto& d) { one_line_pages(d, 50'000); },
         Op::Compress, "out.pdf", "", 50'000, false, false, false},
        {"thousands_of_pages_split", [](const auto& d) { one_line_pages(d, 3'000); }, Op::Split, "",
         "", 3'000},
        {"whitespace_bomb_compress", [](const auto& d) { content_bomb(d, " "); }, Op::Compress,
         "out.pdf", "", 1},
        {"whitespace_bomb_split", [](const auto& d) { content_bomb(d, " "); }, Op::Split, "", "",
         1},
        {"operator_bomb_compress", [](const auto& d) { content_bomb(d, "q Q "); }, Op::Compress,
         "out.pdf", "", 1},
        {"operator_bomb_split", [](const auto& d) { content_bomb(d, "q Q "); }, Op::Split, "", "",
         1},
        {"huge_progressive_jpegs_compress", huge_jpegs, Op::Compress, "out.pdf", "", 13},
        {"huge_progressive_jpegs_split", huge_jpegs, Op::Split, "", "", 13},
        {"jpeg_in_flate_bomb_compress", jpeg_in_flate_bomb, Op::Compress, "out.pdf", "", 1},
        {"jpeg_in_flate_bomb_split", jpeg_in_flate_bomb, Op::Split, "", "", 1},
        {"image_data_cut_short_compress", image_data_cut_short, Op::Compress, "out.pdf", "", 1},
        // --strip reads the XMP packet and lexes every content stream for the names it uses:
        // a packet of many Thumbnails elements, one that unpacks to 1.5 GB, a gigabyte-long
        // string and 4 GB of whitespace in a content stream.
        {"xmp_of_unclosed_thumbnails_strip",
         [](const auto& d) {
             write_input(d, hostile::with_xmp(hostile::flate_bomb("<x:xmpmeta>", "<xmp:Thumbnails>",
                                                                  300'000 * 16)));
         },
         Op::Compress, "out.pdf", "", 1, false, true},
        {"xmp_of_closed_thumbnails_strip",
         [](const auto& d) {
             write_input(d,
                         hostile::with_xmp(hostile::flate_bomb(
                             "<x:xmpmeta>", "<xmp:Thumbnails>a</xmp:Thumbnails>", 300'000 * 35)));
         },
         Op::Compress, "out.pdf", "", 1, false, true},
        {"xmp_bomb_strip",
         [](const auto& d) {
             write_input(
                 d, hostile::with_xmp(hostile::flate_bomb("<x:xmpmeta>", " ", size_t{1536} << 20)));
         },
         Op::Compress, "out.pdf", "", 1, false, true},
        {"xmp_bomb_split",
         [](const auto& d) {
             write_input(
                 d, hostile::with_xmp(hostile::flate_bomb("<x:xmpmeta>", " ", size_t{1536} << 20)));
         },
         Op::Split, "", "", 1},
        {"gigabyte_string_strip",
         [](const auto& d) {
             write_input(d, hostile::content_bomb("a", size_t{1} << 30, "/G0 gs (",
                                                  "/ExtGState << /G0 << /CA 1 >> /G1 << >> >>"));
         },
         Op::Compress, "out.pdf", "", 1, false, true},
        {"whitespace_bomb_strip",
         [](const auto& d) {
             write_input(d, hostile::content_bomb(" ", size_t{4} << 30, "/G0 gs",
                                                  "/ExtGState << /G0 << /CA 1 >> /G1 << >> >>"));
         },
         Op::Compress, "out.pdf", "", 1, false, true},
        // 151 megapixels of JPEG 2000: decoded at a reduced level where the dictionary tells
        // its size, and never whole by MuPDF (1.8 GB of samples) where it claims 64 x 64.
        {"jpx_of_144_megapixels_compress",
         [](const auto& d) {
             write_input(d, hostile::rgb_image(12'288, 12'288, "/JPXDecode", tiled_jpx(24)));
         },
         Op::Compress, "out.pdf", "", 1},
        {"jpx_declared_smaller_than_it_is_compress",
         [](const auto& d) {
             write_input(d, hostile::rgb_image(64, 64, "/JPXDecode", tiled_jpx(24)));
         },
         Op::Compress, "out.pdf", "", 1},
        // Cleaning loads the fonts a page uses: a TrueType program and a ToUnicode map that
        // unpack to 2 GB each. The page is written with its content as stored.
        {"font_program_bomb_compress",
         [](const auto& d) { write_input(d, hostile::font_bomb(false, size_t{2} << 30)); },
         Op::Compress, "out.pdf", "", 1},
        {"to_unicode_bomb_compress",
         [](const auto& d) { write_input(d, hostile::font_bomb(true, size_t{2} << 30)); },
         Op::Compress, "out.pdf", "", 1},
        {"font_program_bomb_split",
         [](const auto& d) { write_input(d, hostile::font_bomb(false, size_t{2} << 30)); },
         Op::Split, "", "", 1},
        // 32 colourants whose tint transform claims 2^32 samples: the image stays as stored.
        {"devicen_tint_transform_bomb_compress",
         [](const auto& d) { write_input(d, hostile::devicen_image(32, 2)); }, Op::Compress,
         "out.pdf", "", 1},
        {"devicen_tint_transform_bomb_split",
         [](const auto& d) { write_input(d, hostile::devicen_image(32, 2)); }, Op::Split, "", "",
         1},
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
        const PdfInfo info = inspect_pdf(out);
        EXPECT_FALSE(info.encrypted);
        EXPECT_EQ(info.page_count, c.pages);
        return;
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        ++files;
        const PdfInfo info = inspect_pdf(entry.path().string());
        EXPECT_FALSE(info.encrypted);
        EXPECT_EQ(info.page_count, 1);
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
                                     "'" + (c.output.empty() ? "" : " '" + out + "'") +
                                     (c.strip ? " --strip" : "");
            const auto r = testenv::run_command(ADDRESS_SPACE_LIMIT "'" FOLVANE_BINARY "' " + args);
            EXPECT_EQ(r.status, 0) << r.output;
#ifdef MEMORY_GOAL_CHECKED
            // A limit the run met by failing an allocation and carrying on would hide a
            // read that grows with what the file claims: the peak stays within the goal.
            rusage children{};
            getrusage(RUSAGE_CHILDREN, &children);
            const std::int64_t input_bytes =
                input_is_file ? static_cast<std::int64_t>(before.size()) : 0;
            if (c.within_memory_goal) {
                EXPECT_LE(std::int64_t{children.ru_maxrss} * 1024, (300LL << 20) + input_bytes)
                    << "peak resident memory of the run";
            }
#endif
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
                    compress_pdf_file(in, out, DEFAULT_PRESET, std::nullopt, nullptr, {c.strip});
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

// Image data that disagrees with the size its dictionary declares is drawn by readers as no
// recompressed copy would be (a 400 x 300 JPEG declared 1 x 1 as a flat colour): it stays as
// stored, byte for byte.
TEST(LyingImages, StayAsStored) {
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(400, 300, 3));
    const struct {
        const char* name;
        int width, height;
        std::string data;
        const char* filter;
    } rows[] = {
        {"JPEG declared 1 x 1", 1, 1, jpeg, "/DCTDecode"},
        {"JPEG declared 2^31 - 1 wide", 2147483647, 300, jpeg, "/DCTDecode"},
        {"JPEG inside Flate, declared 1 x 1", 1, 1, hostile::flate(jpeg),
         "[/FlateDecode /DCTDecode]"},
        {"JPEG 2000 of 1024 x 1024 declared 64 x 64", 64, 64, tiled_jpx(2), "/JPXDecode"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        testenv::write_file(in, hostile::rgb_image(row.width, row.height, row.filter, row.data));
        compress_pdf_file(in, out, "high");
        EXPECT_NE(testenv::read_file(out).find(row.data), std::string::npos)
            << "the image was replaced";
    }
}

// Pages that share one resource dictionary of all the document's images: each part holds
// what its own pages draw, so its size follows its pages, not the document's.
TEST(SharedResources, APartHoldsWhatItsPagesDraw) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    testenv::write_file(in, hostile::shared_resources(300)); // 300 images of 3 KB
    const SplitResult pages = split_pdf_file(in, dir.file("pages"));
    const std::vector<std::string> parts = split_pdf_by_ranges(in, {{1, 10}, {11, 300}});
    ASSERT_EQ(pages.created_files.size(), 300u);
    for (const std::string& page : {pages.created_files[0], pages.created_files[299]}) {
        SCOPED_TRACE(page);
        EXPECT_LT(file_size_of(page), 12 * 1024);
        render::expect_same_page(
            page, 0, in, page == pages.created_files[0] ? 0 : 299, 60.0, 50,
            {render::Reader::MuPDF, render::Reader::Poppler, render::Reader::Ghostscript});
    }
    EXPECT_LT(file_size_of(parts[0]), 50 * 1024);
    render::expect_same_page(
        parts[0], 9, in, 9, 60.0, 50,
        {render::Reader::MuPDF, render::Reader::Poppler, render::Reader::Ghostscript});
}

// A link that gives the input the name of one of its own parts: that part is written under
// another name, the input stays as it was, and the report says so. Every kind of split.
TEST(PartNames, NeverTheInput) {
    const struct {
        const char* kind;
        const char* own_name; // the first part's name, which the input file has
        std::function<std::vector<std::string>(const std::string&, const std::string&)> split;
        const char* arguments; // after the input and the folder
    } rows[] = {
        {"pages", "link_page_1.pdf",
         [](const std::string& in, const std::string& out) {
             return split_pdf_file(in, out).created_files;
         },
         ""},
        {"ranges", "link_part_1_p1_p2.pdf",
         [](const std::string& in, const std::string& out) {
             return split_pdf_by_ranges(in, {{1, 2}, {3, 4}}, out);
         },
         " --ranges 1-2,3-4"},
        {"size", "link_part_1_p1_p4.pdf",
         [](const std::string& in, const std::string& out) {
             std::vector<std::string> paths;
             for (const SizedPart& part : split_pdf_by_size(in, 100 * BYTES_PER_MB, out))
                 paths.push_back(part.path);
             return paths;
         },
         " --max-mb 100"},
    };
    for (const auto& row : rows) {
        for (const bool command_line : {false, true}) {
            SCOPED_TRACE(std::string(row.kind) + (command_line ? ", command line" : ", engine"));
            testenv::TempDir dir;
            const std::string real = dir.file(row.own_name);
            fixtures::numbered_pages(real, 4);
            const std::string before = testenv::read_file(real);
            fs::create_symlink(row.own_name, dir.file("link.pdf"));
            const std::string other =
                name_stem(row.own_name) + " (2)" + name_extension(row.own_name);
            if (command_line) {
                const auto r = testenv::run_command(
                    ADDRESS_SPACE_LIMIT "'" FOLVANE_BINARY "' --split '" + dir.file("link.pdf") +
                    "' '" + dir.path() + "'" + row.arguments);
                EXPECT_NE(r.output.find(" Renamed:     " + other + " (" + row.own_name +
                                        " is the input file)\n"),
                          std::string::npos)
                    << r.output;
            } else {
                const std::vector<std::string> written =
                    row.split(dir.file("link.pdf"), dir.path());
                ASSERT_FALSE(written.empty());
                EXPECT_EQ(written.front(), dir.file(other));
            }
            EXPECT_EQ(testenv::read_file(real), before) << "the input was replaced";
            EXPECT_EQ(render::page_count(dir.file(other)), row.kind == std::string("size")     ? 4
                                                           : row.kind == std::string("ranges") ? 2
                                                                                               : 1);
        }
    }
}

// A 255-byte input name, the most the file system takes: the folder's and the parts' names
// keep their numbers and extension and cut the stem short.
TEST(PartNames, LongInputNamesAreCutToFit) {
    testenv::TempDir dir;
    // Two-byte characters, so that a cut could fall inside one.
    std::string stem;
    while (stem.size() < 248)
        stem += "\xc3\xa9";
    stem += "abc";
    const std::string in = dir.file(stem + ".pdf");
    ASSERT_EQ(path_file_name(in).size(), 255u);
    fixtures::numbered_pages(in, 3);
    const auto r =
        testenv::run_command(ADDRESS_SPACE_LIMIT "'" FOLVANE_BINARY "' --split '" + in + "'");
    ASSERT_NE(r.output.find("Splitting Successful!"), std::string::npos) << r.output;
    const SplitResult pages = split_pdf_file(in);
    const std::vector<std::string> parts = split_pdf_by_ranges(in, {{1, 1}, {2, 3}});
    ASSERT_EQ(pages.created_files.size(), 3u);
    ASSERT_EQ(parts.size(), 2u);
    for (const std::string& path :
         {pages.output_dir, pages.created_files[2], path_folder(parts[1]), parts[1]}) {
        SCOPED_TRACE(path);
        const std::string name = path_file_name(path);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.rfind(stem.substr(0, 100), 0), 0u);
        EXPECT_EQ(static_cast<unsigned char>(name[name.find_last_of('\xc3') + 1]), 0xa9);
    }
    EXPECT_EQ(path_file_name(pages.created_files[2])
                  .substr(path_file_name(pages.created_files[2]).size() - 11),
              "_page_3.pdf");
    EXPECT_EQ(path_file_name(parts[1]).substr(path_file_name(parts[1]).size() - 17),
              "_part_2_p2_p3.pdf");
    EXPECT_EQ(render::page_count(parts[1]), 2);
}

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

// A disk that fills up, as a small file system of its own: every kind of write says which
// output failed and why (the copy of an input already small enough too), and leaves nothing.
// Mounting needs the right to; without it the test is skipped.
TEST(FullDisk, TheMessageNamesTheOutputAndTheReason) {
    testenv::TempDir dir;
    const std::string full = dir.file("full");
    fs::create_directory(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=200k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{full};
    const std::string in = dir.file("in.pdf");
    fixtures::noise_pages(in, 3); // over 100 KB a page, however it is compressed
    ASSERT_GT(fs::file_size(in), 200u * 1024);
    const std::string before = testenv::read_file(in);
    const std::string no_space = ": No space left on device";
    struct Row {
        const char* name;
        std::function<void()> run;
        std::string message_start;
    } rows[] = {
        {"compression", [&] { compress_pdf_file(in, full + "/out.pdf"); },
         "Cannot write " + full + "/out.pdf" + no_space},
        {"copy of a file under the target",
         [&] { compress_pdf_file(in, full + "/copy.pdf", "medium", 100.0); },
         "Cannot write " + full + "/copy.pdf" + no_space},
        {"split", [&] { split_pdf_file(in, full + "/pages"); },
         "Cannot write " + full + "/pages/in_page_"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        try {
            row.run();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error.substr(0, row.message_start.size()), row.message_start) << error;
        EXPECT_EQ(error.substr(error.size() - std::min(error.size(), no_space.size())), no_space)
            << error;
        for (const std::string& path : tree(full))
            EXPECT_EQ(path.find(".part"), std::string::npos) << "temporary file left: " << path;
        EXPECT_FALSE(fs::exists(full + "/out.pdf"));
        EXPECT_FALSE(fs::exists(full + "/copy.pdf"));
        EXPECT_EQ(testenv::read_file(in), before);
    }
}

// Compresses and splits (by `ranges`, into `parts`) the folder's in.pdf with `program`, once as
// usual and once in a mount namespace of its own after `mount` (a shell command), and expects
// the same files from both.
void expect_the_same_files_after(const std::string& mount, const testenv::TempDir& dir,
                                 const std::string& program, const std::string& ranges,
                                 const std::vector<std::string>& parts) {
    const std::string cd = "cd '" + dir.path() + "' && ";
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "compression");
        // The output's name, then what comes after it.
        const auto command = [&](const std::string& out) {
            return program + (split ? " --split in.pdf " + out + " --ranges " + ranges
                                    : " --compress in.pdf " + out + ".pdf");
        };
        auto r = testenv::run_command(cd + command("as_usual"));
        ASSERT_EQ(r.status, 0) << r.output;
        r = testenv::run_command(cd + "unshare -m sh -c '" + mount + " && " +
                                 command("namespaced") + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("Error"), std::string::npos) << r.output;
        for (const std::string& name : split ? parts : std::vector<std::string>{".pdf"})
            EXPECT_TRUE(without_id(testenv::read_file(dir.file("as_usual" + name))) ==
                        without_id(testenv::read_file(dir.file("namespaced" + name))))
                << name;
    }
}

// A rewrite too large to keep in memory waits in an unnamed scratch file in /tmp; where /tmp
// has no room, it stays in memory and the result is the same file. /tmp is a full file system
// of the program's own, in a mount namespace; without the right to make one the test is skipped.
TEST(FullDisk, AFullScratchDiskKeepsTheWorkInMemory) {
    if (testenv::run_command("unshare -m true").status != 0)
        GTEST_SKIP() << "cannot make a mount namespace here";
    testenv::TempDir dir;
    testenv::write_file(dir.file("in.pdf"), hostile::one_line_pages(25'000)); // 7 MB rewritten
    // A copy beside the input: the program's own folder may be under /tmp too. The working
    // folder stays reachable under the new /tmp, and the copy in it.
    fs::copy_file(FOLVANE_BINARY, dir.file("folvane"));
    expect_the_same_files_after("mount -t tmpfs -o size=64k tmpfs /tmp", dir, "./folvane",
                                "1-10,11-", {"/in_part_1_p1_p10.pdf", "/in_part_2_p11_p25000.pdf"});
}

// Where /proc is not mounted an unnamed file cannot be linked in: outputs are written under
// their temporary names, as on systems without unnamed files, and come out the same. The test
// hides /proc in a mount namespace, and is skipped without the right to make one.
TEST(UnnamedFiles, WithoutProcOutputsAreWrittenByName) {
    if (testenv::run_command("unshare -m true").status != 0)
        GTEST_SKIP() << "cannot make a mount namespace here";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers read their options and the process's threads from /proc.
    GTEST_SKIP() << "the sanitizers need /proc";
#endif
    testenv::TempDir dir;
    fixtures::numbered_pages(dir.file("in.pdf"), 6, 48);
    expect_the_same_files_after("mount -t tmpfs tmpfs /proc", dir, FOLVANE_BINARY, "1-2,3-",
                                {"/in_part_1_p1_p2.pdf", "/in_part_2_p3_p6.pdf"});
    for (const std::string& path : tree(dir.path()))
        EXPECT_EQ(path_file_name(path).rfind('.', 0), std::string::npos)
            << "hidden file left: " << path;
}

// SIGINT, SIGTERM and SIGHUP part-way through a compression or a split end the program with
// that signal's status and leave no temporary file, and a file already at the output path stays as
// it was. The signal comes at several moments, so that some find a temporary file to remove.
TEST(Signals, EndTheProgramWithoutLeavingTemporaryFiles) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    fixtures::numbered_pages(in, 400, 48);
    const std::string input = testenv::read_file(in);
    int interrupted = 0;
    for (const bool split : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            for (const int delay_ms : {100, 500}) {
                SCOPED_TRACE(std::string(split ? "split" : "compress") + ", signal " +
                             std::to_string(signal) + " after " + std::to_string(delay_ms) + " ms");
                const std::string out = dir.file(split ? "pages" : "out.pdf");
                fs::remove_all(out);
                if (!split)
                    testenv::write_file(out, "what was there before");
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    const int null = open("/dev/null", O_WRONLY);
                    dup2(null, 1);
                    dup2(null, 2);
                    execl(FOLVANE_BINARY, FOLVANE_BINARY, split ? "--split" : "--compress",
                          in.c_str(), out.c_str(), static_cast<char*>(nullptr));
                    _exit(127);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                kill(child, signal);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                // Stopped at its next step (the shell's status for the signal), or ended by
                // the signal itself where it came before the run could take it.
                const bool stopped = WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal;
                if (WIFSIGNALED(status) || stopped) {
                    if (WIFSIGNALED(status)) {
                        EXPECT_EQ(WTERMSIG(status), signal);
                    }
                    ++interrupted;
                    if (!split) {
                        EXPECT_EQ(testenv::read_file(out), "what was there before");
                    }
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 0); // done before the signal came
                }
                for (const std::string& path : tree(dir.path()))
                    EXPECT_EQ(path_file_name(path).rfind('.', 0), std::string::npos)
                        << "hidden file left: " << path;
                EXPECT_EQ(testenv::read_file(in), input);
            }
        }
    }
    EXPECT_GT(interrupted, 0) << "every run ended before its signal";
}

// SIGKILL cannot be caught: what a killed compression leaves is whatever the file system holds
// at that moment. Killed at ten random moments spread over a run, it leaves the folder with the
// old output or the whole new one, and no temporary file. A target out of reach runs every
// step of the ladder, each writing the file again, which is where a named temporary file
// would wait longest.
TEST(Signals, AKilledRunLeavesTheOldOutputOrTheWholeNewOne) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    fixtures::numbered_pages(in, 100, 96);
    const std::string before = "what was there before";
    const auto start = [&] {
        testenv::write_file(out, before);
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(FOLVANE_BINARY, FOLVANE_BINARY, "--compress", in.c_str(), out.c_str(),
                  "--target-mb", "0.01", static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    };
    const auto began = std::chrono::steady_clock::now();
    const pid_t whole_run = start();
    ASSERT_GE(whole_run, 0);
    int status = 0;
    ASSERT_EQ(waitpid(whole_run, &status, 0), whole_run);
    const auto duration = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string complete = without_id(testenv::read_file(out));
    ASSERT_NE(complete, before);

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> within_tenth(0.0, 1.0);
    int killed = 0;
    for (int tenth = 0; tenth < 10; ++tenth) {
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            duration * ((tenth + within_tenth(random)) / 10));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " +
                     std::to_string(delay.count()) + " us of a " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
                     " ms run");
        const pid_t child = start();
        ASSERT_GE(child, 0);
        std::this_thread::sleep_for(delay);
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status))
            ++killed;
        EXPECT_EQ(testenv::files_in(dir.path()), (std::vector<std::string>{"in.pdf", "out.pdf"}));
        const std::string left = testenv::read_file(out);
        EXPECT_TRUE(left == before || without_id(left) == complete)
            << "out.pdf holds " << left.size() << " bytes";
    }
    EXPECT_GT(killed, 0) << "every run ended before it was killed";
}

} // namespace
