// The exported class: a thin shell over the liveness context. No exception
// leaves it: the image library's errors become a message and a neutral answer.
#include "gesture/LivingDetecDll.h"

#include <algorithm>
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
        std::printf("%s failed: %s\n", call, e.what());
    } catch (...) {
        std::printf("%s failed\n", call);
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

}  // namespace vqZazEruvedav
