// --strip: what no reader shows goes, everything drawn stays.
#include "document.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "render.h"
#include "strip.h"
#include "test_env.h"

#include <gtest/gtest.h>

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
