#include "document.h"
#include "files.h"
#include "folvane.h"
#include "part_builder.h"
#include "pdf_writer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

namespace folvane {

namespace {

// The folder to write into: the caller's, or `suffix` appended to the stem beside the input.
std::string output_folder(const std::string& input_path,
                          const std::optional<std::string>& output_dir, const std::string& suffix) {
    if (output_dir && !output_dir->empty())
        return *output_dir;
    return join_path(path_folder(input_path), name_stem(path_file_name(input_path)) + suffix);
}

PdfDocument open_source(const std::string& input_path, const std::string& folder) {
    if (!path_exists(input_path))
        throw Error("File not found: " + input_path);
    make_folders(folder);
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
                       const std::string& folder, const std::string& name) {
    const std::string path = join_path(folder, name);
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

std::string page_count_words(int pages) {
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

// The page indexes a range copies, clamped to the document.
std::pair<int, int> clamped(const PageRange& range, int pages) {
    return {std::max(0, range.start_p - 1), std::min(pages - 1, range.end_p - 1)};
}

} // namespace

SplitResult split_pdf_file(const std::string& input_path,
                           const std::optional<std::string>& output_dir,
                           const ProgressCallback& progress_callback) {
    SplitResult result;
    result.input_path = input_path;
    result.output_dir = output_folder(input_path, output_dir, "_split");
    const bool had_folder = path_exists(result.output_dir);
    PdfDocument source = open_source(input_path, result.output_dir);
    const std::string stem = name_stem(path_file_name(input_path));
    const int pages = source.page_count();
    if (pages == 0)
        return result;
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    // Pages wait in temporary files and move into place together: a cancelled split leaves
    // the folder as it was. A failure keeps the pages written before it.
    std::vector<std::unique_ptr<PendingFile>> pending;
    size_t done = 0;
    try {
        for (int i = 0; i < pages; ++i) {
            const std::string name = stem + "_page_" + std::to_string(i + 1) + ".pdf";
            result.created_files.push_back(join_path(result.output_dir, name));
            pending.push_back(std::make_unique<PendingFile>(result.created_files.back()));
            write_file_atomically(pending.back()->path(), part_bytes(parts, encryption, i, i));
            ++done;
            if (progress_callback)
                progress_callback(static_cast<int>(static_cast<double>(i + 1) / pages * 100));
        }
    } catch (const Cancelled&) {
        pending.clear();
        if (!had_folder)
            remove_empty_folder(result.output_dir);
        throw;
    } catch (...) {
        pending.resize(done); // the page that failed leaves nothing
        for (const auto& page : pending)
            page->commit();
        throw;
    }
    for (const auto& page : pending)
        page->commit();
    result.total_pages = pages;
    return result;
}

std::vector<std::string> split_pdf_by_ranges(const std::string& input_path,
                                             const std::vector<PageRange>& page_ranges,
                                             const std::optional<std::string>& output_dir) {
    const std::string folder = output_folder(input_path, output_dir, "_custom_split");
    const std::vector<std::filesystem::path> made = missing_folders(folder);
    PdfDocument source = open_source(input_path, folder);
    const std::string name = path_file_name(input_path);
    const std::string stem = name_stem(name), ext = name_extension(name);
    const int pages = source.page_count();
    // A range with no page of the document would give a file without pages, which readers
    // refuse: the whole list is refused before anything is written.
    for (const PageRange& range : page_ranges) {
        const auto [first, last] = clamped(range, pages);
        if (first > last) {
            std::error_code ec;
            for (const auto& folder_made : made)
                std::filesystem::remove(folder_made, ec);
            throw Error("Pages " + std::to_string(range.start_p) + "-" +
                        std::to_string(range.end_p) + " are not in the document, which has " +
                        page_count_words(pages) + ".");
        }
    }
    std::vector<std::string> written;
    if (page_ranges.empty())
        return written;
    PartBuilder parts(source);
    const EncryptionSource* encryption = source.encryption_source();
    int idx = 0;
    for (const PageRange& range : page_ranges) {
        ++idx;
        const auto [first, last] = clamped(range, pages);
        const std::string file = stem + "_part_" + std::to_string(idx) + "_p" +
                                 std::to_string(range.start_p) + "_p" +
                                 std::to_string(range.end_p) + ext;
        written.push_back(write_part(parts, encryption, first, last, folder, file));
    }
    return written;
}

} // namespace folvane
