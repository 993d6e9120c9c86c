// The stages' own rules: the beautification rectangle and key points, the
// slot each stage serves, the enhance step before each verdict, and
// parameter changes while frames run.

#include <atomic>
#include <memory>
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

// ------------------------------------------------------------ one reading per frame

// Three faces apart from each other, the largest first, in the search's
// pixels of a 1280 x 720 frame: it is searched cut to 4:3 at 640 x 480
// while liveness is on and whole at 640 x 360 while it is off. The
// infrared search (of the whole frame) finds them at the same places.
const std::vector<cv::Rect> kThreeFaces = {{200, 240, 100, 100}, {150, 190, 40, 40}, {310, 300, 40, 40}};

// A thread that makes one change each time it is asked and answers once it
// is made: asked from inside a stage, the change lands while that stage
// waits, and the thread taking the interface lock holds none of the
// stage's locks.
class ChangeOnRequest {
public:
    explicit ChangeOnRequest(std::function<void()> change)
        : change_(std::move(change)), thread_([this] { Run(); }) {}
    ~ChangeOnRequest() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ChangeOnRequest(const ChangeOnRequest&) = delete;
    ChangeOnRequest& operator=(const ChangeOnRequest&) = delete;
    // True once the change is made; false after 20 s.
    bool Ask() {
        std::unique_lock<std::mutex> lock(lock_);
        const int wanted = ++asked_;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return made_ >= wanted; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || made_ < asked_; });
            if (stop_) return;
            lock.unlock();
            change_();
            lock.lock();
            ++made_;
            changed_.notify_all();
        }
    }

    std::function<void()> change_;
    std::mutex lock_;
    std::condition_variable changed_;
    int asked_ = 0;
    int made_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// What one frame came to: its two callbacks and the infrared search.
std::string FrameOutcome(const Event& detect, const Event& liveness, const std::vector<std::string>& ir_searches) {
    std::ostringstream s;
    s << detect.kind << " " << detect.rects.size() << ", " << liveness.kind << " " << liveness.rects.size() << ":";
    for (int v : liveness.verdicts) s << " " << v;
    s << (liveness.ir_timestamp == liveness.timestamp ? " with ir" : " without ir");
    for (const std::string& search : ir_searches) s << ", " << search;
    return s.str();
}

struct Reading {
    const char* name;
    std::function<void(DetectorParam&)> set;
    const char* outcome;  // FrameOutcome of a frame worked under it
};

const Reading kOneFace = {
    "one face", [](DetectorParam& p) { p.max_face_num_perImg = 1; },
    "detect 1, liveness 1: 26121081 with ir, detector.detect ir 1 640x480"};
const Reading kThreeFacesOn = {
    "three faces", [](DetectorParam& p) { p.max_face_num_perImg = 3; },
    "detect 3, liveness 3: 26121081 26121081 26121081 with ir, detector.detect ir 3 640x480"};
const Reading kLivenessOff = {"liveness off",
                              [](DetectorParam& p) {
                                  p.max_face_num_perImg = 3;
                                  p.open_liveness = 0;
                              },
                              "detect 3, liveness 3: 26121080 26121080 26121080 without ir"};

// When the parameters change between one reading and the other.
enum class Change {
    kInStage1,       // from inside each frame's colour search
    kBetweenPushes,  // between a frame's colour and infrared pushes
    kAllAlong,       // from a thread that never stops
};

struct ReadingCase {
    const char* name;
    bool workers;
    bool frame_sets;
    Change change;
    Reading first, second;
};

// Frame after frame the parameters swap between two records while the
// frame is under way: after stage 1 has taken it and before its infrared
// frame is converted and it is searched, scored and decided. Each frame is
// worked whole under the record it started with, in every stage: as many
// faces judged as searched, each with its infrared face, the infrared frame
// cut and searched as its colour frame was; the change is the next frame's.
TEST(PrismStages, EveryFrameIsWorkedUnderTheRecordItStartedWith) {
    const ReadingCase cases[] = {
        {"face capacity, in stage 1, frame sets", true, true, Change::kInStage1, kOneFace, kThreeFacesOn},
        {"face capacity, in stage 1, single pushes", true, false, Change::kInStage1, kOneFace, kThreeFacesOn},
        {"face capacity, between the pushes, caller's thread", false, false, Change::kBetweenPushes, kOneFace,
         kThreeFacesOn},
        {"liveness switch, in stage 1, frame sets", true, true, Change::kInStage1, kThreeFacesOn, kLivenessOff},
        {"face capacity, all along", true, true, Change::kAllAlong, kOneFace, kThreeFacesOn},
        {"liveness switch, all along", true, true, Change::kAllAlong, kThreeFacesOn, kLivenessOff},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t frames = c.change == Change::kAllAlong ? 40 : 4;
        DetectorRig rig;
        rig.config.Set("max_image_height", 720).Set("max_image_width", 1280);
        ASSERT_EQ(rig.Create(2, c.workers), LIVENESS_OK);
        rig.Listen();
        DetectorParam first{};
        ASSERT_EQ(vqGetDetectorParam(rig.handle, &first), LIVENESS_OK);
        first.open_quality = 0;  // every face passes: the verdict is the score's
        first.confidence = -1;
        DetectorParam second = first;
        c.first.set(first);
        c.second.set(second);
        ASSERT_EQ(vqSetDetectorParam(rig.handle, &first), LIVENESS_OK);
        bool at_second = false;
        const auto swap = [&] {
            at_second = !at_second;
            EXPECT_EQ(vqSetDetectorParam(rig.handle, at_second ? &second : &first), LIVENESS_OK);
        };
        ChangeOnRequest changer(swap);
        const auto colour_searched = [&] {
            if (c.change == Change::kInStage1) {
                EXPECT_TRUE(changer.Ask());
            }
        };
        rig.script->detect["colour"] = [&](const cv::Mat&, int, std::vector<cv::Rect>& out) {
            colour_searched();
            out = kThreeFaces;
            return 0;
        };
        rig.script->detect_in_rects = [&](const std::string& role, const cv::Mat&,
                                          const std::vector<cv::Rect>& seeds, std::vector<cv::Rect>& out) {
            if (role == "colour") colour_searched();
            out = seeds;
            return 0;
        };
        rig.script->detect["ir"] = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
            out = kThreeFaces;
            return 0;
        };
        std::unique_ptr<Repeating> all_along;
        if (c.change == Change::kAllAlong) all_along = std::make_unique<Repeating>(swap);

        std::vector<std::string> outcomes;
        for (int32_t ts = 1; ts <= frames; ++ts) {
            rig.script->ClearCalls();
            Frame colour = Colour(ts, 1280, 720), ir = Infrared(ts, 1280, 720);
            if (c.frame_sets) {
                ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), ir.p(), nullptr), LIVENESS_OK);
            } else {
                ASSERT_EQ(vqPushFrameImage(rig.handle, colour.p(), COLOR_IMAGE), LIVENESS_OK);
                if (c.change == Change::kBetweenPushes) swap();
                ASSERT_EQ(vqPushFrameImage(rig.handle, ir.p(), INFRAREDR_IMAGE), LIVENESS_OK);
            }
            ASSERT_TRUE(rig.recorder.WaitFor(2 * static_cast<size_t>(ts))) << ts;
            ASSERT_TRUE(rig.Object()->WaitIdle(20000));
            const std::vector<Event> events = rig.recorder.Events();
            outcomes.push_back(FrameOutcome(events[2 * ts - 2], events[2 * ts - 1],
                                            rig.script->Calls("detector.detect ir")));
        }
        all_along.reset();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            if (c.change == Change::kAllAlong) {
                EXPECT_TRUE(outcomes[i] == c.first.outcome || outcomes[i] == c.second.outcome) << outcomes[i];
            } else {
                // Swapped during each frame: the records take turns.
                EXPECT_EQ(outcomes[i], (i % 2 ? c.second : c.first).outcome);
            }
        }
    }
}

// On the caller's thread an infrared frame may be pushed before its colour
// frame and be converted under the parameters of its own push. Its colour
// frame, pushed with liveness off (infrared still matched, for the
// distance), is searched whole; the infrared frame is searched the same
// way when it is matched to it, not cut as it came.
TEST(PrismStages, InfraredPushedBeforeItsColourIsSearchedLikeIt) {
    DetectorRig rig;
    rig.config.Set("max_image_height", 720).Set("max_image_width", 1280).Set("distance_quality", 1);
    ASSERT_EQ(rig.Create(2, false), LIVENESS_OK);
    rig.Listen();
    const auto liveness = [&](int on) {
        rig.ChangeParam([on](DetectorParam& p) {
            p.open_quality = 0;
            p.confidence = -1;
            p.open_liveness = on;
        });
    };
    rig.script->detect["colour"] = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
        out = kThreeFaces;
        return 0;
    };
    rig.script->detect["ir"] = [](const cv::Mat&, int, std::vector<cv::Rect>& out) {
        out = kThreeFaces;
        return 0;
    };
    liveness(1);
    Frame ir5 = Infrared(5, 1280, 720), colour5 = Colour(5, 1280, 720), ir6 = Infrared(6, 1280, 720);
    ASSERT_EQ(vqPushFrameImage(rig.handle, ir5.p(), INFRAREDR_IMAGE), LIVENESS_OK);
    liveness(0);
    ASSERT_EQ(vqPushFrameImage(rig.handle, colour5.p(), COLOR_IMAGE), LIVENESS_OK);
    liveness(1);
    rig.script->ClearCalls();
    // Its stage 3 is the colour frame 5's.
    ASSERT_EQ(vqPushFrameImage(rig.handle, ir6.p(), INFRAREDR_IMAGE), LIVENESS_OK);
    EXPECT_EQ(rig.script->Calls("detector.detect ir"), std::vector<std::string>{"detector.detect ir 1 640x360"});
    const std::vector<Event> events = rig.recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    // Liveness was off for the frame: its face is left undecided.
    EXPECT_EQ(events[1].Text(), "liveness ts 5 err 26121000 rect 400,480,200,200 q 26121031 v 26121080 ir 5");
}

// A face-detect callback the caller clears while its frame is searched is
// not called for that frame.
TEST(PrismStages, DetectCallbackClearedDuringTheSearchIsNotCalled) {
    for (bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        DetectorRig rig;
        ASSERT_EQ(rig.Create(2, multi), LIVENESS_OK);
        rig.Listen();
        ChangeOnRequest clear([&] { EXPECT_TRUE(vqSetFaceDetectCallback(rig.handle, nullptr, nullptr)); });
        rig.script->detect["colour"] = [&](const cv::Mat&, int, std::vector<cv::Rect>& out) {
            EXPECT_TRUE(clear.Ask());
            out = {cv::Rect(100, 80, 120, 120)};
            return 0;
        };
        Frame colour = Colour(3), ir = Infrared(3);
        ASSERT_EQ(vqPushFrameImageAll(rig.handle, colour.p(), ir.p(), nullptr), LIVENESS_OK);
        ASSERT_TRUE(rig.recorder.WaitFor(1));
        ASSERT_TRUE(rig.Object()->WaitIdle(20000));
        std::vector<std::string> kinds;
        for (const Event& e : rig.recorder.Events()) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, std::vector<std::string>{"liveness"});
    }
}

}  // namespace
}  // namespace pipeline_test
