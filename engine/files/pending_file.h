// Outputs are written to a temporary file beside their destination and moved into place
// only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace folvane {

// A temporary file reserved beside `destination`. commit() moves it over the destination;
// if commit() never ran, the temporary file is removed, so a failed write leaves whatever
// was at the destination before untouched.
// On Linux the file has no name until commit() links it in, under a temporary name that is
// renamed over the destination at once: a run killed before then leaves nothing behind.
// Elsewhere, or where the folder's file system cannot make unnamed files, the temporary file
// gets its name when the finished bytes are written.
// A symbolic link at the destination is written through: the file it points to is replaced,
// beside itself, and the link stays. A read-only file there is refused at once, and an
// existing file's permission bits pass to the file that replaces it.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // The temporary file by name, for callers that hand a name to another writer or reader;
    // what was written so far is in it. Made on first use: a call here, or the first write
    // where the file cannot be written unnamed.
    const std::string& path() const;
    // The path the caller asked for: what messages about this file name.
    const std::string& destination() const { return destination_; }
    enum class Permissions {
        OfReplacedFile, // those of the file at the destination, if there is one
        AsWritten,      // those the caller gave the temporary file
    };
    void commit(Permissions permissions = Permissions::OfReplacedFile);
    // Writes the file's whole contents, checked up to the close, where a full disk or a
    // file-size limit often shows first. Failures name the destination with the system's
    // reason.
    void write(const void* data, size_t size) const;
    // A copy of the file `source`: its contents, modification time and permission bits (which
    // commit(Permissions::AsWritten) keeps).
    void write_copy_of(const std::string& source) const;
    // The bytes of the last write.
    std::int64_t written_size() const { return written_size_; }

private:
    std::string destination_; // as the caller named it, for messages
    std::string target_;      // the file replaced: the destination with its links followed
    const std::string& create_temporary() const;
    std::FILE* open_output() const;
    void keep_time_and_permissions_of(const std::string& source, std::FILE* opened) const;
#ifdef __linux__
    bool open_unnamed() const;
    void link_unnamed() const;
    void close_unnamed() const;
    mutable int unnamed_ = -1; // the file written, before it has a name
#endif

    // Made when first used (path()); the name tried first is the one the constructor
    // tested the folder with.
    mutable std::string temp_path_;
    mutable bool created_ = false;
    mutable std::int64_t written_size_ = 0;
    std::optional<std::filesystem::perms> replaced_permissions_;
    bool committed_ = false;
    mutable int registry_slot_ = -1; // where remove_pending_files finds it
};

} // namespace folvane
