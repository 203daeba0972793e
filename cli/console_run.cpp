#include "console_run.h"

#include "console.h"
#include "folvane.h"

#include <iostream>

namespace folvane::cli {

namespace {

constexpr const char* RULE = "========================================";

// An empty output word means the default name, as an absent one does.
std::optional<std::string> given(const std::optional<std::string>& word) {
    return word && !word->empty() ? word : std::nullopt;
}

// Lets the engine stop at its next step once a signal asked for it.
void stop_if_interrupted(int) {
    if (interrupt_signal() != 0)
        throw Cancelled();
}

int interrupted() {
    std::cout << "Interrupted: nothing was written." << std::endl;
    return 128 + interrupt_signal();
}

} // namespace

int run_compression(const Options& options) {
    // Shown before the work starts, so it is flushed rather than left in the buffer.
    std::cout << "Compressing file: " << *options.input << std::endl;
    try {
        const CompressionResult r =
            compress_pdf_file(*options.input, given(options.output), options.preset,
                              options.target_mb, stop_if_interrupted);
        std::cout << RULE << "\n"
                  << " Compression Successful!\n"
                  << " Original Size:   " << format_size(r.orig_size) << "\n"
                  << " Compressed Size: " << format_size(r.new_size) << "\n"
                  << " Saved:           " << format_fixed(r.savings, 1) << "%\n"
                  << " Output Path:     " << r.output_path << "\n"
                  << RULE << std::endl;
    } catch (const Cancelled&) {
        return interrupted();
    } catch (const std::exception& e) {
        std::cout << "Error during compression: " << e.what() << std::endl;
    }
    return 0;
}

int run_split(const Options& options) {
    std::cout << "Splitting PDF file: " << *options.input << std::endl;
    try {
        const SplitResult r =
            split_pdf_file(*options.input, given(options.output), stop_if_interrupted);
        std::cout << RULE << "\n"
                  << " Splitting Successful!\n"
                  << " Total Pages: " << r.total_pages << "\n"
                  << " Output Dir:  " << r.output_dir << "\n"
                  << RULE << std::endl;
    } catch (const Cancelled&) {
        return interrupted();
    } catch (const std::exception& e) {
        std::cout << "Error during splitting: " << e.what() << std::endl;
    }
    return 0;
}

} // namespace folvane::cli
