// folvane_codec_floor [--quality Q] [--dpi D] FILE...: for each PDF, takes every image each
// page lists as the compression pass does (image_source), and times only the image
// facility's work on it: decode (a stored JPEG), resample, convert, encode, at medium's
// quality 60 and 150 dpi unless told. The rate it prints is the practical ceiling for a pass
// with the same settings. The MuPDF decoding and the PNG length the pass also needs are
// timed apart, as extraction.
#include "image/image_codec.h"
#include "pdf/document.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct FloorResult {
    int pages = 0;
    int images = 0; // images handed to the facility, failed ones included
    int failed = 0;
    double codec_seconds = 0;
    double extract_seconds = 0;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

FloorResult measure(const std::string& path, int quality, int max_dpi) {
    FloorResult result;
    folvane::PdfDocument doc = folvane::open_pdf(path);
    folvane::check_pdf_encryption(doc);
    const folvane::PixelSize box = folvane::a4_box(max_dpi);
    result.pages = doc.page_count();
    for (int i = 0; i < result.pages; ++i) {
        // Images shared by several pages are handled on each, as the pass handles them.
        for (int num : doc.page_image_refs(i)) {
            auto start = Clock::now();
            std::optional<folvane::ImageSource> image;
            try {
                image = doc.image_source(num, std::nullopt, folvane::LargeSamples::AsSamples);
                if (image && std::holds_alternative<folvane::DecodedImagePtr>(*image))
                    std::get<folvane::DecodedImagePtr>(*image)->file_length();
            } catch (const std::exception&) {
                image.reset();
            }
            result.extract_seconds += seconds_since(start);
            if (!image)
                continue;
            ++result.images;
            start = Clock::now();
            // A failing image costs the pass its time too, so it stays in the sum.
            try {
                if (const auto* decoded = std::get_if<folvane::DecodedImagePtr>(&*image)) {
                    const auto& pixels = *decoded;
                    folvane::recompress_samples(pixels->samples(),
                                                {pixels->width(), pixels->height()},
                                                pixels->components(), box, quality);
                } else {
                    folvane::recompress_image(std::get<std::string>(*image), box, quality);
                }
            } catch (const std::exception&) {
                ++result.failed;
            }
            result.codec_seconds += seconds_since(start);
        }
    }
    return result;
}

double rate(int count, double seconds) {
    return seconds > 0 ? count / seconds : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    int quality = 60;
    int max_dpi = 150;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--quality" || arg == "--dpi") && i + 1 < argc)
            (arg == "--quality" ? quality : max_dpi) = std::atoi(argv[++i]);
        else
            files.push_back(arg);
    }
    if (files.empty() || quality <= 0 || max_dpi <= 0) {
        std::cerr << "usage: folvane_codec_floor [--quality Q] [--dpi D] FILE...\n";
        return 2;
    }

    int status = 0;
    std::cout << "| file | pages | images | failed | codec s | pages/s | images/s | extract s |\n"
                 "|---|---:|---:|---:|---:|---:|---:|---:|\n"
              << std::fixed;
    for (const std::string& file : files) {
        try {
            const FloorResult r = measure(file, quality, max_dpi);
            std::cout << "| " << file << " | " << r.pages << " | " << r.images << " | " << r.failed
                      << " | " << std::setprecision(3) << r.codec_seconds << " | "
                      << std::setprecision(2) << rate(r.pages, r.codec_seconds) << " | "
                      << rate(r.images, r.codec_seconds) << " | " << std::setprecision(3)
                      << r.extract_seconds << " |\n";
        } catch (const std::exception& e) {
            std::cout << "| " << file << " | error: " << e.what() << " |||||||\n";
            status = 1;
        }
    }
    return status;
}
