#include "pdf/hybrid_xref.h"

#include "pdf/mupdf.h"

#include <cstdint>

namespace folvane {

namespace {

// A big-endian field of `width` bytes at `at`, or `otherwise` when the width is 0.
int64_t field(const unsigned char* at, int width, int64_t otherwise) {
    if (width == 0)
        return otherwise;
    int64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | at[i];
    return value;
}

// The entry of object `num` in one cross-reference section, or null where it has none.
pdf_xref_entry* section_entry(pdf_xref* section, int num) {
    for (pdf_xref_subsec* sub = section->subsec; sub; sub = sub->next)
        if (num >= sub->start && num < sub->start + sub->len)
            return &sub->table[num - sub->start];
    return nullptr;
}

// Fills the free entries of `section` that the cross-reference stream `dict` with `data`
// lists.
void fill_free_entries(fz_context* ctx, pdf_xref* section, pdf_obj* dict, const unsigned char* data,
                       size_t size) {
    pdf_obj* w = pdf_dict_get(ctx, dict, PDF_NAME(W));
    const int w0 = pdf_array_get_int(ctx, w, 0), w1 = pdf_array_get_int(ctx, w, 1),
              w2 = pdf_array_get_int(ctx, w, 2);
    if (pdf_array_len(ctx, w) < 3 || w0 < 0 || w1 < 0 || w2 < 0 || w0 > 8 || w1 > 8 || w2 > 8)
        return;
    const size_t row = static_cast<size_t>(w0 + w1 + w2);
    if (row == 0)
        return;
    pdf_obj* index = pdf_dict_get(ctx, dict, PDF_NAME(Index));
    const int subsections = pdf_is_array(ctx, index) ? pdf_array_len(ctx, index) / 2 : 1;
    size_t at = 0;
    for (int s = 0; s < subsections; ++s) {
        const int first = pdf_is_array(ctx, index) ? pdf_array_get_int(ctx, index, 2 * s) : 0;
        const int count = pdf_is_array(ctx, index) ? pdf_array_get_int(ctx, index, 2 * s + 1)
                                                   : pdf_dict_get_int(ctx, dict, PDF_NAME(Size));
        for (int i = 0; i < count && at + row <= size; ++i, at += row) {
            const int num = first + i;
            if (num <= 0)
                continue;
            const int64_t type = field(data + at, w0, 1);
            const int64_t second = field(data + at + w0, w1, 0);
            const int64_t third = field(data + at + w0 + w1, w2, 0);
            if ((type != 1 && type != 2) || second <= 0 || third < 0 || third > 65535)
                continue;
            pdf_xref_entry* entry = section_entry(section, num);
            if (!entry || entry->type != 'f' || entry->obj)
                continue; // the table's own object, or one made since
            entry->type = type == 1 ? 'n' : 'o';
            entry->ofs = second;
            entry->gen = static_cast<unsigned short>(third);
            entry->num = num;
        }
    }
}

} // namespace

namespace {

// The section's table gives way to its own cross-reference stream, at `offset`.
void recover_section(fz_context* ctx, pdf_document* doc, pdf_xref* section, int64_t offset) {
    pdf_obj* dict = nullptr;
    fz_stream* stream = nullptr;
    fz_buffer* data = nullptr;
    guarded(
        ctx,
        [&] {
            int num = 0, gen = 0;
            int64_t stream_offset = 0;
            fz_seek(ctx, doc->file, offset, SEEK_SET);
            dict = pdf_parse_ind_obj(ctx, doc, doc->file, &num, &gen, &stream_offset, nullptr);
            if (!is_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), PDF_NAME(XRef)))
                return;
            stream = pdf_open_stream_with_offset(ctx, doc, num, dict, stream_offset);
            data = fz_read_all(ctx, stream, 1024);
            unsigned char* bytes = nullptr;
            const size_t size = fz_buffer_storage(ctx, data, &bytes);
            fill_free_entries(ctx, section, dict, bytes, size);
        },
        [&] {
            fz_drop_buffer(ctx, data);
            fz_drop_stream(ctx, stream);
            pdf_drop_obj(ctx, dict);
        });
}

} // namespace

void recover_hybrid_entries(fz_context* ctx, pdf_document* doc) noexcept {
    // Every section of the file has its own table and trailer: an incremental update
    // (a signature, say) appended to a hybrid file leaves the hybrid section behind it.
    for (int i = 0; i < doc->num_xref_sections; ++i) {
        pdf_xref* section = &doc->xref_sections[i];
        try {
            int64_t offset = 0;
            guarded(ctx, [&] {
                offset = pdf_to_int64(ctx, pdf_dict_get(ctx, section->trailer, PDF_NAME(XRefStm)));
            });
            if (offset > 0)
                recover_section(ctx, doc, section, offset);
        } catch (const Error&) {
            // MuPDF's own reading of this section stands.
        }
    }
}

} // namespace folvane
