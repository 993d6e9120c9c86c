// The module's own components behind the engine's interfaces.

#include <opencv2/imgproc.hpp>

#include "engine/engine_components.h"
#include "engine/production_parts.h"
#include "prism/image_liveness.h"
#include "prism/keypoint_aligner.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

class KeypointAligner final : public IKeypointAligner {
public:
    int Load(const std::string& path, bool gpu) override {
        // The gpu flag only picks DEVICE_GPU or DEVICE_CPU; the other arguments are fixed for
        // every load.
        return detector_.InitModelFile(path, 1, 1, gpu ? DEVICE_GPU : DEVICE_CPU);
    }
    int DetectAndAlign(const cv::Mat& bgr, const cv::Rect& face, std::vector<cv::Point2d>& points,
                       unsigned char* aligned, int side) override {
        using namespace VqTensorRTKeyPointDet;
        // The library gets a bare data pointer with one row step, so a non-continuous matrix is
        // cloned into one block first; a continuous one is used without a copy.
        const cv::Mat image = bgr.isContinuous() ? bgr : bgr.clone();
        // Rows, columns and step are passed by address as a batch of one image, so they are held
        // in locals here.
        const int rows = image.rows, cols = image.cols, step = static_cast<int>(image.step[0]);
        face_rect rect;
        rect.x = face.x;
        rect.y = face.y;
        rect.width = face.width;
        rect.height = face.height;
        std::vector<std::vector<face_keypoint>> keypoints;
        // Colour order 2: the network sees RGB; interleaved layout.
        const int code = detector_.DetAndAlignProcForData(image.data, 1, &rows, &cols, &step, {{rect}}, keypoints, 2,
                                                          0, aligned, side);
        // Points are cleared on every call and filled only when the call succeeds and a list came
        // back; since one rectangle is passed, only the first list is read.
        points.clear();
        if (code == 0 && !keypoints.empty())
            for (const face_keypoint& k : keypoints.front()) points.emplace_back(k.x, k.y);
        return code;
    }

private:
    VqTensorRTKeyPointDet::IVqKeyPointDetectionRT detector_;
};

// Forwards each call to one wrapper; the handle is always created with VQ_NIR_CAM_THREE_NETS and
// VQ_NIR_MODE_DEFAULT.
class NirLiveness final : public INirLiveness {
public:
    int CreateHandle() override {
        return nir_.CreateHandle(vqNirLiveness::VQ_NIR_CAM_THREE_NETS, vqNirLiveness::VQ_NIR_MODE_DEFAULT);
    }
    // The single model path becomes a one-element list, with an empty string as the second
    // argument.
    int LoadModels(const std::string& path, int device) override { return nir_.LoadModels({path}, "", device); }
    int PushFrame(vqNirLiveness::VqNirLivDetFaceInfo* colour, vqNirLiveness::VqNirLivDetFaceInfo* ir) override {
        return nir_.PushFrame(colour, ir);
    }
    int Predict(std::vector<vqNirLiveness::VqNirLivDetRstInfo>& results, int option) override {
        return nir_.Predict(results, option);
    }
    void FreeHandle() override { nir_.FreeHandle(); }

private:
    vqNirLiveness::VqNirLivDetWrapper nir_;
};

class SilentLiveness final : public ISilentLiveness {
public:
    int LoadModels(const std::string& path, int flags, int device) override {
        return silent_.LoadModels(path, flags, device);
    }
    int Predict(const cv::Mat& image, std::vector<float>& scores, int flags, const cv::Rect& face) override {
        // The attack type the library writes is dropped; only the scores and the return code reach
        // the caller.
        StillwardAttackType attack = SILENT_UNDECIDED;
        return silent_.Predict(image, attack, scores, flags, face);
    }

private:
    StillwardFrontend silent_;
};

// Each method forwards to one scorer, turning std::string paths into C strings where the library
// needs them.
class StructuredLight final : public IStructuredLight {
public:
    int LoadModelFromFile(const std::string& path) override { return scorer_.LoadModelFromFile(path.c_str()); }
    int SetThreshold(float depth, float ir, float depth3D) override { return scorer_.SetThreshold(depth, ir, depth3D); }
    float EvaluateDepth(const cv::Mat& depth, const cv::Rect& face) override { return scorer_.EvaluateDepth(depth, face); }
    float EvaluateIR(const cv::Mat& ir, const cv::Rect& face) override { return scorer_.EvaluateIR(ir, face); }
    float EvaluateDepth3D(const cv::Mat& depth, const cv::Rect& face) override {
        return scorer_.EvaluateDepth3D(depth, face);
    }
    std::string GetVersion() override { return scorer_.GetVersion(); }

private:
    ImageLivenessDll scorer_;
};

class Tracker final : public ITracker {
public:
    bool DoTracking(const cv::Mat& frame, const std::vector<cv::Rect>& faces, std::vector<TrackResult>& results,
                    std::vector<TrackEvent>& events) override {
        // The tracker compares colour; a grey frame is seen in grey BGR.
        cv::Mat bgr = frame;
        // The conversion writes a new matrix, so the caller's grey frame is not changed; any other
        // type is passed on as it is.
        if (frame.type() == CV_8UC1) cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        // On failure false is answered at once, with results and events as the tracker left them.
        if (!tracker_.DoTracking(bgr, faces, results, events)) return false;
        // The records of the detected faces come first; boxes that optical
        // flow followed alone are not faces of this frame.
        if (results.size() > faces.size()) results.resize(faces.size());
        return true;
    }

private:
    FaceTracker tracker_;
};

class Beauty final : public IFaceBeauty {
public:
    FaceBeautyParam Head() override { return beauty_.Param(); }
    // The library receives a pointer to the caller's record.
    int SetHead(const FaceBeautyParam& head) override { return beauty_.SetParam(&head); }
    int Process(const BeautyInput& input, BeautyOutput& output, int op) override {
        return FaceBeautyProcess(&beauty_, &input, &output, op);
    }

private:
    FaceBeauty beauty_;
};

// Each call builds a new, unloaded instance; the detector, analyser, landmark detector and
// recognizer come from the other production files, the rest are made here.
class Production final : public EngineComponentFactory {
public:
    std::unique_ptr<IFaceDetector> MakeDetector() override { return MakeProductionDetector(); }
    std::unique_ptr<IFaceAnalyser> MakeAnalyser() override { return MakeProductionAnalyser(); }
    std::unique_ptr<ILandmarkDetector> MakeLandmarkDetector() override { return MakeProductionLandmarkDetector(); }
    std::unique_ptr<IKeypointAligner> MakeKeypointAligner() override { return std::make_unique<KeypointAligner>(); }
    std::unique_ptr<IFaceRecognizer> MakeRecognizer(const RecognizerRequest& request, int* code) override {
        return MakeProductionRecognizer(request, code);
    }
    std::unique_ptr<INirLiveness> MakeNir() override { return std::make_unique<NirLiveness>(); }
    std::unique_ptr<ISilentLiveness> MakeSilent() override { return std::make_unique<SilentLiveness>(); }
    std::unique_ptr<IStructuredLight> MakeStructuredLight() override { return std::make_unique<StructuredLight>(); }
    std::unique_ptr<ITracker> MakeTracker() override { return std::make_unique<Tracker>(); }
    std::unique_ptr<IFaceBeauty> MakeBeauty() override { return std::make_unique<Beauty>(); }
    // The version is read through a static call, so no handle needs to exist.
    std::string NirVersion() override { return vqNirLiveness::VqNirLivDetWrapper::GetVersion(); }
};

}  // namespace

std::shared_ptr<EngineComponentFactory> ProductionComponents() { return std::make_shared<Production>(); }

}  // namespace varnoq_frontend_detect_liveness_module
