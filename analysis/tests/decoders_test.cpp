// From network outputs to the fields of the result record.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_value_counts.h"
#include "modules/attribute_modules.h"
#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;
using Check = std::function<void(const vqPhysiognomyResults_t&)>;

// One decoding case: a label for the trace, a factory for a fresh module, the raw output values
// handed to Postprocess, and a check on the result record.
struct DecodeCase {
    const char* name;
    std::function<std::unique_ptr<AnalyzeBase>()> make;
    std::vector<float> values;
    Check check;
};

// Returns a factory rather than a module, so each row builds a new instance and no state carries
// over between rows.
template <class M>
std::function<std::unique_ptr<AnalyzeBase>()> Of() {
    return [] { return std::make_unique<M>(); };
}

// A vector of n zeros with one value at index at; Peak(101, 33, 0.9f) puts 0.9 at year 33 of the
// age output.
std::vector<float> Peak(size_t n, size_t at, float value) {
    std::vector<float> v(n, 0.0f);
    v[at] = value;
    return v;
}

// The rows pin tie rules, thresholds and output positions: glass ties go to the lower class, a
// score of exactly 0.5 counts as no for sunglasses and the procedure mask, and age-group class 2
// folds into group 1.
TEST(Decoders, SingleOutputModules) {
    const DecodeCase cases[] = {
        {"glass: sunglasses win", Of<AnalyzeGlass>(), {0.3f, 0.3f, 0.4f},
         [](auto& r) { EXPECT_EQ(r.glass, 2); }},
        {"glass: ties go to the lower class", Of<AnalyzeGlass>(), {0.4f, 0.4f, 0.2f},
         [](auto& r) { EXPECT_EQ(r.glass, 0); }},
        {"glass: ordinary glasses", Of<AnalyzeGlass>(), {0.2f, 0.5f, 0.3f},
         [](auto& r) {
             EXPECT_EQ(r.glass, 1);
             EXPECT_FLOAT_EQ(r.glassScore, 0.5f);
             EXPECT_FLOAT_EQ(r.sunglassScore, 0.3f);
         }},
        {"glass: three equal", Of<AnalyzeGlass>(), {0.5f, 0.5f, 0.5f}, [](auto& r) { EXPECT_EQ(r.glass, 0); }},
        {"sunglass below 0.5", Of<AnalyzeGlassSunglass>(), {0.4f, 0.6f},
         [](auto& r) {
             EXPECT_EQ(r.glass, 2);
             EXPECT_FLOAT_EQ(r.sunglassScore, 0.6f);
             EXPECT_FLOAT_EQ(r.glassScore, 0.0f);
         }},
        {"sunglass at 0.5", Of<AnalyzeGlassSunglass>(), {0.5f, 0.5f}, [](auto& r) { EXPECT_EQ(r.glass, 0); }},
        {"black frame below 0.5", Of<AnalyzeGlassBlackframe>(), {0.3f, 0.7f},
         [](auto& r) {
             EXPECT_EQ(r.glass, 1);
             EXPECT_FLOAT_EQ(r.glassScore, 0.7f);
         }},
        {"age: the strongest year", Of<AnalyzeAge>(), Peak(101, 33, 0.9f), [](auto& r) { EXPECT_EQ(r.age, 33); }},
        {"age: nothing above zero", Of<AnalyzeAge>(), std::vector<float>(101, -1.0f),
         [](auto& r) { EXPECT_EQ(r.age, 0); }},
        {"age group: class 2 folds into 1", Of<AnalyzeAgeGroup>(), {0.1f, 0.2f, 0.6f, 0.1f},
         [](auto& r) {
             EXPECT_EQ(r.ageGroup, 1);
             EXPECT_EQ(r.ageGroupScores, std::vector<float>({0.1f, 0.2f, 0.6f, 0.1f}));
         }},
        {"age group: class 3 is group 2", Of<AnalyzeAgeGroup>(), {0.1f, 0.1f, 0.1f, 0.7f},
         [](auto& r) { EXPECT_EQ(r.ageGroup, 2); }},
        {"age group: no value above 0", Of<AnalyzeAgeGroup>(), {0, 0, 0, 0},
         [](auto& r) { EXPECT_EQ(r.ageGroup, -1); }},
        {"emotion through a softmax", Of<AnalyzeEmotion>(), {0, 0, 2, 0, 0, 0, 0},
         [](auto& r) {
             EXPECT_EQ(r.emotion, 2);
             ASSERT_EQ(r.emotionScores.size(), 7u);
             EXPECT_NEAR(r.emotionScores[2], std::exp(2.0) / (std::exp(2.0) + 6), 1e-6);
         }},
        {"hat above 0.5", Of<AnalyzeHat>(), {0.7f},
         [](auto& r) {
             EXPECT_EQ(r.hat, 1);
             EXPECT_FLOAT_EQ(r.hatScore, 0.7f);
         }},
        {"procedure mask at 0.5", Of<AnalyzeProceduremask>(), {0.5f},
         [](auto& r) {
             EXPECT_EQ(r.procedureMask, 0);
             EXPECT_FLOAT_EQ(r.procedureMaskScore, 0.5f);
         }},
        {"face confidence below 0", Of<AnalyzeFaceConfidence>(), {-0.2f},
         [](auto& r) { EXPECT_EQ(r.faceConfidence, 0.0f); }},
        {"face confidence above 1", Of<AnalyzeFaceConfidence>(), {1.3f},
         [](auto& r) { EXPECT_EQ(r.faceConfidence, 1.0f); }},
        {"clarity, one value", Of<AnalyzeClarity>(), {0.65f}, [](auto& r) { EXPECT_NEAR(r.clarity, 0.5f, 1e-6); }},
        {"clarity, two values", Of<AnalyzeClarity>(), {0.8f, 0.2f}, [](auto& r) { EXPECT_FLOAT_EQ(r.clarity, 0.8f); }},
        {"clarity, sharpest of seven", Of<AnalyzeClarity>(), {1, 0, 0, 0, 0, 0, 0},
         [](auto& r) { EXPECT_FLOAT_EQ(r.clarity, 1.0f); }},
        {"clarity, most blurred of seven", Of<AnalyzeClarity>(), {0, 0, 0, 0, 0, 0, 1},
         [](auto& r) { EXPECT_NEAR(r.clarity, 0.0f, 1e-6); }},
        {"pose, turned away", Of<AnalyzePose>(), {10, -30, 5, 0, 0.9f},
         [](auto& r) {
             EXPECT_FLOAT_EQ(r.pitch, 10);
             EXPECT_FLOAT_EQ(r.roll, 5);
             EXPECT_NEAR(r.yaw, -81, 1e-4);
         }},
        {"pose, three values: no cut", Of<AnalyzePose>(), {10, 120, 5}, [](auto& r) { EXPECT_FLOAT_EQ(r.yaw, 120); }},
        {"pose, five values: cut at 90", Of<AnalyzePose>(), {10, 120, 5, 0, 0.1f},
         [](auto& r) { EXPECT_FLOAT_EQ(r.yaw, 90); }},
        {"skin", Of<AnalyzeSkin>(), {0.6f, 0.4f}, [](auto& r) { EXPECT_FLOAT_EQ(r.skin, 0.6f); }},
        {"occlusion", Of<AnalyzeOcclusion>(), {0.05f, 0.02f}, [](auto& r) { EXPECT_FLOAT_EQ(r.occlusion, 0.05f); }},
        {"mouth opening is the second value", Of<AnalyzeMouthOpen>(), {0.3f, 0.6f},
         [](auto& r) { EXPECT_FLOAT_EQ(r.mouthOpen, 0.6f); }},
        {"photo quality", Of<AnalyzePhotoQuality>(), {0.7f}, [](auto& r) { EXPECT_FLOAT_EQ(r.photoQuality, 0.7f); }},
        {"face filter, first probability", Of<AnalyzeFaceFilter>(), {2, 0},
         [](auto& r) { EXPECT_NEAR(r.faceFilter, 1 / (1 + std::exp(-2.0)), 1e-6); }},
        // Softmax about (0.5, 0.5, 0, 0, 0): 1 - 0.5 / 4.
        {"motion blur", Of<AnalyzeMotionBlur>(), {0, 0, -100, -100, -100},
         [](auto& r) { EXPECT_NEAR(r.motionBlur, 0.875f, 1e-6); }},
        {"motion blur, certain of the last class", Of<AnalyzeMotionBlur>(), {-100, -100, 100},
         [](auto& r) { EXPECT_NEAR(r.motionBlur, 0.0f, 1e-6); }},
    };
    // SCOPED_TRACE attaches the row's label to every failure, including those raised inside its
    // check lambda.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto module = c.make();
        // The row stops at once if the module refuses this many values, so Postprocess only ever
        // sees counts the module accepts.
        ASSERT_TRUE(module->Decodable(c.values.size()));
        // A single fresh record; its race of -1 and empty keyPoints are the reference for the
        // check that other fields stay put.
        ResultList results(1);
        module->Postprocess({OutputValues{c.values}}, results);
        c.check(results[0]);
        // Only the module's own fields move.
        EXPECT_EQ(results[0].race, -1);
        EXPECT_TRUE(results[0].keyPoints.empty());
    }
}

// Every module's least value count against what its decoder reads.
TEST(Decoders, EveryModuleDeclaresTheValuesItReads) { physio_test::CheckValueCounts(); }

// Counts between the ones a decoder takes.
TEST(Decoders, OutputsTooShortToDecode) {
    // refused is a count the module must reject, accepted the nearest count above it that it must
    // take.
    struct Case {
        const char* name;
        std::unique_ptr<AnalyzeBase> module;
        size_t refused, accepted;
    };
    Case cases[] = {
        {"clarity between two and seven", std::make_unique<AnalyzeClarity>(), 4, 7},
        {"pose of four", std::make_unique<AnalyzePose>(), 4, 5},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.module->Decodable(c.refused)) << c.name;
        EXPECT_TRUE(c.module->Decodable(c.accepted)) << c.name;
    }
}

// For (1, 3, 3) the sum is e + 2e^3, about 42.889, so p[0] is about 2.718 / 42.889 = 0.0634 and
// each 3 gets about 20.086 / 42.889 = 0.4683.
TEST(Decoders, SoftmaxArgmax) {
    std::vector<float> p;
    EXPECT_EQ(SoftmaxArgmax({1, 3, 3}, p), 1);  // ties keep the lowest index
    ASSERT_EQ(p.size(), 3u);
    EXPECT_NEAR(p[0], 0.0634, 1e-4);
    EXPECT_NEAR(p[1], 0.4683, 1e-4);
    EXPECT_NEAR(p[2], 0.4683, 1e-4);
    // Empty input gives index 0 and an empty probability vector rather than an error.
    EXPECT_EQ(SoftmaxArgmax({}, p), 0);
    EXPECT_TRUE(p.empty());
    // Large logits do not overflow.
    EXPECT_EQ(SoftmaxArgmax({1000, 0}, p), 0);
    // The winner gets exactly 1 instead of NaN or infinity, so the gap of 1000 saturates cleanly.
    EXPECT_FLOAT_EQ(p[0], 1.0f);
}

TEST(Decoders, GlassMaskOcclusionHeads) {
    // Heads are matched by name: softmax_0 has three glasses classes, softmax_1 is the mask head
    // and softmax_2 the occlusion head.
    const std::vector<NamedOutputValues> outputs = {
        {{"softmax_0", {2, 1, 0}}, {"softmax_1", {0, 1}}, {"softmax_2", {1, 0}}}};
    ResultList results(1);
    ASSERT_TRUE(AnalyzeGlassMaskOcclusion::Decode(outputs, results));
    const vqPhysiognomyResults_t& r = results[0];
    // Softmax of (2, 1, 0) is about (0.665, 0.245, 0.090) with argmax 0; the mask head (0, 1)
    // gives 0.731 on index 1, and 0.269 is index 1 of softmax (1, 0).
    EXPECT_EQ(r.gmoGlass, 0);
    EXPECT_NEAR(r.gmoGlassScores[0], 0.665, 1e-3);
    EXPECT_NEAR(r.gmoGlassScores[1], 0.245, 1e-3);
    EXPECT_NEAR(r.gmoGlassScores[2], 0.090, 1e-3);
    EXPECT_EQ(r.gmoMask, 1);
    EXPECT_NEAR(r.gmoMaskScore, 0.731, 1e-3);
    EXPECT_NEAR(r.gmoOcclusionScore, 0.269, 1e-3);

    // A glasses head of two classes cannot fill three scores: nothing is
    // written.
    ResultList untouched(1);
    // With only two glasses values Decode returns false and the fresh record keeps gmoGlass -1 and
    // gmoMask 0.
    EXPECT_FALSE(AnalyzeGlassMaskOcclusion::Decode({{{"softmax_0", {2, 1}}, {"softmax_1", {0, 1}}}}, untouched));
    EXPECT_EQ(untouched[0].gmoGlass, -1);
    EXPECT_EQ(untouched[0].gmoMask, 0);
}

// landmarkScores[i] is the second softmax probability of head "softmax_i"; for (0, log k) that is
// k / (1 + k), giving 1/2, 2/3, 3/4 and 5/6.
TEST(Decoders, LandmarkHeadsByName) {
    ResultList results(1);
    // A sentinel value shows that a missing head leaves its slot untouched.
    results[0].landmarkScores[3] = -7.0f;
    // No "softmax_3": its score keeps its value; other names are not used.
    const std::vector<NamedOutputValues> outputs = {{{"softmax_0", {0, 0}},
                                                     {"softmax_1", {0, std::log(2.0f)}},
                                                     {"softmax_2", {0, std::log(3.0f)}},
                                                     {"softmax_4", {0, std::log(5.0f)}},
                                                     {"other", {9}}}};
    ASSERT_TRUE(AnalyzeLandmark::Decode(outputs, results));
    EXPECT_NEAR(results[0].landmarkScores[0], 0.5, 1e-6);
    EXPECT_NEAR(results[0].landmarkScores[1], 2.0 / 3, 1e-6);
    EXPECT_NEAR(results[0].landmarkScores[2], 0.75, 1e-6);
    EXPECT_EQ(results[0].landmarkScores[3], -7.0f);
    EXPECT_NEAR(results[0].landmarkScores[4], 5.0 / 6, 1e-6);

    ResultList occ(1);
    ASSERT_TRUE(AnalyzeLandmarkOcclusion::Decode(
        {{{"softmax_0", {5, 0}}, {"softmax_1", {0, 1}}, {"softmax_2", {0, 2}}, {"softmax_3", {0, 3}}}}, occ));
    // Occlusion score i comes from head softmax_(i+1): (0, 1), (0, 2) and (0, 3) give sigmoids of
    // 1, 2 and 3, while softmax_0's (5, 0) is not among them.
    EXPECT_NEAR(occ[0].landmarkOcclusionScores[0], 1 / (1 + std::exp(-1.0)), 1e-6);
    EXPECT_NEAR(occ[0].landmarkOcclusionScores[1], 1 / (1 + std::exp(-2.0)), 1e-6);
    EXPECT_NEAR(occ[0].landmarkOcclusionScores[2], 1 / (1 + std::exp(-3.0)), 1e-6);
    // An output holding only a head with one value makes Decode fail.
    EXPECT_FALSE(AnalyzeLandmarkOcclusion::Decode({{{"softmax_2", {1}}}}, occ));
}

TEST(Decoders, KeyPointsThroughTheCropSquare) {
    // Each value maps to the square's corner plus value times side: in the 140-wide square at
    // (-20, -20), 0.5 gives 50, 0.25 gives 15, 0 gives -20 and 1 gives 120.
    std::vector<float> pts(212, 0.0f);
    pts[0] = 0.5f;
    pts[1] = 0.25f;
    pts[211] = 1.0f;
    std::vector<float> extra(300, 0.5f);
    const std::vector<NamedOutputValues> outputs = {
        {{"pts", pts}}, {{"pts", {0.5f, 0.5f}}}, {{"other", {1, 2}}}, {{"pts", extra}}};
    const std::vector<cv::Rect> squares = {{-20, -20, 140, 140}, {10, 20, 100, 100}, {0, 0, 10, 10}, {0, 0, 2, 2}};
    ResultList results(4);
    results[2].keyPoints = {42.0f};
    AnalyzeKeyPoints::Decode(outputs, squares, results);
    ASSERT_EQ(results[0].keyPoints.size(), 212u);
    EXPECT_FLOAT_EQ(results[0].keyPoints[0], 50.0f);
    EXPECT_FLOAT_EQ(results[0].keyPoints[1], 15.0f);
    EXPECT_FLOAT_EQ(results[0].keyPoints[2], -20.0f);
    EXPECT_FLOAT_EQ(results[0].keyPoints[211], 120.0f);
    // Fewer values: the rest stays 0.
    ASSERT_EQ(results[1].keyPoints.size(), 212u);
    EXPECT_FLOAT_EQ(results[1].keyPoints[0], 60.0f);
    EXPECT_FLOAT_EQ(results[1].keyPoints[1], 70.0f);
    EXPECT_FLOAT_EQ(results[1].keyPoints[2], 0.0f);
    // Without "pts" the face keeps its points; more than 212 values are cut.
    EXPECT_EQ(results[2].keyPoints, std::vector<float>({42.0f}));
    EXPECT_EQ(results[3].keyPoints, std::vector<float>(212, 1.0f));
}

}  // namespace
