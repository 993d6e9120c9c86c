#pragma once

// Steps the modules' Preprocess operations share: grey conversion and
// resizing of a face region.

#include <opencv2/core.hpp>

#include "physiognomy/physiognomy_export.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

// The grey picture of an image: three channels converted, one channel
// copied; false for any other channel count.
bool GreyOf(const cv::Mat& image, cv::Mat& grey);

// The region resized to width x height with the interpolation.
void ResizeRegion(const cv::Mat& image, const cv::Rect& region, int width, int height, int interpolation,
                  cv::Mat& input);

// The face-confidence view: the face rectangle at 32 x 32, then grey.
int FaceConfidenceInput(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input);

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
