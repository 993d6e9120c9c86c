#pragma once

// The regions the attribute modules cut around a face box before resizing
// them to their network's input. Each network was made for its own view of
// the face (the face alone, with margins, the head with room above it, the
// lower face, the eyes, the mouth), so each rule keeps its own arithmetic,
// down to where it truncates and in which precision it multiplies.
//
// Every rule answers a region of at least 1 x 1 inside the image, even for
// a face nearly as large as a tiny image: the resizing after it never sees
// an empty or negative size.

#include <opencv2/core.hpp>

#include "physiognomy/physiognomy_export.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

cv::Rect CropFaceRect(const cv::Rect& face, const cv::Size& image);
// The face grown to 1.2 times about its centre, cut at the image edges.
cv::Rect CropExpanded(const cv::Rect& face, const cv::Size& image);
// The face with a quarter margin (the top margin a quarter of the width).
cv::Rect CropQuarterMargin(const cv::Rect& face, const cv::Size& image);
// The upper two thirds of the face, widened.
cv::Rect CropBlackframe(const cv::Rect& face, const cv::Size& image);
// The head with the space above it, shrunk in steps until it fits.
cv::Rect CropHeadroom(const cv::Rect& face, const cv::Size& image);
// 1.6 times as wide and twice as tall about the centre, shrunk until it fits.
cv::Rect CropTall(const cv::Rect& face, const cv::Size& image);
cv::Rect CropUpperHalf(const cv::Rect& face, const cv::Size& image);
cv::Rect CropLowerHalf(const cv::Rect& face, const cv::Size& image);
// The face grown to 1.2 times, cut back symmetrically: the face centre stays
// the centre at the image edge.
cv::Rect CropSymmetric(const cv::Rect& face, const cv::Size& image);
// A wide band with more room above the face than below.
cv::Rect CropOcclusionBand(const cv::Rect& face, const cv::Size& image);

// A square of 1.4 face widths about the face centre, which may reach outside
// the image: `square` in image pixels, `inside` the part within the image.
struct PaddedSquare {
    cv::Rect square;
    cv::Rect inside;
    int left = 0, top = 0, right = 0, bottom = 0;  // padding
};
PaddedSquare CropPaddedSquare(const cv::Rect& face, const cv::Size& image);
// The square's pixels: the inside copied, the padding blue 127, green 0, red 0.
cv::Mat CutPaddedSquare(const cv::Mat& image, const PaddedSquare& square);

// Squares reaching outside the image up to this side are cut whole before
// they are resized; larger ones are resized before they are padded.
constexpr int kMaxPaddedSide = 1024;
// The padded square resized to side x side (linear), with work and memory
// bounded by the output: a square within the image is resized from the image
// itself, a padded one up to kMaxPaddedSide is CutPaddedSquare resized, and a
// larger one has its inside resized to its share of the output and the
// padding added there. A box as wide as a 20000-pixel image would otherwise
// pad a square of 28000 x 28000 pixels.
cv::Mat PaddedSquareInput(const cv::Mat& image, const PaddedSquare& square, int side);

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
