/*
 * Estimates how a box moved between two 8-bit frames of the same size and type. It seeds a grid of
 * points inside the previous box and follows them with pyramidal Lucas-Kanade flow. The median
 * point shift is taken as the translation and the median ratio of pairwise point distances as the
 * scale. points receives the followed point pairs. out starts as the previous box and holds the
 * moved box once it is computed, even when the size, scale and shift limits then make the result
 * false.
 */
#include <algorithm>
#include <cmath>

#include <opencv2/video/tracking.hpp>

#include "prism/tracker_blocks.h"

namespace {

constexpr int kLeastPoints = 8;
constexpr float kMaxScaleChange = 1.2f;
constexpr float kMaxShift = 0.3f;
constexpr int kLeastSide = 10;
constexpr int kMostSide = 1000;

// The element at index floor(n / 2) after partial sorting: the upper median
// for an even count.
float Median(std::vector<float>& values) {
    auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

bool MedianFlowStep(FlowPointStore& points, const cv::Mat& previous, const cv::Mat& current,
                    const cv::Rect& previousRect, cv::Rect& out) {
    points.current.clear();
    points.previous.clear();
    out = previousRect;
    if (previous.empty() || current.empty() || previous.size() != current.size() ||
        previous.type() != current.type() || previous.depth() != CV_8U) {
        return false;
    }

    const int x = previousRect.x;
    const int y = previousRect.y;
    const int w = previousRect.width;
    const int h = previousRect.height;
    // The step is about a quarter of the mean side: a 60x60 box gives step 15 and a 4x4 grid at
    // offsets 1, 16, 31 and 46.
    const int step = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(w) * h * 0.0625)));
    std::vector<cv::Point2f> grid;
    // Points lie one pixel inside the box and are clipped to the image; a box wholly outside
    // leaves the grid empty and fails.
    for (int py = std::max(y + 1, 0); py < std::min(y + h - 1, previous.rows); py += step)
        for (int px = std::max(x + 1, 0); px < std::min(x + w - 1, previous.cols); px += step)
            grid.emplace_back(static_cast<float>(px), static_cast<float>(py));
    points.current = grid;
    if (grid.empty()) return false;

    std::vector<cv::Point2f> moved;
    std::vector<unsigned char> status;
    std::vector<float> error;
    // An 8x8 window, 3 pyramid levels, at most 20 iterations or a change below 0.01, and a minimum
    // eigenvalue threshold of 1e-4.
    cv::calcOpticalFlowPyrLK(
        previous, current, grid, moved, status, error, cv::Size(8, 8), 3,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01), 0, 1e-4);

    points.current.clear();
    // Only points the flow followed are kept, with previous and current staying paired by index.
    for (size_t i = 0; i < grid.size(); ++i) {
        if (!status[i]) continue;
        points.current.push_back(moved[i]);
        points.previous.push_back(grid[i]);
    }
    const size_t n = points.current.size();
    // Fewer than 8 followed points fail, leaving out as the previous box.
    if (n < kLeastPoints) return false;

    std::vector<float> dx(n);
    std::vector<float> dy(n);
    for (size_t i = 0; i < n; ++i) {
        dx[i] = points.current[i].x - points.previous[i].x;
        dy[i] = points.current[i].y - points.previous[i].y;
    }
    const float mx = Median(dx);
    const float my = Median(dy);

    float scale = 1.f;
    if (n >= 2) {
        std::vector<float> ratios;
        // Every pair of points gives a ratio of the distance after to the distance before; 16
        // points give 120 ratios, whose median is the scale.
        ratios.reserve(n * (n - 1) / 2);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                const float before =
                    static_cast<float>(cv::norm(points.previous[i] - points.previous[j]));
                const float after =
                    static_cast<float>(cv::norm(points.current[i] - points.current[j]));
                // Grid points are distinct, so before is never 0; keep it so.
                if (before > 0.f) ratios.push_back(after / before);
            }
        }
        if (!ratios.empty()) scale = Median(ratios);
    }

    // The box scales around its centre: w = 60, scale 1.1 and no shift reduce x by 3 and give
    // width 66.
    const cv::Rect movedRect(cvRound(x + mx - w * (scale - 1.f) * 0.5f),
                             cvRound(y + my - h * (scale - 1.f) * 0.5f), cvRound(w * scale),
                             cvRound(h * scale));
    out = movedRect;

    auto within = [](int side) { return side >= kLeastSide && side <= kMostSide; };
    // Both sides must stay within 10..1000 pixels.
    if (!within(movedRect.width) || !within(movedRect.height)) return false;
    const float rw = static_cast<float>(movedRect.width) / static_cast<float>(w);
    const float rh = static_cast<float>(movedRect.height) / static_cast<float>(h);
    // Each side may grow or shrink by at most a factor of 1.2: 60 to 70 passes, while 60 to 49
    // fails.
    if (rw > kMaxScaleChange || 1.f / rw > kMaxScaleChange || rh > kMaxScaleChange ||
        1.f / rh > kMaxScaleChange) {
        return false;
    }
    // The corner may move at most 30% of the old side on each axis, i.e. 18 pixels for a 60-pixel
    // box.
    return std::abs(movedRect.x - x) <= kMaxShift * w && std::abs(movedRect.y - y) <= kMaxShift * h;
}
