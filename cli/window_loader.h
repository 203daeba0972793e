// Opening the window module (Unix builds with a window).
#pragma once

#include <string>

namespace folvane::cli {

// Loads the window module installed beside the program and runs its window, with `file`
// (UTF-8, empty for none) chosen; returns the window's exit status, or 1 after a message when
// the module cannot be loaded.
int run_window_module(int argc, char** argv, const std::string& file);

} // namespace folvane::cli
