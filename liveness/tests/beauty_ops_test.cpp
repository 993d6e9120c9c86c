// The image operations of the face beauty retouching and its authored
// tables.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "beauty/beauty_ops.h"
#include "beauty/whiten_tables.h"

namespace {

cv::Mat Noise(cv::Size size, unsigned seed, double blur) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    if (blur > 0) cv::GaussianBlur(image, image, cv::Size(0, 0), blur);
    return image;
}

// Pixels of the colour table at (x, y), B G R.
cv::Vec3b TablePixel(int x, int y) {
    const unsigned char* p = &WhitenColourTable[(y * kWhitenColourTableSide + x) * 3];
    return cv::Vec3b(p[0], p[1], p[2]);
}

// The table's answer for grey level l (value 17 l in every channel).
cv::Vec3b GreyLevel(int l) {
    return TablePixel((l % 4) * 16 + l, (l / 4) * 16 + l);
}

// Nine landmarks of a face about 100 pixels wide centred at (cx, cy): nose
// tip, eye corners, mouth corners, lip middles; x values then y values.
std::vector<float> NineLandmarks(float cx, float cy) {
    const cv::Point2f p[9] = {{cx, cy},           {cx - 38, cy - 25}, {cx - 14, cy - 25},
                              {cx + 14, cy - 25}, {cx + 38, cy - 25}, {cx - 22, cy + 24},
                              {cx + 22, cy + 24}, {cx, cy + 18},      {cx, cy + 32}};
    std::vector<float> v(18);
    for (int i = 0; i < 9; ++i) {
        v[i] = p[i].x;
        v[i + 9] = p[i].y;
    }
    return v;
}

std::vector<cv::Point2f> Points(const std::vector<float>& v) {
    const size_t half = v.size() / 2;
    std::vector<cv::Point2f> points;
    for (size_t i = 0; i < half; ++i) points.emplace_back(v[i], v[i + half]);
    return points;
}

}  // namespace

// ------------------------------------------------------------------- tables

TEST(WhitenTables, ToneCurveProperties) {
    int largest = 0;
    for (int i = 0; i < 256; ++i) {
        const int lift = WhitenToneCurve[i] - i;
        EXPECT_GE(lift, 0) << i;
        EXPECT_LE(lift, 6) << i;
        if (i > 0) {
            EXPECT_GE(WhitenToneCurve[i], WhitenToneCurve[i - 1]) << i;
        }
        largest = std::max(largest, lift);
    }
    EXPECT_EQ(WhitenToneCurve[0], 0);
    EXPECT_EQ(WhitenToneCurve[255], 255);
    EXPECT_EQ(largest, 6);
    for (int i = 0; i < 256; ++i)
        if (WhitenToneCurve[i] - i == largest) {
            EXPECT_TRUE(i >= 101 && i <= 105) << i;
        }
}

TEST(WhitenTables, ColourTableProperties) {
    EXPECT_EQ(sizeof(WhitenColourTable), 12288u);
    EXPECT_EQ(GreyLevel(0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(GreyLevel(3), cv::Vec3b(69, 69, 62));
    EXPECT_EQ(GreyLevel(6), cv::Vec3b(138, 137, 127));
    EXPECT_EQ(GreyLevel(15), cv::Vec3b(251, 249, 242));
    for (int l = 1; l < 15; ++l) {
        const cv::Vec3b g = GreyLevel(l);
        if (l <= 12) {
            EXPECT_GT(g[1], 17 * l) << "middle tones are brightened, level " << l;
        }
        EXPECT_GT(g[0], g[2]) << "and cooled, level " << l;
    }
    // Each channel grows with its own level and only with it.
    for (int blue = 0; blue < 16; ++blue) {
        const int x0 = (blue % 4) * 16;
        const int y0 = (blue / 4) * 16;
        for (int green = 0; green < 16; ++green) {
            for (int red = 0; red < 16; ++red) {
                const cv::Vec3b p = TablePixel(x0 + red, y0 + green);
                EXPECT_EQ(p[0], GreyLevel(blue)[0]);
                EXPECT_EQ(p[1], GreyLevel(green)[1]);
                EXPECT_EQ(p[2], GreyLevel(red)[2]);
            }
        }
        if (blue > 0) {
            EXPECT_GT(GreyLevel(blue)[0], GreyLevel(blue - 1)[0]);
        }
    }
}

TEST(WhitenTables, SampleStaysInItsTile) {
    EXPECT_EQ(SampleColourTable(51, 3), GreyLevel(3));
    EXPECT_EQ(SampleColourTable(63, 63), GreyLevel(15));
    // Half way between red levels 3 and 4 of the blue-3 tile: the mean red.
    const cv::Vec3b half = SampleColourTable(51.5f, 3);
    EXPECT_EQ(half[2], (TablePixel(51, 3)[2] + TablePixel(52, 3)[2]) / 2);
    EXPECT_EQ(half[0], TablePixel(51, 3)[0]);
}

// ---------------------------------------------------------------- whitening

TEST(WhitenCurves, FiftyFourLogarithmicCurves) {
    const WhitenCurves c;
    ASSERT_EQ(c.curves.size(), 54u);
    EXPECT_EQ(c.strengths.front(), 1.f);
    EXPECT_NEAR(c.strengths[34], 3.55f, 1e-5);
    EXPECT_NEAR(c.strengths.back(), 4.975f, 1e-5);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c.curves[0][i], i);
    for (const auto& curve : c.curves) {
        EXPECT_EQ(curve[0], 0);
        for (int i = 1; i < 256; ++i) {
            EXPECT_GE(curve[i], curve[i - 1]);
            EXPECT_GE(curve[i], i - 1);
        }
    }
    // ln(i / 255 (b - 1) + 1) / ln(b) x 255, truncated.
    struct Entry {
        int curve, input, output;
    };
    const Entry entries[] = {
        {17, 128, 153}, {34, 64, 99},   {53, 200, 224},
        {1, 1, 1},      {17, 255, 254},  // ln(b) in single precision leaves 254.99999...
    };
    for (const Entry& e : entries) EXPECT_EQ(c.curves[e.curve][e.input], e.output) << e.curve;
}

TEST(Whiten, IntensityZeroChangesNothingAndGreyStaysGrey) {
    const WhitenCurves curves;
    const cv::Mat original = Noise(cv::Size(40, 30), 1, 0);
    cv::Mat image = original.clone();
    WhitenByCurves(image, curves, 0.f);
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);

    cv::Mat grey(30, 256, CV_8UC3);
    for (int x = 0; x < 256; ++x) grey.col(x).setTo(cv::Scalar::all(x));
    for (float intensity : {0.5f, 1.f, 2.f}) {
        cv::Mat whitened = grey.clone();
        WhitenByCurves(whitened, curves, intensity);
        std::vector<cv::Mat> planes;
        cv::split(whitened, planes);
        EXPECT_EQ(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0) << intensity;
        EXPECT_EQ(cv::norm(planes[0], planes[2], cv::NORM_INF), 0.0) << intensity;
        EXPECT_GT(whitened.at<cv::Vec3b>(0, 100)[0], 100) << intensity;
    }
}

TEST(WhitenBetter, WhiteAndBlackAndIntensityZero) {
    // White through the table: (251, 249, 242) before blending, so at
    // intensity 2 (h = 1) exactly that; black stays black.
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar::all(255));
    image.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 0, 0);
    WhitenGraded(image, 2.f);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(251, 249, 242));
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 0));

    // Intensity 0: only the tone curve applies.
    const cv::Mat original = Noise(cv::Size(32, 16), 2, 0);
    image = original.clone();
    WhitenGraded(image, 0.f);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const int v = original.at<cv::Vec3b>(y, x)[ch];
                const float t = std::max(0.f, std::min((v - 4.999999f) * 1.040816f, 255.f));
                ASSERT_EQ(image.at<cv::Vec3b>(y, x)[ch], WhitenToneCurve[static_cast<int>(t)]);
            }
        }
    }
}

// ----------------------------------------------------------------- face lift

TEST(FaceLift, IntensityZeroChangesNothing) {
    const cv::Mat original = Noise(cv::Size(200, 160), 3, 1.5);
    for (const bool better : {false, true}) {
        cv::Mat image = original.clone();
        FaceLiftWarp(image, Points(NineLandmarks(100, 70)), better, 0.f);
        EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0) << better;
    }
}

TEST(FaceLift, MovesTheJawAndLeavesTheRest) {
    const cv::Mat original = Noise(cv::Size(200, 160), 4, 1.5);
    for (const bool better : {false, true}) {
        cv::Mat image = original.clone();
        FaceLiftWarp(image, Points(NineLandmarks(100, 70)), better, 2.f);
        EXPECT_GT(cv::norm(image, original, cv::NORM_L1), 0.0) << better;
        // Far from every warp: untouched.
        EXPECT_EQ(cv::norm(image(cv::Rect(180, 0, 20, 20)), original(cv::Rect(180, 0, 20, 20)),
                           cv::NORM_INF),
                  0.0);
    }
    // Only the eye enlargement touches the pixels right between the eyes'
    // corners and above them.
    cv::Mat plain = original.clone();
    cv::Mat better = original.clone();
    FaceLiftWarp(plain, Points(NineLandmarks(100, 70)), false, 2.f);
    FaceLiftWarp(better, Points(NineLandmarks(100, 70)), true, 2.f);
    const cv::Rect eye(66, 40, 12, 10);
    EXPECT_EQ(cv::norm(plain(eye), original(eye), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(better(eye), original(eye), cv::NORM_L1), 0.0);
}

TEST(FaceLift, FaceAtTheBorderAndOddPointCounts) {
    const cv::Mat original = Noise(cv::Size(120, 90), 5, 1.5);
    // A face larger than the frame around its corner: windows are cut, and
    // source positions clamped.
    cv::Mat image = original.clone();
    FaceLiftWarp(image, Points(NineLandmarks(20, 10)), true, 2.f);
    EXPECT_GT(cv::norm(image, original, cv::NORM_L1), 0.0);

    // 68 points that all sit at one spot warp nothing (radius 0); other
    // counts are not faces.
    for (size_t count : {size_t(68), size_t(5), size_t(0)}) {
        image = original.clone();
        FaceLiftWarp(image, std::vector<cv::Point2f>(count, cv::Point2f(60, 45)), false, 2.f);
        EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0) << count;
    }
}

TEST(RemapBilinear, MixesAndClamps) {
    cv::Mat source(3, 4, CV_8UC3, cv::Scalar::all(0));
    for (int x = 0; x < 4; ++x) source.col(x).setTo(cv::Scalar::all(40 * x + 10));
    cv::Mat map(3, 4, CV_32FC2, cv::Scalar::all(0));
    map.at<cv::Vec2f>(0, 0) = cv::Vec2f(1.5f, 0.f);     // half way between columns 1 and 2
    map.at<cv::Vec2f>(1, 1) = cv::Vec2f(1000.f, -5.f);  // clamped to (3, 0)
    map.at<cv::Vec2f>(2, 2) = cv::Vec2f(0.f, 1.f);      // x = 0: not moved
    cv::Mat image = source.clone();
    RemapBilinear(source, image, map);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b::all(70));
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), cv::Vec3b::all(130));
    EXPECT_EQ(image.at<cv::Vec3b>(2, 2), source.at<cv::Vec3b>(2, 2));
    EXPECT_EQ(image.at<cv::Vec3b>(2, 3), source.at<cv::Vec3b>(2, 3));
}

// ----------------------------------------------------------------- smoothing

namespace {

// The mean-variance filter written out pixel by pixel over the reflected
// luminance, with the same single-precision arithmetic.
cv::Mat NaiveSmooth(const cv::Mat& bgr, int level) {
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    std::vector<cv::Mat> planes;
    cv::split(ycrcb, planes);
    const cv::Mat y = planes[0].clone();
    const float a = 5.f * static_cast<float>(level * level + 2);
    const int f = static_cast<int>(std::max(bgr.rows, bgr.cols) * 0.02);
    const int w = 2 * f + 1;
    const float inverseArea = 1.f / static_cast<float>(w * w);
    for (int r = 0; r < y.rows; ++r) {
        for (int c = 0; c < y.cols; ++c) {
            uint64_t s = 0;
            uint64_t s2 = 0;
            for (int dy = -f; dy <= f; ++dy) {
                for (int dx = -f; dx <= f; ++dx) {
                    const int v = y.at<unsigned char>(
                        cv::borderInterpolate(r + dy, y.rows, cv::BORDER_REFLECT_101),
                        cv::borderInterpolate(c + dx, y.cols, cv::BORDER_REFLECT_101));
                    s += v;
                    s2 += static_cast<uint64_t>(v) * v;
                }
            }
            const float m = static_cast<float>(s) * inverseArea;
            const float g = static_cast<float>(s2) * inverseArea - m * m;
            const float k = g / (g + a);
            const int v = static_cast<int>(m - m * k + k * y.at<unsigned char>(r, c));
            planes[0].at<unsigned char>(r, c) = static_cast<unsigned char>(std::min(v, 255));
        }
    }
    cv::merge(planes, ycrcb);
    cv::Mat out;
    cv::cvtColor(ycrcb, out, cv::COLOR_YCrCb2BGR);
    return out;
}

}  // namespace

TEST(SkinSmooth, EqualsTheNaiveFilterEverywhere) {
    struct Case {
        cv::Size size;
        int level;
    };
    // f = 2, 3 and 5; a frame taller than wide; the last row and column
    // included.
    const Case cases[] = {{{120, 90}, 0}, {{120, 90}, 5}, {{90, 160}, 10}, {{260, 200}, 10}};
    // One workspace through frames of changing sizes, as a video would use it.
    SmoothWorkspace workspace;
    for (const Case& c : cases) {
        const cv::Mat original = Noise(c.size, 6, 1.0);
        const cv::Mat expected = NaiveSmooth(original, c.level);
        cv::Mat image = original.clone();
        SkinSmooth(image, c.level);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << c.size << " level " << c.level;
        image = original.clone();
        SkinSmooth(image, c.level, workspace);
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0.0) << c.size << " level " << c.level;
        EXPECT_GT(cv::norm(image.row(image.rows - 1), original.row(original.rows - 1), cv::NORM_L1),
                  0.0)
            << "the last row is filtered too";
    }
}

TEST(SkinSmooth, StrongerWithTheLevelAndNoneInTinyImages) {
    const cv::Mat original = Noise(cv::Size(100, 100), 7, 0.7);
    auto lumaSpread = [](const cv::Mat& bgr) {
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        cv::Scalar mean, spread;
        cv::meanStdDev(grey, mean, spread);
        return spread[0];
    };
    cv::Mat weak = original.clone();
    cv::Mat strong = original.clone();
    SkinSmooth(weak, SmoothLevel(0.f));
    SkinSmooth(strong, SmoothLevel(2.f));
    EXPECT_EQ(SmoothLevel(2.f), 10);
    EXPECT_EQ(SmoothLevel(1.f), 5);
    EXPECT_LT(lumaSpread(strong), lumaSpread(weak));
    EXPECT_LT(lumaSpread(weak), lumaSpread(original));

    // Below 50 pixels on both sides the window is one pixel: the luminance
    // is kept, only the colour conversion there and back applies.
    const cv::Mat tiny = Noise(cv::Size(49, 30), 8, 0);
    cv::Mat image = tiny.clone();
    SkinSmooth(image, 10);
    cv::Mat ycrcb, back;
    cv::cvtColor(tiny, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::cvtColor(ycrcb, back, cv::COLOR_YCrCb2BGR);
    EXPECT_EQ(cv::norm(image, back, cv::NORM_INF), 0.0);
}
