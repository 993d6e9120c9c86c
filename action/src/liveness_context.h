#pragma once

// The private side of LivingDetecDll: the liveness context and its parts.
// Everything here is plain data with free functions or simple members, so
// the tests (which link the object library) can set up any state directly.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "gesture/LivingDetecDll.h"
#include "synapsev2/Synapse.h"

namespace vqZazEruvedav {

// ---- Settings ----

// The internal form of LivenessConfig, with the fixed limits of the deciders
// (the only fields with a value of their own).
struct LivenessSettings {
    uint8_t strict_action = 0;
    uint8_t zero_action = 0;
    int attack_op = 0;
    float min_brightness = 0.0f;
    float max_brightness = 0.0f;
    float min_face = 0.0f;
    float max_face = 0.0f;
    float left_margin = 0.0f;
    float right_margin = 0.0f;
    float top_margin = 0.0f;
    float bottom_margin = 0.0f;
    float yaw_thres = 0.0f;
    float pitch_thres = 0.0f;
    float roll_thres = 0.0f;
    float occ_thres = 0.0f;
    float clarity_thres = 0.0f;
    float sunglassLimit = 0.9f;
    float mask_thres = 0.0f;
    float eyeOpenLimit = 0.7f;
    float eyeClosedLimit = 0.3f;
    float mouthOpenLimit = 0.7f;
    float mouthClosedLimit = 0.3f;
    float turnStep = 10.0f;
    float headyaw_max_thres = 0.0f;
    float flow_thres = 0.0f;
    float border_thres = 0.0f;
    float mask_attack_thres = 0.0f;
    float texture_thres = 0.0f;
    float paper_thres = 0.0f;
    float mask3d_thres = 0.0f;
    float card_thres = 0.0f;
    uint8_t occlusion = 0;
    uint8_t stable = 0;
    uint8_t mask = 0;
    uint8_t sunglass = 0;
};

LivenessSettings MakeLivenessSettings(const LivenessConfig& config);
// The settings of the library's defaults.
inline LivenessSettings DefaultSettings() { return MakeLivenessSettings(LivenessConfig{}); }

// Stage names by LIVENESS_TYPE; an empty name for any other value, and 0
// for a name that is not one of the ten.
std::string StageName(int stage);
LIVENESS_TYPE StageType(const std::string& name);

// ---- Networks ----

// Bits of the model flags.
enum ModelFlag : int {
    kVideoNet = 1,
    kPaperNet = 2,
    kBorderNet = 4,
    kMaskNet = 8,
    kCardNet = 16,
    kMask3dNet = 32,
    kFeatureNet = 64,
};

// One network with the score of its last successful run.
struct NetSlot {
    Synapse net{DEVICE_TYPE_CPU, 0, {}};
    bool loaded = false;  // a network was built into the object
    bool scored = false;  // a run succeeded since it was built
    float score = -1.0f;
    int flag = 0;  // 1 when the score is at most 0.5
    std::vector<float*> data;
    std::vector<std::vector<int>> shapes;
};

struct FeatureNetSlot {
    Synapse net{DEVICE_TYPE_CPU, 0, {}};
    bool loaded = false;
    std::vector<float*> data;
    std::vector<std::vector<int>> shapes;
};

// The run procedures: each runs the slot's network on one 8-bit BGR image
// and writes score and flag; false (score and flag kept) when a step fails.
bool RunFirstOutput(NetSlot& slot, cv::Mat image);
bool RunFirstClass(NetSlot& slot, cv::Mat image);
bool RunSecondClass(NetSlot& slot, cv::Mat image);
bool RunSecondOutput(NetSlot& slot, cv::Mat image, const char* pushMessage = "Fail push image !");
// The first n values of output 0 (n its second extent); empty when the
// network could not be run on the image.
std::vector<float> RunFeatureNet(FeatureNetSlot& slot, cv::Mat image);

// ---- Frame analysis ----

// One kept frame; copies are deep.
struct SampleRecord {
    cv::Mat image;
    int time = -1;  // milliseconds
    std::vector<float> pose;       // pitch, yaw, roll
    std::vector<float> keyPoints;  // as the caller passed them
    cv::Rect rect;
    std::string stage;
    int lightR = -1;
    int lightG = -1;
    int lightB = -1;
    float lightValue = -1.0f;

    SampleRecord() = default;
    SampleRecord(const SampleRecord& other);
    SampleRecord& operator=(const SampleRecord& other);
    SampleRecord(SampleRecord&&) = default;
    SampleRecord& operator=(SampleRecord&&) = default;
};

// The length of the feature that stands in when the feature net is off.
constexpr size_t kPlaceholderFeatureSize = 128;

struct FrameAnalyzer {
    uint8_t bestSampleFlag = 0;  // a frame replaced the best sample; cleared by the quick face check
    uint8_t featureSwitch = 1;   // run the feature net for the best sample
    std::string stage;           // the action stage last started
    SampleRecord previous;
    SampleRecord current;
    cv::Mat colour;
    cv::Mat grey;
    cv::Mat faceCrop;  // the face rectangle's pixels inside the frame; empty when none
    int rows = 0;
    int cols = 0;
    double time = 0.0;  // seconds
    FaceResult face{};  // eye and mouth values replaced by the nets
    std::vector<float> bestFeature;
    std::vector<float> previousBestFeature;
    float faceSameScore = -1.0f;      // last CheckFaceSame
    float bestFaceSameScore = -1.0f;  // last CheckBestFaceSame
    cv::Rect rect;
    std::vector<float> keyPoints;
    std::vector<SampleRecord> best;     // 0 or 1
    std::vector<SampleRecord> actions;  // 0 or 3: turn, mouth, eye
    float bestScore = 0.0f;
    float bestClarity = 0.0f;
    float eyeSampleScore = 0.0f;
    float mouthSampleScore = 0.0f;
    float turnSampleScore = 0.0f;
    NetSlot mouthNet;
    NetSlot eyeNet;
    FeatureNetSlot featureNet;
    LivenessSettings settings = DefaultSettings();

    // The frame part of one pushed frame.
    void AnalyzeFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& points,
                      const FaceResult& quality, double timeMs, int lightR, int lightG, int lightB, float lightValue,
                      bool selectSamples);
    std::vector<float> RunEyeNet();
    float RunMouthNet();
    float InFrame() const;
    void SeedSamples(float inFrame);
    // The feature of a crop: the net's when the switch is on, else 128 zeros.
    std::vector<float> SampleFeature(const cv::Mat& crop);
    bool CheckFaceSame(float threshold);
    bool CheckBestFaceSame(float threshold);
    float TwoFaceSimilarity(const cv::Mat& imageA, const cv::Mat& imageB, const cv::Rect& rectA,
                            const cv::Rect& rectB);
    // Best sample, then action samples 0 to 2; empty without a best sample.
    std::vector<const SampleRecord*> SampleList() const;
    void Reset();
};

// The scores of one frame: as the best image, and as the sample of the
// eye, mouth and turn stages (0 when the frame does not show the action).
struct FrameScores {
    float best = 0.0f;
    float eye = 0.0f;
    float mouth = 0.0f;
    float turn = 0.0f;
};
FrameScores ScoreFrame(const FaceResult& face, float inFrame, const LivenessSettings& settings);

// Seconds of a caller's time in milliseconds; -1 reads the steady clock.
double FrameSeconds(double timeMs);
// The caller's time as a 32-bit millisecond count.
int FrameMillis(double timeMs);

// ---- Motion analysis ----

struct EyeTrack {
    std::vector<double> times;
    std::vector<float> left;
    std::vector<float> right;
};

struct MouthTrack {
    std::vector<double> times;
    std::vector<float> scores;
};

struct TalkTrack {
    std::vector<float> keyPoints;
    std::vector<double> times;
    std::vector<float> scores;
};

struct PoseTrack {
    std::vector<double> times;
    std::vector<float> pitch;
    std::vector<float> yaw;
};

// The latest frame's values for the prepare and light gates. Only the
// oldest and the newest time count, so only they are kept.
struct QualityGate {
    size_t frames = 0;
    double oldest = 0.0;
    double newest = 0.0;
    float pitch = 0.0f;
    float yaw = 0.0f;
    float roll = 0.0f;
    float brightness = 0.0f;
    float faceWidth = 0.0f;
    float left = 0.0f;  // x / width
    float right = 0.0f;  // (x + w) / width
    float top = 0.0f;  // y / height
    float bottom = 0.0f;  // (y + h) / height
    LivenessSettings settings;
    uint8_t passedOnce = 0;  // light stage only

    void Add(const FrameAnalyzer& frame);
    double Span() const { return frames ? newest - oldest : 0.0; }
};

// The flow fields of the last moments and their running sum.
struct FlowAccumulator {
    std::deque<cv::Mat> fields;
    cv::Mat sum;
    int width = 0;
    int height = 0;

    void Restart(int size);
    void Add(const cv::Mat& flow);
    void DropOldest();
};

struct MotionAnalyzer {
    std::string stage;
    cv::Mat flowImage;  // 64 x 64 BGR when built
    NetSlot flowActionNet;
    NetSlot flowStillNet;
    float actionFlowScore = -1.0f;
    float stillFlowScore = -1.0f;
    // The steady list: only its oldest and newest entries are ever read.
    std::vector<std::pair<double, int>> steady;
    double steadySpan = 0.55;
    int stillGain = 32;
    int stillBorder = 16;
    int stillSize = 64;
    std::vector<double> flowTimes;
    FlowAccumulator accumulator;
    cv::Mat previousCrop;
    cv::Rect flowBox;
    EyeTrack eye;
    MouthTrack mouth;
    TalkTrack talk;
    PoseTrack pose;
    QualityGate prepare;
    QualityGate light;

    void UpdateMotion(const FrameAnalyzer& frame, const std::string& stageName);
    void UpdateEyeTrack(const FrameAnalyzer& frame);
    void UpdateMouthTrack(const FrameAnalyzer& frame);
    void UpdateTalkTrack(const FrameAnalyzer& frame);
    void UpdatePoseTrack(const FrameAnalyzer& frame);
    void UpdatePrepareGate(const FrameAnalyzer& frame) { prepare.Add(frame); }
    void UpdateLightGate(const FrameAnalyzer& frame) { light.Add(frame); }
    void TrackFlow(const FrameAnalyzer& frame, bool mirror);
    void TrackFlowStill(const FrameAnalyzer& frame);
    bool CheckFlowAction(float threshold);
    int CheckFlowSteady();
    void ResetMotion();

private:
    void trackFlow(const FrameAnalyzer& frame, bool mirror, bool still);
};

// Maps a two-channel float flow to 8 bits, stretching the middle of the
// horizontal channel's value range over 0..255.
cv::Mat StretchFlow(const cv::Mat& flow, double tail);

// ---- Deciders ----

enum StageCode : int {
    kNotYet = 0,
    kPassed = 1,
    kFaceTooSmall = 2,
    kFaceTooLarge = 3,
    kPoseOutOfRange = 4,
    kNotSharp = 5,
    kTooDark = 6,
    kTooBright = 7,
    kOutsideArea = 8,
    kOccluded = 10,
    kZeroActionWait = 11,
    kMouthOpen = 13,
    kEyesClosed = 14,
    kSunglasses = 15,
    kMask = 16,
    kLightTooSmall = -20,
    kLightPose = -21,
    kLightEdge = -22,
    kFaceChanged = -7,
    kStrictMouth = -100,
    kStrictLeft = -101,
    kStrictRight = -102,
};

int CheckPrepare(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckBlink(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckMouth(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckTalk(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int TurnLeftPose(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int TurnRightPose(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckTurnLeft(MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckTurnRight(MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckHeadUp(const MotionAnalyzer& motion);
int CheckHeadDown(const MotionAnalyzer& motion);
int CheckHeadShake(const MotionAnalyzer& motion, const FrameAnalyzer& frame);
int LightGateCheck(MotionAnalyzer& motion, const FrameAnalyzer& frame);
int CheckLight(MotionAnalyzer& motion, const FrameAnalyzer& frame);

// ---- Attack scoring ----

enum AttackCode : int {
    kVideoAttack = -1,
    kMaskAttack = -2,
    kPaperAttack = -3,
    kBorderAttack = -5,
    kCardOrMask3dAttack = -6,
};

struct AttackModule {
    NetSlot slots[7];  // border, mask, video, (unused), paper, mask3d, card
    LivenessAttackScores last{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};

// The input builders; an empty image when the region holds no frame pixel.
cv::Mat MakeBorderInput(cv::Mat frame);
cv::Mat MakeMaskInput(cv::Mat frame, const cv::Rect& face, const std::vector<float>& keyPoints);
cv::Mat MakeVideoInput(cv::Mat frame, const cv::Rect& face);
cv::Mat MakePaperInput(cv::Mat frame);
cv::Mat MakeMask3dInput(cv::Mat frame, const cv::Rect& face);
cv::Mat MakeCardInput(cv::Mat frame, const cv::Rect& face);

// ---- The context ----

struct LivenessContext {
    FrameAnalyzer frame;
    MotionAnalyzer motion;
    AttackModule attack;
    std::string stage;
    uint8_t passCheckDone = 0;
    uint8_t faceCheckEnabled = 0;
    uint8_t zeroActionWait = 0;
    double zeroActionStart = -1.0;
    double lastFaceCheck = -1.0;
    bool logging = false;
    std::string logLine;
    LivenessSettings settings = DefaultSettings();
};

// What a load read: the blobs built and the bytes they took.
struct PackageReport {
    int blobs = 0;
    size_t bytes = 0;
};

int LoadLivenessModelFile(LivenessContext& context, const char* path, int modelFlags);
// Reads at most `bytes` bytes of the package: 0, or -1.
int LoadLivenessModelMem(LivenessContext& context, const unsigned char* package, size_t bytes, int modelFlags,
                         PackageReport* report = nullptr);

void ApplyConfig(LivenessContext& context, const LivenessConfig& config);
void ProcessLivenessFrame(LivenessContext& context, const cv::Mat& img, const cv::Rect& face,
                          const std::vector<float>& keyPoints, const FaceResult& quality, double timeMs, int lightR,
                          int lightG, int lightB, float lightValue);
std::string BuildLivenessLogLine(const std::string& stage, const FrameAnalyzer& frame);
void StartStage(LivenessContext& context, const std::string& name);
int DecideStage(LivenessContext& context);
int ScoreAttacks(AttackModule& attack, LivenessContext& context, const cv::Mat& image, const cv::Rect& face,
                 const std::vector<float>& keyPoints, LivenessAttackScores& scores);
int ScoreBestImageAttacks(AttackModule& attack, LivenessContext& context);
void ResetContext(LivenessContext& context);

// Formats into a line of at most 199 characters.
std::string BoundedFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vqZazEruvedav
