// libFuzzer entry: every input goes through the box and package readers.
#include <cstddef>
#include <cstdint>

#include "package_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    synapse_fuzz::runPackageReaders(data, size);
    return 0;
}
