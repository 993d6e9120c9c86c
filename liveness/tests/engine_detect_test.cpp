// Face detection and quality of the liveness engine, over scripted
// detectors and analysers.

#include <climits>
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine_fakes.h"

using namespace engine_test;

namespace {

// Detects the given faces whatever the image (at most the capacity).
std::function<int(const cv::Mat&, int, std::vector<cv::Rect>&)> Finds(std::vector<cv::Rect> faces) {
    // The list is captured by value, so every call hands out the same faces whatever the image.
    // Cutting to the capacity mimics a detector asked for at most that many: three faces with
    // capacity 2 yield the first two in list order. Returning 0 reports success.
    return [faces](const cv::Mat&, int capacity, std::vector<cv::Rect>& out) {
        out = faces;
        if (static_cast<int>(out.size()) > capacity) out.resize(static_cast<size_t>(capacity));
        return 0;
    };
}

// The option masks the named analyser was asked for, in order.
std::vector<std::string> Options(FakeScript& s, const std::string& role) {
    std::vector<std::string> out;
    // Calls returns the recorded calls that begin with the prefix. The trailing space stops one
    // role from matching another whose name only starts with it.
    for (const std::string& c : s.Calls("analyser." + role + " ")) {
        // The mask is the second word of a recorded call, so start lands just after the first
        // space and the substring runs to the next space. If the mask were the last word, find
        // would give npos and substr would take the rest.
        const size_t start = c.find(' ') + 1;
        out.push_back(c.substr(start, c.find(' ', start) - start));
    }
    return out;
}

// Gathers everything DoDetection writes back, so one frame's result can be inspected at once. code
// and count start at 0 before the call.
struct Detection {
    int code = 0;
    int count = 0;
    std::vector<cv::Rect> faces;
    std::vector<int> ids;
    std::vector<FaceQualityRecord> quality;
};

// Runs one frame with the engine's current parameters. previous is passed by reference, so the
// faces one frame leaves there seed the next call; this is how the regional-search tests carry
// state across frames. An empty depth Mat is passed when no depth is given.
Detection Detect(CLivenessEngine& engine, std::vector<cv::Rect>& previous, const cv::Mat& colour,
                 const cv::Mat& depth = cv::Mat()) {
    Detection d;
    d.code = engine.DoDetection(&d.count, d.faces, previous, d.ids, d.quality, colour, depth, engine.Param());
    return d;
}

// The pixel values do not matter because every detector and analyser is scripted. The three
// channels do matter: a single-channel image takes a different path in DetectFaceAlone, where
// confidence is not judged.
const cv::Mat kColour(480, 640, CV_8UC3, cv::Scalar(90, 110, 130));

}  // namespace

TEST(DetectFaceAlone, DetectsAndDropsUnlikelyFaces) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    // Logging is switched on and pointed into the rig's directory, so the faces rejected below can
    // be read back from param_info.txt.
    config.Set("save_log", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    const std::vector<cv::Rect> three = {{10, 10, 90, 90}, {200, 20, 80, 80}, {400, 30, 70, 70}};
    s.detect["alone"] = Finds(three);
    s.analyse = [](const std::string&, const cv::Rect& f, int) {
        FaceAnalysis a;
        // Only the face at x=200 reaches 0.5; the others get 0.1 and 0.15. So the confidence
        // threshold set by FullConfig must lie between 0.15 and 0.5 for exactly one face to
        // survive.
        a.confidence = f.x == 10 ? 0.1f : f.x == 200 ? 0.5f : 0.15f;
        return a;
    };
    // count goes in as the room in rects and comes out as the number of faces written. Four slots
    // are more than the three faces offered, so nothing is cut for room here.
    DetectFaceRect rects[4] = {};
    int count = 4;
    ASSERT_EQ(rig.engine->DetectFaceAlone(&count, rects, kColour), LIVENESS_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].x, 200);
    EXPECT_EQ(rects[0].width, 80);
    // Each face dropped for confidence leaves a line with its number and confidence. The trailing
    // newline in each pattern makes the confidence match exactly, so 0.1 cannot also match 0.15.
    const std::string log = rig.Read("logs/param_info.txt");
    EXPECT_NE(log.find("conf fail: *face_number:2 conf:0.1\n"), std::string::npos);
    EXPECT_NE(log.find("conf fail: *face_number:1 conf:0.15\n"), std::string::npos);

    // A grey image is not judged by confidence; the room limits the faces.
    count = 2;
    // With room for two, the script cuts the three faces to x=10 and x=200 and neither is dropped,
    // so the second slot holds x=200.
    ASSERT_EQ(rig.engine->DetectFaceAlone(&count, rects, cv::Mat(480, 640, CV_8UC1, cv::Scalar(80))), LIVENESS_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(rects[1].x, 200);

    // Zero room and a null output array are both refused as argument errors.
    count = 0;
    EXPECT_EQ(rig.engine->DetectFaceAlone(&count, rects, kColour), LIVENESS_ERR_ARGUMENT);
    count = 1;
    EXPECT_EQ(rig.engine->DetectFaceAlone(&count, nullptr, kColour), LIVENESS_ERR_ARGUMENT);
    // A non-zero detector return is treated as failure. The engine reports LIVENESS_ERR_DETECTION
    // and sets count to -1 instead of leaving the room value of 3.
    s.detect["alone"] = [](const cv::Mat&, int, std::vector<cv::Rect>&) { return 20308; };
    count = 3;
    EXPECT_EQ(rig.engine->DetectFaceAlone(&count, rects, kColour), LIVENESS_ERR_DETECTION);
    EXPECT_EQ(count, -1);

    // Room for more faces than any search is given fails the search
    // before the detector is asked to make it.
    s.detect["alone"] = Finds(three);
    // Calls are cleared first, so the emptiness check below sees only this attempt. With INT_MAX
    // room the expected result is again -1 and a detection error.
    rig.script->ClearCalls();
    count = INT_MAX;
    EXPECT_EQ(rig.engine->DetectFaceAlone(&count, rects, kColour), LIVENESS_ERR_DETECTION);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(s.Calls("detector.detect alone").empty());
}

TEST(DoDetection, RegionalSearchRunsBetweenGlobalOnes) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    s.detect["colour"] = Finds({{100, 100, 120, 120}});
    // frame is shared by reference with the script, so the regional lambda can tell which frame it
    // is serving.
    int frame = 0;
    s.detect_in_rects = [&frame](const std::string&, const cv::Mat&, const std::vector<cv::Rect>& seeds,
                                 std::vector<cv::Rect>& out) {
        // Returning the seeds unchanged means the regional search finds the face exactly where the
        // previous frame left it.
        out = frame == 3 ? std::vector<cv::Rect>() : seeds;  // the face is lost on frame 3
        return 0;
    };
    std::vector<cv::Rect> previous;
    std::string kinds;
    for (frame = 0; frame < 12; ++frame) {
        // Clearing per frame lets each letter describe only that frame's search.
        s.ClearCalls();
        const Detection d = Detect(*rig.engine, previous, kColour);
        // Frame 3's empty regional result is the only no-face frame. Streaming frame into the
        // message names the failing frame.
        EXPECT_EQ(d.code, frame == 3 ? LIVENESS_ERR_NO_FACE : LIVENESS_OK) << frame;
        // G means the whole-image detector ran, R means only the regional one did, and - means
        // neither. While the face is held, one global search is followed by four regional ones
        // (frames 4 to 9 read GRRRRG). Frame 3's loss ends the first run after three.
        kinds += !s.Calls("detector.detect colour").empty() ? 'G' : !s.Calls("detector.rects colour").empty() ? 'R' : '-';
    }
    // A lost face starts the count again: the next frame searches everything.
    EXPECT_EQ(kinds, "GRRRGRRRRGRR");
}

TEST(DoDetection, SettingsThatAlwaysSearchTheWholeImage) {
    struct Case {
        const char* name;
        int mode;
        std::function<void(DetectorParam&)> change;
        bool regional;
    } cases[] = {
        {"defaults, mode 2", 2, [](DetectorParam&) {}, true},
        {"detection only", 0, [](DetectorParam&) {}, false},
        {"perform_level 6", 2, [](DetectorParam& p) { p.perform_level = 6; }, false},
        {"two faces wanted", 2, [](DetectorParam& p) { p.max_face_num_perImg = 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ASSERT_EQ(rig.Init(FullConfig(), c.mode), LIVENESS_OK);
        // Parameters are read, changed by the case and written back before any detection, so the
        // change holds from the first frame.
        DetectorParam p = rig.engine->Param();
        c.change(p);
        ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
        rig.script->detect["colour"] = Finds({{100, 100, 120, 120}});
        std::vector<cv::Rect> previous;
        // The first frame makes a face known and the calls are then cleared, so only the second
        // frame is counted. Under mode 2 with defaults that frame searches regionally. Mode 0,
        // perform_level 6, or two faces per image keep every frame global.
        ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
        rig.script->ClearCalls();
        ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
        EXPECT_EQ(rig.script->Calls("detector.rects colour").size(), c.regional ? 1u : 0u);
    }
}

TEST(DoDetection, ChoosesTheNearestFaceByDepth) {
    // Depth: a wall at 2000, the left face region at 800, the right one at 600.
    cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(2000));
    // The two boxes get distinct depths against a 2000 wall, so a face reading one of them is
    // known to be at 800 or 600.
    depth(cv::Rect(50, 100, 150, 150)).setTo(800);
    depth(cv::Rect(400, 100, 150, 150)).setTo(600);
    // Worked cases follow. Widths 100 and 120 give a ratio of 1.2, under 1.3, so depth decides and
    // 600 beats 800 on either side. Widths 140 and 100 give 1.4, so the wider face wins at 800. A
    // face read as 9999 loses to a 110-wide face measured at 800, even though it is wider at 120.
    struct Case {
        const char* name;
        std::vector<cv::Rect> faces;
        cv::Mat depth;
        int winner_x;
    } cases[] = {
        // Neither is 1.3 times the other: the nearer one wins.
        {"measured", {{50, 100, 100, 100}, {400, 100, 120, 120}}, depth, 400},
        {"measured, nearer on the left", {{400, 100, 100, 100}, {50, 100, 120, 120}}, depth, 400},
        // Much wider wins without measuring, even when farther.
        {"much wider", {{50, 100, 140, 140}, {400, 100, 100, 100}}, depth, 50},
        // A face whose mapped box leaves the depth image counts as 9999 and
        // loses to a measured one.
        {"outside the depth image", {{300, 400, 120, 120}, {50, 100, 110, 110}}, depth, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        // Every case runs with distance_detect on in the structured mode, where the depth image
        // passed to Detect is used.
        config.Set("distance_detect", 1);
        ASSERT_EQ(rig.Init(config, LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
        rig.script->detect["colour"] = Finds(c.faces);
        std::vector<cv::Rect> previous;
        const Detection d = Detect(*rig.engine, previous, kColour, c.depth);
        ASSERT_EQ(d.code, LIVENESS_OK);
        // Only one face comes back although two were found; the loser is dropped.
        ASSERT_EQ(d.faces.size(), 1u);
        EXPECT_EQ(d.faces[0].x, c.winner_x);
        // Two faces are asked for so that the nearer one can be chosen.
        EXPECT_EQ(rig.script->Calls("detector.detect colour").at(0).substr(0, 25), "detector.detect colour 2 ");
    }
}

TEST(DoDetection, FiltersFacesAndNamesThem) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    DetectorParam p = rig.engine->Param();
    p.max_face_num_perImg = 6;
    p.min_face_size = 30;
    p.max_face_size = 100;
    // The region of interest spans x=100 to 500 over the full height, and a face must lie wholly
    // inside it. So x=450 with width 70, which ends at 520, is dropped, and so is x=20.
    p.roi_x = 100;
    p.roi_y = 0;
    p.roi_width = 400;
    p.roi_height = 480;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    s.detect["colour"] = Finds({
        {150, 50, 60, 60},   // bright, unlikely: removed
        {200, 50, 90, 90},   // dark and unlikely: kept
        {20, 50, 95, 95},    // left of the region: removed
        {300, 50, 80, 80},   // kept
        {450, 50, 70, 70},   // reaches past the region: removed
        {350, 200, 50, 50},  // kept
    });
    s.analyse = [](const std::string&, const cv::Rect& f, int) {
        FaceAnalysis a;
        // Faces at x=150 and x=200 are both unlikely (0.1 and 0.05), but only x=200 is dark at
        // brightness 0.1. That one is kept, so a dark face is spared the confidence filter.
        a.confidence = f.x == 150 ? 0.1f : f.x == 200 ? 0.05f : 0.9f;
        a.brightness = f.x == 200 ? 0.1f : 0.6f;
        return a;
    };
    std::vector<cv::Rect> previous;
    Detection d = Detect(*rig.engine, previous, kColour);
    ASSERT_EQ(d.code, LIVENESS_OK);
    // Sorted by width, widest first, then filtered.
    ASSERT_EQ(d.count, 3);
    // The survivors come out widest first (90, 80, 50) whatever order the detector gave them in.
    EXPECT_EQ(d.faces, (std::vector<cv::Rect>{{200, 50, 90, 90}, {300, 50, 80, 80}, {350, 200, 50, 50}}));
    // The three kept faces are numbered 100, 101 and 102 in output order.
    EXPECT_EQ(d.ids, (std::vector<int>{100, 101, 102}));
    ASSERT_EQ(d.quality.size(), 3u);
    // Each quality record carries the readings for its face, matched by position after sorting.
    EXPECT_FLOAT_EQ(d.quality[0].confidence, 0.05f);
    EXPECT_FLOAT_EQ(d.quality[0].brightness, 0.1f);
    EXPECT_FLOAT_EQ(d.quality[1].confidence, 0.9f);
    EXPECT_EQ(d.quality[1].yaw, 0.0f);  // new records are zeroed
    // The previous faces are those found, before the filters.
    EXPECT_EQ(previous.size(), 6u);
    // Exactly one brightness analyser call is recorded for the whole frame of six faces, with that
    // mask.
    EXPECT_EQ(Options(s, "brightness"), (std::vector<std::string>{"0x480"}));

    // perform_level 4 names no face and does not track.
    p.perform_level = 4;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    s.ClearCalls();
    d = Detect(*rig.engine, previous, kColour);
    // At perform_level 4 every face gets id -1, and no call whose name starts with tracker. is
    // recorded.
    EXPECT_EQ(d.ids, (std::vector<int>{-1, -1, -1}));
    EXPECT_TRUE(s.Calls("tracker.").empty());

    // Every face filtered out: no face, and the next search is global.
    s.analyse = [](const std::string&, const cv::Rect&, int) {
        FaceAnalysis a;
        a.brightness = 0.9f;
        return a;
    };
    d = Detect(*rig.engine, previous, kColour);
    EXPECT_EQ(d.code, LIVENESS_ERR_NO_FACE);
    EXPECT_EQ(d.count, 0);
    // previous is emptied even though six faces were found this frame, so nothing is left to seed
    // a regional search.
    EXPECT_TRUE(previous.empty());
    EXPECT_EQ(rig.engine->DetectionFrameCounter(), 0);
}

TEST(DoDetection, FailuresStartAgain) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    s.detect["colour"] = Finds({{100, 100, 120, 120}});
    std::vector<cv::Rect> previous;
    ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
    ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
    // Each successful frame adds one to the counter, so two frames leave it at 2.
    EXPECT_EQ(rig.engine->DetectionFrameCounter(), 2);

    // A tracker failure turns the frame into a detection error and resets the counter to 0.
    s.track_ok = false;
    EXPECT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_ERR_DETECTION);
    EXPECT_EQ(rig.engine->DetectionFrameCounter(), 0);

    s.track_ok = true;
    // After this success the counter is 1, so the next frame takes the regional path and meets the
    // failing regional detector.
    ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
    s.detect_in_rects = [](const std::string&, const cv::Mat&, const std::vector<cv::Rect>&, std::vector<cv::Rect>&) {
        return 20311;
    };
    const Detection d = Detect(*rig.engine, previous, kColour);
    EXPECT_EQ(d.code, LIVENESS_ERR_DETECTION);
    // A failed regional search clears both the output faces and previous, so the following frame
    // starts from a whole-image search.
    EXPECT_TRUE(d.faces.empty());
    EXPECT_TRUE(previous.empty());
    EXPECT_EQ(rig.engine->DetectionFrameCounter(), 0);
}

TEST(DoDetectionIr, SearchFollowsThePerformanceLevel) {
    struct Case {
        const char* name;
        int mode;
        int perform_level;
        cv::Size ir;
        const char* call;  // the infrared detector's call
        cv::Rect face;     // the infrared face found
    } cases[] = {
        {"global", 2, 5, {640, 480}, "detector.detect ir 1 640x480", {20, 30, 90, 90}},
        // Around the colour face (200, 150, 100, 100): a window twice its
        // size, from (150, 100); the face is moved back by its offset.
        {"adapted", 2, 3, {640, 480}, "detector.detect ir 1 200x200", {170, 130, 90, 90}},
        // An infrared frame 160 narrower: the face moves 80 to the left first.
        {"adapted, narrower infrared", 2, 3, {480, 480}, "detector.detect ir 1 200x200", {90, 130, 90, 90}},
        {"regional", 3, 3, {480, 480}, "detector.rects ir 1 120,150,100,100", {120, 150, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        // perform_level 5 searches the whole infrared frame. Level 3 searches a window around the
        // colour face in mode 2, or the colour face's own box in mode 3.
        ASSERT_EQ(rig.Init(FullConfig(), c.mode), LIVENESS_OK);
        DetectorParam p = rig.engine->Param();
        p.perform_level = c.perform_level;
        ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
        FakeScript& s = *rig.script;
        s.detect["colour"] = Finds({{200, 150, 100, 100}});
        s.detect["ir"] = Finds({{20, 30, 90, 90}});
        std::vector<cv::Rect> previous;
        // A colour frame runs first, so previous holds the colour face (200, 150, 100, 100) that
        // the infrared search is placed by.
        ASSERT_EQ(Detect(*rig.engine, previous, kColour).code, LIVENESS_OK);
        // Clearing here leaves only the infrared search in the record, and it must be exactly one
        // detector call.
        s.ClearCalls();
        int count = 0;
        std::vector<cv::Rect> faces;
        std::vector<FaceQualityRecord> quality;
        std::vector<int> ids;
        const cv::Mat ir(c.ir, CV_8UC1, cv::Scalar(100));
        ASSERT_EQ(rig.engine->DoDetectionIr(&count, faces, quality, ids, previous, ir, rig.engine->Param()),
                  LIVENESS_OK);
        const auto calls = s.Calls("detector.");
        ASSERT_EQ(calls.size(), 1u);
        // In the regional case the seed is the colour face moved 80 left for the 480-wide frame,
        // (120, 150, 100, 100), and the face returned is that seed.
        EXPECT_EQ(calls[0], c.call);
        // In the narrower adapted case the colour face moves from x=200 to 120, so the window
        // starts at (70, 100). The found (20, 30) becomes (90, 130).
        EXPECT_EQ(faces, std::vector<cv::Rect>{c.face});
        // The single infrared face gets id 0.
        EXPECT_EQ(ids, (std::vector<int>{0}));
    }
}

TEST(DoDetectionIr, MeasuresAndDropsUnlikelyInfraredFaces) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    FakeScript& s = *rig.script;
    DetectorParam p = rig.engine->Param();
    // Two faces per image lets both infrared detections reach the analysers.
    p.max_face_num_perImg = 2;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    s.detect["ir"] = Finds({{10, 10, 80, 80}, {200, 10, 80, 80}});
    s.analyse = [](const std::string&, const cv::Rect& f, int) {
        FaceAnalysis a;
        a.brightness = f.x == 10 ? 0.4f : 0.5f;
        // x=10 at confidence 0.1 is dropped. x=200 at 0.8 is kept, with its own brightness and
        // confidence in its record.
        a.confidence = f.x == 10 ? 0.1f : 0.8f;
        return a;
    };
    int count = 0;
    std::vector<cv::Rect> faces;
    std::vector<FaceQualityRecord> quality;
    std::vector<int> ids;
    const cv::Mat ir(480, 640, CV_8UC1, cv::Scalar(100));
    // Only the infrared detections decide the output here: the kept face comes back at the
    // position the detector reported, unshifted.
    ASSERT_EQ(rig.engine->DoDetectionIr(&count, faces, quality, ids, {{0, 0, 50, 50}}, ir, rig.engine->Param()),
              LIVENESS_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(faces, (std::vector<cv::Rect>{{200, 10, 80, 80}}));
    EXPECT_FLOAT_EQ(quality.at(0).brightness, 0.5f);
    EXPECT_FLOAT_EQ(quality.at(0).confidence, 0.8f);
    // The brightness analyser is called twice per face, with two different masks, in the same
    // order for both faces.
    EXPECT_EQ(Options(s, "brightness"), (std::vector<std::string>{"0x400", "0x80", "0x400", "0x80"}));

    // Without colour faces nothing runs; without the switch nothing at all.
    s.ClearCalls();
    EXPECT_EQ(rig.engine->DoDetectionIr(&count, faces, quality, ids, {}, ir, rig.engine->Param()),
              LIVENESS_ERR_NO_FACE);
    // With an empty colour list, no detector call is recorded at all.
    EXPECT_TRUE(s.Calls("detector.").empty());
    ConfigFile config = FullConfig();
    config.Set("open_ir_face_detector", 0);
    // The same rig is initialised again with the infrared detector switched off, and DoDetectionIr
    // then reports a handle error.
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    EXPECT_EQ(rig.engine->DoDetectionIr(&count, faces, quality, ids, {{0, 0, 50, 50}}, ir, rig.engine->Param()),
              LIVENESS_ERR_HANDLE);
}

TEST(GetQuality4Liveness, EachCheckInTurn) {
    FaceAnalysis good;
    good.confidence = 0.9f;
    good.motion_blur = 0.9f;
    good.clarity = 0.9f;
    good.brightness = 0.5f;
    good.procedure_mask = 0.1f;
    good.blackframe_glasses = 0.1f;
    good.sunglasses = 0.1f;
    // Every facial occlusion region is set low, so none trips the per-region check.
    for (float& f : good.facial_occlusion) f = 0.1f;
    good.occlusion = 0.1f;
    good.mouth_open = 0.1f;
    good.left_eye_open = good.right_eye_open = 0.9f;
    good.skin = 0.8f;
    good.age = 30;
    good.gender = 0.7f;
    good.emotion = 2;
    good.hat = 0.2f;
    // Each case changes the parameters and the analysed face, gives the face width at scale 2, and
    // lists the expected code and the masks passed to the quality analyser in order. The mask
    // order shows which checks ran and where they stopped.
    struct Case {
        const char* name;
        std::function<void(DetectorParam&)> param;
        std::function<void(FaceAnalysis&)> face;
        int width;
        int code;
        const char* options;  // the quality analyser's calls
        std::function<void(const FaceQualityRecord&)> check;
    };
    const auto none = [](DetectorParam&) {};
    const auto as_is = [](FaceAnalysis&) {};
    const auto unchecked = [](const FaceQualityRecord&) {};
    // A failing check ends the sequence: low confidence stops after 0x80, motion blur after
    // 0x100000. The record's clarity holds the motion-blur reading (0.5, or 0.7 when clarity 0.35
    // passes), except when clarity 0.25 fails, when it holds 0.25. Width 30 is too far and 401 too
    // close, and neither reaches the analyser.
    const std::vector<Case> cases = {
        {"a good face", none, as_is, 100, QUALITY_PASSED, "0x80 0x100000 0x200 0x800",
         [](const FaceQualityRecord& q) {
             EXPECT_FLOAT_EQ(q.confidence, 0.9f);
             EXPECT_FLOAT_EQ(q.clarity, 0.9f);
             // skin stays -1 when no skin threshold is set; it is read only when asked for, with
             // mask 0x1000.
             EXPECT_EQ(q.skin, -1.0f);
         }},
        {"too small", none, as_is, 30, QUALITY_TOO_FAR, "",
         [](const FaceQualityRecord& q) {
             // The record is read as 23 consecutive floats from depth_quality. A face rejected for
             // size before any analysis keeps all of them, and age, at -1.
             const float* f = &q.depth_quality;
             for (int i = 0; i < 23; ++i) EXPECT_EQ(f[i], -1.0f) << i;
             EXPECT_EQ(q.age, -1);
         }},
        {"too large", none, as_is, 401, QUALITY_TOO_CLOSE, "", unchecked},
        {"procedure mask before the confidence", [](DetectorParam& p) { p.proceduremask = 0.5f; },
         [](FaceAnalysis& a) { a.procedure_mask = 0.8f; }, 100, QUALITY_MASK, "0x40",
         [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.procedure_mask, 0.8f); }},
        {"low confidence ends the checks", none, [](FaceAnalysis& a) { a.confidence = 0.2f; }, 100,
         QUALITY_LOW_CONFIDENCE, "0x80", unchecked},
        {"motion blur", none, [](FaceAnalysis& a) { a.motion_blur = 0.5f; }, 100, QUALITY_NOT_SHARP, "0x80 0x100000",
         [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.clarity, 0.5f); }},
        {"clarity below 0.3", none, [](FaceAnalysis& a) { a.motion_blur = 0.7f; a.clarity = 0.25f; }, 100,
         QUALITY_NOT_SHARP, "0x80 0x100000 0x200", [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.clarity, 0.25f); }},
        {"clarity 0.35 is enough", none, [](FaceAnalysis& a) { a.motion_blur = 0.7f; a.clarity = 0.35f; }, 100,
         QUALITY_PASSED, "0x80 0x100000 0x200 0x800",
         [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.clarity, 0.7f); }},
        {"too dark", [](DetectorParam& p) { p.low_brightness_threshold = 0.3f; },
         [](FaceAnalysis& a) { a.brightness = 0.2f; }, 100, QUALITY_TOO_DARK, "0x80 0x100000 0x200 0x400", unchecked},
        {"too bright", [](DetectorParam& p) { p.high_brightness_threshold = 0.8f; },
         [](FaceAnalysis& a) { a.brightness = 0.9f; }, 100, QUALITY_TOO_BRIGHT, "0x80 0x100000 0x200 0x400",
         unchecked},
        {"yaw out of range", none, [](FaceAnalysis& a) { a.yaw = 40; }, 100, QUALITY_POSE, "0x80 0x100000 0x200 0x800",
         unchecked},
        {"roll's sign is reversed", none, [](FaceAnalysis& a) { a.roll = 40; }, 100, QUALITY_POSE,
         "0x80 0x100000 0x200 0x800", [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.roll, -40.0f); }},
        {"mask with the confidence check off",
         [](DetectorParam& p) {
             // A confidence of -1 switches the confidence check off. No 0x80 call is made, and the
             // mask check moves to the end of the sequence.
             p.confidence = -1;
             p.proceduremask = 0.5f;
         },
         [](FaceAnalysis& a) { a.procedure_mask = 0.8f; }, 100, QUALITY_MASK, "0x100000 0x200 0x800 0x40", unchecked},
        {"glasses and sunglasses: the second stands",
         [](DetectorParam& p) { p.blackspec = p.sunglass = 0.5f; },
         [](FaceAnalysis& a) { a.blackframe_glasses = a.sunglasses = 0.8f; }, 100, QUALITY_SUNGLASSES,
         "0x80 0x100000 0x200 0x800 0x2", unchecked},
        {"glasses", [](DetectorParam& p) { p.blackspec = 0.5f; }, [](FaceAnalysis& a) { a.blackframe_glasses = 0.8f; },
         100, QUALITY_GLASSES, "0x80 0x100000 0x200 0x800 0x2",
         [](const FaceQualityRecord& q) { EXPECT_EQ(q.sunglasses, -1.0f); }},
        {"facial occlusion", [](DetectorParam& p) { p.facial_occlusion = 0.5f; },
         [](FaceAnalysis& a) { a.facial_occlusion[2] = 0.6f; }, 100, QUALITY_OCCLUDED,
         "0x80 0x100000 0x200 0x800 0x10000",
         [](const FaceQualityRecord& q) {
             // One region above the threshold is enough: region 2 reads 0.6 against 0.5. unused_17
             // stays -1.
             EXPECT_FLOAT_EQ(q.facial_occlusion[2], 0.6f);
             EXPECT_EQ(q.unused_17, -1.0f);
         }},
        {"occlusion", [](DetectorParam& p) { p.occlusion = 0.5f; }, [](FaceAnalysis& a) { a.occlusion = 0.6f; }, 100,
         QUALITY_OCCLUDED, "0x80 0x100000 0x200 0x800 0x100", unchecked},
        {"mouth open", [](DetectorParam& p) { p.mouthopen = 0.5f; }, [](FaceAnalysis& a) { a.mouth_open = 0.7f; }, 100,
         QUALITY_MOUTH_OPEN, "0x80 0x100000 0x200 0x800 0x4000", unchecked},
        {"one eye closed", [](DetectorParam& p) { p.eyeopen = 0.5f; }, [](FaceAnalysis& a) { a.right_eye_open = 0.3f; },
         100, QUALITY_EYES_CLOSED, "0x80 0x100000 0x200 0x800 0x2000", unchecked},
        // The eyes lie 0.4 face widths apart: 40 pixels, 80 at scale 2.
        {"pupil distance enough", [](DetectorParam& p) { p.pupil_distance = 50; }, as_is, 100, QUALITY_PASSED,
         "0x80 0x100000 0x200 0x800", [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.pupil_distance, 80.0f); }},
        {"pupil distance too small", [](DetectorParam& p) { p.pupil_distance = 100; }, as_is, 100,
         QUALITY_PUPIL_DISTANCE, "0x80 0x100000 0x200 0x800", unchecked},
        // The pupil distance is checked even after a failure; its code stands.
        {"pupil distance after a failure", [](DetectorParam& p) { p.pupil_distance = 100; },
         [](FaceAnalysis& a) { a.confidence = 0.1f; }, 100, QUALITY_PUPIL_DISTANCE, "0x80", unchecked},
        {"skin is measured, not judged", [](DetectorParam& p) { p.skinscore = 0.9f; }, as_is, 100, QUALITY_PASSED,
         "0x80 0x100000 0x200 0x800 0x1000", [](const FaceQualityRecord& q) { EXPECT_FLOAT_EQ(q.skin, 0.8f); }},
        {"attributes in one call, never race",
         [](DetectorParam& p) {
             // Age, gender, emotion and hat are read in a single 0x1d call, and race stays -1.
             p.age = p.gender = p.emotion = 1;
             p.hat = 0.5f;
         },
         as_is, 100, QUALITY_PASSED, "0x80 0x100000 0x200 0x800 0x1d",
         [](const FaceQualityRecord& q) {
             EXPECT_EQ(q.age, 30);
             EXPECT_FLOAT_EQ(q.gender, 0.7f);
             EXPECT_EQ(q.emotion, 2);
             EXPECT_FLOAT_EQ(q.hat, 0.2f);
             EXPECT_EQ(q.race, -1);
         }},
        {"quality off: passed unmeasured", [](DetectorParam& p) { p.open_quality = 0; }, as_is, 10, QUALITY_PASSED, "",
         unchecked},
    };
    // Glasses and sunglasses share one 0x2 call. When both pass 0.5, the sunglasses code replaces
    // the glasses code, and sunglasses stays -1 when only glasses are asked for. Roll is stored
    // with its sign reversed. Skin 0.8 under a 0.9 threshold is recorded without failing. With
    // open_quality 0, width 10 passes with no calls, so size is not checked either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
        DetectorParam p = rig.engine->Param();
        c.param(p);
        ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
        FaceAnalysis face = good;
        c.face(face);
        // The analyser returns the same reading whatever the call, so each case's outcome depends
        // only on the masks asked for and the thresholds.
        rig.script->analyse = [face](const std::string&, const cv::Rect&, int) { return face; };
        rig.script->ClearCalls();
        std::vector<FaceQualityRecord> quality;
        std::vector<int> codes;
        // The face is a square at (50, 50). Scale 2 doubles the pupil distance: 0.4 of width 100
        // is 40, giving 80.
        ASSERT_EQ(rig.engine->GetQuality4Liveness({{50, 50, c.width, c.width}}, {}, quality, codes, 2.0f, kColour,
                                                  rig.engine->Param()),
                  LIVENESS_OK);
        // One code is written per face.
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.code);
        std::string options;
        // The masks are joined with single spaces so the whole sequence compares as one string; an
        // empty string means the quality analyser was never called.
        for (const std::string& o : Options(*rig.script, "quality")) options += (options.empty() ? "" : " ") + o;
        EXPECT_EQ(options, c.options);
        c.check(quality[0]);
    }
}

TEST(GetQuality4Liveness, DepthNeedsMeasurementsOfFailedFaces) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("distance_detect", 1);
    // Mode 3 with distance_detect on is the depth setting these checks run in.
    ASSERT_EQ(rig.Init(config, 3), LIVENESS_OK);
    DetectorParam p = rig.engine->Param();
    p.mouthopen = 0.5f;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    rig.script->analyse = [](const std::string&, const cv::Rect&, int) {
        FaceAnalysis a;
        a.confidence = 0.1f;  // fails first
        a.mouth_open = 0.7f;
        a.occlusion = 0.2f;
        a.left_eye_open = a.right_eye_open = 0.6f;
        return a;
    };
    std::vector<FaceQualityRecord> quality;
    std::vector<int> codes;
    ASSERT_EQ(
        rig.engine->GetQuality4Liveness({{50, 50, 100, 100}}, {}, quality, codes, 1.0f, kColour, rig.engine->Param()),
        LIVENESS_OK);
    // Here the checks go on past the low confidence, and the later mouth-open failure replaces its
    // code, so the occlusion and eye readings are recorded too.
    EXPECT_EQ(codes[0], QUALITY_MOUTH_OPEN);
    EXPECT_FLOAT_EQ(quality[0].occlusion, 0.2f);
    EXPECT_FLOAT_EQ(quality[0].left_eye_open, 0.6f);

    ConfigFile off = FullConfig();
    off.Set("open_quality_detector", 0);
    // Re-initialised with the quality detector off, the call reports a handle error but still
    // fills one QUALITY_NOT_EVALUATED code per face.
    ASSERT_EQ(rig.Init(off, 2), LIVENESS_OK);
    EXPECT_EQ(
        rig.engine->GetQuality4Liveness({{50, 50, 100, 100}}, {}, quality, codes, 1.0f, kColour, rig.engine->Param()),
        LIVENESS_ERR_HANDLE);
    EXPECT_EQ(codes, (std::vector<int>{QUALITY_NOT_EVALUATED}));
}

TEST(DoQualityDepth, ScoresFromTheRecordAndTheDepth) {
    // The face box (100, 100, 100, 100) at the given distance; the first
    // `holes` rows hold no depth.
    const auto scene = [](int distance, int holes) {
        cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(2500));
        depth(cv::Rect(100, 100, 100, 100)).setTo(distance);
        // Zeroed rows lower the integrity. Ten empty rows of a 100-row box give 0.9, and forty
        // give 0.6.
        if (holes) depth(cv::Rect(100, 100, 100, holes)).setTo(0);
        return depth;
    };
    FaceQualityRecord frontal = InitQualityRecord();
    frontal.pitch = 6;
    frontal.yaw = -3;
    frontal.roll = 0;
    frontal.left_eye_open = 0.8f;
    frontal.right_eye_open = 0.9f;
    frontal.mouth_open = 0.2f;
    frontal.clarity = 0.81f;
    frontal.occlusion = 0.1f;
    FaceQualityRecord turned = frontal;
    turned.pitch = turned.yaw = turned.roll = 20;
    turned.left_eye_open = 0.4f;
    turned.mouth_open = 0.6f;
    turned.clarity = 0.5f;
    turned.occlusion = 0.5f;
    // 0.125 x (0.936 + 0.992 + 1 + 0.8^4 + 0.8^3 + 0.9 + sqrt(0.5) + 0.81)
    const float frontal_score = 0.125f * (0.936f + 0.992f + 1.0f + 0.4096f + 0.512f + 0.9f + std::sqrt(0.5f) + 0.81f);
    struct Case {
        const char* name;
        FaceQualityRecord record;
        int code_in;
        cv::Mat depth;
        float integrity_3d;
        bool distance_detect;
        int code;
        float integrity, distance, score;
    } cases[] = {
        {"frontal, score below the integrity", frontal, QUALITY_PASSED, scene(800, 10), -1, true, QUALITY_PASSED, 0.9f,
         800, frontal_score},
        {"frontal, integrity below the score", frontal, QUALITY_PASSED, scene(800, 40), -1, true, QUALITY_PASSED, 0.6f,
         800, 0.6f},
        {"turned away: every term negative", turned, QUALITY_PASSED, scene(800, 0), -1, true, QUALITY_PASSED, 1.0f,
         800, 0.0f},
        {"too close", frontal, QUALITY_PASSED, scene(250, 0), -1, true, QUALITY_TOO_CLOSE, 1.0f, 250, -1},
        {"no depth at all", frontal, QUALITY_PASSED, scene(0, 0), -1, true, QUALITY_PASSED, 0.0f, 9999, 0.0f},
        {"integrity too low", frontal, QUALITY_PASSED, scene(800, 10), 0.95f, false, QUALITY_DEPTH_INTEGRITY, 0.9f,
         -1, -1},
        {"integrity enough, no score without distance_detect", frontal, QUALITY_PASSED, scene(800, 10), 0.8f, false,
         QUALITY_PASSED, 0.9f, 800, -1},
        {"an earlier failure keeps its code", frontal, QUALITY_NOT_SHARP, scene(800, 0), -1, true, QUALITY_NOT_SHARP,
         1.0f, 800, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        config.Set("distance_detect", c.distance_detect ? 1 : 0);
        ASSERT_EQ(rig.Init(config, 3), LIVENESS_OK);
        DetectorParam p = rig.engine->Param();
        // integrity_3d -1 leaves the integrity check off. 0.95 fails an integrity of 0.9, leaving
        // distance and score at -1, while 0.8 passes with the distance measured but no score.
        p.integrity_3d = c.integrity_3d;
        ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
        std::vector<FaceQualityRecord> quality = {c.record};
        std::vector<int> codes = {c.code_in};
        ASSERT_EQ(rig.engine->DoQualityDepth({{100, 100, 100, 100}}, quality, codes, c.depth, rig.engine->Param()),
                  LIVENESS_OK);
        // 250 is too close and leaves the score at -1. An all-zero depth gives integrity 0,
        // distance 9999 and score 0. An earlier NOT_SHARP code is kept with no score, though the
        // distance is still measured.
        EXPECT_EQ(codes[0], c.code);
        EXPECT_NEAR(quality[0].depth_integrity, c.integrity, 1e-6);
        // The distance is the depth inside the face box, 800 in most cases.
        EXPECT_FLOAT_EQ(quality[0].face_distance, c.distance);
        EXPECT_NEAR(quality[0].depth_quality, c.score, 1e-5);
    }
}

TEST(Keypoints, NineLandmarksGiveTheAlignedCrop) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    // A filled light square marks the face on a dark frame, so the crop's content can be checked
    // by colour.
    cv::rectangle(image, cv::Rect(200, 150, 200, 200), cv::Scalar(150, 170, 200), cv::FILLED);
    std::vector<std::vector<float>> landmarks;
    std::vector<cv::Mat> crops;
    ASSERT_EQ(rig.engine->KeypointNormal(image, {{200, 150, 200, 200}}, landmarks, crops), LIVENESS_OK);
    ASSERT_EQ(landmarks.size(), 1u);
    // 18 values are the nine landmarks at two coordinates each.
    EXPECT_EQ(landmarks[0].size(), 18u);
    ASSERT_EQ(crops.size(), 1u);
    // The crop is 128x128. Channel 2 of BGR is red, 200 inside the square against 40 outside, so a
    // mean within 1 of 200 over the centre block shows that block lies wholly inside the face.
    EXPECT_EQ(crops[0].size(), cv::Size(128, 128));
    // The crop shows the face around the eyes and mouth.
    EXPECT_NEAR(cv::mean(crops[0](cv::Rect(40, 40, 48, 48)))[2], 200, 1);

    // A face without size gives no landmarks and no crop; a landmark
    // failure or a frame the crop cannot be cut from are refused.
    ASSERT_EQ(rig.engine->KeypointNormal(image, {{10, 10, 0, 40}}, landmarks, crops), LIVENESS_OK);
    // A zero-width face still returns OK, with an empty landmark list and an empty crop in its
    // slot, so the outputs stay matched to the faces.
    EXPECT_TRUE(landmarks[0].empty());
    EXPECT_TRUE(crops[0].empty());
    // An empty image is refused with LIVENESS_ERR_ALIGNED_SIZE.
    EXPECT_EQ(rig.engine->KeypointNormal(cv::Mat(), {{10, 10, 40, 40}}, landmarks, crops), LIVENESS_ERR_ALIGNED_SIZE);
    // A landmark failure in the script is reported as LIVENESS_ERR_KEYPOINTS.
    rig.script->landmarks_ok = false;
    EXPECT_EQ(rig.engine->KeypointNormal(image, {{200, 150, 200, 200}}, landmarks, crops), LIVENESS_ERR_KEYPOINTS);
}

TEST(Keypoints, FivePointsAndTheAlignedFace) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), 2), LIVENESS_OK);
    const cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(77));
    std::vector<float> points;
    cv::Mat aligned;
    ASSERT_EQ(rig.engine->KeypointAlign(points, aligned, grey, {100, 200, 80, 80}), LIVENESS_OK);
    // Ten values come back for the five points of the box at (100, 200).
    EXPECT_EQ(points, (std::vector<float>{100, 101, 102, 103, 104, 200, 210, 220, 230, 240}));
    ASSERT_EQ(aligned.type(), CV_8UC3);
    EXPECT_EQ(aligned.size(), cv::Size(128, 128));
    // A single-channel input is expanded to three equal channels, so the pixel reads 77 in each.
    EXPECT_EQ(aligned.at<cv::Vec3b>(5, 5), cv::Vec3b(77, 77, 77));  // grey became three channels

    // A zero-width box returns OK with the points emptied.
    EXPECT_EQ(rig.engine->KeypointAlign(points, aligned, grey, {100, 200, 0, 80}), LIVENESS_OK);
    EXPECT_TRUE(points.empty());
    // A non-zero aligner code is reported as LIVENESS_ERR_KEYPOINTS.
    rig.script->aligner_code = 26101010;
    EXPECT_EQ(rig.engine->KeypointAlign(points, aligned, grey, {100, 200, 80, 80}), LIVENESS_ERR_KEYPOINTS);

    ConfigFile config = FullConfig();
    // With the keypoint detector switched off in the configuration, KeypointAlign reports a handle
    // error.
    config.Set("open_kpt_detector", 0);
    ASSERT_EQ(rig.Init(config, 2), LIVENESS_OK);
    EXPECT_EQ(rig.engine->KeypointAlign(points, aligned, grey, {100, 200, 80, 80}), LIVENESS_ERR_HANDLE);
}
