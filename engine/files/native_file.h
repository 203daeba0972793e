// Creating and opening files by their UTF-8 names: the file calls that differ by platform.
// Everything else reaches the file system through std::filesystem with std::filesystem::u8path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace folvane {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
// An open C file, closed when its owner goes.
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Creates the file `utf8_path` and opens it for binary writing. Fails, with errno EEXIST,
// when something is already there, so two writers never share a file. nullptr and errno set
// on failure.
std::FILE* create_new_file(const std::string& utf8_path);

// What tells one version of a file from another: the file it is, its size and the time of
// its last change.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified_ns == o.modified_ns;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// Opens an existing file for binary reading, without waiting on a FIFO or a device with
// nobody at the other end. Throws folvane::Error, naming the path, when it is a folder,
// anything else that is not a regular file, or cannot be opened. `identity` is that of the
// file opened.
FilePtr open_regular_file(const std::string& utf8_path, FileIdentity* identity);

// The identity of the file now at `utf8_path`, and whether there is one.
bool identity_of(const std::string& utf8_path, FileIdentity* identity);

} // namespace folvane
