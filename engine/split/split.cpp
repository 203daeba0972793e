/*
 * Cuts a PDF into files of one page each, of given page ranges, of limited size, or of ranges cut
 * further by size, and can work out the sizes without writing. The splits set up MadeFolders, open
 * the source, build parts in memory with one PartBuilder, give them the source's protection and
 * write them. Splits by page and by size hold their files pending until the end, while the two
 * range splits write each file as it is built. made.keep() comes last, so an exception before it
 * lets the new folders be removed again.
 */
#include "files/output_names.h"
#include "files/paths.h"
#include "files/pending_file.h"
#include "files/stale_temporaries.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "save/pdf_writer.h"
#include "split/fitting_runs.h"
#include "split/part_builder.h"
#include "split/split_steps.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace folvane {

// The input is checked before the folder is made, and old temporaries are cleared before the
// document is opened. signatures_dropped may be null when the caller does not need the answer.
PdfDocument open_source(const std::string& input_path, const std::string& folder,
                        bool* signatures_dropped) {
    require_input(input_path);
    make_folders(folder);
    // Every part's name starts with the input's stem and "_": "{stem}_page_3.pdf",
    // "{stem}_part_1_p1_p4.pdf".
    const std::string prefix = split_file_prefix(input_path);
    // rfind from position 0 can match only at the start, so this selects names that begin with the
    // prefix and leaves the folder's other names alone.
    remove_stale_temporaries(folder,
                             [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    // Parts are new files: a signature of the source would be broken in each of them.
    const bool dropped = doc.drop_signatures();
    if (signatures_dropped)
        *signatures_dropped = dropped;
    return doc;
}

// With no encryption to copy the bytes go out as built. measure_parts uses this too, so its sizes
// include the protection a written part gets.
std::string part_bytes(PartBuilder& parts, const EncryptionSource* encryption, int from, int to) {
    std::string bytes = parts.part(from, to);
    return encryption ? encrypted_like(bytes, *encryption) : bytes;
}

namespace {

std::string write_part(PartBuilder& parts, const EncryptionSource* encryption, int from, int to,
                       const std::string& folder, const std::string& name,
                       const std::string& input_path) {
    const std::string path = path_other_than_input(folder, name, input_path);
    // The bytes are complete before the write call begins, so a part that cannot be built does not
    // touch the file at path.
    write_file_atomically(path, part_bytes(parts, encryption, from, to));
    return path;
}

} // namespace

// Lists the innermost folder first, the order in which empty folders can be removed: for a/b/c
// where only a exists it gives a/b/c, then a/b.
std::vector<std::filesystem::path> missing_folders(const std::string& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = std::filesystem::u8path(folder); !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path())
        missing.push_back(p);
    return missing;
}

// Runs on an exception as well as on a normal return, so whoever wants the folders to stay must
// call keep() first.
MadeFolders::~MadeFolders() {
    if (!kept_)
        for (const auto& folder : made_)
            remove_empty_folder(folder.u8string());
}

// Ends in one of three ways: all files are committed on success, none after Cancelled, and after
// another error those written in full, with the error passed on.
void write_parts_together(const std::function<void(const WritePart&)>& write_all) {
    std::vector<std::unique_ptr<PendingFile>> pending;
    size_t done = 0;
    const WritePart write = [&](const std::string& path, const std::string& bytes) {
        pending.push_back(std::make_unique<PendingFile>(path));
        pending.back()->write(bytes.data(), bytes.size());
        // Counted only after the write has succeeded. If the third write throws, pending holds
        // three files and done is 2, so the resize below drops the third and the first two are
        // committed.
        ++done;
    };
    try {
        write_all(write);
    } catch (const Cancelled&) {
        // Destroys the pending files without a commit.
        pending.clear();
        throw;
    } catch (...) {
        pending.resize(done); // the part that failed leaves nothing
        for (const auto& part : pending)
            part->commit();
        throw;
    }
    for (const auto& part : pending)
        part->commit();
}

namespace {

std::string page_count_words(int pages) {
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

} // namespace

// Turns a 1-based inclusive range into 0-based first and last pages within the document. Of 10
// pages, 3-20 gives {2, 9}, while 12-15 gives {11, 9}; first above last means that no page is
// left, and callers must rule that out with check_ranges.
std::pair<int, int> clamped(const PageRange& range, int pages) {
    return {std::max(0, range.start_p - 1), std::min(pages - 1, range.end_p - 1)};
}

// A range with no page of the document would give a file without pages, which readers
// refuse.
void check_ranges(const std::vector<PageRange>& ranges, int pages) {
    for (const PageRange& range : ranges) {
        const auto [first, last] = clamped(range, pages);
        if (first <= last)
            continue;
        // Names the range as it was asked for, not as clamped, so the user recognises it.
        throw Error("Pages " + std::to_string(range.start_p) + "-" + std::to_string(range.end_p) +
                    " are not in the document, which has " + page_count_words(pages) + ".");
    }
}

void cut_pages_by_size(const std::function<std::string(int, int)>& build, int from, int to,
                       std::int64_t max_bytes, int guess,
                       const std::function<void(SizedPart, std::string)>& take) {
    // The cutter counts pages from 0 within the stretch, build takes 0-based pages of the
    // document, and SizedPart holds 1-based ones. With from at 10, a run 0..3 is built as 10..13
    // and reported as pages 11-14.
    cut_into_fitting_runs(
        to - from + 1, max_bytes, guess,
        [&](int first, int last) { return build(from + first, from + last); },
        [&](FittedRun run) {
            SizedPart part;
            part.pages = {from + run.first + 1, from + run.last + 1};
            part.over_limit = !run.fits;
            // Has to be read before the bytes are moved on in the next statement.
            part.size = static_cast<std::int64_t>(run.bytes.size());
            take(std::move(part), std::move(run.bytes));
        });
}

void cut_by_size(PartBuilder& parts, int pages, std::int64_t max_bytes, int guess,
                 const std::function<void(SizedPart, std::string)>& take) {
    cut_pages_by_size([&](int first, int last) { return parts.part(first, last); }, 0, pages - 1,
                      max_bytes, guess, take);
}

// The callers run this first, so a bad limit is refused before a folder is made or the source
// opened.
void check_limit(std::int64_t max_bytes) {
    if (max_bytes <= 0)
        throw Error("The size limit must be more than 0 bytes.");
}

// Runs are fitted by their unprotected size, and protection can change it, so size and verdict are
// taken again here. With a limit of 1000, a part of 990 bytes that grows to 1020 becomes
// over_limit; it is not cut again.
void protect_like_source(SizedPart& part, std::string& bytes, const EncryptionSource* encryption,
                         std::int64_t max_bytes) {
    if (!encryption)
        return;
    bytes = encrypted_like(bytes, *encryption);
    part.size = static_cast<std::int64_t>(bytes.size());
    part.over_limit = part.size > max_bytes;
}

// total must not be 0, which callers ensure by returning early when there is nothing to do. The
// division in double keeps done * 100 from overflowing, and the result is cut down to a whole
// percent: 1 of 3 gives 33.
void report_share(const ProgressCallback& progress_callback, int done, int total) {
    if (progress_callback)
        progress_callback(static_cast<int>(static_cast<double>(done) / total * 100));
}

// Estimates how many pages fit by taking them as equally large: 10,000,000 bytes in 100 pages is
// 100,000 a page, so a limit of 2,500,000 gives 25. The guess stays within 1 and the page count,
// and clamping before the cast keeps a huge limit within int.
int even_share_guess(const std::string& input_path, int pages, std::int64_t max_bytes) {
    const double share = static_cast<double>(file_size_of(input_path)) / std::max(1, pages);
    return static_cast<int>(std::clamp(static_cast<double>(max_bytes) / std::max(1.0, share), 1.0,
                                       static_cast<double>(std::max(1, pages))));
}

SplitResult split_pdf_file(const std::string& input_path,
                           const std::optional<std::string>& output_dir,
                           const ProgressCallback& progress_callback) {
    SplitResult result;
    result.input_path = input_path;
    result.output_dir = output_or(output_dir, default_split_folder(input_path));
    // Stands before open_source, which creates the folder, so that the folders still missing can
    // be told from those already there.
    MadeFolders made(result.output_dir);
    PdfDocument source = open_source(input_path, result.output_dir, &result.signatures_dropped);
    const int pages = source.page_count();
    // A document without pages is no error: the result lists no files and the folder stays.
    if (pages == 0) {
        made.keep();
        return result;
    }
    // Built after open_source has dropped the signatures, and declared after source, so it is
    // destroyed before the document it reads from.
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    write_parts_together([&](const WritePart& write) {
        for (int i = 0; i < pages; ++i) {
            result.created_files.push_back(path_other_than_input(
                result.output_dir, page_file_name(input_path, i + 1), input_path));
            // The file is still pending when progress is reported, so 100 percent comes before the
            // commit. A callback that throws Cancelled here leaves none of the files.
            write(result.created_files.back(), part_bytes(parts, encryption, i, i));
            report_share(progress_callback, i + 1, pages);
        }
    });
    made.keep();
    result.total_pages = pages;
    return result;
}

std::vector<std::string> split_pdf_by_ranges(const std::string& input_path,
                                             const std::vector<PageRange>& page_ranges,
                                             const std::optional<std::string>& output_dir) {
    const std::string folder = output_or(output_dir, default_parts_folder(input_path));
    MadeFolders made(folder);
    PdfDocument source = open_source(input_path, folder);
    const int pages = source.page_count();
    // All ranges are checked before the first part is written, so a bad one at the end of the list
    // does not leave earlier files behind.
    check_ranges(page_ranges, pages);
    std::vector<std::string> written;
    if (page_ranges.empty()) {
        made.keep();
        return written;
    }
    PartBuilder parts(source);
    // Attachments follow the first range asked for, wherever it starts: for 7-9 that is page index
    // 6. This has to be set before the first call of part.
    parts.carry_attachments_in_part_from(clamped(page_ranges.front(), pages).first);
    const EncryptionSource* encryption = source.encryption_source();
    int idx = 0;
    for (const PageRange& range : page_ranges) {
        ++idx;
        const auto [first, last] = clamped(range, pages);
        // The name carries the range as asked, even where clamping shortened it, and idx keeps the
        // names of repeated ranges apart.
        written.push_back(write_part(parts, encryption, first, last, folder,
                                     part_file_name(input_path, idx, range), input_path));
    }
    made.keep();
    return written;
}

std::vector<SizedPart> split_pdf_by_size(const std::string& input_path, std::int64_t max_bytes,
                                         const std::optional<std::string>& output_dir,
                                         const ProgressCallback& progress_callback) {
    check_limit(max_bytes);
    const std::string folder = output_or(output_dir, default_parts_folder(input_path));
    MadeFolders made(folder);
    PdfDocument source = open_source(input_path, folder);
    const int pages = source.page_count();
    std::vector<SizedPart> written;
    if (pages == 0) {
        made.keep();
        return written;
    }
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    write_parts_together([&](const WritePart& write) {
        cut_by_size(
            parts, pages, max_bytes, even_share_guess(input_path, pages, max_bytes),
            [&](SizedPart part, std::string bytes) {
                // The number comes from the parts already in written, so this part must not be
                // added before its name is made.
                part.path = path_other_than_input(
                    folder,
                    part_file_name(input_path, static_cast<int>(written.size()) + 1, part.pages),
                    input_path);
                // Comes before the write so that the file, its size and over_limit all describe
                // the protected bytes.
                protect_like_source(part, bytes, encryption, max_bytes);
                write(part.path, bytes);
                written.push_back(std::move(part));
                // part has been moved from by now, so its pages are read from the stored copy.
                report_share(progress_callback, written.back().pages.end_p, pages);
            });
    });
    made.keep();
    return written;
}

std::vector<SizedPart> split_pdf_by_ranges_and_size(const std::string& input_path,
                                                    const std::vector<PageRange>& page_ranges,
                                                    std::int64_t max_bytes,
                                                    const std::optional<std::string>& output_dir,
                                                    const ProgressCallback& progress_callback) {
    check_limit(max_bytes);
    const std::string folder = output_or(output_dir, default_parts_folder(input_path));
    MadeFolders made(folder);
    PdfDocument source = open_source(input_path, folder);
    const int pages = source.page_count();
    check_ranges(page_ranges, pages);
    std::vector<SizedPart> written;
    if (page_ranges.empty()) {
        made.keep();
        return written;
    }
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    int total = 0, done = 0;
    // Pages shared by overlapping ranges count once for each range, as they are written each time:
    // 1-4 and 3-6 make 8. That way done reaches total exactly.
    for (const PageRange& range : page_ranges)
        total += clamped(range, pages).second - clamped(range, pages).first + 1;
    // A range that fits keeps the name it was asked for; the parts of one cut further are
    // named for their own pages.
    auto write = [&](SizedPart part, std::string bytes, const PageRange& named) {
        // Numbers run on across ranges: if the first range is cut into three parts, the second
        // begins at 4.
        part.path = path_other_than_input(
            folder, part_file_name(input_path, static_cast<int>(written.size()) + 1, named),
            input_path);
        protect_like_source(part, bytes, encryption, max_bytes);
        write_file_atomically(part.path, bytes);
        done += part.pages.end_p - part.pages.start_p + 1;
        report_share(progress_callback, done, total);
        written.push_back(std::move(part));
    };
    for (const PageRange& range : page_ranges) {
        const auto [first, last] = clamped(range, pages);
        // The whole range is built first, because only its real size shows whether it must be cut.
        std::string bytes = parts.part(first, last);
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (size <= max_bytes) {
            SizedPart part;
            part.pages = {first + 1, last + 1};
            part.size = size;
            write(std::move(part), std::move(bytes), range);
            continue;
        }
        // Scales the page count by limit over size: 10 pages of 5,000 bytes with a limit of 1,200
        // give 10 * 1200 / 5000 = 2. Here size exceeds a positive limit, so the divisor is not 0,
        // and the maximum lifts a result of 0 to 1.
        const int guess = static_cast<int>(std::max<std::int64_t>(
            1, static_cast<std::int64_t>(last - first + 1) * max_bytes / size));
        cut_pages_by_size([&](int a, int b) { return parts.part(a, b); }, first, last, max_bytes,
                          guess,
                          [&](SizedPart part, std::string piece) {
                              // Copied first, because part is moved away in the same call that
                              // needs its pages for the name.
                              const PageRange named = part.pages;
                              write(std::move(part), std::move(piece), named);
                          });
    }
    made.keep();
    return written;
}

namespace {

// Opens the source as open_source does but makes no folder and removes no temporaries, so
// measuring leaves the output side untouched.
PdfDocument open_to_measure(const std::string& input_path) {
    require_input(input_path);
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    doc.drop_signatures(); // measured as written
    return doc;
}

} // namespace

// Uses the same first guess, cutting and protection as split_pdf_by_size, so its plan shows the
// parts that split would make. Nothing is written, and path is left unset.
std::vector<SizedPart> plan_split_by_size(const std::string& input_path, std::int64_t max_bytes,
                                          const ProgressCallback& progress_callback) {
    check_limit(max_bytes);
    PdfDocument source = open_to_measure(input_path);
    const int pages = source.page_count();
    std::vector<SizedPart> plan;
    if (pages == 0)
        return plan;
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    cut_by_size(parts, pages, max_bytes, even_share_guess(input_path, pages, max_bytes),
                [&](SizedPart part, std::string bytes) {
                    protect_like_source(part, bytes, encryption, max_bytes);
                    report_share(progress_callback, part.pages.end_p, pages);
                    plan.push_back(std::move(part));
                });
    return plan;
}

// Gives one size for each range, in the order asked, each from a part really built and then
// discarded; this costs about as much work as the split without its writes.
std::vector<std::int64_t> measure_parts(const std::string& input_path,
                                        const std::vector<PageRange>& page_ranges,
                                        const ProgressCallback& progress_callback) {
    PdfDocument source = open_to_measure(input_path);
    const int pages = source.page_count();
    check_ranges(page_ranges, pages);
    std::vector<std::int64_t> sizes;
    if (page_ranges.empty())
        return sizes;
    PartBuilder parts(source);
    // Set as in split_pdf_by_ranges, so that the attachments count towards the same part here as
    // there.
    parts.carry_attachments_in_part_from(clamped(page_ranges.front(), pages).first);
    const EncryptionSource* encryption = source.encryption_source();
    for (const PageRange& range : page_ranges) {
        const auto [first, last] = clamped(range, pages);
        sizes.push_back(
            static_cast<std::int64_t>(part_bytes(parts, encryption, first, last).size()));
        // Progress counts ranges, not pages, so a long range moves it no further than a short one.
        report_share(progress_callback, static_cast<int>(sizes.size()),
                     static_cast<int>(page_ranges.size()));
    }
    return sizes;
}

} // namespace folvane
