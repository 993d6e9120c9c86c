#pragma once

// The supervised-descent landmark machinery behind sdm::IKeyPointDetector:
// the model record and its parsers, the regression cascade and its score,
// the SIFT-like descriptor, smoothing, pose and the similarity alignment.
//
// A landmark column is a 2n x 1 double matrix: x1..xn, then y1..yn, in
// pixels. Everything writes its progress and refusals to the
// standard error stream.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "physiognomy/physiognomy_export.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

class PositObject;

// The regression matrices of one model.
struct SdmModel {
    // Per-stage D x D projections (single precision), models with stage
    // dims only; row r of matrix t is projection vector r of stage t.
    std::vector<cv::Mat> projections;
    // Per stage a 2n x (F_t + 1) single-precision matrix; the last column
    // multiplies the constant 1.
    std::vector<cv::Mat> regressors;
    // 1 x (n * D) doubles over the raw descriptors, for the score.
    cv::Mat scoreWeights;
};

// The parameter block of one model.
struct SdmParams {
    std::int32_t landmarkCount = 0;
    std::int32_t stageCount = 0;
    cv::Mat windowSizes;  // T x 1 double: face width in pixels seen by stage t
    cv::Mat stepFactors;  // T x 1 double
    std::int32_t featureType = 0;  // 4 SIFT-like, 7 SURF (D 128); 6 is read, never run
    cv::Mat stageDims;    // T x 1 int32, projected components per stage
    cv::Mat meanShape;    // n x 2 double, the face box spanning 0..1
    cv::Mat scoreIndices; // 4 x 1 int32, 1-based landmark indices
    std::int32_t scoreWindow = 0;
    bool hasStageDims = false;
    bool hasScore = false;
};

// Feature types a model may name.
enum : std::int32_t {
    kFeatureSift = 4,
    kFeatureWide = 6,
    kFeatureSurf = 7,
};

// Descriptor values per landmark of a feature type (0 when unknown).
int DescriptorLength(std::int32_t featureType);

// --- Parsers: 1 on success, 0 on failure ---------------------------------
int ParseModelFile(FILE* file, SdmModel* model, SdmParams* params, int offset);
int ParseModelPath(const char* path, SdmModel* model, SdmParams* params, int offset);
// Trusts `buffer` to hold the whole model.
int ParseModelBuffer(const char* buffer, SdmModel* model, SdmParams* params, int offset);
// Reads nothing outside [buffer, buffer + size); offset counts from buffer.
int ParseModelBuffer(const char* buffer, std::size_t size, SdmModel* model, SdmParams* params, int offset);

// --- Cascade and score ----------------------------------------------------
bool DetectLandmarks(const cv::Mat* image, const SdmModel* model, const SdmParams* params,
                     const cv::Rect_<int>* box, cv::Mat* landmarks);
bool TrackLandmarks(const cv::Mat* image, const SdmModel* model, const SdmParams* params, cv::Mat* landmarks);
bool EstimateScore(const cv::Mat* image, const SdmModel* model, const SdmParams* params,
                   const cv::Mat* landmarks, double* score);
void ExtractSurfFeature(const cv::Mat* image, const cv::Mat* landmarks, cv::Mat* feature);
void ExtractSiftFeature(const cv::Mat* image, const cv::Mat* landmarks, cv::Mat* feature);

// The images the stages of a cascade see: level T is `base`, level t < T is
// level t + 1 resized by windowSizes[t] / referenceWidth of base's size.
// False when a factor is not a positive number or a level would be
// unreasonably large (a damaged model).
bool BuildPyramid(const cv::Mat& base, const SdmParams& params, double referenceWidth,
                  std::vector<cv::Mat>* levels, std::vector<double>* factors);

// --- SIFT-like descriptor ---------------------------------------------------
int ComputeSIFTAtPoints(const double* image, int width, int height, const double* points, int n, double* out,
                        int window, int cells, double threshold);
int ComputeSIFTAtPoint(const double* image, double* cache, int width, int height, double x, double y,
                       double* descriptor, int window, int cells, double threshold);
// The fast approximations the descriptor is defined with.
double FastSqrt(double q);
double FastAtan2(double gy, double gx);
double FastExp(double d);

// --- Smoothing and pose ---------------------------------------------------
// The 3D face model of a landmark count, in the order the pose routines pair
// its points with landmarks; empty for counts without one.
std::vector<cv::Point3f> FaceModel(int n);
bool SmoothLandmarks(const SdmParams* params, std::vector<cv::KalmanFilter>* filters, int percent, bool tracking,
                     cv::Mat* landmarks);
double PairDistance(const cv::Mat* landmarks, int n, cv::Mat indices);
bool PoseFromPosit(const PositObject* posit, const cv::Mat* landmarks, cv::Mat* poseMatrix,
                   std::vector<float>* angles);
bool PoseFromPnP(std::vector<cv::Point3f> modelPoints, const cv::Mat* landmarks, int width, int height,
                 cv::Mat* poseMatrix, std::vector<float>* angles, cv::Mat rotationVector,
                 cv::Mat translationVector);
bool EulerAngles(const cv::Mat* rotation, std::vector<float>* angles);

// --- Alignment --------------------------------------------------------------
void LandmarkBox(const cv::Mat* landmarks, int n, cv::Rect_<int>* box);
// True when the transform is defined; false when the inputs are refused or
// the source landmarks do not span a plane region (all equal), in which case
// the outputs are whatever the solver left.
bool SimilarityAlign(const cv::Mat* source, const cv::Mat* anchor, cv::Mat* alignment, cv::Mat* inverse);
cv::Mat WeightedSimilarity(const cv::Mat& source, const cv::Mat& anchor, const double* weights,
                           bool* solved = nullptr);
void ApplyAlignment(const cv::Mat* source, cv::Mat* result, const cv::Mat* alignment);
cv::Mat Solve(cv::Mat& mat, cv::Mat& b, bool* solved = nullptr);

PHYSIOGNOMY_NS_END
}  // namespace sdm
