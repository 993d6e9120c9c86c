// Plumb3D's two measurements on drawn depth images.

#include <gtest/gtest.h>

#include "plumb3d/plumb3d.h"

namespace {

// A 100 x 80 wall at 2500 with a face region at (20, 10, 40, 40): its left
// half at 600, its right half at 640, and its top 10 rows unmeasured.
cv::Mat Scene() {
    cv::Mat depth(80, 100, CV_16UC1, cv::Scalar(2500));
    depth(cv::Rect(20, 10, 20, 40)).setTo(600);
    depth(cv::Rect(40, 10, 20, 40)).setTo(640);
    depth(cv::Rect(20, 10, 40, 10)).setTo(0);
    return depth;
}

}  // namespace

TEST(Plumb3D, MeasuresDistanceAndIntegrity) {
    struct Case {
        const char* name;
        cv::Rect face;
        float distance;
        float integrity;
        int code;
    } cases[] = {
        // 600 on 600 pixels and 640 on 600: an even count, the mean of the middle pair.
        {"whole face", {20, 10, 40, 40}, 620.0f, 0.75f, 0},
        {"left half", {20, 10, 20, 40}, 600.0f, 0.75f, 0},
        {"more of the right", {30, 20, 30, 10}, 640.0f, 1.0f, 0},
        {"nothing measured", {20, 10, 40, 10}, 0.0f, 0.0f, 0},
        // Only the part inside the image counts.
        {"clipped at the corner", {90, 70, 50, 50}, 2500.0f, 1.0f, 0},
        {"outside", {200, 10, 10, 10}, 0.0f, 0.0f, -1},
        {"no area", {20, 10, 0, 10}, 0.0f, 0.0f, -1},
    };
    const cv::Mat depth = Scene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float distance = -1.0f, integrity = -1.0f;
        EXPECT_EQ(face_distance(depth, c.face, &distance), c.code);
        EXPECT_EQ(face_quality_only_depth(depth, c.face, &integrity), c.code);
        EXPECT_FLOAT_EQ(distance, c.distance);
        EXPECT_FLOAT_EQ(integrity, c.integrity);
    }
}

TEST(Plumb3D, RefusesImagesThatAreNotDepth) {
    float value = -1.0f;
    EXPECT_EQ(face_distance(cv::Mat(), cv::Rect(0, 0, 5, 5), &value), -1);
    EXPECT_EQ(value, 0.0f);
    value = -1.0f;
    EXPECT_EQ(face_quality_only_depth(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), cv::Rect(0, 0, 5, 5), &value), -1);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(face_distance(cv::Mat(10, 10, CV_16UC1, cv::Scalar(9)), cv::Rect(0, 0, 5, 5), nullptr), 0);
}
