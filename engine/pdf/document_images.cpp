// The image operations of PdfDocument: what the compression pass reads and replaces.
#include "image/decoded_image.h"
#include "image/image_budget.h"
#include "image/image_classify.h"
#include "image/image_decode.h"
#include "image/jpx_reduced.h"
#include "image/soft_mask.h"
#include "pdf/bounded_read.h"
#include "pdf/document_impl.h"
#include "save/strip.h"
#include "save/unused_resources.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace folvane {

namespace {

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

// The components the colour space of a JPEG 2000 image asks of its data (0: it names
// none) where MuPDF takes the decoded samples as they are, or -1 for any other space.
int jpx_plain_components(fz_context* ctx, pdf_obj* cs) {
    if (!cs)
        return 0;
    if (is_name(ctx, cs, PDF_NAME(DeviceGray)))
        return 1;
    if (is_name(ctx, cs, PDF_NAME(DeviceRGB)))
        return 3;
    // Without colour management MuPDF reads an ICC-based space as its device space.
    if (pdf_is_array(ctx, cs) && pdf_array_len(ctx, cs) == 2 &&
        is_name(ctx, pdf_array_get(ctx, cs, 0), PDF_NAME(ICCBased))) {
        pdf_obj* profile = pdf_array_get(ctx, cs, 1);
        const int n = pdf_dict_get_int(ctx, profile, PDF_NAME(N));
        pdf_obj* alternate = pdf_dict_get(ctx, profile, PDF_NAME(Alternate));
        pdf_obj* device = n == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB);
        if ((n == 1 || n == 3) && (!alternate || is_name(ctx, alternate, device)))
            return n;
    }
    return -1;
}

// True when the decode array is absent or maps every component as it is.
bool plain_decode(fz_context* ctx, pdf_obj* dict) {
    pdf_obj* decode = pdf_dict_geta(ctx, dict, PDF_NAME(Decode), PDF_NAME(D));
    if (!decode)
        return true;
    for (int i = 0, n = pdf_array_len(ctx, decode); i < n; ++i)
        if (pdf_array_get_real(ctx, decode, i) != static_cast<float>(i % 2))
            return false;
    return pdf_array_len(ctx, decode) > 0;
}

// How much of an image file's start holds its header: a JP2 file's boxes before the
// codestream (an ICC profile among them), a JPEG's markers before its frame.
constexpr std::int64_t IMAGE_HEADER_BYTES = 4 * 1024 * 1024;

PixelSize declared_size(fz_context* ctx, pdf_obj* dict) {
    return {pdf_dict_get_int(ctx, dict, PDF_NAME(Width)),
            pdf_dict_get_int(ctx, dict, PDF_NAME(Height))};
}

// Whether MuPDF may decode the image: its stored data has the size the dictionary declares
// (MuPDF draws the data's own size, a 400 x 300 JPEG declared 1 x 1 as a flat colour, which
// a recompressed copy would not), and JPEG 2000, which MuPDF decodes whole while loading it,
// is within the decode budget, read from its codestream's header. Runs under MuPDF's error
// handler.
bool decodable_as_declared(fz_context* ctx, pdf_document* doc, int num, pdf_obj* dict) {
    const PixelSize declared = declared_size(ctx, dict);
    const bool jpx = pdf_is_jpx_image(ctx, dict);
    fz_buffer* start =
        jpx ? load_stream_start(ctx, doc, num, IMAGE_HEADER_BYTES)
            : load_image_file_start(ctx, doc, num, FZ_IMAGE_JPEG, IMAGE_HEADER_BYTES);
    if (!start)
        return !jpx;
    const std::string_view head(reinterpret_cast<const char*>(start->data), start->len);
    bool fits = false;
    if (jpx) {
        const std::optional<JpxLayout> layout = read_jpx_layout(head);
        fits = layout && layout->width == declared.width && layout->height == declared.height &&
               layout->width * layout->height <= MAX_IMAGE_PIXELS &&
               jpx_decode_bytes(*layout) <= MAX_DECODED_IMAGE_BYTES;
    } else {
        const std::optional<JpegLayout> layout = read_jpeg_layout(head);
        fits = !layout || (layout->width == declared.width && layout->height == declared.height);
    }
    fz_drop_buffer(ctx, start);
    return fits;
}

// Resampling straight from the samples needs them whole for the job's length, and some
// working memory besides; unless the caller holds them for one job only, a very large image
// goes by way of its file, which is read in strips once they are freed.
ImageSource large_or_samples(DecodedImagePtr pixels, LargeSamples large) {
    if (large == LargeSamples::AsFile &&
        static_cast<std::int64_t>(pixels->width()) * pixels->height() * pixels->components() >
            LARGE_DECODED_IMAGE_BYTES)
        return ImageSource{pixels->file()};
    return ImageSource{std::move(pixels)};
}

} // namespace

void PdfDocument::set_decode_threads(unsigned threads) {
    impl_->decode_threads = threads;
}

std::optional<PdfDocument::ReducedImage> PdfDocument::reduced_jpx_source(int object_number,
                                                                         PixelSize box) const {
    return direct_jpx_source(object_number, &box);
}

std::optional<PdfDocument::ReducedImage>
PdfDocument::direct_jpx_source(int object_number, const PixelSize* box) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    fz_buffer* bytes = nullptr;
    int components = -1;
    pdf_obj* dict = nullptr;
    std::int64_t area = 0; // in pixels, as the dictionary gives it
    try {
        guarded(
            ctx,
            [&] {
                dict = pdf_load_object(ctx, doc, object_number);
                // Alpha inside the data, colours to un-blend, a decode array or a colour
                // space of its own: MuPDF changes the samples, so it decodes them.
                if (classify_image(ctx, dict) == ImageOffer::Rendered &&
                    pdf_dict_get_int(ctx, dict, PDF_NAME(SMaskInData)) == 0 &&
                    !has_matte(ctx, dict) && plain_decode(ctx, dict))
                    components =
                        jpx_plain_components(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)));
                // An image the dictionary says is under twice its target is not read twice.
                const PixelSize size{pdf_dict_get_int(ctx, dict, PDF_NAME(Width)),
                                     pdf_dict_get_int(ctx, dict, PDF_NAME(Height))};
                area = static_cast<std::int64_t>(size.width) * size.height;
                const PixelSize target = box ? fit_in_box(size, *box) : PixelSize{};
                if (size.width - size.width / 2 < target.width ||
                    size.height - size.height / 2 < target.height)
                    components = -1;
                // MuPDF passes JPEG 2000 data through its filter unchanged: the stream
                // decoded is the file, as MuPDF's own loader reads it.
                if (components >= 0 && pdf_is_jpx_image(ctx, dict))
                    bytes = load_stream_within(ctx, doc, object_number, MAX_ENCODED_IMAGE_BYTES);
            },
            [&] { pdf_drop_obj(ctx, dict); });
    } catch (const Error&) {
        return std::nullopt; // heard again from image_source
    }
    if (!bytes)
        return std::nullopt;
    std::optional<ReducedJpx> reduced;
    try {
        reduced = box ? decode_jpx_reduced(ctx, bytes->data, bytes->len, *box, components,
                                           MAX_DECODED_IMAGE_BYTES, impl_->decode_threads)
                      : decode_jpx_whole(ctx, bytes->data, bytes->len, components,
                                         MAX_DECODED_IMAGE_BYTES,
                                         area >= JPX_THREADED_PIXELS ? impl_->decode_threads : 1);
    } catch (...) {
        fz_drop_buffer(ctx, bytes);
        throw;
    }
    fz_drop_buffer(ctx, bytes);
    if (!reduced)
        return std::nullopt;
    fz_pixmap* pix = nullptr;
    guarded(ctx, [&] {
        fz_colorspace* cs = reduced->bands == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
        pix = fz_new_pixmap(ctx, cs, reduced->decoded.width, reduced->decoded.height, nullptr, 0);
    });
    DecodedImagePtr pixels(new DecodedImage(pix));
    std::memcpy(pix->samples, reduced->samples.data(), reduced->samples.size());
    return ReducedImage{std::move(pixels), reduced->size};
}

std::optional<ImageSource> PdfDocument::image_source(int object_number,
                                                     std::optional<PixelSize> at_least,
                                                     LargeSamples large) const {
    bool cut_short = impl_->cut_short_images.count(object_number) != 0;
    if (at_least) {
        if (std::optional<ReducedImage> reduced = reduced_jpx_source(object_number, *at_least))
            return ImageSource{std::move(reduced->pixels)};
    } else if (!cut_short) {
        // JPEG 2000 that OpenJPEG gives as MuPDF would, decoded on every core.
        if (std::optional<ReducedImage> whole = direct_jpx_source(object_number, nullptr))
            return large_or_samples(std::move(whole->pixels), large);
    }
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    pdf_obj* ref = nullptr;
    fz_buffer* bytes = nullptr;
    fz_pixmap* pix = nullptr;
    PixelSize declared;
    try {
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
                    declared = declared_size(ctx, dict);
                    break;
                case ImageOffer::Rendered:
                    // Its missing rows would be made up: it stays as stored.
                    if (cut_short || !decodable_as_declared(ctx, doc, object_number, dict))
                        return;
                    pix = decode_image(ctx, doc, ref, rendered_components(ctx, dict), cut_short,
                                       at_least ? &*at_least : nullptr);
                    break;
                }
            },
            [&] { pdf_drop_obj(ctx, ref); });
    } catch (const Error&) {
        if (!cut_short)
            throw;
        impl_->cut_short_images.insert(object_number);
        return std::nullopt;
    }
    if (pix) {
        DecodedImagePtr pixels(new DecodedImage(pix));
        // MuPDF packs the rows of the pixmaps it makes; the codec reads them that way.
        if (pix->stride != static_cast<std::ptrdiff_t>(pix->w) * pix->n)
            throw std::logic_error("MuPDF decoded an image with padded rows");
        return large_or_samples(std::move(pixels), large);
    }
    if (!bytes)
        return std::nullopt;
    std::string file = buffer_to_string(ctx, bytes);
    fz_drop_buffer(ctx, bytes);
    // A progressive JPEG decodes through the coefficients of the whole image, however far
    // it shrinks on load: beyond the budget for decoded samples, it stays as stored.
    const std::optional<JpegLayout> layout = read_jpeg_layout(file);
    if (layout && layout->coefficient_bytes > MAX_DECODED_IMAGE_BYTES)
        return std::nullopt;
    // Readers draw a JPEG of another size than declared as no copy of it would look.
    if (layout && (layout->width != declared.width || layout->height != declared.height))
        return std::nullopt;
    return ImageSource{std::move(file)};
}

std::optional<std::string> PdfDocument::extract_image(int object_number) const {
    std::optional<ImageSource> source = image_source(object_number);
    if (!source)
        return std::nullopt;
    if (const auto* pixels = std::get_if<DecodedImagePtr>(&*source))
        return (*pixels)->file();
    return std::move(std::get<std::string>(*source));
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

bool PdfDocument::offers_image(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_obj* dict = nullptr;
    bool offers = false;
    guarded(
        ctx,
        [&] {
            dict = pdf_load_object(ctx, impl_->doc, object_number);
            offers = classify_image(ctx, dict) != ImageOffer::None;
        },
        [&] { pdf_drop_obj(ctx, dict); });
    return offers;
}

std::optional<SoftMaskSource> PdfDocument::soft_mask(int object_number, bool resampled) const {
    return load_soft_mask(impl_->ctx.get(), impl_->doc, object_number, resampled);
}

int PdfDocument::soft_mask_object(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_obj* dict = nullptr;
    int num = 0;
    guarded(
        ctx,
        [&] {
            dict = pdf_load_object(ctx, impl_->doc, object_number);
            pdf_obj* smask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
            if (pdf_is_indirect(ctx, smask))
                num = pdf_to_num(ctx, smask);
        },
        [&] { pdf_drop_obj(ctx, dict); });
    return num;
}

std::vector<std::optional<std::unordered_set<std::string>>>
PdfDocument::names_drawn_on_pages(const std::vector<int>& page_indexes) const {
    return folvane::names_drawn_on_pages(impl_->ctx.get(), impl_->doc, page_indexes);
}

void PdfDocument::strip_unseen() {
    folvane::strip_unseen(impl_->ctx.get(), impl_->doc);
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

std::optional<ColourMode> PdfDocument::image_colour_mode(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    pdf_obj* dict = nullptr;
    bool image = false, bilevel = false;
    ImageOffer offer = ImageOffer::None;
    guarded(ctx, [&] {
        dict = pdf_load_object(ctx, doc, object_number);
        image = is_image_dict(ctx, dict);
        bilevel = image && is_bilevel_image(ctx, dict);
        offer = classify_image(ctx, dict);
    });
    const OwnedObject held(ctx, dict);
    if (!image)
        return std::nullopt;
    if (bilevel)
        return ColourMode::Bilevel;

    if (offer == ImageOffer::StoredJpeg) {
        fz_buffer* stored = nullptr;
        guarded(ctx, [&] { stored = stored_image_file(ctx, doc, object_number, FZ_IMAGE_JPEG); });
        if (!stored)
            return std::nullopt;
        std::string file = buffer_to_string(ctx, stored);
        fz_drop_buffer(ctx, stored);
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
