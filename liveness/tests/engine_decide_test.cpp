// Liveness scores, the enhance cross-check and the verdict of the liveness
// engine, over scripted front ends.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "engine_fakes.h"

using namespace engine_test;

namespace {

// Builds a uniform three-channel colour frame whose face count, quality codes and quality records
// all follow the given boxes. The working and detect images are separate clones, so a step that
// writes to one leaves the others as they were. Pitch, yaw and roll are zeroed so that every face
// counts as frontal unless a test sets a pose itself.
EngineFrame Colour(int timestamp, std::vector<cv::Rect> faces, std::vector<int> codes, cv::Size size = {640, 480}) {
    EngineFrame f;
    f.image = cv::Mat(size, CV_8UC3, cv::Scalar(90, 110, 130));
    f.working_image = f.image.clone();
    f.detect_image = f.image.clone();
    f.timestamp = timestamp;
    f.faces = std::move(faces);
    f.face_count = static_cast<int>(f.faces.size());
    f.quality_codes = std::move(codes);
    f.quality.assign(f.faces.size(), InitQualityRecord());
    for (FaceQualityRecord& q : f.quality) q.pitch = q.yaw = q.roll = 0;
    return f;
}

// Builds a single-channel infrared frame with no working image. Each face gets a zeroed quality
// record with brightness 0.5 and quality code 0. Passing no boxes gives empty vectors, which the
// verdict tests read as a frame with no infrared face.
EngineFrame Infrared(int timestamp, std::vector<cv::Rect> faces, cv::Size size = {640, 480}) {
    EngineFrame f;
    f.image = cv::Mat(size, CV_8UC1, cv::Scalar(120));
    f.detect_image = f.image.clone();
    f.timestamp = timestamp;
    f.faces = std::move(faces);
    f.face_count = static_cast<int>(f.faces.size());
    f.quality.assign(f.faces.size(), ZeroQualityRecord());
    for (FaceQualityRecord& q : f.quality) q.brightness = 0.5f;
    f.quality_codes.assign(f.faces.size(), 0);
    return f;
}

// Builds a 16-bit depth frame filled with 700 and no faces. A test that sets
// depth_extra_invalid_value to 700 therefore marks every pixel of it as invalid.
EngineFrame Depth(int timestamp, cv::Size size = {640, 480}) {
    EngineFrame f;
    f.image = cv::Mat(size, CV_16UC1, cv::Scalar(700));
    f.detect_image = f.image.clone();
    f.timestamp = timestamp;
    return f;
}

// Colour and infrared frames built with this same box overlap fully, so the engine pairs their
// faces.
const cv::Rect kFace(100, 100, 100, 100);

// Takes the configuration by value, so the caller's copy is untouched. A null change returns it
// unchanged.
ConfigFile Mode(ConfigFile config, std::function<void(ConfigFile&)> change = nullptr) {
    if (change) change(config);
    return config;
}

}  // namespace

// The first model's score decides whether the second model runs. It runs only above 0.5. A second
// score of 0.7 confirms the face and gives 1.0, while 0.3 replaces the score. A first score of
// exactly 0.5 neither runs the second model nor counts as alive.
TEST(GetAttResult, SecondModelConfirmsHighScores) {
    struct Case {
        float first, second;
        float score;
        int verdict;
    } cases[] = {
        {0.4f, 0.9f, 0.4f, LIVENESS_NOT_ALIVE},  // final: the second model does not run
        {0.6f, 0.7f, 1.0f, LIVENESS_ALIVE},
        {0.6f, 0.3f, 0.3f, LIVENESS_NOT_ALIVE},
        {0.5f, 0.9f, 0.5f, LIVENESS_NOT_ALIVE},  // at most 0.5 is not alive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        EngineRig rig;
        ASSERT_EQ(rig.Init(FullConfig(), LIVENESS_MODE_SILENT), LIVENESS_OK);
        // The lambda captures the case by value. Flag 1 picks the first model's score, and any
        // other flag picks the second.
        rig.script->silent_score = [c](int flag, const cv::Rect&) { return flag == 1 ? c.first : c.second; };
        EngineFrame colour = Colour(5, {kFace}, {QUALITY_PASSED});
        ASSERT_EQ(rig.engine->GetAttResult(colour, rig.engine->Param()), LIVENESS_OK);
        ASSERT_EQ(colour.silent_scores.size(), 1u);
        EXPECT_FLOAT_EQ(colour.silent_scores[0], c.score);
        // The second model counts as having run when the fake recorded a call for flag 2.
        EXPECT_EQ(rig.script->Calls("silent.predict 2").size(), c.first > 0.5f ? 1u : 0u);
        std::vector<FaceLivenessResult> results;
        ASSERT_EQ(rig.engine->DecideLiveness(colour, nullptr, nullptr, results, rig.engine->Param()), LIVENESS_OK);
        EXPECT_EQ(results.at(0).code, c.verdict);
        EXPECT_FLOAT_EQ(results.at(0).score, c.score);
    }
}

// The face box is mapped from the working image into the full colour image before scoring. For
// (100,50,80,80) with scale 1.5 and crop_x 160: x = 100 × 1.5 + 160 = 310, y = 50 × 1.5 = 75, and
// width and height are 80 × 1.5 = 120. The analyser, by contrast, gets the unmapped box, and its
// skin value is stored in the face's quality record.
TEST(GetAttResult, ScoresTheFaceInTheFullFrame) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), LIVENESS_MODE_SILENT), LIVENESS_OK);
    DetectorParam p = rig.engine->Param();
    p.skinscore = 0.5f;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    rig.script->analyse = [](const std::string&, const cv::Rect&, int) {
        FaceAnalysis a;
        a.skin = 0.65f;
        return a;
    };
    EngineFrame colour = Colour(5, {{100, 50, 80, 80}}, {QUALITY_PASSED});
    colour.image = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(1, 2, 3));
    colour.scale = 1.5f;
    colour.crop_x = 160;
    ASSERT_EQ(rig.engine->GetAttResult(colour, rig.engine->Param()), LIVENESS_OK);
    EXPECT_EQ(rig.script->Calls("silent.predict 1"),
              (std::vector<std::string>{"silent.predict 1 310,75,120,120 on 1280x720"}));
    EXPECT_FLOAT_EQ(colour.quality[0].skin, 0.65f);
    EXPECT_EQ(rig.script->Calls("analyser.quality 0x1000 100,50,80,80").size(), 1u);

    // Any non-OK code from the analyser surfaces as a skin error, whatever its value.
    rig.script->analyse_code = 26160210;
    EXPECT_EQ(rig.engine->GetAttResult(colour, rig.engine->Param()), LIVENESS_ERR_SKIN);
    rig.script->analyse_code = kAnalyserOk;
    // A non-OK code from the first model's prediction surfaces as a front-end error.
    rig.script->silent_predict = 304;
    EXPECT_EQ(rig.engine->GetAttResult(colour, rig.engine->Param()), LIVENESS_ERR_FRONTEND);
    EngineFrame empty = Colour(5, {}, {});
    EXPECT_EQ(rig.engine->GetAttResult(empty, rig.engine->Param()), LIVENESS_ERR_NO_FACE);
    // Re-initialising with the liveness detector switched off makes GetAttResult refuse with a
    // handle error, even for a frame it scored before.
    ASSERT_EQ(rig.Init(Mode(FullConfig(), [](ConfigFile& c) { c.Set("open_liveness_detector", 0); }), 1),
              LIVENESS_OK);
    EXPECT_EQ(rig.engine->GetAttResult(colour, rig.engine->Param()), LIVENESS_ERR_HANDLE);
}

// GetNirResult rewrites the infrared frame so that its faces line up index by index with the
// colour faces. A colour face with no overlapping infrared face gets an empty box, code 0, a
// zeroed record and the score -1. Only paired faces are pushed and predicted. The push carries the
// colour box and then the infrared box, and the prediction call records the infrared face's
// quality code, 7.
TEST(GetNirResult, PairsInfraredFacesWithColourFaces) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), LIVENESS_MODE_NIR), LIVENESS_OK);
    rig.script->nir_score = [](const cv::Rect&, const cv::Rect& ir) { return ir.x == 410 ? 0.8f : 0.1f; };
    // Two colour faces; the infrared face overlaps only the second.
    EngineFrame colour = Colour(9, {{100, 100, 100, 100}, {400, 100, 100, 100}}, {QUALITY_PASSED, QUALITY_PASSED});
    EngineFrame ir = Infrared(9, {{410, 105, 95, 95}});
    ir.quality[0].brightness = 0.42f;
    ir.quality_codes = {7};
    ASSERT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_OK);
    ASSERT_EQ(ir.face_count, 2);
    EXPECT_EQ(ir.faces, (std::vector<cv::Rect>{{0, 0, 0, 0}, {410, 105, 95, 95}}));
    EXPECT_EQ(ir.quality_codes, (std::vector<int32_t>{0, 7}));
    EXPECT_FLOAT_EQ(ir.quality[0].brightness, 0.0f);  // a zeroed record
    EXPECT_FLOAT_EQ(ir.quality[1].brightness, 0.42f);
    EXPECT_EQ(ir.ir_scores, (std::vector<float>{-1.0f, 0.8f}));
    EXPECT_EQ(rig.script->Calls("nir.push"), (std::vector<std::string>{"nir.push 400,100,100,100 410,105,95,95"}));
    EXPECT_EQ(rig.script->Calls("nir.predict"), (std::vector<std::string>{"nir.predict 7"}));

    std::vector<FaceLivenessResult> results;
    ASSERT_EQ(rig.engine->DecideLiveness(colour, &ir, nullptr, results, rig.engine->Param()), LIVENESS_OK);
    // In the verdict, an unpaired face reports no infrared face. A paired face reports the
    // infrared box, x 410 and height 95, rather than its colour box.
    EXPECT_EQ(results[0].code, LIVENESS_NO_IR_FACE);
    EXPECT_EQ(results[1].code, LIVENESS_ALIVE);
    EXPECT_FLOAT_EQ(results[1].score, 0.8f);
    EXPECT_EQ(results[1].x, 410);
    EXPECT_EQ(results[1].height, 95);
}

// The refusals share one rig, so the fake's failure codes set in later steps stay set for the
// steps after them.
TEST(GetNirResult, Refusals) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), LIVENESS_MODE_NIR), LIVENESS_OK);
    FakeScript& s = *rig.script;
    // Timestamps that differ: refused after pairing, every score -1.
    EngineFrame colour = Colour(9, {kFace}, {QUALITY_PASSED});
    EngineFrame ir = Infrared(8, {kFace});
    // The timestamp check comes after pairing. The scores vector is therefore already sized, with
    // -1 for the face, yet nothing is pushed.
    EXPECT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_ERR_TIMESTAMP);
    EXPECT_EQ(ir.ir_scores, (std::vector<float>{-1.0f}));
    EXPECT_TRUE(s.Calls("nir.push").empty());

    // A face that failed quality is not scored.
    colour = Colour(9, {kFace}, {QUALITY_NOT_SHARP});
    ir = Infrared(9, {kFace});
    ASSERT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_OK);
    EXPECT_EQ(ir.ir_scores, (std::vector<float>{-1.0f}));

    // A failed prediction scores 0; a failed push ends the operation.
    colour = Colour(9, {kFace}, {QUALITY_PASSED});
    s.nir_predict = 26018;
    // Here the infrared frame has already been paired by the step before, and pairing it again
    // still yields one face. A prediction failure scores the face 0 and the call still succeeds.
    ASSERT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_OK);
    EXPECT_EQ(ir.ir_scores, (std::vector<float>{0.0f}));
    s.nir_push = 26006;
    // A push failure, unlike a prediction failure, fails the whole call.
    EXPECT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_ERR_FRONTEND);
    colour = Colour(9, {}, {});
    EXPECT_EQ(rig.engine->GetNirResult(colour, ir), LIVENESS_ERR_NO_FACE);
}

// strl_es_supp sets how far the cascade goes: 0 evaluates depth only, 1 adds infrared, and 2 adds
// the second depth net. A score that is not evaluated reads 1.0. A failing score, here 0.3, stops
// the cascade early unless save_log is on, in which case every net runs so that all three scores
// can be logged.
TEST(GetStrlResult, CascadeOfThreeScores) {
    struct Case {
        const char* name;
        int strl_es_supp;
        bool save_log;
        float depth, ir, depth3d;
        const char* nets;  // which evaluations ran
        float ir_score, dp2_score;
    } cases[] = {
        {"depth only", 0, false, 0.9f, 0.8f, 0.7f, "depth", 1.0f, 1.0f},
        {"depth then IR", 1, false, 0.9f, 0.8f, 0.7f, "depth ir", 0.8f, 1.0f},
        {"all three", 2, false, 0.9f, 0.8f, 0.7f, "depth ir depth3d", 0.8f, 0.7f},
        {"a failed depth stops the cascade", 2, false, 0.3f, 0.8f, 0.7f, "depth", 1.0f, 1.0f},
        {"a failed IR stops the cascade", 2, false, 0.9f, 0.3f, 0.7f, "depth ir", 0.3f, 1.0f},
        {"the log asks for every score", 2, true, 0.3f, 0.3f, 0.7f, "depth ir depth3d", 0.3f, 0.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ConfigFile config = FullConfig();
        // Set returns the configuration, so the calls chain. The log folder sits under the rig's
        // directory.
        config.Set("strl_es_supp", c.strl_es_supp).Set("save_log", c.save_log ? 1 : 0).Set("save_path", rig.dir / "l");
        ASSERT_EQ(rig.Init(config, LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
        rig.script->structured_score = [c](const char* net, const cv::Mat&, const cv::Rect&) {
            return std::string(net) == "depth" ? c.depth : std::string(net) == "ir" ? c.ir : c.depth3d;
        };
        EngineFrame colour = Colour(3, {kFace}, {QUALITY_PASSED});
        EngineFrame ir = Infrared(3, {kFace});
        EngineFrame depth = Depth(3);
        ASSERT_EQ(rig.engine->GetStrlResult(colour, ir, depth, rig.engine->Param()), LIVENESS_OK);
        std::string nets;
        // Keeps only the calls that evaluate a net, skipping model loading and threshold set-up.
        // Each kept call is cut down to the word after the "strl." prefix, so "strl.depth 100,…"
        // adds "depth" to the list.
        for (const std::string& call : rig.script->Calls("strl.")) {
            if (call.rfind("strl.load", 0) == 0 || call.rfind("strl.thresholds", 0) == 0) continue;
            nets += (nets.empty() ? "" : " ") + call.substr(5, call.find(' ') - 5);
        }
        EXPECT_EQ(nets, c.nets);
        EXPECT_FLOAT_EQ(ir.depth_scores_1.at(0), c.depth);
        EXPECT_FLOAT_EQ(ir.ir_scores.at(0), c.ir_score);
        EXPECT_FLOAT_EQ(ir.depth_scores_2.at(0), c.dp2_score);
        // One extra score is recorded per face, however far the cascade went.
        EXPECT_EQ(ir.extra_scores.size(), 1u);
    }
}

// The cut applies only to 640x480 and 480x640 images, and only when a whole 40-pixel band on the
// infrared detect image is black. It then removes 40 pixels from both ends of that axis. The
// 480-wide image becomes 400 wide, and the face's x moves from 100 to 60. In the bottom case y
// would become -10, yet the expected call shows 0.
TEST(GetStrlResult, BlankBandsAndInvalidDepth) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("depth_extra_invalid_value", 1000).Set("strl_es_supp", 0);
    ASSERT_EQ(rig.Init(config, LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
    FakeScript& s = *rig.script;
    struct Case {
        const char* name;
        cv::Size size;
        cv::Rect blank;  // black on the infrared image
        cv::Rect face;
        const char* call;
    } cases[] = {
        // The bottom 40 rows black: both images cut to rows 39..438 and the
        // face moved up by 40.
        {"bottom band", {640, 480}, {0, 440, 640, 40}, {100, 30, 80, 80}, "strl.depth 100,0,80,80 on 640x400"},
        {"bottom band partly lit", {640, 480}, {0, 450, 640, 30}, {100, 30, 80, 80},
         "strl.depth 100,30,80,80 on 640x480"},
        {"right band", {480, 640}, {440, 0, 40, 640}, {100, 30, 80, 80}, "strl.depth 60,30,80,80 on 400x640"},
        {"other sizes are never cut", {800, 600}, {0, 440, 800, 160}, {100, 30, 80, 80},
         "strl.depth 100,30,80,80 on 800x600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake's record is cleared so that each case sees only its own depth call.
        s.ClearCalls();
        EngineFrame colour = Colour(3, {c.face}, {QUALITY_PASSED});
        EngineFrame ir = Infrared(3, {c.face}, c.size);
        // Only the infrared detect image is blanked. The band check reads that image, and the
        // depth image stays uniform.
        ir.detect_image(c.blank).setTo(0);
        EngineFrame depth = Depth(3, c.size);
        ASSERT_EQ(rig.engine->GetStrlResult(colour, ir, depth, rig.engine->Param()), LIVENESS_OK);
        EXPECT_EQ(s.Calls("strl.depth"), std::vector<std::string>{c.call});
    }

    // Depth values within 2 of the invalid value become 9999.
    EngineFrame colour = Colour(3, {kFace}, {QUALITY_PASSED});
    EngineFrame ir = Infrared(3, {kFace});
    EngineFrame depth = Depth(3);
    const uint16_t values[] = {997, 998, 1000, 1002, 1003};
    // Writes the five test values along the first row of the depth detect image.
    for (int i = 0; i < 5; ++i) depth.detect_image.at<uint16_t>(0, i) = values[i];
    ASSERT_EQ(rig.engine->GetStrlResult(colour, ir, depth, rig.engine->Param()), LIVENESS_OK);
    // With the invalid value at 1000, values from 998 to 1002 become 9999, while 997 and 1003,
    // each 3 away, are kept. The replacement is made in place in the caller's depth frame.
    const uint16_t expected[] = {997, 9999, 9999, 9999, 1003};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(depth.detect_image.at<uint16_t>(0, i), expected[i]) << values[i];

    EngineFrame late = Depth(4);
    // A depth frame one tick later than the colour and infrared frames is refused.
    EXPECT_EQ(rig.engine->GetStrlResult(colour, ir, late, rig.engine->Param()), LIVENESS_ERR_TIMESTAMP);
}

// A skin value and threshold of -1 keep the skin check from rejecting. rect records whether the
// result carries the infrared box: paired faces get it even when liveness is off or a score fails,
// but not after a failed quality check. In structured-light mode the first failing score among
// depth 1, infrared and depth 2 becomes the face's score. When all pass, the infrared score is
// reported, for example 0.8 rather than 0.9 or 0.7.
TEST(DecideLiveness, VerdictPerMode) {
    struct Case {
        const char* name;
        int mode;
        int quality;
        std::vector<cv::Rect> ir_faces;  // none: no infrared face at all
        float skin, skinscore;
        int open_quality, open_liveness;
        float silent, ir, dp1, dp2;
        int code;
        float score;
        bool rect;  // the infrared box reached the result
    };
    const std::vector<cv::Rect> paired = {kFace};
    const std::vector<Case> cases = {
        {"silent alive", 1, QUALITY_PASSED, {}, -1, -1, 1, 1, 0.6f, 0, 0, 0, LIVENESS_ALIVE, 0.6f, false},
        {"silent 0.5", 1, QUALITY_PASSED, {}, -1, -1, 1, 1, 0.5f, 0, 0, 0, LIVENESS_NOT_ALIVE, 0.5f, false},
        {"silent, bad quality", 1, QUALITY_NOT_SHARP, {}, -1, -1, 1, 1, 0.9f, 0, 0, 0, LIVENESS_NOT_DECIDED, 0, false},
        {"silent ignores the skin", 1, QUALITY_PASSED, {}, 0.1f, 0.3f, 1, 1, 0.9f, 0, 0, 0, LIVENESS_ALIVE, 0.9f, false},
        {"no infrared face", 2, QUALITY_PASSED, {}, -1, -1, 1, 1, 0, 0.9f, 0, 0, LIVENESS_NO_IR_FACE, 0, false},
        {"unpaired infrared face", 2, QUALITY_PASSED, {{0, 0, 0, 0}}, -1, -1, 1, 1, 0, 0.9f, 0, 0,
         LIVENESS_NO_IR_FACE, 0, false},
        {"skin rejected", 2, QUALITY_PASSED, paired, 0.1f, 0.3f, 1, 1, 0, 0.9f, 0, 0, LIVENESS_SKIN_REJECTED, 0, false},
        {"skin not judged without quality", 2, QUALITY_PASSED, paired, 0.1f, 0.3f, 0, 1, 0, 0.9f, 0, 0,
         LIVENESS_ALIVE, 0.9f, true},
        {"NIR below its threshold", 2, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.4f, 0, 0, LIVENESS_NOT_ALIVE, 0.4f, true},
        {"NIR alive", 2, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.6f, 0, 0, LIVENESS_ALIVE, 0.6f, true},
        {"NIR, liveness off", 2, QUALITY_PASSED, paired, -1, -1, 1, 0, 0, 0.9f, 0, 0, LIVENESS_NOT_DECIDED, 0, true},
        {"NIR, bad quality", 2, QUALITY_POSE, paired, -1, -1, 1, 1, 0, 0.9f, 0, 0, LIVENESS_NOT_DECIDED, 0, false},
        {"first depth fails first", 3, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.1f, 0.3f, 0.1f, LIVENESS_NOT_ALIVE,
         0.3f, true},
        {"then the infrared", 3, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.4f, 0.9f, 0.1f, LIVENESS_NOT_ALIVE, 0.4f, true},
        {"then the second depth", 3, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.8f, 0.9f, 0.2f, LIVENESS_NOT_ALIVE,
         0.2f, true},
        {"structured light alive", 3, QUALITY_PASSED, paired, -1, -1, 1, 1, 0, 0.8f, 0.9f, 0.7f, LIVENESS_ALIVE, 0.8f, true},
        {"structured light, no infrared face", 3, QUALITY_PASSED, {}, -1, -1, 1, 1, 0, 0.8f, 0.9f, 0.7f,
         LIVENESS_NO_IR_FACE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        ASSERT_EQ(rig.Init(FullConfig(), c.mode), LIVENESS_OK);
        DetectorParam p = rig.engine->Param();
        // The skin threshold and both switches go through SetParam. The decision reads them back
        // from Param().
        p.skinscore = c.skinscore;
        p.open_quality = c.open_quality;
        p.open_liveness = c.open_liveness;
        ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
        EngineFrame colour = Colour(4, {kFace}, {c.quality});
        colour.quality[0].skin = c.skin;
        colour.silent_scores = {c.silent};
        EngineFrame ir = Infrared(4, c.ir_faces);
        // The score vectors follow the number of infrared faces, so the case with no infrared face
        // passes empty vectors.
        ir.ir_scores.assign(c.ir_faces.size(), c.ir);
        ir.depth_scores_1.assign(c.ir_faces.size(), c.dp1);
        ir.depth_scores_2.assign(c.ir_faces.size(), c.dp2);
        EngineFrame depth = Depth(4);
        std::vector<FaceLivenessResult> results;
        // Silent mode gets no infrared frame, and only structured-light mode gets a depth frame.
        ASSERT_EQ(rig.engine->DecideLiveness(colour, c.mode == 1 ? nullptr : &ir, c.mode == 3 ? &depth : nullptr,
                                             results, rig.engine->Param()),
                  LIVENESS_OK);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].code, c.code);
        EXPECT_FLOAT_EQ(results[0].score, c.score);
        // Result width is 100 only when the infrared box was copied in; otherwise it is 0.
        EXPECT_EQ(results[0].width, c.rect ? kFace.width : 0);
    }
}

TEST(DecideLiveness, RefusalsAndTheLivenessSwitch) {
    EngineRig rig;
    ASSERT_EQ(rig.Init(FullConfig(), LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
    EngineFrame colour = Colour(4, {kFace, {300, 100, 100, 100}}, {QUALITY_PASSED, QUALITY_PASSED});
    EngineFrame ir = Infrared(4, {kFace, {300, 100, 100, 100}});
    ir.ir_scores = ir.depth_scores_1 = ir.depth_scores_2 = {0.9f, 0.9f};
    EngineFrame depth = Depth(4);
    EngineFrame late = Depth(5);
    std::vector<FaceLivenessResult> results;
    // Structured-light mode needs both the infrared and depth frames, and missing either one is
    // refused before any face is looked at.
    EXPECT_EQ(rig.engine->DecideLiveness(colour, &ir, nullptr, results, rig.engine->Param()),
              LIVENESS_ERR_IMAGE_MISSING);
    EXPECT_EQ(rig.engine->DecideLiveness(colour, nullptr, &depth, results, rig.engine->Param()),
              LIVENESS_ERR_IMAGE_MISSING);
    // A depth timestamp differing from the others is refused even though faces are present.
    EXPECT_EQ(rig.engine->DecideLiveness(colour, &ir, &late, results, rig.engine->Param()), LIVENESS_ERR_TIMESTAMP);
    EngineFrame nobody = Colour(4, {}, {});
    EXPECT_EQ(rig.engine->DecideLiveness(nobody, &ir, &depth, results, rig.engine->Param()), LIVENESS_ERR_NO_FACE);
    // None of the refusals above adds any results.
    EXPECT_TRUE(results.empty());

    // Liveness off: the first face keeps its preset with its infrared box,
    // and the pass ends there.
    DetectorParam p = rig.engine->Param();
    p.open_liveness = 0;
    ASSERT_EQ(rig.engine->SetParam(p), LIVENESS_OK);
    // Both results are preset to not-decided with empty boxes. The check then shows that only the
    // first face gets its infrared box before the pass stops, while the second keeps x 0. Crops
    // are still taken for both infrared faces.
    results.assign(2, FaceLivenessResult{LIVENESS_NOT_DECIDED, 0, 0, 0, 0, 0});
    ASSERT_EQ(rig.engine->DecideLiveness(colour, &ir, &depth, results, rig.engine->Param()), LIVENESS_OK);
    EXPECT_EQ(results[0].code, LIVENESS_NOT_DECIDED);
    EXPECT_EQ(results[0].x, 100);
    EXPECT_EQ(results[1].code, LIVENESS_NOT_DECIDED);
    EXPECT_EQ(results[1].x, 0);
    EXPECT_EQ(ir.face_crops.size(), 2u);
}

// The score log gets a header per face with the timestamp and quality code. For the failed-quality
// face this is followed by just its code line, without scores. Passing faces list the three
// starred scores; the face whose first depth score fails labels its final score with "dp1". A
// frame with no face writes a "No Face" line. Every code line is indented by the pad string.
TEST(DecideLiveness, ScoreLogHasTheGoldenForm) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    config.Set("save_log", 1).Set("debug_time", 1).Set("save_path", rig.dir / "logs");
    ASSERT_EQ(rig.Init(config, LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
    EngineFrame colour = Colour(12, {kFace, {300, 100, 100, 100}, {500, 100, 100, 100}},
                                {QUALITY_NOT_SHARP, QUALITY_PASSED, QUALITY_PASSED});
    EngineFrame ir = Infrared(12, {kFace, {300, 100, 100, 100}, {500, 100, 100, 100}});
    ir.depth_scores_1 = {0.9f, 0.9f, 0.3f};
    ir.ir_scores = {0.8f, 0.8f, 0.8f};
    ir.depth_scores_2 = {0.7f, 0.7f, 0.7f};
    EngineFrame depth = Depth(12);
    std::vector<FaceLivenessResult> results;
    ASSERT_EQ(rig.engine->DecideLiveness(colour, &ir, &depth, results, rig.engine->Param()), LIVENESS_OK);
    EngineFrame nobody = Colour(13, {}, {});
    EngineFrame ir13 = Infrared(13, {});
    EngineFrame depth13 = Depth(13);
    EXPECT_EQ(rig.engine->DecideLiveness(nobody, &ir13, &depth13, results, rig.engine->Param()), LIVENESS_ERR_NO_FACE);
    // Twenty-six spaces followed by the code label begin every code line in the log.
    const std::string pad = "                          LivenessCode ";
    EXPECT_EQ(rig.Read("logs/score_info.txt"),
              "### Face 0 timestamp:12 quality_code:26121035\n" + pad + "26121080\n"
              "### Face 1 timestamp:12 quality_code:26121031\n"
              "*depth_liveness_score_1: 0.9\n*ir_liveness_score: 0.8\n*depth_liveness_score_2: 0.7\n"
              "face_liveness_results.score: 0.8\n" + pad + "26121081\n"
              "### Face 2 timestamp:12 quality_code:26121031\n"
              "*depth_liveness_score_1: 0.3\n*ir_liveness_score: 0.8\n*depth_liveness_score_2: 0.7\n"
              "face_liveness_results.score dp1: 0.3\n" + pad + "26121082\n"
              "### No Face, timestamp:13 \n" + pad + "26121003\n");
}

TEST(DecideLiveness, SavesTheFramesOfEachVerdict) {
    EngineRig rig;
    ConfigFile config = FullConfig();
    // The invalid depth value equals the depth frame's fill, so GetStrlResult turns every depth
    // pixel into 9999 before the frame is saved.
    config.Set("save_image", 1).Set("save_path", rig.dir / "frames").Set("depth_extra_invalid_value", 700);
    ASSERT_EQ(rig.Init(config, LIVENESS_MODE_STRUCTURED), LIVENESS_OK);
    EngineFrame colour = Colour(21, {kFace}, {QUALITY_PASSED});
    EngineFrame ir = Infrared(21, {kFace});
    EngineFrame depth = Depth(21);
    ASSERT_EQ(rig.engine->GetStrlResult(colour, ir, depth, rig.engine->Param()), LIVENESS_OK);
    std::vector<FaceLivenessResult> results;
    ASSERT_EQ(rig.engine->DecideLiveness(colour, &ir, &depth, results, rig.engine->Param()), LIVENESS_OK);
    // Each saved frame goes into a folder named from the timestamp, the quality code and the
    // liveness code, joined by underscores.
    const std::string folder = rig.dir / "frames/21_26121031_26121081";
    for (const char* name : {"color.png", "ir.png", "depth.png"}) {
        struct stat st {};
        ASSERT_EQ(stat((folder + "/" + name).c_str(), &st), 0) << name;
        // Each saved image must be readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // The saved depth shows the invalid values replaced.
    const cv::Mat saved = cv::imread(folder + "/depth.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.type(), CV_16UC1);
    EXPECT_EQ(saved.at<uint16_t>(10, 10), 9999);

    EngineFrame nobody = Colour(22, {}, {});
    // The infrared and depth frames still carry timestamp 21. The timestamp refusal therefore
    // comes before the check for faces, and nothing is saved for it.
    EXPECT_EQ(rig.engine->DecideLiveness(nobody, &ir, &depth, results, rig.engine->Param()), LIVENESS_ERR_TIMESTAMP);
    EngineFrame ir22 = Infrared(22, {}), depth22 = Depth(22);
    EXPECT_EQ(rig.engine->DecideLiveness(nobody, &ir22, &depth22, results, rig.engine->Param()), LIVENESS_ERR_NO_FACE);
    struct stat st {};
    // A frame with no face is still saved once the timestamps agree.
    EXPECT_EQ(stat((rig.dir / "frames/22_26121003_26121080/color.png").c_str(), &st), 0);
}

// A configuration that asks for logs and frames but names no folder keeps
// them in the working directory, never at the root of the file system.
TEST(DecideLiveness, WithoutASavePathTheWorkingDirectoryHoldsTheFiles) {
    // The working directory is restored before any EXPECT runs. Every ASSERT that could return
    // early sits before the chdir into the work folder or is the chdir back itself. The init and
    // decision results are kept in variables so that they can be checked afterwards.
    EngineRig rig;
    const std::string work = rig.dir / "work";
    ASSERT_TRUE(CreateDirRecursive(work, false));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    ConfigFile config = FullConfig();
    config.Set("save_log", 1).Set("save_image", 1);
    const int init = rig.Init(config, LIVENESS_MODE_NIR);
    EngineFrame nobody = Colour(5, {}, {});
    EngineFrame ir = Infrared(5, {});
    std::vector<FaceLivenessResult> results;
    const int decided = rig.engine->DecideLiveness(nobody, &ir, nullptr, results, rig.engine->Param());
    // The engine is released while the working directory still points at the work folder.
    rig.engine->Release();
    ASSERT_EQ(chdir(previous), 0);

    EXPECT_EQ(init, LIVENESS_OK);
    EXPECT_EQ(decided, LIVENESS_ERR_NO_FACE);
    // The score, time and parameter logs, and the saved frame of the faceless decision, must all
    // appear under the work folder.
    for (const char* name : {"score_info.txt", "time_info.txt", "param_info.txt", "5_26121003_26121080/color.png"}) {
        struct stat st {};
        EXPECT_EQ(stat((work + "/" + name).c_str(), &st), 0) << name;
    }
    EXPECT_NE(rig.Read("work/score_info.txt").find("### No Face, timestamp:5 "), std::string::npos);
}

namespace {

// Mode 2 with the enhance cross-check: each call decides one small frame
// whose one face has the given infrared score.
const cv::Size kSmall(160, 120);
const cv::Rect kSmallFace(40, 30, 60, 60);

// The match lambda captures this, so the rig has to stay at one address for as long as its engine
// can call the fake. Changing match between decisions changes the score of every later comparison.
struct EnhanceRig {
    EngineRig rig;
    float match = 1.0f;  // the score of every comparison
    int frame = 0;

    EnhanceRig() {
        rig.script->match = [this](const float*, const float*, int) { return match; };
        ConfigFile config = FullConfig();
        // A non-empty enhance_cpuids list is what the configuration sets here to switch on the
        // cross-check.
        config.Set("enhance_cpuids", std::vector<int>{1});
        EXPECT_EQ(rig.Init(config, LIVENESS_MODE_NIR), LIVENESS_OK);
    }
    // The verdict and the score it rests on.
    std::pair<int, float> Decide(float ir_score, float yaw = 0, bool worker = false) {
        // Each decision gets a new timestamp, shared by its colour and infrared frames so that the
        // timestamp check passes.
        ++frame;
        EngineFrame colour = Colour(frame, {kSmallFace}, {QUALITY_PASSED}, kSmall);
        colour.quality[0].yaw = yaw;
        EngineFrame ir = Infrared(frame, {kSmallFace}, kSmall);
        ir.ir_scores = {ir_score};
        // The worker step runs EnhanceLiveness on a copy of the infrared frame before the
        // decision, so that a feature is ready when DecideLiveness runs.
        if (worker) {
            EngineFrame copy = ir;
            EXPECT_EQ(rig.engine->EnhanceLiveness(copy), LIVENESS_OK);
        }
        std::vector<FaceLivenessResult> results;
        EXPECT_EQ(rig.engine->DecideLiveness(colour, &ir, nullptr, results, rig.engine->Param()), LIVENESS_OK);
        return {results.at(0).code, results.at(0).score};
    }
};

// Compares the score with a tolerance, since the gallery means are sums of floats.
void ExpectVerdict(const std::pair<int, float>& verdict, int code, float score) {
    EXPECT_EQ(verdict.first, code);
    EXPECT_NEAR(verdict.second, score, 1e-5);
}

}  // namespace

// A gallery mean on the other side of 0.5 from a face's own score replaces that score. A match
// below the first support threshold leaves the gallery unused for that face.
TEST(Enhance, GalleryMeanSettlesScoresOnTheOtherSide) {
    EnhanceRig e;
    EXPECT_EQ(e.Decide(0.7f).first, LIVENESS_ALIVE);  // the first sample: nothing to compare with
    // Mean (0.7 + 0.45) / 2 = 0.575 lies on the other side of 0.5.
    auto [code, score] = e.Decide(0.45f);
    EXPECT_EQ(code, LIVENESS_ALIVE);
    EXPECT_FLOAT_EQ(score, 0.575f);

    // A match below support_thres1 (but above support_thres2) leaves the score.
    e.match = 0.9f;
    std::tie(code, score) = e.Decide(0.45f);
    EXPECT_EQ(code, LIVENESS_NOT_ALIVE);
    EXPECT_FLOAT_EQ(score, 0.45f);
}

// When the mean stays on the same side of 0.5 as the face's score, the face keeps its own score.
// 0.3 is therefore reported rather than the mean of 0.375.
TEST(Enhance, GalleryRestarts) {
    {
        // A poor match restarts the gallery: the mean is this face's score.
        EnhanceRig e;
        e.Decide(0.9f);
        e.Decide(0.9f);
        e.match = 0.5f;
        // A match of 0.5 is poor enough to start a new gallery holding only this face.
        e.Decide(0.45f);  // restarted with 0.45
        e.match = 1.0f;
        // Mean (0.45 + 0.3) / 2: both below 0.5, nothing settles.
        ExpectVerdict(e.Decide(0.3f), LIVENESS_NOT_ALIVE, 0.3f);
    }
    {
        // A gallery holds ten samples at most: the eleventh restarts it.
        EnhanceRig e;
        // e ends with nine samples and f with ten, each at 0.9.
        for (int i = 0; i < 9; ++i) e.Decide(0.9f);
        EnhanceRig f;
        for (int i = 0; i < 10; ++i) f.Decide(0.9f);
        // The tenth sample still joins the mean of nine: (9 x 0.9 + 0.45) / 10.
        ExpectVerdict(e.Decide(0.45f), LIVENESS_ALIVE, 0.855f);
        // The eleventh starts a new gallery whose mean is 0.45.
        ExpectVerdict(f.Decide(0.45f), LIVENESS_NOT_ALIVE, 0.45f);
    }
    {
        // A face turned away is compared but not learned.
        EnhanceRig e;
        e.Decide(0.9f);
        // A yaw of 30 is enough for the face to be compared with the gallery but left out of it.
        // The score stays 0.45, since the match was 1.0 and the gallery still holds only 0.9.
        ExpectVerdict(e.Decide(0.45f, 30.0f), LIVENESS_NOT_ALIVE, 0.45f);
        ExpectVerdict(e.Decide(0.45f), LIVENESS_ALIVE, 0.675f);  // (0.9 + 0.45) / 2: the turned face is not in it
    }
}

// The first decision with the worker seeds the gallery. After the calls are cleared, the second
// decision finds the worker's feature ready. The fake therefore records just one feature call,
// made by the worker, and one match.
TEST(Enhance, WorkerFeatureIsUsedAndFailuresEndTheDecision) {
    EnhanceRig e;
    e.Decide(0.9f, 0, true);
    e.rig.script->ClearCalls();
    // With the worker's feature ready the decision computes none itself.
    EXPECT_EQ(e.Decide(0.45f, 0, true).first, LIVENESS_ALIVE);
    const auto features = e.rig.script->Calls("recog.feature");
    EXPECT_EQ(features.size(), 1u);  // the worker's
    EXPECT_EQ(e.rig.script->Calls("recog.match").size(), 1u);

    // A non-OK code from the match fails the whole decision with a front-end error. Decide is
    // bypassed here because it expects success.
    e.rig.script->match_code = 10;
    ++e.frame;
    EngineFrame colour = Colour(e.frame, {kSmallFace}, {QUALITY_PASSED}, kSmall);
    EngineFrame ir = Infrared(e.frame, {kSmallFace}, kSmall);
    ir.ir_scores = {0.9f};
    std::vector<FaceLivenessResult> results;
    EXPECT_EQ(e.rig.engine->DecideLiveness(colour, &ir, nullptr, results, e.rig.engine->Param()),
              LIVENESS_ERR_FRONTEND);
    // A non-OK code when computing a feature fails EnhanceLiveness itself.
    e.rig.script->feature_code = 10;
    EXPECT_EQ(e.rig.engine->EnhanceLiveness(ir), LIVENESS_ERR_FRONTEND);
}

// The worker thread and the main thread call into the same engine at once, 200 times each. The
// fake's overlaps counter must stay at zero. All of the worker's frames carry timestamp 1, and its
// feature requests run alongside decisions whose scores alternate between 0.9 and 0.45.
TEST(Enhance, WorkerAndDecisionRunSideBySide) {
    EnhanceRig e;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            EngineFrame ir = Infrared(1, {kSmallFace}, kSmall);
            EXPECT_EQ(e.rig.engine->EnhanceLiveness(ir), LIVENESS_OK);
        }
    });
    for (int i = 0; i < 200; ++i) e.Decide(i % 2 ? 0.45f : 0.9f);
    // The thread is joined before the counter is read, so every call from both threads has
    // finished by then.
    worker.join();
    EXPECT_EQ(e.rig.script->overlaps.load(), 0);
}
