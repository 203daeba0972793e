/*
 * Splits and joins UTF-8 path strings, turns reported std::filesystem failures into Error, and
 * writes outputs under a temporary name first. Splitting and joining work on the text alone; calls
 * that reach the file system convert the name through to_fs. A PendingFile reserves its temporary
 * name when constructed, the caller fills that file, and commit renames it over the destination;
 * without a successful commit the destructor removes it. copy_file_with_metadata follows the same
 * sequence.
 */
#include "files.h"
#include "folvane.h"
#include "native_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace folvane {

namespace {

// A backslash separates only on Windows; elsewhere it is an ordinary character of a name.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string::size_type last_separator(const std::string& path) {
    // Counts from size down to 1 and looks at i - 1, so the unsigned index never wraps and an
    // empty path falls through to npos.
    for (auto i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

// Index at which the extension starts, or the length when there is none: "a.tar.gz" gives 5, hence
// ".gz". A leading dot starts no extension, so ".config" is all stem. name_stem and name_extension
// both cut here, so the two put together give the name back.
std::string::size_type stem_end(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name.size();
    return dot;
}

fs::path to_fs(const std::string& utf8) {
    return fs::u8path(utf8);
}

[[noreturn]] void throw_fs(const std::error_code& ec, const std::string& what) {
    throw Error(what + ": " + ec.message());
}

} // namespace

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

std::int64_t file_size_of(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(to_fs(path), ec);
    if (ec)
        throw_fs(ec, "Cannot read the size of " + path);
    return static_cast<std::int64_t>(size);
}

// Works on the text after making the path absolute: "/a/b/../c" becomes "/a/c" without following
// links, and the path need not exist.
std::string absolute_normalised(const std::string& path) {
    std::error_code ec;
    auto abs = fs::absolute(to_fs(path), ec);
    if (ec)
        throw_fs(ec, path);
    return abs.lexically_normal().u8string();
}

// Creates missing parents too; a folder that is already there is no error.
void make_folders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(to_fs(path), ec);
    if (ec)
        throw_fs(ec, "Cannot create folder " + path);
}

PendingFile::PendingFile(const std::string& destination) : destination_(destination) {
    // Unique within the process by counter, across processes by the clock; created
    // exclusively so that two writers never share a temporary file.
    static std::atomic<unsigned> counter{0};
    const std::string folder = path_folder(destination);
    const std::string name = path_file_name(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // For "out/a.pdf" a candidate looks like "out/.a.pdf.123-0.part": beside the destination,
        // so that commit renames within one file system.
        std::string candidate =
            join_path(folder, "." + name + "." + std::to_string(stamp % 1000000007) + "-" +
                                  std::to_string(counter++) + ".part");
        std::FILE* f = create_new_file(candidate);
        if (f) {
            // Only the name is reserved; the empty file stays in place for the writer to open by
            // path.
            std::fclose(f);
            temp_path_ = candidate;
            return;
        }
        // Only a name already taken is worth another attempt; other failures are reported at once.
        if (errno != EEXIST)
            throw Error("Cannot write " + destination + ": " + std::strerror(errno));
    }
    throw Error("Cannot write " + destination + ": no free temporary name");
}

PendingFile::~PendingFile() {
    if (!committed_) {
        std::error_code ec;
        fs::remove(to_fs(temp_path_), ec); // best effort: the write has failed already
    }
}

// The flag is set only after the rename has worked, so a failed one still leaves the temporary
// file to the destructor.
void PendingFile::commit() {
    std::error_code ec;
    fs::rename(to_fs(temp_path_), to_fs(destination_), ec);
    if (ec)
        throw_fs(ec, "Cannot write " + destination_);
    committed_ = true;
}

void copy_file_with_metadata(const std::string& from, const std::string& to) {
    std::error_code ec;
    const fs::path src = to_fs(from), dst = to_fs(to);
    // A destination that does not exist yet cannot be the source, so existence is asked first.
    if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec))
        throw Error("'" + from + "' and '" + to + "' are the same file");
    // Mode and time are read before anything is created, so an unreadable source leaves no
    // temporary file.
    auto status = fs::status(src, ec);
    if (ec)
        throw_fs(ec, from);
    auto mtime = fs::last_write_time(src, ec);
    if (ec)
        throw_fs(ec, from);

    PendingFile pending(to);
    const fs::path tmp = to_fs(pending.path());
    // The copy takes the reserved name's place rather than overwriting it: MinGW's library
    // sees every two files on Windows as the same one there (no inode numbers) and refuses.
    fs::remove(tmp, ec);
    fs::copy_file(src, tmp, ec);
    if (ec)
        throw_fs(ec, "Cannot copy " + from + " to " + to);
    // Set after the copy, since writing the contents would change the time again. The permissions
    // follow only if this worked, so the one check below catches a failure of either.
    fs::last_write_time(tmp, mtime, ec);
    if (!ec)
        fs::permissions(tmp, status.permissions(), fs::perm_options::replace, ec);
    if (ec)
        throw_fs(ec, "Cannot copy " + from + " to " + to);
    pending.commit();
}

} // namespace folvane
