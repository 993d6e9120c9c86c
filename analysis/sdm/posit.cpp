// POSIT: the rotation rows I and J come from the least-squares solution of
// the scaled orthographic projection of the object vectors; the image vectors
// are then corrected for perspective with the depth the previous round gave,
// until they settle.

#include "sdm/posit.h"

#include <algorithm>
#include <cmath>

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {
// Rounds run at most, whatever the criteria say.
constexpr int kRoundLimit = 1000;
}  // namespace

std::unique_ptr<PositObject> PositObject::Create(const std::vector<cv::Point3f>& points) {
    const int n = static_cast<int>(points.size());
    if (n < 4) {
        return nullptr;
    }
    std::unique_ptr<PositObject> object(new PositObject());
    object->count_ = n;
    // Rows of A: the object vectors M_i - M_0.
    cv::Mat a(n - 1, 3, CV_32F);
    for (int i = 1; i < n; ++i) {
        a.at<float>(i - 1, 0) = points[i].x - points[0].x;
        a.at<float>(i - 1, 1) = points[i].y - points[0].y;
        a.at<float>(i - 1, 2) = points[i].z - points[0].z;
    }
    object->objectVectors_ = a.t();
    // The answer is the ratio of the smallest singular value to the largest:
    // points in one plane (or on one line) give no pose.
    cv::Mat inverse;
    if (!(cv::invert(a, inverse, cv::DECOMP_SVD) > 1e-6)) {
        return nullptr;
    }
    object->pseudoInverse_ = inverse;  // 3 x (n - 1)
    return object;
}

bool PositObject::Estimate(const std::vector<cv::Point2f>& imagePoints, float focalLength,
                           const cv::TermCriteria& criteria, float rotation[9], float translation[3]) const {
    const int n = count_;
    if (static_cast<int>(imagePoints.size()) != n || !(focalLength > 0)) {
        return false;
    }
    const bool byEpsilon = (criteria.type & cv::TermCriteria::EPS) != 0;
    const bool byCount = (criteria.type & cv::TermCriteria::COUNT) != 0;
    if (!byEpsilon && !byCount) {
        return false;
    }
    const float epsilon = static_cast<float>(criteria.epsilon);
    const cv::Point2f origin = imagePoints[0];

    // Image vectors: x components in row 0, y in row 1.
    cv::Mat image(2, n - 1, CV_32F);
    for (int i = 1; i < n; ++i) {
        image.at<float>(0, i - 1) = imagePoints[i].x - origin.x;
        image.at<float>(1, i - 1) = imagePoints[i].y - origin.y;
    }

    float r[9] = {0};
    float scale = 0;
    float invZ = 0;
    // The first round never counts as settled.
    float moved = epsilon;
    for (int round = 1;; ++round) {
        // I and J: the pseudo-inverse applied to the image vectors.
        const cv::Mat ij = image * pseudoInverse_.t();  // 2 x 3
        const float* ip = ij.ptr<float>(0);
        const float* jp = ij.ptr<float>(1);
        const float iNorm = std::sqrt(ip[0] * ip[0] + ip[1] * ip[1] + ip[2] * ip[2]);
        const float jNorm = std::sqrt(jp[0] * jp[0] + jp[1] * jp[1] + jp[2] * jp[2]);
        if (!(iNorm > 0) || !(jNorm > 0) || !std::isfinite(iNorm) || !std::isfinite(jNorm)) {
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            r[k] = ip[k] / iNorm;
            r[3 + k] = jp[k] / jNorm;
        }
        r[6] = r[1] * r[5] - r[2] * r[4];
        r[7] = r[2] * r[3] - r[0] * r[5];
        r[8] = r[0] * r[4] - r[1] * r[3];
        scale = (iNorm + jNorm) / 2;
        invZ = scale / focalLength;

        if ((byEpsilon && moved < epsilon) || (byCount && round >= criteria.maxCount) || round >= kRoundLimit) {
            break;
        }
        // Perspective correction: each image point scaled by 1 + (M_i . K) / Z.
        moved = 0;
        for (int i = 1; i < n; ++i) {
            const float depth = objectVectors_.at<float>(0, i - 1) * r[6] +
                                objectVectors_.at<float>(1, i - 1) * r[7] +
                                objectVectors_.at<float>(2, i - 1) * r[8];
            const float factor = 1 + depth * invZ;
            const float x = imagePoints[i].x * factor - origin.x;
            const float y = imagePoints[i].y * factor - origin.y;
            moved = std::max(moved, std::max(std::fabs(x - image.at<float>(0, i - 1)),
                                             std::fabs(y - image.at<float>(1, i - 1))));
            image.at<float>(0, i - 1) = x;
            image.at<float>(1, i - 1) = y;
        }
    }
    std::copy(r, r + 9, rotation);
    translation[0] = origin.x / scale;
    translation[1] = origin.y / scale;
    translation[2] = 1 / invZ;
    return true;
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
