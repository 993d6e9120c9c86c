// The box operations the stages share, and the face rectangle reported.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "caffe_net.h"
#include "face_box.h"
#include "spotter_test_util.h"

using namespace vqSpotter;
using spotter_test::CaseName;

namespace {

FaceBox Box(float x1, float y1, float x2, float y2, float score = 0.5f, float mask = 0.0f) {
    FaceBox b;
    b.x1 = x1;
    b.y1 = y1;
    b.x2 = x2;
    b.y2 = y2;
    b.score = score;
    b.mask = mask;
    return b;
}

struct SquareCase {
    const char* name;
    FaceBox box;
    int cols, rows;
    cv::Rect_<int> want;
};

void PrintTo(const SquareCase& c, std::ostream* os) { *os << c.name; }

class SquareBoxTest : public testing::TestWithParam<SquareCase> {};

TEST_P(SquareBoxTest, ReportsTheFaceRectangle) {
    const SquareCase& c = GetParam();
    EXPECT_EQ(SquareBox(c.box, c.cols, c.rows), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Spotter, SquareBoxTest,
    testing::Values(
        SquareCase{"Centred", Box(100, 100, 199, 199), 640, 480, {105, 112, 90, 90}},
        // Clipped on the right: the width becomes 640 - 593.
        SquareCase{"ClippedRight", Box(600, 400, 639, 479), 640, 480, {593, 417, 47, 54}},
        SquareCase{"ClampedAtTheOrigin", Box(-10, -10, 9, 9), 640, 480, {0, 0, 18, 18}},
        // Side 22.5 and 31.5: halves go to the even neighbour.
        SquareCase{"HalfRoundsDownToEven", Box(0, 0, 24, 24), 640, 480, {1, 3, 22, 22}},
        SquareCase{"HalfRoundsUpToEven", Box(0, 0, 34, 34), 640, 480, {2, 4, 32, 32}}),
    CaseName<SquareCase>);

TEST(SpotterBoxes, RegressSquareAndMapKeyPoints) {
    std::vector<FaceBox> boxes{Box(10, 10, 29, 19)};
    boxes[0].reg[0] = 0.1f;
    boxes[0].reg[1] = -0.2f;
    boxes[0].reg[2] = 0.5f;
    RegressBoxes(boxes);
    EXPECT_FLOAT_EQ(boxes[0].x1, 12);
    EXPECT_FLOAT_EQ(boxes[0].y1, 8);
    EXPECT_FLOAT_EQ(boxes[0].x2, 39);
    EXPECT_FLOAT_EQ(boxes[0].y2, 19);

    // The side is the longer one, and x2 = x1 + side (not + side - 1).
    boxes = {Box(10, 10, 29, 19)};
    SquareBoxes(boxes);
    EXPECT_FLOAT_EQ(boxes[0].x1, 10);
    EXPECT_FLOAT_EQ(boxes[0].y1, 5);
    EXPECT_FLOAT_EQ(boxes[0].x2, 30);
    EXPECT_FLOAT_EQ(boxes[0].y2, 25);

    boxes = {Box(10, 20, 29, 59)};
    boxes[0].keypoints = {0.5f, 0.25f, 0.0f, 1.0f};
    MapKeyPoints(boxes);
    EXPECT_EQ(boxes[0].keypoints, (std::vector<float>{20, 30, 10, 60}));
}

TEST(SpotterBoxes, ClipAndDropKeepTheOrder) {
    std::vector<FaceBox> boxes{Box(5, 5, 5, 20, 0.1f), Box(600, 10, 700, 40, 0.2f), Box(-4, -3, 30, 30, 0.3f)};
    ClipBoxes(boxes, 640, 480);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.2f);
    EXPECT_FLOAT_EQ(boxes[0].x2, 639);
    EXPECT_FLOAT_EQ(boxes[1].x1, 0);
    EXPECT_FLOAT_EQ(boxes[1].y1, 0);

    // Inside ratios: exactly a third (kept: 0.3333333432 as a double), a
    // quarter, all of it, and a box with no width.
    boxes = {Box(-2, 0, 0, 2, 0.1f), Box(-3, 0, 0, 3, 0.2f), Box(1, 1, 5, 5, 0.3f), Box(3, 1, 3, 5, 0.4f)};
    EXPECT_FLOAT_EQ(InsideRatio(10, 10, boxes[0]), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(InsideRatio(10, 10, boxes[1]), 0.25f);
    DropMostlyOutside(boxes, 10, 10);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.1f);
    EXPECT_FLOAT_EQ(boxes[1].score, 0.3f);
}

TEST(SpotterBoxes, CropPaddedFillsOutsideWithZeros) {
    cv::Mat image(4, 8, CV_8UC1);
    for (int i = 0; i < 32; ++i) image.data[i] = static_cast<unsigned char>(i + 1);
    cv::Mat patch;
    CropPadded({-5, 1, 10, 4}, image, patch);
    ASSERT_EQ(patch.size(), cv::Size(10, 4));
    EXPECT_EQ(cv::countNonZero(patch.colRange(0, 5)), 0);
    EXPECT_EQ(cv::countNonZero(patch.row(3)), 0);  // below the image
    EXPECT_EQ(cv::norm(patch(cv::Rect(5, 0, 5, 3)), image(cv::Rect(0, 1, 5, 3)), cv::NORM_INF), 0);
    // Reaching past the right edge leaves the zeros on that side.
    CropPadded({6, 0, 4, 4}, image, patch);
    EXPECT_EQ(cv::norm(patch.colRange(0, 2), image.colRange(6, 8), cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(patch.colRange(2, 4)), 0);
}

TEST(SpotterBoxes, NmsModesOrderAndMaskMean) {
    // Overlap 50: one third of the union, one half of the smaller box;
    // neither is above 0.5.
    for (const char* mode : {"iou", "min"}) {
        std::vector<FaceBox> boxes{Box(0, 0, 9, 9), Box(5, 0, 14, 9)};
        Nms(boxes, mode, 0.5f);
        EXPECT_EQ(boxes.size(), 2u) << mode;
    }
    // A box inside another: a quarter of the union, all of the smaller one.
    std::vector<FaceBox> boxes{Box(0, 0, 9, 9, 0.9f, 1.0f), Box(0, 0, 19, 19, 0.8f, 3.0f)};
    Nms(boxes, "iou", 0.7f);
    EXPECT_EQ(boxes.size(), 2u);
    Nms(boxes, "min", 0.7f);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
    EXPECT_FLOAT_EQ(boxes[0].mask, 2.0f);  // the mean of both

    // Equal scores: the wider box first; equal widths keep their order.
    boxes = {Box(0, 0, 9, 9, 0.5f, 1), Box(20, 0, 39, 9, 0.5f, 2), Box(50, 0, 59, 9, 0.5f, 3),
             Box(70, 0, 79, 9, 0.6f, 4)};
    EXPECT_TRUE(CompareBoxScore(boxes[1], boxes[0]));
    EXPECT_FALSE(CompareBoxScore(boxes[0], boxes[2]));
    Nms(boxes, "iou", 0.5f);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ((std::vector<float>{boxes[0].mask, boxes[1].mask, boxes[2].mask, boxes[3].mask}),
              (std::vector<float>{4, 2, 1, 3}));
}

TEST(SpotterBoxes, RoundingHalvesToEvenAndSaturates) {
    EXPECT_EQ(RoundToInt(2.5f), 2);
    EXPECT_EQ(RoundToInt(3.5f), 4);
    EXPECT_EQ(RoundToInt(-2.5f), -2);
    EXPECT_EQ(RoundToInt(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(RoundToInt(1e20f), 1 << 30);
    EXPECT_EQ(RoundToInt(-std::numeric_limits<float>::infinity()), -(1 << 30));
    FaceBox b = Box(9.5f, 10.5f, 20.0f, 30.0f);
    EXPECT_EQ(PatchRect(b), cv::Rect_<int>(10, 10, 12, 20));  // 11.5 -> 12, 20.5 -> 20
}

TEST(SpotterBoxes, BatchCursorWalksInBatches) {
    std::vector<cv::Mat> patches(5);
    BatchCursor cursor(patches, 2);
    std::vector<std::pair<int, int>> ranges;
    while (cursor.Next()) ranges.emplace_back(cursor.start(), cursor.end());
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 2}, {2, 4}, {4, 5}}));
    std::vector<cv::Mat> none;
    BatchCursor empty(none, 2);
    EXPECT_FALSE(empty.Next());
}

}  // namespace
