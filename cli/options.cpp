#include "options.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace folvane::cli {

namespace {

constexpr const char* PROGRAM = "folvane";
constexpr const char* LICENCE_NOTE =
    "Folvane is free software under the GNU AGPL v3 or later; see LICENSE.";

// CLI11 puts the description above the usage line; ours goes below it.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, name) + "\n" + app->get_description() + "\n" +
               make_positionals(app) + make_groups(app, mode) + "\n" + make_footer(app);
    }
};

// A page number of the list, or -1 when `word` is none.
int page_number(const std::string& word) {
    if (word.empty() || word.size() > 9)
        return -1;
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
    return std::stoi(word);
}

// The parser, writing into `options`.
std::unique_ptr<CLI::App> make_parser(Options& options, std::string& ranges_text) {
    auto app = std::make_unique<CLI::App>("Folvane", PROGRAM);
    app->formatter(std::make_shared<HelpFormatter>());
    // A repeated option takes its last value.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option* compress = app->add_flag("--compress", options.compress, "Compress PDF mode");
    CLI::Option* split = app->add_flag("--split", options.split, "Split PDF mode");
    app->add_option("input", options.input, "Input PDF file path");
    app->add_option("output", options.output, "Output PDF file path or output directory");
    app->add_option("--preset", options.preset, "Compression preset")
        ->check(CLI::IsMember(std::vector<std::string>(PRESET_NAMES.begin(), PRESET_NAMES.end())))
        ->capture_default_str();
    CLI::Option* target =
        app->add_option("--target-mb", options.target_mb, "Target max file size in MB");
    app->add_flag("--gui", options.gui, "Launch Graphical User Interface");
    CLI::Option* ranges =
        app->add_option("--ranges", ranges_text,
                        "With --split: one file per page range, e.g. 1-3,4-10,11- (1-based, "
                        "inclusive, N- to the last page)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::vector<PageRange> unused;
                    return parse_page_ranges(text, unused);
                },
                "LIST"))
            ->needs(split);
    CLI::Option* bookmarks =
        app->add_flag("--bookmarks", options.bookmarks,
                      "With --split: one file per bookmark (chapter), pages before the first "
                      "in a file of their own")
            ->needs(split)
            ->excludes(ranges);
    app->add_option("--level", options.level,
                    "With --bookmarks: split at the bookmarks of this level and above (1: the "
                    "top entries)")
        ->check(CLI::Range(1, 99))
        ->capture_default_str()
        ->needs(bookmarks);
    app->add_option("--max-mb", options.max_mb,
                    "With --split: the fewest parts of at most this many MB each, as written; "
                    "with --ranges, ranges over it are cut further; with --bookmarks, whole "
                    "chapters are packed into parts and only a chapter over it is cut")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double mb = std::strtod(text.c_str(), &end);
                if (text.empty() || *end != '\0' || !(mb > 0) || mb > 1e9)
                    return "\"" + text + "\" is not a size in MB above 0";
                return "";
            },
            "MB"))
        ->needs(split);
    app->add_flag("--split-to-fit", options.split_to_fit,
                  "With --compress and --target-mb: when the target is missed, split the "
                  "compressed file into parts of at most the target size")
        ->needs(target);
    app->add_flag("--strip", options.strip,
                  "With --compress: also drop what no reader shows: other applications' "
                  "private data, page thumbnails, thumbnails in the XMP metadata and "
                  "resources (images, fonts, ...) that no page draws")
        ->needs(compress);
    app->set_version_flag("--version", std::string(PROGRAM) + " " + FOLVANE_VERSION,
                          "Print the version and exit");
    app->footer(LICENCE_NOTE);
    return app;
}

} // namespace

std::string parse_page_ranges(const std::string& text, std::vector<PageRange>& ranges) {
    ranges.clear();
    size_t begin = 0;
    for (int part = 1;; ++part) {
        const size_t comma = text.find(',', begin);
        const std::string item =
            text.substr(begin, comma == std::string::npos ? comma : comma - begin);
        const std::string named = "range " + std::to_string(part) + " (\"" + item + "\")";
        const size_t dash = item.find('-');
        PageRange range;
        range.start_p = page_number(item.substr(0, dash));
        range.end_p = dash == std::string::npos ? range.start_p
                      : dash + 1 == item.size() ? TO_THE_END
                                                : page_number(item.substr(dash + 1));
        if (range.start_p < 0 || range.end_p < 0)
            return named + " is not of the form N-M, N or N-";
        if (range.start_p == 0)
            return named + ": pages are numbered from 1";
        if (range.end_p != TO_THE_END && range.start_p > range.end_p)
            return named + ": the start page (" + std::to_string(range.start_p) +
                   ") is greater than the end page (" + std::to_string(range.end_p) + ")";
        if (!ranges.empty() &&
            (ranges.back().end_p == TO_THE_END || range.start_p <= ranges.back().end_p))
            return named + " overlaps the range before it";
        ranges.push_back(range);
        if (comma == std::string::npos)
            return "";
        begin = comma + 1;
    }
}

std::variant<Options, int> parse_options(const std::vector<std::string>& words) {
    Options options;
    std::string ranges_text;
    auto app = make_parser(options, ranges_text);
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << app->help() << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << std::endl;
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << HelpFormatter().make_usage(app.get(), PROGRAM) << PROGRAM
                  << ": error: " << e.what() << std::endl;
        return 2;
    }
    if (!ranges_text.empty())
        parse_page_ranges(ranges_text, options.ranges);
    return options;
}

std::string help_text() {
    Options unused;
    std::string unused_ranges;
    return make_parser(unused, unused_ranges)->help();
}

} // namespace folvane::cli
