#include "folvane/folvane.h"

namespace folvane {

namespace {

std::string input_stem(const std::string& input_path) {
    return name_stem(path_file_name(input_path));
}

} // namespace

std::string default_compression_output(const std::string& input_path) {
    const std::string name = path_file_name(input_path);
    return join_path(path_folder(input_path),
                     name_stem(name) + "_compressed" + name_extension(name));
}

std::string default_split_folder(const std::string& input_path) {
    return join_path(path_folder(input_path), input_stem(input_path) + "_split");
}

std::string default_parts_folder(const std::string& input_path) {
    return join_path(path_folder(input_path), input_stem(input_path) + "_custom_split");
}

std::string page_file_prefix(const std::string& input_path) {
    return input_stem(input_path) + "_page_";
}

std::string page_file_name(const std::string& input_path, int page) {
    return page_file_prefix(input_path) + std::to_string(page) + ".pdf";
}

std::string part_file_prefix(const std::string& input_path) {
    return input_stem(input_path) + "_part_";
}

std::string part_file_name(const std::string& input_path, int index, const PageRange& range) {
    return part_file_prefix(input_path) + std::to_string(index) + "_p" +
           std::to_string(range.start_p) + "_p" + std::to_string(range.end_p) +
           name_extension(path_file_name(input_path));
}

std::string output_or(const std::optional<std::string>& given, const std::string& by_default) {
    return given && !given->empty() ? *given : by_default;
}

} // namespace folvane
