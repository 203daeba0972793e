#include "compress/ladder_memo.h"
#include "files/native_file.h"
#include "files/paths.h"
#include "files/pending_file.h"
#include "files/stale_temporaries.h"
#include "folvane/folvane.h"
#include "image/decoded_image.h"
#include "image/image_budget.h"
#include "image/image_codec.h"
#include "image/soft_mask.h"
#include "image/worker_pool.h"
#include "pdf/document.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>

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

// Samples decoded at a quarter of the pixels, say, stand for a lossless file about four
// times as long as theirs; the JPEG replaces the image on that judgement only when the file
// judged is more than this many times as long as the JPEG.
constexpr double LOSSLESS_MARGIN = 2.0;

// Images being recompressed on the image work pool while the document's own thread
// extracts the next ones. Results are applied strictly in the order the images were listed,
// and an object is never extracted while an earlier job for it is unfinished, so the
// document ends up exactly as a one-image-at-a-time pass leaves it.
class RecompressQueue {
public:
    // With `memo`, images are read from what earlier steps of the ladder kept, and what this
    // step reads is kept for the later ones.
    // At most `threads` images of this pass are recompressed at once (0: as many as the pool
    // has threads); files worked on side by side share the pool's threads that way.
    // `still_wanted` is asked about every tenth of a second while a job is waited for; what it
    // throws (Cancelled) stops the jobs and is thrown from the wait.
    RecompressQueue(PdfDocument& doc, PixelSize box, int quality, LadderMemo* memo,
                    unsigned threads, std::function<void()> still_wanted)
        : doc_(doc), box_(box), quality_(quality), memo_(memo),
          still_wanted_(std::move(still_wanted)),
          max_pending_(2 * (threads > 0 ? std::min(threads, pool_.size()) : pool_.size())) {}
    RecompressQueue(const RecompressQueue&) = delete;
    RecompressQueue& operator=(const RecompressQueue&) = delete;
    ~RecompressQueue() {
        // Only on a failed pass: what is still queued or running is no longer wanted.
        for (Job& job : jobs_)
            job.stop->store(true);
        for (Job& job : jobs_)
            job.outcome.wait();
        if (warm_up_.valid())
            warm_up_.wait();
    }

    void add(int num) {
        // A shared image must be extracted as its earlier replacement left it.
        while (
            std::any_of(jobs_.begin(), jobs_.end(), [num](const Job& j) { return j.num == num; }))
            finish_oldest();
        make_room_for(num);
        // What the image gives is the same in every step, unless its soft mask is an image
        // this step may have replaced already (its colours may be un-blended through it).
        bool memo_ok = memo_ != nullptr;
        if (memo_ok) {
            try {
                const int mask_num = doc_.soft_mask_object(num);
                memo_ok = mask_num == 0 || added_.count(mask_num) == 0;
            } catch (const std::exception&) {
                memo_ok = false;
            }
        }
        added_.insert(num);
        LadderMemo* const memo = memo_ok ? memo_ : nullptr;

        std::shared_ptr<const ImageReads> reads = memo ? memo->reads(num) : nullptr;
        if (!reads) {
            warm_up_image_facility(num);
            try {
                reads = read_image(num);
            } catch (const std::exception&) {
                return; // this image stays as stored
            }
            if (memo)
                memo->keep_reads(num, reads);
        }
        if (!reads->source)
            return;
        const ImageSource& source = *reads->source;
        const auto* pixels = std::get_if<DecodedImagePtr>(&source);
        const PixelSize size = reads->size;
        const PixelSize new_size = fit_in_box(size, box_);
        const bool resampled = !(new_size == size);
        std::shared_ptr<const SoftMaskSource> mask;
        if (auto known = memo ? memo->mask(num, resampled) : std::nullopt) {
            mask = std::move(*known);
        } else {
            // A mask that cannot be read leaves its image as stored: its /Matte may be what
            // the new colours must lose.
            try {
                if (auto loaded = doc_.soft_mask(num, resampled))
                    mask = std::make_shared<const SoftMaskSource>(std::move(*loaded));
            } catch (const std::exception&) {
                return;
            }
            if (memo)
                memo->keep_mask(num, resampled, mask);
        }
        // Not at the start of the pass, so a file with nothing to recompress never loads
        // libvips; and out here, so a missing libvips fails the pass instead of every job.
        load_image_facility();
        while (jobs_.size() >= max_pending_)
            finish_oldest();

        Job job;
        job.num = num;
        job.memo_ok = memo != nullptr;
        if (pixels)
            job.decoded_bytes =
                decoded_bytes((*pixels)->width(), (*pixels)->height(), (*pixels)->components());
        else if (const std::optional<JpegLayout> layout =
                     read_jpeg_layout(std::get<std::string>(source))) {
            // A stored JPEG is decoded in the job: counted against the budget before it starts.
            const PixelSize stored{layout->width, layout->height};
            job.decoded_bytes =
                jpeg_decode_bytes(*layout, jpeg_shrink_for(stored, fit_in_box(stored, box_)));
            if (job.decoded_bytes > MAX_DECODED_IMAGE_BYTES)
                return; // this image stays as stored
            while (in_flight_bytes_ > 0 &&
                   in_flight_bytes_ + job.decoded_bytes > LARGE_DECODED_IMAGE_BYTES)
                finish_oldest();
        }
        if (mask)
            job.decoded_bytes += static_cast<std::int64_t>(mask->samples.data.size());
        // What was counted of the lossless file is the whole image's.
        const bool reduced =
            pixels && !(PixelSize{(*pixels)->width(), (*pixels)->height()} == size);
        const LosslessLength lossless = memo && !reduced ? memo->lossless(num) : LosslessLength{};
        job.size = size;
        job.stored_length = reads->stored_length;
        job.mask = mask;
        job.outcome = pool_.submit(
            [reads, stop = job.stop, box = box_, quality = quality_, mask, new_size, lossless] {
                return recompress(*reads->source, reads->size, reads->stored_length, *stop, box,
                                  quality, mask.get(), new_size, lossless);
            });
        in_flight_bytes_ += job.decoded_bytes;
        jobs_.push_back(std::move(job));
    }

    void finish_all() {
        while (!jobs_.empty())
            finish_oldest();
    }

private:
    // The JPEG that takes the image's place, with the soft mask that goes with it where
    // there is a new one.
    struct Replacement {
        std::string jpeg;
        std::optional<EncodedSoftMask> mask;
    };
    struct Outcome {
        std::optional<Replacement> replacement; // nothing when the image stays as stored
        LosslessLength lossless;                // what the job learnt of its lossless file
        // Samples decoded smaller than the image could not settle whether the JPEG undercuts
        // the whole image's lossless file.
        bool undecided = false;
    };

    struct Job {
        int num = 0;
        bool memo_ok = false;
        // What recompressing it again takes.
        PixelSize size;
        std::int64_t stored_length = 0;
        std::shared_ptr<const SoftMaskSource> mask;
        std::int64_t decoded_bytes = 0;
        std::future<Outcome> outcome;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };

    // One image's work, on a pool thread. The JPEG must be shorter than both the stream as
    // stored and the file extraction gives; the latter, for decoded samples, is a PNG (or
    // TIFF) that is only counted, and only until it passes the JPEG's length, which settles
    // the comparison as exactly as its full length would.
    // A soft mask takes the image's new size, so the two stay in step on the page. One the
    // image cannot do without (alpha from JPEG 2000 data, a /Matte's) is counted with it.
    // An earlier step's count of the lossless file (`known`) settles the comparison without
    // counting again where the JPEG is shorter than what was counted.
    // Samples decoded smaller than the image (`size`) stand for it: their lossless file,
    // scaled by the pixels, settles the comparison only when it is far longer than the JPEG.
    static Outcome recompress(const ImageSource& source, PixelSize size, std::int64_t stored_length,
                              const std::atomic<bool>& stop, PixelSize box, int quality,
                              const SoftMaskSource* mask, PixelSize new_size,
                              LosslessLength known) {
        if (stop.load())
            return {};
        const auto* decoded = std::get_if<DecodedImagePtr>(&source);
        const DecodedImage* pixels = decoded ? decoded->get() : nullptr;
        const std::string* file = std::get_if<std::string>(&source);
        const PixelSize samples_size =
            pixels ? PixelSize{pixels->width(), pixels->height()} : PixelSize{};
        std::string jpeg = pixels ? recompress_samples_to(pixels->samples(), samples_size,
                                                          pixels->components(), new_size, quality)
                                  : recompress_image(*file, box, quality);
        const auto length = static_cast<std::int64_t>(jpeg.size());
        std::optional<EncodedSoftMask> new_mask;
        if (mask) {
            try {
                new_mask =
                    encode_soft_mask(mask->samples, soft_mask_target(mask->samples.size, new_size));
            } catch (const std::exception&) {
                if (mask->required)
                    throw;
            }
        }
        const bool required = mask && mask->required;
        const std::int64_t mask_length =
            required ? static_cast<std::int64_t>(new_mask->flate.size()) : 0;
        // Extraction may have re-encoded the image (as PNG, say), so its length alone can
        // overstate what the file stores; never store a longer image.
        if (length + mask_length >= stored_length + (required ? mask->stored_length : 0))
            return {};
        Outcome outcome;
        if (pixels && !(samples_size == size)) {
            const double scale = static_cast<double>(size.width) * size.height /
                                 (static_cast<double>(samples_size.width) * samples_size.height);
            const auto enough =
                static_cast<std::int64_t>(std::ceil(LOSSLESS_MARGIN * length / scale));
            if (static_cast<double>(pixels->file_length(&stop, enough)) * scale <=
                LOSSLESS_MARGIN * static_cast<double>(length)) {
                outcome.undecided = true;
                return outcome;
            }
        } else if (pixels) {
            if (known.whole) {
                if (length >= known.counted)
                    return {};
            } else if (length >= known.counted) {
                const std::int64_t counted = pixels->file_length(&stop, length);
                // A count stopped past `length` is a part of the file: a bound, not its length.
                outcome.lossless = {counted, counted <= length};
                if (length >= counted)
                    return outcome;
            }
        } else if (length >= static_cast<std::int64_t>(file->size())) {
            return {};
        }
        // A mask only resampled goes in where it is shorter than the one stored.
        if (new_mask && !required &&
            static_cast<std::int64_t>(new_mask->flate.size()) >= mask->stored_length)
            new_mask.reset();
        outcome.replacement = Replacement{std::move(jpeg), std::move(new_mask)};
        return outcome;
    }

    // The image's reads from the document. A job holds very large samples while it runs,
    // and make_room_for holds back the next decode meanwhile, which spares their lossless
    // file a full encode and decode (the job counts it only as far as the JPEG's length);
    // a ladder keeps the file instead, which costs far less memory between its steps.
    std::shared_ptr<const ImageReads> read_image(int num) const {
        auto reads = std::make_shared<ImageReads>();
        // JPEG 2000 at least twice the size the box needs: decoded at a lower level.
        if (std::optional<PdfDocument::ReducedImage> reduced = doc_.reduced_jpx_source(num, box_)) {
            reads->source = ImageSource{std::move(reduced->pixels)};
            reads->size = reduced->size;
            reads->stored_length = doc_.stored_length(num);
            return reads;
        }
        reads->source = doc_.image_source(num, std::nullopt,
                                          memo_ ? LargeSamples::AsFile : LargeSamples::AsSamples);
        if (!reads->source)
            return reads;
        reads->stored_length = doc_.stored_length(num);
        if (const auto* pixels = std::get_if<DecodedImagePtr>(&*reads->source)) {
            reads->size = {(*pixels)->width(), (*pixels)->height()};
        } else {
            try {
                reads->size = doc_.image_size(num).value_or(PixelSize{});
            } catch (const std::exception&) {
            }
        }
        return reads;
    }

    // Loading libvips and the libraries it links takes a tenth of a second or so: a pool
    // thread does it while this thread decodes the first image that will need it. A failure
    // is heard again from load_image_facility.
    void warm_up_image_facility(int num) {
        if (warming_)
            return;
        try {
            if (!doc_.offers_image(num))
                return;
        } catch (const std::exception&) {
            return;
        }
        warming_ = true;
        warm_up_ = pool_.submit([] {
            try {
                load_image_facility();
            } catch (const std::exception&) {
            }
        });
    }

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

    // The job's image decoded whole, as MuPDF decodes it without the lower level, and
    // recompressed here: a rare image whose JPEG comes near its lossless file.
    Outcome recompress_whole(const Job& job) const {
        const std::optional<ImageSource> whole = doc_.image_source(job.num);
        if (!whole)
            return {};
        const std::atomic<bool> stop{false};
        return recompress(*whole, job.size, job.stored_length, stop, box_, quality_, job.mask.get(),
                          fit_in_box(job.size, box_), {});
    }

    void finish_oldest() {
        // A large image's job takes a second or more: the caller may want to stop meanwhile.
        if (still_wanted_) {
            const std::future<Outcome>& oldest = jobs_.front().outcome;
            while (oldest.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
                still_wanted_(); // the destructor stops and waits for the jobs if it throws
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        in_flight_bytes_ -= job.decoded_bytes;
        // One image that cannot be recompressed stays as stored; the pass goes on.
        try {
            Outcome outcome = job.outcome.get();
            if (outcome.undecided)
                outcome = recompress_whole(job);
            if (memo_ && job.memo_ok && outcome.lossless.counted > 0)
                memo_->learn_lossless(job.num, outcome.lossless);
            if (const auto& r = outcome.replacement)
                doc_.replace_image(job.num, r->jpeg, r->mask ? &*r->mask : nullptr);
        } catch (const std::exception&) {
        }
    }

    PdfDocument& doc_;
    const PixelSize box_;
    const int quality_;
    LadderMemo* const memo_;
    const std::function<void()> still_wanted_;
    WorkerPool& pool_ = image_work_pool(); // before max_pending_, which is sized from it
    const size_t max_pending_;
    std::deque<Job> jobs_;
    std::int64_t in_flight_bytes_ = 0;
    std::unordered_set<int> added_;
    bool warming_ = false;
    // Waited for before the queue goes: the pool outlives the call, and a load still running
    // when the process ends would race its exit.
    std::future<void> warm_up_;
};

// Returns whether the input's digital signatures were dropped.
bool single_pass_into(const std::string& input_path, const PendingFile& output, int quality,
                      int max_dpi, const ProgressCallback& progress_callback,
                      const CompressOptions& options, LadderMemo* memo = nullptr) {
    PdfDocument doc = open_pdf(input_path);
    check_pdf_encryption(doc);
    doc.set_decode_threads(options.threads);
    const int pages = doc.page_count();
    // The last percentage reported, reported again while a long step runs, so that a caller
    // that stops the compression is heard within a fraction of a second.
    int reported = 0;
    const auto report = [&](int percent) {
        reported = percent;
        if (progress_callback)
            progress_callback(percent);
    };
    std::function<void()> still_wanted;
    if (progress_callback)
        still_wanted = [&] { progress_callback(reported); };
    {
        RecompressQueue queue(doc, a4_box(max_dpi), quality, memo, options.threads, still_wanted);
        // An image shared by many pages is worked on once: again, it would be decoded again
        // for every page, and a replaced one recompressed from its own JPEG.
        std::unordered_set<int> listed;
        for (int i = 0; i < pages; ++i) {
            report(static_cast<int>(static_cast<double>(i + 1) / pages * 80));
            for (int num : doc.page_image_refs(i))
                if (listed.insert(num).second)
                    queue.add(num);
        }
        queue.finish_all();
    }

    report(90);
    doc.check_unchanged();
    if (options.strip)
        doc.strip_unseen();
    // The rewrite changes the bytes every signature covers: a value kept would be a broken
    // signature in every reader.
    const bool signatures_dropped = doc.drop_signatures();
    doc.save_and_close(output, SaveProfile::CompactCleanLinear, still_wanted);
    report(100);
    return signatures_dropped;
}

} // namespace

void compress_single_pass(const std::string& input_path, const std::string& output_path,
                          int quality, int max_dpi, const ProgressCallback& progress_callback,
                          const CompressOptions& options) {
    PendingFile pending(output_path);
    single_pass_into(input_path, pending, quality, max_dpi, progress_callback, options);
    pending.commit();
}

CompressionResult compress_pdf_file(const std::string& input_path,
                                    const std::optional<std::string>& output_path,
                                    const std::string& preset, std::optional<double> target_mb,
                                    const ProgressCallback& progress_callback,
                                    const CompressOptions& options) {
    require_input(input_path);

    CompressionResult result;
    result.input_path = input_path;
    result.output_path = output_or(output_path, default_compression_output(input_path));
    // The input is refused here, before any output is made, when it is no regular file.
    FileIdentity input;
    open_regular_file(input_path, &input);
    result.orig_size = input.size;
    remove_stale_temporaries_of(result.output_path);

    // NaN fails the comparison, so it counts as no target, like zero and below.
    const bool target_mode = target_mb && *target_mb > 0;
    if (target_mode) {
        if (meets_target(result.orig_size, *target_mb)) {
            // Reported before the copy, so a caller that stops here has nothing written.
            if (progress_callback)
                progress_callback(100);
            // An output that is the input itself, by any name or link, already holds it.
            if (!is_same_file(input_path, result.output_path))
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
        LadderMemo memo(LADDER_MEMO_BYTES);
        for (const PassSettings& step : TARGET_LADDER) {
            ++result.target_step;
            result.signatures_dropped = single_pass_into(
                input_path, pending, step.quality, step.max_dpi, progress_callback, options, &memo);
            if (meets_target(pending.written_size(), *target_mb)) {
                result.target_unreached = false;
                break;
            }
        }
    } else {
        auto entry = PRESETS.find(preset);
        const PassSettings settings =
            entry != PRESETS.end() ? entry->second : PRESETS.at(DEFAULT_PRESET);
        result.signatures_dropped = single_pass_into(input_path, pending, settings.quality,
                                                     settings.max_dpi, progress_callback, options);
    }
    // Every pass has closed the input by now: Windows does not replace a file that is open,
    // and the output may name the input.
    pending.commit();

    result.new_size = file_size_of(result.output_path);
    result.savings = result.orig_size == 0
                         ? 0.0
                         : static_cast<double>(result.orig_size - result.new_size) /
                               static_cast<double>(result.orig_size) * 100.0;
    return result;
}

} // namespace folvane
