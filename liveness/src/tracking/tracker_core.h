#pragma once
// The state of the multi-face tracker behind FaceTracker: the recent frames
// with their detections, the tracks, and the per-frame update that pairs one
// with the other. Coordinates here are those of the tracker's own (possibly
// reduced) frame.

#include <deque>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/face_tracker.h"
#include "prism/tracker_blocks.h"

// Bounds of the pairing scores; t4 to t6 depend on the threshold mode.
struct TrackerThresholds {
    float t0 = 0.45f;  // least score of a detection taken by an active track
    float t1 = 0.5f;   // least appearance similarity for that pairing
    float t2 = 0.55f;  // least score of a box found by optical flow
    float t3 = 0.75f;  // least appearance similarity of that box
    float t4 = 0.28f;  // least score of a detection taken by a lost track
    float t5 = 0.25f;  // least mean of face and body similarity
    float t6 = 0.4f;   // least face similarity
    float t7 = 0.4f;   // least position score
    float t8 = 0.5f;   // least size ratio

    static TrackerThresholds ForMode(int mode);
};

// The scores of a lost track and an available detection that decide
// whether the track may take the detection back.
struct LostPair {
    float face = 0;               // similarity of the detection to the detection model
    float body = 0;               // of the region below it to the body model
    float position = 0;           // PositionScore(last confirmed, predicted, detection)
    float size_ratio = 0;         // smaller over larger mean side, predicted box and detection
    float last_overlap = 0;       // S(IoU(last confirmed, detection))
    float heading_overlap = 0;    // S(IoU(last confirmed, predicted))
    float predicted_overlap = 0;  // S(IoU(predicted, detection))
    float direction = 0;          // DirectionScore(last confirmed, predicted, detection)
    int lost_frames = 0;          // frames since the track was lost
};

// The pairing cost: 10 when a gate refuses the pair, else -(position x mean
// of face and body x size ratio).
float LostPairCost(const LostPair& pair, const TrackerThresholds& t);

// One detection of a recorded frame.
struct DetectionRecord {
    unsigned char available = 1;  // until a track takes it
    int index = 0;                // position in the caller's list
    cv::Rect box;
    std::vector<int> links;  // detections of the previous frame it may continue
};

// The last frames (at most kCapacity), each with its detections and a copy
// of the image the tracker worked on.
class FrameHistory {
public:
    static constexpr int kCapacity = 10;

    void Append(int frame, std::vector<DetectionRecord> records, cv::Mat image);
    void Clear();
    int Size() const { return static_cast<int>(frames_.size()); }
    int Oldest() const { return oldest_; }
    int Newest() const { return newest_; }
    bool Holds(int frame) const { return !frames_.empty() && frame >= oldest_ && frame <= newest_; }
    // Only for frames the history holds.
    std::vector<DetectionRecord>& Records(int frame) { return At(frame).records; }
    const cv::Mat& Image(int frame) { return At(frame).image; }

private:
    struct Frame {
        std::vector<DetectionRecord> records;
        cv::Mat image;
    };
    Frame& At(int frame) { return frames_[static_cast<size_t>(frame - oldest_)]; }

    std::deque<Frame> frames_;
    int oldest_ = -1;
    int newest_ = -1;
};

struct BoxRecord {
    int frame;
    cv::Rect box;
};

struct Track {
    static constexpr size_t kMaxRecords = 90;

    std::deque<BoxRecord> records;  // oldest first
    cv::Rect predicted;
    cv::Rect last_confirmed;
    HSVAppModel flow_model;       // checks boxes found by optical flow
    HSVAppModel detection_model;  // pairs the track with detections
    HSVAppModel body_model;       // the region below the face
    PositionFilterState filter;
    FlowPointStore flow_points;
    int id = 0;
    bool lost = false;
    int lost_since = -1;
    int last_matched = -1;
    bool remove = false;
    bool created_now = false;
    // Per frame.
    bool matched = false;
    bool matched_by_flow = false;
    bool matched_by_detection = false;
    bool filter_update = true;
    int detection_index = -1;
};

class TrackerCore {
public:
    explicit TrackerCore(const TrackerSettings& settings);

    // Frame n: records it, pairs tracks and detections, creates, updates and
    // removes tracks, and fills the event list.
    void Update(int n, const cv::Mat& image, std::vector<DetectionRecord> detections);
    // Forgets every frame and track; ids start again at 0.
    void Reset();

    const std::vector<std::unique_ptr<Track>>& Tracks() const { return tracks_; }
    const std::vector<TrackEvent>& Events() const { return events_; }
    const TrackerSettings& Settings() const { return settings_; }
    void SetSettings(const TrackerSettings& settings);

    // The region below a face whose colours follow the person (clothes,
    // neck), kept 2 pixels inside the image.
    static cv::Rect BodyRegion(const cv::Rect& face, int width, int height);

private:
    void StartFrame();
    void AssociateActive(int n, const cv::Mat& image);
    void FollowByFlow(int n, const cv::Mat& image);
    void AssociateLost(int n, const cv::Mat& image);
    void CreateTracks(int n);
    void StartTrack(int n, const std::vector<std::pair<int, DetectionRecord*>>& chain);
    void UpdateTrackStates(int n, const cv::Mat& image);
    void RemoveFlagged();
    bool RelocateByFlow(Track& track, int n, const cv::Mat& image);
    void TakeDetection(Track& track, int n, DetectionRecord& detection);
    float SimilarityTo(const HSVAppModel& model, const cv::Mat& image,
                       const cv::Rect& region) const;
    void SetEvent(int id, int state);

    TrackerSettings settings_;
    TrackerThresholds thresholds_;
    int next_id_ = 0;
    std::vector<std::unique_ptr<Track>> tracks_;
    FrameHistory history_;
    std::vector<TrackEvent> events_;
};
