// Engine-internal file helpers: outputs are written to a temporary file beside their
// destination and moved into place only when complete.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace folvane {

// A temporary file reserved beside `destination`. commit() moves it over the destination;
// if commit() never ran, the temporary file is removed, so a failed write leaves whatever
// was at the destination before untouched.
// A symbolic link at the destination is written through: the file it points to is replaced,
// beside itself, and the link stays. A read-only file there is refused at once, and an
// existing file's permission bits pass to the file that replaces it.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    const std::string& path() const { return temp_path_; }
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
    // The same with the contents of the file `source`.
    void write_copy_of(const std::string& source) const;

private:
    std::string destination_; // as the caller named it, for messages
    std::string target_;      // the file replaced: the destination with its links followed
    std::string temp_path_;
    std::optional<std::filesystem::perms> replaced_permissions_;
    bool committed_ = false;
    int registry_slot_ = -1; // where remove_pending_files finds it
};

// ".{name}.{tag}.part", the temporary file beside an output called `name`, with the name cut
// short at a character boundary where the whole would pass 255 bytes: the user's own name
// may use all of them. PendingFile's tags are "{process id}-{counter}".
std::string temporary_name(const std::string& name, const std::string& tag);
long current_process_id() noexcept;

// Removes the temporary files that runs which ended without cleaning up (killed, crashed, the
// machine stopped) left beside `destination`. Only provably stale ones go; see
// stale_temporaries.cpp. Best effort: failures are ignored.
void remove_stale_temporaries_of(const std::string& destination) noexcept;
// The same in `folder`, for every output whose name `ours` accepts (a name cut short in the
// temporary name is given cut short).
void remove_stale_temporaries(const std::string& folder,
                              const std::function<bool(const std::string& name)>& ours) noexcept;

// True when both paths name one existing file, whatever their texts (links, "..").
bool is_same_file(const std::string& a, const std::string& b);
// The list remove_pending_files (interrupt.h) reads: a slot number, or -1 when every slot is
// taken, and its release.
int register_pending_file(const std::string& path) noexcept;
void release_pending_file(int slot) noexcept;

// Copies a file with its timestamps and permission bits, replacing the destination.
// Refuses a destination that is the source file itself.
void copy_file_with_metadata(const std::string& from, const std::string& to);

// Makes a folder with any missing parents; an existing folder is no error.
void make_folders(const std::string& path);

// Removes a folder if it is empty; anything else, or a failure, leaves it alone.
void remove_empty_folder(const std::string& path) noexcept;

} // namespace folvane
