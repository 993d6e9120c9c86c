#pragma once
// The image operations of the face beauty retouching. Each works in place on
// an 8-bit BGR image and reports nothing: an image of another type is left
// as it is.

#include <vector>

#include <opencv2/core.hpp>

#include "prism/face_beauty.h"

// Face lift through a displacement map built from landmarks: 9 points (nose
// tip, eye corners, mouth corners, lip middles) or 68 points of the usual
// face model. Other point counts change nothing.
void FaceLiftWarp(cv::Mat& image, const std::vector<cv::Point2f>& points, bool better,
                  float intensity);

// Displacement map: a frame-sized 2-channel float image whose entry holds the
// source position of its pixel; an entry with x = 0 has not moved.
void LocalTranslateWarp(cv::Mat& map, cv::Point2f centre, cv::Point2f target, float radius);
void LocalScaleWarp(cv::Mat& map, cv::Point2f centre, float radius, float strength);
// Moved pixels take the bilinear mix of source at their entry's position.
void RemapBilinear(const cv::Mat& source, cv::Mat& image, const cv::Mat& map);

// Every byte through the whitening curve of the intensity (0 to 2).
void WhitenByCurves(cv::Mat& image, const WhitenCurves& curves, float intensity);
// Tone curve, then the colour grading table blended in by intensity / 2.
void WhitenGraded(cv::Mat& image, float intensity);
// The colour grading table at (x, y), bilinear; x and y stay in one tile.
cv::Vec3b SampleColourTable(float x, float y);

// The smoothing level of an intensity: 0 to 10.
int SmoothLevel(float intensity);
// Frame-sized working images of the smoothing, kept between calls: a video
// frame of the same size then touches no new memory.
struct SmoothWorkspace {
    cv::Mat ycrcb;
    cv::Mat padded;
};

// Mean-variance filter on the luminance, window side 2 f + 1 with
// f = 2% of the longer side; stronger with the level (0 to 10).
void SkinSmooth(cv::Mat& image, int level, SmoothWorkspace& workspace);
void SkinSmooth(cv::Mat& image, int level);
