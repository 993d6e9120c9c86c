// Head pose from landmarks (POSIT after a detection, PnP after a tracking
// step, the angle conventions) and the Kalman smoothing of landmarks.

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "sdm/function.h"
#include "sdm/posit.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

// The face seen from the front with image y pointing down: the model's y axis
// (up) and z axis turn over.
const cv::Matx33d kFrontal(1, 0, 0, 0, -1, 0, 0, 0, -1);

cv::Matx33d rotX(double deg) {
    const double a = deg * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    return cv::Matx33d(1, 0, 0, 0, c, -s, 0, s, c);
}
cv::Matx33d rotY(double deg) {
    const double a = deg * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    return cv::Matx33d(c, 0, s, 0, 1, 0, -s, 0, c);
}
cv::Matx33d rotZ(double deg) {
    const double a = deg * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    return cv::Matx33d(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Image points of the model under rotation `r` (model to camera), the model
// 900 units in front of a camera of focal length `focal` centred in a
// 640 x 480 image.
std::vector<cv::Point2f> project(const std::vector<cv::Point3f>& model, const cv::Matx33d& r, double focal) {
    cv::Mat rvec;
    cv::Rodrigues(cv::Mat(r), rvec);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << 10, -20, 900);
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << focal, 0, 320, 0, focal, 240, 0, 0, 1);
    std::vector<cv::Point2f> points;
    cv::projectPoints(model, rvec, tvec, camera, cv::noArray(), points);
    return points;
}

// A landmark column of n landmarks whose listed ones hold `points` in order
// and whose others lie far away (they must not matter).
cv::Mat landmarksFor(int n, const std::vector<int>& used, const std::vector<cv::Point2f>& points) {
    cv::Mat c(2 * n, 1, CV_64F, cv::Scalar(-5000));
    for (std::size_t k = 0; k < used.size(); ++k) {
        c.at<double>(used[k]) = points[k].x;
        c.at<double>(n + used[k]) = points[k].y;
    }
    return c;
}

std::vector<int> firstN(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(i);
    }
    return v;
}

struct Turn {
    const char* name;
    cv::Matx33d rotation;
    float angles[3];  // the angles both estimators report for it
};

const Turn kTurns[] = {
    {"frontal", kFrontal, {0, 0, 0}},
    {"turned about the vertical axis", rotY(20) * kFrontal, {0, 20, 0}},
    {"turned the other way", rotY(-25) * kFrontal, {0, -25, 0}},
    {"nodding", rotX(15) * kFrontal, {-15, 0, 0}},
    {"tilted in the image plane", rotZ(30) * kFrontal, {0, 0, 30}},
};

}  // namespace

TEST(SdmPose, EulerAnglesOfKnownRotations) {
    for (const auto& t : kTurns) {
        cv::Mat r;
        cv::Mat(t.rotation).convertTo(r, CV_32F);
        std::vector<float> angles = {9, 9, 9, 9, 9};
        ASSERT_TRUE(sdm::EulerAngles(&r, &angles)) << t.name;
        ASSERT_EQ(angles.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(angles[k], t.angles[k], 1e-4) << t.name << " angle " << k;
        }
    }
    const cv::Mat wrong = cv::Mat::eye(3, 3, CV_64F);
    std::vector<float> angles = {1, 2, 3};
    const std::string text = captureStderr([&] { EXPECT_FALSE(sdm::EulerAngles(&wrong, &angles)); });
    EXPECT_EQ(text, "Rotation Matrix must be 3*3 float.\n");
    EXPECT_EQ(angles, (std::vector<float>{1, 2, 3}));
}

TEST(SdmPose, PositRecoversTheAnglesOfAProjectedModel) {
    struct Layout {
        int n;
        std::vector<int> used;
    };
    const Layout layouts[] = {
        {9, firstN(9)},
        {29, {3, 23, 24, 19, 26, 27, 28, 4, 5}},
        {17, firstN(17)},
        {68, {27, 30, 31, 33, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
              47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 66}},
    };
    for (const auto& layout : layouts) {
        const std::vector<cv::Point3f> model = sdm::FaceModel(layout.n);
        const auto posit = sdm::PositObject::Create(model);
        ASSERT_NE(posit, nullptr);
        for (const auto& t : kTurns) {
            const cv::Mat landmarks = landmarksFor(layout.n, layout.used, project(model, t.rotation, 800));
            cv::Mat pose;
            std::vector<float> angles;
            ASSERT_TRUE(sdm::PoseFromPosit(posit.get(), &landmarks, &pose, &angles)) << t.name;
            ASSERT_EQ(angles.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(angles[k], t.angles[k], 6.0) << layout.n << " landmarks, " << t.name << " angle " << k;
            }
            // The pose matrix is the transpose of the rotation, which POSIT
            // keeps close to orthonormal.
            ASSERT_EQ(pose.type(), CV_32F);
            EXPECT_LT(cv::norm(pose * pose.t(), cv::Mat::eye(3, 3, CV_32F), cv::NORM_INF), 2e-2);
        }
    }
}

TEST(SdmPose, PositObjectSolvesTheProjection) {
    // Image points relative to the principal point in pixels and the true
    // focal length: the iteration undoes the perspective.
    const std::vector<cv::Point3f> model = sdm::FaceModel(31);
    const auto posit = sdm::PositObject::Create(model);
    ASSERT_NE(posit, nullptr);
    EXPECT_EQ(posit->count(), 31);
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1e-4);
    for (const auto& t : kTurns) {
        std::vector<cv::Point2f> points = project(model, t.rotation, 800);
        for (auto& p : points) {
            p -= cv::Point2f(320, 240);
        }
        float r[9];
        float tr[3];
        ASSERT_TRUE(posit->Estimate(points, 800, criteria, r, tr)) << t.name;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(r[i * 3 + j], t.rotation(i, j), 0.01) << t.name;
            }
        }
        // The translation of model point 1, the object's origin.
        const cv::Vec3d origin = t.rotation * cv::Vec3d(model[0].x, model[0].y, model[0].z) + cv::Vec3d(10, -20, 900);
        EXPECT_NEAR(tr[2], origin[2], 10) << t.name;
        EXPECT_NEAR(tr[0], origin[0], 2) << t.name;
    }
    float r[9];
    float tr[3];
    EXPECT_FALSE(posit->Estimate(std::vector<cv::Point2f>(5), 800, criteria, r, tr));
}

TEST(SdmPose, PositRefusals) {
    const auto posit = sdm::PositObject::Create(sdm::FaceModel(9));
    cv::Mat pose;
    std::vector<float> angles;
    const cv::Mat five(10, 1, CV_64F, cv::Scalar(3));
    std::string text = captureStderr([&] { EXPECT_FALSE(sdm::PoseFromPosit(posit.get(), &five, &pose, &angles)); });
    EXPECT_EQ(text, "Unsupported type of landmarks number.\n");
    const cv::Mat nine = column(std::vector<double>(9, 1.0), std::vector<double>(9, 2.0));
    text = captureStderr([&] { EXPECT_FALSE(sdm::PoseFromPosit(nullptr, &nine, &pose, &angles)); });
    EXPECT_EQ(text, "pose model is not loaded correctly.\n");
    const cv::Mat empty;
    text = captureStderr([&] { EXPECT_FALSE(sdm::PoseFromPosit(posit.get(), &empty, &pose, &angles)); });
    EXPECT_EQ(text, "pose model is not loaded correctly.\n");
    // All landmarks in one place give no pose; the angles stay.
    angles = {1, 2, 3};
    captureStderr([&] { EXPECT_FALSE(sdm::PoseFromPosit(posit.get(), &nine, &pose, &angles)); });
    EXPECT_EQ(angles, (std::vector<float>{1, 2, 3}));
    // Points in one plane have no POSIT object.
    EXPECT_EQ(sdm::PositObject::Create({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), nullptr);
    EXPECT_EQ(sdm::PositObject::Create({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), nullptr);
}

TEST(SdmPose, PnPRecoversTheAnglesAndSeedsTheNextSolve) {
    const std::vector<cv::Point3f> model = sdm::FaceModel(68);
    const std::vector<int> used = {27, 30, 31, 33, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                   47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 66};
    // The detector's own vectors: zero before the first tracking step.
    cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
    cv::Mat tvec = cv::Mat::zeros(3, 1, CV_64F);
    for (const auto& t : kTurns) {
        const cv::Mat landmarks = landmarksFor(68, used, project(model, t.rotation, 1000));
        cv::Mat pose;
        std::vector<float> angles;
        ASSERT_TRUE(sdm::PoseFromPnP(model, &landmarks, 640, 480, &pose, &angles, rvec, tvec));
        ASSERT_EQ(angles.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(angles[k], t.angles[k], 0.5) << t.name << " angle " << k;
        }
        // The solution lands in the caller's vectors.
        EXPECT_NEAR(tvec.at<double>(2), 900, 5) << t.name;
    }
}

TEST(SdmSmooth, SmallMovesAreSmoothedLargeOnesPassThrough) {
    // Pairs (1, 2) and (3, 4): midpoints 100 pixels apart, and a box of side
    // 100 around the landmarks: 3 % is 3 px either way.
    Layout m = zeroModel(9, 0);
    const int indices[4] = {1, 2, 3, 4};
    std::copy(indices, indices + 4, m.scoreIndices);
    const std::vector<double> xs = {100, 100, 200, 200, 150, 120, 180, 150, 150};
    const std::vector<double> ys = {100, 120, 100, 120, 150, 170, 170, 165, 180};
    const cv::Mat start = column(xs, ys);

    struct Case {
        const char* name;
        bool withScore;
        int percent;
        double move;
        bool smoothed;
    };
    const Case cases[] = {
        {"1 px at 3 %", true, 3, 1.0, true},
        {"10 px at 3 %", true, 3, 10.0, false},
        {"1 px at 0 %", true, 0, 1.0, false},
        {"1 px at 3 % of the box side", false, 3, 1.0, true},
        {"10 px at 3 % of the box side", false, 3, 10.0, false},
    };
    for (const auto& c : cases) {
        m.withScore = c.withScore;
        const Loaded l = load(m);
        std::vector<cv::KalmanFilter> filters;
        for (int i = 0; i < 9; ++i) {
            cv::KalmanFilter f(4, 2, 0, CV_32F);
            f.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
            cv::setIdentity(f.measurementMatrix);
            cv::setIdentity(f.processNoiseCov, cv::Scalar::all(1e-4));
            cv::setIdentity(f.measurementNoiseCov, cv::Scalar::all(0.1));
            cv::setIdentity(f.errorCovPost, cv::Scalar::all(0.1));
            filters.push_back(f);
        }
        // A detection restarts the filters at the landmarks: nothing moves.
        cv::Mat detected = start.clone();
        ASSERT_TRUE(sdm::SmoothLandmarks(&l.params, &filters, c.percent, false, &detected)) << c.name;
        EXPECT_LT(cv::norm(detected, start, cv::NORM_INF), 1e-4) << c.name;

        // The next frame moves landmark 0 by `move` to the right.
        cv::Mat next = start.clone();
        next.at<double>(0) += c.move;
        const cv::Mat measured = next.clone();
        ASSERT_TRUE(sdm::SmoothLandmarks(&l.params, &filters, c.percent, true, &next)) << c.name;
        if (c.smoothed) {
            EXPECT_LT(next.at<double>(0), measured.at<double>(0) - 0.1) << c.name;
            EXPECT_GT(next.at<double>(0), start.at<double>(0)) << c.name;
        } else {
            EXPECT_EQ(next.at<double>(0), measured.at<double>(0)) << c.name;
        }
    }
}

TEST(SdmSmooth, RefusalsAndPairDistance) {
    Layout m = zeroModel(9, 0);
    const Loaded l = load(m);
    std::vector<cv::KalmanFilter> none;
    cv::Mat c = placed(m, 0, 0, 100, 100);
    std::string text = captureStderr([&] { EXPECT_FALSE(sdm::SmoothLandmarks(&l.params, &none, 3, false, &c)); });
    EXPECT_EQ(text, "Smooth Filter is not initialized successfully.\n");
    std::vector<cv::KalmanFilter> filters(9, cv::KalmanFilter(4, 2, 0, CV_32F));
    cv::Mat empty;
    text = captureStderr([&] { EXPECT_FALSE(sdm::SmoothLandmarks(&l.params, &filters, 3, false, &empty)); });
    EXPECT_EQ(text, "Landmarks to be smoothed are empty.\n");
    // Fewer filters than landmarks cannot smooth them all.
    std::vector<cv::KalmanFilter> few(4, cv::KalmanFilter(4, 2, 0, CV_32F));
    text = captureStderr([&] { EXPECT_FALSE(sdm::SmoothLandmarks(&l.params, &few, 3, false, &c)); });
    EXPECT_EQ(text, "Smooth Filter is not initialized successfully.\n");

    const cv::Mat pairs = column({0, 6, 3, 3}, {0, 0, 4.5, 12.5});
    const cv::Mat idx = (cv::Mat_<int>(4, 1) << 1, 2, 3, 4);
    EXPECT_DOUBLE_EQ(sdm::PairDistance(&pairs, 4, idx), std::sqrt(0.0 + 8.5 * 8.5));
    text = captureStderr([&] { EXPECT_EQ(sdm::PairDistance(&pairs, 5, idx), 0.0); });
    EXPECT_EQ(text, "Size of landmarks Mat does not match with number of landmarks.\n");
    const cv::Mat outside = (cv::Mat_<int>(4, 1) << 1, 2, 3, 5);
    EXPECT_EQ(sdm::PairDistance(&pairs, 4, outside), 0.0);
}
