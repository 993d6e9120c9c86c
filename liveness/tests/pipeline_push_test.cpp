// Frame intake: the push rules and their codes, the push-mode latch, the
// timestamp restart, single-frame pushes starting the workers, and the
// queue the stages hand frames through.

#include "pipeline/frame_queue.h"
#include "pipeline_rig.h"

namespace pipeline_test {
namespace {

using varnoq_frontend_detect_liveness_module::FrameBundle;
using varnoq_frontend_detect_liveness_module::FrameBundleQueue;
using varnoq_frontend_detect_liveness_module::kIrToScoring;

// Checks frame intake through vqPushFrameImageAll and vqPushFrameImage: the code each push
// returns, the callbacks that follow, the latch that fixes one push style per detector, the
// timestamp restart flag, and how single pushes pair a colour and an infrared frame by timestamp
// before any pass starts. Each case builds its own DetectorRig, so no state carries from one case
// to the next. The last test drives FrameBundleQueue directly: a bounded queue that drops its
// oldest entry when full, hands out the newest, or removes one entry by timestamp.
TEST(PrismIntake, FrameSetRules) {
    struct Case {
        const char* name;
        int mode;
        int32_t colour, ir, depth;  // timestamps; -9: not given
        bool ir_without_pixels;
        int code;
        std::vector<std::string> kinds;  // callbacks that follow
    };
    // The sentinel -9 is kept apart from -1, which the negative-timestamp case uses as a real
    // timestamp; only infrared and depth are left out when they hold it, and colour is always
    // pushed.
    const int32_t none = -9;
    const Case cases[] = {
        {"mode 2 set", 2, 5, 5, none, false, LIVENESS_OK, {"detect", "liveness"}},
        {"mode 2 colour only: detection", 2, 5, none, none, false, LIVENESS_OK, {"detect"}},
        {"mode 2 timestamps differ", 2, 100, 101, none, false, LIVENESS_ERR_TIMESTAMP, {}},
        {"mode 2 infrared without pixels", 2, 5, 5, none, true, LIVENESS_ERR_IMAGE_MISSING, {}},
        {"mode 2 depth ignored", 2, 5, 5, 6, false, LIVENESS_OK, {"detect", "liveness"}},
        {"negative colour timestamp", 2, -1, -1, none, false, LIVENESS_ERR_IMAGE_MISSING, {}},
        {"mode 3 set", 3, 5, 5, 5, false, LIVENESS_OK, {"detect", "liveness"}},
        {"mode 3 colour only: detection", 3, 5, none, none, false, LIVENESS_OK, {"detect"}},
        {"mode 3 infrared without depth", 3, 5, 5, none, false, LIVENESS_ERR_IMAGE_MISSING, {}},
        {"mode 3 depth differs", 3, 5, 5, 6, false, LIVENESS_ERR_TIMESTAMP, {}},
        {"mode 0 others ignored", 0, 5, 6, 7, false, LIVENESS_OK, {"detect", "liveness"}},
        {"mode 1", 1, 5, none, none, false, LIVENESS_OK, {"detect", "liveness"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        // The events are read right after the push, so these cases rely on the caller's-thread
        // mode having run its callbacks before the push returns.
        ASSERT_EQ(rig.Create(c.mode, false), LIVENESS_OK);
        rig.Listen();
        rig.Faces({cv::Rect(100, 80, 120, 120)});
        Frame colour = Colour(c.colour), ir = Infrared(c.ir), depth = Depth(c.depth);
        // Only the pixel pointer is cleared; timestamp and size stay valid, so the case isolates
        // missing pixels from a missing frame.
        if (c.ir_without_pixels) ir.record.data = nullptr;
        EXPECT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), c.ir == none ? nullptr : ir.p(),
                                      c.depth == none ? nullptr : depth.p()),
                  c.code);
        std::vector<std::string> kinds;
        for (const Event& e : rig.recorder.Events()) kinds.push_back(e.kind);
        // A refused push must leave no callbacks, which is why every error case expects an empty
        // list.
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(PrismIntake, SingleFrameRules) {
    struct Case {
        const char* name;
        int type;
        int32_t timestamp;
        int width;
        bool liveness_off;
        int code;
    };
    const Case cases[] = {
        {"colour", 0, 5, 640, false, LIVENESS_OK},
        {"negative timestamp", 0, -1, 640, false, LIVENESS_ERR_TIMESTAMP},
        {"type 3", 3, 5, 640, false, LIVENESS_ERR_ARGUMENT},
        {"width 0", 0, 5, 0, false, LIVENESS_ERR_IMAGE},
        {"infrared with liveness off: ignored", 1, 5, 640, true, LIVENESS_OK},
        {"type 3 with liveness off", 3, 5, 640, true, LIVENESS_ERR_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
        if (c.liveness_off) {
            // Get, change, set keeps every other parameter at its current value while only
            // liveness is switched off.
            DetectorParam p{};
            ASSERT_EQ(vqGetDetectorParam(rig.handle, &p), LIVENESS_OK);
            p.open_liveness = 0;
            ASSERT_EQ(vqSetDetectorParam(rig.handle, &p), LIVENESS_OK);
        }
        Frame frame = c.type == 0 ? Colour(c.timestamp) : Infrared(c.timestamp);
        // The width is overwritten after the frame is built, so width 0 is the frame's only
        // defect.
        frame.record.width = c.width;
        EXPECT_EQ(vqPushFrameImage(rig.handle, frame.p(), c.type), c.code);
        // An ignored infrared push must not reach the infrared queue that feeds scoring.
        if (c.liveness_off) EXPECT_TRUE(rig.Object()->QueueTimestamps(kIrToScoring).empty());
    }
}

TEST(PrismIntake, PushModeIsLatchedByTheFirstPush) {
    for (bool single_first : {true, false}) {
        SCOPED_TRACE(single_first);
        DetectorRig rig;
        ASSERT_EQ(rig.Create(0, false), LIVENESS_OK);
        Frame colour = Colour(5);
        const auto single = [&] { return vqPushFrameImage(rig.handle, colour.p(), 0); };
        const auto all = [&] { return vqPushFrameImageAll(rig.handle, colour.p(), nullptr, nullptr); };
        EXPECT_EQ(single_first ? single() : all(), LIVENESS_OK);
        // The other style is refused twice, to show that a refusal does not move the latch; the
        // first style still works afterwards.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(single_first ? all() : single(), LIVENESS_ERR_IMAGE);
        EXPECT_EQ(single_first ? single() : all(), LIVENESS_OK);
    }
}

TEST(PrismIntake, TimestampRestartFollowsTheDigits) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(0, true), LIVENESS_OK);
    rig.Listen();
    struct Step {
        int32_t timestamp;
        bool restart;
    };
    // Restart is flagged on the first push (100) and whenever the timestamp drops (100 to 99, 1000
    // to 7); rising from 99 to 100 or from 100 to 1000 is not a restart.
    const Step steps[] = {{100, true}, {99, true}, {100, false}, {1000, false}, {7, true}};
    size_t callbacks = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.timestamp);
        Frame colour = Colour(s.timestamp);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), nullptr, nullptr), LIVENESS_OK);
        EXPECT_EQ(rig.Object()->TimestampRestart(), s.restart);
        // The next set is taken only once this one is through.
        callbacks += 2;
        ASSERT_TRUE(rig.recorder.WaitFor(callbacks));
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    }
}

TEST(PrismIntake, SinglePushesStartTheWorkersOnMatchingTimestamps) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, true), LIVENESS_OK);
    rig.Listen();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    const auto push = [&](int type, int32_t ts) {
        Frame f = type == 0 ? Colour(ts) : Infrared(ts);
        return vqPushFrameImage(rig.handle, f.p(), type);
    };
    // Colour 5 with infrared 6, and timestamps 0, start nothing.
    ASSERT_EQ(push(0, 5), LIVENESS_OK);
    ASSERT_EQ(push(1, 6), LIVENESS_OK);
    ASSERT_EQ(push(0, 0), LIVENESS_OK);
    ASSERT_EQ(push(1, 0), LIVENESS_OK);
    // Colour 7 then infrared 7: the pass starts at the infrared push.
    ASSERT_EQ(push(0, 7), LIVENESS_OK);
    // A colour frame alone starts nothing; the pass waits for the infrared frame with the same
    // timestamp.
    EXPECT_EQ(rig.recorder.Count(), 0u);
    ASSERT_EQ(push(1, 7), LIVENESS_OK);
    ASSERT_TRUE(rig.recorder.WaitFor(2));
    const std::vector<Event> events = rig.recorder.Events();
    EXPECT_EQ(events[0].Text(), "detect ts 7 err 26121000 rect 100,80,120,120 q 26121035");
    EXPECT_EQ(events[1].timestamp, 7);
    EXPECT_EQ(events[1].ir_timestamp, 7);
}

TEST(PrismIntake, QueueDropsTheOldestAndServesTheNewest) {
    // With capacity 20, the 21st push drops timestamp 1, so the front becomes 2.
    FrameBundleQueue queue(20);
    const auto record = [](int32_t ts) {
        FrameBundle b;
        b.timestamp = ts;
        b.image = cv::Mat(2, 2, CV_8UC1, cv::Scalar(ts));
        return b;
    };
    for (int32_t ts = 1; ts <= 21; ++ts) queue.Push(record(ts));
    EXPECT_EQ(queue.Size(), 20u);
    EXPECT_EQ(queue.Timestamps().front(), 2);
    FrameBundle out;
    // PopNewest takes 21 and leaves the 19 older entries.
    ASSERT_TRUE(queue.PopNewest(out));
    EXPECT_EQ(out.timestamp, 21);
    EXPECT_EQ(queue.Size(), 19u);

    FrameBundleQueue matching(20);
    for (int32_t ts : {7, 8, 9}) matching.Push(record(ts));
    // TakeTimestamp removes only the matching entry and keeps the others in order; the second call
    // fails because 8 is gone.
    ASSERT_TRUE(matching.TakeTimestamp(8, out));
    EXPECT_EQ(out.image.at<unsigned char>(0, 0), 8);
    EXPECT_EQ(matching.Timestamps(), (std::vector<int32_t>{7, 9}));
    EXPECT_FALSE(matching.TakeTimestamp(8, out));

    FrameBundleQueue one(1);
    // At capacity 1, each push replaces the entry it holds, and after Clear, PopNewest reports
    // empty.
    one.Push(record(1));
    one.Push(record(2));
    EXPECT_EQ(one.Timestamps(), std::vector<int32_t>{2});
    one.Clear();
    EXPECT_FALSE(one.PopNewest(out));
}

}  // namespace
}  // namespace pipeline_test
