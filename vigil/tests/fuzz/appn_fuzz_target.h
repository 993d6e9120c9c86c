#pragma once
// One input through what the 3D camera does with the application data of a
// frame: the segment extraction into the result buffer and the record
// parser. Shared by the libFuzzer program (appn_fuzz.cpp) and the replay of
// mutated frames in the test suite. Returns 0; a fault shows as a sanitizer
// report or an abort.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "appn_extract.h"
#include "fsl3d_record.h"

namespace vigilfuzz {

inline int AppDataOnce(const uint8_t* data, size_t size) {
    // Exactly the buffer's size on the heap, so an overrun is caught.
    std::vector<uint8_t> buffer(vigil::fsl3d::kResultBufferSize);
    size_t total = 0;
    const vigil::AppDataStatus status =
        vigil::ExtractJpegAppData(data, size, buffer.data(), buffer.size(), &total);
    if (total > buffer.size()) std::abort();
    if (status != vigil::kAppDataOk) return 0;
    const vigil::fsl3d::ResultRecord r = vigil::fsl3d::ParseResultRecord(buffer.data(), total);
    if (r.bestJpeg != nullptr) {
        const uint8_t* end = buffer.data() + total;
        if (r.bestJpeg < buffer.data() || r.bestJpeg + r.bestJpegLength > end) std::abort();
        // Touch every byte the record claims.
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < r.bestJpegLength; ++i) sink = sink ^ r.bestJpeg[i];
        (void)sink;
    }
    return 0;
}

}  // namespace vigilfuzz
