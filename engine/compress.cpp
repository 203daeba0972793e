#include "document.h"
#include "files.h"
#include "folvane.h"
#include "image_codec.h"
#include "native_file.h"
#include "soft_mask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <unordered_set>

namespace folvane {

const std::map<std::string, PassSettings> PRESETS = {
    {"low", {80, 200}},
    {"medium", {60, 150}},
    {"high", {40, 100}},
};

const std::array<PassSettings, 5> TARGET_LADDER = {{
    {85, 200},
    {70, 150},
    {55, 120},
    {40, 100},
    {25, 72},
}};

namespace {

// Images being recompressed on other threads while the document's own thread extracts
// the next ones. Results are applied strictly in the order the images were listed, and an
// object is never extracted while an earlier job for it is unfinished, so the document
// ends up exactly as a one-image-at-a-time pass leaves it.
class RecompressQueue {
public:
    RecompressQueue(PdfDocument& doc, PixelSize box, int quality)
        : doc_(doc), box_(box), quality_(quality),
          limit_(std::max(1u, std::thread::hardware_concurrency())) {}
    RecompressQueue(const RecompressQueue&) = delete;
    RecompressQueue& operator=(const RecompressQueue&) = delete;
    ~RecompressQueue() {
        for (Job& job : jobs_)
            job.stop->store(true);
        for (Job& job : jobs_) {
            if (job.yardstick.valid())
                job.yardstick.wait();
            if (job.jpeg.valid())
                job.jpeg.wait();
            if (job.mask.valid())
                job.mask.wait();
        }
    }

    void add(int num) {
        // A shared image must be extracted as its earlier replacement left it.
        while (
            std::any_of(jobs_.begin(), jobs_.end(), [num](const Job& j) { return j.num == num; }))
            finish_oldest();
        make_room_for(num);
        std::optional<ImageSource> source;
        try {
            source = doc_.image_source(num);
        } catch (const std::exception&) {
            return; // this image stays as stored
        }
        if (!source)
            return;
        std::shared_ptr<const SoftMaskSource> mask = source->mask;
        PixelSize size;
        if (source->pixels) {
            size = {source->pixels->width(), source->pixels->height()};
        } else {
            try {
                size = doc_.image_size(num).value_or(PixelSize{});
            } catch (const std::exception&) {
            }
        }
        const PixelSize new_size = fit_in_box(size, box_);
        if (!mask) {
            // A mask that cannot be read leaves its image as stored: its /Matte may be what
            // the new colours must lose.
            try {
                if (auto loaded = doc_.soft_mask(num, !(new_size == size)))
                    mask = std::make_shared<const SoftMaskSource>(std::move(*loaded));
            } catch (const std::exception&) {
                return;
            }
        }
        // Not at the start of the pass, so a file with nothing to recompress never loads
        // libvips; and out here, so a missing libvips fails the pass instead of every job.
        load_image_facility();
        if (jobs_.size() >= limit_)
            finish_oldest();

        Job job;
        job.num = num;
        if (std::shared_ptr<const DecodedImage> pixels = source->pixels) {
            job.decoded_bytes =
                decoded_bytes(pixels->width(), pixels->height(), pixels->components());
            // The file extraction would give is only needed for its length, which is worked
            // out beside the recompression.
            job.yardstick = std::async(std::launch::async, [pixels, stop = job.stop] {
                return pixels->file_length(stop.get());
            });
            job.jpeg = std::async(std::launch::async, [pixels, box = box_, quality = quality_] {
                return recompress_samples(pixels->samples(), {pixels->width(), pixels->height()},
                                          pixels->components(), box, quality);
            });
        } else {
            auto file = std::make_shared<const std::string>(std::move(source->file));
            std::promise<std::int64_t> length;
            length.set_value(static_cast<std::int64_t>(file->size()));
            job.yardstick = length.get_future();
            job.jpeg = std::async(std::launch::async, [file, box = box_, quality = quality_] {
                return recompress_image(*file, box, quality);
            });
        }
        if (mask) {
            job.decoded_bytes += static_cast<std::int64_t>(mask->samples.data.size());
            job.mask_required = mask->required;
            job.mask_stored = mask->stored_length;
            // The mask takes the image's new size, so the two stay in step on the page.
            job.mask = std::async(std::launch::async, [mask, new_size] {
                return encode_soft_mask(mask->samples,
                                        soft_mask_target(mask->samples.size, new_size));
            });
        }
        in_flight_bytes_ += job.decoded_bytes;
        jobs_.push_back(std::move(job));
    }

    void finish_all() {
        while (!jobs_.empty())
            finish_oldest();
    }

private:
    struct Job {
        int num = 0;
        std::int64_t decoded_bytes = 0;
        std::future<std::int64_t> yardstick; // length of the image extraction gives
        std::future<std::string> jpeg;
        std::future<EncodedSoftMask> mask; // invalid when the image keeps its mask as it is
        bool mask_required = false;        // as SoftMaskSource::required
        std::int64_t mask_stored = 0;      // bytes of the mask as stored
        // Set when the JPEG already loses to the stored stream and the yardstick is moot.
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };

    static std::int64_t decoded_bytes(int width, int height, int components) {
        return static_cast<std::int64_t>(width) * height * components;
    }

    // Decoded images are held until their jobs end; before decoding another, finish jobs
    // until they and the next image together stay within the budget for decoded samples.
    void make_room_for(int num) {
        std::int64_t expected = 0;
        try {
            if (const auto size = doc_.image_size(num))
                expected = decoded_bytes(size->width, size->height, 3);
        } catch (const std::exception&) {
        }
        while (in_flight_bytes_ > 0 && in_flight_bytes_ + expected > LARGE_DECODED_IMAGE_BYTES)
            finish_oldest();
    }

    void finish_oldest() {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        in_flight_bytes_ -= job.decoded_bytes;
        // One image that cannot be recompressed stays as stored; the pass goes on.
        try {
            const std::string jpeg = job.jpeg.get();
            std::optional<EncodedSoftMask> mask;
            if (job.mask.valid()) {
                try {
                    mask = job.mask.get();
                } catch (const std::exception&) {
                    if (job.mask_required)
                        throw;
                }
            }
            // A mask the image cannot do without is counted with it: the alpha of JPEG 2000
            // data, say, moves out of the stored image into a stream of its own.
            const std::int64_t mask_length =
                job.mask_required ? static_cast<std::int64_t>(mask->flate.size()) : 0;
            // Extraction may have re-encoded the image (as PNG, say), so its length alone
            // can overstate what the file stores; never store a longer image.
            const auto length = static_cast<std::int64_t>(jpeg.size());
            if (length + mask_length >=
                doc_.stored_length(job.num) + (job.mask_required ? job.mask_stored : 0)) {
                job.stop->store(true);
                return;
            }
            if (length < job.yardstick.get()) {
                // A mask only resampled goes in where it is shorter than the one stored.
                const bool new_mask =
                    mask && (job.mask_required ||
                             static_cast<std::int64_t>(mask->flate.size()) < job.mask_stored);
                doc_.replace_image(job.num, jpeg, new_mask ? &*mask : nullptr);
            }
        } catch (const std::exception&) {
            job.stop->store(true);
        }
    }

    PdfDocument& doc_;
    const PixelSize box_;
    const int quality_;
    const size_t limit_;
    std::deque<Job> jobs_;
    std::int64_t in_flight_bytes_ = 0;
};

} // namespace

void compress_single_pass(const std::string& input_path, const std::string& output_path,
                          int quality, int max_dpi, const ProgressCallback& progress_callback,
                          const CompressOptions& options) {
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    const int pages = doc.page_count();
    {
        RecompressQueue queue(doc, a4_box(max_dpi), quality);
        // An image shared by many pages is worked on once: again, it would be decoded again
        // for every page, and a replaced one recompressed from its own JPEG.
        std::unordered_set<int> listed;
        for (int i = 0; i < pages; ++i) {
            if (progress_callback)
                progress_callback(static_cast<int>(static_cast<double>(i + 1) / pages * 80));
            for (int num : doc.page_image_refs(i))
                if (listed.insert(num).second)
                    queue.add(num);
        }
        queue.finish_all();
    }

    if (progress_callback)
        progress_callback(90);
    doc.check_unchanged();
    if (options.strip)
        doc.strip_unseen();
    doc.save(output_path, SaveProfile::CompactCleanLinear);
    doc.close();
    if (progress_callback)
        progress_callback(100);
}

CompressionResult compress_pdf_file(const std::string& input_path,
                                    const std::optional<std::string>& output_path,
                                    const std::string& preset, std::optional<double> target_mb,
                                    const ProgressCallback& progress_callback,
                                    const CompressOptions& options) {
    if (!path_exists(input_path))
        throw Error("File not found: " + input_path);

    CompressionResult result;
    result.input_path = input_path;
    if (output_path && !output_path->empty()) {
        result.output_path = *output_path;
    } else {
        const std::string name = path_file_name(input_path);
        result.output_path = join_path(path_folder(input_path),
                                       name_stem(name) + "_compressed" + name_extension(name));
    }
    // The input is refused here, before any output is made, when it is no regular file.
    FileIdentity input;
    std::fclose(open_regular_file(input_path, &input));
    result.orig_size = input.size;

    // NaN fails the comparison, so it counts as no target, like zero and below.
    const bool target_mode = target_mb && *target_mb > 0;
    const double target_bytes = target_mode ? *target_mb * 1024 * 1024 : 0.0;
    if (target_mode) {
        if (static_cast<double>(result.orig_size) <= target_bytes) {
            // Reported before the copy, so a caller that stops here has nothing written.
            if (progress_callback)
                progress_callback(100);
            if (absolute_normalised(input_path) != absolute_normalised(result.output_path))
                copy_file_with_metadata(input_path, result.output_path);
            result.new_size = result.orig_size;
            result.savings = 0.0;
            return result;
        }
        result.target_unreached = true;
    }
    // The passes write a temporary file beside the output, moved into place after the last
    // one: a stopped or failed ladder leaves whatever was at the output path, and every step
    // reads the input, also when the output path names the input.
    PendingFile pending(result.output_path);
    if (target_mode) {
        for (const PassSettings& step : TARGET_LADDER) {
            compress_single_pass(input_path, pending.path(), step.quality, step.max_dpi,
                                 progress_callback, options);
            if (static_cast<double>(file_size_of(pending.path())) <= target_bytes) {
                result.target_unreached = false;
                break;
            }
        }
    } else {
        auto entry = PRESETS.find(preset);
        const PassSettings settings =
            entry != PRESETS.end() ? entry->second : PRESETS.at(DEFAULT_PRESET);
        compress_single_pass(input_path, pending.path(), settings.quality, settings.max_dpi,
                             progress_callback, options);
    }
    pending.commit();

    result.new_size = file_size_of(result.output_path);
    result.savings = result.orig_size == 0
                         ? 0.0
                         : static_cast<double>(result.orig_size - result.new_size) /
                               static_cast<double>(result.orig_size) * 100.0;
    return result;
}

} // namespace folvane
