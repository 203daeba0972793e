#include "save/cleaning_bounds.h"

#include "pdf/nesting.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace folvane {

namespace {

// How often cleaning reads a content stream, and how deep it nests them, beyond which the
// content streams are written as stored. A page drawing a logo form is one read more.
constexpr double MAX_CLEANED_STREAMS = 200'000;
constexpr size_t MAX_CLEANED_DEPTH = 64;
// A form without resources of its own is read with those of whatever draws it, and the
// cleaning reads each ordering of such siblings: past this many, their count explodes.
constexpr int MAX_INHERITING_SIBLINGS = 6;

// The streams that the cleaning of a resource dictionary reads through, as MuPDF finds them:
// soft-mask groups, tiling patterns, form XObjects and Type 3 fonts.
void drawn_from(fz_context* ctx, pdf_obj* resources, std::vector<pdf_obj*>& out) {
    pdf_obj* gstates = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
    for (int i = 0, n = pdf_dict_len(ctx, gstates); i < n; ++i)
        if (pdf_obj* g = pdf_dict_get(
                ctx, pdf_dict_get(ctx, pdf_dict_get_val(ctx, gstates, i), PDF_NAME(SMask)),
                PDF_NAME(G)))
            out.push_back(g);
    pdf_obj* patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
    for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
        pdf_obj* pattern = pdf_dict_get_val(ctx, patterns, i);
        if (pdf_dict_get_int(ctx, pattern, PDF_NAME(PatternType)) == 1)
            out.push_back(pattern);
    }
    pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
        pdf_obj* xobj = pdf_dict_get_val(ctx, xobjects, i);
        if (is_name(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Form)))
            out.push_back(xobj);
    }
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i) {
        pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
        if (is_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)))
            out.push_back(font);
    }
}

// Streams read when cleaning content that uses `root` as its resources, counted over every
// path (the cleaning reads a form again for each), or a number beyond the limit.
class CleaningCost {
public:
    explicit CleaningCost(fz_context* ctx) : ctx_(ctx) {}

    // Runs under the MuPDF error handler of the caller.
    double reads_under(pdf_obj* root) {
        stack_.clear();
        push(root);
        double result = 0;
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.next >= top.children.size()) {
                const double total = top.total;
                memo_[top.resources] = total;
                stack_.pop_back();
                if (stack_.empty())
                    result = total;
                else
                    stack_.back().total += 1 + total;
                continue;
            }
            pdf_obj* child = top.children[top.next++];
            pdf_obj* inner = pdf_dict_get(ctx_, child, PDF_NAME(Resources));
            pdf_obj* resources = resolve_quietly(ctx_, inner ? inner : top.resources);
            auto known = memo_.find(resources);
            if (resources == top.resources || !resources) {
                // Read with the resources of what draws it: counted once here, and refused
                // below when siblings like it would be read in every order.
                top.total += 1;
                if (++top.inheriting > MAX_INHERITING_SIBLINGS)
                    return beyond();
            } else if (known != memo_.end()) {
                // Done, or on the path being walked: a cycle, which the cleaning cuts.
                top.total += 1 + known->second;
            } else if (stack_.size() >= MAX_CLEANED_DEPTH) {
                return beyond();
            } else {
                push(resources);
            }
            if (!stack_.empty() && stack_.back().total > MAX_CLEANED_STREAMS)
                return beyond();
        }
        return result;
    }

private:
    struct Frame {
        pdf_obj* resources;
        std::vector<pdf_obj*> children;
        size_t next = 0;
        double total = 0;
        int inheriting = 0;
    };

    // No object with a destructor lives on the C stack here: a MuPDF error unwinds it.
    void push(pdf_obj* resources) {
        memo_[resources] = 0; // marks it as being walked
        stack_.emplace_back();
        stack_.back().resources = resources;
        drawn_from(ctx_, resources, stack_.back().children);
    }

    double beyond() {
        stack_.clear();
        return MAX_CLEANED_STREAMS + 1;
    }

    fz_context* ctx_;
    std::vector<Frame> stack_;
    std::unordered_map<pdf_obj*, double> memo_;
};

// The appearance streams of one annotation.
void appearances(fz_context* ctx, pdf_obj* annot, std::vector<pdf_obj*>& out) {
    pdf_obj* ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
    for (pdf_obj* key : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
        pdf_obj* entry = pdf_dict_get(ctx, ap, key);
        if (pdf_is_stream(ctx, entry)) {
            out.push_back(entry);
            continue;
        }
        for (int i = 0, n = pdf_dict_len(ctx, entry); i < n; ++i)
            out.push_back(pdf_dict_get_val(ctx, entry, i));
    }
}

} // namespace

bool cleaning_is_bounded(fz_context* ctx, pdf_document* doc) {
    CleaningCost cost(ctx);
    std::vector<pdf_obj*> forms;
    double reads = 0;
    // An object that cannot be read is left to the writer to report or skip.
    for_each_object(ctx, doc, [&](int num) {
        OwnedObject held(ctx, nullptr);
        forms.clear();
        guarded(ctx, [&] {
            held.reset(pdf_load_object(ctx, doc, num));
            pdf_obj* page = held.get();
            if (!is_name(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page)))
                return;
            forms.push_back(page);
            pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
            for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i)
                appearances(ctx, pdf_array_get(ctx, annots, i), forms);
        });
        pdf_obj* page = held.get();
        for (pdf_obj* form : forms) {
            pdf_obj* resources = nullptr;
            guarded(ctx, [&] {
                resources = pdf_resolve_indirect(
                    ctx, form == page ? pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources))
                                      : pdf_dict_get(ctx, form, PDF_NAME(Resources)));
            });
            double under = 0;
            if (resources)
                guarded(ctx, [&] { under = cost.reads_under(resources); });
            reads += 1 + under;
        }
        return reads <= MAX_CLEANED_STREAMS;
    });
    return reads <= MAX_CLEANED_STREAMS;
}

namespace {

// What cleaning loads of the fonts in `resources`: each font, and through it its program and
// its ToUnicode map.
void fonts_of(fz_context* ctx, pdf_obj* resources, std::vector<pdf_obj*>& out) {
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i)
        out.push_back(pdf_dict_get_val(ctx, fonts, i));
}

void font_parts(fz_context* ctx, pdf_obj* item, std::vector<pdf_obj*>& out) {
    for (pdf_obj* key : {PDF_NAME(ToUnicode), PDF_NAME(Encoding), PDF_NAME(FontDescriptor),
                         PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)})
        if (pdf_obj* part = pdf_dict_get(ctx, item, key); pdf_is_indirect(ctx, part))
            out.push_back(part);
    pdf_obj* descendants = pdf_dict_get(ctx, item, PDF_NAME(DescendantFonts));
    for (int i = 0, n = pdf_array_len(ctx, descendants); i < n; ++i)
        out.push_back(pdf_array_get(ctx, descendants, i));
}

} // namespace

bool cleaning_reads_any(fz_context* ctx, pdf_obj* page, const std::unordered_set<int>& streams) {
    std::vector<pdf_obj*> todo;
    std::unordered_set<int> seen;
    bool found = false;
    guarded(ctx, [&] {
        todo.push_back(page);
        pdf_obj* annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i)
            appearances(ctx, pdf_array_get(ctx, annots, i), todo);
        while (!todo.empty() && !found) {
            pdf_obj* item = todo.back();
            todo.pop_back();
            const int num = pdf_to_num(ctx, item);
            if (num > 0 && streams.count(num)) {
                found = true;
            } else if (num <= 0 || seen.insert(num).second) {
                pdf_obj* resources = nullptr;
                if (item == page) {
                    resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
                    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
                    if (pdf_is_array(ctx, contents))
                        for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                            todo.push_back(pdf_array_get(ctx, contents, i));
                    else
                        todo.push_back(contents);
                } else {
                    resources = pdf_dict_get(ctx, item, PDF_NAME(Resources));
                    // A Type 3 font's glyphs are content streams of their own.
                    pdf_obj* procs = pdf_dict_get(ctx, item, PDF_NAME(CharProcs));
                    for (int i = 0, n = pdf_dict_len(ctx, procs); i < n; ++i)
                        todo.push_back(pdf_dict_get_val(ctx, procs, i));
                    font_parts(ctx, item, todo);
                }
                drawn_from(ctx, resources, todo);
                fonts_of(ctx, resources, todo);
            }
        }
    });
    return found;
}

} // namespace folvane
