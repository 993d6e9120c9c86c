// The quality score and the identity-photo conformity test.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;
using physio_test::ContainerBuilder;
using physio_test::Net;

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
             r.faceConfidence = 0.5f;
             r.occlusion = 0.99f;
             r.brightness = 0.55f;
         },
         0.1},
        {"other bits do not count", 0x80 | 0x2 | 0x4000, [](auto& r) { r.faceConfidence = 0.9f; }, 0.9},
    };
    for (const Case& c : cases) {
        vqPhysiognomyResults_t r;
        r.clarity = 1.0f;
        r.faceConfidence = 1.0f;
        r.brightness = 0.55f;
        c.set(r);
        EXPECT_NEAR(PhysiognomyMgr::QualityScore(r, c.measures), c.want, 1e-5) << c.name;
    }
}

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
    int best = 7;
    std::vector<vqPhysiognomyResults_t> results;
    ASSERT_EQ(analysis.GetQualityScore(faces, scores, 0x880, 0x880, best, results), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(scores.size(), 2u);
    ASSERT_EQ(results.size(), 2u);
    // Confidence 0.95 and the angles (yaw -15, pitch 10, roll 5) of the
    // generated networks: equal scores, the first face is the best.
    const double want = (0.5 * 0.95 + 0.5 * (1 - 15.0 / 90) + 0.5 * (1 - 10.0 / 90) + 0.5 * (1 - 5.0 / 90)) / 2.0;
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
    EXPECT_EQ(score, scores[0]);
    EXPECT_FLOAT_EQ(one.yaw, -15.0f);
}

TEST_F(QualityOfFaces, FailuresLeaveTheOutputs) {
    const FaceList faces = {{image, {10, 10, 100, 100}}};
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
    for (const Case& c : cases) {
        EXPECT_EQ(analysis.GetQualityScore(faces, scores, c.analyze, c.measures, best, results), c.code);
        EXPECT_EQ(scores, std::vector<float>({5.0f}));
        EXPECT_EQ(best, 7);
        EXPECT_EQ(results.size(), 3u);
    }
    EXPECT_EQ(analysis.GetQualityScore({{image, {600, 0, 100, 100}}}, scores, 0x80, 0x80, best, results),
              VQ_PHYSIOGNOMY_BAD_FACE_RECT);
    EXPECT_EQ(best, 7);
}

TEST_F(QualityOfFaces, PhotoConformity) {
    // A box of 160 pixels or more puts the eye centres 60 pixels or more
    // apart with the built-in landmark model; every generated network
    // answers a conforming value.
    struct Case {
        cv::Size size;
        cv::Rect box;
        int flags;
    } cases[] = {
        {{640, 480}, {200, 100, 200, 220}, 0},
        {{480, 640}, {100, 100, 200, 220}, 0},
        {{639, 480}, {200, 100, 200, 220}, -1},
        {{640, 479}, {200, 100, 200, 220}, -1},
        {{640, 480}, {100, 100, 152, 152}, 0x400001},
        {{600, 400}, {100, 100, 152, 152}, -0x400001},
    };
    for (const Case& c : cases) {
        int flags = 12345;
        ASSERT_EQ(analysis.VerifyPBOC(physio_test::GreyPicture(c.size.width, c.size.height), c.box, flags),
                  VQ_PHYSIOGNOMY_SUCCESS);
        EXPECT_EQ(flags, c.flags) << c.size << " " << c.box;
    }
    // A face too dark adds the brightness bit.
    int flags = 0;
    ASSERT_EQ(analysis.VerifyPBOC(physio_test::GreyPicture(640, 480, 60), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(flags, 0x401);
}

TEST(Conformity, NeedsEveryModule) {
    vqPhysiognomy::Physiognomy analysis;
    ASSERT_EQ(analysis.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x406F4A & ~0x4000, -1),
              VQ_PHYSIOGNOMY_SUCCESS);
    int flags = 12345;
    EXPECT_EQ(analysis.VerifyPBOC(physio_test::GreyPicture(640, 480), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    EXPECT_EQ(flags, 12345);
    vqPhysiognomy::Physiognomy unloaded;
    EXPECT_EQ(unloaded.VerifyPBOC(physio_test::GreyPicture(640, 480), {200, 100, 200, 220}, flags),
              VQ_PHYSIOGNOMY_NOT_LOADED);
    EXPECT_EQ(flags, 12345);
}

}  // namespace
