#include "document.h"

#include "files.h"
#include "folvane.h"
#include "image_codec.h"
#include "mupdf_context.h"
#include "native_file.h"
#include "nesting.h"
#include "pdf_writer.h"
#include "soft_mask.h"
#include "strip.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace folvane {

struct PdfDocument::Impl {
    ContextPtr ctx;
    pdf_document* doc = nullptr;
    std::string path; // the file it was opened from, for messages
    // Read through this one descriptor from start to end; `identity` is the file's when opened.
    std::FILE* file = nullptr;
    FileIdentity identity;
    bool page_tree_loaded = false;
    // The encryption of that file, for what is written from it; read at the first write.
    std::unique_ptr<EncryptionSource> encryption;

    // Null when the file was not encrypted (or the document is new).
    const EncryptionSource* encryption_source() {
        if (!encryption && doc && doc->crypt)
            encryption = std::make_unique<EncryptionSource>(path);
        return encryption.get();
    }

    explicit Impl(ContextPtr c) : ctx(std::move(c)) {}
    ~Impl() {
        if (page_tree_loaded)
            pdf_drop_page_tree(ctx.get(), doc);
        if (doc)
            pdf_drop_document(ctx.get(), doc);
        if (file)
            std::fclose(file);
    }

    // Page lookups walk the page tree's kids arrays; with the tree loaded they are direct,
    // which keeps a walk over a document of thousands of pages linear.
    void load_page_tree() {
        if (page_tree_loaded)
            return;
        guarded(ctx.get(), [&] { pdf_load_page_tree(ctx.get(), doc); });
        page_tree_loaded = true;
    }
};

namespace {

// How extract_image offers one image object.
enum class ImageOffer {
    None,       // nothing to offer: leave the image as stored
    StoredJpeg, // the DCT stream is a JPEG file as it stands
    // Decoded by MuPDF (decode array, palette and tint transform applied) into the values
    // of its JPEG space, then PNG (TIFF for CMYK). JPEG 2000 goes this way too: MuPDF
    // honours its colour specification, which other decoders ignore.
    Rendered,
};

// MuPDF 1.21 answers pdf_lookup_page_obj with a new reference (pdf_load_object) while the
// page tree is loaded, though callers, its own included, treat the answer as borrowed: each
// lookup would leak the page object and everything it holds. This gives such a reference back.
void release_page_lookup(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    if (doc->fwd_page_map)
        pdf_drop_obj(ctx, page);
}

bool is_name(fz_context* ctx, pdf_obj* obj, pdf_obj* name) {
    return pdf_is_name(ctx, obj) && pdf_name_eq(ctx, obj, name);
}

// The image's last filter (the one that yields the samples), or null when it has none.
pdf_obj* last_filter(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_is_name(ctx, filter))
        return filter;
    const int n = pdf_array_len(ctx, filter);
    return n > 0 ? pdf_array_get(ctx, filter, n - 1) : nullptr;
}

// The decode parameters of the last filter.
pdf_obj* last_decode_parms(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* parms = pdf_dict_get(ctx, dict, PDF_NAME(DecodeParms));
    if (pdf_is_array(ctx, parms)) {
        const int n = pdf_array_len(ctx, parms);
        return n > 0 ? pdf_array_get(ctx, parms, n - 1) : nullptr;
    }
    return parms;
}

bool has_filter(fz_context* ctx, pdf_obj* dict, pdf_obj* name) {
    pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter)) {
        for (int i = 0, n = pdf_array_len(ctx, filter); i < n; ++i)
            if (is_name(ctx, pdf_array_get(ctx, filter, i), name))
                return true;
        return false;
    }
    return is_name(ctx, filter, name);
}

// Components of a colour space a JPEG can carry as it stands (device, calibrated or
// ICC-based grey, RGB or CMYK), or 0 for any other space.
int plain_colour_components(fz_context* ctx, pdf_obj* cs) {
    if (is_name(ctx, cs, PDF_NAME(DeviceGray)))
        return 1;
    if (is_name(ctx, cs, PDF_NAME(DeviceRGB)))
        return 3;
    if (is_name(ctx, cs, PDF_NAME(DeviceCMYK)))
        return 4;
    if (pdf_is_array(ctx, cs) && pdf_array_len(ctx, cs) == 2) {
        pdf_obj* family = pdf_array_get(ctx, cs, 0);
        if (is_name(ctx, family, PDF_NAME(CalGray)))
            return 1;
        if (is_name(ctx, family, PDF_NAME(CalRGB)))
            return 3;
        if (is_name(ctx, family, PDF_NAME(ICCBased))) {
            int n = pdf_dict_get_int(ctx, pdf_array_get(ctx, cs, 1), PDF_NAME(N));
            if (n == 1 || n == 3 || n == 4)
                return n;
        }
    }
    return 0;
}

// The colour space a JPEG made from the decoded image is described by, with its component
// count: the image's own space where it is plain, a palette's base, or the alternate space
// of a spot colour (the tint transform applied). Every reader then turns the same samples
// into colours the same way it turned the stored image, including CMYK and ICC profiles,
// which readers convert each in its own way. Lab and other spaces give no space (count 0):
// MuPDF here cannot convert them as readers do, so such images stay as stored.
struct JpegSpace {
    pdf_obj* cs = nullptr;
    int components = 0;
};

JpegSpace jpeg_space(fz_context* ctx, pdf_obj* cs) {
    if (const int n = plain_colour_components(ctx, cs))
        return {cs, n};
    if (!pdf_is_array(ctx, cs))
        return {};
    pdf_obj* family = pdf_array_get(ctx, cs, 0);
    pdf_obj* base = nullptr;
    if (is_name(ctx, family, PDF_NAME(Indexed)) || is_name(ctx, family, PDF_NAME(I)))
        base = pdf_array_get(ctx, cs, 1);
    else if (is_name(ctx, family, PDF_NAME(Separation)) || is_name(ctx, family, PDF_NAME(DeviceN)))
        base = pdf_array_get(ctx, cs, 2);
    if (const int n = plain_colour_components(ctx, base))
        return {base, n};
    return {};
}

bool is_image_dict(fz_context* ctx, pdf_obj* dict) {
    return is_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Image));
}

ImageOffer classify_image(fz_context* ctx, pdf_obj* dict) {
    if (!is_image_dict(ctx, dict))
        return ImageOffer::None;
    // A stencil mask paints a shape, not colours: a JPEG of it would paint a grey box.
    if (pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask)))
        return ImageOffer::None;
    // Colour-key masking needs exact sample values, which lossy coding does not keep.
    if (pdf_is_array(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Mask))))
        return ImageOffer::None;
    // Bilevel data is stored far more compactly than any PNG or JPEG of it.
    if (has_filter(ctx, dict, PDF_NAME(CCITTFaxDecode)) ||
        has_filter(ctx, dict, PDF_NAME(JBIG2Decode)) ||
        pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent)) == 1)
        return ImageOffer::None;

    // A JPEG under further filters (Flate, say) is offered as the JPEG inside them.
    pdf_obj* filter = last_filter(ctx, dict);
    pdf_obj* cs = pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace));
    pdf_obj* parms = last_decode_parms(ctx, dict);
    // Colours pre-blended with a /Matte go through MuPDF, which un-blends them.
    if (filter && pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode)) && !has_matte(ctx, dict) &&
        plain_colour_components(ctx, cs) != 0 &&
        !pdf_dict_get(ctx, parms, PDF_NAME(ColorTransform)))
        return ImageOffer::StoredJpeg;
    // JPEG 2000 may carry its colour space inside instead.
    if (jpeg_space(ctx, cs).components == 0 &&
        !(pdf_is_null(ctx, cs) && has_filter(ctx, dict, PDF_NAME(JPXDecode))))
        return ImageOffer::None;
    return ImageOffer::Rendered;
}

// Adds the image XObjects of a resource dictionary, walking forms to any depth without
// recursion: a file decides how deep its forms go. Each form is walked once, so forms that
// draw the next one twice cost their number, not two to the power of it, and a cycle ends.
// Images come in the order a depth-first walk meets them. The walk's containers are the
// caller's, made outside the MuPDF error handler that this runs under.
struct ResourceWalk {
    struct Frame {
        pdf_obj* xobjects;
        int next;
    };
    std::vector<Frame> stack;
    std::unordered_set<int> forms_seen, images_seen;
};

void walk_resources(fz_context* ctx, pdf_obj* resources, ResourceWalk& walk,
                    std::vector<int>& out) {
    auto& [stack, forms_seen, images_seen] = walk;
    stack.push_back({pdf_dict_get(ctx, resources, PDF_NAME(XObject)), 0});
    while (!stack.empty()) {
        ResourceWalk::Frame& top = stack.back();
        if (top.next >= pdf_dict_len(ctx, top.xobjects)) {
            stack.pop_back();
            continue;
        }
        pdf_obj* xobj = pdf_dict_get_val(ctx, top.xobjects, top.next++);
        pdf_obj* subtype = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype));
        const int num = pdf_to_num(ctx, xobj);
        if (is_name(ctx, subtype, PDF_NAME(Image))) {
            if (num > 0 && images_seen.insert(num).second)
                out.push_back(num);
        } else if (is_name(ctx, subtype, PDF_NAME(Form)) && num > 0 &&
                   forms_seen.insert(num).second) {
            pdf_obj* inner =
                pdf_dict_get(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Resources)), PDF_NAME(XObject));
            stack.push_back({inner, 0}); // `top` is not used past this point
        }
    }
}

// The image file inside the stream: its data with every filter but the last one undone.
fz_buffer* stored_image_file(fz_context* ctx, pdf_document* doc, int num, int expected_type) {
    fz_compressed_buffer* cbuf = pdf_load_compressed_stream(ctx, doc, num, 0);
    fz_buffer* file = nullptr;
    if (cbuf->params.type == expected_type)
        file = fz_keep_buffer(ctx, cbuf->buffer);
    fz_drop_compressed_buffer(ctx, cbuf);
    return file;
}

std::string buffer_to_string(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

// Encodes a pixmap as PNG to `out` in bands of rows: MuPDF's one-shot writer would hold a
// second full-size copy of the samples while compressing.
void write_png_in_bands(fz_context* ctx, fz_pixmap* pix, fz_output* out) {
    constexpr int BAND_ROWS = 64;
    fz_band_writer* writer = nullptr;
    fz_var(writer);
    fz_try(ctx) {
        writer = fz_new_png_band_writer(ctx, out);
        const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        const int stride = fz_pixmap_stride(ctx, pix);
        fz_write_header(ctx, writer, w, h, fz_pixmap_components(ctx, pix),
                        fz_pixmap_alpha(ctx, pix), 0, 0, 0, fz_pixmap_colorspace(ctx, pix),
                        nullptr);
        const unsigned char* samples = fz_pixmap_samples(ctx, pix);
        for (int y = 0; y < h; y += BAND_ROWS) {
            const int rows = h - y < BAND_ROWS ? h - y : BAND_ROWS;
            fz_write_band(ctx, writer, stride, rows, samples + static_cast<size_t>(y) * stride);
        }
        fz_close_band_writer(ctx, writer);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) fz_drop_band_writer(ctx, writer);
    fz_catch(ctx) fz_rethrow(ctx);
}

fz_buffer* png_in_bands(fz_context* ctx, fz_pixmap* pix) {
    fz_buffer* png = nullptr;
    fz_output* out = nullptr;
    fz_var(png);
    fz_var(out);
    fz_try(ctx) {
        png = fz_new_buffer(ctx, 64 * 1024);
        out = fz_new_output_with_buffer(ctx, png);
        write_png_in_bands(ctx, pix, out);
    }
    fz_always(ctx) fz_drop_output(ctx, out);
    fz_catch(ctx) {
        fz_drop_buffer(ctx, png);
        fz_rethrow(ctx);
    }
    return png;
}

fz_colorspace* device_space(fz_context* ctx, int components) {
    return components == 1   ? fz_device_gray(ctx)
           : components == 3 ? fz_device_rgb(ctx)
                             : fz_device_cmyk(ctx);
}

// Decodes the image through MuPDF into the device space of `components` (grey, RGB or
// CMYK) without alpha; 0 takes the space of the decoded samples (JPEG 2000 without a
// colour space in its dictionary). Only a spot colour's samples are converted (through the
// tint transform into its alternate space); any other conversion would be MuPDF's own
// formula, which readers do not share, so it refuses the image instead.
// An alpha channel is taken off: into `*alpha` when the image's transparency lives in its
// data (alpha_in_data), dropped when MuPDF made it only to un-blend a /Matte; any other
// image decoded with alpha is refused.
fz_pixmap* decode_image(fz_context* ctx, pdf_document* doc, pdf_obj* ref, int components,
                        fz_pixmap** alpha) {
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* converted = nullptr;
    fz_var(image);
    fz_var(pix);
    fz_var(converted);
    fz_try(ctx) {
        image = pdf_load_image(ctx, doc, ref);
        // Decoding alone would need more memory than the whole job may use.
        const double bytes = static_cast<double>(image->w) * image->h * image->n;
        if (bytes > static_cast<double>(MAX_DECODED_IMAGE_BYTES))
            fz_throw(ctx, FZ_ERROR_GENERIC, "image too large to decode");
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        if (fz_pixmap_alpha(ctx, pix)) {
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            const bool keep = alpha_in_data(ctx, dict);
            if (!keep && !has_matte(ctx, dict))
                fz_throw(ctx, FZ_ERROR_GENERIC, "image decoded with alpha");
            converted = colour_without_alpha(ctx, pix, keep ? alpha : nullptr);
            fz_drop_pixmap(ctx, pix);
            pix = converted;
            converted = nullptr;
        }
        fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
        if (!cs)
            fz_throw(ctx, FZ_ERROR_GENERIC, "image without colours");
        const enum fz_colorspace_type type = fz_colorspace_type(ctx, cs);
        const int n = components != 0              ? components
                      : type == FZ_COLORSPACE_GRAY ? 1
                      : type == FZ_COLORSPACE_RGB  ? 3
                      : type == FZ_COLORSPACE_CMYK ? 4
                                                   : 0;
        if (n == 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "image colour space not kept by JPEG");
        fz_colorspace* target = device_space(ctx, n);
        if (type != FZ_COLORSPACE_SEPARATION && type != fz_colorspace_type(ctx, target))
            fz_throw(ctx, FZ_ERROR_GENERIC, "image decoded in an unexpected colour space");
        if (cs != target || fz_pixmap_alpha(ctx, pix)) {
            converted =
                fz_convert_pixmap(ctx, pix, target, nullptr, nullptr, fz_default_color_params, 0);
            fz_drop_pixmap(ctx, pix);
            pix = converted;
            converted = nullptr;
        }
    }
    fz_always(ctx) fz_drop_image(ctx, image);
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pix);
        if (alpha) {
            fz_drop_pixmap(ctx, *alpha);
            *alpha = nullptr;
        }
        fz_rethrow(ctx);
    }
    return pix;
}

// Components of the JPEG a rendered image becomes (see decode_image), read from its
// dictionary.
int rendered_components(fz_context* ctx, pdf_obj* dict) {
    return jpeg_space(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace))).components;
}

// Gives the image a decode array that inverts each of its components.
void invert_decode(fz_context* ctx, pdf_obj* dict, int components) {
    pdf_obj* decode = pdf_new_array(ctx, pdf_get_bound_document(ctx, dict), 2 * components);
    fz_try(ctx) {
        for (int i = 0; i < components; ++i) {
            pdf_array_push_int(ctx, decode, 1);
            pdf_array_push_int(ctx, decode, 0);
        }
        pdf_dict_put(ctx, dict, PDF_NAME(Decode), decode);
    }
    fz_always(ctx) pdf_drop_obj(ctx, decode);
    fz_catch(ctx) fz_rethrow(ctx);
}

// Runs `work`; an error that is one of MuPDF's own depth limits, reached on the document
// read from `path`, is said as the limit it is.
template <typename Work> void naming_depth_limits(const std::string& path, Work&& work) {
    try {
        work();
    } catch (const Error& e) {
        const std::string what = e.what();
        const bool depth = what.find("too much recursion") != std::string::npos ||
                           what.find("exception stack overflow") != std::string::npos;
        if (path.empty() || !depth)
            throw;
        throw Error(path + " is too deeply nested to process");
    }
}

// The state of copy_deepest_first, made outside the MuPDF error handler it runs under.
struct DeepestFirst {
    struct Frame {
        pdf_obj* container;
        int next;
        int length;
        int num; // the object the container is, or 0 for a direct one
    };
    std::vector<Frame> stack;
    std::vector<char> seen;
};

// A stream length that cannot be right (negative, or naming an object that is no number)
// becomes 0, which MuPDF reads as "up to the end marker", as it reads page content.
void settle_stream_length(fz_context* ctx, pdf_document* doc, int num, pdf_obj* dict) {
    if (!pdf_obj_num_is_stream(ctx, doc, num))
        return;
    pdf_obj* length = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length)));
    if (!pdf_is_int(ctx, length) || pdf_to_int64(ctx, length) < 0)
        pdf_dict_put_int(ctx, dict, PDF_NAME(Length), 0);
}

// Copies the objects the page's graft will copy into `map`, deepest first and without
// recursion. MuPDF's graft recurses through every reference it has not copied yet, one error
// handler a level, and runs out of handlers some sixty forms deep; with the objects below
// copied first, each graft goes no deeper than one object's own nesting. On the way, the
// source (in memory only) is repaired as reading it would: a reference to an object the
// file lacks becomes null, and stream lengths are settled (settle_stream_length).
void copy_deepest_first(fz_context* ctx, pdf_document* src, pdf_graft_map* map, pdf_obj* page,
                        DeepestFirst& state) {
    auto& [stack, seen] = state;
    const int count = pdf_xref_len(ctx, src);
    if (seen.size() < static_cast<size_t>(count))
        seen.resize(static_cast<size_t>(count));
    auto copy = [&](int num) {
        pdf_obj* ref = pdf_new_indirect(ctx, src, num, 0);
        pdf_obj* copied = nullptr;
        fz_try(ctx) copied = pdf_graft_mapped_object(ctx, map, ref);
        fz_always(ctx) {
            pdf_drop_obj(ctx, copied);
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    };
    auto enter = [&](pdf_obj* obj) {
        int num = 0;
        if (pdf_is_indirect(ctx, obj)) {
            num = pdf_to_num(ctx, obj);
            if (seen[num])
                return;
            seen[num] = 1;
            obj = pdf_resolve_indirect(ctx, obj);
            settle_stream_length(ctx, src, num, obj);
        }
        const int length = pdf_is_dict(ctx, obj)    ? pdf_dict_len(ctx, obj)
                           : pdf_is_array(ctx, obj) ? pdf_array_len(ctx, obj)
                                                    : 0;
        if (length > 0)
            stack.push_back({obj, 0, length, num});
        else if (num > 0)
            copy(num);
    };
    // What the graft copies of a page (the keys of pdf_graft_mapped_page).
    for (pdf_obj* key : {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
                         PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox), PDF_NAME(ArtBox),
                         PDF_NAME(Rotate), PDF_NAME(UserUnit)}) {
        pdf_obj* value = pdf_dict_get_inheritable(ctx, page, key);
        if (pdf_is_indirect(ctx, value) &&
            (pdf_to_num(ctx, value) <= 0 || pdf_to_num(ctx, value) >= count))
            continue;
        enter(value);
        while (!stack.empty()) {
            DeepestFirst::Frame& top = stack.back();
            if (top.next >= top.length) {
                const int num = top.num;
                stack.pop_back();
                if (num > 0)
                    copy(num);
                continue;
            }
            const int i = top.next++;
            pdf_obj* container = top.container;
            const bool dict = pdf_is_dict(ctx, container);
            pdf_obj* child =
                dict ? pdf_dict_get_val(ctx, container, i) : pdf_array_get(ctx, container, i);
            if (pdf_is_indirect(ctx, child) &&
                (pdf_to_num(ctx, child) <= 0 || pdf_to_num(ctx, child) >= count)) {
                if (dict)
                    pdf_dict_put(ctx, container, pdf_dict_get_key(ctx, container, i), PDF_NULL);
                else
                    pdf_array_put(ctx, container, i, PDF_NULL);
                continue;
            }
            enter(child); // `top` is not used past this point
        }
    }
}

} // namespace

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

void PdfDocument::close() noexcept {
    impl_.reset();
}

namespace {

// The first and the last kilobyte of a file (or less).
std::pair<std::string, std::string> file_ends(const std::string& path) {
    constexpr std::streamsize KB = 1024;
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string head(KB, '\0'), tail(KB, '\0');
    in.read(head.data(), KB);
    head.resize(static_cast<size_t>(in.gcount()));
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(size > KB ? size - KB : 0);
    in.read(tail.data(), KB);
    tail.resize(static_cast<size_t>(in.gcount()));
    return {head, tail};
}

} // namespace

PdfDocument open_pdf(const std::string& path) {
    auto impl = std::make_unique<PdfDocument::Impl>(new_context());
    fz_context* ctx = impl->ctx.get();
    // Only a regular file is read: a device or a FIFO could be read for ever. MuPDF's words
    // for an empty file, a file that is no PDF or one cut short ("no objects found", "invalid
    // key in dict", or no error and no pages) tell the user nothing; these say what is wrong.
    impl->file = open_regular_file(path, &impl->identity);
    if (impl->identity.size == 0)
        throw Error(path + " is empty");

    pdf_document* doc = nullptr;
    fz_stream* stream = nullptr;
    try {
        guarded(
            ctx,
            [&] {
                stream = fz_open_file_ptr_no_close(ctx, impl->file);
                doc = pdf_open_document_with_stream(ctx, stream);
            },
            [&] { fz_drop_stream(ctx, stream); });
    } catch (const Error& e) {
        // Readers look for the header in the first kilobyte and the end marker in the last.
        const auto [head, tail] = file_ends(path);
        if (head.find("%PDF-") == std::string::npos)
            throw Error(path + " is not a PDF file");
        if (tail.find("%%EOF") == std::string::npos)
            throw Error(path + " is cut short (" + e.what() + ")");
        throw;
    }
    impl->doc = doc;
    impl->path = path;
    bool has_page_tree = false, locked = false;
    guarded(ctx, [&] {
        has_page_tree = pdf_is_dict(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"));
        locked = pdf_needs_password(ctx, doc);
    });
    // An encrypted document is refused later, with the message that says so.
    if (!has_page_tree && !locked)
        throw Error(path + " is damaged: its page tree is missing");
    // Before any walk of the libraries' meets a chain longer than its stack can hold.
    if (!locked)
        check_nesting(ctx, doc, path);
    return PdfDocument(std::move(impl));
}

PdfDocument create_empty_pdf() {
    auto impl = std::make_unique<PdfDocument::Impl>(new_context());
    fz_context* ctx = impl->ctx.get();
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_create_document(ctx); });
    impl->doc = doc;
    return PdfDocument(std::move(impl));
}

void check_pdf_encryption(const PdfDocument& doc) {
    if (doc.is_encrypted())
        throw Error(ENCRYPTED_MESSAGE);
}

void PdfDocument::check_unchanged() const {
    FileIdentity now;
    if (impl_->file && (!identity_of(impl_->path, &now) || now != impl_->identity))
        throw Error(impl_->path + " changed while it was being read");
}

bool PdfDocument::is_encrypted() const {
    fz_context* ctx = impl_->ctx.get();
    int needs = 0;
    guarded(ctx, [&] { needs = pdf_needs_password(ctx, impl_->doc); });
    return needs != 0;
}

int PdfDocument::page_count() const {
    fz_context* ctx = impl_->ctx.get();
    int count = 0;
    naming_depth_limits(impl_->path,
                        [&] { guarded(ctx, [&] { count = pdf_count_pages(ctx, impl_->doc); }); });
    return count;
}

std::vector<int> PdfDocument::page_image_refs(int page_index) const {
    impl_->load_page_tree();
    fz_context* ctx = impl_->ctx.get();
    std::vector<int> refs;
    ResourceWalk walk;
    pdf_obj* page = nullptr;
    naming_depth_limits(impl_->path, [&] {
        guarded(
            ctx,
            [&] {
                page = pdf_lookup_page_obj(ctx, impl_->doc, page_index);
                pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
                walk_resources(ctx, resources, walk, refs);
            },
            [&] {
                if (page)
                    release_page_lookup(ctx, impl_->doc, page);
            });
    });
    return refs;
}

DecodedImage::~DecodedImage() {
    // Any context cloned from the base may free what another clone made; this one is the
    // releasing thread's own.
    try {
        ContextPtr ctx = new_context();
        fz_drop_pixmap(ctx.get(), pixmap_);
    } catch (const std::exception&) {
    }
}

int DecodedImage::width() const {
    return pixmap_->w;
}

int DecodedImage::height() const {
    return pixmap_->h;
}

int DecodedImage::components() const {
    return pixmap_->n;
}

const unsigned char* DecodedImage::samples() const {
    return pixmap_->samples;
}

std::string DecodedImage::file() const {
    if (components() == 4)
        return cmyk_lossless_file(samples(), {width(), height()});
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    fz_buffer* png = nullptr;
    guarded(ctx, [&] { png = png_in_bands(ctx, pixmap_); });
    std::string result = buffer_to_string(ctx, png);
    fz_drop_buffer(ctx, png);
    return result;
}

std::int64_t DecodedImage::file_length(const std::atomic<bool>* stop) const {
    if (components() == 4) {
        if (stop && stop->load())
            throw Error("file length no longer needed");
        return static_cast<std::int64_t>(file().size());
    }
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    struct Count {
        std::int64_t length = 0;
        const std::atomic<bool>* stop;
    } count{0, stop};
    fz_output* out = nullptr;
    guarded(
        ctx,
        [&] {
            // Only the length counts, so the bytes are counted and dropped.
            out = fz_new_output(
                ctx, 64 * 1024, &count,
                [](fz_context* c, void* state, const void*, size_t n) {
                    auto* counted = static_cast<Count*>(state);
                    if (counted->stop && counted->stop->load())
                        fz_throw(c, FZ_ERROR_GENERIC, "PNG length no longer needed");
                    counted->length += static_cast<std::int64_t>(n);
                },
                nullptr, nullptr);
            write_png_in_bands(ctx, pixmap_, out);
        },
        [&] { fz_drop_output(ctx, out); });
    return count.length;
}

std::optional<ImageSource> PdfDocument::image_source(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    pdf_obj* ref = nullptr;
    fz_buffer* bytes = nullptr;
    fz_pixmap* pix = nullptr;
    fz_pixmap* alpha = nullptr;
    guarded(
        ctx,
        [&] {
            ref = pdf_new_indirect(ctx, doc, object_number, 0);
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            switch (classify_image(ctx, dict)) {
            case ImageOffer::None:
                break;
            case ImageOffer::StoredJpeg:
                bytes = stored_image_file(ctx, doc, object_number, FZ_IMAGE_JPEG);
                break;
            case ImageOffer::Rendered:
                pix = decode_image(ctx, doc, ref, rendered_components(ctx, dict), &alpha);
                break;
            }
        },
        [&] { pdf_drop_obj(ctx, ref); });
    std::shared_ptr<const SoftMaskSource> mask;
    if (alpha) {
        // The alpha stays the image's transparency, as a soft mask beside the new image.
        try {
            mask = std::make_shared<const SoftMaskSource>(
                SoftMaskSource{grey_samples(ctx, alpha), true, 0});
        } catch (...) {
            fz_drop_pixmap(ctx, alpha);
            fz_drop_pixmap(ctx, pix);
            throw;
        }
        fz_drop_pixmap(ctx, alpha);
    }
    if (pix) {
        std::shared_ptr<const DecodedImage> pixels(new DecodedImage(pix));
        // MuPDF packs the rows of the pixmaps it makes; the codec reads them that way.
        if (pix->stride != static_cast<std::ptrdiff_t>(pix->w) * pix->n)
            throw Error("image rows are padded");
        // Resampling straight from the samples needs them whole for the job's length, and
        // some working memory besides; a very large image goes by way of its file, which is
        // read in strips once the samples are freed.
        if (static_cast<std::int64_t>(pix->stride) * pix->h > LARGE_DECODED_IMAGE_BYTES)
            return ImageSource{pixels->file(), nullptr, std::move(mask)};
        return ImageSource{std::string(), std::move(pixels), std::move(mask)};
    }
    if (!bytes)
        return std::nullopt;
    ImageSource source{buffer_to_string(ctx, bytes), nullptr, nullptr};
    fz_drop_buffer(ctx, bytes);
    return source;
}

std::optional<std::string> PdfDocument::extract_image(int object_number) const {
    std::optional<ImageSource> source = image_source(object_number);
    if (!source)
        return std::nullopt;
    if (source->pixels)
        return source->pixels->file();
    return std::move(source->file);
}

std::optional<PixelSize> PdfDocument::image_size(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_obj* dict = nullptr;
    std::optional<PixelSize> size;
    guarded(
        ctx,
        [&] {
            dict = pdf_load_object(ctx, impl_->doc, object_number);
            if (is_image_dict(ctx, dict))
                size = PixelSize{pdf_dict_get_int(ctx, dict, PDF_NAME(Width)),
                                 pdf_dict_get_int(ctx, dict, PDF_NAME(Height))};
        },
        [&] { pdf_drop_obj(ctx, dict); });
    return size;
}

std::optional<SoftMaskSource> PdfDocument::soft_mask(int object_number, bool resampled) const {
    return load_soft_mask(impl_->ctx.get(), impl_->doc, object_number, resampled);
}

void PdfDocument::replace_image(int object_number, const std::string& jpeg,
                                const EncodedSoftMask* mask) {
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    pdf_obj* ref = nullptr;
    fz_buffer* buf = nullptr;
    fz_image* info = nullptr;
    pdf_obj* kept_space = nullptr;
    guarded(
        ctx,
        [&] {
            ref = pdf_new_indirect(ctx, doc, object_number, 0);
            pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
            if (!is_image_dict(ctx, dict))
                fz_throw(ctx, FZ_ERROR_GENERIC, "object %d is not an image", object_number);
            buf = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
            info = fz_new_image_from_buffer(ctx, buf);
            const int n = info->n;
            if (n != 1 && n != 3 && n != 4)
                fz_throw(ctx, FZ_ERROR_GENERIC, "unsupported JPEG with %d components", n);

            // A JPEG taken as stored was decoded without the PDF's decode array and colour
            // space, so both still describe its samples; a rendered one holds the values of
            // its JPEG space, decode array applied.
            pdf_obj* old_cs = pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace));
            const ImageOffer offer = classify_image(ctx, dict);
            pdf_obj* space = nullptr;
            bool keep_decode = false;
            if (offer == ImageOffer::StoredJpeg && plain_colour_components(ctx, old_cs) == n) {
                space = old_cs;
                keep_decode = true;
            } else if (offer == ImageOffer::Rendered) {
                const JpegSpace target = jpeg_space(ctx, old_cs);
                if (target.components == n)
                    space = target.cs;
            }
            // CMYK values stored inverted (see has_adobe_marker) are read back through an
            // inverting decode array. A stored JPEG's samples come back as they were stored
            // (libvips inverts CMYK on reading and on writing alike), so its array stays.
            const bool inverted = !keep_decode && n == 4 && has_adobe_marker(jpeg);
            pdf_keep_obj(ctx, space);
            kept_space = space;

            pdf_update_stream(ctx, doc, ref, buf, 1);
            pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
            pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
            pdf_dict_put_int(ctx, dict, PDF_NAME(Width), info->w);
            pdf_dict_put_int(ctx, dict, PDF_NAME(Height), info->h);
            pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
            if (space) {
                pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), space);
            } else {
                pdf_obj* cs = n == 1   ? PDF_NAME(DeviceGray)
                              : n == 3 ? PDF_NAME(DeviceRGB)
                                       : PDF_NAME(DeviceCMYK);
                pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), cs);
            }
            if (!keep_decode)
                pdf_dict_del(ctx, dict, PDF_NAME(Decode));
            if (inverted)
                invert_decode(ctx, dict, n);
            pdf_dict_del(ctx, dict, PDF_NAME(SMaskInData));
            if (mask)
                attach_soft_mask(ctx, doc, dict, *mask);
        },
        [&] {
            pdf_drop_obj(ctx, kept_space);
            fz_drop_image(ctx, info);
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, ref);
        });
}

void PdfDocument::strip_unseen() {
    folvane::strip_unseen(impl_->ctx.get(), impl_->doc);
}

std::int64_t PdfDocument::stored_length(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    fz_buffer* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_load_raw_stream_number(ctx, impl_->doc, object_number); });
    const auto length = static_cast<std::int64_t>(fz_buffer_storage(ctx, raw, nullptr));
    fz_drop_buffer(ctx, raw);
    return length;
}

void PdfDocument::insert_pdf(const PdfDocument& source, int from_page, int to_page) {
    source.impl_->load_page_tree();
    fz_context* ctx = impl_->ctx.get();
    if (impl_->page_tree_loaded) { // this document's tree is about to change
        pdf_drop_page_tree(ctx, impl_->doc);
        impl_->page_tree_loaded = false;
    }
    pdf_document* src = source.impl_->doc;
    pdf_graft_map* map = nullptr;
    pdf_obj* looked_up = nullptr;
    bool grafting = false; // the graft's own lookup of the page has been made
    DeepestFirst copy;
    // The graft copies the objects a page reaches by recursion, each level under an error
    // handler of its own; MuPDF runs out of those before the deep stack runs out.
    naming_depth_limits(source.impl_->path, [&] {
        run_with_deep_stack([&] {
            guarded(
                ctx,
                [&] {
                    // One map for the whole run, so resources shared by the copied pages come over
                    // once.
                    map = pdf_new_graft_map(ctx, impl_->doc);
                    for (int page = from_page; page <= to_page; ++page) {
                        // The graft looks the page up too (see release_page_lookup). Looking it up
                        // first caches the object, so the graft's own lookup cannot fail: both
                        // references are then ours to give back, whether the graft succeeds or not.
                        looked_up = pdf_lookup_page_obj(ctx, src, page);
                        copy_deepest_first(ctx, src, map, looked_up, copy);
                        grafting = true;
                        pdf_graft_mapped_page(ctx, map, -1, src, page);
                        release_page_lookup(ctx, src, looked_up);
                        release_page_lookup(ctx, src, looked_up);
                        looked_up = nullptr;
                        grafting = false;
                    }
                },
                [&] {
                    if (looked_up) {
                        release_page_lookup(ctx, src, looked_up);
                        if (grafting)
                            release_page_lookup(ctx, src, looked_up);
                    }
                    pdf_drop_graft_map(ctx, map);
                });
        });
    });
}

namespace {

// The writer sizes its first read of a stream by the declared length: a negative one asks
// for exabytes.
void settle_stream_lengths(fz_context* ctx, pdf_document* doc) {
    int count = 0;
    guarded(ctx, [&] { count = pdf_xref_len(ctx, doc); });
    for (int num = 1; num < count; ++num) {
        pdf_obj* dict = nullptr;
        try {
            guarded(
                ctx,
                [&] {
                    if (!pdf_obj_num_is_stream(ctx, doc, num))
                        return;
                    dict = pdf_load_object(ctx, doc, num);
                    settle_stream_length(ctx, doc, num, dict);
                },
                [&] { pdf_drop_obj(ctx, dict); });
        } catch (const Error&) {
            // An object that cannot be read is the writer's to report, or skip.
        }
    }
}

} // namespace

// What every write needs first. Cleaning content streams loads every page, and with the tree
// loaded each such lookup would leak the page (see release_page_lookup); the writer needs no
// tree. Impossible stream lengths are settled before the writer sizes its reads by them.
void PdfDocument::prepare_for_write() const {
    if (impl_->page_tree_loaded) {
        pdf_drop_page_tree(impl_->ctx.get(), impl_->doc);
        impl_->page_tree_loaded = false;
    }
    settle_stream_lengths(impl_->ctx.get(), impl_->doc);
}

void PdfDocument::save(const std::string& path, SaveProfile profile) const {
    prepare_for_write();
    // The document in memory is decrypted already; the writer encrypts the output again.
    const EncryptionSource* encryption = impl_->encryption_source();
    naming_depth_limits(
        impl_->path, [&] { write_pdf(impl_->ctx.get(), impl_->doc, path, profile, encryption); });
}

const EncryptionSource* PdfDocument::encryption_source() const {
    return impl_->encryption_source();
}

std::string PdfDocument::compact_bytes() const {
    prepare_for_write();
    std::string bytes;
    naming_depth_limits(impl_->path,
                        [&] { bytes = compact_pdf_bytes(impl_->ctx.get(), impl_->doc); });
    return bytes;
}

namespace {

// The mode of the PNG that extract_image makes: grey for one component (after a palette
// is expanded to its base), RGB for the rest.
ColourMode rendered_mode(fz_context* ctx, pdf_obj* cs_obj) {
    fz_colorspace* cs = nullptr;
    int components = 0;
    guarded(
        ctx,
        [&] {
            cs = pdf_load_colorspace(ctx, cs_obj);
            fz_colorspace* samples = fz_colorspace_is_indexed(ctx, cs) ? cs->u.indexed.base : cs;
            components = fz_colorspace_n(ctx, samples);
        },
        [&] { fz_drop_colorspace(ctx, cs); });
    return components == 1 ? ColourMode::Grey : ColourMode::RGB;
}

} // namespace

std::optional<ColourMode> PdfDocument::image_colour_mode(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    pdf_obj* dict = nullptr;
    bool image = false, bilevel = false;
    ImageOffer offer = ImageOffer::None;
    guarded(ctx, [&] {
        dict = pdf_load_object(ctx, doc, object_number);
        image = is_image_dict(ctx, dict);
        bilevel = image && (pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask)) ||
                            has_filter(ctx, dict, PDF_NAME(CCITTFaxDecode)) ||
                            has_filter(ctx, dict, PDF_NAME(JBIG2Decode)) ||
                            pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent)) == 1);
        offer = classify_image(ctx, dict);
    });
    struct DropObject {
        fz_context* ctx;
        void operator()(pdf_obj* obj) const noexcept { pdf_drop_obj(ctx, obj); }
    };
    const std::unique_ptr<pdf_obj, DropObject> held(dict, DropObject{ctx});
    if (!image)
        return std::nullopt;
    if (bilevel)
        return ColourMode::Bilevel;

    if (offer == ImageOffer::StoredJpeg) {
        fz_compressed_buffer* stored = nullptr;
        guarded(ctx, [&] { stored = pdf_load_compressed_stream(ctx, doc, object_number, 0); });
        const int type = stored->params.type;
        std::string file = buffer_to_string(ctx, stored->buffer);
        fz_drop_compressed_buffer(ctx, stored);
        if (type != FZ_IMAGE_JPEG)
            return std::nullopt;
        return read_colour_mode(file);
    }
    int components = 0;
    if (offer == ImageOffer::Rendered)
        guarded(ctx, [&] { components = rendered_components(ctx, dict); });
    if (components == 4)
        return ColourMode::CMYK;
    // Other rendered images, and those left as stored, as they would render.
    return rendered_mode(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)));
}

} // namespace folvane
