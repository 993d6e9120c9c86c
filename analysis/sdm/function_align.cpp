// Similarity alignment of landmark sets: track mode and the score turn the
// face upright onto the mean shape before taking descriptors, and map their
// results back with the inverse.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "sdm/function.h"

namespace sdm {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Row i = (element i, element n + i) of a landmark column.
cv::Mat pointMatrix(const cv::Mat& column) {
    // Converting to double first lets the reads below use at<double> whatever the column's depth.
    // With an odd row count, the last element is dropped. For example, column (1, 2, 3, 4) gives
    // rows (1, 3) and (2, 4).
    cv::Mat values;
    column.convertTo(values, CV_64F);
    const int n = values.rows / 2;
    cv::Mat points(n, 2, CV_64F);
    for (int i = 0; i < n; ++i) {
        points.at<double>(i, 0) = values.at<double>(i);
        points.at<double>(i, 1) = values.at<double>(n + i);
    }
    return points;
}

}  // namespace

// Builds a square box on the centre of the landmarks' extent, with a side equal to the larger of
// the two extents. For example, x in 10..30 and y in 20..26 give side 20, centre (20, 23) and box
// (10, 13, 20, 20). On refused input, `box` is left as it was.
void LandmarkBox(const cv::Mat* landmarks, int n, cv::Rect_<int>* box) {
    if (landmarks == nullptr || box == nullptr) {
        return;
    }
    if (n < 1 || landmarks->rows != 2 * n || landmarks->cols != 1) {
        std::fputs("Size of landmarks Mat does not match with number of landmarks.\n", stderr);
        return;
    }
    cv::Mat values;
    landmarks->convertTo(values, CV_64F);
    const double* v = values.ptr<double>();
    const auto xs = std::minmax_element(v, v + n);
    const auto ys = std::minmax_element(v + n, v + 2 * n);
    const double side = std::max(*xs.second - *xs.first, *ys.second - *ys.first);
    const double cx = (*xs.first + *xs.second) / 2;
    const double cy = (*ys.first + *ys.second) / 2;
    // cvRound rounds halves to even.
    *box = cv::Rect_<int>(cvRound(cx - side / 2), cvRound(cy - side / 2), cvRound(side), cvRound(side));
}

// cv::LU works in place. `mat` is overwritten with its factorisation, and `b` ends up holding the
// solution, which is returned sharing the caller's data.
cv::Mat Solve(cv::Mat& mat, cv::Mat& b, bool* solved) {
    if (!(mat.isContinuous() && b.isContinuous())) {
        cv::error(cv::Error::StsAssert, "mat.isContinuous() && b.isContinuous()", "sdm::Solve", __FILE__, __LINE__);
    }
    CV_Assert(mat.type() == CV_64F && b.type() == CV_64F && mat.rows == mat.cols && b.rows == mat.rows);
    // A return of 0 means LU found the matrix singular. A single right-hand-side column is solved.
    const int ok = cv::LU(mat.ptr<double>(), mat.step, mat.rows, b.ptr<double>(), b.step, 1);
    if (ok == 0) {
        std::fputs("Solve: LU failed.\n", stderr);
    }
    if (solved != nullptr) {
        *solved = ok != 0;
    }
    return b;
}

// Finds, by least squares, a, b, tx and ty so that x' = a x - b y + tx and y' = b x + a y + ty
// carry each source row onto its anchor row. Null weights count every point once. Check: if source
// equals anchor, a = 1 and b = tx = ty = 0 satisfy every equation.
cv::Mat WeightedSimilarity(const cv::Mat& source, const cv::Mat& anchor, const double* weights, bool* solved) {
    // Weighted sums: total weight, source and anchor centroids times weight, squared source norm,
    // and the two cross terms of the normal equations.
    double w = 0, xs = 0, ys = 0, xa = 0, ya = 0, z = 0, c1 = 0, c2 = 0;
    for (int i = 0; i < source.rows; ++i) {
        const double wi = weights != nullptr ? weights[i] : 1.0;
        const double sx = source.at<double>(i, 0);
        const double sy = source.at<double>(i, 1);
        const double ax = anchor.at<double>(i, 0);
        const double ay = anchor.at<double>(i, 1);
        w += wi;
        xs += wi * sx;
        ys += wi * sy;
        xa += wi * ax;
        ya += wi * ay;
        z += wi * (sx * sx + sy * sy);
        c1 += wi * (ax * sx + ay * sy);
        c2 += wi * (ay * sx - ax * sy);
    }
    cv::Mat system = (cv::Mat_<double>(4, 4) << z, 0, xs, ys,  //
                      0, z, -ys, xs,                              //
                      xs, -ys, w, 0,                              //
                      ys, xs, 0, w);
    cv::Mat right = (cv::Mat_<double>(4, 1) << c1, c2, xa, ya);
    bool luSolved = false;
    // Solve overwrites `right` with (a, b, tx, ty).
    const cv::Mat p = Solve(system, right, &luSolved);
    const double a = p.at<double>(0);
    const double b = p.at<double>(1);
    if (solved != nullptr) {
        // The system is singular exactly when the source points do not spread
        // (W * Z = Xs^2 + Ys^2); rounding may hide that from the pivots.
        const double spread = w * z - xs * xs - ys * ys;
        *solved = luSolved && w > 0 && spread > 1e-12 * std::max(w * z, 1.0) && std::isfinite(a) &&
                  std::isfinite(b) && std::isfinite(p.at<double>(2)) && std::isfinite(p.at<double>(3)) &&
                  a * a + b * b > 0;
    }
    // The 2 x 3 affine form of the similarity, in the layout invertAffineTransform and
    // ApplyAlignment read.
    return (cv::Mat_<double>(2, 3) << a, -b, p.at<double>(2), b, a, p.at<double>(3));
}

// The alignment maps source points onto the anchor, and `inverse` maps them back.
bool SimilarityAlign(const cv::Mat* source, const cv::Mat* anchor, cv::Mat* alignment, cv::Mat* inverse) {
    if (source == nullptr || anchor == nullptr || alignment == nullptr || inverse == nullptr) {
        return false;
    }
    if (source->rows != anchor->rows) {
        std::fputs("Size of source landmarks must be the same as the anchor landmarks.\n", stderr);
        return false;
    }
    if (source->cols > 1 || anchor->cols > 1) {
        std::fputs("Source and anchor landmarks must be the size: m *1.\n", stderr);
        return false;
    }
    bool solved = false;
    *alignment = WeightedSimilarity(pointMatrix(*source), pointMatrix(*anchor), nullptr, &solved);
    // The inverse is taken even when the solve failed, so both outputs are always written once the
    // inputs pass the checks.
    cv::invertAffineTransform(*alignment, *inverse);
    return solved;
}

// On any refusal, `result` is left untouched.
void ApplyAlignment(const cv::Mat* source, cv::Mat* result, const cv::Mat* alignment) {
    if (source == nullptr || result == nullptr || alignment == nullptr) {
        return;
    }
    if (source->cols > 1 || source->rows % 2 != 0) {
        std::fputs("Source must be the size: m *1.\n", stderr);
        return;
    }
    if (alignment->rows != 2 || alignment->cols != 3) {
        std::fputs("Alignment mat must be the size: 2*3.\n", stderr);
        return;
    }
    const int n = source->rows / 2;
    // With no points there is nothing to map, so the result is empty.
    if (n == 0) {
        *result = cv::Mat();
        return;
    }
    cv::Mat values;
    source->convertTo(values, CV_64F);
    cv::Mat m;
    alignment->convertTo(m, CV_64F);
    // Each point becomes a homogeneous column (x, y, 1), so one product applies rotation, scale
    // and shift together.
    cv::Mat homogeneous(3, n, CV_64F);
    for (int i = 0; i < n; ++i) {
        homogeneous.at<double>(0, i) = values.at<double>(i);
        homogeneous.at<double>(1, i) = values.at<double>(n + i);
        homogeneous.at<double>(2, i) = 1.0;
    }
    // Row 0 of `moved` holds the new x values and row 1 the new y values. Reshaping row by row
    // therefore yields x1..xn followed by y1..yn, the landmark column layout.
    const cv::Mat moved = m * homogeneous;  // 2 x n
    *result = moved.reshape(1, 2 * n).clone();
}

PHYSIOGNOMY_NS_END
}  // namespace sdm
