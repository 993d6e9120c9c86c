#pragma once

// 8-bit feature rows: the quantiser of a model with a QUANTIZE element, the
// integer dot product of quantised PLDA rows and the BLAS helpers the score
// code shares.
//
// A quantised PLDA row is L int8 values followed by a 4-byte int32 extra in
// memory byte order; the float row's column of ones is not stored.

#include <opencv2/core.hpp>

// Step of a value range quantised into 255 steps; the range always holds 0.
float ChooseQuantParams(float max, float min);

// a *= alpha in place (continuous CV_32FC1).
void blas_scale(cv::Mat& a, float alpha);

// rows x 1 int32 <-> rows x 4 int8, the bytes unchanged.
cv::Mat convert_int32_to_4int8(const cv::Mat& src);
cv::Mat convert_4int8_to_int32(const cv::Mat& src);

// A x B transposed (CV_32F) for float matrices, or int8 matrices taken as
// floats. Both have the same column count.
cv::Mat GemmABt(const cv::Mat& A, const cv::Mat& B);

// Every int8 element into [low, high].
void ClampInt8(cv::Mat& m, int low, int high);

class VqQuantFeature {
public:
    VqQuantFeature(float fmax, float fmin, float pmax, float pmin);

    // plain: every value as int8 with the filed step. Otherwise a PLDA
    // symmetry row [u, 1, q/2] becomes [u as int8, q/2 as int32 extra].
    // Both need equal filed and probe steps.
    void QuantSymmetryPldaFeature(const cv::Mat& in, cv::Mat& out, bool plain) const;
    // [2 z crossMat, 1, q] -> [values with the probe step, q as extra].
    void QuantProbePldaFeature(const cv::Mat& in, cv::Mat& out) const;
    // [z, q, 1] -> [z with the filed step, q as extra].
    void QuantFiledPldaFeature(const cv::Mat& in, cv::Mat& out) const;
    // Entry (i, j): a_i . b_j + ea_i + eb_j in units of scale().
    void QuantDot(const cv::Mat& A, const cv::Mat& B, cv::Mat& out) const;

    float fieldStep() const { return field_step_; }
    float probeStep() const { return probe_step_; }
    // The unit of a product of a filed and a probe value.
    float scale() const { return scale_; }

private:
    cv::Mat toInt8(const cv::Mat& values, float step) const;
    cv::Mat pldaRow(const cv::Mat& in, float step, int extraColumn) const;

    float field_step_;
    float probe_step_;
    float scale_;
    int qmax_ = 127;
    int qmin_ = -128;
};
