// Opening a document and estimating its smallest size: the first things done with any file.
#include "fuzz_input.h"

#include "folvane/folvane.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input(data, size);
    folvane::estimate_minimum_pdf_size(path);
    return 0;
}
