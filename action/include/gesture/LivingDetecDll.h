#pragma once

// Action liveness: decides, frame by frame, whether the person in front of
// the camera performed the requested action (blink, open the mouth, talk,
// turn, nod, shake the head, hold still under coloured light), checks that
// the face stays the same person, and scores a frame against six kinds of
// presentation attack.
//
// One LivingDetecDll object per tracked person. It starts no threads and
// takes no locks: the caller serialises every call on one object.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "gesture/gesture_export.h"

namespace vqZazEruvedav {

// The action stage of each frame.
enum LIVENESS_TYPE {
    LIVENESS_PREPARE = 1,      // face the camera steadily (quality gate)
    LIVENESS_LEFT = 2,         // turn the head left
    LIVENESS_RIGHT = 4,        // turn the head right
    LIVENESS_EYE = 8,          // blink
    LIVENESS_MOUTH = 16,       // open the mouth
    LIVENESS_UP = 32,          // raise the head
    LIVENESS_DOWN = 64,        // lower the head
    LIVENESS_TALK = 128,       // talk
    LIVENESS_HEADSHAKE = 256,  // shake the head
    LIVENESS_LIGHT = 512,      // hold still while the screen shows colours
};

// The settings record: 32 four-byte words, passed by value, initialised
// with this library's own defaults. Words 2, 18 and 27 to 31 belong to the
// caller; this library never reads them.
struct LivenessConfig {
    int attack_op = 119;  // 1, 2, 4, 8, 16, 32 select attack nets; 64 keeps the face-change checks
    uint8_t strict_action = 1;
    uint8_t zero_action = 1;
    uint8_t reserved1[2] = {0, 0};
    int spooflevel = 0;
    float min_brightness = 0.25f;
    float max_brightness = 0.95f;
    float min_face = 250.0f;  // pixels of face width
    float max_face = 400.0f;
    float left_margin = 0.05f;  // fractions of the image width or height
    float right_margin = 0.05f;
    float top_margin = 0.05f;
    float bottom_margin = 0.05f;
    float yaw_thres = 25.0f;  // degrees
    float pitch_thres = 25.0f;
    float roll_thres = 25.0f;
    float flow_thres = 0.6f;
    float border_thres = 0.997f;
    float mask_attack_thres = 0.5f;
    float texture_thres = 0.5f;
    float texture3d_thres = 0.5f;
    float paper_thres = 0.6f;
    float mask3d_thres = 0.5f;
    float card_thres = 0.5f;
    uint8_t occlusion = 1;  // switches of the prepare gate
    uint8_t stable = 0;
    uint8_t mask = 0;
    uint8_t sunglass = 0;
    float occ_thres = 0.5f;
    float clarity_thres = 0.6f;
    float mask_thres = 0.5f;
    float headyaw_max_thres = 25.0f;  // degrees
    float eye_motion_thres = 0.0f;
    int eye_motion_times = 0;
    float mouth_motion_thres = 0.0f;
    int mouth_motion_times = 0;
    uint8_t eye_strict_check = 0;
    uint8_t mouth_strict_check = 0;
    uint8_t reserved31[2] = {0, 0};
};
static_assert(sizeof(LivenessConfig) == 128, "LivenessConfig is 32 words");

// The face quality of one frame.
struct FaceResult {
    float clarity;
    float brightness;
    float yaw;  // degrees
    float pitch;
    float roll;
    float skin;
    float mouthOpening;
    float leftEyeOpening;
    float rightEyeOpening;
    float occlusion;
    float mask;
    float glasses;
    float sunglass;
    float faceConfidence;
};
static_assert(sizeof(FaceResult) == 56, "FaceResult is 14 floats");

// One kept frame. Without a kept frame every field holds its placeholder
// (empty image, zero rectangle, -1 time, pose 3 x -99, key points 18 x -1,
// stage 0, colours and light value -1).
struct ImageFrame {
    cv::Mat img;
    cv::Rect face_rect;
    int timestamp = -1;  // milliseconds, as passed to PushFrame
    std::vector<float> pose;        // pitch, yaw, roll
    std::vector<float> key_points;  // x of the 9 points, then their y
    LIVENESS_TYPE stage = static_cast<LIVENESS_TYPE>(0);
    int light_r = -1;
    int light_g = -1;
    int light_b = -1;
    float light_value = -1.0f;
};

// Attack scores; -1 means the net was not run.
struct LivenessAttackScores {
    float video;
    float paper;
    float border;
    float mask;
    float card;
    float mask3d;
};

struct LivenessContext;

class GESTURE_API LivingDetecDll {
public:
    std::string GetVersion();

    LivingDetecDll();
    ~LivingDetecDll();
    LivingDetecDll(const LivingDetecDll&) = delete;
    LivingDetecDll& operator=(const LivingDetecDll&) = delete;

    // Loads the model package file; the flags say which optional nets it
    // holds. 0, -1 the file cannot be opened, -2 not a usable package.
    int LoadModelFromFile(const char* path, int modelFlags);
    // Loads a package in memory with the stored model flags: 0, or -1 for a
    // null pointer or a package that does not load. The caller vouches that
    // the buffer holds the whole package; the sized form reads no byte past
    // `bytes`.
    int LoadModel(const char* model);
    int LoadModel(const char* model, size_t bytes);

    // Starts a stage; any other value changes nothing. Always 0.
    int InitStage(LIVENESS_TYPE stage);
    // One analysed 8-bit BGR frame: face rectangle, 18 key-point values (x
    // then y), face quality, time in milliseconds (-1: the steady clock), and
    // the colour and light value shown with the frame, kept with samples.
    void PushFrame(cv::Mat img, cv::Rect face, std::vector<float> keyPoints, FaceResult quality, double time,
                   int lightR, int lightG, int lightB, float lightValue);
    // Always four frames: the best image, then the samples of the turn, mouth
    // and eye stages.
    std::vector<ImageFrame> GetImageSample();
    // Attack scoring of the eye-stage sample: 0 passed, else the attack code.
    int VerifyBestImg();
    // Attack scoring of the given frame: 0 passed, else the attack code.
    int VerifyImg(cv::Mat& img, cv::Rect& face, std::vector<float>& keyPoints, LivenessAttackScores& scores);
    float GetBestImgScore();
    LivenessAttackScores GetAttackScore();
    float GetActionFlowScores();
    std::vector<float> GetFaceChangeScores();
    std::vector<float> GetCurEyeScore();
    float GetCurMouthScore();
    // The verdict of the current stage for the frames pushed so far.
    int GetResult();
    // Forgets the person: samples, histories, scores; keeps models and settings.
    void Reset();
    void SetConfig(LivenessConfig config);
    void SetLogging(bool on);
    // The log line of the last frame and decisions; empties it.
    std::string GetLogLine();
    float GetTwoFaceSimilarity(cv::Mat imageA, cv::Mat imageB, cv::Rect faceA, cv::Rect faceB);
    // A copy of the last flow image.
    cv::Mat GetFlowImage();

private:
    std::unique_ptr<LivenessContext> context_;
    int modelFlags_;
};

}  // namespace vqZazEruvedav
