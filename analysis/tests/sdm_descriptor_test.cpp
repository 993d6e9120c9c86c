// The two landmark descriptors: SURF at given points (against a slow
// reference written from the descriptor's definition), SURF detection and
// orientation, and the SIFT-like descriptor with its fast approximations.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "sdm/SURF.h"
#include "sdm/function.h"
#include "sdm_reference_descriptors.h"

namespace {

// Builds a repeatable test texture. A seeded cv::RNG fills uniform random bytes (the upper bound
// 256 is exclusive, so values span 0..255), then a 5x5 Gaussian blur with sigma 1.5 makes
// gradients vary smoothly instead of jumping from pixel to pixel. The same rows, cols and seed
// always give the same image, which is what lets results be compared across calls.
cv::Mat texturedImage(int rows, int cols, unsigned seed) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
    return image;
}

// SURF descriptors of points (x..., y...) through the cascade's entry.
int surfAt(const cv::Mat& grey, const std::vector<double>& points, std::vector<double>* out) {
    // Points are laid out as all x values followed by all y values, so n is half the vector
    // length; for {55, 20.4, 45, 61.6} the points are (55, 45) and (20.4, 61.6).
    const int n = static_cast<int>(points.size() / 2);
    // Each point owns 128 output values; the -7 fill marks slots the call leaves unwritten, which
    // the size tests rely on.
    out->assign(static_cast<std::size_t>(n) * 128, -7.0);
    // The return value is passed through unchanged; the tests read 1 as descriptors written and 0
    // as nothing written.
    return sdm::ComputeSURFAtPoints(grey.ptr<unsigned char>(), grey.cols, grey.rows, points.data(), n, 16, 128,
                                    out->data());
}

// Euclidean length of the first count values, used to check that descriptors come out normalised
// to 1.
double norm(const double* v, int count) {
    double s = 0;
    for (int i = 0; i < count; ++i) {
        s += v[i] * v[i];
    }
    return std::sqrt(s);
}

}  // namespace

// Each descriptor must agree with the slow reference to 2e-6 per value and have length 1 to within
// 1e-5. In the 110-wide, 90-high image the points include the interior (55, 45), the left edge (0,
// 30), the top-right corner (109, 0) and (-6, 95), which lies beyond both the left and the bottom
// edges.
TEST(SdmSurf, DescriptorsMatchTheReferenceAndHaveUnitLength) {
    const cv::Mat img = texturedImage(90, 110, 3);
    // Inside, on the border and outside the image.
    const std::vector<double> xs = {55.0, 20.4, 0.0, 109.0, -6.0, 70.7};
    const std::vector<double> ys = {45.0, 61.6, 30.0, 0.0, 95.0, 12.2};
    // Concatenates xs then ys into the layout surfAt expects.
    std::vector<double> points = xs;
    points.insert(points.end(), ys.begin(), ys.end());
    std::vector<double> out;
    ASSERT_EQ(surfAt(img, points, &out), 1);
    for (std::size_t k = 0; k < xs.size(); ++k) {
        // The reference takes floats, so the double coordinates are narrowed before the
        // comparison.
        const std::vector<float> ref = sdm_test::referenceSurf(img, static_cast<float>(xs[k]), static_cast<float>(ys[k]));
        EXPECT_NEAR(norm(&out[k * 128], 128), 1.0, 1e-5) << k;
        for (int i = 0; i < 128; ++i) {
            // ASSERT stops at the first differing value, so one bad point does not flood the log
            // with 128 failures.
            ASSERT_NEAR(out[k * 128 + i], ref[i], 2e-6) << "point " << k << " value " << i;
        }
    }
}

// Padding by 40 replicated pixels on each side and shifting every coordinate by 40 reproduces each
// point's neighbourhood in the padded image. Equal descriptors to 1e-9 therefore show that the
// function reads pixels beyond the edge as copies of the nearest border pixel. The points are (0,
// 30), (59, 59) and (-10, 65); the last lies outside two edges of the 60x60 image.
TEST(SdmSurf, BorderPixelsRepeatOutsideTheImage) {
    const cv::Mat img = texturedImage(60, 60, 9);
    const int pad = 40;
    cv::Mat padded;
    cv::copyMakeBorder(img, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    const std::vector<double> inImage = {0.0, 59.0, -10.0, 30.0, 59.0, 65.0};
    std::vector<double> inPadded = inImage;
    // Both halves of the vector are shifted, since x and y both gain the pad.
    for (double& v : inPadded) {
        v += pad;
    }
    std::vector<double> a;
    std::vector<double> b;
    ASSERT_EQ(surfAt(img, inImage, &a), 1);
    ASSERT_EQ(surfAt(padded, inPadded, &b), 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1e-9) << i;
    }
}

// A constant image has no gradient anywhere, so every value must be exactly 0.0 rather than the
// result of normalising a zero vector; the points are (25, 25) and (10, 40).
TEST(SdmSurf, FlatWindowGivesZeros) {
    const cv::Mat flat(50, 50, CV_8UC1, cv::Scalar(128));
    std::vector<double> out;
    ASSERT_EQ(surfAt(flat, {25.0, 10.0, 25.0, 40.0}, &out), 1);
    for (double v : out) {
        ASSERT_EQ(v, 0.0);
    }
}

// The cases show that an image with either side at 6 pixels is refused with 0 and leaves every -7
// in place, while 7x7 is accepted.
TEST(SdmSurf, ImageTooSmallRemovesEveryPointAndWritesNothing) {
    struct Case {
        int rows, cols;
        int expected;
    };
    const Case cases[] = {{6, 40, 0}, {40, 6, 0}, {6, 6, 0}, {7, 7, 1}};
    for (const auto& c : cases) {
        const cv::Mat img = texturedImage(c.rows, c.cols, 1);
        std::vector<double> out;
        EXPECT_EQ(surfAt(img, {3.0, 3.0, 3.0, 3.0}, &out), c.expected) << c.rows << "x" << c.cols;
        if (c.expected == 0) {
            for (double v : out) {
                ASSERT_EQ(v, -7.0);
            }
        }
    }
    // With zero points the call returns 0 and out[0] keeps its -7; a null image is refused with 0
    // as well.
    std::vector<double> out(4, -7.0);
    const cv::Mat img = texturedImage(20, 20, 1);
    EXPECT_EQ(sdm::ComputeSURFAtPoints(img.data, 20, 20, out.data(), 0, 16, 128, out.data()), 0);
    EXPECT_EQ(out[0], -7.0);
    EXPECT_EQ(sdm::ComputeSURFAtPoints(nullptr, 20, 20, out.data(), 1, 16, 128, out.data()), 0);
}

// With the fifth constructor argument true and the last call argument true, all three given key
// points are kept, including (5, 60) near the bottom edge of the 64x64 image. Each gets angle 270
// and a 128-value unit-length descriptor. The first three constructor arguments are the Hessian
// threshold, the octave count and the layers per octave, as the assertion texts below name them.
TEST(SdmSurf, UprightKeyPointsGetAngle270AndUnitDescriptors) {
    const cv::Mat img = texturedImage(64, 64, 5);
    std::vector<cv::KeyPoint> kps = {cv::KeyPoint(20, 20, 16), cv::KeyPoint(40, 33, 20), cv::KeyPoint(5, 60, 16)};
    cv::Mat desc;
    sdm::BriefSURF(400, 4, 2, true, true)(img, cv::noArray(), kps, desc, true);
    ASSERT_EQ(kps.size(), 3u);
    ASSERT_EQ(desc.rows, 3);
    ASSERT_EQ(desc.cols, 128);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(kps[k].angle, 270.f);
        EXPECT_NEAR(cv::norm(desc.row(k)), 1.0, 1e-5);
    }
    // 64 values when not extended; a vector of floats receives them flat.
    std::vector<float> flat;
    // With the fourth argument false each key point yields 64 values, and a std::vector<float>
    // output receives them one after another, 3 x 64 = 192 in all.
    sdm::BriefSURF(400, 4, 2, false, true)(img, cv::noArray(), kps, flat, true);
    EXPECT_EQ(flat.size(), 3u * 64);
}

// Each case breaks one precondition. The call must throw cv::Exception with code StsAssert, the
// failed condition's text as err and the operator's qualified name as func. A call that returns
// normally is reported through ADD_FAILURE, since no assertion would otherwise fail.
TEST(SdmSurf, BadArgumentsRaiseAssertions) {
    const cv::Mat img = texturedImage(32, 32, 2);
    std::vector<cv::KeyPoint> kps = {cv::KeyPoint(16, 16, 16)};
    cv::Mat desc;
    struct Case {
        cv::Mat image;
        cv::Mat mask;
        sdm::BriefSURF surf;
        const char* text;
    };
    const Case cases[] = {
        {cv::Mat(), cv::Mat(), sdm::BriefSURF(400), "!img.empty() && img.depth() == CV_8U"},
        {cv::Mat(8, 8, CV_32F, cv::Scalar(1)), cv::Mat(), sdm::BriefSURF(400), "!img.empty() && img.depth() == CV_8U"},
        {img, cv::Mat(5, 5, CV_8U), sdm::BriefSURF(400),
         "mask.empty() || (mask.type() == CV_8U && mask.size() == img.size())"},
        {img, cv::Mat(), sdm::BriefSURF(-1), "hessianThreshold >= 0"},
        {img, cv::Mat(), sdm::BriefSURF(400, 0), "nOctaves > 0"},
        {img, cv::Mat(), sdm::BriefSURF(400, 4, 0), "nOctaveLayers > 0"},
    };
    for (const auto& c : cases) {
        try {
            c.surf(c.image, c.mask, kps, desc, true);
            ADD_FAILURE() << "no exception for " << c.text;
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_EQ(e.err, c.text);
            EXPECT_EQ(e.func, "sdm::BriefSURF::operator ()");
        }
    }
}

// A disc of radius 7 at (70, 52), grey 220 on 30 and blurred with sigma 1.0, gives one strong
// blob. With the last argument false the operator finds key points itself rather than describing
// given ones.
TEST(SdmSurf, DetectionFindsABlobAndOrientsIt) {
    cv::Mat img(120, 140, CV_8UC1, cv::Scalar(30));
    cv::circle(img, cv::Point(70, 52), 7, cv::Scalar(220), -1, cv::LINE_AA);
    cv::GaussianBlur(img, img, cv::Size(0, 0), 1.0);
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    sdm::BriefSURF(400, 4, 2, true, false)(img, cv::noArray(), kps, desc, false);
    ASSERT_FALSE(kps.empty());
    // The strongest answer sits on the blob, at a scale of its size.
    EXPECT_NEAR(kps[0].pt.x, 70, 2.0);
    EXPECT_NEAR(kps[0].pt.y, 52, 2.0);
    EXPECT_GT(kps[0].size, 9.f);
    EXPECT_LT(kps[0].size, 60.f);
    EXPECT_GT(kps[0].response, 400.f);
    EXPECT_EQ(kps[0].class_id, -1);  // a bright blob: negative trace
    // Key points come back sorted by response, strongest first, which is why kps[0] is the one
    // checked against the blob.
    for (std::size_t i = 1; i < kps.size(); ++i) {
        EXPECT_GE(kps[i - 1].response, kps[i].response);
    }
    ASSERT_EQ(desc.rows, static_cast<int>(kps.size()));
    EXPECT_NEAR(cv::norm(desc.row(0)), 1.0, 1e-5);

    // A mask that leaves the blob out finds nothing there.
    cv::Mat mask(img.size(), CV_8U, cv::Scalar(255));
    // The mask zeroes a disc of radius 30 around the blob, and any point still found must lie more
    // than 10 pixels from its centre; cv::noArray() for the descriptors asks for detection only.
    cv::circle(mask, cv::Point(70, 52), 30, cv::Scalar(0), -1);
    std::vector<cv::KeyPoint> masked;
    sdm::BriefSURF(400, 4, 2, true, false)(img, mask, masked, cv::noArray(), false);
    for (const auto& kp : masked) {
        EXPECT_GT(cv::norm(kp.pt - cv::Point2f(70, 52)), 10.0);
    }
}

TEST(SdmSurf, OrientationTurnsWithTheImage) {
    // An asymmetric pattern: a bright wedge to one side of the centre.
    cv::Mat img(101, 101, CV_8UC1, cv::Scalar(40));
    // The rectangle covers x 50..69 and y 35..64, so it lies to the right of the point (50, 50).
    // Because the image is 101 pixels square, the quarter turn keeps pixel (50, 50) in place and
    // the same key point serves in both images.
    cv::rectangle(img, cv::Rect(50, 35, 20, 30), cv::Scalar(220), -1);
    cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
    cv::Mat turned;
    cv::rotate(img, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    std::vector<cv::KeyPoint> a = {cv::KeyPoint(50, 50, 24)};
    std::vector<cv::KeyPoint> b = {cv::KeyPoint(50, 50, 24)};
    cv::Mat da;
    cv::Mat db;
    const sdm::BriefSURF oriented(400, 4, 2, true, false);
    oriented(img, cv::noArray(), a, da, true);
    oriented(turned, cv::noArray(), b, db, true);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Angles run clockwise on the screen (image y points down): a quarter
    // turn counter-clockwise takes 90 degrees off.
    double diff = std::fmod(b[0].angle - a[0].angle + 720.0, 360.0);
    EXPECT_NEAR(diff, 270.0, 10.0) << a[0].angle << " " << b[0].angle;
    // The oriented descriptor follows the turn.
    EXPECT_LT(cv::norm(da, db), 0.3);
}

// FastSqrt must stay within a relative 1e-5 of std::sqrt from 1e-8 to 1e7, sampled in factors of
// 1.37, and it returns exactly 0 just below that range, at 0.9e-8.
TEST(SdmSift, FastApproximationsStayCloseToTheStandardFunctions) {
    for (double q = 1e-8; q < 1e7; q *= 1.37) {
        ASSERT_NEAR(sdm::FastSqrt(q), std::sqrt(q), 1e-5 * std::sqrt(q)) << q;
    }
    EXPECT_EQ(sdm::FastSqrt(0.9e-8), 0.0);
    // 3600 angles in steps of 0.1 degree on a circle of radius 3. std::atan2 gives (-pi, pi], so
    // negative results are shifted by 2 pi to match FastAtan2's range of [0, 2 pi].
    for (int k = 0; k < 3600; ++k) {
        const double a = k * CV_PI / 1800;
        const double gx = std::cos(a) * 3.0;
        const double gy = std::sin(a) * 3.0;
        double expected = std::atan2(gy, gx);
        if (expected < 0) {
            expected += 2 * CV_PI;
        }
        double got = sdm::FastAtan2(gy, gx);
        ASSERT_GE(got, 0.0);
        ASSERT_LE(got, 2 * CV_PI);
        double err = std::fabs(got - expected);
        // Taking the shorter way round the circle makes a result of 2 pi count as matching an
        // expected 0.
        err = std::min(err, 2 * CV_PI - err);
        ASSERT_LT(err, 0.0062) << "angle " << a;  // the polynomial is good to 0.35 degrees
    }
    for (double d = 0; d <= 25.0; d += 0.0173) {
        ASSERT_NEAR(sdm::FastExp(d), std::exp(-d), 1.2e-3) << d;  // linear between table steps of 25/256
    }
    // 256 steps of 25/256 = 0.09765625 reach exactly 25, so FastExp(25) must equal the exact
    // exponential there; any input beyond 25, and NaN, gives 0.
    EXPECT_DOUBLE_EQ(sdm::FastExp(25.0), std::exp(-256 * 0.09765625));
    EXPECT_EQ(sdm::FastExp(25.0001), 0.0);
    EXPECT_EQ(sdm::FastExp(std::nan("")), 0.0);
}

namespace {

// ComputeSIFTAtPoints reads the image through a double pointer, so 8-bit images are converted to
// CV_64F first.
cv::Mat asDouble(const cv::Mat& grey) {
    cv::Mat d;
    grey.convertTo(d, CV_64F);
    return d;
}

// Uses the same x-then-y layout and -7 fill as surfAt, but success here is a return of 0. EXPECT
// rather than ASSERT lets the vector still be returned for inspection after a failure.
std::vector<double> siftAt(const cv::Mat& image, const std::vector<double>& points, double threshold = 0.0) {
    const int n = static_cast<int>(points.size() / 2);
    std::vector<double> out(static_cast<std::size_t>(n) * 128, -7.0);
    EXPECT_EQ(sdm::ComputeSIFTAtPoints(image.ptr<double>(), image.cols, image.rows, points.data(), n, out.data(), 32,
                                       4, threshold),
              0);
    return out;
}

}  // namespace

TEST(SdmSift, GradientDirectionFillsItsOrientationBin) {
    struct Case {
        const char* name;
        cv::Point2d direction;  // of the grey-level increase
        int bin;
    };
    const Case cases[] = {
        {"rising to the right", {1, 0}, 0},
        {"rising downwards", {0, 1}, 2},
        {"rising to the left", {-1, 0}, 4},
        {"rising upwards", {0, -1}, 6},
    };
    for (const auto& c : cases) {
        cv::Mat ramp(64, 64, CV_64F);
        for (int r = 0; r < 64; ++r) {
            for (int col = 0; col < 64; ++col) {
                ramp.at<double>(r, col) = 100 + 1.5 * (c.direction.x * col + c.direction.y * r);
            }
        }
        const std::vector<double> d = siftAt(ramp, {32.0, 32.0});
        EXPECT_NEAR(norm(d.data(), 128), 1.0, 1e-9) << c.name;
        for (int cell = 0; cell < 16; ++cell) {
            double total = 0;
            for (int t = 0; t < 8; ++t) {
                total += d[cell * 8 + t];
            }
            EXPECT_GT(d[cell * 8 + c.bin], 0.95 * total) << c.name << " cell " << cell;
        }
    }
}

// A constant image gives all zeros. A ramp of 0.01 per column is still normalised to length 1 with
// threshold 0, but threshold 0.5 zeroes it.
TEST(SdmSift, FlatImageAndWeakGradientsGiveZeros) {
    const cv::Mat flat(40, 40, CV_64F, cv::Scalar(77));
    for (double v : siftAt(flat, {20.0, 20.0})) {
        ASSERT_EQ(v, 0.0);
    }
    cv::Mat weak(40, 40, CV_64F);
    for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < 40; ++c) {
            weak.at<double>(r, c) = 0.01 * c;
        }
    }
    const std::vector<double> kept = siftAt(weak, {20.0, 20.0}, 0.0);
    EXPECT_NEAR(norm(kept.data(), 128), 1.0, 1e-9);
    // With a threshold, a descriptor whose norm stays below threshold * S
    // (S = 33 x 33 visited pixels) is zeroed.
    for (double v : siftAt(weak, {20.0, 20.0}, 0.5)) {
        ASSERT_EQ(v, 0.0);
    }
}

// Points (30, 35) and (41.5, 38.2) are 11.5 pixels apart, so their windows overlap. One call for
// both must give values bit-identical to two separate calls, hence ASSERT_EQ rather than a
// tolerance.
TEST(SdmSift, OverlappingWindowsEqualSeparateCalls) {
    const cv::Mat img = asDouble(texturedImage(70, 80, 11));
    const std::vector<double> both = siftAt(img, {30.0, 41.5, 35.0, 38.2});
    const std::vector<double> first = siftAt(img, {30.0, 35.0});
    const std::vector<double> second = siftAt(img, {41.5, 38.2});
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(both[i], first[i]);
        ASSERT_EQ(both[128 + i], second[i]);
    }
}

// The four points are (-18, 25), (66, 25), (-15.6, 25) and (25, 25). The first two keep their -7
// fill, while the third, though left of the image, gets a full unit-length descriptor.
TEST(SdmSift, PointsFarOutsideKeepTheirSlot) {
    const cv::Mat img = asDouble(texturedImage(50, 50, 4));
    // Half a window is 16 pixels: positions that round (toward zero) to -17
    // or 66 are too far, -15 still reaches the image.
    const std::vector<double> out = siftAt(img, {-18.0, 66.0, -15.6, 25.0, 25.0, 25.0, 25.0, 25.0});
    for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(out[i], -7.0);
        ASSERT_EQ(out[128 + i], -7.0);
    }
    EXPECT_NEAR(norm(&out[256], 128), 1.0, 1e-9);
    double cache[3] = {0, 0, 0};
    double d[128];
    // A NaN x makes the single-point call return -1, and a null image makes the many-point call
    // return -1.
    EXPECT_EQ(sdm::ComputeSIFTAtPoint(img.ptr<double>(), cache, 50, 50, std::nan(""), 3.0, d, 32, 4, 0), -1);
    EXPECT_EQ(sdm::ComputeSIFTAtPoints(nullptr, 50, 50, d, 1, d, 32, 4, 0), -1);
}

// Points (45, 40), (3.2, 77) and (70.6, 12.4) include positions near the left and bottom edges of
// the 90x80 image; no value may differ from the reference by 0.01 or more.
TEST(SdmSift, FastDescriptorStaysCloseToTheStandardOne) {
    const cv::Mat img = asDouble(texturedImage(80, 90, 12));
    const std::vector<double> points = {45.0, 3.2, 70.6, 40.0, 77.0, 12.4};
    const std::vector<double> fast = siftAt(img, points);
    for (int k = 0; k < 3; ++k) {
        const std::vector<double> ref = sdm_test::referenceSift(img, points[k], points[3 + k]);
        double worst = 0;
        for (int i = 0; i < 128; ++i) {
            worst = std::max(worst, std::fabs(fast[k * 128 + i] - ref[i]));
        }
        EXPECT_LT(worst, 0.01) << "point " << k;
    }
}

// Six discs of radius 4 to 9 give several key points. One const detector object is run by two
// threads at once. Each thread's flattened key points (position, size, angle, response) and float
// descriptors must equal the single-threaded run exactly.
TEST(SdmSurf, DetectionOnTwoThreadsMatchesOneThread) {
    cv::Mat img(120, 140, CV_8UC1, cv::Scalar(30));
    for (int k = 0; k < 6; ++k) {
        cv::circle(img, cv::Point(20 + 20 * k, 30 + 11 * k), 4 + k, cv::Scalar(200), -1, cv::LINE_AA);
    }
    cv::GaussianBlur(img, img, cv::Size(0, 0), 1.0);
    const sdm::BriefSURF surf(400, 4, 2, true, false);
    auto detect = [&] {
        std::vector<cv::KeyPoint> kps;
        cv::Mat desc;
        surf(img, cv::noArray(), kps, desc, false);
        std::vector<float> values;
        for (const auto& kp : kps) {
            values.insert(values.end(), {kp.pt.x, kp.pt.y, kp.size, kp.angle, kp.response});
        }
        values.insert(values.end(), desc.begin<float>(), desc.end<float>());
        return values;
    };
    const std::vector<float> alone = detect();
    ASSERT_FALSE(alone.empty());
    std::vector<float> results[2];
    std::thread workers[2];
    for (int t = 0; t < 2; ++t) {
        workers[t] = std::thread([&, t] { results[t] = detect(); });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(results[0], alone);
    EXPECT_EQ(results[1], alone);
}
