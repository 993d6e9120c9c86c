// ActionLiveness over the action-liveness class of the system.
#include "parts.h"

namespace tracer {
namespace {

using vqZazEruvedav::LivingDetecDll;

// Passes each ActionLiveness call straight to its own LivingDetecDll, converting only the stage
// number to LIVENESS_TYPE; it is reachable only through MakeGestureLiveness.
class GestureLiveness final : public ActionLiveness {
public:
    std::string GetVersion() override { return dll_.GetVersion(); }
    int LoadModelFromFile(const char* path, int modelFlags) override { return dll_.LoadModelFromFile(path, modelFlags); }
    void SetConfig(const vqZazEruvedav::LivenessConfig& config) override { dll_.SetConfig(config); }
    void SetLogging(bool on) override { dll_.SetLogging(on); }
    void InitStage(int stage) override { dll_.InitStage(static_cast<vqZazEruvedav::LIVENESS_TYPE>(stage)); }
    void PushFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                   const vqZazEruvedav::FaceResult& quality, double time, int lightR, int lightG, int lightB,
                   float lightValue) override {
        dll_.PushFrame(img, face, keyPoints, quality, time, lightR, lightG, lightB, lightValue);
    }
    float GetBestImgScore() override { return dll_.GetBestImgScore(); }
    int GetResult() override { return dll_.GetResult(); }
    std::string GetLogLine() override { return dll_.GetLogLine(); }
    int VerifyImg(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                  vqZazEruvedav::LivenessAttackScores* scores) override {
        // Image header, rectangle and points are copied into locals, so nothing the call does to
        // them reaches the caller's rectangle or points; the cv::Mat copy still shares pixels with
        // img. scores is dereferenced and must not be null.
        cv::Mat image = img;
        cv::Rect rect = face;
        std::vector<float> points = keyPoints;
        return dll_.VerifyImg(image, rect, points, *scores);
    }
    std::vector<vqZazEruvedav::ImageFrame> GetImageSample() override { return dll_.GetImageSample(); }
    int VerifyBestImg() override { return dll_.VerifyBestImg(); }
    vqZazEruvedav::LivenessAttackScores GetAttackScore() override { return dll_.GetAttackScore(); }
    float GetTwoFaceSimilarity(const cv::Mat& imageA, const cv::Mat& imageB, const cv::Rect& faceA,
                               const cv::Rect& faceB) override {
        return dll_.GetTwoFaceSimilarity(imageA, imageB, faceA, faceB);
    }
    void Reset() override { dll_.Reset(); }

private:
    // Each adapter owns its own LivingDetecDll, so two trackers built from separate adapters do
    // not share it.
    LivingDetecDll dll_;
};

}  // namespace

// Each call returns a fresh adapter owned by the caller.
std::unique_ptr<ActionLiveness> MakeGestureLiveness() { return std::make_unique<GestureLiveness>(); }

}  // namespace tracer
