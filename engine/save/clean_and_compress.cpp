#include "save/clean_and_compress.h"

#include "image/image_classify.h"
#include "pdf/bounded_read.h"
#include "pdf/deep_stack.h"
#include "pdf/page_tree.h"
#include "save/cleaning_bounds.h"
#include "save/deflate_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace folvane {

namespace {

// What " /Filter /FlateDecode" adds to the dictionary of a stream that gains compression.
constexpr size_t kFilterEntryLength = 21;

using Buffer = OwnedBuffer;
using Object = OwnedObject;

Buffer raw_stream(fz_context* ctx, pdf_document* doc, int num) {
    fz_buffer* buf = nullptr;
    guarded(ctx, [&] { buf = pdf_load_raw_stream_number(ctx, doc, num); });
    return Buffer(ctx, buf);
}

// Flate encodings of streams, made ahead on a second thread where the stream's bytes are
// known before they are needed (a page's content once it is cleaned).
class Deflater {
public:
    explicit Deflater(fz_context* ctx) : ctx_(ctx) {}

    // The encoding of `data`, the bytes stream `num` holds now.
    Buffer operator()(int num, const Buffer& data, bool image) {
        unsigned char* in = nullptr;
        const size_t size = fz_buffer_storage(ctx_, data.get(), &in);
        const Bytes out = ahead_.take(num, in, size, image);
        fz_buffer* buf = nullptr;
        guarded(ctx_, [&] { buf = fz_new_buffer_from_copied_data(ctx_, out.data(), out.size()); });
        return Buffer(ctx_, buf);
    }

    // Starts encoding `data`, the bytes stream `num` holds now, if there is room to hold it.
    void ahead(int num, const Buffer& data, bool image) {
        unsigned char* in = nullptr;
        const size_t size = fz_buffer_storage(ctx_, data.get(), &in);
        ahead_.submit(num, in, size, image);
    }
    bool has_room(size_t size = 0) const { return ahead_.has_room(size); }
    // Stream `num` is settled: nothing made ahead for it is wanted any more.
    void settled(int num) { ahead_.forget(num); }

private:
    fz_context* ctx_;
    DeflateAhead ahead_;
};

// Puts `data` as stored bytes under object `num`, with the given filters (null: none).
void set_stream(fz_context* ctx, pdf_document* doc, int num, const Buffer& data, pdf_obj* filter,
                pdf_obj* parms) {
    pdf_obj* ref = nullptr;
    guarded(
        ctx,
        [&] {
            ref = pdf_new_indirect(ctx, doc, num, 0);
            pdf_update_stream(ctx, doc, ref, data.get(), 1);
            if (filter)
                pdf_dict_put(ctx, ref, PDF_NAME(Filter), filter);
            else
                pdf_dict_del(ctx, ref, PDF_NAME(Filter));
            if (parms)
                pdf_dict_put(ctx, ref, PDF_NAME(DecodeParms), parms);
            else
                pdf_dict_del(ctx, ref, PDF_NAME(DecodeParms));
        },
        [&] { pdf_drop_obj(ctx, ref); });
}

void set_deflated(fz_context* ctx, pdf_document* doc, int num, const Buffer& data) {
    set_stream(ctx, doc, num, data, PDF_NAME(FlateDecode), nullptr);
}

// A stream as it was stored before cleaning, with the filters that decode it.
struct StoredStream {
    Buffer raw;
    Object filter;
    Object parms;
};

// Streams that cleaning may rewrite: content streams (no type of their own), forms (which
// appearance streams and transparency groups are too) and tiling patterns. Font files,
// colour profiles and other typeless data are left out by the entries they carry.
bool may_be_cleaned(fz_context* ctx, pdf_obj* dict) {
    if (pdf_dict_get_int(ctx, dict, PDF_NAME(PatternType)) == 1)
        return true;
    pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
    if (subtype)
        return pdf_name_eq(ctx, subtype, PDF_NAME(Form));
    return !pdf_dict_get(ctx, dict, PDF_NAME(Type)) &&
           !pdf_dict_get(ctx, dict, PDF_NAME(Length1)) && !pdf_dict_get(ctx, dict, PDF_NAME(N)) &&
           !pdf_dict_get(ctx, dict, PDF_NAME(Width));
}

// The streams a font dictionary or descriptor names that cleaning loads whole when the
// font is used: its program, ToUnicode map and embedded encoding. Runs under MuPDF's
// error handler.
void add_font_streams(fz_context* ctx, pdf_obj* obj, std::unordered_set<int>& out) {
    pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    if (!is_name(ctx, type, PDF_NAME(Font)) && !is_name(ctx, type, PDF_NAME(FontDescriptor)))
        return;
    for (pdf_obj* key : {PDF_NAME(ToUnicode), PDF_NAME(Encoding), PDF_NAME(FontFile),
                         PDF_NAME(FontFile2), PDF_NAME(FontFile3)})
        if (pdf_obj* part = pdf_dict_get(ctx, obj, key); pdf_is_indirect(ctx, part))
            out.insert(pdf_to_num(ctx, part));
}

// The streams cleaning may rewrite, as stored, and those among them that decode beyond their
// expansion limit, which no page that reads them is cleaned for; font programs and maps
// beyond it count as well, which cleaning would load whole.
struct CleanableStreams {
    std::unordered_map<int, StoredStream> stored;
    std::unordered_set<int> expansive;
};

CleanableStreams store_cleanable_streams(fz_context* ctx, pdf_document* doc) {
    CleanableStreams cleanable;
    // Named references, not a structured binding: a lambda may not capture one before C++20,
    // which clang refuses.
    auto& stored = cleanable.stored;
    auto& expansive = cleanable.expansive;
    std::unordered_set<int> font_streams;
    const int count = object_count(ctx, doc);
    // An object that cannot be read is the writer's to report or skip.
    for_each_object(ctx, doc, [&](int num) {
        pdf_obj* ref = nullptr;
        Object kept_filter(ctx, nullptr), kept_parms(ctx, nullptr);
        bool wanted = false;
        guarded(
            ctx,
            [&] {
                ref = pdf_new_indirect(ctx, doc, num, 0);
                if (!pdf_obj_num_is_stream(ctx, doc, num)) {
                    add_font_streams(ctx, ref, font_streams);
                    return;
                }
                wanted = may_be_cleaned(ctx, ref);
                if (wanted) {
                    kept_filter.reset(pdf_keep_obj(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Filter))));
                    kept_parms.reset(
                        pdf_keep_obj(ctx, pdf_dict_get(ctx, ref, PDF_NAME(DecodeParms))));
                }
            },
            [&] { pdf_drop_obj(ctx, ref); });
        if (!wanted)
            return;
        Buffer raw = raw_stream(ctx, doc, num);
        // Held to the end of the save, and often put back as it was: without the room
        // MuPDF reads into (a kilobyte at least), 50,000 one-line pages held 50 MB.
        guarded(ctx, [&] { fz_trim_buffer(ctx, raw.get()); });
        const auto limit = expansion_limit(static_cast<std::int64_t>(buffer_size(raw)));
        bool beyond = false;
        if (kept_filter.get())
            guarded(ctx, [&] { beyond = decodes_beyond(ctx, doc, num, limit); });
        if (beyond)
            expansive.insert(num);
        stored.emplace(num,
                       StoredStream{std::move(raw), std::move(kept_filter), std::move(kept_parms)});
    });
    for (const int num : font_streams) {
        if (stored.count(num))
            continue;
        pdf_obj* ref = nullptr;
        bool beyond = false;
        try {
            guarded(
                ctx,
                [&] {
                    if (num <= 0 || num >= count || !pdf_obj_num_is_stream(ctx, doc, num))
                        return;
                    ref = pdf_new_indirect(ctx, doc, num, 0);
                    if (!pdf_dict_get(ctx, ref, PDF_NAME(Filter)))
                        return; // as stored, no longer than the file
                    const std::int64_t stored_length =
                        pdf_to_int64(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Length)));
                    beyond = decodes_beyond(ctx, doc, num, expansion_limit(stored_length));
                },
                [&] { pdf_drop_obj(ctx, ref); });
        } catch (const Error&) {
            // A font that cannot be read is MuPDF's to replace while cleaning.
        }
        if (beyond)
            expansive.insert(num);
    }
    return cleanable;
}

// MuPDF's content-stream cleaning loads every image a page draws only to write its name back,
// and loading decodes a JPEG 2000 image whole and reads a JBIG2 symbol dictionary: most of
// the save for such files (a 10-megapixel JPEG 2000 page: 0.8 s). While these live, MuPDF's
// store answers each image of the document with a one-pixel stand-in; the cleaned streams
// are the same, and the stand-ins leave the store with this object. An image the store
// already holds is left to it.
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
            return; // cleaning then loads the images itself
        }
        // An object that cannot be read is the writer's to report, or skip.
        for_each_object(ctx, doc, [&](int num) {
            Object key(ctx, nullptr);
            bool image = false;
            guarded(ctx, [&] {
                key.reset(pdf_new_indirect(ctx, doc, num, 0));
                if (!is_image_stream(ctx, key.get()))
                    return;
                if (auto* held =
                        static_cast<fz_image*>(pdf_find_item(ctx, fz_drop_image_imp, key.get())))
                    fz_drop_image(ctx, held);
                else
                    image = true;
            });
            if (!image)
                return;
            keys_.push_back(std::move(key));
            guarded(ctx, [&] { pdf_store_item(ctx, keys_.back().get(), stand_in_, 1); });
        });
    }
    CleaningStandIns(const CleaningStandIns&) = delete;
    CleaningStandIns& operator=(const CleaningStandIns&) = delete;
    ~CleaningStandIns() {
        for (const Object& key : keys_) {
            try {
                guarded(ctx_, [&] { pdf_remove_item(ctx_, fz_drop_image_imp, key.get()); });
            } catch (const Error&) {
            }
        }
        fz_drop_image(ctx_, stand_in_);
    }

private:
    static bool is_image_stream(fz_context* ctx, pdf_obj* ref) {
        return is_image_dict(ctx, ref) && pdf_is_stream(ctx, ref);
    }

    fz_context* ctx_;
    fz_image* stand_in_ = nullptr;
    std::vector<Object> keys_;
};

// A page whose content was not one stream (an array of streams, or none): cleaning gives it
// a new stream, and the old value is what it goes back to if that stream is longer.
struct SplitContents {
    Object page;
    Object contents; // null: the page had no content
    size_t stored_length;
};

// Cleans page `index` and the appearance streams of its annotations as MuPDF's writer does
// for its clean option. Throws when MuPDF rejects the content; the page then keeps it.
// Returns the number of the page's content stream once cleaned (0: not cleaned, or none).
int clean_page(fz_context* ctx, pdf_document* doc, int index, const CleanableStreams& cleanable,
               std::vector<SplitContents>& split) {
    const auto& stored = cleanable.stored;
    pdf_page* page = nullptr;
    guarded(ctx, [&] {
        page = pdf_load_page(ctx, doc, index);
        // Pages are dropped after cleaning, so each load looked the page up afresh.
        release_page_lookup(ctx, doc, page->obj);
    });
    const OwnedPage loaded(ctx, page);
    // Cleaning holds a content stream decoded whole; one that expands beyond its limit keeps
    // the page as it is stored.
    if (!cleanable.expansive.empty() && cleaning_reads_any(ctx, page->obj, cleanable.expansive))
        return 0;
    pdf_obj* contents = nullptr;
    bool single = false;
    guarded(ctx, [&] {
        contents = pdf_keep_obj(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Contents)));
        single = pdf_is_stream(ctx, contents);
    });
    Object kept_contents(ctx, contents);
    size_t stored_length = 0;
    if (!single) {
        int parts = 0;
        guarded(ctx, [&] { parts = pdf_array_len(ctx, contents); });
        for (int i = 0; i < parts; ++i) {
            int num = 0;
            guarded(ctx, [&] { num = pdf_to_num(ctx, pdf_array_get(ctx, contents, i)); });
            const auto it = stored.find(num);
            stored_length += it != stored.end() ? buffer_size(it->second.raw)
                                                : buffer_size(raw_stream(ctx, doc, num));
        }
    }
    guarded(ctx, [&] {
        pdf_filter_options filter;
        std::memset(&filter, 0, sizeof filter);
        filter.recurse = 1;
        pdf_filter_page_contents(ctx, doc, page, &filter);
        for (pdf_annot* annot = pdf_first_annot(ctx, page); annot;
             annot = pdf_next_annot(ctx, annot))
            pdf_filter_annot_contents(ctx, doc, annot, &filter);
    });
    if (!single)
        split.push_back(
            {Object(ctx, pdf_keep_obj(ctx, page->obj)), std::move(kept_contents), stored_length});
    int cleaned = 0;
    guarded(ctx, [&] {
        pdf_obj* now = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
        if (pdf_is_stream(ctx, now))
            cleaned = pdf_to_num(ctx, now);
    });
    return cleaned;
}

// The new single stream of a page in `split` is kept, compressed, if it is shorter than the
// streams it replaces; otherwise the page gets its old content back.
void settle_split_page(fz_context* ctx, pdf_document* doc, Deflater& deflated,
                       const SplitContents& entry) {
    int num = 0;
    guarded(ctx, [&] {
        pdf_obj* now = pdf_dict_get(ctx, entry.page.get(), PDF_NAME(Contents));
        if (pdf_is_stream(ctx, now))
            num = pdf_to_num(ctx, now);
    });
    if (num == 0)
        return;
    const Buffer packed = deflated(num, raw_stream(ctx, doc, num), false);
    if (buffer_size(packed) < entry.stored_length) {
        set_deflated(ctx, doc, num, packed);
        return;
    }
    guarded(ctx, [&] {
        if (entry.contents.get())
            pdf_dict_put(ctx, entry.page.get(), PDF_NAME(Contents), entry.contents.get());
        else
            pdf_dict_del(ctx, entry.page.get(), PDF_NAME(Contents));
    });
}

void settle_split_contents(fz_context* ctx, pdf_document* doc, Deflater& deflated,
                           const std::vector<SplitContents>& split) {
    for (const SplitContents& entry : split) {
        try {
            settle_split_page(ctx, doc, deflated, entry);
        } catch (const Error&) {
            // The page keeps its cleaned content, which the writer compresses or reports.
        }
    }
}

// True for a stream whose filters are all general-purpose ones that Flate may replace
// (ASCIIHex, ASCII85, LZW, RunLength, Flate), without parameters, and are not Flate alone.
bool only_general_filters(fz_context* ctx, pdf_obj* stream) {
    if (pdf_dict_get(ctx, stream, PDF_NAME(DecodeParms)))
        return false;
    pdf_obj* filter = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
    const int count = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : 1;
    bool flate_alone = count == 1;
    for (int i = 0; i < count; ++i) {
        pdf_obj* name = pdf_is_array(ctx, filter) ? pdf_array_get(ctx, filter, i) : filter;
        const bool flate = pdf_name_eq(ctx, name, PDF_NAME(FlateDecode));
        flate_alone = flate_alone && flate;
        if (!flate && !pdf_name_eq(ctx, name, PDF_NAME(ASCIIHexDecode)) &&
            !pdf_name_eq(ctx, name, PDF_NAME(ASCII85Decode)) &&
            !pdf_name_eq(ctx, name, PDF_NAME(LZWDecode)) &&
            !pdf_name_eq(ctx, name, PDF_NAME(RunLengthDecode)))
            return false;
    }
    return count > 0 && !flate_alone;
}

// What choosing a stream's bytes needs to know of its dictionary.
struct StreamKind {
    bool skip = true; // not a stream, or one the writer drops, or XMP metadata
    bool filtered = false;
    bool image = false;
    bool recodable = false;
    int length = 0; // as its dictionary says
};

StreamKind stream_kind(fz_context* ctx, pdf_document* doc, int num) {
    StreamKind kind;
    pdf_obj* ref = nullptr;
    guarded(
        ctx,
        [&] {
            if (!pdf_obj_num_is_stream(ctx, doc, num))
                return;
            ref = pdf_new_indirect(ctx, doc, num, 0);
            pdf_obj* type = pdf_dict_get(ctx, ref, PDF_NAME(Type));
            // The writer drops object and cross-reference streams; XMP metadata stays readable.
            kind.skip =
                pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) ||
                pdf_name_eq(ctx, type, PDF_NAME(XRef)) ||
                (pdf_name_eq(ctx, type, PDF_NAME(Metadata)) &&
                 pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Subtype)), PDF_NAME(XML)));
            kind.filtered = pdf_dict_get(ctx, ref, PDF_NAME(Filter)) != nullptr;
            kind.image = is_image_dict(ctx, ref);
            kind.recodable = only_general_filters(ctx, ref);
            kind.length = pdf_dict_get_int(ctx, ref, PDF_NAME(Length));
        },
        [&] { pdf_drop_obj(ctx, ref); });
    return kind;
}

// Starts encoding stream `num` ahead where choose_stream_bytes will encode its bytes as they
// are: a stream held without compression. One too large to hold ahead is not even read.
void encode_ahead(fz_context* ctx, pdf_document* doc, Deflater& deflated, int num) {
    try {
        const StreamKind kind = stream_kind(ctx, doc, num);
        if (!kind.skip && !kind.filtered && kind.length >= 0 &&
            deflated.has_room(static_cast<size_t>(kind.length)))
            deflated.ahead(num, raw_stream(ctx, doc, num), kind.image);
    } catch (const Error&) {
        // choose_stream_bytes meets the same object and decides
    }
}

// Gives stream `num` the shorter of its stored bytes and a Flate encoding of its data.
void choose_stream_bytes(fz_context* ctx, pdf_document* doc, Deflater& deflated, int num,
                         const std::unordered_map<int, StoredStream>& stored) {
    const StreamKind kind = stream_kind(ctx, doc, num);
    if (kind.skip)
        return;
    const bool filtered = kind.filtered, image = kind.image;
    const auto it = stored.find(num);
    if (filtered && it == stored.end()) {
        // Stored compressed and not rewritten: copied as it is, unless it is text-encoded or
        // compressed otherwise than by Flate alone and Flate does better.
        if (!kind.recodable)
            return;
        const Buffer raw = raw_stream(ctx, doc, num);
        const auto limit = expansion_limit(static_cast<std::int64_t>(buffer_size(raw)));
        fz_buffer* decoded = nullptr;
        guarded(ctx, [&] { decoded = load_stream_within(ctx, doc, num, limit); });
        if (!decoded)
            return; // expands beyond its limit: stays as stored
        const Buffer packed = deflated(num, Buffer(ctx, decoded), image);
        if (buffer_size(packed) < buffer_size(raw))
            set_deflated(ctx, doc, num, packed);
        return;
    }
    const Buffer now = raw_stream(ctx, doc, num);
    if (it != stored.end() && !same_bytes(now, it->second.raw)) {
        // Rewritten by cleaning, so held without compression.
        const Buffer packed = deflated(num, now, image);
        if (buffer_size(packed) < buffer_size(it->second.raw))
            set_deflated(ctx, doc, num, packed);
        else
            set_stream(ctx, doc, num, it->second.raw, it->second.filter.get(),
                       it->second.parms.get());
        return;
    }
    if (filtered)
        return;
    const Buffer packed = deflated(num, now, image);
    if (buffer_size(packed) + kFilterEntryLength < buffer_size(now))
        set_deflated(ctx, doc, num, packed);
}

// Cleaning gives a form, pattern or Type 3 font without resources of its own the resources
// of the page that draws it: the page's direct dictionary, then held by two objects. The
// writer renumbers references in place, object by object, so a dictionary held twice had
// its references renumbered twice and pointed at the wrong objects. Each holder gets a copy.
void unshare_direct_resources(fz_context* ctx, pdf_document* doc) {
    // An object that cannot be read is the writer's to report or skip.
    for_each_object(ctx, doc, [&](int num) {
        pdf_obj* ref = nullptr;
        guarded(
            ctx,
            [&] {
                ref = pdf_new_indirect(ctx, doc, num, 0);
                pdf_obj* res = pdf_dict_get(ctx, ref, PDF_NAME(Resources));
                if (pdf_is_dict(ctx, res) && !pdf_is_indirect(ctx, res) &&
                    pdf_obj_refs(ctx, res) > 1)
                    pdf_dict_put_drop(ctx, ref, PDF_NAME(Resources), pdf_deep_copy_obj(ctx, res));
            },
            [&] { pdf_drop_obj(ctx, ref); });
    });
}

} // namespace

void clean_and_compress_streams(fz_context* ctx, pdf_document* doc, bool clean,
                                const std::atomic<bool>* stop) {
    Deflater deflated(ctx);
    CleanableStreams cleanable;
    const auto& stored = cleanable.stored;
    if (clean) {
        cleanable = store_cleanable_streams(ctx, doc);
        std::vector<SplitContents> split;
        {
            const LoadedPageTree tree(ctx, doc);
            const CleaningStandIns stand_ins(ctx, doc);
            int pages = 0;
            guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc); });
            for (int i = 0; i < pages; ++i) {
                throw_if_stopped(stop);
                try {
                    if (const int num = clean_page(ctx, doc, i, cleanable, split))
                        encode_ahead(ctx, doc, deflated, num);
                } catch (const Error&) {
                    // Cleaning rejects some content that readers accept (an inline image in
                    // an indexed colour space, say): that page is written as it is.
                }
            }
        }
        settle_split_contents(ctx, doc, deflated, split);
        unshare_direct_resources(ctx, doc);
    }
    const int count = object_count(ctx, doc);
    // The streams ahead of the one being chosen are encoded meanwhile on the second thread.
    int ahead = 1;
    for (int num = 1; num < count; ++num) {
        throw_if_stopped(stop);
        for (ahead = std::max(ahead, num + 1); ahead < count && deflated.has_room(); ++ahead)
            encode_ahead(ctx, doc, deflated, ahead);
        try {
            choose_stream_bytes(ctx, doc, deflated, num, stored);
        } catch (const Error&) {
            // A stream that cannot be read stays as it is, for the writer to report or skip.
        }
        deflated.settled(num);
    }
}

} // namespace folvane
