#include "mupdf_context.h"

#include <mutex>

namespace folvane {

namespace {

void quiet(void*, const char*) {}

constexpr size_t STORE_BYTES = 32u << 20;

// The one base context: immutable after construction apart from MuPDF's own locked
// resources (the store, glyph cache), which its locks guard.
class BaseContext {
public:
    BaseContext() {
        locks_.user = mutexes_;
        locks_.lock = [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].lock(); };
        locks_.unlock = [](void* user, int lock) { static_cast<std::mutex*>(user)[lock].unlock(); };
        // A small store: the engine decodes each image once, and a cached full-size
        // decode would only double the memory a large image needs.
        ctx_ = fz_new_context(nullptr, &locks_, STORE_BYTES);
        if (ctx_) {
            fz_set_warning_callback(ctx_, quiet, nullptr);
            fz_set_error_callback(ctx_, quiet, nullptr);
        }
    }
    BaseContext(const BaseContext&) = delete;
    BaseContext& operator=(const BaseContext&) = delete;
    ~BaseContext() {
        if (ctx_)
            fz_drop_context(ctx_);
    }
    fz_context* get() const { return ctx_; }

private:
    std::mutex mutexes_[FZ_LOCK_MAX];
    fz_locks_context locks_{};
    fz_context* ctx_ = nullptr;
};

} // namespace

ContextPtr new_context() {
    static BaseContext base;
    if (!base.get())
        throw Error("Cannot initialise the PDF library");
    ContextPtr ctx(fz_clone_context(base.get()));
    if (!ctx)
        throw Error("Cannot initialise the PDF library");
    // MuPDF would print its warnings and errors to stderr; they reach the user as messages.
    fz_set_warning_callback(ctx.get(), quiet, nullptr);
    fz_set_error_callback(ctx.get(), quiet, nullptr);
    return ctx;
}

} // namespace folvane
