// The quality score and the identity-photo conformity test.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;
using physio_test::Access;
using physio_test::ContainerBuilder;
using physio_test::Net;
using physio_test::RecordingModule;

// Each row scores one record built from neutral defaults plus the row's changes, counting only the
// measures in its mask; expected values are written as the arithmetic that yields them.
TEST(Quality, ScoreOfOneRecord) {
    struct Case {
        const char* name;
        int measures;
        std::function<void(vqPhysiognomyResults_t&)> set;
        double want;
    } cases[] = {
        {"confident face", 0x80, [](auto& r) { r.faceConfidence = 0.9f; }, 0.9},
        {"unsure face: penalty 0.5 * 0.8", 0x80, [](auto& r) { r.faceConfidence = 0.5f; }, 0.4},
        {"yaw -60 fails like +60", 0x800, [](auto& r) { r.yaw = -60; }, 1.0 / 3},
        {"yaw +60", 0x800, [](auto& r) { r.yaw = 60; }, 1.0 / 3},
        {"yaw -30 passes", 0x800, [](auto& r) { r.yaw = -30; }, (0.5 * (2.0 / 3) + 0.5 + 0.5) / 1.5},
        {"pitch -40: penalty 0.8 of its value", 0x800, [](auto& r) { r.pitch = -40; }, (1 - 40.0 / 90) * 0.8},
        {"roll 30: penalty 0.75 of its value", 0x800, [](auto& r) { r.roll = 30; }, (2.0 / 3) * 0.75},
        {"occlusion 0.99: penalty 10 times 0.01", 0x100, [](auto& r) { r.occlusion = 0.99f; }, 0.1},
        {"brightness 0.95", 0x400, [](auto& r) { r.brightness = 0.95f; }, (1 - 0.4 / 0.55) * 1.38},
        {"brightness 0.55", 0x400, [](auto& r) { r.brightness = 0.55f; }, 1.0},
        {"mask 0.7", 0x40, [](auto& r) { r.procedureMaskScore = 0.7f; }, 0.3},
        {"blurred", 0x200, [](auto& r) { r.clarity = 0.5f; }, 0.5 * 0.87},
        {"weighted mean of confidence and brightness", 0x480,
         [](auto& r) {
             r.faceConfidence = 0.8f;
             r.brightness = 0.55f;
         },
         (0.5 * 0.8 + 0.1 * 1.0) / 0.6},
        {"the smallest penalty wins", 0x580,
         [](auto& r) {
             // Confidence 0.5 alone would give 0.4 and occlusion 0.99 gives 0.1; the lower, 0.1,
             // is the score.
             r.faceConfidence = 0.5f;
             r.occlusion = 0.99f;
             r.brightness = 0.55f;
         },
         0.1},
        {"other bits do not count", 0x80 | 0x2 | 0x4000, [](auto& r) { r.faceConfidence = 0.9f; }, 0.9},
    };
    for (const Case& c : cases) {
        vqPhysiognomyResults_t r;
        // Clarity 1, confidence 1 and brightness 0.55 each score 1.0, so a row only moves what it
        // sets; at yaw -30 the three angle terms of weight 0.5 give (0.5*(2/3)+0.5+0.5)/1.5 ≈
        // 0.889.
        r.clarity = 1.0f;
        r.faceConfidence = 1.0f;
        r.brightness = 0.55f;
        c.set(r);
        EXPECT_NEAR(PhysiognomyMgr::QualityScore(r, c.measures), c.want, 1e-5) << c.name;
    }
}

// Loads every option once per test into one analysis object, used with a 640x480 grey picture.
class QualityOfFaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(analysis.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x7fffff, -1),
                  VQ_PHYSIOGNOMY_SUCCESS);
    }
    vqPhysiognomy::Physiognomy analysis;
    const cv::Mat image = physio_test::GreyPicture(640, 480);
};

TEST_F(QualityOfFaces, ScoresAndTheBestFace) {
    const FaceList faces = {{image, {10, 10, 100, 100}}, {image, {200, 100, 150, 150}}};
    std::vector<float> scores;
    // best starts at 7 so the test shows that the call overwrote it.
    int best = 7;
    std::vector<vqPhysiognomyResults_t> results;
    ASSERT_EQ(analysis.GetQualityScore(faces, scores, 0x880, 0x880, best, results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(scores.size(), 2u);
    ASSERT_EQ(results.size(), 2u);
    // Confidence 0.95 and the angles (yaw -15, pitch 10, roll 5) of the
    // generated networks: equal scores, the first face is the best.
    const double want = (0.5 * 0.95 + 0.5 * (1 - 15.0 / 90) + 0.5 * (1 - 10.0 / 90) + 0.5 * (1 - 5.0 / 90)) / 2.0;
    // Four terms of weight 0.5 sum to 1.8083, divided by 2.0 to 0.9042; both faces cut the same
    // grey picture, so the scores tie and best is index 0.
    EXPECT_NEAR(scores[0], want, 1e-5);
    EXPECT_EQ(scores[0], scores[1]);
    EXPECT_EQ(best, 0);
    EXPECT_FLOAT_EQ(results[1].faceConfidence, 0.95f);

    // The single form.
    float score = -1;
    vqPhysiognomyResults_t one;
    int analyze = 0x880, measures = 0x880;
    ASSERT_EQ(analysis.GetQualityScore(image, {10, 10, 100, 100}, score, analyze, measures, one),
              VQ_PHYSIOGNOMY_SUCCESS);
    // The single-face form must give exactly the list form's float for the same box.
    EXPECT_EQ(score, scores[0]);
    EXPECT_FLOAT_EQ(one.yaw, -15.0f);
}

TEST_F(QualityOfFaces, FailuresLeaveTheOutputs) {
    const FaceList faces = {{image, {10, 10, 100, 100}}};
    // The outputs start with sentinel values that every refused call must leave as they are.
    std::vector<float> scores = {5.0f};
    int best = 7;
    std::vector<vqPhysiognomyResults_t> results(3);
    struct Case {
        int analyze, measures;
        vqPhysiognomyErrcode_t code;
    } cases[] = {
        {0x880, 0x2, VQ_PHYSIOGNOMY_OPTION_UNSERVED},  // no measure: nothing to score
        {0x880, 0, VQ_PHYSIOGNOMY_OPTION_UNSERVED},
        {0x20, 0x80, VQ_PHYSIOGNOMY_OPTION_UNSERVED},
    };
    // The first two rows have no measure bit that scores; the third measures face confidence
    // (0x80) without analysing it.
    for (const Case& c : cases) {
        EXPECT_EQ(analysis.GetQualityScore(faces, scores, c.analyze, c.measures, best, results), c.code);
        EXPECT_EQ(scores, std::vector<float>({5.0f}));
        EXPECT_EQ(best, 7);
        EXPECT_EQ(results.size(), 3u);
    }
    // The box spans x 600 to 700 on a 640-wide picture, so it leaves the image and the call
    // answers VQ_PHYSIOGNOMY_BAD_FACE_RECT.
    EXPECT_EQ(analysis.GetQualityScore({{image, {600, 0, 100, 100}}}, scores, 0x80, 0x80, best, results),
              VQ_PHYSIOGNOMY_BAD_FACE_RECT);
    EXPECT_EQ(best, 7);
}

TEST_F(QualityOfFaces, PhotoConformity) {
    // A box of 160 pixels or more puts the eye centres 60 pixels or more
    // apart with the built-in landmark model; every generated network
    // answers a conforming value unless a row puts a module in its place
    // that answers what the row gives.
    using Writer = std::function<void(vqPhysiognomyResults_t&)>;
    // Each failing row sets 0x1 plus a reason bit, which for mask, occlusion, clarity, pose and
    // brightness equals that measure's bit in ScoreOfOneRecord; an image under 640x480 in either
    // orientation comes out negated, as -1 or -0x400001 with close eyes.
    struct Case {
        const char* name;
        cv::Size size;
        cv::Rect box;
        int flags;
        // Ignored unless answer is set.
        ModuleSlot slot = ModuleSlot::Age;  // with `answer`: the module replaced
        Writer answer = {};
    };
    const cv::Size large(640, 480);
    const cv::Rect face(200, 100, 200, 220);
    // Paired rows pin each limit: eyes fail below 0.3 on either side, mouth above 0.5, clarity
    // below 0.5, occlusion above 0.95, and an angle past 20 either way while exactly 20 passes.
    const Case cases[] = {
        {"conforming", large, face, 0},
        {"portrait", {480, 640}, {100, 100, 200, 220}, 0},
        {"one column short", {639, 480}, face, -1},
        {"one row short", {640, 479}, face, -1},
        {"eyes too close", large, {100, 100, 152, 152}, 0x400001},
        {"eyes too close on a small image", {600, 400}, {100, 100, 152, 152}, -0x400001},
        {"mask", large, face, 0x41, ModuleSlot::ProcedureMask,
         [](auto& r) { r.procedureMask = 1; }},
        {"ordinary glasses", large, face, 0, ModuleSlot::Glass, [](auto& r) { r.glass = 1; }},
        {"sunglasses", large, face, 0x3, ModuleSlot::Glass, [](auto& r) { r.glass = 2; }},
        {"left eye closed", large, face, 0x2001, ModuleSlot::EyesOpen,
         [](auto& r) {
             r.eyeOpen = 0.29f;
             r.eyeOpenMirrored = 0.9f;
         }},
        {"right eye closed", large, face, 0x2001, ModuleSlot::EyesOpen,
         [](auto& r) {
             r.eyeOpen = 0.9f;
             r.eyeOpenMirrored = 0.29f;
         }},
        {"eyes just open enough", large, face, 0, ModuleSlot::EyesOpen,
         [](auto& r) { r.eyeOpen = r.eyeOpenMirrored = 0.3f; }},
        {"mouth open", large, face, 0x4001, ModuleSlot::MouthOpen,
         [](auto& r) { r.mouthOpen = 0.51f; }},
        {"mouth just closed enough", large, face, 0, ModuleSlot::MouthOpen,
         [](auto& r) { r.mouthOpen = 0.5f; }},
        // Angles count by their magnitude, each of the three alone.
        {"turned left", large, face, 0x801, ModuleSlot::Pose, [](auto& r) { r.yaw = -21; }},
        {"looking down", large, face, 0x801, ModuleSlot::Pose, [](auto& r) { r.pitch = -21; }},
        {"head tilted", large, face, 0x801, ModuleSlot::Pose, [](auto& r) { r.roll = -21; }},
        {"turned right", large, face, 0x801, ModuleSlot::Pose, [](auto& r) { r.yaw = 21; }},
        {"angles at the limit", large, face, 0, ModuleSlot::Pose,
         [](auto& r) {
             r.yaw = -20;
             r.pitch = 20;
             r.roll = -20;
         }},
        {"blurred", large, face, 0x201, ModuleSlot::Clarity, [](auto& r) { r.clarity = 0.49f; }},
        {"just sharp enough", large, face, 0, ModuleSlot::Clarity,
         [](auto& r) { r.clarity = 0.5f; }},
        {"occluded", large, face, 0x101, ModuleSlot::Occlusion,
         [](auto& r) { r.occlusion = 0.96f; }},
        {"just visible enough", large, face, 0, ModuleSlot::Occlusion,
         [](auto& r) { r.occlusion = 0.95f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh manager for each row keeps a replaced module from reaching the next row.
        PhysiognomyMgr mgr;
        // The check needs every module these bits load; without 0x4000 it refuses, as
        // Conformity.NeedsEveryModule shows.
        ASSERT_EQ(mgr.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x406F4A, -1),
                  VQ_PHYSIOGNOMY_SUCCESS);
        if (c.answer) {
            const auto answer = [&c](ResultList& rs) {
                for (vqPhysiognomyResults_t& r : rs) c.answer(r);
            };
            Access::Put(mgr, c.slot,
                        std::make_unique<RecordingModule>(c.name, nullptr, VQ_PHYSIOGNOMY_SUCCESS,
                                                          answer));
        }
        // 12345 is a sentinel that the successful check must overwrite.
        int flags = 12345;
        const cv::Mat picture = physio_test::GreyPicture(c.size.width, c.size.height);
        ASSERT_EQ(mgr.VerifyPBOC(picture, c.box, flags), VQ_PHYSIOGNOMY_SUCCESS);
        EXPECT_EQ(flags, c.flags) << c.size << " " << c.box;
    }
    // A face too dark adds the brightness bit.
    int flags = 0;
    // A grey level of 60 makes the face too dark; the fixture's object, loaded with every option,
    // answers 0x400 with 0x1.
    ASSERT_EQ(analysis.VerifyPBOC(physio_test::GreyPicture(640, 480, 60), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(flags, 0x401);
}

TEST(Conformity, NeedsEveryModule) {
    vqPhysiognomy::Physiognomy analysis;
    // Every module the check needs is loaded except the one behind 0x4000, so the check refuses
    // and leaves flags untouched.
    ASSERT_EQ(analysis.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x406F4A & ~0x4000, -1),
              VQ_PHYSIOGNOMY_SUCCESS);
    int flags = 12345;
    EXPECT_EQ(analysis.VerifyPBOC(physio_test::GreyPicture(640, 480), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_EQ(flags, 12345);
    // An object never loaded answers VQ_PHYSIOGNOMY_NOT_LOADED instead, again leaving flags
    // untouched.
    vqPhysiognomy::Physiognomy unloaded;
    EXPECT_EQ(unloaded.VerifyPBOC(physio_test::GreyPicture(640, 480), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_NOT_LOADED);
    EXPECT_EQ(flags, 12345);
}

}  // namespace
