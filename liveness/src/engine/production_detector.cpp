// The cascade face detector of the module's own build of the face detector.

#include <algorithm>

#include "engine/production_parts.h"
#include "spotter/CascadeDetector.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Wraps one cascade detector; GetParam and SetParam copy the same seven fields between
// CascadeSettings and the library's CascadeParam.
class FaceDetector final : public IFaceDetector {
public:
    int LoadModel(const std::string& folder, int device) override { return detector_.LoadModel(folder.c_str(), device); }
    int GetParam(CascadeSettings& settings) override {
        SPOTTER_NAMESPACE::CascadeParam p;
        const int code = detector_.GetParam(p);
        // On a failing read settings is left untouched.
        if (code != DET_DL_OK) return code;
        settings.threshold = p.threshold;
        settings.min_size = p.min_size;
        settings.max_count = p.max_count;
        settings.scale_factor = p.scale_factor;
        settings.stride = p.stride;
        settings.max_width = p.max_width;
        settings.max_height = p.max_height;
        return DET_DL_OK;
    }
    int SetParam(const CascadeSettings& settings) override {
        SPOTTER_NAMESPACE::CascadeParam p;
        p.threshold = settings.threshold;
        p.min_size = settings.min_size;
        p.max_count = settings.max_count;
        p.scale_factor = settings.scale_factor;
        p.stride = settings.stride;
        p.max_width = settings.max_width;
        p.max_height = settings.max_height;
        return detector_.SetParam(p);
    }
    int Detect(const cv::Mat& image, int capacity, std::vector<cv::Rect>& faces) override {
        // The buffer is sized to capacity and count carries that room in; the library writes the
        // faces and the number found. For example, a capacity of 10 with 3 faces found leaves
        // faces at size 3. A capacity of zero or less passes a null pointer.
        faces.assign(static_cast<size_t>(std::max(0, capacity)), cv::Rect());
        int count = capacity;
        const int code = detector_.DoDetection(image, faces.empty() ? nullptr : faces.data(), count);
        // On any failure faces is emptied, whatever count holds.
        faces.resize(code == DET_DL_OK ? static_cast<size_t>(std::max(0, count)) : 0);
        return code;
    }
    int DetectInRects(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& seeds,
                      std::vector<cv::Rect>& faces) override {
        faces.assign(static_cast<size_t>(std::max(0, capacity)), cv::Rect());
        int count = capacity;
        // The same buffer handling as Detect, with the search confined to the seed rectangles.
        const int code = detector_.DoDetectionInRects(image, faces.empty() ? nullptr : faces.data(), count, seeds);
        faces.resize(code == DET_DL_OK ? static_cast<size_t>(std::max(0, count)) : 0);
        return code;
    }

private:
    SPOTTER_NAMESPACE::CascadeDetector detector_;
};

}  // namespace

std::unique_ptr<IFaceDetector> MakeProductionDetector() { return std::make_unique<FaceDetector>(); }

}  // namespace varnoq_frontend_detect_liveness_module
