// The archival (PDF/A) and accessibility (PDF/UA) claims a document's XMP metadata makes, and
// what keeping them true asks of a file written from it.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

namespace folvane {

struct ArchivalClaim {
    int part = 0;                  // pdfaid:part; 0 where the document claims no PDF/A
    std::string conformance;       // pdfaid:conformance: "A", "B" or "U"
    bool universal_access = false; // pdfuaid:part

    // Level A and PDF/UA hold only while the document keeps its structure tree.
    bool needs_tags() const { return conformance == "A" || universal_access; }
};

ArchivalClaim read_archival_claim(const std::string& xmp);
// The claim of the XMP metadata in the catalog of `pdf`.
ArchivalClaim read_archival_claim(QPDF& pdf);

// PDF/A-1 is PDF 1.4: no object streams and no cross-reference stream. Sets `writer` so for
// a document that claims it; leaves it as it is otherwise.
void lay_out_for(const ArchivalClaim& claim, QPDFWriter& writer);

// The packet without the claims that need a structure tree: PDF/A level A becomes level B
// (PDF/A-1) or U (PDF/A-2 and 3, whose level U the text still meets), and the PDF/UA claim
// goes.
std::string xmp_without_tag_claims(const std::string& xmp);

// The same edit made to the metadata stream in the catalog of `pdf`, which is written
// unfiltered, as PDF/A wants it.
void drop_tag_claims(QPDF& pdf);

} // namespace folvane
