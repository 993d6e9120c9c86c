/*
 * Walks the marker segments of a JPEG from just after its start-of-image and copies the payload of
 * each segment whose marker is in the record's range into the caller's buffer, in frame order. The
 * scan stops at start of scan, at end of image, at the end of the data, or at the first length or
 * capacity fault, and *total reports what was copied up to that point.
 */
#include "appn_extract.h"

#include <cstring>

namespace vigil {
namespace {

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kRST0 = 0xD0;
constexpr uint8_t kRST7 = 0xD7;

// Markers that stand alone, without a length field.
bool IsStandalone(uint8_t marker) {
    return marker == kTEM || marker == kSOI || (marker >= kRST0 && marker <= kRST7);
}

}  // namespace

AppDataStatus ExtractJpegAppData(const uint8_t* jpeg, size_t length, uint8_t* out,
                                 size_t capacity, size_t* total) {
    size_t written = 0;
    if (total) *total = 0;
    if (jpeg == nullptr || length < 2 || jpeg[0] != kMarkerPrefix || jpeg[1] != kSOI) {
        return kAppDataNotJpeg;
    }
    // With no buffer the capacity counts as zero, so any record segment with a payload reports an
    // overflow while empty ones still pass.
    if (out == nullptr) capacity = 0;
    AppDataStatus status = kAppDataOk;
    size_t i = 2;
    while (i < length) {
        // The next marker: a 0xFF followed by a byte that is neither a fill
        // 0xFF nor a stuffed 0x00; bytes between segments are skipped.
        while (i < length && jpeg[i] != kMarkerPrefix) ++i;
        while (i < length && jpeg[i] == kMarkerPrefix) ++i;
        if (i >= length) break;
        const uint8_t marker = jpeg[i++];
        if (marker == 0x00 || IsStandalone(marker)) continue;
        if (marker == kSOS || marker == kEOI) break;
        if (length - i < 2) {
            status = kAppDataMalformed;
            break;
        }
        // The length is big-endian and counts its own two bytes: 0x00 0x10 means 16, of which 14
        // are payload, and i then moves 16 bytes on, past the length field and the payload.
        const size_t segment = (static_cast<size_t>(jpeg[i]) << 8) | jpeg[i + 1];
        if (segment < 2 || segment > length - i) {
            status = kAppDataMalformed;
            break;
        }
        if (marker >= kAppDataFirstMarker && marker <= kAppDataLastMarker) {
            const size_t payload = segment - 2;
            if (payload > capacity - written) {
                status = kAppDataOverflow;
                break;
            }
            if (payload > 0) std::memcpy(out + written, jpeg + i + 2, payload);
            written += payload;
        }
        i += segment;
    }
    if (total) *total = written;
    return status;
}

}  // namespace vigil
