#include "files/output_names.h"
#include "files/paths.h"
#include "folvane/folvane.h"

#include <algorithm>

namespace folvane {

namespace {

// Room a number of the names below may take, so that a long stem is cut the same way
// whatever the numbers are.
constexpr size_t NUMBER_BYTES = 11;

// The input's stem, cut short where the name made of it and `tail` (with `numbers` numbers)
// would pass the file system's limit: an input with a 255-byte name can still be split.
std::string input_stem(const std::string& input_path, size_t tail_bytes, int numbers = 0) {
    const size_t used = tail_bytes + numbers * NUMBER_BYTES;
    return utf8_prefix(name_stem(path_file_name(input_path)),
                       NAME_MAX_BYTES - std::min(NAME_MAX_BYTES, used));
}

const std::string PAGE = "_page_", PDF = ".pdf", PART = "_part_", P = "_p";

std::string part_stem(const std::string& input_path) {
    const size_t extension = name_extension(path_file_name(input_path)).size();
    return input_stem(input_path, PART.size() + 2 * P.size() + extension, 3);
}

} // namespace

std::string default_compression_output(const std::string& input_path) {
    const std::string name = path_file_name(input_path);
    return join_path(path_folder(input_path),
                     name_stem(name) + "_compressed" + name_extension(name));
}

std::string default_split_folder(const std::string& input_path) {
    const std::string tail = "_split";
    return join_path(path_folder(input_path), input_stem(input_path, tail.size()) + tail);
}

std::string default_parts_folder(const std::string& input_path) {
    const std::string tail = "_custom_split";
    return join_path(path_folder(input_path), input_stem(input_path, tail.size()) + tail);
}

std::string page_file_prefix(const std::string& input_path) {
    return input_stem(input_path, PAGE.size() + PDF.size(), 1) + PAGE;
}

std::string page_file_name(const std::string& input_path, int page) {
    return page_file_prefix(input_path) + std::to_string(page) + PDF;
}

std::string part_file_name(const std::string& input_path, int idx, const PageRange& range) {
    return part_stem(input_path) + PART + std::to_string(idx) + P + std::to_string(range.start_p) +
           P + std::to_string(range.end_p) + name_extension(path_file_name(input_path));
}

std::string split_file_prefix(const std::string& input_path) {
    // Parts leave the stem less room than pages do, so theirs starts every name.
    return part_stem(input_path) + "_";
}

std::string output_or(const std::optional<std::string>& given, const std::string& by_default) {
    return given && !given->empty() ? *given : by_default;
}

} // namespace folvane
