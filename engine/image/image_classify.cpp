#include "image/image_classify.h"

#include "image/soft_mask.h"

#include <algorithm>
#include <cmath>

namespace folvane {

namespace {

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

// What converting one sample through a colour space costs MuPDF, in steps, and the table
// memory its functions take; both are read from the dictionaries alone. A file may claim a
// sampled function of 2^32 entries in a few bytes: MuPDF's count overflows and it reads far
// past its table.
struct ConversionCost {
    double steps_per_sample = 0;
    double table_bytes = 0;
};

// Colour spaces and functions nest only a few levels in real files.
constexpr int MAX_COLOUR_NESTING = 8;
// Steps of conversion a whole image may take: a sampled function of m inputs reads 2^m table
// entries for each sample.
constexpr double MAX_CONVERSION_STEPS = 4.0e9;

bool add_function_cost(fz_context* ctx, pdf_obj* fn, int depth, ConversionCost& cost) {
    if (depth > MAX_COLOUR_NESTING)
        return false;
    if (pdf_is_array(ctx, fn)) {
        for (int i = 0, n = pdf_array_len(ctx, fn); i < n; ++i)
            if (!add_function_cost(ctx, pdf_array_get(ctx, fn, i), depth + 1, cost))
                return false;
        return true;
    }
    if (!pdf_is_dict(ctx, fn))
        return true; // not a function: MuPDF refuses it with its own message
    const int outputs = std::max(1, pdf_array_len(ctx, pdf_dict_get(ctx, fn, PDF_NAME(Range))) / 2);
    switch (pdf_dict_get_int(ctx, fn, PDF_NAME(FunctionType))) {
    case 0: {
        pdf_obj* size = pdf_dict_get(ctx, fn, PDF_NAME(Size));
        double entries = outputs;
        const int inputs = pdf_array_len(ctx, size);
        for (int i = 0; i < inputs; ++i)
            entries *= std::max(1, pdf_array_get_int(ctx, size, i));
        cost.table_bytes += entries * sizeof(float);
        cost.steps_per_sample += std::ldexp(static_cast<double>(outputs), std::min(inputs, 64));
        return true;
    }
    case 3:
        return add_function_cost(ctx, pdf_dict_get(ctx, fn, PDF_NAME(Functions)), depth + 1, cost);
    case 4: // a calculator program has no loops: its length bounds its steps
        cost.steps_per_sample +=
            std::max<std::int64_t>(1, pdf_dict_get_int(ctx, fn, PDF_NAME(Length)));
        return true;
    default:
        cost.steps_per_sample += outputs;
        return true;
    }
}

bool add_colour_space_cost(fz_context* ctx, pdf_obj* cs, int depth, ConversionCost& cost) {
    if (depth > MAX_COLOUR_NESTING)
        return false;
    if (!pdf_is_array(ctx, cs))
        return true;
    pdf_obj* family = pdf_array_get(ctx, cs, 0);
    if (is_name(ctx, family, PDF_NAME(Indexed)) || is_name(ctx, family, PDF_NAME(I)))
        return add_colour_space_cost(ctx, pdf_array_get(ctx, cs, 1), depth + 1, cost);
    const bool devicen = is_name(ctx, family, PDF_NAME(DeviceN));
    if (!devicen && !is_name(ctx, family, PDF_NAME(Separation)))
        return true;
    if (devicen && pdf_array_len(ctx, pdf_array_get(ctx, cs, 1)) > FZ_MAX_COLORS)
        return false;
    return add_colour_space_cost(ctx, pdf_array_get(ctx, cs, 2), depth + 1, cost) &&
           add_function_cost(ctx, pdf_array_get(ctx, cs, 3), depth + 1, cost);
}

// Whether MuPDF can convert the image's colours within the decode budget: spot colours'
// tint transforms are evaluated for every sample, and their tables are loaded whole.
bool conversion_within_budget(fz_context* ctx, pdf_obj* dict) {
    ConversionCost cost;
    if (!add_colour_space_cost(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace)), 0, cost))
        return false;
    const double pixels = static_cast<double>(pdf_dict_get_int(ctx, dict, PDF_NAME(Width))) *
                          pdf_dict_get_int(ctx, dict, PDF_NAME(Height));
    return cost.table_bytes <= static_cast<double>(MAX_DECODED_IMAGE_BYTES) &&
           pixels * cost.steps_per_sample <= MAX_CONVERSION_STEPS;
}

} // namespace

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

bool is_bilevel_image(fz_context* ctx, pdf_obj* dict) {
    return pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask)) ||
           has_filter(ctx, dict, PDF_NAME(CCITTFaxDecode)) ||
           has_filter(ctx, dict, PDF_NAME(JBIG2Decode)) ||
           pdf_dict_get_int(ctx, dict, PDF_NAME(BitsPerComponent)) == 1;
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
    if (is_bilevel_image(ctx, dict))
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
    if (!conversion_within_budget(ctx, dict))
        return ImageOffer::None;
    return ImageOffer::Rendered;
}

int rendered_components(fz_context* ctx, pdf_obj* dict) {
    return jpeg_space(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace))).components;
}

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

} // namespace folvane
