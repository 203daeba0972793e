#include "native_file.h"

#ifdef _WIN32
#include <filesystem>
#endif

namespace folvane {

std::FILE* create_new_file(const std::string& utf8_path) {
#ifdef _WIN32
    // fopen reads names in the ANSI code page, which cannot hold every name; the wide call
    // takes any.
    return _wfopen(std::filesystem::u8path(utf8_path).c_str(), L"wbx");
#else
    // Names are bytes here, and ours are UTF-8 already.
    return std::fopen(utf8_path.c_str(), "wbx");
#endif
}

} // namespace folvane
