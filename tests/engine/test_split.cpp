/*
 * Splits PDFs by page, by range and by size limit, then checks the names, page counts, progress,
 * sizes and looks of the parts, and that a failed split leaves no folder of its own behind. Looks
 * are compared by rendering part and input; annotations, fields, outline and labels are turned by
 * carried() into words that a test can compare. carried() numbers the pages first, as link targets
 * are looked up in that map, and reads annotations before form fields, whose widgets must be among
 * them. The last test runs jobs on a DeepStackThread.
 */
#include "fixtures.h"
#include "folvane/folvane.h"
#include "pdf/deep_stack.h"
#include "pdf/document.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// What a file carries, in words a test can compare. Links and outline entries name the
// page they lead to (1-based) or "web".
struct Carried {
    std::vector<std::string> annots;  // per page, the subtypes in order
    std::vector<std::string> fields;  // top-level fields: "name=value xN" (N widgets)
    std::vector<std::string> outline; // one line per entry, indented by level
    std::vector<std::string> labels;  // per page
    int widget_objects = 0;           // widgets anywhere in the file, reachable or not
};

// Gives "" without a destination, ">web" for a URI action, ">2" for an array whose first item is
// the file's second page, and ">?" for other destinations, such as a name or a page the file does
// not list. A link that was wrongly kept thus shows up in the compared text.
std::string target_words(QPDFObjectHandle holder, const std::map<QPDFObjGen, int>& pages) {
    QPDFObjectHandle dest = holder.getKey("/Dest");
    QPDFObjectHandle action = holder.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
        return ">web";
    if (dest.isNull() && action.isDictionary())
        dest = action.getKey("/D");
    if (dest.isNull())
        return "";
    // Parts carry explicit destinations only.
    if (!dest.isArray() || !dest.getArrayItem(0).isIndirect() ||
        !pages.count(dest.getArrayItem(0).getObjGen()))
        return ">?";
    return ">" + std::to_string(pages.at(dest.getArrayItem(0).getObjGen()) + 1);
}

// Spells a label from its dictionary: prefix "A-", style /D and no /St give "A-1", since numbering
// starts at 1 by default. A style other than /r or /D leaves the prefix alone.
std::string label_words(QPDFObjectHandle label) {
    const long long n = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1;
    const std::string prefix =
        label.getKey("/P").isString() ? label.getKey("/P").getUTF8Value() : "";
    QPDFObjectHandle style = label.getKey("/S");
    // Index 0 is a filler so that n picks its numeral directly; a number beyond 4 makes at()
    // throw.
    if (style.isNameAndEquals("/r"))
        return prefix + std::vector<std::string>{"", "i", "ii", "iii", "iv"}.at(n);
    return prefix + (style.isNameAndEquals("/D") ? std::to_string(n) : "");
}

// Writes a parent before its children and indents them one space deeper, so " Intro>1" following
// "Part A>1" shows both order and nesting.
void outline_words(std::vector<QPDFOutlineObjectHelper> level, const std::string& indent,
                   const std::map<QPDFObjGen, int>& pages, std::vector<std::string>& out) {
    for (QPDFOutlineObjectHelper& entry : level) {
        out.push_back(indent + entry.getTitle() + target_words(entry.getObjectHandle(), pages));
        outline_words(entry.getKids(), indent + " ", pages, out);
    }
}

// The widgets under a field, each of which must be on a page to be filled in.
int count_widgets(QPDFObjectHandle field, const std::set<QPDFObjGen>& on_pages, int depth) {
    // A field without /Kids is its own widget and counts as 1. The depth limit ends a walk through
    // /Kids that loop back; a node reached at depth 21 is counted as a widget itself and checked
    // against the pages.
    if (!field.hasKey("/Kids") || depth > 20) {
        EXPECT_TRUE(on_pages.count(field.getObjGen())) << "a widget on no page";
        return 1;
    }
    int n = 0;
    for (QPDFObjectHandle kid : field.getKey("/Kids").aitems())
        n += count_widgets(kid, on_pages, depth + 1);
    return n;
}

Carried carried(const std::string& path) {
    SCOPED_TRACE(path);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    Carried c;
    // The pages are numbered before the first link is read, because a link can lead to a later
    // page. pages.size() is evaluated before the insertion, so the first page gets 0.
    std::map<QPDFObjGen, int> pages;
    for (QPDFObjectHandle page : pdf.getAllPages())
        pages.emplace(page.getObjGen(), static_cast<int>(pages.size()));
    std::set<QPDFObjGen> on_pages;
    for (QPDFObjectHandle page : pdf.getAllPages()) {
        std::string words;
        for (QPDFObjectHandle annot : page.getKey("/Annots").aitems()) {
            on_pages.insert(annot.getObjGen());
            // /P has to lead back to the page that lists the annotation; one naming another page
            // would point away from where the annotation is shown.
            EXPECT_EQ(annot.getKey("/P").getObjGen(), page.getObjGen()) << "annotation's /P";
            const std::string subtype = annot.getKey("/Subtype").getName().substr(1);
            // A space separates annotations and none is put before a target, so a page with n
            // annotations has n - 1 spaces; the test with the real form counts them that way.
            words += (words.empty() ? "" : " ") + subtype;
            if (subtype == "Link")
                words += target_words(annot, pages);
        }
        c.annots.push_back(words);
    }
    for (QPDFObjectHandle field : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems()) {
        // A check box holds its value as a name and keeps the slash, as in "agree=/Yes"; a text
        // value is converted to UTF-8. An empty value leaves the equals sign standing before " x".
        QPDFObjectHandle value = field.getKey("/V");
        c.fields.push_back(field.getKey("/T").getUTF8Value() + "=" +
                           (value.isName() ? value.getName() : value.getUTF8Value()) + " x" +
                           std::to_string(count_widgets(field, on_pages, 0)));
    }
    QPDFOutlineDocumentHelper outlines(pdf);
    outline_words(outlines.getTopLevelOutlines(), "", pages, c.outline);
    QPDFPageLabelDocumentHelper labels(pdf);
    for (size_t i = 0; i < pages.size(); ++i)
        c.labels.push_back(labels.hasPageLabels()
                               ? label_words(labels.getLabelForPage(static_cast<long long>(i)))
                               : "");
    // This goes through the objects and not the pages, so widgets of pages left out of the part
    // are counted if they were copied along: the total then exceeds the widgets named in annots.
    for (QPDFObjectHandle obj : pdf.getAllObjects())
        if (obj.isDictionary() && obj.getKey("/Subtype").isNameAndEquals("/Widget"))
            ++c.widget_objects;
    return c;
}

} // namespace

// Without a folder the output goes beside the input, into a folder named after it with "_split";
// the pages get ".pdf" in lower case although the input ends in ".PDF". Progress after each of the
// three pages is 33.3, 66.7 and 100, cut to 33, 66 and 100.
TEST(SplitPdfFile, OneFilePerPageBesideTheInputRenderingLikeItsPage) {
    testenv::TempDir dir;
    const std::string input = dir.file("Scan.PDF");
    fixtures::numbered_pages(input, 3, 64);
    std::vector<int> progress;
    const SplitResult r =
        split_pdf_file(input, std::nullopt, [&](int p) { progress.push_back(p); });

    EXPECT_EQ(r.input_path, input);
    EXPECT_EQ(r.output_dir, dir.file("Scan_split"));
    EXPECT_EQ(r.total_pages, 3);
    const std::vector<std::string> expected = {dir.file("Scan_split/Scan_page_1.pdf"),
                                               dir.file("Scan_split/Scan_page_2.pdf"),
                                               dir.file("Scan_split/Scan_page_3.pdf")};
    EXPECT_EQ(r.created_files, expected);
    EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(render::page_count(expected[i]), 1);
        render::expect_same_page(expected[i], 0, input, i, 60.0);
    }
    // The pages really differ, so the comparison above can tell them apart.
    EXPECT_LT(render::psnr(render::render_page(input, 0), render::render_page(input, 1)), 40.0);
}

// Page 3 of 7 gives 300 / 7 = 42.86, reported as 42: the share is cut, not rounded. The last page
// gives 100, and a document without pages succeeds with no report and no file.
TEST(SplitPdfFile, ProgressIsTheTruncatedShareOfPagesWritten) {
    const struct {
        int pages;
        std::vector<int> reports;
    } rows[] = {
        {1, {100}},
        {7, {14, 28, 42, 57, 71, 85, 100}},
        {0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pages);
        testenv::TempDir dir;
        const std::string input = dir.file("doc.pdf");
        if (row.pages == 0)
            fixtures::empty_document(input);
        else
            fixtures::numbered_pages(input, row.pages);
        std::vector<int> progress;
        const SplitResult r =
            split_pdf_file(input, dir.file("out"), [&](int p) { progress.push_back(p); });
        EXPECT_EQ(progress, row.reports);
        EXPECT_EQ(r.total_pages, row.pages);
        EXPECT_EQ(r.created_files.size(), static_cast<size_t>(row.pages));
        // Counting what is really in the folder also shows that no temporary file is left there.
        EXPECT_EQ(testenv::files_in(dir.file("out")).size(), static_cast<size_t>(row.pages));
    }
}

// The page files get ".pdf" even when the input has no extension, unlike the range split, which
// adds none. Neither a nor a/b exists beforehand, so the split has to make the whole chain.
TEST(SplitPdfFile, NameWithoutExtensionAndFolderMadeWithParents) {
    testenv::TempDir dir;
    const std::string input = dir.file("scan");
    fixtures::numbered_pages(input, 2);
    const std::string folder = dir.file("a/b/pages");
    const SplitResult r = split_pdf_file(input, folder);
    EXPECT_EQ(r.output_dir, folder);
    EXPECT_EQ(testenv::files_in(folder),
              (std::vector<std::string>{"scan_page_1.pdf", "scan_page_2.pdf"}));
    // An empty folder word selects the default folder.
    EXPECT_EQ(split_pdf_file(input, std::string()).output_dir, dir.file("scan_split"));
}

TEST(SplitPdfFile, SecondSplitReplacesItsOwnNamesAndLeavesOtherFiles) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 2);
    const std::string folder = dir.file("out");
    fs::create_directories(folder);
    testenv::write_file(folder + "/doc_page_1.pdf", "stale");
    testenv::write_file(folder + "/notes.txt", "mine");
    split_pdf_file(input, folder);
    // "stale" is no PDF, so a page count of 1 means that the file was replaced.
    EXPECT_EQ(render::page_count(folder + "/doc_page_1.pdf"), 1);
    EXPECT_EQ(testenv::read_file(folder + "/notes.txt"), "mine");
}

// An even share of 100 pages is 1/100 of the input. The bound of 1/20 leaves room for what a file
// of its own needs, yet fails if a page brings along the content of the others. Indices 0, 57 and
// 99 are the first, a middle and the last page.
TEST(SplitPdfFile, PageOfALongDocumentCarriesOnlyWhatItUses) {
    testenv::TempDir dir;
    const std::string input = dir.file("long.pdf");
    fixtures::numbered_pages(input, 100, 48);
    const SplitResult r = split_pdf_file(input, dir.file("out"));
    ASSERT_EQ(r.created_files.size(), 100u);
    const std::int64_t whole = file_size_of(input);
    for (const std::string& page : {r.created_files[0], r.created_files[57], r.created_files[99]}) {
        SCOPED_TRACE(page);
        EXPECT_LT(file_size_of(page) * 20, whole);
    }
    render::expect_same_page(r.created_files[57], 0, input, 57, 60.0);
}

TEST(SplitPdfFile, Failures) {
    testenv::TempDir dir;
    // Missing input: named in the message, and no folder is made.
    const std::string missing = dir.file("missing.pdf");
    try {
        split_pdf_file(missing);
        // FAIL() records the failure and returns from the test; by default it throws nothing, so
        // the handler below does not catch it.
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ("File not found: " + missing).c_str());
    }
    EXPECT_FALSE(fs::exists(dir.file("missing_split")));

    // Encrypted input: refused after the folder was made, which goes again.
    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    try {
        split_pdf_file(locked);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ENCRYPTED_MESSAGE);
    }
    EXPECT_FALSE(fs::exists(dir.file("locked_split")));

    // A file where the folder should go.
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 1);
    // A plain file holds the name of the default folder for doc.pdf, so the folder cannot be made.
    testenv::write_file(dir.file("doc_split"), "in the way");
    EXPECT_THROW(split_pdf_file(input), std::exception);

    // Not a PDF at all.
    const std::string junk = dir.file("junk.pdf");
    testenv::write_file(junk, "this is no PDF");
    // Two folder levels are missing here. The check on junk_out, the upper one, shows that a
    // failed split also removes the parent it made and not just the last folder.
    EXPECT_THROW(split_pdf_file(junk, dir.file("junk_out/pages")), std::exception);
    EXPECT_FALSE(fs::exists(dir.file("junk_out")));
    // A folder that was there stays.
    fs::create_directory(dir.file("kept"));
    EXPECT_THROW(split_pdf_file(junk, dir.file("kept")), std::exception);
    EXPECT_TRUE(fs::is_directory(dir.file("kept")));
}

// The name carries the position in the request and the page numbers as asked for, while the
// content is clamped: 8-12 of 10 pages is named p8_p12 and holds pages 8, 9 and 10, so it starts
// at index 7 with 3 pages. Ranges may overlap and come in any order, and the input's extension is
// kept as written.
TEST(SplitPdfByRanges, OneFilePerRangeClampedToTheDocumentNamedAsRequested) {
    testenv::TempDir dir;
    const std::string input = dir.file("Scan.PDF");
    fixtures::numbered_pages(input, 10);
    const struct {
        PageRange range;
        const char* name;
        int first_page; // 0-based page of the input the file starts with
        int pages;
    } rows[] = {
        {{1, 5}, "Scan_part_1_p1_p5.PDF", 0, 5},
        {{8, 12}, "Scan_part_2_p8_p12.PDF", 7, 3},   // past the end
        {{0, 2}, "Scan_part_3_p0_p2.PDF", 0, 2},     // from 0
        {{4, 6}, "Scan_part_4_p4_p6.PDF", 3, 3},     // overlaps the first
        {{10, 10}, "Scan_part_5_p10_p10.PDF", 9, 1}, // out of order
    };
    std::vector<PageRange> ranges;
    for (const auto& row : rows)
        ranges.push_back(row.range);
    const std::vector<std::string> written = split_pdf_by_ranges(input, ranges);

    ASSERT_EQ(written.size(), std::size(rows));
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(written[i], dir.file(std::string("Scan_custom_split/") + rows[i].name));
        // This must hold before the last page is rendered, whose index is taken from the expected
        // count. Both ends are compared because clamping can go wrong at either.
        ASSERT_EQ(render::page_count(written[i]), rows[i].pages);
        render::expect_same_page(written[i], 0, input, rows[i].first_page, 60.0);
        render::expect_same_page(written[i], rows[i].pages - 1, input,
                                 rows[i].first_page + rows[i].pages - 1, 60.0);
    }
}

TEST(SplitPdfByRanges, NameWithoutExtensionGetsNone) {
    testenv::TempDir dir;
    const std::string input = dir.file("scan");
    fixtures::numbered_pages(input, 6);
    const auto written = split_pdf_by_ranges(input, {{1, 5}, {6, 6}}, dir.file("out"));
    EXPECT_EQ(written, (std::vector<std::string>{dir.file("out/scan_part_1_p1_p5"),
                                                 dir.file("out/scan_part_2_p6_p6")}));
    EXPECT_EQ(testenv::files_in(dir.file("out")).size(), 2u);
}

TEST(SplitPdfByRanges, EmptyListMakesTheFolderAndStillTestsTheInput) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 3);
    EXPECT_TRUE(split_pdf_by_ranges(input, {}).empty());
    EXPECT_TRUE(testenv::files_in(dir.file("doc_custom_split")).empty());

    const std::string locked = dir.file("locked.pdf");
    fixtures::encrypted_document(locked);
    try {
        // No range means nothing to write, yet the input is still opened: an encrypted one is
        // refused with the same message as in a split by page.
        split_pdf_by_ranges(locked, {});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), ENCRYPTED_MESSAGE);
    }
    EXPECT_FALSE(fs::exists(dir.file("locked_custom_split"))); // a failed split's folder goes

    const std::string missing = dir.file("gone.pdf");
    EXPECT_THROW(split_pdf_by_ranges(missing, {{1, 1}, {2, 2}}), Error);
    EXPECT_FALSE(fs::exists(dir.file("gone_custom_split")));
}

TEST(SplitPdfFile, RealDocumentPagesRenderAsInTheInput) {
    REQUIRE_CORPUS_FILE(input, "pdfjs-tracemonkey.pdf");
    testenv::TempDir dir;
    const SplitResult r = split_pdf_file(input, dir.file("out"));
    ASSERT_EQ(r.total_pages, 14);
    const std::int64_t whole = file_size_of(input);
    // These are the first, the sixth and the last of the 14 pages. A third of the whole is a
    // looser bound than the 1/20 used for the generated document of 100 pages.
    for (int i : {0, 5, 13}) {
        render::expect_same_page(r.created_files[i], 0, input, i, 60.0);
        EXPECT_LT(file_size_of(r.created_files[i]) * 3, whole);
    }
}

// Single pages and two ranges that share page 2 show by comparison what a cut does: "addr" has two
// widgets in pages 1-2 but one in page 1 or page 2 alone, and the link from page 1 to page 2 reads
// "Link>2" in the range but is gone from page 1 alone.
TEST(Split, PartsKeepWhatTheirPagesCarry) {
    testenv::TempDir dir;
    const std::string input = dir.file("annotated.pdf");
    fixtures::annotated_document(input);
    const SplitResult per_page = split_pdf_file(input, dir.file("pages"));
    const std::vector<std::string> ranges =
        split_pdf_by_ranges(input, {{1, 2}, {2, 3}}, dir.file("ranges"));

    // The expected values stand in the order of Carried: annotations per page, fields, outline,
    // labels, number of widget objects. Web targets need no page, so "Website>web" is in every
    // part, while an entry for a page left out goes unless a child of it stays.
    const struct {
        std::string file;
        int first_page; // 0-based page of the input the part starts with
        Carried expected;
    } rows[] = {
        {per_page.created_files[0],
         0,
         {{"Widget Widget Widget Link>web Text Popup Link>web"},
          {"name=Ada Lovelace x1", "agree=/Yes x1", "addr=1 Main St x1"},
          {"Part A>1", " Intro>1", "Website>web"},
          {"i"},
          3}},
        // The field "addr" keeps only its widget on this page; links to pages 1 and 3 go,
        // and "Part A" stays as a title above its entry on this page.
        {per_page.created_files[1],
         1,
         {{"Widget Square Link>web"},
          {"addr=1 Main St x1"},
          {"Part A", " Details>1", "Website>web"},
          {"ii"},
          1}},
        {per_page.created_files[2],
         2,
         {{"FreeText Stamp FileAttachment"}, {}, {"Appendix>1", "Website>web"}, {"A-1"}, 0}},
        // Links between pages of the part point into the part, named ones included.
        {ranges[0],
         0,
         {{"Widget Widget Widget Link>web Link>2 Text Popup Link>web",
           "Widget Link>1 Square Link>web"},
          {"name=Ada Lovelace x1", "agree=/Yes x1", "addr=1 Main St x2"},
          {"Part A>1", " Intro>1", " Details>2", "Website>web"},
          {"i", "ii"},
          4}},
        {ranges[1],
         1,
         {{"Widget Link>2 Square Link>web", "FreeText Stamp FileAttachment"},
          {"addr=1 Main St x1"},
          {"Part A", " Details>1", "Appendix>2", "Website>web"},
          {"ii", "A-1"},
          1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const Carried got = carried(row.file);
        EXPECT_EQ(got.annots, row.expected.annots);
        EXPECT_EQ(got.fields, row.expected.fields);
        EXPECT_EQ(got.outline, row.expected.outline);
        EXPECT_EQ(got.labels, row.expected.labels);
        EXPECT_EQ(got.widget_objects, row.expected.widget_objects);
        for (size_t i = 0; i < got.annots.size(); ++i)
            render::expect_same_page(row.file, static_cast<int>(i), input,
                                     row.first_page + static_cast<int>(i), 40.0, 72,
                                     {render::Reader::MuPDF, render::Reader::Poppler});

        // qpdf returns 0 when it finds neither errors nor warnings, so a file that is merely
        // readable after a repair fails here too.
        const auto check = testenv::run_command("qpdf --check '" + row.file + "'");
        EXPECT_EQ(check.status, 0) << check.output;
        // Opened again for what belongs to the document and not to a page: title, metadata,
        // language and viewer preferences have to be in every part.
        QPDF part;
        part.processFile(row.file.c_str());
        EXPECT_EQ(part.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(),
                  "Annotated sample");
        EXPECT_TRUE(part.getRoot().getKey("/Metadata").isStream());
        EXPECT_EQ(part.getRoot().getKey("/Lang").getUTF8Value(), "en-GB");
        EXPECT_TRUE(
            part.getRoot().getKey("/ViewerPreferences").getKey("/DisplayDocTitle").isBool());
    }
}

TEST(Split, RealFormsAndLinksSurvive) {
    REQUIRE_CORPUS_FILE(form, "pdfjs-prefilled_f1040.pdf");
    REQUIRE_CORPUS_FILE(outlined, "pypdf-pdflatex-outline.pdf");
    testenv::TempDir dir;

    const SplitResult forms = split_pdf_file(form, dir.file("form"));
    ASSERT_EQ(forms.total_pages, 2);
    // Annotations on page 1 and page 2 of the form. The same number is expected three times:
    // annotations on the page, widget objects in the file and widgets under the field. A widget
    // left over from the other page would raise the second count above the first.
    const std::vector<size_t> annotations = {120, 122};
    for (int i = 0; i < 2; ++i) {
        const Carried got = carried(forms.created_files[i]);
        ASSERT_EQ(got.annots.size(), 1u);
        EXPECT_EQ(std::count(got.annots[0].begin(), got.annots[0].end(), ' ') + 1,
                  static_cast<long>(annotations[i]));
        EXPECT_EQ(got.widget_objects, static_cast<int>(annotations[i]));
        // The form's one top-level field, with the widgets of this page only.
        EXPECT_EQ(got.fields, std::vector<std::string>{"topmostSubform[0]= x" +
                                                       std::to_string(annotations[i])});
        render::expect_same_page(forms.created_files[i], 0, form, i, 40.0, 72,
                                 {render::Reader::MuPDF, render::Reader::Poppler});
    }
    // The typed text of page 2 is still a field value.
    const auto values =
        testenv::run_command("qpdf --json --json-key=acroform '" + forms.created_files[1] + "'");
    // In qpdf's JSON the prefix "u:" marks a Unicode string, so the field value looked for is
    // "foobar".
    EXPECT_NE(values.output.find("\"value\": \"u:foobar\""), std::string::npos);

    const SplitResult pages = split_pdf_file(outlined, dir.file("outlined"));
    const std::vector<std::string> whole =
        split_pdf_by_ranges(outlined, {{1, 4}}, dir.file("whole"));
    const Carried all = carried(whole[0]);
    // The first page's nine links lead to the other pages: kept in the whole, gone alone.
    EXPECT_EQ(std::count(all.annots[0].begin(), all.annots[0].end(), '>'), 9);
    // An unresolved target would read ">?" and still count as a '>' above, so this check is needed
    // to show that the nine links lead to pages of the part.
    EXPECT_EQ(all.annots[0].find(">?"), std::string::npos);
    EXPECT_EQ(carried(pages.created_files[0]).annots[0], "");
    EXPECT_EQ(all.outline.size(), 9u);
    for (int i = 0; i < pages.total_pages; ++i) {
        render::expect_same_page(whole[0], i, outlined, i, 40.0, 72,
                                 {render::Reader::MuPDF, render::Reader::Poppler});
        // Poppler draws the border of page 1's links, which go with them when it is alone.
        if (i > 0)
            render::expect_same_page(pages.created_files[i], 0, outlined, i, 40.0, 72,
                                     {render::Reader::MuPDF, render::Reader::Poppler});
        // In a part of one page an outline entry can lead to page 1 alone, so its words must end
        // in ">1"; a title kept without a target would fail here.
        for (const std::string& entry : carried(pages.created_files[i]).outline)
            EXPECT_EQ(entry.substr(entry.size() - 2), ">1");
    }
}

// One bad range refuses the whole call: in the second case 1-5 would be fine, yet 19-19 stops it.
// A range that still meets the document is clamped, as 0-2 is in the test above, but 0-0 lies
// before page 1 and 7-3 runs backwards, so neither holds a page. The message repeats the numbers
// as asked for.
TEST(SplitPdfByRanges, ARangeWithoutPagesIsRefusedBeforeAnythingIsWritten) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 18);
    const struct {
        std::vector<PageRange> ranges;
        const char* message;
    } rows[] = {
        {{{20, 25}}, "Pages 20-25 are not in the document, which has 18 pages."},
        {{{1, 5}, {19, 19}}, "Pages 19-19 are not in the document, which has 18 pages."},
        {{{0, 0}, {1, 18}}, "Pages 0-0 are not in the document, which has 18 pages."},
        {{{1, 18}, {7, 3}}, "Pages 7-3 are not in the document, which has 18 pages."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        try {
            split_pdf_by_ranges(input, row.ranges, dir.file("new/parts"));
            // ADD_FAILURE records the failure and goes on, so the folder check and the remaining
            // rows still run, which FAIL() would skip.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_FALSE(fs::exists(dir.file("new")));
    }
    // A folder that was there stays, with what it held.
    fs::create_directories(dir.file("old"));
    testenv::write_file(dir.file("old/notes.txt"), "mine");
    EXPECT_THROW(split_pdf_by_ranges(input, {{30, 31}}, dir.file("old")), Error);
    EXPECT_EQ(testenv::files_in(dir.file("old")), std::vector<std::string>{"notes.txt"});
}

TEST(SplitPdfBySize, FewestPartsUnderTheLimitWithAllPagesInOrder) {
    const struct {
        const char* file;
        std::vector<double> shares; // limits, as shares of the input's size
    } rows[] = {
        {"pdfjs-freeculture.pdf", {0.3, 0.12}},           // a book: fonts shared by every page
        {"pdfcpu-itu-t81.pdf", {0.5, 0.1}},               // text and vector drawings only
        {"govdocs1-247224-mixed-scans.pdf", {0.4, 0.15}}, // scanned pages of very mixed sizes
    };
    for (const auto& row : rows) {
        const std::string input = testenv::corpus_file(row.file);
        // A missing corpus file skips the rest of the test, including the rows after it.
        if (input.empty())
            GTEST_SKIP() << "shared corpus not found beside the project";
        const int pages = render::page_count(input);
        for (double share : row.shares) {
            const auto limit = static_cast<std::int64_t>(share * file_size_of(input));
            SCOPED_TRACE(std::string(row.file) + " limit " + std::to_string(limit));
            testenv::TempDir dir;
            std::vector<int> progress;
            const std::vector<SizedPart> parts = split_pdf_by_size(
                input, limit, dir.file("parts"), [&](int p) { progress.push_back(p); });
            ASSERT_FALSE(parts.empty());
            EXPECT_EQ(progress.back(), 100);
            // Planning gets the same limit but no folder, and has to arrive at as many parts as
            // the split wrote.
            EXPECT_EQ(plan_split_by_size(input, limit).size(), parts.size());

            // Collects the parts that have a page after them, each widened by that page: from
            // parts 1-4 and 5-9 of nine pages it takes 1-5. measure_parts must find these ranges
            // over the limit, which shows that the parts were filled as far as they go.
            std::vector<PageRange> one_page_more;
            int next = 1;
            for (const SizedPart& part : parts) {
                SCOPED_TRACE(part.path);
                // Parts have to join without gap or overlap: a part ending at page 4 makes 5 the
                // next start. Together with the check of next after the loop, this shows that the
                // parts cover the pages from first to last.
                EXPECT_EQ(part.pages.start_p, next);
                next = part.pages.end_p + 1;
                EXPECT_EQ(file_size_of(part.path), part.size);
                // A part of exactly the limit still fits. Going over is accepted for a single
                // page, which cannot be divided further.
                EXPECT_EQ(part.over_limit, part.size > limit);
                if (part.over_limit) {
                    EXPECT_EQ(part.pages.start_p, part.pages.end_p);
                }
                EXPECT_EQ(render::page_count(part.path), part.pages.end_p - part.pages.start_p + 1);
                render::expect_same_page(part.path, 0, input, part.pages.start_p - 1, 60.0);
                render::expect_same_page(part.path, part.pages.end_p - part.pages.start_p, input,
                                         part.pages.end_p - 1, 60.0);
                if (part.pages.end_p < pages)
                    one_page_more.push_back({part.pages.start_p, part.pages.end_p + 1});
            }
            EXPECT_EQ(next, pages + 1);
            // No part could take one more page: no two neighbours could be merged either.
            for (std::int64_t size : measure_parts(input, one_page_more))
                EXPECT_GT(size, limit);
        }
    }
}

// One byte is less than a page can take, so the four pages each get a part marked over_limit; 1 <<
// 30, about 1.07 billion bytes, takes the document whole.
TEST(SplitPdfBySize, PagesOverTheLimitStandAloneAndBadLimitsAreRefused) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 4, 64);
    const struct {
        std::int64_t limit;
        size_t parts;
        bool over;
    } rows[] = {
        {1, 4, true},        // every page alone is over
        {1 << 30, 1, false}, // all pages in one part
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        const auto parts = split_pdf_by_size(input, row.limit, dir.file("out"));
        ASSERT_EQ(parts.size(), row.parts);
        for (const SizedPart& part : parts)
            EXPECT_EQ(part.over_limit, row.over);
    }
    // Without a folder, parts by size go where the range split puts its own, doc_custom_split, and
    // are named in the same way.
    EXPECT_EQ(split_pdf_by_size(input, 1 << 30).front().path,
              dir.file("doc_custom_split/doc_part_1_p1_p4.pdf"));
    for (std::int64_t bad : {0, -5})
        EXPECT_THROW(split_pdf_by_size(input, bad, dir.file("never")), Error);
    EXPECT_FALSE(fs::exists(dir.file("never")));
}

// The sizes the window shows before a split are the sizes the split then writes, for a
// protected file too (its parts carry the protection), and measuring stops when asked.
TEST(SplitPdfBySize, MeasuredSizesAreWrittenSizesAndMeasuringStops) {
    testenv::TempDir dir;
    fixtures::numbered_pages(dir.file("plain.pdf"), 5, 64);
    const std::string locked = dir.file("locked.pdf");
    // The user password is empty, so the file opens without one while its protection stays in
    // force. A split accepts such an input, unlike the encrypted document refused in the tests
    // above.
    const auto made = testenv::run_command("qpdf --encrypt '' owner-secret 256 --modify=none -- '" +
                                           dir.file("plain.pdf") + "' '" + locked + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string& input : {dir.file("plain.pdf"), locked}) {
        SCOPED_TRACE(input);
        const std::vector<PageRange> ranges = {{1, 2}, {3, 5}};
        const std::vector<std::int64_t> sizes = measure_parts(input, ranges);
        const std::vector<std::string> written = split_pdf_by_ranges(input, ranges, dir.file("r"));
        ASSERT_EQ(sizes.size(), written.size());
        // Exact equality needs two runs to give files of the same length, so nothing of varying
        // length may go into a part.
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], file_size_of(written[i]));

        // The limit is just what pages 1 and 2 take together, which puts the comparison at its
        // edge: a size equal to the limit is not over it.
        const std::int64_t limit = sizes[0];
        std::vector<int> progress;
        const std::vector<SizedPart> plan =
            plan_split_by_size(input, limit, [&](int p) { progress.push_back(p); });
        const std::vector<SizedPart> parts = split_pdf_by_size(input, limit, dir.file("s"));
        ASSERT_EQ(plan.size(), parts.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].size, parts[i].size);
            EXPECT_EQ(plan[i].over_limit, parts[i].over_limit);
        }
        EXPECT_EQ(progress.back(), 100);

        // This throws at the first progress report, so measuring and planning must let an
        // exception from the callback pass through to their caller.
        const ProgressCallback stop = [](int) { throw Cancelled(); };
        EXPECT_THROW(measure_parts(input, ranges, stop), Cancelled);
        EXPECT_THROW(plan_split_by_size(input, limit, stop), Cancelled);
    }
}

// A split's pages are built one after another on one deep-stack thread: each job runs there
// (deep recursion included), what one throws reaches its caller, and the next still runs.
TEST(DeepStackThread, RunsJobsInTurnAndPassesOnWhatTheyThrow) {
    // Job 1 throws between two jobs that recurse, so job 2 shows that the thread outlives a failed
    // job. The jobs write to locals of this test, which relies on run() returning after its job is
    // done.
    DeepStackThread deep;
    const std::thread::id caller = std::this_thread::get_id();
    std::set<std::thread::id> ran_on;
    // About 40 MB of frames: far beyond a default stack of 8 MB.
    std::function<int(int)> descend = [&](int depth) -> int {
        // volatile keeps the array from being optimised away, and the addition after the call
        // keeps the recursion from becoming a loop. The elements are zero and depth % 400 stays
        // within 0 to 399, so the sum is 0.
        volatile char frame[400] = {};
        return depth == 0 ? frame[0] : descend(depth - 1) + frame[depth % 400];
    };
    for (int job = 0; job < 3; ++job) {
        if (job == 1) {
            EXPECT_THROW(deep.run([] { throw Error("job failed"); }), Error);
            continue;
        }
        deep.run([&] {
            ran_on.insert(std::this_thread::get_id());
            EXPECT_EQ(descend(100'000), 0);
        });
    }
    // Jobs 0 and 2 add the id of their thread; a single entry means that both ran on the same one,
    // and the next check that it is not the caller's.
    EXPECT_EQ(ran_on.size(), 1u);
    EXPECT_EQ(ran_on.count(caller), 0u);
}
