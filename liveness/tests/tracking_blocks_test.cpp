// The tracker's building blocks, each on its own.

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "prism/tracker_blocks.h"
#include "tracking/tracker_core.h"

namespace {

// Builds a uniform image of one BGR colour. cv::Mat takes rows first, so the height h comes before
// the width w.
cv::Mat Colour(int w, int h, const cv::Scalar& bgr) {
    return cv::Mat(h, w, CV_8UC3, bgr);
}

// Smooth noise: texture that optical flow can follow.
cv::Mat Texture(int w, int h, unsigned seed) {
    // Three-channel 8-bit buffer filled in place by the steps below. The same seed always gives
    // the same image, and the similarity test depends on that.
    cv::Mat noise(h, w, CV_8UC3);
    cv::RNG rng(seed);
    // Each channel of each pixel gets an independent uniform value in [0, 256).
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    // Kernel size 0 lets OpenCV derive the kernel from sigma 2. The blur turns pixel noise into
    // blobs a few pixels wide, which optical flow can lock onto.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    // Blurring pulls values toward the mean, so this stretches them back over the full 0..255
    // range to keep contrast high.
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    return noise;
}

}  // namespace

// ---------------------------------------------------------------- HSVAppModel

TEST(HSVAppModel, EmptyFirstPatchThenNoBlending) {
    // A fresh model fed an empty patch must stay uninitialised with an empty histogram, so an
    // empty frame cannot seed it.
    HSVAppModel model;
    model.Update(0.3f, cv::Mat());
    EXPECT_FALSE(model.Initialised());
    EXPECT_TRUE(model.Histogram().empty());

    // The first real patch is taken whole, whatever the rate.
    const cv::Mat red = Colour(20, 20, cv::Scalar(0, 0, 255));
    model.Update(0.3f, red);
    ASSERT_TRUE(model.Initialised());
    // NORM_INF of zero means every bin matches exactly: the rate 0.3 is ignored for the first real
    // patch.
    EXPECT_EQ(cv::norm(model.Histogram(), HSVAppModel::PatchHistogram(red), cv::NORM_INF), 0.0);
    // The test pins the histogram's shape at 32 rows by 16 columns.
    EXPECT_EQ(model.Histogram().rows, 32);
    EXPECT_EQ(model.Histogram().cols, 16);

    // Init on a model that holds a histogram changes nothing.
    model.Init(Colour(20, 20, cv::Scalar(255, 0, 0)));
    // Init with a blue patch after the red one leaves the red histogram in place, so Init only
    // fills an empty model.
    EXPECT_EQ(cv::norm(model.Histogram(), HSVAppModel::PatchHistogram(red), cv::NORM_INF), 0.0);
}

TEST(HSVAppModel, LaterPatchesBlendAtTheRate) {
    // a is textured and b is a single colour, so their histograms differ and any wrong blend
    // weight would show.
    const cv::Mat a = Texture(30, 30, 1);
    const cv::Mat b = Colour(30, 30, cv::Scalar(40, 200, 90));
    HSVAppModel model;
    model.Update(0.3f, a);
    model.Update(0.3f, cv::Mat());  // an empty patch leaves the model as it is
    model.Update(0.3f, b);
    // After the first patch, the new histogram gets weight rate and the old one 1 - rate; here 0.7
    // * H(a) + 0.3 * H(b). The empty patch in between changes neither the weights nor the state.
    const cv::Mat expected =
        0.7 * HSVAppModel::PatchHistogram(a) + 0.3 * HSVAppModel::PatchHistogram(b);
    // The tolerance 1e-6 only absorbs float rounding in the blend.
    EXPECT_LT(cv::norm(model.Histogram(), expected, cv::NORM_INF), 1e-6);
}

TEST(HSVAppModel, SimilarityIsOneMinusBhattacharyya) {
    HSVAppModel a, sameAsA, other, empty;
    // Rate 0 is harmless here because a first patch is always taken whole.
    a.Update(0.f, Texture(40, 40, 2));
    sameAsA.Update(0.f, Texture(40, 40, 2));
    other.Update(0.f, Colour(40, 40, cv::Scalar(0, 255, 0)));
    // Equal seeds give identical patches, so the Bhattacharyya distance is 0 and similarity is 1 -
    // 0 = 1.
    EXPECT_NEAR(a.Similarity(sameAsA), 1.f, 1e-6);
    EXPECT_LT(a.Similarity(other), 0.5f);
    // If either side has no histogram, the result is 0 in both call orders.
    EXPECT_EQ(a.Similarity(empty), 0.f);
    EXPECT_EQ(empty.Similarity(a), 0.f);
    // A grey patch is not a colour patch and teaches nothing.
    empty.Update(0.f, cv::Mat(10, 10, CV_8UC1, cv::Scalar(7)));
    EXPECT_FALSE(empty.Initialised());
}

// ------------------------------------------------------------ FilterPosition

namespace {

// One axis of the filter (position, velocity) worked out by hand in double.
struct Axis {
    // One axis of the state: position x, velocity v, and the symmetric 2 x 2 covariance stored as
    // p00 (x with x), p01 (x with v) and p11 (v with v).
    double x, v, p00, p01, p11;
    // Constant-velocity prediction with F = [[1, 1], [0, 1]]: P becomes F P F^T plus 0.0025 on
    // each of the three stored entries.
    void Predict() {
        x += v;
        // New values go into temporaries first, so every line reads the old p00, p01 and p11.
        // Updating in place would mix old and new terms.
        const double n00 = p00 + 2 * p01 + p11 + 0.0025;
        const double n01 = p01 + p11 + 0.0025;
        const double n11 = p11 + 0.0025;
        p00 = n00;
        p01 = n01;
        p11 = n11;
    }
    // Correction with a position-only measurement (H = [1, 0]) and measurement noise 0.1. s is the
    // innovation variance, and k0, k1 are the gains for position and velocity.
    void Correct(double z) {
        const double s = p00 + 0.1;
        const double k0 = p00 / s;
        const double k1 = p01 / s;
        const double r = z - x;
        x += k0 * r;
        v += k1 * r;
        // P becomes (I - K H) P. For example, after the first predict p00 = 5 + 0 + 5 + 0.0025 =
        // 10.0025, so s = 10.1025, k0 ≈ 0.990, and the new p00 ≈ 0.099.
        const double n00 = p00 - k0 * p00;
        const double n01 = p01 - k0 * p01;
        const double n11 = p11 - k1 * p01;
        p00 = n00;
        p01 = n01;
        p11 = n11;
    }
};

}  // namespace

TEST(FilterPosition, StepsMatchAHandComputation) {
    PositionFilterState owner;
    cv::Rect out;
    // The first call with the update flag seeds the filter and returns the measured rectangle
    // unchanged.
    FilterPosition(owner, cv::Rect(10, 20, 30, 40), true, out);
    EXPECT_TRUE(owner.initialised);
    EXPECT_EQ(out, cv::Rect(10, 20, 30, 40));

    // The hand model starts at the seeded corner with velocity 0 and variances 5. It replays the
    // seeding call as a predict plus a correct at the same position; the residual there is 0, so
    // only the covariance changes.
    Axis ax{10, 0, 5, 0, 5};
    Axis ay{20, 0, 5, 0, 5};
    ax.Predict();
    ax.Correct(10);
    ay.Predict();
    ay.Correct(20);

    // Second step: the face moved by (4, 7) and changed size.
    FilterPosition(owner, cv::Rect(14, 27, 32, 44), true, out);
    ax.Predict();
    ax.Correct(14);
    ay.Predict();
    ay.Correct(27);
    // The test fixes the state layout: s[0..3] hold x, vx, y, vy, and s[4..19] hold the 4 x 4
    // covariance row by row.
    const float* s = owner.state;
    EXPECT_NEAR(s[0], ax.x, 1e-4);
    EXPECT_NEAR(s[1], ax.v, 1e-4);
    EXPECT_NEAR(s[2], ay.x, 1e-4);
    EXPECT_NEAR(s[3], ay.v, 1e-4);
    EXPECT_NEAR(s[4 + 0], ax.p00, 1e-4);  // covariance row 0: x with x, vx
    EXPECT_NEAR(s[4 + 1], ax.p01, 1e-4);
    // s[4 + 2] is row 0, column 2, the x-with-y term. It stays 0 because the two axes never
    // couple.
    EXPECT_NEAR(s[4 + 2], 0.0, 1e-6);  // the axes stay independent
    // Offsets 5, 10, 11 and 15 are the (vx, vx), (y, y), (y, vy) and (vy, vy) cells of the
    // row-major 4 x 4 covariance.
    EXPECT_NEAR(s[4 + 5], ax.p11, 1e-4);
    EXPECT_NEAR(s[4 + 10], ay.p00, 1e-4);
    EXPECT_NEAR(s[4 + 11], ay.p01, 1e-4);
    EXPECT_NEAR(s[4 + 15], ay.p11, 1e-4);
    // The corner is the filtered position cast to int, which truncates. Width and height pass
    // straight through from the measurement, here 32 x 44.
    EXPECT_EQ(out, cv::Rect(static_cast<int>(ax.x), static_cast<int>(ay.x), 32, 44));

    // Without the update flag the corner only moves by its velocity.
    FilterPosition(owner, cv::Rect(100, 100, 5, 6), false, out);
    ax.Predict();
    ay.Predict();
    EXPECT_NEAR(owner.state[0], ax.x, 1e-4);
    EXPECT_NEAR(owner.state[2], ay.x, 1e-4);
    EXPECT_EQ(out, cv::Rect(static_cast<int>(ax.x), static_cast<int>(ay.x), 5, 6));
}

// ------------------------------------------------------------- AssignMinCost

namespace {

// cells holds one 0/1 mark per cost entry in row-major order; total is the summed cost of the
// marked cells.
struct Assignment {
    std::vector<unsigned char> cells;
    float total = 0.f;
};

Assignment Solve(const std::vector<float>& costs, int rows, int columns) {
    std::vector<const float*> rowPointers(rows);
    Assignment a;
    // Every cell starts at 7, so ExpectOneToOne catches any cell the solver failed to write as 0
    // or 1.
    a.cells.assign(static_cast<size_t>(rows) * columns, 7);
    std::vector<unsigned char*> outRows(rows);
    // Row pointers into the two contiguous row-major buffers give the solver its rows-of-pointers
    // interface.
    for (int r = 0; r < rows; ++r) {
        rowPointers[r] = &costs[static_cast<size_t>(r) * columns];
        outRows[r] = &a.cells[static_cast<size_t>(r) * columns];
    }
    AssignMinCost(rowPointers.data(), rows, columns, outRows.data(), a.total);
    return a;
}

// The least total over every way of giving each row of the smaller side its
// own column.
float BruteForce(const std::vector<float>& costs, int rows, int columns) {
    // The larger side is permuted. The first small entries of each permutation give an injective
    // choice, so every one-to-one pairing is visited; with a side of 6 that is at most 720
    // orderings.
    const bool wide = rows <= columns;
    const int small = wide ? rows : columns;
    const int large = wide ? columns : rows;
    std::vector<int> pick(large);
    std::iota(pick.begin(), pick.end(), 0);
    // The 1e30 start is far above any sum these tests produce.
    float best = 1e30f;
    do {
        float sum = 0.f;
        for (int i = 0; i < small; ++i)
            sum += wide ? costs[static_cast<size_t>(i) * columns + pick[i]]
                        : costs[static_cast<size_t>(pick[i]) * columns + i];
        best = std::min(best, sum);
    } while (std::next_permutation(pick.begin(), pick.end()));
    return best;
}

// The check requires each cell to be 0 or 1, at most one mark per row and per column, and exactly
// min(rows, columns) marks in all.
void ExpectOneToOne(const Assignment& a, int rows, int columns) {
    const int small = std::min(rows, columns);
    int count = 0;
    for (int r = 0; r < rows; ++r) {
        int inRow = 0;
        for (int k = 0; k < columns; ++k) {
            const unsigned char v = a.cells[static_cast<size_t>(r) * columns + k];
            ASSERT_TRUE(v == 0 || v == 1);
            inRow += v;
        }
        EXPECT_LE(inRow, 1);
        count += inRow;
    }
    for (int k = 0; k < columns; ++k) {
        int inColumn = 0;
        for (int r = 0; r < rows; ++r) inColumn += a.cells[static_cast<size_t>(r) * columns + k];
        EXPECT_LE(inColumn, 1);
    }
    EXPECT_EQ(count, small);
}

}  // namespace

TEST(AssignMinCost, SmallMatrices) {
    // On the diagonal the cost is 1 + 1 = 2, against 2 + 2 = 4 off the diagonal.
    const Assignment square = Solve({1, 2, 2, 1}, 2, 2);
    EXPECT_EQ(square.cells, (std::vector<unsigned char>{1, 0, 0, 1}));
    EXPECT_FLOAT_EQ(square.total, 2.f);

    // Three rows, two columns: solved on the transpose, one row left out.
    const Assignment tall = Solve({1, 5, 2, 1, 0, 3}, 3, 2);
    EXPECT_EQ(tall.cells, (std::vector<unsigned char>{0, 0, 0, 1, 1, 0}));
    EXPECT_FLOAT_EQ(tall.total, 1.f);

    // The tracker's own costs: 10 for a pair that may not match.
    const Assignment tracker = Solve({-0.9f, 10, 10, 10, -0.8f, 10}, 2, 3);
    EXPECT_EQ(tracker.cells, (std::vector<unsigned char>{1, 0, 0, 0, 1, 0}));
    EXPECT_FLOAT_EQ(tracker.total, -1.7f);
}

TEST(AssignMinCost, MatchesBruteForceOnRandomMatrices) {
    // A fixed seed makes all 60 rounds reproducible.
    std::mt19937 gen(16);
    std::uniform_real_distribution<float> value(-1.f, 10.f);
    std::uniform_int_distribution<int> level(0, 3);
    for (int round = 0; round < 60; ++round) {
        // Half of the rounds use few distinct values, so that ties and
        // repeated zeros take the long paths of the method.
        const bool coarse = round % 2 == 1;
        // Every third round is tall (6 x 4); the others are wide (4 x 6). This covers both
        // orientations.
        const int rows = round % 3 == 2 ? 6 : 4;
        const int columns = rows == 6 ? 4 : 6;
        std::vector<float> costs(static_cast<size_t>(rows) * columns);
        // Coarse rounds draw integers 0..3, which produces many equal costs.
        for (float& c : costs) c = coarse ? static_cast<float>(level(gen)) : value(gen);
        const Assignment a = Solve(costs, rows, columns);
        ExpectOneToOne(a, rows, columns);
        // Only totals are compared, because ties can allow several optimal assignments.
        EXPECT_NEAR(a.total, BruteForce(costs, rows, columns), 1e-4) << "round " << round;
    }
}

// ------------------------------------------------------------- MedianFlowStep

TEST(MedianFlowStep, IdenticalImagesKeepTheRectangle) {
    const cv::Mat image = Texture(200, 160, 3);
    FlowPointStore points;
    cv::Rect out;
    // Identical frames give zero flow, so the box must come back unchanged and the step trusted.
    ASSERT_TRUE(MedianFlowStep(points, image, image, cv::Rect(50, 40, 60, 60), out));
    EXPECT_EQ(out, cv::Rect(50, 40, 60, 60));
    // Step 15 on a 60-pixel box: 4 x 4 points, all followed.
    EXPECT_EQ(points.current.size(), 16u);
    EXPECT_EQ(points.previous.size(), 16u);
    // The test expects the first grid point one pixel inside the box's top-left corner.
    EXPECT_EQ(points.previous.front(), cv::Point2f(51, 41));
}

TEST(MedianFlowStep, FollowsAShiftedAndScaledPatch) {
    struct Case {
        double scale;
        cv::Point2d shift;
        bool trusted;
    };
    // The trusted flag expected for each warp. A scale of 1.35 must be rejected even though the
    // shift is zero.
    const Case cases[] = {
        {1.0, {4, -3}, true},
        {1.1, {3, 2}, true},
        {1.0 / 1.1, {-2, 3}, true},
        {1.35, {0, 0}, false},  // beyond the 1.2 size change of one step
    };
    const cv::Mat previous = Texture(240, 240, 4);
    const cv::Rect rect(90, 90, 60, 60);
    const cv::Point2d centre(120, 120);
    for (const Case& c : cases) {
        // current(p) = previous((p - shift - centre) / scale + centre)
        cv::Mat warp = (cv::Mat_<double>(2, 3) << c.scale, 0, centre.x * (1 - c.scale) + c.shift.x,
                        0, c.scale, centre.y * (1 - c.scale) + c.shift.y);
        cv::Mat current;
        cv::warpAffine(previous, current, warp, previous.size(), cv::INTER_LINEAR,
                       cv::BORDER_REFLECT);
        FlowPointStore points;
        cv::Rect out;
        const bool trusted = MedianFlowStep(points, previous, current, rect, out);
        EXPECT_EQ(trusted, c.trusted) << "scale " << c.scale;
        // The expected box is 60 * scale wide and centred on centre + shift. For scale 1.1 and
        // shift (3, 2): w = 66, x ≈ 120 + 3 - 33 = 90, y ≈ 89. The checks also run for the
        // untrusted 1.35 case, so the box is written even when the step is rejected.
        const double w = 60 * c.scale;
        EXPECT_NEAR(out.width, w, 2.0) << "scale " << c.scale;
        EXPECT_NEAR(out.height, w, 2.0) << "scale " << c.scale;
        EXPECT_NEAR(out.x, centre.x + c.shift.x - w / 2, 2.0) << "scale " << c.scale;
        EXPECT_NEAR(out.y, centre.y + c.shift.y - w / 2, 2.0) << "scale " << c.scale;
    }
}

TEST(MedianFlowStep, UntrustedSteps) {
    const cv::Mat image = Texture(120, 120, 5);
    struct Case {
        const char* what;
        cv::Rect rect;
        cv::Mat current;
    };
    // Each case must fail: too few points, no points inside the image, a box under 10 pixels,
    // mismatched frame sizes, or an empty frame.
    const Case cases[] = {
        {"4 points of a 4 x 4 box", cv::Rect(50, 50, 4, 4), image},
        {"no point: box outside the image", cv::Rect(500, 500, 40, 40), image},
        {"narrower than 10 pixels", cv::Rect(50, 50, 9, 9), image},
        {"images of different sizes", cv::Rect(20, 20, 40, 40), Texture(100, 120, 5)},
        {"empty current image", cv::Rect(20, 20, 40, 40), cv::Mat()},
    };
    for (const Case& c : cases) {
        // A fresh point store per case keeps earlier points from leaking into the next case.
        FlowPointStore points;
        cv::Rect out;
        EXPECT_FALSE(MedianFlowStep(points, image, c.current, c.rect, out)) << c.what;
    }
}

// --------------------------------------------------------------------- scores

TEST(IntersectionOverUnion, Overlaps) {
    struct Case {
        cv::Rect a, b;
        float iou;
    };
    // For the half-overlap case the intersection is 5 x 10 = 50 and the union is 100 + 100 - 50 =
    // 150. For the nested box it is 16 / 100.
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.f},  {{0, 0, 10, 10}, {5, 0, 10, 10}, 50.f / 150.f},
        {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.f},  // touching edges
        {{0, 0, 10, 10}, {20, 20, 5, 5}, 0.f},  {{0, 0, 10, 10}, {2, 2, 4, 4}, 16.f / 100.f},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.f},  // no area, no division by zero
    };
    for (const Case& c : cases) {
        // Both argument orders are checked, so the score must be symmetric.
        EXPECT_FLOAT_EQ(IntersectionOverUnion(c.a, c.b), c.iou);
        EXPECT_FLOAT_EQ(IntersectionOverUnion(c.b, c.a), c.iou);
    }
}

TEST(PositionScore, EveryBreakpoint) {
    // Reference 10 x 30: mean side 20; b lies d x 20 pixels right of a.
    const cv::Rect reference(0, 0, 10, 30);
    const cv::Rect a(100, 100, 30, 30);
    struct Case {
        float d, score;
    };
    // The table gives a piecewise-linear drop from 1 at d = 0 to 0.4 at d = 3, with slopes 0.1,
    // 0.2 and 0.3 per unit. Beyond that the score is 1 / d: 0.25 at 4, 0.1 at 10.
    const Case cases[] = {
        {0, 1.f},      {0.5f, 0.95f}, {1, 0.9f},  {1.5f, 0.8f},     {2, 0.7f},
        {2.5f, 0.55f}, {3, 0.4f},     {4, 0.25f}, {3.2f, 1 / 3.2f}, {10, 0.1f},
    };
    for (const Case& c : cases) {
        const cv::Rect b(a.x + static_cast<int>(c.d * 20), a.y, 30, 30);
        EXPECT_NEAR(PositionScore(reference, a, b), c.score, 1e-5) << "d " << c.d;
    }
    // A reference without size leaves only the same centre with a score.
    EXPECT_EQ(PositionScore(cv::Rect(), a, a), 1.f);
    EXPECT_EQ(PositionScore(cv::Rect(), a, cv::Rect(101, 100, 30, 30)), 0.f);
}

TEST(DirectionScore, EveryBranch) {
    // a moves right from the origin; b moves along (vx, vy).
    const cv::Rect origin(100, 100, 10, 10);
    // a moved 20 pixels right of origin. c in the comments below is the cosine between the motions
    // of a and b.
    const cv::Rect a(120, 100, 10, 10);
    struct Case {
        int vx, vy;
        float score;
    };
    const double near = 1e4;  // c just below and above 0.5
    const int nx = 10000;
    // sqrt(3) * 10000 rounded gives a vector at very nearly 60 degrees. Adding or subtracting one
    // pixel puts c a hair either side of 0.5, to check that the score is continuous there.
    const int ny = static_cast<int>(std::lround(std::sqrt(3.0) * near));
    // The expected scores follow four ranges: 0.2 * (1 + c) for negative c, 0.2 + 1.1 c for 0 <= c
    // < 0.5, 0.75 + 0.5 * (c - 0.5) from 0.5 up, and 0 when either box did not move. At c = 0.5
    // both middle formulas give 0.75.
    const Case cases[] = {
        {-20, 0, 0.f},                // opposite: c = -1
        {-3, 4, 0.2f * 0.4f},         // c = -0.6
        {0, 20, 0.2f},                // perpendicular: c = 0
        {4, 3, 0.75f + 0.5f * 0.3f},  // c = 0.8
        {3, 4, 0.75f + 0.5f * 0.1f},  // c = 0.6
        {20, 0, 1.f},                 // same direction
        {40, 0, 1.f},                 // same direction, farther
        {0, 0, 0.f},                  // b did not move
        {nx, ny + 1, 0.75f},          // c a hair below 0.5
        {nx, ny - 1, 0.75f},          // c a hair above 0.5
    };
    for (const Case& c : cases) {
        const cv::Rect b(origin.x + c.vx, origin.y + c.vy, 10, 10);
        EXPECT_NEAR(DirectionScore(origin, a, b), c.score, 1e-4) << c.vx << ", " << c.vy;
    }
    // a never left the origin, so there is no heading to compare and the score is 0.
    EXPECT_EQ(DirectionScore(origin, origin, a), 0.f);  // a did not move
    // 0.2 + 1.1 c in the middle branch, c = 1 / sqrt(5).
    EXPECT_NEAR(DirectionScore(origin, a, cv::Rect(110, 120, 10, 10)), 0.2f + 1.1f / std::sqrt(5.f),
                1e-5);
}

// ---------------------------------------------------------- rectangle helpers

TEST(RectNotInside, Table) {
    struct Case {
        cv::Rect r;
        bool notInside;
    };
    // With a 40 x 30 image, boxes ending exactly at x = 40 or y = 30 count as inside. A box
    // starting at x = 40, or at any negative coordinate, is outside.
    const Case cases[] = {
        {{0, 0, 40, 30}, false}, {{-1, 0, 10, 10}, true},   {{0, -1, 10, 10}, true},
        {{31, 0, 10, 10}, true}, {{30, 20, 10, 10}, false}, {{30, 21, 10, 10}, true},
        {{40, 0, 1, 1}, true},   {{39, 29, 1, 1}, false},   {{-10, -10, 5, 5}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(RectNotInside(c.r, 40, 30), c.notInside) << c.r;
}

TEST(RectClampInside, Table) {
    struct Case {
        cv::Rect in, out;
    };
    // The table implies a 2-pixel margin on a 40 x 40 image: origins are pushed to at least 2, and
    // far edges are cut to 38. For example, 50 x 50 at (0, 0) becomes 36 x 36 at (2, 2), and 9 x
    // 40 at (30, 5) becomes 8 x 33.
    const Case cases[] = {
        {{0, 0, 50, 50}, {2, 2, 36, 36}}, {{10, 10, 5, 5}, {10, 10, 5, 5}},
        {{39, 39, 5, 5}, {36, 36, 2, 2}},  // starts too close to the far edge
        {{30, 1, 8, 20}, {30, 2, 8, 20}},  // x + width + 2 = 40 fits exactly
        {{30, 5, 9, 40}, {30, 5, 8, 33}},
    };
    for (const Case& c : cases) {
        cv::Rect r = c.in;
        RectClampInside(r, 40, 40);
        EXPECT_EQ(r, c.out) << c.in;
    }
}

TEST(RectHelpers, ExpandCropResizeScaleShift) {
    const cv::Mat image = Texture(100, 80, 6);
    struct Case {
        cv::Rect in, grown;
    };
    // A factor of 0.25 grows a 20-pixel side by 5 on each end, giving 30. The origin is clamped at
    // 0 without shrinking the size. The size is cut at the far image edge, which can go negative
    // for a box wholly outside.
    const Case cases[] = {
        {{20, 20, 20, 20}, {15, 15, 30, 30}},
        {{2, 3, 20, 20}, {0, 0, 30, 30}},        // origin cut at 0, size kept
        {{90, 70, 20, 20}, {85, 65, 15, 15}},    // size cut at the image edge
        {{200, 10, 20, 20}, {195, 5, -95, 30}},  // wholly outside: nothing copied
    };
    for (const Case& c : cases) {
        cv::Mat patch;
        cv::Rect grown;
        ExpandCrop(image, c.in, 0.25f, patch, grown);
        EXPECT_EQ(grown, c.grown) << c.in;
        if (grown.width > 0 && grown.height > 0) {
            ASSERT_EQ(patch.size(), grown.size());
            // The patch must be an exact copy of the image inside the grown rectangle.
            EXPECT_EQ(cv::norm(patch, image(grown), cv::NORM_INF), 0.0);
        } else {
            EXPECT_TRUE(patch.empty());
        }
    }

    cv::Mat resized;
    // Factor 0.6 on 100 x 80 gives 60 x 48. A factor of 0 yields an empty result.
    ResizeBy(image, resized, 0.6f);
    EXPECT_EQ(resized.size(), cv::Size(60, 48));
    ResizeBy(image, resized, 0.f);
    EXPECT_TRUE(resized.empty());

    cv::Rect r;
    // 768 / 1920 = 0.4, so (1000, 500, 200, 200) maps to (400, 200, 80, 80). The inverse factor,
    // 2.5, restores it exactly.
    ScaleRect(cv::Rect(1000, 500, 200, 200), r, 768.f / 1920.f);
    EXPECT_EQ(r, cv::Rect(400, 200, 80, 80));
    ScaleRect(r, r, 1920.f / 768.f);
    EXPECT_EQ(r, cv::Rect(1000, 500, 200, 200));
    // 12.6 becomes 13 and 8.6 becomes 9, so shifted corners round to the nearest integer rather
    // than truncating. The size is unchanged.
    ShiftRect(cv::Rect(10, 10, 5, 6), r, 2.6f, -1.4f);
    EXPECT_EQ(r, cv::Rect(13, 9, 5, 6));
}

// ---------------------------------------------------------- lost-track pairing

// The gates a lost track's pairing passes, one boundary at a time (mode 0:
// t5 0.25, t6 0.4, t7 0.4, t8 0.5).
TEST(FaceTracker, LostPairGates) {
    // base has face and body at 0.9, which passes every gate. Its cost is -(1 * 1.8 * 0.5 * 1) =
    // -0.9.
    LostPair base;  // a face that looks alike: no further gate
    base.face = 0.9f;
    base.body = 0.9f;
    base.position = 1.f;
    base.size_ratio = 1.f;
    base.lost_frames = 20;
    // A face only somewhat alike (below 1.8 x t6), heading checks passed.
    LostPair somewhat = base;
    // 0.6 is below 1.8 x t6 = 0.72 in mode 0, so the heading and direction gates apply to pairs
    // built from somewhat.
    somewhat.face = 0.6f;
    somewhat.body = 0.9f;
    somewhat.direction = 1.f;
    struct Case {
        const char* what;
        std::function<void(LostPair&)> edit;
        LostPair from;
        bool taken;
        int mode = 0;
    };
    // Each case edits a copy of its starting pair; comma operators in the lambdas apply the
    // assignments left to right. The mean gate's boundary is (0.4 + 0.1) / 2 = 0.25. The heading
    // cases pin pass/fail at last_overlap 0.41 / 0.4, predicted_overlap 0.36 / 0.35, and
    // lost_frames 11 / 10. The direction cases pin it at 0.2 / 0.19, and a face of 0.73 skips both
    // of these checks.
    const Case cases[] = {
        {"alike", [](LostPair&) {}, base, true},
        {"mean of face and body below t5", [](LostPair& p) { p.face = 0.4f, p.body = 0.09f; }, somewhat, false},
        {"mean of face and body at t5", [](LostPair& p) { p.face = 0.4f, p.body = 0.1f; }, somewhat, true},
        {"face below t6", [](LostPair& p) { p.face = 0.39f; }, somewhat, false},
        {"face at t6", [](LostPair& p) { p.face = 0.4f; }, somewhat, true},
        {"face below the stricter t6", [](LostPair& p) { p.face = 0.69f; }, somewhat, false, 1},
        {"position below t7", [](LostPair& p) { p.position = 0.39f; }, base, false},
        {"position at t7", [](LostPair& p) { p.position = 0.4f; }, base, true},
        {"size ratio below t8", [](LostPair& p) { p.size_ratio = 0.49f; }, base, false},
        {"size ratio at t8", [](LostPair& p) { p.size_ratio = 0.5f; }, base, true},
        // Lost recently and moved off the heading: the predicted box must overlap.
        {"off the heading", [](LostPair& p) { p.lost_frames = 10, p.heading_overlap = 0.8f, p.last_overlap = 0.4f,
                                                 p.predicted_overlap = 0.35f; }, somewhat, false},
        {"off the heading, predicted box overlaps",
         [](LostPair& p) { p.lost_frames = 10, p.heading_overlap = 0.8f, p.last_overlap = 0.4f,
                           p.predicted_overlap = 0.36f; }, somewhat, true},
        {"off the heading, lost long ago", [](LostPair& p) { p.lost_frames = 11, p.heading_overlap = 0.8f,
                                                            p.last_overlap = 0.4f, p.predicted_overlap = 0.35f; },
         somewhat, true},
        {"on the heading", [](LostPair& p) { p.lost_frames = 10, p.heading_overlap = 0.8f, p.last_overlap = 0.41f,
                                                p.predicted_overlap = 0.35f; }, somewhat, true},
        {"off the heading of a still track", [](LostPair& p) { p.lost_frames = 10, p.last_overlap = 0.f,
                                                              p.predicted_overlap = 0.f; }, somewhat, true},
        {"face alike: no heading check", [](LostPair& p) { p.face = 0.73f, p.lost_frames = 10,
                                                          p.heading_overlap = 0.8f, p.predicted_overlap = 0.f; },
         somewhat, true},
        // The other way from where it was heading, and only somewhat alike.
        {"wrong direction", [](LostPair& p) { p.body = 0.4f, p.direction = 0.19f; }, somewhat, false},
        {"direction at the bound", [](LostPair& p) { p.body = 0.4f, p.direction = 0.2f; }, somewhat, true},
        {"wrong direction, the body alike", [](LostPair& p) { p.body = 0.52f, p.direction = 0.f; }, somewhat, true},
        {"wrong direction, still in place", [](LostPair& p) { p.body = 0.4f, p.direction = 0.f, p.last_overlap = 0.8f,
                                                             p.heading_overlap = 0.97f; }, somewhat, true},
        {"wrong direction, nearly in place", [](LostPair& p) { p.body = 0.4f, p.direction = 0.f,
                                                              p.last_overlap = 0.8f, p.heading_overlap = 0.95f; },
         somewhat, false},
        {"wrong direction, face alike", [](LostPair& p) { p.face = 0.73f, p.body = 0.3f, p.direction = 0.f; },
         somewhat, true},
    };
    for (const Case& c : cases) {
        LostPair p = c.from;
        c.edit(p);
        // Mode 1 raises t6 above 0.69, so a face that passes in mode 0 fails there.
        const float cost = LostPairCost(p, TrackerThresholds::ForMode(c.mode));
        if (!c.taken) {
            // A rejected pair costs exactly 10, the not-allowed cost used in the tracker's
            // assignment matrix above.
            EXPECT_EQ(cost, 10.f) << c.what;
            continue;
        }
        // An accepted pair costs minus position times the mean of face and body times size_ratio,
        // so better pairs are more negative and the minimum-cost assignment prefers them.
        EXPECT_FLOAT_EQ(cost, -(p.position * (p.face + p.body) * 0.5f * p.size_ratio)) << c.what;
    }
}
