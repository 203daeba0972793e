#include "hostile.h"

#include <cstdio>

namespace hostile {

std::string ref(std::size_t num) {
    return std::to_string(num) + " 0 R";
}

std::string form(const std::string& content, const std::string& xobjects) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << " +
           xobjects + " >> >> /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
}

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
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t offset : offsets) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string reference_chain(std::size_t length) {
    std::vector<std::string> chain;
    for (std::size_t i = 0; i < length; ++i)
        chain.push_back("<< /Next " + ref(6 + i) + " >>");
    chain.back() = "<< /End true >>";
    return hand_made("0 0 m 10 10 l S", "", chain, "/Chain 5 0 R");
}

std::string form_chain(std::size_t length, bool twice) {
    std::vector<std::string> forms;
    for (std::size_t i = 0; i + 1 < length; ++i)
        forms.push_back(twice ? form("/A Do /B Do", "/A " + ref(6 + i) + " /B " + ref(6 + i))
                              : form("/F Do", "/F " + ref(6 + i)));
    forms.push_back(form("0 0 m 1 1 l S", ""));
    return hand_made("/F Do", "/XObject << /F 5 0 R >>", forms);
}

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
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    return bytes;
}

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

std::string page_tree_cycle() {
    // The root's only kid is node 5, which lists itself before the page.
    std::string bytes = hand_made(
        "0 0 m 10 10 l S", "", {"<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 /Parent 2 0 R >>"});
    const std::string plain = "/Kids [3 0 R]";
    bytes.replace(bytes.find(plain), plain.size(), "/Kids [5 0 R]");
    return bytes;
}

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
    const std::string header = "2 0 7 " + std::to_string(tree.size()) + "\n";
    const std::string data = header + tree + page;
    std::string out = "%PDF-1.7\n";
    std::size_t offsets[7] = {};
    auto add = [&](int num, const std::string& body) {
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    add(4, "<< /Length 15 >>\nstream\n0 0 m 10 10 l S\nendstream");
    add(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    offsets[6] = out.size();
    // Cross-reference stream rows: type (1 byte), offset or stream (4), index or generation (2).
    std::string rows;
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
    row(2, 5, 1);
    row(1, offsets[4], 0);
    row(1, offsets[5], 0);
    row(1, offsets[6], 0);
    out += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length " +
           std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
    out += "startxref\n" + std::to_string(offsets[6]) + "\n%%EOF\n";
    return out;
}

std::string lying_length(const std::string& length) {
    return hand_made("0 0 m 10 10 l S", "", {}, "", length);
}

} // namespace hostile
