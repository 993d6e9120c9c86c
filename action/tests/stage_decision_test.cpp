// Stage starts and the stage decision on timelines with given frame times.
#include "gesture_test_util.h"

using namespace gesture_test;
using gesture_scene::Scene;

namespace {

class GestureStage : public testing::Test {
protected:
    void SetUp() override { context_ = loadedContext(); }

    void configure(std::function<void(LivenessConfig&)> change) {
        LivenessConfig c;
        change(c);
        ApplyConfig(*context_, c);
    }

    int frame(const Scene& s, double timeMs) {
        push(*context_, s, timeMs);
        return DecideStage(*context_);
    }

    // An eye history that has just shown a blink.
    void blinkHistory() {
        EyeTrack& e = context_->motion.eye;
        e = EyeTrack{};
        for (float v : {0.9f, 0.1f, 0.9f}) {
            e.times.push_back(context_->frame.time);
            e.left.push_back(v);
            e.right.push_back(v);
        }
    }

    std::unique_ptr<LivenessContext> context_;
};

}  // namespace

// Zero-action mode: 11 at the first ready decision, 0 while the 0.3 s run,
// then 1; the wait survives stage changes.
TEST_F(GestureStage, ZeroActionWait) {
    StartStage(*context_, "prepare");
    std::vector<int> codes;
    for (double t : {0.0, 100.0, 200.0, 300.0, 450.0, 520.0}) codes.push_back(frame(Scene(), t));
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 11, 0, 0, 1}));
    EXPECT_EQ(frame(Scene(), 600), 11);  // ready again: a new wait

    // Leaving after 11 and coming back later: 1 without a new prepare check.
    StartStage(*context_, "eye");
    EXPECT_EQ(frame(Scene(), 700), 0);
    StartStage(*context_, "prepare");
    Scene small;
    small.face = cv::Rect(250, 150, 120, 150);
    EXPECT_EQ(frame(small, 950), 1);
    EXPECT_EQ(context_->zeroActionWait, 0);
}

// Without zero-action mode the prepare stage chooses no sample.
TEST_F(GestureStage, PrepareFramesSelectSamplesOnlyInZeroActionMode) {
    configure([](LivenessConfig& c) { c.zero_action = 0; });
    StartStage(*context_, "prepare");
    push(*context_, Scene(), 0);
    EXPECT_TRUE(context_->frame.best.empty());
    configure([](LivenessConfig&) {});
    push(*context_, Scene(), 100);
    EXPECT_EQ(context_->frame.best.size(), 1u);
}

// Without zero-action mode the prepare stage answers 1 on every decision
// while the face is ready, and seeds the samples only once.
TEST_F(GestureStage, PrepareWithoutZeroAction) {
    configure([](LivenessConfig& c) { c.zero_action = 0; });
    StartStage(*context_, "prepare");
    EXPECT_EQ(frame(Scene(), 0), 0);
    EXPECT_TRUE(context_->frame.best.empty());
    EXPECT_EQ(frame(Scene(), 250), 1);
    ASSERT_EQ(context_->frame.best.size(), 1u);
    EXPECT_EQ(context_->frame.best[0].time, 250);
    EXPECT_EQ(frame(Scene(), 400), 1);
    EXPECT_EQ(context_->frame.best[0].time, 250);
}

// With `stable`, a ready face must also hold still for 0.55 s.
TEST_F(GestureStage, PrepareWaitsForASteadyFace) {
    configure([](LivenessConfig& c) {
        c.zero_action = 0;
        c.stable = 1;
    });
    StartStage(*context_, "prepare");
    std::vector<int> codes;
    for (double t : {0.0, 80.0, 160.0, 240.0, 320.0, 400.0, 480.0, 560.0, 640.0, 720.0, 800.0, 880.0})
        codes.push_back(frame(Scene(), t));
    // Ready from 0.24 s, when the steady net is first asked; steady for
    // 0.55 s at 0.80 s.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 1, 1}));
    EXPECT_LE(context_->motion.stillFlowScore, 0.5f);
}

// A passed stage gets one face check; the next stage starts a new one.
TEST_F(GestureStage, OneFaceCheckPerPass) {
    StartStage(*context_, "eye");
    frame(Scene(), 0);
    blinkHistory();
    const long before = synapse_seam::ForwardCount();
    EXPECT_EQ(DecideStage(*context_), 1);
    EXPECT_EQ(synapse_seam::ForwardCount() - before, 1);  // the feature net, once
    EXPECT_EQ(context_->passCheckDone, 1);
    EXPECT_EQ(DecideStage(*context_), 1);
    EXPECT_EQ(DecideStage(*context_), 1);
    EXPECT_EQ(synapse_seam::ForwardCount() - before, 1);
    StartStage(*context_, "mouth");
    EXPECT_EQ(context_->passCheckDone, 0);
}

// Another person's face after the stages began: -7.
TEST_F(GestureStage, FaceChangeChecks) {
    StartStage(*context_, "eye");
    EXPECT_EQ(frame(Scene(), 0), 0);
    EXPECT_EQ(frame(Scene(), 100), 0);  // the first check: the same face
    EXPECT_GT(context_->frame.faceSameScore, 0.95f);
    Scene other;
    other.skin = cv::Scalar(250, 215, 180);
    EXPECT_EQ(frame(other, 600), 0);  // the periodic check waits 1 s
    EXPECT_EQ(frame(other, 1200), -7);
    EXPECT_LT(context_->frame.faceSameScore, 0.25f);

    // A new best image of another face: the quick check, 0.1 s apart.
    context_->frame.bestFeature.assign(128, 0.0f);
    context_->frame.bestFeature[0] = 1.0f;
    context_->frame.previousBestFeature.assign(128, 0.0f);
    context_->frame.previousBestFeature[1] = 1.0f;
    context_->frame.bestSampleFlag = 1;
    EXPECT_EQ(DecideStage(*context_), 0);  // 0 s since the last check
    context_->frame.time += 0.2;
    EXPECT_EQ(DecideStage(*context_), -7);
    EXPECT_EQ(context_->frame.bestSampleFlag, 0);
    EXPECT_EQ(context_->frame.bestFaceSameScore, 0.0f);

    // In the up and down stages no periodic check runs; without bit 64 none.
    StartStage(*context_, "up");
    EXPECT_EQ(frame(other, 3000), 0);
    StartStage(*context_, "eye");
    configure([](LivenessConfig& c) { c.attack_op = 55; });
    EXPECT_EQ(frame(other, 5000), 0);
}

// Strict mode: another action than the one asked fails the stage, even in
// the decision where the asked one passed.
TEST_F(GestureStage, StrictMode) {
    StartStage(*context_, "eye");
    frame(Scene(), 0);
    blinkHistory();
    MouthTrack& mouth = context_->motion.mouth;
    mouth = MouthTrack{};
    for (float v : {0.1f, 0.8f, 0.9f}) {
        mouth.times.push_back(0.0);
        mouth.scores.push_back(v);
    }
    EXPECT_EQ(DecideStage(*context_), -100);
    mouth = MouthTrack{};

    PoseTrack& pose = context_->motion.pose;
    pose = PoseTrack{};
    for (float yaw : {5.0f, 12.0f, 30.0f}) {
        pose.times.push_back(0.0);
        pose.yaw.push_back(yaw);
        pose.pitch.push_back(0.0f);
    }
    EXPECT_EQ(DecideStage(*context_), -101);
    StartStage(*context_, "mouth");
    pose = PoseTrack{};
    for (float yaw : {-5.0f, -12.0f, -30.0f}) {
        pose.times.push_back(0.0);
        pose.yaw.push_back(yaw);
        pose.pitch.push_back(0.0f);
    }
    EXPECT_EQ(DecideStage(*context_), -102);

    // Without strict mode the same histories pass the stage asked for.
    configure([](LivenessConfig& c) { c.strict_action = 0; });
    StartStage(*context_, "eye");
    frame(Scene(), 100);
    blinkHistory();
    for (float v : {0.1f, 0.8f, 0.9f}) {
        mouth.times.push_back(0.1);
        mouth.scores.push_back(v);
    }
    EXPECT_EQ(DecideStage(*context_), 1);
}

// A passed light stage goes on being checked, at most every 0.1 s.
TEST_F(GestureStage, LightStageFaceChecks) {
    StartStage(*context_, "light");
    std::vector<long> runs;
    for (double t : {0.0, 50.0, 120.0, 400.0}) {
        const long before = synapse_seam::ForwardCount();
        frame(Scene(), t);
        runs.push_back(synapse_seam::ForwardCount() - before);
    }
    // Each frame runs the eye net twice and the mouth net; the checks add
    // one feature run when due (0 s, 0.12 s, 0.4 s).
    EXPECT_EQ(runs, (std::vector<long>{5, 3, 4, 4}));
}

TEST_F(GestureStage, StartStageAndReset) {
    context_->motion.pose.yaw.assign(3, 1.0f);
    context_->motion.pose.times.assign(3, 0.0);
    context_->motion.pose.pitch.assign(3, 0.0f);
    StartStage(*context_, "prepare");  // keeps the histories and the names
    EXPECT_EQ(context_->motion.pose.yaw.size(), 3u);
    EXPECT_EQ(context_->frame.stage, "");
    StartStage(*context_, "left");
    EXPECT_TRUE(context_->motion.pose.yaw.empty());
    EXPECT_EQ(context_->frame.stage, "left");
    EXPECT_EQ(context_->motion.stage, "left");

    frame(Scene(), 0);
    ResetContext(*context_);
    EXPECT_EQ(context_->stage, "");
    EXPECT_EQ(context_->motion.stage, "");
    EXPECT_EQ(context_->lastFaceCheck, -1.0);
    EXPECT_TRUE(context_->frame.best.empty());
    EXPECT_TRUE(context_->frame.current.image.empty());
    EXPECT_EQ(context_->frame.current.rect, Scene().face);  // rectangle kept
    EXPECT_EQ(context_->faceCheckEnabled, 1);
    EXPECT_EQ(DecideStage(*context_), 0);
}
