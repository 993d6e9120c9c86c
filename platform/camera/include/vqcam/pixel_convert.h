#pragma once
// Packed pixel conversions between the layer's subtypes and top-down B,G,R
// rows. YUV is BT.601 with limited range (Y 16-235, U and V 16-240), the
// encoding USB cameras send for YUY2 and UYVY. Widths of 4:2:2 frames are
// even; an odd last column is dropped by the packers and left as it was by
// the unpackers.

#include <cstddef>
#include <cstdint>

#include "vqcam/camera.h"

namespace vqcam {

void bgrToYuy2(const uint8_t* bgr, int width, int height, uint8_t* out);
void bgrToUyvy(const uint8_t* bgr, int width, int height, uint8_t* out);
void bgrToGrey(const uint8_t* bgr, int width, int height, uint8_t* out);

void yuy2ToBgr(const uint8_t* yuy2, int width, int height, uint8_t* bgr);
void uyvyToBgr(const uint8_t* uyvy, int width, int height, uint8_t* bgr);
void greyToBgr(const uint8_t* grey, int width, int height, uint8_t* bgr);

// Any uncompressed subtype (YUY2, UYVY, RGB24, Y8) into B,G,R rows; length is
// checked against the frame size. False for MJPG, unknown subtypes or a short
// frame.
bool toBgr(Subtype subtype, const uint8_t* data, size_t length, int width, int height,
           uint8_t* bgr);

}  // namespace vqcam
