#include "native_file.h"

#ifdef _WIN32
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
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

#else

std::FILE* create_new_file(const std::string& utf8_path) {
    // Names are bytes here, and ours are UTF-8 already.
    return std::fopen(utf8_path.c_str(), "wbx");
}

#endif

} // namespace folvane
