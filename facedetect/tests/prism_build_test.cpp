// libSpotter.so and the liveness module's static build of the same detector
// in one process: each finds the face with its own classes.
#include <gtest/gtest.h>

#include "prism_probe.h"
#include "spotter/ISpotter.h"
#include "spotter_test_util.h"

using namespace spotter_test;

TEST(SpotterPrismBuild, LivesBesideTheSharedLibrary) {
    EXPECT_TRUE(prism_probe::HasNoModelLoad());
    const cv::Mat img = squares(160, 120, {cv::Rect(60, 40, 28, 28)});
    ISpotter shared;
    std::string dir = folder("bright");
    ASSERT_EQ(shared.LoadModel(&dir[0], -2), DET_DL_OK);
    for (int device : {-1, -2}) {
        std::vector<cv::Rect_<int>> own;
        ASSERT_EQ(prism_probe::Detect(dir, device, img, own), DET_DL_OK);
        cv::Rect_<int> faces[4];
        int count = 4;
        ASSERT_EQ(shared.DoDetection(img, faces, count, nullptr, nullptr, {}, false), DET_DL_OK);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0], faces[0]);
    }
}
