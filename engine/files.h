// Engine-internal file helpers: outputs are written to a temporary file beside their
// destination and moved into place only when complete.
#pragma once

#include <string>

namespace folvane {

// A temporary file reserved beside `destination`. commit() moves it over the destination;
// if commit() never ran, the temporary file is removed, so a failed write leaves whatever
// was at the destination before untouched.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    const std::string& path() const { return temp_path_; }
    void commit();

private:
    std::string destination_;
    std::string temp_path_;
    bool committed_ = false;
    int registry_slot_ = -1; // where remove_pending_files finds it
};

// The list remove_pending_files (interrupt.h) reads: a slot number, or -1 when every slot is
// taken, and its release.
int register_pending_file(const std::string& path) noexcept;
void release_pending_file(int slot) noexcept;

// Copies a file with its timestamps and permission bits, replacing the destination.
// Refuses a destination that is the source file itself.
void copy_file_with_metadata(const std::string& from, const std::string& to);

// Absolute, lexically normalised form of a path.
std::string absolute_normalised(const std::string& path);

// Makes a folder with any missing parents; an existing folder is no error.
void make_folders(const std::string& path);

} // namespace folvane
