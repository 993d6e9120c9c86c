// Motion histories of the action stages and the optical flow around the face.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

// Every history holds at most 20 entries, whatever its time window.
constexpr size_t kMaxHistory = 20;
constexpr double kEyeWindow = 1.5;
constexpr double kMouthWindow = 3.0;
constexpr double kTalkWindow = 1.5;
constexpr double kPoseWindow = 10.0;
constexpr double kActionFlowWindow = 0.5;
constexpr double kStillFlowWindow = 0.1;
// These are the side of the action-flow crops and the side of the flow image passed to the nets.
constexpr int kActionFlowSize = 96;
constexpr int kFlowImageSize = 64;

// Drops the oldest entries of parallel lists while the newest and oldest
// times are more than the window apart, or while more than 20 are held.
template <typename... Lists>
void trim(std::vector<double>& times, double window, Lists&... lists) {
    // The single newest entry is never dropped by the window. With the 1.5 s eye window, for
    // example, times 0.0, 0.5, 1.0, 1.6 lose 0.0 (1.6 apart) and stop at 0.5 (1.1 apart). Each
    // parallel list loses its first entry along with the time, so all lists must have the same
    // length.
    while ((times.size() > 1 && times.back() - times.front() > window) || times.size() > kMaxHistory) {
        times.erase(times.begin());
        (lists.erase(lists.begin()), ...);
    }
}

// Pixel positions far outside any frame stay far outside, without overflow.
int toInt(double v) { return static_cast<int>(std::clamp(v, -1.0e8, 1.0e8)); }

// A frame counts as sharp unless its clarity is below a third of the best sample's; for example,
// best 0.9 needs at least 0.3, and a NaN clarity passes.
bool sharpEnough(const FrameAnalyzer& frame) { return !(frame.bestClarity / 3.0f > frame.face.clarity); }

}  // namespace

void QualityGate::Add(const FrameAnalyzer& frame) {
    // Only the first frame sets oldest, and QualityGate{} in ResetMotion starts it over; every
    // other value is the latest frame's.
    if (frames == 0) oldest = frame.time;
    newest = frame.time;
    ++frames;
    pitch = frame.face.pitch;
    yaw = frame.face.yaw;
    roll = frame.face.roll;
    brightness = frame.face.brightness;
    faceWidth = static_cast<float>(frame.rect.width);
    // A width and height of at least 1 keep the ratios finite for a frame with no pixels.
    const float w = static_cast<float>(std::max(frame.cols, 1));
    const float h = static_cast<float>(std::max(frame.rows, 1));
    left = frame.rect.x / w;
    right = (frame.rect.x + frame.rect.width) / w;
    top = frame.rect.y / h;
    bottom = (frame.rect.y + frame.rect.height) / h;
    settings = frame.settings;
}

void MotionAnalyzer::UpdateEyeTrack(const FrameAnalyzer& frame) {
    auto clear = [this] {
        eye.times.clear();
        eye.left.clear();
        eye.right.clear();
    };
    // A blurred frame empties the history and is not kept; an occluded frame empties it but
    // becomes its first entry.
    if (!sharpEnough(frame)) {
        clear();
        return;
    }
    if (frame.face.occlusion > frame.settings.occ_thres) clear();
    eye.times.push_back(frame.time);
    eye.left.push_back(frame.face.leftEyeOpening);
    eye.right.push_back(frame.face.rightEyeOpening);
    trim(eye.times, kEyeWindow, eye.left, eye.right);
}

void MotionAnalyzer::UpdateMouthTrack(const FrameAnalyzer& frame) {
    auto clear = [this] {
        mouth.times.clear();
        mouth.scores.clear();
    };
    if (!sharpEnough(frame)) {
        clear();
        return;
    }
    if (frame.face.occlusion > frame.settings.occ_thres) clear();
    mouth.times.push_back(frame.time);
    mouth.scores.push_back(frame.face.mouthOpening);
    trim(mouth.times, kMouthWindow, mouth.scores);
}

void MotionAnalyzer::UpdateTalkTrack(const FrameAnalyzer& frame) {
    // Key points are stored even for frames the history rejects.
    talk.keyPoints = frame.keyPoints;
    auto clear = [this] {
        talk.times.clear();
        talk.scores.clear();
    };
    if (!sharpEnough(frame)) {
        clear();
        return;
    }
    const std::vector<float>& k = frame.keyPoints;
    // Mouth corners on one spot: no real key points.
    if (k.size() != 18 || (k[5] == k[6] && k[14] == k[15])) {
        clear();
        return;
    }
    talk.times.push_back(frame.time);
    talk.scores.push_back(frame.face.mouthOpening);
    trim(talk.times, kTalkWindow, talk.scores);
}

void MotionAnalyzer::UpdatePoseTrack(const FrameAnalyzer& frame) {
    const bool hadEntries = !pose.times.empty();
    pose.times.push_back(frame.time);
    pose.pitch.push_back(frame.face.pitch);
    pose.yaw.push_back(frame.face.yaw);
    if (hadEntries) trim(pose.times, kPoseWindow, pose.pitch, pose.yaw);
}

void MotionAnalyzer::UpdateMotion(const FrameAnalyzer& frame, const std::string& name) {
    // This is true when yaw grew since the previous frame; on the headshake (and, in strict mode,
    // any stage other than left and right) it mirrors the flow crop.
    const bool turnedFurther = frame.current.pose.size() == 3 && frame.previous.pose.size() == 3 &&
                               frame.current.pose[1] > frame.previous.pose[1];
    // Strict mode keeps the eye, mouth and talk tracks on every stage; pose and flow are always
    // updated on left and right, and elsewhere only for an unoccluded frame with clarity above
    // 0.6.
    if (frame.settings.strict_action) {
        UpdateEyeTrack(frame);
        UpdateMouthTrack(frame);
        UpdateTalkTrack(frame);
        if (name == "left") {
            UpdatePoseTrack(frame);
            TrackFlow(frame, true);
        } else if (name == "right") {
            UpdatePoseTrack(frame);
            TrackFlow(frame, false);
        } else if (frame.face.occlusion < frame.settings.occ_thres && frame.face.clarity > 0.6f) {
            UpdatePoseTrack(frame);
            TrackFlow(frame, turnedFurther);
        }
        return;
    }
    // Outside strict mode, the eye, mouth and talk stages feed their tracks and both quality
    // gates; every other stage feeds the pose track, and only the three turn stages feed the flow.
    if (name == "eye" || name == "mouth" || name == "talk") {
        UpdateEyeTrack(frame);
        UpdateMouthTrack(frame);
        UpdateTalkTrack(frame);
        UpdatePrepareGate(frame);
        UpdateLightGate(frame);
        return;
    }
    UpdatePoseTrack(frame);
    if (name == "left") {
        TrackFlow(frame, true);
    } else if (name == "right") {
        TrackFlow(frame, false);
    } else if (name == "headshake") {
        TrackFlow(frame, turnedFurther);
    }
}

// ---- Flow ----

void FlowAccumulator::Restart(int size) {
    fields.clear();
    width = height = size;
    // The sum starts as a zero two-channel float field of the new size, matching the flow
    // Farneback returns for crops of that size.
    sum = cv::Mat::zeros(size, size, CV_32FC2);
}

void FlowAccumulator::Add(const cv::Mat& flow) {
    // The field is stored as a clone so it shares no pixels with the caller's flow; the sum always
    // equals the total of the held fields.
    fields.push_back(flow.clone());
    sum += flow;
}

void FlowAccumulator::DropOldest() {
    if (fields.empty()) return;
    sum -= fields.front();
    fields.pop_front();
}

cv::Mat StretchFlow(const cv::Mat& flow, double tail) {
    std::vector<cv::Mat> channels;
    cv::split(flow, channels);
    double minV = 0.0, maxV = 0.0;
    cv::minMaxLoc(channels[0], &minV, &maxV);
    double scale = 1.0, shift = 0.0;
    // Both channels get channel 0's mapping. For example, values from -2 to 2 give bins of
    // 0.03125; if the low tail is passed in bin 10 and the high tail in bin 117, then low =
    // -1.6875, high = 1.65625, and scale = 255 / 3.34375 ≈ 76.3.
    if (minV != maxV) {
        constexpr int kBins = 128;
        const double bin = (maxV - minV) / kBins;
        std::vector<double> share(kBins, 0.0);
        const double each = 1.0 / static_cast<double>(channels[0].total());
        for (int r = 0; r < channels[0].rows; ++r) {
            const float* p = channels[0].ptr<float>(r);
            for (int c = 0; c < channels[0].cols; ++c) {
                const int i = static_cast<int>((p[c] - minV) / bin);
                share[static_cast<size_t>(std::clamp(i, 0, kBins - 1))] += each;
            }
        }
        double sum = 0.0;
        int i = 0;
        for (; i < kBins - 1; ++i) {
            sum += share[static_cast<size_t>(i)];
            if (sum > tail) break;
        }
        const double low = i * bin + minV;
        // The bin that reached the low tail counts once more on the way up.
        for (; i < kBins - 1; ++i) {
            sum += share[static_cast<size_t>(i)];
            if (sum > 1.0 - tail) break;
        }
        const double high = i * bin + minV;
        // Nearly all values in one bin: no range to stretch, only a shift.
        if (high != low) {
            scale = 255.0 / (high - low);
            shift = -low * scale;
        } else {
            shift = -low;
        }
    }
    cv::Mat out;
    // convertScaleAbs takes the absolute value of scale·v + shift and saturates it to 0..255; a
    // constant channel keeps scale 1 and shift 0.
    for (cv::Mat& ch : channels) cv::convertScaleAbs(ch, ch, scale, shift);
    cv::merge(channels, out);
    return out;
}

void MotionAnalyzer::TrackFlow(const FrameAnalyzer& frame, bool mirror) { trackFlow(frame, mirror, false); }

void MotionAnalyzer::TrackFlowStill(const FrameAnalyzer& frame) { trackFlow(frame, false, true); }

void MotionAnalyzer::trackFlow(const FrameAnalyzer& frame, bool mirror, bool still) {
    // The still flow uses a crop of stillSize (64 by default) over 0.1 s, and the action flow uses
    // 96 pixels over 0.5 s.
    const int size = still ? stillSize : kActionFlowSize;
    const double window = still ? kStillFlowWindow : kActionFlowWindow;
    const cv::Rect whole(0, 0, frame.grey.cols, frame.grey.rows);

    // A change between the still flow and the action flow (a prepare stage
    // after an action stage) starts the flow afresh at the new size.
    if (flowTimes.empty() || accumulator.width != size) {
        flowTimes.assign(1, frame.time);
        accumulator.Restart(size);
    } else if ((flowBox & whole) == flowBox && flowBox.area() > 0 && previousCrop.size() == cv::Size(size, size)) {
        // A repeated time returns before the box and crop are renewed.
        if (flowTimes.back() == frame.time) return;
        flowTimes.push_back(frame.time);
        // Old times and their flow fields leave together, before the new flow is added.
        while (flowTimes.back() - flowTimes.front() > window || flowTimes.size() > kMaxHistory) {
            flowTimes.erase(flowTimes.begin());
            accumulator.DropOldest();
        }
        cv::Mat crop;
        // The same flowBox that cut previousCrop from the last frame cuts this one, so the flow
        // shows motion within a fixed square; a mirrored stage flips both crops.
        cv::resize(frame.grey(flowBox), crop, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
        if (mirror) cv::flip(crop, crop, 1);
        cv::Mat flow;
        // Farneback runs with pyramid scale 0.67, one level, window 5, two iterations, polynomial
        // size 5 and sigma 1.1.
        cv::calcOpticalFlowFarneback(previousCrop, crop, flow, 0.67, 1, 5, 2, 5, 1.1, 0);
        accumulator.Add(flow);
        cv::Mat image;
        if (still) {
            // The current flow, not the mean, on a black plane; only the
            // centre counts.
            std::vector<cv::Mat> planes(2);
            cv::split(flow, planes);
            // Each flow component is scaled by stillGain and made absolute behind a black first
            // plane; for example, 2.5 px at gain 32 becomes 80, and 8 px or more saturates at 255.
            for (cv::Mat& p : planes) cv::convertScaleAbs(p, p, stillGain, 0.0);
            planes.insert(planes.begin(), cv::Mat::zeros(size, size, CV_8UC1));
            cv::merge(planes, image);
            // With border 16 and size 64 the kept centre is (16, 16, 33, 33), and everything
            // outside it is zeroed.
            const cv::Rect centre(stillBorder, stillBorder, size - 2 * stillBorder + 1, size - 2 * stillBorder + 1);
            cv::Mat kept = cv::Mat::zeros(image.size(), image.type());
            image(centre & cv::Rect(0, 0, size, size)).copyTo(kept(centre & cv::Rect(0, 0, size, size)));
            image = kept;
        } else {
            // The image takes the grey crop as its first plane, followed by the mean flow over the
            // held fields, stretched with 3% tails.
            const cv::Mat mean = accumulator.sum / static_cast<double>(accumulator.fields.size());
            std::vector<cv::Mat> planes(2);
            cv::split(StretchFlow(mean, 0.03), planes);
            planes.insert(planes.begin(), crop);
            cv::merge(planes, image);
        }
        cv::resize(image, flowImage, cv::Size(kFlowImageSize, kFlowImageSize), 0, 0, cv::INTER_LINEAR);
    }

    // The square around the face (and below it, where the head moves) for
    // the next frame.
    const cv::Rect& r = frame.rect;
    // For example, rect (100, 100, 100, 100) gives side 180, centre (150, 190), half side 90 by
    // integer division, and flowBox (60, 100, 179, 179) before clipping to the frame.
    const int side = std::max(toInt(std::trunc(1.8 * r.height)), toInt(std::trunc(1.8 * r.width)));
    const double cx = r.x + r.width / 2.0;
    const double cy = r.y + 0.9 * r.height;
    const double leftEdge = cx - side / 2, topEdge = cy - side / 2;
    const int left = leftEdge < 0 ? 0 : toInt(std::round(leftEdge));
    const int top = topEdge < 0 ? 0 : toInt(std::round(topEdge));
    int right = toInt(std::trunc(cx + side / 2 - 1));
    int bottom = toInt(std::trunc(cy + side / 2 - 1));
    if (!frame.colour.empty()) {
        right = std::min(right, frame.colour.cols - 1);
        bottom = std::min(bottom, frame.colour.rows - 1);
    }
    // min and abs keep the width and height non-negative even when clipping puts the right edge
    // left of the left one.
    flowBox = cv::Rect(std::min(left, right), std::min(top, bottom), std::abs(right - left), std::abs(bottom - top));
    // A box with no pixel in the frame leaves nothing to compare against.
    const cv::Rect inside = flowBox & whole;
    if (inside.area() > 0) {
        cv::resize(frame.grey(inside), previousCrop, cv::Size(size, size), 0, 0, cv::INTER_LINEAR);
        if (mirror) cv::flip(previousCrop, previousCrop, 1);
    } else {
        previousCrop.release();
    }
}

bool MotionAnalyzer::CheckFlowAction(float threshold) {
    if (!flowImage.empty()) {
        // Without a flow image the last score is reused, and a failed run also keeps it; until a
        // run succeeds the score is -1, so the result is false for any threshold of -1 or more.
        RunSecondClass(flowActionNet, flowImage);
        actionFlowScore = flowActionNet.scored ? flowActionNet.score : actionFlowScore;
    }
    return actionFlowScore > threshold;
}

int MotionAnalyzer::CheckFlowSteady() {
    if (flowImage.empty()) {
        steady.clear();
        return -1;
    }
    RunSecondClass(flowStillNet, flowImage);
    stillFlowScore = flowStillNet.scored ? flowStillNet.score : stillFlowScore;
    // A score of at most 0.5 counts as steady. For example, steady frames at flow times 1.0, 1.3
    // and 1.6 leave the list (1.0, 1.6), a span of 0.6 ≥ 0.55, so the result is 1; any unsteady
    // frame or missing image starts the span over.
    if (stillFlowScore <= 0.5f) {
        const double t = flowTimes.empty() ? 0.0 : flowTimes.back();
        // Only the oldest and the newest entry are ever read.
        if (steady.size() == 2) steady.pop_back();
        steady.emplace_back(t, 1);
        return steady.back().first - steady.front().first >= steadySpan ? 1 : 0;
    }
    steady.clear();
    return -1;
}

void MotionAnalyzer::ResetMotion() {
    eye = EyeTrack{};
    mouth = MouthTrack{};
    talk = TalkTrack{};
    pose = PoseTrack{};
    prepare = QualityGate{};
    light = QualityGate{};
    flowTimes.clear();
    // Restarting at the current width zeroes the sum; with flowTimes empty, the next trackFlow
    // restarts the flow anyway.
    accumulator.Restart(accumulator.width);
    steadySpan = 0.55;
    stillGain = 32;
    stillBorder = 16;
    stillSize = 64;
    actionFlowScore = stillFlowScore = -1.0f;
    stage.clear();
}

}  // namespace vqZazEruvedav
