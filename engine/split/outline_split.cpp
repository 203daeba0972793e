// The split by bookmarks: one part per outline entry at a chosen level, or with a size limit
// whole chapters packed into the fewest parts that fit it.
#include "files/paths.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "save/pdf_writer.h"
#include "save/spill_buffer.h"
#include "split/fitting_runs.h"
#include "split/part_builder.h"
#include "split/split_steps.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace folvane {

namespace {

using OutlineItem = PartBuilder::OutlineItem;

constexpr const char* FRONT_MATTER_TITLE = "Front matter";
constexpr size_t PART_IN_MEMORY_BYTES = 256u << 10;
// Shorter than a whole title may be, so that " (part 2 of 3)" always fits behind it.
constexpr size_t CUT_TITLE_BYTES = 60;

// The pages from one entry (or several that lead to the same page) to the next.
struct Chapter {
    int first = 0; // 0-based pages, inclusive
    int last = 0;
    std::string title;
    // The outline entries at the top of its part; none for the front matter, whose part
    // keeps every entry that leads into it.
    std::vector<size_t> tops;
};

// One part as planned: a chapter, a run of whole chapters, or pages of one chapter.
struct PlannedPart {
    int first = 0;
    int last = 0;
    std::string title;      // of its first chapter
    std::string name_title; // the title its file is named with
    std::optional<std::vector<size_t>> tops;
    bool over_limit = false;
    std::unique_ptr<SpillBuffer> bytes; // as measured, where a limit made the split build it
};

std::string quoted(const std::string& title) {
    return "\"" + title + "\"";
}

// The entry's page; a heading without a page of its own starts where the first entry below
// it leads.
int start_page(const OutlineItem& item) {
    return item.page >= 0 ? item.page : item.first_page_below;
}

bool has_ancestor_in(const std::vector<OutlineItem>& outline, size_t id,
                     const std::vector<size_t>& group) {
    for (size_t up = outline[id].parent; up != PartBuilder::NO_PARENT; up = outline[up].parent)
        if (std::find(group.begin(), group.end(), up) != group.end())
            return true;
    return false;
}

// Cuts the pages at the entries of `level` or above, in reading order. Entries that lead to
// no page, or back before the chapter already begun, cannot start a part: each gets a note.
std::vector<Chapter> plan_chapters(const PartBuilder& parts, int level, int pages,
                                   std::vector<std::string>& notes) {
    if (!parts.keeps_what_pages_carry())
        throw Error("The document's bookmarks cannot be read, so it cannot be split by them.");
    const std::vector<OutlineItem> outline = parts.outline();
    if (outline.empty())
        throw Error("The document has no bookmarks, so it cannot be split by them.");
    struct Start {
        int page;
        std::vector<size_t> entries; // those that lead to this page, in reading order
    };
    std::vector<Start> starts;
    for (size_t id = 0; id < outline.size(); ++id) {
        const OutlineItem& item = outline[id];
        if (item.level > level)
            continue;
        const int page = start_page(item);
        if (page < 0 || page >= pages) {
            notes.push_back("Skipped the bookmark " + quoted(item.title) +
                            ": it leads to no page of the document.");
        } else if (!starts.empty() && page < starts.back().page) {
            notes.push_back("Skipped the bookmark " + quoted(item.title) +
                            ": it leads back to page " + std::to_string(page + 1) + ", before " +
                            quoted(outline[starts.back().entries.front()].title) + " on page " +
                            std::to_string(starts.back().page + 1) + ".");
        } else if (!starts.empty() && page == starts.back().page) {
            starts.back().entries.push_back(id);
        } else {
            starts.push_back({page, {id}});
        }
    }
    if (starts.empty())
        throw Error("No bookmark at level " + std::to_string(level) +
                    " or above leads to a page of the document.");

    std::vector<Chapter> chapters;
    if (starts.front().page > 0)
        chapters.push_back({0, starts.front().page - 1, FRONT_MATTER_TITLE, {}});
    for (size_t i = 0; i < starts.size(); ++i) {
        Chapter chapter;
        chapter.first = starts[i].page;
        chapter.last = i + 1 < starts.size() ? starts[i + 1].page - 1 : pages - 1;
        // Named for the deepest of the entries that start it ("Part II" and its first
        // chapter on one page: the chapter), the first of equals.
        size_t named = starts[i].entries.front();
        for (size_t id : starts[i].entries) {
            if (outline[id].level > outline[named].level)
                named = id;
            // An entry below another that starts the part is in the part under that one.
            if (!has_ancestor_in(outline, id, starts[i].entries))
                chapter.tops.push_back(id);
        }
        chapter.title = outline[named].title;
        chapters.push_back(std::move(chapter));
    }
    return chapters;
}

class OutlineSplit {
public:
    OutlineSplit(PartBuilder& parts, const EncryptionSource* encryption, int pages,
                 const ProgressCallback& progress)
        : parts_(parts), encryption_(encryption), pages_(pages), progress_(progress) {}

    // One part per chapter; nothing is built until the parts are written.
    std::vector<PlannedPart> one_per_chapter(const std::vector<Chapter>& chapters) const {
        std::vector<PlannedPart> planned;
        for (const Chapter& chapter : chapters)
            planned.push_back(whole(chapter, chapter.last, chapter.tops));
        return planned;
    }

    // Whole chapters packed into the fewest parts under the limit, in order; a chapter that
    // alone is over it is cut by pages, and only that one. The front matter is never packed
    // with a chapter.
    std::vector<PlannedPart> packed(const std::vector<Chapter>& chapters, std::int64_t max_bytes,
                                    std::int64_t file_bytes) {
        std::vector<PlannedPart> planned;
        size_t begin = 0;
        if (!chapters.empty() && chapters.front().tops.empty()) {
            fit_chapter(chapters.front(), max_bytes, planned);
            begin = 1;
        }
        const std::vector<Chapter> rest(chapters.begin() + static_cast<std::ptrdiff_t>(begin),
                                        chapters.end());
        if (rest.empty())
            return planned;
        const double per_chapter = static_cast<double>(file_bytes) / rest.size();
        const int guess =
            static_cast<int>(std::clamp(static_cast<double>(max_bytes) / std::max(1.0, per_chapter),
                                        1.0, static_cast<double>(rest.size())));
        cut_into_fitting_runs(
            static_cast<int>(rest.size()), max_bytes, guess,
            [&](int first, int last) {
                return parts_.part(rest[first].first, rest[last].last, tops_of(rest, first, last));
            },
            [&](FittedRun run) {
                if (!run.fits) {
                    fit_chapter(rest[run.first], max_bytes, planned);
                    return;
                }
                PlannedPart part =
                    whole(rest[run.first], rest[run.last].last, tops_of(rest, run.first, run.last));
                part.bytes = spilled(run.bytes);
                planned.push_back(std::move(part));
                report(rest[run.last].last + 1);
            });
        return planned;
    }

    // Writes the parts under their names, each complete before any replaces a file: a
    // cancelled split leaves the folder as it was, a failure keeps the parts before it.
    std::vector<SizedPart> write(std::vector<PlannedPart>& planned, const std::string& input_path,
                                 const std::string& folder, std::optional<std::int64_t> max_bytes) {
        std::vector<SizedPart> written;
        const int count = static_cast<int>(planned.size());
        write_parts_together([&](const WritePart& write_part) {
            for (PlannedPart& plan : planned) {
                SizedPart part;
                part.pages = {plan.first + 1, plan.last + 1};
                part.title = plan.title;
                part.over_limit = plan.over_limit;
                part.path = path_other_than_input(
                    folder,
                    chapter_file_name(input_path, static_cast<int>(written.size()) + 1, count,
                                      plan.name_title),
                    input_path);
                std::string bytes = plan.bytes  ? plan.bytes->take()
                                    : plan.tops ? parts_.part(plan.first, plan.last, *plan.tops)
                                                : parts_.part(plan.first, plan.last);
                plan.bytes.reset();
                if (encryption_) {
                    bytes = encrypted_like(bytes, *encryption_);
                    if (max_bytes)
                        part.over_limit = static_cast<std::int64_t>(bytes.size()) > *max_bytes;
                }
                part.size = static_cast<std::int64_t>(bytes.size());
                write_part(part.path, bytes);
                written.push_back(std::move(part));
                if (!max_bytes) // with a limit, measuring was the work
                    report(plan.last + 1);
            }
        });
        return written;
    }

private:
    PartBuilder& parts_;
    const EncryptionSource* encryption_;
    const int pages_;
    const ProgressCallback& progress_;

    void report(int pages_done) const { report_share(progress_, pages_done, pages_); }

    static PlannedPart whole(const Chapter& chapter, int last, const std::vector<size_t>& tops) {
        PlannedPart part;
        part.first = chapter.first;
        part.last = last;
        part.title = part.name_title = chapter.title;
        if (!chapter.tops.empty())
            part.tops = tops;
        return part;
    }

    static std::vector<size_t> tops_of(const std::vector<Chapter>& chapters, int first, int last) {
        std::vector<size_t> tops;
        for (int i = first; i <= last; ++i)
            tops.insert(tops.end(), chapters[i].tops.begin(), chapters[i].tops.end());
        return tops;
    }

    // Parts wait on disk unless small: a split into many parts of a large file would
    // otherwise hold all of it in memory.
    static std::unique_ptr<SpillBuffer> spilled(const std::string& bytes) {
        auto buffer = std::make_unique<SpillBuffer>(PART_IN_MEMORY_BYTES);
        buffer->append(bytes.data(), bytes.size());
        return buffer;
    }

    // One chapter in one part where it fits, or else in the fewest parts of its pages.
    void fit_chapter(const Chapter& chapter, std::int64_t max_bytes,
                     std::vector<PlannedPart>& planned) {
        auto build = [&](int first, int last) {
            return chapter.tops.empty() ? parts_.part(first, last)
                                        : parts_.part(first, last, chapter.tops);
        };
        std::string bytes = build(chapter.first, chapter.last);
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (size <= max_bytes) {
            PlannedPart part = whole(chapter, chapter.last, chapter.tops);
            part.bytes = spilled(bytes);
            planned.push_back(std::move(part));
            report(chapter.last + 1);
            return;
        }
        const size_t begin = planned.size();
        const int guess = static_cast<int>(std::max<std::int64_t>(
            1, static_cast<std::int64_t>(chapter.last - chapter.first + 1) * max_bytes / size));
        cut_pages_by_size(build, chapter.first, chapter.last, max_bytes, guess,
                          [&](SizedPart cut, std::string cut_bytes) {
                              PlannedPart part = whole(chapter, cut.pages.end_p - 1, chapter.tops);
                              part.first = cut.pages.start_p - 1;
                              part.over_limit = cut.over_limit;
                              part.bytes = spilled(cut_bytes);
                              const int last = part.last;
                              planned.push_back(std::move(part));
                              report(last + 1);
                          });
        const size_t count = planned.size() - begin;
        for (size_t i = 0; i < count; ++i)
            planned[begin + i].name_title = file_name_safe_title(chapter.title, CUT_TITLE_BYTES) +
                                            " (part " + std::to_string(i + 1) + " of " +
                                            std::to_string(count) + ")";
    }
};

void check_level(int level) {
    if (level < 1)
        throw Error("The bookmark level must be 1 or more.");
}

} // namespace

OutlineSplitResult plan_split_by_outline(const std::string& input_path, int level) {
    check_level(level);
    require_input(input_path);
    PdfDocument source = open_pdf(input_path);
    check_pdf_encryption(source);
    PartBuilder parts(source);
    OutlineSplitResult result;
    for (const Chapter& chapter : plan_chapters(parts, level, source.page_count(), result.notes)) {
        SizedPart part;
        part.pages = {chapter.first + 1, chapter.last + 1};
        part.title = chapter.title;
        result.parts.push_back(std::move(part));
    }
    return result;
}

OutlineSplitResult split_pdf_by_outline(const std::string& input_path, int level,
                                        std::optional<std::int64_t> max_bytes,
                                        const std::optional<std::string>& output_dir,
                                        const ProgressCallback& progress_callback) {
    check_level(level);
    if (max_bytes)
        check_limit(*max_bytes);
    OutlineSplitResult result;
    result.output_dir = output_or(output_dir, default_chapters_folder(input_path));
    MadeFolders made(result.output_dir);
    PdfDocument source = open_source(input_path, result.output_dir);
    const int pages = source.page_count();
    PartBuilder parts(source);
    const std::vector<Chapter> chapters = plan_chapters(parts, level, pages, result.notes);
    OutlineSplit split(parts, source.encryption_source(), pages, progress_callback);
    std::vector<PlannedPart> planned =
        max_bytes ? split.packed(chapters, *max_bytes, file_size_of(input_path))
                  : split.one_per_chapter(chapters);
    result.parts = split.write(planned, input_path, result.output_dir, max_bytes);
    made.keep();
    return result;
}

} // namespace folvane
