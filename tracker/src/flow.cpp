// The per-frame detect-and-track flow, the attempt reset and the light
// stage's faces.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "console.h"
#include "liveness_tracker.h"

namespace tracer {

namespace {

// Sentinel from detectTrackSteps for a frame that ran its course: DetectTrack then logs the cost
// and closing lines and returns TRACK_OK, whereas any other code goes back to the caller at once
// without them.
constexpr int kCloseFrame = INT_MIN;

// The glass words of a face from the analysis class; other classes leave
// them as they were.
void refillQuality(FaceQuality* q, const FaceAnalysis& a) {
    // Saved before the overwrite below, because QualityFromAnalysis writes glasses and sunglasses
    // from classes 1 and 2 only; the default branch puts these back for any other class.
    const float glasses = q->glasses;
    const float sunglasses = q->sunglasses;
    *q = QualityFromAnalysis(a);
    // Classes 1, 2, 0 and -1 give the same values QualityFromAnalysis just wrote; a class such as
    // 3 restores the pair held before the call.
    switch (a.glass) {
        case 1: q->glasses = 1, q->sunglasses = 0; break;
        case 2: q->glasses = 0, q->sunglasses = 1; break;
        case 0:
        case -1: q->glasses = 0, q->sunglasses = 0; break;
        default: q->glasses = glasses, q->sunglasses = sunglasses; break;
    }
}

// Copies the quality fields the liveness part is fed into a value-initialised FaceResult;
// sunglasses goes to the field named sunglass.
vqZazEruvedav::FaceResult faceResultOf(const FaceQuality& q) {
    vqZazEruvedav::FaceResult r{};
    r.clarity = q.clarity;
    r.brightness = q.brightness;
    r.yaw = q.yaw;
    r.pitch = q.pitch;
    r.roll = q.roll;
    r.skin = q.skin;
    r.mouthOpening = q.mouthOpening;
    r.leftEyeOpening = q.leftEyeOpening;
    r.rightEyeOpening = q.rightEyeOpening;
    r.occlusion = q.occlusion;
    r.mask = q.mask;
    r.glasses = q.glasses;
    r.sunglass = q.sunglasses;
    r.faceConfidence = q.faceConfidence;
    return r;
}

// The aligned pixels are copied only when the matrix is continuous, 8-bit and fits the fixed
// buffer; otherwise the buffer keeps its previous bytes, while width, height and channels still
// describe the matrix.
void fillTrackedFace(TrackedFace* t, const DetectedFace& d) {
    t->valid = 1;
    const cv::Mat& a = d.alignedFace;
    const size_t bytes = a.total() * a.elemSize();
    if (!a.empty() && a.isContinuous() && a.depth() == CV_8U && bytes <= sizeof t->alignedFace) {
        std::memcpy(t->alignedFace, a.data, bytes);
    }
    t->alignedWidth = a.cols;
    t->alignedHeight = a.rows;
    t->alignedChannels = a.channels();
    t->faceId = d.faceId;
    t->rect[0] = d.rect.x, t->rect[1] = d.rect.y, t->rect[2] = d.rect.width, t->rect[3] = d.rect.height;
    t->pitch = d.quality.pitch;
    t->yaw = d.quality.yaw;
    t->roll = d.quality.roll;
    t->keyPointCount = 9;
    t->reserved = static_cast<float>(d.reserved);
    // keyPoints stores the nine x values first and the nine y values after them, as addKeyPoints
    // writes them; here they become pairs, e.g. entries 2 and 11 form keyPoints[2]. With a
    // different size the points keep what t held, though the count still says 9.
    if (d.keyPoints.size() == 18) {
        for (int k = 0; k < 9; ++k) {
            t->keyPoints[k][0] = d.keyPoints[k];
            t->keyPoints[k][1] = d.keyPoints[9 + k];
        }
    }
    t->quality = d.quality;
}

cv::Rect rectOf(const TrackedFace& t) { return cv::Rect(t.rect[0], t.rect[1], t.rect[2], t.rect[3]); }

// How far apart two of the caller's time stamps are, whatever they hold.
uint64_t timeBetween(int64_t a, int64_t b) {
    // Ordering the pair and subtracting as unsigned gives the distance without signed overflow: a
    // = INT64_MAX and b = INT64_MIN yield 2^64 - 1.
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

// Same order as the score array built in detectTrackSteps, so AttackConfidence pairs each score
// with its threshold by index; the video score is measured against texture_thres.
void AttackThresholds(const vqZazEruvedav::LivenessConfig& c, float out[6]) {
    out[0] = c.texture_thres;
    out[1] = c.paper_thres;
    out[2] = c.border_thres;
    out[3] = c.mask_thres;
    out[4] = c.card_thres;
    out[5] = c.mask3d_thres;
}

// The first score above its threshold returns below 0.5, falling to 0 as the score reaches 1;
// otherwise the result is the lowest (t - s) / 2t + 0.5, between 0.5 and 1 for scores from t down
// to 0. With t = 0.6, s = 0.8 returns 0.25 and s = 0.3 gives 0.75. A score of -1 is unscored and
// skipped; all skipped gives 1.
float AttackConfidence(const float scores[6], const float thresholds[6]) {
    float confidence = 1.0f;
    for (int i = 0; i < 6; ++i) {
        const float s = scores[i];
        const float t = thresholds[i];
        if (s == -1.0f) continue;
        if (s > t) return (1.0f - s) * 0.5f / (1.0f - t);
        // A threshold of 0 with a score of 0 gives no number, which is
        // never lower.
        const float candidate = (t - s) * 0.5f / t + 0.5f;
        if (candidate < confidence) confidence = candidate;
    }
    return confidence;
}

// Writes every ActionConfig and liveness_config value, then the flags of the calling frame, once
// per run folder: an existing parameters.txt or an empty run folder returns before anything is
// built.
void LivenessTracker::writeParameterLog(int flags) {
    const std::string path = JoinPath(runFolder, "parameters.txt");
    if (runFolder.empty() || PathExists(path)) return;
    const ActionConfig& p = param;
    const vqZazEruvedav::LivenessConfig& c = p.liveness_config;
    std::ostringstream o;
    o << "m_param.anti_hijacking: " << p.anti_hijacking << "\n"
      << "m_param.maxFaceNumPerImg: " << p.maxFaceNumPerImg << "\n"
      << "m_param.perfmonLevel: " << p.perfmonLevel << "\n"
      << "m_param.liveness_quality_op: " << p.liveness_quality_op << "\n"
      << "m_param.quality_detection_quality_op:" << p.quality_detection_quality_op << "\n"
      << "m_param.save_picture_for_back_end:" << p.save_picture_for_back_end << "\n"
      << "m_param.face_missing_interval: " << p.face_missing_interval << "\n"
      << "m_param.light_delay_frame: " << p.light_delay_frame << "\n"
      << "m_param.light_min_number_of_frames: " << p.light_min_number_of_frames << "\n"
      << "m_param.detection_global_mode: " << p.detection_global_mode << "\n"
      << "m_param.antihook: " << p.antihook << "\n"
      << "m_param.enhance_mode: " << p.enhance_mode << "\n"
      << "m_param.light_width_ratio: " << p.light_width_ratio << "\n"
      << "m_param.maximum_message_size: " << p.maximum_message_size << "\n"
      << "m_param.send_image_when_liveness_failed" << p.send_image_when_liveness_failed << "\n";
    const std::string l = "m_param.liveness_config.";
    // uint8_t fields would stream as characters, so they are widened to int: a value of 1 prints
    // as 1, not as a control byte.
    auto u8 = [](uint8_t v) { return static_cast<int>(v); };
    o << l << "attack_op: " << c.attack_op << "\n"
      << l << "zero_action: " << u8(c.zero_action) << "\n"
      << l << "strict_action: " << u8(c.strict_action) << "\n"
      << l << "spooflevel: " << c.spooflevel << "\n"
      << l << "min_brightness: " << c.min_brightness << "\n"
      << l << "max_brightness: " << c.max_brightness << "\n"
      << l << "min_face: " << c.min_face << "\n"
      << l << "max_face: " << c.max_face << "\n"
      << l << "left_margin: " << c.left_margin << "\n"
      << l << "right_margin: " << c.right_margin << "\n"
      << l << "top_margin: " << c.top_margin << "\n"
      << l << "bottom_margin: " << c.bottom_margin << "\n"
      << l << "yaw_thres: " << c.yaw_thres << "\n"
      << l << "pitch_thres: " << c.pitch_thres << "\n"
      << l << "roll_thres: " << c.roll_thres << "\n"
      << l << "occlusion: " << u8(c.occlusion) << "\n"
      << l << "stable: " << u8(c.stable) << "\n"
      << l << "mask: " << u8(c.mask) << "\n"
      << l << "sunglass: " << u8(c.sunglass) << "\n"
      << l << "flow_thres: " << c.flow_thres << "\n"
      << l << "occ_thres: " << c.occ_thres << "\n"
      << l << "clarity_thres: " << c.clarity_thres << "\n"
      << l << "mask_thres: " << c.mask_thres << "\n"
      << l << "border_thres: " << c.border_thres << "\n"
      << l << "mask_attack_thres: " << c.mask_attack_thres << "\n"
      << l << "texture_thres: " << c.texture_thres << "\n"
      << l << "texture3d_thres: " << c.texture3d_thres << "\n"
      << l << "paper_thres: " << c.paper_thres << "\n"
      << l << "mask3d_thres: " << c.mask3d_thres << "\n"
      << l << "card_thres: " << c.card_thres << "\n"
      << l << "headyaw_max_thres: " << c.headyaw_max_thres << "\n"
      << l << "eye_motion_thres: " << c.eye_motion_thres << "\n"
      << l << "eye_motion_times: " << c.eye_motion_times << "\n"
      << l << "mouth_motion_thres: " << c.mouth_motion_thres << "\n"
      << l << "mouth_motion_times: " << c.mouth_motion_times << "\n"
      << l << "eye_strict_check: " << u8(c.eye_strict_check) << "\n"
      << l << "mouth_strict_check: " << u8(c.mouth_strict_check) << "\n"
      << "op: " << flags << "\n";
    const std::string text = o.str();
    WriteWholeFile(path, text.data(), text.size());
}

// Creates the stage's folder under the run folder and, inside it, one built from the wall-clock
// milliseconds and resetCount, kept in stageFolder for this stage's images and logs. Without a run
// folder stageFolder keeps its old value.
void LivenessTracker::openStageFolder() {
    if (runFolder.empty()) return;
    const std::string outer = JoinPath(runFolder, stageName);
    MakeFolder(outer);
    stageFolder = JoinPath(outer, StageFolderStamp(clock.wallMs(), resetCount));
    MakeFolder(stageFolder);
}

// frameStart_ is taken first so the cost line covers every step. A cv::Exception is logged and the
// frame still ends with TRACK_OK, keeping whatever faces were filled.
int LivenessTracker::DetectTrack(const InputImage& image, std::vector<TrackedFace>* faces, int flags) {
    frameStart_ = ticks();
    try {
        const int rc = detectTrackSteps(image, faces, flags);
        if (rc != kCloseFrame) return rc;
    } catch (const cv::Exception& e) {
        // The image library gave up on this frame: what was filled stays.
        logLine(e.what());
    }
    logLine("vqFaceDetectTrack cost time: " + std::to_string(ticks() - frameStart_));
    logLine("Return...");
    logLine("");
    return TRACK_OK;
}

// Runs one frame: stage bookkeeping, decoding and transforming, the camera-size check, detection,
// missing-face timing, copying faces out, silent scoring and the action-liveness push. Returns a
// code to hand back unchanged, or kCloseFrame.
int LivenessTracker::detectTrackSteps(const InputImage& image, std::vector<TrackedFace>* faces, int flags) {
    if (logOn && !runFolder.empty() && !processLog.IsOpen()) {
        const std::string path = JoinPath(runFolder, "process.txt");
        if (!PathExists(path) && processLog.Open(path)) processLog.Line("Start.......");
    }
    const int stage = image.stage;
    // Refused before currentStage changes, so a rejected frame leaves every stage field as it was.
    if (((flags & TRACK_FLAG_LIVENESS) && (flags & TRACK_FLAG_SILENT)) || (stage == kLightStage && !param.antihook)) {
        return TRACK_ERR_ANTIHOOK;
    }
    currentStage = stage;
    stageName = StageName(stage);
    // On a stage change the liveness part is set up for the new stage and the status of the
    // previous frame, not yet cleared below, is stored as the result of the stage left. After
    // ResetLivenessState previousStage is 0, so a first frame of stage 0 does not pass here.
    if (stage != previousStage) {
        logLine(std::string("Init stage : ") + stageName);
        const int64_t now = clock.wallMs();
        parts.liveness->InitStage(stage);
        stageResults.push_back(status);
        stageList.push_back(stage);
        stageTimes.push_back(now);
        previousStage = stage;
        stageFrameCount = 0;
        frameCounter = 0;
    }

    status = 0;
    if (!loaded) return TRACK_ERR_DETECT_MODEL;
    ++stageFrameCount;
    if (logOn) {
        logLine("");
        logLine("reset count: " + std::to_string(resetCount));
        logLine("stage_frame_count: " + std::to_string(stageFrameCount));
        // stageFrameCount was zeroed on the stage change, so the first frame of each stage opens a
        // fresh stage folder, while the parameter file is written once per run folder.
        if (stageFrameCount <= 1) {
            writeParameterLog(flags);
            openStageFolder();
        }
    }

    const int64_t t6 = ticks();
    cv::Mat det;
    const int decoded = DecodeImage(image, &det);
    // Empty input decodes to TRACK_OK with no pixels, which the next line reports as
    // TRACK_ERR_EMPTY.
    if (decoded != TRACK_OK) return decoded;
    if (det.empty()) return TRACK_ERR_EMPTY;
    logLine("TransformImg");
    cv::Mat full;
    // det is mirrored, rotated and scaled in place for detection while full keeps the unscaled
    // picture; transformScale, e.g. 5 for 1280x720 at level 2, multiplies detection coordinates
    // back into full.
    transformScale = TransformImg(det, &full, image.rotate, image.mirror, param.perfmonLevel);

    const long long ts = static_cast<long long>(image.timestamp);
    // Frames are saved only on liveness calls with logging and saveImages on, an existing stage
    // folder and save_picture_for_back_end off; light-stage names add the colour.
    if (logOn && saveImages && (flags & TRACK_FLAG_LIVENESS) && IsFolder(stageFolder) &&
        !param.save_picture_for_back_end) {
        const std::string name =
            stage == kLightStage
                ? Format("%s/%06lld_%s.jpg", stageFolder.c_str(), ts,
                         LightColourName(image.lightR, image.lightG, image.lightB).c_str())
                : Format("%s/%06lld.jpg", stageFolder.c_str(), ts);
        WriteJpeg(name, full);
    }

    cv::Mat grey;
    cv::cvtColor(full, grey, cv::COLOR_BGR2GRAY);
    logLine("Tranform image cost time: " + std::to_string(ticks() - t6));

    // The frame size is tested as the frame arrived: the detection image
    // is scaled by perfmonLevel and would refuse every frame below level 5.
    const bool cameraSize = (full.cols == 640 && full.rows == 480) || (full.cols == 480 && full.rows == 640);
    // Returning TRACK_OK here bypasses detection and the closing log lines; the caller sees no
    // faces and status -9.
    if (param.anti_hijacking && (!cameraSize || full.channels() != 3)) {
        status = -9;
        faces->clear();
        return TRACK_OK;
    }

    // Silent overrides liveness for the quality path; the light stage always asks for key points
    // and alignment, which feed the colour faces kept below.
    switches.livenessMode = (flags & TRACK_FLAG_LIVENESS) != 0;
    switches.skinOnly = (flags & TRACK_FLAG_SILENT) != 0;
    if (switches.skinOnly) switches.livenessMode = false;
    switches.keyPoints = (flags & (TRACK_FLAG_KEYPOINTS | TRACK_FLAG_ALIGN)) != 0 || stage == kLightStage;
    switches.align = (flags & TRACK_FLAG_ALIGN) != 0 || stage == kLightStage;

    std::vector<DetectedFace> detected(1);
    std::vector<FaceAnalysis> results;
    int rc;
    if ((flags & TRACK_FLAG_LIVENESS) && stage != 1) {
        logLine("Det_liveness......");
        rc = DetectWithLiveness(det, &detected, &results);
    } else {
        logLine("Det_no_liveness.......");
        rc = DetectWithoutLiveness(det, &detected, &results);
    }
    logLine("faceNum: " + std::to_string(detectedCount));
    logLine("Det face size:" + std::to_string(detected.size()));

    // Without the liveness flag a missing face is reported at once. With it, missingRun counts
    // missing frames and firstMissingTime marks the first; while the gap stays within
    // face_missing_interval (never, if negative), or in stage 1, the frame passes with no faces.
    // With interval 500 and a first miss at 1000, a miss at 1400 passes and one at 1600 restarts
    // the run and fails.
    if (rc == TRACK_ERR_NO_FACE) {
        if (!(flags & TRACK_FLAG_LIVENESS)) return TRACK_ERR_NO_FACE;
        ++missingRun;
        if (missingRun == 1) firstMissingTime = image.timestamp;
        const bool withinInterval = param.face_missing_interval >= 0 &&
                                    timeBetween(image.timestamp, firstMissingTime) <=
                                        static_cast<uint64_t>(param.face_missing_interval);
        if (withinInterval || stage == 1) {
            faces->clear();
            status = 0;
            return TRACK_OK;
        }
        firstMissingTime = image.timestamp;
        missingRun = 0;
        return TRACK_ERR_NO_FACE;
    }

    // One entry per detected rectangle even when detected holds fewer, as the liveness path does
    // with its history; only the first named entries get an id and a rectangle, already in
    // full-image coordinates.
    faces->assign(static_cast<size_t>(std::max(detectedCount, 0)), TrackedFace{});
    const size_t named = std::min(faces->size(), detected.size());
    for (size_t i = 0; i < named; ++i) {
        (*faces)[i].faceId = detected[i].faceId;
        const cv::Rect& r = detected[i].rect;
        (*faces)[i].rect[0] = r.x, (*faces)[i].rect[1] = r.y, (*faces)[i].rect[2] = r.width, (*faces)[i].rect[3] = r.height;
    }
    missingRun = 0;
    firstMissingTime = image.timestamp;
    // Errors return after ids and rectangles are out, so a caller still gets boxes when quality
    // analysis failed.
    if (rc != TRACK_OK) return rc;
    if (detected.empty()) return kCloseFrame;
    // The quality is rebuilt from the analysis, keeping the previous glasses values for glass
    // classes outside -1 to 2.
    if (flags & TRACK_FLAG_REQUALITY) {
        for (size_t i = 0; i < std::min(results.size(), detected.size()); ++i) refillQuality(&detected[i].quality, results[i]);
    }
    for (size_t i = 0; i < named; ++i) fillTrackedFace(&(*faces)[i], detected[i]);

    if (!faces->empty() && (flags & TRACK_FLAG_SILENT)) {
        TrackedFace& first = (*faces)[0];
        // Preset to -1, which AttackConfidence treats as unscored, so a score VerifyImg leaves
        // alone does not lower the confidence.
        vqZazEruvedav::LivenessAttackScores scores{-1, -1, -1, -1, -1, -1};
        // Full-resolution image and rectangle; addKeyPoints already scaled the key points into the
        // same coordinates.
        parts.liveness->VerifyImg(full, rectOf(first), detected[0].keyPoints, &scores);
        const float s[6] = {scores.video, scores.paper, scores.border, scores.mask, scores.card, scores.mask3d};
        std::copy(s, s + 6, first.attackScores);
        float thresholds[6];
        AttackThresholds(param.liveness_config, thresholds);
        float confidence = AttackConfidence(s, thresholds);
        // Skin under 0.4 replaces the attack result with skin / 0.8, always below 0.5: skin 0.2
        // gives 0.25.
        if (first.quality.skin < 0.4f) confidence = first.quality.skin * 0.5f / 0.4f;
        first.livenessConfidence = confidence;
        if (logOn && saveImages && IsFolder(runFolder)) {
            const std::string folder = JoinPath(runFolder, "silenceLivness");
            MakeFolder(folder);
            std::string line = Format(
                "[timestamp: %lld, rect: %d %d %d %d, video: %.8f, paper: %.8f, border: %.8f, mask: %.8f, card: "
                "%.8f, mask3d: %.8f, skin: %.8f, liveness_confidence: %.5f]",
                ts, first.rect[0], first.rect[1], first.rect[2], first.rect[3], s[0], s[1], s[2], s[3], s[4], s[5],
                first.quality.skin, confidence);
            if (line.size() > 511) line.resize(511);
            AppendToFile(JoinPath(folder, "SilenceLiveness_Log_Info.txt"), line + "\n");
            // The file name starts with 1 when confidence is under 0.5 and 0 otherwise, then the
            // timestamp.
            WriteJpeg(Format("%s/%d_%06lld%s", folder.c_str(), confidence < 0.5f ? 1 : 0, ts, ".jpg"), full);
        }
    }

    if ((flags & TRACK_FLAG_LIVENESS) && stage != 0 && !faces->empty()) {
        const TrackedFace& first = (*faces)[0];
        const cv::Rect rect = rectOf(first);
        vqZazEruvedav::FaceResult quality = faceResultOf(first.quality);
        // A brightness under 0.8 is replaced by the share of grey pixels at 90 or more: 120000 of
        // a 640x480 frame's 307200 give 0.39.
        if (quality.brightness < 0.8f) {
            const double bright = cv::countNonZero(grey >= 90);
            quality.brightness = static_cast<float>(bright / grey.cols / grey.rows);
        }
        const int64_t t15 = ticks();
        parts.liveness->PushFrame(full, rect, detected[0].keyPoints, quality, static_cast<double>(image.timestamp),
                                  image.lightR, image.lightG, image.lightB, image.lightValue);
        const float score = parts.liveness->GetBestImgScore();
        // best keeps the highest score so far with that frame's quality, rectangle and id, until
        // ResetLivenessState sets the score to 0.
        if (score > best.score) {
            best.score = score;
            best.quality = quality;
            best.rect = rect;
            best.faceId = first.faceId;
        }
        status = parts.liveness->GetResult();
        logLine("Liveness cost time: " + std::to_string(ticks() - t15));
        if (logOn) {
            std::string line = Format(
                "[rect: %d %d %d %d, clarity: %.3f, bright: %.3f, skin: %.3f, occlusion: %.3f, mask: %.3f, sun: %d, "
                "rst: %d]",
                rect.x, rect.y, rect.width, rect.height, quality.clarity, quality.brightness, quality.skin,
                quality.occlusion, quality.mask, static_cast<int>(first.quality.sunglasses + 0.1f), status);
            if (line.size() > 127) line.resize(127);
            logText = line + "\n" + parts.liveness->GetLogLine();
            if (!stageFolder.empty()) AppendToFile(JoinPath(stageFolder, "SDK_Log_Info.txt"), logText + "\n");
            // Failures (negative) and passes (1) outside the light stage are listed in
            // Action_Info.txt with their stage folder.
            if ((status < 0 || status == 1) && stage != kLightStage && !runFolder.empty()) {
                AppendToFile(JoinPath(runFolder, "Action_Info.txt"),
                             stageFolder + " " + stageName + " " + std::to_string(status) + "\n");
            }
        }
        lastFaceRect = rect;

        // Counts consecutive frames of one light colour: a new colour joins colourList and
        // restarts the count at 1 and bestLightScore at 0.
        if (stage == kLightStage) {
            const std::string colour = LightColourName(image.lightR, image.lightG, image.lightB);
            currentColour = colour;
            if (colour == previousColour) {
                ++sameColourCount;
            } else {
                colourList.push_back(colour);
                sameColourCount = 1;
                previousColour = colour;
                bestLightScore = 0;
            }
            // A pass is held back at 0 until light_min_number_of_frames frames of this colour have
            // been seen.
            if (sameColourCount < param.light_min_number_of_frames && status == 1) status = 0;
            const FaceQuality& q = first.quality;
            const float pitchScore = 1 - (q.pitch / 40) * (q.pitch / 40);
            const float yawScore = 1 - (q.yaw / 40) * (q.yaw / 40);
            const float occScore = 1 - q.occlusion;
            // Weighted mean out of 9 (yaw 2, pitch 1, clarity 4, occlusion 2), angles scoring 1 at
            // 0 degrees and 0 at 40: yaw 20, pitch 0, clarity 0.5, occlusion 0.1 give (1.5 + 1 + 2
            // + 1.8) / 9 = 0.7.
            const float lightScore = (2 * yawScore + pitchScore + 4 * q.clarity + 2 * occScore) / 9;
            bool refresh = false;
            // The best aligned face per colour is kept only after light_delay_frame frames of that
            // colour, cloned since detected ends with this frame.
            if (lightScore > bestLightScore && sameColourCount > param.light_delay_frame) {
                colourFaces[colour] = detected[0].alignedFace.clone();
                bestLightScore = lightScore;
                refresh = true;
            }
            if (logOn && !runFolder.empty()) {
                std::string line = Format(
                    "Time[%lld]_Color[%s]_CurrCount[%3d]_BestScore%.2f_CurrScore%.2f_PitchScore%.2f_YawScore%.2f_"
                    "ClrScore%.2f_OccuScore%.2f_rst[%2d]_R%d_G%d_B%d",
                    ts, colour.c_str(), sameColourCount, bestLightScore, lightScore, pitchScore, yawScore, q.clarity,
                    occScore, status, image.lightR, image.lightG, image.lightB);
                if (refresh) line += "_refresh";
                AppendToFile(JoinPath(runFolder, "Light_info.txt"), line + "\n");
            }
        }
    }
    return kCloseFrame;
}

// Starts a new attempt: resetCount grows and stage, tracking, missing-face and light-colour state
// return to their start values; status, firstMissingTime, the logs and loaded are not touched.
void LivenessTracker::ResetLivenessState() {
    ++resetCount;
    if (logOn) {
        logLine("");
        logLine("reset function: " + std::to_string(resetCount));
        logLine("stage name: " + stageName);
        logLine("");
    }
    best.score = 0;
    stageList.clear();
    stageResults.clear();
    stageTimes.clear();
    previousStage = 0;
    currentStage = 0;
    stageFrameCount = 0;
    frameCounter = 0;
    lastFaceRect = cv::Rect();
    reference = cv::Rect();
    history.clear();
    detectedCount = 0;
    transformScale = 1.0f;
    missingRun = 0;

    curr_cnt = 0;
    pre_cnt = 0;
    max_duplicate_cnt = 0;
    // The current keys become earlierKeys only when there are some, so a reset with none keeps the
    // earlier set.
    if (!currentKeys.empty()) {
        earlierKeys = currentKeys;
        currentKeys.clear();
    }

    colourList.clear();
    colourFaces.clear();
    previousColour.clear();
    currentColour.clear();
    sameColourCount = 0;
    bestLightScore = 0;
}

// Lists each colour face kept in the light stage and, with saveImages, writes it named by
// resetCount and colour; it must run before ResetLivenessState, which clears colourFaces and
// advances resetCount.
void LivenessTracker::SaveLightFaces() {
    if (!logOn || runFolder.empty()) return;
    const std::string info = JoinPath(runFolder, "Light_info.txt");
    for (const auto& [colour, face] : colourFaces) {
        AppendToFile(info, "Get Light color: " + colour + "\n");
        if (saveImages) {
            WriteJpeg(Format("%s/No%04d_Light_%s.jpg", runFolder.c_str(), resetCount, colour.c_str()), face);
        }
    }
}

}  // namespace tracer
