#include "save/pdf_writer.h"

#include "files/native_file.h"
#include "files/pending_file.h"
#include "pdf/deep_stack.h"
#include "save/archival.h"
#include "save/clean_and_compress.h"
#include "save/cleaning_bounds.h"
#include "save/dedupe.h"
#include "save/qpdf_layout.h"
#include "save/spill_buffer.h"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace folvane {

namespace {

pdf_write_options options_for(SaveProfile profile) {
    pdf_write_options opts = pdf_default_write_options;
    // Unreferenced objects are dropped and the rest renumbered here; identical objects
    // were merged beforehand (merge_duplicate_objects), which MuPDF's own level for it
    // does by comparing every pair: minutes on a manual of a few thousand pages.
    opts.do_garbage = 2;
    // The linear profile cleans and compresses streams itself beforehand
    // (clean_and_compress_streams), keeping each stream's shorter form.
    opts.do_compress = profile == SaveProfile::Compact ? 1 : 0;
    opts.do_clean = 0;
    // A document that opened without a password is written decrypted: keeping its
    // encryption through the rewrite left streams that no reader could decode. qpdf
    // encrypts the written file instead (write_with_qpdf).
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    // MuPDF's own linearisation writes damaged hint tables; qpdf linearises instead.
    opts.do_linear = 0;
    return opts;
}

// Where MuPDF's output goes, and what stops it.
struct RewriteOutput {
    SpillBuffer buffer;
    const std::atomic<bool>* stop = nullptr;
};

// MuPDF's output into a SpillBuffer. A C++ exception must not cross MuPDF's frames, which
// unwind by longjmp: a failed append, or a stop, becomes a MuPDF error.
void append_to_spill(fz_context* ctx, void* state, const void* data, size_t n) {
    auto* out = static_cast<RewriteOutput*>(state);
    if (out->stop && out->stop->load(std::memory_order_relaxed))
        fz_throw(ctx, FZ_ERROR_GENERIC, "stopped");
    bool failed = false;
    try {
        out->buffer.append(data, n);
    } catch (...) {
        failed = true;
    }
    if (failed)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot hold the rewritten document");
}

// The writer asks where it is to record each object's offset.
int64_t spill_position(fz_context*, void* state) {
    return static_cast<int64_t>(static_cast<RewriteOutput*>(state)->buffer.size());
}

// MuPDF writes the document; qpdf then linearises it into the file and packs objects into
// object streams, which keeps text-heavy documents from growing.
SpillBuffer write_rewrite(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts,
                          const std::atomic<bool>* stop = nullptr) {
    RewriteOutput rewrite;
    rewrite.stop = stop;
    fz_output* out = nullptr;
    try {
        guarded(
            ctx,
            [&] {
                out = fz_new_output(ctx, 64 * 1024, &rewrite, append_to_spill, nullptr, nullptr);
                out->tell = spill_position;
                pdf_write_document(ctx, doc, out, &opts);
                fz_close_output(ctx, out);
            },
            [&] { fz_drop_output(ctx, out); });
    } catch (const Error&) {
        throw_if_stopped(stop);
        throw;
    }
    return std::move(rewrite.buffer);
}

// qpdf's complaint about MuPDF's rewrite of `source`, said of `source`: the rewrite exists
// only in memory, so its name and offsets would point the user at the wrong file.
Error qpdf_error_about(const std::string& source, const std::exception& e) {
    if (const auto* exc = dynamic_cast<const QPDFExc*>(&e))
        return Error(source + ": " + exc->getMessageDetail());
    return Error(source + ": " + e.what());
}

// qpdf reads MuPDF's output and writes the file: linearised and packed into object
// streams, which keeps text-heavy documents from growing, where `linearise` is set;
// encrypted as `encryption` says, where given. `source` is the file the document came from.
void write_with_qpdf(SpillBuffer& rewrite, const PendingFile& into, bool linearise,
                     const EncryptionSource* encryption, const std::string& source,
                     const std::atomic<bool>* stop) {
    try {
        // Into a buffer, then to the file by a checked write: qpdf does not check the final
        // flush of its own file, so a full disk gave a truncated file reported as written.
        // The buffer spills as MuPDF's did: the written file is not held in memory beside
        // qpdf's model of the document, which is gone before the file is read back.
        // A rewrite that spilled makes a written file that would: it goes out from the start.
        SpillBuffer written(rewrite.file() ? 0 : SpillBuffer::kDefaultThreshold);
        {
            QPDF qpdf;
            qpdf.setSuppressWarnings(true);
            read_rewrite(qpdf, rewrite, source.c_str());
            keep_large_metadata_as_stored(qpdf, stop);
            use_best_flate_level_in_qpdf();
            QPDFWriter writer(qpdf);
            if (linearise) {
                move_annotation_arrays_out_of_pages(qpdf);
                writer.setObjectStreamMode(qpdf_o_generate);
                // Every stream already has its shortest form; qpdf would inflate XMP metadata
                // and compress streams that are shorter left raw.
                writer.setCompressStreams(false);
                // A document without pages cannot be linearised; it is written plainly.
                writer.setLinearization(!qpdf.getAllPages().empty());
            }
            // A PDF/A-1 document stays one: no object streams, PDF 1.4.
            lay_out_for(read_archival_claim(qpdf), writer);
            // MuPDF wrote the document decrypted; qpdf encrypts it again as the input is.
            if (encryption)
                writer.copyEncryptionParameters(encryption->file());
            write_to_spill(writer, written, stop);
        }
        std::string pdf = written.take();
        auto* bytes = reinterpret_cast<unsigned char*>(pdf.data());
        const size_t size = linearise ? drop_final_xref_padding(bytes, pdf.size()) : pdf.size();
        into.write(bytes, size);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        // Linearisation is the part of qpdf that damaged page trees trip (a page reached
        // through a reference to a reference, say); the same file unlinearised is still
        // the smaller file the user asked for.
        if (linearise) {
            try {
                write_with_qpdf(rewrite, into, false, encryption, source, stop);
                return;
            } catch (const std::exception&) {
                // the first complaint is the one to report
            }
        }
        throw qpdf_error_about(source, e);
    }
}

// MuPDF writes the document into memory; qpdf writes the file. `done_with_document` runs
// between the two.
void write_by_way_of_qpdf(fz_context* ctx, pdf_document* doc, SaveProfile profile,
                          const PendingFile& into, const EncryptionSource* encryption,
                          const std::string& source,
                          const std::function<void()>& done_with_document,
                          const std::atomic<bool>* stop) {
    // Cleaning reads a form again for every path that reaches it; a document whose forms
    // would make that explode keeps its content streams as stored.
    if (profile == SaveProfile::CompactCleanLinear)
        clean_and_compress_streams(ctx, doc, cleaning_is_bounded(ctx, doc), stop);
    SpillBuffer rewrite = write_rewrite(ctx, doc, options_for(profile), stop);
    if (done_with_document)
        done_with_document();
    write_with_qpdf(rewrite, into, profile == SaveProfile::CompactCleanLinear, encryption, source,
                    stop);
}

} // namespace

EncryptionSource::EncryptionSource(const std::string& path) : file_(std::make_unique<QPDF>()) {
    try {
        file_->setSuppressWarnings(true);
        // Opened as every input is, so others may still rename or delete it meanwhile.
        file_->processFile(path.c_str(), open_regular_file(path, nullptr).release(), true);
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

EncryptionSource::~EncryptionSource() = default;

void write_pdf(fz_context* ctx, pdf_document* doc, const PendingFile& into, SaveProfile profile,
               const EncryptionSource* encryption, const std::string& source,
               const std::function<void()>& done_with_document,
               const std::function<void()>& still_wanted) {
    std::atomic<bool> stop{false};
    const auto work = [&] {
        merge_duplicate_objects(ctx, doc, &stop);
        if (profile == SaveProfile::CompactCleanLinear || encryption) {
            // A document made in memory has no file to name; its destination stands in.
            write_by_way_of_qpdf(ctx, doc, profile, into, encryption,
                                 source.empty() ? into.destination() : source, done_with_document,
                                 &stop);
            return;
        }
        // Into a buffer, then by the checked write: MuPDF's own file output reports a full
        // disk as "cannot fwrite", naming no file.
        const std::string pdf = write_rewrite(ctx, doc, options_for(profile), &stop).take();
        into.write(pdf.data(), pdf.size());
    };
    // MuPDF's garbage collection and qpdf's writer walk the object graph by recursion.
    if (still_wanted)
        run_with_deep_stack(work, still_wanted, stop);
    else
        run_with_deep_stack(work);
}

SpillBuffer compact_pdf_rewrite(fz_context* ctx, pdf_document* doc) {
    merge_duplicate_objects(ctx, doc);
    pdf_write_options opts = options_for(SaveProfile::Compact);
    // Font and image streams stored without compression are compressed here, once, rather
    // than again in every part that qpdf writes from these bytes.
    opts.do_compress_fonts = 1;
    opts.do_compress_images = 1;
    return write_rewrite(ctx, doc, opts);
}

namespace {

// qpdf's reader of a spilled rewrite. qpdf's own file reader asks the system where it is and
// seeks for every read, millions of calls on a large document; this one reads the file in
// blocks and serves most reads from the last one.
class ScratchInput : public InputSource {
public:
    ScratchInput(std::FILE* file, size_t size, std::string name)
        : file_(file), size_(static_cast<qpdf_offset_t>(size)), name_(std::move(name)),
          block_(kBlock) {
        last_offset = 0;
    }

    qpdf_offset_t findAndSkipNextEOL() override {
        // The offset of the next end of line, with the position after it and any that follow.
        qpdf_offset_t eol = -1;
        for (; at_ < size_; ++at_) {
            const char c = byte_at(at_);
            const bool is_eol = c == '\r' || c == '\n';
            if (eol < 0 && is_eol)
                eol = at_;
            else if (eol >= 0 && !is_eol)
                break;
        }
        return eol < 0 ? size_ : eol;
    }
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return at_; }
    void seek(qpdf_offset_t offset, int whence) override {
        const qpdf_offset_t to = whence == SEEK_SET   ? offset
                                 : whence == SEEK_END ? size_ + offset
                                                      : at_ + offset;
        if (to < 0)
            throw std::runtime_error(name_ + ": seek before beginning of file");
        at_ = to;
    }
    void rewind() override { at_ = 0; }
    size_t read(char* buffer, size_t length) override {
        last_offset = std::min(at_, size_);
        size_t done = 0;
        while (done < length && at_ < size_) {
            load(at_);
            const auto in_block = static_cast<size_t>(at_ - block_at_);
            const size_t n = std::min(length - done, block_len_ - in_block);
            std::memcpy(buffer + done, block_.data() + in_block, n);
            done += n;
            at_ += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }
    void unreadCh(char) override {
        if (at_ > 0)
            --at_;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;

    char byte_at(qpdf_offset_t offset) {
        load(offset);
        return block_[static_cast<size_t>(offset - block_at_)];
    }
    // Makes the block holding `offset` the current one.
    void load(qpdf_offset_t offset) {
        if (block_len_ > 0 && offset >= block_at_ &&
            offset < block_at_ + static_cast<qpdf_offset_t>(block_len_))
            return;
        block_at_ = offset - offset % static_cast<qpdf_offset_t>(kBlock);
        const auto want = static_cast<size_t>(std::min<qpdf_offset_t>(kBlock, size_ - block_at_));
#ifdef _WIN32
        const int sought = _fseeki64(file_, block_at_, SEEK_SET);
#else
        const int sought = fseeko(file_, static_cast<off_t>(block_at_), SEEK_SET);
#endif
        if (sought != 0 || std::fread(block_.data(), 1, want, file_) != want)
            throw std::runtime_error(name_ + ": cannot read back the scratch file");
        block_len_ = want;
    }

    std::FILE* file_;
    qpdf_offset_t size_;
    std::string name_;
    std::vector<char> block_;
    qpdf_offset_t block_at_ = 0;
    size_t block_len_ = 0;
    qpdf_offset_t at_ = 0;
};

} // namespace

void read_rewrite(QPDF& qpdf, SpillBuffer& rewrite, const char* description) {
    if (std::FILE* file = rewrite.file())
        qpdf.processInputSource(std::make_shared<ScratchInput>(file, rewrite.size(), description));
    else
        qpdf.processMemoryFile(description, rewrite.memory().data(), rewrite.memory().size());
}

std::string compact_pdf_bytes(fz_context* ctx, pdf_document* doc) {
    return compact_pdf_rewrite(ctx, doc).take();
}

std::string encrypted_like(const std::string& bytes, const EncryptionSource& encryption) {
    std::string out;
    try {
        run_with_deep_stack([&] {
            QPDF qpdf;
            qpdf.setSuppressWarnings(true);
            qpdf.processMemoryFile("part", bytes.data(), bytes.size());
            QPDFWriter writer(qpdf);
            writer.setObjectStreamMode(qpdf_o_preserve);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.copyEncryptionParameters(encryption.file());
            out = write_to_string(writer, bytes.size());
        });
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
    return out;
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    PendingFile pending(path);
    pending.write(bytes.data(), bytes.size());
    pending.commit();
}

} // namespace folvane
