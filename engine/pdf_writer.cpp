#include "pdf_writer.h"

#include "dedupe.h"
#include "files.h"
#include "nesting.h"
#include "qpdf_layout.h"
#include "stream_choice.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <functional>
#include <memory>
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

// MuPDF writes the document into memory; qpdf linearises it into the file and packs
// objects into object streams, which keeps text-heavy documents from growing.
fz_buffer* write_to_memory(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts) {
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    try {
        guarded(
            ctx,
            [&] {
                buf = fz_new_buffer(ctx, 64 * 1024);
                out = fz_new_output_with_buffer(ctx, buf);
                pdf_write_document(ctx, doc, out, &opts);
                fz_close_output(ctx, out);
            },
            [&] { fz_drop_output(ctx, out); });
    } catch (const Error&) {
        // The error goes on to the caller; the half-written buffer is freed here.
        fz_drop_buffer(ctx, buf);
        throw;
    }
    return buf;
}

// qpdf's complaint about MuPDF's rewrite of `source`, said of `source`: the rewrite exists
// only in memory, so its name and offsets would point the user at the wrong file.
Error qpdf_error_about(const std::string& source, const std::exception& e) {
    if (const auto* exc = dynamic_cast<const QPDFExc*>(&e))
        return Error(source + ": " + exc->getMessageDetail());
    return Error(source + ": " + e.what());
}

// qpdf reads MuPDF's output from memory and writes the file: linearised and packed into
// object streams, which keeps text-heavy documents from growing, where `linearise` is set;
// encrypted as `encryption` says, where given. `source` is the file the document came from.
void write_with_qpdf(const unsigned char* data, size_t len, const PendingFile& into, bool linearise,
                     const EncryptionSource* encryption, const std::string& source) {
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile(source.c_str(), reinterpret_cast<const char*>(data), len);
        // Into memory, then to the file by a checked write: qpdf does not check the final
        // flush of its own file, so a full disk gave a truncated file reported as written.
        use_best_flate_level_in_qpdf();
        QPDFWriter writer(qpdf);
        if (linearise) {
            move_annotation_arrays_out_of_pages(qpdf);
            writer.setObjectStreamMode(qpdf_o_generate);
            // Every stream already has its shortest form; qpdf would inflate XMP metadata and
            // compress streams that are shorter left raw.
            writer.setCompressStreams(false);
            // A document without pages cannot be linearised; it is written plainly.
            writer.setLinearization(!qpdf.getAllPages().empty());
        }
        // MuPDF wrote the document decrypted; qpdf encrypts it again as the input is.
        if (encryption)
            writer.copyEncryptionParameters(encryption->file());
        // Most rewrites come out no longer than they went in.
        std::string pdf = write_to_string(writer, len);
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
                write_with_qpdf(data, len, into, false, encryption, source);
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
                          const std::function<void()>& done_with_document) {
    // Cleaning reads a form again for every path that reaches it; a document whose forms
    // would make that explode keeps its content streams as stored.
    if (profile == SaveProfile::CompactCleanLinear)
        clean_and_compress_streams(ctx, doc, cleaning_is_bounded(ctx, doc));
    const std::unique_ptr<fz_buffer, std::function<void(fz_buffer*)>> buf(
        write_to_memory(ctx, doc, options_for(profile)),
        [ctx](fz_buffer* b) { fz_drop_buffer(ctx, b); });
    if (done_with_document)
        done_with_document();

    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf.get(), &data);
    write_with_qpdf(data, len, into, profile == SaveProfile::CompactCleanLinear, encryption,
                    source);
}

} // namespace

EncryptionSource::EncryptionSource(const std::string& path) : file_(std::make_unique<QPDF>()) {
    try {
        file_->setSuppressWarnings(true);
        file_->processFile(path.c_str());
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
}

EncryptionSource::~EncryptionSource() = default;

void write_pdf(fz_context* ctx, pdf_document* doc, const PendingFile& into, SaveProfile profile,
               const EncryptionSource* encryption, const std::string& source,
               const std::function<void()>& done_with_document) {
    // MuPDF's garbage collection and qpdf's writer walk the object graph by recursion.
    run_with_deep_stack([&] {
        merge_duplicate_objects(ctx, doc);
        if (profile == SaveProfile::CompactCleanLinear || encryption) {
            // A document made in memory has no file to name; its destination stands in.
            write_by_way_of_qpdf(ctx, doc, profile, into, encryption,
                                 source.empty() ? into.destination() : source, done_with_document);
            return;
        }
        // Into memory, then by the checked write: MuPDF's own file output reports a full
        // disk as "cannot fwrite", naming no file.
        fz_buffer* buf = write_to_memory(ctx, doc, options_for(profile));
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, buf, &data);
        try {
            into.write(data, len);
        } catch (...) {
            fz_drop_buffer(ctx, buf);
            throw;
        }
        fz_drop_buffer(ctx, buf);
    });
}

std::string compact_pdf_bytes(fz_context* ctx, pdf_document* doc) {
    merge_duplicate_objects(ctx, doc);
    pdf_write_options opts = options_for(SaveProfile::Compact);
    // Font and image streams stored without compression are compressed here, once, rather
    // than again in every part that qpdf writes from these bytes.
    opts.do_compress_fonts = 1;
    opts.do_compress_images = 1;
    fz_buffer* buf = write_to_memory(ctx, doc, opts);
    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    std::string bytes;
    try {
        bytes.assign(reinterpret_cast<const char*>(data), len);
    } catch (...) {
        fz_drop_buffer(ctx, buf);
        throw;
    }
    fz_drop_buffer(ctx, buf);
    return bytes;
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
