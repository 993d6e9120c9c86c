/*
 * Turns float feature rows into int8 rows and scores int8 rows with BLAS products. VqQuantFeature
 * derives a filed step and a probe step from two value ranges, and their product scale_ is the
 * unit of one filed value times one probe value. pldaRow quantises a row's leading L columns with
 * one side's step and stores one trailing column, divided by scale_, as a four-byte int32 extra
 * after them; the other trailing column, the one, is dropped. QuantDot expands such rows back to
 * floats, putting a 1 opposite each extra, and hands them to GemmABt, which takes float or int8
 * input and uses a matrix-vector call when A has one row.
 */
#include "Vq_low_bit.h"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The quantiser's consistency checks raise the matrix library's assertion
// error with the names callers see in the exception.
#define VQ_LOWBIT_ASSERT(expr, func) \
    do {                             \
        if (!(expr)) cv::error(cv::Error::StsAssert, #expr, func, "src/Vq_low_bit.cpp", __LINE__); \
    } while (0)

// Returns the matrix itself, sharing its data, when it is already a continuous single-channel
// float; otherwise it returns a freshly allocated float copy. Either way the BLAS calls can take
// ptr<float>() with the column count as the leading dimension.
cv::Mat asFloat(const cv::Mat& m) {
    if (m.type() == CV_32FC1 && m.isContinuous()) return m;
    cv::Mat f;
    m.convertTo(f, CV_32F);
    return f;
}

}  // namespace

float ChooseQuantParams(float max, float min) {
    // The range is widened to include 0 before it is split: max 2, min 1 gives lo 0, hi 2 and a
    // step of 2/255; max 1, min -1 also gives 2/255.
    const float lo = std::min(min, 0.0f);
    const float hi = std::max(max, 0.0f);
    return (hi - lo) / 255.0f;
}

void blas_scale(cv::Mat& a, float alpha) {
    VQ_LOWBIT_ASSERT(a.isContinuous(), "blas_scale");
    VQ_LOWBIT_ASSERT(a.type() == CV_32FC1, "blas_scale");
    // The BLAS count is an int, so larger matrices are refused with a matrix-library assertion.
    CV_Assert(a.total() <= static_cast<size_t>(INT_MAX));
    // An empty matrix returns before the BLAS call is made.
    if (a.total() == 0) return;
    cblas_sscal(static_cast<int>(a.total()), alpha, a.ptr<float>(), 1);
}

cv::Mat convert_int32_to_4int8(const cv::Mat& src) {
    VQ_LOWBIT_ASSERT(src.cols == 1 && src.type() == CV_32SC1, "convert_int32_to_4int8");
    cv::Mat bias(src.rows, 4, CV_8SC1);
    // A non-continuous source is cloned so that a single memcpy of rows x 4 bytes covers every
    // value.
    const cv::Mat tmp = src.isContinuous() ? src : src.clone();
    VQ_LOWBIT_ASSERT(bias.isContinuous() && tmp.isContinuous(), "convert_int32_to_4int8");
    // Each int32's four bytes land in its row in memory order, which is the layout that expandRows
    // reads back. With zero rows no copy is made.
    if (src.rows > 0) std::memcpy(bias.data, tmp.data, static_cast<size_t>(src.rows) * 4);
    return bias;
}

cv::Mat convert_4int8_to_int32(const cv::Mat& src) {
    VQ_LOWBIT_ASSERT(src.cols == 4 && src.type() == CV_8SC1, "convert_4int8_to_int32");
    cv::Mat dst(src.rows, 1, CV_32SC1);
    const cv::Mat tmp = src.isContinuous() ? src : src.clone();
    VQ_LOWBIT_ASSERT(dst.isContinuous() && tmp.isContinuous(), "convert_4int8_to_int32");
    // This is the exact inverse of convert_int32_to_4int8: the four bytes of each row become one
    // int32.
    if (src.rows > 0) std::memcpy(dst.data, tmp.data, static_cast<size_t>(src.rows) * 4);
    return dst;
}

cv::Mat GemmABt(const cv::Mat& A, const cv::Mat& B) {
    CV_Assert(A.channels() == 1 && B.channels() == 1 && A.cols == B.cols);
    CV_Assert(A.depth() == CV_32F || A.depth() == CV_8S);
    CV_Assert(B.depth() == CV_32F || B.depth() == CV_8S);
    const cv::Mat a = asFloat(A);
    const cv::Mat b = asFloat(B);
    // The result is A.rows x B.rows. An empty side or a zero column count returns this all-zero
    // matrix without calling BLAS.
    cv::Mat c = cv::Mat::zeros(A.rows, B.rows, CV_32F);
    if (A.rows == 0 || B.rows == 0 || A.cols == 0) return c;
    if (A.rows == 1) {  // one row against a set: no packing of the set
        // With one row in A, the result row is B times that row as a vector, so sgemv writes the
        // B.rows scores straight into c.
        cblas_sgemv(CblasRowMajor, CblasNoTrans, b.rows, b.cols, 1.0f, b.ptr<float>(), b.cols, a.ptr<float>(), 1,
                    0.0f, c.ptr<float>(), 1);
        return c;
    }
    // Both leading dimensions are a.cols, which equals b.cols by the first assertion. ldc is
    // b.rows because c is continuous and row-major.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, a.rows, b.rows, a.cols, 1.0f, a.ptr<float>(), a.cols,
                b.ptr<float>(), a.cols, 0.0f, c.ptr<float>(), b.rows);
    return c;
}

void ClampInt8(cv::Mat& m, int low, int high) {
    CV_Assert(m.type() == CV_8SC1);
    // The matrix is walked row by row because m may be a non-continuous view.
    for (int r = 0; r < m.rows; ++r) {
        schar* p = m.ptr<schar>(r);
        for (int c = 0; c < m.cols; ++c) {
            if (p[c] > high) p[c] = static_cast<schar>(high);
            // Low is tested after high, so if low exceeds high every element ends up at low.
            if (p[c] < low) p[c] = static_cast<schar>(low);
        }
    }
}

// scale_ is initialised from the two steps, so it depends on field_step_ and probe_step_ being
// declared before it, as they are in the class.
VqQuantFeature::VqQuantFeature(float fmax, float fmin, float pmax, float pmin)
    : field_step_(ChooseQuantParams(fmax, fmin)),
      probe_step_(ChooseQuantParams(pmax, pmin)),
      scale_(field_step_ * probe_step_) {}

// value / step, rounded to the nearest integer (ties to even) and saturated.
cv::Mat VqQuantFeature::toInt8(const cv::Mat& values, float step) const {
    cv::Mat q;
    // With step 0.01, a value of 0.537 becomes 53.7 and then 54, while a value of 2 becomes 200
    // and saturates at 127.
    values.convertTo(q, CV_8S, 1.0 / step);
    ClampInt8(q, qmin_, qmax_);
    return q;
}

// The first L of L + 2 columns with `step`, then column L + extraColumn as
// the int32 extra.
cv::Mat VqQuantFeature::pldaRow(const cv::Mat& in, float step, int extraColumn) const {
    // Three columns is the least that leaves one value before the two trailing columns.
    CV_Assert(in.type() == CV_32FC1 && in.cols >= 3);
    const int L = in.cols - 2;
    cv::Mat extra, q;
    // The extra is divided by scale_ and not by step, so it is in the same unit as a
    // filed-times-probe product. For example, steps of 0.01 and 0.02 give a scale_ of 0.0002, so
    // 0.5 becomes 2500.
    in.col(L + extraColumn).convertTo(extra, CV_32S, 1.0 / scale_);
    // The result has L + 4 int8 columns. The trailing column that is not picked is not stored.
    cv::hconcat(toInt8(in.colRange(0, L), step), convert_int32_to_4int8(extra), q);
    return q;
}

void VqQuantFeature::QuantSymmetryPldaFeature(const cv::Mat& in, cv::Mat& out, bool plain) const {
    // Symmetry rows are scored against rows of their own kind, so one step must serve both sides.
    // A mismatch throws the matrix library's exception.
    VQ_LOWBIT_ASSERT(probe_step_ == field_step_, "VqQuantFeature::QuantSymmetryPldaFeature");
    CV_Assert(in.type() == CV_32FC1);
    // In plain mode every column, the trailing ones included, is quantised with the filed step and
    // there is no int32 extra.
    out = plain ? toInt8(in, field_step_) : pldaRow(in, field_step_, 1);
}

void VqQuantFeature::QuantProbePldaFeature(const cv::Mat& in, cv::Mat& out) const {
    // The extra of a probe row is its last column, index L + 1.
    out = pldaRow(in, probe_step_, 1);
}

void VqQuantFeature::QuantFiledPldaFeature(const cv::Mat& in, cv::Mat& out) const {
    // The extra of a filed row is index L, the column just before the trailing one.
    out = pldaRow(in, field_step_, 0);
}

namespace {

// A quantised PLDA row as floats with its two trailing columns: [v, 1, e]
// (extraLast) or [v, e, 1], e being the int32 extra.
cv::Mat expandRows(const cv::Mat& Q, bool extraLast) {
    // Four bytes of every input row are the extra, so a 260-column row gives L 256 and a
    // 258-column float row.
    const int L = Q.cols - 4;
    cv::Mat out(Q.rows, L + 2, CV_32F);
    Q.colRange(0, L).convertTo(out.colRange(0, L), CV_32F);
    for (int r = 0; r < Q.rows; ++r) {
        std::int32_t extra;
        // memcpy reads the int32 at byte offset L without needing alignment, using the byte order
        // that convert_int32_to_4int8 wrote.
        std::memcpy(&extra, Q.ptr<schar>(r) + L, 4);
        float* o = out.ptr<float>(r);
        o[L] = extraLast ? 1.0f : static_cast<float>(extra);
        o[L + 1] = extraLast ? static_cast<float>(extra) : 1.0f;
    }
    return out;
}

}  // namespace

void VqQuantFeature::QuantDot(const cv::Mat& A, const cv::Mat& B, cv::Mat& out) const {
    // At least five columns leaves one int8 value beside the four-byte extra. The scores are float
    // sums of integers, in units of scale().
    CV_Assert(A.type() == CV_8SC1 && B.type() == CV_8SC1 && A.cols == B.cols && A.cols >= 5);
    // A' = [a, 1, ea] and B' = [b, eb, 1]: each extra meets a one.
    out = GemmABt(expandRows(A, true), expandRows(B, false));
}
