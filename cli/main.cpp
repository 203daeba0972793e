#include "folvane.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cout << "usage: folvane INPUT [OUTPUT]\n";
        return 2;
    }
    try {
        auto r = folvane::compress_pdf_file(argv[1], argc > 2 ? std::optional<std::string>(argv[2])
                                                              : std::nullopt);
        std::cout << r.output_path << " " << folvane::format_size(r.orig_size) << " -> "
                  << folvane::format_size(r.new_size) << "\n";
    } catch (const std::exception& e) {
        std::cout << "Error during compression: " << e.what() << "\n";
    }
    return 0;
}
