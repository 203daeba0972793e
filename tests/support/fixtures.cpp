/*
 * Builds PDF files for tests out of computed pixels and hand-written PDF syntax. Pixel generators
 * fill Samples from fixed formulas and seeds, libvips turns them into JPEG, PNG or JPEG 2000 where
 * a case wants that, and PdfBuilder puts the bytes into a MuPDF document held in memory. Each add
 * method returns an object number, which callers write into later syntax as "N 0 R". Objects that
 * point at one another are first added as null to obtain their numbers and then filled with
 * set_object. Page entries can be set once the page exists, and the file is written by save or
 * save_encrypted at the end.
 */
#include "fixtures.h"

#include "pdf/mupdf.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fixtures {

namespace {

// libvips must be initialised before its first use, and once per process. The encoders reach it
// through to_vips, which calls this first, so no test has to set anything up.
void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] { VIPS_INIT("folvane-tests"); });
}

// Returns a new image that the caller must release with g_object_unref. The samples are copied, so
// `s` may go away while the image is still in use.
VipsImage* to_vips(const Samples& s) {
    ensure_vips();
    VipsImage* image = vips_image_new_from_memory_copy(s.data.data(), s.data.size(), s.width,
                                                       s.height, s.channels, VIPS_FORMAT_UCHAR);
    if (!image)
        throw std::runtime_error("vips cannot wrap samples");
    // The raw bytes carry no meaning of their own, so the channel count decides it: 4 is CMYK and
    // 1 is grey, while other counts keep what vips assigned. The savers go by this type, and
    // encode_jpx overrides it for colour with alpha.
    if (s.channels == 4)
        image->Type = VIPS_INTERPRETATION_CMYK;
    else if (s.channels == 1)
        image->Type = VIPS_INTERPRETATION_B_W;
    return image;
}

// The dictionary of an image XObject of width × height; `rest` holds the other entries.
std::string image_dict(int width, int height, const std::string& rest) {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) + " " + rest + " >>";
}

// Takes ownership of a buffer that a vips saver allocated. Such memory comes from GLib, hence
// g_free and not free or delete.
std::string take(void* buffer, size_t length) {
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// An ICC profile that Ghostscript installs, which the tests need anyway.
std::string read_icc_profile(const std::string& name) {
    const std::string path = "/usr/share/color/icc/ghostscript/" + name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An existing but empty file leaves `in` in a good state, so the emptiness of what was read is
    // tested separately.
    if (!in || bytes.str().empty())
        throw std::runtime_error("ICC profile " + path + " not found: install ghostscript");
    return bytes.str();
}

} // namespace

// Smooth waves plus slight noise, stored row by row with interleaved channels: channel c of pixel
// (x, y) is at (y * width + x) * channels + c. The result depends on the arguments alone, so two
// calls with the same ones give equal bytes and another seed gives another picture.
Samples photo(int width, int height, int channels, unsigned seed) {
    Samples s{width, height, channels, std::string()};
    s.data.resize(static_cast<size_t>(width) * height * channels);
    // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on; a signed
    // state would overflow with undefined behaviour.
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top byte modulo 9, less 4, gives -4 to 4. It is drawn once per pixel and shared
            // by its channels, so the noise changes brightness more than hue.
            const int noise = static_cast<int>((state >> 24) % 9) - 4;
            for (int c = 0; c < channels; ++c) {
                const double fx = static_cast<double>(x) / width,
                             fy = static_cast<double>(y) / height;
                // The channel number shifts the phase of both waves, so the channels differ from
                // one another and a swapped or dropped channel changes the picture.
                double v =
                    128 + 90 * std::sin(6.0 * fx + 2.0 * c + seed) * std::cos(4.0 * fy - 1.5 * c);
                v += 20 * std::sin((x + y * (c + 1)) * 0.05);
                v += noise;
                // The terms reach at most 128 ± (90 + 20 + 4), that is 14 to 242, so the clamp
                // does nothing with these amplitudes; it matters if one is raised, since the cast
                // to char would wrap.
                s.data[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<char>(std::lround(std::fmin(255, std::fmax(0, v))));
            }
        }
    }
    return s;
}

// Four channels are encoded as CMYK and one as grey, by the type to_vips sets. Throws if the
// encoder fails.
std::string encode_jpeg(const Samples& s, int quality) {
    VipsImage* image = to_vips(s);
    void* buffer = nullptr;
    size_t length = 0;
    int rc = vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, nullptr);
    // Released before the result is checked, so the failing path does not leak the image.
    g_object_unref(image);
    if (rc != 0)
        throw std::runtime_error("vips cannot encode JPEG");
    return take(buffer, length);
}

// Copies the JPEG without its APP14 segments (marker FF EE), the ones in which Adobe's colour
// transform flag lives. Nothing is decoded again, so the compressed samples stay bit for bit the
// same. `byte` uses at(), so data that ends before a scan starts raises std::out_of_range instead
// of being read past its end.
std::string without_adobe_marker(const std::string& jpeg) {
    const auto byte = [&jpeg](size_t i) { return static_cast<unsigned char>(jpeg.at(i)); };
    std::string out = jpeg.substr(0, 2);
    size_t at = 2;
    // Marker segments up to the first scan, each with its length after the marker.
    while (byte(at + 1) != 0xDA) {
        // The big-endian length counts its own two bytes but not the two marker bytes. A segment
        // with length bytes 00 0E therefore spans 2 + 14 = 16 bytes from `at`.
        const size_t length = (static_cast<size_t>(byte(at + 2)) << 8) | byte(at + 3);
        if (byte(at + 1) != 0xEE)
            out += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    // From the start-of-scan marker on, the rest is taken whole: entropy-coded data has no segment
    // lengths to walk by.
    return out + jpeg.substr(at);
}

std::string encode_png(const Samples& s) {
    VipsImage* image = to_vips(s);
    void* buffer = nullptr;
    size_t length = 0;
    int rc = vips_pngsave_buffer(image, &buffer, &length, nullptr);
    g_object_unref(image);
    if (rc != 0)
        throw std::runtime_error("vips cannot encode PNG");
    return take(buffer, length);
}

std::string encode_jpx(const Samples& s, int quality) {
    VipsImage* image = to_vips(s);
    // Four channels are colour and alpha here, not CMYK.
    if (s.channels == 4)
        image->Type = VIPS_INTERPRETATION_sRGB;
    void* buffer = nullptr;
    size_t length = 0;
    int rc = vips_jp2ksave_buffer(image, &buffer, &length, "Q", quality, nullptr);
    g_object_unref(image);
    if (rc != 0)
        throw std::runtime_error("vips cannot encode JPEG 2000");
    return take(buffer, length);
}

// One channel holding an opaque ellipse with a soft edge on a transparent ground, centred, with
// half-axes of 0.4 of the width and height.
Samples ellipse_alpha(int width, int height) {
    Samples s{width, height, 1, std::string()};
    s.data.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = (x - width / 2.0) / (width * 0.4),
                         dy = (y - height / 2.0) / (height * 0.4);
            const double r = std::sqrt(dx * dx + dy * dy);
            // `r` is 1 on the ellipse itself. Alpha is full up to r = 0.9, about half at r = 1 and
            // zero from r = 1.1, so the mask has partial values as well as 0 and 255. The soft
            // edge ends at 0.44 of the width from the centre, which leaves the image borders fully
            // transparent.
            const double a = std::fmin(1, std::fmax(0, (1.1 - r) / 0.2));
            s.data[static_cast<size_t>(y) * width + x] = static_cast<char>(std::lround(255 * a));
        }
    return s;
}

// Owns the MuPDF context and the document made in it, and turns PDF syntax into objects. Objects
// returned by its methods are owned by the caller, who must drop them.
struct PdfBuilder::Impl {
    folvane::ContextPtr ctx = folvane::new_context();
    pdf_document* doc = nullptr;
    // The document must be dropped while its context still lives. This body runs before the
    // members are destroyed, so `ctx` is still valid here.
    ~Impl() {
        if (doc)
            pdf_drop_document(ctx.get(), doc);
    }

    // Reads the first object in `source`. The document is passed along so that references inside a
    // dictionary or array, such as "5 0 R", are bound to it.
    pdf_obj* parse(const std::string& source) {
        fz_context* c = ctx.get();
        pdf_obj* obj = nullptr;
        fz_stream* stm = nullptr;
        pdf_lexbuf lexbuf;
        pdf_lexbuf_init(c, &lexbuf, PDF_LEXBUF_SMALL);
        folvane::guarded(
            c,
            [&] {
                // The stream reads straight from the memory of `source` without copying it, so it
                // has to be dropped before `source` goes; the cleanup below does that.
                stm = fz_open_memory(c, reinterpret_cast<const unsigned char*>(source.data()),
                                     source.size());
                obj = pdf_parse_stm_obj(c, doc, stm, &lexbuf);
            },
            [&] {
                fz_drop_stream(c, stm);
                pdf_lexbuf_fin(c, &lexbuf);
            });
        return obj;
    }

    // Any value, a bare reference "N 0 R" too (which the parser alone reads as a number).
    pdf_obj* parse_value(const std::string& source) {
        fz_context* c = ctx.get();
        // Inside an array the parser does recognise "5 0 R" as one reference, so the value is
        // wrapped in brackets and taken out again as element 0. Should `source` hold several
        // values, the first one counts.
        pdf_obj* array = parse("[" + source + "]");
        pdf_obj* value = nullptr;
        // pdf_array_get lends its result, so the element needs a reference of its own before the
        // array that holds it is dropped.
        folvane::guarded(
            c, [&] { value = pdf_keep_obj(c, pdf_array_get(c, array, 0)); },
            [&] { pdf_drop_obj(c, array); });
        return value;
    }

    // Builds a /Resources dictionary that maps each name to a reference to its object number.
    pdf_obj* resources(const XObjects& xobjects) {
        fz_context* c = ctx.get();
        pdf_obj* res = nullptr;
        folvane::guarded(c, [&] {
            res = pdf_new_dict(c, doc, 2);
            // The /XObject dictionary is created even for an empty list. add_to_form depends on
            // that: it looks the dictionary up in a finished form and puts a new entry into it.
            // The 2 and 4 are initial capacities, not limits.
            pdf_obj* xdict = pdf_dict_put_dict(c, res, PDF_NAME(XObject), 4);
            for (const auto& entry : xobjects)
                pdf_dict_puts_drop(c, xdict, entry.first.c_str(),
                                   pdf_new_indirect(c, doc, entry.second, 0));
        });
        return res;
    }
};

PdfBuilder::PdfBuilder() : impl_(std::make_unique<Impl>()) {
    fz_context* c = impl_->ctx.get();
    folvane::guarded(c, [&] { impl_->doc = pdf_create_document(c); });
}

// Defined here and not in the class, because destroying the unique_ptr needs the complete type
// Impl.
PdfBuilder::~PdfBuilder() = default;

// Adds a stream object and returns its number. `data` must already be encoded as the /Filter in
// `dict` says, or be plain if there is none.
int PdfBuilder::add_stream(const std::string& dict, const std::string& data) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* d = impl_->parse(dict);
    pdf_obj* ref = nullptr;
    fz_buffer* buf = nullptr;
    folvane::guarded(
        c,
        [&] {
            buf = fz_new_buffer_from_copied_data(
                c, reinterpret_cast<const unsigned char*>(data.data()), data.size());
            // "compressed" keeps the data and the dictionary's filters exactly as given.
            ref = pdf_add_stream(c, impl_->doc, buf, d, 1);
        },
        [&] {
            fz_drop_buffer(c, buf);
            pdf_drop_obj(c, d);
        });
    // The number outlives the reference: the document keeps the object, so the local reference can
    // be dropped and the caller goes on with the number.
    int num = pdf_to_num(c, ref);
    pdf_drop_obj(c, ref);
    return num;
}

// Stores 8-bit samples without a filter. `colour_space` is PDF syntax and must have as many
// components as `s` has channels, since a reader derives the row length from it. `extra_dict` goes
// into the image dictionary as written, for entries such as /Decode or /SMask.
int PdfBuilder::add_raw_image(const Samples& s, const std::string& colour_space,
                              const std::string& extra_dict) {
    return add_stream(
        image_dict(s.width, s.height,
                   "/ColorSpace " + colour_space + " /BitsPerComponent 8 " + extra_dict),
        s.data);
}

// Embeds finished JPEG data. `width` and `height` go into the dictionary unchecked, so the caller
// has to pass the size the JPEG really has.
int PdfBuilder::add_jpeg_image(const std::string& jpeg, int width, int height,
                               const std::string& colour_space, const std::string& extra_dict) {
    return add_stream(image_dict(width, height,
                                 "/ColorSpace " + colour_space +
                                     " /BitsPerComponent 8 /Filter /DCTDecode " + extra_dict),
                      jpeg);
}

// Makes a form XObject that draws `content`. The names used there must be keys of `xobjects`,
// unless add_to_form supplies them later.
int PdfBuilder::add_form(const std::string& content, const XObjects& xobjects) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* res = impl_->resources(xobjects);
    // The bounding box is an A4 page in points and clips whatever the form draws beyond it.
    pdf_obj* dict = impl_->parse("<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] >>");
    pdf_obj* ref = nullptr;
    fz_buffer* buf = nullptr;
    folvane::guarded(
        c,
        [&] {
            pdf_dict_put(c, dict, PDF_NAME(Resources), res);
            buf = fz_new_buffer_from_copied_data(
                c, reinterpret_cast<const unsigned char*>(content.data()), content.size());
            // The last argument is 0 here, unlike in add_stream: the content is plain text and no
            // filter in the dictionary describes it.
            ref = pdf_add_stream(c, impl_->doc, buf, dict, 0);
        },
        [&] {
            fz_drop_buffer(c, buf);
            pdf_drop_obj(c, dict);
            pdf_drop_obj(c, res);
        });
    int num = pdf_to_num(c, ref);
    pdf_drop_obj(c, ref);
    return num;
}

// Gives an existing form one more XObject under `name`. This is how a cycle is closed: a form's
// number is known after add_form, so the first form of a ring cannot name the last one when it is
// made. `form` must come from add_form, which guarantees the /Resources /XObject path looked up
// below.
void PdfBuilder::add_to_form(int form, const std::string& name, int object_number) {
    fz_context* c = impl_->ctx.get();
    pdf_document* doc = impl_->doc;
    folvane::guarded(c, [&] {
        // The loaded object is the document's own, not a copy, so the entry put into its
        // dictionary changes the form in place; dropping `f` gives up this reference and no more.
        pdf_obj* f = pdf_load_object(c, doc, form);
        pdf_obj* xdict = pdf_dict_getp(c, f, "Resources/XObject");
        pdf_dict_puts_drop(c, xdict, name.c_str(), pdf_new_indirect(c, doc, object_number, 0));
        pdf_drop_obj(c, f);
    });
}

// Appends a page of `width` × `height` points, so pages are numbered in the order of the calls,
// from 0 in page_object and set_page_entry.
void PdfBuilder::add_page(const std::string& content, const XObjects& xobjects, double width,
                          double height) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* res = impl_->resources(xobjects);
    pdf_obj* page = nullptr;
    fz_buffer* buf = nullptr;
    folvane::guarded(
        c,
        [&] {
            buf = fz_new_buffer_from_copied_data(
                c, reinterpret_cast<const unsigned char*>(content.data()), content.size());
            fz_rect box = fz_make_rect(0, 0, static_cast<float>(width), static_cast<float>(height));
            // This makes the page object but does not put it into the page tree; the insertion
            // that follows does, with -1 standing for the end.
            page = pdf_add_page(c, impl_->doc, box, 0, res, buf);
            pdf_insert_page(c, impl_->doc, -1, page);
        },
        [&] {
            pdf_drop_obj(c, page);
            fz_drop_buffer(c, buf);
            pdf_drop_obj(c, res);
        });
}

// Adds any object but a stream and returns its number. With "null" it reserves a number that other
// objects can refer to before set_object gives the content.
int PdfBuilder::add_object(const std::string& syntax) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* obj = impl_->parse(syntax);
    pdf_obj* ref = nullptr;
    folvane::guarded(
        c, [&] { ref = pdf_add_object(c, impl_->doc, obj); }, [&] { pdf_drop_obj(c, obj); });
    const int num = pdf_to_num(c, ref);
    pdf_drop_obj(c, ref);
    return num;
}

// Replaces the whole object and does not merge: entries missing from `syntax` are gone. References
// to the number stay valid and now lead to the new content.
void PdfBuilder::set_object(int object_number, const std::string& syntax) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* obj = impl_->parse(syntax);
    folvane::guarded(
        c, [&] { pdf_update_object(c, impl_->doc, object_number, obj); },
        [&] { pdf_drop_obj(c, obj); });
}

int PdfBuilder::page_object(int page_index) {
    fz_context* c = impl_->ctx.get();
    int num = 0;
    // The looked-up page object is borrowed from the document, so it is not dropped here.
    folvane::guarded(c,
                     [&] { num = pdf_to_num(c, pdf_lookup_page_obj(c, impl_->doc, page_index)); });
    return num;
}

namespace {

// Takes over the reference to `value` and drops it whether or not the insertion succeeds; the
// dictionary holds its own. An existing entry under `key` is replaced.
void put_entry(fz_context* c, pdf_obj* dict, const std::string& key, pdf_obj* value) {
    folvane::guarded(
        c, [&] { pdf_dict_puts(c, dict, key.c_str(), value); }, [&] { pdf_drop_obj(c, value); });
}

} // namespace

// Sets one entry of the page dictionary, by page index from 0. `syntax` goes through parse_value,
// so a bare reference works as well as an array or dictionary.
void PdfBuilder::set_page_entry(int page_index, const std::string& key, const std::string& syntax) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* page = nullptr;
    folvane::guarded(c, [&] { page = pdf_lookup_page_obj(c, impl_->doc, page_index); });
    put_entry(c, page, key, impl_->parse_value(syntax));
}

// The catalog is found through the trailer's /Root and borrowed, like the page above, so put_entry
// has just the new value to release.
void PdfBuilder::set_catalog_entry(const std::string& key, const std::string& syntax) {
    fz_context* c = impl_->ctx.get();
    pdf_obj* root = nullptr;
    folvane::guarded(c,
                     [&] { root = pdf_dict_get(c, pdf_trailer(c, impl_->doc), PDF_NAME(Root)); });
    put_entry(c, root, key, impl_->parse_value(syntax));
}

void PdfBuilder::set_trailer_entry(const std::string& key, const std::string& syntax) {
    fz_context* c = impl_->ctx.get();
    put_entry(c, pdf_trailer(c, impl_->doc), key, impl_->parse_value(syntax));
}

void PdfBuilder::save(const std::string& path, const std::string& user_password) {
    if (!user_password.empty()) {
        // With a password given, the file is encrypted with AES-128, and an owner password is
        // derived by a suffix so that the two passwords differ.
        save_encrypted(path, Cipher::Aes128, user_password, user_password + "-owner");
        return;
    }
    fz_context* c = impl_->ctx.get();
    pdf_write_options opts = pdf_default_write_options;
    // Asks MuPDF to deflate streams that carry no filter. The samples from add_raw_image thus end
    // up as Flate images, while JPEG and JPEG 2000 data keep the filter they came with.
    opts.do_compress = 1;
    folvane::guarded(c, [&] { pdf_save_document(c, impl_->doc, path.c_str(), &opts); });
}

// Writes an encrypted file with an explicit cipher and both passwords. The options are a fresh
// copy of the defaults, so nothing carries over to a later save.
void PdfBuilder::save_encrypted(const std::string& path, Cipher cipher,
                                const std::string& user_password,
                                const std::string& owner_password) {
    fz_context* c = impl_->ctx.get();
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    // A cipher that is neither of the two tested falls through to AES-256.
    opts.do_encrypt = cipher == Cipher::Rc4_128  ? PDF_ENCRYPT_RC4_128
                      : cipher == Cipher::Aes128 ? PDF_ENCRYPT_AES_128
                                                 : PDF_ENCRYPT_AES_256;
    // The option fields are arrays of fixed size; snprintf cuts a longer password to fit and ends
    // it with a zero byte.
    snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", user_password.c_str());
    snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s", owner_password.c_str());
    // All bits set, which grants every permission, so the passwords are the sole restriction on
    // the file.
    opts.permissions = -1;
    folvane::guarded(c, [&] { pdf_save_document(c, impl_->doc, path.c_str(), &opts); });
}

// An image XObject fills the unit square, so the matrix scales it to the wanted size with its
// corner at the origin: 595 and 842 give "q 595.000000 0 0 842.000000 0 0 cm /Im0 Do Q" for "Im0".
// The q and Q keep the scaling from affecting what follows, and a fill colour set before this text
// still applies inside it.
std::string draw_full(const std::string& name, double width, double height) {
    return "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /" + name +
           " Do Q\n";
}

void photo_page(const std::string& path, int width, int height) {
    PdfBuilder b;
    int img = b.add_raw_image(photo(width, height, 3), "/DeviceRGB");
    b.add_page(draw_full("Im0"), {{"Im0", img}});
    b.save(path);
}

// The image is added once and referred to by each page under the same name, so the file holds one
// image stream however many pages there are.
void pages_sharing_image(const std::string& path, int pages) {
    PdfBuilder b;
    int img = b.add_raw_image(photo(800, 600, 3), "/DeviceRGB");
    for (int i = 0; i < pages; ++i)
        b.add_page(draw_full("Im0"), {{"Im0", img}});
    b.save(path);
}

// Saves the document as MuPDF creates it, with no page added.
void empty_document(const std::string& path) {
    PdfBuilder b;
    b.save(path);
}

void encrypted_document(const std::string& path) {
    PdfBuilder b;
    int img = b.add_raw_image(photo(200, 150, 3), "/DeviceRGB");
    b.add_page(draw_full("Im0"), {{"Im0", img}});
    b.save(path, "secret");
}

// The same number of images on each page; the overload below does the work.
void noise_pages(const std::string& path, int pages, int images_per_page) {
    noise_pages(path, std::vector<int>(static_cast<size_t>(pages), images_per_page));
}

// Page i draws as many full-page grey images as the i-th number says, one over the other; a 0
// gives an empty page. Random bytes hardly compress, so each 600 × 850 image adds about 510,000
// bytes to the file, which makes page sizes predictable.
void noise_pages(const std::string& path, const std::vector<int>& images_on_each_page) {
    PdfBuilder b;
    // The state runs on across images and pages, so the images differ from one another, while the
    // fixed start makes the pixels the same in each run.
    unsigned state = 7;
    for (const int images : images_on_each_page) {
        XObjects xobjects;
        std::string content;
        for (int j = 0; j < images; ++j) {
            Samples s{600, 850, 1, std::string()};
            s.data.resize(static_cast<size_t>(s.width) * s.height);
            for (char& sample : s.data) {
                state = state * 1664525u + 1013904223u;
                sample = static_cast<char>(state >> 24);
            }
            const std::string name = "Im" + std::to_string(j);
            xobjects.emplace_back(name, b.add_raw_image(s, "/DeviceGray"));
            content += draw_full(name);
        }
        b.add_page(content, xobjects);
    }
    b.save(path);
}

} // namespace fixtures

namespace fixtures {

// Converts 8-bit samples to `bits` per sample in the layout of PDF image data: high bits first,
// each row starting on a byte boundary. Besides 16, `bits` must divide 8, because a byte is
// written when exactly 8 bits are gathered.
std::string pack_bits(const Samples& s, int bits) {
    std::string out;
    if (bits == 16) {
        // Writing a byte twice multiplies it by 257, which maps the full 8-bit range to the full
        // 16-bit one: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
        for (char c : s.data) {
            out.push_back(c);
            out.push_back(c);
        }
        return out;
    }
    const int per_row = s.width * s.channels;
    for (int y = 0; y < s.height; ++y) {
        unsigned acc = 0;
        int used = 0;
        for (int i = 0; i < per_row; ++i) {
            // Keeps the top bits of the sample, so 1 bit means a threshold at 128. The cast to
            // unsigned char comes first, as a negative char would be sign-extended by the shift.
            const unsigned v =
                static_cast<unsigned char>(s.data[static_cast<size_t>(y) * per_row + i]) >>
                (8 - bits);
            acc = (acc << bits) | v;
            used += bits;
            if (used == 8) {
                out.push_back(static_cast<char>(acc));
                acc = 0;
                used = 0;
            }
        }
        // Pads a row that ends inside a byte with zeros on the right. At 2 bits, a row of 200 and
        // 100 gives 3 and 1, so `acc` is binary 1101, and a shift by 4 writes 0xD0.
        if (used)
            out.push_back(static_cast<char>(acc << (8 - used)));
    }
    return out;
}

// A horizontal ramp from 0 in the first column to 255 in the last. The width must be at least 2,
// because width - 1 is the divisor.
Samples gradient(int width, int height) {
    Samples s{width, height, 1, std::string()};
    s.data.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.data[static_cast<size_t>(y) * width + x] = static_cast<char>((x * 255) / (width - 1));
    return s;
}

// The table for tests that run over all kinds. Each kind listed has its case in image_kind_page,
// and a new one needs both. Rows that give fewer values leave the remaining fields at their
// defaults. The vector is static, so the returned reference stays valid.
const std::vector<ImageKindInfo>& image_kinds() {
    static const std::vector<ImageKindInfo> kinds = {
        {ImageKind::RgbFlate, "rgb_flate", true, true},
        {ImageKind::GreyFlate, "grey_flate", true, true},
        {ImageKind::CmykFlate, "cmyk_flate", true, true, 4},
        {ImageKind::RgbJpeg, "rgb_jpeg", true, true},
        {ImageKind::GreyJpeg, "grey_jpeg", true, true},
        {ImageKind::CmykJpeg, "cmyk_jpeg", true, true, 4},
        {ImageKind::CmykJpegInverted, "cmyk_jpeg_with_decode", true, true, 4},
        {ImageKind::RgbDecodeInverted, "rgb_flate_with_decode", true, true},
        {ImageKind::Indexed, "indexed", false, true},
        {ImageKind::Bilevel, "bilevel", false, false},
        {ImageKind::Rgb16, "rgb_16bit", true, true},
        {ImageKind::Stencil, "stencil_mask", false, false},
        {ImageKind::SoftMask, "soft_mask", true, true},
        {ImageKind::ColourKeyMask, "colour_key_mask", false, false},
        {ImageKind::Separation, "separation", true, true},
        {ImageKind::CmykJpegWithoutMarker, "cmyk_jpeg_without_marker", true, true, 4},
        {ImageKind::CmykDecodeInverted, "cmyk_flate_with_decode", true, true, 4},
        {ImageKind::CmykIcc, "cmyk_icc", true, true, 4},
        {ImageKind::RgbIcc, "rgb_icc", true, true, 3},
        {ImageKind::SeparationCmyk, "separation_cmyk", true, true, 4},
        {ImageKind::DeviceN, "devicen", true, true, 4},
        // MuPDF here has no faithful conversion from Lab, so it stays as stored.
        {ImageKind::Lab, "lab", true, false},
        {ImageKind::SoftMaskDecode, "soft_mask_with_decode", true, true},
        {ImageKind::SoftMaskJpeg, "soft_mask_jpeg", true, true},
        {ImageKind::MatteSoftMask, "matte_soft_mask", true, true},
        {ImageKind::JpxAlphaInData, "jpx_alpha_in_data", true, true, 0, true},
    };
    return kinds;
}

// Writes one page with a single image of the given kind, drawn over the page as "Im0". The cases
// set `img` and may put something in front of `content`. The switch has no default, so a kind
// without a case would leave `img` at 0, which names no image. Kinds with transparency first paint
// a plain colour over the page, so that a lost or altered mask changes what is seen.
void image_kind_page(const std::string& path, ImageKind kind) {
    constexpr int W = 1400, H = 1000;
    PdfBuilder b;
    int img = 0;
    std::string content = draw_full("Im0");
    switch (kind) {
    case ImageKind::RgbFlate:
        img = b.add_raw_image(photo(W, H, 3), "/DeviceRGB");
        break;
    case ImageKind::GreyFlate:
        img = b.add_raw_image(photo(W, H, 1), "/DeviceGray");
        break;
    case ImageKind::CmykFlate:
        img = b.add_raw_image(photo(W, H, 4), "/DeviceCMYK");
        break;
    case ImageKind::RgbJpeg:
        img = b.add_jpeg_image(encode_jpeg(photo(W, H, 3), 97), W, H, "/DeviceRGB");
        break;
    case ImageKind::GreyJpeg:
        img = b.add_jpeg_image(encode_jpeg(photo(W, H, 1), 97), W, H, "/DeviceGray");
        break;
    case ImageKind::CmykJpeg:
        img = b.add_jpeg_image(encode_jpeg(photo(W, H, 4), 97), W, H, "/DeviceCMYK");
        break;
    // The same data as CmykJpeg, but /Decode flips each ink, so the page shows the negative; a
    // conversion that drops the array would show the positive.
    case ImageKind::CmykJpegInverted:
        img = b.add_jpeg_image(encode_jpeg(photo(W, H, 4), 97), W, H, "/DeviceCMYK",
                               "/Decode [1 0 1 0 1 0 1 0]");
        break;
    case ImageKind::RgbDecodeInverted:
        img = b.add_raw_image(photo(W, H, 3), "/DeviceRGB", "/Decode [1 0 1 0 1 0]");
        break;
    // Entry i is (i, 255 - i, 3i mod 256), so entry 100 is (100, 155, 44). Neighbouring entries
    // can lie far apart in blue, 255 at entry 85 and 2 at entry 86, so treating the indices as
    // shades gives visibly wrong colours.
    case ImageKind::Indexed: {
        std::string palette;
        for (int i = 0; i < 256; ++i) {
            palette.push_back(static_cast<char>(i));
            palette.push_back(static_cast<char>(255 - i));
            palette.push_back(static_cast<char>((i * 3) % 256));
        }
        int lookup = b.add_stream("<< >>", palette);
        // The 255 is the highest index, not the number of entries, and goes with the 256 × 3 bytes
        // of the lookup stream.
        img = b.add_raw_image(photo(W, H, 1),
                              "[/Indexed /DeviceRGB 255 " + std::to_string(lookup) + " 0 R]");
        break;
    }
    case ImageKind::Bilevel: {
        Samples s = photo(W, H, 1);
        img = b.add_stream(image_dict(W, H, "/ColorSpace /DeviceGray /BitsPerComponent 1"),
                           pack_bits(s, 1));
        break;
    }
    case ImageKind::Rgb16: {
        Samples s = photo(W, H, 3);
        img = b.add_stream(image_dict(W, H, "/ColorSpace /DeviceRGB /BitsPerComponent 16"),
                           pack_bits(s, 16));
        break;
    }
    case ImageKind::Stencil: {
        Samples s = photo(W, H, 1);
        img =
            b.add_stream(image_dict(W, H, "/ImageMask true /BitsPerComponent 1"), pack_bits(s, 1));
        // A stencil has no colours of its own: its 0 bits, here the samples below 128, are painted
        // in the current fill colour. The colour therefore has to be set before the image is
        // drawn.
        content = "0.8 0.1 0.1 rg " + content;
        break;
    }
    case ImageKind::SoftMask: {
        int mask = b.add_raw_image(gradient(W, H), "/DeviceGray");
        img = b.add_raw_image(photo(W, H, 3), "/DeviceRGB",
                              "/SMask " + std::to_string(mask) + " 0 R");
        // The mask runs from transparent at the left to opaque at the right, so blue shows at the
        // left and fades out across the page.
        content = "0 0 1 rg 0 0 595 842 re f " + content;
        break;
    }
    case ImageKind::ColourKeyMask:
        // Pixels whose red is 0 to 120 are left out, whatever their green and blue; a red of 121
        // is painted. Lossy compression or resampling would move pixels across that limit, and the
        // green backdrop makes this visible.
        img = b.add_raw_image(photo(W, H, 3), "/DeviceRGB", "/Mask [0 120 0 255 0 255]");
        content = "0 1 0 rg 0 0 595 842 re f " + content;
        break;
    case ImageKind::Separation: {
        // Tint 0 is white and tint 1 is (0.1, 0.3, 0.8). With exponent 1 the function is linear,
        // so tint 0.5 gives (0.55, 0.65, 0.9).
        img =
            b.add_raw_image(photo(W, H, 1), "[/Separation /Spot /DeviceRGB << /FunctionType 2 "
                                            "/Domain [0 1] /C0 [1 1 1] /C1 [0.1 0.3 0.8] /N 1 >>]");
        break;
    }
    case ImageKind::CmykJpegWithoutMarker: {
        // Without the marker, decoders take the samples as stored: plain ink values.
        Samples inverted = photo(W, H, 4);
        // The encoder stores CMYK inverted, as goes with the Adobe marker. Inverting beforehand
        // cancels that: ink 200 becomes 55 here and is stored as about 200.
        for (char& c : inverted.data)
            c = static_cast<char>(255 - static_cast<unsigned char>(c));
        img =
            b.add_jpeg_image(without_adobe_marker(encode_jpeg(inverted, 97)), W, H, "/DeviceCMYK");
        break;
    }
    case ImageKind::CmykDecodeInverted:
        img = b.add_raw_image(photo(W, H, 4), "/DeviceCMYK", "/Decode [1 0 1 0 1 0 1 0]");
        break;
    case ImageKind::CmykIcc:
    case ImageKind::RgbIcc: {
        const bool cmyk = kind == ImageKind::CmykIcc;
        // Profiles that differ from the readers' defaults, so a lost profile shows.
        const std::string profile = read_icc_profile(cmyk ? "ps_cmyk.icc" : "a98.icc");
        // /N must equal the number of channels in the image that uses the profile, hence the same
        // `cmyk` choice here and in photo below.
        const int icc = b.add_stream(cmyk ? "<< /N 4 >>" : "<< /N 3 >>", profile);
        img = b.add_raw_image(photo(W, H, cmyk ? 4 : 3),
                              "[/ICCBased " + std::to_string(icc) + " 0 R]");
        break;
    }
    case ImageKind::SeparationCmyk:
        img = b.add_raw_image(photo(W, H, 1),
                              "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] "
                              "/C0 [0 0 0 0] /C1 [0.9 0.2 0.1 0.05] /N 1 >>]");
        break;
    // The function starts with a and b on the stack, b on top. The first part leaves a, 0.9b,
    // 0.3b; the roll brings a to the top; the rest turns it into 0.6a and 0.1a. For a = 0.5 and b
    // = 1 the result is cyan 0.9, magenta 0.3, yellow 0.3, black 0.05.
    case ImageKind::DeviceN: {
        // (a, b) gives cyan 0.9b, magenta 0.3b, yellow 0.6a, black 0.1a.
        const int tint =
            b.add_stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>",
                         "{ dup 0.9 mul exch 0.3 mul 3 -1 roll dup 0.6 mul exch 0.1 mul }");
        // Two channels per pixel, in the order of the names: the first is the tint of /Orange, a
        // in the function, and the second that of /Green, b.
        img = b.add_raw_image(photo(W, H, 2), "[/DeviceN [/Orange /Green] /DeviceCMYK " +
                                                  std::to_string(tint) + " 0 R]");
        break;
    }
    case ImageKind::SoftMaskDecode:
    case ImageKind::SoftMaskJpeg: {
        const bool inverted = kind == ImageKind::SoftMaskDecode;
        Samples alpha = ellipse_alpha(W, H);
        // The mask is stored inverted and /Decode [1 0] turns it back, so the ellipse stays opaque
        // inside: alpha 200 is stored as 55 and read as 200. A reader that ignores the array would
        // show the surroundings instead of the ellipse.
        if (inverted)
            for (char& c : alpha.data)
                c = static_cast<char>(255 - static_cast<unsigned char>(c));
        const int mask = b.add_raw_image(alpha, "/DeviceGray", inverted ? "/Decode [1 0]" : "");
        const std::string smask = "/SMask " + std::to_string(mask) + " 0 R";
        img = inverted
                  ? b.add_raw_image(photo(W, H, 3), "/DeviceRGB", smask)
                  : b.add_jpeg_image(encode_jpeg(photo(W, H, 3), 97), W, H, "/DeviceRGB", smask);
        content = "0 0 1 rg 0 0 595 842 re f " + content;
        break;
    }
    case ImageKind::MatteSoftMask: {
        // Stored colour = matte + alpha × (colour − matte), with an orange matte.
        const double matte[3] = {1.0, 0.6, 0.2};
        const Samples alpha = ellipse_alpha(W, H);
        Samples colour = photo(W, H, 3);
        // The mask has one sample for three colour bytes, hence i / 3 for the pixel and i % 3 for
        // the component. Where alpha is 0 the matte itself is stored, (255, 153, 51); where it is
        // 1 the colour is unchanged. The result lies between matte and colour, so it cannot leave
        // 0 to 255.
        for (size_t i = 0; i < colour.data.size(); ++i) {
            const double a = static_cast<unsigned char>(alpha.data[i / 3]) / 255.0;
            const double m = 255 * matte[i % 3];
            const double c = static_cast<unsigned char>(colour.data[i]);
            colour.data[i] = static_cast<char>(std::lround(m + a * (c - m)));
        }
        // These numbers must equal `matte` above, since a reader uses them to undo the blending.
        // /Matte also requires the mask to have the same size as its image, which W and H ensure.
        const int mask = b.add_raw_image(alpha, "/DeviceGray", "/Matte [1 0.6 0.2]");
        img = b.add_raw_image(colour, "/DeviceRGB", "/SMask " + std::to_string(mask) + " 0 R");
        content = "0 0 1 rg 0 0 595 842 re f " + content;
        break;
    }
    case ImageKind::JpxAlphaInData: {
        const Samples colour = photo(W, H, 3), alpha = ellipse_alpha(W, H);
        Samples rgba{W, H, 4, std::string(static_cast<size_t>(W) * H * 4, '\0')};
        // Interleaves three colour bytes and one alpha byte per pixel: for p = 2, colour bytes 6
        // to 8 go to 8 to 10 and the alpha goes to 11.
        for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p) {
            rgba.data.replace(p * 4, 3, colour.data, p * 3, 3);
            rgba.data[p * 4 + 3] = alpha.data[p];
        }
        // /SMaskInData 1 says that the alpha channel inside the JPEG 2000 data is the soft mask,
        // so there is no separate /SMask object.
        img = b.add_stream(image_dict(W, H,
                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                      "/Filter /JPXDecode /SMaskInData 1"),
                           encode_jpx(rgba));
        content = "0 0 1 rg 0 0 595 842 re f " + content;
        break;
    }
    case ImageKind::Lab:
        img = b.add_raw_image(
            photo(W, H, 3), "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]");
        break;
    }
    b.add_page(content, {{"Im0", img}});
    b.save(path);
}

// Four pages for code that walks resources to find images: A drawn directly, B inside two nested
// forms, A again next to two forms that draw each other, and an inline image, which has no object
// number. Returns the object numbers of A and B, in that order.
std::pair<int, int> image_walk_document(const std::string& path) {
    PdfBuilder b;
    int a = b.add_raw_image(photo(300, 200, 3, 1), "/DeviceRGB");
    int bimg = b.add_raw_image(photo(300, 200, 3, 2), "/DeviceRGB");
    int inner = b.add_form(draw_full("ImB"), {{"ImB", bimg}});
    int outer = b.add_form("/Inner Do\n", {{"Inner", inner}});
    // The form draws /Fa before that name exists in its resources. add_to_form supplies it once
    // `cycle2` has a number, and that closes the loop.
    int cycle1 = b.add_form("/Fa Do\n", {});
    int cycle2 = b.add_form("/Fb Do\n", {{"Fb", cycle1}});
    b.add_to_form(cycle1, "Fa", cycle2);
    b.add_page(draw_full("ImA"), {{"ImA", a}});
    b.add_page("/Outer Do\n", {{"Outer", outer}});
    b.add_page(draw_full("ImA") + "/Cyc Do\n", {{"ImA", a}, {"Cyc", cycle1}});
    static const char inline_image[] = "q 100 0 0 100 0 0 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID "
                                       "\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff EI Q\n";
    // The length is given explicitly because the pixel data contains zero bytes, at which a string
    // made from the pointer alone would end. The - 1 leaves out the terminator of the literal.
    b.add_page(std::string(inline_image, sizeof inline_image - 1), {});
    b.save(path);
    return {a, bimg};
}

// Pages that can be told apart by their drawing: a bar whose grey repeats after 10 pages and whose
// left edge moves by 37 points modulo 400. Page index 1 has grey 0.1 at x = 57, and index 11 the
// same grey at x = 27. With an `image_size` above 0, each page also gets its own photo, seeded by
// its index.
void numbered_pages(const std::string& path, int pages, int image_size) {
    PdfBuilder b;
    for (int i = 0; i < pages; ++i) {
        std::string content = "q " + std::to_string((i % 10) / 10.0) + " g " +
                              std::to_string(20 + (i * 37) % 400) + " 100 80 600 re f Q\n";
        XObjects xobjects;
        if (image_size > 0) {
            const int img = b.add_raw_image(photo(image_size, image_size, 3, i + 1), "/DeviceRGB");
            content += "q 200 0 0 200 300 40 cm /Im0 Do Q\n";
            xobjects.push_back({"Im0", img});
        }
        b.add_page(content, xobjects);
    }
    b.save(path);
}

// Three pages with form fields, links, markup annotations, an attachment, an outline, page labels
// and metadata, tied together by references within the document. The pages are added first,
// because links and widgets refer to them by object number. Objects that refer to each other start
// as null and are filled once all the numbers are known.
void annotated_document(const std::string& path) {
    PdfBuilder b;
    for (int i = 0; i < 3; ++i)
        b.add_page("q 0." + std::to_string(2 + 3 * i) + " g " + std::to_string(60 + 150 * i) +
                       " 60 120 80 re f Q\n",
                   {}, 612, 792);
    const std::string p1 = std::to_string(b.page_object(0)) + " 0 R";
    const std::string p2 = std::to_string(b.page_object(1)) + " 0 R";
    const std::string p3 = std::to_string(b.page_object(2)) + " 0 R";
    auto ref = [](int num) { return std::to_string(num) + " 0 R"; };

    const int helv = b.add_object(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int zadb = b.add_object("<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>");
    // The appearances select fonts by the names /Helv and /ZaDb, so these resources have to define
    // both. The form's /DR further down uses the same names for the same objects.
    const std::string fonts =
        "/Resources << /Font << /Helv " + ref(helv) + " /ZaDb " + ref(zadb) + " >> >>";
    // An appearance of w × h points drawing `content`.
    auto appearance = [&](int w, int h, const std::string& content) {
        return b.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(w) +
                                " " + std::to_string(h) + "] " + fonts + " >>",
                            content);
    };
    // `words` goes unescaped into a PDF string, so it must not contain backslashes or unbalanced
    // parentheses.
    auto text = [&](int w, int h, const std::string& words) {
        return appearance(w, h,
                          "/Tx BMC q 0.9 0.9 1 rg 0 0 " + std::to_string(w) + " " +
                              std::to_string(h) + " re f BT 0 g /Helv 12 Tf 3 7 Td (" + words +
                              ") Tj ET Q EMC");
    };
    const std::string da = "/DA (/Helv 12 Tf 0 g)";

    // Page 1.
    const int name = b.add_object("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada "
                                  "Lovelace) " +
                                  da + " /F 4 /Rect [72 700 300 724] /P " + p1 + " /AP << /N " +
                                  ref(text(228, 24, "Ada Lovelace")) + " >> >>");
    const int on = appearance(20, 20, "q 0 g BT /ZaDb 16 Tf 3 4 Td (4) Tj ET Q");
    const int off = appearance(20, 20, "q 0.5 g 0 0 20 20 re S Q");
    // A checkbox that is ticked: /AS picks the drawing by its key in /AP /N, so /Yes there, in /V
    // and in /AS must be the same name.
    const int agree = b.add_object(
        "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /F 4 /Rect [72 "
        "660 92 680] /MK << /CA (4) >> /P " +
        p1 + " /AP << /N << /Yes " + ref(on) + " /Off " + ref(off) + " >> >> >>");
    // One field with two widgets, on pages 1 and 2. The widgets name it as /Parent and it lists
    // them in /Kids, so its number is reserved first. Type, name and value belong to the field
    // alone, and the widgets inherit them.
    const int addr = b.add_object("null");
    const int addr1 = b.add_object("<< /Type /Annot /Subtype /Widget /Parent " + ref(addr) +
                                   " /F 4 /Rect [320 700 540 724] /P " + p1 + " /AP << /N " +
                                   ref(text(220, 24, "1 Main St")) + " >> >>");
    const int addr2 = b.add_object("<< /Type /Annot /Subtype /Widget /Parent " + ref(addr) +
                                   " /F 4 /Rect [72 700 292 724] /P " + p2 + " /AP << /N " +
                                   ref(text(220, 24, "1 Main St")) + " >> >>");
    b.set_object(addr, "<< /FT /Tx /T (addr) /V (1 Main St) " + da + " /Kids [" + ref(addr1) + " " +
                           ref(addr2) + "] >>");
    const std::string link = "/Type /Annot /Subtype /Link /Border [0 0 0] ";
    const int to_p3 =
        b.add_object("<< " + link + "/Rect [72 600 200 620] /Dest [" + p3 + " /Fit] >>");
    const int to_web = b.add_object("<< " + link +
                                    "/Rect [72 570 200 590] /A << /S /URI /URI "
                                    "(https://example.org/) >> >>");
    // A destination given as a string is looked up in the name tree under the catalog's /Names.
    // The outline entry "Details" uses the same name.
    const int to_details =
        b.add_object("<< " + link + "/Rect [72 540 200 560] /A << /S /GoTo /D (details) >> >>");
    // The note and its popup point at each other through /Popup and /Parent, so the note is
    // reserved before the popup is made.
    const int note = b.add_object("null");
    const int popup = b.add_object("<< /Type /Annot /Subtype /Popup /Rect [420 560 580 660] "
                                   "/Open false /Parent " +
                                   ref(note) + " >>");
    b.set_object(note, "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Check "
                       "this) /T (Reviewer) /C [1 1 0] /Popup " +
                           ref(popup) + " /P " + p1 + " /AP << /N " +
                           ref(appearance(20, 20, "q 1 1 0 rg 0 0 20 20 re f Q")) + " >> >>");
    // The same link, as its own object, on pages 1 and 2.
    const std::string top_link =
        "<< " + link + "/Rect [500 750 600 770] /A << /S /URI /URI (https://example.org/top) >> >>";
    b.set_page_entry(0, "Annots",
                     "[" + ref(name) + " " + ref(agree) + " " + ref(addr1) + " " + ref(to_p3) +
                         " " + ref(to_web) + " " + ref(to_details) + " " + ref(note) + " " +
                         ref(popup) + " " + ref(b.add_object(top_link)) + "]");

    // Page 2.
    const int to_p1 =
        b.add_object("<< " + link + "/Rect [72 600 200 620] /Dest [" + p1 + " /XYZ 0 792 0] >>");
    // A destination given as a name object, in contrast to the string (details), is looked up in
    // the catalog's /Dests dictionary. Both styles are present so that each lookup gets exercised.
    const int to_chapter3 =
        b.add_object("<< " + link + "/Rect [72 570 200 590] /Dest /chapter3 >>");
    const int square = b.add_object(
        "<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /C [1 0 0] /Contents (Box) "
        "/AP << /N " +
        ref(appearance(100, 100, "q 1 0 0 RG 4 w 2 2 96 96 re S Q")) + " >> >>");
    b.set_page_entry(1, "Annots",
                     "[" + ref(addr2) + " " + ref(to_p1) + " " + ref(to_chapter3) + " " +
                         ref(square) + " " + ref(b.add_object(top_link)) + "]");

    // Page 3.
    const int free_text = b.add_object(
        "<< /Type /Annot /Subtype /FreeText /Rect [72 700 300 724] /Contents (Remark) " + da +
        " /AP << /N " + ref(text(228, 24, "Remark")) + " >> >>");
    const int stamp = b.add_object(
        "<< /Type /Annot /Subtype /Stamp /Name /Approved /Rect [300 400 450 450] /AP << /N " +
        ref(appearance(150, 50, "q 0 0.6 0 RG 3 w 2 2 146 46 re S Q")) + " >> >>");
    // The file's bytes are a stream of their own, reached from the annotation through /FS and /EF;
    // copying the annotation means copying that stream too.
    const int attached = b.add_stream("<< /Type /EmbeddedFile >>", "attached words");
    const int attachment = b.add_object(
        "<< /Type /Annot /Subtype /FileAttachment /Rect [72 400 92 420] /FS << /Type /Filespec "
        "/F (words.txt) /EF << /F " +
        ref(attached) + " >> >> /AP << /N " +
        ref(appearance(20, 20, "q 0 0 1 rg 0 0 20 20 re f Q")) + " >> >>");
    b.set_page_entry(2, "Annots",
                     "[" + ref(free_text) + " " + ref(stamp) + " " + ref(attachment) + "]");

    // /Fields lists the top of the field tree: `name` and `agree` are field and widget in one,
    // while the two address widgets are reached through `addr`.
    b.set_catalog_entry("AcroForm",
                        "<< /Fields [" + ref(name) + " " + ref(agree) + " " + ref(addr) +
                            "] /DA (/Helv 0 Tf 0 g) /DR << /Font << "
                            "/Helv " +
                            ref(helv) + " /ZaDb " + ref(zadb) + " >> >> /NeedAppearances false >>");
    b.set_catalog_entry("Names", "<< /Dests << /Names [(details) [" + p2 + " /Fit]] >> >>");
    b.set_catalog_entry("Dests", "<< /chapter3 [" + p3 + " /Fit] >>");

    // Parent, sibling and child links run in both directions, so all six numbers are reserved
    // before any entry is written.
    const int outlines = b.add_object("null");
    const int part_a = b.add_object("null");
    const int intro = b.add_object("null");
    const int details = b.add_object("null");
    const int appendix = b.add_object("null");
    const int website = b.add_object("null");
    b.set_object(part_a, "<< /Title (Part A) /Parent " + ref(outlines) + " /Dest [" + p1 +
                             " /Fit] /First " + ref(intro) + " /Last " + ref(details) +
                             " /Count 2 /Next " + ref(appendix) + " >>");
    b.set_object(intro, "<< /Title (Intro) /Parent " + ref(part_a) + " /Dest [" + p1 +
                            " /XYZ 0 700 0] /Next " + ref(details) + " >>");
    b.set_object(details, "<< /Title (Details) /Parent " + ref(part_a) +
                              " /A << /S /GoTo /D (details) >> /Prev " + ref(intro) + " >>");
    b.set_object(appendix, "<< /Title (Appendix) /Parent " + ref(outlines) +
                               " /Dest /chapter3 /Prev " + ref(part_a) + " /Next " + ref(website) +
                               " >>");
    b.set_object(website, "<< /Title (Website) /Parent " + ref(outlines) +
                              " /A << /S /URI /URI (https://example.org/) >> /Prev " +
                              ref(appendix) + " >>");
    // The 5 counts the entries visible when the outline is open: Part A with its two children,
    // Appendix and Website.
    b.set_object(outlines, "<< /Type /Outlines /First " + ref(part_a) + " /Last " + ref(website) +
                               " /Count 5 >>");
    b.set_catalog_entry("Outlines", ref(outlines));
    // The keys are page indices from 0. The first two pages are labelled i and ii, and from index
    // 2 the decimal numbering starts again with a prefix, so the third page is A-1.
    b.set_catalog_entry("PageLabels", "<< /Nums [0 << /S /r >> 2 << /S /D /P (A-) >>] >>");
    b.set_catalog_entry("Lang", "(en-GB)");
    b.set_catalog_entry("ViewerPreferences", "<< /DisplayDocTitle true >>");
    b.set_catalog_entry(
        "Metadata", ref(b.add_stream("<< /Type /Metadata /Subtype /XML >>",
                                     "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                                     "xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                     "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></"
                                     "x:xmpmeta><?xpacket end='w'?>")));
    // The document information dictionary hangs from the trailer, not from the catalog.
    b.set_trailer_entry("Info", ref(b.add_object("<< /Title (Annotated sample) /Author (Folvane "
                                                 "tests) >>")));
    b.save(path);
}

namespace {

// A PDF text string of UTF-8 `text`: UTF-16BE with its byte order mark, in hex.
std::string pdf_text(const std::string& text) {
    std::u32string points;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow, and the mask below keeps its
        // payload bits. For C3 A9, `extra` is 1: C3 & 1F is 3, shifted by 6 it is C0, and with 29
        // from the second byte the point is E9. The input has to be valid UTF-8, as the sequence
        // is not checked.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t point = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(point);
        i += static_cast<size_t>(extra) + 1;
    }
    // Hex needs no escaping, so titles may contain parentheses and backslashes. "A" becomes
    // <FEFF0041>.
    std::string hex = "<FEFF";
    char unit[8];
    auto put = [&](unsigned value) {
        std::snprintf(unit, sizeof unit, "%04X", value);
        hex += unit;
    };
    for (char32_t point : points) {
        if (point >= 0x10000) {
            // Points above FFFF take a surrogate pair, ten bits in each half: 1F600 less 10000 is
            // F600, which gives D83D and DE00.
            put(0xD800 + ((point - 0x10000) >> 10));
            put(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            put(static_cast<unsigned>(point));
        }
    }
    return hex + ">";
}

} // namespace

// One page for each number in `image_sizes`, drawn as in numbered_pages, with a photo of that size
// where it is above 0. Each page but the last links to the next one. `outline` lists the entries
// in reading order with their levels, from which the tree is worked out below.
void outlined_pages(const std::string& path, const std::vector<int>& image_sizes,
                    const std::vector<OutlineSpec>& outline) {
    PdfBuilder b;
    const int pages = static_cast<int>(image_sizes.size());
    for (int i = 0; i < pages; ++i) {
        std::string content = "q " + std::to_string((i % 10) / 10.0) + " g " +
                              std::to_string(20 + (i * 37) % 400) + " 100 80 600 re f Q\n";
        XObjects xobjects;
        if (image_sizes[i] > 0) {
            const int img =
                b.add_raw_image(photo(image_sizes[i], image_sizes[i], 3, i + 1), "/DeviceRGB");
            content += "q 200 0 0 200 300 40 cm /Im0 Do Q\n";
            xobjects.push_back({"Im0", img});
        }
        b.add_page(content, xobjects);
    }
    auto ref = [](int num) { return std::to_string(num) + " 0 R"; };
    // A second loop, because a link needs the object number of the following page, which does not
    // exist while its own page is being made.
    for (int i = 0; i + 1 < pages; ++i)
        b.set_page_entry(i, "Annots",
                         "[<< /Type /Annot /Subtype /Link /Rect [20 20 120 60] /Border [0 0 0] "
                         "/Dest [" +
                             ref(b.page_object(i + 1)) + " /XYZ 0 842 null] >>]");
    if (outline.empty())
        return b.save(path);

    const int root = b.add_object("null");
    // Reserves a number for each entry, so that an entry can name a sibling or child that is
    // written after it.
    std::vector<int> items;
    for (size_t i = 0; i < outline.size(); ++i)
        items.push_back(b.add_object("null"));
    // Each entry's parent, and the kids of every entry (and of the root, at the end).
    std::vector<int> parent(outline.size(), -1);
    // The extra slot at index outline.size() collects the entries without a parent, which become
    // the children of the outline root.
    std::vector<std::vector<size_t>> kids(outline.size() + 1);
    std::vector<size_t> open; // the chain of entries above the next one
    // `open` holds the ancestors of the current entry. Entries at the same level or deeper are
    // popped, and what remains on top is the parent. Levels 1, 2, 2, 1 give the parents -1, 0, 0,
    // -1. A skipped level does no harm: a 3 right after a 1 becomes a direct child of that 1.
    for (size_t i = 0; i < outline.size(); ++i) {
        while (!open.empty() && outline[open.back()].level >= outline[i].level)
            open.pop_back();
        parent[i] = open.empty() ? -1 : static_cast<int>(open.back());
        kids[open.empty() ? outline.size() : open.back()].push_back(i);
        open.push_back(i);
    }
    // An entry without children gets an empty string, as /First and /Last would have nothing to
    // point at.
    auto chain = [&](const std::vector<size_t>& list) {
        if (list.empty())
            return std::string();
        return " /First " + ref(items[list.front()]) + " /Last " + ref(items[list.back()]) +
               " /Count " + std::to_string(list.size());
    };
    for (size_t i = 0; i < outline.size(); ++i) {
        const std::vector<size_t>& siblings = kids[parent[i] < 0 ? outline.size() : parent[i]];
        // The search cannot miss, since the loop above put each i into exactly this list. The
        // position decides whether /Prev or /Next is left out, at the first and last sibling.
        const size_t at =
            static_cast<size_t>(std::find(siblings.begin(), siblings.end(), i) - siblings.begin());
        std::string dict = "<< /Title " + pdf_text(outline[i].title) + " /Parent " +
                           ref(parent[i] < 0 ? root : items[parent[i]]) + chain(kids[i]);
        if (at > 0)
            dict += " /Prev " + ref(items[siblings[at - 1]]);
        if (at + 1 < siblings.size())
            dict += " /Next " + ref(items[siblings[at + 1]]);
        // Pages in the outline count from 1, while page_object counts from 0. A page of 0 or less
        // gives an entry without a destination.
        if (outline[i].page > 0)
            dict += " /Dest [" + ref(b.page_object(outline[i].page - 1)) + " /XYZ 0 842 null]";
        b.set_object(items[i], dict + " >>");
    }
    b.set_object(root, "<< /Type /Outlines" + chain(kids[outline.size()]) + " >>");
    b.set_catalog_entry("Outlines", ref(root));
    b.save(path);
}

} // namespace fixtures
