// The cascade driver: checks in their order, parameters, scoring given
// boxes, and whole detections on the bright-square cascades.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <system_error>
#include <thread>

#include "spotter/CascadeDetector.h"
#include "spotter_test_util.h"
#include "stage_pool.h"
#include "synapsev2/Synapse.h"

using namespace vqSpotter;
using namespace spotter_test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A white square a little smaller than the smallest window the cascade
// scans (min_size 30): one face wherever it lies.
const cv::Rect kSquare(60, 40, 28, 28);
// The same square at a brightness the output stage scores about 0.3: kept
// at threshold 0.1, refused at 0.7, and below half of 0.7.
cv::Mat DimSquare() {
    cv::Mat img = squares(160, 120, {});
    img(kSquare).setTo(cv::Scalar::all(176));
    return img;
}

bool Inside(const cv::Point2f& p, const cv::Rect& r) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

cv::Point2f Centre(const cv::Rect_<int>& r) { return {r.x + r.width / 2.0f, r.y + r.height / 2.0f}; }

class SpotterDetector : public testing::Test {
protected:
    static void Load(CascadeDetector& d, const char* name, int device = -1) {
        ASSERT_EQ(d.LoadModel(folder(name).c_str(), device), DET_DL_OK);
    }
    cv::Rect_<int> faces_[64];
    float scores_[64];
    float angleMask_[128];
};

struct CheckCase {
    const char* name;
    bool loaded;
    cv::Mat image;
    int capacity;
    bool nullFaces;
    bool angleMask;
    TYPE_RET_DET_DL want;
    int minSize = 0;  // 0: the default
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SpotterChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(SpotterChecks, AnswerInOrder) {
    const CheckCase& c = GetParam();
    CascadeDetector d;
    if (c.loaded) {
        ASSERT_EQ(d.LoadModel(folder("bright").c_str(), -1), DET_DL_OK);
    }
    if (c.minSize) {
        CascadeParam p;
        ASSERT_EQ(d.GetParam(p), DET_DL_OK);
        p.min_size = c.minSize;
        ASSERT_EQ(d.SetParam(p), DET_DL_OK);
    }
    cv::Rect_<int> faces[4] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    float angleMask[8];
    int count = c.capacity;
    const long runs = synapse_seam::ForwardCount();
    EXPECT_EQ(d.DoDetection(c.image, c.nullFaces ? nullptr : faces, count, nullptr, c.angleMask ? angleMask : nullptr),
              c.want);
    EXPECT_EQ(count, 0);
    if (c.want != DET_DL_OK) {
        // A failure writes no face; refusals before the stages run no network.
        EXPECT_EQ(faces[0], cv::Rect_<int>(1, 2, 3, 4));
        if (c.want != DET_DL_ERR_OUTPUT_MISSING) {
            EXPECT_EQ(synapse_seam::ForwardCount(), runs);
        }
    }
}

cv::Mat Black(int cols, int rows, int type = CV_8UC3) { return cv::Mat(rows, cols, type, cv::Scalar::all(0)); }

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterChecks,
    testing::Values(
        // 20305 comes before every other check; then 20307, 20308, 20315/20314.
        CheckCase{"NotLoaded", false, cv::Mat(), 0, true, true, DET_DL_ERR_NOT_LOADED},
        CheckCase{"EmptyImage", true, cv::Mat(), 4, false, false, DET_DL_ERR_BAD_INPUT},
        CheckCase{"NullFaces", true, Black(5000, 10), 4, true, true, DET_DL_ERR_BAD_INPUT},
        CheckCase{"ZeroCapacity", true, Black(5000, 10), 0, false, true, DET_DL_ERR_BAD_INPUT},
        CheckCase{"NegativeCapacity", true, Black(40, 40), -1, false, false, DET_DL_ERR_BAD_INPUT},
        CheckCase{"TooWide", true, Black(4001, 40, CV_16UC3), 4, false, true, DET_DL_ERR_IMAGE_SIZE},
        CheckCase{"TooTall", true, Black(40, 3001), 4, false, false, DET_DL_ERR_IMAGE_SIZE},
        CheckCase{"BelowMinSize", true, Black(100, 29), 4, false, false, DET_DL_ERR_IMAGE_SIZE},
        CheckCase{"ExactlyMinSize", true, Black(30, 30), 4, false, false, DET_DL_OK},
        // The largest picture the default limits take (a large min_size keeps
        // its pyramid small).
        CheckCase{"LargestAllowed", true, Black(4000, 3000, CV_8UC1), 4, false, false, DET_DL_OK, 1000},
        CheckCase{"OneColumnTooMany", true, Black(4001, 3000, CV_8UC1), 4, false, false, DET_DL_ERR_IMAGE_SIZE, 1000},
        CheckCase{"NoAngleOrMask", true, Black(40, 40), 4, false, true, DET_DL_ERR_NO_FEATURE},
        CheckCase{"SixteenBitWithAngleMask", true, Black(40, 40, CV_16UC3), 4, false, true, DET_DL_ERR_DEPTH},
        CheckCase{"SixteenBit", true, Black(40, 40, CV_16UC3), 4, false, false, DET_DL_ERR_DEPTH},
        CheckCase{"Float", true, Black(40, 40, CV_32FC1), 4, false, false, DET_DL_ERR_DEPTH},
        // Channels the networks cannot take: refused before any network runs.
        CheckCase{"TwoChannels", true, Black(40, 40, CV_8UC2), 4, false, false, DET_DL_ERR_CHANNELS},
        CheckCase{"Grey", true, Black(40, 40, CV_8UC1), 4, false, false, DET_DL_OK},
        CheckCase{"Bgra", true, Black(40, 40, CV_8UC4), 4, false, false, DET_DL_OK}),
    CaseName<CheckCase>);

TEST(SpotterParams, RecordsCopyTheNamedFields) {
    const PARAM_DET_CAS_DL in{40, 7, 0.5f, 3.0f, 1234, 0.8f, 640, 480};
    const CascadeParam p = ToCascadeParam(in);
    EXPECT_EQ(p.min_size, 40);
    EXPECT_EQ(p.max_count, 7);
    EXPECT_FLOAT_EQ(p.scale_factor, 0.5f);
    EXPECT_FLOAT_EQ(p.stride, 3.0f);
    EXPECT_FLOAT_EQ(p.threshold, 0.8f);
    EXPECT_EQ(p.max_width, 640);
    EXPECT_EQ(p.max_height, 480);
    PARAM_DET_CAS_DL out{};
    out.reserved = 99;
    FromCascadeParam(CascadeParam(), out);
    EXPECT_EQ(out.reserved, 99);
    EXPECT_EQ(out.min_size, 30);
    EXPECT_EQ(out.max_count, 1000);
    EXPECT_FLOAT_EQ(out.scale_factor, 0.709f);
    EXPECT_FLOAT_EQ(out.stride, 2.0f);
    EXPECT_FLOAT_EQ(out.threshold, -1.0f);
    EXPECT_EQ(out.max_width, 4000);
    EXPECT_EQ(out.max_height, 3000);
}

struct ParamCase {
    const char* name;
    std::function<void(CascadeParam&)> change;
    TYPE_RET_DET_DL want;
};

void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class SpotterSetParam : public testing::TestWithParam<ParamCase> {};

TEST_P(SpotterSetParam, ChecksAndStores) {
    const ParamCase& c = GetParam();
    CascadeDetector d;
    CascadeParam p;
    p.threshold = 0.5f;
    EXPECT_EQ(d.SetParam(p), DET_DL_ERR_NOT_LOADED);
    EXPECT_EQ(d.GetParam(p), DET_DL_ERR_NOT_LOADED);
    ASSERT_EQ(d.LoadModel(folder("bright").c_str(), -1), DET_DL_OK);
    ASSERT_EQ(d.GetParam(p), DET_DL_OK);
    const CascadeParam before = p;
    c.change(p);
    ASSERT_EQ(d.SetParam(p), c.want);
    CascadeParam now;
    ASSERT_EQ(d.GetParam(now), DET_DL_OK);
    EXPECT_FLOAT_EQ(now.stride, 2.0f);  // the model's, whatever was asked
    if (c.want != DET_DL_OK) {
        EXPECT_EQ(now.min_size, before.min_size);
        EXPECT_FLOAT_EQ(now.threshold, before.threshold);
        EXPECT_FLOAT_EQ(now.scale_factor, before.scale_factor);
        return;
    }
    EXPECT_EQ(now.min_size, p.min_size);
    EXPECT_EQ(now.max_count, p.max_count);
    EXPECT_FLOAT_EQ(now.threshold, p.threshold);
    EXPECT_NEAR(now.scale_factor, p.scale_factor > 1 ? 1 / p.scale_factor : p.scale_factor, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Spotter, SpotterSetParam,
    testing::Values(
        ParamCase{"Plain", [](CascadeParam& p) { p.min_size = 40; p.threshold = 0.9f; p.max_count = 5; }, DET_DL_OK},
        ParamCase{"FactorAboveOne", [](CascadeParam& p) { p.scale_factor = 1.41f; }, DET_DL_OK},
        ParamCase{"StrideKept", [](CascadeParam& p) { p.stride = 4; }, DET_DL_OK},
        ParamCase{"FactorZero", [](CascadeParam& p) { p.scale_factor = 0; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"FactorNaN", [](CascadeParam& p) { p.scale_factor = kNaN; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"MinSizeZero", [](CascadeParam& p) { p.min_size = 0; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"MaxCountZero", [](CascadeParam& p) { p.max_count = 0; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"StrideBelowOne", [](CascadeParam& p) { p.stride = 0.5f; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"ThresholdZero", [](CascadeParam& p) { p.threshold = 0; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"ThresholdOne", [](CascadeParam& p) { p.threshold = 1; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"ThresholdNaN", [](CascadeParam& p) { p.threshold = kNaN; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"WidthZero", [](CascadeParam& p) { p.max_width = 0; }, DET_DL_ERR_BAD_PARAM},
        ParamCase{"HeightNegative", [](CascadeParam& p) { p.max_height = -1; },
                  DET_DL_ERR_BAD_PARAM},
        ParamCase{"StrideInfinite", [](CascadeParam& p) { p.stride = kInf; }, DET_DL_ERR_BAD_PARAM},
        // The smallest face is at least the first stage's 12-pixel window:
        // a smaller one would scan the picture scaled up.
        ParamCase{"MinSizeAtTheWindow", [](CascadeParam& p) { p.min_size = 12; }, DET_DL_OK},
        ParamCase{"MinSizeBelowTheWindow", [](CascadeParam& p) { p.min_size = 11; },
                  DET_DL_ERR_BAD_PARAM},
        ParamCase{"MinSizeThree", [](CascadeParam& p) { p.min_size = 3; }, DET_DL_ERR_BAD_PARAM},
        // A factor that does not shrink the pyramid enough never ends it.
        ParamCase{"FactorAtTheLimit", [](CascadeParam& p) { p.scale_factor = 0.999f; }, DET_DL_OK},
        ParamCase{"FactorOne", [](CascadeParam& p) { p.scale_factor = 1.0f; },
                  DET_DL_ERR_BAD_PARAM},
        ParamCase{"FactorPastTheLimit", [](CascadeParam& p) { p.scale_factor = 0.9995f; },
                  DET_DL_ERR_BAD_PARAM},
        ParamCase{"FactorAboveOnePastTheLimit", [](CascadeParam& p) { p.scale_factor = 1.0005f; },
                  DET_DL_ERR_BAD_PARAM},
        ParamCase{"FactorInfinite", [](CascadeParam& p) { p.scale_factor = kInf; },
                  DET_DL_ERR_BAD_PARAM}),
    CaseName<ParamCase>);

TEST_F(SpotterDetector, OneFaceOnTheSquareWithFivePoints) {
    for (int device : {-1, -2}) {
        CascadeDetector d;
        Load(d, "bright", device);
        int count = 64;
        ASSERT_EQ(d.DoDetection(squares(160, 120, {kSquare}), faces_, count, scores_), DET_DL_OK);
        ASSERT_EQ(count, 1) << device;
        EXPECT_TRUE(Inside(Centre(faces_[0]), kSquare)) << device;
        EXPECT_NEAR(faces_[0].width, 27, 2);
        EXPECT_GT(scores_[0], 0.99f);
        std::vector<std::vector<float>> points;
        ASSERT_EQ(d.GetKeyPoints(points), DET_DL_OK);
        ASSERT_EQ(points.size(), 1u);
        ASSERT_EQ(points[0].size(), 10u);
        for (size_t k = 0; k < 10; k += 2)
            EXPECT_TRUE(Inside({points[0][k], points[0][k + 1]}, kSquare)) << device << " point " << k / 2;
        EXPECT_LT(points[0][0], points[0][2]);  // the eyes side by side
        EXPECT_LT(points[0][1], points[0][7]);  // above the mouth
        // Grey and four-channel pictures of it give the same face.
        for (int type : {CV_8UC1, CV_8UC4}) {
            cv::Rect_<int> other[4];
            count = 4;
            ASSERT_EQ(d.DoDetection(squares(160, 120, {kSquare}, type), other, count), DET_DL_OK);
            ASSERT_EQ(count, 1);
            EXPECT_EQ(other[0], faces_[0]) << type;
        }
    }
}

// The threaded proposal stage scans tiles whose cells may sit a pixel or two
// aside from the whole level's: the same faces, at most a few pixels apart.
TEST_F(SpotterDetector, DevicesFindTheSameFaces) {
    CascadeDetector single, threaded;
    Load(single, "bright", -1);
    Load(threaded, "bright", -2);
    const std::vector<cv::Rect> white{cv::Rect(20, 30, 28, 28), cv::Rect(200, 150, 27, 27), cv::Rect(120, 100, 29, 29)};
    const cv::Mat img = squares(320, 240, white);
    cv::Rect_<int> other[64];
    int a = 64, b = 64;
    ASSERT_EQ(single.DoDetection(img, faces_, a), DET_DL_OK);
    ASSERT_EQ(threaded.DoDetection(img, other, b), DET_DL_OK);
    ASSERT_EQ(a, 3);
    ASSERT_EQ(b, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(std::abs(faces_[i].x - other[i].x), 4) << i;
        EXPECT_LE(std::abs(faces_[i].y - other[i].y), 4) << i;
        EXPECT_EQ(faces_[i].width, other[i].width) << i;
        int on = 0;
        for (const cv::Rect& w : white) on += Inside(Centre(faces_[i]), w) && Inside(Centre(other[i]), w);
        EXPECT_EQ(on, 1) << i;
    }
}

// A process short of threads: a stage whose pool starts no worker answers
// 20308, not "no model", and the next detection tries again; a pool that
// starts some of its workers works with those.
TEST_F(SpotterDetector, WorkersThatCannotStartAreTriedAgain) {
    // Starts of worker threads from here on: none succeeds while `none` is
    // set, otherwise every other one (a pool stops trying at its first
    // failure, so each pool gets one worker).
    static std::atomic<bool> none{true};
    static std::atomic<int> starts{0};
    SetWorkerStarter([](std::function<void()> body) {
        if (none || starts++ % 2 == 1)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    const cv::Mat img = squares(160, 120, {kSquare});
    CascadeDetector d;
    Load(d, "bright", -2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int count = 4;
        EXPECT_EQ(d.DoDetection(img, faces_, count), DET_DL_ERR_IMAGE_SIZE) << attempt;
        EXPECT_EQ(count, 0);
    }
    none = false;
    int count = 4;
    EXPECT_EQ(d.DoDetection(img, faces_, count), DET_DL_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(starts, 6);  // three pools, one worker each
    SetWorkerStarter(nullptr);
}

TEST_F(SpotterDetector, CapacityOneGivesTheLargestFace) {
    CascadeDetector d;
    Load(d, "bright");
    const cv::Mat img = squares(320, 240, {cv::Rect(20, 30, 30, 30), cv::Rect(150, 80, 100, 100)});
    int all = 64;
    ASSERT_EQ(d.DoDetection(img, faces_, all), DET_DL_OK);
    ASSERT_GT(all, 1);
    // Larger first, by width plus height.
    for (int i = 1; i < all; ++i) EXPECT_GE(faces_[i - 1].width, faces_[i].width);
    const cv::Rect_<int> largest = faces_[0];
    int one = 1;
    ASSERT_EQ(d.DoDetection(img, faces_, one, scores_), DET_DL_OK);
    ASSERT_EQ(one, 1);
    EXPECT_EQ(faces_[0], largest);
    EXPECT_TRUE(Inside(Centre(faces_[0]), cv::Rect(150, 80, 100, 100)));
    std::vector<std::vector<float>> points;
    ASSERT_EQ(d.GetKeyPoints(points), DET_DL_OK);
    EXPECT_EQ(points.size(), 1u);
}

TEST_F(SpotterDetector, AngleAndMaskValues) {
    CascadeDetector withValues, without;
    Load(withValues, "bright_am");
    Load(without, "bright");
    const cv::Mat img = squares(160, 120, {kSquare});
    int count = 2;
    std::fill(angleMask_, angleMask_ + 4, 5.0f);
    ASSERT_EQ(withValues.DoDetection(img, faces_, count, nullptr, angleMask_), DET_DL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_FLOAT_EQ(angleMask_[0], 0.25f);
    EXPECT_FLOAT_EQ(angleMask_[1], 0.75f);  // at index count
    EXPECT_FLOAT_EQ(angleMask_[2], 5.0f);   // untouched
    count = 2;
    EXPECT_EQ(without.DoDetection(img, faces_, count, nullptr, angleMask_), DET_DL_ERR_NO_FEATURE);
    // At-least-one mode: angle then mask.
    count = 1;
    ASSERT_EQ(withValues.DoDetectionAtLeastOneReturn(img, faces_, count, scores_, angleMask_), DET_DL_OK);
    EXPECT_FLOAT_EQ(angleMask_[0], 0.25f);
    EXPECT_FLOAT_EQ(angleMask_[1], 0.75f);
}

TEST_F(SpotterDetector, KeyPointsFollowTheLastDetection) {
    CascadeDetector d;
    std::vector<std::vector<float>> points{{1.0f}};
    EXPECT_EQ(d.GetKeyPoints(points), DET_DL_ERR_NOT_LOADED);
    EXPECT_TRUE(points.empty());
    Load(d, "bright");
    int count = 4;
    ASSERT_EQ(d.DoDetection(squares(160, 120, {kSquare}), faces_, count), DET_DL_OK);
    ASSERT_EQ(d.GetKeyPoints(points), DET_DL_OK);
    EXPECT_EQ(points.size(), 1u);
    count = 4;
    EXPECT_EQ(d.DoDetection(squares(160, 20, {}), faces_, count), DET_DL_ERR_IMAGE_SIZE);
    ASSERT_EQ(d.GetKeyPoints(points), DET_DL_OK);
    EXPECT_TRUE(points.empty());
    CascadeDetector noPoints;
    TempDir dir;
    makeFolder(dir, "netnum 2\nstride 2\ncellsize 12\nnet1_threshold 0.6\nnet2_threshold 0.7\n",
               {"pnet", "onet_plain"});
    ASSERT_EQ(noPoints.LoadModel(dir.path().c_str(), -1), DET_DL_OK);
    EXPECT_EQ(noPoints.GetKeyPoints(points), DET_DL_ERR_NO_FEATURE);
}

// The dim square passes the first stages and scores about 0.3 at the last:
// no face in normal mode, one in at-least-one mode and in given rectangles
// (threshold 0.1), and the threshold comes back on every path.
TEST_F(SpotterDetector, AtLeastOneAndGivenRectangles) {
    for (int device : {-1, -2}) {
        CascadeDetector d;
        Load(d, "bright", device);
        const cv::Mat img = DimSquare();
        int count = 4;
        ASSERT_EQ(d.DoDetection(img, faces_, count), DET_DL_OK);
        EXPECT_EQ(count, 0) << device;
        count = 4;
        ASSERT_EQ(d.DoDetectionAtLeastOneReturn(img, faces_, count, scores_, nullptr), DET_DL_OK);
        ASSERT_EQ(count, 1) << device;
        EXPECT_TRUE(Inside(Centre(faces_[0]), kSquare));
        EXPECT_LT(scores_[0], 0.35f);

        count = 4;
        ASSERT_EQ(d.DoDetectionInRects(img, faces_, count, {kSquare, cv::Rect(-10, 0, 30, 30)}, scores_), DET_DL_OK);
        ASSERT_EQ(count, 1) << device;  // the rectangle reaching out of the image is dropped
        EXPECT_TRUE(Inside(Centre(faces_[0]), kSquare));
        EXPECT_GT(scores_[0], 0.1f);
        count = 4;
        ASSERT_EQ(d.DoDetection(img, faces_, count), DET_DL_OK);
        EXPECT_EQ(count, 0) << "the threshold is back";

        // A failing run restores it too.
        synapse_seam::SetForwardHook([](const Synapse&) { return false; });
        count = 4;
        const TYPE_RET_DET_DL failed = d.DoDetectionInRects(img, faces_, count, {kSquare});
        synapse_seam::SetForwardHook(nullptr);
        EXPECT_EQ(failed, DET_DL_ERR_OUTPUT_MISSING);
        EXPECT_EQ(count, 0);
        count = 4;
        ASSERT_EQ(d.DoDetection(img, faces_, count), DET_DL_OK);
        EXPECT_EQ(count, 0) << "the threshold is back after a failure";

        count = 4;
        EXPECT_EQ(d.DoDetectionInRects(img, faces_, count, {}), DET_DL_OK);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(SpotterDetector, ScoresGivenBoxes) {
    CascadeDetector d;
    const cv::Mat img = squares(160, 120, {kSquare});
    const cv::Rect_<int> boxes[] = {
        kSquare,                // on the square
        {10, 10, 30, 30},       // on black: scored below the thresholds
        {159, 10, 20, 20},      // starts on the last column: off the image
        {10, -30, 20, 30},      // ends on row -1
        {40, 40, 1, 20},        // one column: nothing once clipped
        {150, 100, 40, 40},     // clipped to the image and then scored
    };
    float scores[6] = {};
    int valid[6] = {};
    EXPECT_EQ(d.GetScore(img, boxes, 6, scores, valid), DET_DL_ERR_NOT_LOADED);
    Load(d, "bright");
    EXPECT_EQ(d.GetScore(img, nullptr, 6, scores, valid), DET_DL_ERR_BAD_INPUT);
    EXPECT_EQ(d.GetScore(img, boxes, 6, nullptr, valid), DET_DL_ERR_BAD_INPUT);
    EXPECT_EQ(d.GetScore(cv::Mat(), boxes, 6, scores, valid), DET_DL_ERR_BAD_INPUT);
    ASSERT_EQ(d.GetScore(img, boxes, 6, scores, valid), DET_DL_OK);
    EXPECT_EQ(std::vector<int>(valid, valid + 6), (std::vector<int>{1, 0, 0, 0, 0, 0}));
    EXPECT_GT(scores[0], 0.99f);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(scores[i], 0.0f) << i;
    EXPECT_EQ(d.GetScore(img, boxes, 0, scores, valid), DET_DL_OK);
}

}  // namespace
