#include "pdf_writer.h"

#include "dedupe.h"
#include "files.h"
#include "qpdf_layout.h"
#include "stream_choice.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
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
    // encryption through the rewrite left streams that no reader could decode.
    opts.do_encrypt = PDF_ENCRYPT_NONE;
    // MuPDF's own linearisation writes damaged hint tables; qpdf linearises instead.
    opts.do_linear = 0;
    return opts;
}

// Writes `size` bytes to `path`, checking every step up to the close, where a full disk or a
// file-size limit often shows first. Errors name `destination`, the file the user asked for.
void write_file_checked(const std::string& path, const std::string& destination,
                        const unsigned char* data, size_t size) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    errno = 0;
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out)
        throw Error("Cannot write " + destination + ": " +
                    (errno ? std::strerror(errno) : "the write failed"));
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
        // The half-written buffer would leak.
        fz_drop_buffer(ctx, buf);
        throw;
    }
    return buf;
}

void write_linearised(fz_context* ctx, pdf_document* doc, const std::string& temp_path,
                      const std::string& destination) {
    clean_and_compress_streams(ctx, doc, true);
    fz_buffer* buf = write_to_memory(ctx, doc, options_for(SaveProfile::CompactCleanLinear));

    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile(destination.c_str(), reinterpret_cast<const char*>(data), len);
        move_annotation_arrays_out_of_pages(qpdf);
        // Into memory, then to the file by a checked write: qpdf does not check the final
        // flush of its own file, so a full disk gave a truncated file reported as written.
        use_best_flate_level_in_qpdf();
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        // Every stream already has its shortest form; qpdf would inflate XMP metadata and
        // compress streams that are shorter left raw.
        writer.setCompressStreams(false);
        // A document without pages cannot be linearised; it is written plainly.
        writer.setLinearization(!qpdf.getAllPages().empty());
        writer.write();
        const std::shared_ptr<Buffer> pdf = writer.getBufferSharedPointer();
        const size_t size = drop_final_xref_padding(pdf->getBuffer(), pdf->getSize());
        write_file_checked(temp_path, destination, pdf->getBuffer(), size);
    } catch (const Error&) {
        fz_drop_buffer(ctx, buf);
        throw;
    } catch (const std::exception& e) {
        fz_drop_buffer(ctx, buf);
        throw Error(e.what());
    }
    fz_drop_buffer(ctx, buf);
}

} // namespace

void write_pdf(fz_context* ctx, pdf_document* doc, const std::string& path, SaveProfile profile) {
    PendingFile pending(path);
    merge_duplicate_objects(ctx, doc);
    if (profile == SaveProfile::CompactCleanLinear) {
        write_linearised(ctx, doc, pending.path(), path);
    } else {
        const pdf_write_options opts = options_for(profile);
        const std::string& temp = pending.path();
        guarded(ctx, [&] { pdf_save_document(ctx, doc, temp.c_str(), &opts); });
    }
    pending.commit();
}

} // namespace folvane
