/*
 * Two functions measure a face rectangle on a single-channel 16-bit depth image. face_distance
 * gives the median of the rectangle's non-zero depths, and face_quality_only_depth gives the share
 * of its pixels that are non-zero. Both clip the rectangle to the image through Region. They
 * return -1 when the image is empty, of another type, or the clipped area is empty. Each sets its
 * output to 0 first, so a refusal leaves 0 there.
 */
#include "plumb3d/plumb3d.h"

#include <algorithm>
#include <vector>

namespace {

// The part of the rectangle inside the image, or an empty rectangle.
bool Region(const cv::Mat& depth, const cv::Rect& face, cv::Rect& region) {
    if (depth.empty() || depth.type() != CV_16UC1) return false;
    region = face & cv::Rect(0, 0, depth.cols, depth.rows);
    return region.area() > 0;
}

}  // namespace

int face_distance(cv::Mat depth, cv::Rect face, float* distance) {
    if (distance) *distance = 0.0f;
    cv::Rect region;
    if (!Region(depth, face, region)) return -1;
    std::vector<unsigned short> values;
    values.reserve(static_cast<size_t>(region.area()));
    for (int y = region.y; y < region.y + region.height; ++y) {
        const unsigned short* row = depth.ptr<unsigned short>(y);
        for (int x = region.x; x < region.x + region.width; ++x)
            if (row[x] != 0) values.push_back(row[x]);
    }
    // No measured pixel is still a success, with distance 0.
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
    float median = values[mid];
    // For an even count, the median is the mean of the mid element and the largest element below
    // it, which nth_element has placed before mid: {600, 600, 640, 640} gives mid 2, 640 there,
    // 600 below, so 620.
    if (values.size() % 2 == 0) {
        const unsigned short below = *std::max_element(values.begin(), values.begin() + static_cast<long>(mid));
        median = (static_cast<float>(below) + median) / 2.0f;
    }
    if (distance) *distance = median;
    return 0;
}

int face_quality_only_depth(cv::Mat depth, cv::Rect face, float* integrity) {
    if (integrity) *integrity = 0.0f;
    cv::Rect region;
    if (!Region(depth, face, region)) return -1;
    const int measured = cv::countNonZero(depth(region));
    // Zeros in the clipped region count against it: a 40 x 40 face with 10 unmeasured rows gives
    // 1200 / 1600 = 0.75.
    if (integrity) *integrity = static_cast<float>(measured) / static_cast<float>(region.area());
    return 0;
}
