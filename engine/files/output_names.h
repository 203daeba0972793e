// Output names only the engine needs; those the faces share are in folvane/folvane.h.
#pragma once

#include <string>

namespace folvane {

// The start every file name of a split of `input_path` shares: "{stem}_", the stem cut short
// as the longest of those names needs it.
std::string split_file_prefix(const std::string& input_path);

} // namespace folvane
