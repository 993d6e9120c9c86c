// A stand-in for libPrism.so: a shared library that links Prism's static
// copy of the landmark detector and offers two plain C functions.

#include <algorithm>

#include "physiognomy/keypoint_detector.h"
#include "prism_probe.h"
#include "sdm/embedded_model.h"

extern "C" {

const char* prism_probe_version() {
    return sdm::IKeyPointDetector::GetVersion();
}

int prism_probe_detect(unsigned char* grey, int width, int height, int x, int y, int w, int h, float* points,
                       int capacity) {
    // A fresh detector on each call loads the embedded model again, so calls share no detector
    // state.
    sdm::IKeyPointDetector detector;
    int n = 0;
    float score = 0;
    // The chain stops at the first failing step; each landmark takes two floats, so 9 points need
    // a capacity of at least 18, and the score is dropped.
    if (!detector.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0) ||
        !detector.DetProcForData(grey, width, height, 1, x, y, w, h) || !detector.GetKeyPointsNum(n) ||
        2 * n > capacity || !detector.GetKeyPoints(points, score)) {
        return 0;
    }
    return n;
}

int prism_probe_load_both(int after_embedded, const char* det, unsigned long det_size, const char* track,
                          unsigned long track_size, int* count) {
    sdm::IKeyPointDetector detector;
    // Only a failed embedded load answers -1; a failed two-model load answers 0.
    if (after_embedded != 0 && !detector.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0)) {
        return -1;
    }
    const bool loaded = detector.ModelLoad(det, det_size, 0, track, track_size, 0);
    int n = 0;
    *count = detector.GetKeyPointsNum(n) ? n : -1;
    return loaded ? 1 : 0;
}

}  // extern "C"
