#pragma once
// Reading the data a camera hides in the application segments of its JPEG
// frames. The 3D camera splits its result record over one or more segments
// with markers 0xE2 to 0xF2 (APP0 and APP1 stay the encoder's JFIF and Exif);
// their payloads, in frame order, are the record.
//
// The frame comes from the device: nothing in it is trusted. Segment lengths
// are checked against the frame and against the destination, and the scan
// ends at the start of scan (what follows is entropy-coded data, in which a
// 0xFF byte means nothing) or at the end of image.

#include <cstddef>
#include <cstdint>

namespace vigil {

enum AppDataStatus {
    kAppDataOk = 0,
    kAppDataNotJpeg = -1,    // no start-of-image marker at the beginning
    kAppDataMalformed = -2,  // a segment length below 2 or past the end of the frame
    kAppDataOverflow = -3,   // the segments hold more than the destination takes
};

// First and last marker whose payload belongs to the record.
constexpr uint8_t kAppDataFirstMarker = 0xE2;
constexpr uint8_t kAppDataLastMarker = 0xF2;

// Concatenates the payloads of the record's segments of the JPEG frame
// jpeg[0, length) into out (capacity bytes); *total is the number of bytes
// written (also on failure: what was gathered before the fault). A frame
// without a start of scan or end of image ends at its last whole segment.
AppDataStatus ExtractJpegAppData(const uint8_t* jpeg, size_t length, uint8_t* out,
                                 size_t capacity, size_t* total);

}  // namespace vigil
