// The console runs: compressions or splits of one file or many, with the lines printed
// around them.
#pragma once

#include "options.h"

namespace folvane::cli {

// Each lists its files (an argument error there ends the run with 2 before any work), runs
// them, prints each file's first line and report or error line (or its JSON line), and for
// several files a summary. Engine failures end up in those lines; they set the exit status
// (1) only in a run over several inputs. A run stopped by a signal (stop_on_interrupt) leaves
// nothing of its unfinished files and gives 128 + the signal.
int run_compression(const Options& options);
int run_split(const Options& options);

} // namespace folvane::cli
