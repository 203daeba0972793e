#include "save/strip.h"

#include "pdf/bounded_read.h"
#include "pdf/mupdf.h"
#include "save/unused_resources.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <vector>

namespace folvane {

namespace {

bool is_prefix_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Where each prefix's "</prefix:Thumbnails>" closes, in order, found in one pass.
std::map<std::string, std::vector<size_t>> closing_tags(const std::string& xmp,
                                                        const std::string& name) {
    std::map<std::string, std::vector<size_t>> closes;
    for (size_t at = xmp.find("</"); at != std::string::npos; at = xmp.find("</", at + 2)) {
        size_t end = at + 2;
        while (end < xmp.size() && is_prefix_char(xmp[end]))
            ++end;
        if (end > at + 2 && xmp.compare(end, name.size(), name) == 0 &&
            end + name.size() < xmp.size() && xmp[end + name.size()] == '>')
            closes[xmp.substr(at + 2, end - at - 2)].push_back(at);
    }
    return closes;
}

} // namespace

std::string xmp_without_thumbnails(const std::string& xmp) {
    // <prefix:Thumbnails ...> ... </prefix:Thumbnails>, whatever the namespace prefix
    // (xmp: today, xap: in older packets). The closing tags are indexed first, so that a
    // packet of many unclosed or closed elements costs one pass, not one search each.
    const std::string name = ":Thumbnails";
    const std::map<std::string, std::vector<size_t>> closes = closing_tags(xmp, name);
    std::string out;
    out.reserve(xmp.size());
    size_t copied = 0; // xmp up to here is in `out` or dropped
    for (size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
        size_t open = at;
        while (open > copied && is_prefix_char(xmp[open - 1]))
            --open;
        if (open <= copied || xmp[open - 1] != '<' || open == at)
            continue;
        const auto found = closes.find(xmp.substr(open, at - open));
        if (found == closes.end())
            continue;
        const auto close = std::lower_bound(found->second.begin(), found->second.end(), at);
        if (close == found->second.end())
            continue;
        out.append(xmp, copied, open - 1 - copied);
        copied = *close + 2 + (at - open) + name.size() + 1;
        at = copied - 1;
    }
    out.append(xmp, copied, std::string::npos);
    // The padding left for editing the packet in place.
    const size_t trailer = out.rfind("<?xpacket end");
    if (trailer != std::string::npos) {
        size_t start = trailer;
        while (start > 0 && std::isspace(static_cast<unsigned char>(out[start - 1])))
            --start;
        if (trailer - start > 1)
            out.replace(start, trailer - start, "\n");
    }
    return out;
}

void strip_unseen(fz_context* ctx, pdf_document* doc) {
    // An object that cannot be read stays as it is, for the writer to report or skip.
    for_each_object(ctx, doc, [&](int num) {
        pdf_obj* obj = nullptr;
        bool xmp = false;
        std::int64_t stored = 0;
        guarded(
            ctx,
            [&] {
                obj = pdf_load_object(ctx, doc, num);
                if (!pdf_is_dict(ctx, obj))
                    return;
                pdf_dict_dels(ctx, obj, "PieceInfo");
                if (is_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)))
                    pdf_dict_dels(ctx, obj, "Thumb");
                xmp = pdf_obj_num_is_stream(ctx, doc, num) &&
                      is_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Metadata)) &&
                      is_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(XML));
                stored = pdf_to_int64(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Length)));
            },
            [&] { pdf_drop_obj(ctx, obj); });
        if (!xmp)
            return;
        OwnedBuffer data(ctx, nullptr);
        // A packet that unpacks beyond the limit of content streams stays as it is.
        guarded(ctx,
                [&] { data.reset(load_stream_within(ctx, doc, num, expansion_limit(stored))); });
        if (!data)
            return;
        const std::string packet = buffer_to_string(ctx, data.get());
        data.reset();
        const std::string stripped = xmp_without_thumbnails(packet);
        if (stripped == packet)
            return;
        fz_buffer* buf = nullptr;
        pdf_obj* ref = nullptr;
        guarded(
            ctx,
            [&] {
                buf = fz_new_buffer_from_copied_data(
                    ctx, reinterpret_cast<const unsigned char*>(stripped.data()), stripped.size());
                ref = pdf_new_indirect(ctx, doc, num, 0);
                pdf_update_stream(ctx, doc, ref, buf, 0);
            },
            [&] {
                pdf_drop_obj(ctx, ref);
                fz_drop_buffer(ctx, buf);
            });
    });
    drop_unused_resources(ctx, doc);
}

} // namespace folvane
