// MuPDF contexts and the bridge from MuPDF's setjmp errors to C++ exceptions.
#pragma once

#include "folvane/folvane.h"

#include <memory>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace folvane {

struct ContextDropper {
    void operator()(fz_context* ctx) const noexcept { fz_drop_context(ctx); }
};
using ContextPtr = std::unique_ptr<fz_context, ContextDropper>;

// A context for one thread's work, cloned from a base context with real locks, so that
// documents opened through different contexts may be used on different threads at once.
ContextPtr new_context();

// Runs `body` under fz_try and `always` under fz_always; turns a MuPDF error into
// folvane::Error with MuPDF's message. Neither lambda may create C++ objects with
// destructors or throw C++ exceptions: a MuPDF error unwinds them with longjmp.
template <typename Body, typename Always>
void guarded(fz_context* ctx, Body&& body, Always&& always) {
    const char* volatile failed = nullptr;
    fz_try(ctx) {
        body();
    }
    fz_always(ctx) {
        always();
    }
    fz_catch(ctx) {
        failed = fz_caught_message(ctx);
    }
    if (failed)
        throw Error(std::string(failed));
}

template <typename Body> void guarded(fz_context* ctx, Body&& body) {
    guarded(ctx, std::forward<Body>(body), [] {});
}

inline bool is_name(fz_context* ctx, pdf_obj* obj, pdf_obj* name) {
    return pdf_is_name(ctx, obj) && pdf_name_eq(ctx, obj, name);
}

// A copy of the buffer's bytes.
inline std::string buffer_to_string(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

} // namespace folvane
