// Running the built program as a real process, for the command-line tests.
#pragma once

#include <string>
#include <vector>

namespace testenv {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs folvane with `args` (shell words) in `dir`, with `environment` (NAME=value words)
// added. There is no display and no usable Qt platform, so a console run that touched Qt
// would fail, and a window fails at once instead of waiting for a user.
Outcome folvane_in(const std::string& dir, const std::string& args,
                   const std::string& environment = "");

// Every file and folder below `dir`, relative to it, sorted.
std::vector<std::string> listing(const std::string& dir);

} // namespace testenv
