// Frame analysis: the frame scores, the face nets' gates, the kept samples,
// the history windows, the optical flow and the face-change features.
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "gesture_test_util.h"

using namespace gesture_test;
using gesture_scene::Scene;

namespace {

FaceResult quality(float yaw, float pitch, float eyes, float mouth, float clarity, float occlusion) {
    FaceResult q = gesture_scene::FrontalQuality();
    q.yaw = yaw;
    q.pitch = pitch;
    q.leftEyeOpening = q.rightEyeOpening = eyes;
    q.mouthOpening = mouth;
    q.clarity = clarity;
    q.occlusion = occlusion;
    return q;
}

// One frame through the frame analysis alone.
void analyze(FrameAnalyzer& f, const Scene& scene, double timeMs, const FaceResult& q = gesture_scene::FrontalQuality(),
             bool select = true) {
    f.AnalyzeFrame(gesture_scene::DrawScene(scene), scene.face, gesture_scene::SceneKeyPoints(scene), q, timeMs, 1, 2,
                   3, 0.5f, select);
}

}  // namespace

TEST(GestureFrame, ScoreFormulas) {
    const LivenessSettings s = DefaultSettings();
    struct Case {
        const char* what;
        FaceResult q;
        float inFrame;
        FrameScores expected;
    } cases[] = {
        {"frontal, eyes open", quality(0, 0, 0.9f, 0.1f, 0.9f, 0.1f), 1, {0.94f, 0, 0, 0}},
        {"half-open eyes, open mouth, off the margins", quality(20, 15, 0.5f, 0.8f, 0.7f, 0.2f), 0,
         {0.595f, 4.0f / 7, 4.6f / 7, 0}},
        {"turned past the yaw limit", quality(30, 0, 0.9f, 0.1f, 0.8f, 0.1f), 1,
         {(2 * 0.4375f + 1 + 0.9f + 0.9f + 1.6f + 1.8f + 1) / 10, 0, 0, (2 * 0.5625f + 1 + 0.8f + 0.9f) / 5}},
        {"eyes at the open limit, mouth at the closed limit", quality(0, 0, 0.7f, 0.3f, 0.9f, 0.1f), 1,
         {(2 + 1 + 0.7f + 0.7f + 1.8f + 1.8f + 1) / 10, 0, 0, 0}},
        {"no eye net (-1): counts as occluded mouth", quality(0, 0, -1, -1, 0.9f, 0.6f), 1,
         {(2 + 1 - 1 + 0 + 1.8f + 0.8f + 1) / 10, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const FrameScores got = ScoreFrame(c.q, c.inFrame, s);
        EXPECT_NEAR(got.best, c.expected.best, 1e-5) << c.what;
        EXPECT_NEAR(got.eye, c.expected.eye, 1e-5) << c.what;
        EXPECT_NEAR(got.mouth, c.expected.mouth, 1e-5) << c.what;
        EXPECT_NEAR(got.turn, c.expected.turn, 1e-5) << c.what;
    }
}

// When the eye and mouth nets run, and what replaces their values when not.
TEST(GestureFrame, FaceNetGates) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    Scene outside;
    outside.face = cv::Rect(5000, 5000, 260, 300);
    Scene partly;
    partly.face = cv::Rect(-60, 90, 260, 300);
    Scene upperHalfOutside;
    upperHalfOutside.face = cv::Rect(190, -200, 260, 300);  // only the lower third is in the frame
    struct Case {
        const char* what;
        Scene scene;
        FaceResult q;
        float eyes, mouth;  // -3: the nets ran (a brightness in 0..1)
    } cases[] = {
        {"frontal", Scene(), quality(0, 0, 0, 0, 0.9f, 0.1f), -3, -3},
        {"occluded", Scene(), quality(0, 0, 0, 0, 0.9f, 0.5f), -1, -1},
        {"yaw 30", Scene(), quality(30, 0, 0, 0, 0.9f, 0.1f), -2, -2},
        {"pitch -30", Scene(), quality(0, -30, 0, 0, 0.9f, 0.1f), -2, -2},
        {"face outside the frame", outside, quality(0, 0, 0, 0, 0.9f, 0.1f), -1, -1},
        {"face partly outside", partly, quality(0, 0, 0, 0, 0.9f, 0.1f), -3, -3},
        {"upper face outside", upperHalfOutside, quality(0, 0, 0, 0, 0.9f, 0.1f), -1, -3},
    };
    for (const Case& c : cases) {
        analyze(f, c.scene, 0, c.q);
        auto check = [&](float got, float expected, const char* which) {
            if (expected == -3.0f)
                EXPECT_TRUE(got >= 0.0f && got <= 1.0f) << c.what << " " << which << " " << got;
            else
                EXPECT_EQ(got, expected) << c.what << " " << which;
        };
        check(f.face.leftEyeOpening, c.eyes, "left eye");
        check(f.face.rightEyeOpening, c.eyes, "right eye");
        check(f.face.mouthOpening, c.mouth, "mouth");
    }
    // A rolled face keeps the nets off, and degenerate rectangles do not crash.
    FaceResult rolled = quality(0, 0, 0, 0, 0.9f, 0.1f);
    rolled.roll = 25;
    analyze(f, Scene(), 0, rolled);
    EXPECT_EQ(f.face.mouthOpening, -2.0f);
    f.rect = cv::Rect(10, 10, 0, 40);
    EXPECT_EQ(f.RunEyeNet(), (std::vector<float>{1.0f, 1.0f}));
}

TEST(GestureFrame, EyeAndMouthNetsFollowTheBands) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    analyze(f, Scene(), 0);
    EXPECT_GT(f.face.leftEyeOpening, 0.7f);
    EXPECT_GT(f.face.rightEyeOpening, 0.7f);
    EXPECT_LT(f.face.mouthOpening, 0.3f);
    analyze(f, eyesClosed(), 100);
    EXPECT_LT(f.face.leftEyeOpening, 0.3f);
    EXPECT_LT(f.face.rightEyeOpening, 0.3f);
    analyze(f, mouthOpen(), 200);
    EXPECT_GT(f.face.mouthOpening, 0.7f);
}

TEST(GestureFrame, TimeAndKeptFrameRecords) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    const double before = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    analyze(f, Scene(), -1);
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(f.time, before);
    EXPECT_LE(f.time, after);
    analyze(f, Scene(), 4321.9);
    EXPECT_DOUBLE_EQ(f.time, 4.3219);
    EXPECT_EQ(f.current.time, 4321);
    EXPECT_EQ(f.previous.time, -1);
    EXPECT_EQ(f.current.lightR, 1);
    EXPECT_EQ(f.current.lightB, 3);
    EXPECT_EQ(f.current.lightValue, 0.5f);
    // A tick count beyond 32 bits wraps around as the caller's own would.
    EXPECT_EQ(FrameMillis(4294967296.0 + 5), 5);
    EXPECT_EQ(FrameMillis(std::nan("")), -1);
}

// The first frame seeds the best image and all three action samples; later
// frames replace them only with higher scores.
TEST(GestureFrame, SampleSelection) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    f.stage = "eye";
    analyze(f, Scene(), 1000, quality(0, 0, 0, 0, 0.8f, 0.1f));
    ASSERT_EQ(f.SampleList().size(), 4u);
    for (const SampleRecord* s : f.SampleList()) EXPECT_EQ(s->time, 1000);
    EXPECT_EQ(f.best[0].stage, "eye");
    EXPECT_EQ(f.actions[2].stage, "");
    EXPECT_EQ(f.bestFeature.size(), 128u);
    EXPECT_EQ(f.bestFeature, f.previousBestFeature);
    const float seeded = f.bestScore;

    analyze(f, Scene(), 1100, quality(0, 0, 0, 0, 0.7f, 0.1f));  // less sharp: nothing changes
    EXPECT_EQ(f.best[0].time, 1000);
    EXPECT_EQ(f.bestScore, seeded);

    analyze(f, Scene(), 1200, quality(0, 0, 0, 0, 0.95f, 0.1f));  // sharper: the new best image
    EXPECT_EQ(f.best[0].time, 1200);
    EXPECT_GT(f.bestScore, seeded);
    EXPECT_EQ(f.bestSampleFlag, 1);
    EXPECT_EQ(f.actions[2].time, 1000);

    Scene halfOpen;
    halfOpen.eyes = 0.6f;  // eye values near 0.5: a frame of the blink
    analyze(f, halfOpen, 1300, quality(0, 0, 0, 0, 0.8f, 0.1f));
    EXPECT_EQ(f.best[0].time, 1200);
    EXPECT_EQ(f.actions[2].time, 1300);
    EXPECT_GT(f.eyeSampleScore, 0.0f);
    EXPECT_EQ(f.actions[0].time, 1000);
    EXPECT_EQ(f.actions[1].time, 1000);

    // Beyond the margin a frame is never an action sample.
    Scene edge = halfOpen;
    edge.face.x = 20;
    f.eyeSampleScore = 0.0f;
    analyze(f, edge, 1400, quality(0, 0, 0, 0, 0.8f, 0.1f));
    EXPECT_EQ(f.InFrame(), 0.0f);
    EXPECT_EQ(f.actions[2].time, 1300);

    // Pitched beyond 25 degrees a frame is not scored at all.
    const float best = f.bestScore;
    analyze(f, Scene(), 1500, quality(0, 26, 0, 0, 1.0f, 0.0f));
    EXPECT_EQ(f.bestScore, best);
}

// In the light stage a better frame raises the score and the feature, but
// the best image stays the one taken before the coloured light.
TEST(GestureFrame, LightStageKeepsTheBestImage) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    analyze(f, Scene(), 1000, quality(0, 0, 0, 0, 0.7f, 0.1f));
    f.stage = "light";
    f.bestSampleFlag = 0;
    Scene lit;
    lit.skin = cv::Scalar(250, 215, 180);  // another colour cast
    analyze(f, lit, 1100, quality(0, 0, 0, 0, 0.95f, 0.1f));
    EXPECT_EQ(f.best[0].time, 1000);
    EXPECT_NEAR(f.bestScore, ScoreFrame(f.face, 1.0f, f.settings).best, 1e-6);
    EXPECT_EQ(f.bestSampleFlag, 1);
    EXPECT_NE(f.bestFeature, f.previousBestFeature);
}

TEST(GestureFrame, HistoryWindows) {
    MotionAnalyzer m;
    FrameAnalyzer f;
    f.face = gesture_scene::FrontalQuality();
    f.keyPoints = gesture_scene::SceneKeyPoints(Scene());
    auto at = [&](double t) {
        f.time = t;
        m.UpdateEyeTrack(f);
        m.UpdateMouthTrack(f);
        m.UpdateTalkTrack(f);
        m.UpdatePoseTrack(f);
    };
    for (double t : {0.0, 0.5, 1.0, 1.6}) at(t);
    EXPECT_EQ(m.eye.times, (std::vector<double>{0.5, 1.0, 1.6}));
    EXPECT_EQ(m.eye.left.size(), 3u);
    EXPECT_EQ(m.mouth.times.size(), 4u);  // 3 s window
    EXPECT_EQ(m.talk.times.size(), 3u);
    for (int i = 0; i < 30; ++i) at(2.0 + i * 0.01);
    EXPECT_EQ(m.eye.times.size(), 20u);
    EXPECT_EQ(m.pose.yaw.size(), 20u);
    EXPECT_DOUBLE_EQ(m.eye.times.front(), 2.1);

    // A blurred frame (under a third of the best clarity) empties the eye
    // history; an occluded one starts it afresh with itself.
    f.bestClarity = 0.9f;
    f.face.clarity = 0.29f;
    at(3.0);
    EXPECT_TRUE(m.eye.times.empty());
    EXPECT_TRUE(m.talk.times.empty());
    f.face.clarity = 0.9f;
    at(3.1);
    f.face.occlusion = 0.9f;
    at(3.2);
    EXPECT_EQ(m.eye.times, (std::vector<double>{3.2}));
    // Mouth corners on one spot: no talk history.
    f.keyPoints[6] = f.keyPoints[5];
    f.keyPoints[15] = f.keyPoints[14];
    at(3.3);
    EXPECT_TRUE(m.talk.times.empty());
    EXPECT_EQ(m.talk.keyPoints, f.keyPoints);
}

namespace {

// The sum of the two flow planes of the flow image.
double flowEnergy(const cv::Mat& flowImage) {
    if (flowImage.empty()) return -1.0;
    const cv::Scalar s = cv::sum(flowImage);
    return s[1] + s[2];
}

}  // namespace

// A moving texture gives flow, a still scene none; a repeated frame time
// leaves the flow state as it was.
TEST(GestureFrame, OpticalFlow) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    MotionAnalyzer& m = context->motion;
    Scene scene;
    for (int i = 0; i < 3; ++i) {
        analyze(f, scene, i * 40.0);
        m.TrackFlow(f, false);
    }
    ASSERT_EQ(m.flowImage.size(), cv::Size(64, 64));
    EXPECT_EQ(flowEnergy(m.flowImage), 0.0);
    EXPECT_EQ(m.flowBox, cv::Rect(50, 90, 539, 389));

    for (int i = 3; i < 8; ++i) {
        scene.shift += 6;
        analyze(f, scene, i * 40.0);
        m.TrackFlow(f, true);
    }
    EXPECT_GT(flowEnergy(m.flowImage), 64 * 64 * 20.0);
    EXPECT_TRUE(m.CheckFlowAction(0.6f));
    EXPECT_GT(m.actionFlowScore, 0.6f);
    EXPECT_LE(m.accumulator.fields.size(), 20u);
    EXPECT_LE(m.flowTimes.back() - m.flowTimes.front(), 0.5);

    const std::vector<double> times = m.flowTimes;
    const cv::Mat image = m.flowImage.clone();
    scene.shift += 6;
    analyze(f, scene, 7 * 40.0);  // the same time again
    m.TrackFlow(f, true);
    EXPECT_EQ(m.flowTimes, times);
    EXPECT_EQ(cv::norm(m.flowImage, image, cv::NORM_INF), 0.0);

    // The still flow of the prepare stage restarts at its own size and
    // sees nothing on a still scene: the steady net's first class.
    for (int i = 0; i < 3; ++i) {
        analyze(f, scene, 400 + i * 40.0);
        m.TrackFlowStill(f);
    }
    EXPECT_EQ(m.accumulator.width, 64);
    EXPECT_EQ(flowEnergy(m.flowImage), 0.0);
    EXPECT_EQ(m.CheckFlowSteady(), 0);
    EXPECT_LE(m.stillFlowScore, 0.5f);
}

// A face whose flow box leaves the frame skips the flow for that frame;
// one far outside gives no crop at all, and nothing throws.
TEST(GestureFrame, FlowBoxOutsideTheFrame) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    MotionAnalyzer& m = context->motion;
    Scene scene;
    analyze(f, scene, 0);
    m.TrackFlow(f, false);
    analyze(f, scene, 40);
    m.TrackFlow(f, false);
    ASSERT_EQ(m.flowTimes.size(), 2u);
    Scene far = scene;
    far.face = cv::Rect(-4000, -4000, 260, 300);
    analyze(f, far, 80);
    m.TrackFlow(f, false);
    EXPECT_EQ(m.flowTimes.size(), 3u);
    EXPECT_TRUE(m.previousCrop.empty());
    analyze(f, scene, 120);
    m.TrackFlow(f, false);  // the box came from the far face: skipped
    EXPECT_EQ(m.flowTimes.size(), 3u);
    analyze(f, scene, 160);
    m.TrackFlow(f, false);
    EXPECT_EQ(m.flowTimes.size(), 4u);
}

TEST(GestureFrame, StretchFlow) {
    struct Case {
        const char* what;
        std::vector<float> horizontal, vertical;
        std::vector<uchar> h8, v8;
    } cases[] = {
        // One value everywhere: nothing to stretch.
        {"flat", std::vector<float>(100, 2.6f), std::vector<float>(100, -4.0f), std::vector<uchar>(100, 3),
         std::vector<uchar>(100, 4)},
    };
    for (const Case& c : cases) {
        cv::Mat flow;
        cv::merge(std::vector<cv::Mat>{cv::Mat(c.horizontal).reshape(1, 10), cv::Mat(c.vertical).reshape(1, 10)},
                  flow);
        std::vector<cv::Mat> out;
        cv::split(StretchFlow(flow, 0.03), out);
        EXPECT_EQ(std::vector<uchar>(out[0].reshape(1, 1)), c.h8) << c.what;
        EXPECT_EQ(std::vector<uchar>(out[1].reshape(1, 1)), c.v8) << c.what;
    }

    // Nearly all values in one bin: the low and the high end meet; the
    // values are only shifted by the low end.
    std::vector<float> h(100, 2.0f), v(100, 5.0f);
    h[0] = 3.0f;
    cv::Mat flow;
    cv::merge(std::vector<cv::Mat>{cv::Mat(h).reshape(1, 10), cv::Mat(v).reshape(1, 10)}, flow);
    std::vector<cv::Mat> out;
    cv::split(StretchFlow(flow, 0.03), out);
    EXPECT_EQ(out[0].at<uchar>(0, 0), 1);
    EXPECT_EQ(out[0].at<uchar>(0, 1), 0);
    EXPECT_EQ(out[1].at<uchar>(0, 0), 3);

    // A ramp: the middle spreads over 0..255, the top tail saturates and
    // the bottom tail folds back over 0 (absolute values).
    cv::Mat ramp(1, 1000, CV_32FC1);
    for (int i = 0; i < 1000; ++i) ramp.at<float>(0, i) = i / 1000.0f;
    cv::merge(std::vector<cv::Mat>{ramp, ramp}, flow);
    cv::split(StretchFlow(flow, 0.03), out);
    EXPECT_LE(out[0].at<uchar>(0, 23), 1);
    EXPECT_GT(out[0].at<uchar>(0, 0), out[0].at<uchar>(0, 10));
    EXPECT_EQ(out[0].at<uchar>(0, 990), 255);
    EXPECT_NEAR(out[0].at<uchar>(0, 500), 128, 6);
    EXPECT_EQ(cv::norm(out[0], out[1], cv::NORM_INF), 0.0);
}

TEST(GestureFrame, FlowSteadiness) {
    auto context = loadedContext();
    MotionAnalyzer& m = context->motion;
    EXPECT_EQ(m.CheckFlowSteady(), -1);  // no flow image yet
    m.flowImage = cv::Mat::zeros(64, 64, CV_8UC3);
    for (double t : {1.0, 1.3, 1.55}) {
        m.flowTimes.assign(1, t);
        EXPECT_EQ(m.CheckFlowSteady(), t - 1.0 >= 0.55 ? 1 : 0) << t;
    }
    EXPECT_EQ(m.steady.size(), 2u);
    m.flowImage = cv::Mat(64, 64, CV_8UC3, cv::Scalar(0, 200, 200));  // a moving face
    EXPECT_EQ(m.CheckFlowSteady(), -1);
    EXPECT_TRUE(m.steady.empty());
    EXPECT_GT(m.stillFlowScore, 0.5f);
}

// The face-change features: the feature net's verdict on colour casts, and
// features of different lengths that cannot be compared.
TEST(GestureFrame, FaceFeatures) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    analyze(f, Scene(), 0);
    ASSERT_EQ(f.bestFeature.size(), 128u);
    analyze(f, eyesClosed(), 100);
    EXPECT_TRUE(f.CheckFaceSame(0.4f));
    EXPECT_GT(f.faceSameScore, 0.95f);
    Scene other;
    other.skin = cv::Scalar(250, 215, 180);
    analyze(f, other, 200);
    EXPECT_FALSE(f.CheckFaceSame(0.25f));
    EXPECT_LT(f.faceSameScore, 0.0f);

    // The feature net gives nothing (as when it is not loaded) while the
    // best feature is the 128 zeros of a switched-off net.
    f.faceSameScore = -1.0f;
    f.bestFeature.assign(128, 0.0f);
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    EXPECT_TRUE(f.CheckFaceSame(0.25f));
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(f.faceSameScore, -1.0f);
    f.previousBestFeature.assign(64, 1.0f);
    EXPECT_TRUE(f.CheckBestFaceSame(0.45f));
    EXPECT_EQ(f.bestFaceSameScore, -1.0f);
    f.previousBestFeature.assign(128, 0.0f);
    EXPECT_FALSE(f.CheckBestFaceSame(0.45f));
    EXPECT_EQ(f.bestFaceSameScore, 0.0f);

    // Turned, blurred or occluded faces are not compared.
    f.face.yaw = 45;
    EXPECT_TRUE(f.CheckFaceSame(2.0f));
}

TEST(GestureFrame, TwoFaceSimilarity) {
    auto context = loadedContext();
    FrameAnalyzer& f = context->frame;
    Scene a, b;
    b.face = cv::Rect(100, 50, 200, 240);
    Scene other;
    other.skin = cv::Scalar(250, 215, 180);
    const cv::Mat ia = gesture_scene::DrawScene(a), ib = gesture_scene::DrawScene(b),
                  io = gesture_scene::DrawScene(other);
    EXPECT_GT(f.TwoFaceSimilarity(ia, ib, a.face, b.face), 0.95f);
    EXPECT_LT(f.TwoFaceSimilarity(ia, io, a.face, other.face), 0.0f);
    EXPECT_EQ(f.TwoFaceSimilarity(ia, cv::Mat(), a.face, b.face), 0.0f);
    EXPECT_EQ(f.TwoFaceSimilarity(ia, ib, a.face, cv::Rect(0, 0, 0, 10)), 0.0f);
    EXPECT_EQ(f.TwoFaceSimilarity(ia, ib, a.face, cv::Rect(900, 900, 50, 50)), 0.0f);
}
