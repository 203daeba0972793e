// The one layer around MuPDF: contexts, owners of its handles, the bridge from its setjmp
// errors to C++ exceptions, and the walk over a document's objects.
#pragma once

#include "folvane/folvane.h"

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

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

// Owns one MuPDF handle and drops it with the context it was made in.
template <typename T, void (*Drop)(fz_context*, T*)> class Owned {
public:
    Owned() = default;
    Owned(fz_context* ctx, T* handle) noexcept : ctx_(ctx), handle_(handle) {}
    Owned(Owned&& other) noexcept
        : ctx_(other.ctx_), handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            ctx_ = other.ctx_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    T* get() const noexcept { return handle_; }
    fz_context* context() const noexcept { return ctx_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    T* release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(T* handle = nullptr) noexcept {
        if (T* old = std::exchange(handle_, handle))
            Drop(ctx_, old);
    }

private:
    fz_context* ctx_ = nullptr;
    T* handle_ = nullptr;
};

inline void drop_pdf_page(fz_context* ctx, pdf_page* page) {
    fz_drop_page(ctx, &page->super);
}

using OwnedBuffer = Owned<fz_buffer, fz_drop_buffer>;
using OwnedImage = Owned<fz_image, fz_drop_image>;
using OwnedObject = Owned<pdf_obj, pdf_drop_obj>;
using OwnedPage = Owned<pdf_page, drop_pdf_page>;
using OwnedPixmap = Owned<fz_pixmap, fz_drop_pixmap>;
using OwnedStream = Owned<fz_stream, fz_drop_stream>;

// A MuPDF error as an exception: MuPDF's message, and its error code (FZ_ERROR_MEMORY,
// FZ_ERROR_SYNTAX, FZ_ERROR_ABORT, ...) for callers to tell kinds of failure apart.
class MuPdfError : public Error {
public:
    MuPdfError(int code, const std::string& message) : Error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// What MuPDF 1.21 says, under FZ_ERROR_GENERIC alone, when a walk over the file's objects
// runs out of its own depth limits, or a page tree is not a tree. MuPDF gives these no code
// of their own; its words are read here and nowhere else, and a test pins them.
enum class StructureFault { None, TooDeep, NotAPageInPageTree, PageTreeCycle };
StructureFault structure_fault(const MuPdfError& error);

// Runs `body` under fz_try and `always` under fz_always; turns a MuPDF error into MuPdfError.
// A MuPDF error unwinds the lambdas with longjmp, so neither may create C++ objects with
// destructors: collect into containers made outside, after the MuPDF call. A C++ exception
// from `body` (a failed allocation) is held until MuPDF's error stack is popped, then thrown.
template <typename Body, typename Always>
void guarded(fz_context* ctx, Body&& body, Always&& always) {
    const char* volatile failed = nullptr;
    volatile int code = FZ_ERROR_NONE;
    std::exception_ptr thrown;
    fz_try(ctx) {
        try {
            body();
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    fz_always(ctx) {
        always();
    }
    fz_catch(ctx) {
        code = fz_caught(ctx);
        failed = fz_caught_message(ctx);
    }
    if (thrown)
        std::rethrow_exception(thrown);
    if (failed)
        throw MuPdfError(code, std::string(failed));
}

template <typename Body> void guarded(fz_context* ctx, Body&& body) {
    guarded(ctx, std::forward<Body>(body), [] {});
}

// One more than the highest object number of the document.
int object_count(fz_context* ctx, pdf_document* doc);

// Calls `visit(num)` for every object number of the document, from 1 up. An object whose visit
// fails with a MuPDF error (it cannot be read) is skipped: writing reports or drops it later.
// A visit that returns bool stops the walk by returning false.
template <typename Visit> void for_each_object(fz_context* ctx, pdf_document* doc, Visit&& visit) {
    const int count = object_count(ctx, doc);
    for (int num = 1; num < count; ++num) {
        try {
            if constexpr (std::is_same_v<std::invoke_result_t<Visit&, int>, bool>) {
                if (!visit(num))
                    return;
            } else {
                visit(num);
            }
        } catch (const MuPdfError&) {
        }
    }
}

inline bool is_name(fz_context* ctx, pdf_obj* obj, pdf_obj* name) {
    return pdf_is_name(ctx, obj) && pdf_name_eq(ctx, obj, name);
}

// The buffer's length, 0 for none.
inline size_t buffer_size(const OwnedBuffer& buf) {
    return buf ? fz_buffer_storage(buf.context(), buf.get(), nullptr) : 0;
}

// True when both buffers hold the same bytes.
bool same_bytes(const OwnedBuffer& a, const OwnedBuffer& b);

// A copy of the buffer's bytes.
inline std::string buffer_to_string(fz_context* ctx, fz_buffer* buf) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    return std::string(reinterpret_cast<const char*>(data), len);
}

} // namespace folvane
