#include "files/native_file.h"

#include "folvane/folvane.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <type_traits>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace folvane {

#ifdef _WIN32

namespace {

// What the C library would set for the few failures a new file meets.
int errno_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

std::FILE* create_new_file(const std::string& utf8_path) {
    // Not _wfopen(..., L"wbx"): the msvcrt.dll that MinGW programs use ignores "x" and opens
    // an existing file, so two writers could share one. CREATE_NEW is exclusive with every C
    // runtime, and the wide call takes any name.
    const HANDLE handle = CreateFileW(std::filesystem::u8path(utf8_path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file)
        _close(fd); // closes the handle too
    return file;
}

namespace {

// Opens an existing file for binary reading and lets others rename, replace or delete it
// meanwhile, as Unix does. The C runtime's fopen keeps them from it for as long as the file is
// open: a user could not rename or delete in Explorer a file whose sizes the window was still
// predicting. A file changed under a reader is noticed by its identity instead
// (PdfDocument::check_unchanged).
std::FILE* open_shared_for_reading(const std::wstring& path) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (!file)
        _close(fd); // closes the handle too
    return file;
}

} // namespace

#else

std::FILE* create_new_file(const std::string& utf8_path) {
    // Names are bytes here, and ours are UTF-8 already.
    return std::fopen(utf8_path.c_str(), "wbx");
}

#endif

namespace {

#ifdef _WIN32
using Stat = struct _stat64;
bool is_folder(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
bool is_regular(const Stat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The C runtime's stat has no file numbers on Windows, and its st_dev is the drive for a path
// but the descriptor for an open file; the volume's serial number and the file's index tell
// one file from another whichever way it was reached.
bool identity_of_handle(HANDLE handle, FileIdentity* id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    const auto join = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    // FILETIME counts 100 ns from 1601; from 1970, as on Linux, it fits in nanoseconds.
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000;
    id->device = info.dwVolumeSerialNumber;
    id->inode = join(info.nFileIndexHigh, info.nFileIndexLow);
    id->size = static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow));
    id->modified_ns = (static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime,
                                                      info.ftLastWriteTime.dwLowDateTime)) -
                       FROM_1601_TO_1970) *
                      100;
    return true;
}
#else
using Stat = struct stat;
bool is_folder(const Stat& st) {
    return S_ISDIR(st.st_mode);
}
bool is_regular(const Stat& st) {
    return S_ISREG(st.st_mode);
}
FileIdentity identity(const Stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
#endif

// The refusal for what is not a regular file.
void check_kind(const std::string& path, const Stat& st) {
    if (is_folder(st))
        throw Error(path + " is a folder, not a PDF file");
    if (!is_regular(st))
        throw Error(path + " is not a regular file");
}

} // namespace

FilePtr open_regular_file(const std::string& utf8_path, FileIdentity* id) {
    Stat st{};
#ifdef _WIN32
    const std::wstring wide = std::filesystem::u8path(utf8_path).wstring();
    if (_wstat64(wide.c_str(), &st) == 0)
        check_kind(utf8_path, st);
    FilePtr file(open_shared_for_reading(wide));
    if (!file)
        throw Error("Cannot read " + utf8_path + ": " + std::strerror(errno));
    FileIdentity opened;
    errno = 0;
    if (_fstat64(_fileno(file.get()), &st) != 0 ||
        !identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get()))),
                            &opened)) {
        const int err = errno ? errno : EIO;
        throw Error("Cannot read " + utf8_path + ": " + std::strerror(err));
    }
#else
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below,
    // by what the descriptor turned out to be, which no rename in between can change.
    const int fd = open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot read " + utf8_path + ": " + std::strerror(errno));
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        throw Error("Cannot read " + utf8_path + ": " + std::strerror(err));
    }
    try {
        check_kind(utf8_path, st);
    } catch (...) {
        close(fd);
        throw;
    }
    FilePtr file(fdopen(fd, "rb"));
    if (!file) {
        const int err = errno;
        close(fd);
        throw Error("Cannot read " + utf8_path + ": " + std::strerror(err));
    }
    const FileIdentity opened = identity(st);
#endif
    check_kind(utf8_path, st);
    if (id)
        *id = opened;
    return file;
}

bool identity_of(const std::string& utf8_path, FileIdentity* id) {
#ifdef _WIN32
    // Only the attributes are read, and nobody else is kept out; the folder flag lets the
    // same call answer for a folder.
    const HANDLE raw = CreateFileW(std::filesystem::u8path(utf8_path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return false;
    const UniqueHandle handle(raw);
    return identity_of_handle(handle.get(), id);
#else
    Stat st{};
    if (stat(utf8_path.c_str(), &st) != 0)
        return false;
    *id = identity(st);
    return true;
#endif
}

} // namespace folvane
