/*
 * Splits a PDF into separate files, one per page or one per requested page range. Both entry
 * points settle the output folder, open the source through the same checks, then copy pages into a
 * fresh document for each part and save it. Parts are written one after another, so an error
 * midway leaves the earlier ones on disk.
 */
#include "document.h"
#include "files.h"
#include "folvane.h"

#include <algorithm>

namespace folvane {

namespace {

// The folder to write into: the caller's, or `suffix` appended to the stem beside the input.
std::string output_folder(const std::string& input_path,
                          const std::optional<std::string>& output_dir, const std::string& suffix) {
    // An empty folder string counts as none given, so both fall back to a folder beside the input.
    if (output_dir && !output_dir->empty())
        return *output_dir;
    return join_path(path_folder(input_path), name_stem(path_file_name(input_path)) + suffix);
}

// The input is looked for before the folder is made, so a missing file leaves no empty folder
// behind.
PdfDocument open_source(const std::string& input_path, const std::string& folder) {
    if (!path_exists(input_path))
        throw Error("File not found: " + input_path);
    make_folders(folder);
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    return doc;
}

std::string copy_pages(const PdfDocument& source, int from, int to, const std::string& folder,
                       const std::string& name) {
    const std::string path = join_path(folder, name);
    PdfDocument part = create_empty_pdf();
    part.insert_pdf(source, from, to);
    // Comes before the save, so that if it throws, no file is written for this part.
    source.check_unchanged();
    part.save(path, SaveProfile::Compact);
    part.close();
    return path;
}

} // namespace

SplitResult split_pdf_file(const std::string& input_path,
                           const std::optional<std::string>& output_dir,
                           const ProgressCallback& progress_callback) {
    SplitResult result;
    result.input_path = input_path;
    result.output_dir = output_folder(input_path, output_dir, "_split");
    PdfDocument source = open_source(input_path, result.output_dir);
    const std::string stem = name_stem(path_file_name(input_path));
    const int pages = source.page_count();
    for (int i = 0; i < pages; ++i) {
        const std::string name = stem + "_page_" + std::to_string(i + 1) + ".pdf";
        result.created_files.push_back(copy_pages(source, i, i, result.output_dir, name));
        // Cut down to a whole percent: 3 pages report 33, 66 and 100.
        if (progress_callback)
            progress_callback(static_cast<int>(static_cast<double>(i + 1) / pages * 100));
    }
    result.total_pages = pages;
    return result;
}

std::vector<std::string> split_pdf_by_ranges(const std::string& input_path,
                                             const std::vector<PageRange>& page_ranges,
                                             const std::optional<std::string>& output_dir) {
    const std::string folder = output_folder(input_path, output_dir, "_custom_split");
    PdfDocument source = open_source(input_path, folder);
    const std::string name = path_file_name(input_path);
    const std::string stem = name_stem(name), ext = name_extension(name);
    const int pages = source.page_count();
    std::vector<std::string> written;
    int idx = 0;
    for (const PageRange& range : page_ranges) {
        ++idx;
        // Ranges count from 1 and copying from 0, with ends clamped to the document: 3 to 99 of 10
        // pages copies indexes 2 to 9. The file name keeps the requested numbers, and its running
        // index keeps repeated ranges from sharing a name.
        const int first = std::max(0, range.start_p - 1);
        const int last = std::min(pages - 1, range.end_p - 1);
        const std::string file = stem + "_part_" + std::to_string(idx) + "_p" +
                                 std::to_string(range.start_p) + "_p" +
                                 std::to_string(range.end_p) + ext;
        written.push_back(copy_pages(source, first, last, folder, file));
    }
    return written;
}

} // namespace folvane
