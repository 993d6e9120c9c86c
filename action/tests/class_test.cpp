// The public class: defaults, settings, the log line, samples and Reset.
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "gesture_test_util.h"

using namespace gesture_test;
using gesture_scene::Scene;

namespace {

// Asserts the sample list is in its untouched state: exactly four entries, each with an empty
// image, a zero rectangle, time -1, three poses of -99, 18 key points of -1, stage 0 and all light
// values -1. Used both on a fresh object and after rejected frames, so it shows that no frame was
// kept.
void expectPlaceholders(const std::vector<ImageFrame>& frames) {
    ASSERT_EQ(frames.size(), 4u);
    for (const ImageFrame& f : frames) {
        EXPECT_TRUE(f.img.empty());
        EXPECT_EQ(f.face_rect, cv::Rect(0, 0, 0, 0));
        EXPECT_EQ(f.timestamp, -1);
        EXPECT_EQ(f.pose, std::vector<float>(3, -99.0f));
        EXPECT_EQ(f.key_points, std::vector<float>(18, -1.0f));
        EXPECT_EQ(f.stage, 0);
        EXPECT_EQ(f.light_r, -1);
        EXPECT_EQ(f.light_g, -1);
        EXPECT_EQ(f.light_b, -1);
        EXPECT_EQ(f.light_value, -1.0f);
    }
}

// Everything an object reports before it has scored a frame: all six attack scores -1, both
// face-change scores -1 and a best-image score of 0 (not -1), plus placeholder samples. Shared by
// the fresh-object and Reset checks.
void expectUnscored(LivingDetecDll& d) {
    const LivenessAttackScores s = d.GetAttackScore();
    for (float v : {s.video, s.paper, s.border, s.mask, s.card, s.mask3d}) EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(d.GetFaceChangeScores(), (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(d.GetBestImgScore(), 0.0f);
    expectPlaceholders(d.GetImageSample());
}

// Frames of a prepare stage, then a blink; the stage codes and log lines.
struct StageRun {
    // One GetResult answer per pushed frame, in push order.
    std::vector<int> codes;
    // The log line read after each decision; reading drains it, so each entry holds only that
    // frame's text.
    std::vector<std::string> lines;
};

// Pushes ten frames 120 ms apart from t: six blank prepare frames, then open, closed, open, open
// in the eye stage. With t = 0 the eye frames fall at 720, 840, 960 and 1080 ms.
StageRun blinkRun(LivingDetecDll& d, double t = 0) {
    StageRun run;
    d.SetLogging(true);
    // The lambda captures the parameter t by reference, so each call stamps the next time and
    // advances it.
    auto frame = [&](const Scene& s) {
        push(d, s, t);
        t += 120;
        run.codes.push_back(d.GetResult());
        run.lines.push_back(d.GetLogLine());
    };
    // The prepare stage must pass before the eye stage; six frames over 0.6 s give it the time it
    // needs.
    d.InitStage(LIVENESS_PREPARE);
    for (int i = 0; i < 6; ++i) frame(Scene());
    d.InitStage(LIVENESS_EYE);
    for (const Scene& s : {Scene(), eyesClosed(), Scene(), Scene()}) frame(s);
    return run;
}

}  // namespace

// Before any model load or frame, nothing is scored, GetResult answers 0, there is no flow image
// and VerifyBestImg answers 0.
TEST(GestureClass, FreshObject) {
    LivingDetecDll d;
    EXPECT_EQ(d.GetVersion(), "7.3.0.20211217");
    expectUnscored(d);
    EXPECT_EQ(d.GetLogLine(), "");
    EXPECT_EQ(d.GetResult(), 0);
    EXPECT_TRUE(d.GetFlowImage().empty());
    EXPECT_EQ(d.GetActionFlowScores(), -1.0f);
    EXPECT_EQ(d.VerifyBestImg(), 0);
}

// The records keep the layout the caller shares with this library.
TEST(GestureClass, RecordLayout) {
    // Word offsets are written as index times 4: occlusion sits at byte 88 (word 22) and sunglass
    // three bytes later in the same word; eye_strict_check at byte 124 is the last word of the
    // 128-byte record.
    EXPECT_EQ(sizeof(LivenessConfig), 128u);
    EXPECT_EQ(offsetof(LivenessConfig, strict_action), 4u);
    EXPECT_EQ(offsetof(LivenessConfig, zero_action), 5u);
    EXPECT_EQ(offsetof(LivenessConfig, spooflevel), 8u);
    EXPECT_EQ(offsetof(LivenessConfig, occlusion), 22u * 4);
    EXPECT_EQ(offsetof(LivenessConfig, sunglass), 22u * 4 + 3);
    EXPECT_EQ(offsetof(LivenessConfig, headyaw_max_thres), 26u * 4);
    EXPECT_EQ(offsetof(LivenessConfig, eye_strict_check), 31u * 4);
    // FaceResult is 14 four-byte words, faceConfidence being the last at byte 52; the attack
    // scores are six floats, 24 bytes.
    EXPECT_EQ(sizeof(FaceResult), 56u);
    EXPECT_EQ(offsetof(FaceResult, faceConfidence), 13u * 4);
    EXPECT_EQ(sizeof(LivenessAttackScores), 24u);
    // A fresh record holds this library's defaults.
    const LivenessConfig c;
    EXPECT_EQ(c.attack_op, 119);
    // The flags are checked as sums, one expectation per group of three.
    EXPECT_EQ(c.strict_action + c.zero_action + c.occlusion, 3);
    EXPECT_EQ(c.stable + c.mask + c.sunglass, 0);
    EXPECT_EQ(c.min_face, 250.0f);
    EXPECT_EQ(c.border_thres, 0.997f);
    EXPECT_EQ(c.paper_thres, 0.6f);
}

// A logged line opens with the frame time in milliseconds, zero-padded to eight digits in
// brackets, and the stage name when a stage is set.
TEST(GestureClass, LogLine) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    push(d, Scene(), 4321);
    EXPECT_EQ(d.GetLogLine(), "");  // logging off
    d.SetLogging(true);
    push(d, Scene(), 4321);
    // With no stage the line is only the time prefix; a second read answers "" because reading
    // drains the line.
    EXPECT_EQ(d.GetLogLine(), "[ 00004321] ");
    EXPECT_EQ(d.GetLogLine(), "");
    d.InitStage(LIVENESS_EYE);
    // A time of 4400.4 ms prints as 00004400: the fraction is dropped.
    push(d, Scene(), 4400.4);
    d.GetResult();
    const std::string line = d.GetLogLine();
    EXPECT_EQ(line.rfind("[eye 00004400] skin:0.90 pose:0.0 0.0 eye:", 0), 0u) << line;
    EXPECT_NE(line.find("  flow:-1.0000  face:"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 9), "action: 0") << line;
    // Decisions without GetLogLine extend the line up to 199 characters.
    push(d, Scene(), 4500);
    for (int i = 0; i < 10; ++i) d.GetResult();
    const std::string full = d.GetLogLine();
    EXPECT_EQ(full.size(), 199u);
    EXPECT_EQ(full.rfind("[eye 00004500]", 0), 0u);
    // Switching logging on empties the line.
    push(d, Scene(), 4600);
    d.SetLogging(true);
    EXPECT_EQ(d.GetLogLine(), "");
}

// InitStage answers 0 for the mouth stage and for the values 3 and 0 alike; the log prefix after
// the next push is still "[mouth ", so the later two left the mouth stage in place.
TEST(GestureClass, UnknownStageChangesNothing) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    d.SetLogging(true);
    EXPECT_EQ(d.InitStage(LIVENESS_MOUTH), 0);
    EXPECT_EQ(d.InitStage(static_cast<LIVENESS_TYPE>(3)), 0);
    EXPECT_EQ(d.InitStage(static_cast<LIVENESS_TYPE>(0)), 0);
    push(d, Scene(), 0);
    EXPECT_EQ(d.GetLogLine().rfind("[mouth ", 0), 0u);
}

// Words 2, 18 and 27 to 31 belong to the caller: runs with and without
// them set are alike in every answer.
TEST(GestureClass, SettingsIgnoreTheCallersWords) {
    // marked differs from plain only in the caller's words, including 0xff in the reserved bytes.
    LivenessConfig plain;
    LivenessConfig marked = plain;
    marked.spooflevel = 77;
    marked.texture3d_thres = -9.0f;
    marked.eye_motion_thres = 3.0f;
    marked.eye_motion_times = 99;
    marked.mouth_motion_thres = -1.0f;
    marked.mouth_motion_times = 12345;
    marked.eye_strict_check = 1;
    marked.mouth_strict_check = 1;
    marked.reserved31[0] = marked.reserved31[1] = 0xff;
    // Both objects load the same model, so only the settings differ between the two runs.
    LivingDetecDll a, b;
    for (LivingDetecDll* d : {&a, &b}) ASSERT_EQ(d->LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    a.SetConfig(plain);
    b.SetConfig(marked);
    // Comparing the log lines too shows that no logged score differs, not just the stage codes.
    const StageRun ra = blinkRun(a), rb = blinkRun(b);
    EXPECT_EQ(ra.codes, rb.codes);
    EXPECT_EQ(ra.lines, rb.lines);
    EXPECT_EQ(ra.codes.back(), 1);
    EXPECT_EQ(a.GetBestImgScore(), b.GetBestImgScore());
    EXPECT_EQ(a.VerifyBestImg(), b.VerifyBestImg());
}

TEST(GestureClass, SamplesAndReset) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    // The blink must pass for the sample checks below to mean anything.
    const StageRun first = blinkRun(d);
    ASSERT_EQ(first.codes.back(), 1);
    const std::vector<ImageFrame> samples = d.GetImageSample();
    ASSERT_EQ(samples.size(), 4u);
    // Sample 0 carries the whole 640 x 480 frame with the scene's own key points and face
    // rectangle.
    EXPECT_EQ(samples[0].img.size(), cv::Size(640, 480));
    EXPECT_EQ(samples[0].key_points, gesture_scene::SceneKeyPoints(Scene()));
    EXPECT_EQ(samples[0].face_rect, Scene().face);
    EXPECT_EQ(samples[1].stage, 0);  // seeded in the prepare stage: no action stage yet
    EXPECT_EQ(samples[3].stage, LIVENESS_EYE);  // the blink's half-closed frame
    EXPECT_EQ(d.VerifyBestImg(), 0);
    // With a low video score VerifyBestImg answers 0 while the best-image score is above 0.8.
    EXPECT_LT(d.GetAttackScore().video, 0.5f);
    EXPECT_GT(d.GetBestImgScore(), 0.8f);

    // Reset clears scores and samples; GetResult then answers 0 because no stage is set.
    d.Reset();
    expectUnscored(d);
    EXPECT_EQ(d.GetResult(), 0);  // no stage
    // The models stay loaded: the next person's blink passes again.
    const StageRun second = blinkRun(d, 10000);
    EXPECT_EQ(second.codes, first.codes);
}

// An empty image and a one-channel grey image are each rejected with the same printed message, and
// neither reaches the samples.
TEST(GestureClass, BadFramesChangeNothing) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    const Scene s;
    cv::Mat grey;
    cv::cvtColor(gesture_scene::DrawScene(s), grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(printed([&] {
                  d.PushFrame(cv::Mat(), s.face, {}, gesture_scene::FrontalQuality(), 0, -1, -1, -1, -1);
                  d.PushFrame(grey, s.face, {}, gesture_scene::FrontalQuality(), 0, -1, -1, -1, -1);
              }),
              "Wrong frame image !\nWrong frame image !\n");
    expectPlaceholders(d.GetImageSample());
    // A face wholly outside the frame: no net runs, nothing throws.
    d.InitStage(LIVENESS_EYE);
    // x + width is exactly 0, so the sum stays within int and the rectangle ends at the frame's
    // left edge without overlapping it.
    d.PushFrame(gesture_scene::DrawScene(s), cv::Rect(-2000000000, 5, 2000000000, 10), {},
                gesture_scene::FrontalQuality(), 0, -1, -1, -1, -1);
    EXPECT_EQ(d.GetCurEyeScore(), (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(d.GetCurMouthScore(), -1.0f);
    // A width of 2000000000 fails the size check with code 3, the too-wide code, before any action
    // is judged.
    EXPECT_EQ(d.GetResult(), 3);  // far too large
}

// A frame whose time is no number is dropped: the prepare stage's wait for
// a still face (zero-action mode) does not stick on it.
TEST(GestureClass, FramesWithoutATimeAreDropped) {
    // NaN and both infinities each stand in the third slot; the codes show that frame counted as
    // nothing: ready (11) at 200 ms, 0.2 s after the first frame, and passed at 520 ms, the first
    // frame 0.3 s past 200 (450 is too early).
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        LivingDetecDll d;
        ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
        d.InitStage(LIVENESS_PREPARE);
        std::vector<int> codes;
        for (double t : {0.0, 100.0, bad, 200.0, 300.0, 450.0, 520.0}) {
            push(d, Scene(), t);
            codes.push_back(d.GetResult());
        }
        EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 11, 0, 0, 1}));
    }
}

// Three left-stage frames 40 ms apart, the texture shifted by 5 each time, are enough for a 64 x
// 64 flow image.
TEST(GestureClass, FlowImageIsACopy) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    d.InitStage(LIVENESS_LEFT);
    Scene s;
    for (int i = 0; i < 3; ++i, s.shift += 5) push(d, s, i * 40.0);
    cv::Mat flow = d.GetFlowImage();
    ASSERT_EQ(flow.size(), cv::Size(64, 64));
    const cv::Mat before = flow.clone();
    // Writing into the returned image leaves the object's own flow image unchanged: GetFlowImage
    // hands out a separate copy.
    flow.setTo(cv::Scalar::all(7));
    EXPECT_EQ(cv::norm(d.GetFlowImage(), before, cv::NORM_INF), 0.0);
    // Small shifts without a head turn do not pass the left stage.
    EXPECT_EQ(d.GetResult(), 0);
    d.InitStage(LIVENESS_PREPARE);
    EXPECT_EQ(d.GetActionFlowScores(), -1.0f);  // the steady net has not run
}

// The same image and face compared with itself scores above 0.99; a different skin colour scores
// below 0.
TEST(GestureClass, TwoFaceSimilarity) {
    LivingDetecDll d;
    ASSERT_EQ(d.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    Scene a, other;
    other.skin = cv::Scalar(250, 215, 180);
    const cv::Mat ia = gesture_scene::DrawScene(a), io = gesture_scene::DrawScene(other);
    EXPECT_GT(d.GetTwoFaceSimilarity(ia, ia, a.face, a.face), 0.99f);
    EXPECT_LT(d.GetTwoFaceSimilarity(ia, io, a.face, other.face), 0.0f);
}
