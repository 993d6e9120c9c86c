#pragma once
// JPEG for the virtual cameras: their MJPG frames and their image folders.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqcam {

// Encodes top-down B,G,R rows; false when libjpeg fails.
bool encodeBgrJpeg(const uint8_t* bgr, int width, int height, int quality,
                   std::vector<uint8_t>* out);
// Decodes a JPEG into top-down B,G,R rows; false on corrupt data.
bool decodeJpegBgr(const uint8_t* data, size_t size, std::vector<uint8_t>* bgr, int* width,
                   int* height);

}  // namespace vqcam
