#include "hostile.h"
#include "pdf/mupdf.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <new>

using namespace folvane;

// A C++ exception thrown inside a guarded body reaches the caller only once MuPDF's error
// stack is popped: were it left pushed, a few hundred such failures would exhaust the stack,
// and every later MuPDF call on the context would fail.
TEST(Guarded, AFailedAllocationInsideLeavesMuPdfsErrorStackSound) {
    ContextPtr ctx = new_context();
    for (int i = 0; i < 1000; ++i) {
        int always_ran = 0;
        EXPECT_THROW(guarded(
                         ctx.get(), [&] { throw std::bad_alloc(); }, [&] { ++always_ran; }),
                     std::bad_alloc);
        EXPECT_EQ(always_ran, 1);
    }
    fz_buffer* buf = nullptr;
    guarded(ctx.get(), [&] { buf = fz_new_buffer(ctx.get(), 16); });
    const OwnedBuffer held(ctx.get(), buf);
    EXPECT_EQ(buffer_size(held), 0u);
}

TEST(Guarded, MuPdfErrorsKeepTheirCode) {
    ContextPtr ctx = new_context();
    struct Row {
        int code;
        const char* message;
    } rows[] = {{FZ_ERROR_GENERIC, "broken"}, {FZ_ERROR_SYNTAX, "bad syntax"}};
    for (const Row& row : rows) {
        try {
            guarded(ctx.get(), [&] { fz_throw(ctx.get(), row.code, "%s", row.message); });
            ADD_FAILURE() << "no error";
        } catch (const MuPdfError& e) {
            EXPECT_EQ(e.code(), row.code);
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

// MuPDF gives a page tree that is not a tree no code of its own: these are its words, as
// the installed version says them. A version that words them otherwise fails here.
TEST(StructureFault, TellsMuPdfsPageTreeFaultsFromOthers) {
    testenv::TempDir dir;
    const std::string looped = dir.file("looped.pdf");
    testenv::write_file(looped, hostile::page_tree_cycle());
    ContextPtr ctx = new_context();
    fz_context* c = ctx.get();
    pdf_document* doc = nullptr;
    guarded(c, [&] { doc = pdf_open_document(c, looped.c_str()); });
    StructureFault fault = StructureFault::None;
    try {
        guarded(
            c, [&] { fz_drop_page(c, fz_load_page(c, &doc->super, 0)); },
            [&] { pdf_drop_document(c, doc); });
    } catch (const MuPdfError& e) {
        fault = structure_fault(e);
    }
    EXPECT_EQ(fault, StructureFault::PageTreeCycle);
    EXPECT_EQ(structure_fault(MuPdfError(FZ_ERROR_GENERIC, "too much recursion")),
              StructureFault::TooDeep);
    EXPECT_EQ(structure_fault(MuPdfError(FZ_ERROR_SYNTAX, "cycle in page tree")),
              StructureFault::None);
}
