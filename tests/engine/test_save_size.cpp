// The linear save never makes a document longer by the way it writes it: each stream keeps
// its shorter form, and a compact typeset document comes out no bigger than it went in.
#include "pdf/document.h"
#include "pdf/mupdf.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace folvane;

namespace {

// zlib at its best level, as typesetters compress their streams.
std::string deflate_best(const std::string& data) {
    const ContextPtr owner = new_context();
    fz_context* ctx = owner.get();
    unsigned char* bytes = nullptr;
    size_t len = 0;
    guarded(ctx, [&] {
        bytes = fz_new_deflated_data(ctx, &len, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), FZ_DEFLATE_BEST);
    });
    std::string out(reinterpret_cast<const char*>(bytes), len);
    fz_free(ctx, bytes);
    return out;
}

// A PDF written by hand with a classic cross-reference table. Objects are given in order
// from 1; a stream object is its dictionary's entries and its stored bytes.
struct HandWritten {
    struct Object {
        std::string body;
        std::string stream; // stored bytes of a stream object
        bool is_stream = false;
    };
    std::vector<Object> objects;

    int add(const std::string& body) {
        objects.push_back({body, "", false});
        return static_cast<int>(objects.size());
    }
    int add_stream(const std::string& entries, const std::string& bytes) {
        objects.push_back({entries, bytes, true});
        return static_cast<int>(objects.size());
    }
    std::string bytes(int root) const {
        std::string pdf = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < objects.size(); ++i) {
            offsets.push_back(pdf.size());
            pdf += std::to_string(i + 1) + " 0 obj\n";
            if (objects[i].is_stream)
                pdf += "<<" + objects[i].body + "/Length " +
                       std::to_string(objects[i].stream.size()) + ">>stream\n" + objects[i].stream +
                       "\nendstream";
            else
                pdf += objects[i].body;
            pdf += "\nendobj\n";
        }
        const size_t xref = pdf.size();
        pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t offset : offsets) {
            char line[21];
            snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            pdf += line;
        }
        pdf += "trailer\n<</Size " + std::to_string(objects.size() + 1) + "/Root " +
               std::to_string(root) + " 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return pdf;
    }
};

// Text set as a typesetter sets it: TJ arrays with kerning, operators without spaces.
std::string typeset_page(std::mt19937& random) {
    static const char* const words[] = {
        "the",      "function", "returns",   "a",     "vector", "of",      "values",
        "for",      "each",     "argument",  "see",   "also",   "details", "default",
        "matrix",   "numeric",  "character", "list",  "object", "method",  "class",
        "examples", "usage",    "arguments", "value", "length", "names",   "data"};
    std::string content = "BT/F1 9.9626 Tf 72 720 Td";
    for (int line = 0; line < 48; ++line) {
        content += "[(";
        for (int w = 0; w < 11; ++w) {
            content += words[random() % (sizeof words / sizeof *words)];
            content += w < 10 ? ")-" + std::to_string(200 + random() % 120) + "(" : ")";
        }
        content += "]TJ 0 -11.955 Td";
    }
    return content + " ET";
}

// `pages` typeset pages with `links` links each to named destinations, streams compressed at
// zlib's best level, packed into object streams by qpdf: a compact typeset manual.
std::string compact_manual(const testenv::TempDir& dir, int pages, int links) {
    HandWritten pdf;
    std::mt19937 random(7);
    const int font = pdf.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    const int resources = pdf.add("<</Font<</F1 " + std::to_string(font) + " 0 R>>>>");
    const int tree = 3, dests = 4, catalog = 5, first_page = 6;
    const int objects_per_page = 2 + links;
    std::string kids, names;
    for (int p = 0; p < pages; ++p) {
        const std::string page = std::to_string(first_page + p * objects_per_page) + " 0 R";
        kids += page + " ";
        names += "(page." + std::to_string(p + 1) + ")[" + page + "/XYZ 72 720 null]";
    }
    pdf.add("<</Type/Pages/Count " + std::to_string(pages) + "/Kids[" + kids + "]>>");
    pdf.add("<</Names[" + names + "]>>");
    pdf.add("<</Type/Catalog/Pages " + std::to_string(tree) + " 0 R/Names<</Dests " +
            std::to_string(dests) + " 0 R>>>>");
    for (int p = 0; p < pages; ++p) {
        const int page = first_page + p * objects_per_page;
        std::string annots;
        for (int l = 0; l < links; ++l)
            annots += std::to_string(page + 2 + l) + " 0 R ";
        pdf.add("<</Type/Page/Parent " + std::to_string(tree) +
                " 0 R/MediaBox[0 0 612 792]/Resources " + std::to_string(resources) +
                " 0 R/Contents " + std::to_string(page + 1) + " 0 R/Annots[" + annots + "]>>");
        pdf.add_stream("/Filter/FlateDecode", deflate_best(typeset_page(random)));
        for (int l = 0; l < links; ++l)
            pdf.add("<</Type/Annot/Subtype/Link/Border[0 0 0]/H/I/C[1 0 0]/Rect[" +
                    std::to_string(72 + l) + " " + std::to_string(700 - 12 * l) + " 140 " +
                    std::to_string(709 - 12 * l) + "]/A<</S/GoTo/D(page." +
                    std::to_string(1 + random() % pages) + ")>>>>");
    }
    testenv::write_file(dir.file("plain.pdf"), pdf.bytes(catalog));
    const std::string compact = dir.file("manual.pdf");
    const auto packed =
        testenv::run_command("qpdf --object-streams=generate --compression-level=9 '" +
                             dir.file("plain.pdf") + "' '" + compact + "'");
    EXPECT_EQ(packed.status, 0) << packed.output;
    return compact;
}

struct StoredStream {
    std::string bytes;
    std::string filter; // "" when stored without one
};

// The first page's content stream as stored in the file at `path`, and the number of
// annotations over all pages.
struct Written {
    StoredStream content;
    int annotations = 0;
};

Written read_written(const std::string& path) {
    const ContextPtr owner = new_context();
    fz_context* ctx = owner.get();
    pdf_document* doc = nullptr;
    fz_buffer* buf = nullptr;
    Written written;
    guarded(
        ctx,
        [&] {
            doc = pdf_open_document(ctx, path.c_str());
            for (int i = 0, n = pdf_count_pages(ctx, doc); i < n; ++i)
                written.annotations += pdf_array_len(
                    ctx, pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots)));
            pdf_obj* contents =
                pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents));
            buf = pdf_load_raw_stream(ctx, contents);
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(ctx, buf, &data);
            written.content.bytes.assign(reinterpret_cast<const char*>(data), len);
            pdf_obj* filter = pdf_dict_get(ctx, contents, PDF_NAME(Filter));
            if (pdf_is_name(ctx, filter))
                written.content.filter = pdf_to_name(ctx, filter);
        },
        [&] {
            fz_drop_buffer(ctx, buf);
            pdf_drop_document(ctx, doc);
        });
    return written;
}

// Bytes that the page objects of the linearised file at `path` take: qpdf lists where each
// uncompressed object starts, and a page object runs to the next one.
size_t page_object_bytes(const std::string& path) {
    std::map<size_t, int> starts; // offset -> object number
    std::istringstream xref(testenv::run_command("qpdf --show-xref '" + path + "'").output);
    for (std::string line; std::getline(xref, line);) {
        int num = 0;
        size_t offset = 0;
        if (std::sscanf(line.c_str(), "%d/0: uncompressed; offset = %zu", &num, &offset) == 2)
            starts[offset] = num;
    }
    std::set<int> pages;
    std::istringstream listed(testenv::run_command("qpdf --show-pages '" + path + "'").output);
    for (std::string line; std::getline(listed, line);) {
        int index = 0, num = 0;
        if (std::sscanf(line.c_str(), "page %d: %d 0 R", &index, &num) == 2)
            pages.insert(num);
    }
    size_t bytes = 0;
    for (auto it = starts.begin(); it != starts.end(); ++it)
        if (pages.count(it->second) && std::next(it) != starts.end())
            bytes += std::next(it)->first - it->first;
    return bytes;
}

} // namespace

// Cleaning rewrites a content stream and compression may then lengthen it: what is written
// is whichever of the stored bytes and the rewritten stream is shorter.
TEST(SaveSize, AContentStreamKeepsItsShorterForm) {
    std::mt19937 random(3);
    const std::string text = typeset_page(random);
    const struct {
        const char* name;
        std::string entries, stored;
        bool kept; // the output holds the stored bytes
    } rows[] = {
        {"too short for Flate to pay", "", "q Q", true},
        {"stored raw", "", text, false},
        {"stored compressed", "/Filter/FlateDecode", deflate_best(text), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testenv::TempDir dir;
        HandWritten pdf;
        const int content = pdf.add_stream(row.entries, row.stored);
        const int font = pdf.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
        const int page = pdf.add(
            "<</Type/Page/Parent 4 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 " +
            std::to_string(font) + " 0 R>>>>/Contents " + std::to_string(content) + " 0 R>>");
        pdf.add("<</Type/Pages/Count 1/Kids[" + std::to_string(page) + " 0 R]>>");
        const int catalog = pdf.add("<</Type/Catalog/Pages 4 0 R>>");
        testenv::write_file(dir.file("in.pdf"), pdf.bytes(catalog));

        PdfDocument doc = open_pdf(dir.file("in.pdf"));
        doc.save(dir.file("out.pdf"), SaveProfile::CompactCleanLinear);
        const StoredStream out = read_written(dir.file("out.pdf")).content;
        if (row.kept) {
            EXPECT_EQ(out.bytes, row.stored);
            EXPECT_EQ(out.filter, "");
        } else {
            EXPECT_EQ(out.filter, "FlateDecode");
            EXPECT_LE(out.bytes.size(), row.stored.size());
        }
    }
}

// A typeset manual already packed into object streams. A linearised file must keep its page
// objects out of object streams; apart from them nothing may come out longer: not the content
// streams, not the objects packed again (annotation arrays go with them), and no padding.
TEST(SaveSize, ACompactTypesetManualGrowsOnlyByItsPageObjects) {
    testenv::TempDir dir;
    const std::string in = compact_manual(dir, 40, 12);
    const std::string out = dir.file("out.pdf");
    PdfDocument doc = open_pdf(in);
    doc.save(out, SaveProfile::CompactCleanLinear);

    const auto check = testenv::run_command("qpdf --check '" + out + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("File is linearized"), std::string::npos);
    const auto lin = testenv::run_command("qpdf --check-linearization '" + out + "'");
    EXPECT_EQ(lin.status, 0) << lin.output;
    EXPECT_EQ(read_written(out).annotations, 40 * 12);

    const size_t pages = page_object_bytes(out);
    EXPECT_GT(pages, 40u * 60);
    EXPECT_LE(testenv::read_file(out).size() - pages, testenv::read_file(in).size());
}
