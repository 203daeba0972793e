/*
 * Shapes a qpdf write in three stages: the document is adjusted beforehand, the output is gathered
 * block by block, and the finished bytes are shortened in place. The caller keeps that order,
 * since a change to the document after the write no longer reaches the file, and the last stage
 * compares the length recorded in the file with the size of the whole buffer. Decoding of streams
 * goes through one byte-counting pipeline, so a small stream that unpacks hugely is abandoned
 * early.
 */
#include "save/qpdf_layout.h"

#include "pdf/bounded_read.h"
#include "pdf/deep_stack.h"
#include "save/spill_buffer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace folvane {

namespace {

// Below three references the object of its own costs about what it saves.
constexpr int kAnnotationsWorthAnObject = 3;

// Counts what passes through, keeping it where asked, and stops the decoding past a limit.
class LimitedPipeline : public Pipeline {
public:
    LimitedPipeline(std::int64_t limit, std::string* kept)
        : Pipeline("limited", nullptr), left_(limit), kept_(kept) {}
    void write(unsigned char const* data, size_t len) override {
        left_ -= static_cast<std::int64_t>(len);
        // Exactly the limit still passes. The block that crosses it is thrown away before anything
        // of it is kept, and `left_` stays negative for over() to report.
        if (left_ < 0)
            throw std::length_error("stream beyond its expansion limit");
        if (kept_)
            kept_->append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over() const { return left_ < 0; }

private:
    std::int64_t left_;
    std::string* kept_;
};

// Decodes `stream` into `pipe`, which stops past the stream's expansion limit; false when it
// went past or cannot be decoded.
bool decode_within(QPDFObjectHandle stream, std::string* kept) {
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    // The limit grows with the stored length; a /Length that is no integer counts as 0.
    LimitedPipeline pipe(expansion_limit(length.isInteger() ? length.getIntValue() : 0), kept);
    bool decoded = false;
    try {
        // Generalized decoding undoes filters such as Flate and LZW but not DCT, so a JPEG stream
        // counts as not decodable.
        decoded = stream.pipeStreamData(&pipe, 0, qpdf_dl_generalized, true, false);
    } catch (const std::length_error&) {
    }
    // over() is asked as well, so that passing the limit means failure even where the exception
    // does not get as far as the catch above.
    return decoded && !pipe.over();
}

} // namespace

void keep_large_metadata_as_stored(QPDF& qpdf, const std::atomic<bool>* stop) {
    for (QPDFObjectHandle obj : qpdf.getAllObjects()) {
        throw_if_stopped(stop);
        if (!obj.isStream() || !obj.getDict().getKey("/Type").isNameAndEquals("/Metadata"))
            continue;
        // Null keeps no data: the packet is decoded only to measure it.
        if (!decode_within(obj, nullptr))
            obj.setFilterOnWrite(false);
    }
}

std::optional<std::string> stream_data_within(QPDFObjectHandle stream) {
    std::string data;
    // On failure `data` may hold the first part of the stream, which is dropped rather than
    // returned.
    if (!decode_within(stream, &data))
        return std::nullopt;
    return data;
}

void move_annotation_arrays_out_of_pages(QPDF& qpdf) {
    for (QPDFObjectHandle page : qpdf.getAllPages()) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        // An indirect array already is an object of its own and may be shared, so it is left
        // alone.
        if (annots.isArray() && !annots.isIndirect() &&
            annots.getArrayNItems() >= kAnnotationsWorthAnObject)
            page.replaceKey("/Annots", qpdf.makeIndirectObject(annots));
    }
}

void use_best_flate_level_in_qpdf() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const bool set = [] {
        Pl_Flate::setCompressionLevel(9);
        return true;
    }();
    (void)set;
}

std::string write_to_string(QPDFWriter& writer, size_t expected) {
    std::string pdf;
    pdf.reserve(expected);
    Pl_String output("output", nullptr, pdf);
    // The writer is left pointing at this local pipeline, so it must not write again after the
    // return.
    writer.setOutputPipeline(&output);
    writer.write();
    return pdf;
}

namespace {

class SpillPipeline : public Pipeline {
public:
    SpillPipeline(SpillBuffer& out, const std::atomic<bool>* stop)
        : Pipeline("output", nullptr), out_(out), stop_(stop) {}
    void write(unsigned char const* data, size_t len) override {
        throw_if_stopped(stop_);
        out_.append(data, len);
    }
    void finish() override {}

private:
    SpillBuffer& out_;
    const std::atomic<bool>* stop_;
};

} // namespace

// When Cancelled is thrown, `out` keeps the blocks appended so far, which are no complete file.
void write_to_spill(QPDFWriter& writer, SpillBuffer& out, const std::atomic<bool>* stop) {
    SpillPipeline output(out, stop);
    writer.setOutputPipeline(&output);
    writer.write();
}

size_t drop_final_xref_padding(unsigned char* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    // The file ends "endobj\n", the padding, "\nstartxref\n", an offset and "%%EOF".
    const size_t startxref = file.rfind("startxref");
    // Position 0 is refused because the subtraction below would wrap round.
    if (startxref == std::string_view::npos || startxref == 0 || size - startxref > 64)
        return size;
    const size_t tail = startxref - 1; // the newline before it
    if (file[tail] != '\n')
        return size;
    size_t pad_start = tail;
    while (pad_start > 0 && file[pad_start - 1] == ' ')
        --pad_start;
    const std::string_view endobj = "endobj\n";
    if (pad_start == tail || pad_start < endobj.size() ||
        file.substr(pad_start - endobj.size(), endobj.size()) != endobj)
        return size;

    // The linearisation dictionary is the first object; /L is the file's length.
    const std::string_view head = file.substr(0, std::min<size_t>(size, 1024));
    const size_t dict = head.find("/Linearized");
    const size_t dict_end = head.find(">>", dict == std::string_view::npos ? 0 : dict);
    if (dict == std::string_view::npos || dict_end == std::string_view::npos)
        return size;
    // The space in the key keeps it from matching "/Linearized" itself.
    size_t digits = head.find("/L ", dict);
    if (digits == std::string_view::npos || digits > dict_end)
        return size;
    digits += 3;
    size_t digits_end = digits;
    while (digits_end < dict_end && head[digits_end] >= '0' && head[digits_end] <= '9')
        ++digits_end;
    // A recorded length other than the buffer's size means that the layout is not the expected
    // one, so nothing is touched.
    if (head.substr(digits, digits_end - digits) != std::to_string(size))
        return size;

    // With 500 spaces in a file of 100000 bytes, the tail moves down by 500 and "100000" becomes "
    // 99500", still six characters wide.
    const size_t new_size = size - (tail - pad_start);
    std::memmove(data + pad_start, data + tail, size - tail);
    // The shorter length takes the same room, right-aligned, so that no offset moves.
    const std::string length = std::to_string(new_size);
    const size_t width = digits_end - digits;
    std::memset(data + digits, ' ', width - length.size());
    std::memcpy(data + digits + width - length.size(), length.data(), length.size());
    // The buffer itself keeps its size; the caller must cut it to this length, as old bytes remain
    // beyond it.
    return new_size;
}

} // namespace folvane
