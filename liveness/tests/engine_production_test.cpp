// The engine's production components: the module's own builds of the face
// modules behind the engine's interfaces.

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine/production_parts.h"

using namespace varnoq_frontend_detect_liveness_module;

TEST(ProductionParts, NineLandmarksFromTheBuiltInModel) {
    auto landmarks = MakeProductionLandmarkDetector();
    ASSERT_TRUE(landmarks);
    std::vector<float> points;
    EXPECT_FALSE(landmarks->GetKeyPoints(points));  // nothing loaded yet
    ASSERT_TRUE(landmarks->LoadBuiltInModel());
    cv::Mat image(240, 320, CV_8UC3, cv::Scalar(60, 60, 60));
    const cv::Rect face(100, 60, 120, 120);
    cv::rectangle(image, face, cv::Scalar(150, 170, 200), cv::FILLED);
    ASSERT_TRUE(landmarks->Detect(image, face));
    ASSERT_TRUE(landmarks->GetKeyPoints(points));
    ASSERT_EQ(points.size(), 18u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_GT(points[i], face.x - face.width / 2) << i;
        EXPECT_LT(points[i], face.br().x + face.width / 2) << i;
        EXPECT_GT(points[9 + i], face.y - face.height / 2) << i;
        EXPECT_LT(points[9 + i], face.br().y + face.height / 2) << i;
    }
    // The eye corners lie above the mouth corners.
    EXPECT_LT(points[9 + 1], points[9 + 5]);
    EXPECT_FALSE(landmarks->Detect(cv::Mat(), face));
}
