// The engine on a machine where libvips cannot be loaded: this program links the variant of
// the engine that looks for a library that does not exist (engine/CMakeLists.txt).
#include "fixtures.h"
#include "folvane/folvane.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace folvane;

TEST(WithoutLibvips, OnlyAPassThatMeetsAnImageFailsAndItSaysWhy) {
    testenv::TempDir dir;
    fixtures::image_kind_page(dir.file("bilevel.pdf"), fixtures::ImageKind::Bilevel);
    fixtures::photo_page(dir.file("photo.pdf"), 60, 40);

    // Nothing in it for JPEG, so the library is never asked for.
    EXPECT_NO_THROW(compress_pdf_file(dir.file("bilevel.pdf"), dir.file("bilevel_out.pdf")));

    // One failed image would be skipped in silence; a missing library ends the pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt); // the second meets the failure remembered from the first
        try {
            compress_pdf_file(dir.file("photo.pdf"), dir.file("photo_out.pdf"));
            ADD_FAILURE() << "the pass ran without libvips";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot load libvips, which recompresses images: " FOLVANE_VIPS_LIBRARY
                      ": cannot open shared object file: No such file or directory");
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("photo_out.pdf")));
    }
}
