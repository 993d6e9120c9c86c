#pragma once

// ISpotter: the face detector of libSpotter.so. It finds faces, with key
// points, in 8-bit grey, BGR or BGRA images with a cascade of small networks
// loaded from a model folder ("param" and net1.mnn, net2.mnn, ...).
//
// One object serves one thread at a time. Copies made by assignment share
// one detector, which lives until the last of them is destroyed.

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "spotter/spotter_export.h"
#include "spotter/spotter_types.h"

namespace SPOTTER_NAMESPACE {
class CascadeDetector;
}

class SPOTTER_API ISpotter {
public:
    ISpotter();
    ~ISpotter();
    // This object then refers to `other`'s detector.
    ISpotter& operator=(const ISpotter& other);

    // Loads a model folder. Device -1 runs on the caller's thread, -2 over
    // worker threads per stage, 0 or more on the second device type.
    // `extra` is not read.
    TYPE_RET_DET_DL LoadModel(char* folder, int device, const char* extra = nullptr);
    // Loads an in-memory model record. The sized form reads at most `bytes`
    // bytes of it; use it whenever the record's size is known.
    TYPE_RET_DET_DL ModelLoad(const char* record, int device, const char* extra = nullptr);
    TYPE_RET_DET_DL ModelLoad(const char* record, size_t bytes, int device, const char* extra = nullptr);
    // True while no model is loaded.
    bool Empty();

    // `count`: capacity of `faces` (and `scores`) on entry, faces written on
    // return. `scores` and `angle_mask` may be null; `angle_mask` holds two
    // floats per face: angles first, then mask values from index `count`.
    // With `use_given` the given rectangles are refined instead of searching
    // the whole image.
    TYPE_RET_DET_DL DoDetection(const cv::Mat& image, cv::Rect_<int>* faces, int& count, float* scores,
                                float* angle_mask, const std::vector<cv::Rect_<int>>& given, bool use_given);
    // The same over raw 8-bit pixels, rows without gaps: three interleaved
    // channels (BGR) when `colour`, else one.
    TYPE_RET_DET_DL DoDetection(unsigned char* pixels, int width, int height, bool colour, RECT_DET_DL* faces,
                                int& count, float* scores, float* angle_mask, const std::vector<RECT_DET_DL>& given,
                                bool use_given);
    // The single best face.
    TYPE_RET_DET_DL DoDetectionAtLeastOneReturn(const cv::Mat& image, cv::Rect_<int>* face, int& count, float* score,
                                                float* angle_mask);
    // Key points (x0, y0, x1, y1, ...) of the last detection's faces.
    TYPE_RET_DET_DL GetKeyPoints(std::vector<std::vector<float>>& points);

    TYPE_RET_DET_DL GetParam(PARAM_DET_CAS_DL& param);
    TYPE_RET_DET_DL SetParam(const PARAM_DET_CAS_DL& param);
    // Worker threads per stage; set before a device -2 load.
    TYPE_RET_DET_DL GetParam(PARAM_LOCAL_DET_CAS_DL& param);
    TYPE_RET_DET_DL SetParam(const PARAM_LOCAL_DET_CAS_DL& param);

    // Scores given boxes with every stage.
    TYPE_RET_DET_DL GetScore(const cv::Mat& image, const cv::Rect_<int>* boxes, int n, float* scores, int* valid);

    // A static text; copy it, never free it.
    char* GetVersion();

private:
    std::shared_ptr<SPOTTER_NAMESPACE::CascadeDetector> detector_;
};
