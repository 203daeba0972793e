// One compression pass at the strongest preset, so every image is a candidate.
#include "fuzz_input.h"

#include "folvane/folvane.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input(data, size);
    const std::string out = fuzzing::work_folder() + "/output.pdf";
    try {
        folvane::compress_single_pass(path, out, 40, 100);
    } catch (const std::exception&) {
        // Refusing a bad file with a message is the expected outcome.
    }
    std::remove(out.c_str());
    return 0;
}
