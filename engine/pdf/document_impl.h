// The state behind a PdfDocument, shared by the files that implement its operations.
#pragma once

#include "files/native_file.h"
#include "pdf/document.h"
#include "pdf/mupdf.h"
#include "save/pdf_writer.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace folvane {

struct PdfDocument::Impl {
    ContextPtr ctx;
    pdf_document* doc = nullptr;
    std::string path; // the file it was opened from, for messages
    // Read through this one descriptor from start to end; `identity` is the file's when opened.
    FilePtr file;
    FileIdentity identity;
    bool page_tree_loaded = false;
    // Images found to end before their last row: MuPDF may serve a later decode of one from
    // its store, padded, without a word.
    std::set<int> cut_short_images;
    // The encryption of that file, for what is written from it; read at the first write.
    std::unique_ptr<EncryptionSource> encryption;
    // Threads of a JPEG 2000 decode; 0: one per core.
    unsigned decode_threads = 0;

    // Null when the file was not encrypted (or the document is new).
    const EncryptionSource* encryption_source() {
        if (!encryption && doc && doc->crypt)
            encryption = std::make_unique<EncryptionSource>(path);
        return encryption.get();
    }

    explicit Impl(ContextPtr c) : ctx(std::move(c)) {}
    ~Impl() { drop_document(); }

    // The document's objects go; the context, and what was made with it, stays.
    void drop_document() noexcept {
        if (page_tree_loaded)
            pdf_drop_page_tree(ctx.get(), doc);
        page_tree_loaded = false;
        if (doc)
            pdf_drop_document(ctx.get(), doc);
        doc = nullptr;
    }

    // Page lookups walk the page tree's kids arrays; with the tree loaded they are direct,
    // which keeps a walk over a document of thousands of pages linear.
    void load_page_tree() {
        if (page_tree_loaded)
            return;
        guarded(ctx.get(), [&] { pdf_load_page_tree(ctx.get(), doc); });
        page_tree_loaded = true;
    }
};

} // namespace folvane
