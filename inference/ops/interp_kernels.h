#pragma once

// Resampling kernels of the Interp operator over plain row-major float
// tensors [N, C, spatial ...]: the N * C channels are resampled on their
// own. Every kernel takes the output first, reads all sizes from the two
// tensors' extents (the output's must be set) and writes every output
// element; a pair of tensors it cannot serve is reported and left alone.

#include <opencv2/core.hpp>
#include <vector>

namespace synapse {

// Area (adaptive average) pooling. Along an axis of input extent I and
// output extent O, output o averages the inputs from floor(o * I / O) up to,
// not including, ceil((o + 1) * I / O); neighbouring windows may overlap.
// Rank 3 pools the last axis, rank 4 the last two.
void poolArea2d(cv::Mat& out, const cv::Mat& in);
// Rank 4 [D, T, H, W] or 5 [N, C, T, H, W]: the last three axes.
void poolArea3d(cv::Mat& out, const cv::Mat& in);

// Linear resampling of the spatial axes (W; H, W; or D, H, W for ranks 3, 4
// and 5), one scale per spatial axis in that order. A scale s > 0 is the
// output/input factor of its axis; with s <= 0 the extents give the ratio.
void resampleLinear(cv::Mat& out, const cv::Mat& in, bool alignCorners,
                    const std::vector<float>& scales);
void resampleLinear1d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleW);
void resampleLinear2d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleH,
                      float scaleW);
void resampleLinear3d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleD,
                      float scaleH, float scaleW);

// Nearest resampling: an output index takes input o when the extents are
// equal, o / 2 when the output is twice as long, else min(floor(o * step),
// I - 1) with step 1 / s (s > 0) or I / O.
void resampleNearest(cv::Mat& out, const cv::Mat& in, const std::vector<float>& scales);
void resampleNearest1d(cv::Mat& out, const cv::Mat& in, float scaleW);
void resampleNearest3d(cv::Mat& out, const cv::Mat& in, float scaleD, float scaleH, float scaleW);

}  // namespace synapse
