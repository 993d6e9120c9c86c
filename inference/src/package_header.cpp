/*
 * Reads a package header made of three size-prefixed boxes laid end to end; their total size gives
 * where the model starts, and the nine preprocessing numbers are looked up by name in the third
 * box.
 */
#include "package_header.h"

#include "crypto/Crypto.h"
#include "tlv/TlvBuffer.h"

namespace synapse {

bool readPackageHeader(const uint8_t* package, size_t available, PackageHeader& header) {
    const size_t s1 = readSize(package, available);
    // Each size must be nonzero and fit in the bytes still unread, so the subtractions below never
    // wrap.
    if (s1 == 0 || s1 > available) return false;
    const size_t s2 = readSize(package + s1, available - s1);
    if (s2 == 0 || s2 > available - s1) return false;
    const size_t s3 = readSize(package + s1 + s2, available - s1 - s2);
    if (s3 == 0 || s3 > available - s1 - s2) return false;
    const uint8_t* box = package + s1 + s2;
    const size_t left = available - s1 - s2;
    header.headerSize = s1 + s2 + s3;
    // Stops at the first missing name; numbers read before it stay set in header.
    return readNumber(box, left, "modelSize", header.modelSize) &&
           readNumber(box, left, "input_channel", header.inputChannel) &&
           readNumber(box, left, "input_h", header.inputH) && readNumber(box, left, "input_w", header.inputW) &&
           readNumber(box, left, "mean_type", header.meanType) &&
           readNumber(box, left, "mean_value_b", header.meanB) &&
           readNumber(box, left, "mean_value_g", header.meanG) &&
           readNumber(box, left, "mean_value_r", header.meanR) &&
           readNumber(box, left, "scale_value", header.scale);
}

}  // namespace synapse
