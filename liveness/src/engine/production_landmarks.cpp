// The nine-point landmark detector of the module's own build of the face
// analysis code, loaded from the model built into it.

#include "engine/production_parts.h"
#include "physiognomy/keypoint_detector.h"
#include "sdm/embedded_model.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

class LandmarkDetector final : public ILandmarkDetector {
public:
    bool LoadBuiltInModel() override {
        return detector_.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0);
    }
    bool Detect(const cv::Mat& image, const cv::Rect& face) override {
        if (image.empty() || image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) return false;
        const cv::Mat pixels = image.isContinuous() ? image : image.clone();
        // The detector reads the pixels only.
        return detector_.DetProcForData(const_cast<unsigned char*>(pixels.data), pixels.cols, pixels.rows,
                                        pixels.channels(), face.x, face.y, face.width, face.height);
    }
    bool GetKeyPoints(std::vector<float>& points) override {
        int n = 0;
        if (!detector_.GetKeyPointsNum(n) || n <= 0) return false;
        points.assign(2 * static_cast<size_t>(n), 0.0f);
        float score = 0.0f;
        return detector_.GetKeyPoints(points.data(), score);
    }

private:
    sdm::IKeyPointDetector detector_;
};

}  // namespace

std::unique_ptr<ILandmarkDetector> MakeProductionLandmarkDetector() { return std::make_unique<LandmarkDetector>(); }

}  // namespace varnoq_frontend_detect_liveness_module
