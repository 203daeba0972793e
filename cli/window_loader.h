// Opening the window module (Unix builds with a window).
#pragma once

namespace folvane::cli {

// Loads the window module installed beside the program and runs its window; returns the
// window's exit status, or 1 after a message when the module cannot be loaded.
int run_window_module(int argc, char** argv);

} // namespace folvane::cli
