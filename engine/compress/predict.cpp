#include "files/pending_file.h"
#include "folvane/folvane.h"
#include "image/decoded_image.h"
#include "image/image_codec.h"
#include "image/soft_mask.h"
#include "image/worker_pool.h"
#include "pdf/document.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>

namespace folvane {

namespace {

using Clock = std::chrono::steady_clock;

// Images are recompressed until this long after the start (one at least), so the figures
// come within about two seconds for files of up to a hundred pages; the rest of the images
// are priced from those.
constexpr auto SAMPLING_TIME = std::chrono::milliseconds(1300);

// In the order the figures are reported: the default first.
constexpr auto& PRESET_ORDER = PRESETS_AS_OFFERED;
constexpr int PRESET_COUNT = static_cast<int>(PRESET_ORDER.size());

struct ImageEntry {
    int num = 0;
    std::int64_t stored = 0; // as the save writes it
    PixelSize size;
    bool grey = false; // one band, priced apart from colour
    bool sampled = false;
    std::int64_t predicted[PRESET_COUNT] = {}; // for sampled images
    // What its soft mask gains when the image shrinks: the pass resamples the mask with it.
    std::int64_t mask_saved[PRESET_COUNT] = {};
};

// JPEG bytes per output pixel of the sampled images, apart for grey and colour ones.
struct Rates {
    double bytes[2][PRESET_COUNT] = {};
    double pixels[2][PRESET_COUNT] = {};

    std::optional<double> rate(bool grey, int preset) const {
        const int own = grey ? 1 : 0;
        if (pixels[own][preset] > 0)
            return bytes[own][preset] / pixels[own][preset];
        const double all_pixels = pixels[0][preset] + pixels[1][preset];
        if (all_pixels > 0)
            return (bytes[0][preset] + bytes[1][preset]) / all_pixels;
        return std::nullopt;
    }
};

std::int64_t pixels_of(PixelSize size) {
    return static_cast<std::int64_t>(size.width) * size.height;
}

// Bytes the soft mask saves at each preset where the image is replaced: the pass resamples
// the mask with the image and keeps the new mask only if it is shorter. Encoded as the pass
// does it, since a deflated mask does not shrink as its pixel count does (smooth edges cost
// more a pixel when the mask is smaller).
void price_soft_mask(const SoftMaskSource& mask, ImageEntry& image,
                     const PassSettings (&settings)[PRESET_COUNT]) {
    if (mask.stored_length <= 0)
        return;
    std::vector<std::function<void()>> jobs;
    for (int p = 0; p < PRESET_COUNT; ++p) {
        if (image.predicted[p] == image.stored)
            continue;
        jobs.push_back([&mask, &image, &settings, p] {
            const PixelSize to = soft_mask_target(
                mask.samples.size, fit_in_box(image.size, a4_box(settings[p].max_dpi)));
            if (pixels_of(to) >= pixels_of(mask.samples.size))
                return;
            try {
                const auto length =
                    static_cast<std::int64_t>(encode_soft_mask(mask.samples, to).flate.size());
                image.mask_saved[p] = std::max<std::int64_t>(0, mask.stored_length - length);
            } catch (const std::exception&) {
                // The pass keeps the stored mask then.
            }
        });
    }
    image_work_pool().run_together(jobs);
}

// Largest first, then spread evenly over the sizes (the middle, the quarters, ...), so that
// whatever part of the list the time allows is a fair sample of it.
std::vector<size_t> sampling_order(size_t count) {
    size_t step = 1;
    while (step < count)
        step *= 2;
    std::vector<size_t> order;
    std::vector<bool> taken(count, false);
    for (; step >= 1; step /= 2) {
        for (size_t k = 0; k < count; k += step)
            if (!taken[k]) {
                taken[k] = true;
                order.push_back(k);
            }
        if (step == 1)
            break;
    }
    return order;
}

// What the pass makes of one image: the JPEG's length at each preset's settings, and the
// length of the file extraction gives, which the JPEG must undercut to replace the image.
struct Recompressed {
    std::array<std::int64_t, PRESET_COUNT> jpeg{};
    std::int64_t extracted_length = 0;
};

// About this many bytes of samples go into judging the lossless length of an image decoded
// subsampled.
constexpr std::int64_t LOSSLESS_SAMPLE_BYTES = 2LL * 1024 * 1024;
// A judged length this many times the JPEG's, or the JPEG's this many times the judged
// one, decides; nearer, the exact length is worked out.
constexpr double LOSSLESS_MARGIN = 2.0;

// Nothing where the pass leaves the image as stored (no image to offer, or it cannot be
// recompressed). Decoded images come at no more than the pixels the largest box needs, so
// an image far larger than a page costs a fraction of what the pass spends on it; the JPEG
// lengths differ little, as the pass resamples to the same size.
std::optional<Recompressed> recompress_at_presets(const PdfDocument& doc, const ImageEntry& image,
                                                  const PassSettings (&settings)[PRESET_COUNT]) {
    int widest_dpi = 0;
    for (const PassSettings& s : settings)
        widest_dpi = std::max(widest_dpi, s.max_dpi);
    std::optional<ImageSource> source =
        doc.image_source(image.num, fit_in_box(image.size, a4_box(widest_dpi)));
    if (!source)
        return std::nullopt;
    DecodedImagePtr pixels;
    if (const auto* decoded = std::get_if<DecodedImagePtr>(&*source))
        pixels = *decoded;
    Recompressed result;
    try {
        if (pixels) {
            std::vector<std::function<void()>> jobs;
            for (int p = 0; p < PRESET_COUNT; ++p)
                jobs.push_back([&pixels, &settings, &result, p] {
                    result.jpeg[p] = static_cast<std::int64_t>(
                        recompress_samples(pixels->samples(), {pixels->width(), pixels->height()},
                                           pixels->components(), a4_box(settings[p].max_dpi),
                                           settings[p].quality)
                            .size());
                });
            image_work_pool().run_together(jobs);
        } else {
            const std::string& file = std::get<std::string>(*source);
            std::vector<std::pair<PixelSize, int>> jobs;
            for (const PassSettings& s : settings)
                jobs.emplace_back(a4_box(s.max_dpi), s.quality);
            const std::vector<std::string> jpegs = recompress_image_each(file, jobs);
            for (int p = 0; p < PRESET_COUNT; ++p)
                result.jpeg[p] = static_cast<std::int64_t>(jpegs[p].size());
            result.extracted_length = static_cast<std::int64_t>(file.size());
            return result;
        }
    } catch (const std::exception&) {
        return std::nullopt; // the pass keeps such an image as stored
    }
    // The lossless length matters only to JPEGs that undercut the stored image, and only as
    // far as the longest of them: past that, counting stops, as in the pass.
    std::int64_t enough = -1;
    for (std::int64_t jpeg : result.jpeg)
        if (jpeg < image.stored)
            enough = std::max(enough, jpeg);
    if (enough < 0)
        return result; // every preset keeps the stored image
    try {
        const std::int64_t decoded_pixels = pixels_of({pixels->width(), pixels->height()});
        if (decoded_pixels == pixels_of(image.size)) {
            result.extracted_length = pixels->file_length(nullptr, enough);
            return result;
        }
        // Decoded subsampled: judged from some rows, scaled to the full size.
        const std::int64_t decoded_bytes = decoded_pixels * pixels->components();
        const int every =
            static_cast<int>(std::max<std::int64_t>(1, decoded_bytes / LOSSLESS_SAMPLE_BYTES));
        const double judged = static_cast<double>(pixels->sampled_file_length(every)) *
                              static_cast<double>(pixels_of(image.size)) /
                              static_cast<double>(decoded_pixels);
        result.extracted_length = static_cast<std::int64_t>(judged);
        const bool close_call =
            std::any_of(result.jpeg.begin(), result.jpeg.end(), [&](std::int64_t jpeg) {
                return jpeg < image.stored && jpeg * LOSSLESS_MARGIN > judged &&
                       jpeg < judged * LOSSLESS_MARGIN;
            });
        if (!close_call)
            return result;
        // Too close to call from a sample: the file's own length, from a full decode.
        pixels.reset();
        source.reset();
        std::optional<ImageSource> whole = doc.image_source(image.num);
        if (!whole)
            return std::nullopt;
        const auto* whole_pixels = std::get_if<DecodedImagePtr>(&*whole);
        result.extracted_length =
            whole_pixels ? (*whole_pixels)->file_length(nullptr, enough)
                         : static_cast<std::int64_t>(std::get<std::string>(*whole).size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return result;
}

std::map<std::string, std::int64_t> predict(const std::string& input_path,
                                            const PredictionCallback& on_prediction,
                                            const std::atomic<bool>* stop) {
    const Clock::time_point start = Clock::now();
    const auto stopped = [stop] { return stop && stop->load(); };
    PassSettings settings[PRESET_COUNT];
    for (int p = 0; p < PRESET_COUNT; ++p)
        settings[p] = PRESETS.at(PRESET_ORDER[p]);

    // The file as the pass saves it with no image changed: what is not an image comes out
    // of the real save, and the images are taken as it stores them.
    PdfDocument input = open_pdf(input_path);
    check_pdf_encryption(input);
    if (stopped())
        return {};
    PendingFile scratch(
        join_path(std::filesystem::temp_directory_path().u8string(), "folvane-prediction.pdf"));
    input.save_and_close(scratch, SaveProfile::CompactCleanLinear);
    const std::int64_t saved_size = file_size_of(scratch.path());
    if (stopped())
        return {};
    // Made after `scratch`, so it is closed before the scratch file goes.
    PdfDocument saved = open_pdf(scratch.path());

    std::vector<ImageEntry> images;
    std::set<int> seen;
    for (int i = 0, pages = saved.page_count(); i < pages; ++i)
        for (int num : saved.page_image_refs(i))
            if (seen.insert(num).second) {
                ImageEntry entry;
                entry.num = num;
                entry.stored = saved.stored_length(num);
                images.push_back(entry);
            }
    std::int64_t image_bytes = 0;
    for (const ImageEntry& image : images)
        image_bytes += image.stored;
    const std::int64_t rest = std::max<std::int64_t>(0, saved_size - image_bytes);

    // Only images the pass may replace are priced; bilevel ones stay as stored.
    std::vector<ImageEntry*> candidates;
    for (ImageEntry& image : images) {
        std::optional<ColourMode> mode;
        std::optional<PixelSize> size;
        try {
            mode = saved.image_colour_mode(image.num);
            size = saved.image_size(image.num);
        } catch (const std::exception&) {
            continue;
        }
        if (!mode || *mode == ColourMode::Bilevel || !size || pixels_of(*size) <= 0)
            continue;
        image.size = *size;
        image.grey = *mode == ColourMode::Grey;
        candidates.push_back(&image);
    }
    // The image facility's first load takes a good part of a second: it overlaps the first
    // image's decode, which MuPDF does.
    std::future<void> facility;
    // The pool outlives this call; a load still running when the process ends would race its
    // exit.
    struct WaitFor {
        std::future<void>& task;
        ~WaitFor() {
            if (task.valid())
                task.wait();
        }
    } wait_for_facility{facility};
    if (!candidates.empty())
        facility = image_work_pool().submit([] {
            try {
                load_image_facility();
            } catch (const std::exception&) {
                // Heard again where an image needs it.
            }
        });
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const ImageEntry* a, const ImageEntry* b) { return a->stored > b->stored; });

    Rates rates;
    bool any_sampled = false;
    for (size_t k : sampling_order(candidates.size())) {
        if (stopped())
            return {};
        if (any_sampled && Clock::now() - start >= SAMPLING_TIME)
            break;
        ImageEntry& image = *candidates[k];
        image.sampled = true;
        any_sampled = true;
        std::optional<Recompressed> made;
        try {
            made = recompress_at_presets(saved, image, settings);
        } catch (const std::exception&) {
        }
        std::optional<SoftMaskSource> mask;
        if (made) {
            try {
                mask = saved.soft_mask(image.num, true);
            } catch (const std::exception&) {
            }
        }
        for (int p = 0; p < PRESET_COUNT; ++p) {
            if (!made) {
                image.predicted[p] = image.stored;
                continue;
            }
            const std::int64_t length = made->jpeg[p];
            // The pass keeps the stored image unless its JPEG is shorter than both.
            image.predicted[p] =
                length < image.stored && length < made->extracted_length ? length : image.stored;
            const int cls = image.grey ? 1 : 0;
            rates.bytes[cls][p] += static_cast<double>(length);
            rates.pixels[cls][p] +=
                static_cast<double>(pixels_of(fit_in_box(image.size, a4_box(settings[p].max_dpi))));
        }
        if (mask)
            price_soft_mask(*mask, image, settings);
    }

    std::map<std::string, std::int64_t> sizes;
    for (int p = 0; p < PRESET_COUNT; ++p) {
        std::int64_t total = rest;
        for (const ImageEntry& image : images)
            total += image.stored;
        for (const ImageEntry* image : candidates) {
            std::int64_t predicted = image->stored;
            if (image->sampled) {
                predicted = image->predicted[p] - image->mask_saved[p];
            } else if (const auto rate = rates.rate(image->grey, p)) {
                const double out_pixels = static_cast<double>(
                    pixels_of(fit_in_box(image->size, a4_box(settings[p].max_dpi))));
                predicted = std::min(image->stored, static_cast<std::int64_t>(*rate * out_pixels));
            }
            total += predicted - image->stored;
        }
        sizes[PRESET_ORDER[p]] = total;
    }
    saved.close();
    if (stopped())
        return {};
    if (on_prediction)
        for (const char* preset : PRESET_ORDER)
            on_prediction(preset, sizes[preset]);
    return sizes;
}

} // namespace

std::map<std::string, std::int64_t> predict_preset_sizes(const std::string& input_path,
                                                         const PredictionCallback& on_prediction,
                                                         const std::atomic<bool>* stop) noexcept {
    // A figure nobody can work out is no error for the user: the caller shows none.
    try {
        return predict(input_path, on_prediction, stop);
    } catch (...) {
        return {};
    }
}

} // namespace folvane
