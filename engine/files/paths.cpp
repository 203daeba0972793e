/*
 * Splits and joins UTF-8 path texts, and wraps std::filesystem calls so that failures become an
 * Error, a plain false or nothing at all, as each caller needs. The text functions work on bytes
 * and never touch the disk. The functions that guard an input from being overwritten compare files
 * through is_same_file, not by their texts, since links can give one file several names.
 */
#include "files/paths.h"

#include "files/pending_file.h"
#include "folvane/folvane.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace folvane {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string::size_type last_separator(const std::string& path) {
    // Counts from size() down to 1 and reads at i - 1, so the unsigned index never wraps, even for
    // an empty path.
    for (auto i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

// Where the extension starts: 5 for "a.tar.gz", so only ".gz" is the extension. A leading dot does
// not start one, so ".pdf" is all stem. Stem and extension together always give back the whole
// name.
std::string::size_type stem_end(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name.size();
    return dot;
}

} // namespace

fs::path to_fs(const std::string& utf8) {
    return fs::u8path(utf8);
}

void throw_fs(const std::error_code& ec, const std::string& what) {
    throw Error(what + ": " + ec.message());
}

std::string path_folder(const std::string& path) {
    auto sep = last_separator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string path_file_name(const std::string& path) {
    auto sep = last_separator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string name_stem(const std::string& file_name) {
    return file_name.substr(0, stem_end(file_name));
}

std::string name_extension(const std::string& file_name) {
    return file_name.substr(stem_end(file_name));
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (is_separator(folder.back()))
        return folder + name;
    return folder + "/" + name;
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(to_fs(path), ec);
}

void require_input(const std::string& path) {
    if (!path_exists(path))
        throw Error("File not found: " + path);
}

std::int64_t file_size_of(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(to_fs(path), ec);
    // Must come before the cast: on failure file_size returns the largest unsigned value, which
    // would turn into -1.
    if (ec)
        throw_fs(ec, "Cannot read the size of " + path);
    return static_cast<std::int64_t>(size);
}

void make_folders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(to_fs(path), ec);
    if (ec)
        throw_fs(ec, "Cannot create folder " + path);
}

void remove_empty_folder(const std::string& path) noexcept {
    try {
        std::error_code ec;
        const fs::path folder = to_fs(path);
        // fs::remove, unlike remove_all, refuses a folder with entries, so a file created just
        // after the is_empty test is not lost.
        if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec)
            fs::remove(folder, ec);
    } catch (...) {
        // best effort: the folder only stays behind
    }
}

bool is_same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(to_fs(a), ec) && fs::exists(to_fs(b), ec) &&
           fs::equivalent(to_fs(a), to_fs(b), ec);
}

std::string utf8_prefix(const std::string& text, size_t max_bytes) {
    size_t keep = std::min(max_bytes, text.size());
    // A byte of the form 10xxxxxx continues a character, so the cut moves back to that character's
    // first byte. "aé" is 61 C3 A9: with max_bytes 2 the cut would fall before A9, so it moves to
    // 1 and leaves "a".
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep; // not inside a UTF-8 sequence
    return text.substr(0, keep);
}

std::string path_other_than_input(const std::string& folder, const std::string& name,
                                  const std::string& input_path) {
    std::string path = join_path(folder, name);
    const std::string stem = name_stem(name), extension = name_extension(name);
    // Ends at the first name that is not the input, including one where nothing exists yet. Other
    // existing files are not avoided, so the result may name one.
    for (int n = 2; is_same_file(path, input_path); ++n) {
        const std::string tag = " (" + std::to_string(n) + ")";
        // Only the stem is shortened, so tag and extension survive: for " (2)" and ".pdf" it may
        // keep 255 - 8 = 247 bytes.
        const size_t room =
            NAME_MAX_BYTES - std::min(NAME_MAX_BYTES, tag.size() + extension.size());
        path = join_path(folder, utf8_prefix(stem, room) + tag + extension);
    }
    return path;
}

// Undoes path_other_than_input: for "report (2).pdf" it returns "report.pdf" if that name in the
// same folder is the input, and otherwise an empty string.
std::string renamed_from_input(const std::string& written_path, const std::string& input_path) {
    const std::string name = path_file_name(written_path);
    const std::string stem = name_stem(name);
    const size_t open = stem.rfind(" (");
    if (open == std::string::npos || stem.back() != ')')
        return {};
    const std::string own = stem.substr(0, open) + name_extension(name);
    if (is_same_file(join_path(path_folder(written_path), own), input_path))
        return own;
    return {};
}

void copy_file_with_metadata(const std::string& from, const std::string& to) {
    if (is_same_file(from, to))
        throw Error("'" + from + "' and '" + to + "' are the same file");
    PendingFile pending(to);
    // Copied by hand, not by fs::copy_file: libstdc++'s fallback copy reports every failed
    // write, a full disk too, as "Input/output error".
    pending.write_copy_of(from);
    // AsWritten keeps the temporary file's own permission bits; the default would take those of
    // the file being replaced.
    pending.commit(PendingFile::Permissions::AsWritten);
}

} // namespace folvane
