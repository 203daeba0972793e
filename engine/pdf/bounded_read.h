// Reading stream data whose decoded size only the file decides, no further than a limit: a
// few kilobytes of Flate may stand for gigabytes.
#pragma once

#include "pdf/mupdf.h"

#include <cstdint>

namespace folvane {

// The most an image file (a JPEG as stored, once the filters around it are undone) may take
// to be worked on; a longer one is left as stored.
inline constexpr std::int64_t MAX_ENCODED_IMAGE_BYTES = 64LL * 1024 * 1024;

// Content streams are cleaned, and general-purpose filters recoded, in memory. A stream that
// decodes to more than this many times its stored length, and to more than
// MIN_EXPANSION_LIMIT bytes, is kept as stored: no real content comes near that ratio, and a
// whitespace bomb of 1 MB expands to a gigabyte.
inline constexpr std::int64_t MAX_EXPANSION_RATIO = 64;
inline constexpr std::int64_t MIN_EXPANSION_LIMIT = 64LL * 1024 * 1024;

// The decoded bytes a stream of `stored_length` bytes may expand to (see above).
std::int64_t expansion_limit(std::int64_t stored_length);

// The following run under the caller's MuPDF error handler and throw MuPDF errors.

// Stream `num` decoded, or null, reading no further, when it decodes to more than `limit`
// bytes.
fz_buffer* load_stream_within(fz_context* ctx, pdf_document* doc, int num, std::int64_t limit);

// The image file inside image stream `num` (every filter but the last one undone, as
// pdf_load_compressed_stream gives it), or null when its last filter is not of `type` or
// the file would be longer than `limit` bytes; read as a stream, no further than the limit.
fz_buffer* load_image_file_within(fz_context* ctx, pdf_document* doc, int num, int type,
                                  std::int64_t limit);

// A stream that gives what `chain` gives, up to `limit` bytes, and then ends, setting
// `*over` when `chain` had more: a reader that holds a token whole (the lexer, a string of a
// gigabyte) holds at most the limit. Takes `chain` over; `over` must outlive the stream.
fz_stream* open_within(fz_context* ctx, fz_stream* chain, std::int64_t limit, bool* over);

// The first `length` bytes (or fewer, where it is shorter) of the image file inside image
// stream `num`, as load_image_file_within reads it; null when its last filter is not of
// `type`.
fz_buffer* load_image_file_start(fz_context* ctx, pdf_document* doc, int num, int type,
                                 std::int64_t length);
// The first `length` bytes (or fewer) of stream `num` decoded. JPEG 2000 data passes
// through MuPDF's filters as it is: this is its file.
fz_buffer* load_stream_start(fz_context* ctx, pdf_document* doc, int num, std::int64_t length);

// True when stream `num` decodes to more than `limit` bytes; reads no further.
bool decodes_beyond(fz_context* ctx, pdf_document* doc, int num, std::int64_t limit);

} // namespace folvane
