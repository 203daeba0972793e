// Limits on how deep and how wide a file's object graph may make the libraries' recursive
// walks over it. A PDF is untrusted input: its structure must not decide how deep a stack
// grows or how often a content stream is read.
#pragma once

#include "pdf/mupdf_context.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace folvane {

// Longest chain of nested objects (references and direct arrays and dictionaries) that a
// document may hold. MuPDF's garbage collection, its page grafting and qpdf's writer walk
// the object graph by recursion, a few stack frames for each level.
inline constexpr int MAX_NESTING_DEPTH = 100'000;

// Throws "{file} is too deeply nested to process" when a path from the trailer through the
// document's objects is longer than MAX_NESTING_DEPTH. Each object is visited once, without
// recursion, in the order the libraries' own walks take.
void check_nesting(fz_context* ctx, pdf_document* doc, const std::string& file);

// Runs `work` on a thread of its own whose stack holds MAX_NESTING_DEPTH levels of those
// walks, and waits for it; what `work` throws is thrown here.
void run_with_deep_stack(const std::function<void()>& work);

// One such thread kept for a series of jobs, each run as run_with_deep_stack runs it. A split
// runs a job for every page: a thread of its own for each mapped and unmapped a quarter of a
// gigabyte of stack every time, a fifth of the work on a file of one-line pages.
class DeepStackThread {
public:
    DeepStackThread();
    ~DeepStackThread();
    DeepStackThread(const DeepStackThread&) = delete;
    DeepStackThread& operator=(const DeepStackThread&) = delete;

    void run(const std::function<void()>& work);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// False when cleaning the content streams would read forms, patterns and Type 3 glyphs
// more often, or nest them deeper, than a sane document needs: MuPDF's cleaning reads a
// form again for every path that reaches it, so thirty forms that each draw the next twice
// cost 2^30 reads. Such a document is written with its content streams as stored.
bool cleaning_is_bounded(fz_context* ctx, pdf_document* doc);

// True when cleaning page `page` would read one of `streams` (object numbers): its content,
// the forms, patterns, soft masks and Type 3 glyphs it draws at any depth, or the appearance
// streams of its annotations. Each object is visited once.
bool cleaning_reads_any(fz_context* ctx, pdf_obj* page, const std::unordered_set<int>& streams);

} // namespace folvane
