#pragma once

// The records the cascade stages pass between them and the box operations
// they share. Boxes hold inclusive pixel coordinates: a box's width is
// x2 - x1 + 1. All arithmetic is float32, as the stages' thresholds expect.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "spotter/spotter_export.h"

namespace SPOTTER_NAMESPACE {

// Angle and mask value of a face whose model does not give them.
constexpr float kNoValue = -99999.0f;

struct FaceBox {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float reg[4] = {0, 0, 0, 0};  // regression offsets from the stage that scored the box
    float score = -1.0f;
    float angle = 0.0f;
    float mask = 0.0f;
    std::vector<float> keypoints;  // x0, y0, x1, y1, ...
};

// One image's result of a stage: the accepted boxes, and in at-least-one
// mode the best candidate below the acceptance threshold.
struct StageResult {
    std::vector<FaceBox> boxes;
    FaceBox best;
};

// Run modes of every stage.
enum StageMode {
    kModeNormal = 0,
    kModeAtLeastOne = 1,  // accept at half the threshold, keep the best below
};

// True when a stage in `mode` accepts `score`; otherwise a candidate that
// beats `result.best` becomes it (at-least-one mode only).
bool AcceptOrKeepBest(int mode, float threshold, const FaceBox& box, StageResult& result);
// At-least-one mode: an image without accepted boxes falls back to its best
// candidate, when it has one.
void FallBackToBest(int mode, StageResult& result);

// Rounds to the nearest integer, halves to even; a value outside the int
// range (or not a number, from a broken network) saturates instead of
// overflowing.
int RoundToInt(float v);

// Patch rectangle of a candidate: rounded position and size.
cv::Rect_<int> PatchRect(const FaceBox& box);

void RegressBoxes(std::vector<FaceBox>& boxes);
void SquareBoxes(std::vector<FaceBox>& boxes);
void ClipBoxes(std::vector<FaceBox>& boxes, int cols, int rows);
float InsideRatio(int cols, int rows, const FaceBox& box);
void DropMostlyOutside(std::vector<FaceBox>& boxes, int cols, int rows);
void MapKeyPoints(std::vector<FaceBox>& boxes);
void CropPadded(const cv::Rect_<int>& rect, const cv::Mat& image, cv::Mat& patch);
bool CompareBoxScore(const FaceBox& a, const FaceBox& b);
// Non-maximum suppression in place, "iou" (intersection over union) or any
// other mode (intersection over the smaller box); the result is in score
// order and each kept box's mask is the mean of the boxes it absorbed.
void Nms(std::vector<FaceBox>& boxes, const std::string& mode, float threshold);

// The face rectangle reported for a box: square, centred a little above
// the box's centre, clipped to the image.
cv::Rect_<int> SquareBox(const FaceBox& box, int cols, int rows);

}  // namespace SPOTTER_NAMESPACE
