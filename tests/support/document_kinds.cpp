/*
 * Writes PDF files for tests: one with a signature dictionary, one with archival metadata and
 * optional tagging, and one whose cross-references are split between a classic table and a stream.
 * The first and last go through RawPdf, as they depend on exact byte offsets; the archival one is
 * assembled by PdfBuilder. Objects that point at each other get their numbers first and their text
 * later. In the raw files, values known only after layout replace text of equal length, so that
 * nothing moves.
 */
#include "document_kinds.h"

#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

namespace {

std::string ref(int num) {
    return std::to_string(num) + " 0 R";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// /Length counts the data alone, not the line break added before endstream.
std::string stream(const std::string& dict_entries, const std::string& data) {
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream";
}

// A file written byte for byte: objects in order, then a classic cross-reference table.
class RawPdf {
public:
    // Hands out a number before the body is known, so that objects can refer to each other. Object
    // n sits at index n - 1, as number 0 is the free entry that heads the table.
    int reserve() {
        bodies_.emplace_back("null");
        return static_cast<int>(bodies_.size());
    }
    int add(std::string body) {
        bodies_.push_back(std::move(body));
        return static_cast<int>(bodies_.size());
    }
    void set(int num, std::string body) {
        bodies_.at(static_cast<size_t>(num - 1)) = std::move(body);
    }

    // The file. Objects in `packed_` are left out of the body (an object stream holds them);
    // those and the ones in `unlisted_` are marked free in the table.
    std::string bytes(const std::string& trailer_entries) {
        std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        // Refilled on each call, so a caller may lay out the file, read offsets_, change a body
        // and lay it out again. Packed objects keep offset 0.
        offsets_.assign(bodies_.size() + 1, 0);
        for (size_t i = 0; i < bodies_.size(); ++i) {
            if (packed_.count(static_cast<int>(i + 1)))
                continue;
            // Objects in unlisted_ get their offset noted here too, though the table calls them
            // free; hybrid_document() needs that for its object stream.
            offsets_[i + 1] = out.size();
            out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t i = 1; i <= bodies_.size(); ++i) {
            const bool is_free =
                packed_.count(static_cast<int>(i)) > 0 || unlisted_.count(static_cast<int>(i)) > 0;
            const std::string offset = std::to_string(is_free ? size_t{0} : offsets_[i]);
            // An entry must be exactly 20 bytes, since readers find it by multiplication: offset
            // 1234 becomes 0000001234, then come the generation, the letter, a space and a line
            // feed.
            out += std::string(10 - offset.size(), '0') + offset +
                   (is_free ? " 00000 f \n" : " 00000 n \n");
        }
        out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " " + trailer_entries +
               " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    std::set<int> packed_, unlisted_;
    std::vector<size_t> offsets_; // by object number, as last laid out

private:
    std::vector<std::string> bodies_;
};

// `page` counts from 0. The bar sits at y 120, 90 and 60 for pages 0 to 2, each in its own colour,
// so rendered pages can be told apart. The structure elements in archival_document() refer to the
// marked-content id 0 set here.
std::string page_content(int page) {
    const char* colours[] = {"0 0 1", "0 0.6 0", "0.8 0.4 0"};
    return "q " + std::string(colours[page % 3]) + " rg 20 " + std::to_string(120 - 30 * page) +
           " 160 20 re f Q\n/P <</MCID 0>> BDC BT /F1 18 Tf 30 160 Td (Page " +
           std::to_string(page + 1) + ") Tj ET EMC\n";
}

// Runs a command line; throws when it fails.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// A detached CMS signature of `data` by a throw-away certificate, as DER.
std::string cms_signature(const std::string& data, const std::string& scratch) {
    // These names go into single-quoted shell words, so `scratch` must not hold a single quote.
    const std::string key = scratch + ".key", cert = scratch + ".crt", in = scratch + ".data",
                      sig = scratch + ".p7s";
    write_file(in, data);
    run("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
        "' -subj '/CN=Test Signer' -days 2 >/dev/null 2>&1");
    // -binary keeps openssl from turning line ends into CRLF, which would change the signed bytes
    // and so the digest.
    run("openssl cms -sign -binary -outform DER -in '" + in + "' -signer '" + cert + "' -inkey '" +
        key + "' -out '" + sig + "' >/dev/null 2>&1");
    std::string der = read_file(sig);
    for (const std::string& f : {key, cert, in, sig})
        std::remove(f.c_str());
    return der;
}

} // namespace

// Lays the file out once with fixed-width placeholders, then overwrites them in place, so no
// offset moves. The byte range must be filled in before signing, because its digits are among the
// signed bytes. Without `real_signature` the signature string keeps its zeros.
void signed_document(const std::string& path, SignedBy by, bool real_signature) {
    RawPdf pdf;
    const int catalog = pdf.reserve(), pages = pdf.reserve(), page1 = pdf.reserve(),
              page2 = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const int look = pdf.add(
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 40]", "1 0 0 rg 0 0 100 40 re f"));
    constexpr size_t kContentsHex = 8192;
    const std::string reference =
        by == SignedBy::Field
            ? "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
              "/TransformParams /P 2 /V /1.2 >> >>] "
            : "/Reference [<< /Type /SigRef /TransformMethod /UR3 /TransformParams << /Type "
              "/TransformParams /V /2.2 /Form [/FillIn] >> >>] ";
    const int sig = pdf.add(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " + reference +
        "/M (D:20260101000000Z) /ByteRange [0 ########## ########## "
        "##########] /Contents <" +
        std::string(kContentsHex, '0') + "> >>");
    // The field keeps its value only when it holds the approval signature.
    const int field = pdf.add(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /F 4 /Rect [20 20 120 60] /P " +
        ref(page1) + " /AP << /N " + ref(look) + " >>" +
        (by == SignedBy::Field ? " /V " + ref(sig) : std::string()) + " >>");
    const int c1 = pdf.add(stream("", page_content(0)));
    const int c2 = pdf.add(stream("", page_content(1)));
    const std::string resources = " /Resources << /Font << /F1 " + ref(font) + " >> >>";
    pdf.set(page1, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 200] /Contents " +
                       ref(c1) + resources + " /Annots [" + ref(field) + "] >>");
    pdf.set(page2, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 200] /Contents " +
                       ref(c2) + resources + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page1) + " " + ref(page2) + "] /Count 2 >>");
    // With SignedBy::Field the signature is reached through the field's /V and through /Perms;
    // otherwise through /Perms alone, and the form field reads as unsigned.
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /AcroForm << /Fields [" +
                         ref(field) + "] /SigFlags 3 >> /Perms << " +
                         (by == SignedBy::Field ? "/DocMDP " : "/UR3 ") + ref(sig) + " >> >>");
    std::string file = pdf.bytes("/Root " + ref(catalog));

    // The signature covers every byte but its own /Contents string.
    const size_t contents = file.find("/Contents <" + std::string(16, '0')) + 10;
    // `contents` is the position of the opening angle bracket, and the 2 counts both brackets:
    // from 1000, `after` is 1000 + 8192 + 2 = 9194, the first byte past the string. In a file of
    // 12000 bytes the range is [0 1000 9194 2806].
    const size_t after = contents + kContentsHex + 2;
    const size_t range = file.find("########## ########## ##########");
    std::string numbers;
    for (size_t n : {contents, after, file.size() - after}) {
        const std::string digits = std::to_string(n);
        // Padding with spaces makes each number ten characters wide, so three numbers and two
        // separators fill the 32 placeholder characters exactly.
        numbers += (numbers.empty() ? "" : " ") + digits + std::string(10 - digits.size(), ' ');
    }
    file.replace(range, 32, numbers);
    if (!real_signature) {
        write_file(path, file);
        return;
    }
    const std::string der =
        cms_signature(file.substr(0, contents) + file.substr(after), path + ".signing");
    static const char* hex = "0123456789abcdef";
    // Byte i takes digits 2i and 2i + 1 after the bracket: a first byte of 0x30 gives 3 and 0. The
    // 8192 digits hold 4096 bytes; the bound keeps the loop inside them, and digits past the end
    // of the DER stay 0.
    for (size_t i = 0; i < der.size() && 2 * i + 1 < kContentsHex; ++i) {
        const auto b = static_cast<unsigned char>(der[i]);
        file[contents + 1 + 2 * i] = hex[b >> 4];
        file[contents + 2 + 2 * i] = hex[b & 15];
    }
    write_file(path, file);
}

namespace {

// Part 1 puts the claim in attributes and other parts put it in elements, so the choice of part
// also decides which syntax a test exercises.
std::string xmp_packet(const ArchivalKind& kind) {
    const std::string part = std::to_string(kind.part), level(1, kind.conformance);
    // Ghostscript writes the claim as attributes, other tools as elements: both are read.
    const std::string claim =
        kind.part == 1
            ? "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
              "pdfaid:part=\"" +
                  part + "\" pdfaid:conformance=\"" + level + "\"/>\n"
            : "<rdf:Description rdf:about=\"\" "
              "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n<pdfaid:part>" +
                  part + "</pdfaid:part>\n<pdfaid:conformance>" + level +
                  "</pdfaid:conformance>\n</rdf:Description>\n";
    const std::string ua = kind.universal_access
                               ? "<rdf:Description rdf:about=\"\" "
                                 "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
                                 "<pdfuaid:part>1</pdfuaid:part>\n</rdf:Description>\n"
                               : "";
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           claim + ua +
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Archived</rdf:li></rdf:Alt>"
           "</dc:title>\n</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

} // namespace

void archival_document(const std::string& path, const ArchivalKind& kind) {
    PdfBuilder b;
    const int font = b.add_object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < 3; ++i) {
        b.add_page(page_content(i), {}, 200, 200);
        b.set_page_entry(i, "Resources", "<< /Font << /F1 " + ref(font) + " >> >>");
    }
    std::string p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = ref(b.page_object(i));

    // read_file() throws when the profile is not installed at this path. /N must equal the
    // profile's channel count, three for RGB.
    const int icc =
        b.add_stream("<< /N 3 >>", read_file("/usr/share/color/icc/ghostscript/srgb.icc"));
    b.set_catalog_entry("OutputIntents",
                        "[<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) "
                        "/Info (sRGB IEC61966-2.1) /DestOutputProfile " +
                            ref(icc) + " >>]");
    const int xmp = b.add_stream("<< /Type /Metadata /Subtype /XML >>", xmp_packet(kind));
    b.set_catalog_entry("Metadata", ref(xmp));
    b.set_trailer_entry("Info", "<< /Title (Archived) >>");
    b.set_catalog_entry("Lang", "(en-GB)");

    // Collected as text because destinations and attachments share the catalog's one Names
    // dictionary, which is written once the text is complete. chapter2 leads to the second page,
    // p[1].
    std::string names = "/Dests << /Names [(chapter2) [" + p[1] + " /Fit]] >>";
    if (kind.attachment) {
        // #2F is an escaped slash, so the subtype reads text/xml; a bare slash would start a new
        // name.
        const int data = b.add_stream("<< /Type /EmbeddedFile /Subtype /text#2Fxml >>",
                                      "<?xml version=\"1.0\"?><invoice total=\"42\"/>");
        const int spec =
            b.add_object("<< /Type /Filespec /F (invoice.xml) /UF (invoice.xml) /Desc (Invoice "
                         "data) /EF << /F " +
                         ref(data) + " /UF " + ref(data) + " >> /AFRelationship /Data >>");
        names += " /EmbeddedFiles << /Names [(invoice.xml) " + ref(spec) + "] >>";
        b.set_catalog_entry("AF", "[" + ref(spec) + "]");
    }
    if (kind.collection)
        b.set_catalog_entry("Collection", "<< /Type /Collection /View /D >>");
    b.set_catalog_entry("Names", "<< " + names + " >>");

    // An article over pages 2 and 3.
    const int thread = b.add_object("null"), bead1 = b.add_object("null"),
              bead2 = b.add_object("null");
    // The beads form a ring: with two of them, each is both the next and the previous of the
    // other. Each of the two pages also lists its own bead under B, so the article can be reached
    // from the page as well as from the catalog.
    b.set_object(thread, "<< /Type /Thread /I << /Title (Story) >> /F " + ref(bead1) + " >>");
    b.set_object(bead1, "<< /Type /Bead /T " + ref(thread) + " /P " + p[1] + " /N " + ref(bead2) +
                            " /V " + ref(bead2) + " /R [10 10 190 190] >>");
    b.set_object(bead2, "<< /Type /Bead /T " + ref(thread) + " /P " + p[2] + " /N " + ref(bead1) +
                            " /V " + ref(bead1) + " /R [10 10 190 190] >>");
    b.set_page_entry(1, "B", "[" + ref(bead1) + "]");
    b.set_page_entry(2, "B", "[" + ref(bead2) + "]");
    b.set_catalog_entry("Threads", "[" + ref(thread) + "]");

    if (kind.tagged) {
        // Parents list their children and children name their parents, so the element numbers are
        // reserved as null before the bodies are written.
        const int root = b.add_object("null"), doc = b.add_object("null");
        int para[3], link_elem = b.add_object("null");
        for (int& n : para)
            n = b.add_object("null");
        // The pages take the parent tree keys 0 to 2, which leaves 3 for this annotation.
        const int link = b.add_object("<< /Type /Annot /Subtype /Link /Rect [30 150 120 180] "
                                      "/Border [0 0 0] /StructParent 3 /Dest [" +
                                      p[2] + " /Fit] >>");
        b.set_page_entry(0, "Annots", "[" + ref(link) + "]");
        for (int i = 0; i < 3; ++i) {
            // The 0 in /K is the marked-content id in the page's content. Only the first paragraph
            // also holds the link element.
            b.set_object(para[i], "<< /Type /StructElem /S /Para /P " + ref(doc) + " /Pg " + p[i] +
                                      " /ID (para" + std::to_string(i + 1) + ") /K [0" +
                                      (i == 0 ? " " + ref(link_elem) : std::string()) + "] >>");
            b.set_page_entry(i, "StructParents", std::to_string(i));
        }
        b.set_object(link_elem, "<< /Type /StructElem /S /Link /P " + ref(para[0]) + " /Pg " +
                                    p[0] + " /K [<< /Type /OBJR /Obj " + ref(link) + " /Pg " +
                                    p[0] + " >>] >>");
        b.set_object(doc, "<< /Type /StructElem /S /Document /P " + ref(root) + " /K [" +
                              ref(para[0]) + " " + ref(para[1]) + " " + ref(para[2]) + "] >>");
        // Page keys 0 to 2 lead to arrays indexed by marked-content id, so entry 0 under key 1 is
        // the second paragraph. Key 3 belongs to a single object and leads straight to its
        // element; the next free key is then 4. RoleMap lets the non-standard type Para be read as
        // P, and the names in IDTree must stay sorted.
        b.set_object(root, "<< /Type /StructTreeRoot /K [" + ref(doc) +
                               "] /RoleMap << /Para /P >> "
                               "/IDTree << /Names [(para1) " +
                               ref(para[0]) + " (para2) " + ref(para[1]) + " (para3) " +
                               ref(para[2]) + "] >> /ParentTree << /Nums [0 [" + ref(para[0]) +
                               "] 1 [" + ref(para[1]) + "] 2 [" + ref(para[2]) + "] 3 " +
                               ref(link_elem) + "] >> /ParentTreeNextKey 4 >>");
        b.set_catalog_entry("StructTreeRoot", ref(root));
        b.set_catalog_entry("MarkInfo", "<< /Marked true >>");
    }
    b.save(path);
}

// A reader that knows only the classic table sees the outline, its entry and the note as free and
// shows the pages without them; one that follows /XRefStm finds them. The numbers run from the
// catalog, 1, to the cross-reference stream, 14, with the packed objects at 10 to 12 and the
// object stream at 13.
void hybrid_document(const std::string& path, bool updated_since) {
    RawPdf pdf;
    const int catalog = pdf.reserve(), pages = pdf.reserve();
    int page[3], content[3];
    for (int& n : page)
        n = pdf.reserve();
    const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < 3; ++i)
        content[i] = pdf.add(stream("", page_content(i)));
    // What only the cross-reference stream lists: the outline, its entry and a comment.
    const int outlines = pdf.reserve(), entry = pdf.reserve(), note = pdf.reserve(),
              objstm = pdf.reserve(), xrefstm = pdf.reserve();
    // Order matters: entries() gives these objects the indexes 0, 1 and 2, and their numbers must
    // be consecutive to fit the single /Index range.
    const std::vector<std::pair<int, std::string>> packed = {
        {outlines,
         "<< /Type /Outlines /First " + ref(entry) + " /Last " + ref(entry) + " /Count 1 >>"},
        {entry, "<< /Title (Hidden bookmark) /Parent " + ref(outlines) + " /Dest [" + ref(page[1]) +
                    " /Fit] >>"},
        {note, "<< /Type /Annot /Subtype /Text /Rect [150 150 170 170] /Contents (Hidden note) "
               "/C [1 1 0] /P " +
                   ref(page[0]) + " >>"},
    };
    std::string header, body;
    for (const auto& [num, text] : packed) {
        // Each pair is an object number and its offset within the body, not the file. The
        // outline's text is 57 bytes plus a line feed, so the header starts 10 0 11 58. The
        // header's length serves as /First, where the body begins.
        header += std::to_string(num) + " " + std::to_string(body.size()) + " ";
        body += text + "\n";
    }
    pdf.set(objstm,
            stream("/Type /ObjStm /N 3 /First " + std::to_string(header.size()), header + body));
    for (int i = 0; i < 3; ++i)
        pdf.set(page[i], "<< /Type /Page /Parent " + ref(pages) +
                             " /MediaBox [0 0 200 200] /Resources << /Font << /F1 " + ref(font) +
                             " >> >> /Contents " + ref(content[i]) +
                             (i == 0 ? " /Annots [" + ref(note) + "]" : std::string()) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page[0]) + " " + ref(page[1]) + " " +
                       ref(page[2]) + "] /Count 3 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " /Outlines " + ref(outlines) +
                         " /PageMode /UseOutlines >>");
    pdf.packed_ = {outlines, entry, note};
    // The object stream is written to the body but marked free, so only the cross-reference stream
    // tells where it is.
    pdf.unlisted_ = {objstm};

    // The stream's entries: objects outlines..objstm, 7 bytes each (type, offset or stream
    // number, index).
    auto entries = [&](size_t objstm_offset) {
        std::string rows;
        auto row = [&](int type, size_t field2, int field3) {
            rows += static_cast<char>(type);
            // High byte first: offset 1500 is 0x05DC, so its type 1 row reads 01 00 00 05 DC 00
            // 00.
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += static_cast<char>((field2 >> shift) & 0xFF);
            rows += static_cast<char>((field3 >> 8) & 0xFF);
            rows += static_cast<char>(field3 & 0xFF);
        };
        row(2, static_cast<size_t>(objstm), 0);
        row(2, static_cast<size_t>(objstm), 1);
        row(2, static_cast<size_t>(objstm), 2);
        row(1, objstm_offset, 0);
        return rows;
    };
    auto xref_stream = [&](size_t objstm_offset) {
        return stream("/Type /XRef /Size " + std::to_string(xrefstm + 1) + " /W [1 4 2] /Index [" +
                          std::to_string(outlines) + " 4]",
                      entries(objstm_offset));
    };
    // The object stream's offset is known once the body is laid out; the cross-reference
    // stream after it keeps its length whatever the offset.
    pdf.set(xrefstm, xref_stream(0));
    // Called for the offsets it fills in; the returned text is dropped.
    pdf.bytes("/Root " + ref(catalog));
    pdf.set(xrefstm, xref_stream(pdf.offsets_[static_cast<size_t>(objstm)]));
    // Four rows of 7 bytes make 28 whatever the offset, so this second layout moves nothing. The
    // third differs only in the trailer, which follows the objects, so `xref_offset` still holds
    // there.
    pdf.bytes("/Root " + ref(catalog));
    const size_t xref_offset = pdf.offsets_[static_cast<size_t>(xrefstm)];
    std::string file =
        pdf.bytes("/Root " + ref(catalog) + " /XRefStm " + std::to_string(xref_offset));
    if (updated_since) {
        // An incremental update after it, as signing the file would append one.
        const size_t previous = file.rfind("\nxref\n") + 1;
        const int info = xrefstm + 1;
        const size_t info_offset = file.size();
        file += std::to_string(info) + " 0 obj\n<< /Title (Updated) >>\nendobj\n";
        const std::string digits = std::to_string(info_offset);
        const size_t xref = file.size();
        // The new trailer names no /XRefStm, so the packed objects are found only by following
        // /Prev to the older trailer. The table has two runs, object 0 and then the one new
        // object, 15, which makes /Size 16.
        file += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(info) + " 1\n" +
                std::string(10 - digits.size(), '0') + digits + " 00000 n \ntrailer\n<< /Size " +
                std::to_string(info + 1) + " /Root " + ref(catalog) + " /Info " + ref(info) +
                " /Prev " + std::to_string(previous) + " >>\nstartxref\n" + std::to_string(xref) +
                "\n%%EOF\n";
    }
    write_file(path, file);
}

} // namespace fixtures
