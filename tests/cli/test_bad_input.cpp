// Bad inputs and failing writes, through the real command line and through the engine: each
// gives its message, leaves the input as it was and leaves no partial output behind.
#include "document.h"
#include "fixtures.h"
#include "folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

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

// Writes `objects` as objects 1, 2, … with a correct cross-reference table; object 1 is the
// catalog.
void write_objects(const std::string& path, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    testenv::write_file(path, out);
}

std::string stream_object(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// A PDF whose objects 1 to 4 are the catalog (with `catalog_extra` entries), the page tree,
// one page with `resources` and its content `content` (of `length`, by default its true
// one); `more` follows from object 5 on.
void hand_made(const std::string& path, const std::string& content, const std::string& resources,
               const std::vector<std::string>& more, const std::string& catalog_extra = "",
               const std::string& length = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " +
            resources + " >> >>",
        "<< /Length " + (length.empty() ? std::to_string(content.size()) : length) +
            " >>\nstream\n" + content + "\nendstream"};
    objects.insert(objects.end(), more.begin(), more.end());
    write_objects(path, objects);
}

std::string form(const std::string& content, const std::string& xobjects) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " +
           xobjects + " >> >> /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
}

std::string ref(size_t num) {
    return std::to_string(num) + " 0 R";
}

// Objects that each hold a reference to the next, hung from the catalog: deeper than any
// real document goes.
void reference_chain(const testenv::TempDir& d) {
    constexpr size_t LENGTH = 100'000;
    std::vector<std::string> chain;
    for (size_t i = 0; i < LENGTH; ++i)
        chain.push_back("<< /Next " + ref(6 + i) + " >>");
    chain.back() = "<< /End true >>";
    hand_made(d.file("in.pdf"), "0 0 m 10 10 l S", "", chain, "/Chain 5 0 R");
}

// Forms each drawing the next one: `twice` draws it under two names, which doubles the
// paths through the forms at every level.
void form_chain(const testenv::TempDir& d, size_t length, bool twice) {
    std::vector<std::string> forms;
    for (size_t i = 0; i + 1 < length; ++i)
        forms.push_back(twice ? form("/A Do /B Do", "/A " + ref(6 + i) + " /B " + ref(6 + i))
                              : form("/F Do", "/F " + ref(6 + i)));
    forms.push_back(form("0 0 m 1 1 l S", ""));
    hand_made(d.file("in.pdf"), "/F Do", "/XObject << /F 5 0 R >>", forms);
}

// Page tree nodes each holding the next as their only kid, a thousand deep, then the page.
void deep_page_tree(const testenv::TempDir& d) {
    constexpr size_t DEPTH = 1000;
    std::vector<std::string> nodes;
    for (size_t i = 0; i < DEPTH; ++i)
        nodes.push_back("<< /Type /Pages /Kids [" + ref(6 + i) + "] /Count 1 /Parent " +
                        ref(i == 0 ? 2 : 4 + i) + " >>");
    nodes.push_back("<< /Type /Page /Parent " + ref(4 + DEPTH) +
                    " /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    hand_made(d.file("in.pdf"), "0 0 m 10 10 l S", "", nodes);
    // The catalog's tree starts at the first node instead of the plain one.
    std::string bytes = testenv::read_file(d.file("in.pdf"));
    const std::string plain = "/Kids [3 0 R]";
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    testenv::write_file(d.file("in.pdf"), bytes);
}

// An outline of entries linked by /Next and /Prev, far longer than a long manual's.
void flat_outline(const testenv::TempDir& d) {
    constexpr size_t ENTRIES = 40'000;
    std::vector<std::string> items = {"<< /Type /Outlines /First 6 0 R /Last " + ref(5 + ENTRIES) +
                                      " /Count " + std::to_string(ENTRIES) + " >>"};
    for (size_t i = 6; i < 6 + ENTRIES; ++i)
        items.push_back("<< /Title (Entry " + std::to_string(i) +
                        ") /Parent 5 0 R /Dest [3 0 R /Fit]" +
                        (i > 6 ? " /Prev " + ref(i - 1) : "") +
                        (i < 5 + ENTRIES ? " /Next " + ref(i + 1) : "") + " >>");
    hand_made(d.file("in.pdf"), "0 0 m 10 10 l S", "", items, "/Outlines 5 0 R");
}

// A page whose content stream declares a length it cannot have.
void lying_length(const testenv::TempDir& d, const std::string& length) {
    hand_made(d.file("in.pdf"), "0 0 m 10 10 l S", "", {}, "", length);
}

// `count` pages of one line of text each, sharing one font.
void one_line_pages(const testenv::TempDir& d, size_t count) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (size_t i = 0; i < count; ++i) {
        const size_t page = objects.size() + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                          ref(page + 1) + " /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back(
            stream_object("", "BT /F1 12 Tf 10 100 Td (Line " + std::to_string(i) + ") Tj ET"));
        kids += ref(page) + " ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    write_objects(d.file("in.pdf"), objects);
}

std::string zlib_chunk(z_stream& z, const std::string& data, int flush) {
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
}

// Flate data of `head` followed by `unit` repeated to `total` bytes, made without compressing
// them all: after a full flush the encoder starts afresh, so every further megabyte of the
// same bytes encodes the same, and its encoding is repeated. Ends with the true checksum.
std::string flate_bomb(const std::string& head, const std::string& unit, size_t total) {
    constexpr size_t CHUNK = 1 << 20;
    std::string filler;
    while (filler.size() < CHUNK)
        filler += unit;
    filler.resize(CHUNK);
    z_stream z{};
    deflateInit(&z, 9);
    std::string out = zlib_chunk(z, head, Z_FULL_FLUSH);
    const std::string repeated = zlib_chunk(z, filler, Z_FULL_FLUSH);
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()),
                          static_cast<uInt>(head.size()));
    const uLong filler_adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(filler.data()), CHUNK);
    for (size_t done = head.size(); done < total; done += CHUNK) {
        out += repeated;
        adler = adler32_combine(adler, filler_adler, CHUNK);
    }
    out += zlib_chunk(z, "", Z_FINISH);
    deflateEnd(&z);
    out.resize(out.size() - 4); // the checksum of what this encoder saw
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((adler >> shift) & 0xFF);
    return out;
}

// A page whose content is `unit` repeated to a gigabyte, in about a megabyte of Flate.
void content_bomb(const testenv::TempDir& d, const std::string& unit) {
    write_objects(d.file("in.pdf"),
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                   stream_object("/Filter /FlateDecode", flate_bomb("", unit, size_t{1} << 30))});
}

std::string be16(size_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// A progressive CMYK JPEG of `side` × `side` pixels in about two kilobytes: its header and
// the start of the first scan, cut short. A decoder holds the coefficients of the whole
// image (two bytes a sample: 1.2 GB at 150 megapixels) however far it shrinks on load.
std::string huge_progressive_jpeg(int side) {
    std::string j = "\xFF\xD8";
    const std::string adobe("Adobe\x00\x64\x00\x00\x00\x00\x00", 12);
    j += "\xFF\xEE" + be16(adobe.size() + 2) + adobe;
    j += "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
    std::string frame = "\x08" + be16(side) + be16(side) + "\x04";
    for (char c = 1; c <= 4; ++c)
        frame += std::string{c, '\x11', '\0'};
    j += "\xFF\xC2" + be16(frame.size() + 2) + frame;
    // One DC code, of one bit, for a difference of zero.
    std::string dc_table(1, '\0');
    dc_table += '\x01';
    dc_table += std::string(15, '\0');
    dc_table += '\0';
    j += "\xFF\xC4" + be16(dc_table.size() + 2) + dc_table;
    std::string scan = "\x04";
    for (char c = 1; c <= 4; ++c)
        scan += std::string{c, '\0'};
    scan += std::string(3, '\0');
    j += "\xFF\xDA" + be16(scan.size() + 2) + scan + std::string(1500, '\0') + "\xFF\xD9";
    return j;
}

// Four 150-megapixel progressive CMYK JPEGs, the first drawn on ten pages, each other one
// on a page of its own.
void huge_jpegs(const testenv::TempDir& d) {
    constexpr int SIDE = 12'240; // just under the 150-megapixel limit
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        stream_object("", "q 200 0 0 200 0 0 cm /Im0 Do Q")};
    std::string kids;
    for (int image = 0; image < 4; ++image) {
        std::string jpeg = huge_progressive_jpeg(SIDE);
        jpeg[jpeg.size() - 3] = static_cast<char>(image); // each image its own
        objects.push_back(stream_object("/Type /XObject /Subtype /Image /Width " +
                                            std::to_string(SIDE) + " /Height " +
                                            std::to_string(SIDE) +
                                            " /ColorSpace /DeviceCMYK /BitsPerComponent 8 "
                                            "/Filter /DCTDecode",
                                        jpeg));
        const size_t num = objects.size();
        for (int page = 0; page < (image == 0 ? 10 : 1); ++page) {
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 "
                              "0 R /Resources << /XObject << /Im0 " +
                              ref(num) + " >> >> >>");
            kids += ref(objects.size()) + " ";
        }
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 13 >>";
    write_objects(d.file("in.pdf"), objects);
}

// A small JPEG followed by 3.5 GB of zeros, all under a Flate filter of about 3.5 MB.
void jpeg_in_flate_bomb(const testenv::TempDir& d) {
    const std::string jpeg = fixtures::encode_jpeg(fixtures::photo(64, 48, 3));
    const std::string data = flate_bomb(jpeg, std::string(1, '\0'), size_t{3584} << 20);
    hand_made(d.file("in.pdf"), "q 200 0 0 200 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
              {stream_object("/Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace "
                             "/DeviceRGB /BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode]",
                             data)});
}

const std::string ENCRYPTED = ENCRYPTED_MESSAGE;
const std::string TOO_DEEP = "{in} is too deeply nested to process";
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
         Op::Compress, "out.pdf", "", 50'000},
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
            const auto r = testenv::run_command(ADDRESS_SPACE_LIMIT "'" FOLVANE_BINARY "' " + args);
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

} // namespace
