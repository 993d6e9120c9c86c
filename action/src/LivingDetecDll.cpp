// The exported class: a thin shell over the liveness context. No exception
// leaves it: the image library's errors become a message and a neutral answer.
#include "gesture/LivingDetecDll.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

constexpr const char* kVersion = "7.3.0.20211217";

// Runs `work`; an exception prints which call it ended and gives `fallback`.
template <typename Result, typename Work>
Result guarded(const char* call, Result fallback, Work&& work) {
    try {
        return work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", call, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", call);
    }
    return fallback;
}

template <typename Work>
void guardedVoid(const char* call, Work&& work) {
    guarded<int>(call, 0, [&] {
        work();
        return 0;
    });
}

// Face rectangles far outside any frame stay outside, but their sums no
// longer overflow.
cv::Rect saneRect(const cv::Rect& r) {
    auto c = [](int v) { return std::clamp(v, -100000000, 100000000); };
    return cv::Rect(c(r.x), c(r.y), c(r.width), c(r.height));
}

ImageFrame toImageFrame(const SampleRecord& s) {
    ImageFrame f;
    f.img = s.image;
    f.face_rect = s.rect;
    f.timestamp = s.time;
    f.pose = s.pose;
    f.key_points = s.keyPoints;
    f.stage = StageType(s.stage);
    f.light_r = s.lightR;
    f.light_g = s.lightG;
    f.light_b = s.lightB;
    f.light_value = s.lightValue;
    return f;
}

ImageFrame placeholderFrame() {
    ImageFrame f;
    f.face_rect = cv::Rect(0, 0, 0, 0);
    f.pose.assign(3, -99.0f);
    f.key_points.assign(18, -1.0f);
    return f;
}

}  // namespace

std::string LivingDetecDll::GetVersion() { return kVersion; }

LivingDetecDll::LivingDetecDll() : context_(std::make_unique<LivenessContext>()), modelFlags_(119) {
    ApplyConfig(*context_, LivenessConfig{});
}

LivingDetecDll::~LivingDetecDll() = default;

int LivingDetecDll::LoadModelFromFile(const char* path, int modelFlags) {
    modelFlags_ = modelFlags;
    return guarded("LoadModelFromFile", -2, [&] { return LoadLivenessModelFile(*context_, path, modelFlags); });
}

int LivingDetecDll::LoadModel(const char* model) {
    // The caller vouches for the whole package: no length limits the read.
    return LoadModel(model, std::numeric_limits<size_t>::max());
}

int LivingDetecDll::LoadModel(const char* model, size_t bytes) {
    return guarded("LoadModel", -1, [&] {
        return LoadLivenessModelMem(*context_, reinterpret_cast<const unsigned char*>(model), bytes, modelFlags_);
    });
}

int LivingDetecDll::InitStage(LIVENESS_TYPE stage) {
    const std::string name = StageName(stage);
    if (!name.empty()) guardedVoid("InitStage", [&] { StartStage(*context_, name); });
    return 0;
}

void LivingDetecDll::PushFrame(cv::Mat img, cv::Rect face, std::vector<float> keyPoints, FaceResult quality,
                               double time, int lightR, int lightG, int lightB, float lightValue) {
    // The nets read interleaved 8-bit BGR pixels; any other frame would be
    // misread or read past its end.
    if (img.empty() || img.type() != CV_8UC3 || img.dims != 2) {
        std::fprintf(stderr, "Wrong frame image !\n");
        return;
    }
    // A time that is no number would stick in every window and interval
    // measured from it (the prepare stage's wait would never end): such a
    // frame is dropped.
    if (!std::isfinite(time)) {
        std::fprintf(stderr, "Wrong frame time !\n");
        return;
    }
    guardedVoid("PushFrame", [&] {
        ProcessLivenessFrame(*context_, img, saneRect(face), keyPoints, quality, time, lightR, lightG, lightB,
                             lightValue);
    });
}

std::vector<ImageFrame> LivingDetecDll::GetImageSample() {
    std::vector<ImageFrame> frames;
    guardedVoid("GetImageSample", [&] {
        for (const SampleRecord* s : context_->frame.SampleList()) frames.push_back(toImageFrame(*s));
    });
    // Callers index 0 to 3 without looking.
    if (frames.size() != 4) frames.assign(4, placeholderFrame());
    return frames;
}

int LivingDetecDll::VerifyBestImg() {
    return guarded("VerifyBestImg", 0, [&] { return ScoreBestImageAttacks(context_->attack, *context_); });
}

int LivingDetecDll::VerifyImg(cv::Mat& img, cv::Rect& face, std::vector<float>& keyPoints,
                              LivenessAttackScores& scores) {
    scores = LivenessAttackScores{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    return guarded("VerifyImg", 0,
                   [&] { return ScoreAttacks(context_->attack, *context_, img, saneRect(face), keyPoints, scores); });
}

float LivingDetecDll::GetBestImgScore() { return context_->frame.bestScore; }

LivenessAttackScores LivingDetecDll::GetAttackScore() { return context_->attack.last; }

float LivingDetecDll::GetActionFlowScores() {
    const std::string& s = context_->stage;
    return s == "prepare" || s == "light" ? context_->motion.stillFlowScore : context_->motion.actionFlowScore;
}

std::vector<float> LivingDetecDll::GetFaceChangeScores() {
    return {context_->frame.faceSameScore, context_->frame.bestFaceSameScore};
}

std::vector<float> LivingDetecDll::GetCurEyeScore() {
    return {context_->frame.face.leftEyeOpening, context_->frame.face.rightEyeOpening};
}

float LivingDetecDll::GetCurMouthScore() { return context_->frame.face.mouthOpening; }

int LivingDetecDll::GetResult() {
    return guarded("GetResult", 0, [&] { return DecideStage(*context_); });
}

void LivingDetecDll::Reset() {
    guardedVoid("Reset", [&] { ResetContext(*context_); });
}

void LivingDetecDll::SetConfig(LivenessConfig config) { ApplyConfig(*context_, config); }

void LivingDetecDll::SetLogging(bool on) {
    context_->logging = on;
    if (on) context_->logLine.clear();
}

std::string LivingDetecDll::GetLogLine() {
    std::string line;
    line.swap(context_->logLine);
    return line;
}

float LivingDetecDll::GetTwoFaceSimilarity(cv::Mat imageA, cv::Mat imageB, cv::Rect faceA, cv::Rect faceB) {
    return guarded("GetTwoFaceSimilarity", 0.0f, [&] {
        return context_->frame.TwoFaceSimilarity(imageA, imageB, saneRect(faceA), saneRect(faceB));
    });
}

cv::Mat LivingDetecDll::GetFlowImage() {
    return guarded("GetFlowImage", cv::Mat(), [&] { return context_->motion.flowImage.clone(); });
}

}  // namespace vqZazEruvedav
