// Image intake, face detection, quality and alignment: the image stages of
// the per-frame flow and of the screen check.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "console.h"
#include "liveness_tracker.h"

namespace tracer {

namespace {

// The channel count a PNG declares (its colour type), or 0 for another
// file. The decoder widens grey with alpha to four channels, which would
// hide a picture that is no camera frame.
int pngChannels(const unsigned char* data, int length) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Needs 26 bytes: signature (8), chunk length (4), the IHDR type (4), width and height (8) and
    // bit depth (1) put the colour type at offset 25.
    if (length < 26 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
    // PNG colour types 0, 2, 3, 4 and 6 map to channel counts; DecodeImage refuses only a result
    // of 2, grey with alpha.
    switch (data[25]) {
        case 0: return 1;
        case 2:
        case 3: return 3;  // palette entries are colours
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

}  // namespace

// Turns any accepted input into an 8-bit three-channel BGR matrix that never shares in.data: raw
// BGR is cloned and the rest converted into new pixels. Null or empty input and bytes the decoder
// cannot read give TRACK_OK with an empty *out; unknown formats, grey-with-alpha PNG, other depths
// or channel counts and odd YUV sizes give TRACK_ERR_FORMAT.
int LivenessTracker::DecodeImage(const InputImage& in, cv::Mat* out) {
    out->release();
    if (in.format == TRACK_FORMAT_ENCODED) {
        if (in.data == nullptr || in.length <= 0) return TRACK_OK;  // decodes to nothing
        if (pngChannels(in.data, in.length) == 2) return TRACK_ERR_FORMAT;
        const cv::Mat bytes(1, in.length, CV_8UC1, in.data);
        cv::Mat image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        if (image.empty()) return TRACK_OK;
        // The later stages read 8-bit pixels; a 16-bit image keeps its
        // high byte, anything else is not a camera picture.
        if (image.depth() == CV_16U) {
            // 4660 becomes 18, and 65535 saturates at 255.
            image.convertTo(image, CV_8U, 1.0 / 256.0);
        } else if (image.depth() != CV_8U) {
            return TRACK_ERR_FORMAT;
        }
        switch (image.channels()) {
            case 1: cv::cvtColor(image, *out, cv::COLOR_GRAY2BGR); return TRACK_OK;
            case 3: *out = image; return TRACK_OK;
            case 4: cv::cvtColor(image, *out, cv::COLOR_BGRA2BGR); return TRACK_OK;
            default: return TRACK_ERR_FORMAT;
        }
    }
    // Every value from GREY to NV21 is accepted; the switch below sends all but grey, BGR and BGRA
    // to the YUV branch.
    if (in.format < TRACK_FORMAT_GREY || in.format > TRACK_FORMAT_NV21) return TRACK_ERR_FORMAT;
    // Raw rows are read packed, width times pixel size apart, with no stride.
    if (in.data == nullptr || in.width <= 0 || in.height <= 0) return TRACK_OK;  // an empty frame
    const int w = in.width;
    const int h = in.height;
    switch (in.format) {
        case TRACK_FORMAT_GREY: cv::cvtColor(cv::Mat(h, w, CV_8UC1, in.data), *out, cv::COLOR_GRAY2BGR); break;
        case TRACK_FORMAT_BGR: *out = cv::Mat(h, w, CV_8UC3, in.data).clone(); break;
        case TRACK_FORMAT_BGRA: cv::cvtColor(cv::Mat(h, w, CV_8UC4, in.data), *out, cv::COLOR_BGRA2BGR); break;
        default: {
            // Chroma is sampled every second pixel and row; its planes add
            // half the rows again, which must still count in an int.
            if (w % 2 != 0 || h % 2 != 0 || h > INT_MAX / 3 * 2) return TRACK_ERR_FORMAT;
            const int code = in.format == TRACK_FORMAT_I420   ? cv::COLOR_YUV2BGR_I420
                             : in.format == TRACK_FORMAT_NV12 ? cv::COLOR_YUV2BGR_NV12
                                                              : cv::COLOR_YUV2BGR_NV21;
            cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, in.data), *out, code);
            break;
        }
    }
    return TRACK_OK;
}

namespace {

// The side the detection image is scaled to, or 0 for no scaling.
int targetSide(int c, int r, int level) {
    // A frame is in a band when either side is, tested from the smallest band, so 1280x720 is in
    // the first because its height is 720. Levels outside 1 to 4 mean no scaling in the first band
    // and 640 in the second; frames with both sides under 240 are never scaled.
    auto within = [&](int lo, int hi) { return (c >= lo && c <= hi) || (r >= lo && r <= hi); };
    if (within(240, 720)) {
        static const int kSides[4] = {160, 256, 360, 480};
        return level >= 1 && level <= 4 ? kSides[level - 1] : 0;
    }
    if (within(720, 1200)) {
        static const int kSides[4] = {320, 360, 480, 520};
        return level >= 1 && level <= 4 ? kSides[level - 1] : 640;
    }
    if (c >= 1200 || r >= 1200) return 640;
    return 0;
}

}  // namespace

// Mirrors (1 left-right, 2 top-bottom, 3 both), then rotates (1 a quarter turn counter-clockwise,
// 2 a half turn, 3 a quarter turn clockwise), all in place; *full keeps that unscaled picture.
// image is then scaled so its longer side equals the band's side, which can enlarge a small frame,
// and the factor returned turns detection coordinates into full ones.
float LivenessTracker::TransformImg(cv::Mat& image, cv::Mat* full, int rotate, int mirror, int level) {
    switch (mirror) {
        case 1: cv::flip(image, image, 1); break;
        case 2: cv::flip(image, image, 0); break;
        case 3:
            cv::flip(image, image, 1);
            cv::flip(image, image, 0);
            break;
        default: break;
    }
    switch (rotate) {
        case 1:
            cv::transpose(image, image);
            cv::flip(image, image, 0);
            break;
        case 2:
            cv::flip(image, image, 0);
            cv::flip(image, image, 1);
            break;
        case 3:
            cv::transpose(image, image);
            cv::flip(image, image, 1);
            break;
        default: break;
    }
    *full = image.clone();
    const int c = image.cols;
    const int r = image.rows;
    const int t = targetSide(c, r, level);
    // Level 6 and above, or no band side, leaves image as is with factor 1.
    if (level >= 6 || t == 0) return 1.0f;
    // 640x480 at level 4: side 480, s = 1.333, image becomes 480x360 and 1.333 is returned.
    const double s = std::max(static_cast<double>(c) / t, static_cast<double>(r) / t);
    // The tiny bias keeps a side that divides exactly from rounding down.
    const int w = std::max(1, static_cast<int>(c / s + 1e-9));
    const int h = std::max(1, static_cast<int>(r / s + 1e-9));
    cv::resize(image, image, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    return static_cast<float>(s);
}

// Asks for at most the smaller of maxFaceNumPerImg and kMaxFacesPerFrame faces, passing the given
// rectangles only in local mode. A nonzero detector code empties the list, prints to the console
// and returns TRACK_ERR_DETECT; results beyond the cap are dropped.
int LivenessTracker::DetectFace(const cv::Mat& image, std::vector<cv::Rect>* faces,
                                const std::vector<cv::Rect>& given, bool local) {
    logLine(local ? "Local Face Detection" : "Global Face Detection");
    const int64_t t0 = ticks();
    const int capacity = std::min(param.maxFaceNumPerImg, kMaxFacesPerFrame);
    faces->clear();
    const int rc = parts.detector->Detect(image, capacity, local ? given : std::vector<cv::Rect>(), local, faces);
    logLine("Face detect cost time: " + std::to_string(ticks() - t0));
    if (rc != 0) {
        faces->clear();
        Console("face detection res: " + std::to_string(rc));
        return TRACK_ERR_DETECT;
    }
    if (static_cast<int>(faces->size()) > capacity) faces->resize(capacity);
    return TRACK_OK;
}

// Attributes the analysis is asked for are limited to the sub-models the
// quality model was loaded with: the op checks leave the key-point bit
// unchecked, and asking for a module that is not there fails the whole
// analysis.
int LivenessTracker::LivenessQualityMask() const {
    const int op = param.liveness_quality_op;
    const vqZazEruvedav::LivenessConfig& c = param.liveness_config;
    const int stage = currentStage;
    // The base bits are always requested. Each op bit adds one more; occlusion also needs its
    // config switch and a stage other than 2 or 4, sunglass and mask their switches and stage 1.
    // Op 0x09 in stage 2 adds only 0x80.
    int mask = 0x101C00;
    if ((op & 0x01) && c.occlusion && stage != 2 && stage != 4) mask |= 0x100;
    if ((op & 0x02) && c.sunglass && stage == 1) mask |= 0x2;
    if ((op & 0x04) && c.mask && stage == 1) mask |= 0x40;
    if (op & 0x08) mask |= 0x80;
    if (op & 0x10) mask |= 0x2000;
    if (op & 0x20) mask |= 0x4000;
    if (op & 0x40) mask |= 0x10000;
    if (op & 0x80) mask |= 0x80000;
    return mask & analysisLoadMask;
}

int LivenessTracker::QualityDetectionMask() const {
    // Silent frames ask for 0x1000 alone; otherwise op bit k adds kOptions[k], the same bits as
    // LivenessQualityMask but with no config or stage conditions: op 0x05 adds 0x100 and 0x40.
    if (switches.skinOnly) return 0x1000 & analysisLoadMask;
    static const int kOptions[8] = {0x100, 0x2, 0x40, 0x80, 0x2000, 0x4000, 0x10000, 0x80000};
    int mask = 0x101C00;
    for (int bit = 0; bit < 8; ++bit) {
        if (param.quality_detection_quality_op & (1 << bit)) mask |= kOptions[bit];
    }
    return mask & analysisLoadMask;
}

// Analyses each rectangle in order; the first failure prints the load and op masks and the code
// and returns TRACK_ERR_QUALITY, with the earlier results still in out.
int LivenessTracker::LivenessQuality(const cv::Mat& image, const std::vector<cv::Rect>& faces,
                                     std::vector<FaceAnalysis>* out) {
    out->clear();
    const int mask = LivenessQualityMask();
    for (size_t i = 0; i < faces.size(); ++i) {
        const int64_t t0 = ticks();
        FaceAnalysis result;
        const int rc = parts.analyser->AnalyzeFace(image, faces[i], mask, &result);
        if (rc != kAnalysisOk) {
            Console("this->quality_op_from_loadmodel: " + std::to_string(quality_op_from_loadmodel));
            Console("m_action_config_.liveness_quality_op:" + std::to_string(param.liveness_quality_op));
            Console("libquality op: " + std::to_string(mask));
            Console("face quality error: " + std::to_string(rc));
            return TRACK_ERR_QUALITY;
        }
        out->push_back(std::move(result));
        logLine("Liveness Quality " + std::to_string(i) + " cost time: " + std::to_string(ticks() - t0));
    }
    return TRACK_OK;
}

int LivenessTracker::QualityDetection(const cv::Mat& image, const std::vector<cv::Rect>& faces,
                                      std::vector<FaceAnalysis>* out) {
    out->clear();
    const int mask = QualityDetectionMask();
    for (size_t i = 0; i < faces.size(); ++i) {
        const int64_t t0 = ticks();
        FaceAnalysis result;
        if (parts.analyser->AnalyzeFace(image, faces[i], mask, &result) != kAnalysisOk) return TRACK_ERR_QUALITY;
        out->push_back(std::move(result));
        logLine("Quality Detection " + std::to_string(i) + " cost time: " + std::to_string(ticks() - t0));
    }
    return TRACK_OK;
}

// motionBlur becomes clarity; glass class 1 sets glasses, 2 sets sunglasses, any other neither;
// the first five extra values are copied.
FaceQuality QualityFromAnalysis(const FaceAnalysis& a) {
    FaceQuality q{};
    q.faceConfidence = a.faceConfidence;
    q.clarity = a.motionBlur;
    q.brightness = a.brightness;
    q.yaw = a.yaw;
    q.pitch = a.pitch;
    q.roll = a.roll;
    q.mouthOpening = a.mouthOpening;
    q.leftEyeOpening = a.leftEyeOpening;
    q.rightEyeOpening = a.rightEyeOpening;
    q.glasses = a.glass == 1 ? 1.0f : 0.0f;
    q.sunglasses = a.glass == 2 ? 1.0f : 0.0f;
    q.skin = a.skin;
    q.mask = a.mask;
    q.occlusion = a.occlusion;
    std::copy(a.extra, a.extra + 5, q.analysisExtra);
    return q;
}

// Only 1.5, 1.7 and 1.9, compared exactly, change the ratios; any other value keeps the previous
// set. AlignFace reads [0] as the widening along the A-B line, [1] as the reach before A's line
// and [2] as the reach past C.
void LivenessTracker::SetCropRatios(float ratio) {
    if (ratio == 1.5f) {
        cropRatios[0] = 1.5f, cropRatios[1] = 1.2f, cropRatios[2] = 0.5f;
    } else if (ratio == 1.7f) {
        cropRatios[0] = 1.7f, cropRatios[1] = 1.4f, cropRatios[2] = 0.6f;
    } else if (ratio == 1.9f) {
        cropRatios[0] = 1.9f, cropRatios[1] = 1.6f, cropRatios[2] = 0.7f;
    }
}

// Maps three corners of a box built from key points 1 to 6 onto a side-by-side square. With ratios
// 1.5, 1.2, 0.5, an A-B distance of 40 and h of 50 the box is 100 wide and 135 tall, stretched to
// the square. Fewer than 7 points or an empty image give a black square.
cv::Mat LivenessTracker::AlignFace(const cv::Mat& image, const std::vector<cv::Point2f>& p) const {
    const int side = alignSide;
    cv::Mat black = cv::Mat::zeros(side, side, CV_8UC3);
    if (p.size() < 7 || image.empty()) return black;
    // Coordinates are cut to int before averaging, with integer division: x values 10.7 and 13.2
    // give 11.
    auto mean = [&](int i, int j) {
        return cv::Point2d((static_cast<int>(p[i].x) + static_cast<int>(p[j].x)) / 2,
                           (static_cast<int>(p[i].y) + static_cast<int>(p[j].y)) / 2);
    };
    const cv::Point2d A = mean(1, 2);
    const cv::Point2d B = mean(3, 4);
    const cv::Point2d C = mean(5, 6);
    const cv::Point2d d = B - A;
    // atan rather than atan2 keeps n pointing down the image (positive y) whichever side B lies
    // on, so h is positive when C lies below the A-B line.
    const double theta = std::atan(d.y / d.x);
    const cv::Point2d n(-std::sin(theta), std::cos(theta));
    const double h = n.dot(C - A);
    const double w = cropRatios[0], a = cropRatios[1], b = cropRatios[2];
    const cv::Point2d P0 = A - (w / 2) * d - a * h * n;
    const cv::Point2d P1 = B + (w / 2) * d - a * h * n;
    const cv::Point2d P2 = P1 + (1 + a + b) * h * n;
    // Coincident or collinear anchors leave no triangle to map: the face
    // is black then.
    const double area = (P1 - P0).cross(P2 - P0);
    if (!std::isfinite(area) || std::fabs(area) < 1e-6 || !std::isfinite(P0.x) || !std::isfinite(P0.y)) return black;
    const cv::Point2f src[3] = {cv::Point2f(P0), cv::Point2f(P1), cv::Point2f(P2)};
    const cv::Point2f dst[3] = {{0, 0}, {static_cast<float>(side), 0}, {static_cast<float>(side), static_cast<float>(side)}};
    cv::Mat out;
    // Parts of the box outside the image come out black.
    cv::warpAffine(image, out, cv::getAffineTransform(src, dst), cv::Size(side, side), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

namespace {

// Stable, so faces of equal width keep the detector's order.
void sortWidestFirst(std::vector<cv::Rect>* rects) {
    std::stable_sort(rects->begin(), rects->end(), [](const cv::Rect& a, const cv::Rect& b) { return a.width > b.width; });
}

// Truncates toward zero: x = 33 at scale 1.5 gives 49.
cv::Rect scaled(const cv::Rect& r, float s) {
    return cv::Rect(static_cast<int>(r.x * s), static_cast<int>(r.y * s), static_cast<int>(r.width * s),
                    static_cast<int>(r.height * s));
}

// Nine key points of the analysed faces: the first from its 106 landmarks,
// the others (and every face without landmarks) at the origin.
std::vector<std::vector<cv::Point2f>> keyPointsOf(const std::vector<FaceAnalysis>& results) {
    // Landmarks hold x and y interleaved, so point k sits at 2k and 2k + 1; 212 values are 106
    // points.
    static const int kPick[9] = {64, 68, 72, 78, 82, 33, 39, 36, 42};
    std::vector<std::vector<cv::Point2f>> sets(results.size(), std::vector<cv::Point2f>(9));
    if (!results.empty() && results[0].landmarks.size() == 212) {
        for (int k = 0; k < 9; ++k) {
            sets[0][k] = cv::Point2f(results[0].landmarks[2 * kPick[k]], results[0].landmarks[2 * kPick[k] + 1]);
        }
    }
    return sets;
}

}  // namespace

// Key points and aligned faces of the analysed faces, the last steps of
// both detection paths.
static void addKeyPoints(LivenessTracker& t, const cv::Mat& image, const std::vector<FaceAnalysis>& results,
                         std::vector<DetectedFace>* faces, const char* kptText, const char* alignText) {
    if (!t.switches.keyPoints) return;
    if (t.logOn) t.processLog.Line(kptText);
    // One set per analysed face, so when only the widest face is analysed only it gets points.
    const std::vector<std::vector<cv::Point2f>> sets = keyPointsOf(results);
    std::vector<cv::Mat> aligned(sets.size());
    if (t.switches.align) {
        if (t.logOn) t.processLog.Line(alignText);
        t.SetCropRatios(t.param.light_width_ratio);
        for (size_t i = 0; i < sets.size(); ++i) aligned[i] = t.AlignFace(image, sets[i]);
    }
    for (size_t i = 0; i < sets.size() && i < faces->size(); ++i) {
        DetectedFace& f = (*faces)[i];
        f.keyPointCount = 9;
        f.keyPoints.assign(18, 0.0f);
        for (int k = 0; k < 9; ++k) {
            // Points are found on the detection image and scaled by transformScale into full-image
            // coordinates, while the aligned face is cut from the detection image itself.
            f.keyPoints[k] = sets[i][k].x * t.transformScale;
            f.keyPoints[9 + k] = sets[i][k].y * t.transformScale;
        }
        if (t.switches.align) f.alignedFace = aligned[i].clone();
    }
}

// Tracks one face across frames. With no history a global detection runs; otherwise the detector
// gets the last widest rectangle, when within two reference widths of the reference horizontally,
// plus the reference, and runs locally unless detection_global_mode is set. With reference x 100
// and width 80, a history x of 250 is passed and 270 is not.
int LivenessTracker::DetectWithLiveness(const cv::Mat& image, std::vector<DetectedFace>* faces,
                                        std::vector<FaceAnalysis>* results) {
    logLine("Detect");
    results->clear();
    std::vector<cv::Rect> rects;
    int rc;
    if (history.empty()) {
        rc = DetectFace(image, &rects, {}, false);
    } else {
        std::vector<cv::Rect> given;
        const HistoryEntry& e = history.front();
        if (reference.width != 0 && e.rect.width != 0 && std::abs(e.rect.x - reference.x) <= 2 * reference.width) {
            given.push_back(e.rect);
        }
        given.push_back(reference);
        rc = DetectFace(image, &rects, given, !param.detection_global_mode);
    }
    sortWidestFirst(&rects);
    detectedCount = static_cast<int>(rects.size());
    // A failure empties the history, so the next frame detects globally.
    if (rc != TRACK_OK || rects.empty()) {
        history.clear();
        faces->clear();
        return rc != TRACK_OK ? TRACK_ERR_DETECT : TRACK_ERR_NO_FACE;
    }
    const cv::Rect& widest = rects[0];
    // The reference follows the widest face on a stage's first frame, when unset, or while it
    // stays within two widths; the history takes the widest face in any case.
    if (frameCounter == 0 || reference.width == 0 ||
        (widest.width != 0 && std::abs(widest.x - reference.x) <= 2 * reference.width)) {
        reference = widest;
    }
    if (history.empty()) history.push_back(HistoryEntry{});
    history.front().present = 1;
    history.front().rect = widest;

    faces->clear();
    // Faces come from the history rectangles, scaled into full-image coordinates.
    for (const HistoryEntry& h : history) {
        DetectedFace f;
        f.rect = scaled(h.rect, transformScale);
        faces->push_back(std::move(f));
    }
    ++frameCounter;
    logLine("liveness faceNumDet: 1");
    logLine("Qual...");
    // Only the widest face is analysed, so results[0] exists when this succeeds.
    if (LivenessQuality(image, {widest}, results) != TRACK_OK) return TRACK_ERR_QUALITY;
    (*faces)[0].quality = QualityFromAnalysis((*results)[0]);
    addKeyPoints(*this, image, *results, faces, "Kpt...", "Align...");
    return TRACK_OK;
}

// Returns every detected face, widest first, in full-image coordinates; in liveness mode only the
// widest is analysed, otherwise all, and faces past the results keep default quality.
int LivenessTracker::DetectWithoutLiveness(const cv::Mat& image, std::vector<DetectedFace>* faces,
                                           std::vector<FaceAnalysis>* results) {
    logLine("Det noliveness...");
    results->clear();
    std::vector<cv::Rect> rects;
    const int rc = DetectFace(image, &rects, {}, false);
    sortWidestFirst(&rects);
    detectedCount = static_cast<int>(rects.size());
    faces->clear();
    if (rc != TRACK_OK) return TRACK_ERR_DETECT;
    if (rects.empty()) return TRACK_ERR_NO_FACE;
    for (const cv::Rect& r : rects) {
        DetectedFace f;
        f.rect = scaled(r, transformScale);
        faces->push_back(std::move(f));
    }
    ++frameCounter;
    const size_t analysed = switches.livenessMode ? 1 : rects.size();
    logLine("no liveness faceNumDet: " + std::to_string(analysed));
    logLine("Qual noliveness...");
    const std::vector<cv::Rect> which(rects.begin(), rects.begin() + analysed);
    const int q = switches.livenessMode && !switches.skinOnly ? LivenessQuality(image, which, results)
                                                               : QualityDetection(image, which, results);
    if (q != TRACK_OK) {
        logLine("facequality error.");
        return TRACK_ERR_QUALITY;
    }
    for (size_t i = 0; i < results->size(); ++i) (*faces)[i].quality = QualityFromAnalysis((*results)[i]);
    addKeyPoints(*this, image, *results, faces, "Kpt noliveness...", "Alg noliveness...");
    return TRACK_OK;
}

}  // namespace tracer
