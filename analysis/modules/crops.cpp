/*
 * Computes the image region that each attribute network cuts around a face box, and a padded
 * square whose part outside the image is filled with a constant colour. Each rule works out its
 * own left, top, width and height, with its own truncation and precision, and then passes them
 * through FitInside. FitInside holds the result to at least 1 x 1 inside the image, so the later
 * cv::resize never gets an empty region. CropHeadroom and CropTall shrink their float size with
 * ShrinkToFit before placing it. CropPaddedSquare splits a square into the part inside the image
 * and four padding widths, which CutPaddedSquare and PaddedSquareInput then use to build the
 * network input.
 */
#include "modules/crops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Drops the fraction (toward zero), held to the int range.
int Trunc(double v) {
    // The negated comparisons also catch NaN, which maps to int min. Values at or past either
    // bound saturate instead of overflowing the cast: Trunc(3.9) is 3, Trunc(-3.9) is -3 and
    // Trunc(1e20) is INT_MAX.
    if (!(v > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(v < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Keeps a region at least 1 x 1 and inside the image. The rules give
// regions inside the image for every face the manager admits but the
// tiniest: there this keeps the size and position they meant as far as the
// image allows.
cv::Rect FitInside(int left, int top, int width, int height, const cv::Size& image) {
    // An image with no pixels has no region inside it, so the empty rectangle is returned.
    if (image.width < 1 || image.height < 1) return {};
    // The size is clamped before the position. Once width is at most image.width, image.width -
    // width is at least 0, so the left clamp has a valid range. For example, an image 100 wide
    // with left 90 and width 30 keeps width 30 and moves left to 70.
    width = std::clamp(width, 1, image.width);
    height = std::clamp(height, 1, image.height);
    left = std::clamp(left, 0, image.width - width);
    top = std::clamp(top, 0, image.height - height);
    return {left, top, width, height};
}

// Shrinks (rw, rh) in steps until both are below the image's sides. Very
// large floats may not move by a step; the loop then stops and FitInside
// takes over.
void ShrinkToFit(float& rw, float& rh, float stepW, float stepH, const cv::Size& image) {
    // The loop runs while either side is too big, and both sides shrink on every step, so a side
    // that already fits keeps shrinking too.
    while (rw >= static_cast<float>(image.width) || rh >= static_cast<float>(image.height)) {
        const float nw = rw - stepW, nh = rh - stepH;
        // When a float is so large that subtracting the step rounds back to the same value, the
        // loop would never end. Breaking here leaves the oversize value for FitInside to clamp.
        if (nw == rw && nh == rh) break;
        rw = nw;
        rh = nh;
    }
}

}  // namespace

cv::Rect CropFaceRect(const cv::Rect& face, const cv::Size& image) {
    // A box that passes an edge keeps its size where the image allows and is shifted back inside.
    return FitInside(face.x, face.y, face.width, face.height, image);
}

cv::Rect CropExpanded(const cv::Rect& f, const cv::Size& image) {
    // Left and top move out by about a tenth of the side, and truncation can take one more pixel.
    // For a face at x 100 that is 200 wide, the margin is just over 20, so left is 79 and width is
    // 240.
    const int left = std::max(Trunc(f.x - f.width * 0.5 * 0.20000004768371582), 0);
    const int top = std::max(Trunc(f.y - f.height * 0.5 * 0.20000004768371582), 0);
    int width = Trunc(static_cast<float>(f.width) * 1.2f);
    int height = Trunc(static_cast<float>(f.height) * 1.2f);
    // Width and height are cut at the right and bottom edges, not recentred, so a face near those
    // edges loses its far margin. In the example above, an image 300 wide gives a width of 221.
    if (left + width > image.width) width = image.width - left;
    if (top + height > image.height) height = image.height - top;
    return FitInside(left, top, width, height, image);
}

cv::Rect CropQuarterMargin(const cv::Rect& f, const cv::Size& image) {
    // For a face at (40, 40) that is 80 x 120, q is 20 and r is 30, which gives the region from
    // (20, 20) to (140, 190) before the edge cuts.
    const int q = f.width / 4, r = f.height / 4;
    const int left = std::max(f.x - q, 0);
    const int top = std::max(f.y - q, 0);
    const int right = std::min(f.x + f.width + q, image.width);
    const int bottom = std::min(f.y + f.height + r, image.height);
    return FitInside(left, top, right - left, bottom - top, image);
}

cv::Rect CropBlackframe(const cv::Rect& f, const cv::Size& image) {
    // For a face at x 50 that is 100 wide, left is 40 and width is 120. In an image 150 wide, the
    // >= test trims the width to 109, so the region stops a pixel short of the right edge. The
    // height is two thirds of the face height, rounded down.
    const int left = std::max(Trunc(static_cast<float>(f.x) - static_cast<float>(f.width) * 0.1f), 0);
    int width = Trunc(static_cast<float>(f.width) * 1.2f);
    if (left + width >= image.width) width = image.width - left - 1;
    return FitInside(left, f.y, width, (2 * f.height) / 3, image);
}

cv::Rect CropHeadroom(const cv::Rect& f, const cv::Size& image) {
    const int w = f.width, h = f.height;
    // x0 keeps the face column inside the image, y0 starts one face height above the face, and t
    // is four thirds of the face height.
    int x0 = std::max(f.x, 0);
    if (x0 + w > image.width) x0 = image.width - w;
    int y0 = std::max(f.y - h, 0);
    const int t = h + h / 3;
    if (y0 + t > image.height) y0 = image.height - t;
    float rw = static_cast<float>(2 * w);
    float rh = static_cast<float>(t * 1.2);
    // The width loses 5 and the height 4 on each step. The centre is taken after the shrinking, so
    // the smaller region stays centred on the column and the band. For a face at (100, 200) that
    // is 60 x 90 in a 640 x 480 image, the region is (70, 98), 120 x 144.
    ShrinkToFit(rw, rh, 5.0f, 4.0f, image);
    int left = std::max(Trunc(w * 0.5 + x0 - rw * 0.5), 0);
    int top = std::max(Trunc(t * 0.5 + y0 - rh * 0.5), 0);
    const int width = Trunc(rw), height = Trunc(rh);
    // This pulls the region back from the right and bottom edges after the max(..., 0). A size
    // that ShrinkToFit stopped on is left for FitInside.
    if (left + width > image.width) left = image.width - width;
    if (top + height > image.height) top = image.height - height;
    return FitInside(left, top, width, height, image);
}

cv::Rect CropTall(const cv::Rect& f, const cv::Size& image) {
    const int w = f.width, h = f.height;
    // The steps are 4 in width and 5 in height, the reverse of CropHeadroom's. For a face at (100,
    // 100) that is 50 x 60 in a 640 x 480 image, the region is (85, 70), 80 x 120.
    float rw = static_cast<float>(w * 1.6);
    float rh = static_cast<float>(2 * h);
    ShrinkToFit(rw, rh, 4.0f, 5.0f, image);
    int left = std::max(Trunc(w * 0.5 + f.x - rw * 0.5), 0);
    int top = std::max(Trunc(h * 0.5 + f.y - rh * 0.5), 0);
    const int width = Trunc(rw), height = Trunc(rh);
    if (left + width > image.width) left = image.width - width;
    if (top + height > image.height) top = image.height - height;
    return FitInside(left, top, width, height, image);
}

cv::Rect CropUpperHalf(const cv::Rect& f, const cv::Size& image) {
    const int top = std::max(f.y, 0);
    // The region runs one row past the truncated middle and one column past the right edge. For a
    // face at (10, 20) that is 100 x 50, it covers rows 20 to 45 and columns 10 to 110, which is
    // 101 x 26.
    const int bottom = std::min(Trunc(f.y + f.height * 0.5) + 1, image.height);
    const int left = std::max(f.x, 0);
    const int right = std::min(f.x + f.width + 1, image.width);
    return FitInside(left, top, right - left, bottom - top, image);
}

cv::Rect CropLowerHalf(const cv::Rect& f, const cv::Size& image) {
    // The region starts at the truncated middle row and runs one row past the bottom. For the same
    // face at (10, 20), 100 x 50, it covers rows 45 to 70, a height of 26.
    const int top = std::max(Trunc(f.y + f.height * 0.5), 0);
    const int bottom = std::min(f.y + f.height + 1, image.height);
    const int left = std::max(f.x, 0);
    const int right = std::min(f.x + f.width + 1, image.width);
    return FitInside(left, top, right - left, bottom - top, image);
}

cv::Rect CropSymmetric(const cv::Rect& f, const cv::Size& image) {
    const int cx = Trunc(f.width * 0.5 + f.x), cy = Trunc(f.height * 0.5 + f.y);
    const int left = std::max(Trunc(cx - f.width * 0.6000000238418579), 0);
    const int top = std::max(Trunc(cy - f.height * 0.6000000238418579), 0);
    const int right = std::min(Trunc(cx + f.width * 0.6000000238418579), image.width);
    const int bottom = std::min(Trunc(cy + f.height * 0.6000000238418579), image.height);
    // a and b take the shorter of the two reaches on each axis, so the region stays centred on
    // (cx, cy) when one side hits an edge. For a face at (0, 50) that is 100 x 100 in a 200 x 200
    // image, the region is (0, 40), 100 x 120.
    const int a = std::min(right - cx, cx - left), b = std::min(bottom - cy, cy - top);
    return FitInside(cx - a, cy - b, 2 * a, 2 * b, image);
}

cv::Rect CropOcclusionBand(const cv::Rect& f, const cv::Size& image) {
    const int cx = Trunc(f.width * 0.5 + f.x), cy = Trunc(f.height * 0.5 + f.y);
    const int left = std::max(Trunc(cx - f.width * 0.75), 0);
    // The band reaches 1.05 face heights above the centre and 0.75 below it. For a face at (100,
    // 100) that is 80 x 80 in a 640 x 480 image, the band is (80, 56), 120 x 144.
    const int top = std::max(Trunc(cy - f.height * 0.75 * 1.4), 0);
    const int right = std::min(Trunc(cx + f.width * 0.75), image.width);
    const int bottom = std::min(Trunc(cy + f.height * 0.75), image.height);
    return FitInside(left, top, right - left, bottom - top, image);
}

PaddedSquare CropPaddedSquare(const cv::Rect& f, const cv::Size& image) {
    PaddedSquare out;
    const int cx = f.x + f.width / 2, cy = f.y + f.height / 2;
    // The side is at least 1 and is centred using integer halving. x2 and y2 are the last pixel
    // inside the square.
    const int s = std::max(Trunc(f.width * 1.4), 1);
    const int x1 = cx - s / 2, y1 = cy - s / 2;
    const int x2 = x1 + s - 1, y2 = y1 + s - 1;
    // square keeps its full side and position even where it passes the image edge, so
    // AnalyzeKeyPoints can map points back through it.
    out.square = {x1, y1, s, s};
    out.left = std::max(-x1, 0);
    out.top = std::max(-y1, 0);
    // Each padding is how far the square passes that edge. For a face at (0, 0) that is 100 x 100,
    // s is 140 and x1 is -20, so left and top are 20 and inside is (0, 0), 120 x 120.
    out.right = std::max(x2 - (image.width - 1), 0);
    out.bottom = std::max(y2 - (image.height - 1), 0);
    const int l = std::max(x1, 0), t = std::max(y1, 0);
    const int r = std::min(x2, image.width - 1), b = std::min(y2, image.height - 1);
    // A square lying wholly outside the image makes r - l + 1 zero or negative. FitInside then
    // still returns a 1 x 1 region at the nearest edge.
    out.inside = FitInside(l, t, r - l + 1, b - t + 1, image);
    return out;
}

cv::Mat CutPaddedSquare(const cv::Mat& image, const PaddedSquare& square) {
    // With no padding, the clone is returned unchanged. On a three-channel BGR image, the border
    // scalar fills blue.
    cv::Mat inside = image(square.inside).clone();
    if (square.left == 0 && square.top == 0 && square.right == 0 && square.bottom == 0) return inside;
    cv::Mat padded;
    cv::copyMakeBorder(inside, padded, square.top, square.bottom, square.left, square.right, cv::BORDER_CONSTANT,
                       cv::Scalar(127, 0, 0, 0));
    return padded;
}

cv::Mat PaddedSquareInput(const cv::Mat& image, const PaddedSquare& square, int side) {
    cv::Mat input;
    const bool padded = square.left > 0 || square.top > 0 || square.right > 0 || square.bottom > 0;
    if (!padded) {
        cv::resize(image(square.inside), input, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
        return input;
    }
    // A padded square up to kMaxPaddedSide is first built in full and then resized.
    if (square.square.width <= kMaxPaddedSide && square.square.height <= kMaxPaddedSide) {
        cv::resize(CutPaddedSquare(image, square), input, cv::Size(side, side), 0, 0,
                   cv::INTER_LINEAR);
        return input;
    }
    // The padding and inside size are scaled to the output and rounded. Offsets stay at most side
    // - 1, and the inside stays at least 1 and no larger than what remains, so both border widths
    // stay non-negative and the result is exactly side x side. For a square 2000 wide with left
    // padding 500 and side 112, the left border is 28 and the inside is 84 wide.
    const double fx = static_cast<double>(side) / square.square.width;
    const double fy = static_cast<double>(side) / square.square.height;
    const int left = std::min(static_cast<int>(std::lround(square.left * fx)), side - 1);
    const int top = std::min(static_cast<int>(std::lround(square.top * fy)), side - 1);
    const int width =
        std::clamp(static_cast<int>(std::lround(square.inside.width * fx)), 1, side - left);
    const int height =
        std::clamp(static_cast<int>(std::lround(square.inside.height * fy)), 1, side - top);
    cv::Mat inside;
    cv::resize(image(square.inside), inside, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    cv::copyMakeBorder(inside, input, top, side - top - height, left, side - left - width,
                       cv::BORDER_CONSTANT, cv::Scalar(127, 0, 0, 0));
    return input;
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
