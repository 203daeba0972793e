// The console runs: one compression or one split, with the lines printed around it.
#pragma once

#include "options.h"

namespace folvane::cli {

// Each prints its first line, runs the engine and prints the report or the error line, and
// returns the exit status. Engine failures end up in that line, never in the exit status; a
// run stopped by a signal (stop_on_interrupt) has written nothing and gives 128 + the signal.
int run_compression(const Options& options);
int run_split(const Options& options);

} // namespace folvane::cli
