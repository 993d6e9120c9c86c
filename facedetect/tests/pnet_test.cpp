// The proposal stage: pyramid, tiles, cell boxes, output checks, the
// at-least-one mode and the threaded run.
#include <gtest/gtest.h>

#include <ostream>

#include "spotter_test_util.h"
#include "stages.h"
#include "synapsev2/Synapse.h"

using namespace vqSpotter;
using namespace spotter_test;

namespace {

std::vector<std::pair<int, int>> Sizes(const std::vector<PyramidLevel>& levels) {
    std::vector<std::pair<int, int>> s;
    for (const PyramidLevel& l : levels) s.emplace_back(l.width, l.height);
    return s;
}

TEST(SpotterPyramid, LevelsShrinkUntilTheWindowNoLongerFits) {
    const auto levels = PyramidLevels(100, 100, 12, 30, 0.709f);
    EXPECT_EQ(Sizes(levels), (std::vector<std::pair<int, int>>{{40, 40}, {28, 28}, {20, 20}, {14, 14}}));
    // Boxes map back with the level's own size ratio, not the factor's scale
    // it was rounded from.
    EXPECT_FLOAT_EQ(levels[0].scale.x, 0.4f);
    EXPECT_FLOAT_EQ(levels[1].scale.x, 0.28f);
    EXPECT_FLOAT_EQ(levels[1].nominal, 0.4f * 0.709f);
    // A shorter side of exactly min_size: one level, its shorter side the window.
    EXPECT_EQ(Sizes(PyramidLevels(50, 30, 12, 30, 0.709f)), (std::vector<std::pair<int, int>>{{20, 12}}));
    // A factor that does not shrink, or shrinks by less than the limit, gives
    // no pyramid at all rather than an endless one.
    EXPECT_TRUE(PyramidLevels(100, 100, 12, 30, 1.0f).empty());
    EXPECT_TRUE(PyramidLevels(100, 100, 12, 30, 0.9995f).empty());
}

// Factors close to 1 scan every size down to the window, each level a little
// smaller than the one before, each mapped back by its own width and height.
TEST(SpotterPyramid, FactorsCloseToOneReachTheWindow) {
    for (float factor : {0.709f, 0.9f, 0.99f, 0.995f, 0.999f}) {
        SCOPED_TRACE(factor);
        const auto levels = PyramidLevels(320, 240, 12, 30, factor);
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.front().width, 128);
        EXPECT_EQ(levels.front().height, 96);
        EXPECT_EQ(levels.back().height, 12);
        for (size_t i = 0; i < levels.size(); ++i) {
            const PyramidLevel& l = levels[i];
            EXPECT_FLOAT_EQ(l.scale.x, l.width / 320.0f) << i;
            EXPECT_FLOAT_EQ(l.scale.y, l.height / 240.0f) << i;
            if (i == 0) continue;
            const PyramidLevel& before = levels[i - 1];
            EXPECT_TRUE(l.width <= before.width && l.height <= before.height) << i;
            EXPECT_TRUE(l.width < before.width || l.height < before.height) << i;
            EXPECT_LT(l.nominal, before.nominal) << i;
        }
    }
}

struct TileCase {
    const char* name;
    int cols, rows;
    std::vector<cv::Rect_<int>> want;
};

void PrintTo(const TileCase& c, std::ostream* os) { *os << c.name; }

class SpotterTiles : public testing::TestWithParam<TileCase> {};

TEST_P(SpotterTiles, SplitLevelsWithOverlap) {
    const TileCase& c = GetParam();
    EXPECT_EQ(TileRects(c.cols, c.rows, 12, 2, 2), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterTiles,
    testing::Values(
        // Tiles 56 wide at 0 and 45 (the second 55 wide), column by column;
        // the tile reaching the edge is the last.
        TileCase{"Square100", 100, 100, {{0, 0, 56, 56}, {0, 45, 56, 55}, {45, 0, 55, 56}, {45, 45, 55, 55}}},
        TileCase{"NotAbove48", 48, 48, {{0, 0, 48, 48}}},
        TileCase{"OneSideTooShort", 200, 48, {{0, 0, 200, 48}}},
        TileCase{"JustAbove48", 49, 49, {{0, 0, 30, 30}, {0, 19, 30, 30}, {19, 0, 30, 30}, {19, 19, 30, 30}}},
        TileCase{"Wide", 1000, 60, {{0, 0, 506, 36}, {0, 25, 506, 35}, {495, 0, 505, 36}, {495, 25, 505, 35}}}),
    CaseName<TileCase>);

class SpotterPNet : public testing::Test {
protected:
    std::unique_ptr<PNet> Make(const std::string& name, float threshold, int threads = 0) {
        return std::make_unique<PNet>(net(name), -1, &param_, PNetConfig{16, threshold, 12}, threads, 0, 0);
    }
    CascadeParam param_;
};

TEST_F(SpotterPNet, CellsBecomeBoxesInImageCoordinates) {
    auto pnet = Make("pnet", 0.9999f);
    // Only the window of the cell at column 3, row 5 is all white.
    const std::vector<cv::Mat> level{squares(30, 30, {cv::Rect(6, 10, 12, 12)})};
    std::vector<StageResult> out;
    ASSERT_EQ(pnet->ForwardBatch(level, 0.4f, out, kModeNormal), DET_DL_OK);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].boxes.size(), 1u);
    const FaceBox& b = out[0].boxes[0];
    EXPECT_FLOAT_EQ(b.x1, 15);
    EXPECT_FLOAT_EQ(b.y1, 25);
    EXPECT_FLOAT_EQ(b.x2, 42.5f);
    EXPECT_FLOAT_EQ(b.y2, 52.5f);
    EXPECT_EQ(std::vector<float>(b.reg, b.reg + 4), std::vector<float>(4, 0.0f));
    EXPECT_TRUE(b.keypoints.empty());
    // A one-class map reads its only channel.
    auto c1 = Make("pnet_c1", 0.9999f);
    ASSERT_EQ(c1->ForwardBatch(level, 0.4f, out, kModeNormal), DET_DL_OK);
    EXPECT_EQ(out[0].boxes.size(), 1u);
}

TEST_F(SpotterPNet, UnusableOutputsAnswer20310) {
    const std::vector<cv::Mat> level{squares(30, 30, {})};
    std::vector<StageResult> out;
    EXPECT_EQ(Make("pnet_c3", 0.5f)->ForwardBatch(level, 0.4f, out, kModeNormal), DET_DL_ERR_NET_OUTPUT);
    EXPECT_EQ(Make("pnet_one", 0.5f)->ForwardBatch(level, 0.4f, out, kModeNormal), DET_DL_ERR_NET_OUTPUT);
    // The refine network's outputs are two-dimensional: no map.
    EXPECT_EQ(Make("rnet", 0.5f)->ForwardBatch({squares(24, 24, {})}, 0.4f, out, kModeNormal),
              DET_DL_ERR_NET_OUTPUT);
    EXPECT_EQ(Make("pnet", 0.5f)->Run({}, out, kModeNormal), DET_DL_ERR_NO_IMAGE);
    EXPECT_EQ(Make("pnet", 0.5f, 1)->RunThreaded({}, out, kModeNormal), DET_DL_ERR_NO_IMAGE);
}

TEST_F(SpotterPNet, WithoutWorkersTheThreadedRunHasNoNetwork) {
    std::vector<StageResult> out;
    EXPECT_EQ(Make("pnet", 0.5f, 0)->RunThreaded({squares(60, 60, {})}, out, kModeNormal), DET_DL_ERR_NOT_LOADED);
}

// A faint spot on black scores below half the threshold everywhere: at-least-one
// mode still returns its best cell, in both forms of the run.
TEST_F(SpotterPNet, AtLeastOneModeKeepsTheBestCell) {
    cv::Mat img = squares(60, 60, {});
    img(cv::Rect(30, 20, 12, 12)).setTo(cv::Scalar::all(90));
    auto pnet = Make("pnet", 0.6f, 2);
    param_.min_size = 12;  // one window = 12 pixels
    std::vector<StageResult> single, threaded;
    ASSERT_EQ(pnet->Run({img}, single, kModeNormal), DET_DL_OK);
    EXPECT_TRUE(single[0].boxes.empty());
    ASSERT_EQ(pnet->Run({img}, single, kModeAtLeastOne), DET_DL_OK);
    ASSERT_EQ(pnet->RunThreaded({img}, threaded, kModeAtLeastOne), DET_DL_OK);
    // Tiles start at odd origins, so the threaded grid may sit a pixel aside.
    for (const auto* r : {&single, &threaded}) {
        ASSERT_EQ((*r)[0].boxes.size(), 1u);
        const FaceBox& b = (*r)[0].boxes[0];
        EXPECT_LT(b.score, 0.3f);
        EXPECT_NEAR(b.x1, 30, 1.0);
        EXPECT_NEAR(b.y1, 20, 1.0);
    }
}

// Every proposal of a factor close to 1 lies on the square, at every level:
// each level's boxes map back through that level's own size. A square far
// from the corner shows a mapping a few percent off.
TEST_F(SpotterPNet, ProposalsOfEveryLevelLieOnTheFace) {
    const cv::Rect square(190, 120, 84, 84);
    const cv::Mat img = squares(320, 240, {square});
    auto pnet = Make("pnet", 0.6f, 2);
    for (float factor : {0.709f, 0.99f, 0.995f, 0.999f}) {
        param_.scale_factor = factor;
        std::vector<StageResult> single, threaded;
        ASSERT_EQ(pnet->Run({img}, single, kModeNormal), DET_DL_OK);
        ASSERT_EQ(pnet->RunThreaded({img}, threaded, kModeNormal), DET_DL_OK);
        for (const auto* r : {&single, &threaded}) {
            SCOPED_TRACE(testing::Message()
                         << "factor " << factor << (r == &single ? " single" : " threaded"));
            ASSERT_FALSE((*r)[0].boxes.empty());
            // The smallest windows find the square at the first levels, the
            // largest at the last ones.
            float smallest = 1e9f, largest = 0;
            for (const FaceBox& b : (*r)[0].boxes) {
                const cv::Point2f centre((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
                EXPECT_TRUE(centre.inside(cv::Rect2f(square)))
                    << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2;
                smallest = std::min(smallest, b.x2 - b.x1 + 1);
                largest = std::max(largest, b.x2 - b.x1 + 1);
            }
            EXPECT_LT(smallest, 40);
            EXPECT_GT(largest, 70);
        }
    }
}

// The threaded run sends one network run per tile of every level, spread
// over the workers, and finds what the single-thread run finds.
TEST_F(SpotterPNet, ThreadedRunCoversEveryTile) {
    const cv::Mat img = squares(300, 240, {cv::Rect(100, 80, 30, 30)});
    auto pnet = Make("pnet", 0.6f, 3);
    size_t tiles = 0;
    for (const PyramidLevel& l : PyramidLevels(300, 240, 12, 30, 0.709f))
        tiles += TileRects(l.width, l.height, 12, 2, 2).size();
    EXPECT_GT(tiles, 7u);
    const long before = synapse_seam::ForwardCount();
    std::vector<StageResult> single, threaded;
    ASSERT_EQ(pnet->RunThreaded({img}, threaded, kModeNormal), DET_DL_OK);
    EXPECT_EQ(synapse_seam::ForwardCount() - before, static_cast<long>(tiles));
    ASSERT_EQ(pnet->Run({img}, single, kModeNormal), DET_DL_OK);
    ASSERT_FALSE(single[0].boxes.empty());
    ASSERT_FALSE(threaded[0].boxes.empty());
    // Both put their best box on the square.
    for (const auto* r : {&single, &threaded}) {
        const FaceBox& b = (*r)[0].boxes[0];
        EXPECT_NEAR(b.x1, 100, 5.0);
        EXPECT_NEAR(b.y1, 80, 5.0);
        EXPECT_GT(b.score, 0.99f);
    }
}

}  // namespace
