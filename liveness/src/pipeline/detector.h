#pragma once
// CFaceDetectLiveness: the object behind a detector handle of the C
// interface. It owns the engine, the copy slots the pushes fill, the image
// pool the stages take a frame's pixels from, the queues the stages hand
// frames through and up to three workers (pipeline, colour, enhance).
//
// A frame is converted once, straight from its slot, into pixels lent by the
// pool; the stages then pass that record on (queues share its pixels) and
// copy pixels only for the callbacks and for the enhance worker, which gets
// a record of its own so that no pixels are shared between threads.
//
// Locks, outermost first: the interface lock (release, parameters, pushes),
// the stage-1 lock (stage 1 for its whole run), the progress lock (the
// waits of stages 3 and 4), the parameter gate (the cached record, the
// liveness switch and the frame set's reading, held only for short swaps
// and readings, never while a callback runs), then the leaves: a slot's
// lock (held while its frame is converted), the worker locks, the callback
// lock, the faces lock, the oversize lock, each queue's own and the pool's.
// The crop, feature and detect locks each guard one synchronous call; of
// this object's locks only the oversize lock is taken inside them.
//
// A frame's parameters are read once, by stage 1 as it takes the colour
// frame (TakeSettings), and travel in the frame's records
// (FrameBundle::settings) through stages 3 and 4 and the enhance step;
// stage 2 converts the infrared and depth frames of a frame set under the
// reading of its colour frame (an infrared frame pushed alone before its
// colour frame gets a reading of its own, and stage 3 cuts it again should
// its colour frame's ask for the other cut). Every stage hands the engine's operations
// that record in the frame's detection pixels, so a parameter change
// applies from the next frame on, never to one under way. What a later
// stage must know of an earlier one's choice travels in the record too
// (FrameBundle::beautified). The callbacks are read where they are called,
// so one the caller has cleared is not called afterwards.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_components.h"
#include "engine/image_convert.h"
#include "engine/image_pool.h"
#include "engine/liveness_engine.h"
#include "pipeline/frame_queue.h"
#include "prism/prism_api.h"

namespace varnoq_frontend_detect_liveness_module {

enum SlotKind { kColourSlot = 0, kIrSlot = 1, kDepthSlot = 2, kDetectSlot = 3, kSlotCount = 4 };

enum QueueId {
    kColourToScoring = 0,
    kIrToScoring,
    kDepthToScoring,
    kColourToDecision,
    kIrToDecision,
    kIrToEnhance,
    kDepthToDecision,
    kQueueCount
};

// Makes the engines of detectors created from now on (the production
// components when null); what the tests plug their fakes in with.
void SetDetectorComponents(std::shared_ptr<EngineComponentFactory> components);
std::shared_ptr<EngineComponentFactory> DetectorComponents();

class CFaceDetectLiveness {
public:
    CFaceDetectLiveness();
    ~CFaceDetectLiveness();
    CFaceDetectLiveness(const CFaceDetectLiveness&) = delete;
    CFaceDetectLiveness& operator=(const CFaceDetectLiveness&) = delete;

    // The creation steps after the handle exists; LIVENESS_OK leaves the
    // handle usable, anything else leaves it released.
    int Create(int model_mode, int liveness_mode, const char* config_file, const char* face_detect_file,
               const char* face_keypoint_detect_file, const char* face_quality_file, const char* face_liveness_file,
               const char* face_recog_file, bool multi_thread,
               std::shared_ptr<EngineComponentFactory> components);
    // Stops and joins the workers, then frees the engine, the queues and
    // the slots under the interface lock. Safe to call twice.
    void Shutdown();
    bool Usable() const { return state_.load() == LIVENESS_OK; }
    // New calls are refused from here on.
    void MarkUnusable() { state_ = LIVENESS_ERR_TIMESTAMP; }
    // Raises the stop flags and wakes every worker and every waiting stage.
    void RaiseStopFlags();

    // ------------------------------------------------ the interface
    void SetFaceDetectCallback(FaceDetectCallback callback, void* user);
    void SetLivenessDetectCallback(LivenessDetectCallback callback, void* user);
    int GetDetectorParam(DetectorParam* param);
    int SetDetectorParam(const DetectorParam* param);
    int DataTransform(const DetectorImage* source, DetectorImage* target);
    int CaptureFace(const DetectorImage* frame, int x, int y, int width, int height, DetectorImage* face_image,
                    float scale);
    int GetRecogFeatureLength(int* length);
    int GetFaceRecogFeature(const DetectorImage* image, int x, int y, int width, int height, int feature_type,
                            bool crop_only, RecogFeatureInfo* out);
    int ComputeRecogSimilarity(const void* a, int length_a, int count_a, const void* b, int length_b, int count_b,
                               float* scores);
    int PushFrameImage(const DetectorImage* image, int image_type);
    int PushFrameImageAll(const DetectorImage* colour, const DetectorImage* ir, const DetectorImage* depth);
    int FaceDetect(const DetectorImage* image, DetectFaceRect* rects, int* count);
    void Trace(const char* text);

    // True on the thread inside a callback of this handle, or inside a push
    // of it (where the interface lock is held).
    bool InCallbackThread() const;
    bool HoldsInterfaceLock() const;

    // ------------------------------------------------ the stages
    // Stage 1 serves the colour slot (frame sets) or the detection-only
    // slot; the caller says which.
    bool TransDetBeautyThread(int slot);
    bool TransIRDepth();
    bool ColorIrQualityLivenessFunT();
    bool LivenessDecisionMakeingFunT();
    bool EnhanceStep();

    // ------------------------------------------------ inspection
    int PushMode() const { return push_mode_; }
    bool TimestampRestart() const { return timestamp_restart_.load(); }
    std::vector<int32_t> QueueTimestamps(QueueId id) const { return queues_[id].Timestamps(); }
    bool WorkerStarted(int index) const { return thread_started_[index]; }
    // Waits until the workers hold no frame; false after ms.
    bool WaitIdle(int ms);
    // Limits of the waits of stages 3 and 4 (5000 ms each).
    void SetWaitLimitMs(int ms) { wait_limit_ms_ = ms; }
    int FeatureLength() const { return feature_length_; }
    bool LivenessSwitch() const { return liveness_switch_.load(); }
    const ImagePool& Pool() const { return pool_; }

private:
    using Clock = std::chrono::steady_clock;
    static long long Ms(Clock::time_point since);

    void StartWorkers();
    void StopWorkers();
    void PipelineThreadProc();
    void ColorThreadProc();
    void EnhanceThreadProc();
    void WakeEnhance();
    void NotifyProgress();

    // Converts the frame waiting in a slot straight from the slot's buffer,
    // under the slot's lock; clear takes the frame out of the slot (present
    // flag off, timestamp -1), whether or not it converts. With log_times
    // the copy and conversion lines go to the timing log.
    bool ConvertSlot(int slot, bool clear, bool log_times, FrameBundle& out, bool liveness_switch,
                     bool share_working);
    void ClearSlot(int slot);
    bool SlotPresent(int slot);
    int32_t SlotTimestamp(int slot);
    void UpdateTimestampRestart(int32_t timestamp);
    // `call` names the push in the line that explains a refusal.
    int CopyIntoSlot(const char* call, int slot, const DetectorImage* image);
    // max_image_height x max_image_width of the configuration the engine
    // read: the most pixels of a slot's frame and of an encoded picture.
    long long MaxPixels() const;
    // ConvertImage within the configured largest image, for the calls that
    // convert the caller's image themselves.
    int ConvertCallers(const char* call, const DetectorImage& image, cv::Mat& out);
    // A line naming an encoded image refused for its size and the largest
    // image the configuration takes: on standard error, and in the
    // parameter log with save_log. Written for the first such image of the
    // handle and again only for one of another size.
    void ReportOversize(const char* call, const OversizeImage& oversize);
    // The pushes' work once the interface lock is held.
    int PushAllLocked(const DetectorImage* colour, const DetectorImage* ir, const DetectorImage* depth);
    int PushOneLocked(const DetectorImage* image, int image_type);
    void HandOverPipeline();
    void HandOverDetection();
    void RunStages(bool stage1, bool rest);

    // The cached record and the liveness switch, read together.
    FrameSettings TakeSettings();
    // The reading a frame set's infrared and depth frames of `timestamp`
    // are converted under: their colour frame's, once stage 1 has taken
    // that frame, else a reading of their own.
    FrameSettings FrameSetSettings(int32_t timestamp);
    struct Callbacks {
        FaceDetectCallback detect_callback = nullptr;
        void* detect_user = nullptr;
        LivenessDetectCallback liveness_callback = nullptr;
        void* liveness_user = nullptr;
    };
    Callbacks TakeCallbacks();
    LogFile* TimeLog();
    LogFile* ParamLog();
    void FillFaces(const FrameBundle& record, std::vector<DetectFaceInfo>& infos, bool full_quality);

    std::unique_ptr<CLivenessEngine> engine_;
    int liveness_mode_ = 0;
    DetectorParam cached_{};
    FaceDetectCallback detect_callback_ = nullptr;
    LivenessDetectCallback liveness_callback_ = nullptr;
    void* detect_user_ = nullptr;
    void* liveness_user_ = nullptr;
    bool multi_thread_ = false;
    bool save_log_ = false;
    std::string save_path_;
    std::atomic<bool> liveness_switch_{false};
    bool face_recog_switch_ = false;
    int feature_length_ = 0;
    int distance_quality_ = 0;
    int distance_detect_ = 0;
    std::atomic<int> state_{LIVENESS_ERR_TIMESTAMP};

    // Pipeline members.
    std::mutex faces_lock_;
    std::vector<cv::Rect> last_colour_faces_;
    CopySlot slots_[kSlotCount];
    ImagePool pool_;
    FrameBundle previous_beauty_;
    int32_t last_processed_ = -1;
    int push_mode_ = 0;
    bool pipeline_idle_ = true;
    bool detection_idle_ = true;
    std::atomic<bool> timestamp_restart_{false};
    int previous_digits_ = 0;  // 0: no push yet
    std::atomic<bool> pipeline_stop_{true};
    std::atomic<bool> enhance_stop_{true};
    bool thread_started_[3] = {false, false, false};
    bool enhance_running_ = false;
    bool enhance_pending_ = false;
    std::vector<int> detect_1_cpuids_, detect_2_cpuids_, liveness_1_cpuids_, liveness_2_cpuids_, enhance_cpuids_;
    std::atomic<bool> enhance_done_{false};
    std::atomic<int32_t> latest_ir_timestamp_{-1};
    std::thread pipeline_thread_, colour_thread_, enhance_thread_;
    std::condition_variable pipeline_cv_, colour_cv_, enhance_cv_;
    std::mutex stage1_lock_;
    std::mutex pipeline_lock_, colour_lock_, enhance_lock_;
    std::mutex interface_lock_, crop_lock_, feature_lock_, detect_lock_;
    // Stages 3 and 4 wait on this for the infrared frame and the enhance
    // result; stage 2, the enhance step, parameter changes and stop wake it.
    std::mutex progress_lock_;
    std::condition_variable progress_cv_;
    mutable std::mutex param_gate_;
    // The colour frame stage 1 last took for a frame set, and its reading.
    int32_t frame_set_timestamp_ = -1;
    FrameSettings frame_set_settings_;
    std::mutex callback_lock_;
    // The size ReportOversize named last.
    std::mutex oversize_lock_;
    OversizeImage reported_oversize_;
    mutable FrameBundleQueue queues_[kQueueCount];
    std::atomic<int> wait_limit_ms_{5000};
};

}  // namespace varnoq_frontend_detect_liveness_module
