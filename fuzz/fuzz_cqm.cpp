// Any bytes through our own copyqm reader and the device over what it makes (fuzz_container.h).
#include "fuzz_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return brindle::fuzz::fuzzContainer("copyqm", data, size);
}
