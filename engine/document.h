// Document access: every read and write of a PDF file goes through PdfDocument.
#pragma once

#include "image_codec.h"
#include "soft_mask.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct fz_pixmap;

namespace folvane {

class EncryptionSource;

enum class SaveProfile {
    Compact,            // garbage collection, merged duplicates, Flate
    CompactCleanLinear, // as Compact, plus cleaned content streams and linearisation
};

// One open PDF document. Owned by the code that opened it, used on that thread only;
// movable, not copyable; closed by close() or when destroyed.
// An image as MuPDF decodes it for extract_image's file: 8 bits, device grey (one
// component), RGB (three) or CMYK (four), no alpha, rows packed one after another. It only
// reads, so several threads may use it at once, and it may be released on any thread.
class DecodedImage {
public:
    ~DecodedImage();
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;

    int width() const;
    int height() const;
    int components() const;
    const unsigned char* samples() const;
    // The file extract_image makes of this image: PNG, or TIFF for CMYK.
    std::string file() const;
    // Its length, found by encoding it again (a PNG without keeping the bytes). Throws once
    // `stop` is set, so a length nobody needs any more stops costing time.
    std::int64_t file_length(const std::atomic<bool>* stop = nullptr) const;

private:
    friend class PdfDocument;
    explicit DecodedImage(fz_pixmap* pixmap) : pixmap_(pixmap) {}
    fz_pixmap* pixmap_;
};

// What the compression pass recompresses for one image: the file extract_image gives when
// that is the stored JPEG itself, or else the decoded samples its file would hold, which
// spares encoding and decoding that file.
struct ImageSource {
    std::string file;
    std::shared_ptr<const DecodedImage> pixels;
    // Transparency kept inside the image's data, which must go beside the replacement.
    std::shared_ptr<const SoftMaskSource> mask;
};

class PdfDocument {
public:
    PdfDocument(PdfDocument&&) noexcept;
    PdfDocument& operator=(PdfDocument&&) noexcept;
    ~PdfDocument();

    // True when the document needs a password before its content can be read.
    bool is_encrypted() const;
    int page_count() const;
    // Object numbers of the image XObjects a page uses, forms walked to any depth.
    std::vector<int> page_image_refs(int page_index) const;
    // The image under `object_number` as a self-contained image file (JPEG, PNG, or TIFF
    // for CMYK), or nothing when there is no image to offer there.
    std::optional<std::string> extract_image(int object_number) const;
    // The same image as extract_image, in the form the compression pass works on.
    std::optional<ImageSource> image_source(int object_number) const;
    // Width and height from the image's dictionary, or nothing where there is no image.
    std::optional<PixelSize> image_size(int object_number) const;
    // Length in bytes of the object's stream data as stored in the file.
    std::int64_t stored_length(int object_number) const;
    // Colour mode of the image file the object stands for, learnt from its dictionary and,
    // for a stored JPEG or JPEG 2000, the file's header: no pixels are decoded. Bilevel
    // images (which extract_image leaves alone) report Bilevel. Nothing when there is no
    // image there or its mode cannot be told.
    std::optional<ColourMode> image_colour_mode(int object_number) const;
    // The image's /SMask decoded, when a replacement of the image needs a new one: the image
    // is `resampled`, or the mask's /Matte must go with the pre-blended colours. Nothing
    // otherwise, or when there is no soft mask.
    std::optional<SoftMaskSource> soft_mask(int object_number, bool resampled) const;
    // Makes the object a DCT image holding `jpeg` unchanged; with `mask`, its soft mask
    // becomes a new object holding that mask.
    void replace_image(int object_number, const std::string& jpeg,
                       const EncodedSoftMask* mask = nullptr);
    // Drops what no reader shows (see strip.h), in memory.
    void strip_unseen();
    // Appends copies of the source's pages from_page..to_page (0-based, inclusive).
    void insert_pdf(const PdfDocument& source, int from_page, int to_page);
    // Throws when the file the document was opened from is no longer the file that was
    // read (replaced or written to since), naming it.
    void check_unchanged() const;
    // Writes the whole document to `path` by way of a temporary file beside it. A document
    // opened from a file that opens without a password but is encrypted (an owner password
    // only) is written encrypted as that file is: same method, same permissions.
    void save(const std::string& path, SaveProfile profile) const;
    // The whole document as save writes it with Compact, in memory, unencrypted, with font and
    // image streams compressed too.
    std::string compact_bytes() const;
    // The encryption of the file this document was opened from, read on first use; null when
    // that file is not encrypted or there is none.
    const EncryptionSource* encryption_source() const;
    void close() noexcept;

    struct Impl;

private:
    void prepare_for_write() const;
    explicit PdfDocument(std::unique_ptr<Impl> impl);
    friend PdfDocument open_pdf(const std::string& path);
    friend PdfDocument create_empty_pdf();
    std::unique_ptr<Impl> impl_;
};

// Opens a PDF file for reading; asks for no password. Refuses what is not a regular file.
// Throws the library's message.
PdfDocument open_pdf(const std::string& path);
PdfDocument create_empty_pdf();
// Throws the refusal message when the document is encrypted.
void check_pdf_encryption(const PdfDocument& doc);

inline constexpr const char* ENCRYPTED_MESSAGE =
    "PDF file is password protected or encrypted. Please remove password protection before "
    "processing.";

} // namespace folvane
