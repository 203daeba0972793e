// --strip: what no reader shows goes, everything drawn stays.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "hostile.h"
#include "pdf/document.h"
#include "render.h"
#include "save/strip.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace folvane;

namespace {

std::string file_text(const std::string& path) {
    // Uncompressed and with every object on its own, so dictionary keys can be searched.
    const std::string plain = path + ".qdf";
    const auto r =
        testenv::run_command("qpdf --qdf --object-streams=disable '" + path + "' '" + plain + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return testenv::read_file(plain);
}

void expect_same_pixels(const std::string& a, const std::string& b) {
    for (const render::Reader reader : render::ALL_READERS) {
        SCOPED_TRACE(render::reader_name(reader));
        EXPECT_GE(render::psnr(render::render_page(a, 0, 50, reader),
                               render::render_page(b, 0, 50, reader)),
                  99);
    }
}

} // namespace

TEST(Strip, XmpThumbnailsAndPaddingGo) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"xmp prefix",
         "<x><xmp:CreatorTool>A</xmp:CreatorTool><xmp:Thumbnails><rdf:Alt><rdf:li>QUJD"
         "</rdf:li></rdf:Alt></xmp:Thumbnails></x>",
         "<x><xmp:CreatorTool>A</xmp:CreatorTool></x>"},
        {"older xap prefix, twice",
         "<a><xap:Thumbnails>1</xap:Thumbnails><b/><xap:Thumbnails>2</xap:Thumbnails></a>",
         "<a><b/></a>"},
        {"an unclosed element stays", "<a><xmp:Thumbnails>1</a>", "<a><xmp:Thumbnails>1</a>"},
        {"padding before the trailer",
         "<?xpacket begin?><x/>\n" + std::string(2000, ' ') + "\n<?xpacket end=\"w\"?>",
         "<?xpacket begin?><x/>\n<?xpacket end=\"w\"?>"},
        {"nothing to drop", "<x>Thumbnails</x>", "<x>Thumbnails</x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmp_without_thumbnails(c.in), c.out);
    }
}

TEST(Strip, PrivateDataAndThumbnailsGoWhatIsDrawnStays) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf"),
                      plain = dir.file("plain.pdf");
    fixtures::PdfBuilder b;
    const int drawn = b.add_raw_image(fixtures::photo(60, 40, 3, 1), "/DeviceRGB");
    const int later = b.add_raw_image(fixtures::photo(60, 40, 3, 2), "/DeviceRGB");
    const int unused = b.add_raw_image(fixtures::photo(60, 40, 3, 3), "/DeviceRGB");
    const int by_form = b.add_raw_image(fixtures::photo(60, 40, 3, 4), "/DeviceRGB");
    // A form without resources of its own draws with its page's.
    const int bare_form = b.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] >>",
                                       fixtures::draw_full("ImF"));
    // Both pages share one /XObject dictionary: page 1 draws Im0, page 2 Im1.
    const int shared =
        b.add_object("<< /Im0 " + std::to_string(drawn) + " 0 R /Im1 " + std::to_string(later) +
                     " 0 R /Im2 " + std::to_string(unused) + " 0 R /ImF " +
                     std::to_string(by_form) + " 0 R /Fm " + std::to_string(bare_form) + " 0 R >>");
    b.add_page(fixtures::draw_full("Im0") + "/Fm Do\n", {});
    b.add_page(fixtures::draw_full("Im1"), {});
    for (int page : {0, 1})
        b.set_page_entry(page, "Resources",
                         "<< /XObject " + std::to_string(shared) +
                             " 0 R /Font << /F9 << /Type /Font /Subtype /Type1 /BaseFont "
                             "/Helvetica >> >> >>");
    b.set_page_entry(0, "PieceInfo", "<< /Editor << /Private (secret) >> >>");
    b.set_page_entry(0, "Thumb", std::to_string(later) + " 0 R");
    b.save(in);

    compress_pdf_file(in, out, "medium", std::nullopt, nullptr, {true});
    compress_pdf_file(in, plain, "medium");

    const std::string text = file_text(out);
    for (const char* gone : {"/PieceInfo", "/Thumb", "secret"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    for (const char* kept : {"/Im0", "/Im1", "/ImF", "/Fm"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    EXPECT_EQ(render::page_count(out), 2);
    expect_same_pixels(plain, out);
}

TEST(Strip, AnEditorsPrivateDataAndThumbnailsGoFromARealFile) {
    REQUIRE_CORPUS_FILE(in, "pdfjs-cmykjpeg.pdf");
    testenv::TempDir dir;
    const std::string out = dir.file("out.pdf"), plain = dir.file("plain.pdf");
    compress_pdf_file(in, out, "medium", std::nullopt, nullptr, {true});
    compress_pdf_file(in, plain, "medium");
    // 365 KB in, of which 344 KB are Illustrator's private data and metadata.
    EXPECT_LT(file_size_of(out), file_size_of(in) / 5);
    const auto check = testenv::run_command("qpdf --check '" + out + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string text = file_text(out);
    for (const char* gone : {"/PieceInfo", "/Thumb", "Thumbnails>"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    expect_same_pixels(plain, out);
}

namespace {

// A page tree built by hand, so that resources can sit on a page, be shared by reference or
// be inherited from an intermediate node.
class HandBuiltPages {
public:
    explicit HandBuiltPages(fixtures::PdfBuilder& b) : b_(b), root_(b.add_object("null")) {}

    // A picture of its own, as an indirect reference.
    std::string image() {
        return ref(b_.add_raw_image(fixtures::photo(24, 16, 3, ++pictures_), "/DeviceRGB"));
    }
    std::string form(const std::string& content, const std::string& resources = "",
                     const std::string& extra = "") {
        return ref(b_.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 300 200]" +
                                     (resources.empty() ? "" : " /Resources " + resources) + " " +
                                     extra + " >>",
                                 content));
    }
    // A page drawing `content`; `resources` empty leaves it to inherit them. `parent` 0
    // puts it under the root.
    void page(const std::string& content, const std::string& resources, int parent = 0,
              const std::string& extra = "") {
        const int contents = b_.add_stream("<< >>", content);
        const int p = b_.add_object("<< /Type /Page /Parent " + ref(parent ? parent : root_) +
                                    " /MediaBox [0 0 300 200] /Contents " + ref(contents) +
                                    (resources.empty() ? "" : " /Resources " + resources) + " " +
                                    extra + " >>");
        (parent ? nested_[parent] : kids_).push_back(p);
    }
    // An intermediate node holding `resources` for the pages put under it.
    int node(const std::string& resources) {
        const int n = b_.add_object("null");
        node_resources_[n] = resources;
        return n;
    }
    void save(const std::string& path) {
        int count = static_cast<int>(kids_.size());
        std::string kids;
        for (int k : kids_)
            kids += ref(k) + " ";
        for (const auto& [n, pages] : nested_) {
            std::string under;
            for (int k : pages)
                under += ref(k) + " ";
            b_.set_object(n, "<< /Type /Pages /Parent " + ref(root_) + " /Kids [" + under +
                                 "] /Count " + std::to_string(pages.size()) + " /Resources " +
                                 node_resources_[n] + " >>");
            kids += ref(n) + " ";
            count += static_cast<int>(pages.size());
        }
        b_.set_object(root_, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                 std::to_string(count) + " >>");
        b_.set_catalog_entry("Pages", ref(root_));
        b_.save(path);
    }

    static std::string ref(int num) { return std::to_string(num) + " 0 R"; }

private:
    fixtures::PdfBuilder& b_;
    int root_;
    unsigned pictures_ = 0;
    std::vector<int> kids_;
    std::map<int, std::vector<int>> nested_;
    std::map<int, std::string> node_resources_;
};

std::string draw_at(const std::string& name, int x, int y) {
    return "q 60 0 0 40 " + std::to_string(x) + " " + std::to_string(y) + " cm /" + name +
           " Do Q\n";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Compresses `in` with and without --strip into `dir`; expects every page to look the same in
// every reader, and like the input where `like_input` (cleaning gives content without
// resources its page's, which some readers then draw), and the stripped file to pass qpdf's check.
// Returns the stripped file's text.
std::string strip_and_compare(const std::string& in, testenv::TempDir& dir, std::string* plain_text,
                              bool like_input = true) {
    const std::string out = dir.file("stripped.pdf"), plain = dir.file("plain.pdf");
    compress_pdf_file(in, out, "medium", std::nullopt, nullptr, {true});
    compress_pdf_file(in, plain, "medium");
    const auto check = testenv::run_command("qpdf --check '" + out + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const int pages = render::page_count(plain);
    EXPECT_EQ(render::page_count(out), pages);
    for (int page = 0; page < pages; ++page)
        for (const render::Reader reader : render::ALL_READERS) {
            SCOPED_TRACE(std::string(render::reader_name(reader)) + ", page " +
                         std::to_string(page + 1));
            const render::Raster drawn = render::render_page(plain, page, 50, reader);
            EXPECT_GE(render::psnr(drawn, render::render_page(out, page, 50, reader)), 99);
            // The usual save, too, draws what the input draws (its images recompressed).
            if (like_input) {
                EXPECT_GE(render::psnr(drawn, render::render_page(in, page, 50, reader)), 30);
            }
        }
    if (plain_text)
        *plain_text = file_text(plain);
    return file_text(out);
}

} // namespace

// Every resource named Keep* is drawn by some content stream, every Drop* by none.
TEST(Strip, ResourcesNoContentNamesGo) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    fixtures::PdfBuilder b;
    HandBuiltPages tree(b);
    // A page's own resources, of several kinds.
    tree.page("/KeepGS gs\n" + draw_at("KeepA", 10, 10),
              "<< /XObject << /KeepA " + tree.image() + " /DropA " + tree.image() +
                  " >> /ExtGState << /KeepGS << /ca 0.5 >> /DropGS << /CA 0.2 >> >>"
                  " /Font << /DropF << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    // One dictionary shared by two pages, each drawing a different image from it.
    const std::string shared =
        HandBuiltPages::ref(b.add_object("<< /XObject << /KeepB " + tree.image() + " /KeepC " +
                                         tree.image() + " /DropS " + tree.image() + " >> >>"));
    tree.page(draw_at("KeepB", 10, 10), shared);
    tree.page(draw_at("KeepC", 100, 60), shared);
    // A form with resources of its own; an unused form takes its own image with it.
    const std::string form =
        tree.form(draw_at("KeepD", 40, 40),
                  "<< /XObject << /KeepD " + tree.image() + " /DropD " + tree.image() + " >> >>");
    const std::string unused_form = tree.form(
        draw_at("DropInner", 0, 0), "<< /XObject << /DropInner " + tree.image() + " >> >>");
    tree.page("/KeepFm Do\n",
              "<< /XObject << /KeepFm " + form + " /DropFm " + unused_form + " >> >>");
    // Two pages inheriting one dictionary from the node above them.
    const int node = tree.node("<< /XObject << /KeepE " + tree.image() + " /KeepF " + tree.image() +
                               " /DropM " + tree.image() + " >> >>");
    tree.page(draw_at("KeepE", 10, 10), "", node);
    tree.page(draw_at("KeepF", 200, 100), "", node);
    tree.save(in);

    std::string plain;
    const std::string text = strip_and_compare(in, dir, &plain);
    EXPECT_EQ(text.find("/Drop"), std::string::npos);
    EXPECT_EQ(count_of(text, "/Subtype /Image"), 6u);
    // Without --strip, nothing of this goes.
    EXPECT_EQ(count_of(plain, "/Subtype /Image"), 11u);
    EXPECT_NE(plain.find("/DropGS"), std::string::npos);
}

// Resources that a content stream without resources of its own draws, that something other
// than a content stream refers to, or whose user cannot be read, all stay.
TEST(Strip, ResourcesSomeUserMayNameStay) {
    testenv::TempDir dir;
    const std::string in = dir.file("in.pdf");
    fixtures::PdfBuilder b;
    HandBuiltPages tree(b);
    // A Type 3 glyph without resources draws with the page's.
    const int glyph = b.add_stream("<< >>", "100 0 d0 q 100 0 0 100 0 0 cm /StayT3 Do Q");
    const std::string type3 =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0]"
        " /CharProcs << /a " +
        HandBuiltPages::ref(glyph) +
        " >> /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97"
        " /Widths [100] >>";
    tree.page("BT /T3 60 Tf 20 20 Td (a) Tj ET\n",
              "<< /Font << /T3 " + type3 + " >> /XObject << /StayT3 " + tree.image() + " >> >>");
    // An appearance stream without resources.
    const std::string appearance = tree.form(draw_at("StayAP", 0, 0));
    tree.page("", "<< /XObject << /StayAP " + tree.image() + " >> >>", 0,
              "/Annots [<< /Type /Annot /Subtype /Square /Rect [10 10 110 110] /AP << /N " +
                  appearance + " >> >>]");
    // A tiling pattern and a soft mask's group, neither with resources.
    const std::string pattern = HandBuiltPages::ref(
        b.add_stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 60 40] /XStep 60"
                     " /YStep 40 >>",
                     draw_at("StayPat", 0, 0)));
    const std::string group =
        tree.form(draw_at("StayMask", 30, 30), "", "/Group << /S /Transparency /CS /DeviceGray >>");
    tree.page("/Pattern cs /P0 scn 0 0 150 100 re f\n/GS0 gs 0 0 1 rg 150 100 150 100 re f\n",
              "<< /Pattern << /P0 " + pattern + " >> /XObject << /StayPat " + tree.image() +
                  " /StayMask " + tree.image() +
                  " >> /ExtGState << /GS0 << /SMask << /S /Luminosity /G " + group +
                  " >> >> >> >>");
    // An inline image's named colour space, marked content's properties, a default space.
    tree.page("/Span /StayProp BDC q 100 0 0 100 10 10 cm BI /W 2 /H 1 /CS /StayCS /BPC 8 ID "
              "\xff\x00\x00\x00\x00\xff EI Q EMC\n",
              "<< /ColorSpace << /StayCS /DeviceRGB /DefaultRGB /DeviceRGB >>"
              " /Properties << /StayProp << /MCID 0 >> >> >>");
    // A font dictionary that the interactive form's defaults share.
    const std::string fonts = HandBuiltPages::ref(
        b.add_object("<< /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
                     " /StayDR << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >>"));
    b.set_catalog_entry("AcroForm", "<< /Fields [] /DR << /Font " + fonts + " >> >>");
    tree.page("BT /Helv 24 Tf 20 20 Td (Hi) Tj ET\n", "<< /Font " + fonts + " >>");
    // Content that is not content: the page keeps all it has.
    tree.page(draw_at("StayBroken", 10, 10) + "1 0 obj\n", "<< /XObject << /StayBroken " +
                                                               tree.image() + " /StayIdle " +
                                                               tree.image() + " >> >>");
    tree.save(in);

    std::string plain;
    const std::string text = strip_and_compare(in, dir, &plain, false);
    EXPECT_EQ(count_of(text, "/Subtype /Image"), count_of(plain, "/Subtype /Image"));
    for (const char* kept : {"/StayT3", "/StayAP", "/StayPat", "/StayMask", "/StayCS",
                             "/DefaultRGB", "/StayProp", "/StayDR", "/StayIdle"})
        EXPECT_EQ(count_of(text, kept), count_of(plain, kept)) << kept;
}

// Files whose structure makes the walk over content streams long: --strip finishes with every
// page there, as the usual save does.
TEST(Strip, FilesThatMakeTheWalkLongAreWritten) {
    const struct {
        const char* name;
        std::string pdf;
    } cases[] = {
        {"a chain of forms", hostile::form_chain(20'000, false)},
        {"forms drawing the next twice", hostile::form_chain(30, true)},
        {"an operator bomb", hostile::content_bomb("q Q ", size_t{1} << 28)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        testenv::write_file(in, c.pdf);
        compress_pdf_file(in, out, "medium", std::nullopt, nullptr, {true});
        EXPECT_EQ(render::page_count(out), 1);
    }
}
