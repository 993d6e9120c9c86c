#pragma once
// Plumb3D: face measurements on a 16-bit depth image (one value a pixel, in
// the camera's depth unit; 0 means the camera measured nothing there).
//
// Both functions look at the part of the rectangle that lies inside the
// image. They answer 0 on success and -1 when the image is not a one-channel
// 16-bit image or the rectangle holds no pixel of it; the output is then 0.

#include <opencv2/core.hpp>

// The face's distance: the median of the non-zero depth values inside the
// rectangle (for an even count, the mean of the two middle values). 0 when
// no value inside it is non-zero.
int face_distance(cv::Mat depth, cv::Rect face, float* distance);

// The face's depth integrity, 0 to 1: the share of pixels inside the
// rectangle that carry a depth value (non-zero).
int face_quality_only_depth(cv::Mat depth, cv::Rect face, float* integrity);
