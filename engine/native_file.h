// Creating a file by its UTF-8 name: the one file call that differs by platform. Everything
// else reaches the file system through std::filesystem with std::filesystem::u8path.
#pragma once

#include <cstdio>
#include <string>

namespace folvane {

// Creates the file `utf8_path` and opens it for binary writing. Fails, with errno EEXIST,
// when something is already there, so two writers never share a file. nullptr and errno set
// on failure.
std::FILE* create_new_file(const std::string& utf8_path);

} // namespace folvane
