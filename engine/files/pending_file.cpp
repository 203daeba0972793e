#include "files/pending_file.h"
#include "files/native_file.h"
#include "files/paths.h"
#include "files/pending_registry.h"
#include "files/temporary_name.h"
#include "folvane/folvane.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace folvane {

namespace {

// The file that a write to `destination` replaces: a symbolic link there is followed, to any
// depth, so that the link stays and the file it points to is written.
fs::path follow_links(const std::string& destination) {
    fs::path path = to_fs(destination);
    std::error_code ec;
    for (int hops = 0; fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
        if (hops == 40)
            throw Error("Cannot write " + destination + ": " + std::strerror(ELOOP));
        const fs::path target = fs::read_symlink(path, ec);
        if (ec)
            throw_fs(ec, "Cannot write " + destination);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

} // namespace

PendingFile::PendingFile(const std::string& destination)
    : destination_(destination), target_(follow_links(destination).u8string()) {
    // A file the user protected from writing is refused, as a copy onto it would be, before
    // anything is written; replacing it by a rename would have needed no write access.
    std::error_code ec;
    const fs::file_status existing = fs::status(to_fs(target_), ec);
    if (fs::is_regular_file(existing)) {
        constexpr fs::perms writable =
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((existing.permissions() & writable) == fs::perms::none)
            throw Error("Cannot write " + destination + ": the file there is read-only");
        errno = 0;
        // Opened for appending, which changes nothing: can this process write it at all?
        if (!std::ofstream(to_fs(target_), std::ios::app | std::ios::binary))
            throw Error("Cannot write " + destination + ": " +
                        (errno ? std::strerror(errno) : "the file there cannot be written"));
        replaced_permissions_ = existing.permissions();
    }

    // The folder is tried at once, so that one that cannot be written to fails the run before
    // any work; the temporary file itself is made only when the finished bytes come (see
    // path()): a run killed before then leaves nothing behind.
    std::error_code removed;
    fs::remove(to_fs(create_temporary()), removed);
    created_ = false;
    release_pending_file(registry_slot_);
    registry_slot_ = -1;
}

const std::string& PendingFile::create_temporary() const {
    // Unique within the process by counter, across processes by the process id, which also
    // tells a later run whether the writer still lives (remove_stale_temporaries). Created
    // exclusively, so two writers never share a temporary file, and a leftover of a dead
    // process that had the same id only costs a try.
    static std::atomic<unsigned> counter{0};
    const std::string folder = path_folder(target_);
    const std::string name = path_file_name(target_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            !temp_path_.empty() && attempt == 0
                ? temp_path_
                : join_path(folder, temporary_name(name, current_process_id(), counter++));
        // Registered before it exists: a signal between the two finds nothing to remove.
        const int slot = register_pending_file(candidate);
        std::FILE* f = create_new_file(candidate);
        if (f) {
            std::fclose(f);
            temp_path_ = candidate;
            registry_slot_ = slot;
            created_ = true;
            return temp_path_;
        }
        const int error = errno;
        release_pending_file(slot);
        if (error != EEXIST)
            throw Error("Cannot write " + destination_ + ": " + std::strerror(error));
    }
    throw Error("Cannot write " + destination_ + ": no free temporary name");
}

const std::string& PendingFile::path() const {
    return created_ ? temp_path_ : create_temporary();
}

PendingFile::~PendingFile() {
    if (created_ && !committed_) {
        std::error_code ec;
        fs::remove(to_fs(temp_path_), ec); // best effort: the write has failed already
    }
    release_pending_file(registry_slot_);
}

void PendingFile::commit(Permissions permissions) {
    path(); // nothing written makes an empty file
    std::error_code ec;
    if (permissions == Permissions::OfReplacedFile && replaced_permissions_)
        fs::permissions(to_fs(temp_path_), *replaced_permissions_, fs::perm_options::replace, ec);
    if (!ec)
        fs::rename(to_fs(temp_path_), to_fs(target_), ec);
    if (ec)
        throw_fs(ec, "Cannot write " + destination_);
    committed_ = true;
    release_pending_file(registry_slot_);
    registry_slot_ = -1;
}

namespace {

// The temporary file opened for writing, closed on every path; every failure is reported with
// the errno of the call that failed, before any later call can change it.
class CheckedOutput {
public:
    CheckedOutput(const std::string& path, const std::string& destination)
        : destination_(destination), file_(open_for_writing(path)) {
        if (!file_)
            fail();
    }
    CheckedOutput(const CheckedOutput&) = delete;
    CheckedOutput& operator=(const CheckedOutput&) = delete;
    ~CheckedOutput() {
        if (file_)
            std::fclose(file_);
    }

    void write(const void* data, size_t size) {
        errno = 0;
        if (size && std::fwrite(data, 1, size, file_) != size)
            fail();
    }
    void close() {
        errno = 0;
        const bool flushed = std::fflush(file_) == 0;
        const int flush_error = errno;
        // fclose releases the file even when it fails; its error is the last chance to hear
        // of a full disk.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!flushed)
            errno = flush_error;
        if (!flushed || !closed)
            fail();
    }

private:
    static std::FILE* open_for_writing(const std::string& path) {
#ifdef _WIN32
        return _wfopen(to_fs(path).c_str(), L"wb");
#else
        // Not "wb": on ext4 truncating a file, an empty one too, makes its close start
        // writing it out (a guard for files rewritten in place), which cost a split into
        // thousands of pages as much again as building them. Ours is new and mostly empty;
        // only a file written before (one step of a target search after another) is cut.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        std::FILE* file = nullptr;
        if (::fstat(fd, &st) == 0 && (st.st_size == 0 || ::ftruncate(fd, 0) == 0))
            file = ::fdopen(fd, "wb");
        if (!file) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        return file;
#endif
    }
    [[noreturn]] void fail() const {
        throw Error("Cannot write " + destination_ + ": " +
                    (errno ? std::strerror(errno) : "the write failed"));
    }

    std::string destination_;
    std::FILE* file_;
};

} // namespace

void PendingFile::write(const void* data, size_t size) const {
    CheckedOutput out(path(), destination_);
    out.write(data, size);
    out.close();
}

void PendingFile::write_copy_of(const std::string& source) const {
    // Read through the same kind of descriptor as every input: only a regular file.
    const FilePtr file = open_regular_file(source, nullptr);
    std::FILE* in = file.get();
    CheckedOutput out(path(), destination_);
    std::vector<char> chunk(1 << 20);
    for (;;) {
        errno = 0;
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got < chunk.size() && std::ferror(in))
            throw Error("Cannot read " + source + ": " +
                        (errno ? std::strerror(errno) : "the read failed"));
        out.write(chunk.data(), got);
        if (got < chunk.size())
            break;
    }
    out.close();
}

} // namespace folvane
