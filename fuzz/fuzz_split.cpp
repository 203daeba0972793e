// Splitting into one file per page.
#include "fuzz_input.h"

#include "folvane/folvane.h"

#include <exception>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input(data, size);
    const std::string out = fuzzing::work_folder() + "/pages";
    try {
        folvane::split_pdf_file(path, out);
    } catch (const std::exception&) {
        // Refusing a bad file with a message is the expected outcome.
    }
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    return 0;
}
