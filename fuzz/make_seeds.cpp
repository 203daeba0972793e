// Writes the test fixtures into a folder, as seeds for the fuzz targets.
#include "fixtures.h"
#include "hostile.h"
#include "test_env.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    auto at = [&](const std::string& name) { return dir + "/" + name + ".pdf"; };
    for (const fixtures::ImageKindInfo& info : fixtures::image_kinds())
        fixtures::image_kind_page(at(std::string("kind_") + info.name), info.kind);
    fixtures::photo_page(at("photo_page"), 200, 150);
    fixtures::pages_sharing_image(at("pages_sharing_image"), 3);
    fixtures::empty_document(at("empty_document"));
    fixtures::noise_pages(at("noise_pages"), 2);
    fixtures::image_walk_document(at("image_walk_document"));
    fixtures::numbered_pages(at("numbered_pages"), 4, 32);
    // Deep and long structures, small enough for the fuzzers' input size, so that mutations
    // start near the depths where recursion and repeated walks would hurt.
    testenv::write_file(at("reference_chain"), hostile::reference_chain(1000));
    testenv::write_file(at("form_chain"), hostile::form_chain(600, false));
    testenv::write_file(at("forms_drawing_the_next_twice"), hostile::form_chain(24, true));
    testenv::write_file(at("deep_page_tree"), hostile::deep_page_tree(400));
    testenv::write_file(at("flat_outline"), hostile::flat_outline(600));
    testenv::write_file(at("negative_length"), hostile::lying_length("-100"));
    testenv::write_file(at("length_of_missing_object"), hostile::lying_length("99 0 R"));
    // An image whose stream holds a fraction of its rows.
    testenv::write_file(at("image_data_cut_short"),
                        hostile::rgb_image(3000, 3000, "/FlateDecode",
                                           hostile::flate(std::string(1 << 20, '\x80'))));
    // Colour spaces, fonts, metadata and shared resources whose cost the file decides.
    testenv::write_file(at("devicen_tint_transform_bomb"), hostile::devicen_image(32, 2));
    testenv::write_file(at("devicen_eight_colourants"), hostile::devicen_image(8, 4));
    testenv::write_file(at("font_program_bomb"), hostile::font_bomb(false, size_t{4} << 20));
    testenv::write_file(at("to_unicode_bomb"), hostile::font_bomb(true, size_t{4} << 20));
    testenv::write_file(
        at("xmp_of_unclosed_thumbnails"),
        hostile::with_xmp(hostile::flate_bomb("<x:xmpmeta>", "<xmp:Thumbnails>", size_t{1} << 20)));
    testenv::write_file(at("shared_resources"), hostile::shared_resources(20));
    testenv::write_file(at("gigabyte_string_start"),
                        hostile::content_bomb("a", size_t{1} << 20, "/G0 gs (",
                                              "/ExtGState << /G0 << /CA 1 >> >>"));
    return 0;
}
