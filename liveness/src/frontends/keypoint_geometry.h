#pragma once

// Geometry of the five-point aligner, apart from the network.

#include <opencv2/core.hpp>

#include "prism/keypoint_aligner.h"

namespace prism {

// The five template points in a 112 x 112 face: eye centres, nose tip,
// mouth corners.
extern const cv::Point2d kAlignTemplate[5];

// Least-squares similarity transform (rotation, uniform scale, translation)
// from five key points onto the template scaled to `size` / 112, in double
// precision by Umeyama's method: a 2 x 3 CV_64F matrix. False when no
// transform exists (all points equal, or a point not finite).
bool estimateSimilarity(const VqTensorRTKeyPointDet::face_keypoint points[5], int size, cv::Mat& transform);

}  // namespace prism
