// libFuzzer entry over the 3D camera's frame data (see README.md).

#include "appn_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vigilfuzz::AppDataOnce(data, size);
}
