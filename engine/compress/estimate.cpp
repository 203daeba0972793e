/*
 * Guesses in MB how small a PDF could get, from its page and image counts alone; nothing is
 * recompressed. Each page and image adds a flat allowance, and the sum is held between a floor and
 * a share of the input's size. An encrypted file gives its present size.
 */
#include "folvane/folvane.h"
#include "image/image_codec.h"
#include "pdf/document.h"

#include <algorithm>

namespace folvane {

namespace {
constexpr std::int64_t PAGE_ALLOWANCE = 10 * 1024;
constexpr std::int64_t GREY_IMAGE_ALLOWANCE = 15 * 1024;
constexpr std::int64_t COLOUR_IMAGE_ALLOWANCE = 35 * 1024;
constexpr double FLOOR_BYTES = 10 * 1024;
constexpr double CAP_RATIO = 0.95;
constexpr double FALLBACK_MB = 0.5;
} // namespace

double estimate_minimum_pdf_size(const std::string& input_path) noexcept {
    // A missing file gives 0, apart from the fallback that later failures give.
    if (!path_exists(input_path))
        return 0.0;
    // Every failure outside the per-image guard gives the fixed fallback.
    try {
        const std::int64_t size = file_size_of(input_path);
        PdfDocument doc = open_pdf(input_path);
        if (doc.is_encrypted())
            return static_cast<double>(size) / BYTES_PER_MB;
        const int pages = doc.page_count();
        std::int64_t total = 0, grey = 0;
        for (int i = 0; i < pages; ++i) {
            const std::vector<int> refs = doc.page_image_refs(i);
            total += static_cast<std::int64_t>(refs.size());
            for (int num : refs) {
                // An image that cannot be read counts as colour.
                try {
                    const std::optional<ColourMode> mode = doc.image_colour_mode(num);
                    // An empty mode equals neither value, so that image is priced as colour too.
                    if (mode == ColourMode::Bilevel || mode == ColourMode::Grey)
                        ++grey;
                } catch (const std::exception&) {
                }
            }
        }
        doc.close();
        const std::int64_t colour = std::max<std::int64_t>(0, total - grey);
        const std::int64_t raw =
            pages * PAGE_ALLOWANCE + grey * GREY_IMAGE_ALLOWANCE + colour * COLOUR_IMAGE_ALLOWANCE;
        // Two pages with one grey and one colour image make 20 + 15 + 35 = 70 KB; a 60 KB file
        // caps that at 57 KB.
        double estimate = std::min(static_cast<double>(raw), static_cast<double>(size) * CAP_RATIO);
        estimate = std::max(FLOOR_BYTES, estimate);
        return estimate / BYTES_PER_MB;
    } catch (...) {
        return FALLBACK_MB;
    }
}

} // namespace folvane
