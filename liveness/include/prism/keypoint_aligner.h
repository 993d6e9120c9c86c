#pragma once

// Five-point landmark detector and aligner: a small network places the two
// eye centres, the nose tip and the two mouth corners in face rectangles, and
// faces are aligned onto a fixed five-point template by a similarity
// transform. Images come as a batch of n 8-bit 3-channel images lying back to
// back in one buffer; heights, widths and strides are arrays of n ints.
//
// Image layouts: 0 rows of 3-byte pixels (row r of image i at byte
// r x strides[i]), 1 three planes of height x width bytes. Colour order 1
// keeps the byte order for the network, 2 reverses it (BGR images reach the
// network as RGB); aligned faces always keep the caller's byte order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism/prism_export.h"
#include "synapsev2/synapse_types.h"

namespace VqTensorRTKeyPointDet {

struct face_rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct face_keypoint {
    double x = 0;
    double y = 0;
};

enum KeyPointDetCode : int32_t {
    KPD_OK = 0,
    KPD_ERR_MODEL = 26101001,      // no network: the file, the batch size or the release was refused
    KPD_ERR_IMAGES = 26101006,     // negative image count, or images, rectangles, key-point lists
                                   // or an output size that cannot be read
    KPD_ERR_NET = 26101010,        // the network run failed or gave fewer than 12 values
    KPD_ERR_LAYOUT = 26101016,     // layout not 0 or 1
    KPD_ERR_COLOUR = 26101017,     // colour order not 1 or 2
    KPD_ERR_TRANSFORM = 26101018,  // no similarity transform (all key points of a face equal)
};

class KeyPointDetImpl;

class PRISM_API IVqKeyPointDetectionRT {
public:
    IVqKeyPointDetectionRT();
    ~IVqKeyPointDetectionRT();
    // One detector owns one network; copies are refused.
    IVqKeyPointDetectionRT(const IVqKeyPointDetectionRT&) = delete;
    IVqKeyPointDetectionRT& operator=(const IVqKeyPointDetectionRT&) = delete;

    // Loads the landmark network (a model package file) on `device` with
    // `threadNum` threads; `text` and `unused` are not read. 0 or
    // KPD_ERR_MODEL; a failed load leaves the detector without a network.
    int InitModelFile(std::string modelFile, std::string text, int unused, int threadNum, DeviceType device);
    int InitModelFile(std::string modelFile, int unused, int threadNum, DeviceType device);

    // Static text; the caller does not free it.
    static const char* GetVersion();
    // n = 5 key points per face; 0.
    int GetKeyPointsNum(int& n);

    // Appends one key-point list per image to `keypoints` (not cleared): five
    // points per rectangle of rects[i], in rectangle order; an image without
    // rectangles gets an empty list. Needs a loaded network (KPD_ERR_MODEL).
    int DetProcForData(const unsigned char* data, int n, const int* heights, const int* widths, const int* strides,
                       const std::vector<std::vector<face_rect>>& rects,
                       std::vector<std::vector<face_keypoint>>& keypoints, int colorOrder, int layout);

    // DetProcForData, then the faces it found aligned into `out` (size x size
    // x 3 bytes a face, faces of image 0 first), reading the images with the
    // same strides. The first non-zero code, or 0.
    int DetAndAlignProcForData(const unsigned char* data, int n, const int* heights, const int* widths,
                               const int* strides, const std::vector<std::vector<face_rect>>& rects,
                               std::vector<std::vector<face_keypoint>>& keypoints, int colorOrder, int layout,
                               unsigned char* out, int size);

    // Aligns every face of keypoints[i] (five points each) of image i into
    // `out`; the images' rows are packed (no stride), image i + 1 starts
    // heights[i] x widths[i] x 3 bytes after image i. Layout 0 writes each
    // face as size x size interleaved pixels, layout 1 as three planes.
    int AlignDataByKpts(const unsigned char* data, int n, const int* heights, const int* widths,
                        const std::vector<std::vector<face_keypoint>>& keypoints, unsigned char* out, int size,
                        int layout);

private:
    std::unique_ptr<KeyPointDetImpl> impl_;
};

}  // namespace VqTensorRTKeyPointDet
