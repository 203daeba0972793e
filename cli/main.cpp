// folvane: opens the window, or runs one compression or one split on the console.
#include "console.h"
#include "console_run.h"
#include "folvane/folvane.h"
#include "options.h"

#if defined(FOLVANE_WINDOW_MODULE)
#include "window_loader.h"
#elif defined(FOLVANE_HAVE_GUI)
#include "launch_gui.h"
#endif

#include <iostream>
#include <string>

namespace {

int open_window(int argc, char** argv, const std::string& file) {
#if defined(FOLVANE_WINDOW_MODULE)
    return folvane::cli::run_window_module(argc, argv, file);
#elif defined(FOLVANE_HAVE_GUI)
    return folvane::launch_gui(argc, argv, file);
#else
    (void)argc;
    (void)argv;
    (void)file;
    std::cerr << "folvane: this build has no window; see folvane --help for the command line."
              << std::endl;
    return 2;
#endif
}

} // namespace

int main(int argc, char** argv) {
    using namespace folvane::cli;
    folvane::start_image_facility_without_modules();
    set_up_console();
    const auto parsed = parse_options(utf8_arguments(argc, argv));
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& options = std::get<Options>(parsed);

    // An empty input word counts as no input.
    const bool has_input = options.input && !options.input->empty();
    // --gui with a file opens the window with that file chosen (Explorer's "Compress with
    // Folvane").
    if (options.gui || !(options.compress || options.split || has_input))
        return open_window(argc, argv, options.gui && has_input ? *options.input : std::string());
    if (options.compress && has_input) {
        stop_on_interrupt();
        return run_compression(options);
    }
    if (options.split && has_input) {
        stop_on_interrupt();
        return run_split(options);
    }
    std::cout << help_text() << std::flush;
    return 0;
}
