// Files of the kinds a rewrite must not betray: digitally signed, archival (PDF/A), tagged,
// with attachments, and hybrid-reference files. Made in the tests, as the tools that make
// such files write them.
#pragma once

#include <string>

namespace fixtures {

enum class SignedBy {
    Field,       // a signature field holding an approval signature, certified by /Perms /DocMDP
    UsageRights, // only a usage-rights signature, /Perms /UR3, as form software adds one
};

// Two pages; page 1 carries the signature widget "Signature1" whose appearance is a red box
// at (20, 20)-(120, 60) points of a 200 × 200 page. The signature is a real detached CMS
// signature by a throw-away certificate (openssl), over the byte range it names; without
// `real_signature` its value is zeros, for tests that run where openssl does not.
void signed_document(const std::string& path, SignedBy by = SignedBy::Field,
                     bool real_signature = true);

struct ArchivalKind {
    int part = 1;                  // pdfaid:part
    char conformance = 'B';        // pdfaid:conformance
    bool universal_access = false; // pdfuaid:part 1 too
    bool tagged = false;           // a structure tree: one paragraph per page, a link on page 1
    bool attachment = false;       // "invoice.xml" in /EmbeddedFiles and in the catalog's /AF
    bool collection = false;       // a portfolio's /Collection
};

// Three 200 × 200 pages, each a coloured bar and "Page N" in Helvetica; an sRGB output intent,
// XMP claiming `kind`, and the extras it asks for. Page 2 carries the named destination
// "chapter2" and an article thread runs over pages 2 and 3.
void archival_document(const std::string& path, const ArchivalKind& kind);

// Three pages; a classic cross-reference table that marks free a text annotation of page 1,
// the outline and its one entry, all of which the /XRefStm stream of the same section lists
// inside an object stream, as writers compatible with older readers lay out a file. With
// `updated_since`, an incremental update follows, which leaves that section behind it.
void hybrid_document(const std::string& path, bool updated_since = false);

} // namespace fixtures
