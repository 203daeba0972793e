// The process's console: stream set-up and arguments, the parts that differ by platform.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace folvane::cli {

// Run first thing: standard output and error take UTF-8 where the console lets them, and a
// missing or closed stream swallows what is written to it instead of ending the process.
void set_up_console();

// From here on, Ctrl+C (SIGINT) and SIGTERM ask the running job to stop instead of killing the
// process on the spot, which would leave a temporary file behind. A second one kills.
void stop_on_interrupt();
// The signal that asked to stop, or 0.
int interrupt_signal();
// Set once a signal asked to stop, for engine calls that take a stop flag.
const std::atomic<bool>& stop_requested();

// Whether standard error is a terminal (a person watching), not a file or a pipe.
bool error_is_terminal();

// The command-line words in UTF-8, without the program name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

} // namespace folvane::cli
