// Builds small PDF files with MuPDF inside the tests, each showing one kind of image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

// Raw 8-bit samples, interleaved, `channels` per pixel.
struct Samples {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string data;
};

// A smooth, photo-like picture with some texture: lossless coding keeps it large, JPEG
// makes it much smaller at high fidelity.
Samples photo(int width, int height, int channels, unsigned seed = 1);
// Encodes samples as a JPEG file (grey, RGB or CMYK by channel count).
std::string encode_jpeg(const Samples& samples, int quality = 95);
// Removes the Adobe APP14 marker from a JPEG file.
std::string without_adobe_marker(const std::string& jpeg);
// Encodes samples as a PNG file.
std::string encode_png(const Samples& samples);
// Encodes samples as a JPEG 2000 codestream; with four channels, the fourth is alpha.
std::string encode_jpx(const Samples& samples, int quality = 90);
// A grey shape for masks: opaque in an ellipse, transparent outside, a soft edge between.
Samples ellipse_alpha(int width, int height);

using XObjects = std::vector<std::pair<std::string, int>>; // resource name, object number

// Writes a PDF with MuPDF: streams and dictionaries in PDF syntax, then pages.
class PdfBuilder {
public:
    PdfBuilder();
    ~PdfBuilder();
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    // A stream object: `dict` in PDF syntax (may name earlier objects as "N 0 R"),
    // `data` stored exactly as given. Returns its object number.
    int add_stream(const std::string& dict, const std::string& data);
    // An image XObject of raw samples (stored uncompressed; the save compresses it).
    int add_raw_image(const Samples& s, const std::string& colour_space,
                      const std::string& extra_dict = "");
    // An image XObject holding a JPEG as stored.
    int add_jpeg_image(const std::string& jpeg, int width, int height,
                       const std::string& colour_space, const std::string& extra_dict = "");
    // A form XObject drawing `content` with the given XObjects in its resources.
    int add_form(const std::string& content, const XObjects& xobjects);
    // Adds an XObject entry to an existing form's resources (to make cycles).
    void add_to_form(int form, const std::string& name, int object_number);
    // A page of `width` × `height` points drawing `content`.
    void add_page(const std::string& content, const XObjects& xobjects, double width = 595,
                  double height = 842);
    // An object in PDF syntax (may name others as "N 0 R"); returns its number. Objects that
    // refer to each other are made as "null" first and set later.
    int add_object(const std::string& syntax);
    void set_object(int object_number, const std::string& syntax);
    int page_object(int page_index);
    // Sets one entry of a page, of the catalog or of the trailer, given in PDF syntax.
    void set_page_entry(int page_index, const std::string& key, const std::string& syntax);
    void set_catalog_entry(const std::string& key, const std::string& syntax);
    void set_trailer_entry(const std::string& key, const std::string& syntax);
    // Writes the file; with a user password, encrypted with AES-128.
    void save(const std::string& path, const std::string& user_password = "");
    enum class Cipher { Rc4_128, Aes128, Aes256 };
    // Writes the file encrypted with `cipher`; an empty user password gives a file that
    // opens without one (only the owner password is set).
    void save_encrypted(const std::string& path, Cipher cipher, const std::string& user_password,
                        const std::string& owner_password);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Content that draws `name` over the whole of a width × height page.
std::string draw_full(const std::string& name, double width = 595, double height = 842);

// Packs samples at 1, 2 or 4 bits per sample (row-padded to bytes), or widens to 16.
std::string pack_bits(const Samples& s, int bits);
// A grey image of `width` × `height` with 256 steps (for masks and palettes).
Samples gradient(int width, int height);

// One page whose whole area shows one image of a given kind: the kinds a PDF stores
// images in, each with its own rules for colours.
enum class ImageKind {
    RgbFlate,
    GreyFlate,
    CmykFlate,
    RgbJpeg,
    GreyJpeg,
    CmykJpeg,
    CmykJpegInverted, // Adobe-style CMYK JPEG drawn with /Decode [1 0 1 0 1 0 1 0]
    RgbDecodeInverted,
    Indexed,
    Bilevel,
    Rgb16,
    Stencil,
    SoftMask,
    ColourKeyMask,
    Separation,
    CmykJpegWithoutMarker, // CMYK JPEG stored as is, without the Adobe marker
    CmykDecodeInverted,    // raw CMYK drawn with /Decode [1 0 1 0 1 0 1 0]
    CmykIcc,               // raw CMYK under an ICC profile readers apply
    RgbIcc,                // raw RGB under a wide-gamut ICC profile
    SeparationCmyk,        // spot colour whose alternate space is CMYK
    DeviceN,               // two colorants, CMYK alternate, PostScript tint transform
    Lab,
    SoftMaskDecode, // its soft mask inverted by /Decode [1 0]
    SoftMaskJpeg,   // a stored JPEG with a soft mask
    MatteSoftMask,  // colours pre-blended with the /Matte colour of its soft mask
    JpxAlphaInData, // JPEG 2000 carrying its alpha, /SMaskInData 1
};
struct ImageKindInfo {
    ImageKind kind;
    const char* name;
    bool photographic;       // recompression must keep high fidelity
    bool replaceable;        // the pass should put a JPEG in its place
    int jpeg_components = 0; // of the replacing JPEG, where it matters (CMYK: 4)
    // Poppler 22 draws the stored image wrongly (JPEG 2000 with its alpha inside), so the
    // output is held to how MuPDF draws the input.
    bool poppler_misdraws_input = false;
};
const std::vector<ImageKindInfo>& image_kinds();
void image_kind_page(const std::string& path, ImageKind kind);

// Named fixtures. Each writes one file to `path`.
void photo_page(const std::string& path, int width = 1600, int height = 1200);
void pages_sharing_image(const std::string& path, int pages);
void empty_document(const std::string& path);
void encrypted_document(const std::string& path);
// Pages of grey noise images, each image its own: JPEG cannot shrink noise, so the strongest
// setting of the target ladder leaves about 130 KB per image (a 0.5 MB target is missed from
// five images on).
void noise_pages(const std::string& path, int pages, int images_per_page = 1);
// The same with a number of images for each page, so pages can differ in size.
void noise_pages(const std::string& path, const std::vector<int>& images_on_each_page);
// Image A on pages 1 and 3, image B only inside a form on page 2 (nested two deep), a
// form cycle on page 3, an inline image on page 4. Returns {A, B}.
std::pair<int, int> image_walk_document(const std::string& path);
// `pages` pages that each look different: a bar whose place and shade follow the page
// number, and with `image_size` > 0 an RGB picture of that many pixels square of its own.
void numbered_pages(const std::string& path, int pages, int image_size = 0);

// Three letter-size pages carrying what a split must keep, each with appearance streams:
// page 1: text field "name" (Ada Lovelace), check box "agree" (on), the first widget of
//   field "addr" (1 Main St), links to page 3 (explicit), to https://example.org/ and to
//   page 2 (named "details"), a comment with its popup, a link to a web page;
// page 2: the second "addr" widget, a link to page 1, a link to page 3 (named /chapter3),
//   a square, the same web link as on page 1 (an object of its own);
// page 3: a free-text comment, a stamp, a file attachment.
// Outline: "Part A" (page 1) with "Intro" (page 1) and "Details" (page 2), "Appendix"
// (page 3), "Website" (a web address). Page labels i, ii, A-1; title, author, XMP, /Lang,
// viewer preferences.
void annotated_document(const std::string& path);

// One outline entry, given in reading order: `level` 1 at the top, `page` 1-based, 0 for an
// entry without a destination.
struct OutlineSpec {
    int level = 1;
    std::string title;
    int page = 0;
};
// Pages as numbered_pages draws them, page i with a picture of image_sizes[i] pixels square
// where that is above 0, and on each page but the last a link to the next; with `outline`.
void outlined_pages(const std::string& path, const std::vector<int>& image_sizes,
                    const std::vector<OutlineSpec>& outline);

} // namespace fixtures
