// The refine and output stages: output flags, padded and dropped
// candidates, the threaded split and at-least-one mode.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "spotter_test_util.h"
#include "stages.h"

using namespace vqSpotter;
using namespace spotter_test;

namespace {

FaceBox Candidate(float x, float y, float side) {
    FaceBox b;
    b.x1 = x;
    b.y1 = y;
    b.x2 = x + side - 1;
    b.y2 = y + side - 1;
    b.score = 0;
    return b;
}

std::vector<StageResult> One(const std::vector<FaceBox>& boxes) {
    std::vector<StageResult> in(1);
    in[0].boxes = boxes;
    return in;
}

// The refine network's score of a patch with this normalised mean.
float RefineScore(float mean) { return 1.0f / (1.0f + std::exp(-20.0f * (mean - 0.3f))); }

struct FlagCase {
    const char* name;
    const char* net;
    bool keypnt, angle, mask;
    TYPE_RET_DET_DL want;
    size_t points;
    float angleValue, maskValue;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class SpotterONetFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(SpotterONetFlags, ReadTheOutputsTheFlagsName) {
    const FlagCase& c = GetParam();
    CascadeParam param;
    ONet onet(net(c.net), -1, &param, ONetConfig{32, 0.7f, c.angle, c.keypnt, c.mask}, 0, 0, 0);
    const cv::Mat img = squares(120, 100, {cv::Rect(20, 10, 48, 48)});
    std::vector<StageResult> out;
    ASSERT_EQ(onet.Run({img}, One({Candidate(20, 10, 48)}), out, kModeNormal), c.want);
    if (c.want != DET_DL_OK) return;
    ASSERT_EQ(out[0].boxes.size(), 1u);
    const FaceBox& b = out[0].boxes[0];
    EXPECT_GT(b.score, 0.99f);
    ASSERT_EQ(b.keypoints.size(), c.points);
    if (c.points) {
        // Placed with the 48-pixel box: 0.3 and 0.35 of it from its corner.
        EXPECT_FLOAT_EQ(b.keypoints[0], 20 + 0.3f * 48);
        EXPECT_FLOAT_EQ(b.keypoints[1], 10 + 0.35f * 48);
    }
    EXPECT_FLOAT_EQ(b.angle, c.angleValue);
    EXPECT_FLOAT_EQ(b.mask, c.maskValue);
}

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterONetFlags,
    testing::Values(
        FlagCase{"KeyPoints", "onet", true, false, false, DET_DL_OK, 10, kNoValue, kNoValue},
        FlagCase{"Everything", "onet_am", true, true, true, DET_DL_OK, 10, 0.25f, 0.75f},
        FlagCase{"ScoreOnly", "onet_plain", false, false, false, DET_DL_OK, 0, kNoValue, kNoValue},
        FlagCase{"AngleOnly", "onet_angle", false, true, false, DET_DL_OK, 0, 0.25f, kNoValue},
        FlagCase{"MaskOnly", "onet_mask", false, false, true, DET_DL_OK, 0, kNoValue, 0.75f},
        FlagCase{"OneClassScore", "onet_c1", true, false, false, DET_DL_OK, 10, kNoValue, kNoValue},
        // Too few outputs for the flags.
        FlagCase{"KeyPointsMissing", "onet_plain", true, false, false, DET_DL_ERR_NET_OUTPUT, 0, 0, 0},
        FlagCase{"AngleMissing", "onet", true, true, false, DET_DL_ERR_NET_OUTPUT, 0, 0, 0},
        // Flags that name the wrong outputs meet outputs of the wrong size.
        FlagCase{"KeyPointsTakenForTheScore", "onet", false, false, false, DET_DL_ERR_NET_OUTPUT, 0, 0, 0},
        FlagCase{"AngleTakenForTheMask", "onet_am", true, false, true, DET_DL_ERR_NET_OUTPUT, 0, 0, 0}),
    CaseName<FlagCase>);

TEST(SpotterRNet, TooFewOutputsAnswer20310) {
    CascadeParam param;
    RNet rnet(net("rnet_one"), -1, &param, RNetConfig{64, 0.7f}, 0, 0, 0);
    std::vector<StageResult> out;
    EXPECT_EQ(rnet.Run({squares(60, 60, {})}, One({Candidate(10, 10, 24)}), out, kModeNormal),
              DET_DL_ERR_NET_OUTPUT);
    // Lists of different lengths.
    RNet good(net("rnet"), -1, &param, RNetConfig{64, 0.7f}, 0, 0, 0);
    EXPECT_EQ(good.Run({squares(60, 60, {}), squares(60, 60, {})}, One({}), out, kModeNormal),
              DET_DL_ERR_OUTPUT_MISSING);
}

// The refine stage pads a candidate that reaches past the image with zeros;
// the output stage drops it. A candidate touching the right edge is padded
// with nothing by the one and kept by the other.
TEST(SpotterStages, PaddedAndDroppedCandidates) {
    CascadeParam param;
    RNet rnet(net("rnet"), -1, &param, RNetConfig{64, 0.1f}, 0, 0, 0);
    ONet onet(net("onet"), -1, &param, ONetConfig{32, 0.1f, false, true, false}, 0, 0, 0);
    const cv::Mat white(100, 100, CV_8UC3, cv::Scalar::all(255));
    const auto in = One({Candidate(-5, 10, 24), Candidate(76, 40, 24)});
    const float w = 0.99609375f;  // white, normalised
    std::vector<StageResult> out;
    ASSERT_EQ(rnet.Run({white}, in, out, kModeNormal), DET_DL_OK);
    ASSERT_EQ(out[0].boxes.size(), 2u);
    for (const FaceBox& b : out[0].boxes) {
        // Five of 24 columns are zeros (black) on the left candidate.
        const float mean = b.y1 == 10 ? w * (19 - 5) / 24.0f : w;
        EXPECT_NEAR(b.score, RefineScore(mean), 1e-4) << b.y1;
    }
    EXPECT_LT(out[0].boxes[1].score, 0.999f);
    ASSERT_EQ(onet.Run({white}, in, out, kModeNormal), DET_DL_OK);
    ASSERT_EQ(out[0].boxes.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].boxes[0].y1, 40);
    EXPECT_FLOAT_EQ(out[0].boxes[0].x2, 99);
}

TEST(SpotterStages, RefineSplitGivesTheLastTaskTheRest) {
    std::vector<StageResult> in(2);
    for (int i = 0; i < 10; ++i) in[0].boxes.push_back(Candidate(static_cast<float>(i), 0, 10));
    for (int i = 0; i < 2; ++i) in[1].boxes.push_back(Candidate(static_cast<float>(i), 0, 10));
    const auto tasks = SplitCandidates(in, 3);
    ASSERT_EQ(tasks.size(), 3u);
    std::vector<size_t> first, second;
    for (const auto& t : tasks) {
        first.push_back(t[0].boxes.size());
        second.push_back(t[1].boxes.size());
    }
    EXPECT_EQ(first, (std::vector<size_t>{3, 3, 4}));
    EXPECT_EQ(second, (std::vector<size_t>{0, 0, 2}));
    // Consecutive chunks, in order.
    EXPECT_FLOAT_EQ(tasks[1][0].boxes[0].x1, 3);
    EXPECT_FLOAT_EQ(tasks[2][0].boxes[3].x1, 9);
}

// Candidates on two squares and in the dark: the threaded forms keep what the
// single-thread forms keep.
TEST(SpotterStages, ThreadedRunsMatchSingleRuns) {
    CascadeParam param;
    RNet rnet(net("rnet"), -1, &param, RNetConfig{2, 0.7f}, 0, 3, 0);
    ONet onet(net("onet"), -1, &param, ONetConfig{2, 0.7f, false, true, false}, 0, 0, 3);
    const cv::Mat img = squares(200, 120, {cv::Rect(10, 10, 40, 40), cv::Rect(120, 50, 60, 60)});
    std::vector<FaceBox> boxes{Candidate(10, 10, 40), Candidate(120, 50, 60), Candidate(60, 60, 30),
                               Candidate(125, 55, 50), Candidate(0, 80, 30), Candidate(12, 12, 36),
                               Candidate(150, 0, 40)};
    const auto in = One(boxes);
    for (int stage = 0; stage < 2; ++stage) {
        std::vector<StageResult> single, threaded;
        if (stage == 0) {
            ASSERT_EQ(rnet.Run({img}, in, single, kModeNormal), DET_DL_OK);
            ASSERT_EQ(rnet.RunThreaded({img}, in, threaded, kModeNormal), DET_DL_OK);
        } else {
            ASSERT_EQ(onet.Run({img}, in, single, kModeNormal), DET_DL_OK);
            ASSERT_EQ(onet.RunThreaded({img}, in, threaded, kModeNormal), DET_DL_OK);
        }
        // The inner candidate on the larger square overlaps its square's box by
        // less than 0.7 of their union, but by all of its own area.
        ASSERT_EQ(single[0].boxes.size(), stage == 0 ? 3u : 2u) << stage;
        ASSERT_EQ(threaded[0].boxes.size(), single[0].boxes.size()) << stage;
        for (size_t k = 0; k < single[0].boxes.size(); ++k) {
            EXPECT_FLOAT_EQ(threaded[0].boxes[k].x1, single[0].boxes[k].x1) << stage;
            EXPECT_FLOAT_EQ(threaded[0].boxes[k].y2, single[0].boxes[k].y2) << stage;
            EXPECT_EQ(threaded[0].boxes[k].keypoints, single[0].boxes[k].keypoints) << stage;
        }
    }
    // The threaded output stage takes one image only.
    std::vector<StageResult> out;
    EXPECT_EQ(onet.RunThreaded({img, img}, {in[0], in[0]}, out, kModeNormal), DET_DL_ERR_OUTPUT_MISSING);
}

// Every candidate below half the threshold: at-least-one mode still gives
// the best one, in both forms, and normal mode gives none.
TEST(SpotterStages, AtLeastOneModeReturnsTheBestCandidate) {
    CascadeParam param;
    RNet rnet(net("rnet"), -1, &param, RNetConfig{64, 0.7f}, 0, 2, 0);
    ONet onet(net("onet"), -1, &param, ONetConfig{32, 0.7f, false, true, false}, 0, 0, 2);
    cv::Mat img = squares(160, 80, {});
    img(cv::Rect(60, 20, 48, 48)).setTo(cv::Scalar::all(100));  // dim, yet the brightest
    img(cv::Rect(0, 20, 48, 48)).setTo(cv::Scalar::all(60));
    const auto in = One({Candidate(0, 20, 48), Candidate(60, 20, 48), Candidate(110, 20, 48)});
    std::vector<StageResult> out;
    for (bool threaded : {false, true}) {
        ASSERT_EQ(threaded ? rnet.RunThreaded({img}, in, out, kModeNormal) : rnet.Run({img}, in, out, kModeNormal),
                  DET_DL_OK);
        EXPECT_TRUE(out[0].boxes.empty());
        for (int stage = 0; stage < 2; ++stage) {
            TYPE_RET_DET_DL r;
            if (stage == 0)
                r = threaded ? rnet.RunThreaded({img}, in, out, kModeAtLeastOne) : rnet.Run({img}, in, out, kModeAtLeastOne);
            else
                r = threaded ? onet.RunThreaded({img}, in, out, kModeAtLeastOne) : onet.Run({img}, in, out, kModeAtLeastOne);
            ASSERT_EQ(r, DET_DL_OK);
            ASSERT_EQ(out[0].boxes.size(), 1u) << threaded << stage;
            EXPECT_FLOAT_EQ(out[0].boxes[0].x1, 60) << threaded << stage;
            EXPECT_LT(out[0].boxes[0].score, 0.35f);
        }
    }
}

}  // namespace
