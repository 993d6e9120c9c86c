/*
 * Smooths the top-left corner of a box with a four-state constant-velocity Kalman filter. The
 * state (x, x velocity, y, y velocity) and its 4x4 covariance live in the 20 floats of the
 * caller's PositionFilterState, so each owner keeps its own filter between calls. Every call
 * predicts one frame ahead and, when update is set, corrects with the measured corner; the output
 * box takes the filtered corner and the measured size.
 */
#include "prism/tracker_blocks.h"

namespace {

constexpr float kProcessNoise = 0.0025f;
constexpr float kInitialCovariance = 5.f;

using Mat4 = cv::Matx44f;
using Vec4 = cv::Vec4f;

}  // namespace

void FilterPosition(PositionFilterState& owner, const cv::Rect& measured, bool update,
                    cv::Rect& out) {
    // s[0..3] is the state and s[4..19] the covariance, row by row.
    float* s = owner.state;
    // The first call seeds the corner from the measurement with zero velocity and variance 5 on
    // every state.
    if (!owner.initialised) {
        for (float& v : owner.state) v = 0.f;
        s[0] = static_cast<float>(measured.x);
        s[2] = static_cast<float>(measured.y);
        for (int i = 0; i < 4; ++i) s[4 + i * 4 + i] = kInitialCovariance;
        owner.initialised = true;
    }
    Vec4 x(s[0], s[1], s[2], s[3]);
    Mat4 p(s + 4);

    // Constant velocity: the corner moves by its velocity every frame.
    // clang-format off
    const Mat4 f(1, 1, 0, 0,
                 0, 1, 0, 0,
                 0, 0, 1, 1,
                 0, 0, 0, 1);
    // Process noise of 0.0025 fills each position-velocity block, with no coupling between the x
    // and y axes.
    const Mat4 q(kProcessNoise, kProcessNoise, 0, 0,
                 kProcessNoise, kProcessNoise, 0, 0,
                 0, 0, kProcessNoise, kProcessNoise,
                 0, 0, kProcessNoise, kProcessNoise);
    // clang-format on
    x = f * x;
    p = f * p * f.t() + q;

    // Without update only the prediction is kept, so the corner drifts by its estimated velocity
    // and the covariance grows.
    if (update) {
        // clang-format off
        const cv::Matx<float, 2, 4> h(1, 0, 0, 0,
                                      0, 0, 1, 0);
        // clang-format on
        const cv::Matx22f r(kPositionMeasurementNoise, 0, 0, kPositionMeasurementNoise);
        const cv::Vec2f z(static_cast<float>(measured.x), static_cast<float>(measured.y));
        // The gain weighs the predicted covariance of the two observed positions against this 2x2
        // innovation covariance.
        const cv::Matx22f innovation = h * p * h.t() + r;
        const cv::Matx<float, 4, 2> gain = p * h.t() * innovation.inv();
        x = x + gain * (z - h * x);
        p = p - gain * h * p;
    }

    s[0] = x[0];
    s[1] = x[1];
    s[2] = x[2];
    s[3] = x[3];
    for (int i = 0; i < 16; ++i) s[4 + i] = p.val[i];
    // static_cast truncates toward zero, so a filtered x of 12.9 becomes 12 and -0.6 becomes 0.
    out = cv::Rect(static_cast<int>(x[0]), static_cast<int>(x[2]), measured.width, measured.height);
}
