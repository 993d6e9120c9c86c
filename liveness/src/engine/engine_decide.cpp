// Liveness scores, the enhance cross-check and the verdict of the liveness
// engine.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "engine/liveness_engine.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Every verdict line of the score log is this pad followed by the numeric code, so the codes line
// up under the face headers.
constexpr const char* kVerdictPad = "                          LivenessCode ";
// The silent score above which a face is alive.
constexpr float kSilentAlive = 0.5f;
// Replaced depth values stand out as far away.
constexpr uint16_t kInvalidDepth = 9999;
// The gallery learns from frontal, well-lit faces only, and restarts after
// this many samples.
constexpr int kGallerySamples = 10;
// Rows (columns) from which a blank band of the structured-light camera
// starts, the step at which it is sampled, and the cut that removes it.
constexpr int kBandStart = 440;
// Only every kBandStep-th row (or column) from kBandStart is sampled. For a 480-row image the rows
// checked are 440, 450, 460 and 470; a nonzero pixel on any other row does not stop the band
// counting as blank.
constexpr int kBandStep = 10;

// Intersection over union of two rectangles. Two 10x10 boxes offset by 5 in x give an intersection
// of 50 and a union of 150, so the ratio is 1/3.
float Overlap(const cv::Rect& a, const cv::Rect& b) {
    const float inter = static_cast<float>((a & b).area());
    const float uni = static_cast<float>(a.area()) + static_cast<float>(b.area()) - inter;
    // Disjoint boxes score 0. The union test also keeps empty rectangles from dividing by zero.
    if (inter <= 0.0f || uni <= 0.0f) return 0.0f;
    return inter / uni;
}

// A bounds-checked read: an index past the end yields `missing`, so score lists shorter than the
// face list read as a default rather than out of range.
float At(const std::vector<float>& list, size_t i, float missing) { return i < list.size() ? list[i] : missing; }

// A single-channel image is returned as is and shares its pixels. Four channels are read as BGRA
// and any other count as BGR.
cv::Mat Grey(const cv::Mat& image) {
    if (image.channels() == 1) return image;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// The part of rect inside the image.
cv::Mat Cut(const cv::Mat& image, const cv::Rect& rect) {
    // The rectangle is clipped to the image. A partial overlap gives a smaller view on the same
    // pixels, and no overlap gives an empty Mat.
    const cv::Rect inside = rect & cv::Rect(0, 0, image.cols, image.rows);
    return inside.area() > 0 ? image(inside) : cv::Mat();
}

}  // namespace

bool CLivenessEngine::LowerBandBlank(const cv::Mat& image) {
    // An image no taller than kBandStart has no band rows to test and counts as blank.
    if (image.rows <= kBandStart) return true;
    const cv::Mat grey = Grey(image);
    for (int y = kBandStart; y < grey.rows; y += kBandStep)
        if (cv::countNonZero(grey.row(y)) != 0) return false;
    return true;
}

bool CLivenessEngine::RightBandBlank(const cv::Mat& image) {
    // This is the column-wise twin of LowerBandBlank: columns from kBandStart, sampled every
    // kBandStep.
    if (image.cols <= kBandStart) return true;
    const cv::Mat grey = Grey(image);
    for (int x = kBandStart; x < grey.cols; x += kBandStep)
        if (cv::countNonZero(grey.col(x)) != 0) return false;
    return true;
}

// Computes the single-camera score of each colour face into silent_scores, one entry per face. The
// optional skin analysis runs only with perform_level above 1 and skinscore above -1. Any failure
// aborts the whole frame, leaving the faces already handled with their values written.
int CLivenessEngine::GetAttResult(EngineFrame& colour, const DetectorParam& p) {
    if (!config_.open_liveness_detector) return LIVENESS_ERR_HANDLE;
    if (colour.faces.empty()) return LIVENESS_ERR_NO_FACE;
    const size_t n = colour.faces.size();
    colour.silent_scores.resize(n);
    // The quality list is padded so the quality[i] write below stays in range.
    if (colour.quality.size() < n) colour.quality.resize(n, InitQualityRecord());
    for (size_t i = 0; i < n; ++i) {
        const cv::Rect& f = colour.faces[i];
        if (p.perform_level > 1 && p.skinscore > -1.0f) {
            FaceAnalysis a;
            if (Analyze(quality_analyser_, colour.detect_image, f, kOptSkin, a) != kAnalyserOk)
                return LIVENESS_ERR_SKIN;
            colour.quality[i].skin = a.skin;
        }
        // Maps the detection-image face back to frame pixels using scale plus crop offset, then
        // truncates. With x=100, scale 2 and crop_x 30, x becomes 230. Width 50 becomes 100,
        // because sizes take no offset.
        const cv::Rect mapped(static_cast<int>(f.x * colour.scale + colour.crop_x),
                              static_cast<int>(f.y * colour.scale + colour.crop_y),
                              static_cast<int>(f.width * colour.scale), static_cast<int>(f.height * colour.scale));
        std::vector<float> scores;
        // The lock is held through both Predict calls until the end of the iteration, so one
        // face's two-model pass is not interleaved with another thread's.
        std::lock_guard<std::mutex> guard(silent_.lock);
        // The front end only reads the frame.
        if (!silent_.object || silent_.object->Predict(colour.image, scores, 1, mapped) != kSilentOk)
            return LIVENESS_ERR_FRONTEND;
        float score = At(scores, 0, 0.0f);
        // Only a first score above att_thres_f consults model 2, and the result is model 2's value
        // in slot 1. A value above att_thres_n is raised to 1.0. With both thresholds at 0.5: 0.7
        // then 0.6 gives 1.0, and 0.7 then 0.3 gives 0.3. An absent slot 1 reads 0.
        if (score > config_.att_thres_f) {
            // The second model confirms; its score sits in its own slot.
            silent_.object->Predict(colour.image, scores, 2, mapped);
            score = At(scores, 1, 0.0f);
            if (score > config_.att_thres_n) score = 1.0f;
        }
        colour.silent_scores[i] = score;
    }
    return LIVENESS_OK;
}

// Reorders the infrared faces so index i matches colour face i. Each colour face takes the
// infrared face with the highest IoU, together with its quality record and code. A colour face
// with no overlapping infrared face gets an empty rect, a zero quality record and code 0. One
// infrared face may be chosen for several colour faces.
void CLivenessEngine::PairInfrared(const EngineFrame& colour, EngineFrame& ir) {
    const size_t n = colour.faces.size();
    std::vector<cv::Rect> faces(n);
    std::vector<FaceQualityRecord> quality(n, ZeroQualityRecord());
    std::vector<int32_t> codes(n, 0);
    for (size_t i = 0; i < n; ++i) {
        float best = 0.0f;
        for (size_t j = 0; j < ir.faces.size(); ++j) {
            const float r = Overlap(colour.faces[i], ir.faces[j]);
            // The comparison is strict, so a tie keeps the earlier infrared face, and a zero
            // overlap never selects anything.
            if (r > best) {
                best = r;
                faces[i] = ir.faces[j];
                quality[i] = j < ir.quality.size() ? ir.quality[j] : ZeroQualityRecord();
                codes[i] = j < ir.quality_codes.size() ? ir.quality_codes[j] : 0;
            }
        }
    }
    // The old lists are replaced wholesale: infrared faces that matched no colour face are
    // dropped, and face_count becomes the colour face count.
    ir.faces.swap(faces);
    ir.quality.swap(quality);
    ir.quality_codes.swap(codes);
    ir.face_count = static_cast<int32_t>(n);
}

// Pairing and the reset of ir_scores to -1 happen before the timestamp check, so the infrared
// frame is reordered even when the call then reports LIVENESS_ERR_TIMESTAMP. Faces skipped in the
// loop keep -1.
int CLivenessEngine::GetNirResult(EngineFrame& colour, EngineFrame& ir) {
    if (!config_.open_liveness_detector) return LIVENESS_ERR_HANDLE;
    const auto start = Clock::now();
    PairInfrared(colour, ir);
    const size_t n = ir.faces.size();
    ir.ir_scores.assign(n, -1.0f);
    if (colour.timestamp != ir.timestamp) return LIVENESS_ERR_TIMESTAMP;
    if (n == 0) return LIVENESS_ERR_NO_FACE;
    const bool detail = config_.save_log && config_.debug_time;
    for (size_t i = 0; i < n; ++i) {
        const cv::Rect& irf = ir.faces[i];
        if (irf.width <= 0 || irf.height <= 0) continue;
        // Only faces whose colour quality passed are scored. A missing quality code counts as not
        // passed.
        if (i >= colour.quality_codes.size() || colour.quality_codes[i] != QUALITY_PASSED) continue;
        const auto predict_start = Clock::now();
        vqNirLiveness::VqNirLivDetFaceInfo visible, infrared;
        visible.image = colour.detect_image;
        visible.face_rects = {colour.faces[i]};
        infrared.image = ir.detect_image;
        infrared.face_rects = {irf};
        std::vector<vqNirLiveness::VqNirLivDetRstInfo> results;
        int predicted;
        {
            // One lock covers PushFrame and Predict, so the pair that was pushed is the pair that
            // gets predicted. A PushFrame failure returns at once, and earlier faces keep their
            // scores.
            std::lock_guard<std::mutex> guard(nir_.lock);
            if (!nir_.object || nir_.object->PushFrame(&visible, &infrared) != kNirOk) return LIVENESS_ERR_FRONTEND;
            predicted = nir_.object->Predict(results, config_.nir_es_supp);
        }
        // A prediction that fails scores the face 0.
        ir.ir_scores[i] = (predicted == kNirOk && !results.empty()) ? results.front().score : 0.0f;
        if (detail)
            time_log_.line() << "* ->NIR Predict: " << ElapsedMs(predict_start) << " op:" << config_.nir_es_supp;
    }
    if (config_.save_log) time_log_.line() << "  time GetNirTime:" << ElapsedMs(start);
    return LIVENESS_OK;
}

// Scores structured-light faces in up to three stages: a depth check, an infrared check and a 3D
// depth check. Depth values near the configured invalid value are replaced first, and the faces
// are paired before scoring.
int CLivenessEngine::GetStrlResult(EngineFrame& colour, EngineFrame& ir, EngineFrame& depth, const DetectorParam& p) {
    if (!config_.open_liveness_detector) return LIVENESS_ERR_HANDLE;
    if (colour.timestamp != ir.timestamp || colour.timestamp != depth.timestamp) return LIVENESS_ERR_TIMESTAMP;
    const bool logging = config_.save_log != 0;
    const bool detail = logging && config_.debug_time;

    // Only 16-bit single-channel depth is rewritten. With v=100, values 98 through 102 become
    // kInvalidDepth, while v=0 skips the rewrite entirely.
    if (config_.depth_extra_invalid_value != 0 && depth.detect_image.type() == CV_16UC1) {
        // The record's pixels may be shared with others: the replacement
        // goes into pixels of its own.
        depth.detect_image = depth.detect_image.clone();
        const int v = config_.depth_extra_invalid_value;
        for (int y = 0; y < depth.detect_image.rows; ++y) {
            uint16_t* row = depth.detect_image.ptr<uint16_t>(y);
            for (int x = 0; x < depth.detect_image.cols; ++x)
                if (row[x] >= v - 2 && row[x] <= v + 2) row[x] = kInvalidDepth;
        }
    }
    PairInfrared(colour, ir);
    const size_t n = colour.faces.size();
    ir.ir_scores.resize(n);
    ir.extra_scores.resize(n);
    // With scoring off, the call returns before the depth lists are sized. DecideLiveness reads
    // them through At, so short lists read 0.
    if (!p.open_liveness) return LIVENESS_OK;
    ir.depth_scores_1.resize(n);
    ir.depth_scores_2.resize(n);

    // A blank band at the bottom (landscape) or right (portrait) of the
    // infrared frame is cut from both images before scoring.
    cv::Mat ir_image = ir.detect_image;
    cv::Mat depth_image = depth.detect_image;
    int shift_x = 0, shift_y = 0;
    // Only 640x480 landscape or 480x640 portrait infrared frames are tested for a blank band. A
    // matching frame has both images cropped to the same window, and the shift moves face
    // positions into it, clamped at 0.
    if (ir_image.cols == 640 && ir_image.rows == 480 && LowerBandBlank(ir_image)) {
        ir_image = Cut(ir_image, cv::Rect(0, 39, 640, 400));
        depth_image = Cut(depth_image, cv::Rect(0, 39, 640, 400));
        shift_y = 40;
    } else if (ir_image.cols == 480 && ir_image.rows == 640 && RightBandBlank(ir_image)) {
        ir_image = Cut(ir_image, cv::Rect(39, 0, 400, 640));
        depth_image = Cut(depth_image, cv::Rect(39, 0, 400, 640));
        shift_x = 40;
    }
    // The lock is held for the whole face loop, so the structured-light scorer serves one frame at
    // a time.
    std::lock_guard<std::mutex> guard(structured_.lock);
    if (!structured_.object) return LIVENESS_ERR_HANDLE;
    IStructuredLight& scorer = *structured_.object;
    for (size_t i = 0; i < n; ++i) {
        cv::Rect face = ir.faces[i];
        if (face.width <= 0 || face.height <= 0) continue;
        if (i >= colour.quality_codes.size() || colour.quality_codes[i] != QUALITY_PASSED) continue;
        face.x = std::max(0, face.x - shift_x);
        face.y = std::max(0, face.y - shift_y);
        // Later stages default to 1.0, so a stage that is not run never fails the face in
        // DecideLiveness. With strl_es_supp 0, only the first depth score is computed.
        ir.ir_scores[i] = 1.0f;
        ir.depth_scores_2[i] = 1.0f;
        auto step = Clock::now();
        ir.depth_scores_1[i] = scorer.EvaluateDepth(depth_image, face);
        if (detail) time_log_.line() << "* ->STRL EvaluateDP1: " << ElapsedMs(step);
        // The infrared stage runs for strl_es_supp 1 or 2 when depth stage 1 passed, and always
        // when logging so that every score reaches the log. The 3D stage runs only for 2 when the
        // infrared stage passed or logging is on. Example: supp 2, dp1 0.4 against a threshold of
        // 0.5, no logging: both later stages are skipped.
        if ((config_.strl_es_supp == 1 || config_.strl_es_supp == 2) &&
            (ir.depth_scores_1[i] > config_.depth_thres_1 || logging)) {
            step = Clock::now();
            ir.ir_scores[i] = scorer.EvaluateIR(ir_image, face);
            if (detail) time_log_.line() << "* ->STRL EvaluateIR: " << ElapsedMs(step);
            if (config_.strl_es_supp == 2 && (ir.ir_scores[i] > config_.ir_thres || logging)) {
                step = Clock::now();
                ir.depth_scores_2[i] = scorer.EvaluateDepth3D(depth_image, face);
                if (detail) time_log_.line() << "* ->STRL EvaluateDP2: " << ElapsedMs(step);
            }
        }
    }
    return LIVENESS_OK;
}

// Computes a recognition feature from an aligned 8-bit face. A non-continuous view is cloned
// because the recogniser takes a raw pointer plus cols, rows and channels. The feature is
// gallery_length_ bytes, zero-filled, and stays that long whatever length comes back in bytes.
int CLivenessEngine::EnhanceFeature(const cv::Mat& aligned, std::vector<unsigned char>& feature) {
    if (aligned.empty() || aligned.depth() != CV_8U) return LIVENESS_ERR_FRONTEND;
    const cv::Mat face = aligned.isContinuous() ? aligned : aligned.clone();
    std::lock_guard<std::mutex> guard(enhance_recognizer_.lock);
    if (!enhance_recognizer_.object || gallery_length_ <= 0) return LIVENESS_ERR_HANDLE;
    feature.assign(static_cast<size_t>(gallery_length_), 0);
    unsigned bytes = static_cast<unsigned>(feature.size());
    if (enhance_recognizer_.object->Feature(face.data, 1, face.cols, face.rows, face.channels(), feature.data(),
                                            &bytes) != kRecogOk)
        return LIVENESS_ERR_FRONTEND;
    return LIVENESS_OK;
}

// Aligns each paired infrared face, computes its feature and publishes it as the probe. Each face
// overwrites the previous one, so afterwards the probe holds the last face's feature. A handle
// error is passed on, and any other failure becomes LIVENESS_ERR_FRONTEND.
int CLivenessEngine::EnhanceLiveness(EngineFrame& ir) {
    const auto start = Clock::now();
    const size_t n = ir.faces.size();
    ir.landmarks.resize(n);
    ir.face_crops.resize(n);
    for (size_t i = 0; i < n; ++i) {
        KeypointAlign(ir.landmarks[i], ir.face_crops[i], ir.detect_image, ir.faces[i]);
        std::vector<unsigned char> feature;
        const int code = EnhanceFeature(ir.face_crops[i], feature);
        if (code != LIVENESS_OK) return code == LIVENESS_ERR_HANDLE ? code : LIVENESS_ERR_FRONTEND;
        // The decision reads the probe on another thread: it gets a
        // finished feature, never one being written.
        std::lock_guard<std::mutex> guard(gallery_lock_);
        probe_ = feature;
        probe_copy_ = feature;
        probe_ready_ = true;
    }
    if (config_.save_log && config_.debug_time) time_log_.line() << "* ->EnhanceInside time:" << ElapsedMs(start);
    return LIVENESS_OK;
}

// The enhance cross-check for face i. It matches the probe against the gallery mean, folds a
// frontal, well-lit face into the running gallery, and may pull the face's infrared score to the
// gallery's mean score.
int CLivenessEngine::EnhanceStep(EngineFrame& colour, EngineFrame& ir, size_t i) {
    const auto start = Clock::now();
    const bool detail = config_.save_log && config_.debug_time;
    std::vector<unsigned char> probe, probe_copy;
    bool ready;
    {
        // A snapshot under the lock gives a probe and flag that belong together, even while
        // EnhanceLiveness publishes on another thread.
        std::lock_guard<std::mutex> guard(gallery_lock_);
        ready = probe_ready_;
        probe = probe_;
        probe_copy = probe_copy_;
    }
    float match = 0.0f;
    bool aligned_here = false;
    // Without a gallery no matching happens and match stays 0.
    if (gallery_valid_) {
        // When no probe has been published, the feature is computed here. aligned_here stops the
        // later branch from aligning the same face twice.
        if (!ready) {
            if (detail) time_log_.line() << "* ->FEA UNCalculated";
            KeypointAlign(ir.landmarks[i], ir.face_crops[i], ir.detect_image, ir.faces[i]);
            aligned_here = true;
            if (EnhanceFeature(ir.face_crops[i], probe) != LIVENESS_OK) return LIVENESS_ERR_FRONTEND;
        }
        const unsigned bytes = static_cast<unsigned>(gallery_length_);
        std::lock_guard<std::mutex> guard(enhance_recognizer_.lock);
        // The probe must be exactly gallery_length_ bytes, and the float mean is handed over as
        // that many bytes.
        if (!enhance_recognizer_.object || probe.size() != bytes ||
            enhance_recognizer_.object->MatchScore(probe.data(), bytes, 1, gallery_mean_.data(), bytes, 1, &match) !=
                kRecogOk)
            return LIVENESS_ERR_FRONTEND;
        if (detail) score_log_.line() << "*c_score: " << match;
    }

    const FaceQualityRecord& cq = colour.quality[i];
    const FaceQualityRecord& iq = ir.quality[i];
    // A face is frontal when |pitch|<30, |yaw|<25 and |roll|<30 from the colour record. Lighting
    // is judged from the infrared brightness, which must lie strictly between 0.2 and 0.9.
    const bool frontal = std::fabs(cq.pitch) < 30.0f && std::fabs(cq.yaw) < 25.0f && std::fabs(cq.roll) < 30.0f;
    const bool lit = iq.brightness > 0.2f && iq.brightness < 0.9f;
    if (frontal && lit) {
        // The gallery restarts when the match falls below support_thres2, which includes a match
        // of 0 against an empty gallery whenever support_thres2 is positive. It also restarts once
        // it holds kGallerySamples, so the eleventh sample begins a new gallery.
        if (match < config_.support_thres2 || gallery_count_ >= kGallerySamples) {
            std::fill(gallery_mean_.begin(), gallery_mean_.end(), 0.0f);
            gallery_count_ = 0;
            gallery_valid_ = false;
            gallery_ir_mean_ = 0.0f;
        }
        if (!ready) {
            if (!aligned_here) KeypointAlign(ir.landmarks[i], ir.face_crops[i], ir.detect_image, ir.faces[i]);
            if (EnhanceFeature(ir.face_crops[i], probe_copy) != LIVENESS_OK) return LIVENESS_ERR_FRONTEND;
        }
        // The feature bytes must be exactly the gallery's floats: a 128-float mean needs 512
        // bytes.
        if (probe_copy.size() != gallery_mean_.size() * sizeof(float)) return LIVENESS_ERR_FRONTEND;
        std::vector<float> sample(gallery_mean_.size());
        std::memcpy(sample.data(), probe_copy.data(), probe_copy.size());
        gallery_valid_ = true;
        // Both values are running means, new = (n x old + x) / (n + 1). With count 2, a mean of
        // 0.6 and a score of 0.9, the new mean is (1.2 + 0.9) / 3 = 0.7.
        const float n = static_cast<float>(gallery_count_);
        for (size_t k = 0; k < gallery_mean_.size(); ++k) gallery_mean_[k] = (n * gallery_mean_[k] + sample[k]) / (n + 1);
        // This is a reference, so the replacement below writes straight into ir_scores for
        // DecideLiveness to read.
        float& score = ir.ir_scores[i];
        gallery_ir_mean_ = (n * gallery_ir_mean_ + score) / (n + 1);
        ++gallery_count_;
        // The match here was taken against the gallery before this sample joined it. A negative
        // product means the mean and the score lie on opposite sides of the threshold. With
        // threshold 0.5, mean 0.7 and score 0.4, the product is 0.2 x -0.1 < 0, so the score
        // becomes 0.7. A score exactly at the threshold gives 0 and stays.
        if (match > config_.support_thres1) {
            if (detail) score_log_.line() << "*enhance_score: " << gallery_ir_mean_;
            const float threshold = liveness_mode_ == LIVENESS_MODE_NIR ? config_.nir_thres : config_.ir_thres;
            // The gallery's mean settles a score that lies on the other side.
            if ((gallery_ir_mean_ - threshold) * (score - threshold) < 0.0f) score = gallery_ir_mean_;
        }
    }
    if (detail) time_log_.line() << "* ->EnhanceLiveness: " << ElapsedMs(start);
    return LIVENESS_OK;
}

// Writes into a folder named timestamp_quality_liveness under SaveFolder: the colour frame always,
// the infrared frame in NIR or structured mode, and the depth detection image in structured mode.
// If the folder cannot be created, nothing is written.
void CLivenessEngine::SaveFrameImages(const EngineFrame& colour, const EngineFrame* ir, const EngineFrame* depth,
                                      long timestamp, int quality_code, int liveness_code) {
    const std::string folder = SaveFolder() + "/" + std::to_string(timestamp) + "_" +
                               std::to_string(quality_code) + "_" + std::to_string(liveness_code);
    if (!CreateDirRecursive(folder, true)) return;
    WritePrivatePng(folder + "/color.png", colour.image);
    if ((liveness_mode_ == LIVENESS_MODE_NIR || liveness_mode_ == LIVENESS_MODE_STRUCTURED) && ir)
        WritePrivatePng(folder + "/ir.png", ir->image);
    if (liveness_mode_ == LIVENESS_MODE_STRUCTURED && depth) WritePrivatePng(folder + "/depth.png", depth->detect_image);
}

// Gives each colour face a verdict. The first matching case decides: quality not passed leaves the
// face undecided, silent mode thresholds the silent score, a missing paired infrared face gives
// NO_IR_FACE, and too little skin gives SKIN_REJECTED. Otherwise the staged thresholds apply.
int CLivenessEngine::DecideLiveness(EngineFrame& colour, EngineFrame* ir, EngineFrame* depth,
                                    std::vector<FaceLivenessResult>& results, const DetectorParam& p) {
    const int mode = liveness_mode_;
    if (mode == LIVENESS_MODE_NIR) {
        if (!ir) return LIVENESS_ERR_IMAGE_MISSING;
        if (colour.timestamp != ir->timestamp) return LIVENESS_ERR_TIMESTAMP;
    }
    if (mode == LIVENESS_MODE_STRUCTURED) {
        if (!ir || !depth) return LIVENESS_ERR_IMAGE_MISSING;
        if (colour.timestamp != ir->timestamp || colour.timestamp != depth->timestamp) return LIVENESS_ERR_TIMESTAMP;
    }
    const bool logging = config_.save_log != 0;
    const bool detail = logging && config_.debug_time;
    const long ts = colour.timestamp;
    const size_t n = colour.faces.size();
    FaceLivenessResult preset{};
    preset.code = LIVENESS_NOT_DECIDED;
    // resize keeps existing entries and fills only new ones. Each face's code is reset in the loop
    // anyway.
    results.resize(n, preset);
    if (ir) {
        ir->landmarks.resize(n);
        ir->face_crops.resize(n);
        // Padding keeps the quality[i] reads of both frames, here and in EnhanceStep, in range.
        if (ir->quality.size() < n) ir->quality.resize(n, ZeroQualityRecord());
    }
    if (colour.quality.size() < n) colour.quality.resize(n, InitQualityRecord());

    // With no faces the result list is empty; the frame is logged and saved under the NO_FACE
    // code.
    if (n == 0) {
        if (logging) {
            char line[64];
            std::snprintf(line, sizeof line, "### No Face, timestamp:%ld ", ts);
            score_log_.line() << line;
            score_log_.line() << kVerdictPad << LIVENESS_ERR_NO_FACE;
        }
        if (config_.save_image) SaveFrameImages(colour, ir, depth, ts, LIVENESS_ERR_NO_FACE, LIVENESS_NOT_DECIDED);
        return LIVENESS_ERR_NO_FACE;
    }

    for (size_t i = 0; i < n; ++i) {
        FaceLivenessResult& r = results[i];
        const int quality_code = i < colour.quality_codes.size() ? colour.quality_codes[i] : QUALITY_NOT_EVALUATED;
        if (logging) {
            char line[96];
            std::snprintf(line, sizeof line, "### Face %d timestamp:%ld quality_code:%d", static_cast<int>(i), ts,
                          quality_code);
            score_log_.line() << line;
        }
        r.code = LIVENESS_NOT_DECIDED;
        // A zero-size rect is what PairInfrared leaves for a colour face that overlapped no
        // infrared face.
        const bool has_ir_face = ir && i < ir->faces.size() && !(ir->faces[i].width == 0 && ir->faces[i].height == 0);

        if (quality_code != QUALITY_PASSED) {
            if (logging) score_log_.line() << kVerdictPad << LIVENESS_NOT_DECIDED;
        } else if (mode == LIVENESS_MODE_SILENT) {
            r.score = At(colour.silent_scores, i, 0.0f);
            r.code = r.score > kSilentAlive ? LIVENESS_ALIVE : LIVENESS_NOT_ALIVE;
        } else if (!ir || ir->faces.empty() || !has_ir_face) {
            r.code = LIVENESS_NO_IR_FACE;
            r.score = 0.0f;
            if (logging) score_log_.line() << kVerdictPad << LIVENESS_NO_IR_FACE;
        } else if (p.skinscore >= 0.0f && p.open_quality && p.skinscore > colour.quality[i].skin) {
            if (detail) score_log_.line() << "*color skin_score: " << colour.quality[i].skin;
            r.code = LIVENESS_SKIN_REJECTED;
            r.score = 0.0f;
            if (logging) score_log_.line() << kVerdictPad << LIVENESS_SKIN_REJECTED;
        } else {
            const cv::Rect& irf = ir->faces[i];
            r.x = irf.x;
            r.y = irf.y;
            r.width = irf.width;
            r.height = irf.height;
            if (!p.open_liveness) return LIVENESS_OK;  // scoring is off: the face stays undecided
            const float dp1 = At(ir->depth_scores_1, i, 0.0f);
            const float dp2 = At(ir->depth_scores_2, i, 0.0f);
            if (detail) {
                if (mode == LIVENESS_MODE_STRUCTURED) {
                    score_log_.line() << "*depth_liveness_score_1: " << dp1;
                    score_log_.line() << "*ir_liveness_score: " << At(ir->ir_scores, i, -1.0f);
                    score_log_.line() << "*depth_liveness_score_2: " << dp2;
                } else if (mode == LIVENESS_MODE_NIR) {
                    score_log_.line() << "*ir_liveness_score: " << At(ir->ir_scores, i, -1.0f);
                }
            }
            // The stages follow GetStrlResult's order: depth 1, then infrared after any enhance
            // adjustment, then depth 2. The first stage below its threshold reports its own score.
            // With dp1 0.9, an infrared score of 0.3 and ir_thres 0.5, the face is NOT_ALIVE with
            // score 0.3.
            if (mode == LIVENESS_MODE_STRUCTURED && dp1 < config_.depth_thres_1) {
                r.score = dp1;
                r.code = LIVENESS_NOT_ALIVE;
                if (logging) {
                    score_log_.line() << "face_liveness_results.score dp1: " << r.score;
                    score_log_.line() << kVerdictPad << LIVENESS_NOT_ALIVE;
                }
            } else {
                // Padding with -1 makes index i valid for EnhanceStep and for the read below.
                if (ir->ir_scores.size() < n) ir->ir_scores.resize(n, -1.0f);
                // EnhanceStep may rewrite ir_scores[i], so it has to run before the score is read.
                if (config_.enhance) {
                    const int code = EnhanceStep(colour, *ir, i);
                    if (code != LIVENESS_OK) return code;
                }
                r.score = ir->ir_scores[i];
                if ((mode == LIVENESS_MODE_STRUCTURED && r.score < config_.ir_thres) ||
                    (mode == LIVENESS_MODE_NIR && r.score < config_.nir_thres)) {
                    r.code = LIVENESS_NOT_ALIVE;
                    if (logging) {
                        score_log_.line() << "face_liveness_results.score ir: " << r.score;
                        score_log_.line() << kVerdictPad << LIVENESS_NOT_ALIVE;
                    }
                } else if (mode == LIVENESS_MODE_STRUCTURED && dp2 < config_.depth_thres_2) {
                    r.score = dp2;
                    r.code = LIVENESS_NOT_ALIVE;
                    if (logging) {
                        score_log_.line() << "face_liveness_results.score dp2: " << r.score;
                        score_log_.line() << kVerdictPad << LIVENESS_NOT_ALIVE;
                    }
                } else {
                    r.code = LIVENESS_ALIVE;
                    if (logging) {
                        score_log_.line() << "face_liveness_results.score: " << r.score;
                        score_log_.line() << kVerdictPad << LIVENESS_ALIVE;
                    }
                }
            }
        }
        // Images are saved once per face, in a folder named by that face's codes; faces with equal
        // codes in the same frame share a folder.
        if (config_.save_image) SaveFrameImages(colour, ir, depth, ts, quality_code, r.code);
    }
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
