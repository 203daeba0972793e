/*
 * Finds objects with equal content and points the references to them at a single one. A first pass
 * over the object numbers hashes each candidate and settles hash matches by a full comparison, so
 * a collision cannot merge unlike objects. Its result is a table that gives for each number the
 * object that stands for it. A second pass rewrites references in the kept objects and the trailer
 * from that table. The duplicates are not deleted here; they merely lose their references.
 */
#include "save/dedupe.h"

#include "pdf/deep_stack.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace folvane {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * 1099511628211ull; // FNV-1a step over whole words
}

// std::hash promises equal results only within one run of the program, so these values must not be
// stored.
std::uint64_t hash_bytes(const unsigned char* data, size_t len) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(data), len));
}

// A hash that agrees with pdf_objcmp: equal objects hash alike. References count by number.
std::uint64_t hash_object(fz_context* ctx, pdf_obj* obj, int depth = 0,
                          pdf_obj* skip_key = nullptr) {
    // The small numbers mixed in below tag the kind of object, so that the integer 0 and the
    // boolean false start from different states.
    std::uint64_t h = 14695981039346656037ull;
    // Anything nested deeper than 64 levels adds the same constant. That can only cause
    // collisions, which same_object settles.
    if (depth > 64)
        return h;
    // This test has to come first: the pdf_is_ functions below look through a reference, and
    // hashing would then follow it into other objects, possibly in a circle.
    if (pdf_is_indirect(ctx, obj))
        return mix(mix(h, 1), static_cast<std::uint64_t>(pdf_to_num(ctx, obj)));
    if (pdf_is_name(ctx, obj)) {
        const char* name = pdf_to_name(ctx, obj);
        return mix(mix(h, 2),
                   hash_bytes(reinterpret_cast<const unsigned char*>(name), std::strlen(name)));
    }
    // A PDF string may contain zero bytes, so its stored length is used, not strlen as for names.
    if (pdf_is_string(ctx, obj))
        return mix(mix(h, 3),
                   hash_bytes(reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx, obj)),
                              pdf_to_str_len(ctx, obj)));
    if (pdf_is_int(ctx, obj))
        return mix(mix(h, 4), static_cast<std::uint64_t>(pdf_to_int64(ctx, obj)));
    if (pdf_is_real(ctx, obj)) {
        const float f = pdf_to_real(ctx, obj);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return mix(mix(h, 5), bits);
    }
    if (pdf_is_bool(ctx, obj))
        return mix(mix(h, 6), pdf_to_bool(ctx, obj));
    if (pdf_is_array(ctx, obj)) {
        h = mix(h, 7);
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            h = mix(h, hash_object(ctx, pdf_array_get(ctx, obj, i), depth + 1));
        return h;
    }
    if (pdf_is_dict(ctx, obj)) {
        // Entries in any order hash alike.
        std::uint64_t sum = 0;
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
            pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
            if (skip_key && pdf_name_eq(ctx, key, skip_key))
                continue;
            // Mixing ties each value to its key before the commutative sum, so {A 1, B 2} and {A
            // 2, B 1} normally differ. skip_key is not passed down: a /Length in a nested
            // dictionary still counts, as it does in same_dict.
            sum += mix(hash_object(ctx, key, depth + 1),
                       hash_object(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1));
        }
        return mix(mix(h, 8), sum);
    }
    return mix(h, 9); // null
}

// Dictionaries with the same entries in any order; a stream's /Length is left out, since
// its data are compared byte for byte (and the length may be an object of its own).
bool same_dict(fz_context* ctx, pdf_obj* a, pdf_obj* b, bool stream) {
    int counted = 0;
    for (int i = 0, n = pdf_dict_len(ctx, a); i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx, a, i);
        if (stream && pdf_name_eq(ctx, key, PDF_NAME(Length)))
            continue;
        pdf_obj* other = pdf_dict_get(ctx, b, key);
        if (!other || pdf_objcmp(ctx, pdf_dict_get_val(ctx, a, i), other) != 0)
            return false;
        ++counted;
    }
    // The loop above only shows that b has every entry of a. Comparing the counts rules out extra
    // ones: for {X 1} against {X 1, Y 2} it passes, but 1 is not 2.
    int others = 0;
    for (int i = 0, n = pdf_dict_len(ctx, b); i < n; ++i)
        if (!(stream && pdf_name_eq(ctx, pdf_dict_get_key(ctx, b, i), PDF_NAME(Length))))
            ++others;
    return counted == others;
}

// Two blank pages with equal dictionaries are still two pages, so nodes of the page tree must keep
// their own objects.
bool is_page_object(fz_context* ctx, pdf_obj* obj) {
    pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    return pdf_name_eq(ctx, type, PDF_NAME(Page)) || pdf_name_eq(ctx, type, PDF_NAME(Pages));
}

// Compares the bytes as stored, without decoding, so equal data under different encodings stay
// separate.
bool same_raw_stream(fz_context* ctx, pdf_document* doc, int a, int b) {
    fz_buffer* x = nullptr;
    fz_buffer* y = nullptr;
    bool same = false;
    guarded(
        ctx,
        [&] {
            x = pdf_load_raw_stream_number(ctx, doc, a);
            y = pdf_load_raw_stream_number(ctx, doc, b);
            unsigned char *dx = nullptr, *dy = nullptr;
            const size_t lx = fz_buffer_storage(ctx, x, &dx), ly = fz_buffer_storage(ctx, y, &dy);
            same = lx == ly && (lx == 0 || std::memcmp(dx, dy, lx) == 0);
        },
        [&] {
            fz_drop_buffer(ctx, x);
            fz_drop_buffer(ctx, y);
        });
    return same;
}

// Replaces references to merged objects inside one object, recursing into direct values.
void redirect(fz_context* ctx, pdf_document* doc, pdf_obj* obj, const std::vector<int>& target,
              int depth = 0) {
    if (depth > 64 || pdf_is_indirect(ctx, obj))
        return;
    // Gives the number of the object to refer to instead, or 0 to leave the value alone; 0 is free
    // for this because it never numbers a usable object.
    auto replacement = [&](pdf_obj* value) -> int {
        if (!pdf_is_indirect(ctx, value))
            return 0;
        const int num = pdf_to_num(ctx, value);
        return num > 0 && num < static_cast<int>(target.size()) && target[num] != num ? target[num]
                                                                                      : 0;
    };
    if (pdf_is_array(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i) {
            pdf_obj* value = pdf_array_get(ctx, obj, i);
            if (int to = replacement(value))
                pdf_array_put_drop(ctx, obj, i, pdf_new_indirect(ctx, doc, to, 0));
            else
                redirect(ctx, doc, value, target, depth + 1);
        }
    } else if (pdf_is_dict(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
            pdf_obj* value = pdf_dict_get_val(ctx, obj, i);
            if (int to = replacement(value))
                pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i),
                                  pdf_new_indirect(ctx, doc, to, 0));
            else
                redirect(ctx, doc, value, target, depth + 1);
        }
    }
}

// Hash of an object that may be merged; false for objects that stay apart (pages, plain
// values) and for objects that cannot be read, which the writer leaves as they are.
bool fingerprint(fz_context* ctx, pdf_document* doc, int num, std::uint64_t* hash, int* stream) {
    pdf_obj* obj = nullptr;
    fz_buffer* raw = nullptr;
    int ok = 0;
    // MuPDF reports errors by longjmp, after which locals changed inside fz_try are unreliable
    // unless marked with fz_var.
    fz_var(obj);
    fz_var(raw);
    fz_var(ok);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        if ((pdf_is_dict(ctx, obj) || pdf_is_array(ctx, obj)) && !is_page_object(ctx, obj)) {
            *stream = pdf_obj_num_is_stream(ctx, doc, num);
            *hash = hash_object(ctx, obj, 0, *stream ? PDF_NAME(Length) : nullptr);
            if (*stream) {
                raw = pdf_load_raw_stream_number(ctx, doc, num);
                unsigned char* data = nullptr;
                const size_t len = fz_buffer_storage(ctx, raw, &data);
                *hash = mix(*hash, hash_bytes(data, len));
            }
            ok = 1;
        }
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, raw);
        pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) ok = 0;
    return ok != 0;
}

// False too where either object cannot be read.
bool same_object(fz_context* ctx, pdf_document* doc, int a, int b, bool stream) {
    pdf_obj* x = nullptr;
    pdf_obj* y = nullptr;
    bool same = false, compare_data = false;
    try {
        guarded(
            ctx,
            [&] {
                x = pdf_load_object(ctx, doc, a);
                y = pdf_load_object(ctx, doc, b);
                // `stream` describes object a, so this refuses to match a stream with a plain
                // object.
                if (stream != (pdf_obj_num_is_stream(ctx, doc, b) != 0))
                    same = false;
                else if (pdf_is_dict(ctx, x)) {
                    same = same_dict(ctx, x, y, stream);
                    // The data are loaded only once the dictionaries agree, and after both objects
                    // have been dropped.
                    compare_data = same && stream;
                } else
                    same = pdf_objcmp(ctx, x, y) == 0;
            },
            [&] {
                pdf_drop_obj(ctx, x);
                pdf_drop_obj(ctx, y);
            });
        if (compare_data)
            same = same_raw_stream(ctx, doc, a, b);
    } catch (const Error&) {
        return false;
    }
    return same;
}

// If an error interrupts the rewriting, the references not yet reached still lead to the
// duplicates, which remain in the document.
void redirect_object(fz_context* ctx, pdf_document* doc, int num, const std::vector<int>& target) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        redirect(ctx, doc, obj, target);
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {} // an unreadable object keeps its references
}

} // namespace

// One call merges one level. If fonts 10 and 11 differ only in referring to equal descriptors 20
// and 21, the descriptors merge, but the fonts were compared by reference number and stay apart
// until another call.
void merge_duplicate_objects(fz_context* ctx, pdf_document* doc, const std::atomic<bool>* stop) {
    const int count = object_count(ctx, doc);
    std::vector<int> target(static_cast<size_t>(count));
    std::unordered_map<std::uint64_t, std::vector<int>> first_of_hash;
    bool merged = false;

    for (int num = 1; num < count; ++num) {
        // Cancelling is possible only in this pass, which changes no references; once rewriting
        // starts it runs through.
        throw_if_stopped(stop);
        // Set before the fingerprint, so that an object skipped below stands for itself and still
        // has its references rewritten.
        target[num] = num;
        std::uint64_t h = 0;
        int stream = 0;
        if (!fingerprint(ctx, doc, num, &h, &stream))
            continue;
        std::vector<int>& candidates = first_of_hash[h];
        int equal_to = 0;
        for (int other : candidates) {
            if (same_object(ctx, doc, num, other, stream != 0)) {
                equal_to = other;
                break;
            }
        }
        if (equal_to) {
            target[num] = equal_to;
            merged = true;
        } else {
            // Only kept objects become candidates, so the table has no chains: if 5, 9 and 12 are
            // equal, both 9 and 12 map straight to 5.
            candidates.push_back(num);
        }
    }
    if (!merged)
        return;

    for (int num = 1; num < count; ++num)
        if (target[num] == num)
            redirect_object(ctx, doc, num, target);
    // The trailer has no object number, so the loop above does not reach it.
    guarded(ctx, [&] { redirect(ctx, doc, pdf_trailer(ctx, doc), target); });
}

} // namespace folvane
