// The face analysers of the module's own build of the face analysis code.

#include "engine/production_parts.h"
#include "physiognomy/Physiognomy.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Copies one result record of the analysis library into the engine's FaceAnalysis field by field,
// so the rest of the engine never sees the library's type; note that the left eye takes eyeOpen
// and the right eye takes eyeOpenMirrored.
FaceAnalysis FromRecord(const vqPhysiognomyResults_t& r) {
    FaceAnalysis a;
    a.age = r.age;
    a.emotion = r.emotion;
    a.occlusion = r.occlusion;
    a.confidence = r.faceConfidence;
    a.yaw = r.yaw;
    a.pitch = r.pitch;
    a.roll = r.roll;
    a.skin = r.skin;
    a.left_eye_open = r.eyeOpen;
    a.right_eye_open = r.eyeOpenMirrored;
    a.mouth_open = r.mouthOpen;
    a.clarity = r.clarity;
    a.brightness = r.brightness;
    // The facial-occlusion scores are the first four heads of the landmark
    // network.
    for (int k = 0; k < 4; ++k) a.facial_occlusion[k] = r.landmarkScores[k];
    a.motion_blur = r.motionBlur;
    a.hat = r.hatScore;
    a.gender = r.genderScore;
    a.procedure_mask = r.procedureMaskScore;
    a.blackframe_glasses = r.glassScore;
    a.sunglasses = r.sunglassScore;
    return a;
}

// Owns one analysis instance; Load hands path, options and device straight to it and answers the
// library's own code.
class Analyser final : public IFaceAnalyser {
public:
    int Load(const std::string& path, int options, int device) override {
        return analyser_.LoadModelFromFile(path.c_str(), options, device);
    }
    int Analyze(const cv::Mat& image, const std::vector<cv::Rect>& faces, int options,
                std::vector<FaceAnalysis>& results) override {
        std::vector<vqPhysiognomyResults_t> records;
        const int code = analyser_.AnalyzeFace(image, faces, options, true, &records);
        // On failure results is returned untouched, so entries from an earlier call stay in it;
        // only on success is it cleared and refilled with one entry per library record, in the
        // library's order.
        if (code != VQ_PHYSIOGNOMY_SUCCESS) return code;
        results.clear();
        for (const vqPhysiognomyResults_t& r : records) results.push_back(FromRecord(r));
        return code;
    }

private:
    vqPhysiognomy::Physiognomy analyser_;
};

}  // namespace

std::unique_ptr<IFaceAnalyser> MakeProductionAnalyser() { return std::make_unique<Analyser>(); }

}  // namespace varnoq_frontend_detect_liveness_module
