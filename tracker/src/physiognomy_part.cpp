// FaceAnalyser over the system's face analysis class.
#include <algorithm>
#include <utility>
#include <vector>

#include "parts.h"
#include "physiognomy/Physiognomy.h"

namespace tracer {
namespace {

// Adapts the analysis library to FaceAnalyser: each call analyses one face and copies the
// library's first result into the tracker's FaceAnalysis field by field.
class PhysiognomyAnalyser final : public FaceAnalyser {
public:
    int LoadModelFromFile(const char* path, int options, int device) override {
        return physiognomy_.LoadModelFromFile(path, options, device);
    }
    int AnalyzeFace(const cv::Mat& image, const cv::Rect& face, int options, FaceAnalysis* out) override {
        // The library takes a batch of image and rectangle pairs; a batch of one makes the front
        // of the result list the face asked for.
        const std::vector<std::pair<cv::Mat, cv::Rect_<int>>> pairs{{image, face}};
        std::vector<vqPhysiognomyResults_t> results;
        const int rc = physiognomy_.AnalyzeFace(pairs, options, true, &results);
        // A failure code from the library is passed through unchanged, and a success with no
        // results becomes kAnalysisFailed, so a caller never reads an unfilled result on success.
        if (rc != kAnalysisOk) return rc;
        if (results.empty()) return kAnalysisFailed;
        const vqPhysiognomyResults_t& r = results.front();
        out->faceConfidence = r.faceConfidence;
        out->motionBlur = r.motionBlur;
        out->brightness = r.brightness;
        out->yaw = r.yaw;
        out->pitch = r.pitch;
        out->roll = r.roll;
        out->mouthOpening = r.mouthOpen;
        out->leftEyeOpening = r.eyeOpen;
        out->rightEyeOpening = r.eyeOpenMirrored;
        out->glass = r.glass;
        out->skin = r.skin;
        out->mask = r.procedureMaskScore;
        out->occlusion = r.occlusion;
        // Copies the library's landmark scores into extra, which the tracker declares five values
        // long.
        std::copy(std::begin(r.landmarkScores), std::end(r.landmarkScores), out->extra);
        out->landmarks = r.keyPoints;
        return rc;
    }
    std::string SdkVersion() override { return physiognomy_.GetSDKVers(); }

private:
    vqPhysiognomy::Physiognomy physiognomy_;
};

}  // namespace

// The caller owns the analyser; the library object inside it is created with it.
std::unique_ptr<FaceAnalyser> MakePhysiognomyAnalyser() { return std::make_unique<PhysiognomyAnalyser>(); }

}  // namespace tracer
