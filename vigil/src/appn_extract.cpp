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

// Frame headers (start of frame) of every coding process.
bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// What a visitor of the segments answers.
enum class Walk { kNext, kDone, kOverflow };

// Calls visit(marker, payload, payloadLength) for each segment of the frame
// header part, in order, until visit says it is done, the start of scan or
// the end of image. Every segment handed out lies wholly within the data.
template <class Visit>
AppDataStatus WalkSegments(const uint8_t* jpeg, size_t length, Visit visit) {
    if (jpeg == nullptr || length < 2 || jpeg[0] != kMarkerPrefix || jpeg[1] != kSOI) {
        return kAppDataNotJpeg;
    }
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
        if (length - i < 2) return kAppDataMalformed;
        const size_t segment = (static_cast<size_t>(jpeg[i]) << 8) | jpeg[i + 1];
        if (segment < 2 || segment > length - i) return kAppDataMalformed;
        const Walk next = visit(marker, jpeg + i + 2, segment - 2);
        if (next == Walk::kOverflow) return kAppDataOverflow;
        if (next == Walk::kDone) break;
        i += segment;
    }
    return kAppDataOk;
}

}  // namespace

AppDataStatus ExtractJpegAppData(const uint8_t* jpeg, size_t length, uint8_t* out,
                                 size_t capacity, size_t* total) {
    size_t written = 0;
    if (out == nullptr) capacity = 0;
    const AppDataStatus status =
        WalkSegments(jpeg, length, [&](uint8_t marker, const uint8_t* payload, size_t n) {
            if (marker < kAppDataFirstMarker || marker > kAppDataLastMarker) return Walk::kNext;
            if (n > capacity - written) return Walk::kOverflow;
            if (n > 0) std::memcpy(out + written, payload, n);
            written += n;
            return Walk::kNext;
        });
    if (total) *total = written;
    return status;
}

bool JpegFrameSize(const uint8_t* jpeg, size_t length, int* width, int* height) {
    bool found = false;
    const AppDataStatus status =
        WalkSegments(jpeg, length, [&](uint8_t marker, const uint8_t* payload, size_t n) {
            if (!IsFrameHeader(marker) || n < 5) return Walk::kNext;
            // Precision, then the height and the width, big-endian.
            *height = (payload[1] << 8) | payload[2];
            *width = (payload[3] << 8) | payload[4];
            found = true;
            return Walk::kDone;
        });
    return found && status == kAppDataOk;
}

}  // namespace vigil
