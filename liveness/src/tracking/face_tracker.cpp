/*
 * Runs one face-tracking step per call. It checks the BGR frame and the caller's face boxes,
 * shrinks the frame to at most 768 pixels wide and scales the boxes to match. It then hands both
 * to the TrackerCore together with a running frame number. Afterwards it maps each live track box
 * of this frame back to input coordinates and reports it, either in the slot of the input face it
 * matched or appended after them, and copies out the core's track events. The frame counter
 * advances only after a successful step, and the core is reset before the counter would overflow.
 */
#include "prism/face_tracker.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "tracker_core.h"

namespace {

// The tracker works on frames at most this wide; wider ones are reduced.
constexpr int kWorkingWidth = 768;
// No detector reports a box this far out; such a box is a caller's fault.
constexpr int kFarOut = 1 << 20;

// A box passes only when both sides are non-negative and its corner and sides all stay within 2^20
// pixels of zero in magnitude.
bool Plausible(const cv::Rect& box) {
    return box.width >= 0 && box.height >= 0 && box.width <= kFarOut && box.height <= kFarOut &&
           std::abs(box.x) <= kFarOut && std::abs(box.y) <= kFarOut;
}

}  // namespace

FaceTracker::FaceTracker() : core_(std::make_unique<TrackerCore>(TrackerSettings{})) {}

FaceTracker::~FaceTracker() = default;

const TrackerSettings& FaceTracker::Settings() const {
    return core_->Settings();
}

// Accepts the settings only when min_chain_length is 1 to 3, lost_frame_limit is at least 1 and
// threshold_mode is 0 or 1; on rejection the core keeps its current settings and thresholds.
bool FaceTracker::SetSettings(const TrackerSettings& settings) {
    if (settings.min_chain_length < 1 || settings.min_chain_length > 3 ||
        settings.lost_frame_limit < 1 ||
        (settings.threshold_mode != 0 && settings.threshold_mode != 1)) {
        return false;
    }
    core_->SetSettings(settings);
    return true;
}

bool FaceTracker::DoTracking(const cv::Mat& frame, const std::vector<cv::Rect>& faces,
                             std::vector<TrackResult>& results, std::vector<TrackEvent>& events) {
    // Outputs are emptied first, so every false return leaves both vectors empty.
    results.clear();
    events.clear();
    if (frame.empty() || frame.type() != CV_8UC3) return false;
    // One implausible box rejects the whole frame before the core sees it, and the frame counter
    // does not advance.
    for (const cv::Rect& box : faces)
        if (!Plausible(box)) return false;

    try {
        float f = 1.f;
        cv::Mat working = frame;
        // Example: a 1920x1080 frame gives f = 0.4 and a 768x432 working frame; narrower frames
        // are used as they are, with f = 1.
        if (frame.cols > kWorkingWidth) {
            f = static_cast<float>(kWorkingWidth) / static_cast<float>(frame.cols);
            // The height is kept at least 1 so that a very wide, very short frame still resizes.
            const cv::Size size(static_cast<int>(frame.cols * f),
                                std::max(1, static_cast<int>(frame.rows * f)));
            cv::resize(frame, working, size, 0, 0, cv::INTER_LINEAR);
        }

        // Boxes are scaled into working-frame coordinates; index records each box's position in
        // faces so that a matching track can report back into that slot.
        std::vector<DetectionRecord> detections(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            detections[i].index = static_cast<int>(i);
            ScaleRect(faces[i], detections[i].box, f);
        }
        const int n = frame_counter_;
        core_->Update(n, working, std::move(detections));

        // Every input face first gets a result with id -1 and its own box; a track that took
        // detection i this frame overwrites slot i.
        results.reserve(faces.size());
        for (const cv::Rect& box : faces)
            results.push_back(TrackResult{-1, box.x, box.y, box.width, box.height});
        for (const auto& track : core_->Tracks()) {
            // Only tracks that are not lost and whose newest record belongs to this frame are
            // reported.
            if (track->lost || track->records.back().frame != n) continue;
            const cv::Rect& box = track->records.back().box;
            // Dividing by f returns to input coordinates, e.g. x = 100 at f = 0.4 becomes 250.
            const cv::Rect back(cvRound(box.x / f), cvRound(box.y / f), cvRound(box.width / f),
                                cvRound(box.height / f));
            // A box reaching outside the input frame is not reported, and the input face keeps its
            // id -1 result.
            if (RectNotInside(back, frame.cols, frame.rows)) continue;
            const TrackResult result{track->id, back.x, back.y, back.width, back.height};
            const int index = track->detection_index;
            // Tracks that followed the face by optical flow keep detection_index -1 and are
            // appended after the input faces.
            if (index >= 0 && index < static_cast<int>(faces.size()))
                results[static_cast<size_t>(index)] = result;
            else
                results.push_back(result);
        }
        events = core_->Events();
    } catch (const std::exception&) {
        // Only running out of memory gets here; the frame is given up.
        results.clear();
        events.clear();
        return false;
    }

    // The counter advances only after a completed step; before reaching INT_MAX it restarts at 0
    // and the core is reset, dropping all tracks and history so frame numbers never go backwards
    // inside it.
    if (++frame_counter_ == INT_MAX) {
        frame_counter_ = 0;
        core_->Reset();
    }
    return true;
}
