// The detector part over the real cascade and its generated bright-square
// models.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "parts.h"

namespace {

// Builds the path of the generated bright cascade models from the build-time SPOTTER_TEST_MODELS
// folder. The test drives the real detector part through its life: loading fails on a null or
// missing folder and succeeds on that folder, detection honours the capacity, refinement around a
// given rectangle finds the same face again, and a blank or empty image gives no faces.
std::string brightFolder() { return std::string(SPOTTER_TEST_MODELS) + "/bright"; }

// White squares on black: the generated cascade's faces.
cv::Mat squares(const std::vector<cv::Rect>& faces) {
    // Uses a 320 x 240 three-channel black image, so only the filled white squares can look like
    // faces to the cascade.
    cv::Mat img(240, 320, CV_8UC3, cv::Scalar::all(0));
    for (const cv::Rect& f : faces) cv::rectangle(img, f, cv::Scalar::all(255), cv::FILLED);
    return img;
}

TEST(TracerSpotterPart, LoadsDetectsAndRefines) {
    auto detector = tracer::MakeSpotterDetector();
    EXPECT_TRUE(detector->Empty());
    EXPECT_NE(detector->LoadModel(nullptr, -1), 0);
    EXPECT_NE(detector->LoadModel("/no/such/folder", -1), 0);
    ASSERT_EQ(detector->LoadModel(brightFolder().c_str(), -1), 0);
    EXPECT_FALSE(detector->Empty());
    EXPECT_EQ(detector->Version().rfind("face detection version: ", 0), 0u);

    // The two 28 x 28 squares are far apart and do not overlap, so they are found as two separate
    // faces.
    const cv::Mat two = squares({cv::Rect(40, 60, 28, 28), cv::Rect(200, 100, 28, 28)});
    std::vector<cv::Rect> faces;
    ASSERT_EQ(detector->Detect(two, 4, {}, false, &faces), 0);
    EXPECT_EQ(faces.size(), 2u);
    // With a capacity of 1, only one face comes back, although the image holds two.
    ASSERT_EQ(detector->Detect(two, 1, {}, false, &faces), 0);
    ASSERT_EQ(faces.size(), 1u);
    const cv::Rect found = faces[0];
    // Refining a given rectangle finds the face around it.
    ASSERT_EQ(detector->Detect(two, 1, {cv::Rect(found.x - 2, found.y - 2, 32, 32)}, true, &faces), 0);
    ASSERT_EQ(faces.size(), 1u);
    // The refined rectangle may move by up to 3 pixels from the first detection and still count as
    // the same face.
    EXPECT_LE(std::abs(faces[0].x - found.x), 3);

    ASSERT_EQ(detector->Detect(squares({}), 4, {}, false, &faces), 0);
    EXPECT_TRUE(faces.empty());
    // An empty Mat is refused with a non-zero result, and the output list must be empty
    // afterwards.
    EXPECT_NE(detector->Detect(cv::Mat(), 1, {}, false, &faces), 0);
    EXPECT_TRUE(faces.empty());
}

}  // namespace
