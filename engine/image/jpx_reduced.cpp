#include "image/jpx_reduced.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include <openjpeg.h>

// MuPDF's JPEG 2000 loader holds these around every call into OpenJPEG: its build may give
// OpenJPEG an allocator that allocates through the context they set (a static OpenJPEG, as
// in the Windows build). They are not in its headers.
extern "C" void opj_lock(fz_context* ctx);
extern "C" void opj_unlock(fz_context* ctx);

namespace folvane {

namespace {

class OpenJpegLock {
public:
    explicit OpenJpegLock(fz_context* ctx) : ctx_(ctx) { opj_lock(ctx_); }
    ~OpenJpegLock() { opj_unlock(ctx_); }
    OpenJpegLock(const OpenJpegLock&) = delete;
    OpenJpegLock& operator=(const OpenJpegLock&) = delete;

private:
    fz_context* ctx_;
};

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};
struct InfoDeleter {
    void operator()(opj_codestream_info_v2_t* info) const noexcept { opj_destroy_cstr_info(&info); }
};

struct Memory {
    const unsigned char* data;
    OPJ_SIZE_T length;
    OPJ_SIZE_T at = 0;
};

OPJ_SIZE_T read_memory(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* memory = static_cast<Memory*>(user);
    const OPJ_SIZE_T left = memory->length - memory->at;
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1); // the end
    const OPJ_SIZE_T n = std::min(left, bytes);
    std::memcpy(buffer, memory->data + memory->at, n);
    memory->at += n;
    return n;
}

OPJ_OFF_T skip_memory(OPJ_OFF_T bytes, void* user) {
    auto* memory = static_cast<Memory*>(user);
    const auto left = static_cast<OPJ_OFF_T>(memory->length - memory->at);
    bytes = std::clamp<OPJ_OFF_T>(bytes, -static_cast<OPJ_OFF_T>(memory->at), left);
    memory->at = static_cast<OPJ_SIZE_T>(static_cast<OPJ_OFF_T>(memory->at) + bytes);
    return bytes;
}

OPJ_BOOL seek_memory(OPJ_OFF_T to, void* user) {
    auto* memory = static_cast<Memory*>(user);
    if (to < 0 || static_cast<OPJ_SIZE_T>(to) > memory->length)
        return OPJ_FALSE;
    memory->at = static_cast<OPJ_SIZE_T>(to);
    return OPJ_TRUE;
}

// Any message but information makes the fast way give up.
void note_problem(const char*, void* heard) {
    *static_cast<bool*>(heard) = true;
}
void ignore(const char*, void*) {}

std::uint64_t big_endian(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

struct Box {
    const char* type;
    size_t from; // its contents
    size_t to;
};

// The box at `at`, which must end by `end`; false when it does not.
bool box_at(const unsigned char* data, size_t at, size_t end, Box& box) {
    if (end - at < 8)
        return false;
    std::uint64_t length = big_endian(data + at, 4);
    size_t header = 8;
    if (length == 1) { // a 64-bit length follows the type
        if (end - at < 16)
            return false;
        length = big_endian(data + at + 8, 8);
        header = 16;
    } else if (length == 0) { // up to the end
        length = end - at;
    }
    if (length < header || length > end - at)
        return false;
    box = {reinterpret_cast<const char*>(data + at + 4), at + header,
           at + static_cast<size_t>(length)};
    return true;
}

// True when the JP2 header box holds a palette ('pclr') or a component mapping ('cmap'),
// or when the boxes cannot be walked: OpenJPEG expands a palette after decoding, and MuPDF
// reads such images another way when their colour space is indexed.
bool may_have_palette(const unsigned char* data, size_t length) {
    Box box{};
    for (size_t at = 0; at < length; at = box.to) {
        if (!box_at(data, at, length, box))
            return true;
        if (std::memcmp(box.type, "jp2c", 4) == 0) // the header comes before the codestream
            return false;
        if (std::memcmp(box.type, "jp2h", 4) != 0)
            continue;
        Box inner{};
        for (size_t in = box.from; in < box.to; in = inner.to) {
            if (!box_at(data, in, box.to, inner))
                return true;
            if (std::memcmp(inner.type, "pclr", 4) == 0 || std::memcmp(inner.type, "cmap", 4) == 0)
                return true;
        }
    }
    return true; // no codestream
}

int ceil_shift(std::int64_t value, int r) {
    return static_cast<int>((value + (std::int64_t{1} << r) - 1) >> r);
}

PixelSize reduced_size(const opj_image_t& image, int r) {
    return {ceil_shift(image.x1, r) - ceil_shift(image.x0, r),
            ceil_shift(image.y1, r) - ceil_shift(image.y0, r)};
}

// 8-bit unsigned components of the image's full size, none of them alpha.
bool plain_components(const opj_image_t& image) {
    for (OPJ_UINT32 k = 0; k < image.numcomps; ++k) {
        const opj_image_comp_t& c = image.comps[k];
        if (c.dx != 1 || c.dy != 1 || c.prec != 8 || c.sgnd != 0 || c.alpha != 0)
            return false;
    }
    return true;
}

// Colours MuPDF takes as decoded (unspecified, grey, sRGB), or sYCC, which it converts.
bool plain_space(const opj_image_t& image) {
    const OPJ_COLOR_SPACE space = image.color_space;
    return space == OPJ_CLRSPC_UNSPECIFIED || (space == OPJ_CLRSPC_GRAY && image.numcomps == 1) ||
           ((space == OPJ_CLRSPC_SRGB || space == OPJ_CLRSPC_SYCC) && image.numcomps == 3);
}

// MuPDF's sYCC conversion (jpx_ycc_to_rgb in load-jpx.c): single-precision sums, truncated.
unsigned char clamp_byte(float value) {
    return static_cast<unsigned char>(std::clamp(static_cast<int>(value), 0, 255));
}
void ycc_to_rgb(std::vector<unsigned char>& samples) {
    for (size_t i = 0; i + 2 < samples.size(); i += 3) {
        const int y = samples[i], cb = samples[i + 1] - 128, cr = samples[i + 2] - 128;
        samples[i] = clamp_byte(static_cast<float>(y) + 1.402f * static_cast<float>(cr));
        samples[i + 1] = clamp_byte(static_cast<float>(y) - 0.34413f * static_cast<float>(cb) -
                                    0.71414f * static_cast<float>(cr));
        samples[i + 2] = clamp_byte(static_cast<float>(y) + 1.772f * static_cast<float>(cb));
    }
}

} // namespace

int jpx_reduce_for(PixelSize size, int levels, PixelSize target) {
    int r = 0;
    while (r + 1 < levels && r + 1 < 31 && ceil_shift(size.width, r + 1) >= target.width &&
           ceil_shift(size.height, r + 1) >= target.height)
        ++r;
    return r;
}

namespace {

// Both decodes: at the level `box` needs, or with no box, the whole image.
std::optional<ReducedJpx> decode_jpx_direct(fz_context* ctx, const unsigned char* jpx,
                                            size_t length, const PixelSize* box, int components,
                                            std::int64_t max_bytes, unsigned threads) {
    if (length < 2)
        return std::nullopt;
    // A bare codestream starts with its SOC marker, as MuPDF tells them apart.
    const bool bare = jpx[0] == 0xFF && jpx[1] == 0x4F;
    if (!bare && may_have_palette(jpx, length))
        return std::nullopt;

    OpenJpegLock lock(ctx);
    bool problem = false;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        opj_create_decompress(bare ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
    if (!codec)
        return std::nullopt;
    opj_set_info_handler(codec.get(), ignore, nullptr);
    opj_set_warning_handler(codec.get(), note_problem, &problem);
    opj_set_error_handler(codec.get(), note_problem, &problem);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return std::nullopt;

    // Code-blocks decode in parallel, on `threads` (0: one per core); set before the header
    // is read.
    if (threads != 1)
        opj_codec_set_threads(
            codec.get(),
            static_cast<int>(threads > 0 ? threads
                                         : std::max(1u, std::thread::hardware_concurrency())));

    Memory memory{jpx, length};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return std::nullopt;
    opj_stream_set_read_function(stream.get(), read_memory);
    opj_stream_set_skip_function(stream.get(), skip_memory);
    opj_stream_set_seek_function(stream.get(), seek_memory);
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), length);

    opj_image_t* read = nullptr;
    const bool header = opj_read_header(stream.get(), codec.get(), &read);
    std::unique_ptr<opj_image_t, ImageDeleter> image(read);
    if (!header || problem || !image)
        return std::nullopt;
    const int n = static_cast<int>(image->numcomps);
    if ((n != 1 && n != 3) || (components != 0 && components != n) || !plain_components(*image))
        return std::nullopt;
    if (!plain_space(*image))
        return std::nullopt;

    int levels = 0;
    {
        std::unique_ptr<opj_codestream_info_v2_t, InfoDeleter> info(opj_get_cstr_info(codec.get()));
        if (!info || !info->m_default_tile_info.tccp_info)
            return std::nullopt;
        levels = 33;
        for (OPJ_UINT32 k = 0; k < info->nbcomps; ++k)
            levels = std::min(
                levels, static_cast<int>(info->m_default_tile_info.tccp_info[k].numresolutions));
    }
    const PixelSize size = reduced_size(*image, 0);
    if (size.width <= 0 || size.height <= 0)
        return std::nullopt;
    const PixelSize target = box ? fit_in_box(size, *box) : size;
    const int r = box ? jpx_reduce_for(size, levels, target) : 0;
    if (box && r == 0)
        return std::nullopt;
    // An image placed at an odd offset on the canvas may round a pixel short of it.
    const PixelSize decoded = reduced_size(*image, r);
    if (decoded.width < target.width || decoded.height < target.height ||
        static_cast<std::int64_t>(decoded.width) * decoded.height * n > max_bytes)
        return std::nullopt;
    if (r > 0 && !opj_set_decoded_resolution_factor(codec.get(), static_cast<OPJ_UINT32>(r)))
        return std::nullopt;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || problem)
        return std::nullopt;
    // The JP2 header's colour specification reaches the image only as it is decoded.
    if (static_cast<int>(image->numcomps) != n || !plain_components(*image) || !plain_space(*image))
        return std::nullopt;
    for (int k = 0; k < n; ++k) {
        const opj_image_comp_t& c = image->comps[k];
        if (!c.data || static_cast<int>(c.w) != decoded.width ||
            static_cast<int>(c.h) != decoded.height)
            return std::nullopt;
    }

    ReducedJpx out;
    out.size = size;
    out.decoded = decoded;
    out.bands = n;
    const size_t pixels = static_cast<size_t>(decoded.width) * decoded.height;
    out.samples.resize(pixels * n);
    // OpenJPEG clamps 8-bit samples to 0..255 already.
    for (int k = 0; k < n; ++k) {
        const OPJ_INT32* from = image->comps[k].data;
        unsigned char* to = out.samples.data() + k;
        for (size_t i = 0; i < pixels; ++i, to += n)
            *to = static_cast<unsigned char>(from[i]);
    }
    if (image->color_space == OPJ_CLRSPC_SYCC)
        ycc_to_rgb(out.samples);
    return out;
}

} // namespace

std::optional<ReducedJpx> decode_jpx_reduced(fz_context* ctx, const unsigned char* jpx,
                                             size_t length, PixelSize box, int components,
                                             std::int64_t max_bytes, unsigned threads) {
    return decode_jpx_direct(ctx, jpx, length, &box, components, max_bytes, threads);
}

std::optional<ReducedJpx> decode_jpx_whole(fz_context* ctx, const unsigned char* jpx, size_t length,
                                           int components, std::int64_t max_bytes,
                                           unsigned threads) {
    return decode_jpx_direct(ctx, jpx, length, nullptr, components, max_bytes, threads);
}

} // namespace folvane
