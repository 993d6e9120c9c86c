/*
 * Keeps face tracks across frames from per-frame detection boxes. Update stores the detections and
 * a copy of the frame in a short FrameHistory, then runs fixed stages. Active tracks claim
 * detections by overlap and face appearance, and unmatched active tracks may follow the face by
 * optical flow. Lost tracks claim the remaining detections by appearance, position and direction,
 * and unclaimed detections linked over consecutive frames start new tracks. Finally, lost states,
 * appearance models and Kalman predictions are updated and flagged tracks deleted. Each
 * DetectionRecord's available flag is shared by all stages: a claimed detection is cleared so
 * later stages skip it.
 */
#include "tracker_core.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// The blending rate of every appearance-model update made through Learn.
constexpr float kLearningRate = 0.3f;
// The factor of the overlap mapping S(IoU) = tanh(4 IoU) below which a box
// is no longer the same face.
constexpr float kLeastOverlapScore = 0.75f;
// Linking detections of consecutive frames into a chain.
constexpr float kLinkOverlap = 0.4f;
constexpr float kLinkHeightRatio = 0.8f;
// A box found by optical flow that overlaps a detection or a better box by
// more than this is left out.
constexpr float kCandidateOverlap = 0.2f;
// Frames a chain reaches back from the newest detection.
constexpr int kChainFramesBack = 2;
// A lost track is still near its last place for this many frames.
constexpr int kRecentlyLost = 10;
// Optical flow follows faces at this width at most.
constexpr float kFlowWidth = 60.f;
constexpr float kFlowMargin = 0.25f;

// Cost of a pair that may not match.
constexpr float kNoMatch = 10.f;

// Maps an overlap of 0..1 smoothly to 0..1: 2 / (exp(-8 v) + 1) - 1.
float S(float v) {
    // Example: IoU 0.25 gives about 0.76, just above kLeastOverlapScore, while IoU 0.2 gives about
    // 0.66.
    return 2.f / (std::exp(-8.f * v) + 1.f) - 1.f;
}

float Ratio(float a, float b) {
    // Non-positive values give 0; sides 40 and 50 give 0.8.
    if (a <= 0.f || b <= 0.f) return 0.f;
    return std::min(a, b) / std::max(a, b);
}

float MeanSide(const cv::Rect& r) {
    return (static_cast<float>(r.width) + static_cast<float>(r.height)) * 0.5f;
}

// A region is usable only with a positive size and lying wholly inside the image.
bool Learnable(const cv::Rect& region, const cv::Mat& image) {
    return region.width > 0 && region.height > 0 && !RectNotInside(region, image.cols, image.rows);
}

void Learn(HSVAppModel& model, const cv::Mat& image, const cv::Rect& region) {
    // Regions not wholly inside the image are skipped, so models learn only from full patches.
    if (Learnable(region, image)) model.Update(kLearningRate, image(region));
}

// The assignment of a cost matrix held row by row.
std::vector<unsigned char> Assign(const std::vector<float>& costs, int rows, int columns) {
    // Builds per-row pointers into the flat row-major costs and flags for AssignMinCost; a nonzero
    // flag at r * columns + k marks the pair chosen for row r and column k, and the total cost is
    // not used.
    std::vector<unsigned char> assigned(costs.size(), 0);
    std::vector<const float*> costRows(rows);
    std::vector<unsigned char*> assignedRows(rows);
    for (int r = 0; r < rows; ++r) {
        costRows[r] = &costs[static_cast<size_t>(r) * columns];
        assignedRows[r] = &assigned[static_cast<size_t>(r) * columns];
    }
    float total = 0.f;
    AssignMinCost(costRows.data(), rows, columns, assignedRows.data(), total);
    return assigned;
}

}  // namespace

TrackerThresholds TrackerThresholds::ForMode(int mode) {
    TrackerThresholds t;
    // Mode 1 replaces t4, t5 and t6; any other mode keeps the defaults of TrackerThresholds.
    if (mode == 1) {
        t.t4 = 0.4f;
        t.t5 = 0.5f;
        t.t6 = 0.7f;
    }
    return t;
}

float LostPairCost(const LostPair& p, const TrackerThresholds& t) {
    // e is the mean of the face and body similarities; failing any base threshold makes the pair
    // unmatchable.
    const float e = (p.face + p.body) * 0.5f;
    if (e < t.t5 || p.face < t.t6 || p.position < t.t7 || p.size_ratio < t.t8) return kNoMatch;
    // With t6 = 0.7 (mode 1) the bound is 1.26, above any similarity, so these extra checks then
    // apply to every pair.
    if (p.face < 1.8f * t.t6) {
        // A face that only looks somewhat alike must also sit where the
        // track was heading.
        const float a = p.last_overlap, c = p.heading_overlap;
        // Rejects a detection for a recently lost track when it overlaps the last box at most half
        // as much as the track's heading does and overlaps the prediction by at most 0.35.
        if (p.lost_frames <= kRecentlyLost && c > 0.f && a <= c * 0.5f && p.predicted_overlap <= 0.35f)
            return kNoMatch;
        // A detection where the track stood still needs no direction; otherwise a detection
        // heading away (direction below 0.2) needs e of at least t5 + 0.3.
        const bool stillInPlace = a > 0.75f && c > 0.75f && (a > 0.96f || c > 0.96f);
        if (!stillInPlace && p.direction < 0.2f && e < t.t5 + 0.3f) return kNoMatch;
    }
    // Better pairs get more negative costs; e.g. position 0.9, e 0.8 and size ratio 0.9 cost
    // -0.648, whose magnitude must then exceed t4 for the pair to be taken.
    return -(p.position * e * p.size_ratio);
}

// ---------------------------------------------------------------- FrameHistory

void FrameHistory::Append(int frame, std::vector<DetectionRecord> records, cv::Mat image) {
    // oldest_ is derived from the count, so frames must arrive numbered consecutively. Example
    // with capacity 3 holding 5, 6 and 7: appending 8 drops 5, sets oldest_ to 6 and newest_ to 8.
    if (Size() >= kCapacity) frames_.pop_front();
    oldest_ = frame - Size();
    frames_.push_back(Frame{std::move(records), std::move(image)});
    newest_ = frame;
}

void FrameHistory::Clear() {
    frames_.clear();
    // Both ends return to -1, as for a history without frames.
    oldest_ = -1;
    newest_ = -1;
}

// ----------------------------------------------------------------- TrackerCore

TrackerCore::TrackerCore(const TrackerSettings& settings)
    : settings_(settings), thresholds_(TrackerThresholds::ForMode(settings.threshold_mode)) {}

void TrackerCore::SetSettings(const TrackerSettings& settings) {
    settings_ = settings;
    // The thresholds are re-derived so that a new threshold_mode takes effect on the next frame.
    thresholds_ = TrackerThresholds::ForMode(settings.threshold_mode);
}

void TrackerCore::Reset() {
    history_.Clear();
    tracks_.clear();
    events_.clear();
    // Ids restart from 0 after a reset.
    next_id_ = 0;
}

// Derives a body box from the face box alone, sized by the face width. For a 30-pixel square face
// it is about 51 wide and 73 tall, starts 10 pixels left of the face and about 41 pixels below the
// face top, and is then clamped 2 pixels inside the image edges.
cv::Rect TrackerCore::BodyRegion(const cv::Rect& face, int width, int height) {
    const double x = face.x;
    const double y = face.y;
    const double w = face.width;
    const double h = face.height;
    const int c = cvRound(1.18 * w + 0.5);
    const int d = cvRound(0.305 * h + 0.5);
    const int l = cvRound(3.38987 * w + 0.5);
    const int q = cvRound(0.8882 * l + 0.5);
    cv::Rect body(cvRound(0.25 * l + x - c + 0.5), cvRound(y - d + 0.5 * l + 0.5),
                  cvRound(0.5 * l + 0.5), cvRound(0.8 * q + 0.5));
    RectClampInside(body, width, height);
    return body;
}

float TrackerCore::SimilarityTo(const HSVAppModel& model, const cv::Mat& image,
                                const cv::Rect& region) const {
    // A throwaway model builds the region's histogram; its first Update only initialises it, so
    // the rate of 0 is never applied.
    if (!model.Initialised() || !Learnable(region, image)) return 0.f;
    HSVAppModel probe;
    probe.Update(0.f, image(region));
    return model.Similarity(probe);
}

void TrackerCore::SetEvent(int id, int state) {
    // A track already listed has its state overwritten, so each track keeps one event per frame;
    // e.g. the KEPT event from StartFrame becomes REMOVED.
    for (TrackEvent& e : events_) {
        if (e.track_id == id) {
            e.state = state;
            return;
        }
    }
    events_.push_back(TrackEvent{id, state});
}

void TrackerCore::Update(int n, const cv::Mat& image, std::vector<DetectionRecord> detections) {
    // The frame is cloned so the history owns a copy that stays valid for later frames' flow and
    // for chain learning.
    history_.Append(n, std::move(detections), image.clone());
    const cv::Mat& frame = history_.Image(n);
    StartFrame();
    // Order matters: active tracks claim detections first, flow tries only the tracks still
    // unmatched, lost tracks get what is left, and creation uses the detections nobody claimed.
    if (!tracks_.empty()) {
        AssociateActive(n, frame);
        if (settings_.optical_flow) FollowByFlow(n, frame);
        AssociateLost(n, frame);
    }
    CreateTracks(n);
    UpdateTrackStates(n, frame);
    RemoveFlagged();
}

void TrackerCore::StartFrame() {
    events_.clear();
    for (auto& track : tracks_) {
        // Every existing track starts the frame with a KEPT event, later overwritten by SetEvent;
        // new tracks add CREATED events.
        events_.push_back(TrackEvent{track->id, TRACK_KEPT});
        track->remove = false;
        track->created_now = false;
        track->matched = false;
        track->matched_by_flow = false;
        track->matched_by_detection = false;
        track->filter_update = true;
        // -1 means no detection this frame; only TakeDetection and StartTrack set another value.
        track->detection_index = -1;
    }
}

void TrackerCore::TakeDetection(Track& track, int n, DetectionRecord& detection) {
    track.records.push_back(BoxRecord{n, detection.box});
    // Clearing available keeps the detection from being claimed again by this or any later stage.
    detection.available = 0;
    track.last_matched = n;
    track.matched = true;
    track.matched_by_detection = true;
    track.detection_index = detection.index;
}

void TrackerCore::AssociateActive(int n, const cv::Mat& image) {
    std::vector<Track*> active;
    for (auto& track : tracks_)
        if (!track->lost) active.push_back(track.get());
    std::vector<DetectionRecord>& detections = history_.Records(n);
    const int rows = static_cast<int>(active.size());
    const int columns = static_cast<int>(detections.size());
    if (rows == 0 || columns == 0) return;

    // A pair keeps kNoMatch unless its overlap score is at least 0.75 (IoU of about 0.24) and its
    // face similarity is at least t1; it then costs -(similarity * overlap score).
    std::vector<float> costs(static_cast<size_t>(rows) * columns, kNoMatch);
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) {
            const float overlap = S(IntersectionOverUnion(active[r]->predicted, detections[k].box));
            if (overlap < kLeastOverlapScore) continue;
            const float similarity =
                SimilarityTo(active[r]->detection_model, image, detections[k].box);
            if (similarity < thresholds_.t1) continue;
            costs[static_cast<size_t>(r) * columns + k] = -(similarity * overlap);
        }
    }
    const std::vector<unsigned char> assigned = Assign(costs, rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) {
            const size_t cell = static_cast<size_t>(r) * columns + k;
            // An assigned pair still needs a score above t0, so the assignment alone never forces
            // a match; e.g. an overlap score of 0.9 and a similarity of 0.8 score 0.72.
            if (assigned[cell] && -costs[cell] > thresholds_.t0 && detections[k].available) {
                TakeDetection(*active[r], n, detections[k]);
                break;
            }
        }
    }
}

bool TrackerCore::RelocateByFlow(Track& track, int n, const cv::Mat& image) {
    // Flow needs the track's box from the previous frame and that frame's image still in the
    // history.
    if (track.records.empty() || track.records.back().frame != n - 1 || !history_.Holds(n - 1))
        return false;
    const cv::Rect last = track.records.back().box;
    cv::Mat previousPatch;
    cv::Rect region;
    // The previous frame is cropped to the box grown by 25% per side, and the same region is cut
    // from the current frame, so flow runs on two patches of equal size.
    ExpandCrop(history_.Image(n - 1), last, kFlowMargin, previousPatch, region);
    if (previousPatch.empty() || RectNotInside(region, image.cols, image.rows)) return false;
    cv::Mat currentPatch = image(region);

    cv::Rect box(last.x - region.x, last.y - region.y, last.width, last.height);
    float factor = 1.f;
    // The patches are shrunk so that the box is at most 60 wide; a 120-wide box uses factor 0.5.
    if (box.width > kFlowWidth) {
        factor = kFlowWidth / static_cast<float>(box.width);
        cv::Mat reduced;
        ResizeBy(previousPatch, reduced, factor);
        previousPatch = reduced;
        ResizeBy(currentPatch, reduced, factor);
        currentPatch = reduced;
        ScaleRect(box, box, factor);
    }
    cv::Rect moved;
    if (!MedianFlowStep(track.flow_points, previousPatch, currentPatch, box, moved)) return false;
    // Undoes the shrink, then moves the box from patch to frame coordinates.
    ScaleRect(moved, moved, 1.f / factor);
    ShiftRect(moved, moved, static_cast<float>(region.x), static_cast<float>(region.y));
    track.predicted = moved;
    // last_confirmed becomes the box the flow started from, so FollowByFlow can measure how far
    // the prediction moved.
    track.last_confirmed = last;
    return true;
}

void TrackerCore::FollowByFlow(int n, const cv::Mat& image) {
    struct Candidate {
        Track* track;
        cv::Rect box;
        float score;
        bool kept;
    };
    std::vector<Candidate> candidates;
    for (auto& track : tracks_) {
        // Only active tracks not claimed by a detection try flow; a successful try rewrites
        // predicted and last_confirmed even when the candidate is then rejected.
        if (track->lost || track->matched || !RelocateByFlow(*track, n, image)) continue;
        const float overlap = S(IntersectionOverUnion(track->predicted, track->last_confirmed));
        // A moved box overlapping its start with an IoU below about 0.24 is dropped.
        if (overlap < kLeastOverlapScore) continue;
        const float similarity = SimilarityTo(track->flow_model, image, track->predicted);
        // Needs a flow-model similarity of at least t3 and a similarity times overlap score above
        // t2; that product becomes the candidate's score.
        if (similarity >= thresholds_.t3 && similarity * overlap > thresholds_.t2)
            candidates.push_back(
                Candidate{track.get(), track->predicted, similarity * overlap, true});
    }

    // A detection in the same place speaks for itself; of two boxes that
    // overlap, the better one stays.
    const std::vector<DetectionRecord>& detections = history_.Records(n);
    // Each candidate is compared with every earlier one: an earlier kept candidate with a strictly
    // higher score drops it; otherwise, when it scores at least as well, the earlier one is
    // dropped, so equal scores favour the later candidate.
    for (size_t i = 0; i < candidates.size(); ++i) {
        Candidate& c = candidates[i];
        // Overlap with any detection of the frame counts, claimed or not.
        for (const DetectionRecord& d : detections) {
            if (IntersectionOverUnion(c.box, d.box) > kCandidateOverlap) {
                c.kept = false;
                break;
            }
        }
        if (!c.kept) continue;
        for (size_t j = 0; j < i; ++j) {
            Candidate& earlier = candidates[j];
            if (IntersectionOverUnion(c.box, earlier.box) <= kCandidateOverlap) continue;
            if (earlier.kept && earlier.score > c.score) {
                c.kept = false;
                break;
            }
            if (c.score >= earlier.score) earlier.kept = false;
        }
    }
    for (const Candidate& c : candidates) {
        if (!c.kept) continue;
        // Flow matches add a record but leave detection_index at -1.
        c.track->records.push_back(BoxRecord{n, c.box});
        c.track->last_matched = n;
        c.track->matched = true;
        c.track->matched_by_flow = true;
    }
}

void TrackerCore::AssociateLost(int n, const cv::Mat& image) {
    std::vector<Track*> lost;
    for (auto& track : tracks_)
        if (track->lost) lost.push_back(track.get());
    std::vector<DetectionRecord*> available;
    // Only detections that no active track claimed are offered to lost tracks.
    for (DetectionRecord& d : history_.Records(n))
        if (d.available) available.push_back(&d);
    const int rows = static_cast<int>(lost.size());
    const int columns = static_cast<int>(available.size());
    if (rows == 0 || columns == 0) return;

    const TrackerThresholds& t = thresholds_;
    std::vector<float> costs(static_cast<size_t>(rows) * columns, kNoMatch);
    for (int r = 0; r < rows; ++r) {
        const Track& track = *lost[r];
        const cv::Rect& last = track.last_confirmed;
        const cv::Rect& predicted = track.predicted;
        for (int k = 0; k < columns; ++k) {
            const cv::Rect& box = available[k]->box;
            LostPair pair;
            pair.face = SimilarityTo(track.detection_model, image, box);
            pair.body = SimilarityTo(track.body_model, image, BodyRegion(box, image.cols, image.rows));
            // position measures the detection against the prediction in units of the last
            // confirmed box's size; direction asks whether the detection lies the way the track
            // was heading from that box.
            pair.position = PositionScore(last, predicted, box);
            pair.size_ratio = Ratio(MeanSide(predicted), MeanSide(box));
            pair.last_overlap = S(IntersectionOverUnion(last, box));
            pair.heading_overlap = S(IntersectionOverUnion(last, predicted));
            pair.predicted_overlap = S(IntersectionOverUnion(predicted, box));
            pair.direction = DirectionScore(last, predicted, box);
            // Frames since the track was lost, e.g. 3 for a track lost at frame 10 and seen at
            // frame 13.
            pair.lost_frames = n - track.lost_since;
            costs[static_cast<size_t>(r) * columns + k] = LostPairCost(pair, t);
        }
    }
    const std::vector<unsigned char> assigned = Assign(costs, rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < columns; ++k) {
            const size_t cell = static_cast<size_t>(r) * columns + k;
            // An assigned pair must score above t4 in magnitude to be taken.
            if (assigned[cell] && -costs[cell] > t.t4 && available[k]->available) {
                TakeDetection(*lost[r], n, *available[k]);
                break;
            }
        }
    }
}

namespace {

// For each detection of a frame, its links that still reach an available
// detection of the frame before: how many, and the sum of their positions
// (the position itself when there is just one). Kept up to date as chains
// take detections, so following a link is one look instead of a recount of
// every link, and creation stays linear in the links.
class OpenLinks {
public:
    // Counts only links to older detections that are still available at construction; detections
    // taken later are removed through Taken.
    OpenLinks(const std::vector<DetectionRecord>& records, const std::vector<DetectionRecord>& older)
        : count_(records.size(), 0), sum_(records.size(), 0), from_(older.size()) {
        for (size_t i = 0; i < records.size(); ++i) {
            for (int j : records[i].links) {
                if (!older[static_cast<size_t>(j)].available) continue;
                ++count_[i];
                // Example: links to older detections 2 and 5 give count 2 and sum 7; once 5 is
                // taken, count 1 and sum 2 let Single return 2.
                sum_[i] += static_cast<size_t>(j);
                from_[static_cast<size_t>(j)].push_back(i);
            }
        }
    }
    // The one available older detection the record links to, or -1.
    int Single(size_t record) const { return count_[record] == 1 ? static_cast<int>(sum_[record]) : -1; }
    // An older detection was taken by a track.
    void Taken(size_t older) {
        // from_ lists, for each older detection, the records linking to it, so a take touches only
        // those records.
        for (size_t i : from_[older]) {
            --count_[i];
            sum_[i] -= older;
        }
        // Emptied so that taking the same detection twice subtracts nothing more.
        from_[older].clear();
    }

private:
    std::vector<int> count_;
    std::vector<size_t> sum_;
    std::vector<std::vector<size_t>> from_;
};

}  // namespace

void TrackerCore::CreateTracks(int n) {
    std::vector<DetectionRecord>& current = history_.Records(n);
    // Frames missing from the history give null, which stops chains from reaching back there.
    std::vector<DetectionRecord>* previous = history_.Holds(n - 1) ? &history_.Records(n - 1) : nullptr;
    std::vector<DetectionRecord>* older = history_.Holds(n - 2) ? &history_.Records(n - 2) : nullptr;
    for (DetectionRecord& d : current) {
        d.links.clear();
        // Links go from each available current detection to available detections of frame n - 1
        // with an IoU above 0.4 and a height ratio above 0.8, e.g. 40 against 48 but not 40
        // against 50. They stay on the record and become frame n - 1's links on the next frame.
        if (!d.available || !previous) continue;
        for (size_t j = 0; j < previous->size(); ++j) {
            const DetectionRecord& p = (*previous)[j];
            if (!p.available) continue;
            if (IntersectionOverUnion(d.box, p.box) > kLinkOverlap &&
                Ratio(static_cast<float>(d.box.height), static_cast<float>(p.box.height)) >
                    kLinkHeightRatio) {
                d.links.push_back(static_cast<int>(j));
            }
        }
    }

    // A chain reaches at most two frames back: a detection of frame n - 1,
    // and the one of frame n - 2 it continues when it continues exactly one
    // available detection (one that could continue two is ambiguous: the
    // chain ends there).
    static_assert(kChainFramesBack == 2, "chains step back from frame n - 1 only");
    std::unique_ptr<OpenLinks> open;
    // The links of frame n - 1 were stored when that frame was current.
    if (previous && older) open = std::make_unique<OpenLinks>(*previous, *older);
    for (DetectionRecord& d : current) {
        if (!d.available) continue;
        // Newest first; the first longest chain over the links in order.
        std::vector<DetectionRecord*> longest;
        for (int j : d.links) {
            DetectionRecord& p = (*previous)[static_cast<size_t>(j)];
            if (!p.available) continue;
            // q is the older detection when the previous one has exactly one open link; none, or
            // more than one, ends the chain at frame n - 1.
            const int q = open ? open->Single(static_cast<size_t>(j)) : -1;
            const size_t length = q >= 0 ? 2 : 1;
            // Only a strictly longer chain replaces the best so far, so among equal lengths the
            // first link wins.
            if (length <= longest.size()) continue;
            longest = {&p};
            if (q >= 0) longest.push_back(&(*older)[static_cast<size_t>(q)]);
        }
        // The chain length counts this frame's detection: with min_chain_length 3 only a detection
        // continuing two earlier frames starts a track, while with 1 any available detection does.
        if (static_cast<int>(longest.size()) + 1 < settings_.min_chain_length) continue;
        // Oldest first, ending with this frame's detection.
        std::vector<std::pair<int, DetectionRecord*>> chain;
        // longest holds the newest first; the chain is rebuilt oldest first, with frame numbers n
        // - 2, n - 1 and n.
        const int first = n - static_cast<int>(longest.size());
        for (size_t i = 0; i < longest.size(); ++i)
            chain.emplace_back(first + static_cast<int>(i), longest[longest.size() - 1 - i]);
        chain.emplace_back(n, &d);
        StartTrack(n, chain);
        // A two-step chain needs q from open, so open is set here. StartTrack claimed the older
        // detection, so other previous detections lose their link to it; the claimed previous
        // detection is skipped by later current detections.
        if (longest.size() == 2) open->Taken(static_cast<size_t>(longest[1] - older->data()));
    }
}

void TrackerCore::StartTrack(int n, const std::vector<std::pair<int, DetectionRecord*>>& chain) {
    auto track = std::make_unique<Track>();
    // Ids count up from next_id_ and restart at 0 instead of reaching INT_MAX.
    track->id = next_id_ == INT_MAX ? 0 : next_id_;
    next_id_ = track->id + 1;
    events_.push_back(TrackEvent{track->id, TRACK_CREATED});

    cv::Rect filtered;
    // Each chain detection is claimed, recorded and learned from in its own frame's image, and
    // runs through the position filter oldest first, so the filter already has a velocity estimate
    // from the chain.
    for (const auto& [frame, record] : chain) {
        record->available = 0;
        track->records.push_back(BoxRecord{frame, record->box});
        const cv::Mat& image = history_.Image(frame);
        Learn(track->flow_model, image, record->box);
        Learn(track->detection_model, image, record->box);
        Learn(track->body_model, image, BodyRegion(record->box, image.cols, image.rows));
        FilterPosition(track->filter, record->box, true, filtered);
    }
    const DetectionRecord& newest = *chain.back().second;
    track->last_matched = n;
    track->last_confirmed = newest.box;
    // The prediction is the filter's corrected output for the newest detection.
    track->predicted = filtered;
    track->created_now = true;
    track->matched = true;
    track->matched_by_detection = true;
    track->detection_index = newest.index;
    tracks_.push_back(std::move(track));
}

void TrackerCore::UpdateTrackStates(int n, const cv::Mat& image) {
    for (auto& owned : tracks_) {
        Track& track = *owned;
        // lost_since records the first frame without a match, and a match clears it. Example with
        // lost_frame_limit 5: a track unmatched from frame 10 is flagged at frame 15.
        if (track.last_matched == n) {
            track.lost = false;
            track.lost_since = -1;
        } else {
            if (!track.lost) {
                track.lost = true;
                track.lost_since = n;
            }
            if (n - track.lost_since >= settings_.lost_frame_limit) track.remove = true;
        }
        const cv::Rect newest = track.records.back().box;
        // A track whose newest box corner lies outside the frame is removed.
        if (newest.x < 0 || newest.y < 0 || newest.x > image.cols - 1 || newest.y > image.rows - 1)
            track.remove = true;

        // New tracks already learned from their whole chain in StartTrack and skip another update
        // here.
        if (!track.created_now) {
            if (track.matched) {
                Learn(track.flow_model, image, newest);
                Learn(track.body_model, image, BodyRegion(newest, image.cols, image.rows));
            }
            // The face model learns only from detections; flow matches update just the flow and
            // body models.
            if (track.matched_by_detection) Learn(track.detection_model, image, newest);
            cv::Rect filtered;
            if (track.matched) track.last_confirmed = newest;
            // The filter is corrected only for matched tracks; others only predict, so predicted
            // moves along the last velocity with the newest record's size.
            FilterPosition(track.filter, newest, track.matched && track.filter_update, filtered);
            track.predicted = cv::Rect(filtered.x, filtered.y, newest.width, newest.height);
        }
        while (track.records.size() > Track::kMaxRecords) track.records.pop_front();
    }
}

void TrackerCore::RemoveFlagged() {
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        if ((*it)->remove) {
            // The track's event becomes REMOVED before the track is erased.
            SetEvent((*it)->id, TRACK_REMOVED);
            it = tracks_.erase(it);
        } else {
            ++it;
        }
    }
}
