// Writes the test fixtures into a folder, as seeds for the fuzz targets.
#include "fixtures.h"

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
    return 0;
}
