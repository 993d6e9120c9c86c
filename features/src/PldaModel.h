#pragma once

// The statistical back end of a model description's LDA element: the PCA
// projection, the PLDA model (mean, cross, quadratic and symmetry matrices),
// the transforms from raw network features to filed, probe and symmetry
// rows, and the calibrated scores.
//
// Float rows (L = the PLDA dimension d):
//   filed     [z, q, 1]            z = unit(x pcaMat) - mean, q = z quadMat z^T
//   probe     [2 z crossMat, 1, q]
//   symmetry  [z symFactor, 1, q/2]
// so that probe . filed = symmetry . swapped symmetry = the PLDA log ratio.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "facematch/vq_face_recog.h"
#include "Vq_low_bit.h"

class PldaModel {
public:
    float Mu = 0.0f;
    float Sigma = 0.0f;
    cv::Mat mean;       // 1 x d
    cv::Mat crossMat;   // d x d
    cv::Mat quadMat;    // d x d
    cv::Mat symFactor;  // d x d, symFactor symFactor^T = crossMat
    cv::Mat pcaMat;     // F x d
    float Fmax = 0.0f, Fmin = 0.0f, Pmax = 0.0f, Pmin = 0.0f;
    bool quantize = false;
    std::unique_ptr<VqQuantFeature> quantizer;

    // The matrix files. 2 when a file cannot be opened or does not hold
    // consistent 32-bit float matrices, or crossMat has no symmetric factor.
    FaceMatchError LoadLdaModel(const std::string& path);
    FaceMatchError LoadPcaModel(const std::string& path);
    // The same readers over bytes in memory.
    FaceMatchError ReadLdaModel(const std::uint8_t* data, std::size_t size);
    FaceMatchError ReadPcaModel(const std::uint8_t* data, std::size_t size);

    // symFactor from crossMat (its Cholesky factor); false on a zero pivot,
    // which a positive definite crossMat never has.
    bool DeriveSymFactor();
    // Builds the quantiser from the four ranges; false when a range gives
    // a step of 0.
    bool InitQuantizer();

    int Dimension() const { return mean.cols; }

    // Transforms of raw feature rows (F floats each) into new matrices.
    void PcaTransform(const cv::Mat& in, cv::Mat& out) const;
    void FiledTransform(const cv::Mat& in, cv::Mat& out) const;
    void SymmetryTransform(const cv::Mat& in, cv::Mat& out) const;
    // Float filed rows to float probe rows of the same size and type.
    void FiledToProbe(const cv::Mat& in, cv::Mat& out) const;
    // 8-bit forms of the column block at inOffset (L + 2 floats) written to
    // the block at outOffset (L + 4 bytes) of out, which has the rows of in;
    // both offsets then move on.
    void QuantFiled(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset) const;
    void QuantProbe(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset) const;

    // Scores of A rows x B rows over the column block [offset, offset + width)
    // of both, into out.
    void CosineScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const;
    void PldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const;
    void QuantPldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const;
    void SymmetryScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const;
    void LevelOnePldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const;
    void LevelOneCosineScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out) const;

private:
    // y = unit(in pcaMat) - mean, and q of every row.
    void centred(const cv::Mat& in, cv::Mat& z, cv::Mat& q) const;
    void quantBlock(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset, bool probe) const;
    cv::Mat quantDot(const cv::Mat& A, const cv::Mat& B, int width, int offset) const;
    void symmetryBlockScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset, float alpha,
                            float beta) const;
};

// t -> 1 / (1 + e^t) over the whole matrix: the calibrated score of
// t = -Sigma (s - Mu).
void SigmoidOfNegated(cv::Mat& t);
