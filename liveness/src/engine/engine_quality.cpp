// Landmarks, alignment and the quality checks of the liveness engine.

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "engine/liveness_engine.h"
#include "plumb3d/plumb3d.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// Side of every aligned face crop. KeypointNormal rejects any other size, and KeypointAlign reads
// its buffer as a 128×128 three-channel image.
constexpr int kAlignedSide = 128;
// Landmark vectors hold the 9 x values and then the 9 y values, so a usable vector has 18 floats.
constexpr int kLandmarkCount = 9;
// The aligner's points are stored the same way: 5 x values, then 5 y values.
constexpr int kKeyPointCount = 5;
// Nearer than this (in depth units) the face is too close.
constexpr float kNearestDistance = 300.0f;
// Replaces a measured distance of 0, so that a face without a depth reading is not judged too
// close.
constexpr float kNoDistance = 9999.0f;

// -1 marks a threshold that is switched off, and also an entry that InitQualityRecord left
// unmeasured.
bool Off(float v) { return v == -1.0f; }
bool Off(int v) { return v == -1; }

// Midpoint of two of the nine landmarks (x values first, then y values),
// in whole pixels.
cv::Point Midpoint(const std::vector<float>& lm, int a, int b) {
    // Each coordinate is truncated to int before the sum is halved. For example, x values 10.7 and
    // 13.2 give (10 + 13) / 2 = 11.
    return cv::Point((static_cast<int>(lm[a]) + static_cast<int>(lm[b])) / 2,
                     (static_cast<int>(lm[kLandmarkCount + a]) + static_cast<int>(lm[kLandmarkCount + b])) / 2);
}

// Returns 1 - |angle/15|³ for angles under 15 degrees; 15 degrees or more gives a penalty of -1.
// For example, 7.5 gives 1 - 0.125 = 0.875, and 0 gives 1.
float PoseTerm(float angle) {
    if (std::fabs(angle) >= 15.0f) return -1.0f;
    const float r = angle / 15.0f;
    return std::max(0.0f, 1.0f - std::fabs(r * r * r));
}

// The depth quality score of a face that passed every check.
float DepthQualityScore(const FaceQualityRecord& q, const cv::Rect& face) {
    // Sums eight terms: three pose terms, eyes, mouth, clarity, size and occlusion. Each term is
    // at most 1, so multiplying by 0.125 keeps the score at most 1, and penalties can take it down
    // to the 0 floor. A frontal face with open eyes, mouth_open 0, clarity 1, width 200 and
    // occlusion 0 sums to 8 and scores 1.0.
    float sum = PoseTerm(q.pitch) + PoseTerm(q.yaw) + PoseTerm(q.roll);
    // Both eyes must be at least 0.5 open. The weaker eye then counts to the fourth power, so 0.9
    // and 0.8 give 0.8⁴ = 0.4096.
    sum += (q.left_eye_open >= 0.5f && q.right_eye_open >= 0.5f)
               ? std::pow(std::min(q.left_eye_open, q.right_eye_open), 4.0f)
               : -1.0f;
    sum += q.mouth_open < 0.5f ? std::pow(1.0f - q.mouth_open, 3.0f) : -1.0f;
    sum += q.clarity > 0.6f ? std::sqrt(q.clarity) : -1.0f;
    // Faces 200 pixels wide or wider add a full 1. A width of 50 adds sqrt(0.25) = 0.5.
    sum += std::min(1.0f, std::sqrt(static_cast<float>(face.width) / 200.0f));
    // Heavy occlusion costs -1.5, more than any other failed term. Occlusion 0.2 adds 0.8² = 0.64.
    sum += q.occlusion < 0.4f ? (1.0f - q.occlusion) * (1.0f - q.occlusion) : -1.5f;
    return std::max(0.0f, sum * 0.125f);
}

}  // namespace

// Works on the first face only, under keypoint_lock_. Both output lists always end with one entry.
// That entry is empty when there is no face of positive size, and is also left empty when a
// detection or alignment step fails.
int CLivenessEngine::KeypointNormal(cv::Mat image, const std::vector<cv::Rect>& faces,
                                    std::vector<std::vector<float>>& landmarks, std::vector<cv::Mat>& crops) {
    const auto start = Clock::now();
    std::lock_guard<std::mutex> guard(keypoint_lock_);
    // Clearing first means an early error return leaves an empty landmark vector and crop, not
    // stale ones.
    landmarks.resize(1);
    landmarks[0].clear();
    crops.resize(1);
    crops[0].release();
    if (!faces.empty() && faces[0].width > 0 && faces[0].height > 0) {
        std::vector<float> points;
        // Fails when there is no detector, when detection fails, or when anything other than 18
        // floats comes back.
        if (!landmarks_ || !landmarks_->Detect(image, faces[0]) || !landmarks_->GetKeyPoints(points) ||
            points.size() != 2 * kLandmarkCount)
            return LIVENESS_ERR_KEYPOINTS;
        landmarks[0] = points;
    }
    if (!landmarks[0].empty()) {
        // The eye centres and the mouth centre of the nine points.
        const std::vector<float>& lm = landmarks[0];
        // Pairs points 1-2, 3-4 and 5-6 into three centres and passes them to CropAlign as x,y
        // pairs.
        const cv::Point a = Midpoint(lm, 1, 2), b = Midpoint(lm, 3, 4), c = Midpoint(lm, 5, 6);
        const int points[6] = {a.x, a.y, b.x, b.y, c.x, c.y};
        cv::Mat aligned;
        double inside = 0;
        cropper_.CropAlign(aligned, points, &inside, image, 1.0f);
        if (aligned.rows != kAlignedSide || aligned.cols != kAlignedSide) return LIVENESS_ERR_ALIGNED_SIZE;
        // clone gives the returned crop pixels of its own, apart from `aligned`.
        crops[0] = aligned.clone();
    }
    // Logged only with save_log; line() writes nothing when the time log is closed.
    if (config_.save_log) time_log_.line() << "  ->time KeypointNormal:" << ElapsedMs(start);
    return LIVENESS_OK;
}

// Under align_lock_. points start as 10 zeros and stay that way on any failure past the handle
// check. A face with a zero side gives empty points and LIVENESS_OK, and `aligned` is left
// untouched.
int CLivenessEngine::KeypointAlign(std::vector<float>& points, cv::Mat& aligned, cv::Mat image, cv::Rect face) {
    std::lock_guard<std::mutex> guard(align_lock_);
    points.assign(2 * kKeyPointCount, 0.0f);
    if (!config_.open_kpt_detector || !aligner_) return LIVENESS_ERR_HANDLE;
    if (face.width == 0 || face.height == 0) {
        points.clear();
        return LIVENESS_OK;
    }
    cv::Mat bgr;
    try {
        if (image.empty() || image.depth() != CV_8U) return LIVENESS_ERR_KEYPOINTS;
        // Converted images go into the member align_bgr_, which align_lock_ guards, so the buffer
        // is reused across calls.
        if (image.channels() == 1) {
            cv::cvtColor(image, align_bgr_, cv::COLOR_GRAY2BGR);
            bgr = align_bgr_;
        } else if (image.channels() == 4) {
            cv::cvtColor(image, align_bgr_, cv::COLOR_BGRA2BGR);
            bgr = align_bgr_;
        } else if (image.channels() == 3) {
            bgr = image;  // the aligner only reads it
        } else {
            return LIVENESS_ERR_KEYPOINTS;
        }
    } catch (const cv::Exception&) {
        return LIVENESS_ERR_KEYPOINTS;
    }
    // The aligner writes the aligned face into this local buffer. The wrap at 185 reads 128×128×3
    // = 49152 bytes of it, and the clone there keeps the pixels once the buffer is freed.
    std::vector<unsigned char> buffer(DETECT_FACE_IMAGE_BYTES, 0);
    std::vector<cv::Point2d> found;
    if (aligner_->DetectAndAlign(bgr, face, found, buffer.data(), kAlignedSide) != 0 ||
        found.size() < static_cast<size_t>(kKeyPointCount))
        return LIVENESS_ERR_KEYPOINTS;
    aligned = cv::Mat(kAlignedSide, kAlignedSide, CV_8UC3, buffer.data()).clone();
    // Points beyond the first five are dropped.
    for (int i = 0; i < kKeyPointCount; ++i) {
        points[i] = static_cast<float>(found[i].x);
        points[kKeyPointCount + i] = static_cast<float>(found[i].y);
    }
    return LIVENESS_OK;
}

// Fills one quality record and one code per face, walking the checks in a fixed order. Records
// start at -1 and codes at QUALITY_NOT_EVALUATED. With open_quality off, every face passes and
// nothing is measured.
int CLivenessEngine::GetQuality4Liveness(std::vector<cv::Rect> faces, std::vector<cv::Mat> crops,
                                         std::vector<FaceQualityRecord>& quality, std::vector<int>& codes, float scale,
                                         cv::Mat image, const DetectorParam& p) {
    (void)crops;
    const auto start = Clock::now();
    quality.assign(faces.size(), InitQualityRecord());
    codes.assign(faces.size(), QUALITY_NOT_EVALUATED);
    if (!p.open_quality) {
        std::fill(codes.begin(), codes.end(), static_cast<int>(QUALITY_PASSED));
        return LIVENESS_OK;
    }
    if (!config_.open_quality_detector) return LIVENESS_ERR_HANDLE;
    const bool dd = config_.distance_detect != 0;

    for (size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect& face = faces[i];
        FaceQualityRecord& q = quality[i];
        int& code = codes[i];
        bool failed = false;
        // A later failure overwrites the code. For example, a face failing both glasses checks
        // ends with QUALITY_SUNGLASSES.
        const auto fail = [&](int c) {
            code = c;
            failed = true;
        };
        // Each check asks the analyser for only what it measures.
        const auto measure = [&](int options) {
            FaceAnalysis a;
            Analyze(quality_analyser_, image, face, options, a);
            return a;
        };

        // 1. Face size; a face of the wrong size is measured no further.
        if (face.width < p.min_face_size) {
            code = QUALITY_TOO_FAR;
            continue;
        }
        if (face.width > p.max_face_size) {
            code = QUALITY_TOO_CLOSE;
            continue;
        }
        // 2. Landmarks for the pupil distance (and the age).
        std::vector<std::vector<float>> landmarks;
        // The return code is ignored. On failure, landmarks[0] is empty, so step 14 then finds no
        // landmarks.
        if (!Off(p.age) || !Off(p.pupil_distance)) {
            std::vector<cv::Mat> face_crops;
            KeypointNormal(image, {face}, landmarks, face_crops);
        }
        // 3. Procedure mask, ahead of the confidence it would lower.
        bool mask_failed = false;
        // The mask is checked first only when confidence is on. A mask failure then skips the
        // confidence check.
        if (!Off(p.confidence) && !Off(p.proceduremask)) {
            q.procedure_mask = measure(kOptMask).procedure_mask;
            if (q.procedure_mask > p.proceduremask) {
                fail(QUALITY_MASK);
                mask_failed = true;
            }
        }
        // 4. Confidence.
        if (!Off(p.confidence) && !mask_failed) {
            q.confidence = measure(kOptConfidence).confidence;
            if (p.confidence > q.confidence) fail(QUALITY_LOW_CONFIDENCE);
        }
        // 5. Clarity: motion blur, then the clarity score itself.
        if (!Off(p.clarity) && !failed) {
            // q.clarity first holds the motion-blur score, and replaces it with the clarity score
            // only when the latter fails. With p.clarity 0.5, the clarity cutoff is min(0.5, 0.3)
            // = 0.3.
            q.clarity = measure(kOptMotionBlur).motion_blur;
            if (p.clarity > q.clarity) {
                fail(QUALITY_NOT_SHARP);
            } else {
                const float clarity = measure(kOptClarity).clarity;
                if (clarity < std::min(p.clarity, 0.3f)) {
                    q.clarity = clarity;
                    fail(QUALITY_NOT_SHARP);
                }
            }
        }
        // 6. Brightness.
        if ((!Off(p.low_brightness_threshold) || !Off(p.high_brightness_threshold)) && !failed) {
            q.brightness = measure(kOptBrightness).brightness;
            // Darkness is tested first; the bright test runs only when the dark test does not
            // fail.
            if (!Off(p.low_brightness_threshold) && p.low_brightness_threshold > q.brightness) {
                fail(QUALITY_TOO_DARK);
            } else if (!Off(p.high_brightness_threshold) && q.brightness > p.high_brightness_threshold) {
                fail(QUALITY_TOO_BRIGHT);
            }
        }
        // 7. Pose.
        if (!failed) {
            const FaceAnalysis a = measure(kOptPose);
            q.yaw = a.yaw;
            q.pitch = a.pitch;
            // The roll sign is flipped before the inclusive range test at 280.
            q.roll = -a.roll;
            if (q.pitch < p.pitch_min || q.pitch > p.pitch_max || q.yaw < p.yaw_min || q.yaw > p.yaw_max ||
                q.roll < p.roll_min || q.roll > p.roll_max)
                fail(QUALITY_POSE);
        }
        // 8. Procedure mask when the confidence check is off.
        if (Off(p.confidence) && !Off(p.proceduremask) && !failed) {
            q.procedure_mask = measure(kOptMask).procedure_mask;
            if (q.procedure_mask > p.proceduremask) fail(QUALITY_MASK);
        }
        // 9. Glasses.
        if ((!Off(p.blackspec) || !Off(p.sunglass)) && !failed) {
            const FaceAnalysis a = measure(kOptGlass);
            // Only the requested entries are recorded. Both glasses tests may fail, and the
            // sunglasses code then wins.
            if (!Off(p.blackspec)) q.blackframe_glasses = a.blackframe_glasses;
            if (!Off(p.sunglass)) q.sunglasses = a.sunglasses;
            if (!Off(p.blackspec) && q.blackframe_glasses > p.blackspec) fail(QUALITY_GLASSES);
            if (!Off(p.sunglass) && q.sunglasses > p.sunglass) fail(QUALITY_SUNGLASSES);
        }
        // 10. Facial occlusion.
        if (!Off(p.facial_occlusion) && !failed) {
            const FaceAnalysis a = measure(kOptLandmark);
            bool occluded = false;
            // Any of the four regions above the threshold fails the face.
            for (int k = 0; k < 4; ++k) {
                q.facial_occlusion[k] = a.facial_occlusion[k];
                occluded = occluded || q.facial_occlusion[k] > p.facial_occlusion;
            }
            q.unused_17 = q.unused_18 = -1.0f;
            if (occluded) fail(QUALITY_OCCLUDED);
        }
        // 11 to 13 also measure failed faces when the depth score needs them.
        if ((!Off(p.occlusion) && !failed) || dd) {
            q.occlusion = measure(kOptOcclusion).occlusion;
            if (!Off(p.occlusion) && q.occlusion > p.occlusion) fail(QUALITY_OCCLUDED);
        }
        if ((!Off(p.mouthopen) && !failed) || dd) {
            q.mouth_open = measure(kOptMouthOpen).mouth_open;
            if (!Off(p.mouthopen) && q.mouth_open > p.mouthopen) fail(QUALITY_MOUTH_OPEN);
        }
        if ((!Off(p.eyeopen) && !failed) || dd) {
            const FaceAnalysis a = measure(kOptEyesOpen);
            q.left_eye_open = a.left_eye_open;
            q.right_eye_open = a.right_eye_open;
            if (!Off(p.eyeopen) && (q.left_eye_open < p.eyeopen || q.right_eye_open < p.eyeopen))
                fail(QUALITY_EYES_CLOSED);
        }
        // 14. Pupil distance in full-image pixels; without landmarks the
        // distance cannot be shown to be enough.
        if (!Off(p.pupil_distance)) {
            // Uses the eye centres from landmarks 1-2 and 3-4, and scale converts the distance to
            // full-image pixels. For example, centres 40 pixels apart with scale 1.5 give 60. This
            // step runs even after a failure, and its code then overwrites the earlier one.
            if (!landmarks.empty() && landmarks[0].size() == 2 * kLandmarkCount) {
                const std::vector<float>& lm = landmarks[0];
                const float lx = (lm[1] + lm[2]) / 2, ly = (lm[kLandmarkCount + 1] + lm[kLandmarkCount + 2]) / 2;
                const float rx = (lm[3] + lm[4]) / 2, ry = (lm[kLandmarkCount + 3] + lm[kLandmarkCount + 4]) / 2;
                q.pupil_distance = std::hypot(rx - lx, ry - ly) * scale;
            }
            // Without landmarks pupil_distance stays -1, so any threshold above -1 fails.
            if (p.pupil_distance > q.pupil_distance) fail(QUALITY_PUPIL_DISTANCE);
        }
        // 15. Skin: measured here, judged by the decision.
        if (!Off(p.skinscore) && !failed) q.skin = measure(kOptSkin).skin;
        // 16. Attributes (never race: no race classification is offered).
        if ((!Off(p.age) || !Off(p.gender) || !Off(p.emotion) || !Off(p.hat)) && !failed) {
            int options = 0;
            if (!Off(p.age)) options |= kOptAge;
            if (!Off(p.gender)) options |= kOptGender;
            if (!Off(p.emotion)) options |= kOptEmotion;
            if (!Off(p.hat)) options |= kOptHat;
            const FaceAnalysis a = measure(options);
            if (!Off(p.age)) q.age = a.age;
            if (!Off(p.gender)) q.gender = a.gender;
            if (!Off(p.emotion)) q.emotion = a.emotion;
            if (!Off(p.hat)) q.hat = a.hat;
        }
        // 17. A face that failed nothing passed.
        if (!failed) code = QUALITY_PASSED;
    }
    if (config_.save_log) time_log_.line() << "  ->time GetQuality4Liveness:" << ElapsedMs(start);
    return LIVENESS_OK;
}

// Works on the first min(faces, quality, codes) entries, adding depth checks to codes from
// GetQuality4Liveness. A face failing integrity is measured no further. A face nearer than
// kNearestDistance becomes QUALITY_TOO_CLOSE, whatever its earlier code.
int CLivenessEngine::DoQualityDepth(std::vector<cv::Rect> faces, std::vector<FaceQualityRecord>& quality,
                                    std::vector<int>& codes, cv::Mat depth, const DetectorParam& p) {
    const auto start = Clock::now();
    const size_t n = std::min(faces.size(), std::min(quality.size(), codes.size()));
    if (!p.open_quality) {
        // With open_quality off, every code is set to passed, including codes past n.
        std::fill(codes.begin(), codes.end(), static_cast<int>(QUALITY_PASSED));
        return LIVENESS_OK;
    }
    if (!config_.open_quality_detector) return LIVENESS_ERR_HANDLE;
    const bool dd = config_.distance_detect != 0;
    const bool detail = config_.save_log && config_.debug_time;
    for (size_t i = 0; i < n; ++i) {
        FaceQualityRecord& q = quality[i];
        // With only distance_detect on, integrity is measured for the score but not judged.
        if (!Off(p.integrity_3d) || dd) {
            face_quality_only_depth(depth, faces[i], &q.depth_integrity);
            if (detail) time_log_.line() << "* ->integrity_3d:" << q.depth_integrity;
            if (!Off(p.integrity_3d) && p.integrity_3d > q.depth_integrity) {
                codes[i] = QUALITY_DEPTH_INTEGRITY;
                continue;
            }
        }
        face_distance(depth, faces[i], &q.face_distance);
        // A distance of 250 fails as too close, while 0 becomes 9999 and passes.
        if (q.face_distance == 0.0f) q.face_distance = kNoDistance;
        if (detail) time_log_.line() << "* ->face_distance:" << q.face_distance;
        if (q.face_distance < kNearestDistance) {
            codes[i] = QUALITY_TOO_CLOSE;
            continue;
        }
        // Only faces still passed get a depth score, and the score is capped by integrity. For
        // example, integrity 0.7 and a score of 0.9 give 0.7.
        if (codes[i] == QUALITY_PASSED && dd) q.depth_quality = std::min(q.depth_integrity, DepthQualityScore(q, faces[i]));
    }
    if (config_.save_log) time_log_.line() << "  ->time DoQualityDepth:" << ElapsedMs(start);
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
