#include "pdf/mupdf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace folvane {

namespace {

void quiet(void*, const char*) {}

constexpr size_t STORE_BYTES = 32u << 20;

// Blocks this large hold decoded images. Linux backs them with huge pages when asked (the
// usual setting asks no one else): filled page by page, they would take a fault every 4 KB,
// which cost a fifth of the CPU time of decoding an 81-megapixel image.
constexpr size_t HUGE_PAGE_BLOCK_BYTES = 32u << 20;

void* advise_huge_pages(void* block, [[maybe_unused]] size_t size) {
#ifdef __linux__
    if (block && size >= HUGE_PAGE_BLOCK_BYTES) {
        constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
        const auto start =
            (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(HUGE_PAGE - 1);
        // Only advice: where the system has no huge pages to give, nothing changes.
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
#endif
    return block;
}

const fz_alloc_context ALLOCATOR = {
    nullptr,
    [](void*, size_t size) { return advise_huge_pages(std::malloc(size), size); },
    [](void*, void* old, size_t size) { return advise_huge_pages(std::realloc(old, size), size); },
    [](void*, void* block) { std::free(block); },
};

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
        ctx_ = fz_new_context(&ALLOCATOR, &locks_, STORE_BYTES);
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

StructureFault structure_fault(const MuPdfError& error) {
    if (error.code() != FZ_ERROR_GENERIC)
        return StructureFault::None;
    const std::string what = error.what();
    const auto says = [&](const char* words) { return what.find(words) != std::string::npos; };
    if (says("too much recursion") || says("exception stack overflow"))
        return StructureFault::TooDeep;
    if (says("non-page object in page tree"))
        return StructureFault::NotAPageInPageTree;
    if (says("cycle in page tree"))
        return StructureFault::PageTreeCycle;
    return StructureFault::None;
}

bool same_bytes(const OwnedBuffer& a, const OwnedBuffer& b) {
    unsigned char *x = nullptr, *y = nullptr;
    const size_t n = a ? fz_buffer_storage(a.context(), a.get(), &x) : 0;
    const size_t m = b ? fz_buffer_storage(b.context(), b.get(), &y) : 0;
    return n == m && (n == 0 || std::memcmp(x, y, n) == 0);
}

int object_count(fz_context* ctx, pdf_document* doc) {
    int count = 0;
    guarded(ctx, [&] { count = pdf_xref_len(ctx, doc); });
    return count;
}

ContextPtr new_context() {
    // Never destroyed: a thread of the image work pool may release a decoded image, which
    // clones this context, while the process is ending.
    static const BaseContext& base = *new BaseContext();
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
