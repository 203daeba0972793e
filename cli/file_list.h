// The files a console run works on, and where each one's output goes.
#pragma once

#include "options.h"

#include <string>
#include <variant>
#include <vector>

namespace folvane::cli {

struct FileList {
    std::vector<BatchJob> jobs;
    // More than one input word, or a folder: a failed file then shows in the exit status.
    bool several = false;
};

// The jobs of a compression or a split from the options, or the argument error that stops
// the run before any work: a folder that cannot be read, no PDF file at all, or two files
// with one output. In the one-file form a folder is the input, which the engine refuses.
std::variant<FileList, std::string> list_files(const Options& options, BatchJob::Kind kind);

} // namespace folvane::cli
