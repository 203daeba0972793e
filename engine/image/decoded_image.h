// What the recompression pass works on for one image, as the document hands it over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

struct fz_pixmap;

namespace folvane {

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
    // Its length, found by encoding it again (a PNG without keeping the bytes). Encoding
    // stops as soon as the length passes `enough`, and a length past it is returned, since
    // the caller only asks whether the file is longer. Throws once `stop` is set, so a
    // length nobody needs any more stops costing time.
    std::int64_t file_length(const std::atomic<bool>* stop = nullptr,
                             std::int64_t enough = INT64_MAX) const;
    // That length judged from every `every`th band of rows alone, scaled to all rows: a
    // fraction of the work, for an estimate.
    std::int64_t sampled_file_length(int every) const;

private:
    friend class PdfDocument;
    explicit DecodedImage(fz_pixmap* pixmap) : pixmap_(pixmap) {}
    fz_pixmap* pixmap_;
};

using DecodedImagePtr = std::shared_ptr<const DecodedImage>;

// What the compression pass recompresses for one image: the file extract_image gives when
// that is the stored JPEG itself, or else the decoded samples its file would hold, which
// spares encoding and decoding that file.
using ImageSource = std::variant<std::string, DecodedImagePtr>;

} // namespace folvane
