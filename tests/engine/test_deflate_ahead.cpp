// Encodings made ahead on the second thread must be exactly those made in place: the save's
// bytes may not depend on which thread encoded a stream, or on a stream changed after it was
// queued.
#include "save/deflate_ahead.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <string>

using namespace folvane;

namespace {

// Content-stream-like text, different for every `seed`.
Bytes page_text(int seed, size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "BT /F1 10 Tf 72 " + std::to_string(700 - static_cast<int>(i % 60) * 11) +
                " Td (line " + std::to_string(i * 31 + static_cast<size_t>(seed)) + ") Tj ET\n";
    return Bytes(text.begin(), text.end());
}

Bytes in_place(const Bytes& data, bool image) {
    return FlateCoder()(data.data(), data.size(), image);
}

Bytes inflated(const Bytes& packed, size_t size) {
    Bytes out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    const auto result =
        libdeflate_zlib_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &got);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    out.resize(got);
    return out;
}

} // namespace

TEST(DeflateAhead, TakesTheEncodingOfTheBytesItIsGiven) {
    const Bytes text = page_text(1, 400);
    Bytes changed = text;
    changed[changed.size() / 2] ^= 1; // same length, one bit apart
    struct Case {
        const char* name;
        size_t bound;
        bool queued;            // submitted before it is taken
        const Bytes* submitted; // the bytes then
        bool submitted_as_image;
        bool taken_as_image;
    };
    const Case cases[] = {
        {"queued, unchanged", DeflateAhead::kDefaultBound, true, &text, false, false},
        {"queued, changed since", DeflateAhead::kDefaultBound, true, &changed, false, false},
        {"queued as image samples, taken as text", DeflateAhead::kDefaultBound, true, &text, true,
         false},
        {"never queued", DeflateAhead::kDefaultBound, false, nullptr, false, false},
        {"no room to queue", 0, true, &text, false, false},
        {"image samples", DeflateAhead::kDefaultBound, true, &text, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeflateAhead ahead(c.bound);
        if (c.queued)
            ahead.submit(7, c.submitted->data(), c.submitted->size(), c.submitted_as_image);
        const Bytes got = ahead.take(7, text.data(), text.size(), c.taken_as_image);
        EXPECT_EQ(got, in_place(text, c.taken_as_image));
        EXPECT_EQ(inflated(got, text.size()), text);
    }
}

TEST(DeflateAhead, ManyStreamsInAnyOrderComeOutAsEncodedInPlace) {
    std::vector<Bytes> streams;
    for (int i = 0; i < 60; ++i)
        streams.push_back(page_text(i, 50 + static_cast<size_t>(i) * 7));
    // Taken in the order queued, and newest first: the taking thread meets streams still
    // queued, being encoded, and done, and encodes others while it waits.
    for (const bool newest_first : {false, true}) {
        SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
        DeflateAhead ahead;
        for (size_t i = 0; i < streams.size(); ++i)
            ahead.submit(static_cast<int>(i), streams[i].data(), streams[i].size(), false);
        for (size_t k = 0; k < streams.size(); ++k) {
            const size_t i = newest_first ? streams.size() - 1 - k : k;
            EXPECT_EQ(ahead.take(static_cast<int>(i), streams[i].data(), streams[i].size(), false),
                      in_place(streams[i], false))
                << "stream " << i;
        }
    }
}

TEST(DeflateAhead, ANewerVersionReplacesTheQueuedOneAndWhatIsLeftIsDroppedAtTheEnd) {
    const Bytes first = page_text(1, 300), second = page_text(2, 300);
    DeflateAhead ahead;
    ahead.submit(3, first.data(), first.size(), false);
    ahead.submit(3, second.data(), second.size(), false);
    EXPECT_EQ(ahead.take(3, second.data(), second.size(), false), in_place(second, false));
    // Queued and never taken, or forgotten: the thread stops without finishing them.
    for (int i = 10; i < 40; ++i)
        ahead.submit(i, first.data(), first.size(), false);
    ahead.forget(10);
    EXPECT_TRUE(ahead.has_room());
}
