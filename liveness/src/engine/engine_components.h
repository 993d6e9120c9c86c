#pragma once
// The narrow interfaces through which the liveness engine reaches every
// component it drives: the cascade face detectors, the face analysers, the
// two landmark detectors, the face-recognition handles, the three liveness
// front ends, the tracker and face beauty. Production wires the module's own
// builds of them (ProductionComponents); tests plug scripted fakes.
//
// None of the components locks itself: the engine serialises the calls on
// each component with a lock of its own.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/face_beauty.h"
#include "prism/face_tracker.h"
#include "prism/nir_liveness.h"
#include "prism/silent_liveness.h"

namespace varnoq_frontend_detect_liveness_module {

// Codes the engine reads from components.
enum ComponentCode {
    kDetectorOk = 0,
    kDetectorNoModel = 20305,     // the cascade answers this while no model is loaded
    kAnalyserOk = 26160200,
    kNirOk = 0,
    kSilentOk = 300,
    kRecogOk = 0,
    kBeautyOk = 26160000,
};

// Option bits of the face analysers.
enum AnalyserOption {
    kOptAge = 0x1,
    kOptGlass = 0x2,
    kOptGender = 0x4,
    kOptEmotion = 0x8,
    kOptHat = 0x10,
    kOptRace = 0x20,  // never asked: no race classification is offered
    kOptMask = 0x40,
    kOptConfidence = 0x80,
    kOptOcclusion = 0x100,
    kOptClarity = 0x200,
    kOptBrightness = 0x400,
    kOptPose = 0x800,
    kOptSkin = 0x1000,
    kOptEyesOpen = 0x2000,
    kOptMouthOpen = 0x4000,
    kOptPhotoQuality = 0x8000,
    kOptLandmark = 0x10000,
    kOptMotionBlur = 0x100000,
    kOptLandmarkOcclusion = 0x200000,
};

// The search settings of a cascade detector.
struct CascadeSettings {
    float threshold = -1.0f;  // last-stage score threshold
    int min_size = 30;
    int max_count = 1000;
    float scale_factor = 0.709f;
    float stride = 2.0f;
    int max_width = 4000;
    int max_height = 3000;
};

class IFaceDetector {
public:
    virtual ~IFaceDetector() = default;
    // 0 when the model folder loaded; device -1 is the CPU.
    virtual int LoadModel(const std::string& folder, int device) = 0;
    // 0, or kDetectorNoModel before a load.
    virtual int GetParam(CascadeSettings& settings) = 0;
    virtual int SetParam(const CascadeSettings& settings) = 0;
    // At most `capacity` faces, larger first; 0 on success.
    virtual int Detect(const cv::Mat& image, int capacity, std::vector<cv::Rect>& faces) = 0;
    // Faces found around the seed rectangles; 0 on success.
    virtual int DetectInRects(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& seeds,
                              std::vector<cv::Rect>& faces) = 0;
};

// What the engine reads of one analysed face. Defaults are those of a face
// no selected module measured.
struct FaceAnalysis {
    int age = -1;
    int emotion = -1;
    float occlusion = 0;
    float confidence = 0;
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float skin = 0;
    float left_eye_open = 0;
    float right_eye_open = 0;
    float mouth_open = 0;
    float clarity = 0;
    float brightness = 0;
    float facial_occlusion[4] = {0, 0, 0, 0};
    float motion_blur = 0;
    float hat = 0;
    float gender = 0;
    float procedure_mask = 0;
    float blackframe_glasses = 0;
    float sunglasses = 0;
};

class IFaceAnalyser {
public:
    virtual ~IFaceAnalyser() = default;
    // Adds the sub-models of `options`; kAnalyserOk on success.
    virtual int Load(const std::string& path, int options, int device) = 0;
    // One result per face; kAnalyserOk on success.
    virtual int Analyze(const cv::Mat& image, const std::vector<cv::Rect>& faces, int options,
                        std::vector<FaceAnalysis>& results) = 0;
};

// The nine-point landmark detector with the model built into the module.
class ILandmarkDetector {
public:
    virtual ~ILandmarkDetector() = default;
    virtual bool LoadBuiltInModel() = 0;
    virtual bool Detect(const cv::Mat& image, const cv::Rect& face) = 0;
    // The points of the last detection: the x values, then the y values.
    virtual bool GetKeyPoints(std::vector<float>& points) = 0;
};

// The five-point landmark detector and aligner.
class IKeypointAligner {
public:
    virtual ~IKeypointAligner() = default;
    // 0 when the model loaded.
    virtual int Load(const std::string& path, bool gpu) = 0;
    // Five key points of the face in the 8-bit BGR image and the aligned
    // face (side x side x 3 bytes) into `aligned`; 0 on success.
    virtual int DetectAndAlign(const cv::Mat& bgr, const cv::Rect& face, std::vector<cv::Point2d>& points,
                               unsigned char* aligned, int side) = 0;
};

// One face-recognition handle. Features are byte rows.
class IFaceRecognizer {
public:
    virtual ~IFaceRecognizer() = default;
    // Bytes of one feature row.
    virtual int FeatureLength() = 0;
    // Features of `count` images back to back; *bytes is the room on entry
    // and one row's size on success. kRecogOk on success.
    virtual int Feature(const unsigned char* images, int count, int width, int height, int channels, void* out,
                        unsigned* bytes) = 0;
    virtual int MatchScore(const void* a, unsigned bytesA, int rowsA, const void* b, unsigned bytesB, int rowsB,
                           float* scores) = 0;
};

struct RecognizerRequest {
    std::string config_path;
    int pattern = 0;
    std::vector<int> cpu_ids;  // empty: none
    int thread_count = 1;      // negative: the GPU
};

class INirLiveness {
public:
    virtual ~INirLiveness() = default;
    virtual int CreateHandle() = 0;
    virtual int LoadModels(const std::string& path, int device) = 0;
    virtual int PushFrame(vqNirLiveness::VqNirLivDetFaceInfo* colour, vqNirLiveness::VqNirLivDetFaceInfo* ir) = 0;
    virtual int Predict(std::vector<vqNirLiveness::VqNirLivDetRstInfo>& results, int option) = 0;
    virtual void FreeHandle() = 0;
};

class ISilentLiveness {
public:
    virtual ~ISilentLiveness() = default;
    virtual int LoadModels(const std::string& path, int flags, int device) = 0;
    // scores: three entries, one per sub-model (bit 1, 2, 4).
    virtual int Predict(const cv::Mat& image, std::vector<float>& scores, int flags, const cv::Rect& face) = 0;
};

class IStructuredLight {
public:
    virtual ~IStructuredLight() = default;
    virtual int LoadModelFromFile(const std::string& path) = 0;
    virtual int SetThreshold(float depth, float ir, float depth3D) = 0;
    virtual float EvaluateDepth(const cv::Mat& depth, const cv::Rect& face) = 0;
    virtual float EvaluateIR(const cv::Mat& ir, const cv::Rect& face) = 0;
    virtual float EvaluateDepth3D(const cv::Mat& depth, const cv::Rect& face) = 0;
    virtual std::string GetVersion() = 0;
};

class ITracker {
public:
    virtual ~ITracker() = default;
    virtual bool DoTracking(const cv::Mat& frame, const std::vector<cv::Rect>& faces,
                            std::vector<TrackResult>& results, std::vector<TrackEvent>& events) = 0;
};

class IFaceBeauty {
public:
    virtual ~IFaceBeauty() = default;
    virtual FaceBeautyParam Head() = 0;
    // 0 when the head was taken.
    virtual int SetHead(const FaceBeautyParam& head) = 0;
    virtual int Process(const BeautyInput& input, BeautyOutput& output, int op) = 0;
};

// Makes the components. A null answer is a component that could not be
// made: the engine's load of it then fails with that component's code.
class EngineComponentFactory {
public:
    virtual ~EngineComponentFactory() = default;
    virtual std::unique_ptr<IFaceDetector> MakeDetector() = 0;
    virtual std::unique_ptr<IFaceAnalyser> MakeAnalyser() = 0;
    virtual std::unique_ptr<ILandmarkDetector> MakeLandmarkDetector() = 0;
    virtual std::unique_ptr<IKeypointAligner> MakeKeypointAligner() = 0;
    // *code: kRecogOk, or the library's failure code (the answer is then null).
    virtual std::unique_ptr<IFaceRecognizer> MakeRecognizer(const RecognizerRequest& request, int* code) = 0;
    virtual std::unique_ptr<INirLiveness> MakeNir() = 0;
    virtual std::unique_ptr<ISilentLiveness> MakeSilent() = 0;
    virtual std::unique_ptr<IStructuredLight> MakeStructuredLight() = 0;
    virtual std::unique_ptr<ITracker> MakeTracker() = 0;
    virtual std::unique_ptr<IFaceBeauty> MakeBeauty() = 0;
    // The near-infrared component's process-wide version text.
    virtual std::string NirVersion() = 0;
};

// The module's own components.
std::shared_ptr<EngineComponentFactory> ProductionComponents();

}  // namespace varnoq_frontend_detect_liveness_module
