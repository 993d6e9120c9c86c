// libFuzzer entry: every input goes through the SDM model parser and, when it
// loads, the cascade.
#include <cstddef>
#include <cstdint>

#include "sdm_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sdm_fuzz::runModel(data, size);
    return 0;
}
