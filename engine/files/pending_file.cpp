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
#include <functional>
#include <system_error>
#include <utility>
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

// Unique within the process by counter, across processes by the process id, which also tells
// a later run whether the writer still lives (remove_stale_temporaries). `make` makes the file
// under a name and gives 0, or the errno of its failure; EEXIST tries the next name, so two
// writers never share a temporary file, and a leftover of a dead process that had the same id
// only costs a try. Returns the name and its registry slot.
std::pair<std::string, int>
claim_temporary_name(const std::string& target, const std::string& destination,
                     const std::string& first_choice,
                     const std::function<int(const std::string&)>& make) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = path_folder(target);
    const std::string name = path_file_name(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            !first_choice.empty() && attempt == 0
                ? first_choice
                : join_path(folder, temporary_name(name, current_process_id(), counter++));
        // Registered before it exists: a signal between the two finds nothing to remove.
        const int slot = register_pending_file(candidate);
        const int error = make(candidate);
        if (error == 0)
            return {std::move(candidate), slot};
        release_pending_file(slot);
        if (error != EEXIST)
            throw Error("Cannot write " + destination + ": " + std::strerror(error));
    }
    throw Error("Cannot write " + destination + ": no free temporary name");
}

#ifdef __linux__
// Unnamed files held open at once, by every PendingFile of the process. A split holds all its
// parts until the last is written; past this many, a written part takes its temporary name at
// once rather than keep a descriptor (a process is often allowed no more than 1,024).
constexpr int MAX_HELD_UNNAMED = 128;
std::atomic<int> held_unnamed{0};

// An unnamed file is linked in through its descriptor's entry there.
bool descriptors_have_paths() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}
#endif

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
    // any work. An unnamed file proves it without a name, and is the file written later.
#ifdef __linux__
    if (open_unnamed()) {
        if (held_unnamed.load() > MAX_HELD_UNNAMED)
            close_unnamed(); // made again for the write
        return;
    }
#endif
    // Otherwise a named file is made and removed again; the temporary file itself is made only
    // when the finished bytes come: a run killed before then leaves nothing behind.
    std::error_code removed;
    fs::remove(to_fs(create_temporary()), removed);
    created_ = false;
    release_pending_file(registry_slot_);
    registry_slot_ = -1;
}

const std::string& PendingFile::create_temporary() const {
    auto [path, slot] = claim_temporary_name(target_, destination_, temp_path_, [](auto& name) {
        std::FILE* f = create_new_file(name);
        if (!f)
            return errno;
        std::fclose(f);
        return 0;
    });
    temp_path_ = std::move(path);
    registry_slot_ = slot;
    created_ = true;
    return temp_path_;
}

#ifdef __linux__

bool PendingFile::open_unnamed() const {
    if (!descriptors_have_paths())
        return false;
    const std::string folder = path_folder(target_);
    // Any failure (a file system without unnamed files: EOPNOTSUPP, or EISDIR and EINVAL from
    // kernels before them) leaves the named file, which reports what really stands in the way.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    unnamed_ = fd;
    ++held_unnamed;
    return true;
}

void PendingFile::close_unnamed() const {
    if (unnamed_ < 0)
        return;
    ::close(unnamed_); // the file goes with its last descriptor
    unnamed_ = -1;
    --held_unnamed;
}

// Gives the unnamed file its temporary name, with the bytes written so far.
void PendingFile::link_unnamed() const {
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed_);
    auto [path, slot] = claim_temporary_name(target_, destination_, {}, [&](auto& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    });
    temp_path_ = std::move(path);
    registry_slot_ = slot;
    created_ = true;
    close_unnamed();
}

#endif

const std::string& PendingFile::path() const {
#ifdef __linux__
    if (unnamed_ >= 0)
        link_unnamed();
#endif
    return created_ ? temp_path_ : create_temporary();
}

PendingFile::~PendingFile() {
#ifdef __linux__
    close_unnamed();
#endif
    if (created_ && !committed_) {
        std::error_code ec;
        fs::remove(to_fs(temp_path_), ec); // best effort: the write has failed already
    }
    release_pending_file(registry_slot_);
}

void PendingFile::commit(Permissions permissions) {
    const bool pass_on = permissions == Permissions::OfReplacedFile && replaced_permissions_;
    std::error_code ec;
#ifdef __linux__
    if (unnamed_ >= 0) {
        // The bits are set before the file has a name, so it is never seen with others.
        if (pass_on && ::fchmod(unnamed_, static_cast<mode_t>(*replaced_permissions_)) != 0)
            throw Error("Cannot write " + destination_ + ": " + std::strerror(errno));
        link_unnamed();
    } else
#endif
    {
        path(); // nothing written makes an empty file
        if (pass_on)
            fs::permissions(to_fs(temp_path_), *replaced_permissions_, fs::perm_options::replace,
                            ec);
    }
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
    // `file` as open_output() gives it: nullptr, with errno set, if it could not be opened.
    CheckedOutput(std::FILE* file, const std::string& destination)
        : destination_(destination), file_(file) {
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
    [[noreturn]] void fail() const {
        throw Error("Cannot write " + destination_ + ": " +
                    (errno ? std::strerror(errno) : "the write failed"));
    }

    std::string destination_;
    std::FILE* file_;
};

#ifndef _WIN32
// A stream over `fd` from its start, with whatever an earlier write left there cut off, or
// nullptr with errno set; `fd` is the stream's, closed with it or here on failure.
std::FILE* rewritten_from_start(int fd) {
    if (fd < 0)
        return nullptr;
    // Truncated only when not empty: on ext4 truncating a file, an empty one too, makes its
    // close start writing it out (a guard for files rewritten in place), which cost a split
    // into thousands of pages as much again as building them. Ours is new and mostly empty;
    // only a file written before (one step of a target search after another) is cut.
    struct stat st {};
    std::FILE* file = nullptr;
    if (::fstat(fd, &st) == 0 && (st.st_size == 0 || ::ftruncate(fd, 0) == 0) &&
        ::lseek(fd, 0, SEEK_SET) == 0)
        file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}
#endif

} // namespace

std::FILE* PendingFile::open_output() const {
#ifdef __linux__
    // Unnamed unless a name was asked for; a file closed to spare descriptors is made again.
    if (!created_ && (unnamed_ >= 0 || open_unnamed()))
        // A descriptor of its own, closed to check the write; the file stays with ours.
        return rewritten_from_start(::fcntl(unnamed_, F_DUPFD_CLOEXEC, 0));
#endif
#ifdef _WIN32
    return _wfopen(to_fs(path()).c_str(), L"wb");
#else
    return rewritten_from_start(::open(path().c_str(), O_WRONLY | O_CLOEXEC));
#endif
}

void PendingFile::write(const void* data, size_t size) const {
    CheckedOutput out(open_output(), destination_);
    out.write(data, size);
    out.close();
    written_size_ = static_cast<std::int64_t>(size);
#ifdef __linux__
    // Written in full: past the limit of descriptors held, it waits under its name.
    if (unnamed_ >= 0 && held_unnamed.load() > MAX_HELD_UNNAMED)
        link_unnamed();
#endif
}

void PendingFile::write_copy_of(const std::string& source) const {
    // Read through the same kind of descriptor as every input: only a regular file.
    const FilePtr file = open_regular_file(source, nullptr);
    std::FILE* in = file.get();
    CheckedOutput out(open_output(), destination_);
    std::vector<char> chunk(1 << 20);
    std::int64_t copied = 0;
    for (;;) {
        errno = 0;
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), in);
        if (got < chunk.size() && std::ferror(in))
            throw Error("Cannot read " + source + ": " +
                        (errno ? std::strerror(errno) : "the read failed"));
        out.write(chunk.data(), got);
        copied += static_cast<std::int64_t>(got);
        if (got < chunk.size())
            break;
    }
    out.close();
    written_size_ = copied;
    keep_time_and_permissions_of(source, in);
}

void PendingFile::keep_time_and_permissions_of(const std::string& source, std::FILE* opened) const {
#ifdef __linux__
    if (unnamed_ >= 0) {
        // Set through the descriptors: the file has no name yet.
        struct stat st {};
        if (::fstat(::fileno(opened), &st) != 0)
            throw Error("Cannot read " + source + ": " + std::strerror(errno));
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(unnamed_, times) != 0 || ::fchmod(unnamed_, st.st_mode & 07777) != 0)
            throw Error("Cannot write " + destination_ + ": " + std::strerror(errno));
        return;
    }
#endif
    (void)opened;
    std::error_code ec;
    const fs::path from = to_fs(source);
    const auto mtime = fs::last_write_time(from, ec);
    const auto status = ec ? fs::file_status() : fs::status(from, ec);
    if (ec)
        throw_fs(ec, source);
    const fs::path tmp = to_fs(temp_path_);
    fs::last_write_time(tmp, mtime, ec);
    if (!ec)
        fs::permissions(tmp, status.permissions(), fs::perm_options::replace, ec);
    if (ec)
        throw_fs(ec, "Cannot write " + destination_);
}

} // namespace folvane
