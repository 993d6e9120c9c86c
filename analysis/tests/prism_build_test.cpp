// Prism's build of the face analysis library (PHYSIOGNOMY_PRISM_BUILD): its
// version text, no age groups, its older occlusion, skin and pose modules,
// and the bare analysers Prism's engine runs through the manager.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module_value_counts.h"
#include "modules/attribute_modules.h"
#include "physiognomy_test_util.h"

namespace {

using namespace vqPhysiognomy;

#if !defined(PHYSIOGNOMY_PRISM_BUILD)
#error "compiled for Prism's build only"
#endif

// Loading with every option bit set still succeeds in this build; the log then shows the age-group
// model skipped, and an age request (0x1) answers VQ_PHYSIOGNOMY_OPTION_UNSERVED.
TEST(PrismBuild, VersionAndNoAgeGroups) {
    physio_test::TempDir dir;
    const std::string log = dir.File("prism.log");
    Physiognomy analysis;
    ASSERT_TRUE(analysis.EnableLog(log.c_str()));
    ASSERT_EQ(analysis.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x7fffff, -1), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(analysis.GetSDKVers(), "1.4.1.20210112_huoti");
    const std::string text = physio_test::ReadFile(log);
    EXPECT_NE(text.find("Loading model .. loading [synapse] model [ageGroup] with memory skip ..."), std::string::npos);
    std::vector<vqPhysiognomyResults_t> results;
    EXPECT_EQ(analysis.AnalyzeAlignedFace({physio_test::GreyPicture(64, 64)}, 0x1, true, &results),
              VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    // The log is read again because the analysis call appends its failure line after the first
    // read.
    EXPECT_NE(physio_test::ReadFile(log).find(
                  "PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. failed, module not initialized"),
              std::string::npos);
}

TEST(PrismBuild, OlderOcclusionSkinAndPose) {
    cv::Mat image(480, 640, CV_8UC3);
    cv::randu(image, 0, 255);
    const cv::Rect face(100, 100, 60, 60);
    cv::Mat input, want;
    // The occlusion input must equal a bicubic 64x64 resize of the symmetric crop around the box,
    // pixel for pixel; skin must equal a bilinear resize of the bare box; pose gives a 32x32
    // single-channel input.
    cv::resize(image(CropSymmetric(face, image.size())), want, {64, 64}, 0, 0, cv::INTER_CUBIC);
    ASSERT_EQ(AnalyzeOcclusion().Preprocess(image, face, input), 0);
    EXPECT_EQ(cv::norm(input, want, cv::NORM_INF), 0);
    cv::resize(image(face), want, {64, 64}, 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(AnalyzeSkin().Preprocess(image, face, input), 0);
    EXPECT_EQ(cv::norm(input, want, cv::NORM_INF), 0);
    ASSERT_EQ(AnalyzePose().Preprocess(image, face, input), 0);
    EXPECT_EQ(input.size(), cv::Size(32, 32));
    EXPECT_EQ(input.channels(), 1);

    Physiognomy analysis;
    // 0x1900 covers the occlusion, pose and skin results read below.
    ASSERT_EQ(analysis.LoadModelFromFile(physio_test::ContainerPath().c_str(), 0x1900, -1), VQ_PHYSIOGNOMY_SUCCESS);
    std::vector<vqPhysiognomyResults_t> results;
    ASSERT_EQ(analysis.AnalyzeFace(image, {face}, 0x1900, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    // Occlusion (0.05, 0.02) and skin (0.6, 0.4) through a softmax.
    EXPECT_NEAR(results[0].occlusion, 1 / (1 + std::exp(0.03)), 1e-6);
    // Occlusion takes the softmax share of the second value, 1/(1+e^0.03) ≈ 0.4925, while skin
    // takes the share of the first, e^0.6/(e^0.6+e^0.4) ≈ 0.5498.
    EXPECT_NEAR(results[0].skin, 1 / (1 + std::exp(-0.2)), 1e-6);
    // The generated pose network leads to a yaw of -15, the same value the quality tests read.
    EXPECT_FLOAT_EQ(results[0].yaw, -15.0f);
}

// Prism's decoders read no more values than their modules declare.
TEST(PrismBuild, EveryModuleDeclaresTheValuesItReads) { physio_test::CheckValueCounts(); }

TEST(PrismBuild, TheEnginesBareAnalysers) {
    const cv::Mat image = physio_test::GreyPicture(320, 240, 102);
    // 0x480 adds the brightness bit 0x400 to face confidence 0x80: the second face's brightness is
    // 0.4 only then and stays 0 otherwise, while its confidence is 0.95 either way.
    for (int options : {0x480, 0x80}) {
        PhysiognomyMgr mgr;
        ASSERT_EQ(mgr.LoadModelFromFile(physio_test::ContainerPath().c_str(), options, -1), VQ_PHYSIOGNOMY_SUCCESS);
        std::vector<vqPhysiognomyResults_t> results;
        ASSERT_EQ(mgr.AnalyzeFace(image, {{10, 10, 100, 100}, {150, 60, 90, 90}}, options, true, &results),
                  VQ_PHYSIOGNOMY_SUCCESS);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_FLOAT_EQ(results[1].faceConfidence, 0.95f);
        EXPECT_FLOAT_EQ(results[1].brightness, options & 0x400 ? 0.4f : 0.0f);
        // An option whose module was not loaded fails the whole call with
        // VQ_PHYSIOGNOMY_OPTION_UNSERVED.
        EXPECT_EQ(mgr.AnalyzeFace(image, {{10, 10, 100, 100}}, 0x100, true, &results), VQ_PHYSIOGNOMY_OPTION_UNSERVED);
    }
}

}  // namespace
