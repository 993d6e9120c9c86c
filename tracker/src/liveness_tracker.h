#pragma once

// The object behind a detector handle: the three models, the parameters and
// the state of one liveness attempt. Plain data members, so that the parts
// of the flow (intake, per-frame flow, samples, checks, report) and the
// tests read the same state.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "action_config.h"
#include "parts.h"
#include "run_files.h"
#include "tracer/Tracer.h"

namespace tracer {

constexpr int32_t kValidWord = 20200914;
constexpr int kStatusAtCreation = -999999;
constexpr const char* kVersion = "v7.5.0.20220519";
// The detector is asked for at most this many faces, whatever
// maxFaceNumPerImg says: the face array is allocated for them.
constexpr int kMaxFacesPerFrame = 1024;
// The stage of the light colours.
constexpr int kLightStage = 512;

// Stage names of the tracker's logs and folders.
const char* StageName(int stage);
// The eight light colours by name; "others" for any other triple.
std::string LightColourName(int r, int g, int b);
// The inverse; -1 each for a name outside the table.
std::array<int, 3> LightColourRGB(const std::string& name);

// One face of the current frame.
struct DetectedFace {
    int faceId = -1;
    cv::Rect rect;  // at the frame's full size
    cv::Mat alignedFace;
    std::vector<float> keyPoints;  // x of the 9 points, then their y, at full size
    int keyPointCount = 0;
    int reserved = 0;
    FaceQuality quality{};
};

// What the per-frame flags and the stage switch on in the detection stages.
struct FrameSwitches {
    bool livenessMode = false;
    bool skinOnly = false;
    bool keyPoints = false;
    bool align = false;
};

struct HistoryEntry {
    int present = 0;
    cv::Rect rect;  // at transform scale
    cv::Mat image;  // left empty
};

struct BestImage {
    float score = 0;
    vqZazEruvedav::FaceResult quality{};
    cv::Rect rect;
    int faceId = 0;
};

class LivenessTracker {
public:
    explicit LivenessTracker(TrackerParts parts);
    ~LivenessTracker();
    LivenessTracker(const LivenessTracker&) = delete;
    LivenessTracker& operator=(const LivenessTracker&) = delete;

    bool Valid() const { return validity == kValidWord; }

    // Handle and models.
    int LoadModels(const char* detectFolder, const char* keyPointDetect, const char* keyPointTrack,
                   const char* qualityModel, const char* livenessModel, int device);
    std::string VersionText();
    void SetLogAndSaveImage(bool enableLog, const char* logFolder, bool saveImage);

    // Parameters.
    int GetParam(const char* key, float* value) const;
    int SetParam(const char* key, float value);

    // Intake, detection, quality and alignment.
    static int DecodeImage(const InputImage& image, cv::Mat* out);
    static float TransformImg(cv::Mat& image, cv::Mat* full, int rotate, int mirror, int level);
    int DetectFace(const cv::Mat& image, std::vector<cv::Rect>* faces, const std::vector<cv::Rect>& given,
                   bool local);
    int LivenessQualityMask() const;
    int QualityDetectionMask() const;
    int LivenessQuality(const cv::Mat& image, const std::vector<cv::Rect>& faces, std::vector<FaceAnalysis>* out);
    int QualityDetection(const cv::Mat& image, const std::vector<cv::Rect>& faces, std::vector<FaceAnalysis>* out);
    void SetCropRatios(float lightWidthRatio);
    cv::Mat AlignFace(const cv::Mat& image, const std::vector<cv::Point2f>& points) const;
    int DetectWithLiveness(const cv::Mat& image, std::vector<DetectedFace>* faces,
                           std::vector<FaceAnalysis>* results);
    int DetectWithoutLiveness(const cv::Mat& image, std::vector<DetectedFace>* faces,
                              std::vector<FaceAnalysis>* results);

    // Per-frame flow.
    int DetectTrack(const InputImage& image, std::vector<TrackedFace>* faces, int flags);
    void ResetLivenessState();
    void SaveLightFaces();

    // Samples.
    int GetLivingImageSample(int type, LivingImageSample* sample);
    int VerifyBestImg(float* confidence);

    // Frame and screen checks.
    int CheckFrame(const InputImage& image);
    int RunScreenCheck(InputImage* const* images, int count, unsigned char* pass);
    void SaveFrameCache();

    // Back-end report.
    int InfoToTheBackend(float riskDevice, std::string* message);

    // --- models -----------------------------------------------------------
    TrackerParts parts;
    int32_t validity = 0;
    bool loaded = false;
    ActionConfig param;
    int attack_op_from_loadmodel = 0;
    int quality_op_from_loadmodel = 0;
    int analysisLoadMask = 0;  // the analysis options the quality model was loaded with
    std::string modelPaths[5];

    // --- logging ----------------------------------------------------------
    Clock clock = SystemClock();
    bool logOn = false;
    bool saveImages = false;
    std::string logFolder;
    std::string runFolder;
    AppendLog processLog;

    // --- detection state --------------------------------------------------
    FrameSwitches switches;
    float transformScale = 1.0f;
    std::deque<HistoryEntry> history;
    cv::Rect reference;
    int frameCounter = 0;
    int detectedCount = 0;
    int alignSide = 224;
    float cropRatios[3] = {1.5f, 1.2f, 0.5f};

    // --- stage state ------------------------------------------------------
    int status = kStatusAtCreation;
    BestImage best;
    int previousStage = 0;
    int currentStage = 0;
    std::string stageName = "Nothing";
    std::vector<int> stageList;
    std::vector<int> stageResults;
    std::vector<int64_t> stageTimes;
    int stageFrameCount = 0;
    int resetCount = 0;
    std::string stageFolder;
    int missingRun = 0;
    int64_t firstMissingTime = 0;
    cv::Rect lastFaceRect;
    std::string logText;

    // --- light stage ------------------------------------------------------
    std::string previousColour;
    std::string currentColour;
    int sameColourCount = 0;
    float bestLightScore = 0;
    std::vector<std::string> colourList;
    std::map<std::string, cv::Mat> colourFaces;

    // --- frame check ------------------------------------------------------
    std::vector<float> earlierKeys;
    std::vector<float> currentKeys;
    bool frameCacheRead = false;  // the cache of this log folder was opened
    int curr_cnt = 0;
    int pre_cnt = 0;
    int max_duplicate_cnt = 0;
    bool is_curr_match = false;
    bool is_pre_match = false;

    // --- screen check -----------------------------------------------------
    int screen_check_action = -1;
    float screen_check_compare = -1.0f;

    // --- report -----------------------------------------------------------
    float bestPictureMean = 0;

private:
    void logLine(const std::string& text);
    int64_t ticks() const { return clock.steadyMs(); }
    int pushScreen(const InputImage& image, cv::Rect* rect, FaceAnalysis* quality, cv::Mat* faceImage);
    int generateMessage(int level, float riskDevice, std::string* message);
    int addActionPicture(struct ReportBuilder& report, int type, int level);
    void writeParameterLog(int flags);
    void openStageFolder();
    // Steps of DetectTrack up to the closing lines; kCloseFrame goes on to
    // them, any other value is returned as it is.
    int detectTrackSteps(const InputImage& image, std::vector<TrackedFace>* faces, int flags);
    int64_t frameStart_ = 0;
};

// The version text of a handle's parts, with the antihook suffix.
std::string VersionTextOf(TrackerParts& parts, bool antihook);
// FaceQuality from one analysis result.
FaceQuality QualityFromAnalysis(const FaceAnalysis& a);
// The liveness confidence from six attack scores and their thresholds
// (video, paper, border, mask, card, mask3d): 0.5 or more when every
// computed score stayed at or below its threshold.
float AttackConfidence(const float scores[6], const float thresholds[6]);
// Thresholds of the six scores from the settings.
void AttackThresholds(const vqZazEruvedav::LivenessConfig& c, float out[6]);

}  // namespace tracer
