// The console runs: one compression or one split, with the lines printed around it.
#pragma once

#include "options.h"

namespace folvane::cli {

// Each prints its first line, runs the engine and prints the report or the error line.
// Engine failures end up in that line, never in the exit status.
void run_compression(const Options& options);
void run_split(const Options& options);

} // namespace folvane::cli
