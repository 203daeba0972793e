#include "options.h"
#include "version.h"

#include <CLI/CLI.hpp>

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

// The parser, writing into `options`.
std::unique_ptr<CLI::App> make_parser(Options& options) {
    auto app = std::make_unique<CLI::App>("Folvane", PROGRAM);
    app->formatter(std::make_shared<HelpFormatter>());
    // A repeated option takes its last value.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app->add_flag("--compress", options.compress, "Compress PDF mode");
    app->add_flag("--split", options.split, "Split PDF mode");
    app->add_option("input", options.input, "Input PDF file path");
    app->add_option("output", options.output, "Output PDF file path or output directory");
    app->add_option("--preset", options.preset, "Compression preset")
        ->check(CLI::IsMember({"low", "medium", "high"}))
        ->capture_default_str();
    app->add_option("--target-mb", options.target_mb, "Target max file size in MB");
    app->add_flag("--gui", options.gui, "Launch Graphical User Interface");
    app->set_version_flag("--version", std::string(PROGRAM) + " " + FOLVANE_VERSION,
                          "Print the version and exit");
    app->footer(LICENCE_NOTE);
    return app;
}

} // namespace

std::variant<Options, int> parse_options(const std::vector<std::string>& words) {
    Options options;
    auto app = make_parser(options);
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
    return options;
}

std::string help_text() {
    Options unused;
    return make_parser(unused)->help();
}

} // namespace folvane::cli
