/*
 * Reads decoded stream data while holding no more of it than a given limit. read_within gathers a
 * stream into a buffer and gives up once the limit is passed; open_within instead wraps a stream
 * so that it ends at the limit. The load functions open a PDF stream, pass it through one or both
 * of these and drop it on success and on error. Buffers they return belong to the caller.
 */
#include "pdf/bounded_read.h"

#include <algorithm>

namespace folvane {

namespace {

// Reads `stm` to its end into a new buffer, or gives null once more than `limit` bytes came.
// The buffer grows by doubling but never past the limit.
fz_buffer* read_within(fz_context* ctx, fz_stream* stm, size_t limit) {
    // One byte of room beyond the limit is what tells a stream of exactly `limit` bytes from a
    // longer one. With a limit of 100000 the capacity goes from 65536 to 100001, not to 131072,
    // and byte 100001 makes the result null.
    fz_buffer* buf = fz_new_buffer(ctx, std::min<size_t>(limit + 1, 64 * 1024));
    // Changed inside fz_try and read after it: without fz_var its value could be lost when an
    // error jumps out.
    fz_var(buf);
    fz_try(ctx) {
        for (;;) {
            if (buf->len == buf->cap)
                fz_resize_buffer(ctx, buf, std::min(buf->cap * 2, limit + 1));
            const size_t n = fz_read(ctx, stm, buf->data + buf->len, buf->cap - buf->len);
            if (n == 0)
                break;
            buf->len += n;
            if (buf->len > limit) {
                fz_drop_buffer(ctx, buf);
                buf = nullptr;
                break;
            }
        }
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_rethrow(ctx);
    }
    return buf;
}

// State of one limited stream: it owns `chain`, counts down the bytes it may still give in `left`,
// and only borrows `over`.
struct Within {
    fz_stream* chain;
    std::int64_t left;
    bool* over;
};

// Lends out the chain's own buffer instead of copying: the read window is set over at most `left`
// bytes of it, and the chain is moved past them. With 10 bytes left and 4096 available, the window
// is 10 bytes and the next call reports the end.
int next_within(fz_context* ctx, fz_stream* stm, size_t max) {
    auto* state = static_cast<Within*>(stm->state);
    if (state->left <= 0) {
        // The limit is used up; one more byte in the chain means that data was cut off, whereas a
        // chain ending exactly here leaves `over` alone.
        if (fz_available(ctx, state->chain, 1) > 0)
            *state->over = true;
        return EOF;
    }
    size_t n = fz_available(ctx, state->chain, max);
    if (n == 0)
        return EOF;
    n = std::min(n, static_cast<size_t>(state->left));
    stm->rp = state->chain->rp;
    stm->wp = stm->rp + n;
    state->chain->rp += n;
    state->left -= static_cast<std::int64_t>(n);
    stm->pos += static_cast<std::int64_t>(n);
    // The stream's contract: a refill returns the first new byte and has already stepped past it.
    return *stm->rp++;
}

void drop_within(fz_context* ctx, void* opaque) {
    auto* state = static_cast<Within*>(opaque);
    fz_drop_stream(ctx, state->chain);
    fz_free(ctx, state);
}

} // namespace

fz_stream* open_within(fz_context* ctx, fz_stream* chain, std::int64_t limit, bool* over) {
    Within* state = nullptr;
    fz_var(state);
    fz_try(ctx) {
        state = static_cast<Within*>(fz_malloc(ctx, sizeof(Within)));
        *state = Within{chain, limit, over};
    }
    // The chain is this function's from the call on, so it is dropped even when no state could be
    // allocated.
    fz_catch(ctx) {
        fz_drop_stream(ctx, chain);
        fz_rethrow(ctx);
    }
    return fz_new_stream(ctx, state, next_within, drop_within);
}

// A stream stored in 100 KB may expand to the 64 MiB minimum, one stored in 2 MiB to 128 MiB.
std::int64_t expansion_limit(std::int64_t stored_length) {
    return std::max(MIN_EXPANSION_LIMIT, stored_length * MAX_EXPANSION_RATIO);
}

fz_buffer* load_stream_within(fz_context* ctx, pdf_document* doc, int num, std::int64_t limit) {
    fz_stream* stm = pdf_open_stream_number(ctx, doc, num);
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) buf = read_within(ctx, stm, static_cast<size_t>(limit));
    fz_always(ctx) fz_drop_stream(ctx, stm);
    fz_catch(ctx) fz_rethrow(ctx);
    return buf;
}

namespace {

// The image file inside image stream `num`, read to its end within `limit` (null beyond it),
// or where `start_only` is set, its first `limit` bytes.
fz_buffer* image_file(fz_context* ctx, pdf_document* doc, int num, int type, std::int64_t limit,
                      bool start_only) {
    pdf_obj* dict = nullptr;
    fz_stream* raw = nullptr;
    fz_stream* file = nullptr;
    fz_buffer* buf = nullptr;
    bool over = false;
    fz_var(dict);
    fz_var(raw);
    fz_var(file);
    fz_var(buf);
    fz_try(ctx) {
        dict = pdf_load_object(ctx, doc, num);
        raw = pdf_open_raw_stream_number(ctx, doc, num);
        fz_compression_params params;
        // Builds every filter but the last, which it describes in `params` instead.
        file = pdf_open_inline_stream(ctx, doc, dict, 0, raw, &params);
        if (params.type == type && start_only) {
            fz_stream* start = file;
            // Cleared before the call, because open_within drops the stream itself on failure and
            // the cleanup below would drop it a second time.
            file = nullptr; // the stream that ends at the limit takes it over
            file = open_within(ctx, start, limit, &over);
        }
        // With `start_only` the wrapper has already ended the data at the limit, so null can then
        // only mean another type of last filter.
        if (params.type == type)
            buf = read_within(ctx, file, static_cast<size_t>(limit));
    }
    fz_always(ctx) {
        // The limited stream holds a pointer to the local `over`, so it has to go before this
        // function returns.
        fz_drop_stream(ctx, file);
        fz_drop_stream(ctx, raw);
        pdf_drop_obj(ctx, dict);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return buf;
}

} // namespace

fz_buffer* load_stream_start(fz_context* ctx, pdf_document* doc, int num, std::int64_t length) {
    bool over = false;
    fz_stream* stm = open_within(ctx, pdf_open_stream_number(ctx, doc, num), length, &over);
    fz_buffer* buf = nullptr;
    fz_var(buf);
    // The stream ends at `length` itself, so read_within never sees the extra byte that would make
    // it give null.
    fz_try(ctx) buf = read_within(ctx, stm, static_cast<size_t>(length));
    fz_always(ctx) fz_drop_stream(ctx, stm);
    fz_catch(ctx) fz_rethrow(ctx);
    return buf;
}

fz_buffer* load_image_file_within(fz_context* ctx, pdf_document* doc, int num, int type,
                                  std::int64_t limit) {
    return image_file(ctx, doc, num, type, limit, false);
}

fz_buffer* load_image_file_start(fz_context* ctx, pdf_document* doc, int num, int type,
                                 std::int64_t length) {
    return image_file(ctx, doc, num, type, length, true);
}

bool decodes_beyond(fz_context* ctx, pdf_document* doc, int num, std::int64_t limit) {
    fz_stream* stm = pdf_open_stream_number(ctx, doc, num);
    size_t decoded = 0;
    fz_var(decoded);
    // Skips rather than stores, so no buffer grows with the data. For a limit of 10 it asks for 11
    // bytes: a stream of 10 yields 10 and is within, a longer one yields 11.
    fz_try(ctx) decoded = fz_skip(ctx, stm, static_cast<size_t>(limit) + 1);
    fz_always(ctx) fz_drop_stream(ctx, stm);
    fz_catch(ctx) fz_rethrow(ctx);
    return decoded > static_cast<size_t>(limit);
}

} // namespace folvane
