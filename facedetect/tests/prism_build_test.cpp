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

// The static build refuses a broken model as the shared one does: a fresh
// detector stays empty, and a loaded one keeps finding what it found.
TEST(SpotterPrismBuild, RefusedLoadKeepsTheModelBefore) {
    const char* const head = "netnum 3\nstride 2\ncellsize 12\nhave_keypnt 1\n";
    const struct {
        const char* what;
        std::string param;
        std::vector<std::string> nets;
    } cases[] = {
        {"first stage's threshold", "net1_threshold 1.5\nnet2_threshold 0.7\nnet3_threshold 0.7\n",
         {"pnet", "rnet", "onet"}},
        {"middle stage's batch", "net1_threshold 0.6\nnet2_threshold 0.7\nnet2_batchsize 4097\nnet3_threshold 0.7\n",
         {"pnet", "rnet", "onet"}},
        {"last stage's network", "net1_threshold 0.6\nnet2_threshold 0.7\nnet3_threshold 0.7\n", {"pnet", "rnet"}},
    };
    // Candidates that reach every stage.
    const cv::Mat img = squares(160, 120, {cv::Rect(5, 5, 28, 28), cv::Rect(60, 40, 50, 50)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        makeFolder(dir, head + c.param, c.nets);
        testing::internal::CaptureStderr();
        const std::vector<prism_probe::LoadStep> fresh = prism_probe::LoadInTurn({dir.path()}, -1, img);
        const std::vector<prism_probe::LoadStep> over =
            prism_probe::LoadInTurn({folder("bright"), dir.path()}, -1, img);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].load, DET_DL_ERR_MODEL_PARAM);
        EXPECT_TRUE(fresh[0].empty);
        EXPECT_EQ(fresh[0].detect, DET_DL_ERR_NOT_LOADED);
        ASSERT_EQ(over.size(), 2u);
        ASSERT_EQ(over[0].detect, DET_DL_OK);
        ASSERT_FALSE(over[0].faces.empty());
        EXPECT_EQ(over[1].load, DET_DL_ERR_MODEL_PARAM);
        EXPECT_FALSE(over[1].empty);
        EXPECT_EQ(over[1].detect, DET_DL_OK);
        EXPECT_EQ(over[1].faces, over[0].faces);
        EXPECT_EQ(over[1].runs, over[0].runs);
    }
}
