#include "prism/crop_align.h"

#include <cmath>
#include <cstdint>
#include <exception>

#include <opencv2/imgproc.hpp>

namespace {

bool finite(const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

cv::Mat& FaceCropAligner::CropAlign(cv::Mat& out, const int points[6], double* inside, const cv::Mat& frame,
                                    float scale) {
    if (inside) *inside = 0.0;
    lastFace.release();
    lastTransform.release();
    if (!config || !points || frame.empty()) {
        out.release();
        return out;
    }
    // The side is rounded in single precision first, as the settings give it.
    const double scaled = static_cast<double>(static_cast<float>(config->size) * scale) + 0.5;
    if (!(scaled >= 1.0 && scaled < 65536.0)) {
        out.release();
        return out;
    }
    const int n = static_cast<int>(scaled);
    const double ka = static_cast<double>(scale) * config->side;
    const double kb = static_cast<double>(scale) * config->top;
    const double ke = static_cast<double>(scale) * config->bottom;
    const int cols = frame.cols, rows = frame.rows;
    const int type = frame.type();

    try {
        const cv::Point2f leftEye(static_cast<float>(points[0]), static_cast<float>(points[1]));
        const cv::Point2f rightEye(static_cast<float>(points[2]), static_cast<float>(points[3]));
        // The caller's points may lie anywhere an int reaches: their
        // differences are taken in 64 bits.
        const int64_t dx = static_cast<int64_t>(points[2]) - points[0];
        const int64_t dy = static_cast<int64_t>(points[3]) - points[1];
        const int64_t mx = static_cast<int64_t>(points[4]) - points[0];
        const int64_t my = static_cast<int64_t>(points[5]) - points[1];

        // Eye-line angle and its unit normal, in single precision. A vertical
        // eye line (dx 0) divides to an infinity, whose arctangent is a
        // quarter turn; coincident eyes divide 0 by 0 and give no angle.
        const float t = static_cast<float>(std::atan(static_cast<double>(static_cast<float>(dy) / static_cast<float>(dx))));
        const float s = static_cast<float>(-std::sin(static_cast<double>(t)));
        const float c = static_cast<float>(std::cos(static_cast<double>(t)));
        const float h = s * static_cast<float>(mx) + c * static_cast<float>(my);
        const cv::Point2f v(s * h, c * h);
        const cv::Point2f u(static_cast<float>(static_cast<double>(dx) * ka / 2),
                            static_cast<float>(static_cast<double>(dy) * ka / 2));
        const double m = kb + ke + 1;

        const cv::Point2f p0 = leftEye - u - v * kb;
        const cv::Point2f p1 = rightEye + u - v * kb;
        const cv::Point2f p2 = p1 + v * m;
        const cv::Point2f p3 = p0 + v * m;

        // Three corners on one line (coincident eyes, a mouth on the eye
        // line) span no face: the caller gets a black one.
        const double area = static_cast<double>(p1.x - p0.x) * (p2.y - p0.y) -
                            static_cast<double>(p1.y - p0.y) * (p2.x - p0.x);
        if (!finite(p0) || !finite(p1) || !finite(p2) || !finite(p3) || area == 0.0 || !std::isfinite(area)) {
            out = cv::Mat::zeros(n, n, type);
            lastFace = out.clone();
            return out;
        }

        const bool outside = p0.x < 0 || p0.y < 0 || p1.x > cols || p1.y < 0 || p2.x > cols || p2.y > rows ||
                             p3.x < 0 || p3.y > rows;

        const cv::Point2f src[3] = {p0, p1, p2};
        const float side = static_cast<float>(n);
        const cv::Point2f dst[3] = {{0.0f, 0.0f}, {side, 0.0f}, {side, side}};
        const cv::Mat transform = cv::getAffineTransform(src, dst);
        cv::warpAffine(frame, out, transform, cv::Size(n, n), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        if (inside) *inside = outside ? 0.0 : 1.0;
        lastFace = out.clone();
        lastTransform = transform.clone();
    } catch (const std::exception&) {
        // A frame the warp cannot take: no face.
        if (inside) *inside = 0.0;
        lastFace.release();
        lastTransform.release();
        out.release();
    }
    return out;
}
