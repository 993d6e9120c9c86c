#pragma once
// CLivenessEngine: the algorithm engine behind a detector handle. It reads
// the configuration, loads every model and service handle, and offers the
// per-frame operations the pipeline stages call: detection and quality,
// liveness scores and the verdict, recognition features and beautification.
//
// Threads: the handle creates the engine, calls InitModel once, then the
// stages may call the per-frame operations from up to three threads (the
// pipeline, colour and enhance workers) while the caller's thread runs
// feature extraction and single-image detection. Each component has a lock
// of its own, taken around every call on it (so stage 1 and stage 3 never
// enter one analyser at once); the key-point lock guards the nine-point
// detector and the face-crop normaliser, the alignment lock the five-point
// aligner. The enhance worker hands its probe feature to the decision as a
// finished copy under the gallery lock. The per-frame operations get their
// parameter record from the caller; SetParam, which may run beside them,
// swaps the engine's own record under its lock and hands the beautification
// head on under the beauty object's lock. InitModel and Release rely on the
// handle to keep the stages out while they run. Locks are never nested,
// except that a component lock may be taken while the key-point or
// alignment lock is held.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/engine_components.h"
#include "engine/engine_config.h"
#include "engine/engine_files.h"
#include "engine/frame_records.h"
#include "prism/crop_align.h"
#include "prism/liveness_records.h"

namespace varnoq_frontend_detect_liveness_module {

// A component and the lock every call on it takes.
template <typename T>
struct Guarded {
    std::mutex lock;
    std::unique_ptr<T> object;
};

class CLivenessEngine {
public:
    // Builds every member with its construction value and makes the
    // components that live as long as the engine; opens nothing.
    explicit CLivenessEngine(std::shared_ptr<EngineComponentFactory> components = ProductionComponents());
    ~CLivenessEngine();
    CLivenessEngine(const CLivenessEngine&) = delete;
    CLivenessEngine& operator=(const CLivenessEngine&) = delete;

    // Set by the handle before InitModel; only written to the parameter log.
    void SetMultiThread(bool on) { multi_thread_ = on; }

    // ---------------------------------------------------- configuration
    // Reads the configuration, starts the logs and loads the models of
    // liveness_mode (0 to 3). face_detect_file is a folder holding the
    // cascade folder "faceDetector3_27_syn" and "VQR_Config3.0_1_1.xml";
    // face_liveness_file and face_recog_file may be null. The first
    // failure answers its code and leaves what was loaded in place.
    int InitModel(int model_mode, int liveness_mode, const char* config_file, const char* face_detect_file,
                  const char* face_keypoint_detect_file, const char* face_quality_file,
                  const char* face_liveness_file, const char* face_recog_file);
    // Logs, validates and stores the record, and hands the beautification
    // head on when both the configuration and the record switch it on.
    int SetParam(const DetectorParam& param);
    // A snapshot of the current record.
    DetectorParam Param() const;
    // "PrismKit Version: ...", with the near-infrared and structured-light
    // components' versions; callers copy at most their own buffer's size.
    std::string GetVersionText();
    // Frees the service handles, the beauty object and the gallery, closes
    // the logs; LIVENESS_OK.
    int Release();

    const EngineConfig& Config() const { return config_; }
    int LivenessMode() const { return liveness_mode_; }
    // Bytes of one recognition feature; -1 without the recognition handle.
    int RecognitionFeatureLength();
    LogFile& ScoreLog() { return score_log_; }
    LogFile& TimeLog() { return time_log_; }
    LogFile& ParamLog() { return param_log_; }

    // -------------------------------------------- detection and quality
    // The per-frame operations below that weigh a face against the
    // parameters take the record the frame is worked with as `param`, in
    // detection-image pixels (ToDetectionUnits): a stage reads the
    // parameters once per frame and hands every operation that one record,
    // whatever the caller sets meanwhile. They never read the engine's own
    // record, which only SetParam writes.
    // The synchronous detection of a single image: *count is the room in
    // rects on entry, the number of faces on return (-1 when detection
    // failed).
    int DetectFaceAlone(int* count, DetectFaceRect* rects, const cv::Mat& image);
    // Colour detection on the detection image, regional (around the
    // previous faces) on four frames out of five; then the nearest face by
    // depth, the confidence and region filters and tracking.
    int DoDetection(int* count, std::vector<cv::Rect>& faces, std::vector<cv::Rect>& previous, std::vector<int>& ids,
                    std::vector<FaceQualityRecord>& quality, cv::Mat colour, cv::Mat depth, const DetectorParam& param);
    // Infrared detection after the colour faces are known; ids receives one
    // integer per infrared face.
    int DoDetectionIr(int* count, std::vector<cv::Rect>& faces, std::vector<FaceQualityRecord>& quality,
                      std::vector<int>& ids, std::vector<cv::Rect> colour_faces, cv::Mat ir,
                      const DetectorParam& param);
    // Nine landmarks of faces[0] and the aligned 128 x 128 crop.
    int KeypointNormal(cv::Mat image, const std::vector<cv::Rect>& faces, std::vector<std::vector<float>>& landmarks,
                       std::vector<cv::Mat>& crops);
    // Five key points (x0..x4, y0..y4) and the aligned 128 x 128 face.
    int KeypointAlign(std::vector<float>& points, cv::Mat& aligned, cv::Mat image, cv::Rect face);
    int GetQuality4Liveness(std::vector<cv::Rect> faces, std::vector<cv::Mat> crops,
                            std::vector<FaceQualityRecord>& quality, std::vector<int>& codes, float scale,
                            cv::Mat image, const DetectorParam& param);
    int DoQualityDepth(std::vector<cv::Rect> faces, std::vector<FaceQualityRecord>& quality, std::vector<int>& codes,
                       cv::Mat depth, const DetectorParam& param);
    static bool RectOutsideImage(const cv::Rect& rect, const cv::Mat& image);
    int DetectionFrameCounter() const { return frame_counter_; }

    // ------------------------------------------ liveness scores and verdict
    int GetAttResult(EngineFrame& colour, const DetectorParam& param);
    int GetNirResult(EngineFrame& colour, EngineFrame& ir);
    int GetStrlResult(EngineFrame& colour, EngineFrame& ir, EngineFrame& depth, const DetectorParam& param);
    int EnhanceLiveness(EngineFrame& ir);
    int DecideLiveness(EngineFrame& colour, EngineFrame* ir, EngineFrame* depth,
                       std::vector<FaceLivenessResult>& results, const DetectorParam& param);
    static bool LowerBandBlank(const cv::Mat& image);
    static bool RightBandBlank(const cv::Mat& image);

    // ------------------------------------------------ features and beauty
    // The feature of an aligned face into the caller's buffer; *length is
    // the room in bytes on entry and one feature's bytes on success.
    int FaceFeature(const cv::Mat* face, void* feature, int* length, int type);
    int CompareFeature(const void* a, int length_a, int count_a, const void* b, int length_b, int count_b,
                       float* score);
    int GetFaceBeauty(cv::Mat* output, std::vector<cv::Rect> faces, std::vector<std::vector<float>> landmarks,
                      const cv::Mat& image, const DetectorParam& param);

private:
    using Clock = std::chrono::steady_clock;
    static long long ElapsedMs(Clock::time_point start);

    // The device for a switch: the GPU it asks for runs on the CPU (-1),
    // which is said once.
    int Device(int device_switch);
    // The folder of the logs and saved frames: save_path, or the working
    // directory when it is empty.
    std::string SaveFolder() const;
    int LoadRecognizers(const char* face_recog_file, const std::string& enhance_config);
    int LoadDetectors(const std::string& cascade_folder);
    int LoadAnalysers(const char* face_quality_file);
    int LoadLivenessModels(const char* face_liveness_file);
    void WriteInitLog(int model_mode, const char* config_file, const char* face_detect_file,
                      const char* face_keypoint_detect_file, const char* face_quality_file,
                      const char* face_liveness_file, const char* face_recog_file);
    // One line, on standard error and in the parameter log (when it is
    // open), naming what of the configuration was refused and why.
    void WriteRefusal(const char* config_file, const ConfigRefusal& refusal);
    // One line, on standard error and in the parameter log, naming the
    // thresholds of this liveness mode that the configuration leaves out.
    void WarnMissingThresholds(const char* config_file);

    int Analyze(Guarded<IFaceAnalyser>& analyser, const cv::Mat& image, const cv::Rect& face, int options,
                FaceAnalysis& out);
    // Pairs each colour face with the infrared face that overlaps it most
    // and rebuilds the infrared lists in colour order.
    static void PairInfrared(const EngineFrame& colour, EngineFrame& ir);
    // The enhance cross-check of one face of the decision; may replace the
    // face's infrared score.
    int EnhanceStep(EngineFrame& colour, EngineFrame& ir, size_t face);
    // The feature of an aligned face through the enhance handle.
    int EnhanceFeature(const cv::Mat& aligned, std::vector<unsigned char>& feature);
    void SaveFrameImages(const EngineFrame& colour, const EngineFrame* ir, const EngineFrame* depth, long timestamp,
                         int quality_code, int liveness_code);

    std::shared_ptr<EngineComponentFactory> factory_;

    LogFile score_log_;
    LogFile time_log_;
    LogFile param_log_;

    std::atomic<bool> multi_thread_{false};
    mutable std::mutex param_lock_;
    DetectorParam param_;
    int liveness_mode_ = 0;
    EngineConfig config_;
    std::once_flag gpu_said_;

    // Enhance gallery. The probe buffers and their flag are written by the
    // enhance worker under gallery_lock_; the running mean, the count, the
    // mean score and the valid flag belong to the decision.
    std::mutex gallery_lock_;
    int gallery_length_ = 0;  // bytes of one feature
    std::vector<unsigned char> probe_;
    std::vector<unsigned char> probe_copy_;
    bool probe_ready_ = false;
    std::vector<float> gallery_mean_;
    int gallery_count_ = 0;
    float gallery_ir_mean_ = 0.0f;
    bool gallery_valid_ = false;

    std::mutex keypoint_lock_;  // the nine-point detector and the face-crop normaliser
    std::mutex align_lock_;     // the five-point aligner and align_bgr_
    // Three-channel forms of one-channel frames, kept from frame to frame:
    // the aligner's (under align_lock_) and the infrared detection's (stage
    // 3 alone runs it).
    cv::Mat align_bgr_;
    cv::Mat ir_bgr_;

    Guarded<IFaceDetector> colour_detector_;
    Guarded<IFaceDetector> alone_detector_;
    Guarded<IFaceDetector> ir_detector_;
    std::unique_ptr<IKeypointAligner> aligner_;
    std::unique_ptr<ILandmarkDetector> landmarks_;
    CropAlignConfig crop_config_;
    FaceCropAligner cropper_;
    Guarded<IFaceAnalyser> quality_analyser_;
    Guarded<IFaceAnalyser> confidence_analyser_;
    Guarded<IFaceAnalyser> brightness_analyser_;
    Guarded<ITracker> tracker_;
    Guarded<IFaceBeauty> beauty_;
    FaceBeautyParam beauty_head_;
    Guarded<IFaceRecognizer> recognizer_;
    Guarded<IFaceRecognizer> enhance_recognizer_;
    Guarded<ISilentLiveness> silent_;
    Guarded<INirLiveness> nir_;
    Guarded<IStructuredLight> structured_;

    std::atomic<int> frame_counter_{0};
    std::atomic<int> last_colour_width_{0};
};

}  // namespace varnoq_frontend_detect_liveness_module
