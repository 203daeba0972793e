/*
 * Reads PDF/A and PDF/UA claims out of an XMP packet by plain text search, without an XML parser,
 * and edits them there. find_property yields offsets that both the reader and the editor use; they
 * hold only until the string changes, so each edit searches afresh. The functions taking a QPDF
 * fetch the catalog's metadata stream and pass its text through the string versions; a packet over
 * the read limit claims nothing and is left unedited.
 */
#include "save/archival.h"

#include "save/qpdf_layout.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <exception>
#include <optional>

namespace folvane {

namespace {

// Where one property of the packet stands, in either form XMP allows: an element
// (<pdfaid:part>1</pdfaid:part>) or an attribute of its description (pdfaid:part="1").
struct Property {
    // Ranges are half-open: end and value_end lie one past the last character.
    size_t begin = 0, end = 0;             // the whole of it
    size_t value_begin = 0, value_end = 0; // its value
};

bool is_space(char c) {
    // isspace is undefined for negative values, which bytes of UTF-8 text can be where char is
    // signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// In <pdfaid:part>1</pdfaid:part> the name is found at 1 and ends at 12; the value spans 13 to 14
// and the whole 0 to 28. A hit in neither form, such as the name inside a closing tag, is passed
// over.
std::optional<Property> find_property(const std::string& xmp, const std::string& name) {
    for (size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
        const size_t after = at + name.size();
        if (at == 0 || after >= xmp.size())
            continue;
        const char before = xmp[at - 1];
        if (before == '<') { // an element; its closing tag ends the value
            if (xmp[after] != '>')
                continue;
            const size_t close = xmp.find("</" + name + ">", after);
            if (close == std::string::npos)
                return std::nullopt;
            return Property{at - 1, close + name.size() + 3, after + 1, close};
        }
        if (!is_space(before))
            continue;
        size_t p = after;
        while (p < xmp.size() && is_space(xmp[p]))
            ++p;
        if (p >= xmp.size() || xmp[p] != '=')
            continue;
        ++p;
        while (p < xmp.size() && is_space(xmp[p]))
            ++p;
        if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\''))
            continue;
        const size_t close = xmp.find(xmp[p], p + 1);
        if (close == std::string::npos)
            return std::nullopt;
        // The space before an attribute counts as part of it, so erasing the range leaves no gap.
        size_t begin = at;
        while (begin > 0 && is_space(xmp[begin - 1]))
            --begin;
        return Property{begin, close + 1, p + 1, close};
    }
    return std::nullopt;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

std::string value_of(const std::string& xmp, const Property& p) {
    return trimmed(xmp.substr(p.value_begin, p.value_end - p.value_begin));
}

QPDFObjectHandle metadata_of(QPDF& pdf) {
    QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
    return metadata.isStream() ? metadata : QPDFObjectHandle::newNull();
}

} // namespace

ArchivalClaim read_archival_claim(const std::string& xmp) {
    ArchivalClaim claim;
    if (const auto part = find_property(xmp, "pdfaid:part")) {
        try {
            claim.part = std::stoi(value_of(xmp, *part));
        } catch (const std::exception&) {
            // Text that is no number, or one too large for int, reads as no PDF/A claim.
            claim.part = 0;
        }
    }
    // Upper-cased so that a level written in lower case still matches the comparisons with "A".
    if (const auto level = find_property(xmp, "pdfaid:conformance"))
        for (char c : value_of(xmp, *level))
            claim.conformance += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    claim.universal_access = find_property(xmp, "pdfuaid:part").has_value();
    return claim;
}

ArchivalClaim read_archival_claim(QPDF& pdf) {
    try {
        QPDFObjectHandle metadata = metadata_of(pdf);
        if (metadata.isNull())
            return {};
        // A packet beyond the limit of other streams is not read: it claims nothing.
        const std::optional<std::string> xmp = stream_data_within(metadata);
        return xmp ? read_archival_claim(*xmp) : ArchivalClaim{};
    } catch (const std::exception&) {
        return {}; // metadata that cannot be read claims nothing a writer could keep
    }
}

void lay_out_for(const ArchivalClaim& claim, QPDFWriter& writer) {
    if (claim.part != 1)
        return;
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.forcePDFVersion("1.4");
}

std::string xmp_without_tag_claims(const std::string& xmp) {
    std::string out = xmp;
    const ArchivalClaim claim = read_archival_claim(xmp);
    // Only the value's span is replaced, so the element and attribute forms both keep their
    // markup: part 2 with level A becomes level U.
    if (claim.conformance == "A")
        if (const auto level = find_property(out, "pdfaid:conformance"))
            out.replace(level->value_begin, level->value_end - level->value_begin,
                        claim.part == 1 ? "B" : "U");
    // Each erase shifts the offsets, so the search starts over; the text shrinks every time, so
    // the loop ends.
    while (const auto ua = find_property(out, "pdfuaid:part"))
        out.erase(ua->begin, ua->end - ua->begin);
    return out;
}

void drop_tag_claims(QPDF& pdf) {
    QPDFObjectHandle metadata = metadata_of(pdf);
    if (metadata.isNull())
        return;
    const std::optional<std::string> xmp = stream_data_within(metadata);
    if (!xmp)
        return; // too long to be read, as for other streams: kept as stored
    const std::string edited = xmp_without_tag_claims(*xmp);
    // An unchanged packet is not written back and keeps its stored filters.
    if (edited != *xmp)
        metadata.replaceStreamData(edited, QPDFObjectHandle::newNull(),
                                   QPDFObjectHandle::newNull());
}

} // namespace folvane
