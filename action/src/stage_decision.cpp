// Stage starts, the verdict of the current stage, and the reset between persons.
#include <cmath>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

// Prepare is not among these nine names, which is what lets StartStage keep motion state across
// it.
bool isActionStage(const std::string& s) {
    return s == "left" || s == "right" || s == "up" || s == "down" || s == "eye" || s == "mouth" || s == "talk" ||
           s == "headshake" || s == "light";
}

bool oneOf(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == n) return true;
    return false;
}

}  // namespace

// Clearing passCheckDone re-arms the single face check at the first passing frame of the new
// stage; an unknown name still becomes the stage but resets no motion history.
void StartStage(LivenessContext& context, const std::string& name) {
    context.stage = name;
    context.passCheckDone = 0;
    // The prepare stage keeps the histories and names of the action stage
    // before it.
    if (isActionStage(name)) {
        context.motion.ResetMotion();
        context.motion.stage = name;
        context.frame.stage = name;
    }
}

// The verdict is built in a fixed order: the stage's own check, the zero-action timer, the
// face-change checks, then strict mode; each later step may overwrite r.
int DecideStage(LivenessContext& context) {
    FrameAnalyzer& f = context.frame;
    MotionAnalyzer& m = context.motion;
    const LivenessSettings& s = context.settings;
    const std::string& stage = context.stage;
    const double time = f.time;
    int r = kNotYet;

    if (stage == "prepare") {
        // While the zero-action wait runs, the prepare check is skipped and r stays kNotYet until
        // the timer below passes it.
        if (!context.zeroActionWait) {
            r = CheckPrepare(m, f);
            // In stable mode a passing prepare frame becomes kNotSharp when the flow is not
            // steady.
            if (r == kPassed && s.stable && m.CheckFlowSteady() == 0) r = kNotSharp;
            if (r == kPassed) {
                f.SeedSamples(1.0f);
                if (s.zero_action) {
                    r = kZeroActionWait;
                    context.zeroActionWait = 1;
                    context.zeroActionStart = time;
                }
            }
        }
    } else if (stage == "eye") {
        r = CheckBlink(m, f);
    } else if (stage == "mouth") {
        r = CheckMouth(m, f);
    } else if (stage == "talk") {
        r = CheckTalk(m, f);
    } else if (stage == "left") {
        r = CheckTurnLeft(m, f);
    } else if (stage == "right") {
        r = CheckTurnRight(m, f);
    } else if (stage == "up") {
        r = CheckHeadUp(m);
    } else if (stage == "down") {
        r = CheckHeadDown(m);
    } else if (stage == "headshake") {
        r = CheckHeadShake(m, f);
    } else if (stage == "light") {
        r = CheckLight(m, f);
    }

    // Example: a wait started at 2.0 returns kNotYet at 2.2 and kPassed at 2.4, clearing the wait;
    // fabs also passes a clock that jumps back by more than 0.3.
    if (stage == "prepare" && context.zeroActionWait && s.zero_action &&
        std::fabs(time - context.zeroActionStart) > 0.3) {
        context.zeroActionWait = 0;
        r = kPassed;
    }

    // Face-change checks: the same person through every stage.
    if (context.faceCheckEnabled) {
        // Periodic checks skip prepare, up, down and passing frames; atPass holds only for the
        // first passing frame since StartStage, since each pass branch sets passCheckDone.
        const bool periodic = !oneOf(stage, {"prepare", "up", "down"}) && r != kPassed;
        const bool atPass = r == kPassed && !context.passCheckDone;
        // The branches are exclusive, first match wins: a fresh best sample every 0.1 at 0.45,
        // consuming its flag; otherwise a general check every 1.0 at 0.25.
        if (periodic && f.bestSampleFlag && time - context.lastFaceCheck > 0.1) {
            context.lastFaceCheck = time;
            f.bestSampleFlag = 0;
            if (!f.CheckBestFaceSame(0.45f)) r = kFaceChanged;
        } else if (periodic && time - context.lastFaceCheck > 1.0) {
            context.lastFaceCheck = time;
            if (!f.CheckFaceSame(0.25f)) r = kFaceChanged;
        } else if (atPass && oneOf(stage, {"eye", "mouth"})) {
            context.lastFaceCheck = time;
            context.passCheckDone = 1;
            if (!f.CheckFaceSame(0.4f)) r = kFaceChanged;
        } else if (atPass && oneOf(stage, {"talk", "left", "right", "headshake"})) {
            context.lastFaceCheck = time;
            context.passCheckDone = 1;
            if (!f.CheckFaceSame(0.25f)) r = kFaceChanged;
        } else if (stage == "light" && time - context.lastFaceCheck > 0.1) {
            context.lastFaceCheck = time;
            if (!f.CheckFaceSame(0.25f)) r = kFaceChanged;
        }
    }

    // Strict mode: another action than the one asked for fails the stage,
    // even one that has just passed.
    if (s.strict_action && r >= 0) {
        // Strict checks run only for a non-negative verdict; the first other action found, in the
        // listed order, names the failure.
        if (stage == "eye") {
            if (CheckMouth(m, f) == kPassed) r = kStrictMouth;
            else if (CheckTurnLeft(m, f) == kPassed) r = kStrictLeft;
            else if (CheckTurnRight(m, f) == kPassed) r = kStrictRight;
        } else if (stage == "mouth") {
            if (CheckTurnLeft(m, f) == kPassed) r = kStrictLeft;
            else if (CheckTurnRight(m, f) == kPassed) r = kStrictRight;
        } else if (stage == "left") {
            if (CheckMouth(m, f) == kPassed) r = kStrictMouth;
            else if (CheckTurnRight(m, f) == kPassed) r = kStrictRight;
        } else if (stage == "right") {
            if (CheckMouth(m, f) == kPassed) r = kStrictMouth;
            else if (CheckTurnLeft(m, f) == kPassed) r = kStrictLeft;
        }
    }

    if (context.logging)
        context.logLine = BoundedFormat("%s  flow:%.4f  face:%.4f %.4f  action:%2d", context.logLine.c_str(),
                                        m.actionFlowScore, f.faceSameScore, f.bestFaceSameScore, r);
    return r;
}

// Settings, loaded nets and faceCheckEnabled survive. With lastFaceCheck at -1 the one-second
// check can fire at time 0.5, since 0.5 - (-1) = 1.5.
void ResetContext(LivenessContext& context) {
    context.motion.ResetMotion();
    context.attack.last = LivenessAttackScores{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    context.frame.Reset();
    context.stage.clear();
    context.zeroActionStart = -1.0;
    context.lastFaceCheck = -1.0;
    context.passCheckDone = 0;
    context.zeroActionWait = 0;
}

}  // namespace vqZazEruvedav
