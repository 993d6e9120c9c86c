#pragma once

// SURF (Speeded-Up Robust Features: fast-Hessian key points and Haar-wavelet
// descriptors) as the landmark cascade uses it: descriptors at given points,
// upright and extended, returned as doubles. The functor also detects key
// points and computes oriented and 64-value descriptors.

#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/physiognomy_export.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

class BriefSURF {
public:
    BriefSURF(double hessianThreshold, int nOctaves = 4, int nOctaveLayers = 2, bool extended = true,
              bool upright = false);

    // With useGivenKeypoints, describes `keypoints` (and sets their angles);
    // otherwise first replaces them with the detected ones. Key points that
    // cannot be described are removed together with their descriptor rows.
    // Bad arguments raise cv::Exception (cv::Error::StsAssert).
    void operator()(cv::InputArray img, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                    cv::OutputArray descriptors, bool useGivenKeypoints = false) const;

    double hessianThreshold;
    int nOctaves;
    int nOctaveLayers;
    bool extended;  // 128 descriptor values instead of 64
    bool upright;   // no orientation: every angle is 270
};

// Descriptors of n points (x0..x(n-1), then y0..y(n-1)) of a grey image of
// `height` rows of `width` bytes, key point size `size`: 128 doubles per point
// into `out`, point after point. 1 when descriptors were written, else 0 with
// `out` untouched.
int ComputeSURFAtPoints(const unsigned char* grey, int width, int height, const double* points, int n, int size,
                        int columns, double* out);

PHYSIOGNOMY_NS_END
}  // namespace sdm
