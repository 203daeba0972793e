// Signed, archival (PDF/A), tagged, attachment-carrying and hybrid-reference inputs: every
// output keeps what it can and claims nothing that is no longer true.
#include "document_kinds.h"
#include "folvane/folvane.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace folvane;
using testenv::run_command;
using Handle = QPDFObjectHandle;

namespace {

// Throws if qpdf cannot parse the file, which fails the calling test. The handles taken from the
// document refer back to it, so callers keep the returned pointer alive for as long as they use a
// page, root or annotation.
std::unique_ptr<QPDF> read_pdf(const std::string& path) {
    auto pdf = std::make_unique<QPDF>();
    pdf->processFile(path.c_str());
    return pdf;
}

std::string stream_text(Handle stream) {
    // Undoes general-purpose filters such as Flate; a stream stored without a filter comes back as
    // it is. The bytes are copied into the string before the buffer is released.
    const auto data = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Every file an operation writes from `input`, by kind of output.
struct Written {
    std::string label;
    std::vector<std::string> files;
};

// Runs compression and the three ways of splitting on the same input, so a rule checked over the
// result holds for each writer. The input needs at least three pages, because the second range is
// 2 to 3. Tests also open some of these outputs by name afterwards, for example compressed.pdf and
// the files under pages, so the paths here are part of what they rely on.
std::vector<Written> every_output(const std::string& input, const testenv::TempDir& dir) {
    std::vector<Written> out;
    const CompressionResult compressed =
        compress_pdf_file(input, dir.file("compressed.pdf"), "medium");
    out.push_back({"compressed", {compressed.output_path}});
    out.push_back({"pages", split_pdf_file(input, dir.file("pages")).created_files});
    out.push_back({"ranges", split_pdf_by_ranges(input, {{1, 1}, {2, 3}}, dir.file("ranges"))});
    // The limit is 1 MB per part. A small fixture fits in it whole, so this kind also covers a
    // split that ends in a single part.
    std::vector<std::string> sized;
    for (const SizedPart& part : split_pdf_by_size(input, 1024 * 1024, dir.file("sized")))
        sized.push_back(part.path);
    out.push_back({"by size", sized});
    return out;
}

// ---- Signed input -------------------------------------------------------------------------

struct SignatureState {
    // Counted by widget on the pages, not by walking the form's field tree, so a field that no
    // page shows does not appear here.
    int fields = 0;        // signature fields
    int signed_fields = 0; // of which with a value
    // The catalog's /Perms entry, where usage rights are kept apart from any signature field.
    bool perms = false;
    bool sig_flags = false;
};

// Gathers the four places where a file can still say it is signed. A file without a form or
// without annotations gives zeros and false rather than an error.
SignatureState signature_state(const std::string& path) {
    auto pdf = read_pdf(path);
    SignatureState s;
    Handle root = pdf->getRoot();
    s.perms = root.hasKey("/Perms");
    Handle form = root.getKey("/AcroForm");
    // A missing /AcroForm comes back as a null handle, so the type is tested before the key is
    // looked up.
    s.sig_flags = form.isDictionary() && form.hasKey("/SigFlags");
    for (Handle page : pdf->getAllPages()) {
        Handle annots = page.getKey("/Annots");
        if (annots.isArray())
            for (Handle annot : annots.aitems())
                if (annot.getKey("/FT").isNameAndEquals("/Sig")) {
                    ++s.fields;
                    // A field is signed when it has a value; the field alone is only a place for a
                    // signature.
                    s.signed_fields += annot.hasKey("/V") ? 1 : 0;
                }
    }
    return s;
}

class SignedInput : public testing::TestWithParam<fixtures::SignedBy> {};

// Rewriting a file moves the bytes its signature covers, so the signature can no longer verify.
// Each writer therefore has to remove the signature value, the permissions and the form's
// signature flags together, and report that it did so.
TEST_P(SignedInput, NoOutputKeepsAStaleSignature) {
    testenv::TempDir dir;
    const std::string input = dir.file("signed.pdf");
    fixtures::signed_document(input, GetParam());
    // Guards against an empty test: if the fixture were not recognised as signed, the checks for
    // absent signatures below would pass without proving anything.
    EXPECT_TRUE(inspect_pdf(input).digitally_signed);

    // The results are checked here for their flag, because every_output passes on nothing but file
    // paths.
    EXPECT_TRUE(compress_pdf_file(input, dir.file("c.pdf"), "low").signatures_dropped);
    EXPECT_TRUE(split_pdf_file(input, dir.file("pages")).signatures_dropped);
    for (const Written& kind : every_output(input, dir))
        for (const std::string& file : kind.files) {
            SCOPED_TRACE(kind.label + ": " + file);
            const SignatureState s = signature_state(file);
            EXPECT_EQ(s.signed_fields, 0);
            EXPECT_FALSE(s.perms);
            EXPECT_FALSE(s.sig_flags);
            EXPECT_FALSE(inspect_pdf(file).digitally_signed);
            // Asks Poppler as an independent reader. Its tool prints this phrase for each
            // signature it examines, so the phrase must be absent; the exit status is not looked
            // at. Error output is merged in so that a failure shows the whole message.
            const auto sig = run_command("pdfsig '" + file + "' 2>&1");
            EXPECT_EQ(sig.output.find("Signature Validation"), std::string::npos) << sig.output;
            EXPECT_EQ(run_command("qpdf --check '" + file + "'").status, 0);
        }
    // The field stays, unsigned, and its widget looks as it did.
    const std::string page1 = dir.file("pages/signed_page_1.pdf");
    // Both outputs hold page 1, where the fixture's field sits. One field here and zero signed
    // fields above mean that the value was removed and the widget was not.
    EXPECT_EQ(signature_state(page1).fields, 1);
    EXPECT_EQ(signature_state(dir.file("compressed.pdf")).fields, 1);
    // MuPDF draws every unsigned signature field with a look of its own, whatever its
    // appearance stream says; Poppler and Ghostscript draw the stream.
    for (const std::string& file : {dir.file("compressed.pdf"), page1})
        render::expect_same_page(file, 0, input, 0, 40, 72,
                                 {render::Reader::Poppler, render::Reader::Ghostscript});
}

// The same checks run for a signature held in a field and for one that grants usage rights through
// /Perms.
INSTANTIATE_TEST_SUITE_P(Kinds, SignedInput,
                         testing::Values(fixtures::SignedBy::Field,
                                         fixtures::SignedBy::UsageRights));

// The counterpart of the test above: when the output is the input's bytes unchanged, the signature
// still covers them and must not be reported as dropped.
TEST(SignedInputCopiedThrough, StaysByteIdenticalAndSigned) {
    testenv::TempDir dir;
    const std::string input = dir.file("signed.pdf");
    fixtures::signed_document(input);
    // With this fourth argument the call is expected to hand the input through instead of
    // rewriting it. The byte comparison below proves that it did, and the valid signature follows
    // from it.
    const CompressionResult r = compress_pdf_file(input, dir.file("out.pdf"), "medium", 10.0);
    EXPECT_FALSE(r.signatures_dropped);
    EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), testenv::read_file(input));
    const auto sig = run_command("pdfsig '" + dir.file("out.pdf") + "' 2>&1");
    EXPECT_NE(sig.output.find("Signature is Valid."), std::string::npos) << sig.output;
}

TEST(SignedInputCopiedThrough, ARealFormLosesItsStaleUsageRightsWhenRewritten) {
    REQUIRE_CORPUS_FILE(form, "pdfjs-prefilled_f1040.pdf");
    testenv::TempDir dir;
    // Usage rights count as a signature for inspect_pdf, so this form must be reported as signed
    // before the rewrite and as unsigned after it.
    EXPECT_TRUE(inspect_pdf(form).digitally_signed); // /Perms /UR3
    EXPECT_TRUE(compress_pdf_file(form, dir.file("c.pdf"), "low").signatures_dropped);
    // Two one-page ranges are enough: both the part that begins the document and a later one must
    // come out without the entry.
    const auto pages = split_pdf_by_ranges(form, {{1, 1}, {2, 2}}, dir.file("parts"));
    for (const std::string& file : {dir.file("c.pdf"), pages[0], pages[1]}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(read_pdf(file)->getRoot().hasKey("/Perms"));
        EXPECT_FALSE(inspect_pdf(file).digitally_signed);
    }
}

// ---- PDF/A --------------------------------------------------------------------------------

// The rules of PDF/A-1 a rewrite touches: PDF 1.4, no object in an object stream, a classic
// cross-reference table.
void expect_pdfa1_layout(const std::string& path) {
    // The first checks work on raw bytes, because a parser would hide the file's layout. They can
    // do so since the dictionaries of object streams and cross-reference streams are themselves
    // stored in plain text.
    const std::string bytes = testenv::read_file(path);
    // A reverse search starting at position 0 can match only at the very start, so the result is 0
    // or npos.
    EXPECT_EQ(bytes.rfind("%PDF-1.4", 0), 0u);
    EXPECT_EQ(bytes.find("/ObjStm"), std::string::npos);
    EXPECT_EQ(bytes.find("/XRef"), std::string::npos);
    // The line break matters: every PDF ends with a startxref keyword, which contains xref too and
    // would satisfy a plain search.
    EXPECT_NE(bytes.find("\nxref"), std::string::npos);
    auto pdf = read_pdf(path);
    // Type 2 marks an object kept inside an object stream; type 1 is an object at a byte offset of
    // its own. This confirms through the parsed table what the text search found.
    for (const auto& [og, entry] : pdf->getXRefTable())
        EXPECT_NE(entry.getType(), 2) << og.unparse(' ');
}

struct ArchivalRow {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    fixtures::ArchivalKind kind;
    // What every output's XMP must say, and what it must no longer say.
    std::vector<std::string> claims, not_claimed;
};

class ArchivalInput : public testing::TestWithParam<ArchivalRow> {};

// Checks each output on three levels: the catalog entries that conformance depends on, the wording
// of the XMP, and, for part 1, the file layout. The last step compares the pages of the split with
// the source in three renderers.
TEST_P(ArchivalInput, EveryOutputKeepsItsClaimTrue) {
    const ArchivalRow& row = GetParam();
    testenv::TempDir dir;
    const std::string input = dir.file("archival.pdf");
    fixtures::archival_document(input, row.kind);
    for (const Written& kind : every_output(input, dir))
        for (const std::string& file : kind.files) {
            SCOPED_TRACE(kind.label + ": " + file);
            auto pdf = read_pdf(file);
            Handle root = pdf->getRoot();
            // Every page is drawn under the document's output intent.
            ASSERT_TRUE(root.getKey("/OutputIntents").isArray());
            EXPECT_TRUE(root.getKey("/OutputIntents")
                            .getArrayItem(0)
                            .getKey("/DestOutputProfile")
                            .isStream());
            const std::string xmp = stream_text(root.getKey("/Metadata"));
            // The metadata must be stored unfiltered, so that a tool can find the XMP in the file
            // without decoding a stream. PDF/A-1 demands this; the test asks it of each level.
            EXPECT_FALSE(root.getKey("/Metadata").hasKey("/Filter"));
            // A part claims no tags it lacks; the compressed document is the input's word.
            const bool whole = kind.label == "compressed";
            for (const std::string& claim : row.claims)
                EXPECT_NE(xmp.find(claim), std::string::npos) << claim;
            // Works in both directions: tags present in the input must survive in compressed files
            // and parts alike, and an untagged input must not gain a structure tree.
            EXPECT_EQ(root.hasKey("/StructTreeRoot"), row.kind.tagged);
            // For the untagged 2A row, a part must still say part 2 but no longer conformance A or
            // PDF/UA. The compressed file is not held to that, because it may repeat what the
            // input said.
            if (!whole) {
                for (const std::string& gone : row.not_claimed)
                    EXPECT_EQ(xmp.find(gone), std::string::npos) << gone;
            }
            if (row.kind.part == 1)
                expect_pdfa1_layout(file);
            EXPECT_EQ(run_command("qpdf --check '" + file + "'").status, 0);
        }
    // The pages themselves are as they were.
    for (int page = 0; page < 3; ++page)
        render::expect_same_page(
            dir.file("pages/archival_page_" + std::to_string(page + 1) + ".pdf"), 0, input, page,
            40, 50, {render::Reader::MuPDF, render::Reader::Poppler, render::Reader::Ghostscript});
}

// The claims are literal pieces of XMP. The part 1 rows look for the attribute form and the others
// for the element form, so both ways of writing the same property are covered, and a rewrite that
// switched between them would fail.
INSTANTIATE_TEST_SUITE_P(
    Levels, ArchivalInput,
    testing::Values(
        ArchivalRow{"pdfa1b", {1, 'B'}, {"pdfaid:part=\"1\"", "pdfaid:conformance=\"B\""}, {}},
        ArchivalRow{"pdfa1a", {1, 'A', false, true}, {"pdfaid:conformance=\"A\""}, {}},
        ArchivalRow{"pdfa2b", {2, 'B'}, {"<pdfaid:part>2<", "<pdfaid:conformance>B<"}, {}},
        ArchivalRow{"pdfa3a_ua",
                    {3, 'A', true, true, true},
                    {"<pdfaid:conformance>A<", "<pdfuaid:part>1<"},
                    {}},
        // Claims tags it does not have: the parts, rewritten, no longer claim them.
        ArchivalRow{"pdfa2a_ua_untagged",
                    {2, 'A', true, false},
                    {"<pdfaid:part>2<"},
                    {"<pdfaid:conformance>A<", "pdfuaid:part"}}),
    [](const testing::TestParamInfo<ArchivalRow>& info) { return std::string(info.param.name); });

// ---- What parts carry of the document --------------------------------------------------

std::vector<std::string> attachments(const std::string& path) {
    // Each attachment is listed on a line of its own as a number, a colon, a space and the name;
    // the summary line has no such colon and is passed over.
    const auto listed = run_command("pdfdetach -list '" + path + "'");
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = listed.output.find(": ", at)) != std::string::npos) {
        const size_t end = listed.output.find('\n', at);
        // For a line "1: invoice.xml" the separator is at 1 and the line ends at 14, which leaves
        // 14 - 1 - 2 = 11 characters, the name.
        names.push_back(listed.output.substr(at + 2, end - at - 2));
        // Going on from the line's end keeps a second colon within a name from being taken for
        // another entry. If there was no line break, the position is npos and the next search ends
        // the loop.
        at = end;
    }
    return names;
}

// Attachments belong to the document and not to a page, so a split has to choose one part for
// them. Copying them into each part would multiply their size, and leaving them out would lose
// them.
TEST(SplitParts, TheFirstPartCarriesTheAttachmentsAndNoOtherDoes) {
    testenv::TempDir dir;
    const std::string input = dir.file("invoice.pdf");
    fixtures::archival_document(input, {3, 'B', false, false, true, true});
    const std::vector<std::string> invoice = {"invoice.xml"};
    // Establishes that the input really has the attachment and that the listing is parsed
    // correctly, before its absence elsewhere is taken as evidence.
    EXPECT_EQ(attachments(dir.file("invoice.pdf")), invoice);
    const std::vector<std::string> pages = split_pdf_file(input, dir.file("pages")).created_files;
    // The ranges' first part starts at page 2.
    const std::vector<std::string> ranges =
        split_pdf_by_ranges(input, {{2, 2}, {3, 3}}, dir.file("ranges"));
    // No page fits in one byte, so each page ends up in a part of its own; the table below counts
    // on three of them.
    const std::vector<SizedPart> sized = split_pdf_by_size(input, 1, dir.file("sized"));
    // Pairs the first part of each kind of split with the rest of its parts. First means first
    // written, not the part that holds page 1.
    for (const auto& [first, rest] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {pages[0], {pages[1], pages[2]}},
             {ranges[0], {ranges[1]}},
             {sized[0].path, {sized[1].path, sized[2].path}}}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(attachments(first), invoice);
        auto pdf = read_pdf(first);
        // The catalog entries that refer to the attachments have to travel with them: the
        // associated files array and the collection that presents them.
        EXPECT_TRUE(pdf->getRoot().getKey("/AF").isArray());
        EXPECT_TRUE(pdf->getRoot().getKey("/Collection").isDictionary());
        for (const std::string& other : rest) {
            EXPECT_TRUE(attachments(other).empty()) << other;
            EXPECT_FALSE(read_pdf(other)->getRoot().hasKey("/Collection"));
        }
    }
    // Counted in the first part's size.
    EXPECT_EQ(sized[0].size, static_cast<std::int64_t>(file_size_of(sized[0].path)));
    // The later part has no embedded file, so it must be the smaller one.
    EXPECT_GT(sized[0].size, sized[1].size);
}

// Splits the document between page 1 and pages 2 to 3. The fixture's named destination points to
// page 2 and its article runs over pages 2 and 3, so the first part must have neither and the
// second must have both.
TEST(SplitParts, KeepTheNamedDestinationsAndArticlesOfTheirPages) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::archival_document(input, {2, 'B'});
    const auto parts = split_pdf_by_ranges(input, {{1, 1}, {2, 3}}, dir.file("parts"));
    auto first = read_pdf(parts[0]);
    EXPECT_FALSE(first->getRoot().getKey("/Names").hasKey("/Dests"));
    EXPECT_FALSE(first->getRoot().hasKey("/Threads"));

    auto second = read_pdf(parts[1]);
    Handle names = second->getRoot().getKey("/Names").getKey("/Dests").getKey("/Names");
    ASSERT_TRUE(names.isArray());
    // A name array alternates names and destinations, so two items make one entry.
    ASSERT_EQ(names.getArrayNItems(), 2);
    EXPECT_EQ(names.getArrayItem(0).getUTF8Value(), "chapter2");
    std::vector<Handle> pages = second->getAllPages();
    // The destination must refer to the page object of this part, here its first page, which was
    // page 2 of the source. A reference to a separate copy of that page would lead nowhere.
    EXPECT_EQ(names.getArrayItem(1).getArrayItem(0).getObjGen(), pages[0].getObjGen());
    // Poppler finds the destination by name.
    const auto dests = run_command("pdfinfo -dests '" + parts[1] + "'");
    EXPECT_NE(dests.output.find("chapter2"), std::string::npos) << dests.output;

    Handle threads = second->getRoot().getKey("/Threads");
    ASSERT_TRUE(threads.isArray());
    ASSERT_EQ(threads.getArrayNItems(), 1);
    Handle bead = threads.getArrayItem(0).getKey("/F");
    // Beads form a ring through /N. The loop steps over the two beads, on source pages 2 and 3,
    // and checks the link in both directions: bead to page through /P and page to bead through /B.
    for (int i = 0; i < 2; ++i, bead = bead.getKey("/N")) {
        EXPECT_EQ(bead.getKey("/P").getObjGen(), pages[i].getObjGen());
        EXPECT_EQ(pages[i].getKey("/B").getArrayItem(0).getObjGen(), bead.getObjGen());
    }
    // After two steps the walk must be back at the thread's first bead, which shows that the ring
    // is closed and holds nothing else.
    EXPECT_EQ(bead.getObjGen(), threads.getArrayItem(0).getKey("/F").getObjGen());
    // A page alone holds only part of the article: no thread.
    const auto alone = split_pdf_file(input, dir.file("pages")).created_files;
    // The second file is source page 2 alone. Both the thread and the page's own bead list must
    // go, or the page would point to beads of an article that is not there.
    auto page2 = read_pdf(alone[1]);
    EXPECT_FALSE(page2->getRoot().hasKey("/Threads"));
    EXPECT_FALSE(Handle(page2->getAllPages()[0]).hasKey("/B"));
}

// Each structure element of a part, in tree order, with the source page (the part's page plus
// `first`) its content lies on: "Para 2" for a paragraph on page 2, "Link 1>OBJR" for an
// element with a reference to an object on page 1.
void tree_words(Handle element, const std::map<QPDFObjGen, int>& pages, int first,
                std::vector<std::string>& out, int depth = 0) {
    // Bounds the recursion if a damaged tree leads back into itself. The assertion leaves only the
    // current call, which is why this function returns nothing and collects its words through a
    // parameter.
    ASSERT_LT(depth, 10);
    std::string line = element.getKey("/S").getName().substr(1);
    Handle pg = element.getKey("/Pg");
    // A page that is not among the part's own becomes "elsewhere", which matches no expected word,
    // so a reference left to a removed page fails the comparison. For the part with page 3 alone,
    // the index is 0 and first is 2, giving 0 + 2 + 1 = 3.
    if (!pg.isNull())
        line += " " + (pages.count(pg.getObjGen())
                           ? std::to_string(first + pages.at(pg.getObjGen()) + 1)
                           : std::string("elsewhere"));
    Handle k = element.getKey("/K");
    // /K may be one kid or an array of them. A missing /K becomes one null entry, which both loops
    // below skip, as they do the plain numbers that stand for marked content.
    std::vector<Handle> kids = k.isArray() ? k.getArrayAsVector() : std::vector<Handle>{k};
    for (Handle kid : kids)
        if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/OBJR"))
            line += ">OBJR";
    // Added before the kids are visited, so the words come out parent first and in reading order.
    out.push_back(line);
    for (Handle kid : kids)
        if (kid.isDictionary() && kid.hasKey("/S")) {
            // The upward link must match the downward one; a tree rebuilt for a part could easily
            // keep parents from the source.
            EXPECT_EQ(kid.getKey("/P").getObjGen(), element.getObjGen());
            tree_words(kid, pages, first, out, depth + 1);
        }
}

TEST(SplitParts, EachPartOfATaggedDocumentIsTaggedForItsOwnPages) {
    testenv::TempDir dir;
    const std::string input = dir.file("tagged.pdf");
    fixtures::archival_document(input, {2, 'A', false, true});
    // The order of this list is what the expected trees and the page offsets below are matched
    // against: three single pages, then pages 1 to 2, then page 3, then the whole document.
    std::vector<std::string> parts = split_pdf_file(input, dir.file("pages")).created_files;
    for (const std::string& file : split_pdf_by_ranges(input, {{1, 2}, {3, 3}}, dir.file("ranges")))
        parts.push_back(file);
    parts.push_back(split_pdf_by_size(input, 1024 * 1024, dir.file("whole"))[0].path);
    // Per part: its tree; the link on page 1 leads to page 3 and is kept only beside it.
    const std::vector<std::vector<std::string>> expected = {
        {"Document", "Para 1"}, {"Document", "Para 2"},
        {"Document", "Para 3"}, {"Document", "Para 1", "Para 2"},
        {"Document", "Para 3"}, {"Document", "Para 1", "Link 1>OBJR", "Para 2", "Para 3"},
    };
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        auto pdf = read_pdf(parts[i]);
        std::map<QPDFObjGen, int> pages;
        std::vector<Handle> page_list = pdf->getAllPages();
        for (size_t p = 0; p < page_list.size(); ++p)
            pages[page_list[p].getObjGen()] = static_cast<int>(p);
        // Page numbers of the source, as the titles are.
        const int first = i < 3 ? static_cast<int>(i) : i == 4 ? 2 : 0;
        Handle root = pdf->getRoot().getKey("/StructTreeRoot");
        ASSERT_TRUE(root.isDictionary());
        EXPECT_TRUE(pdf->getRoot().getKey("/MarkInfo").getKey("/Marked").getBoolValue());
        std::vector<std::string> words;
        // The root's /K is passed on as one element, so the tree must have a single Document
        // element at its top.
        tree_words(root.getKey("/K"), pages, first, words);
        EXPECT_EQ(words, expected[i]);
        // Each page's marked content finds its paragraph through the rebuilt parent tree.
        Handle nums = root.getKey("/ParentTree").getKey("/Nums");
        ASSERT_TRUE(nums.isArray());
        for (Handle page : page_list) {
            const long long key = page.getKey("/StructParents").getIntValue();
            Handle found;
            for (int n = 0; n + 1 < nums.getArrayNItems(); n += 2)
                if (nums.getArrayItem(n).getIntValue() == key)
                    found = nums.getArrayItem(n + 1).getArrayItem(0);
            // The handle stays empty if no key matched, so this also catches a page whose key is
            // missing from the tree.
            ASSERT_TRUE(found.isDictionary());
            EXPECT_EQ(found.getKey("/Pg").getObjGen(), page.getObjGen());
        }
        EXPECT_GT(root.getKey("/ParentTreeNextKey").getIntValue(), 0);
        // Poppler reads the same tree.
        const auto poppler = run_command("pdfinfo -struct '" + parts[i] + "'");
        EXPECT_NE(poppler.output.find("Document"), std::string::npos) << poppler.output;
    }
}

// ---- Hybrid-reference files ----------------------------------------------------------------

TEST(HybridReferenceFile, ObjectsOnlyItsStreamListsSurvive) {
    // The second round uses a variant of the file that was changed after it was first written, so
    // that objects are also found through a chain of cross-reference sections.
    for (const bool updated_since : {false, true}) {
        SCOPED_TRACE(updated_since ? "updated since" : "as written");
        testenv::TempDir dir;
        const std::string input = dir.file("hybrid.pdf");
        fixtures::hybrid_document(input, updated_since);
        // The input itself must be sound, so that a note or bookmark missing later can be blamed
        // on the writer.
        EXPECT_EQ(run_command("qpdf --check '" + input + "'").status, 0);
        for (const Written& kind : every_output(input, dir)) {
            SCOPED_TRACE(kind.label);
            // Counted over all files of one kind, not per file: a split must put the note in
            // exactly one part, so both losing it and repeating it fail.
            int notes = 0;
            std::vector<std::string> bookmarks;
            for (const std::string& file : kind.files) {
                auto pdf = read_pdf(file);
                for (Handle page : pdf->getAllPages()) {
                    Handle annots = page.getKey("/Annots");
                    if (annots.isArray())
                        for (Handle annot : annots.aitems())
                            notes += annot.getKey("/Contents").isString() &&
                                     annot.getKey("/Contents").getUTF8Value() == "Hidden note";
                }
                // Gathered over all parts as well. The comparison with a list of one title means
                // that the bookmark goes to one part and the others have none.
                for (auto& item : QPDFOutlineDocumentHelper(*pdf).getTopLevelOutlines())
                    bookmarks.push_back(item.getTitle());
            }
            EXPECT_EQ(notes, 1);
            EXPECT_EQ(bookmarks, std::vector<std::string>{"Hidden bookmark"});
        }
    }
}

} // namespace
