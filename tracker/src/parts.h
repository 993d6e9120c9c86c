#pragma once

// The three libraries a tracker drives, each behind a narrow interface of
// exactly the calls the tracker makes: the face detector, the face analysis
// and the action liveness. MakeDefaultParts builds the real ones; tests
// build their own.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gesture/LivingDetecDll.h"

namespace tracer {

// Face detector codes the tracker reads: 0 success, 203xx failures.
class FaceDetector {
public:
    virtual ~FaceDetector() = default;
    virtual int LoadModel(const char* folder, int device) = 0;
    virtual bool Empty() = 0;
    // At most `capacity` faces of an 8-bit BGR image, in the detector's
    // order. With `useGiven` the given rectangles are refined instead of
    // searching the whole image.
    virtual int Detect(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& given, bool useGiven,
                       std::vector<cv::Rect>* faces) = 0;
    virtual std::string Version() = 0;
};

// The analysis values of one face that the tracker reads.
struct FaceAnalysis {
    float faceConfidence = 0;
    float motionBlur = 0;
    float brightness = 0;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float mouthOpening = 0;
    float leftEyeOpening = 0;
    float rightEyeOpening = 0;
    int glass = -1;  // 0 or -1 none, 1 ordinary glasses, 2 sunglasses
    float skin = 0;
    float mask = 0;
    float occlusion = 0;
    float extra[5] = {0, 0, 0, 0, 0};  // the five values after brightness
    std::vector<float> landmarks;      // 106 points as x, y pairs when asked for
};

// Face analysis codes: kAnalysisOk success, other 261602xx failures.
constexpr int kAnalysisOk = 26160200;
constexpr int kAnalysisFailed = 26160210;

class FaceAnalyser {
public:
    virtual ~FaceAnalyser() = default;
    // `options`: the analysis option bits of the sub-models to load.
    virtual int LoadModelFromFile(const char* path, int options, int device) = 0;
    // One face of `image`; on success *result holds its values.
    virtual int AnalyzeFace(const cv::Mat& image, const cv::Rect& face, int options, FaceAnalysis* result) = 0;
    virtual std::string SdkVersion() = 0;
};

// The action-liveness calls of a tracker, as the action-liveness class
// offers them.
class ActionLiveness {
public:
    virtual ~ActionLiveness() = default;
    virtual std::string GetVersion() = 0;
    virtual int LoadModelFromFile(const char* path, int modelFlags) = 0;
    virtual void SetConfig(const vqZazEruvedav::LivenessConfig& config) = 0;
    virtual void SetLogging(bool on) = 0;
    virtual void InitStage(int stage) = 0;
    virtual void PushFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                           const vqZazEruvedav::FaceResult& quality, double time, int lightR, int lightG, int lightB,
                           float lightValue) = 0;
    virtual float GetBestImgScore() = 0;
    virtual int GetResult() = 0;
    virtual std::string GetLogLine() = 0;
    virtual int VerifyImg(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                          vqZazEruvedav::LivenessAttackScores* scores) = 0;
    virtual std::vector<vqZazEruvedav::ImageFrame> GetImageSample() = 0;
    virtual int VerifyBestImg() = 0;
    virtual vqZazEruvedav::LivenessAttackScores GetAttackScore() = 0;
    virtual float GetTwoFaceSimilarity(const cv::Mat& imageA, const cv::Mat& imageB, const cv::Rect& faceA,
                                       const cv::Rect& faceB) = 0;
    virtual void Reset() = 0;
};

struct TrackerParts {
    std::unique_ptr<FaceDetector> detector;
    std::unique_ptr<FaceAnalyser> analyser;
    std::unique_ptr<ActionLiveness> liveness;
};

// The system's libraries behind the three interfaces.
std::unique_ptr<FaceDetector> MakeSpotterDetector();
std::unique_ptr<FaceAnalyser> MakePhysiognomyAnalyser();
std::unique_ptr<ActionLiveness> MakeGestureLiveness();

// The parts of a handle made by vqCreateDetector. Defined beside the real
// detector and analysis libraries (and by tests, with their own parts).
TrackerParts MakeDefaultParts();

}  // namespace tracer
