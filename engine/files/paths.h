// File-system helpers for the engine's own use; the path-text helpers the faces share are in
// folvane/folvane.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace folvane {

// The longest file name most file systems take, in bytes.
inline constexpr size_t NAME_MAX_BYTES = 255;

// The longest start of `text` of at most `max_bytes` that ends at a UTF-8 character boundary.
std::string utf8_prefix(const std::string& text, size_t max_bytes);

// A UTF-8 path as the file system takes it.
std::filesystem::path to_fs(const std::string& utf8);
// Throws folvane::Error "{what}: {the system's reason}".
[[noreturn]] void throw_fs(const std::error_code& ec, const std::string& what);

// True when both paths name one existing file, whatever their texts (links, "..").
bool is_same_file(const std::string& a, const std::string& b);

// `folder` joined with `name`, unless that is the file `input_path` itself (a link to it, or
// the input reached by another name): then the first "{stem} ({n}){ext}" from n = 2 that is
// not. An output must never be written over the input it is made from.
std::string path_other_than_input(const std::string& folder, const std::string& name,
                                  const std::string& input_path);

// Copies a file with its timestamps and permission bits, replacing the destination.
// Refuses a destination that is the source file itself.
void copy_file_with_metadata(const std::string& from, const std::string& to);

// Makes a folder with any missing parents; an existing folder is no error.
void make_folders(const std::string& path);

// Removes a folder if it is empty; anything else, or a failure, leaves it alone.
void remove_empty_folder(const std::string& path) noexcept;

} // namespace folvane
