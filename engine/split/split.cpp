#include "files/output_names.h"
#include "files/paths.h"
#include "files/pending_file.h"
#include "files/stale_temporaries.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "save/pdf_writer.h"
#include "split/part_builder.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace folvane {

namespace {

PdfDocument open_source(const std::string& input_path, const std::string& folder) {
    require_input(input_path);
    make_folders(folder);
    // Every part's name starts with the input's stem and "_": "{stem}_page_3.pdf",
    // "{stem}_part_1_p1_p4.pdf".
    const std::string prefix = split_file_prefix(input_path);
    remove_stale_temporaries(folder,
                             [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    return doc;
}

// A part of a protected source is protected as the source is.
std::string part_bytes(PartBuilder& parts, const EncryptionSource* encryption, int from, int to) {
    std::string bytes = parts.part(from, to);
    return encryption ? encrypted_like(bytes, *encryption) : bytes;
}

std::string write_part(PartBuilder& parts, const EncryptionSource* encryption, int from, int to,
                       const std::string& folder, const std::string& name,
                       const std::string& input_path) {
    const std::string path = path_other_than_input(folder, name, input_path);
    write_file_atomically(path, part_bytes(parts, encryption, from, to));
    return path;
}

// The folders that making `folder` will create, deepest first.
std::vector<std::filesystem::path> missing_folders(const std::string& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = std::filesystem::u8path(folder); !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path())
        missing.push_back(p);
    return missing;
}

// The folders a split made go again when it fails before writing into them.
class MadeFolders {
public:
    explicit MadeFolders(const std::string& folder) : made_(missing_folders(folder)) {}
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders() {
        if (!kept_)
            for (const auto& folder : made_)
                remove_empty_folder(folder.u8string());
    }
    void keep() { kept_ = true; }

private:
    std::vector<std::filesystem::path> made_;
    bool kept_ = false;
};

std::string page_count_words(int pages) {
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The page indexes a range copies, clamped to the document.
std::pair<int, int> clamped(const PageRange& range, int pages) {
    return {std::max(0, range.start_p - 1), std::min(pages - 1, range.end_p - 1)};
}

// A range with no page of the document would give a file without pages, which readers
// refuse: the whole list is refused before anything is written.
void check_ranges(const std::vector<PageRange>& ranges, int pages) {
    for (const PageRange& range : ranges) {
        const auto [first, last] = clamped(range, pages);
        if (first <= last)
            continue;
        throw Error("Pages " + std::to_string(range.start_p) + "-" + std::to_string(range.end_p) +
                    " are not in the document, which has " + page_count_words(pages) + ".");
    }
}

// Cuts the pages into the fewest parts of at most `max_bytes`, in order, handing each part
// and its bytes to `take` as soon as it is chosen. Adding a page never makes a part smaller,
// so the longest part that fits from each start gives the fewest parts. Each part is found
// by building candidates in memory: from a guess (the previous part's page count), growing
// or shrinking by doubling steps, then halving the gap, so a document of even pages costs
// about two builds of each part.
void cut_by_size(PartBuilder& parts, int pages, std::int64_t max_bytes, int guess,
                 const std::function<void(SizedPart, std::string)>& take) {
    for (int first = 0; first < pages;) {
        int fits = first - 1; // last page of the longest part known to fit (none yet)
        int too_long = pages; // a last page known to make it too large (none yet)
        std::string fit_bytes, single_bytes;
        int last = std::clamp(first + guess - 1, first, pages - 1);
        int step = 1;
        while (too_long - fits > 1) {
            std::string bytes = parts.part(first, last);
            if (static_cast<std::int64_t>(bytes.size()) <= max_bytes) {
                fits = last;
                fit_bytes = std::move(bytes);
            } else {
                too_long = last;
                if (last == first)
                    single_bytes = std::move(bytes);
            }
            if (too_long - fits <= 1)
                break;
            if (too_long == pages)
                last = std::min(pages - 1, fits + step);
            else if (fits < first)
                last = std::max(first, too_long - step);
            else
                last = fits + (too_long - fits) / 2;
            step *= 2;
        }
        SizedPart part;
        if (fits >= first) {
            part.pages = {first + 1, fits + 1};
        } else {
            part.pages = {first + 1, first + 1};
            part.over_limit = true;
            fit_bytes = std::move(single_bytes);
        }
        part.size = static_cast<std::int64_t>(fit_bytes.size());
        guess = part.pages.end_p - part.pages.start_p + 1;
        first = part.pages.end_p;
        take(std::move(part), std::move(fit_bytes));
    }
}

void check_limit(std::int64_t max_bytes) {
    if (max_bytes <= 0)
        throw Error("The size limit must be more than 0 bytes.");
}

// Protection adds a few bytes, which the sizes reported must show.
void protect_like_source(SizedPart& part, std::string& bytes, const EncryptionSource* encryption,
                         std::int64_t max_bytes) {
    if (!encryption)
        return;
    bytes = encrypted_like(bytes, *encryption);
    part.size = static_cast<std::int64_t>(bytes.size());
    part.over_limit = part.size > max_bytes;
}

void report_share(const ProgressCallback& progress_callback, int done, int total) {
    if (progress_callback)
        progress_callback(static_cast<int>(static_cast<double>(done) / total * 100));
}

// Pages per part if every page took an even share of the file.
int even_share_guess(const std::string& input_path, int pages, std::int64_t max_bytes) {
    const double share = static_cast<double>(file_size_of(input_path)) / std::max(1, pages);
    return static_cast<int>(std::clamp(static_cast<double>(max_bytes) / std::max(1.0, share), 1.0,
                                       static_cast<double>(std::max(1, pages))));
}

} // namespace

SplitResult split_pdf_file(const std::string& input_path,
                           const std::optional<std::string>& output_dir,
                           const ProgressCallback& progress_callback) {
    SplitResult result;
    result.input_path = input_path;
    result.output_dir = output_or(output_dir, default_split_folder(input_path));
    MadeFolders made(result.output_dir);
    PdfDocument source = open_source(input_path, result.output_dir);
    const int pages = source.page_count();
    if (pages == 0) {
        made.keep();
        return result;
    }
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    // Pages wait in temporary files and move into place together: a cancelled split leaves
    // the folder as it was. A failure keeps the pages written before it.
    std::vector<std::unique_ptr<PendingFile>> pending;
    size_t done = 0;
    try {
        for (int i = 0; i < pages; ++i) {
            result.created_files.push_back(path_other_than_input(
                result.output_dir, page_file_name(input_path, i + 1), input_path));
            pending.push_back(std::make_unique<PendingFile>(result.created_files.back()));
            const std::string bytes = part_bytes(parts, encryption, i, i);
            pending.back()->write(bytes.data(), bytes.size());
            ++done;
            if (progress_callback)
                progress_callback(static_cast<int>(static_cast<double>(i + 1) / pages * 100));
        }
    } catch (const Cancelled&) {
        pending.clear();
        throw;
    } catch (...) {
        pending.resize(done); // the page that failed leaves nothing
        for (const auto& page : pending)
            page->commit();
        throw;
    }
    for (const auto& page : pending)
        page->commit();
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
    check_ranges(page_ranges, pages);
    std::vector<std::string> written;
    if (page_ranges.empty()) {
        made.keep();
        return written;
    }
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    int idx = 0;
    for (const PageRange& range : page_ranges) {
        ++idx;
        const auto [first, last] = clamped(range, pages);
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
    cut_by_size(
        parts, pages, max_bytes, even_share_guess(input_path, pages, max_bytes),
        [&](SizedPart part, std::string bytes) {
            part.path = path_other_than_input(
                folder,
                part_file_name(input_path, static_cast<int>(written.size()) + 1, part.pages),
                input_path);
            protect_like_source(part, bytes, encryption, max_bytes);
            write_file_atomically(part.path, bytes);
            report_share(progress_callback, part.pages.end_p, pages);
            written.push_back(std::move(part));
        });
    made.keep();
    return written;
}

namespace {

PdfDocument open_to_measure(const std::string& input_path) {
    require_input(input_path);
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    return doc;
}

} // namespace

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
    const EncryptionSource* encryption = source.encryption_source();
    for (const PageRange& range : page_ranges) {
        const auto [first, last] = clamped(range, pages);
        sizes.push_back(
            static_cast<std::int64_t>(part_bytes(parts, encryption, first, last).size()));
        report_share(progress_callback, static_cast<int>(sizes.size()),
                     static_cast<int>(page_ranges.size()));
    }
    return sizes;
}

} // namespace folvane
