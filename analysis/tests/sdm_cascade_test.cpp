// The regression cascade in detect and track mode, the landmark score, and
// the similarity alignment they rest on.

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "sdm/embedded_model.h"
#include "sdm/function.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

void expectColumnNear(const cv::Mat& got, const cv::Mat& want, double tol, const std::string& where) {
    // ASSERT here ends only this helper; the loop below is skipped when the sizes differ.
    ASSERT_EQ(got.rows, want.rows) << where;
    for (int i = 0; i < got.rows; ++i) {
        EXPECT_NEAR(got.at<double>(i), want.at<double>(i), tol) << where << " value " << i;
    }
}

// box is taken by value and its address is passed on, so the caller's rectangle is never touched
// by DetectLandmarks.
bool detect(const Loaded& l, const cv::Mat& image, cv::Rect box, cv::Mat* out, std::string* text = nullptr) {
    bool ok = false;
    // The cascade writes to stderr, and capturing it lets tests check its messages.
    const std::string printed = captureStderr([&] { ok = sdm::DetectLandmarks(&image, &l.model, &l.params, &box, out); });
    if (text != nullptr) {
        *text = printed;
    }
    return ok;
}

// The angle of the line from landmark a to landmark b, in degrees.
double lineAngle(const cv::Mat& c, int a, int b) {
    // A landmark column holds the n x values first, then the n y values.
    const int n = c.rows / 2;
    // atan2 takes dy then dx, and the result is turned from radians into degrees.
    return std::atan2(c.at<double>(n + b) - c.at<double>(n + a), c.at<double>(b) - c.at<double>(a)) * 180 / CV_PI;
}

cv::Point2d centroid(const cv::Mat& c) {
    const int n = c.rows / 2;
    cv::Point2d p;
    for (int i = 0; i < n; ++i) {
        p += cv::Point2d(c.at<double>(i), c.at<double>(n + i));
    }
    return p / n;
}

// `c` turned by `degrees` about `centre`.
cv::Mat rotated(const cv::Mat& c, double degrees, cv::Point2d centre) {
    const int n = c.rows / 2;
    const double a = degrees * CV_PI / 180;
    // Cloning keeps the shape and type of c, and every value is then replaced.
    cv::Mat out = c.clone();
    for (int i = 0; i < n; ++i) {
        const double x = c.at<double>(i) - centre.x;
        const double y = c.at<double>(n + i) - centre.y;
        // A standard rotation about centre: shift to the origin, rotate, shift back.
        out.at<double>(i) = centre.x + x * std::cos(a) - y * std::sin(a);
        out.at<double>(n + i) = centre.y + x * std::sin(a) + y * std::cos(a);
    }
    return out;
}

}  // namespace

TEST(SdmCascade, NoStagesPlaceTheMeanShapeInTheBox) {
    struct Case {
        int n;
        cv::Rect box;
    };
    const Case cases[] = {
        {9, cv::Rect(60, 40, 100, 120)},
        {9, cv::Rect(0, 0, 50, 50)},      // touching the left and top borders
        {68, cv::Rect(250, 180, 60, 55)},  // reaching past the right and bottom borders
    };
    const cv::Mat image = texture(240, 320, 1);
    for (const auto& c : cases) {
        // A zero model with no stages makes detection just the mean shape scaled into the box.
        const Layout m = zeroModel(c.n, 0);
        cv::Mat out;
        ASSERT_TRUE(detect(load(m), image, c.box, &out)) << c.n;
        // Boxes touching or passing the image border must give the same placement as inner ones.
        expectColumnNear(out, placed(m, c.box.x, c.box.y, c.box.width, c.box.height), 1e-4, "no stages");
    }
}

TEST(SdmCascade, ConstantOffsetMovesAgainstTheRegressorInBoxUnits) {
    const int n = 9;
    // Offsets are in box units, with the first n for x in widths and the next n for y in heights.
    std::vector<double> offsets(2 * n);
    for (int i = 0; i < n; ++i) {
        offsets[i] = 0.1 + 0.01 * i;     // x: in box widths
        offsets[n + i] = -0.05;          // y: in box heights
    }
    struct Case {
        const char* name;
        int featureType;
        int formatWord;
        cv::Rect box;
    };
    const Case cases[] = {
        {"SURF", 7, sdm_model::kSingle, cv::Rect(40, 30, 100, 80)},
        {"SURF at the corner", 7, sdm_model::kSingle, cv::Rect(0, 0, 100, 80)},
        {"SIFT, double", 4, sdm_model::kDouble, cv::Rect(180, 140, 60, 90)},
        {"SURF, no format word", 7, sdm_model::kNoFormatWord, cv::Rect(180, 140, 60, 90)},
    };
    const cv::Mat image = texture(260, 320, 2);
    for (const auto& c : cases) {
        // Two stages each subtract the constant offset scaled by their step factor, 1.0 then 0.5,
        // so the total shift is 1.5 times the offset.
        Layout m = constantOffsetModel(n, 2, offsets);
        m.featureType = c.featureType;
        m.formatWord = c.formatWord;
        // The window sizes give the stages 0.8 and 1.0 of the box width.
        m.windowSizes = {static_cast<double>(c.box.width) * 0.8, static_cast<double>(c.box.width)};
        m.stepFactors = {1.0, 0.5};
        cv::Mat out;
        ASSERT_TRUE(detect(load(m), image, c.box, &out)) << c.name;
        cv::Mat want = placed(m, c.box.x, c.box.y, c.box.width, c.box.height);
        for (int i = 0; i < n; ++i) {
            // For landmark 0 in the first case, x moves by 1.5*0.1*100 = 15 pixels left, and each
            // y moves down by 1.5*0.05*80 = 6.
            want.at<double>(i) -= 1.5 * offsets[i] * c.box.width;
            want.at<double>(n + i) -= 1.5 * offsets[n + i] * c.box.height;
        }
        expectColumnNear(out, want, 1e-4, c.name);
    }
}

TEST(SdmCascade, ProjectedFeaturesFeedTheRegressor) {
    // One stage at scale 1: z = (d[0], d[5]) per landmark; output x1 weighs
    // z of landmark 1 component 0 by 10, output y3 weighs z of landmark 3
    // component 1 by -3.
    const int n = 9;
    const int k = 2;
    Layout m = projectedModel(n, {k});
    // The projection is 128x128 in row-major order; rows 0 and 1 pick descriptor values 0 and 5,
    // so each landmark has k = 2 projected values.
    std::vector<double> projection(128 * 128, 0.0);
    projection[0 * 128 + 0] = 1.0;
    projection[1 * 128 + 5] = 1.0;
    m.projections[0] = projection;
    const std::size_t outputs = 2 * n;
    // Regressor weights are indexed (landmark*k + component)*outputs + output: here landmark 0,
    // component 0 feeds output 0, the x of the first landmark.
    m.regressors[0][(0 * k + 0) * outputs + 0] = 10.0;
    // Landmark 2, component 1 feeds output n+2, the y of the third landmark.
    m.regressors[0][(2 * k + 1) * outputs + (n + 2)] = -3.0;
    const cv::Rect box(70, 50, 90, 100);
    m.windowSizes = {90};

    const cv::Mat image = texture(240, 300, 3);
    cv::Mat out;
    ASSERT_TRUE(detect(load(m), image, box, &out));

    // The stage sees the region (twice the box) at scale 1.
    const int x0 = box.x - (box.width + 1) / 2;
    const int y0 = box.y - (box.height + 1) / 2;
    const cv::Mat region = image(cv::Rect(x0, y0, 2 * box.width, 2 * box.height)).clone();
    const cv::Mat start = placed(m, box.x - x0, box.y - y0, box.width, box.height);
    cv::Mat phi;
    sdm::ExtractSurfFeature(&region, &start, &phi);
    // One 128-value descriptor per landmark plus a trailing bias entry of 1.
    ASSERT_EQ(phi.rows, n * 128 + 1);
    EXPECT_EQ(phi.at<double>(n * 128), 1.0);
    const float d10 = static_cast<float>(phi.at<double>(0));
    const float d35 = static_cast<float>(phi.at<double>(2 * 128 + 5));
    cv::Mat want = placed(m, box.x, box.y, box.width, box.height);
    want.at<double>(0) -= 10.0 * d10 * box.width;
    // Subtracting -3 times d35 times the height moves the third landmark's y by +3*d35*100.
    want.at<double>(n + 2) -= -3.0 * d35 * box.height;
    // A zero descriptor value would make the check pass without testing the regressor.
    ASSERT_NE(d10, 0.f);
    expectColumnNear(out, want, 1e-3, "projected");
}

TEST(SdmCascade, StagesSeeTheFaceAtTheirWindowWidth) {
    const Loaded embedded = [] {
        Loaded l;
        captureStderr([&] {
            // The embedded model is parsed once; each damaged case below starts from a copy.
            sdm::ParseModelBuffer(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), &l.model, &l.params, 0);
        });
        return l;
    }();
    const cv::Mat base = texture(200, 199, 4);
    std::vector<cv::Mat> levels;
    std::vector<double> factors;
    // For a face width of 100 the pyramid holds four stage levels and the unscaled base.
    ASSERT_TRUE(sdm::BuildPyramid(base, embedded.params, 100, &levels, &factors));
    const double want[4] = {0.8, 1.0, 1.2, 1.4};
    ASSERT_EQ(levels.size(), 5u);
    for (int t = 0; t < 4; ++t) {
        EXPECT_DOUBLE_EQ(factors[t], want[t]);
        // Each level is the base times its factor, rounded up: 199*0.8 = 159.2 gives 160 columns.
        EXPECT_EQ(levels[t].cols, static_cast<int>(std::ceil(199 * want[t])));
        EXPECT_EQ(levels[t].rows, static_cast<int>(std::ceil(200 * want[t])));
    }
    // The last level shares the base image's data, so no copy is made.
    EXPECT_EQ(levels[4].data, base.data);

    // A damaged model's window sizes end the cascade instead of making a
    // giant or empty image.
    for (double w : {0.0, -80.0, std::nan(""), 1e9}) {
        Loaded l = embedded;
        // Copying a cv::Mat shares its data, so windowSizes is cloned before changing it, leaving
        // embedded intact.
        l.params.windowSizes = l.params.windowSizes.clone();
        l.params.windowSizes.at<double>(2) = w;
        std::string text = captureStderr([&] { EXPECT_FALSE(sdm::BuildPyramid(base, l.params, 100, &levels, &factors)); });
        EXPECT_EQ(text, "Unsupported window size.\n") << w;
    }
}

TEST(SdmCascade, FeatureTypeSixIsRefusedWhereDescriptorsAreTaken) {
    // Feature type 6 is refused at each place descriptors are taken: detection, tracking and
    // scoring.
    const cv::Mat image = texture(200, 200, 5);
    const cv::Rect box(50, 50, 100, 100);
    Layout m = zeroModel(9, 1, sdm_model::kSingle, 6);
    const Loaded l = load(m);
    cv::Mat out;
    std::string text;
    EXPECT_FALSE(detect(l, image, box, &out, &text));
    EXPECT_NE(text.find("Unsupported feature type.\n"), std::string::npos);

    cv::Mat previous = placed(m, 50, 50, 100, 100);
    text = captureStderr([&] { EXPECT_FALSE(sdm::TrackLandmarks(&image, &l.model, &l.params, &previous)); });
    EXPECT_NE(text.find("Unsupported feature type.\n"), std::string::npos);

    double score = 0.5;
    const cv::Mat landmarks = placed(m, 50, 50, 100, 100);
    text = captureStderr([&] { EXPECT_FALSE(sdm::EstimateScore(&image, &l.model, &l.params, &landmarks, &score)); });
    EXPECT_NE(text.find("Unsupported feature type.\n"), std::string::npos);

    // Without stages nothing is described.
    EXPECT_TRUE(detect(load(zeroModel(9, 0, sdm_model::kSingle, 6)), image, box, &out));
}

TEST(SdmCascade, BoxOutsideTheImageRaisesTheRegionCheck) {
    const cv::Mat image = texture(100, 100, 6);
    const Loaded l = load(zeroModel(9, 1));
    cv::Mat out;
    const cv::Rect box(300, 20, 40, 40);
    // A box wholly outside the image fails OpenCV's region check, which throws a cv::Exception
    // instead of returning false.
    EXPECT_THROW(sdm::DetectLandmarks(&image, &l.model, &l.params, &box, &out), cv::Exception);
    const cv::Rect empty(10, 10, 0, 40);
    std::string text;
    // A box of zero width returns false without throwing.
    EXPECT_FALSE(detect(l, image, empty, &out, &text));
}

TEST(SdmTrack, FollowsAFaceTurnedInTheImagePlane) {
    const Layout m = zeroModel(9, 1);
    const Loaded l = load(m);
    const cv::Mat image = texture(300, 300, 7);
    // Landmarks are placed upright in a box, then turned about their centroid for each case.
    const cv::Mat upright = placed(m, 100, 90, 100, 110);
    const cv::Point2d centre = centroid(upright);
    for (double degrees : {-30.0, 0.0, 12.0, 40.0}) {
        cv::Mat previous = rotated(upright, degrees, centre);
        cv::Mat tracked = previous.clone();
        std::string text;
        bool ok = false;
        text = captureStderr([&] { ok = sdm::TrackLandmarks(&image, &l.model, &l.params, &tracked); });
        ASSERT_TRUE(ok) << degrees << " " << text;
        // The eye line keeps the face's turn and the face stays in place.
        EXPECT_NEAR(lineAngle(tracked, 1, 4), lineAngle(previous, 1, 4), 0.5) << degrees;
        EXPECT_LT(cv::norm(centroid(tracked) - centroid(previous)), 12.0) << degrees;
    }
}

TEST(SdmTrack, RegionFactorsAndRefusals) {
    const cv::Mat image = texture(300, 300, 8);
    {
        // A 68-point model with no stages must track without failing.
        const Layout m = zeroModel(68, 0);
        const Loaded l = load(m);
        cv::Mat c = placed(m, 100, 100, 80, 80);
        EXPECT_TRUE(sdm::TrackLandmarks(&image, &l.model, &l.params, &c));
    }
    struct Case {
        const char* name;
        cv::Mat landmarks;
        const char* text;
    };
    const Layout m = zeroModel(9, 1);
    const Loaded l = load(m);
    // Each case fails in a different check, and each is named by the message it prints.
    const Case cases[] = {
        {"empty", cv::Mat(), "input landmarks are empty.\n"},
        {"all in one place", column(std::vector<double>(9, 50.0), std::vector<double>(9, 60.0)),
         "Alignment of landmarks failed.\n"},
        {"not a number", column({std::nan(""), 1, 2, 3, 4, 5, 6, 7, 8}, std::vector<double>(9, 60.0)),
         "input landmarks are out of range.\n"},
        {"far away", column(std::vector<double>(9, 1e12), std::vector<double>(9, 60.0)),
         "input landmarks are out of range.\n"},
        {"too few", column({1, 2, 3}, {4, 5, 6}),
         "Size of landmarks Mat does not match with number of landmarks.\n"},
    };
    for (const auto& c : cases) {
        cv::Mat landmarks = c.landmarks.clone();
        bool ok = true;
        const std::string text = captureStderr([&] { ok = sdm::TrackLandmarks(&image, &l.model, &l.params, &landmarks); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
    }
    // A 29-point model loads by path but cannot be tracked.
    Loaded l29;
    const std::string data = bytes(zeroModel(29, 0));
    TempDir dir;
    const std::string path = dir.write("m29.bin", data);
    // ParseModelPath returns 1 for a 29-point model, so only tracking refuses it.
    captureStderr([&] { ASSERT_EQ(sdm::ParseModelPath(path.c_str(), &l29.model, &l29.params, 0), 1); });
    cv::Mat c29 = placed(zeroModel(29, 0), 100, 100, 80, 80);
    const std::string text = captureStderr([&] { EXPECT_FALSE(sdm::TrackLandmarks(&image, &l29.model, &l29.params, &c29)); });
    EXPECT_EQ(text, "Unsupported number of landmarks.\n");
}

TEST(SdmScore, ClampsTheRawScoreAndLeavesTheLandmarks) {
    const cv::Mat image = texture(240, 240, 9);
    Layout m = zeroModel(9, 0);
    const cv::Mat landmarks = rotated(placed(m, 70, 60, 100, 110), 15, cv::Point2d(120, 115));
    // Every weight set to the same w makes the score w times the sum of the descriptor values.
    auto scoreWith = [&](double weight, double* score) {
        m.scoreWeights.assign(9 * 128, weight);
        const Loaded l = load(m);
        const cv::Mat before = landmarks.clone();
        bool ok = false;
        captureStderr([&] { ok = sdm::EstimateScore(&image, &l.model, &l.params, &landmarks, score); });
        // Scoring must not move the landmarks it reads.
        EXPECT_EQ(cv::norm(before, landmarks, cv::NORM_INF), 0.0);
        return ok;
    };
    // A small weight gives the sum of the descriptor values, unclamped.
    double small = 0;
    ASSERT_TRUE(scoreWith(1e-4, &small));
    ASSERT_GT(small, 0.0);
    ASSERT_LT(small, 1.0);
    // Dividing by the small weight gives that sum, so a weight of raw/sum yields the raw score
    // raw.
    const double sum = small / 1e-4;
    struct Case {
        double raw;
        double expected;
    };
    // Raw scores are clamped into [0, 1], and NaN gives 0.
    const Case cases[] = {{0.5, 0.5}, {1.7, 1.0}, {-0.3, 0.0}, {std::nan(""), 0.0}};
    for (const auto& c : cases) {
        double score = -5;
        ASSERT_TRUE(scoreWith(c.raw / sum, &score));
        EXPECT_NEAR(score, c.expected, 1e-6) << c.raw;
    }

    m.withScore = false;
    const Loaded l = load(m);
    double score = 3;
    std::string text;
    text = captureStderr([&] { EXPECT_TRUE(sdm::EstimateScore(&image, &l.model, &l.params, &landmarks, &score)); });
    // Without score parameters the call still succeeds, but sets -1 and prints a warning.
    EXPECT_EQ(score, -1.0);
    EXPECT_EQ(text, "Estimation Parameters do not exist, the score is not reliable.\n");
}

TEST(SdmAlign, LandmarkBoxIsTheSquareAroundTheExtent) {
    struct Case {
        std::vector<double> xs, ys;
        cv::Rect_<int> box;
    };
    const Case cases[] = {
        {{10, 50, 30}, {20, 80, 50}, cv::Rect_<int>(0, 20, 60, 60)},     // 40 x 60 extent
        {{0, 3}, {0, 1}, cv::Rect_<int>(0, -1, 3, 3)},                     // halves round to even
        {{1.5, 4.5}, {0, 0}, cv::Rect_<int>(2, -2, 3, 3)},
    };
    for (const auto& c : cases) {
        cv::Rect_<int> box(-9, -9, -9, -9);
        const cv::Mat col = column(c.xs, c.ys);
        sdm::LandmarkBox(&col, static_cast<int>(c.xs.size()), &box);
        EXPECT_EQ(box, c.box);
    }
    cv::Rect_<int> box(1, 2, 3, 4);
    const cv::Mat col = column({1, 2}, {3, 4});
    // Two points against a count of 3 are refused, and box keeps its earlier value.
    const std::string text = captureStderr([&] { sdm::LandmarkBox(&col, 3, &box); });
    EXPECT_EQ(text, "Size of landmarks Mat does not match with number of landmarks.\n");
    EXPECT_EQ(box, cv::Rect_<int>(1, 2, 3, 4));
}

TEST(SdmAlign, SimilarityMapsSourceOntoAnchor) {
    const std::vector<double> ax = {10, 40, 25, 5, 33};
    const std::vector<double> ay = {12, 10, 30, 44, 50};
    const cv::Mat anchor = column(ax, ay);
    const double t = 0.4;
    std::vector<double> rx, ry, sx, sy, mx, my;
    for (std::size_t i = 0; i < ax.size(); ++i) {
        rx.push_back(ax[i] * std::cos(t) - ay[i] * std::sin(t));
        ry.push_back(ax[i] * std::sin(t) + ay[i] * std::cos(t));
        sx.push_back(2 * ax[i]);
        sy.push_back(2 * ay[i]);
        mx.push_back(ax[i] + 7);
        my.push_back(ay[i] - 3);
    }
    struct Case {
        const char* name;
        cv::Mat source;
        double a, b, tx, ty;
    };
    const Case cases[] = {
        {"identity", anchor, 1, 0, 0, 0},
        {"turned", column(rx, ry), std::cos(t), -std::sin(t), 0, 0},
        {"twice as large", column(sx, sy), 0.5, 0, 0, 0},
        {"moved", column(mx, my), 1, 0, -7, 3},
    };
    for (const auto& c : cases) {
        cv::Mat m, inverse;
        ASSERT_TRUE(sdm::SimilarityAlign(&c.source, &anchor, &m, &inverse)) << c.name;
        EXPECT_NEAR(m.at<double>(0, 0), c.a, 1e-9) << c.name;
        EXPECT_NEAR(m.at<double>(1, 0), c.b, 1e-9) << c.name;
        EXPECT_NEAR(m.at<double>(0, 1), -c.b, 1e-9) << c.name;
        EXPECT_NEAR(m.at<double>(1, 1), c.a, 1e-9) << c.name;
        EXPECT_NEAR(m.at<double>(0, 2), c.tx, 1e-9) << c.name;
        EXPECT_NEAR(m.at<double>(1, 2), c.ty, 1e-9) << c.name;
        cv::Mat onto, back;
        sdm::ApplyAlignment(&c.source, &onto, &m);
        expectColumnNear(onto, anchor, 1e-9, c.name);
        // The inverse matrix must take the aligned points back onto the source.
        sdm::ApplyAlignment(&onto, &back, &inverse);
        expectColumnNear(back, c.source, 1e-9, c.name);
    }
}

TEST(SdmAlign, RefusalsAndTheSingularSystem) {
    const cv::Mat a = column({1, 2, 3}, {4, 5, 7});
    const cv::Mat b = column({1, 2}, {4, 5});
    cv::Mat m = cv::Mat::eye(2, 3, CV_64F);
    cv::Mat inverse;
    std::string text = captureStderr([&] { EXPECT_FALSE(sdm::SimilarityAlign(&a, &b, &m, &inverse)); });
    EXPECT_EQ(text, "Size of source landmarks must be the same as the anchor landmarks.\n");
    const cv::Mat wide(6, 2, CV_64F, cv::Scalar(1));
    text = captureStderr([&] { EXPECT_FALSE(sdm::SimilarityAlign(&wide, &wide, &m, &inverse)); });
    EXPECT_EQ(text, "Source and anchor landmarks must be the size: m *1.\n");
    // After a refusal the inverse stays empty.
    EXPECT_TRUE(inverse.empty());

    cv::Mat result;
    text = captureStderr([&] { sdm::ApplyAlignment(&wide, &result, &m); });
    EXPECT_EQ(text, "Source must be the size: m *1.\n");
    const cv::Mat bad = cv::Mat::eye(3, 3, CV_64F);
    text = captureStderr([&] { sdm::ApplyAlignment(&a, &result, &bad); });
    EXPECT_EQ(text, "Alignment mat must be the size: 2*3.\n");
    // Both refused ApplyAlignment calls leave result empty.
    EXPECT_TRUE(result.empty());

    // All source points in one place: no similarity exists.
    for (double v : {0.0, 37.0}) {
        const cv::Mat same = column({v, v, v}, {v, v, v});
        text = captureStderr([&] { EXPECT_FALSE(sdm::SimilarityAlign(&same, &a, &m, &inverse)); });
        // The LU message is checked only at 0; at 37 only the refusal is checked.
        if (v == 0.0) {
            EXPECT_EQ(text, "Solve: LU failed.\n");
        }
    }

    cv::Mat mat = cv::Mat::eye(8, 8, CV_64F);
    // The right-hand side is one column of an 8x2 matrix; the existing note marks it as not
    // continuous.
    cv::Mat rhs = cv::Mat::ones(8, 2, CV_64F).col(0);  // not continuous
    cv::Mat square = mat(cv::Rect(0, 0, 4, 4));
    cv::Mat four = cv::Mat::ones(4, 1, CV_64F);
    // Both Solve calls throw cv::Exception: one gets a 4x4 view into an 8x8 matrix, the other the
    // column view as its right-hand side.
    EXPECT_THROW(sdm::Solve(square, four), cv::Exception);
    cv::Mat fine = cv::Mat::eye(8, 8, CV_64F);
    EXPECT_THROW(sdm::Solve(fine, rhs), cv::Exception);
}
