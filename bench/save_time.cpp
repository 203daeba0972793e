// folvane_save_time [--rounds N] OUT_FOLDER FILE...: for each PDF, opens it and writes it
// with the compression pass's save (CompactCleanLinear) into OUT_FOLDER, and prints a row:
// file, seconds to open, seconds to save (the fastest of N rounds each). No image is touched,
// so the times are the save's own: garbage collection, merging identical objects, cleaning
// content streams, compressing and linearising.
#include "folvane/folvane.h"
#include "pdf/document.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(arg);
    }
    if (args.size() < 2) {
        std::cerr << "usage: folvane_save_time [--rounds N] OUT_FOLDER FILE...\n";
        return 2;
    }
    const std::string out_folder = args.front();
    std::cout << std::fixed << std::setprecision(3);
    int status = 0;
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& file = args[k];
        const std::string out = folvane::join_path(out_folder, folvane::path_file_name(file));
        double open_s = 1e9, save_s = 1e9;
        try {
            for (int r = 0; r < rounds; ++r) {
                auto start = Clock::now();
                folvane::PdfDocument doc = folvane::open_pdf(file);
                folvane::check_pdf_encryption(doc);
                doc.page_count(); // opening is lazy; the pass counts pages before anything
                open_s = std::min(open_s, seconds_since(start));
                start = Clock::now();
                doc.save(out, folvane::SaveProfile::CompactCleanLinear);
                save_s = std::min(save_s, seconds_since(start));
            }
            std::cout << file << '\t' << open_s << '\t' << save_s << '\n';
        } catch (const std::exception& e) {
            std::cout << file << "\terror: " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
