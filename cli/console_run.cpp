#include "console_run.h"

#include "console.h"
#include "folvane/folvane.h"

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

// A file written under another name than its own, which is the input file itself (a link
// to it in the output folder): the report says which.
void report_renamed(const std::string& written_path, const std::string& own_name) {
    const std::string written = path_file_name(written_path);
    if (written != own_name)
        std::cout << " Renamed:     " << written << " (" << own_name << " is the input file)\n";
}

// The closing lines of a split into parts: each file with its size.
void report_parts(const std::vector<SizedPart>& parts, const std::string& input,
                  const std::string& folder, const std::string& limit) {
    std::cout << RULE << "\n"
              << " Splitting Successful!\n"
              << " Parts:       " << parts.size() << limit << "\n"
              << " Output Dir:  " << folder << "\n";
    for (const SizedPart& part : parts)
        std::cout << "   " << path_file_name(part.path) << "  " << format_size(part.size)
                  << (part.over_limit ? "  (one page, over the limit)" : "") << "\n";
    for (size_t i = 0; i < parts.size(); ++i)
        report_renamed(parts[i].path,
                       part_file_name(input, static_cast<int>(i) + 1, parts[i].pages));
    std::cout << RULE << std::endl;
}

// Open ends ("11-") run to the document's last page.
std::vector<PageRange> resolved(const std::vector<PageRange>& ranges,
                                const std::string& input_path) {
    std::vector<PageRange> out = ranges;
    if (ranges.empty() || ranges.back().end_p != TO_THE_END)
        return out;
    require_input(input_path);
    const PdfInfo info = inspect_pdf(input_path);
    if (info.encrypted)
        throw Error(ENCRYPTED_MESSAGE);
    out.back().end_p = std::max(info.page_count, out.back().start_p);
    return out;
}

void run_ranges_split(const Options& options) {
    const std::vector<PageRange> ranges = resolved(options.ranges, *options.input);
    const std::vector<std::string> written =
        split_pdf_by_ranges(*options.input, ranges, given(options.output));
    std::vector<SizedPart> parts;
    for (size_t i = 0; i < written.size(); ++i)
        parts.push_back({written[i], ranges[i], file_size_of(written[i]), false});
    report_parts(parts, *options.input,
                 output_or(options.output, default_parts_folder(*options.input)), "");
}

std::string limit_words(double mb) {
    return " (at most " + format_size(megabytes_to_bytes(mb)) + " each)";
}

void run_size_split(const std::string& input, const std::optional<std::string>& folder,
                    double max_mb) {
    const std::vector<SizedPart> parts =
        split_pdf_by_size(input, megabytes_to_bytes(max_mb), folder, stop_if_interrupted);
    report_parts(parts, input, folder.value_or(default_parts_folder(input)), limit_words(max_mb));
}

} // namespace

int run_compression(const Options& options) {
    // Shown before the work starts, so it is flushed rather than left in the buffer.
    std::cout << "Compressing file: " << *options.input << std::endl;
    try {
        const CompressionResult r =
            compress_pdf_file(*options.input, given(options.output), options.preset,
                              options.target_mb, stop_if_interrupted, {options.strip});
        std::cout << RULE << "\n"
                  << " Compression Successful!\n"
                  << " Original Size:   " << format_size(r.orig_size) << "\n"
                  << " Compressed Size: " << format_size(r.new_size) << "\n"
                  << " Saved:           " << format_fixed(r.savings, 1) << "%\n"
                  << " Output Path:     " << r.output_path << "\n"
                  << RULE << std::endl;
        if (!(options.split_to_fit && r.target_unreached))
            return 0;
        std::cout << "Target not reached; splitting " << r.output_path << " into parts that fit"
                  << std::endl;
        try {
            run_size_split(r.output_path, std::nullopt, *options.target_mb);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            std::cout << "Error during splitting: " << e.what() << std::endl;
        }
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
        if (!options.ranges.empty()) {
            run_ranges_split(options);
            return 0;
        }
        if (options.max_mb) {
            run_size_split(*options.input, given(options.output), *options.max_mb);
            return 0;
        }
        const SplitResult r =
            split_pdf_file(*options.input, given(options.output), stop_if_interrupted);
        std::cout << RULE << "\n"
                  << " Splitting Successful!\n"
                  << " Total Pages: " << r.total_pages << "\n"
                  << " Output Dir:  " << r.output_dir << "\n";
        for (size_t i = 0; i < r.created_files.size(); ++i)
            report_renamed(r.created_files[i],
                           page_file_name(*options.input, static_cast<int>(i) + 1));
        std::cout << RULE << std::endl;
    } catch (const Cancelled&) {
        return interrupted();
    } catch (const std::exception& e) {
        std::cout << "Error during splitting: " << e.what() << std::endl;
    }
    return 0;
}

} // namespace folvane::cli
