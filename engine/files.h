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
};

// Copies a file with its timestamps and permission bits, replacing the destination.
// Refuses a destination that is the source file itself.
void copy_file_with_metadata(const std::string& from, const std::string& to);

// Absolute, lexically normalised form of a path.
std::string absolute_normalised(const std::string& path);

// Makes a folder with any missing parents; an existing folder is no error.
void make_folders(const std::string& path);

// Removes a folder if it is empty; anything else, or a failure, leaves it alone.
void remove_empty_folder(const std::string& path) noexcept;

} // namespace folvane
