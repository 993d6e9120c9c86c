#pragma once

// The package header values the C interface takes: the three box sizes and
// the nine numbers of the preprocessing box.

#include <cstddef>
#include <cstdint>

namespace synapse {

struct PackageHeader {
    size_t headerSize = 0;  // s1 + s2 + s3
    int modelSize = 0;
    int inputChannel = 0, inputH = 0, inputW = 0;
    int meanType = 0;
    float meanB = 0, meanG = 0, meanR = 0;
    float scale = 1;
};

// False when the bytes hold no three header boxes, or the preprocessing box
// lacks one of the nine numbers; never reads past available bytes.
bool readPackageHeader(const uint8_t* package, size_t available, PackageHeader& header);

}  // namespace synapse
