// libPhysiognomy.so and Prism's static build in one process, as when Vigil
// links libPrism.so and loads Tracer: each copy answers with its own version
// and its own modules.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "physiognomy/Physiognomy.h"
#include "prism_probe/physiognomy_probe.h"

TEST(PhysiognomyTwoCopies, EachCopyAnswersForItself) {
    const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
    vqPhysiognomy::Physiognomy ours;
    ASSERT_EQ(ours.LoadModelFromFile(PHYSIOGNOMY_TEST_CONTAINER, 0x1100, -1), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(physiognomy_probe_load(PHYSIOGNOMY_TEST_CONTAINER, 0x1100), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(ours.GetSDKVers(), "1.4.1.20210705_pose0414");
    EXPECT_EQ(std::string(physiognomy_probe_version()), "1.4.1.20210112_huoti");

    std::vector<vqPhysiognomyResults_t> results;
    ASSERT_EQ(ours.AnalyzeFace(image, {{100, 100, 120, 120}}, 0x1100, true, &results), VQ_PHYSIOGNOMY_SUCCESS);
    float occlusion = -1, skin = -1;
    ASSERT_EQ(physiognomy_probe_analyze(image.data, image.cols, image.rows, 100, 100, 120, 120, &occlusion, &skin),
              VQ_PHYSIOGNOMY_SUCCESS);
    // The same networks, decoded by each build's own modules.
    EXPECT_FLOAT_EQ(results[0].occlusion, 0.05f);
    EXPECT_FLOAT_EQ(results[0].skin, 0.6f);
    EXPECT_NEAR(occlusion, 1 / (1 + std::exp(0.03)), 1e-6);
    EXPECT_NEAR(skin, 1 / (1 + std::exp(-0.2)), 1e-6);
    physiognomy_probe_release();
}
