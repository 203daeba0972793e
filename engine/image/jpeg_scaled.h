// JPEG decoding at libjpeg's scales of M/8, which libvips's loader offers only for 1/2, 1/4
// and 1/8.
#pragma once

#include "image/image_codec.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace folvane {

// Leaves the elements a vector grows by uninitialised: the decoder writes every sample, and
// filling them with zeros first cost a fresh page of memory twice over.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct ScaledJpeg {
    PixelSize size;
    int bands = 0;     // 1 grey, 3 RGB, 4 CMYK
    bool cmyk = false; // four bands of ink, not inverted (as libvips reads them)
    std::vector<unsigned char, UninitialisedAllocator<unsigned char>> samples; // rows packed
};

// Decodes `jpeg` at the smallest scale of M/8 (M = 1..8) whose size is still at least
// `target` on both sides, so a Lanczos step after it only ever shrinks. Samples come out as
// libvips's loader gives them: grey, RGB, or CMYK inverted.
// Any warning of libjpeg (corrupt data) fails the decode, as the loader's fail_on does.
// Throws folvane::Error with libjpeg's message.
ScaledJpeg decode_jpeg_scaled(const std::string& jpeg, PixelSize target);

// The size decode_jpeg_scaled decodes `jpeg` at for `target`, read from the header alone.
// Throws folvane::Error with libjpeg's message.
PixelSize jpeg_scaled_size(const std::string& jpeg, PixelSize target);

} // namespace folvane
