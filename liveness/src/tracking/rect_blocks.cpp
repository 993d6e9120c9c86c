// Scores and rectangle helpers of the tracker.

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "prism/tracker_blocks.h"

namespace {

cv::Point2f Centre(const cv::Rect& r) {
    return cv::Point2f(static_cast<float>(r.x) + static_cast<float>(r.width) * 0.5f,
                       static_cast<float>(r.y) + static_cast<float>(r.height) * 0.5f);
}

float Clamp01(float v) {
    return std::min(1.f, std::max(0.f, v));
}

// One axis of RectClampInside: start at least 2, end at least 2 before the
// limit, and a start too close to the limit leaves a 2-pixel strip.
void ClampInside(int& start, int& size, int limit) {
    if (start < 2) start = 2;
    // Example with limit 100: start 50 and size 60 become size 48, ending at 98; start 99 moves to
    // 96 with size 2.
    if (start + size + 2 > limit) {
        if (start + 2 > limit) {
            start = limit - 4;
            size = 2;
        } else {
            size = limit - start - 2;
        }
    }
}

}  // namespace

// Example: two 10x10 boxes offset by 5 in x share 50 pixels of a 150-pixel union, giving 1/3.
float IntersectionOverUnion(const cv::Rect& a, const cv::Rect& b) {
    const float overlapX =
        static_cast<float>(std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const float overlapY =
        static_cast<float>(std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    const float intersection = std::max(0.f, overlapX) * std::max(0.f, overlapY);
    const float areaA = static_cast<float>(a.width) * static_cast<float>(a.height);
    const float areaB = static_cast<float>(b.width) * static_cast<float>(b.height);
    const float unionArea = areaA + areaB - intersection;
    // Two boxes without area give a zero union and score 0.
    if (!(unionArea > 0.f)) return 0.f;
    return intersection / unionArea;
}

// Scores how close the centres of a and b are, in units of the reference's mean side d: 1 at the
// same centre, 0.9 at d = 1, 0.7 at d = 2, 0.4 at d = 3, then 1/d. Example: a 40x40 reference with
// centres 60 apart gives d = 1.5 and a score of 0.8.
float PositionScore(const cv::Rect& reference, const cv::Rect& a, const cv::Rect& b) {
    const cv::Point2f gap = Centre(a) - Centre(b);
    const float side =
        (static_cast<float>(reference.width) + static_cast<float>(reference.height)) * 0.5f;
    const float distance = std::sqrt(gap.x * gap.x + gap.y * gap.y);
    if (distance == 0.f) return 1.f;
    const float d = distance / side;  // infinite for a reference without size
    if (d <= 1.f) return Clamp01(1.f - 0.1f * d);
    if (d <= 2.f) return Clamp01(0.9f - 0.2f * (d - 1.f));
    if (d <= 3.f) return Clamp01(0.7f - 0.3f * (d - 2.f));
    return 1.f / d;
}

// Scores the cosine c of the angle between the directions from the origin's centre to a and to b:
// 0 at c = -1, 0.2 at c = 0, 0.75 at c = 0.5 and 1 at c = 1.
float DirectionScore(const cv::Rect& origin, const cv::Rect& a, const cv::Rect& b) {
    const cv::Point2f o = Centre(origin);
    const cv::Point2f u = Centre(a) - o;
    const cv::Point2f v = Centre(b) - o;
    const float lengths = std::sqrt(u.x * u.x + u.y * u.y) * std::sqrt(v.x * v.x + v.y * v.y);
    // A zero-length direction counts as opposite (c = -1) and scores 0.
    const float c = lengths > 0.f ? (u.x * v.x + u.y * v.y) / lengths : -1.f;
    if (c < 0.f) return Clamp01(0.2f * (c + 1.f));
    if (c < 0.5f) return Clamp01(0.2f + 1.1f * c);
    return Clamp01(0.75f + 0.5f * (c - 0.5f));
}

void RectClampInside(cv::Rect& rect, int width, int height) {
    ClampInside(rect.x, rect.width, width);
    ClampInside(rect.y, rect.height, height);
}

// True when any edge leaves the 0..width by 0..height area; e.g. in a 100-wide frame, x = 90 with
// width 11 ends at 101 and is not inside.
bool RectNotInside(const cv::Rect& rect, int width, int height) {
    return rect.x < 0 || rect.x > width - 1 || rect.x + rect.width - 1 < 0 ||
           rect.x + rect.width > width || rect.y < 0 || rect.y > height - 1 ||
           rect.y + rect.height - 1 < 0 || rect.y + rect.height > height;
}

// Grows every side by fraction of the box's size and copies that region; fraction 0.25 turns a
// 40-wide box at x = 100 into x = 90 and width 60.
void ExpandCrop(const cv::Mat& image, const cv::Rect& rect, float fraction, cv::Mat& out,
                cv::Rect& outRect) {
    int x = cvRound(rect.x - rect.width * fraction);
    int y = cvRound(rect.y - rect.height * fraction);
    int w = cvRound(rect.width * (1.f + 2.f * fraction));
    int h = cvRound(rect.height * (1.f + 2.f * fraction));
    // Starts below 1 become 0 without shrinking the size, and the size is then cut at the right
    // and bottom edges.
    if (x < 1) x = 0;
    if (y < 1) y = 0;
    w = std::min(w, image.cols - x);
    h = std::min(h, image.rows - y);
    outRect = cv::Rect(x, y, w, h);
    // A rectangle that starts beyond the image leaves nothing to copy.
    if (w <= 0 || h <= 0) {
        out.release();
        return;
    }
    // clone gives the patch its own pixels, independent of image.
    out = image(outRect).clone();
}

void ResizeBy(const cv::Mat& in, cv::Mat& out, float factor) {
    const cv::Size size(cvRound(in.cols * factor), cvRound(in.rows * factor));
    // An empty input, or a factor that rounds a side to 0, gives an empty output instead of a
    // resize call.
    if (in.empty() || size.width <= 0 || size.height <= 0) {
        out.release();
        return;
    }
    cv::resize(in, out, size, 0, 0, cv::INTER_LINEAR);
}

void ScaleRect(const cv::Rect& in, cv::Rect& out, float factor) {
    // Each field is rounded on its own, so the scaled box's end can differ by a pixel from the
    // scaled end of the input box.
    out = cv::Rect(cvRound(in.x * factor), cvRound(in.y * factor), cvRound(in.width * factor),
                   cvRound(in.height * factor));
}

void ShiftRect(const cv::Rect& in, cv::Rect& out, float dx, float dy) {
    // The size is kept; only the corner moves, rounded.
    out = cv::Rect(cvRound(in.x + dx), cvRound(in.y + dy), in.width, in.height);
}
