// The command line's options and its parser.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace folvane::cli {

struct Options {
    bool compress = false;
    bool split = false;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::string preset = "medium";
    std::optional<double> target_mb;
    bool gui = false;
};

// Parses the words after the program name. The help (on standard output, status 0) and an
// argument error (usage and error line on standard error, status 2) end the run: then the
// exit status is returned instead of options.
std::variant<Options, int> parse_options(const std::vector<std::string>& words);

// The full help text, as -h prints it.
std::string help_text();

} // namespace folvane::cli
