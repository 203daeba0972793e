// Transparency of recompressed images: soft masks shrink with their image and stay masks;
// alpha inside JPEG 2000 data and colours pre-blended with a /Matte come out as plain masks.
// How the pages look in each reader is checked with the other image kinds (test_render).
#include "fixtures.h"
#include "folvane/folvane.h"
#include "image/soft_mask.h"
#include "pdf/document.h"
#include "pdf/mupdf.h"
#include "test_env.h"

#include <gtest/gtest.h>

using namespace folvane;

namespace {

// What the file says about the first image of page 1 and its soft mask.
struct MaskedImage {
    std::string filter;
    PixelSize image;
    bool has_mask = false;
    PixelSize mask;
    int mask_bits = 0;
    std::string mask_space;
    // These record that a key is present, whatever its value: a /Decode that inverts nothing
    // counts as well.
    bool mask_decode = false, mask_matte = false, smask_in_data = false;
    // Length of the mask's stream as stored, before its filters are undone; 0 when the image has
    // no /SMask.
    std::int64_t mask_stored = 0;
};

// Gives an empty string for a missing key, an array or another type, so an unexpected /Filter or
// /ColorSpace shows as a failed comparison in the test.
std::string name_of(fz_context* ctx, pdf_obj* obj) {
    return pdf_is_name(ctx, obj) ? pdf_to_name(ctx, obj) : "";
}

// The object number comes from the engine's list for page index 0; the dictionary is then read
// through a MuPDF context of its own, so the checks see what the file holds. A page without images
// makes at(0) throw.
MaskedImage first_masked_image(const std::string& path) {
    const int num = open_pdf(path).page_image_refs(0).at(0);
    ContextPtr owned = new_context();
    fz_context* ctx = owned.get();
    pdf_document* doc = nullptr;
    pdf_obj* dict = nullptr;
    MaskedImage m;
    // doc and dict are declared outside the first lambda so that the second can drop them, also
    // after the early return for an image without a mask.
    guarded(
        ctx,
        [&] {
            doc = pdf_open_document(ctx, path.c_str());
            dict = pdf_load_object(ctx, doc, num);
            m.filter = name_of(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Filter)));
            m.image = {pdf_dict_get_int(ctx, dict, PDF_NAME(Width)),
                       pdf_dict_get_int(ctx, dict, PDF_NAME(Height))};
            m.smask_in_data = pdf_dict_get(ctx, dict, PDF_NAME(SMaskInData)) != nullptr;
            pdf_obj* mask = pdf_dict_get(ctx, dict, PDF_NAME(SMask));
            // Without a mask dictionary the function stops here, and mask_bits and mask_stored
            // stay 0.
            m.has_mask = pdf_is_dict(ctx, mask);
            if (!m.has_mask)
                return;
            m.mask = {pdf_dict_get_int(ctx, mask, PDF_NAME(Width)),
                      pdf_dict_get_int(ctx, mask, PDF_NAME(Height))};
            m.mask_bits = pdf_dict_get_int(ctx, mask, PDF_NAME(BitsPerComponent));
            m.mask_space = name_of(ctx, pdf_dict_get(ctx, mask, PDF_NAME(ColorSpace)));
            m.mask_decode = pdf_dict_get(ctx, mask, PDF_NAME(Decode)) != nullptr;
            m.mask_matte = pdf_dict_get(ctx, mask, PDF_NAME(Matte)) != nullptr;
            fz_buffer* raw = pdf_load_raw_stream(ctx, mask);
            m.mask_stored = static_cast<std::int64_t>(fz_buffer_storage(ctx, raw, nullptr));
            fz_drop_buffer(ctx, raw);
        },
        [&] {
            pdf_drop_obj(ctx, dict);
            pdf_drop_document(ctx, doc);
        });
    return m;
}

} // namespace

// The expected size follows from the box: 1240 / 1400 is about 0.886, and 1000 times that is
// 885.7, cut to 885. The mask has to match its image's new size and be 8-bit grey, wherever the
// alpha was kept before.
TEST(SoftMask, ShrinksWithItsImageAndStaysAPlainMask) {
    const struct {
        fixtures::ImageKind kind;
        const char* name;
        bool mask_stored_before; // false: the alpha lived inside the image data
    } cases[] = {
        {fixtures::ImageKind::SoftMask, "gradient mask", true},
        {fixtures::ImageKind::SoftMaskDecode, "mask inverted by /Decode", true},
        {fixtures::ImageKind::SoftMaskJpeg, "JPEG with a mask", true},
        {fixtures::ImageKind::MatteSoftMask, "mask with /Matte", true},
        {fixtures::ImageKind::JpxAlphaInData, "alpha inside JPEG 2000 data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        fixtures::image_kind_page(in, c.kind);
        compress_pdf_file(in, out, "medium");

        const MaskedImage before = first_masked_image(in), after = first_masked_image(out);
        EXPECT_EQ(after.filter, "DCTDecode");
        // 1400 x 1000 held by the 150 dpi box.
        EXPECT_EQ(after.image, (PixelSize{1240, 885}));
        ASSERT_TRUE(after.has_mask);
        EXPECT_EQ(after.mask, after.image);
        EXPECT_EQ(after.mask_bits, 8);
        EXPECT_EQ(after.mask_space, "DeviceGray");
        EXPECT_FALSE(after.mask_decode) << "the mask's /Decode is folded into its values";
        EXPECT_FALSE(after.mask_matte) << "the new colours are not pre-blended";
        EXPECT_FALSE(after.smask_in_data);
        // Alpha inside the JPEG 2000 data has no stored mask to compare with: mask_stored was 0
        // before, and nothing could be smaller.
        if (c.mask_stored_before) {
            EXPECT_LT(after.mask_stored, before.mask_stored);
        }
    }
}

TEST(SoftMask, WrittenMasksReadBackExactly) {
    // Flat rows favour the "Up" predictor, noise plain Flate: both encodings must decode to
    // exactly the resampled values.
    const fixtures::Samples ellipse = fixtures::ellipse_alpha(400, 300);
    const fixtures::Samples noise = fixtures::photo(400, 300, 1, 7);
    for (const fixtures::Samples* alpha : {&ellipse, &noise}) {
        const EncodedSoftMask encoded = encode_soft_mask({{400, 300}, alpha->data}, {200, 150});
        ASSERT_EQ(encoded.size, (PixelSize{200, 150}));
        testenv::TempDir dir;
        fixtures::PdfBuilder b;
        // The dictionary must describe the encoding that encode_soft_mask chose. With the
        // predictor, /Columns has to equal the mask's width of 200, because the decoder cuts the
        // data into rows of that many samples plus a leading tag byte.
        const int mask = b.add_stream(
            "<< /Type /XObject /Subtype /Image /Width 200 /Height 150 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8 /Filter /FlateDecode" +
                std::string(encoded.up_predictor ? " /DecodeParms << /Predictor 12 /Columns 200 >>"
                                                 : "") +
                " >>",
            encoded.flate);
        const int img = b.add_raw_image(fixtures::photo(200, 150, 3), "/DeviceRGB",
                                        "/SMask " + std::to_string(mask) + " 0 R");
        b.add_page(fixtures::draw_full("Im0"), {{"Im0", img}});
        b.save(dir.file("mask.pdf"));

        const auto read = open_pdf(dir.file("mask.pdf")).soft_mask(img, true);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->samples.size, (PixelSize{200, 150}));
        // Compared inside EXPECT_TRUE so that a mismatch does not print 30000 bytes of samples.
        EXPECT_TRUE(read->samples.data ==
                    resample_grey(reinterpret_cast<const unsigned char*>(alpha->data.data()),
                                  {400, 300}, {200, 150}));
    }
    // The shape survives halving: opaque inside, clear in the corners.
    const std::string halved = resample_grey(
        reinterpret_cast<const unsigned char*>(ellipse.data.data()), {400, 300}, {200, 150});
    // Row 75, column 100 is the centre of the 200 x 150 result. The cast matters where char is
    // signed, as 255 would read as -1.
    EXPECT_EQ(static_cast<unsigned char>(halved[75 * 200 + 100]), 255);
    EXPECT_EQ(static_cast<unsigned char>(halved[0]), 0);
}

TEST(SoftMask, TargetNeverEnlargesTheMask) {
    // Width and height are capped separately: in the last case min(2000, 1240) by min(400, 885)
    // gives 1240 x 400, so the mask's proportions can change but neither side grows.
    EXPECT_EQ(soft_mask_target({1400, 1000}, {1240, 885}), (PixelSize{1240, 885}));
    EXPECT_EQ(soft_mask_target({700, 500}, {1240, 885}), (PixelSize{700, 500}));
    EXPECT_EQ(soft_mask_target({2000, 400}, {1240, 885}), (PixelSize{1240, 400}));
}
