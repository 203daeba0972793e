// folvane_psnr REFERENCE_DIR TEST_DIR: pairs the PPM/PGM pages of two folders by sorted name
// and prints the lowest PSNR over the pages in dB ("inf" when every page is identical).
// Pages are read a row at a time, so a page of a 35000 px image costs no more than a row.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Netpbm {
    std::ifstream in;
    int width = 0;
    int height = 0;
    int channels = 0;
};

int read_header_number(std::istream& in) {
    // Comments may sit between any two header fields.
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    int value = 0;
    if (!(in >> value))
        throw std::runtime_error("bad header");
    return value;
}

Netpbm open_netpbm(const fs::path& path) {
    Netpbm image;
    image.in.open(path, std::ios::binary);
    if (!image.in)
        throw std::runtime_error("cannot open " + path.string());
    std::string magic(2, '\0');
    image.in.read(magic.data(), 2);
    if (magic != "P6" && magic != "P5")
        throw std::runtime_error(path.string() + ": not a binary PPM or PGM");
    image.channels = magic == "P6" ? 3 : 1;
    image.width = read_header_number(image.in);
    image.height = read_header_number(image.in);
    if (read_header_number(image.in) != 255)
        throw std::runtime_error(path.string() + ": only 8-bit samples are read");
    image.in.get(); // the single whitespace byte before the samples
    return image;
}

// PSNR of one page pair over their common area; renderers may round a page's size
// differently by a pixel, so up to two pixels of difference are tolerated.
double page_psnr(const fs::path& reference, const fs::path& test) {
    Netpbm a = open_netpbm(reference);
    Netpbm b = open_netpbm(test);
    if (a.channels != b.channels)
        throw std::runtime_error(test.string() + ": channel count differs");
    if (std::abs(a.width - b.width) > 2 || std::abs(a.height - b.height) > 2)
        throw std::runtime_error(test.string() + ": page size differs");
    const int width = std::min(a.width, b.width);
    const int height = std::min(a.height, b.height);
    std::vector<unsigned char> row_a(static_cast<size_t>(a.width) * a.channels);
    std::vector<unsigned char> row_b(static_cast<size_t>(b.width) * b.channels);
    std::uint64_t squared = 0;
    for (int y = 0; y < height; ++y) {
        a.in.read(reinterpret_cast<char*>(row_a.data()),
                  static_cast<std::streamsize>(row_a.size()));
        b.in.read(reinterpret_cast<char*>(row_b.data()),
                  static_cast<std::streamsize>(row_b.size()));
        if (!a.in || !b.in)
            throw std::runtime_error(test.string() + ": truncated page");
        const size_t n = static_cast<size_t>(width) * a.channels;
        for (size_t i = 0; i < n; ++i) {
            const int d = static_cast<int>(row_a[i]) - static_cast<int>(row_b[i]);
            squared += static_cast<std::uint64_t>(d * d);
        }
    }
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    const double mse =
        static_cast<double>(squared) / (static_cast<double>(width) * height * a.channels);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<fs::path> pages_in(const fs::path& dir) {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".ppm" || ext == ".pgm"))
            pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: folvane_psnr REFERENCE_DIR TEST_DIR\n";
        return 2;
    }
    try {
        const std::vector<fs::path> reference = pages_in(argv[1]);
        const std::vector<fs::path> test = pages_in(argv[2]);
        if (reference.empty() || reference.size() != test.size())
            throw std::runtime_error("page counts differ: " + std::to_string(reference.size()) +
                                     " and " + std::to_string(test.size()));
        double lowest = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < reference.size(); ++i)
            lowest = std::min(lowest, page_psnr(reference[i], test[i]));
        if (std::isinf(lowest))
            std::cout << "inf\n";
        else
            std::cout << std::fixed << std::setprecision(1) << lowest << "\n";
    } catch (const std::exception& e) {
        std::cerr << "folvane_psnr: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
