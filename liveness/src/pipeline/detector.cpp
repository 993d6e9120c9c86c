// Creation and release of a detector, its parameters and the synchronous
// calls of the interface (conversion, cropping, features, detection).

#include "pipeline/detector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/thread_marks.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Null means the production components; SetDetectorComponents changes only this pointer.
std::mutex g_components_lock;
std::shared_ptr<EngineComponentFactory> g_components;

// Copies bytes into a caller's image buffer whose data_length is its room;
// a buffer too small gets the needed length and LIVENESS_ERR_ARGUMENT.
int WriteOut(DetectorImage* target, const unsigned char* bytes, size_t count) {
    if (count > static_cast<size_t>(INT32_MAX)) return LIVENESS_ERR_IMAGE;
    if (!target->data || target->data_length < 0 || static_cast<size_t>(target->data_length) < count) {
        target->data_length = static_cast<int32_t>(count);
        return LIVENESS_ERR_ARGUMENT;
    }
    if (count > 0) std::memcpy(target->data, bytes, count);
    target->data_length = static_cast<int32_t>(count);
    return LIVENESS_OK;
}

// Whether it opens as a regular file is left to the reading.
bool ConfigNamesXml(const char* path) { return path && std::strstr(path, ".xml"); }

}  // namespace

// Only detectors created afterwards see the new factory; engines already built keep the one they
// were made with.
void SetDetectorComponents(std::shared_ptr<EngineComponentFactory> components) {
    std::lock_guard<std::mutex> guard(g_components_lock);
    g_components = std::move(components);
}

// A copy of the shared pointer is returned, so the factory outlives a SetDetectorComponents that
// runs during a creation.
std::shared_ptr<EngineComponentFactory> DetectorComponents() {
    std::lock_guard<std::mutex> guard(g_components_lock);
    return g_components ? g_components : ProductionComponents();
}

// The colour queues are limited to one frame; the infrared, depth and enhance queues to twenty.
CFaceDetectLiveness::CFaceDetectLiveness() {
    queues_[kColourToScoring].SetMaxSize(1);
    queues_[kIrToScoring].SetMaxSize(20);
    queues_[kDepthToScoring].SetMaxSize(20);
    queues_[kColourToDecision].SetMaxSize(1);
    queues_[kIrToDecision].SetMaxSize(20);
    queues_[kIrToEnhance].SetMaxSize(20);
    queues_[kDepthToDecision].SetMaxSize(20);
}

// Runs Shutdown again after a release or a failed Create; Shutdown finds the engine already gone.
CFaceDetectLiveness::~CFaceDetectLiveness() { Shutdown(); }

long long CFaceDetectLiveness::Ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Both logs are null unless save_log was set and an engine exists, so Trace writes nothing before
// Create or after Shutdown.
LogFile* CFaceDetectLiveness::TimeLog() { return save_log_ && engine_ ? &engine_->TimeLog() : nullptr; }
LogFile* CFaceDetectLiveness::ParamLog() { return save_log_ && engine_ ? &engine_->ParamLog() : nullptr; }

void CFaceDetectLiveness::Trace(const char* text) {
    if (LogFile* log = ParamLog()) log->WriteLine(text);
}

// strstr accepts ".xml" anywhere in the path, not only at its end. Nothing else is done with an
// argument refused here.
int CFaceDetectLiveness::Create(int model_mode, int liveness_mode, const char* config_file,
                                const char* face_detect_file, const char* face_keypoint_detect_file,
                                const char* face_quality_file, const char* face_liveness_file,
                                const char* face_recog_file, bool multi_thread,
                                std::shared_ptr<EngineComponentFactory> components) {
    if ((model_mode != 0 && model_mode != 1) || liveness_mode < 0 || liveness_mode > 3) return LIVENESS_ERR_ARGUMENT;
    if (!ConfigNamesXml(config_file)) return LIVENESS_ERR_CONFIG;
    // Any earlier engine is replaced. After a failed InitModel, Shutdown frees the new engine and
    // state_ never becomes LIVENESS_OK.
    engine_ = std::make_unique<CLivenessEngine>(std::move(components));
    engine_->SetMultiThread(multi_thread);
    const int code = engine_->InitModel(model_mode, liveness_mode, config_file, face_detect_file,
                                        face_keypoint_detect_file, face_quality_file, face_liveness_file,
                                        face_recog_file);
    if (code != LIVENESS_OK) {
        Shutdown();
        return code;
    }

    {
        // The engine's one reading of the file, checked whole: what the
        // handle keeps is exactly what the engine judged.
        const EngineConfig& config = engine_->Config();
        liveness_switch_ = config.open_liveness_detector != 0;
        face_recog_switch_ = config.open_face_recog_detector != 0;
        save_log_ = config.save_log != 0;
        save_path_ = config.save_path;
        distance_quality_ = config.distance_quality;
        distance_detect_ = config.distance_detect;
        detect_1_cpuids_ = config.detect_1_cpuids;
        detect_2_cpuids_ = config.detect_2_cpuids;
        liveness_1_cpuids_ = config.liveness_1_cpuids;
        liveness_2_cpuids_ = config.liveness_2_cpuids;
        enhance_cpuids_ = config.enhance_cpuids;
    }

    {
        std::lock_guard<std::mutex> guard(param_gate_);
        cached_ = engine_->Param();
    }
    detect_user_ = nullptr;
    liveness_user_ = nullptr;
    // MaxPixels reads the engine's configuration, so it needs the engine set above.
    const long long max_pixels = MaxPixels();
    slots_[kColourSlot].Allocate(max_pixels, 4);
    for (int kind : {kIrSlot, kDepthSlot, kDetectSlot}) slots_[kind].Allocate(max_pixels, 3);
    // A converted frame takes at most three bytes a pixel, its detection
    // image at most 640 x 640 of them. Two of each per kind of frame the
    // mode converts keep a frame in flight and one waiting; two more frames
    // for the callbacks' copies, and one detection image for the enhance
    // worker's record.
    const int kinds = liveness_mode == 3 ? 3 : liveness_mode == 2 ? 2 : 1;
    pool_.Reserve(static_cast<size_t>(max_pixels) * 3, 2 * kinds + 2);
    pool_.Reserve(640 * 640 * 3, 2 * kinds + 1);
    multi_thread_ = multi_thread;
    liveness_mode_ = liveness_mode;
    // Mode 0 forces the switch off whatever the configuration said; SetDetectorParam keeps the
    // same rule through liveness_mode_.
    if (liveness_mode == 0) liveness_switch_ = false;
    const int length = engine_->RecognitionFeatureLength();
    // A negative length is stored as 0, which GetRecogFeatureLength reports as
    // LIVENESS_ERR_HANDLE.
    feature_length_ = length > 0 ? length : 0;
    StartWorkers();
    // state_ becomes LIVENESS_OK only after the workers have started, and only on this path.
    state_ = LIVENESS_OK;
    return LIVENESS_OK;
}

// Usable turns false first. The workers are joined before the interface lock is taken and the
// engine is freed, so no worker is left using the engine.
void CFaceDetectLiveness::Shutdown() {
    state_ = LIVENESS_ERR_TIMESTAMP;
    StopWorkers();
    std::lock_guard<std::mutex> guard(interface_lock_);
    if (engine_) {
        Trace("Fun: ReleaseDetector ");
        engine_->Release();
        engine_.reset();
    }
    for (FrameBundleQueue& queue : queues_) queue.Clear();
    // Each slot is emptied and its present flag cleared under its own lock.
    for (int kind = 0; kind < kSlotCount; ++kind) {
        slots_[kind].Allocate(0, 0);
        std::lock_guard<std::mutex> slot_guard(slots_[kind].lock);
        slots_[kind].present = false;
    }
    previous_beauty_ = FrameBundle();
    pool_.Clear();
}

// ---------------------------------------------------------------- callbacks

void CFaceDetectLiveness::SetFaceDetectCallback(FaceDetectCallback callback, void* user) {
    Trace("Fun: SetFaceDetectCallback ");
    // The callback and its user pointer change together, so TakeCallbacks never pairs one callback
    // with another's user pointer.
    std::lock_guard<std::mutex> guard(callback_lock_);
    detect_callback_ = callback;
    detect_user_ = user;
}

void CFaceDetectLiveness::SetLivenessDetectCallback(LivenessDetectCallback callback, void* user) {
    Trace("Fun: SetLivenessDetectCallback ");
    {
        std::lock_guard<std::mutex> guard(callback_lock_);
        liveness_callback_ = callback;
        liveness_user_ = user;
    }
    // Wakes stages 3 and 4 if they are waiting on the progress lock.
    NotifyProgress();
}

FrameSettings CFaceDetectLiveness::TakeSettings() {
    // The record and the switch a parameter change sets together.
    std::lock_guard<std::mutex> guard(param_gate_);
    FrameSettings s;
    s.param = cached_;
    s.liveness_switch = liveness_switch_;
    return s;
}

// A negative timestamp never matches, and frame_set_timestamp_ starts at -1. For example, once
// stage 1 has taken colour frame 42, the infrared frame 42 reuses that reading, while frame 43
// gets a fresh one from TakeSettings.
FrameSettings CFaceDetectLiveness::FrameSetSettings(int32_t timestamp) {
    {
        std::lock_guard<std::mutex> guard(param_gate_);
        if (timestamp >= 0 && timestamp == frame_set_timestamp_) return frame_set_settings_;
    }
    return TakeSettings();
}

CFaceDetectLiveness::Callbacks CFaceDetectLiveness::TakeCallbacks() {
    std::lock_guard<std::mutex> guard(callback_lock_);
    Callbacks c;
    c.detect_callback = detect_callback_;
    c.detect_user = detect_user_;
    c.liveness_callback = liveness_callback_;
    c.liveness_user = liveness_user_;
    return c;
}

// ---------------------------------------------------------------- parameters

int CFaceDetectLiveness::GetDetectorParam(DetectorParam* param) {
    // Returns the cached record, not the engine's own, under the interface lock.
    Trace("Fun: GetDetectorParam ");
    InterfaceLock lock(*this, interface_lock_);
    if (!param) return LIVENESS_ERR_ARGUMENT;
    if (!engine_) return LIVENESS_ERR_HANDLE;
    std::lock_guard<std::mutex> guard(param_gate_);
    *param = cached_;
    return LIVENESS_OK;
}

int CFaceDetectLiveness::SetDetectorParam(const DetectorParam* param) {
    Trace("Fun: SetDetectorParam ");
    InterfaceLock lock(*this, interface_lock_);
    if (!param) return LIVENESS_ERR_ARGUMENT;
    if (!engine_) return LIVENESS_ERR_HANDLE;
    // The stages never read the engine's record, so it is set outside the
    // gate; the interface lock keeps other changes out until it is cached.
    const int code = engine_->SetParam(*param);
    if (code == LIVENESS_OK) {
        // The switch and the record change together, and only when the
        // engine takes the record: a refused record changes neither, and a
        // frame's reading has the switch and the record of one change.
        std::lock_guard<std::mutex> guard(param_gate_);
        cached_ = engine_->Param();
        // For example, with liveness_mode_ 0 the switch stays false even when open_liveness is 1.
        liveness_switch_ = liveness_mode_ != 0 && cached_.open_liveness != 0;
    } else if (LogFile* log = ParamLog()) {
        log->line() << " FAIL SetParam: " << code;
    }
    // Waiting stages are woken whether or not the engine took the record.
    NotifyProgress();
    return code;
}

// ---------------------------------------------------------------- synchronous calls

long long CFaceDetectLiveness::MaxPixels() const {
    // Both sides were checked in range when the configuration was read.
    const EngineConfig& config = engine_->Config();
    // The product is taken in long long, so two large sides cannot overflow an int.
    return static_cast<long long>(config.max_image_height) * config.max_image_width;
}

int CFaceDetectLiveness::ConvertCallers(const char* call, const DetectorImage& image, cv::Mat& out) {
    OversizeImage oversize;
    const int code = ConvertImage(image, out, MaxPixels(), nullptr, &oversize);
    // Only an encoded image refused for its size is reported; every other failure just returns its
    // code.
    if (oversize.refused) ReportOversize(call, oversize);
    return code;
}

// Only the last reported size is kept. For example, refusing 4000 x 3000 twice writes one line, a
// 5000 x 3000 image writes another, and 4000 x 3000 after that writes again.
void CFaceDetectLiveness::ReportOversize(const char* call, const OversizeImage& o) {
    {
        // A camera whose frames are larger than the configuration takes is
        // named once, not on every frame; a new size is named again.
        std::lock_guard<std::mutex> guard(oversize_lock_);
        if (reported_oversize_.refused && reported_oversize_.width == o.width &&
            reported_oversize_.height == o.height)
            return;
        reported_oversize_ = o;
    }
    // The line is built and written outside the oversize lock.
    std::ostringstream line;
    line << call << ": encoded image " << o.width << " x " << o.height
         << " is larger than the configuration takes: max_image_height x max_image_width "
         << engine_->Config().max_image_height << " x " << engine_->Config().max_image_width << ", " << o.max_pixels << " pixels, at most " << DETECTOR_IMAGE_MAX_SIDE
         << " a side";
    if (LogFile* log = ParamLog()) log->line() << " FAIL " << line.str();
    std::fprintf(stderr, "Prism: %s\n", line.str().c_str());
}

// Takes no detector lock; each call works on its own images.
int CFaceDetectLiveness::DataTransform(const DetectorImage* source, DetectorImage* target) {
    Trace("Fun: DataTransform ");
    const auto start = Clock::now();
    if (!source || !target) return LIVENESS_ERR_ARGUMENT;
    if (source->format != DETECTOR_IMAGE_ENCODED && (source->width <= 0 || source->height <= 0))
        return LIVENESS_ERR_IMAGE;
    cv::Mat converted;
    const int code = ConvertCallers("DataTransform", *source, converted);
    if (code != LIVENESS_OK) return code;
    if (converted.empty()) return LIVENESS_ERR_IMAGE;
    try {
        // The target's width and height ask for a resize only when both lie in 1..4999; otherwise
        // the converted size is kept. Either way they are overwritten with the size actually
        // written.
        if (target->width > 0 && target->height > 0 && target->width < 5000 && target->height < 5000) {
            cv::Mat resized;
            cv::resize(converted, resized, cv::Size(target->width, target->height), 0, 0, cv::INTER_LINEAR);
            converted = resized;
        }
        cv::Mat out;
        std::vector<unsigned char> encoded;
        switch (target->format) {
            case DETECTOR_IMAGE_BGR24:
                out = converted;
                break;
            // Colour becomes grey and grey is kept; any other channel count, four for example, is
            // refused.
            case DETECTOR_IMAGE_GRAY:
                if (converted.channels() == 3)
                    cv::cvtColor(converted, out, cv::COLOR_BGR2GRAY);
                else if (converted.channels() == 1)
                    out = converted;
                else
                    return LIVENESS_ERR_IMAGE;
                break;
            case DETECTOR_IMAGE_ENCODED:
                // The only encoded output is JPEG at quality 95.
                if (!cv::imencode(".jpg", converted, encoded, {cv::IMWRITE_JPEG_QUALITY, 95}))
                    return LIVENESS_ERR_IMAGE;
                break;
            case DETECTOR_IMAGE_I420: {
                cv::Mat bgr = converted;
                if (converted.channels() == 1) cv::cvtColor(converted, bgr, cv::COLOR_GRAY2BGR);
                cv::cvtColor(bgr, out, cv::COLOR_BGR2YUV_I420);
                break;
            }
            default:
                return LIVENESS_ERR_IMAGE;
        }
        int written;
        if (target->format == DETECTOR_IMAGE_ENCODED) {
            written = WriteOut(target, encoded.data(), encoded.size());
        } else {
            // A non-continuous image is cloned so that its bytes can be copied in one run. For
            // example, BGR24 at 320 x 240 writes 230,400 bytes, and I420 writes a 360 x 320
            // one-channel plane, 115,200 bytes.
            const cv::Mat flat = out.isContinuous() ? out : out.clone();
            written = WriteOut(target, flat.data, flat.total() * flat.elemSize());
        }
        // When the buffer is too small, data_length already holds the needed length, and width and
        // height are left untouched.
        if (written != LIVENESS_OK) return written;
        target->width = converted.cols;
        target->height = converted.rows;
    } catch (const cv::Exception&) {
        return LIVENESS_ERR_IMAGE;
    }
    target->flip = 0;
    target->rotate = 0;
    target->timestamp = source->timestamp;
    if (LogFile* log = TimeLog()) log->line() << "Time DataTransform: " << Ms(start);
    return LIVENESS_OK;
}

// The crop lock keeps crops on one handle from running at once. A scale that is NaN or below 1 is
// refused.
int CFaceDetectLiveness::CaptureFace(const DetectorImage* frame, int x, int y, int width, int height,
                                     DetectorImage* face_image, float scale) {
    Trace("Fun: CropFaceFromFrameImage ");
    std::lock_guard<std::mutex> guard(crop_lock_);
    if (!frame || !face_image || !(scale >= 1.0f)) return LIVENESS_ERR_ARGUMENT;
    if (frame->format != DETECTOR_IMAGE_ENCODED && (frame->width <= 0 || frame->height <= 0))
        return LIVENESS_ERR_IMAGE;
    cv::Mat image;
    const int code = ConvertCallers("CropFaceFromFrameImage", *frame, image);
    if (code != LIVENESS_OK) return code;
    // An empty face would make an empty crop: refused with the others.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > image.cols - width || y > image.rows - height)
        return LIVENESS_ERR_ARGUMENT;
    // The margin is taken in floating point against the room around the face
    // before it becomes an int: a scale too large for any int (infinity
    // included) is then limited by the frame like any other.
    const int room = std::min({x, y, image.cols - x - width, image.rows - y - height});
    // For example, a 100 x 80 face at (50, 60) in a 640 x 480 frame with scale 1.5: grow is 0.25
    // and room is 50, so the margins are 25 and 20 and margin is 20, giving the crop (30, 40, 140,
    // 120). With scale 10 both margins reach room, 50, giving the crop (0, 10, 200, 180).
    const float grow = (scale - 1.0f) * 0.5f;
    const auto margin_of = [&](int side) {
        const float m = static_cast<float>(side) * grow;
        return m < static_cast<float>(room) ? static_cast<int>(m) : room;
    };
    // One margin goes on all four sides, the smaller of the two, so the crop never leaves the
    // frame.
    const int margin = std::min(margin_of(width), margin_of(height));
    try {
        // The clone gives continuous bytes for WriteOut.
        const cv::Mat crop = image(cv::Rect(x - margin, y - margin, width + 2 * margin, height + 2 * margin)).clone();
        const int written = WriteOut(face_image, crop.data, crop.total() * crop.elemSize());
        if (written != LIVENESS_OK) return written;
        face_image->width = crop.cols;
        face_image->height = crop.rows;
        const int channels = crop.channels();
        // Any channel count other than 1 or 3 is reported as BGRA32.
        face_image->format = channels == 1 ? DETECTOR_IMAGE_GRAY
                             : channels == 3 ? DETECTOR_IMAGE_BGR24
                                             : DETECTOR_IMAGE_BGRA32;
    } catch (const cv::Exception&) {
        return LIVENESS_ERR_IMAGE;
    }
    face_image->flip = 0;
    face_image->rotate = 0;
    face_image->timestamp = frame->timestamp;
    return LIVENESS_OK;
}

// Takes no lock: feature_length_ is set only by Create.
int CFaceDetectLiveness::GetRecogFeatureLength(int* length) {
    Trace("Fun: GetRecogFeatureLength ");
    if (!length) return LIVENESS_ERR_ARGUMENT;
    if (feature_length_ > 0) {
        *length = feature_length_;
        return LIVENESS_OK;
    }
    *length = 0;
    return LIVENESS_ERR_HANDLE;
}

int CFaceDetectLiveness::GetFaceRecogFeature(const DetectorImage* image, int x, int y, int width, int height,
                                             int feature_type, bool crop_only, RecogFeatureInfo* out) {
    Trace(" Fun: GetFaceRecogFeature ");
    // The feature lock is shared with ComputeRecogSimilarity, so on one handle the two never run
    // at the same time.
    std::lock_guard<std::mutex> guard(feature_lock_);
    if (!image || !out) return LIVENESS_ERR_ARGUMENT;
    if (image->format != DETECTOR_IMAGE_ENCODED && (image->width <= 0 || image->height <= 0))
        return LIVENESS_ERR_IMAGE;
    cv::Mat converted;
    const int code = ConvertCallers("GetFaceRecogFeature", *image, converted);
    if (code != LIVENESS_OK) return code;
    // Unlike CaptureFace, a zero width or height passes here.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x > converted.cols - width || y > converted.rows - height)
        return LIVENESS_ERR_ARGUMENT;
    std::vector<float> points;
    cv::Mat aligned;
    const int aligned_code = engine_->KeypointAlign(points, aligned, converted, cv::Rect(x, y, width, height));
    if (aligned_code != LIVENESS_OK) return aligned_code;
    // The output is cleared only after the alignment succeeds; a failed alignment leaves it as the
    // caller gave it.
    std::memset(out->face_image, 0, sizeof out->face_image);
    out->face_image_width = 0;
    out->face_image_height = 0;
    out->face_image_channels = 0;
    if (!aligned.empty()) {
        const cv::Mat flat = aligned.isContinuous() ? aligned : aligned.clone();
        // At most the room of face_image is copied, while width and height are those of the
        // aligned image.
        const size_t bytes = std::min(flat.total() * flat.elemSize(), sizeof out->face_image);
        std::memcpy(out->face_image, flat.data, bytes);
        out->face_image_width = flat.cols;
        out->face_image_height = flat.rows;
        // The aligned face is always colour, whatever the input was.
        out->face_image_channels = flat.channels();
    }
    // The points hold all x values, then all y values; they are interleaved in pairs. For example,
    // ten values give five points, stored as x0, y0, x1, y1, and so on, up to
    // RECOG_KEY_POINT_SLOTS points.
    const int count = static_cast<int>(std::min<size_t>(points.size() / 2, RECOG_KEY_POINT_SLOTS));
    for (int i = 0; i < count; ++i) {
        out->key_points[2 * i] = points[static_cast<size_t>(i)];
        out->key_points[2 * i + 1] = points[static_cast<size_t>(i + count)];
    }
    out->key_point_count = count;
    // crop_only stops after the aligned face and the key points, without a feature.
    if (crop_only) return LIVENESS_OK;
    if (!out->feature || !out->feature_length) return LIVENESS_ERR_ARGUMENT;
    return engine_->FaceFeature(&aligned, out->feature, out->feature_length, feature_type);
}

int CFaceDetectLiveness::ComputeRecogSimilarity(const void* a, int length_a, int count_a, const void* b,
                                                int length_b, int count_b, float* scores) {
    Trace(" Fun: ComputeRecogSimilarity ");
    std::lock_guard<std::mutex> guard(feature_lock_);
    // Lengths are left to the engine to judge.
    if (!a || !b || count_a < 0 || count_b < 0 || !scores) return LIVENESS_ERR_ARGUMENT;
    return engine_->CompareFeature(a, length_a, count_a, b, length_b, count_b, scores);
}

int CFaceDetectLiveness::FaceDetect(const DetectorImage* image, DetectFaceRect* rects, int* count) {
    // The image is converted before rects and count are checked, so a bad count is found only
    // after the conversion. On entry the count is the caller's room for rectangles.
    std::lock_guard<std::mutex> guard(detect_lock_);
    Trace(" Fun: DetectFace ");
    if (!engine_) return LIVENESS_ERR_HANDLE;
    if (!image || !image->data) return LIVENESS_ERR_IMAGE_MISSING;
    if (image->format != DETECTOR_IMAGE_ENCODED && (image->width <= 0 || image->height <= 0))
        return LIVENESS_ERR_IMAGE;
    cv::Mat converted;
    const int code = ConvertCallers("DetectFace", *image, converted);
    if (code != LIVENESS_OK) return code;
    if (!count || *count <= 0 || !rects) return LIVENESS_ERR_ARGUMENT;
    return engine_->DetectFaceAlone(count, rects, converted);
}

}  // namespace varnoq_frontend_detect_liveness_module
