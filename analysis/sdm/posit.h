#pragma once

// Head pose from landmarks by POSIT (pose from orthography and scaling with
// iterations, DeMenthon and Davis): the object's points are fixed once, each
// estimate takes their image points. Image points and the focal length share
// one unit; point 0 of both lists is the reference point.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/physiognomy_export.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

class PositObject {
public:
    // Null unless there are at least four points that span space.
    static std::unique_ptr<PositObject> Create(const std::vector<cv::Point3f>& points);

    // Iterates until the corrected image vectors move less than
    // criteria.epsilon or criteria.maxCount rounds have run (either criterion
    // as criteria.type selects). `rotation` receives the 3 x 3 rotation row
    // after row (object to camera), `translation` the object's reference
    // point in camera coordinates. False when the points give no pose (too
    // few, or all image points equal); the outputs are then unchanged.
    bool Estimate(const std::vector<cv::Point2f>& imagePoints, float focalLength, const cv::TermCriteria& criteria,
                  float rotation[9], float translation[3]) const;

    int count() const { return count_; }

private:
    PositObject() = default;
    int count_ = 0;
    // Object vectors from point 0, 3 x (count - 1), and their pseudo-inverse
    // (count - 1) columns of 3 rows, both single precision.
    cv::Mat objectVectors_;
    cv::Mat pseudoInverse_;
};

PHYSIOGNOMY_NS_END
}  // namespace sdm
