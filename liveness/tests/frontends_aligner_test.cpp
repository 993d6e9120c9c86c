// Five-point landmark detector and aligner over generated networks.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "frontends_models.h"
#include "keypoint_geometry.h"
#include "prism/keypoint_aligner.h"
#include "synapsev2/Synapse.h"

using namespace frontends_test;
using namespace VqTensorRTKeyPointDet;

namespace {

// Scripted decoder values, exact in binary: o0, o1, then (a_k, b_k).
const std::vector<float> kScript = {0.125f,  -0.0625f, 0.25f,  0.3125f, 0.25f,  0.6875f,
                                    0.5f,    0.5f,     0.6875f, 0.375f, 0.6875f, 0.625f};

// A detector over a landmark package with the given outputs and weights.
struct Detector {
    // Declared before det, so the directory holding the package file is destroyed only after the
    // detector, since members are destroyed in reverse order.
    TempDir dir;
    IVqKeyPointDetectionRT det;
    // Writes a landmark package whose outputs come from bias, plus any weights, then loads it on
    // the CPU. A load that does not return 0 is recorded as a failure, but construction carries
    // on.
    explicit Detector(const std::vector<float>& bias, const std::vector<float>& weights = {},
                      const Template& t = kLandmark) {
        const std::string path = dir.file("landmark.syn", scripted(t, bias, weights));
        EXPECT_EQ(det.InitModelFile(path, "", 0, 1, DEVICE_CPU), 0);
    }
};

// The fixed seed makes every call with the same size return the same bytes, so two calls to
// picture(120, 100) give identical images. The blur softens the noise from one pixel to the next.
cv::Mat picture(int rows, int cols) {
    cv::Mat m(rows, cols, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(7, 7), 2);
    return m;
}

// Packs interleaved 3-byte images back to back in the shape DetProcForData takes: one byte buffer
// plus parallel height, width and stride arrays.
struct Batch {
    std::vector<unsigned char> bytes;
    std::vector<int> heights, widths, strides;
    void add(const cv::Mat& img, int pad = 0, unsigned char fill = 255) {
        // The stride is in bytes. For example, 50 columns with pad 7 give 50 x 3 + 7 = 157.
        const int stride = img.cols * 3 + pad;
        for (int r = 0; r < img.rows; ++r) {
            bytes.insert(bytes.end(), img.ptr<unsigned char>(r), img.ptr<unsigned char>(r) + img.cols * 3);
            // The pad bytes follow each row's pixels, so a detector that ignores strides would
            // read them as image data.
            bytes.insert(bytes.end(), static_cast<size_t>(pad), fill);
        }
        heights.push_back(img.rows);
        widths.push_back(img.cols);
        strides.push_back(stride);
    }
    int n() const { return static_cast<int>(heights.size()); }
};

// Where key point k of a rectangle lands for decoder values o.
cv::Point2d decoded(const face_rect& r, const std::vector<float>& o, int k) {
    // The box grows by a quarter of its height, truncated to int, above and below. For {4, 2, 40,
    // 48}: 0.25 x 48 = 12, so y0 = -10, y1 = 62 and the span is 72. Then x = 4 + 40 x (0.3125 -
    // 0.0625) = 14 for key point 0.
    const int y0 = r.y - static_cast<int>(0.25 * r.height), y1 = r.y + r.height + static_cast<int>(0.25 * r.height);
    return {r.x + r.width * (double(o[3 + 2 * k]) + o[1]), y0 + (y1 - y0) * (double(o[2 + 2 * k]) + o[0])};
}

TEST(KeyPointAligner, DecodesScriptedOutputsPerImage) {
    // With no weights given, the network's outputs are the scripted values whatever the pixels.
    Detector d(kScript);
    Batch b;
    b.add(picture(200, 160));
    b.add(picture(90, 120));
    b.add(picture(120, 100));
    // One list per image. The empty middle list checks that an image without faces still gets an
    // empty key point list.
    const std::vector<std::vector<face_rect>> rects = {
        {{50, 40, 80, 100}, {4, 2, 40, 48}},  // the second starts above the image
        {},
        {{10, 20, 60, 60}}};
    std::vector<std::vector<face_keypoint>> kps(1);  // an earlier list stays
    // Colour order 2 and layout 0 (interleaved). The result is appended after the list already in
    // kps.
    ASSERT_EQ(d.det.DetProcForData(b.bytes.data(), b.n(), b.heights.data(), b.widths.data(), b.strides.data(), rects,
                                   kps, 2, 0),
              0);
    ASSERT_EQ(kps.size(), 4u);
    EXPECT_TRUE(kps[0].empty());
    // Five key points per rectangle, in rectangle order, so two rectangles give 10.
    ASSERT_EQ(kps[1].size(), 10u);
    EXPECT_TRUE(kps[2].empty());
    ASSERT_EQ(kps[3].size(), 5u);
    for (size_t img = 0; img < 3; ++img) {
        for (size_t j = 0; j < rects[img].size(); ++j) {
            for (int k = 0; k < 5; ++k) {
                const cv::Point2d want = decoded(rects[img][j], kScript, k);
                const face_keypoint& got = kps[img + 1][5 * j + k];
                // The expected point is rounded to three decimals, half up, to match the
                // detector's output precision.
                EXPECT_DOUBLE_EQ(got.x, std::floor(want.x * 1000 + 0.5) / 1000) << img << "/" << j << "/" << k;
                EXPECT_DOUBLE_EQ(got.y, std::floor(want.y * 1000 + 0.5) / 1000) << img << "/" << j << "/" << k;
            }
        }
    }
    // The box above the image: y0 = 2 - 12 = -10, so key point 0 sits at
    // -10 + 72 x 0.375 = 17.
    EXPECT_DOUBLE_EQ(kps[1][5].y, 17.0);
    // The detector reports five key points per face once a model is loaded.
    int n = 0;
    EXPECT_EQ(d.det.GetKeyPointsNum(n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_NE(std::string(IVqKeyPointDetectionRT::GetVersion()).find("3.0.2.20190822"), std::string::npos);
}

// o0 follows the mean of network channel 0 (pixel - 127.5, over 256), so
// key point y shows which bytes the network saw.
std::vector<float> channel0Weights() {
    // Only the first weight is non-zero, so only o0 moves with the input and every other output
    // stays at its kScript value.
    std::vector<float> w(3 * 12, 0.0f);
    w[0] = 1.0f / 256;
    return w;
}

double seenChannel0(const std::vector<face_keypoint>& kps, const face_rect& r) {
    // The full vertical span of the widened box. For height 24: 24 + 2 x 6 = 36.
    const int boxH = r.height + 2 * static_cast<int>(0.25 * r.height);
    // Inverts the channel-0 relation: the shift of key point 0's y from its scripted place,
    // divided by the span, is the change in o0; times 256 plus 127.5 gives the mean byte the
    // network saw.
    return (kps[0].y - decoded(r, kScript, 0).y) / boxH * 256 + 127.5;
}

TEST(KeyPointAligner, ColourOrderLayoutAndStridesReachTheNetwork) {
    Detector d(kScript, channel0Weights());
    // The expected means, 200 and 40, are this colour's B and R bytes.
    const cv::Mat solid(40, 50, CV_8UC3, cv::Scalar(200, 0, 40));  // B, G, R
    const face_rect r{5, 8, 30, 24};
    const std::vector<std::vector<face_rect>> rects = {{r}};
    struct Case {
        const char* name;
        int order, layout, pad;
        double channel0;
    } cases[] = {{"order 1 keeps B first", 1, 0, 0, 200}, {"order 2 gives R first", 2, 0, 0, 40},
                 {"padded rows", 2, 0, 7, 40},           {"planes", 1, 1, 0, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Batch b;
        // Planar layout: the three planes that cv::split gives, one after another. The stride
        // passed stays cols x 3.
        if (c.layout == 1) {
            cv::Mat planes[3];
            cv::split(solid, planes);
            for (const cv::Mat& p : planes) b.bytes.insert(b.bytes.end(), p.datastart, p.dataend);
            b.heights = {solid.rows};
            b.widths = {solid.cols};
            b.strides = {solid.cols * 3};
        } else {
            // Case 3 adds 7 pad bytes per row; the expected mean is unchanged, so the pad bytes
            // must be skipped.
            b.add(solid, c.pad);
        }
        std::vector<std::vector<face_keypoint>> kps;
        ASSERT_EQ(d.det.DetProcForData(b.bytes.data(), 1, b.heights.data(), b.widths.data(), b.strides.data(), rects,
                                       kps, c.order, c.layout),
                  0);
        ASSERT_EQ(kps.size(), 1u);
        // The last row and column of the image stay out of the box, so the
        // canvas holds black there: the mean is close to, not at, the colour.
        EXPECT_NEAR(seenChannel0(kps[0], r), c.channel0, 1.0);
    }

    // A box that misses the image is a black canvas.
    std::vector<std::vector<face_keypoint>> kps;
    Batch b;
    b.add(solid);
    // This box lies wholly outside the 50 x 40 image.
    const std::vector<std::vector<face_rect>> away = {{{500, 500, 30, 24}}};
    ASSERT_EQ(d.det.DetProcForData(b.bytes.data(), 1, b.heights.data(), b.widths.data(), b.strides.data(), away, kps,
                                   1, 0),
              0);
    EXPECT_NEAR(seenChannel0(kps[0], away[0][0]), 0.0, 0.02);  // key points keep three decimals
}

TEST(KeyPointAligner, AlignmentHonoursStridesAfterDetection) {
    Detector d(kScript);
    const cv::Mat img = picture(120, 100);
    Batch padded, packed;
    // Nine pad bytes per row. The packed copy below holds the same pixels without padding.
    padded.add(img, 9);
    packed.add(img);
    const std::vector<std::vector<face_rect>> rects = {{{20, 20, 60, 70}}};
    std::vector<std::vector<face_keypoint>> kps;
    // viaStrides has one extra byte preset to 7 as a guard behind the single 128 x 128 x 3 face.
    std::vector<unsigned char> viaStrides(128 * 128 * 3 + 1, 7), direct(128 * 128 * 3, 0);
    ASSERT_EQ(d.det.DetAndAlignProcForData(padded.bytes.data(), 1, padded.heights.data(), padded.widths.data(),
                                           padded.strides.data(), rects, kps, 2, 0, viaStrides.data(), 128),
              0);
    EXPECT_EQ(viaStrides.back(), 7);  // exactly one face written
    // AlignDataByKpts takes no strides here, so it is given the packed copy and the key points
    // found through the padded one.
    ASSERT_EQ(d.det.AlignDataByKpts(packed.bytes.data(), 1, packed.heights.data(), packed.widths.data(), kps,
                                    direct.data(), 128, 0),
              0);
    // Equal output shows the padded path skipped the pad bytes during alignment.
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), viaStrides.begin()));
    // Rules out both buffers being all zero, which would also compare equal.
    EXPECT_GT(cv::countNonZero(cv::Mat(1, static_cast<int>(direct.size()), CV_8U, direct.data())), 0);
}

// Points that the transform M carries onto the template scaled to `size`.
std::vector<face_keypoint> pointsFor(const cv::Mat& m, int size) {
    // The inverse of M maps each scaled template point back, so M carries the five returned points
    // exactly onto the template.
    cv::Mat inv;
    cv::invertAffineTransform(m, inv);
    std::vector<face_keypoint> kp(5);
    for (int i = 0; i < 5; ++i) {
        // The template is defined for a 112-pixel face and is scaled to the requested size, e.g.
        // by 128 / 112.
        const cv::Point2d t = prism::kAlignTemplate[i] * (size / 112.0);
        kp[i] = {inv.at<double>(0, 0) * t.x + inv.at<double>(0, 1) * t.y + inv.at<double>(0, 2),
                 inv.at<double>(1, 0) * t.x + inv.at<double>(1, 1) * t.y + inv.at<double>(1, 2)};
    }
    return kp;
}

TEST(KeyPointAligner, SimilarityEstimateRecoversAKnownTransform) {
    // A similarity with rotation 0.35 rad and scale 0.8: the matrix has the form [c cos a, -c sin
    // a; c sin a, c cos a] plus a translation.
    const double a = 0.35, c = 0.8;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << c * std::cos(a), -c * std::sin(a), 12.5, c * std::sin(a),
                       c * std::cos(a), -30.25);
    cv::Mat got;
    ASSERT_TRUE(prism::estimateSimilarity(pointsFor(m, 128).data(), 128, got));
    EXPECT_LT(cv::norm(got, m, cv::NORM_INF), 1e-9);

    // The template itself at size 128 needs no move at all.
    const cv::Mat identity = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    ASSERT_TRUE(prism::estimateSimilarity(pointsFor(identity, 128).data(), 128, got));
    EXPECT_LT(cv::norm(got, identity, cv::NORM_INF), 1e-9);
    EXPECT_NEAR(prism::kAlignTemplate[0].x * 128 / 112, 43.7652571, 1e-6);

    // Five equal points have no scale or rotation.
    const std::vector<face_keypoint> same(5, face_keypoint{40, 40});
    // Coincident points leave scale and rotation undefined, so the estimate is refused.
    EXPECT_FALSE(prism::estimateSimilarity(same.data(), 128, got));
    std::vector<face_keypoint> nan = pointsFor(m, 128);
    nan[2].x = std::nan("");
    EXPECT_FALSE(prism::estimateSimilarity(nan.data(), 128, got));
}

TEST(KeyPointAligner, AlignedFacesFollowTheTransformInBothLayouts) {
    // This detector never loads a model, yet alignment succeeds, so AlignDataByKpts runs without a
    // network.
    IVqKeyPointDetectionRT det;  // alignment needs no network
    const cv::Mat img = picture(150, 130);
    Batch b;
    b.add(img);
    b.add(picture(60, 70));
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 0.9, -0.1, -10, 0.1, 0.9, -5);
    const std::vector<face_keypoint> one = pointsFor(m, 64);
    std::vector<face_keypoint> two = one;
    two.insert(two.end(), one.begin(), one.end());
    // Two identical faces for the first image and none for the second. The second face is written
    // right after the first in out.
    const std::vector<std::vector<face_keypoint>> kps = {two, {}};
    cv::Mat want;
    // The reference face, warped with bilinear interpolation and a black border.
    cv::warpAffine(img, want, m, cv::Size(64, 64), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));

    std::vector<unsigned char> out(2 * 64 * 64 * 3);
    ASSERT_EQ(det.AlignDataByKpts(b.bytes.data(), 2, b.heights.data(), b.widths.data(), kps, out.data(), 64, 0), 0);
    const cv::Mat second(64, 64, CV_8UC3, out.data() + 64 * 64 * 3);
    // Allows one grey level of rounding difference against OpenCV's warp.
    EXPECT_LE(cv::norm(second, want, cv::NORM_INF), 1);

    // The same images as planes give the same faces as planes.
    std::vector<unsigned char> planar;
    for (const cv::Mat& m : {img, picture(60, 70)}) {
        cv::Mat p[3];
        cv::split(m, p);
        for (const cv::Mat& q : p) planar.insert(planar.end(), q.datastart, q.dataend);
    }
    // Layout 1 reads planar images and writes each face as three 64 x 64 planes, the first face's
    // planes at offsets 0, 4096 and 8192.
    ASSERT_EQ(det.AlignDataByKpts(planar.data(), 2, b.heights.data(), b.widths.data(), kps, out.data(), 64, 1), 0);
    cv::Mat planes[3];
    cv::split(want, planes);
    for (int c = 0; c < 3; ++c) {
        const cv::Mat plane(64, 64, CV_8U, out.data() + c * 64 * 64);
        EXPECT_LE(cv::norm(plane, planes[c], cv::NORM_INF), 1) << c;
    }
}

TEST(KeyPointAligner, RefusalsComeBackAsCodes) {
    Batch b;
    b.add(picture(50, 40));
    b.add(picture(30, 30));
    const std::vector<std::vector<face_rect>> rects = {{{5, 5, 20, 20}}};
    std::vector<std::vector<face_keypoint>> kps;
    std::vector<unsigned char> out(128 * 128 * 3, 3);
    // Every call shares the same bytes, the same single-rectangle list and the same output vector.
    // Only the count, colour order and layout vary.
    auto det = [&](IVqKeyPointDetectionRT& d, int n, int order, int layout) {
        return d.DetProcForData(b.bytes.data(), n, b.heights.data(), b.widths.data(), b.strides.data(), rects, kps,
                                order, layout);
    };

    IVqKeyPointDetectionRT empty;
    // A detector without a model refuses detection, and a failed load leaves it in that state.
    EXPECT_EQ(det(empty, 1, 2, 0), KPD_ERR_MODEL);
    EXPECT_EQ(empty.InitModelFile("/nonexistent/landmark.syn", 1, 1, DEVICE_CPU), KPD_ERR_MODEL);
    EXPECT_EQ(det(empty, 1, 2, 0), KPD_ERR_MODEL);

    Detector d(kScript);
    EXPECT_EQ(det(d.det, -1, 2, 0), KPD_ERR_IMAGES);
    // Zero images is not an error, and no key point lists are added.
    EXPECT_EQ(det(d.det, 0, 2, 0), 0);
    EXPECT_TRUE(kps.empty());
    EXPECT_EQ(det(d.det, 1, 2, 2), KPD_ERR_LAYOUT);
    EXPECT_EQ(det(d.det, 1, 0, 0), KPD_ERR_COLOUR);
    // The two images need two rectangle lists, but rects holds one.
    EXPECT_EQ(det(d.det, 2, 2, 0), KPD_ERR_IMAGES);  // one rectangle list for two images
    const std::vector<std::vector<face_rect>> flat = {{{5, 5, 0, 20}}};
    EXPECT_EQ(d.det.DetProcForData(b.bytes.data(), 1, b.heights.data(), b.widths.data(), b.strides.data(), flat, kps,
                                   2, 0),
              KPD_ERR_IMAGES);
    // A stride one byte shorter than width x 3 cannot hold a row.
    const int narrow = 40 * 3 - 1;
    EXPECT_EQ(d.det.DetProcForData(b.bytes.data(), 1, b.heights.data(), b.widths.data(), &narrow, rects, kps, 2, 0),
              KPD_ERR_IMAGES);

    // A run that fails stops before any alignment.
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    EXPECT_EQ(d.det.DetAndAlignProcForData(b.bytes.data(), 1, b.heights.data(), b.widths.data(), b.strides.data(),
                                           rects, kps, 2, 0, out.data(), 128),
              KPD_ERR_NET);
    // Clears the hook so the detectors built below run normally.
    synapse_seam::SetForwardHook(nullptr);
    // The output buffer still holds its fill value, so nothing was aligned after the failed run.
    EXPECT_EQ(out[0], 3);

    // A package with 11 outputs, fewer than the 12 the decoder reads, is reported as a network
    // error.
    Detector shortOutput(std::vector<float>(11, 0.5f), {}, kLandmark11);
    EXPECT_EQ(det(shortOutput.det, 1, 2, 0), KPD_ERR_NET);

    // All five points of a face equal: no transform; four points: no face.
    const std::vector<std::vector<face_keypoint>> same = {std::vector<face_keypoint>(5, face_keypoint{9, 9})};
    EXPECT_EQ(d.det.AlignDataByKpts(b.bytes.data(), 1, b.heights.data(), b.widths.data(), same, out.data(), 128, 0),
              KPD_ERR_TRANSFORM);
    const std::vector<std::vector<face_keypoint>> four = {std::vector<face_keypoint>(4, face_keypoint{9, 9})};
    // Four points do not make a whole face of five.
    EXPECT_EQ(d.det.AlignDataByKpts(b.bytes.data(), 1, b.heights.data(), b.widths.data(), four, out.data(), 128, 0),
              KPD_ERR_IMAGES);
    EXPECT_EQ(d.det.AlignDataByKpts(b.bytes.data(), 1, b.heights.data(), b.widths.data(), {}, out.data(), 128, 0),
              KPD_ERR_IMAGES);
    // Zero images with null pointers succeed without touching anything. The check after it shows
    // out unchanged through every refusal.
    EXPECT_EQ(d.det.AlignDataByKpts(b.bytes.data(), 0, nullptr, nullptr, {}, nullptr, 128, 0), 0);
    EXPECT_EQ(out[0], 3);
}

}  // namespace
