#include "pdf/signatures.h"

#include "pdf/document_impl.h"
#include "pdf/mupdf.h"

namespace folvane {

namespace {

// Deeper field trees than this are taken for damaged ones.
constexpr int kMaxFieldDepth = 64;

// Visits the signature fields under `field` that hold a value; with `drop`, takes the value
// out. The field type is inherited from the parent fields. Runs inside a MuPDF try block;
// a field met twice (a cycle) is visited once.
bool walk_fields(fz_context* ctx, pdf_obj* field, pdf_obj* inherited_type, bool drop, int depth) {
    if (depth > kMaxFieldDepth || !pdf_is_dict(ctx, field) || pdf_mark_obj(ctx, field))
        return false;
    int found = 0;
    fz_var(found);
    fz_try(ctx) {
        pdf_obj* type = pdf_dict_get(ctx, field, PDF_NAME(FT));
        if (!type)
            type = inherited_type;
        if (is_name(ctx, type, PDF_NAME(Sig)) && pdf_dict_get(ctx, field, PDF_NAME(V))) {
            found = 1;
            if (drop)
                pdf_dict_del(ctx, field, PDF_NAME(V));
        }
        pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
            if (walk_fields(ctx, pdf_array_get(ctx, kids, i), type, drop, depth + 1))
                found = 1;
    }
    fz_always(ctx) {
        pdf_unmark_obj(ctx, field);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return found != 0;
}

bool walk_signatures(fz_context* ctx, pdf_document* doc, bool drop) {
    bool found = false;
    guarded(ctx, [&] {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* perms = pdf_dict_get(ctx, root, PDF_NAME(Perms));
        if (pdf_dict_get(ctx, perms, PDF_NAME(DocMDP)) || pdf_dict_gets(ctx, perms, "UR3") ||
            pdf_dict_gets(ctx, perms, "UR"))
            found = true;
        pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        pdf_obj* fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
        for (int i = 0, n = pdf_array_len(ctx, fields); i < n; ++i)
            if (walk_fields(ctx, pdf_array_get(ctx, fields, i), nullptr, drop, 0))
                found = true;
        if (drop && found) {
            pdf_dict_del(ctx, root, PDF_NAME(Perms));
            if (pdf_is_dict(ctx, form))
                pdf_dict_del(ctx, form, PDF_NAME(SigFlags));
        }
    });
    return found;
}

} // namespace

bool holds_digital_signature(fz_context* ctx, pdf_document* doc) {
    try {
        return walk_signatures(ctx, doc, false);
    } catch (const Error&) {
        return false; // a form that cannot be read holds no signature a reader could check
    }
}

bool drop_digital_signatures(fz_context* ctx, pdf_document* doc) {
    try {
        return walk_signatures(ctx, doc, true);
    } catch (const Error&) {
        return false; // as above; the writer meets the damage again and repairs or reports it
    }
}

bool PdfDocument::is_digitally_signed() const {
    return holds_digital_signature(impl_->ctx.get(), impl_->doc);
}

bool PdfDocument::drop_signatures() {
    return drop_digital_signatures(impl_->ctx.get(), impl_->doc);
}

} // namespace folvane
