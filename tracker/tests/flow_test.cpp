// The per-frame flow: stages, status word, missing faces, brightness,
// silent liveness, the light stage and the reset.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

// Every output starts at -1, so a value vqFaceDetectTrack leaves unwritten shows as -1 instead of
// passing for a real count or status of 0.
struct Result {
    int rc = -1;
    int count = -1;
    int status = -1;
    TrackedFace face{};
};

// r.face has room for one face only, which matches the default maxFaces of 1. The return code and
// both counters come back together in one Result.
Result track(void* h, Frame& frame, int flags, int maxFaces = 1) {
    Result r;
    r.rc = vqFaceDetectTrack(h, &frame.image, &r.face, maxFaces, &r.count, &r.status, flags);
    return r;
}

TEST(TracerFlow, StatusFollowsFlagsAndStage) {
    struct Case {
        const char* name;
        int flags, stage;
        cv::Size size;
        int rc, count, status;
    };
    // Each row gives flags, stage and camera size, then the expected return code, face count and
    // status word. The confidence tests below use 0x40 for silent liveness, so 0x60 asks for both
    // kinds at once and is refused. A 1280x720 frame still returns 0, but with no face and status
    // -9.
    const Case cases[] = {
        {"action stage", 0x24, 2, {640, 480}, 0, 1, 1},
        {"no stage", 0x24, 0, {640, 480}, 0, 1, 0},
        {"no status asked", 0x04, 2, {640, 480}, 0, 1, 0},
        {"prepare", 0x20, 1, {640, 480}, 0, 1, 1},
        {"portrait", 0x24, 2, {480, 640}, 0, 1, 1},
        {"wrong camera size", 0x24, 2, {1280, 720}, 0, 0, -9},
        {"both liveness kinds", 0x60, 2, {640, 480}, TRACK_ERR_ANTIHOOK, 0, 0},
        {"light without antihook", 0x24, 512, {640, 480}, TRACK_ERR_ANTIHOOK, 0, 0},
    };
    for (const Case& c : cases) {
        Handle handle;
        // The scripted liveness answers 1 on every frame, and that 1 is the status word while a
        // stage runs. Stage 0 gives 0 because nothing runs.
        handle.parts.liveness->result = 1;
        Frame frame(c.stage, 1000, c.size);
        const Result r = track(handle.h, frame, c.flags);
        EXPECT_EQ(r.rc, c.rc) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        // A refused frame must not enter its stage: neither the tracker's list nor the liveness
        // part may have seen it.
        if (c.rc == TRACK_ERR_ANTIHOOK) {
            EXPECT_TRUE(handle.tracker().stageList.empty()) << c.name;
            EXPECT_TRUE(handle.parts.liveness->stagesStarted.empty()) << c.name;
        }
    }
}

// The tracker keeps its own copy of the status. A stage 0 frame must clear it to 0 rather than
// leave the 1 from stage 2.
TEST(TracerFlow, StageWordIsResetWhenNoStageRuns) {
    Handle handle;
    handle.parts.liveness->result = 1;
    Frame frame(2, 1000);
    EXPECT_EQ(track(handle.h, frame, 0x24).status, 1);
    EXPECT_EQ(handle.tracker().status, 1);
    frame.image.stage = 0;
    EXPECT_EQ(track(handle.h, frame, 0x24).status, 0);
    EXPECT_EQ(handle.tracker().status, 0);
}

TEST(TracerFlow, EveryPerformanceLevelTakesCameraFrames) {
    // The frame size is judged before the detection image is scaled down.
    for (int level = 1; level <= 6; ++level) {
        // Each perfmonLevel from 1 to 6 must still accept the default 640x480 frame and never
        // report -9.
        Handle handle;
        ASSERT_EQ(vqSetParam(handle.h, "perfmonLevel", static_cast<float>(level)), 0);
        Frame frame(2, 1000);
        const Result r = track(handle.h, frame, 0x24);
        EXPECT_EQ(r.rc, 0) << level;
        EXPECT_EQ(r.count, 1) << level;
        EXPECT_NE(r.status, -9) << level;
    }
    // With the check off any size goes through.
    Handle handle;
    // anti_hijacking 0 switches off the size check, so a 1280x720 frame, refused in the table
    // above, yields a face here.
    ASSERT_EQ(vqSetParam(handle.h, "anti_hijacking", 0), 0);
    Frame big(2, 1000, {1280, 720});
    EXPECT_EQ(track(handle.h, big, 0x24).count, 1);
}

TEST(TracerFlow, MissingFacesAreToleratedForAnInterval) {
    struct Step {
        int64_t time;
        int rc;
    };
    // face_missing_interval 100: a run tolerates 100 ms, then starts anew.
    const Step action[] = {{1000, 0}, {1050, 0}, {1100, 0}, {1101, TRACK_ERR_NO_FACE}, {1150, 0}};
    Handle handle;
    handle.parts.detector->faces.clear();
    // Trace: the run starts at 1000. Frames at 1050 and 1100 lie within 100 ms of it, so exactly
    // 100 ms is tolerated. The frame at 1101 is 101 ms on and fails, which starts a new run there,
    // so 1150 is only 49 ms in and passes. Even passing frames report no face and status 0.
    for (const Step& s : action) {
        Frame frame(2, s.time);
        const Result r = track(handle.h, frame, 0x24);
        EXPECT_EQ(r.rc, s.rc) << s.time;
        EXPECT_EQ(r.count, 0) << s.time;
        EXPECT_EQ(r.status, 0) << s.time;
    }
    // Time stamps as far apart as they can be are not 1 ms apart, in
    // either order.
    const Step extremes[] = {{INT64_MIN, 0}, {INT64_MAX, TRACK_ERR_NO_FACE}, {INT64_MAX, 0}, {INT64_MIN, TRACK_ERR_NO_FACE}};
    Handle far;
    far.parts.detector->faces.clear();
    // INT64_MIN to INT64_MAX cannot be subtracted in int64_t without overflow, yet the gap must
    // count as long. That frame fails and restarts the run at INT64_MAX. The repeat of INT64_MAX
    // is 0 ms on and passes, and the jump back to INT64_MIN fails again.
    for (const Step& s : extremes) {
        Frame frame(2, s.time);
        EXPECT_EQ(track(far.h, frame, 0x24).rc, s.rc) << s.time;
    }
    // The prepare stage tolerates any run; without liveness nothing is.
    for (int64_t t : {1000, 5000, 9000}) {
        // These frames continue the first handle's run, 4000 ms apart. Prepare stage 1 passes each
        // time, while 0x04, without the liveness bit, fails at once.
        Frame prepare(1, t);
        EXPECT_EQ(track(handle.h, prepare, 0x24).rc, 0) << t;
        Frame plain(2, t);
        EXPECT_EQ(track(handle.h, plain, 0x04).rc, TRACK_ERR_NO_FACE) << t;
    }
    // A face ends the run.
    handle.parts.detector->faces = {cv::Rect(kFaceX, kFaceY, kFaceW, kFaceH)};
    Frame face(2, 20000);
    EXPECT_EQ(track(handle.h, face, 0x24).count, 1);
    // Finding a face sets missingRun back to 0.
    EXPECT_EQ(handle.tracker().missingRun, 0);
}

TEST(TracerFlow, StageChangesAreListed) {
    Handle handle;
    ScriptedLiveness& live = *handle.parts.liveness;
    live.results = {0, 1, 0, -7, 0};
    const int stages[] = {2, 2, 4, 4, 0};
    // Frames are 40 ms apart. Liveness answers 0, 1, 0, -7, 0 in turn while the stage goes 2, 2,
    // 4, 4, 0.
    for (int i = 0; i < 5; ++i) {
        Frame frame(stages[i], 1000 + 40 * i);
        ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    }
    // A stage starts only when it differs from the previous frame's stage, and a move to stage 0
    // counts as a change too. That gives three starts for five frames.
    EXPECT_EQ(live.stagesStarted, (std::vector<int>{2, 4, 0}));
    const tracer::LivenessTracker& t = handle.tracker();
    EXPECT_EQ(t.stageList, (std::vector<int>{2, 4, 0}));
    // The status word when each stage began: none yet, end of stage 2 (1),
    // end of stage 4 (-7).
    EXPECT_EQ(t.stageResults, (std::vector<int>{-999999, 1, -7}));
    EXPECT_EQ(t.stageTimes.size(), 3u);
}

TEST(TracerFlow, DarkFacesArePushedWithTheFramesBrightShare) {
    Handle handle;
    ScriptedLiveness& live = *handle.parts.liveness;
    // Every pixel is 50 except the top 120 of 480 rows, which are 200, so the bright share is
    // 120/480 = 0.25.
    Frame frame(8, 1000, {640, 480}, 50);
    frame.pixels(cv::Rect(0, 0, 640, 120)).setTo(cv::Scalar::all(200));  // a quarter at 90 or above
    handle.parts.analyser->answer.brightness = 0.5f;
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    ASSERT_EQ(live.pushes.size(), 1u);
    // An analyser brightness of 0.5 is replaced by that 0.25 share, while 0.85 below passes
    // through unchanged. The push also carries the face box and the frame time as a double.
    EXPECT_FLOAT_EQ(live.pushes[0].quality.brightness, 0.25f);
    EXPECT_EQ(live.pushes[0].face, cv::Rect(kFaceX, kFaceY, kFaceW, kFaceH));
    EXPECT_EQ(live.pushes[0].time, 1000.0);
    handle.parts.analyser->answer.brightness = 0.85f;
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    EXPECT_FLOAT_EQ(live.pushes[1].quality.brightness, 0.85f);
}

TEST(TracerFlow, BestImageFollowsTheRisingScore) {
    Handle handle;
    ScriptedLiveness& live = *handle.parts.liveness;
    RecordingAnalyser& an = *handle.parts.analyser;
    Frame frame(8, 1000);
    an.answer.yaw = 3;
    live.bestScore = 0.6f;
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    an.answer.yaw = 9;
    live.bestScore = 0.4f;  // lower: the best image stays
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    // Only a higher liveness score replaces the best image. So the sample read back comes from the
    // first frame, with yaw 3 and faceId -1.
    EXPECT_FLOAT_EQ(handle.tracker().best.score, 0.6f);
    LivingImageSample sample{};
    ASSERT_EQ(vqGetLivingImageSample(handle.h, 0, &sample), 0);
    EXPECT_FLOAT_EQ(sample.quality.yaw, 3);
    EXPECT_EQ(sample.faceId, -1);
}

TEST(TracerFlow, ImageLibraryFailureEndsTheFrameQuietly) {
    Handle handle;
    struct Throwing : tracer::FaceAnalyser {
        int LoadModelFromFile(const char*, int, int) override { return tracer::kAnalysisOk; }
        int AnalyzeFace(const cv::Mat&, const cv::Rect&, int, tracer::FaceAnalysis*) override {
            CV_Error(cv::Error::StsBadArg, "scripted failure");
        }
        std::string SdkVersion() override { return ""; }
    };
    // The analyser is swapped inside the tracker's own parts, so handle.parts.analyser no longer
    // answers. Its CV_Error throws a cv::Exception, which the frame must absorb and report as
    // success with no face.
    handle.tracker().parts.analyser = std::make_unique<Throwing>();
    Frame frame(2, 1000);
    const Result r = track(handle.h, frame, 0x24);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.count, 0);
}

TEST(TracerFlow, FramesWaitForLoadedModels) {
    tracer::LivenessTracker tracker(tracer::MakeDefaultParts());
    Frame frame(2, 1000);
    std::vector<TrackedFace> faces;
    // Default parts have no models loaded. The stage is recorded before that check fails, so
    // stageList already holds 2.
    EXPECT_EQ(tracker.DetectTrack(frame.image, &faces, 0x24), TRACK_ERR_DETECT_MODEL);
    EXPECT_EQ(tracker.stageList, std::vector<int>{2});  // the stage was entered all the same
}

// One table for the confidence of the six attack scores, used by silent
// liveness and by the best-image verification.
struct ConfidenceCase {
    const char* name;
    // A value of -1 marks a score that was not computed, and that score is skipped.
    vqZazEruvedav::LivenessAttackScores scores;
    float confidence;
};

const ConfidenceCase kConfidence[] = {
    {"all below", {0.2f, 0.1f, 0.7f, -1, -1, -1}, (0.997f - 0.7f) * 0.5f / 0.997f + 0.5f},
    {"paper above stops the walk", {-1, 0.7f, 0.999f, -1, -1, -1}, 0.375f},
    {"video below, paper above", {0.2f, 0.7f, -1, -1, -1, -1}, 0.375f},
    {"all zero", {0, 0, 0, 0, 0, 0}, 1.0f},
    {"none computed", {-1, -1, -1, -1, -1, -1}, 1.0f},
    {"at the thresholds", {0.5f, 0.6f, 0.997f, 0.5f, 0.5f, 0.5f}, 0.5f},
};

TEST(TracerConfidence, SilentLivenessAndBestImageAgree) {
    for (const ConfidenceCase& c : kConfidence) {
        Handle handle;
        // verifyScores feeds the silent liveness frame and attackScores feeds the best-image
        // check. Both paths therefore see the same row and must give the same confidence.
        handle.parts.liveness->verifyScores = c.scores;
        handle.parts.liveness->attackScores = c.scores;
        Frame frame(0, 1000);
        const Result r = track(handle.h, frame, 0x40);
        ASSERT_EQ(r.rc, 0) << c.name;
        EXPECT_NEAR(r.face.livenessConfidence, c.confidence, 1e-5) << c.name;
        EXPECT_FLOAT_EQ(r.face.attackScores[0], c.scores.video) << c.name;
        float best = -1;
        EXPECT_EQ(vqVerifyBestImg(handle.h, &best), 0) << c.name;
        EXPECT_NEAR(best, c.confidence, 1e-5) << c.name;
    }
}

TEST(TracerConfidence, ZeroThresholdWithZeroScoreIsNotANumberAndNeverLower) {
    Handle handle;
    // texture_thres 0 with a first score of 0 makes that margin 0/0, which is not a number. The
    // result 0.75 comes from the second score alone, so the NaN never lowers it.
    ASSERT_EQ(vqSetParam(handle.h, "texture_thres", 0), 0);
    handle.parts.liveness->attackScores = {0, 0.3f, -1, -1, -1, -1};
    float confidence = -1;
    ASSERT_EQ(vqVerifyBestImg(handle.h, &confidence), 0);
    EXPECT_NEAR(confidence, (0.6f - 0.3f) * 0.5f / 0.6f + 0.5f, 1e-6);
}

TEST(TracerConfidence, LowSkinOverridesSilentLiveness) {
    Handle handle;
    handle.parts.liveness->verifyScores = {0.2f, 0.1f, 0.7f, -1, -1, -1};
    // A skin value of 0.2 takes the confidence to 0.25, where these scores otherwise give about
    // 0.649.
    handle.parts.analyser->answer.skin = 0.2f;
    Frame frame(0, 1000);
    const Result r = track(handle.h, frame, 0x40);
    EXPECT_FLOAT_EQ(r.face.livenessConfidence, 0.25f);
    // Silent liveness pushes nothing to action liveness.
    EXPECT_TRUE(handle.parts.liveness->pushes.empty());
}

TEST(TracerLight, ColourRunsCountFramesAndKeepTheBestFace) {
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    ASSERT_EQ(vqSetParam(handle.h, "light_min_number_of_frames", 3), 0);
    ASSERT_EQ(vqSetParam(handle.h, "light_delay_frame", 2), 0);
    ScriptedLiveness& live = *handle.parts.liveness;
    live.result = 1;
    const tracer::LivenessTracker& t = handle.tracker();
    struct Step {
        int r, g, b;
        int status;
        bool face;  // the colour has a face afterwards
    };
    // With a minimum of 3 frames and a delay of 2, white earns status 1 and a stored face only on
    // its third frame in a row. Red and others each appear once and earn neither.
    const Step steps[] = {
        {255, 255, 255, 0, false}, {255, 255, 255, 0, false}, {255, 255, 255, 1, true},
        {239, 11, 10, 0, false},   {1, 2, 3, 0, false},
    };
    for (const Step& s : steps) {
        Frame frame(512, 1000);
        frame.image.lightR = s.r, frame.image.lightG = s.g, frame.image.lightB = s.b;
        const Result r = track(handle.h, frame, 0x24);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, s.status) << s.r;
        EXPECT_EQ(t.colourFaces.count(tracer::LightColourName(s.r, s.g, s.b)) == 1, s.face) << s.r;
        // The light stage always cuts the aligned face.
        EXPECT_EQ(r.face.alignedWidth, 224);
    }
    // colourList names each run of one colour once, in the order shown. The stored white face is
    // the 224x224 aligned cut, and the last push carries the frame's own light values.
    EXPECT_EQ(t.colourList, (std::vector<std::string>{"white", "red", "others"}));
    EXPECT_EQ(t.colourFaces.at("white").size(), cv::Size(224, 224));
    EXPECT_EQ(live.pushes.back().lightR, 1);

    // After a reset the colour shown last starts a new run.
    resetLivenessTarget(handle.h);
    EXPECT_EQ(live.resets, 1);
    EXPECT_TRUE(t.colourList.empty());
    // The reset emptied the colour list, so the same "others" colour as before begins a new run of
    // 1 rather than extending the old one.
    Frame again(512, 2000);
    again.image.lightR = 1, again.image.lightG = 2, again.image.lightB = 3;
    ASSERT_EQ(track(handle.h, again, 0x24).rc, 0);
    EXPECT_EQ(t.colourList, std::vector<std::string>{"others"});
    EXPECT_EQ(t.sameColourCount, 1);
}

TEST(TracerLight, ColourNames) {
    EXPECT_EQ(tracer::LightColourName(255, 255, 255), "white");
    EXPECT_EQ(tracer::LightColourName(239, 11, 10), "red");
    EXPECT_EQ(tracer::LightColourName(1, 2, 3), "others");
    // Values that match no listed colour, including -1s, are named "others". The round trip below
    // needs each listed colour's exact RGB.
    EXPECT_EQ(tracer::LightColourName(-1, -1, -1), "others");
    // The eight colours the screen shows, both ways.
    const struct {
        const char* name;
        std::array<int, 3> rgb;
    } colours[] = {
        {"white", {255, 255, 255}},    {"red", {239, 11, 10}},          {"yellow", {234, 254, 52}},
        {"blue", {58, 41, 227}},       {"green", {40, 86, 7}},          {"light_green", {53, 223, 23}},
        {"light_blue", {1, 252, 230}}, {"purple", {195, 2, 222}},
    };
    for (const auto& c : colours) {
        EXPECT_EQ(tracer::LightColourRGB(c.name), c.rgb) << c.name;
        EXPECT_EQ(tracer::LightColourName(c.rgb[0], c.rgb[1], c.rgb[2]), c.name);
    }
    // "others" has no colour of its own and maps back to -1 for each channel.
    EXPECT_EQ(tracer::LightColourRGB("others"), (std::array<int, 3>{-1, -1, -1}));
}

TEST(TracerFlow, ResetStartsANewAttempt) {
    Handle handle;
    tracer::LivenessTracker& t = handle.tracker();
    Frame frame(2, 1000);
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    // The reset moves these current keys into earlierKeys. It also clears the stage list, history
    // and reference rectangle, and resets the liveness part.
    t.currentKeys = {1.5f, 2.5f};
    resetLivenessTarget(handle.h);
    EXPECT_EQ(t.resetCount, 1);
    EXPECT_TRUE(t.stageList.empty());
    EXPECT_TRUE(t.history.empty());
    EXPECT_EQ(t.reference, cv::Rect());
    EXPECT_EQ(t.earlierKeys, (std::vector<float>{1.5f, 2.5f}));
    EXPECT_TRUE(t.currentKeys.empty());
    EXPECT_EQ(handle.parts.liveness->resets, 1);
    // The same stage is entered again after the reset.
    ASSERT_EQ(track(handle.h, frame, 0x24).rc, 0);
    // Because the stage list was emptied, stage 2 starts again in the liveness part.
    EXPECT_EQ(handle.parts.liveness->stagesStarted, (std::vector<int>{2, 2}));
}

}  // namespace
}  // namespace tracer_test
