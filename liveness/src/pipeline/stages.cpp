// The pipeline stages of a detector: stage 1 converts, detects and judges
// the colour frame, stage 2 converts the infrared and depth frames, stage 3
// matches them and scores, stage 4 decides and reports; the enhance step
// feeds the decision its cross-check.

#include <algorithm>
#include <cstring>

#include "pipeline/detector.h"
#include "pipeline/thread_marks.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// A record of the callbacks over an image whose pixels live in `image`.
DetectorImage ImageRecord(const cv::Mat& image, int32_t timestamp) {
    DetectorImage r{};
    r.data = image.data;
    r.data_length = static_cast<int32_t>(image.total() * image.elemSize());
    r.width = image.cols;
    r.height = image.rows;
    r.format = image.channels() == 1 ? DETECTOR_IMAGE_GRAY : DETECTOR_IMAGE_BGR24;
    r.timestamp = timestamp;
    return r;
}

// A record's faces and lists without its pixels: what the previous beauty
// frame is read for.
FrameBundle WithoutPixels(const FrameBundle& record) {
    FrameBundle lists = record;
    lists.image.release();
    lists.working_image.release();
    lists.detect_image.release();
    return lists;
}

cv::Rect ToFullImage(const cv::Rect& r, const FrameBundle& b) {
    return cv::Rect(static_cast<int>(static_cast<float>(r.x) * b.scale) + b.crop_x,
                    static_cast<int>(static_cast<float>(r.y) * b.scale) + b.crop_y,
                    static_cast<int>(static_cast<float>(r.width) * b.scale),
                    static_cast<int>(static_cast<float>(r.height) * b.scale));
}

// The parameters a frame is worked with: the caller's record of the frame's
// reading, its face sizes and region in the frame's detection pixels.
template <typename Record>
DetectorParam FrameParam(const DetectorParam& full, const Record& frame, bool* roi_zeroed = nullptr) {
    const DetectionMapping map{frame.scale, frame.crop_x, frame.crop_y, frame.detect_image.cols,
                               frame.detect_image.rows};
    return ToDetectionUnits(full, map, roi_zeroed);
}

float Overlap(const cv::Rect& a, const cv::Rect& b) {
    const float inter = static_cast<float>((a & b).area());
    const float uni = static_cast<float>(a.area()) + static_cast<float>(b.area()) - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

}  // namespace

void CFaceDetectLiveness::FillFaces(const FrameBundle& record, std::vector<DetectFaceInfo>& infos,
                                    bool full_quality) {
    const size_t n = std::min(static_cast<size_t>(std::max(0, record.face_count)), record.faces.size());
    infos.assign(n, DetectFaceInfo{});
    for (size_t i = 0; i < n; ++i) {
        DetectFaceInfo& f = infos[i];
        f.face_id = i < record.face_ids.size() ? record.face_ids[i] : 0;
        const cv::Rect full = ToFullImage(record.faces[i], record);
        f.x = full.x;
        f.y = full.y;
        f.width = full.width;
        f.height = full.height;
        f.quality_code = QUALITY_NOT_EVALUATED;
        if (i < record.quality.size()) {
            if (full_quality) {
                f.quality = record.quality[i];
            } else {
                f.quality.confidence = record.quality[i].confidence;
                f.quality.brightness = record.quality[i].brightness;
            }
        }
        if (!full_quality) continue;
        if (i < record.quality_codes.size()) f.quality_code = record.quality_codes[i];
        if (i < record.face_crops.size() && !record.face_crops[i].empty()) {
            const cv::Mat crop =
                record.face_crops[i].isContinuous() ? record.face_crops[i] : record.face_crops[i].clone();
            const size_t bytes = crop.total() * crop.elemSize();
            if (bytes <= sizeof f.face_image && crop.depth() == CV_8U) {
                std::memcpy(f.face_image, crop.data, bytes);
                f.face_image_width = crop.cols;
                f.face_image_height = crop.rows;
                f.face_image_channels = crop.channels();
            }
        }
    }
}

// ---------------------------------------------------------------- stage 1

bool CFaceDetectLiveness::TransDetBeautyThread(int slot) {
    std::lock_guard<std::mutex> stage(stage1_lock_);
    const auto start = Clock::now();
    LogFile* T = TimeLog();
    LogFile* P = ParamLog();
    const bool detection_only = slot == kDetectSlot;
    FrameBundle colour;
    FrameBundle depth;
    // The frame's one reading of the parameters: what it is converted for,
    // searched, judged and decided with in every stage, and whether it is
    // beautified.
    const FrameSettings now = TakeSettings();

    // Beautification draws into the working image: it gets pixels of its
    // own only then.
    const bool converted =
        ConvertSlot(slot, true, !detection_only, colour, now.liveness_switch, !now.param.open_face_beauty);
    colour.settings = now;
    if (!detection_only) {
        // The frame set's infrared and depth frames are converted under
        // this reading too (stage 2).
        std::lock_guard<std::mutex> guard(param_gate_);
        frame_set_timestamp_ = colour.timestamp;
        frame_set_settings_ = now;
    }
    if (!converted) {
        if (T) T->WriteLine("  time TransColor: N/A (Raw2BGR Error)");
        return false;
    }
    if (T) T->line() << "  time TransColor:" << Ms(start);

    if (!detection_only && liveness_mode_ == 3 && distance_detect_ && SlotPresent(kDepthSlot)) {
        // The depth frame stays in its slot for stage 2.
        if (!ConvertSlot(kDepthSlot, false, true, depth, now.liveness_switch, true)) {
            if (T) T->WriteLine("  time TransDepth: N/A (Raw2BGR Error)");
            return false;
        }
        if (T) T->line() << "  time TransDepth:" << Ms(start);
    }

    if (!TakeCallbacks().detect_callback) {
        if (T) T->WriteLine("Time 1 TransDetBeautyThread: N/A (No DetCallback Error)");
        return false;
    }

    // The reading keeps the caller's frame pixels; detection works in
    // detection-image pixels, converted so that every face gets the verdict
    // the caller's limits give it in frame pixels. The engine's operations
    // get this record, never the one a caller may set meanwhile.
    bool roi_zeroed = false;
    const DetectorParam param = FrameParam(now.param, colour, &roi_zeroed);
    if (roi_zeroed && P) P->WriteLine("ROI zero");

    int count = 0;
    std::vector<cv::Rect> previous;
    {
        std::lock_guard<std::mutex> guard(faces_lock_);
        previous = last_colour_faces_;
    }
    int errcode = engine_->DoDetection(&count, colour.faces, previous, colour.face_ids, colour.quality,
                                       colour.detect_image, depth.detect_image, param);
    {
        std::lock_guard<std::mutex> guard(faces_lock_);
        last_colour_faces_ = previous;
    }
    colour.face_count = std::max(0, std::min(count, static_cast<int>(colour.faces.size())));
    const auto detected = Clock::now();
    if (T) T->line() << "  time ColorIrFaceDetect:" << Ms(start) << " facenumber:" << colour.face_count;

    // The callback sees a copy, in a buffer lent only for the call.
    std::vector<DetectFaceInfo> infos;
    const cv::Mat shown = pool_.Copy(colour.image);
    FillFaces(colour, infos, false);
    const DetectorImage image_record = ImageRecord(shown, colour.timestamp);
    DetectorImage processed_record = image_record;
    cv::Mat processed;

    if (now.param.open_face_beauty) {
        std::vector<cv::Rect> rects(1, cv::Rect());
        FrameBundle working;
        if (colour.face_count > 0) {
            if (now.param.beauty_op & 0x9) {
                // The key points are found on the full image, so the faces
                // go there in its pixels.
                std::vector<cv::Rect> full;
                for (int i = 0; i < colour.face_count; ++i) full.push_back(ToFullImage(colour.faces[i], colour));
                errcode = engine_->KeypointNormal(colour.image, full, colour.landmarks, colour.face_crops);
            }
            working = colour;  // its faces and key points are blended; its pixels are not touched
            if (!previous_beauty_.faces.empty()) {
                const float r = Overlap(colour.faces[0], previous_beauty_.faces[0]);
                if (r >= 0.1f) {
                    const cv::Rect& p = previous_beauty_.faces[0];
                    const cv::Rect& c = colour.faces[0];
                    const auto mix = [r](int a, int b) {
                        return static_cast<int>(static_cast<float>(a) * r + static_cast<float>(b) * (1.0f - r));
                    };
                    working.faces[0] = cv::Rect(mix(p.x, c.x), mix(p.y, c.y), mix(p.width, c.width),
                                                mix(p.height, c.height));
                    if ((now.param.beauty_op & 0x9) && !working.landmarks.empty() &&
                        !previous_beauty_.landmarks.empty() &&
                        previous_beauty_.landmarks[0].size() == working.landmarks[0].size()) {
                        const float w = 0.7f * r;
                        for (size_t k = 0; k < working.landmarks[0].size(); ++k)
                            working.landmarks[0][k] =
                                previous_beauty_.landmarks[0][k] * w + (1.0f - w) * working.landmarks[0][k];
                    }
                }
            }
            rects[0] = ToFullImage(working.faces[0], colour);
        }
        previous_beauty_ = WithoutPixels(colour);
        colour.beautified = true;
        const int beauty = engine_->GetFaceBeauty(&colour.working_image, rects, working.landmarks, colour.image, param);
        if (beauty == LIVENESS_OK) {
            processed = pool_.Copy(colour.working_image);
            processed_record = ImageRecord(processed, colour.timestamp);
        }
        if (T) T->line() << "  time FaceBeauty:" << Ms(detected);
    } else {
        errcode = engine_->GetQuality4Liveness(colour.faces, colour.face_crops, colour.quality, colour.quality_codes,
                                               colour.scale, colour.detect_image, param);
        FillFaces(colour, infos, true);
        if (T) T->line() << "  time FaceQuality:" << Ms(detected);
    }
    const auto judged = Clock::now();
    if (P)
        P->line() << "Callback1 errcode: " << errcode << " facenumber:" << colour.face_count
                  << " timestamp:" << colour.timestamp;
    if (!detection_only) queues_[kColourToScoring].Push(colour);
    Trace("Fun: FaceDetectCallBack ");
    // The callback as it is now: one the caller has cleared is not called.
    const Callbacks callbacks = TakeCallbacks();
    if (callbacks.detect_callback) {
        CallbackMark mark(this);
        callbacks.detect_callback(callbacks.detect_user, &image_record,
                                  processed.empty() ? &image_record : &processed_record, colour.timestamp, errcode,
                                  infos.empty() ? nullptr : infos.data(), static_cast<int>(infos.size()));
    }
    if (T) {
        T->line() << "  time DetectCallBack:" << Ms(judged);
        T->line() << "Time 1 TransDetBeautyThread: " << Ms(start) << " timestamp: " << colour.timestamp;
    }
    return true;
}

// ---------------------------------------------------------------- stage 2

bool CFaceDetectLiveness::TransIRDepth() {
    const auto start = Clock::now();
    LogFile* T = TimeLog();
    // Both halves of a frame set are cut alike: the infrared and depth
    // frames go the way their colour frame went.
    const FrameSettings settings = FrameSetSettings(SlotTimestamp(kIrSlot));
    FrameBundle ir;
    FrameBundle depth;
    const auto convert = [&](int slot, FrameBundle& out) {
        const bool ok = ConvertSlot(slot, true, false, out, settings.liveness_switch, true);
        out.settings = settings;
        return ok;
    };
    if (liveness_mode_ == 2) {
        if (SlotPresent(kIrSlot)) {
            if (!convert(kIrSlot, ir)) {
                if (T) T->WriteLine("  time TransIR: N/A (Raw2BGR Error)");
                return false;
            }
            queues_[kIrToScoring].Push(ir);
            latest_ir_timestamp_ = ir.timestamp;
            NotifyProgress();
        }
        if (T) T->line() << "  time TransIR:" << Ms(start);
    } else if (liveness_mode_ == 3 && SlotPresent(kIrSlot) && SlotPresent(kDepthSlot)) {
        // Both frames leave their slots, also when the first fails.
        if (!convert(kIrSlot, ir)) {
            ClearSlot(kDepthSlot);
            if (T) T->WriteLine("  time TransIR: N/A (Raw2BGR Error)");
            return false;
        }
        if (!convert(kDepthSlot, depth)) {
            if (T) T->WriteLine("  time TransSTRL: N/A (Raw2BGR Error)");
            return false;
        }
        queues_[kIrToScoring].Push(ir);
        queues_[kDepthToScoring].Push(depth);
        latest_ir_timestamp_ = ir.timestamp;
        NotifyProgress();
        if (T) T->line() << "  time TransSTRL:" << Ms(start);
    }
    if (T) T->line() << "Time 2 TransIRDepth: " << Ms(start) << " timestamp: " << ir.timestamp;
    return true;
}

// ---------------------------------------------------------------- stage 3

bool CFaceDetectLiveness::ColorIrQualityLivenessFunT() {
    const auto start = Clock::now();
    LogFile* T = TimeLog();
    FrameBundle colour;
    if (!queues_[kColourToScoring].PopNewest(colour)) {
        if (T) T->WriteLine("Time 3 ColorIrQualityLivenessFunT: N/A (No Color Frame Error)");
        return false;
    }
    const int32_t ts = colour.timestamp;
    // The frame is worked with the reading stage 1 took for it.
    const FrameSettings now = colour.settings;
    const DetectorParam param = FrameParam(now.param, colour);

    if (multi_thread_ && now.param.open_liveness && (liveness_mode_ == 2 || liveness_mode_ == 3)) {
        // Wait for stage 2 to have converted this frame's infrared frame.
        // Liveness turned off meanwhile ends the wait early; the frame is
        // still judged under its own reading.
        const auto deadline = start + std::chrono::milliseconds(wait_limit_ms_.load());
        std::unique_lock<std::mutex> lock(progress_lock_);
        const bool ready = progress_cv_.wait_until(lock, deadline, [&] {
            {
                std::lock_guard<std::mutex> gate(param_gate_);
                if (!cached_.open_liveness) return true;
            }
            const int32_t latest = latest_ir_timestamp_;
            return (latest >= ts && latest > 0) || pipeline_stop_ || timestamp_restart_;
        });
        if (!ready) {
            if (T) T->WriteLine("Time 3 ColorIrQualityLivenessFunT: N/A (Timeout Error)");
            return false;
        }
    }
    if (!TakeCallbacks().liveness_callback) {
        if (T) T->WriteLine("Time 3 ColorIrQualityLivenessFunT: N/A (Settings Error)");
        return false;
    }
    if (ts == last_processed_) {
        if (T) T->WriteLine("Time 3 ColorIrQualityLivenessFunT: N/A (Timestamp Error)");
        return false;
    }
    last_processed_ = ts;

    FrameBundle ir;
    FrameBundle depth;
    bool ir_matched = false;
    bool depth_matched = false;
    if ((liveness_mode_ != 1 && now.liveness_switch) || distance_quality_) {
        if (T) T->line() << "  face_liveness_ir_array_ size:" << queues_[kIrToScoring].Size() << " timestamp:" << ts;
        ir_matched = queues_[kIrToScoring].TakeTimestamp(ts, ir);
        if ((liveness_mode_ == 3 && now.liveness_switch) || distance_quality_)
            depth_matched = queues_[kDepthToScoring].TakeTimestamp(ts, depth);
    }
    // An infrared frame pushed on its own before its colour frame was
    // converted under a reading of its own: cut the other way, it is cut
    // again the way its colour frame was.
    if (ir_matched && CutsToFourThirds(liveness_mode_, ir.settings.liveness_switch) !=
                          CutsToFourThirds(liveness_mode_, now.liveness_switch))
        ir_matched = SetDetectionImage(ir, liveness_mode_, now.liveness_switch, &pool_) == LIVENESS_OK;
    // The matched frames belong to this frame from here on.
    ir.settings = now;
    depth.settings = now;
    if (T) T->line() << "  ->time GetFrame:" << Ms(start);

    if (ir_matched) {
        std::vector<cv::Rect> colour_faces;
        {
            std::lock_guard<std::mutex> guard(faces_lock_);
            colour_faces = last_colour_faces_;
        }
        int count = 0;
        engine_->DoDetectionIr(&count, ir.faces, ir.quality, ir.quality_codes, colour_faces, ir.detect_image, param);
        ir.face_count = std::max(0, std::min(count, static_cast<int>(ir.faces.size())));
        // The enhance worker gets a record of its own: this stage goes on
        // rewriting its record while the enhance step reads, and the worker
        // is the only one to touch the pixels it gets. The step reads the
        // detection image and the faces only.
        FrameBundle for_enhance = WithoutPixels(ir);
        for_enhance.detect_image = pool_.Copy(ir.detect_image);
        queues_[kIrToEnhance].Push(std::move(for_enhance));
        WakeEnhance();
    }
    // The quality step stage 1 left to this stage when it beautified the
    // frame, whatever the parameters say by now.
    if (colour.beautified)
        engine_->GetQuality4Liveness(colour.faces, colour.face_crops, colour.quality, colour.quality_codes,
                                     colour.scale, colour.detect_image, param);
    if (depth_matched && param.open_quality && !colour.quality.empty() && colour.quality.size() == ir.faces.size())
        engine_->DoQualityDepth(ir.faces, colour.quality, colour.quality_codes, depth.detect_image, param);
    const auto judged = Clock::now();
    if (T) {
        auto line = T->line();
        line << "  time ColorIrQuality:" << Ms(start);
        for (int code : colour.quality_codes)
            if (code != QUALITY_NOT_EVALUATED && code != QUALITY_PASSED) line << "    N/A " << code;
    }

    const auto score = [&](auto call) {
        EngineFrame c = ToEngineFrame(std::move(colour));
        EngineFrame i = ToEngineFrame(std::move(ir));
        EngineFrame d = ToEngineFrame(std::move(depth));
        const auto call_start = Clock::now();
        const int code = call(c, i, d);
        const long long ms = Ms(call_start);
        colour = ToFrameBundle(std::move(c));
        ir = ToFrameBundle(std::move(i));
        depth = ToFrameBundle(std::move(d));
        return std::make_pair(code, ms);
    };
    switch (liveness_mode_) {
        case 0:
            queues_[kColourToDecision].Push(colour);
            break;
        case 1: {
            const auto [code, ms] =
                score([&](EngineFrame& c, EngineFrame&, EngineFrame&) { return engine_->GetAttResult(c, param); });
            if (T) {
                T->line() << "  ->time GetAttResult:" << ms << " " << ts;
                if (code != LIVENESS_OK) T->WriteLine("  ->time GetAttResult: N/A (Get ATT Result Error)");
            }
            queues_[kColourToDecision].Push(colour);
            break;
        }
        case 2:
            if (ir_matched) {
                const auto [code, ms] = score([&](EngineFrame& c, EngineFrame& i, EngineFrame&) {
                    return engine_->GetNirResult(c, i);
                });
                if (T) {
                    if (code == LIVENESS_OK)
                        T->line() << "  ->time GetNirResult:" << ms << " " << ts;
                    else
                        T->line() << "  ->time GetNirResult: N/A (Get NIR Result Error) " << code << " " << ts;
                }
                queues_[kColourToDecision].Push(colour);
                queues_[kIrToDecision].Push(ir);
            } else {
                if (T) T->WriteLine("  ->time GetNirResult: N/A (Ir Data Not Ready Error)");
                queues_[kColourToDecision].Push(colour);
            }
            break;
        case 3:
            if (ir_matched && depth_matched) {
                const auto [code, ms] = score([&](EngineFrame& c, EngineFrame& i, EngineFrame& d) {
                    return engine_->GetStrlResult(c, i, d, param);
                });
                if (T) {
                    T->line() << "  ->time GetStrlResult:" << ms << " " << ts;
                    if (code != LIVENESS_OK)
                        T->line() << "Time 3 ColorIrQualityLivenessFunT: N/A (Get STRL Result Error " << code << ")";
                }
                queues_[kColourToDecision].Push(colour);
                queues_[kIrToDecision].Push(ir);
                queues_[kDepthToDecision].Push(depth);
            } else {
                if (T) T->WriteLine("  ->time GetStrlResult: N/A (STRL Data Not Ready Error)");
                queues_[kColourToDecision].Push(colour);
            }
            break;
        default:
            break;
    }
    if (T) {
        T->line() << "  time ColorIrLiveness:" << Ms(judged);
        T->line() << "Time 3 ColorIrQualityLivenessFunT: " << Ms(start) << " timestamp: " << ts;
    }
    return true;
}

// ---------------------------------------------------------------- stage 4

bool CFaceDetectLiveness::LivenessDecisionMakeingFunT() {
    const auto start = Clock::now();
    LogFile* T = TimeLog();
    LogFile* P = ParamLog();
    FrameBundle colour, ir, depth;
    const bool have_colour = queues_[kColourToDecision].PopNewest(colour);
    const bool have_ir = queues_[kIrToDecision].PopNewest(ir);
    const bool have_depth = queues_[kDepthToDecision].PopNewest(depth);
    const int colour_faces = colour.face_count;
    // The frame is decided and reported under the reading stage 1 took for it.
    const FrameSettings now = colour.settings;
    EngineFrame c = ToEngineFrame(std::move(colour));
    EngineFrame i = ToEngineFrame(std::move(ir));
    EngineFrame d = ToEngineFrame(std::move(depth));
    FaceLivenessResult preset{};
    preset.code = LIVENESS_NOT_DECIDED;
    std::vector<FaceLivenessResult> results(have_colour ? static_cast<size_t>(std::max(0, colour_faces)) : 0,
                                            preset);

    bool enhance_started;
    {
        std::lock_guard<std::mutex> guard(enhance_lock_);
        enhance_started = thread_started_[2];
    }
    if (enhance_started) {
        // Wait for the enhance step that stage 3 asked for, if any. Liveness
        // turned off or the callback cleared meanwhile ends the wait early.
        std::unique_lock<std::mutex> lock(progress_lock_);
        const bool done = progress_cv_.wait_for(lock, std::chrono::milliseconds(wait_limit_ms_.load()), [this] {
            if (enhance_done_ || enhance_stop_ || !liveness_switch_) return true;
            {
                std::lock_guard<std::mutex> guard(callback_lock_);
                if (!liveness_callback_) return true;
            }
            std::lock_guard<std::mutex> guard(enhance_lock_);
            return !enhance_running_ && !enhance_pending_;
        });
        if (!done && T) T->WriteLine("Time 4 LivenessDecisionMakeingFunT: N/A (Timeout Error)");
        enhance_done_ = false;
    }
    if (!have_colour) {
        if (T) T->WriteLine("Time 4 LivenessDecisionMakeingFunT: N/A (Frame Not Ready Error)");
        return false;
    }

    const DetectorParam param = FrameParam(now.param, c);
    int errcode = LIVENESS_OK;
    if (liveness_mode_ == 1)
        errcode = engine_->DecideLiveness(c, &i, nullptr, results, param);
    else if (liveness_mode_ == 2 && have_ir)
        errcode = engine_->DecideLiveness(c, &i, nullptr, results, param);
    else if (liveness_mode_ == 3 && have_ir && have_depth)
        errcode = engine_->DecideLiveness(c, &i, &d, results, param);
    const auto decided = Clock::now();
    if (T) {
        if (errcode == LIVENESS_OK)
            T->line() << "  time DecideLiveness:" << Ms(start);
        else
            T->line() << "time DecideLiveness: N/A (Liveness Decision Error)" << errcode;
    }
    colour = ToFrameBundle(std::move(c));
    ir = ToFrameBundle(std::move(i));
    depth = ToFrameBundle(std::move(d));

    std::vector<DetectFaceInfo> infos;
    FillFaces(colour, infos, true);
    // The callback sees copies, in buffers lent only for the call.
    const cv::Mat shown = pool_.Copy(colour.image);
    const DetectorImage colour_record = ImageRecord(shown, colour.timestamp);
    DetectorImage processed_record = colour_record;
    cv::Mat processed;
    if (colour.beautified && !colour.working_image.empty()) {
        processed = pool_.Copy(colour.working_image);
        processed_record = ImageRecord(processed, colour.timestamp);
    }
    DetectorImage ir_record{};
    DetectorImage depth_record{};
    const bool show_ir = have_ir && liveness_mode_ >= 2 && !ir.image.empty();
    const bool show_depth = have_depth && liveness_mode_ >= 2 && !depth.image.empty();
    if (show_ir) ir_record = ImageRecord(ir.image, ir.timestamp);
    if (show_depth) {
        depth_record = ImageRecord(depth.image, depth.timestamp);
        depth_record.format = DETECTOR_IMAGE_DEPTH16;
    }
    results.resize(infos.size(), preset);
    if (P) {
        P->line() << "Callback2 errcode: " << errcode << " facenumber:" << infos.size()
                  << " timestamp:" << colour.timestamp;
        P->WriteLine("Fun: LivenessDetectCallBack ");
    }
    // The callback as it is now: one the caller has cleared is not called.
    const Callbacks callbacks = TakeCallbacks();
    if (callbacks.liveness_callback) {
        CallbackMark mark(this);
        callbacks.liveness_callback(callbacks.liveness_user, &colour_record,
                                    processed.empty() ? &colour_record : &processed_record,
                                    show_ir ? &ir_record : nullptr, show_depth ? &depth_record : nullptr,
                                    colour.timestamp, errcode, infos.empty() ? nullptr : infos.data(),
                                    results.empty() ? nullptr : results.data(), static_cast<int>(infos.size()));
    }
    if (T) {
        T->line() << "  time LivenessCallBack:" << Ms(decided);
        T->line() << "Time 4 LivenessDecisionMakeingFunT: " << Ms(start) << " timestamp: " << colour.timestamp;
    }
    return true;
}

// ---------------------------------------------------------------- enhance

bool CFaceDetectLiveness::EnhanceStep() {
    FrameBundle ir;
    if (queues_[kIrToEnhance].PopNewest(ir) && ir.settings.liveness_switch) {
        EngineFrame frame = ToEngineFrame(std::move(ir));
        engine_->EnhanceLiveness(frame);
    }
    enhance_done_ = true;
    NotifyProgress();
    return true;
}

}  // namespace varnoq_frontend_detect_liveness_module
