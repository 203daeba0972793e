// folvane_predict FILE...: for each PDF, the output size predict_preset_sizes gives for each
// preset and the time until the figures were known. One tab-separated row per file: file,
// seconds, then medium, low and high in bytes ("-" where no figure came).
#include "folvane/folvane.h"

#include <chrono>
#include <iomanip>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: folvane_predict FILE...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::map<std::string, std::int64_t> sizes = folvane::predict_preset_sizes(argv[i]);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << argv[i] << '\t' << std::fixed << std::setprecision(3) << seconds;
        for (const char* preset : {"medium", "low", "high"}) {
            const auto found = sizes.find(preset);
            std::cout << '\t';
            if (found == sizes.end())
                std::cout << '-';
            else
                std::cout << found->second;
        }
        std::cout << '\n';
    }
    return 0;
}
