// libFuzzer entry: every input goes through the three model readers.
#include <cstddef>
#include <cstdint>

#include "facematch_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    facematch_fuzz::runModelReaders(data, size);
    return 0;
}
