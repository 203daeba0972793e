// Document access: every read and write of a PDF file goes through PdfDocument.
#pragma once

#include "folvane/folvane.h"
#include "image/decoded_image.h"
#include "image/image_codec.h"
#include "image/soft_mask.h"
#include "save/spill_buffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace folvane {

class EncryptionSource;
class PendingFile;

// What image_source gives for decoded samples above LARGE_DECODED_IMAGE_BYTES.
enum class LargeSamples {
    AsFile,    // their lossless file, made before the samples are freed: small to keep around
    AsSamples, // the samples themselves, for a caller that holds them for one job only
};

enum class SaveProfile {
    Compact,            // garbage collection, merged duplicates, Flate
    CompactCleanLinear, // as Compact, plus cleaned content streams and linearisation
};

// One open PDF document. Owned by the code that opened it, used on that thread only;
// movable, not copyable; closed by close() or when destroyed.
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
    // for CMYK), or nothing when there is no image to offer there (nor for one whose data
    // ends before its last row: its missing rows would be made up).
    std::optional<std::string> extract_image(int object_number) const;
    // The same image as extract_image, in the form the compression pass works on. With
    // `at_least`, for estimating what the pass makes of it, decoded samples may come
    // subsampled by a power of two (or JPEG 2000 at a lower resolution level), never below
    // that size either way: an image far larger than any page needs then costs a fraction
    // of its full decode. `large` says how very large samples come.
    std::optional<ImageSource> image_source(int object_number,
                                            std::optional<PixelSize> at_least = {},
                                            LargeSamples large = LargeSamples::AsFile) const;
    // The image decoded from its JPEG 2000 data at the lowest resolution level that still
    // covers its size fitted in `box` (decode_jpx_reduced), for the pass to resample from,
    // with the size of the whole image. Nothing where that level is the whole image, or the
    // image or its data is of a kind decoded otherwise, or on any failure: image_source
    // decodes it whole then.
    struct ReducedImage {
        DecodedImagePtr pixels;
        PixelSize size; // of the whole image
    };
    std::optional<ReducedImage> reduced_jpx_source(int object_number, PixelSize box) const;
    // True when image_source may give the image for recompression, as its dictionary
    // tells: no pixels are decoded.
    bool offers_image(int object_number) const;
    // The threads a JPEG 2000 decode of this document may use; 0 (the default): one per core.
    void set_decode_threads(unsigned threads);
    // Width and height from the image's dictionary, or nothing where there is no image.
    std::optional<PixelSize> image_size(int object_number) const;
    // Length in bytes of the object's stream data as stored in the file.
    std::int64_t stored_length(int object_number) const;
    // Colour mode of the image file the object stands for, learnt from its dictionary and,
    // for a stored JPEG or JPEG 2000, the file's header: no pixels are decoded. Bilevel
    // images (which extract_image leaves alone) report Bilevel. Nothing when there is no
    // image there or its mode cannot be told.
    std::optional<ColourMode> image_colour_mode(int object_number) const;
    // Makes the object a DCT image holding `jpeg` unchanged; with `mask`, its soft mask
    // becomes a new object holding that mask.
    void replace_image(int object_number, const std::string& jpeg,
                       const EncodedSoftMask* mask = nullptr);
    // The image's soft mask decoded, when a replacement of the image needs a new one: the
    // image is `resampled`, the mask's /Matte must go with the pre-blended colours, or the
    // alpha lives inside JPEG 2000 data. Nothing otherwise, or when there is no soft mask.
    std::optional<SoftMaskSource> soft_mask(int object_number, bool resampled) const;
    // Object number of the image's /SMask, or 0 when it has none held by reference.
    int soft_mask_object(int object_number) const;
    // Drops what no reader shows (see strip.h), in memory.
    void strip_unseen();
    // True when the document holds a digital signature (signatures.h).
    bool is_digitally_signed() const;
    // Takes its digital signatures out, in memory, as every rewrite of it must
    // (signatures.h). True when there were any.
    bool drop_signatures();
    // For each of the pages (0-based), the resource names its content draws with, or
    // nothing where that content cannot be read to its end (unused_resources.h).
    std::vector<std::optional<std::unordered_set<std::string>>>
    names_drawn_on_pages(const std::vector<int>& page_indexes) const;
    // Appends copies of the source's pages from_page..to_page (0-based, inclusive).
    void insert_pdf(PdfDocument& source, int from_page, int to_page);
    // Throws when the file the document was opened from is no longer the file that was
    // read (replaced or written to since), naming it.
    void check_unchanged() const;
    // Writes the whole document to `path` by way of a temporary file beside it. A document
    // opened from a file that opens without a password but is encrypted (an owner password
    // only) is written encrypted as that file is: same method, same permissions.
    void save(const std::string& path, SaveProfile profile);
    // The same into a temporary file that the caller commits; messages name its destination.
    void save(const PendingFile& into, SaveProfile profile);
    // As save into `into`, closing the document on the way: once MuPDF has rewritten it, its
    // objects go before qpdf reads the rewrite, which halves the peak memory of a document
    // of many objects. Closed afterwards whatever the outcome. `still_wanted`, where given, is
    // called about every tenth of a second while the save runs: what it throws (Cancelled)
    // stops the save within a step and is thrown here.
    void save_and_close(const PendingFile& into, SaveProfile profile,
                        const std::function<void()>& still_wanted = {});
    // The whole document as save writes it with Compact, in memory, unencrypted, with font and
    // image streams compressed too.
    std::string compact_bytes();
    // The same, spilled to an unnamed scratch file where it is large (spill_buffer.h).
    SpillBuffer compact_rewrite();
    // Drops every object MuPDF has read, to be read again from the same open file as needed:
    // a split keeps the document only for the pages qpdf cannot copy, and checking and
    // rewriting it loaded all of its objects. Only for a document opened from a file.
    void drop_loaded_objects();
    // The encryption of the file this document was opened from, read on first use; null when
    // that file is not encrypted or there is none.
    const EncryptionSource* encryption_source() const;
    void close() noexcept;

    struct Impl;

private:
    void prepare_for_write();
    // reduced_jpx_source with `box`; without one, the whole image where MuPDF would decode
    // it to the same samples.
    std::optional<ReducedImage> direct_jpx_source(int object_number, const PixelSize* box) const;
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

} // namespace folvane
