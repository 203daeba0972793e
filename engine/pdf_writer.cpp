#include "pdf_writer.h"

#include "dedupe.h"
#include "files.h"
#include "nesting.h"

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
    opts.do_compress = 1;
    opts.do_clean = profile == SaveProfile::CompactCleanLinear ? 1 : 0;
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

// The temporary file is made only once the bytes are complete, so that an interruption
// seldom finds one to leave behind.
void write_file_atomically(const std::string& destination, const unsigned char* data, size_t size) {
    PendingFile pending(destination);
    write_file_checked(pending.path(), destination, data, size);
    pending.commit();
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
        // A failed write (cleaning rejects a content stream, say) is retried by the caller;
        // the half-written buffer would leak on every retry.
        fz_drop_buffer(ctx, buf);
        throw;
    }
    return buf;
}

bool is_image_stream(fz_context* ctx, pdf_obj* ref) {
    pdf_obj* subtype = pdf_dict_get(ctx, ref, PDF_NAME(Subtype));
    return pdf_is_name(ctx, subtype) && pdf_name_eq(ctx, subtype, PDF_NAME(Image)) &&
           pdf_is_stream(ctx, ref);
}

// MuPDF's content-stream cleaning loads every image a page draws only to write its name back,
// and loading decodes a JPEG 2000 image whole and reads a JBIG2 symbol dictionary: most of
// the save for such files (a 10-megapixel JPEG 2000 page: 0.8 s). While these live, MuPDF's
// store answers each image of the document with a one-pixel stand-in; the written file is
// the same, and the stand-ins leave the store with this object. An image the store already
// holds is left to it.
class CleaningStandIns {
public:
    CleaningStandIns(fz_context* ctx, pdf_document* doc) : ctx_(ctx) {
        fz_pixmap* pixel = nullptr;
        try {
            guarded(
                ctx,
                [&] {
                    pixel = fz_new_pixmap(ctx, fz_device_gray(ctx), 1, 1, nullptr, 0);
                    fz_clear_pixmap(ctx, pixel);
                    stand_in_ = fz_new_image_from_pixmap(ctx, pixel, nullptr);
                },
                [&] { fz_drop_pixmap(ctx, pixel); });
        } catch (const Error&) {
            return; // the write then loads the images itself
        }
        const int count = pdf_xref_len(ctx, doc);
        keys_.reserve(static_cast<size_t>(count));
        for (int num = 1; num < count; ++num) {
            pdf_obj* key = nullptr;
            bool image = false;
            try {
                guarded(ctx, [&] {
                    key = pdf_new_indirect(ctx, doc, num, 0);
                    if (!is_image_stream(ctx, key))
                        return;
                    if (auto* held =
                            static_cast<fz_image*>(pdf_find_item(ctx, fz_drop_image_imp, key)))
                        fz_drop_image(ctx, held);
                    else
                        image = true;
                });
            } catch (const Error&) {
                // An object that cannot be read is the write's to report, or skip.
            }
            if (!image) {
                pdf_drop_obj(ctx, key);
                continue;
            }
            keys_.push_back(key);
            try {
                guarded(ctx, [&] { pdf_store_item(ctx, key, stand_in_, 1); });
            } catch (const Error&) {
            }
        }
    }
    CleaningStandIns(const CleaningStandIns&) = delete;
    CleaningStandIns& operator=(const CleaningStandIns&) = delete;
    ~CleaningStandIns() {
        for (pdf_obj* key : keys_) {
            try {
                guarded(ctx_, [&] { pdf_remove_item(ctx_, fz_drop_image_imp, key); });
            } catch (const Error&) {
            }
            pdf_drop_obj(ctx_, key);
        }
        fz_drop_image(ctx_, stand_in_);
    }

private:
    fz_context* ctx_;
    fz_image* stand_in_ = nullptr;
    std::vector<pdf_obj*> keys_;
};

// Cleans every page's content streams as the writer's own cleaning does (do_clean), but with
// the page tree loaded: MuPDF's loop looks each page up from the root, which is quadratic in
// the number of pages (a minute for 50,000 one-line pages). With the tree loaded, MuPDF 1.21
// answers a page lookup with a new reference that pdf_load_page never gives back, so the
// page is looked up once more here and both references are dropped (as in insert_pdf).
void clean_content_streams(fz_context* ctx, pdf_document* doc) {
    int pages = 0;
    guarded(ctx, [&] {
        pdf_load_page_tree(ctx, doc);
        pages = pdf_count_pages(ctx, doc);
    });
    pdf_filter_options filter{};
    filter.recurse = 1;
    pdf_obj* looked_up = nullptr;
    pdf_page* page = nullptr;
    auto release = [&](pdf_obj* obj) {
        if (doc->fwd_page_map)
            pdf_drop_obj(ctx, obj);
    };
    guarded(
        ctx,
        [&] {
            pdf_begin_operation(ctx, doc, "Clean content streams");
            for (int i = 0; i < pages; ++i) {
                looked_up = pdf_lookup_page_obj(ctx, doc, i);
                page = pdf_load_page(ctx, doc, i);
                pdf_filter_page_contents(ctx, doc, page, &filter);
                for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;
                     annot = pdf_next_annot(ctx, annot))
                    pdf_filter_annot_contents(ctx, doc, annot, &filter);
                fz_drop_page(ctx, &page->super);
                page = nullptr;
                release(looked_up);
                release(looked_up);
                looked_up = nullptr;
            }
        },
        [&] {
            if (page)
                fz_drop_page(ctx, &page->super);
            if (looked_up) {
                // Looked up first, the page's own lookup cannot have failed once it loaded.
                release(looked_up);
                if (page)
                    release(looked_up);
            }
            pdf_end_operation(ctx, doc);
            pdf_drop_page_tree(ctx, doc);
        });
}

void write_linearised(fz_context* ctx, pdf_document* doc, const std::string& destination) {
    pdf_write_options opts = options_for(SaveProfile::CompactCleanLinear);
    if (!cleaning_is_bounded(ctx, doc))
        opts.do_clean = 0;
    fz_buffer* buf = nullptr;
    try {
        const CleaningStandIns stand_ins(ctx, doc);
        if (opts.do_clean) {
            clean_content_streams(ctx, doc);
            opts.do_clean = 0;
        }
        buf = write_to_memory(ctx, doc, opts);
    } catch (const Error&) {
        // Cleaning rejects some content streams that readers accept (an inline image in
        // an indexed colour space, say); such a document is written with its content as is.
        opts.do_clean = 0;
        buf = write_to_memory(ctx, doc, opts);
    }

    unsigned char* data = nullptr;
    const size_t len = fz_buffer_storage(ctx, buf, &data);
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.processMemoryFile(destination.c_str(), reinterpret_cast<const char*>(data), len);
        // Into memory, then to the file by a checked write: qpdf does not check the final
        // flush of its own file, so a full disk gave a truncated file reported as written.
        QPDFWriter writer(qpdf);
        writer.setOutputMemory();
        writer.setObjectStreamMode(qpdf_o_generate);
        // A document without pages cannot be linearised; it is written plainly.
        writer.setLinearization(!qpdf.getAllPages().empty());
        writer.write();
        const std::shared_ptr<Buffer> pdf = writer.getBufferSharedPointer();
        write_file_atomically(destination, pdf->getBuffer(), pdf->getSize());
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
    // MuPDF's garbage collection and qpdf's writer walk the object graph by recursion.
    run_with_deep_stack([&] {
        merge_duplicate_objects(ctx, doc);
        if (profile == SaveProfile::CompactCleanLinear) {
            write_linearised(ctx, doc, path);
            return;
        }
        fz_buffer* buf = write_to_memory(ctx, doc, options_for(profile));
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, buf, &data);
        try {
            write_file_atomically(path, data, len);
        } catch (...) {
            fz_drop_buffer(ctx, buf);
            throw;
        }
        fz_drop_buffer(ctx, buf);
    });
}

} // namespace folvane
