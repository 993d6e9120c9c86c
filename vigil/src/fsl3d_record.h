#pragma once
// The result record of the 3D camera: what the camera's firmware puts into
// the application segments of each JPEG frame (the segments' payloads,
// concatenated). Little-endian; the library reads only these fields:
//
//   offset  size  field
//      128     4  liveness result (int32); kLiveResult means live
//      170     2  face present (uint16, non-zero)
//      172    16  face left, top, width, height (int32 each)
//     1156     2  result tag (uint16): 32 or 36 when the record carries a result
//     1158     2  length L of the best-face JPEG (uint16)
//     1160     L  the best-face JPEG
//
// The record comes from the device: a field that does not lie wholly within
// the bytes received counts as absent.

#include <cstddef>
#include <cstdint>

namespace vigil {
namespace fsl3d {

constexpr int kLiveResult = 26000;
// Bytes of application-segment data one frame may carry.
constexpr size_t kResultBufferSize = 65536;

constexpr size_t kResultOffset = 128;
constexpr size_t kFacePresentOffset = 170;
constexpr size_t kFaceRectOffset = 172;
constexpr size_t kResultTagOffset = 1156;
constexpr size_t kBestJpegLengthOffset = 1158;
constexpr size_t kBestJpegOffset = 1160;
constexpr uint16_t kResultTagA = 32;
constexpr uint16_t kResultTagB = 36;

struct ResultRecord {
    bool facePresent = false;
    int faceX = 0;
    int faceY = 0;
    int faceWidth = 0;
    int faceHeight = 0;
    bool hasResult = false;  // the tag says the record carries a liveness result
    uint16_t tag = 0;
    int32_t result = 0;
    // The best-face JPEG inside the parsed bytes; null (length 0) when the
    // record has none or its length runs past the bytes received.
    const uint8_t* bestJpeg = nullptr;
    size_t bestJpegLength = 0;
};

ResultRecord ParseResultRecord(const uint8_t* data, size_t length);

}  // namespace fsl3d
}  // namespace vigil
