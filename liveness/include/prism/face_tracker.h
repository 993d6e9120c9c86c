#pragma once
// Multi-face tracker: gives the faces a detector finds in successive frames
// stable identities. A track is born when a face was detected at nearly the
// same place and size in three consecutive frames; it follows its face by box
// overlap and colour appearance, survives missed detections for up to 150
// frames (bridged by a position filter and, when switched on, by optical
// flow), and is removed after that or when its box leaves the frame.
//
// One tracker serves one thread at a time; it takes no lock.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

// One box of a frame: a detection with the id of the track that owns it (-1
// for none), or a box that optical flow followed without a detection.
// Pixels of the caller's frame.
struct TrackResult {
    int id;
    int x;
    int y;
    int width;
    int height;
};

enum TrackEventState {
    TRACK_CREATED = 0,  // born in this frame
    TRACK_REMOVED = 1,  // removed in this frame
    TRACK_KEPT = 2,     // existed before this frame and is kept
};

struct TrackEvent {
    int track_id;
    int state;  // a TrackEventState
};

struct TrackerSettings {
    // Follow tracks without a detection by optical flow. Off unless a caller
    // switches it on.
    unsigned char optical_flow = 0;
    // Detections in a chain over consecutive frames that make a new track:
    // 1 (a detection alone) to 3 (a chain reaches two frames back).
    int min_chain_length = 3;
    // Frames a track may stay lost before it is removed.
    int lost_frame_limit = 150;
    // 0 the usual thresholds for taking back a lost track, 1 stricter ones.
    int threshold_mode = 0;
};

class TrackerCore;

class FaceTracker {
public:
    FaceTracker();
    ~FaceTracker();
    FaceTracker(const FaceTracker&) = delete;
    FaceTracker& operator=(const FaceTracker&) = delete;

    // One frame (8-bit BGR) and its face boxes. results gets one entry per
    // box, in order, with the owning track's id (or -1), and then the boxes
    // of tracks followed by optical flow alone; events lists every track
    // created, removed or kept in this frame. Both are cleared first.
    // False, with nothing else changed, for an empty frame, one that is not
    // 8-bit BGR, or a box with a negative size or coordinates far beyond
    // any frame.
    bool DoTracking(const cv::Mat& frame, const std::vector<cv::Rect>& faces,
                    std::vector<TrackResult>& results, std::vector<TrackEvent>& events);

    const TrackerSettings& Settings() const;
    // Takes settings with a chain length of 1 to 3, a lost-frame limit of at
    // least 1 and a threshold mode of 0 or 1; false (nothing changed)
    // otherwise. Existing tracks are kept.
    bool SetSettings(const TrackerSettings& settings);

private:
    std::unique_ptr<TrackerCore> core_;
    int frame_counter_ = 0;
};
