#include "save/strip.h"

#include "pdf/mupdf.h"
#include "save/unused_resources.h"

#include <cctype>

namespace folvane {

std::string xmp_without_thumbnails(const std::string& xmp) {
    std::string out = xmp;
    // <prefix:Thumbnails ...> ... </prefix:Thumbnails>, whatever the namespace prefix
    // (xmp: today, xap: in older packets).
    for (size_t at = out.find(":Thumbnails"); at != std::string::npos;
         at = out.find(":Thumbnails", at + 1)) {
        size_t open = at;
        while (open > 0 && (std::isalnum(static_cast<unsigned char>(out[open - 1])) ||
                            out[open - 1] == '_' || out[open - 1] == '-'))
            --open;
        if (open == 0 || out[open - 1] != '<' || open == at)
            continue;
        const std::string prefix = out.substr(open, at - open);
        const std::string close = "</" + prefix + ":Thumbnails>";
        const size_t end = out.find(close, at);
        if (end == std::string::npos)
            continue;
        out.erase(open - 1, end + close.size() - (open - 1));
        at = open - 1;
    }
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
            },
            [&] { pdf_drop_obj(ctx, obj); });
        if (!xmp)
            return;
        OwnedBuffer data(ctx, nullptr);
        guarded(ctx, [&] { data.reset(pdf_load_stream_number(ctx, doc, num)); });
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
