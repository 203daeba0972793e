// The split by bookmarks, the size limit over ranges and chapters, and the names of the parts.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// What a part offers for moving about in it. Outline entries and links name the page of the
// part they lead to (1-based), "?" for anything that is not a page of the part.
struct Navigation {
    int pages = 0;
    std::vector<std::string> outline; // "title>page", indented one space per level
    std::vector<std::string> links;   // the target of every link, in page order
};

// Returns where a link or an outline entry leads, as a suffix for its title: "" when it has no
// target at all, ">web" for an action other than GoTo, ">?" for a target that is not a page in the
// map, else ">" and the page number. The map holds zero-based indexes, so a page stored as 0 comes
// out as ">1".
std::string target_of(QPDFObjectHandle holder, const std::map<QPDFObjGen, int>& pages) {
    QPDFObjectHandle dest = holder.getKey("/Dest");
    QPDFObjectHandle action = holder.getKey("/A");
    // /Dest takes precedence; the action is read only when the holder has no /Dest of its own.
    if (dest.isNull() && action.isDictionary()) {
        if (!action.getKey("/S").isNameAndEquals("/GoTo"))
            return ">web";
        dest = action.getKey("/D");
    }
    if (dest.isNull())
        return "";
    // The array test has to come first, since a named destination is a string or a name and has no
    // item 0. Such a name is not looked up, so one left in a part shows as ">?".
    if (!dest.isArray() || !pages.count(dest.getArrayItem(0).getObjGen()))
        return ">?";
    return ">" + std::to_string(pages.at(dest.getArrayItem(0).getObjGen()) + 1);
}

// Walks the tree depth first and adds each entry before its children, so the flat list keeps
// reading order. Every level down adds one space: "Part I", then " Chapter 1", then "  Section".
void outline_of(std::vector<QPDFOutlineObjectHelper> level, const std::string& indent,
                const std::map<QPDFObjGen, int>& pages, std::vector<std::string>& out) {
    for (QPDFOutlineObjectHelper& entry : level) {
        out.push_back(indent + entry.getTitle() + target_of(entry.getObjectHandle(), pages));
        outline_of(entry.getKids(), indent + " ", pages, out);
    }
}

// Reads a written part back with qpdf and reduces it to page count, outline and links, so that
// tests can compare plain strings.
Navigation navigation(const std::string& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    Navigation n;
    std::map<QPDFObjGen, int> pages;
    // The map must be complete before any target is resolved, because a link may lead forward to a
    // later page. It is keyed by object number and generation, the same identity a destination
    // array uses to refer to its page.
    for (QPDFObjectHandle page : pdf.getAllPages())
        pages.emplace(page.getObjGen(), static_cast<int>(pages.size()));
    n.pages = static_cast<int>(pages.size());
    for (QPDFObjectHandle page : pdf.getAllPages())
        for (QPDFObjectHandle annot : page.getKey("/Annots").aitems())
            if (annot.getKey("/Subtype").isNameAndEquals("/Link"))
                n.links.push_back(target_of(annot, pages));
    QPDFOutlineDocumentHelper outlines(pdf);
    // The outline goes through the same page map as the links, so both are numbered within the
    // part and not within the source document.
    outline_of(outlines.getTopLevelOutlines(), "", pages, n.outline);
    return n;
}

// Lets two independent readers, qpdf and Poppler's pdfinfo, judge the file. qpdf --check also
// exits with a nonzero status when it only has warnings, so a part that merely needs repair fails
// here too.
void expect_valid(const std::string& path) {
    // The path is put in single quotes for the shell, because names made from titles contain
    // spaces and may contain quotes. A quote inside closes the string, adds an escaped quote and
    // opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const auto check = testenv::run_command("qpdf --check " + quoted);
    EXPECT_EQ(check.status, 0) << check.output;
    const auto info = testenv::run_command("pdfinfo " + quoted);
    EXPECT_EQ(info.status, 0) << info.output;
}

// Twelve pages; the outline has a heading without a page ("Part I"), an entry without a
// page ("Lost") and one that leads back ("Back").
const std::vector<fixtures::OutlineSpec> MANUAL = {
    {1, "Introduction", 3}, {2, "Scope", 3},     {2, "Terms: A/B", 4}, {1, "Part I", 0},
    {2, "Chapter 1", 6},    {3, "Section", 7},   {2, "Chapter 2", 8},  {1, "Lost", 0},
    {1, "Back", 2},         {1, "Appendix", 11},
};

} // namespace

// Splits one twelve-page manual at level 1 and at level 2 and compares names, page ranges, notes,
// outlines, links and the rendered first pages. At level 1 parts start on pages 3, 6 and 11; at
// level 2 on 3, 4, 6, 8 and 11. "Section" is at level 3 and starts none in either case.
TEST(SplitPdfByOutline, OnePartPerEntryOfTheLevelEachWithItsOwnOutlineAndLinks) {
    testenv::TempDir dir;
    const std::string input = dir.file("manual.pdf");
    // One value per page, all zero here, then the outline as level, title and page, where page 0
    // stands for an entry without a page.
    fixtures::outlined_pages(input, std::vector<int>(12, 0), MANUAL);
    const std::string lost = "Skipped the bookmark \"Lost\": it leads to no page of the document.";
    // The end of this note depends on the level, because the entry is compared with the last start
    // accepted before it: "Part I" on page 6 at level 1, "Chapter 2" on page 8 at level 2.
    const std::string back = "Skipped the bookmark \"Back\": it leads back to page 2, before ";
    struct Expected {
        std::string name;
        // Pages of the source document, 1-based with both ends included, while the outline below
        // counts from the part's own first page. "Terms: A/B" is on page 4, so in the part that
        // starts on page 3 it is "Terms: A/B>2".
        PageRange pages;
        std::vector<std::string> outline;
    };
    const struct {
        int level;
        std::vector<std::string> notes;
        std::vector<Expected> parts;
    } rows[] = {
        {1,
         {lost, back + "\"Part I\" on page 6."},
         {
             // Pages before the first chapter keep the entries that lead into them.
             {"manual_01_Front matter.pdf", {1, 2}, {"Back>2"}},
             {"manual_02_Introduction.pdf",
              {3, 5},
              {"Introduction>1", " Scope>1", " Terms: A/B>2"}},
             // A heading without a page starts where its first entry leads, and leads there.
             {"manual_03_Part I.pdf",
              {6, 10},
              {"Part I>1", " Chapter 1>1", "  Section>2", " Chapter 2>3"}},
             {"manual_04_Appendix.pdf", {11, 12}, {"Appendix>1"}},
         }},
        {2,
         {lost, back + "\"Chapter 2\" on page 8."},
         {
             {"manual_01_Front matter.pdf", {1, 2}, {"Back>2"}},
             // Two entries on one page start one part, named for the deeper.
             {"manual_02_Scope.pdf", {3, 3}, {"Introduction>1", " Scope>1"}},
             {"manual_03_Terms - A-B.pdf", {4, 5}, {"Terms: A/B>1"}},
             {"manual_04_Chapter 1.pdf", {6, 7}, {"Part I>1", " Chapter 1>1", "  Section>2"}},
             {"manual_05_Chapter 2.pdf", {8, 10}, {"Chapter 2>1"}},
             {"manual_06_Appendix.pdf", {11, 12}, {"Appendix>1"}},
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        // Each level writes to its own folder, so the file count further down sees the parts of
        // this run only.
        const std::string folder = dir.file("level" + std::to_string(row.level));
        std::vector<int> progress;
        const OutlineSplitResult r = split_pdf_by_outline(input, row.level, std::nullopt, folder,
                                                          [&](int p) { progress.push_back(p); });
        // Progress may repeat a value but must not go back, and it has to end at exactly 100.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
        EXPECT_EQ(r.output_dir, folder);
        EXPECT_EQ(r.notes, row.notes);
        // This must stop the test on a mismatch, since the loop uses the same index for both
        // lists.
        ASSERT_EQ(r.parts.size(), row.parts.size());
        for (size_t i = 0; i < r.parts.size(); ++i) {
            const SizedPart& part = r.parts[i];
            const Expected& expected = row.parts[i];
            SCOPED_TRACE(part.path);
            EXPECT_EQ(part.path, join_path(folder, expected.name));
            EXPECT_EQ(part.pages.start_p, expected.pages.start_p);
            EXPECT_EQ(part.pages.end_p, expected.pages.end_p);
            EXPECT_EQ(part.size, file_size_of(part.path));
            EXPECT_FALSE(part.over_limit);
            const Navigation nav = navigation(part.path);
            EXPECT_EQ(nav.pages, expected.pages.end_p - expected.pages.start_p + 1);
            EXPECT_EQ(nav.outline, expected.outline);
            // Every page links to the next: the links inside the part stay, the last goes.
            std::vector<std::string> links;
            // A three-page part is expected to hold ">2" and ">3". A part of one page, such as
            // "Scope" at level 2, expects no links because the loop does not run.
            for (int p = 2; p <= nav.pages; ++p)
                links.push_back(">" + std::to_string(p));
            EXPECT_EQ(nav.links, links);
            // Page indexes are zero-based here, hence the minus one: the first page of the part
            // must look like source page start_p in both renderers.
            render::expect_same_page(part.path, 0, input, expected.pages.start_p - 1, 60.0, 72,
                                     {render::Reader::MuPDF, render::Reader::Poppler});
            expect_valid(part.path);
        }
        // The folder holds the parts and nothing else, so no temporary file may stay behind.
        EXPECT_EQ(testenv::files_in(folder).size(), row.parts.size());

        // The plan names the same chapters and writes nothing.
        const OutlineSplitResult plan = plan_split_by_outline(input, row.level);
        EXPECT_EQ(plan.notes, row.notes);
        ASSERT_EQ(plan.parts.size(), r.parts.size());
        for (size_t i = 0; i < plan.parts.size(); ++i) {
            EXPECT_EQ(plan.parts[i].title, r.parts[i].title);
            EXPECT_EQ(plan.parts[i].pages.start_p, r.parts[i].pages.start_p);
            EXPECT_EQ(plan.parts[i].pages.end_p, r.parts[i].pages.end_p);
            EXPECT_EQ(plan.parts[i].path, "");
        }
    }
    // With the level, limit and folder left out, the parts go beside the input, into a folder
    // named from its stem and "_chapters".
    EXPECT_EQ(split_pdf_by_outline(input).output_dir, dir.file("manual_chapters"));
}

// Checks rules that must hold for any document instead of exact names: the ranges follow one
// another without gap or overlap, each chapter part opens with its own entry, and no entry or link
// leads out of its part.
TEST(SplitPdfByOutline, RealManualsGiveEveryPageOnceAndPartsThatPointOnlyInsideThemselves) {
    const struct {
        const char* file;
        int level;
        size_t parts;
    } rows[] = {
        {"pdfjs-freeculture.pdf", 1, 13},         // a book: cover, parts, notes, index
        {"pdfjs-freeculture.pdf", 2, 29},         // its chapters within the parts
        {"pypdf-GeoTopo-komprimiert.pdf", 1, 12}, // named destinations, front matter
    };
    for (const auto& row : rows) {
        const std::string input = testenv::corpus_file(row.file);
        // A missing corpus file skips the whole test, including the rows that follow, rather than
        // failing it.
        if (input.empty())
            GTEST_SKIP() << "shared corpus not found beside the project";
        SCOPED_TRACE(std::string(row.file) + " level " + std::to_string(row.level));
        testenv::TempDir dir;
        const OutlineSplitResult r =
            split_pdf_by_outline(input, row.level, std::nullopt, dir.file("parts"));
        ASSERT_EQ(r.parts.size(), row.parts);
        // The page the next part has to start on. Together with the check after the loop, that it
        // ends one past the last page, this proves that every page lands in exactly one part.
        int next = 1;
        for (const SizedPart& part : r.parts) {
            SCOPED_TRACE(part.path);
            EXPECT_EQ(part.pages.start_p, next);
            next = part.pages.end_p + 1;
            const Navigation nav = navigation(part.path);
            EXPECT_EQ(nav.pages, part.pages.end_p - part.pages.start_p + 1);
            // The page count is taken a second time through the render helper, so it does not rest
            // on the reading by navigation() alone.
            EXPECT_EQ(render::page_count(part.path), nav.pages);
            // Front matter has no chapter entry of its own, so its outline may be empty or begin
            // with any entry that leads into it.
            if (part.title != "Front matter") {
                ASSERT_FALSE(nav.outline.empty());
                EXPECT_EQ(nav.outline.front(), part.title + ">1");
            }
            // The entry includes its title, so the marker is searched for inside the string; a
            // link is the bare target and can be compared whole. ">web" is accepted in both.
            for (const std::string& entry : nav.outline)
                EXPECT_EQ(entry.find(">?"), std::string::npos) << entry;
            for (const std::string& link : nav.links)
                EXPECT_NE(link, ">?");
            expect_valid(part.path);
        }
        EXPECT_EQ(next, render::page_count(input) + 1);
        if (row.level == 1)
            for (const SizedPart& part : r.parts)
                render::expect_same_page(part.path, 0, input, part.pages.start_p - 1, 40.0, 72,
                                         {render::Reader::MuPDF});
    }
}

// Whole chapters are packed into the fewest parts under the limit; only the chapter that
// alone is over it is cut, by pages; the front matter stays a part of its own.
TEST(SplitPdfByOutline, ALimitPacksWholeChaptersAndCutsOnlyOneThatIsOverIt) {
    testenv::TempDir dir;
    const std::string input = dir.file("book.pdf");
    // One value per page, and zero-based, so page p is set at p - 1. Pages left at 0 belong to the
    // front matter and to chapters "A", "D" and "E".
    std::vector<int> images(20, 0);
    for (int p = 3; p <= 6; ++p)
        images[p - 1] = 96; // chapter "B"
    for (int p = 7; p <= 16; ++p)
        images[p - 1] = 96; // chapter "C", two and a half times "B"
    fixtures::outlined_pages(input, images,
                             {{1, "A", 2}, {1, "B", 3}, {1, "C", 7}, {1, "D", 17}, {1, "E", 19}});
    // The limit comes from measured sizes, not from a fixed number, so it holds whatever the
    // fixture pages weigh. If "B" measured 400, the limit would be 600 and "C", with ten such
    // pages against four, about 1000.
    const std::vector<std::int64_t> alone = measure_parts(input, {{3, 6}, {7, 16}});
    const std::int64_t limit = alone[0] * 3 / 2;
    // Without this the test could pass with "C" never being cut.
    ASSERT_GT(alone[1], limit);

    std::vector<int> progress;
    const OutlineSplitResult r = split_pdf_by_outline(input, 1, limit, dir.file("parts"),
                                                      [&](int p) { progress.push_back(p); });
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
    // Front matter, "A" with "B", at least two parts of "C", and "D" with "E" make five. It has to
    // be an ASSERT, because the count of "C" parts below subtracts 3 from an unsigned size.
    ASSERT_GE(r.parts.size(), 5u);
    const auto name = [&](size_t i) { return path_file_name(r.parts[i].path); };
    EXPECT_EQ(name(0), "book_01_Front matter.pdf");
    EXPECT_EQ(name(1), "book_02_A.pdf");
    // A packed part is named for its first chapter but keeps the entries of all of them. "B"
    // starts on page 3 and the part on page 2, so it is found on page 2 of the part.
    EXPECT_EQ(navigation(r.parts[1].path).outline, (std::vector<std::string>{"A>1", "B>2"}));
    const size_t cut = r.parts.size() - 3; // the parts of "C"
    // The front matter and "A" with "B" take indexes 0 and 1, so "C" starts at index 2. With two
    // cuts, index 2 gives "book_03_C (part 1 of 2).pdf": the file number is i + 1 and the number
    // within the chapter i - 1.
    for (size_t i = 2; i < 2 + cut; ++i) {
        SCOPED_TRACE(name(i));
        EXPECT_EQ(r.parts[i].title, "C");
        EXPECT_EQ(name(i), "book_0" + std::to_string(i + 1) + "_C (part " + std::to_string(i - 1) +
                               " of " + std::to_string(cut) + ").pdf");
        // Its own entry heads every part of it, leading to the part's first page.
        EXPECT_EQ(navigation(r.parts[i].path).outline.front(), "C>1");
    }
    EXPECT_EQ(r.parts.back().title, "D");
    // "D" covers pages 17 and 18, so "E" on page 19 becomes page 3 of their common part.
    EXPECT_EQ(navigation(r.parts.back().path).outline, (std::vector<std::string>{"D>1", "E>3"}));

    int next = 1;
    for (const SizedPart& part : r.parts) {
        SCOPED_TRACE(part.path);
        EXPECT_EQ(part.pages.start_p, next);
        next = part.pages.end_p + 1;
        EXPECT_EQ(part.size, file_size_of(part.path));
        EXPECT_LE(part.size, limit);
        EXPECT_FALSE(part.over_limit);
        expect_valid(part.path);
    }
    // One past the last of the 20 pages, so no page is missing at the end.
    EXPECT_EQ(next, 21);
    // Fewest: no part of "C" but its last could take one more page.
    for (size_t i = 2; i + 1 < 2 + cut; ++i)
        EXPECT_GT(measure_parts(input, {{r.parts[i].pages.start_p, r.parts[i].pages.end_p + 1}})[0],
                  limit);
}

// Runs the same two ranges under three limits: one that the first range just meets, one that no
// page can meet, and one that everything meets.
TEST(SplitPdfByRangesAndSize, OnlyRangesOverTheLimitAreCutFurther) {
    testenv::TempDir dir;
    const std::string input = dir.file("doc.pdf");
    fixtures::numbered_pages(input, 10, 64);
    // The exact size of the first range serves as a limit, which tests that the limit is
    // inclusive: a part of just that size is not over it.
    const std::int64_t first_range = measure_parts(input, {{1, 2}})[0];
    const struct {
        std::int64_t limit;
        int end;                        // of the second range
        // Compared as prefixes. "doc_part_2_p3_p" stops before the end page, because that page
        // depends on the measured sizes.
        std::vector<std::string> names; // the first ones
        // 0 means the count is not fixed in advance; the test then only asks for more than two
        // parts, which shows that the second range was cut.
        size_t parts;
        bool over;
    } rows[] = {
        // The first range fits and keeps its name; the second is cut into parts that fit.
        {first_range, 10, {"doc_part_1_p1_p2.pdf", "doc_part_2_p3_p"}, 0, false},
        // Pages alone over the limit stand alone, marked.
        {1, 10, {"doc_part_1_p1_p1.pdf", "doc_part_2_p2_p2.pdf", "doc_part_3_p3_p3.pdf"}, 10, true},
        // Everything fits: the ranges as asked, an end past the last page kept in the name.
        {1 << 30, 12, {"doc_part_1_p1_p2.pdf", "doc_part_2_p3_p12.pdf"}, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        // A new folder per row, because different limits produce some of the same names.
        testenv::TempDir out;
        std::vector<int> progress;
        const std::vector<SizedPart> parts =
            split_pdf_by_ranges_and_size(input, {{1, 2}, {3, row.end}}, row.limit, out.path(),
                                         [&](int p) { progress.push_back(p); });
        if (row.parts > 0) {
            EXPECT_EQ(parts.size(), row.parts);
        } else {
            EXPECT_GT(parts.size(), 2u);
        }
        int next = 1;
        for (size_t i = 0; i < parts.size(); ++i) {
            const SizedPart& part = parts[i];
            const std::string name = path_file_name(part.path);
            if (i < row.names.size()) {
                EXPECT_EQ(name.substr(0, row.names[i].size()), row.names[i]);
            }
            // The ranges in the result are real pages even when the request went too far. For {3,
            // 12} the name keeps p12, but end_p must be 10 for the sum after the loop to reach 11.
            EXPECT_EQ(part.pages.start_p, next);
            next = part.pages.end_p + 1;
            EXPECT_EQ(part.size, file_size_of(part.path));
            EXPECT_EQ(part.over_limit, row.over);
            // Ties the mark to the size itself: it is set when the size is above the limit and not
            // when the two are equal.
            EXPECT_EQ(part.over_limit, part.size > row.limit);
            EXPECT_EQ(render::page_count(part.path), part.pages.end_p - part.pages.start_p + 1);
            // Fewest: a part cut from the second range could not take one more page.
            if (i > 0 && i + 1 < parts.size() && !row.over && row.parts == 0) {
                // If a part holds pages 3 and 4, pages 3 to 5 must measure above the limit. The
                // first part is left out because it ends where its range ends, and the last
                // because no page follows it.
                EXPECT_GT(measure_parts(input, {{part.pages.start_p, part.pages.end_p + 1}})[0],
                          row.limit);
            }
        }
        EXPECT_EQ(next, 11);
        EXPECT_EQ(progress.back(), 100);
    }
    // A range that starts past the last page is an error, unlike one that only ends past it. A
    // limit of 0 is refused as well, and neither call may create the folder.
    EXPECT_THROW(split_pdf_by_ranges_and_size(input, {{11, 12}}, 1000, dir.file("never")), Error);
    EXPECT_THROW(split_pdf_by_ranges_and_size(input, {{1, 2}}, 0, dir.file("never")), Error);
    EXPECT_FALSE(fs::exists(dir.file("never")));
}

// Compares the full message for each failure, then cancels a split halfway to check that it cleans
// up.
TEST(SplitPdfByOutline, FailuresSayWhyAndLeaveNoFolder) {
    testenv::TempDir dir;
    fixtures::numbered_pages(dir.file("plain.pdf"), 3);
    // Neither the heading nor the entry under it has a page, so the heading cannot borrow a start
    // from its first child and no part can begin anywhere.
    fixtures::outlined_pages(dir.file("nowhere.pdf"), {0, 0}, {{1, "Heading", 0}, {2, "Gone", 0}});
    fixtures::encrypted_document(dir.file("locked.pdf"));
    const struct {
        std::string file;
        int level;
        std::string message;
    } rows[] = {
        {"plain.pdf", 1, "The document has no bookmarks, so it cannot be split by them."},
        {"nowhere.pdf", 1, "No bookmark at level 1 or above leads to a page of the document."},
        {"plain.pdf", 0, "The bookmark level must be 1 or more."},
        {"locked.pdf", 1, ENCRYPTED_MESSAGE},
        {"missing.pdf", 1, "File not found: " + dir.file("missing.pdf")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        try {
            // Neither "out" nor "x" is made by the test, so whatever exists there afterwards was
            // created by the split.
            split_pdf_by_outline(dir.file(row.file), row.level, std::nullopt, dir.file("out/x"));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
    // Encryption is found once the folder exists; every other failure leaves none.
    if (fs::exists(dir.file("out/x"))) {
        EXPECT_TRUE(fs::is_empty(dir.file("out/x")));
    }

    // A cancelled split writes nothing, and its new folder goes again.
    fixtures::outlined_pages(dir.file("manual.pdf"), std::vector<int>(12, 0), MANUAL);
    EXPECT_THROW(split_pdf_by_outline(dir.file("manual.pdf"), 1, std::nullopt, dir.file("gone"),
                                      [](int p) {
                                          // The exception leaves through the progress callback
                                          // once more than half is reported, so the split is
                                          // interrupted while under way and must pass Cancelled on
                                          // to the caller.
                                          if (p > 50)
                                              throw Cancelled();
                                      }),
                 Cancelled);
    EXPECT_FALSE(fs::exists(dir.file("gone")));
}

// Each title has to give the expected name, that name has to work as a real file, and parsing it
// has to give back the index and a title that builds the same name again.
TEST(ChapterFileName, SafeOnWindowsAndLinuxAndReadBack) {
    // Only the folder and the last extension are dropped, so the stem is "Manual.v2". The parts
    // end in ".pdf" even though the input ends in ".PDF".
    const std::string input = "/docs/Manual.v2.PDF";
    const struct {
        // The count sets the width of the index, with two digits as the minimum: 1 of 9 becomes
        // 01, and 7 of 120 becomes 007.
        int index, count;
        // Slashes, backslashes and bars turn into hyphens, while quotes, angle brackets, question
        // marks and asterisks are dropped. Runs of white space shrink to one space, and trailing
        // dots go. Names that Windows reserves for devices get an underscore before any extension,
        // so "LPT1.txt" becomes "LPT1_.txt", but "Consoles" is left as it is.
        std::string title;
        std::string name;
    } rows[] = {
        {1, 9, "Introduction", "Manual.v2_01_Introduction.pdf"},
        {7, 120, "Introduction", "Manual.v2_007_Introduction.pdf"},
        {2, 3, "Chapter 1: Creators", "Manual.v2_02_Chapter 1 - Creators.pdf"},
        {3, 3, "In/Out \\ Either|Or", "Manual.v2_03_In-Out - Either-Or.pdf"},
        {3, 3, "\"Piracy\" <why?> *", "Manual.v2_03_Piracy why.pdf"},
        {3, 3, "Hollywood's Right", "Manual.v2_03_Hollywood's Right.pdf"},
        {4, 9, "  Line\n\tbreaks   and\rtabs ", "Manual.v2_04_Line breaks and tabs.pdf"},
        {5, 9, "Ends in dots... ", "Manual.v2_05_Ends in dots.pdf"},
        {6, 9, "...", "Manual.v2_06.pdf"},
        {6, 9, "", "Manual.v2_06.pdf"},
        {8, 9, "con", "Manual.v2_08_con_.pdf"},
        {8, 9, "LPT1.txt", "Manual.v2_08_LPT1_.txt.pdf"},
        {8, 9, "Consoles", "Manual.v2_08_Consoles.pdf"},
        {9, 9, "Übersicht – 概要", "Manual.v2_09_Übersicht – 概要.pdf"},
    };
    testenv::TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string name = chapter_file_name(input, row.index, row.count, row.title);
        EXPECT_EQ(name, row.name);
        testenv::write_file(dir.file(name), "x");
        // Names are UTF-8, and u8path reads them as such on every platform; a path built from a
        // plain string would use the local code page on Windows.
        EXPECT_TRUE(fs::exists(fs::u8path(dir.file(name))));
        const auto parsed = parse_chapter_file_name(input, name);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->index, row.index);
        // The title read back is the cleaned one, "Chapter 1 - Creators" and not "Chapter 1:
        // Creators", so cleaning it a second time must change nothing. The count is passed again
        // because the name does not contain it.
        EXPECT_EQ(name, chapter_file_name(input, parsed->index, row.count, parsed->title));
    }
    // Long titles are cut at a character boundary, without a trailing space.
    std::string long_title;
    // Each round adds three bytes, two for the letter and one for the space, which makes 120 in
    // all. Of these, 26 rounds and one more letter fill exactly 80 bytes.
    for (int i = 0; i < 40; ++i)
        long_title += "é ";
    const std::string cut = chapter_file_name(input, 1, 2, long_title);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut, "Manual.v2_01_" + file_name_safe_title(long_title, 80) + ".pdf");
    EXPECT_LE(file_name_safe_title(long_title, 80).size(), 80u);
    EXPECT_NE(file_name_safe_title(long_title, 80).back(), ' ');
    // The last letter takes bytes three and four, so a limit of 3 would split it; it is dropped
    // whole.
    EXPECT_EQ(file_name_safe_title("ab\xC3\xA9", 3), "ab");
    // A long stem cuts the title short, and a stem too long for "_{index}.pdf" is cut itself:
    // no name passes 255 bytes.
    EXPECT_EQ(chapter_file_name(std::string(239, 's') + ".pdf", 1, 2, "Long title"),
              std::string(239, 's') + "_01_Long tit.pdf");
    // The name above is 239 + 4 + 8 + 4 = 255 bytes, with eight bytes left for the title. Here the
    // stem is cut from 250 to 239 and "Title" fits uncut, for 252 bytes.
    EXPECT_EQ(chapter_file_name(std::string(250, 's') + ".pdf", 1, 2, "Title"),
              std::string(239, 's') + "_01_Title.pdf");

    // Names that parsing must refuse: those of page and range splits, an index of one digit, an
    // underscore with no title after it, another stem, and an extension in capitals, even though
    // the input has one.
    for (const char* other : {"Manual.v2_page_1.pdf", "Manual.v2_1_x.pdf", "Manual.v2_01_.pdf",
                              "Other_01_x.pdf", "Manual.v2_01_x.PDF", "Manual.v2_part_1_p1_p2.PDF"})
        EXPECT_FALSE(parse_chapter_file_name(input, other).has_value()) << other;
}
