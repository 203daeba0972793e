#include "pdf/document.h"
#include "pdf/hybrid_xref.h"

#include "files/pending_file.h"
#include "folvane/folvane.h"
#include "pdf/deep_stack.h"
#include "pdf/document_impl.h"
#include "pdf/nesting.h"
#include "pdf/page_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
// tcmalloc's, where the program was linked with it.
extern "C" void MallocExtension_ReleaseFreeMemory(void) __attribute__((weak));
#endif

namespace folvane {

namespace {

// Adds the image XObjects of a resource dictionary, walking forms to any depth without
// recursion: a file decides how deep its forms go. Each form is walked once, so forms that
// draw the next one twice cost their number, not two to the power of it, and a cycle ends.
// Images come in the order a depth-first walk meets them. The walk's containers are the
// caller's, made outside the MuPDF error handler that this runs under.
struct ResourceWalk {
    struct Frame {
        pdf_obj* xobjects;
        int next;
    };
    std::vector<Frame> stack;
    std::unordered_set<int> forms_seen, images_seen;
};

void walk_resources(fz_context* ctx, pdf_obj* resources, ResourceWalk& walk,
                    std::vector<int>& out) {
    auto& [stack, forms_seen, images_seen] = walk;
    stack.push_back({pdf_dict_get(ctx, resources, PDF_NAME(XObject)), 0});
    while (!stack.empty()) {
        ResourceWalk::Frame& top = stack.back();
        if (top.next >= pdf_dict_len(ctx, top.xobjects)) {
            stack.pop_back();
            continue;
        }
        pdf_obj* xobj = pdf_dict_get_val(ctx, top.xobjects, top.next++);
        pdf_obj* subtype = pdf_dict_get(ctx, xobj, PDF_NAME(Subtype));
        const int num = pdf_to_num(ctx, xobj);
        if (is_name(ctx, subtype, PDF_NAME(Image))) {
            if (num > 0 && images_seen.insert(num).second)
                out.push_back(num);
        } else if (is_name(ctx, subtype, PDF_NAME(Form)) && num > 0 &&
                   forms_seen.insert(num).second) {
            pdf_obj* inner =
                pdf_dict_get(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Resources)), PDF_NAME(XObject));
            stack.push_back({inner, 0}); // `top` is not used past this point
        }
    }
}

// Runs `work`; an error that is one of MuPDF's own depth limits, or its complaint about a
// broken page tree, reached on the document read from `path`, is said of that file: MuPDF's
// words name no file, and read as if the program had failed.
template <typename Work> void naming_depth_limits(const std::string& path, Work&& work) {
    try {
        work();
    } catch (const MuPdfError& e) {
        if (path.empty())
            throw;
        switch (structure_fault(e)) {
        case StructureFault::TooDeep:
            throw Error(path + " is too deeply nested to process");
        // A kid that resolves to nothing (an object stream that does not hold it, a chain of
        // references too long to follow) or to no page.
        case StructureFault::NotAPageInPageTree:
            throw Error(path + " is damaged: its page tree holds something that is not a page");
        case StructureFault::PageTreeCycle:
            throw Error(path + " is damaged: its page tree loops back on itself");
        case StructureFault::None:
            throw;
        }
        throw;
    }
}

// The state of copy_deepest_first, made outside the MuPDF error handler it runs under.
struct DeepestFirst {
    struct Frame {
        pdf_obj* container;
        int next;
        int length;
        int num; // the object the container is, or 0 for a direct one
    };
    std::vector<Frame> stack;
    std::vector<char> seen;
};

// A stream length that cannot be right (negative, or naming an object that is no number)
// becomes 0, which MuPDF reads as "up to the end marker", as it reads page content.
void settle_stream_length(fz_context* ctx, pdf_document* doc, int num, pdf_obj* dict) {
    if (!pdf_obj_num_is_stream(ctx, doc, num))
        return;
    pdf_obj* length = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Length)));
    if (!pdf_is_int(ctx, length) || pdf_to_int64(ctx, length) < 0)
        pdf_dict_put_int(ctx, dict, PDF_NAME(Length), 0);
}

// Copies the objects the page's graft will copy into `map`, deepest first and without
// recursion. MuPDF's graft recurses through every reference it has not copied yet, one error
// handler a level, and runs out of handlers some sixty forms deep; with the objects below
// copied first, each graft goes no deeper than one object's own nesting. On the way, the
// source (in memory only) is repaired as reading it would: a reference to an object the
// file lacks becomes null, and stream lengths are settled (settle_stream_length).
void copy_deepest_first(fz_context* ctx, pdf_document* src, pdf_graft_map* map, pdf_obj* page,
                        DeepestFirst& state) {
    // Named references, not a structured binding: lambdas cannot capture those before C++20.
    auto& stack = state.stack;
    auto& seen = state.seen;
    const int count = pdf_xref_len(ctx, src);
    if (seen.size() < static_cast<size_t>(count))
        seen.resize(static_cast<size_t>(count));
    auto copy = [&](int num) {
        pdf_obj* ref = pdf_new_indirect(ctx, src, num, 0);
        pdf_obj* copied = nullptr;
        fz_var(copied);
        fz_try(ctx) copied = pdf_graft_mapped_object(ctx, map, ref);
        fz_always(ctx) {
            pdf_drop_obj(ctx, copied);
            pdf_drop_obj(ctx, ref);
        }
        fz_catch(ctx) fz_rethrow(ctx);
    };
    auto enter = [&](pdf_obj* obj) {
        int num = 0;
        if (pdf_is_indirect(ctx, obj)) {
            num = pdf_to_num(ctx, obj);
            if (seen[num])
                return;
            seen[num] = 1;
            obj = pdf_resolve_indirect(ctx, obj);
            settle_stream_length(ctx, src, num, obj);
        }
        const int length = pdf_is_dict(ctx, obj)    ? pdf_dict_len(ctx, obj)
                           : pdf_is_array(ctx, obj) ? pdf_array_len(ctx, obj)
                                                    : 0;
        if (length > 0)
            stack.push_back({obj, 0, length, num});
        else if (num > 0)
            copy(num);
    };
    // What the graft copies of a page (the keys of pdf_graft_mapped_page).
    for (pdf_obj* key : {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
                         PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox), PDF_NAME(ArtBox),
                         PDF_NAME(Rotate), PDF_NAME(UserUnit)}) {
        pdf_obj* value = pdf_dict_get_inheritable(ctx, page, key);
        if (pdf_is_indirect(ctx, value) &&
            (pdf_to_num(ctx, value) <= 0 || pdf_to_num(ctx, value) >= count))
            continue;
        enter(value);
        while (!stack.empty()) {
            DeepestFirst::Frame& top = stack.back();
            if (top.next >= top.length) {
                const int num = top.num;
                stack.pop_back();
                if (num > 0)
                    copy(num);
                continue;
            }
            const int i = top.next++;
            pdf_obj* container = top.container;
            const bool dict = pdf_is_dict(ctx, container);
            pdf_obj* child =
                dict ? pdf_dict_get_val(ctx, container, i) : pdf_array_get(ctx, container, i);
            if (pdf_is_indirect(ctx, child) &&
                (pdf_to_num(ctx, child) <= 0 || pdf_to_num(ctx, child) >= count)) {
                if (dict)
                    pdf_dict_put(ctx, container, pdf_dict_get_key(ctx, container, i), PDF_NULL);
                else
                    pdf_array_put(ctx, container, i, PDF_NULL);
                continue;
            }
            enter(child); // `top` is not used past this point
        }
    }
}

} // namespace

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

void PdfDocument::close() noexcept {
    impl_.reset();
}

namespace {

// MuPDF's document read through `file`, which stays open when the document goes.
pdf_document* open_document_on(fz_context* ctx, std::FILE* file) {
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    guarded(
        ctx,
        [&] {
            stream = fz_open_file_ptr_no_close(ctx, file);
            doc = pdf_open_document_with_stream(ctx, stream);
        },
        [&] { fz_drop_stream(ctx, stream); });
    recover_hybrid_entries(ctx, doc);
    return doc;
}

// The first and the last kilobyte of a file (or less).
std::pair<std::string, std::string> file_ends(const std::string& path) {
    constexpr std::streamsize KB = 1024;
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string head(KB, '\0'), tail(KB, '\0');
    in.read(head.data(), KB);
    head.resize(static_cast<size_t>(in.gcount()));
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(size > KB ? size - KB : 0);
    in.read(tail.data(), KB);
    tail.resize(static_cast<size_t>(in.gcount()));
    return {head, tail};
}

} // namespace

PdfDocument open_pdf(const std::string& path) {
    auto impl = std::make_unique<PdfDocument::Impl>(new_context());
    fz_context* ctx = impl->ctx.get();
    // Only a regular file is read: a device or a FIFO could be read for ever. MuPDF's words
    // for an empty file, a file that is no PDF or one cut short ("no objects found", "invalid
    // key in dict", or no error and no pages) tell the user nothing; these say what is wrong.
    impl->file = open_regular_file(path, &impl->identity);
    if (impl->identity.size == 0)
        throw Error(path + " is empty");

    pdf_document* doc = nullptr;
    try {
        doc = open_document_on(ctx, impl->file.get());
    } catch (const Error& e) {
        // Readers look for the header in the first kilobyte and the end marker in the last.
        const auto [head, tail] = file_ends(path);
        if (head.find("%PDF-") == std::string::npos)
            throw Error(path + " is not a PDF file");
        if (tail.find("%%EOF") == std::string::npos)
            throw Error(path + " is cut short (" + e.what() + ")");
        throw;
    }
    impl->doc = doc;
    impl->path = path;
    bool has_page_tree = false, locked = false;
    guarded(ctx, [&] {
        has_page_tree = pdf_is_dict(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages"));
        locked = pdf_needs_password(ctx, doc);
    });
    // An encrypted document is refused later, with the message that says so.
    if (!has_page_tree && !locked)
        throw Error(path + " is damaged: its page tree is missing");
    // Before any walk of the libraries' meets a chain longer than its stack can hold.
    if (!locked)
        check_nesting(ctx, doc, path);
    return PdfDocument(std::move(impl));
}

PdfDocument create_empty_pdf() {
    auto impl = std::make_unique<PdfDocument::Impl>(new_context());
    fz_context* ctx = impl->ctx.get();
    pdf_document* doc = nullptr;
    guarded(ctx, [&] { doc = pdf_create_document(ctx); });
    impl->doc = doc;
    return PdfDocument(std::move(impl));
}

void check_pdf_encryption(const PdfDocument& doc) {
    if (doc.is_encrypted())
        throw Error(ENCRYPTED_MESSAGE);
}

void PdfDocument::check_unchanged() const {
    FileIdentity now;
    if (impl_->file && (!identity_of(impl_->path, &now) || now != impl_->identity))
        throw Error(impl_->path + " changed while it was being read");
}

bool PdfDocument::is_encrypted() const {
    fz_context* ctx = impl_->ctx.get();
    int needs = 0;
    guarded(ctx, [&] { needs = pdf_needs_password(ctx, impl_->doc); });
    return needs != 0;
}

int PdfDocument::page_count() const {
    fz_context* ctx = impl_->ctx.get();
    int count = 0;
    naming_depth_limits(impl_->path,
                        [&] { guarded(ctx, [&] { count = pdf_count_pages(ctx, impl_->doc); }); });
    return count;
}

std::vector<int> PdfDocument::page_image_refs(int page_index) const {
    naming_depth_limits(impl_->path, [&] { impl_->load_page_tree(); });
    fz_context* ctx = impl_->ctx.get();
    std::vector<int> refs;
    ResourceWalk walk;
    pdf_obj* page = nullptr;
    naming_depth_limits(impl_->path, [&] {
        guarded(
            ctx,
            [&] {
                page = pdf_lookup_page_obj(ctx, impl_->doc, page_index);
                pdf_obj* resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
                walk_resources(ctx, resources, walk, refs);
            },
            [&] {
                if (page)
                    release_page_lookup(ctx, impl_->doc, page);
            });
    });
    return refs;
}

std::int64_t PdfDocument::stored_length(int object_number) const {
    fz_context* ctx = impl_->ctx.get();
    fz_buffer* raw = nullptr;
    guarded(ctx, [&] { raw = pdf_load_raw_stream_number(ctx, impl_->doc, object_number); });
    const auto length = static_cast<std::int64_t>(fz_buffer_storage(ctx, raw, nullptr));
    fz_drop_buffer(ctx, raw);
    return length;
}

void PdfDocument::insert_pdf(PdfDocument& source, int from_page, int to_page) {
    naming_depth_limits(source.impl_->path, [&] { source.impl_->load_page_tree(); });
    fz_context* ctx = impl_->ctx.get();
    if (impl_->page_tree_loaded) { // this document's tree is about to change
        pdf_drop_page_tree(ctx, impl_->doc);
        impl_->page_tree_loaded = false;
    }
    pdf_document* src = source.impl_->doc;
    pdf_graft_map* map = nullptr;
    pdf_obj* looked_up = nullptr;
    bool grafting = false; // the graft's own lookup of the page has been made
    DeepestFirst copy;
    // The graft copies the objects a page reaches by recursion, each level under an error
    // handler of its own; MuPDF runs out of those before the deep stack runs out.
    naming_depth_limits(source.impl_->path, [&] {
        run_with_deep_stack([&] {
            guarded(
                ctx,
                [&] {
                    // One map for the whole run, so resources shared by the copied pages come over
                    // once.
                    map = pdf_new_graft_map(ctx, impl_->doc);
                    for (int page = from_page; page <= to_page; ++page) {
                        // The graft looks the page up too (see release_page_lookup). Looking it up
                        // first caches the object, so the graft's own lookup cannot fail: both
                        // references are then ours to give back, whether the graft succeeds or not.
                        looked_up = pdf_lookup_page_obj(ctx, src, page);
                        copy_deepest_first(ctx, src, map, looked_up, copy);
                        grafting = true;
                        pdf_graft_mapped_page(ctx, map, -1, src, page);
                        release_page_lookup(ctx, src, looked_up);
                        release_page_lookup(ctx, src, looked_up);
                        looked_up = nullptr;
                        grafting = false;
                    }
                },
                [&] {
                    if (looked_up) {
                        release_page_lookup(ctx, src, looked_up);
                        if (grafting)
                            release_page_lookup(ctx, src, looked_up);
                    }
                    pdf_drop_graft_map(ctx, map);
                });
        });
    });
}

namespace {

// The writer sizes its first read of a stream by the declared length: a negative one asks
// for exabytes.
void settle_stream_lengths(fz_context* ctx, pdf_document* doc) {
    // An object that cannot be read is the writer's to report, or skip.
    for_each_object(ctx, doc, [&](int num) {
        pdf_obj* dict = nullptr;
        guarded(
            ctx,
            [&] {
                if (!pdf_obj_num_is_stream(ctx, doc, num))
                    return;
                dict = pdf_load_object(ctx, doc, num);
                settle_stream_length(ctx, doc, num, dict);
            },
            [&] { pdf_drop_obj(ctx, dict); });
    });
}

} // namespace

// What every write needs first. The writer renumbers objects, which a loaded page tree would
// not follow (cleaning loads the tree for its own walk over the pages). Impossible stream
// lengths are settled before the writer sizes its reads by them.
void PdfDocument::prepare_for_write() {
    if (impl_->page_tree_loaded) {
        pdf_drop_page_tree(impl_->ctx.get(), impl_->doc);
        impl_->page_tree_loaded = false;
    }
    settle_stream_lengths(impl_->ctx.get(), impl_->doc);
}

void PdfDocument::save(const std::string& path, SaveProfile profile) {
    PendingFile pending(path);
    save(pending, profile);
    pending.commit();
}

void PdfDocument::save(const PendingFile& into, SaveProfile profile) {
    prepare_for_write();
    // The document in memory is decrypted already; the writer encrypts the output again.
    const EncryptionSource* encryption = impl_->encryption_source();
    naming_depth_limits(impl_->path, [&] {
        write_pdf(impl_->ctx.get(), impl_->doc, into, profile, encryption, impl_->path);
    });
}

namespace {

// Memory freed on one thread stays with that thread's glibc arena, where another thread's
// allocations never reuse it: the objects MuPDF loaded while the pages were listed would stay
// resident all through qpdf's write. The program itself runs on tcmalloc
// (cli/CMakeLists.txt), which reuses it anyway; the engine's tests run on glibc's allocator.
void give_back_freed_memory() {
#ifdef __GLIBC__
    if (!MallocExtension_ReleaseFreeMemory)
        malloc_trim(0);
#endif
}

// After a save: what it held goes back to the system, not only to the allocator, so that a
// window left open after a large job does not keep its peak. tcmalloc would otherwise hand
// its freed pages back only slowly.
void give_back_all_freed_memory() {
#ifdef __GLIBC__
    if (MallocExtension_ReleaseFreeMemory)
        MallocExtension_ReleaseFreeMemory();
    else
        malloc_trim(0);
#endif
}

} // namespace

void PdfDocument::save_and_close(const PendingFile& into, SaveProfile profile,
                                 const std::function<void()>& still_wanted) {
    try {
        prepare_for_write();
        // Read while the document is open; the output is encrypted after it has gone.
        const EncryptionSource* encryption = impl_->encryption_source();
        naming_depth_limits(impl_->path, [&] {
            write_pdf(
                impl_->ctx.get(), impl_->doc, into, profile, encryption, impl_->path,
                [this] {
                    impl_->drop_document();
                    give_back_freed_memory();
                },
                still_wanted);
        });
    } catch (...) {
        close();
        throw;
    }
    close();
    // And what qpdf held: a target search opens the input again for its next step.
    give_back_all_freed_memory();
}

const EncryptionSource* PdfDocument::encryption_source() const {
    return impl_->encryption_source();
}

std::string PdfDocument::compact_bytes() {
    prepare_for_write();
    std::string bytes;
    naming_depth_limits(impl_->path,
                        [&] { bytes = compact_pdf_bytes(impl_->ctx.get(), impl_->doc); });
    return bytes;
}

SpillBuffer PdfDocument::compact_rewrite() {
    prepare_for_write();
    SpillBuffer rewrite;
    naming_depth_limits(impl_->path,
                        [&] { rewrite = compact_pdf_rewrite(impl_->ctx.get(), impl_->doc); });
    return rewrite;
}

void PdfDocument::drop_loaded_objects() {
    if (!impl_->file)
        return;
    impl_->drop_document();
    give_back_freed_memory();
    impl_->doc = open_document_on(impl_->ctx.get(), impl_->file.get());
}

} // namespace folvane
