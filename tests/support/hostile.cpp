/*
 * Builds small or highly compressed PDF files as strings. A builder lists object bodies and
 * pdf_of() numbers them by position, so a body that refers to a later object has to work out its
 * number beforehand. Many builders go through hand_made(), which fixes objects 1 to 4 and leaves 5
 * onwards to the caller. object_stream_without_the_page() does its own numbering and writes a
 * cross-reference stream instead of a table. Large streams come from flate_bomb(), whose output
 * goes into stream_object() as ready data. The functions share no state, so they can be called in
 * any order.
 */
#include "hostile.h"

#include <zlib.h>

#include <cstdio>

namespace hostile {

std::string ref(std::size_t num) {
    return std::to_string(num) + " 0 R";
}

// /Length counts `content` alone; the line break before endstream is outside the data.
std::string form(const std::string& content, const std::string& xobjects) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " +
           xobjects + " >> >> /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
}

// The body at index i becomes object i + 1, so inserting a body shifts the number of those behind
// it and breaks references already written into them.
std::string pdf_of(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of the first digit of "N 0
        // obj".
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table has one row more than there are objects, for object 0, the head of the free list.
    // /Size below counts it too.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t offset : offsets) {
        // A row must be exactly 20 bytes, as readers find row n by multiplication: 10 digits, a
        // space, 5 digits, a space, the letter, a space and the line feed.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string stream_object(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// `resources` and `catalog_extra` are pasted inside an open dictionary, so they are entries
// without their own << >>. A non-empty `length` replaces the number in the content stream's
// dictionary, while the cross-reference offsets still come from the bytes really written.
std::string hand_made(const std::string& content, const std::string& resources,
                      const std::vector<std::string>& more, const std::string& catalog_extra,
                      const std::string& length) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " +
            resources + " >> >>",
        "<< /Length " + (length.empty() ? std::to_string(content.size()) : length) +
            " >>\nstream\n" + content + "\nendstream"};
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_of(objects);
}

// Entry i is object 5 + i and points at 6 + i. With length 3, object 5 refers to 6, 6 to 7, and 7
// is the end. `length` must be at least 1.
std::string reference_chain(std::size_t length) {
    std::vector<std::string> chain;
    for (std::size_t i = 0; i < length; ++i)
        chain.push_back("<< /Next " + ref(6 + i) + " >>");
    // The last entry was written with a reference past the end of the file, so it is replaced by
    // one without /Next.
    chain.back() = "<< /End true >>";
    return hand_made("0 0 m 10 10 l S", "", chain, "/Chain 5 0 R");
}

// Form i is object 5 + i and draws 6 + i; the last one draws a line. With `twice` and length 4,
// objects 5 to 8 hold four forms, but the last is reached by 2 * 2 * 2 = 8 paths.
std::string form_chain(std::size_t length, bool twice) {
    std::vector<std::string> forms;
    // Written as i + 1 < length because length - 1 would wrap round for 0. Lengths 0 and 1 both
    // give the single drawing form.
    for (std::size_t i = 0; i + 1 < length; ++i)
        forms.push_back(twice ? form("/A Do /B Do", "/A " + ref(6 + i) + " /B " + ref(6 + i))
                              : form("/F Do", "/F " + ref(6 + i)));
    forms.push_back(form("0 0 m 1 1 l S", ""));
    return hand_made("/F Do", "/XObject << /F 5 0 R >>", forms);
}

// Node i is object 5 + i, its kid 6 + i and its parent 4 + i, except that the first node's parent
// is the root, object 2. With depth 3 the nodes are 5, 6 and 7, and the page is object 8 with
// parent 7. `depth` must be at least 1, or the page's parent would be object 4, the content
// stream.
std::string deep_page_tree(std::size_t depth) {
    std::vector<std::string> nodes;
    for (std::size_t i = 0; i < depth; ++i)
        nodes.push_back("<< /Type /Pages /Kids [" + ref(6 + i) + "] /Count 1 /Parent " +
                        ref(i == 0 ? 2 : 4 + i) + " >>");
    nodes.push_back("<< /Type /Page /Parent " + ref(4 + depth) +
                    " /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    std::string bytes = hand_made("0 0 m 10 10 l S", "", nodes);
    // The catalog's tree starts at the first node instead of the plain one.
    const std::string plain = "/Kids [3 0 R]";
    // The replacement has the same number of bytes, so the offsets already in the cross-reference
    // table stay right. find() stops at the first match, which is in object 2.
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    return bytes;
}

// Object 5 is the outline root and the entries are objects 6 to 5 + entries. With 3 entries they
// are 6, 7 and 8: 6 has no /Prev and 8 has no /Next. The titles carry the object number, so the
// first is "Entry 6".
std::string flat_outline(std::size_t entries) {
    std::vector<std::string> items = {"<< /Type /Outlines /First 6 0 R /Last " + ref(5 + entries) +
                                      " /Count " + std::to_string(entries) + " >>"};
    for (std::size_t i = 6; i < 6 + entries; ++i)
        items.push_back("<< /Title (Entry " + std::to_string(i) +
                        ") /Parent 5 0 R /Dest [3 0 R /Fit]" +
                        (i > 6 ? " /Prev " + ref(i - 1) : "") +
                        (i < 5 + entries ? " /Next " + ref(i + 1) : "") + " >>");
    return hand_made("0 0 m 10 10 l S", "", items, "/Outlines 5 0 R");
}

// A walk that does not remember visited nodes goes from 5 to 5 again and does not get to the page,
// object 3, which comes second in the list.
std::string page_tree_cycle() {
    // The root's only kid is node 5, which lists itself before the page.
    std::string bytes = hand_made(
        "0 0 m 10 10 l S", "", {"<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 /Parent 2 0 R >>"});
    const std::string plain = "/Kids [3 0 R]";
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    return bytes;
}

// The body of a chain object is a bare reference such as "6 0 R", not a dictionary. With length 2,
// object 5 leads to 6, 6 to 7, and 7 is the page. With length 0 the page itself is object 5.
std::string page_behind_references(std::size_t length) {
    std::vector<std::string> chain;
    for (std::size_t i = 0; i < length; ++i)
        chain.push_back(ref(6 + i));
    chain.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    std::string bytes = hand_made("0 0 m 10 10 l S", "", chain);
    const std::string plain = "/Kids [3 0 R]";
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    return bytes;
}

std::string object_stream_without_the_page() {
    // Objects 2 (the tree) and 3 (the page) are in object stream 5, whose header says it
    // holds objects 2 and 7.
    const std::string tree = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\n";
    const std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>\n";
    // The header is pairs of object number and offset, counted from /First. The tree is 42 bytes
    // long, so it reads "2 0 7 42" with a line feed, which makes /First 9.
    const std::string header = "2 0 7 " + std::to_string(tree.size()) + "\n";
    const std::string data = header + tree + page;
    std::string out = "%PDF-1.7\n";
    // Indexed by object number. Slots 2 and 3 stay zero and are not read, because those objects
    // are located through stream 5.
    std::size_t offsets[7] = {};
    auto add = [&](int num, const std::string& body) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(4, "<< /Length 15 >>\nstream\n0 0 m 10 10 l S\nendstream");
    add(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    // Object 6 is the cross-reference stream, which lists itself, so its offset has to be known
    // before its rows are built.
    offsets[6] = out.size();
    // Cross-reference stream rows: type (1 byte), offset or stream (4), index or generation (2).
    std::string rows;
    // Appends one row of 1 + 4 + 2 = 7 bytes, high byte first, to match /W [1 4 2] below. Rows
    // have no number of their own: the n-th call describes object n, so the calls must run from 0
    // to 6 without a gap.
    auto row = [&](int type, std::size_t field2, int field3) {
        rows += static_cast<char>(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += static_cast<char>((field2 >> shift) & 0xFF);
        rows += static_cast<char>((field3 >> 8) & 0xFF);
        rows += static_cast<char>(field3 & 0xFF);
    };
    row(0, 0, 65535);
    row(1, offsets[1], 0);
    row(2, 5, 0);
    // Sends object 3 to index 1 of stream 5, the slot that the stream's own header gives to object
    // 7. The body there is the page, so the two sources disagree only about its number.
    row(2, 5, 1);
    row(1, offsets[4], 0);
    row(1, offsets[5], 0);
    row(1, offsets[6], 0);
    // This dictionary also does the work of a trailer, which is why it carries /Root and /Size.
    out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(offsets[6]) + "\n%%EOF\n";
    return out;
}

std::string lying_length(const std::string& length) {
    return hand_made("0 0 m 10 10 l S", "", {}, "", length);
}

std::string one_line_pages(std::size_t count) {
    // The second slot is held for the page tree, whose /Kids are known only after the loop.
    // Filling it late does not move the numbers of the others.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (std::size_t i = 0; i < count; ++i) {
        // Page i is object 4 + 2i and its content the one after it: 4 and 5, then 6 and 7.
        const std::size_t page = objects.size() + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                          ref(page + 1) + " /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back(
            stream_object("", "BT /F1 12 Tf 10 100 Td (Line " + std::to_string(i) + ") Tj ET"));
        kids += ref(page) + " ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return pdf_of(objects);
}

namespace {

// Feeds one piece to an encoder that keeps its state between calls, so the returned pieces form
// one zlib stream when joined in order. It calls deflate() once, so `out` must have room for the
// whole result, flush marker included; hence the 64 bytes above the bound.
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

// Two bytes, high one first, as JPEG segments need: 67 gives 00 43. Higher bits are dropped, so
// `value` must be at most 65535.
std::string be16(std::size_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

} // namespace

// Filler is added in whole chunks of 1 MiB, so the decoded size can pass `total` by almost one
// chunk: an empty head and a total of 1.5 MiB give 2 MiB. `unit` must not be empty, or the filler
// would not grow.
std::string flate_bomb(const std::string& head, const std::string& unit, std::size_t total) {
    constexpr std::size_t CHUNK = 1 << 20;
    std::string filler;
    while (filler.size() < CHUNK)
        filler += unit;
    // May cut the last `unit` short, so the pattern starts anew at each chunk unless the unit's
    // length divides 1 MiB.
    filler.resize(CHUNK);
    z_stream z{};
    deflateInit(&z, 9);
    // After a full flush the encoder starts afresh, so every further megabyte of the same
    // bytes encodes the same, and its encoding is repeated instead of made again.
    std::string out = zlib_chunk(z, head, Z_FULL_FLUSH);
    // The flush also ends the piece on a byte boundary, so copies can be joined as plain bytes.
    const std::string repeated = zlib_chunk(z, filler, Z_FULL_FLUSH);
    // The stream must end with the Adler-32 of all the decoded bytes. It is put together from the
    // sums of the head and of one chunk, without running over the repeated data.
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()),
                          static_cast<uInt>(head.size()));
    const uLong filler_adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(filler.data()), CHUNK);
    for (std::size_t done = head.size(); done < total; done += CHUNK) {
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

// hand_made() has no way to put a filter on the content stream, so the same four objects are
// listed here.
std::string content_bomb(const std::string& unit, std::size_t total, const std::string& head,
                         const std::string& resources) {
    return pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
                   " /Resources << " +
                       resources + " >> >>",
                   stream_object("/Filter /FlateDecode", flate_bomb(head, unit, total))});
}

// `packet` must already be zlib data, for example from flate() or flate_bomb(), as it is stored
// unchanged under /FlateDecode.
std::string with_xmp(const std::string& packet) {
    return hand_made("0 0 m 100 100 l S", "",
                     {stream_object("/Type /Metadata /Subtype /XML /Filter /FlateDecode", packet)},
                     "/Metadata 5 0 R");
}

// The sizes after the markers count their own two bytes, hence the + 2 on each. `side` is written
// in 16 bits, so it must be at most 65535.
std::string huge_progressive_jpeg(int side, char variant) {
    std::string j = "\xFF\xD8";
    // The explicit length of 12 keeps the zero bytes, at which a plain literal would end.
    const std::string adobe("Adobe\x00\x64\x00\x00\x00\x00\x00", 12);
    j += "\xFF\xEE" + be16(adobe.size() + 2) + adobe;
    j += "\xFF\xDB" + be16(67) + std::string(1, '\0') + std::string(64, '\x01');
    // Eight bits a sample, the height, the width and four components, none of them subsampled, so
    // a decoder has to hold four full planes.
    std::string frame = "\x08" + be16(side) + be16(side) + "\x04";
    for (char c = 1; c <= 4; ++c)
        frame += std::string{c, '\x11', '\0'};
    j += "\xFF\xC2" + be16(frame.size() + 2) + frame;
    // One DC code, of one bit, for a difference of zero.
    std::string dc_table(1, '\0');
    // Sixteen counts, one for each code length from 1 to 16, then the symbols: one code of length
    // 1, whose symbol is 0.
    dc_table += '\x01';
    dc_table += std::string(15, '\0');
    dc_table += '\0';
    j += "\xFF\xC4" + be16(dc_table.size() + 2) + dc_table;
    std::string scan = "\x04";
    for (char c = 1; c <= 4; ++c)
        scan += std::string{c, '\0'};
    // Three zeros restrict the scan to the DC coefficients. In the data after it each zero bit is
    // one block, so 1500 bytes cover 12000 blocks, or 3000 groups of four components.
    scan += std::string(3, '\0');
    return j + "\xFF\xDA" + be16(scan.size() + 2) + scan + std::string(1500, '\0') + variant +
           "\xFF\xD9";
}

// Object 3 is one content stream for all the pages. That works because each page's own resources
// give its image the same name, /Im0.
std::string huge_progressive_jpegs(int side) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        stream_object("", "q 200 0 0 200 0 0 cm /Im0 Do Q")};
    std::string kids;
    int pages = 0;
    for (char image = 0; image < 4; ++image) {
        objects.push_back(
            stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                              " /Height " + std::to_string(side) +
                              " /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode",
                          huge_progressive_jpeg(side, image)));
        const std::size_t num = objects.size();
        // Image 0 is object 4 with pages 5 to 14; the others are followed by one page each, so the
        // file has 13 pages.
        for (int page = 0; page < (image == 0 ? 10 : 1); ++page, ++pages) {
            objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 3 "
                              "0 R /Resources << /XObject << /Im0 " +
                              ref(num) + " >> >> >>");
            kids += ref(objects.size()) + " ";
        }
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdf_of(objects);
}

// Filters are undone in the order listed: inflating gives the JPEG with its tail of zeros, and
// that whole result goes to the JPEG decoder.
std::string jpeg_in_flate_bomb(const std::string& jpeg, int width, int height, std::size_t total) {
    return hand_made(
        "q 200 0 0 200 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
        {stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                           " /Height " + std::to_string(height) +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                           "/Filter [/FlateDecode /DCTDecode]",
                       flate_bomb(jpeg, std::string(1, '\0'), total))});
}

std::string flate(const std::string& data) {
    uLongf length = compressBound(data.size());
    std::string out(length, '\0');
    // `length` goes in as the room available and comes back as the size used, which the resize
    // below relies on.
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
    out.resize(length);
    return out;
}

// `data` must already be encoded as `filter` says. Its size is not compared with the width *
// height * 3 bytes the image needs, so a caller can pass too few or too many.
std::string rgb_image(int width, int height, const std::string& filter, const std::string& data) {
    return hand_made(
        "q 200 0 0 200 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
        {stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                           " /Height " + std::to_string(height) +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8" +
                           (filter.empty() ? "" : " /Filter " + filter),
                       data)});
}

// Page i is object 4 + 3i, its content 5 + 3i and its image 6 + 3i; the second page is 7, with 8
// and 9. Objects 2 and 3 are filled in after the loop, when the lists are complete.
std::string shared_resources(std::size_t count) {
    // Catalog, page tree, the shared resources, then each page, its content and its image.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", ""};
    std::string kids, xobjects;
    // Lives outside the loop, so the sequence runs on from one image to the next and their pixels
    // differ. The fixed start gives the same file on every run.
    unsigned noise = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t page = objects.size() + 1;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                          ref(page + 1) + " /Resources 3 0 R >>");
        objects.push_back(
            stream_object("", "q 200 0 0 200 0 0 cm /Im" + std::to_string(i) + " Do Q"));
        std::string pixels(32 * 32 * 3, '\0');
        for (char& c : pixels)
            c = static_cast<char>((noise = noise * 1103515245u + 12345u) >> 24);
        objects.push_back(stream_object("/Type /XObject /Subtype /Image /Width 32 /Height 32"
                                        " /ColorSpace /DeviceRGB /BitsPerComponent 8",
                                        pixels));
        kids += ref(page) + " ";
        xobjects += "/Im" + std::to_string(i) + " " + ref(page + 2) + " ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    objects[2] = "<< /XObject << " + xobjects + ">> >>";
    return pdf_of(objects);
}

// The padding differs by case: spaces, which are blank between the tokens of a character map, or
// zero bytes for the font program. /Length1 equals the decoded size when `total` is a whole number
// of MiB, as flate_bomb() adds whole chunks.
std::string font_bomb(bool to_unicode, std::size_t total) {
    const std::string text = "BT /F1 24 Tf 20 100 Td (Hello) Tj ET";
    if (to_unicode) {
        const std::string cmap =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bomb def\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n";
        return hand_made(text, "/Font << /F1 5 0 R >>",
                         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
                          stream_object("/Filter /FlateDecode", flate_bomb(cmap, " ", total))});
    }
    return hand_made(
        text, "/Font << /F1 5 0 R >>",
        {"<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FontDescriptor 6 0 R >>",
         "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000]"
         " /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
         stream_object("/Length1 " + std::to_string(total) + " /Filter /FlateDecode",
                       flate_bomb("", std::string(1, '\0'), total))});
}

// The function has four outputs of one byte, so its table should hold samples_each^colourants * 4
// bytes. With 8 colourants and 2 samples that is 1024, against the 64 given.
std::string devicen_image(int colourants, int samples_each) {
    std::string names, domain, size;
    for (int i = 0; i < colourants; ++i) {
        names += " /C" + std::to_string(i);
        domain += " 0 1";
        size += " " + std::to_string(samples_each);
    }
    const int side = 16;
    // One byte per colourant and pixel, so the image itself is complete.
    const std::string pixels(static_cast<std::size_t>(side) * side * colourants, '\x80');
    return hand_made(
        "q 200 0 0 200 0 0 cm /Im0 Do Q", "/XObject << /Im0 5 0 R >>",
        {stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(side) +
                           " /Height " + std::to_string(side) + " /ColorSpace [/DeviceN [" + names +
                           " ] /DeviceCMYK 6 0 R] /BitsPerComponent 8 /Filter /FlateDecode",
                       flate(pixels)),
         stream_object("/FunctionType 0 /Domain [" + domain +
                           " ] /Range [0 1 0 1 0 1 0 1] /Size [" + size + " ] /BitsPerSample 8",
                       std::string(64, '\x40'))});
}

} // namespace hostile
