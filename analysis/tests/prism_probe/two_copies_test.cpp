// libPhysiognomy.so and Prism's static copy of the landmark detector in one
// process, as when Vigil links libPrism.so and loads Tracer: each copy keeps
// its own classes, version and model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/keypoint_detector.h"
#include "prism_probe/prism_probe.h"
#include "sdm/embedded_model.h"
#include "sdm_test_models.h"

TEST(SdmTwoCopies, EachCopyAnswersForItself) {
    const std::string ours = sdm::IKeyPointDetector::GetVersion();
    const std::string prism = prism_probe_version();
    EXPECT_NE(ours.find("Thu Oct 14 12:10:24 2021"), std::string::npos) << ours;
    EXPECT_NE(prism.find("Wed Dec 23 16:28:40 2020"), std::string::npos) << prism;

    cv::Mat grey(240, 320, CV_8UC1);
    cv::randu(grey, 0, 255);
    sdm::IKeyPointDetector detector;
    ASSERT_TRUE(detector.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0));
    ASSERT_TRUE(detector.DetProcForData(grey.data, grey.cols, grey.rows, 1, 100, 60, 120, 130));
    std::vector<float> a(18);
    float score = -1;
    ASSERT_TRUE(detector.GetKeyPoints(a.data(), score));

    std::vector<float> b(18);
    ASSERT_EQ(prism_probe_detect(grey.data, grey.cols, grey.rows, 100, 60, 120, 130, b.data(), 18), 9);
    // The same model byte for byte gives the same landmarks.
    EXPECT_EQ(a, b);
}

// A refused two-model load leaves the copy's detector as it was: a fresh one
// holds nothing, one holding the embedded 9-point model keeps it.
TEST(SdmTwoCopies, RefusedLoadKeepsTheCopysModel) {
    const std::string good = sdm_test::bytes(sdm_test::zeroModel(68, 1));
    const std::string cut = good.substr(0, 200);
    const struct {
        const char* what;
        int afterEmbedded;
        const std::string& det;
        const std::string& track;
        int answer;
        int count;
    } cases[] = {
        {"fresh, tracking cut", 0, good, cut, 0, -1},
        {"fresh, detection cut", 0, cut, good, 0, -1},
        {"embedded, tracking cut", 1, good, cut, 0, 9},
        {"embedded, detection cut", 1, cut, good, 0, 9},
        {"fresh, both sound", 0, good, good, 1, 68},
    };
    for (const auto& c : cases) {
        int count = -2;
        int answer = -2;
        sdm_test::captureStderr([&] {
            answer = prism_probe_load_both(c.afterEmbedded, c.det.data(), c.det.size(), c.track.data(), c.track.size(),
                                           &count);
        });
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}
