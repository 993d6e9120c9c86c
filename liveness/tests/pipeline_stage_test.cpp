// The stages' own rules: the beautification rectangle and key points, the
// slot each stage serves, the enhance step before each verdict, and
// parameter changes while frames run.

#include <atomic>
#include <thread>

#include "pipeline_rig.h"

namespace pipeline_test {
namespace {

using varnoq_frontend_detect_liveness_module::kDetectSlot;

// Face beautification on: key points are found on the full image with the
// face in its pixels, and the rectangle handed to beautification moves
// from the previous face to the current one by their overlap.
TEST(PrismStages, BeautificationFollowsThePreviousFace) {
    DetectorRig rig;
    rig.config.Set("open_face_beauty", 1).Set("max_image_height", 720).Set("max_image_width", 1280);
    ASSERT_EQ(rig.Create(0, false), LIVENESS_OK);
    rig.Listen();
    DetectorParam p{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &p), LIVENESS_OK);
    p.open_face_beauty = 1;
    p.beauty_op = 1;
    ASSERT_EQ(vqSetDetectorParam(rig.handle, &p), LIVENESS_OK);
    cv::Rect face;
    rig.script->detect["colour"] = [&face](const cv::Mat&, int, std::vector<cv::Rect>& out) {
        out = {face};
        return 0;
    };
    // 1280 x 720 frames are searched at half size: full = detection x 2.
    struct Step {
        cv::Rect face;  // detection-image pixels
        int beauty_code;
        cv::Rect landmarks;  // full-image pixels
        cv::Rect beauty;     // full-image pixels
        bool processed;
    };
    const Step steps[] = {
        {{100, 80, 120, 120}, kBeautyOk, {200, 160, 240, 240}, {200, 160, 240, 240}, true},
        // Overlap 1/3: a third of the way back to the previous face (in
        // single precision the size blends to 119.99, truncated).
        {{160, 80, 120, 120}, kBeautyOk, {320, 160, 240, 240}, {280, 160, 238, 238}, true},
        // No overlap: the current face alone.
        {{300, 80, 120, 120}, kBeautyOk, {600, 160, 240, 240}, {600, 160, 240, 240}, true},
        // Beautification fails: the processed image is the image itself.
        {{300, 80, 120, 120}, 5, {600, 160, 240, 240}, {600, 160, 240, 240}, false},
    };
    int32_t ts = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(++ts);
        face = s.face;
        rig.script->beauty_code = s.beauty_code;
        rig.script->ClearCalls();
        Frame colour = Colour(ts, 1280, 720);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), nullptr, nullptr), LIVENESS_OK);
        EXPECT_EQ(rig.script->Calls("landmarks.detect"), std::vector<std::string>{"landmarks.detect " + RectText(s.landmarks)});
        const BeautyInput& in = rig.script->beauty_input;
        EXPECT_EQ(cv::Rect(in.rect_x, in.rect_y, in.rect_width, in.rect_height), s.beauty);
        const std::vector<Event> events = rig.recorder.Events();
        ASSERT_GE(events.size(), 1u);
        const Event& detect = events[events.size() - 2];
        EXPECT_EQ(detect.kind, "detect");
        EXPECT_EQ(detect.processed_differs, s.processed);
        EXPECT_EQ(detect.errcode, LIVENESS_OK);
        ASSERT_EQ(detect.rects.size(), 1u);
        EXPECT_EQ(detect.rects[0], cv::Rect(s.face.x * 2, s.face.y * 2, s.face.width * 2, s.face.height * 2));
    }
}

// A 1080 x 1080 frame is searched cut to 810 x 1080 at x 135 and scaled by
// 1.6875. The caller's face sizes and region, in frame pixels, judge every
// face as it is reported, whatever the search's own pixels: 30 to 100
// pixels are 17.8 to 59.3 there, which truncation made 17 to 59 and then,
// scaled back, 28 to 99, so the limits were thrown away for the defaults.
TEST(PrismStages, FaceLimitsKeepTheCallersPixels) {
    struct Case {
        const char* name;
        cv::Rect face;  // detection-image pixels
        cv::Rect roi;       // frame pixels; empty: none
        cv::Rect reported;  // empty: the face is dropped
        int quality;
    };
    const cv::Rect none;
    const cv::Rect region(300, 100, 300, 600);
    const Case cases[] = {
        {"17 is reported 28: too far", {100, 100, 17, 17}, none, {303, 168, 28, 28}, QUALITY_TOO_FAR},
        {"18 is reported 30", {100, 100, 18, 18}, none, {303, 168, 30, 30}, QUALITY_PASSED},
        {"59 is reported 99", {100, 100, 59, 59}, none, {303, 168, 99, 99}, QUALITY_PASSED},
        {"60 is reported 101: too close", {100, 100, 60, 60}, none, {303, 168, 101, 101},
         QUALITY_TOO_CLOSE},
        {"72 is reported 121: too close", {100, 100, 72, 72}, none, {303, 168, 121, 121},
         QUALITY_TOO_CLOSE},
        {"reported at the region's left edge", {98, 100, 40, 40}, region, {300, 168, 67, 67},
         QUALITY_PASSED},
        {"reported two pixels left of it", {97, 100, 40, 40}, region, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        rig.config.Set("max_image_height", 1080).Set("max_image_width", 1920);
        ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
        rig.Listen();
        rig.ChangeParam([&c](DetectorParam& p) {
            p.min_face_size = 30;
            p.max_face_size = 100;
            p.roi_x = c.roi.x;
            p.roi_y = c.roi.y;
            p.roi_width = c.roi.width;
            p.roi_height = c.roi.height;
            p.confidence = -1;  // only the size is judged
            p.clarity = -1;
        });
        rig.Faces({c.face});
        Frame colour = Colour(1, 1080, 1080);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), nullptr, nullptr), LIVENESS_OK);
        const std::vector<Event> events = rig.recorder.Events();
        ASSERT_EQ(events.size(), 1u);
        if (c.reported.empty()) {
            EXPECT_TRUE(events[0].rects.empty()) << events[0].Text();
            continue;
        }
        ASSERT_EQ(events[0].rects.size(), 1u) << events[0].Text();
        EXPECT_EQ(events[0].rects[0], c.reported);
        EXPECT_EQ(events[0].quality_codes[0], c.quality);
    }
}

// The colour worker's stage takes only the detection-only slot: a frame
// set's colour frame waiting in its own slot stays for the pipeline.
TEST(PrismStages, DetectionOnlyStageLeavesTheFrameSetsColour) {
    DetectorRig rig;
    ASSERT_EQ(rig.Create(2, true), LIVENESS_OK);
    rig.Listen();
    rig.QualityOff();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    Frame colour = Colour(5), ir = Infrared(5);
    ASSERT_EQ(vqPushFrameImage(rig.handle, colour.p(), COLOR_IMAGE), LIVENESS_OK);
    // Nothing waits in the detection-only slot: the stage has no frame.
    EXPECT_FALSE(rig.Object()->TransDetBeautyThread(kDetectSlot));
    EXPECT_EQ(rig.recorder.Count(), 0u);
    ASSERT_EQ(vqPushFrameImage(rig.handle, ir.p(), INFRAREDR_IMAGE), LIVENESS_OK);
    ASSERT_TRUE(rig.recorder.WaitFor(2));
    const std::vector<Event> events = rig.recorder.Events();
    EXPECT_EQ(events[0].Text(), "detect ts 5 err 26121000 rect 100,80,120,120 q 26121031");
    EXPECT_EQ(events[1].Text(), "liveness ts 5 err 26121000 rect 100,80,120,120 q 26121031 v 26121081 ir 5");
}

// With the enhance worker, every verdict waits for the enhance step of its
// own infrared frame, on the workers and on the caller's thread.
TEST(PrismStages, EnhanceStepBeforeEveryVerdict) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        DetectorRig rig;
        rig.config.Set("enhance_cpuids", std::vector<int>{0});
        ASSERT_EQ(rig.Create(2, multi), LIVENESS_OK);
        ASSERT_TRUE(rig.Object()->WorkerStarted(2));
        rig.Listen();
        rig.QualityOff();
        rig.Faces({cv::Rect(100, 80, 120, 120)});
        std::vector<size_t> enhanced_before;
        rig.recorder.inside_liveness = [&] {
            size_t n = 0;
            for (const std::string& c : rig.script->Calls("recog.feature"))
                if (c.find("VQR_Config") != std::string::npos) ++n;
            enhanced_before.push_back(n);
        };
        for (int32_t ts = 1; ts <= 4; ++ts) {
            Frame colour = Colour(ts), ir = Infrared(ts);
            ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), ir.p(), nullptr), LIVENESS_OK);
            ASSERT_TRUE(rig.recorder.WaitFor(2 * static_cast<size_t>(ts)));
            ASSERT_TRUE(rig.Object()->WaitIdle(20000));
        }
        EXPECT_EQ(enhanced_before, (std::vector<size_t>{1, 2, 3, 4}));
    }
}

// Parameters change while the workers run frames: every change is taken,
// no frame is lost to it, and nothing races (run under ThreadSanitizer).
TEST(PrismStages, ParameterChangesWhileFramesRun) {
    DetectorRig rig;
    rig.config.Set("enhance_cpuids", std::vector<int>{0});
    ASSERT_EQ(rig.Create(2, true), LIVENESS_OK);
    rig.Listen();
    rig.Faces({cv::Rect(100, 80, 120, 120)});
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    DetectorParam base{};
    ASSERT_EQ(vqGetDetectorParam(rig.handle, &base), LIVENESS_OK);
    std::thread changer([&] {
        int i = 0;
        while (!done) {
            DetectorParam p{};
            if (vqGetDetectorParam(rig.handle, &p) != LIVENESS_OK) ++refused;
            p.min_face_size = base.min_face_size + ((i++ % 2) ? 10 : 0);
            p.open_liveness = 1;
            if (vqSetDetectorParam(rig.handle, &p) != LIVENESS_OK) ++refused;
            std::this_thread::yield();
        }
    });
    for (int32_t ts = 1; ts <= 6; ++ts) {
        Frame colour = Colour(ts), ir = Infrared(ts);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), ir.p(), nullptr), LIVENESS_OK);
        ASSERT_TRUE(rig.recorder.WaitFor(2 * static_cast<size_t>(ts)));
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
    }
    done = true;
    changer.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(rig.recorder.Count(), 12u);
}

// The caller sets the same parameters again and again while the workers
// run 1280 x 720 frames, searched at half size. Every frame is searched
// and judged with the caller's face sizes and region in the search's own
// pixels, on the quality path and, with beautification on, in stage 3:
// the face is reported where it is and passes, never dropped by the
// region nor refused as too far by limits read in frame pixels.
TEST(PrismStages, ParametersSetAgainKeepEveryFramesLimits) {
    for (int beauty : {0, 1}) {
        SCOPED_TRACE(beauty ? "beautification" : "quality in stage 1");
        DetectorRig rig;
        rig.config.Set("open_face_beauty", 1).Set("max_image_height", 720).Set("max_image_width", 1280);
        ASSERT_EQ(rig.Create(1, true), LIVENESS_OK);
        rig.Listen();
        rig.ChangeParam([beauty](DetectorParam& p) {
            p.open_face_beauty = beauty;
            p.min_face_size = 100;  // 50 in the search's pixels
            p.max_face_size = 400;
            p.roi_x = 100;  // 50, 50, 500, 300 there
            p.roi_y = 100;
            p.roi_width = 1000;
            p.roi_height = 600;
            p.confidence = -1;  // only the size is judged
            p.clarity = -1;
        });
        rig.Faces({cv::Rect(60, 60, 60, 60)});
        DetectorParam same{};
        ASSERT_EQ(vqGetDetectorParam(rig.handle, &same), LIVENESS_OK);
        Repeating setter([&] { EXPECT_EQ(vqSetDetectorParam(rig.handle, &same), LIVENESS_OK); });
        constexpr int32_t kFrames = 40;
        for (int32_t ts = 1; ts <= kFrames; ++ts) {
            Frame colour = Colour(ts, 1280, 720);
            ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), nullptr, nullptr), LIVENESS_OK);
            ASSERT_TRUE(rig.recorder.WaitFor(2 * static_cast<size_t>(ts)));
            ASSERT_TRUE(rig.Object()->WaitIdle(20000));
        }
        setter.Stop();
        for (const Event& e : rig.recorder.Events()) {
            SCOPED_TRACE(e.Text());
            ASSERT_EQ(e.rects, std::vector<cv::Rect>{cv::Rect(120, 120, 120, 120)});
            // The beautification path judges quality in stage 3: its
            // face-detect callback has no verdict yet.
            const int quality = e.kind == "detect" && beauty ? QUALITY_NOT_EVALUATED : QUALITY_PASSED;
            EXPECT_EQ(e.quality_codes, std::vector<int>{quality});
        }
    }
}

}  // namespace
}  // namespace pipeline_test
