// Page lookups by number on a loaded page tree, which keeps a walk over every page linear.
#pragma once

#include "pdf/mupdf.h"

namespace folvane {

// MuPDF 1.21 answers pdf_lookup_page_obj with a new reference (pdf_load_object) while the
// page tree is loaded, though callers, its own included (pdf_load_page), treat the answer as
// borrowed: each lookup would leak the page object and everything it holds. This gives such
// a reference back.
inline void release_page_lookup(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    if (doc->fwd_page_map)
        pdf_drop_obj(ctx, page);
}

// The page tree loaded for as long as this lives (MuPDF counts the loads). Without it each
// lookup walks the tree's kids arrays from the root: quadratic over a document of tens of
// thousands of pages. A tree MuPDF cannot map (more kids than its count says) is left to
// those lookups, which find what they can.
class LoadedPageTree {
public:
    LoadedPageTree(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {
        try {
            guarded(ctx, [&] { pdf_load_page_tree(ctx, doc); });
            loaded_ = true;
        } catch (const Error&) {
        }
    }
    LoadedPageTree(const LoadedPageTree&) = delete;
    LoadedPageTree& operator=(const LoadedPageTree&) = delete;
    ~LoadedPageTree() {
        if (loaded_)
            pdf_drop_page_tree(ctx_, doc_);
    }

private:
    fz_context* ctx_;
    pdf_document* doc_;
    bool loaded_ = false;
};

} // namespace folvane
