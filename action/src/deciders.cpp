// The per-stage deciders: each reads a short motion history and the latest
// frame and answers with a stage code.
#include <algorithm>
#include <cmath>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

// Compares the face width in pixels with min_face and max_face. It returns kNotYet, which the
// callers' `if (int r = ...)` tests take as no objection.
int faceSize(const FrameAnalyzer& f) {
    if (f.rect.width < f.settings.min_face) return kFaceTooSmall;
    if (f.rect.width > f.settings.max_face) return kFaceTooLarge;
    return kNotYet;
}

// kOutsideArea when the face leaves the margins (scaled by `share`).
int margins(const FrameAnalyzer& f, float share) {
    // A frame size of zero is treated as 1 to avoid dividing by zero. Example: width 640,
    // left_margin 0.05 and share 0.5 require a face x of at least 16 pixels.
    const float w = static_cast<float>(std::max(f.cols, 1)), h = static_cast<float>(std::max(f.rows, 1));
    const LivenessSettings& s = f.settings;
    if (f.rect.x / w < s.left_margin * share || f.rect.y / h < s.top_margin * share ||
        (f.rect.x + f.rect.width) / w > 1.0f - s.right_margin * share ||
        (f.rect.y + f.rect.height) / h > 1.0f - s.bottom_margin * share)
        return kOutsideArea;
    return kNotYet;
}

// A face too dull to judge while the scene is lit.
bool blurred(const FrameAnalyzer& f) { return f.face.clarity < 0.6f && f.face.brightness > 0.3f; }

// Steps 6 to 11 of the prepare gate, shared with the light gate.
int faceQuality(const FrameAnalyzer& f) {
    // The first failing check decides the code. Clarity, mouth and eyes are always checked, while
    // mask, sunglasses and occlusion are checked only when their switch is set.
    const LivenessSettings& s = f.settings;
    const FaceResult& q = f.face;
    if (q.clarity < s.clarity_thres) return kNotSharp;
    if (s.mask && q.mask > s.mask_thres) return kMask;
    if (s.sunglass && q.sunglass > s.sunglassLimit) return kSunglasses;
    if (s.occlusion && q.occlusion > s.occ_thres) return kOccluded;
    if (q.mouthOpening > s.mouthOpenLimit) return kMouthOpen;
    // The face counts as eyes-closed only when both eyes are below the limit.
    if (q.leftEyeOpening < s.eyeClosedLimit && q.rightEyeOpening < s.eyeClosedLimit) return kEyesClosed;
    return kPassed;
}

}  // namespace

// Judges the prepare gate's collected box, width, pose and brightness, not the latest frame. It
// answers kNotYet until the gate's span reaches 0.2, then reports the first failing check in this
// order.
int CheckPrepare(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const QualityGate& g = motion.prepare;
    const LivenessSettings& s = frame.settings;
    if (g.Span() < 0.2) return kNotYet;
    if (g.left < s.left_margin || g.top < s.top_margin || g.right > 1.0f - s.right_margin ||
        g.bottom > 1.0f - s.bottom_margin)
        return kOutsideArea;
    // After a light stage the face may be a little smaller.
    const float minFace = frame.stage == "light" ? s.min_face - 30.0f : s.min_face;
    if (g.faceWidth < minFace) return kFaceTooSmall;
    if (g.faceWidth > s.max_face) return kFaceTooLarge;
    // Written as a negation so that a NaN angle counts as out of range.
    if (!(std::fabs(g.pitch) < s.pitch_thres && std::fabs(g.yaw) < s.yaw_thres && std::fabs(g.roll) < s.roll_thres))
        return kPoseOutOfRange;
    if (g.brightness < s.min_brightness) return kTooDark;
    if (g.brightness > s.max_brightness) return kTooBright;
    return faceQuality(frame);
}

int CheckBlink(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const EyeTrack& e = motion.eye;
    if (int r = faceSize(frame)) return r;
    if (int r = margins(frame, 1.0f)) return r;
    // A latest left-eye value of exactly -1 means occluded. Other negative values only delay the
    // decision.
    if (!e.left.empty() && e.left.back() == -1.0f) return kOccluded;
    if (e.times.size() < 2) return kNotYet;
    if (blurred(frame)) return kNotYet;
    if (e.left.back() < 0.0f) return kNotYet;
    const float open = frame.settings.eyeOpenLimit, closed = frame.settings.eyeClosedLimit;
    bool openSeen = false, closedSeen = false;
    // Passes on the pattern open, closed, open, where each state needs both eyes. Example: closed,
    // open, closed, open passes on the fourth frame. The first closed frame is ignored because
    // nothing open came before it.
    for (size_t i = 0; i < e.times.size(); ++i) {
        const bool isOpen = e.left[i] > open && e.right[i] > open;
        const bool isClosed = e.left[i] < closed && e.right[i] < closed;
        if (isOpen && openSeen && closedSeen) return kPassed;
        // The first open state is only recorded before any closed state is seen.
        if (isOpen && !openSeen && !closedSeen) openSeen = true;
        if (isClosed && openSeen) closedSeen = true;
    }
    return kNotYet;
}

int CheckMouth(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const MouthTrack& m = motion.mouth;
    if (int r = faceSize(frame)) return r;
    if (int r = margins(frame, 1.0f)) return r;
    // A latest mouth score of exactly -1 means occluded.
    if (!m.scores.empty() && m.scores.back() == -1.0f) return kOccluded;
    if (m.times.size() < 2) return kNotYet;
    if (blurred(frame)) return kNotYet;
    const LivenessSettings& s = frame.settings;
    const float newest = m.scores.back(), second = m.scores[m.scores.size() - 2];
    if (newest < s.mouthOpenLimit) return kNotYet;
    // Finds the smallest non-negative score in the history. Scores below zero are skipped.
    float smallest = 1.0f;
    bool any = false;
    for (float v : m.scores) {
        if (v < 0.0f) continue;
        smallest = any ? std::min(smallest, v) : v;
        any = true;
    }
    // Needs the mouth closed somewhere in the history and the two newest scores above the open
    // limit. Example: 0.1, 0.6, 0.7 with limits 0.2 and 0.5 passes. A newest score equal to the
    // open limit gets past the earlier test but fails here.
    return smallest < s.mouthClosedLimit && newest > s.mouthOpenLimit && second > s.mouthOpenLimit ? kPassed : kNotYet;
}

int CheckTalk(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const TalkTrack& t = motion.talk;
    if (int r = faceSize(frame)) return r;
    if (int r = margins(frame, 1.0f)) return r;
    if (t.times.size() < 2) return kNotYet;
    if (t.scores.back() < 0.0f) return kOccluded;
    float lo = 1.0f, hi = -1.0f;
    const float first = t.scores.front();
    // The first score seeds both extremes only when it is non-negative. Otherwise lo starts at 1
    // and hi at -1.
    if (first >= 0.0f) {
        if (first < lo) lo = first;
        if (first > hi) hi = first;
    }
    // Smoothed extremes: one loud or quiet frame moves them only halfway.
    for (float s : t.scores) {
        if (s < 0.0f) continue;
        if (s < lo) lo = (lo + s) / 2.0f;
        if (s > hi) hi = (hi + s) / 2.0f;
        // Example: first 0.001 sets lo and hi to 0.001. A following 0.009 moves hi to 0.005, which
        // is not above 5*lo. A second 0.009 moves hi to 0.007, above both 0.005 and 0.003, so it
        // passes.
        if (hi > 5.0f * lo && hi > 0.003f) return kPassed;
    }
    return kNotYet;
}

int TurnLeftPose(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const std::vector<float>& yaw = motion.pose.yaw;
    if (yaw.empty()) return kNotYet;
    const LivenessSettings& s = frame.settings;
    // Here a left turn is rising yaw. The lowest yaw, capped at 90, must lie turnStep below
    // headyaw_max_thres, so the turn starts near the front. The latest yaw must exceed that
    // threshold and rise more than turnStep above the lowest.
    const float minYaw = std::min(90.0f, *std::min_element(yaw.begin(), yaw.end()));
    const float last = yaw.back();
    return last - minYaw > s.turnStep && last > s.headyaw_max_thres && s.headyaw_max_thres - s.turnStep > minYaw
               ? kPassed
               : kNotYet;
}

int TurnRightPose(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const std::vector<float>& yaw = motion.pose.yaw;
    if (yaw.empty()) return kNotYet;
    const LivenessSettings& s = frame.settings;
    // This mirrors TurnLeftPose for falling yaw: the highest yaw is capped below at -90 and the
    // latest must pass -headyaw_max_thres.
    const float maxYaw = std::max(-90.0f, *std::max_element(yaw.begin(), yaw.end()));
    const float last = yaw.back();
    return maxYaw - last > s.turnStep && last < -s.headyaw_max_thres && maxYaw > -s.headyaw_max_thres + s.turnStep
               ? kPassed
               : kNotYet;
}

namespace {

int checkTurn(MotionAnalyzer& motion, const FrameAnalyzer& frame, const char* own, bool left) {
    // Turns use margins half as wide as the blink and mouth checks, leaving room for the head to
    // move.
    if (int r = margins(frame, 0.5f)) return r;
    if (motion.pose.times.size() < 2) return kNotYet;
    const int pose = left ? TurnLeftPose(motion, frame) : TurnRightPose(motion, frame);
    if (pose != kPassed) return pose;
    // Asked during another stage (strict mode), the pose alone decides.
    if (frame.settings.strict_action && motion.stage != own) return kPassed;
    // In its own stage, a turn also needs the action flow check to exceed flow_thres.
    return motion.CheckFlowAction(frame.settings.flow_thres) ? kPassed : kNotYet;
}

}  // namespace

int CheckTurnLeft(MotionAnalyzer& motion, const FrameAnalyzer& frame) { return checkTurn(motion, frame, "left", true); }

int CheckTurnRight(MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    return checkTurn(motion, frame, "right", false);
}

int CheckHeadUp(const MotionAnalyzer& motion) {
    const std::vector<float>& pitch = motion.pose.pitch;
    if (pitch.size() < 2) return kNotYet;
    const float minPitch = std::min(90.0f, *std::min_element(pitch.begin(), pitch.end()));
    const float last = pitch.back();
    // Passes when pitch rises 15 degrees above its lowest value or is above 20 outright.
    return last - minPitch > 15.0f || last > 20.0f ? kPassed : kNotYet;
}

int CheckHeadDown(const MotionAnalyzer& motion) {
    const std::vector<float>& pitch = motion.pose.pitch;
    if (pitch.size() < 2) return kNotYet;
    const float maxPitch = std::max(-90.0f, *std::max_element(pitch.begin(), pitch.end()));
    const float last = pitch.back();
    // Passes when pitch falls 10 degrees below its highest value or is below -15 outright.
    return maxPitch - last > 10.0f || last < -15.0f ? kPassed : kNotYet;
}

int CheckHeadShake(const MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    if (int r = margins(frame, 0.5f)) return r;
    const PoseTrack& p = motion.pose;
    if (p.times.size() < 2) return kNotYet;
    // The shake must start from the centre and reach both sides after it.
    bool centreSeen = false;
    double centre = 0.0, leftTime = 0.0, rightTime = 0.0;
    float largest = -90.0f, smallest = 90.0f;
    for (size_t i = 0; i < p.yaw.size(); ++i) {
        const float y = p.yaw[i];
        // The centre time is the first frame with |yaw| below 10. Each side's time is when its
        // extreme beyond 20 degrees was reached.
        if (!centreSeen && std::fabs(y) < 10.0f) {
            centreSeen = true;
            centre = p.times[i];
        }
        if (y > 20.0f && y > largest) {
            largest = y;
            leftTime = p.times[i];
        }
        if (y < -20.0f && y < smallest) {
            smallest = y;
            rightTime = p.times[i];
        }
    }
    // Example: yaw 2, 30, -35 in time order spans 65 degrees, ends at |yaw| 35 and reaches both
    // extremes after the centre, so it passes. A larger peak before the centre frame fails the
    // timing test.
    return largest - smallest > 60.0f && std::fabs(p.yaw.back()) > 10.0f && centreSeen && leftTime > centre &&
                   rightTime > centre
               ? kPassed
               : kNotYet;
}

int LightGateCheck(MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    QualityGate& g = motion.light;
    const LivenessSettings& s = frame.settings;
    if (g.Span() < 0.2) return kNotYet;
    // The light gate uses fixed 1% edges instead of the configured margins, and allows a face 30
    // pixels below min_face.
    const int edge = (g.left < 0.01f || g.top < 0.01f) ? -1 : (g.right > 0.99f || g.bottom > 0.99f) ? 1 : 0;
    const int size = g.faceWidth < s.min_face - 30.0f ? -1 : g.faceWidth > s.max_face ? 1 : 0;
    const int bright = g.brightness < s.min_brightness ? -1 : g.brightness > s.max_brightness ? 1 : 0;
    if (!g.passedOnce) {
        if (edge != 0) return kOutsideArea;
        if (size != 0) return size < 0 ? kFaceTooSmall : kFaceTooLarge;
        // Before the first pass, each pose angle must be 5 degrees inside its threshold.
        if (!(std::fabs(g.pitch) < s.pitch_thres - 5.0f && std::fabs(g.yaw) < s.yaw_thres - 5.0f &&
              std::fabs(g.roll) < s.roll_thres - 5.0f))
            return kPoseOutOfRange;
        if (bright != 0) return bright < 0 ? kTooDark : kTooBright;
        const int q = faceQuality(frame);
        if (q != kPassed) return q;
        // passedOnce switches the gate to the looser checks below on later frames.
        g.passedOnce = 1;
        return kPassed;
    }
    // Once passed, the light stage only minds the face leaving the view.
    if (edge != 0) return kLightEdge;
    if (size < 0) return kLightTooSmall;
    // After the first pass, the pose may reach 10 degrees beyond each threshold. A face too large
    // or too bright is no longer checked.
    if (std::fabs(g.pitch) < s.pitch_thres + 10.0f && std::fabs(g.yaw) < s.yaw_thres + 10.0f &&
        std::fabs(g.roll) < s.roll_thres + 10.0f)
        return kPassed;
    return kLightPose;
}

int CheckLight(MotionAnalyzer& motion, const FrameAnalyzer& frame) {
    const int r = LightGateCheck(motion, frame);
    // With the `stable` switch on, a CheckFlowSteady result of 0 turns a passed light gate into
    // kNotSharp.
    if (r == kPassed && frame.settings.stable && motion.CheckFlowSteady() == 0) return kNotSharp;
    return r;
}

}  // namespace vqZazEruvedav
