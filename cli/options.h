// The command line's options and its parser.
#pragma once

#include "folvane/folvane.h"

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
    std::string preset = DEFAULT_PRESET;
    std::optional<double> target_mb;
    bool gui = false;
    // Many files: the positional words after the second,
    std::vector<std::string> more_inputs;
    // and where the outputs go: beside their inputs (batch), or into a folder that keeps the
    // relative folders of a folder input (output_dir).
    bool batch = false;
    std::optional<std::string> output_dir;
    bool recursive = false;
    unsigned jobs = 0; // files at once; 0: the engine's choice
    bool json = false; // one JSON object per file instead of the text report
    // A split into these ranges; an end of TO_THE_END runs to the last page.
    std::vector<PageRange> ranges;
    // A split into parts of at most this many MB; with ranges or bookmarks, a limit on each.
    std::optional<double> max_mb;
    // A split into one part per bookmark at `level` (1: the top entries).
    bool bookmarks = false;
    int level = 1;
    // A compression that misses its target is split into parts that fit it.
    bool split_to_fit = false;
    // A compression also drops what no reader shows.
    bool strip = false;
};

inline constexpr int TO_THE_END = TO_THE_LAST_PAGE;

// Reads "1-3,4-10,11-" (1-based, inclusive; "N" one page, "N-" to the end) into `ranges`.
// Ranges ascend without overlapping. Gives "" or the error, which names the bad item.
std::string parse_page_ranges(const std::string& text, std::vector<PageRange>& ranges);

// Parses the words after the program name. The help (on standard output, status 0) and an
// argument error (usage and error line on standard error, status 2) end the run: then the
// exit status is returned instead of options.
std::variant<Options, int> parse_options(const std::vector<std::string>& words);

// The full help text, as -h prints it.
std::string help_text();

// Prints the usage line and "folvane: error: {message}" to standard error, as the parser does
// for its own argument errors, and gives their exit status (2).
int argument_error(const std::string& message);

} // namespace folvane::cli
