// Whole passes through the C interface over the engine's fakes: what each
// callback carries for a sequence of pushes, the same on the caller's
// thread and on the workers.

#include <opencv2/imgcodecs.hpp>

#include "pipeline_rig.h"

namespace pipeline_test {
namespace {

using varnoq_frontend_detect_liveness_module::kIrToScoring;

struct Push {
    int32_t colour;
    int32_t ir;     // -9: not given
    int32_t depth;  // -9: not given
    float nir_score;
    size_t callbacks;  // how many this push gives
};

struct Scenario {
    const char* name;
    int mode;
    int cols, rows;
    std::vector<Push> pushes;
    std::vector<std::string> expected;
};

constexpr int32_t kNone = -9;

// Pushes each frame set and waits for the callbacks it is expected to give
// before the next, so that no set meets a busy pipeline.
std::vector<std::string> RunScenario(const Scenario& s, bool multi_thread) {
    DetectorRig rig;
    rig.config.Set("max_image_height", 960).Set("max_image_width", 1280);
    EXPECT_EQ(rig.Create(s.mode, multi_thread), LIVENESS_OK);
    if (!rig.handle) return {};
    rig.Listen();
    rig.QualityOff();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    float score = 0.9f;
    rig.script->nir_score = [&score](const cv::Rect&, const cv::Rect&) { return score; };
    rig.script->structured_score = [&score](const char*, const cv::Mat&, const cv::Rect&) { return score; };
    rig.script->silent_score = [&score](int, const cv::Rect&) { return score; };
    size_t seen = 0;
    for (const Push& p : s.pushes) {
        score = p.nir_score;
        Frame colour = Colour(p.colour, s.cols, s.rows);
        Frame ir = Infrared(p.ir, s.cols, s.rows);
        Frame depth = Depth(p.depth, s.cols, s.rows);
        EXPECT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), p.ir == kNone ? nullptr : ir.p(),
                                      p.depth == kNone ? nullptr : depth.p()),
                  LIVENESS_OK);
        seen += p.callbacks;
        EXPECT_TRUE(rig.recorder.WaitFor(seen));
        EXPECT_TRUE(rig.Object()->WaitIdle(20000));
    }
    return rig.recorder.Texts();
}

const Scenario kScenarios[] = {
    {"mode 0: no decision, preset verdicts",
     0,
     640,
     480,
     {{1, kNone, kNone, 0.9f, 2}},
     {"detect ts 1 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 1 err 26121000 rect 100,80,120,120 q 26121031 v 26121080"}},
    {"mode 2: live and not live, faces scaled and shifted back",
     2,
     1280,
     720,
     {{1, 1, kNone, 0.9f, 2}, {2, 2, kNone, 0.1f, 2}},
     {"detect ts 1 err 26121000 rect 310,120,180,180 q 26121031",
      "liveness ts 1 err 26121000 rect 310,120,180,180 q 26121031 v 26121081 ir 1",
      "detect ts 2 err 26121000 rect 310,120,180,180 q 26121031",
      "liveness ts 2 err 26121000 rect 310,120,180,180 q 26121031 v 26121082 ir 2"}},
    {"mode 2: colour alone is detection only",
     2,
     640,
     480,
     {{1, kNone, kNone, 0.9f, 1}},
     {"detect ts 1 err 26121000 rect 100,80,120,120 q 26121031"}},
    {"mode 2: a repeated timestamp gets no second verdict",
     2,
     640,
     480,
     {{4, 4, kNone, 0.9f, 2}, {4, 4, kNone, 0.9f, 1}, {5, 5, kNone, 0.9f, 2}},
     {"detect ts 4 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 4 err 26121000 rect 100,80,120,120 q 26121031 v 26121081 ir 4",
      "detect ts 4 err 26121000 rect 100,80,120,120 q 26121031",
      "detect ts 5 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 5 err 26121000 rect 100,80,120,120 q 26121031 v 26121081 ir 5"}},
    {"mode 3: colour, infrared and depth",
     3,
     640,
     480,
     {{1, 1, 1, 0.9f, 2}, {2, 2, 2, 0.1f, 2}},
     {"detect ts 1 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 1 err 26121000 rect 100,80,120,120 q 26121031 v 26121081 ir 1 depth 1",
      "detect ts 2 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 2 err 26121000 rect 100,80,120,120 q 26121031 v 26121082 ir 2 depth 2"}},
    {"mode 1: silent liveness on colour",
     1,
     640,
     480,
     {{1, kNone, kNone, 0.9f, 2}},
     {"detect ts 1 err 26121000 rect 100,80,120,120 q 26121031",
      "liveness ts 1 err 26121000 rect 100,80,120,120 q 26121031 v 26121081"}},
};

TEST(PrismScenario, CallbacksOnTheCallersThread) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(RunScenario(s, false), s.expected);
    }
}

TEST(PrismScenario, SameCallbacksOnTheWorkers) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(RunScenario(s, true), s.expected);
    }
}

// Infrared frames 7, 8 and 9 wait when the colour frame 8 arrives: 8 is
// matched and taken, 7 and 9 stay for later colour frames.
TEST(PrismScenario, InfraredMatchedByTimestamp) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    rig.Listen();
    rig.QualityOff();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    const auto push = [&](int type, int32_t ts) {
        Frame f = type == 0 ? Colour(ts) : Infrared(ts);
        return vqPushFrameImage(rig.handle, f.p(), type);
    };
    ASSERT_EQ(push(1, 7), LIVENESS_OK);
    ASSERT_EQ(push(1, 9), LIVENESS_OK);
    ASSERT_EQ(push(0, 8), LIVENESS_OK);
    ASSERT_EQ(push(1, 8), LIVENESS_OK);
    EXPECT_EQ(rig.Object()->QueueTimestamps(kIrToScoring), (std::vector<int32_t>{7, 9}));
    const std::vector<Event> events = rig.recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].Text(), "liveness ts 8 err 26121000 rect 100,80,120,120 q 26121031 v 26121081 ir 8");
}

// Without the face-detect callback frames are taken but nothing is reported.
TEST(PrismScenario, NoDetectCallbackNoCallbacks) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        DetectorRig rig;
        ASSERT_EQ(rig.Create(2, multi), LIVENESS_OK);
        ASSERT_TRUE(vqSetLivenessDetectCallback(rig.handle, &Recorder::OnLiveness, &rig.recorder));
        Frame colour = Colour(3), ir = Infrared(3);
        EXPECT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), ir.p(), nullptr), LIVENESS_OK);
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
        ASSERT_TRUE(vqSetFaceDetectCallback(rig.handle, &Recorder::OnDetect, &rig.recorder));
        Frame colour2 = Colour(4), ir2 = Infrared(4);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour2.p(), ir2.p(), nullptr), LIVENESS_OK);
        ASSERT_TRUE(rig.recorder.WaitFor(2));
        const std::vector<Event> events = rig.recorder.Events();
        EXPECT_EQ(events[0].timestamp, 4);
        EXPECT_EQ(events[1].timestamp, 4);
    }
}

// An infrared frame that cannot be converted leaves stage 3 waiting for it
// on the workers; the wait ends at its limit and the colour frame gets no
// verdict. (The first push of a handle counts as a timestamp restart, which
// ends the wait at once, so a good set goes first.)
TEST(PrismScenario, UnconvertibleInfraredTimesOutOnTheWorkers) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, true), LIVENESS_OK);
    rig.Object()->SetWaitLimitMs(200);
    rig.Listen();
    Frame colour5 = Colour(5), ir5 = Infrared(5);
    ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour5.p(), ir5.p(), nullptr), LIVENESS_OK);
    ASSERT_TRUE(rig.recorder.WaitFor(2));
    ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    Frame colour6 = Colour(6);
    // A PNG cut after its header: its size is known, its pixels are not.
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", Infrared(6).pixels, png));
    cv::Mat cut(1, 40, CV_8UC1, png.data());
    Frame ir6(cut.clone(), DETECTOR_IMAGE_ENCODED, 6);
    ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour6.p(), ir6.p(), nullptr), LIVENESS_OK);
    ASSERT_TRUE(rig.recorder.WaitFor(3));
    ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    Frame colour7 = Colour(7), ir7 = Infrared(7);
    ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour7.p(), ir7.p(), nullptr), LIVENESS_OK);
    ASSERT_TRUE(rig.recorder.WaitFor(5));
    std::vector<std::string> seen;
    for (const Event& e : rig.recorder.Events()) seen.push_back(e.kind + " " + std::to_string(e.timestamp));
    EXPECT_EQ(seen, (std::vector<std::string>{"detect 5", "liveness 5", "detect 6", "detect 7", "liveness 7"}));
}

}  // namespace
}  // namespace pipeline_test
