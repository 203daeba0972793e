/*
 * Finds the PDF files in a folder, with its subfolders if asked, and returns them sorted by path.
 * The walk skips hidden files and does not descend into hidden folders. Each result holds a path
 * that starts with the folder as the caller gave it, and the subfolder it was found in.
 */
#include "files/paths.h"
#include "folvane/folvane.h"

#include <algorithm>
#include <cctype>

namespace folvane {

namespace {

bool is_pdf_name(const std::string& name) {
    std::string extension = name_extension(name);
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that bytes of non-ASCII names can have.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pdf";
}

bool is_hidden(const std::filesystem::path& path) {
    const std::string name = path.filename().u8string();
    return !name.empty() && name.front() == '.';
}

} // namespace

bool is_folder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(to_fs(path), ec);
}

std::vector<FoundFile> find_pdf_files(const std::string& folder, bool recursive) {
    namespace fs = std::filesystem;
    const fs::path top = to_fs(folder);
    std::error_code ec;
    std::vector<FoundFile> found;
    fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        throw_fs(ec, folder);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            throw_fs(ec, folder);
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            // Hidden folders hold other programs' data (.git, a temporary of ours).
            if (!recursive || is_hidden(entry.path()))
                it.disable_recursion_pending();
            continue;
        }
        const std::string name = entry.path().filename().u8string();
        // The type test follows links, so a link to a PDF file counts; a broken link does not.
        if (is_hidden(entry.path()) || !is_pdf_name(name) || !entry.is_regular_file(type_ec))
            continue;
        const std::string relative = entry.path().parent_path().lexically_relative(top).u8string();
        // For folder "docs", docs/sub/a.pdf is recorded with "sub", while docs/a.pdf gives "." and
        // is recorded with an empty string.
        found.push_back({join_path(folder, entry.path().lexically_relative(top).u8string()),
                         relative == "." ? "" : relative});
    }
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
    return found;
}

} // namespace folvane
