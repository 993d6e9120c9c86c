// Face detection of the liveness engine: the single-image detection, the
// colour detection with its regional schedule, nearest-face choice, filters
// and tracking, and the infrared detection.

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "engine/liveness_engine.h"
#include "plumb3d/plumb3d.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// A distance standing for "not measured": it loses to any measured face.
constexpr float kNoDistance = 9999.0f;
// The detection frame counter wraps here; at a multiple of 5 the colour
// detection searches the whole image.
constexpr int kCounterWrap = 10000;
// With counter values 0 to 9999, frames 0, 5, 10 and so on search globally. Since 10000 is a
// multiple of 5, the wrap keeps that pattern, and a reset to 0 makes the next frame global.
constexpr int kGlobalEvery = 5;
// Faces darker than this are not judged by their confidence.
constexpr float kDarkFace = 0.2f;
// The most faces one search is given room for: far more than the largest
// image the detector searches (4000 x 3000) holds at its smallest face size.
// A caller's room beyond it is room the detector cannot be given.
constexpr int kMostFacesOneSearch = 1 << 16;

}  // namespace

// A rectangle that ends exactly on the edge counts as inside: with 640 columns, x 600 and width 40
// reach 640, which is not greater than 640.
bool CLivenessEngine::RectOutsideImage(const cv::Rect& r, const cv::Mat& image) {
    return r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x + r.width > image.cols ||
           r.y + r.height > image.rows;
}

// Holds the analyser's lock for one call on one rectangle. Only on kAnalyserOk with a non-empty
// result is the first result copied into out; otherwise out keeps what the caller put there. A
// missing analyser gives LIVENESS_ERR_HANDLE.
int CLivenessEngine::Analyze(Guarded<IFaceAnalyser>& analyser, const cv::Mat& image, const cv::Rect& face,
                             int options, FaceAnalysis& out) {
    std::vector<FaceAnalysis> results;
    int code;
    {
        std::lock_guard<std::mutex> guard(analyser.lock);
        if (!analyser.object) return LIVENESS_ERR_HANDLE;
        code = analyser.object->Analyze(image, {face}, options, results);
    }
    if (code == kAnalyserOk && !results.empty()) out = results.front();
    return code;
}

// *count is the room in rects on entry and the number of rectangles written on return. After a
// detector failure it is -1. The detector is given a clone of the image.
int CLivenessEngine::DetectFaceAlone(int* count, DetectFaceRect* rects, const cv::Mat& image) {
    if (!count || *count <= 0 || !rects) return LIVENESS_ERR_ARGUMENT;
    const int capacity = *count;
    std::vector<cv::Rect> faces;
    int code = -1;
    // With more room than kMostFacesOneSearch, code stays -1 and the call fails as a detection
    // error without reaching the detector.
    if (capacity <= kMostFacesOneSearch) {
        std::lock_guard<std::mutex> guard(alone_detector_.lock);
        if (alone_detector_.object) code = alone_detector_.object->Detect(image.clone(), capacity, faces);
    }
    if (code != kDetectorOk) {
        *count = -1;
        return LIVENESS_ERR_DETECTION;
    }
    // Truncating to the capacity keeps the copy into rects inside the caller's array.
    if (static_cast<int>(faces.size()) > capacity) faces.resize(static_cast<size_t>(capacity));

    // The confidence filter runs only with a nonzero threshold and a three-channel image;
    // otherwise every detected face is returned.
    if (config_.det_conf_thres != 0.0f && image.channels() == 3) {
        std::vector<cv::Rect> kept;
        int remaining = static_cast<int>(faces.size());
        for (const cv::Rect& face : faces) {
            FaceAnalysis a;
            // A face the analyser cannot measure is kept.
            if (Analyze(confidence_analyser_, image, face, kOptConfidence, a) == kAnalyserOk &&
                a.confidence < config_.det_conf_thres) {
                --remaining;
                param_log_.line() << "conf fail: *face_number:" << remaining << " conf:" << a.confidence;
                continue;
            }
            kept.push_back(face);
        }
        faces.swap(kept);
    }
    for (size_t i = 0; i < faces.size(); ++i) rects[i] = {faces[i].x, faces[i].y, faces[i].width, faces[i].height};
    *count = static_cast<int>(faces.size());
    return LIVENESS_OK;
}

// Runs four steps in order: detect, pick the nearest face, filter, then track. previous and
// frame_counter_ carry state from one frame to the next, and each failure resets both so the next
// frame searches globally. *count ends as the number of faces returned, or 0 on error or no face.
int CLivenessEngine::DoDetection(int* count, std::vector<cv::Rect>& faces, std::vector<cv::Rect>& previous,
                                 std::vector<int>& ids, std::vector<FaceQualityRecord>& quality, cv::Mat colour,
                                 cv::Mat depth, const DetectorParam& p) {
    if (!count) return LIVENESS_ERR_ARGUMENT;
    const auto start = Clock::now();
    const bool logging = config_.save_log != 0;
    const bool detail = logging && config_.debug_time;
    // The detectors, the analysers and the tracker only read the frame.
    const cv::Mat& image = colour;
    last_colour_width_ = image.cols;

    // 1. Regional search around the last faces, or the whole image.
    const int counter = frame_counter_;
    // The regional search needs all of the following: a counter that is not a multiple of 5, faces
    // from the last frame, a nonzero liveness mode, a perform level other than 6, and at most one
    // wanted face.
    const bool regional = counter % kGlobalEvery != 0 && !previous.empty() && liveness_mode_ != 0 &&
                          p.perform_level != 6 && p.max_face_num_perImg <= 1;
    int code;
    faces.clear();
    {
        std::lock_guard<std::mutex> guard(colour_detector_.lock);
        if (regional) {
            time_log_.line() << "  ->regional";
            *count = static_cast<int>(previous.size());
            code = colour_detector_.object ? colour_detector_.object->DetectInRects(image, *count, previous, faces)
                                           : LIVENESS_ERR_HANDLE;
        } else {
            time_log_.line() << "  ->global";
            *count = p.max_face_num_perImg;
            // Asking for at least two faces gives step 2 a rival to measure against.
            if (liveness_mode_ == LIVENESS_MODE_STRUCTURED && config_.distance_detect) *count = std::max(*count, 2);
            code = colour_detector_.object ? colour_detector_.object->Detect(image, *count, faces)
                                           : LIVENESS_ERR_HANDLE;
        }
    }
    if (code == kDetectorOk && static_cast<int>(faces.size()) > *count) faces.resize(static_cast<size_t>(*count));
    // Sorting widest first is stable, so faces of equal width keep the detector's order. Step 2
    // and the later truncation both rely on the widest face coming first.
    std::stable_sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.width > b.width; });

    // 2. The nearest of two or more faces when one is wanted.
    if (code == kDetectorOk && static_cast<int>(faces.size()) > p.max_face_num_perImg && p.max_face_num_perImg == 1 &&
        config_.distance_detect) {
        const auto nearest_start = Clock::now();
        // Assumes the depth image is centred in the colour image. With colour 1280 and depth 1200
        // wide, shift is 40, so a face at x 100 maps to x 60.
        const int shift = (image.cols - depth.cols) / 2;
        std::vector<cv::Rect> mapped;
        for (const cv::Rect& f : faces) {
            cv::Rect m = f;
            m.x = std::max(0, f.x - shift);
            // If m.x lies past the depth width, the width becomes zero or negative.
            // RectOutsideImage then rejects the rectangle, and the face gets kNoDistance.
            m.width = std::min(f.width, depth.cols - m.x);
            mapped.push_back(m);
        }
        size_t winner = 0;
        // Faces 0 and 1 both exist here, because there are more faces than the one wanted. A width
        // more than 1.3 times the other wins without depth: 140 against 100 exceeds 130, so face 0
        // wins.
        if (mapped[0].width > 1.3 * mapped[1].width) {
            winner = 0;
        } else if (mapped[1].width > 1.3 * mapped[0].width) {
            winner = 1;
        } else {
            float best = 0;
            for (size_t i = 0; i < mapped.size(); ++i) {
                float d = kNoDistance;
                if (!RectOutsideImage(mapped[i], depth)) {
                    face_distance(depth, mapped[i], &d);
                    if (d == 0.0f) d = kNoDistance;
                }
                // i == 0 seeds best. The strict < keeps the earlier, wider face on ties, and also
                // when every face has kNoDistance.
                if (i == 0 || d < best) {
                    best = d;
                    winner = i;
                }
            }
        }
        // Only the winner remains, while *count still holds the number requested.
        faces = {faces[winner]};
        if (detail) time_log_.line() << "* ->DetectDepth:" << ElapsedMs(nearest_start);
    }
    if (logging) time_log_.line() << "  time DoDetection:" << ElapsedMs(start);

    if (code != kDetectorOk) {
        frame_counter_ = 0;
        previous.clear();
        faces.clear();
        *count = 0;
        return LIVENESS_ERR_DETECTION;
    }
    if (faces.empty()) {
        frame_counter_ = 0;
        previous.clear();
        *count = 0;
        return LIVENESS_ERR_NO_FACE;
    }
    // The counter advances only on a frame that found faces.
    frame_counter_ = (counter + 1) % kCounterWrap;
    // The unfiltered faces are kept as the regions for the next regional search.
    previous = faces;
    // Existing records keep their values; only added entries are ZeroQualityRecord.
    quality.resize(faces.size(), ZeroQualityRecord());

    // 3. Confidence (for faces bright enough to judge) and region filters.
    std::vector<FaceAnalysis> measured;
    {
        std::lock_guard<std::mutex> guard(brightness_analyser_.lock);
        if (!brightness_analyser_.object ||
            brightness_analyser_.object->Analyze(image, faces, kOptBrightness | kOptConfidence, measured) !=
                kAnalyserOk)
            measured.clear();
    }
    measured.resize(faces.size());  // unmeasured faces are kept
    std::vector<cv::Rect> kept;
    std::vector<FaceQualityRecord> kept_quality;
    for (size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect& f = faces[i];
        const FaceAnalysis& a = measured[i];
        if (detail) time_log_.line() << "* ->DetQuality Conf: " << a.confidence << " Bright: " << a.brightness;
        // Confidence rejects only faces brighter than kDarkFace. A face with brightness 0.1 passes
        // whatever its confidence.
        if (a.brightness > kDarkFace && a.confidence < p.confidence) continue;
        // The left and top edges are always checked. The right and bottom edges are checked only
        // when roi_width or roi_height is positive, so 0 leaves that side open.
        if (f.x < p.roi_x || f.y < p.roi_y || (p.roi_width > 0 && f.x + f.width > p.roi_x + p.roi_width) ||
            (p.roi_height > 0 && f.y + f.height > p.roi_y + p.roi_height))
            continue;
        FaceQualityRecord record = quality[i];
        record.confidence = a.confidence;
        record.brightness = a.brightness;
        kept.push_back(f);
        kept_quality.push_back(record);
    }
    // Since faces stay widest first, the truncation keeps the widest ones.
    if (static_cast<int>(kept.size()) > p.max_face_num_perImg) {
        kept.resize(static_cast<size_t>(p.max_face_num_perImg));
        kept_quality.resize(kept.size());
    }
    faces.swap(kept);
    quality.swap(kept_quality);
    *count = static_cast<int>(faces.size());
    if (faces.empty()) {
        frame_counter_ = 0;
        previous.clear();
        return LIVENESS_ERR_NO_FACE;
    }

    // 4. Identities from the tracker.
    ids.assign(faces.size(), -1);
    if (p.perform_level != 4) {
        const auto track_start = Clock::now();
        std::vector<TrackResult> tracks;
        std::vector<TrackEvent> events;
        bool tracked;
        {
            std::lock_guard<std::mutex> guard(tracker_.lock);
            tracked = tracker_.object && tracker_.object->DoTracking(image, faces, tracks, events);
        }
        // Only the counter is reset here, not previous; that is still enough to make the next
        // frame search globally.
        if (!tracked) {
            frame_counter_ = 0;
            return LIVENESS_ERR_DETECTION;
        }
        if (logging) time_log_.line() << "  ->time DoTracking:" << ElapsedMs(track_start);
        if (tracks.size() == faces.size())
            for (size_t i = 0; i < faces.size(); ++i) ids[i] = tracks[i].id;
    }
    return LIVENESS_OK;
}

// Finds IR faces guided by the colour faces, then measures their brightness and, in NIR mode,
// filters them on confidence. The shift uses last_colour_width_, so DoDetection must first have
// run on the matching colour frame.
int CLivenessEngine::DoDetectionIr(int* count, std::vector<cv::Rect>& faces, std::vector<FaceQualityRecord>& quality,
                                   std::vector<int>& ids, std::vector<cv::Rect> colour_faces, cv::Mat ir,
                                   const DetectorParam& p) {
    if (!count) return LIVENESS_ERR_ARGUMENT;
    if (!config_.open_ir_face_detector) return LIVENESS_ERR_HANDLE;
    const auto start = Clock::now();
    const cv::Mat& image = ir;  // only read
    *count = colour_faces.empty() ? 0 : p.max_face_num_perImg;
    faces.clear();
    int code = kDetectorOk;
    if (!colour_faces.empty()) {
        const int shift = (last_colour_width_ - image.cols) / 2;
        std::lock_guard<std::mutex> guard(ir_detector_.lock);
        IFaceDetector* detector = ir_detector_.object.get();
        if (!detector) {
            code = LIVENESS_ERR_HANDLE;
        } else if (p.perform_level >= 5) {
            time_log_.line() << "  ->global";
            code = detector->Detect(image, *count, faces);
        } else if (liveness_mode_ == LIVENESS_MODE_NIR) {
            time_log_.line() << "  ->adapted";
            // Searches a window twice the size of the first colour face, centred on it and clamped
            // to the image. A face (300,200,100,100) with shift 0 gives x0 250, y0 150 and a
            // 200x200 window; the found faces are then moved back by (x0, y0).
            cv::Rect f = colour_faces[0];
            f.x = std::max(0, f.x - shift);
            const int x0 = std::max(0, f.x - f.width / 2);
            const int y0 = std::max(0, f.y - f.height / 2);
            const cv::Rect window(x0, y0, std::min(2 * f.width, image.cols - x0), std::min(2 * f.height, image.rows - y0));
            // An empty window leaves code at kDetectorOk and no faces, which ends as no face
            // found.
            if (window.width > 0 && window.height > 0) {
                code = detector->Detect(image(window).clone(), *count, faces);
                for (cv::Rect& found : faces) found += cv::Point(x0, y0);
            }
        } else {
            time_log_.line() << "  ->regional";
            // colour_faces is a copy, so shifting it leaves the caller's rectangles unchanged.
            for (cv::Rect& f : colour_faces) f.x = std::max(0, f.x - shift);
            code = detector->DetectInRects(image, *count, colour_faces, faces);
        }
    }
    if (code != kDetectorOk) {
        time_log_.line() << "  ->time DoDetectionIr: N/A (IR Detection Error res2:" << code << ")";
        faces.clear();
        *count = 0;
        return LIVENESS_ERR_DETECTION;
    }
    if (static_cast<int>(faces.size()) > *count) faces.resize(static_cast<size_t>(*count));
    if (faces.empty()) {
        time_log_.line() << "  ->time DoDetectionIr: N/A (No IR Face Error)";
        *count = 0;
        return LIVENESS_ERR_NO_FACE;
    }
    time_log_.line() << "  ->time DoDetectionIr:" << ElapsedMs(start);

    const auto quality_start = Clock::now();
    quality.resize(faces.size(), ZeroQualityRecord());
    // New identities are 0 here, unlike the -1 used by DoDetection.
    ids.resize(faces.size(), 0);
    cv::Mat bgr = image;
    // A one-channel IR image is converted into the member buffer ir_bgr_, which is reused across
    // calls, so the analyser always gets three channels.
    if (image.channels() == 1) {
        cv::cvtColor(image, ir_bgr_, cv::COLOR_GRAY2BGR);
        bgr = ir_bgr_;
    }
    std::vector<cv::Rect> kept;
    std::vector<FaceQualityRecord> kept_quality;
    std::vector<int> kept_ids;
    for (size_t i = 0; i < faces.size(); ++i) {
        FaceQualityRecord record = quality[i];
        FaceAnalysis a;
        // If brightness cannot be measured, the record keeps its earlier brightness.
        if (Analyze(brightness_analyser_, bgr, faces[i], kOptBrightness, a) == kAnalyserOk)
            record.brightness = a.brightness;
        if (liveness_mode_ == LIVENESS_MODE_NIR) {
            FaceAnalysis c;
            // A face whose confidence cannot be measured is kept; only a measured confidence below
            // p.confidence drops it.
            if (Analyze(brightness_analyser_, bgr, faces[i], kOptConfidence, c) == kAnalyserOk) {
                record.confidence = c.confidence;
                if (c.confidence < p.confidence) continue;
            }
        }
        kept.push_back(faces[i]);
        kept_quality.push_back(record);
        kept_ids.push_back(ids[i]);
    }
    faces.swap(kept);
    quality.swap(kept_quality);
    ids.swap(kept_ids);
    *count = static_cast<int>(faces.size());
    time_log_.line() << "  ->time DoQualityIr:" << ElapsedMs(quality_start);
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
