// Face crop-and-align against the corner formulas and the picture it cuts.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "prism/crop_align.h"

namespace {

struct Corners {
    cv::Point2d p0, p1, p2, p3;
};

// The three crop corners (and the fourth) in double precision, straight from
// the geometry: the eye line widened by side/2 eye distances each way,
// moved top distances up along the normal, and extended down past the mouth.
Corners expectedCorners(const int pt[6], const CropAlignConfig& c, double scale) {
    const cv::Point2d l(pt[0], pt[1]), r(pt[2], pt[3]), mouth(pt[4], pt[5]);
    const cv::Point2d d = r - l;
    const double t = std::atan(d.y / d.x);
    const cv::Point2d n(-std::sin(t), std::cos(t));
    const double h = n.dot(mouth - l);
    const cv::Point2d v = n * h, u = d * (scale * c.side / 2);
    const double kb = scale * c.top, m = kb + scale * c.bottom + 1;
    Corners k;
    k.p0 = l - u - v * kb;
    k.p1 = r + u - v * kb;
    k.p2 = k.p1 + v * m;
    k.p3 = k.p0 + v * m;
    return k;
}

cv::Point2d apply(const cv::Mat& m, cv::Point2d p) {
    return {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
            m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
}

// Left half of the frame blue, right half red, a white bar along the top.
cv::Mat halves(int rows, int cols) {
    cv::Mat f(rows, cols, CV_8UC3, cv::Scalar(255, 0, 0));
    f(cv::Rect(cols / 2, 0, cols - cols / 2, rows)).setTo(cv::Scalar(0, 0, 255));
    return f;
}

struct CropCase {
    const char* name;
    int pt[6];
    CropAlignConfig cfg;
    float scale;
    int frameCols, frameRows;
    int n;            // expected side
    double inside;    // expected inside flag
    bool mirrored;    // the first eye's side lands right of the second's in the frame
};

const CropAlignConfig kEngine{};
const CropAlignConfig kExact{128, 1.5, 1.0, 0.5};

const CropCase kCases[] = {
    {"level eyes", {100, 100, 140, 100, 120, 150}, kEngine, 1.0f, 240, 240, 128, 1.0, false},
    {"tilted eyes", {100, 100, 140, 110, 115, 150}, kEngine, 1.0f, 240, 240, 128, 1.0, false},
    {"quarter turn, right eye below", {100, 100, 100, 140, 50, 120}, kEngine, 1.0f, 240, 240, 128, 1.0, false},
    {"quarter turn, right eye above", {100, 140, 100, 100, 150, 120}, kEngine, 1.0f, 240, 240, 128, 1.0, false},
    {"second eye left of the first", {140, 100, 100, 100, 120, 150}, kEngine, 1.0f, 240, 240, 128, 1.0, true},
    {"corners exactly on the bounds", {30, 50, 70, 50, 50, 100}, kExact, 1.0f, 100, 125, 128, 1.0, false},
    {"right edge one pixel short", {30, 50, 70, 50, 50, 100}, kExact, 1.0f, 99, 125, 128, 0.0, false},
    {"bottom edge one pixel short", {30, 50, 70, 50, 50, 100}, kExact, 1.0f, 100, 124, 128, 0.0, false},
    {"near the left edge", {10, 100, 50, 100, 30, 150}, kEngine, 1.0f, 240, 240, 128, 0.0, false},
    {"scale 0.5", {100, 100, 140, 100, 120, 150}, kEngine, 0.5f, 240, 240, 64, 1.0, false},
};

TEST(CropAlign, CornersInsideFlagAndPicture) {
    for (const CropCase& k : kCases) {
        SCOPED_TRACE(k.name);
        FaceCropAligner aligner;
        aligner.config = &k.cfg;
        const cv::Mat frame = halves(k.frameRows, k.frameCols);
        cv::Mat out;
        double inside = -1;
        cv::Mat& ret = aligner.CropAlign(out, k.pt, &inside, frame, k.scale);
        EXPECT_EQ(&ret, &out);
        ASSERT_EQ(out.rows, k.n);
        ASSERT_EQ(out.cols, k.n);
        EXPECT_EQ(out.type(), frame.type());
        EXPECT_EQ(inside, k.inside);

        // The stored transform maps the formula's corners onto the square.
        const Corners c = expectedCorners(k.pt, k.cfg, k.scale);
        ASSERT_EQ(aligner.lastTransform.size(), cv::Size(3, 2));
        ASSERT_EQ(aligner.lastTransform.type(), CV_64F);
        const double n = k.n;
        const cv::Point2d want[4] = {{0, 0}, {n, 0}, {n, n}, {0, n}};
        const cv::Point2d got[4] = {apply(aligner.lastTransform, c.p0), apply(aligner.lastTransform, c.p1),
                                    apply(aligner.lastTransform, c.p2), apply(aligner.lastTransform, c.p3)};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-3) << "corner " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-3) << "corner " << i;
        }
        // The eyes land where the factors put them, whatever the rotation.
        const double ka = k.scale * k.cfg.side, kb = k.scale * k.cfg.top, ke = k.scale * k.cfg.bottom;
        const cv::Point2d eyeL = apply(aligner.lastTransform, {double(k.pt[0]), double(k.pt[1])});
        const cv::Point2d eyeR = apply(aligner.lastTransform, {double(k.pt[2]), double(k.pt[3])});
        EXPECT_NEAR(eyeL.x, n * (ka / 2) / (1 + ka), 1e-3);
        EXPECT_NEAR(eyeR.x, n * (1 + ka / 2) / (1 + ka), 1e-3);
        EXPECT_NEAR(eyeL.y, n * kb / (kb + ke + 1), 1e-3);
        EXPECT_NEAR(eyeR.y, n * kb / (kb + ke + 1), 1e-3);

        EXPECT_EQ(cv::norm(aligner.lastFace, out, cv::NORM_INF), 0);
        if (k.mirrored) {
            // Column 0 comes from the first eye's side, the red right half.
            EXPECT_EQ(out.at<cv::Vec3b>(k.n / 2, 2), cv::Vec3b(0, 0, 255));
            EXPECT_EQ(out.at<cv::Vec3b>(k.n / 2, k.n - 3), cv::Vec3b(255, 0, 0));
        }
        if (k.inside == 0.0 && k.frameCols == 240) {
            // The part left of the frame stays black.
            EXPECT_EQ(out.at<cv::Vec3b>(k.n / 2, 0), cv::Vec3b(0, 0, 0));
        }
    }
}

TEST(CropAlign, NoAngleOrNoInputGivesBlackOrEmpty) {
    FaceCropAligner aligner;
    const cv::Mat frame = halves(120, 160);
    cv::Mat out;
    double inside = 1;

    // Without settings there is no size to cut.
    const int level[6] = {60, 60, 100, 60, 80, 100};
    aligner.CropAlign(out, level, &inside, frame, 1.0f);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(inside, 0.0);

    CropAlignConfig cfg;
    aligner.config = &cfg;
    const struct {
        const char* name;
        int pt[6];
    } black[] = {{"coincident eyes", {60, 60, 60, 60, 80, 100}},
                 {"mouth on the eye line", {60, 60, 100, 60, 130, 60}}};
    for (const auto& b : black) {
        SCOPED_TRACE(b.name);
        inside = 1;
        aligner.CropAlign(out, b.pt, &inside, frame, 1.0f);
        ASSERT_EQ(out.size(), cv::Size(128, 128));
        EXPECT_EQ(out.type(), CV_8UC3);
        EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
        EXPECT_EQ(inside, 0.0);
        EXPECT_TRUE(aligner.lastTransform.empty());
    }

    for (float scale : {0.0f, -1.0f, std::nanf("")}) {
        aligner.CropAlign(out, level, &inside, frame, scale);
        EXPECT_TRUE(out.empty()) << scale;
    }
    aligner.CropAlign(out, level, &inside, cv::Mat(), 1.0f);
    EXPECT_TRUE(out.empty());
    aligner.CropAlign(out, nullptr, &inside, frame, 1.0f);
    EXPECT_TRUE(out.empty());
    // Any channel count goes through.
    cv::Mat six(120, 160, CV_8UC(6));
    six.reshape(1).setTo(9);
    aligner.CropAlign(out, level, &inside, six, 1.0f);
    EXPECT_EQ(out.type(), CV_8UC(6));
    EXPECT_EQ((out.at<cv::Vec<uchar, 6>>(64, 64)[5]), 9);

    // Grey frames keep their type; the flag pointer may be null; the output
    // may be the frame itself.
    cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(77));
    aligner.CropAlign(grey, level, nullptr, grey, 1.0f);
    ASSERT_EQ(grey.size(), cv::Size(128, 128));
    EXPECT_EQ(grey.type(), CV_8UC1);
    EXPECT_EQ(grey.at<uchar>(64, 64), 77);
}

// Points anywhere an int reaches: their differences do not wrap; the crop
// is made and said to reach outside the frame.
TEST(CropAlign, ExtremePointsStayDefined) {
    const int M = INT_MAX, m = INT_MIN;
    const int cases[][6] = {
        {M, 0, m, 0, 0, 0}, {m, m, M, M, 0, M}, {0, M, 0, m, M, 0}, {m, 0, M, 0, 0, m}, {0, 0, 10, 0, m, M},
    };
    const CropAlignConfig cfg;
    FaceCropAligner aligner;
    aligner.config = &cfg;
    const cv::Mat frame = halves(120, 160);
    for (const auto& pt : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(pt, pt + 6)));
        cv::Mat out;
        double inside = 1;
        aligner.CropAlign(out, pt, &inside, frame, 1.0f);
        ASSERT_EQ(out.size(), cv::Size(128, 128));
        EXPECT_EQ(inside, 0.0);
    }
}

}  // namespace
