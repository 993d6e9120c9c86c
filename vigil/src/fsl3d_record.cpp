/*
 * Reads the 3D camera's little-endian result record from received bytes into a ResultRecord. Each
 * group of fields that does not fit inside length keeps its defaults.
 */
#include "fsl3d_record.h"

namespace vigil {
namespace fsl3d {
namespace {

// The lower-addressed byte is the low one.
uint16_t U16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t I32At(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

}  // namespace

ResultRecord ParseResultRecord(const uint8_t* data, size_t length) {
    ResultRecord r;
    if (data == nullptr) return r;
    // The face fields need 172 + 16 = 188 bytes.
    if (length >= kFaceRectOffset + 16) {
        r.facePresent = U16At(data + kFacePresentOffset) != 0;
        r.faceX = I32At(data + kFaceRectOffset);
        r.faceY = I32At(data + kFaceRectOffset + 4);
        r.faceWidth = I32At(data + kFaceRectOffset + 8);
        r.faceHeight = I32At(data + kFaceRectOffset + 12);
    }
    // At least 1160 bytes also cover the tag, the result and the JPEG length.
    if (length >= kBestJpegOffset) {
        r.tag = U16At(data + kResultTagOffset);
        r.hasResult = r.tag == kResultTagA || r.tag == kResultTagB;
        r.result = I32At(data + kResultOffset);
        const size_t jpegLength = U16At(data + kBestJpegLengthOffset);
        // length is at least 1160 here, so the subtraction cannot wrap. Example: 1200 bytes allow
        // L up to 40.
        if (jpegLength > 0 && jpegLength <= length - kBestJpegOffset) {
            r.bestJpeg = data + kBestJpegOffset;
            r.bestJpegLength = jpegLength;
        }
    }
    return r;
}

}  // namespace fsl3d
}  // namespace vigil
