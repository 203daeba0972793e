#include "save/unused_resources.h"

#include "pdf/bounded_read.h"
#include "pdf/page_tree.h"
#include "save/cleaning_bounds.h"

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace folvane {

namespace {

using NameSet = std::unordered_set<std::string>;

// The kinds of resource a content stream names, the only entries that may go.
pdf_obj* const* categories() {
    static pdf_obj* const list[] = {
        PDF_NAME(XObject), PDF_NAME(Font),    PDF_NAME(ExtGState),  PDF_NAME(ColorSpace),
        PDF_NAME(Pattern), PDF_NAME(Shading), PDF_NAME(Properties), nullptr};
    return list;
}

// Colour spaces that device colours use without naming them.
bool used_implicitly(const std::string& name) {
    return name == "DefaultGray" || name == "DefaultRGB" || name == "DefaultCMYK";
}

// Every operator of the content stream syntax. A keyword outside these (and outside BX/EX)
// means the stream is not what it seems, and its names cannot be trusted to be complete.
bool is_operator(const char* word) {
    static const std::unordered_set<std::string> ops = {
        "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
        "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
        "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
        "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
        "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
    return ops.count(word) > 0;
}

class LexBuffer {
public:
    explicit LexBuffer(fz_context* ctx) : ctx_(ctx) {
        pdf_lexbuf_init(ctx, &buf_, PDF_LEXBUF_SMALL);
    }
    LexBuffer(const LexBuffer&) = delete;
    LexBuffer& operator=(const LexBuffer&) = delete;
    ~LexBuffer() { pdf_lexbuf_fin(ctx_, &buf_); }
    pdf_lexbuf* get() { return &buf_; }

private:
    fz_context* ctx_;
    pdf_lexbuf buf_;
};

// Adds the names in a direct object (an inline image's dictionary) to `names`.
void add_names_within(fz_context* ctx, pdf_obj* obj, NameSet& names) {
    if (pdf_is_name(ctx, obj)) {
        names.insert(pdf_to_name(ctx, obj));
    } else if (pdf_is_dict(ctx, obj) && !pdf_is_indirect(ctx, obj)) {
        for (int i = 0, n = pdf_dict_len(ctx, obj); i < n; ++i) {
            add_names_within(ctx, pdf_dict_get_key(ctx, obj, i), names);
            add_names_within(ctx, pdf_dict_get_val(ctx, obj, i), names);
        }
    } else if (pdf_is_array(ctx, obj) && !pdf_is_indirect(ctx, obj)) {
        for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i)
            add_names_within(ctx, pdf_array_get(ctx, obj, i), names);
    }
}

// Reads past an inline image's data and its EI, as MuPDF's interpreter does.
void skip_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* dict,
                       fz_stream* stm) {
    int ch = fz_read_byte(ctx, stm);
    if (ch == '\r' && fz_peek_byte(ctx, stm) == '\n')
        fz_read_byte(ctx, stm);
    fz_drop_image(ctx, pdf_load_inline_image(ctx, doc, res, dict, stm));
    ch = fz_read_byte(ctx, stm);
    while (ch != EOF) {
        if (ch == 'E' && (ch = fz_read_byte(ctx, stm)) == 'I') {
            const int after = fz_peek_byte(ctx, stm);
            if (after <= ' ' || after == '<' || after == '/')
                return;
        }
        if (ch != 'E')
            ch = fz_read_byte(ctx, stm);
    }
    fz_throw(ctx, FZ_ERROR_SYNTAX, "no end of inline image");
}

// Every name that `contents` (a content stream or an array of them) holds, operands and
// inline image dictionaries alike, read with MuPDF's lexer; nothing when the stream cannot be
// read to its end, holds something other than operators and operands, or decodes beyond its
// expansion limit. `res` resolves an inline image's named colour space.
std::optional<NameSet> names_in(fz_context* ctx, pdf_document* doc, pdf_obj* contents,
                                pdf_obj* res) {
    NameSet names;
    if (!contents)
        return names;
    std::int64_t stored = 0;
    fz_stream* opened = nullptr;
    bool over = false; // the stream went on past its limit
    try {
        guarded(ctx, [&] {
            if (pdf_is_array(ctx, contents)) {
                for (int i = 0, n = pdf_array_len(ctx, contents); i < n; ++i)
                    stored +=
                        pdf_dict_get_int(ctx, pdf_array_get(ctx, contents, i), PDF_NAME(Length));
            } else {
                stored = pdf_dict_get_int(ctx, contents, PDF_NAME(Length));
            }
            // Bounded inside a token too: the lexer holds a string, or skips whitespace,
            // whole.
            opened = open_within(ctx, pdf_open_contents_stream(ctx, doc, contents),
                                 expansion_limit(stored), &over);
        });
    } catch (const Error&) {
        return std::nullopt;
    }
    const OwnedStream stm(ctx, opened);
    LexBuffer buf(ctx);
    int compatibility = 0; // depth of BX ... EX, where unknown operators are allowed
    try {
        for (;;) {
            pdf_token tok = PDF_TOK_ERROR;
            guarded(ctx, [&] { tok = pdf_lex(ctx, stm.get(), buf.get()); });
            if (over)
                return std::nullopt;
            switch (tok) {
            case PDF_TOK_EOF:
                return names;
            case PDF_TOK_NAME:
                names.insert(buf.get()->scratch);
                break;
            case PDF_TOK_OPEN_ARRAY:
            case PDF_TOK_CLOSE_ARRAY:
            case PDF_TOK_OPEN_DICT:
            case PDF_TOK_CLOSE_DICT:
            case PDF_TOK_INT:
            case PDF_TOK_REAL:
            case PDF_TOK_STRING:
            case PDF_TOK_TRUE:
            case PDF_TOK_FALSE:
            case PDF_TOK_NULL:
                break;
            case PDF_TOK_KEYWORD: {
                const char* word = buf.get()->scratch;
                if (std::strcmp(word, "BX") == 0) {
                    ++compatibility;
                } else if (std::strcmp(word, "EX") == 0) {
                    compatibility = compatibility > 0 ? compatibility - 1 : 0;
                } else if (std::strcmp(word, "BI") == 0) {
                    pdf_obj* dict = nullptr;
                    guarded(ctx, [&] { dict = pdf_parse_dict(ctx, doc, stm.get(), buf.get()); });
                    const OwnedObject held(ctx, dict);
                    add_names_within(ctx, dict, names);
                    guarded(ctx, [&] { skip_inline_image(ctx, doc, res, dict, stm.get()); });
                } else if (std::strcmp(word, "ID") == 0 || std::strcmp(word, "EI") == 0 ||
                           (!is_operator(word) && compatibility == 0)) {
                    return std::nullopt;
                }
                break;
            }
            default:
                // Object syntax (obj, R, stream, endstream, ...) or a lexing error.
                return std::nullopt;
            }
        }
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A content stream with the resource dictionary it draws with.
struct Use {
    pdf_obj* key;      // the stream, or the page for a page's contents
    pdf_obj* contents; // what is read (null: nothing)
    pdf_obj* res;      // resolved dictionary, or null
};

// Who draws with which resources, gathered from the pages down.
class ResourceUsage {
public:
    ResourceUsage(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}

    // False when the document holds more uses than a sane one does; nothing may be pruned.
    bool walk_pages() {
        const LoadedPageTree tree(ctx_, doc_);
        int pages = 0;
        guarded(ctx_, [&] { pages = pdf_count_pages(ctx_, doc_); });
        for (int i = 0; i < pages; ++i) {
            pdf_obj* page = nullptr;
            guarded(ctx_, [&] {
                page = pdf_lookup_page_obj(ctx_, doc_, i);
                release_page_lookup(ctx_, doc_, page);
            });
            pdf_obj* res = page_resources(page);
            pdf_obj* contents = nullptr;
            guarded(ctx_, [&] { contents = pdf_dict_get(ctx_, page, PDF_NAME(Contents)); });
            queue({page, contents, res});
            walk_annotations(page, res);
        }
        const size_t budget = 1000 + 16 * static_cast<size_t>(object_count(ctx_, doc_));
        for (size_t done = 0; done < todo_.size(); ++done) {
            if (done > budget)
                return false;
            const Use use = todo_[done];
            walk(use);
        }
        return true;
    }

    // Drops the entries no user names from every dictionary that only walked users reach.
    void prune() {
        const std::vector<int> total = reference_counts();
        auto exclusive = [&](pdf_obj* obj) {
            const auto num = numbers_.find(obj);
            if (num == numbers_.end())
                return true; // direct: only its holder, a walked user, reaches it
            const auto seen = sites_.find(num->second);
            return num->second < static_cast<int>(total.size()) && seen != sites_.end() &&
                   seen->second.size() == static_cast<size_t>(total[num->second]);
        };
        for (auto& entry : used_) {
            // Not a structured binding: the lambdas below may not capture one before C++20.
            pdf_obj* const dict = entry.first;
            const auto& names = entry.second;
            if (keep_all_.count(dict) || resource_dicts_.count(dict) || !exclusive(dict))
                continue;
            bool all_holders_exclusive = true;
            for (pdf_obj* holder : holders_[dict])
                all_holders_exclusive = all_holders_exclusive && exclusive(holder);
            if (!all_holders_exclusive)
                continue;
            std::vector<std::string> unused;
            int entries = 0;
            guarded(ctx_, [&] { entries = pdf_dict_len(ctx_, dict); });
            for (int i = 0; i < entries; ++i) {
                const char* key = nullptr;
                guarded(ctx_, [&] { key = pdf_to_name(ctx_, pdf_dict_get_key(ctx_, dict, i)); });
                const std::string name = key ? key : "";
                if (!names.count(name) && !used_implicitly(name))
                    unused.push_back(name);
            }
            for (const std::string& name : unused)
                guarded(ctx_, [&] { pdf_dict_dels(ctx_, dict, name.c_str()); });
        }
    }

private:
    // Resolves `raw`, the value of `key` in `holder`; an indirect one notes the place it was
    // reached from.
    pdf_obj* reach(pdf_obj* holder, pdf_obj* key, pdf_obj* raw) {
        pdf_obj* obj = nullptr;
        int num = 0;
        guarded(ctx_, [&] {
            obj = pdf_resolve_indirect(ctx_, raw);
            if (pdf_is_indirect(ctx_, raw))
                num = pdf_to_num(ctx_, raw);
        });
        if (obj && num > 0) {
            numbers_[obj] = num;
            sites_[num].insert({holder, key});
        }
        return obj;
    }

    // The page's resources, inherited from the page tree where it has none of its own. An
    // entry that is no dictionary (null, say) counts as absent, as some readers take it.
    pdf_obj* page_resources(pdf_obj* page) {
        pdf_obj* node = page;
        for (int depth = 0; node && depth < 64; ++depth) {
            pdf_obj* raw = nullptr;
            pdf_obj* parent = nullptr;
            guarded(ctx_, [&] {
                raw = pdf_dict_get(ctx_, node, PDF_NAME(Resources));
                parent = pdf_dict_get(ctx_, node, PDF_NAME(Parent));
            });
            if (pdf_obj* res = raw ? as_dict(reach(node, PDF_NAME(Resources), raw)) : nullptr)
                return res;
            guarded(ctx_, [&] { node = pdf_resolve_indirect(ctx_, parent); });
        }
        return nullptr;
    }

    pdf_obj* as_dict(pdf_obj* obj) {
        bool dict = false;
        guarded(ctx_, [&] { dict = pdf_is_dict(ctx_, obj); });
        return dict ? obj : nullptr;
    }

    void queue(const Use& use) {
        if (queued_.insert({use.key, use.res}).second)
            todo_.push_back(use);
    }

    // A stream drawn from a place whose resources are `inherited`: it draws with its own
    // resources where it has them.
    void queue_stream(pdf_obj* stream, pdf_obj* inherited) {
        pdf_obj* dict = nullptr;
        pdf_obj* own = nullptr;
        bool is_stream = false;
        guarded(ctx_, [&] {
            is_stream = pdf_is_stream(ctx_, stream);
            dict = pdf_resolve_indirect(ctx_, stream);
            own = pdf_dict_get(ctx_, dict, PDF_NAME(Resources));
        });
        if (!is_stream)
            return;
        pdf_obj* res = own ? as_dict(reach(dict, PDF_NAME(Resources), own)) : inherited;
        queue({dict, stream, res});
    }

    // The glyph procedures of a Type 3 font draw with the font's resources, else with those
    // of the place that uses the font.
    void queue_type3(pdf_obj* font, pdf_obj* inherited) {
        bool type3 = false;
        pdf_obj* procs = nullptr;
        pdf_obj* own = nullptr;
        guarded(ctx_, [&] {
            type3 = is_name(ctx_, pdf_dict_get(ctx_, font, PDF_NAME(Subtype)), PDF_NAME(Type3));
            procs = pdf_dict_get(ctx_, font, PDF_NAME(CharProcs));
            own = pdf_dict_get(ctx_, font, PDF_NAME(Resources));
        });
        if (!type3)
            return;
        pdf_obj* res = own ? as_dict(reach(font, PDF_NAME(Resources), own)) : inherited;
        int count = 0;
        guarded(ctx_, [&] { count = pdf_dict_len(ctx_, procs); });
        for (int i = 0; i < count; ++i) {
            pdf_obj* proc = nullptr;
            pdf_obj* resolved = nullptr;
            bool is_stream = false;
            guarded(ctx_, [&] {
                proc = pdf_dict_get_val(ctx_, procs, i);
                is_stream = pdf_is_stream(ctx_, proc);
                resolved = pdf_resolve_indirect(ctx_, proc);
            });
            if (is_stream)
                queue({resolved, proc, res});
        }
    }

    // Appearance streams draw with their own resources; one without falls back to the
    // page's in some readers, so the page's count as used by it.
    void walk_annotations(pdf_obj* page, pdf_obj* page_res) {
        pdf_obj* annots = nullptr;
        int count = 0;
        guarded(ctx_, [&] {
            annots = pdf_dict_get(ctx_, page, PDF_NAME(Annots));
            count = pdf_array_len(ctx_, annots);
        });
        for (int i = 0; i < count; ++i) {
            pdf_obj* ap = nullptr;
            guarded(ctx_,
                    [&] { ap = pdf_dict_get(ctx_, pdf_array_get(ctx_, annots, i), PDF_NAME(AP)); });
            for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
                pdf_obj* entry = nullptr;
                bool is_stream = false;
                int states = 0;
                guarded(ctx_, [&] {
                    entry = pdf_dict_get(ctx_, ap, kind);
                    is_stream = pdf_is_stream(ctx_, entry);
                    if (!is_stream)
                        states = pdf_dict_len(ctx_, entry);
                });
                if (is_stream)
                    queue_stream(entry, page_res);
                for (int s = 0; s < states; ++s) {
                    pdf_obj* state = nullptr;
                    guarded(ctx_, [&] { state = pdf_dict_get_val(ctx_, entry, s); });
                    queue_stream(state, page_res);
                }
            }
        }
    }

    // What a used entry of category `category` draws in turn.
    void queue_drawn_by(pdf_obj* category, pdf_obj* value, pdf_obj* res) {
        if (category == PDF_NAME(XObject) || category == PDF_NAME(Pattern)) {
            bool drawn = false;
            guarded(ctx_, [&] {
                drawn =
                    is_name(ctx_, pdf_dict_get(ctx_, value, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
                    pdf_dict_get_int(ctx_, value, PDF_NAME(PatternType)) == 1;
            });
            if (drawn)
                queue_stream(value, res);
        } else if (category == PDF_NAME(Font)) {
            queue_type3(value, res);
        } else if (category == PDF_NAME(ExtGState)) {
            pdf_obj* group = nullptr;
            pdf_obj* font = nullptr;
            guarded(ctx_, [&] {
                group = pdf_dict_get(ctx_, pdf_dict_get(ctx_, value, PDF_NAME(SMask)), PDF_NAME(G));
                font = pdf_array_get(ctx_, pdf_dict_get(ctx_, value, PDF_NAME(Font)), 0);
            });
            if (group)
                queue_stream(group, res);
            if (font)
                queue_type3(font, res);
        }
    }

    void walk(const Use& use) {
        if (!use.res)
            return;
        const std::optional<NameSet> names = names_in(ctx_, doc_, use.contents, use.res);
        resource_dicts_.insert(use.res);
        for (pdf_obj* const* cat = categories(); *cat; ++cat) {
            pdf_obj* raw = nullptr;
            guarded(ctx_, [&] { raw = pdf_dict_get(ctx_, use.res, *cat); });
            pdf_obj* dict = raw ? as_dict(reach(use.res, *cat, raw)) : nullptr;
            if (!dict)
                continue;
            holders_[dict].insert(use.res);
            NameSet& used = used_[dict];
            if (!names)
                keep_all_.insert(dict);
            int entries = 0;
            guarded(ctx_, [&] { entries = pdf_dict_len(ctx_, dict); });
            for (int i = 0; i < entries; ++i) {
                const char* key = nullptr;
                pdf_obj* value = nullptr;
                guarded(ctx_, [&] {
                    key = pdf_to_name(ctx_, pdf_dict_get_key(ctx_, dict, i));
                    value = pdf_dict_get_val(ctx_, dict, i);
                });
                const std::string name = key ? key : "";
                if (names && !names->count(name))
                    continue;
                used.insert(name);
                queue_drawn_by(*cat, value, use.res);
            }
        }
    }

    // How many references to each object the document holds, counted over everything the
    // trailer reaches, each container once.
    std::vector<int> reference_counts() {
        const int length = object_count(ctx_, doc_);
        std::vector<int> total(static_cast<size_t>(length), 0);
        std::vector<char> seen(static_cast<size_t>(length), 0);
        std::vector<pdf_obj*> stack;
        guarded(ctx_, [&] { stack.push_back(pdf_trailer(ctx_, doc_)); });
        while (!stack.empty()) {
            pdf_obj* container = stack.back();
            stack.pop_back();
            int count = 0;
            bool dict = false;
            guarded(ctx_, [&] {
                dict = pdf_is_dict(ctx_, container);
                count = dict ? pdf_dict_len(ctx_, container) : pdf_array_len(ctx_, container);
            });
            for (int i = 0; i < count; ++i) {
                pdf_obj* item = nullptr;
                int num = 0;
                guarded(ctx_, [&] {
                    item = dict ? pdf_dict_get_val(ctx_, container, i)
                                : pdf_array_get(ctx_, container, i);
                    if (pdf_is_indirect(ctx_, item))
                        num = pdf_to_num(ctx_, item);
                });
                if (num > 0 && num < length) {
                    ++total[num];
                    if (seen[num])
                        continue;
                    seen[num] = 1;
                    guarded(ctx_, [&] { item = pdf_resolve_indirect(ctx_, item); });
                } else if (num != 0) {
                    continue;
                }
                bool nested = false;
                guarded(ctx_,
                        [&] { nested = pdf_is_dict(ctx_, item) || pdf_is_array(ctx_, item); });
                if (nested)
                    stack.push_back(item);
            }
        }
        return total;
    }

    fz_context* ctx_;
    pdf_document* doc_;
    std::vector<Use> todo_;
    std::set<std::pair<pdf_obj*, pdf_obj*>> queued_;
    std::unordered_map<pdf_obj*, NameSet> used_;  // category dictionary: names drawn
    std::unordered_set<pdf_obj*> keep_all_;       // a user of it could not be read
    std::unordered_set<pdf_obj*> resource_dicts_; // every resource dictionary walked
    std::unordered_map<pdf_obj*, std::unordered_set<pdf_obj*>> holders_; // category: its resources
    std::unordered_map<pdf_obj*, int> numbers_; // object numbers of reached objects
    std::unordered_map<int, std::set<std::pair<pdf_obj*, pdf_obj*>>> sites_; // walked references
};

} // namespace

std::vector<DrawnNames> names_drawn_on_pages(fz_context* ctx, pdf_document* doc,
                                             const std::vector<int>& pages) {
    const LoadedPageTree tree(ctx, doc);
    std::vector<DrawnNames> drawn;
    drawn.reserve(pages.size());
    for (const int page : pages) {
        pdf_obj* obj = nullptr;
        pdf_obj* contents = nullptr;
        pdf_obj* res = nullptr;
        try {
            guarded(ctx, [&] {
                obj = pdf_lookup_page_obj(ctx, doc, page);
                release_page_lookup(ctx, doc, obj);
                contents = pdf_dict_get(ctx, obj, PDF_NAME(Contents));
                res = pdf_dict_get_inheritable(ctx, obj, PDF_NAME(Resources));
            });
        } catch (const Error&) {
            drawn.emplace_back();
            continue;
        }
        drawn.push_back(names_in(ctx, doc, contents, res));
    }
    return drawn;
}

bool drawn_implicitly(const std::string& name) {
    return used_implicitly(name);
}

void drop_unused_resources(fz_context* ctx, pdf_document* doc) {
    // A document whose forms nest explosively keeps its resources as they are.
    if (!cleaning_is_bounded(ctx, doc))
        return;
    try {
        ResourceUsage usage(ctx, doc);
        if (usage.walk_pages())
            usage.prune();
    } catch (const Error&) {
        // Something that cannot be read: every resource stays.
    }
}

} // namespace folvane
