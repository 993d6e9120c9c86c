#pragma once

// Scripted stand-ins for the three parts a tracker drives, and helpers to
// make handles over them. A test scripts what the detector finds, what the
// analysis answers and what the action liveness decides, and reads back
// what the tracker asked of each.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "liveness_tracker.h"
#include "parts.h"
#include "tracer/Tracer.h"

namespace tracer_test {

struct DetectCall {
    cv::Size imageSize;
    int capacity = 0;
    std::vector<cv::Rect> given;
    bool local = false;
};

class ScriptedDetector final : public tracer::FaceDetector {
public:
    int loadResult = 0;
    bool emptyAfterLoad = false;
    std::string loadedFolder;
    // Faces found, in the detection image; a script entry per call is
    // consumed first, then `faces` is answered every time.
    std::vector<cv::Rect> faces;
    std::deque<std::vector<cv::Rect>> script;
    int detectResult = 0;
    std::vector<DetectCall> calls;

    int LoadModel(const char* folder, int) override {
        loadedFolder = folder;
        return loadResult;
    }
    bool Empty() override { return emptyAfterLoad; }
    int Detect(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& given, bool useGiven,
               std::vector<cv::Rect>* out) override;
    std::string Version() override { return "face detection version: scripted\n"; }
};

struct AnalyseCall {
    cv::Size imageSize;
    cv::Rect face;
    int options = 0;
};

class RecordingAnalyser final : public tracer::FaceAnalyser {
public:
    int loadResult = tracer::kAnalysisOk;
    std::string loadedPath;
    int loadedOptions = -1;
    int analyseResult = tracer::kAnalysisOk;
    tracer::FaceAnalysis answer;               // answered for every face ...
    std::deque<tracer::FaceAnalysis> script;   // ... after these, one per call
    std::vector<AnalyseCall> calls;

    RecordingAnalyser();
    int LoadModelFromFile(const char* path, int options, int) override {
        loadedPath = path;
        loadedOptions = options;
        return loadResult;
    }
    int AnalyzeFace(const cv::Mat& image, const cv::Rect& face, int options, tracer::FaceAnalysis* result) override;
    std::string SdkVersion() override { return "scripted analysis"; }
};

struct PushCall {
    cv::Size imageSize;
    cv::Rect face;
    std::vector<float> keyPoints;
    vqZazEruvedav::FaceResult quality;
    double time = 0;
    int lightR = 0, lightG = 0, lightB = 0;
    float lightValue = 0;
};

class ScriptedLiveness final : public tracer::ActionLiveness {
public:
    int loadResult = 0;
    std::string loadedPath;
    int loadedFlags = -1;
    std::vector<vqZazEruvedav::LivenessConfig> configs;
    std::vector<int> stagesStarted;
    std::vector<PushCall> pushes;
    bool logging = false;
    int resets = 0;
    // GetResult answers `result`, or the next scripted value.
    int result = 0;
    std::deque<int> results;
    float bestScore = 0;
    vqZazEruvedav::LivenessAttackScores verifyScores{-1, -1, -1, -1, -1, -1};
    int verifyBestResult = 0;
    vqZazEruvedav::LivenessAttackScores attackScores{-1, -1, -1, -1, -1, -1};
    std::vector<vqZazEruvedav::ImageFrame> kept;  // empty: four placeholders
    float similarity = 0.9f;
    cv::Size lastComparedSize;
    cv::Rect lastComparedRect;

    std::string GetVersion() override { return "7.3.0.scripted"; }
    int LoadModelFromFile(const char* path, int modelFlags) override {
        loadedPath = path;
        loadedFlags = modelFlags;
        return loadResult;
    }
    void SetConfig(const vqZazEruvedav::LivenessConfig& config) override { configs.push_back(config); }
    void SetLogging(bool on) override { logging = on; }
    void InitStage(int stage) override { stagesStarted.push_back(stage); }
    void PushFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                   const vqZazEruvedav::FaceResult& quality, double time, int lightR, int lightG, int lightB,
                   float lightValue) override;
    float GetBestImgScore() override { return bestScore; }
    int GetResult() override;
    std::string GetLogLine() override { return logging ? "[scripted]" : ""; }
    int VerifyImg(const cv::Mat&, const cv::Rect&, const std::vector<float>&,
                  vqZazEruvedav::LivenessAttackScores* scores) override {
        *scores = verifyScores;
        return 0;
    }
    std::vector<vqZazEruvedav::ImageFrame> GetImageSample() override;
    int VerifyBestImg() override { return verifyBestResult; }
    vqZazEruvedav::LivenessAttackScores GetAttackScore() override { return attackScores; }
    float GetTwoFaceSimilarity(const cv::Mat&, const cv::Mat& imageB, const cv::Rect&, const cv::Rect& faceB) override {
        lastComparedSize = imageB.size();
        lastComparedRect = faceB;
        return similarity;
    }
    void Reset() override { ++resets; }
};

// The parts of a handle made through the C interface. They outlive the
// handle (it holds forwarding parts), so a failed load can be inspected.
struct Parts {
    std::shared_ptr<ScriptedDetector> detector;
    std::shared_ptr<RecordingAnalyser> analyser;
    std::shared_ptr<ScriptedLiveness> liveness;
};
// The parts of the last vqCreateDetector (each call makes fresh ones).
Parts LastParts();
// Scripts the parts of the next vqCreateDetector before it loads them.
void OnNextParts(std::function<void(const Parts&)> script);

// A handle over scripted parts, loaded with the given model names.
struct Handle {
    void* h = nullptr;
    Parts parts;
    int err = -1;
    explicit Handle(const char* quality = "quality255.bin", const char* liveness = "attack127.bin");
    ~Handle() { vqReleaseDetector(&h); }
    tracer::LivenessTracker& tracker() const { return *static_cast<tracer::LivenessTracker*>(h); }
};

// A 640 x 480 BGR frame (or of the given size) in the caller's record.
struct Frame {
    cv::Mat pixels;
    InputImage image{};
    explicit Frame(int stage = 0, int64_t timestamp = 0, cv::Size size = {640, 480}, int grey = 120);
};

// One face per frame at this rectangle (640 x 480 frames are not scaled).
constexpr int kFaceX = 200, kFaceY = 120, kFaceW = 220, kFaceH = 240;

// A fresh folder under the system's temporary folder, removed with the
// object.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
};

// A kept frame with a noise image of the given size.
vqZazEruvedav::ImageFrame KeptFrame(cv::Size size, int stage, int timestamp, unsigned seed);

}  // namespace tracer_test
