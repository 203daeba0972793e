/*
 * Stores what one ladder step learned about an image under its number, for later steps to look up.
 * Reads and masks draw on one shared budget, and what does not fit is silently not kept, so
 * callers must be ready for a miss. Lossless lengths are not charged.
 */
#include "compress/ladder_memo.h"

#include <variant>

namespace folvane {

namespace {

// Reads without a source cost nothing, so they are kept even when the budget is spent. The cast
// comes first so that the product is worked out in 64 bits.
std::int64_t bytes_of(const ImageReads& reads) {
    if (!reads.source)
        return 0;
    if (const auto* pixels = std::get_if<DecodedImagePtr>(&*reads.source))
        return static_cast<std::int64_t>((*pixels)->width()) * (*pixels)->height() *
               (*pixels)->components();
    return static_cast<std::int64_t>(std::get<std::string>(*reads.source).size());
}

} // namespace

// A refusal leaves the total as it was, so a smaller item may still fit later: with 90 of 100
// held, 20 is refused and 10 accepted.
bool LadderMemo::charge(std::int64_t bytes) {
    if (held_ + bytes > budget_)
        return false;
    held_ += bytes;
    return true;
}

std::shared_ptr<const ImageReads> LadderMemo::reads(int num) const {
    const auto found = entries_.find(num);
    return found != entries_.end() ? found->second.reads : nullptr;
}

void LadderMemo::keep_reads(int num, std::shared_ptr<const ImageReads> reads) {
    // A stored JPEG costs little more than a read of its bytes to get again, and its decode
    // depends on each step's box: kept, it would only take memory.
    if (reads->source)
        if (const auto* file = std::get_if<std::string>(&*reads->source))
            if (file->size() > 2 && static_cast<unsigned char>((*file)[0]) == 0xFF &&
                static_cast<unsigned char>((*file)[1]) == 0xD8)
                return;
    // Samples decoded smaller than the image were decoded for this step's box alone.
    if (reads->source)
        if (const auto* pixels = std::get_if<DecodedImagePtr>(&*reads->source))
            if (!(PixelSize{(*pixels)->width(), (*pixels)->height()} == reads->size))
                return;
    Entry& entry = entries_[num];
    // The check for earlier reads comes first, so an image is never charged twice.
    if (!entry.reads && charge(bytes_of(*reads)))
        entry.reads = std::move(reads);
}

std::optional<std::shared_ptr<const SoftMaskSource>> LadderMemo::mask(int num,
                                                                      bool resampled) const {
    const auto found = entries_.find(num);
    if (found == entries_.end())
        return std::nullopt;
    return found->second.mask[resampled ? 1 : 0];
}

void LadderMemo::keep_mask(int num, bool resampled, std::shared_ptr<const SoftMaskSource> mask) {
    auto& slot = entries_[num].mask[resampled ? 1 : 0];
    // This tests the slot, not the pointer in it: a kept null is an answer too, costs nothing and
    // is not replaced.
    if (slot || !charge(mask ? static_cast<std::int64_t>(mask->samples.data.size()) : 0))
        return;
    slot = std::move(mask);
}

LosslessLength LadderMemo::lossless(int num) const {
    const auto found = entries_.find(num);
    return found != entries_.end() ? found->second.lossless : LosslessLength{};
}

void LadderMemo::learn_lossless(int num, LosslessLength length) {
    LosslessLength& known = entries_[num].lossless;
    if (known.whole)
        return;
    // A partial count only grows: after 500, a partial 300 is ignored and 800 is taken.
    if (length.whole || length.counted > known.counted)
        known = length;
}

} // namespace folvane
