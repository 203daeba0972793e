/*
 * Walks the objects reachable from the trailer depth first and throws once the chain of open
 * containers would pass the limit. The walk keeps its own stack on the heap, so a deep file cannot
 * exhaust the call stack here. Marks by object number end cycles.
 */
#include "pdf/nesting.h"

#include <vector>

namespace folvane {

// The object a reference names, or null when it cannot be read; a direct object as it is.
pdf_obj* resolve_quietly(fz_context* ctx, pdf_obj* obj) {
    // volatile keeps the value defined after the longjmp by which an error leaves fz_try.
    pdf_obj* volatile out = nullptr;
    fz_try(ctx) out = pdf_resolve_indirect(ctx, obj);
    fz_catch(ctx) out = nullptr;
    return out;
}

namespace {

int container_length(fz_context* ctx, pdf_obj* obj) {
    if (pdf_is_dict(ctx, obj))
        return pdf_dict_len(ctx, obj);
    if (pdf_is_array(ctx, obj))
        return pdf_array_len(ctx, obj);
    return 0;
}

pdf_obj* container_item(fz_context* ctx, pdf_obj* obj, int i) {
    return pdf_is_dict(ctx, obj) ? pdf_dict_get_val(ctx, obj, i) : pdf_array_get(ctx, obj, i);
}

} // namespace

void check_nesting(fz_context* ctx, pdf_document* doc, const std::string& file) {
    struct Frame {
        pdf_obj* container;
        int next;
        int length;
    };
    std::vector<Frame> stack;
    std::vector<char> seen;
    // Enters a container; false when that would go deeper than the limit.
    auto enter = [&](pdf_obj* obj) {
        if (pdf_is_indirect(ctx, obj)) {
            const int num = pdf_to_num(ctx, obj);
            if (num <= 0 || num >= pdf_xref_len(ctx, doc))
                return true;
            // Sized at the first reference, and again should the table have grown since; num is
            // below its length, so seen[num] is then in range.
            if (static_cast<size_t>(num) >= seen.size())
                seen.resize(static_cast<size_t>(pdf_xref_len(ctx, doc)));
            if (seen[num])
                return true;
            // Marked before descending, so a reference back to an open ancestor is not entered
            // again.
            seen[num] = 1;
            obj = resolve_quietly(ctx, obj);
        }
        const int length = container_length(ctx, obj);
        if (length == 0)
            return true;
        if (stack.size() >= static_cast<size_t>(MAX_NESTING_DEPTH))
            return false;
        stack.push_back({obj, 0, length});
        return true;
    };
    pdf_obj* trailer = nullptr;
    guarded(ctx, [&] { trailer = pdf_trailer(ctx, doc); });
    bool within = enter(trailer);
    while (within && !stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.length) {
            stack.pop_back();
            continue;
        }
        // top.next moves on before enter runs: its push_back may reallocate the stack and leave
        // top dangling.
        within = enter(container_item(ctx, top.container, top.next++));
    }
    if (!within)
        throw Error(file + " is too deeply nested to process");
}

} // namespace folvane
