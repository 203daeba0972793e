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

bool is_page_file_name(const std::string& prefix, const std::string& name) {
    const std::string extension = ".pdf";
    if (name.size() <= prefix.size() + extension.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - extension.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

std::string part_file_name(const std::string& input_path, int index, const PageRange& pages) {
    const std::string name = path_file_name(input_path);
    return name_stem(name) + "_part_" + std::to_string(index) + "_p" +
           std::to_string(pages.start_p) + "_p" + std::to_string(pages.end_p) +
           name_extension(name);
}

std::string split_name_prefix(const std::string& input_path) {
    return input_stem(input_path) + "_";
}

std::string output_or(const std::optional<std::string>& given, const std::string& by_default) {
    return given && !given->empty() ? *given : by_default;
}

} // namespace folvane
