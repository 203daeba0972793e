// What the steps of one target ladder share about the input's images. Every step reads the
// same unchanged input, so what an image gives before a step's settings apply (the samples
// MuPDF decodes, or the lossless file made of very large ones, its soft mask, the length of
// its lossless file) is the same in each: read once and kept within a budget, it need not
// be read and decoded again. A stored JPEG is decoded in each step at a scale that step's
// box sets, so only its bytes could be shared, which cost next to nothing to read again.
#pragma once

#include "image/decoded_image.h"
#include "image/image_codec.h"
#include "image/soft_mask.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace folvane {

// What the pass reads about one image before the step's settings apply.
struct ImageReads {
    std::optional<ImageSource> source; // nothing: the image stays as stored
    std::int64_t stored_length = 0;
    // Of what is recompressed: the decoded samples (the whole image's where JPEG 2000 was
    // decoded at a lower resolution level), else the dictionary's.
    PixelSize size;
};

// What counting the lossless file of decoded samples has shown of its length.
struct LosslessLength {
    std::int64_t counted = 0; // bytes counted: the file is at least this long
    bool whole = false;       // the count reached the end: the file is exactly this long
};

// Kept images stay until the ladder ends; once the budget is spent nothing more is kept.
// Every step walks the images in the same order, so the images kept first are met again
// every step, where evicting older ones for newer would keep only images already passed.
// Used on the document's thread only.
class LadderMemo {
public:
    explicit LadderMemo(std::int64_t budget) : budget_(budget) {}
    LadderMemo(const LadderMemo&) = delete;
    LadderMemo& operator=(const LadderMemo&) = delete;

    // The image's reads as an earlier step kept them, or null.
    std::shared_ptr<const ImageReads> reads(int num) const;
    // Keeps `reads` when they fit the budget, unless they are a stored JPEG or samples
    // decoded smaller than the image (JPEG 2000 at a lower resolution level).
    void keep_reads(int num, std::shared_ptr<const ImageReads> reads);

    // The soft mask an earlier step loaded for `resampled` (null: the image needs none),
    // or nothing when none was kept.
    std::optional<std::shared_ptr<const SoftMaskSource>> mask(int num, bool resampled) const;
    void keep_mask(int num, bool resampled, std::shared_ptr<const SoftMaskSource> mask);

    LosslessLength lossless(int num) const;
    void learn_lossless(int num, LosslessLength length);

    std::int64_t held_bytes() const { return held_; }

private:
    struct Entry {
        std::shared_ptr<const ImageReads> reads;
        std::optional<std::shared_ptr<const SoftMaskSource>> mask[2]; // [resampled]
        LosslessLength lossless;
    };
    bool charge(std::int64_t bytes);

    const std::int64_t budget_;
    std::int64_t held_ = 0;
    std::unordered_map<int, Entry> entries_;
};

// Bytes of decoded images, files and masks one target ladder keeps between its steps: with
// the pass's own images in flight (LARGE_DECODED_IMAGE_BYTES) and the document, the ladder
// stays within 300 MB and the input's size.
inline constexpr std::int64_t LADDER_MEMO_BYTES = 96LL * 1024 * 1024;

} // namespace folvane
