/*
 * Loads a PLDA model and a PCA matrix from binary files, turns face features into rows, and scores
 * pairs of rows. Each file is read whole into bytes and parsed with ByteReader, and ReadLdaModel
 * checks every record's shape against the mean's width. PcaTransform and centred give filed rows
 * [z, q, 1], FiledToProbe turns those into probe rows, and SymmetryTransform builds symmetric rows
 * [u, 1, q/2]. Each score is a dot product of matching blocks, scaled by Sigma, shifted by Mu and
 * passed through SigmoidOfNegated. The quantised paths need InitQuantizer to have succeeded first.
 */
#include "PldaModel.h"

#include <cblas.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "vqfile/regular_file.h"

namespace {

// Matrix files are read whole; a regular file only, so a folder, a FIFO or
// a device named in a description is refused instead of read.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    // No size cap is passed, so the whole file is loaded; ByteReader then checks each record
    // against the bytes read.
    return vqfile::ReadRegularFile(path, bytes, std::numeric_limits<size_t>::max());
}

// Little-endian fields over a byte range; every read is checked against the
// bytes present, so a short or lying file is refused before any allocation
// larger than the file itself.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool int32(std::int32_t& v) {
        // pos_ never passes size_, so this subtraction cannot wrap; with fewer than four bytes
        // left the read fails and the position stays where it was.
        if (size_ - pos_ < 4) return false;
        std::memcpy(&v, data_ + pos_, 4);
        pos_ += 4;
        return true;
    }

    // rows x cols 32-bit floats, row after row.
    bool floats(std::int32_t rows, std::int32_t cols, cv::Mat& m) {
        if (rows <= 0 || cols <= 0) return false;
        // In 64 bits the count cannot overflow: even INT32_MAX rows and columns give about 1.8e19
        // bytes, below 2^64. Any count above the bytes left fails before cv::Mat allocates.
        // Example: 2 x 3 needs 24 bytes.
        const std::uint64_t bytes = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols) * 4u;
        if (bytes > size_ - pos_) return false;
        cv::Mat read(rows, cols, CV_32FC1);
        std::memcpy(read.data, data_ + pos_, static_cast<size_t>(bytes));
        pos_ += static_cast<size_t>(bytes);
        if (!cv::checkRange(read)) return false;  // NaN or infinity
        m = read;
        return true;
    }

    // rows, cols, element type (32-bit float, one channel), elements.
    bool matrixRecord(cv::Mat& m) {
        std::int32_t rows, cols, type;
        if (!int32(rows) || !int32(cols) || !int32(type)) return false;
        // Only the low twelve bits of the stored type are compared, so any higher bits in the
        // field are ignored.
        if ((type & 0xFFF) != CV_32FC1) return false;
        return floats(rows, cols, m);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

bool square(const cv::Mat& m, int d) { return m.rows == d && m.cols == d; }

// C = alpha A[:, offset, +width] B[:, offset, +width]^T + beta * ones.
void gemmBlock(const cv::Mat& A, const cv::Mat& B, int width, int offset, float alpha, float beta, cv::Mat& C) {
    CV_Assert(A.type() == CV_32FC1 && B.type() == CV_32FC1);
    CV_Assert(offset >= 0 && width > 0 && offset + width <= A.cols && offset + width <= B.cols);
    // C starts as ones, so the BLAS beta term adds beta to every product; with no rows on either
    // side, the empty result is returned as it is.
    C = cv::Mat::ones(A.rows, B.rows, CV_32F);
    if (A.rows == 0 || B.rows == 0) return;
    if (A.rows == 1) {
        // One probe against a set: the same product as a matrix-vector one,
        // without packing the whole set first.
        cblas_sgemv(CblasRowMajor, CblasNoTrans, B.rows, width, alpha, B.ptr<float>() + offset,
                    static_cast<int>(B.step1()), A.ptr<float>() + offset, 1, beta, C.ptr<float>(), 1);
        return;
    }
    // step1() gives each row's stride in floats, so column views of wider matrices need no copy; C
    // is fresh and continuous, so its leading dimension is B.rows. Example: A 3 x 10, B 5 x 10,
    // width 4, offset 6 multiplies columns 6..9 into a 3 x 5 result.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, A.rows, B.rows, width, alpha, A.ptr<float>() + offset,
                static_cast<int>(A.step1()), B.ptr<float>() + offset, static_cast<int>(B.step1()), beta,
                C.ptr<float>(), B.rows);
}

// out = alpha in[:, 0, +k] M, in rows of any stride.
void gemmRight(const cv::Mat& in, int k, const cv::Mat& M, float alpha, cv::Mat& out) {
    // M must be continuous because its leading dimension is passed as M.cols; in may be a strided
    // view, and only its first k columns enter the product.
    CV_Assert(in.type() == CV_32FC1 && M.type() == CV_32FC1 && M.isContinuous() && M.rows == k && k <= in.cols);
    out = cv::Mat::zeros(in.rows, M.cols, CV_32F);
    if (in.rows == 0) return;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, in.rows, M.cols, k, alpha, in.ptr<float>(),
                static_cast<int>(in.step1()), M.ptr<float>(), M.cols, 0.0f, out.ptr<float>(), M.cols);
}

void swapLastTwoColumns(cv::Mat& m) {
    const int a = m.cols - 2, b = m.cols - 1;
    for (int r = 0; r < m.rows; ++r) std::swap(m.at<float>(r, a), m.at<float>(r, b));
}

// -Sigma (scale * G - Mu), in place on G.
void calibrate(cv::Mat& G, float factor, float sigmaMu) {
    blas_scale(G, factor);
    G += sigmaMu;
    SigmoidOfNegated(G);
}

}  // namespace

void SigmoidOfNegated(cv::Mat& t) {
    CV_Assert(t.type() == CV_32FC1 && t.isContinuous());
    float* p = t.ptr<float>();
    const size_t n = t.total();
    // 1/(1+e^x) is the logistic of -x: x = 0 gives 0.5, a large x overflows exp to infinity and
    // gives 0, and a very negative x gives 1.
    for (size_t i = 0; i < n; ++i) p[i] = std::exp(p[i]);
    for (size_t i = 0; i < n; ++i) p[i] = 1.0f / (1.0f + p[i]);
}

FaceMatchError PldaModel::LoadLdaModel(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        std::fprintf(stderr, "Error to open file %s\n", path.c_str());
        return FACEMATCH_E_MODEL_FILE;
    }
    const FaceMatchError r = ReadLdaModel(bytes.data(), bytes.size());
    if (r != FACEMATCH_OK) std::fprintf(stderr, "no consistent PLDA model in %s\n", path.c_str());
    return r;
}

FaceMatchError PldaModel::LoadPcaModel(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // Unlike LoadLdaModel, a file that cannot be read is not reported here.
    if (!readWholeFile(path, bytes)) return FACEMATCH_E_MODEL_FILE;
    const FaceMatchError r = ReadPcaModel(bytes.data(), bytes.size());
    if (r != FACEMATCH_OK) std::fprintf(stderr, "no consistent PCA matrix in %s\n", path.c_str());
    return r;
}

FaceMatchError PldaModel::ReadLdaModel(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    std::int32_t count;
    cv::Mat m, cross, quad, sym;
    // Layout: a 32-bit count, then three matrix records: the 1 x d mean, the d x d cross matrix
    // and the d x d quadratic matrix. Any bytes after the last record read are ignored.
    if (!in.int32(count) || !in.matrixRecord(m) || !in.matrixRecord(cross) || !in.matrixRecord(quad))
        return FACEMATCH_E_MODEL_FILE;
    const int d = m.cols;
    if (m.rows != 1 || !square(cross, d) || !square(quad, d)) return FACEMATCH_E_MODEL_FILE;
    // A count of exactly 4 means a fourth d x d record holds the symmetric factor; any other count
    // has the factor derived from crossMat.
    if (count == 4 && (!in.matrixRecord(sym) || !square(sym, d))) return FACEMATCH_E_MODEL_FILE;
    // The members are assigned before the derivation because DeriveSymFactor reads crossMat.
    mean = m;
    crossMat = cross;
    quadMat = quad;
    symFactor = sym;
    if (count != 4 && !DeriveSymFactor()) return FACEMATCH_E_MODEL_FILE;
    return FACEMATCH_OK;
}

FaceMatchError PldaModel::ReadPcaModel(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    std::int32_t rows, cols;
    cv::Mat m;
    if (!in.int32(rows) || !in.int32(cols) || !in.floats(rows, cols, m)) return FACEMATCH_E_MODEL_FILE;
    pcaMat = m;
    return FACEMATCH_OK;
}

bool PldaModel::DeriveSymFactor() {
    CV_Assert(crossMat.type() == CV_32FC1 && crossMat.rows == crossMat.cols);
    const int d = crossMat.rows;
    // Upper-triangular U with crossMat = U^T U, row by row.
    cv::Mat U = cv::Mat::zeros(d, d, CV_32F);
    // Cholesky factorisation that reads only the upper triangle and accumulates in double.
    // Example: [[4,2],[2,5]] gives U row 0 = [2, 1]; then diag = 5 - 1 = 4, so U[1][1] = 2.
    for (int i = 0; i < d; ++i) {
        double diag = crossMat.at<float>(i, i);
        for (int k = 0; k < i; ++k) diag -= static_cast<double>(U.at<float>(k, i)) * U.at<float>(k, i);
        const float pivot = static_cast<float>(std::sqrt(std::max(diag, 0.0)));
        // A matrix that is not positive definite leaves a zero pivot and fails, and so does a NaN
        // diagonal, since NaN > 0 is false; this also keeps the division below from dividing by
        // zero.
        if (!(pivot > 0.0f)) return false;
        U.at<float>(i, i) = pivot;
        for (int j = i + 1; j < d; ++j) {
            double v = crossMat.at<float>(i, j);
            for (int k = 0; k < i; ++k) v -= static_cast<double>(U.at<float>(k, i)) * U.at<float>(k, j);
            U.at<float>(i, j) = static_cast<float>(v / pivot);
        }
    }
    if (!cv::checkRange(U)) return false;
    // symFactor becomes the lower factor L = U^T, so L L^T reproduces crossMat, which the
    // symmetric scores rely on.
    symFactor = U.t();
    return true;
}

bool PldaModel::InitQuantizer() {
    auto q = std::make_unique<VqQuantFeature>(Fmax, Fmin, Pmax, Pmin);
    // The two steps and the scale must each be finite, positive and have a finite reciprocal,
    // which also refuses values so small that 1/v overflows. On failure the previous quantizer
    // stays.
    const bool usable = [&] {
        for (float v : {q->fieldStep(), q->probeStep(), q->scale()})
            if (!std::isfinite(v) || !(v > 0.0f) || !std::isfinite(1.0f / v)) return false;
        return true;
    }();
    if (!usable) return false;
    quantizer = std::move(q);
    return true;
}

void PldaModel::PcaTransform(const cv::Mat& in, cv::Mat& out) const {
    CV_Assert(in.cols == pcaMat.rows);
    cv::Mat y;
    // Projects onto pcaMat's columns, then scales each row to unit L2 norm, which is
    // cv::normalize's default.
    gemmRight(in, pcaMat.rows, pcaMat, 1.0f, y);
    for (int r = 0; r < y.rows; ++r) {
        cv::Mat row = y.row(r);
        cv::normalize(row, row);
    }
    out = y;
}

void PldaModel::centred(const cv::Mat& in, cv::Mat& z, cv::Mat& q) const {
    CV_Assert(in.cols == pcaMat.rows && pcaMat.cols == mean.cols);
    PcaTransform(in, z);
    // q is one column holding z quadMat z^T for each row.
    for (int r = 0; r < z.rows; ++r) z.row(r) -= mean;
    cv::Mat zq;
    gemmRight(z, z.cols, quadMat, 1.0f, zq);
    q.create(z.rows, 1, CV_32F);
    for (int r = 0; r < z.rows; ++r) q.at<float>(r) = cblas_sdot(z.cols, z.ptr<float>(r), 1, zq.ptr<float>(r), 1);
}

void PldaModel::FiledTransform(const cv::Mat& in, cv::Mat& out) const {
    cv::Mat z, q;
    centred(in, z, q);
    const int L = z.cols;
    cv::Mat row(z.rows, L + 2, CV_32F);
    z.copyTo(row.colRange(0, L));
    q.copyTo(row.col(L));
    row.col(L + 1).setTo(1.0f);
    out = row;
}

void PldaModel::SymmetryTransform(const cv::Mat& in, cv::Mat& out) const {
    cv::Mat z, q, u;
    centred(in, z, q);
    const int L = z.cols;
    // u = z symFactor, so with L L^T = crossMat, u·u' equals z crossMat z'^T.
    gemmRight(z, L, symFactor, 1.0f, u);
    cv::Mat row(z.rows, L + 2, CV_32F);
    u.copyTo(row.colRange(0, L));
    row.col(L).setTo(1.0f);
    // Swapping the last two values of either side turns the dot of two symmetric rows into u·u' +
    // q/2 + q'/2.
    cv::Mat(q * 0.5f).copyTo(row.col(L + 1));
    out = row;
}

void PldaModel::FiledToProbe(const cv::Mat& in, cv::Mat& out) const {
    const int L = Dimension();
    CV_Assert(in.type() == CV_32FC1 && in.cols == L + 2);
    cv::Mat p;
    // The probe row [2 z crossMat, 1, q] dotted with a filed row [z', q', 1] gives 2 z crossMat
    // z'^T + q' + q.
    gemmRight(in, L, crossMat, 2.0f, p);
    cv::Mat row(in.rows, L + 2, CV_32F);
    p.copyTo(row.colRange(0, L));
    row.col(L).setTo(1.0f);
    in.col(L).copyTo(row.col(L + 1));
    row.copyTo(out);  // into the caller's matrix when it already has this size
}

void PldaModel::quantBlock(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset, bool probe) const {
    CV_Assert(quantizer);
    const int L = Dimension();
    cv::Mat q;
    // Each input block is L + 2 floats and comes out L + 4 values wide; both offsets advance so
    // consecutive calls walk consecutive blocks.
    const cv::Mat block = in.colRange(inOffset, inOffset + L + 2);
    if (probe)
        quantizer->QuantProbePldaFeature(block, q);
    else
        quantizer->QuantFiledPldaFeature(block, q);
    q.copyTo(out.colRange(outOffset, outOffset + L + 4));
    inOffset += L + 2;
    outOffset += L + 4;
}

void PldaModel::QuantFiled(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset) const {
    quantBlock(in, out, inOffset, outOffset, false);
}

void PldaModel::QuantProbe(const cv::Mat& in, cv::Mat& out, int& inOffset, int& outOffset) const {
    quantBlock(in, out, inOffset, outOffset, true);
}

// QuantDot of the blocks, in units of the quantiser's scale.
cv::Mat PldaModel::quantDot(const cv::Mat& A, const cv::Mat& B, int width, int offset) const {
    CV_Assert(quantizer && offset >= 0 && offset + width <= A.cols && offset + width <= B.cols);
    cv::Mat G;
    quantizer->QuantDot(A.colRange(offset, offset + width), B.colRange(offset, offset + width), G);
    return G;
}

void PldaModel::CosineScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const {
    if (A.depth() == CV_8S) {
        CV_Assert(quantizer && offset >= 0 && width > 0 && offset + width <= A.cols && offset + width <= B.cols);
        cv::Mat G = GemmABt(A.colRange(offset, offset + width), B.colRange(offset, offset + width));
        calibrate(G, quantizer->scale() * (-100.0f * Sigma), Sigma * Mu);
        out = G;
        return;
    }
    // Each dot d becomes 1/(1+exp(-Sigma(100 d - Mu))). Example: Sigma 1, Mu 50 and d 0.5 give
    // 0.5.
    gemmBlock(A, B, width, offset, -100.0f * Sigma, Sigma * Mu, out);
    SigmoidOfNegated(out);
}

void PldaModel::PldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const {
    // Each probe·filed dot d becomes 1/(1+exp(-Sigma(d - Mu))).
    gemmBlock(A, B, width, offset, -Sigma, Sigma * Mu, out);
    SigmoidOfNegated(out);
}

void PldaModel::QuantPldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const {
    cv::Mat G = quantDot(A, B, width, offset);
    calibrate(G, -Sigma * quantizer->scale(), Sigma * Mu);
    out = G;
}

// alpha A' B'^T + beta ones over the block, where the smaller side's copy has
// its last two columns swapped: [u, 1, q/2] meets [u, q/2, 1].
void PldaModel::symmetryBlockScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset,
                                   float alpha, float beta) const {
    CV_Assert(A.type() == CV_32FC1 && B.type() == CV_32FC1 && width >= 2 && offset >= 0 &&
              offset + width <= A.cols && offset + width <= B.cols);
    // The copy is made from the side with fewer rows. The swapped dot has the same value whichever
    // side is swapped, so only the copy's size changes.
    if (A.rows < B.rows) {
        cv::Mat a = A.colRange(offset, offset + width).clone();
        swapLastTwoColumns(a);
        gemmBlock(a, B.colRange(offset, offset + width), width, 0, alpha, beta, out);
    } else {
        cv::Mat b = B.colRange(offset, offset + width).clone();
        swapLastTwoColumns(b);
        gemmBlock(A.colRange(offset, offset + width), b, width, 0, alpha, beta, out);
    }
}

namespace {

// The one-row case: A's whole row with its last two values swapped, dotted
// with B's row.
float symmetryDot(const cv::Mat& A, const cv::Mat& B) {
    CV_Assert(A.type() == CV_32FC1 && B.type() == CV_32FC1 && A.cols == B.cols && A.cols >= 2);
    cv::Mat a = A.row(0).clone();
    swapLastTwoColumns(a);
    const cv::Mat b = B.row(0).isContinuous() ? B.row(0) : B.row(0).clone();
    return cblas_sdot(A.cols, a.ptr<float>(), 1, b.ptr<float>(), 1);
}

}  // namespace

void PldaModel::SymmetryScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const {
    if (A.depth() == CV_8S) {
        cv::Mat G = quantDot(A, B, width, offset);
        calibrate(G, -2.0f * Sigma * quantizer->scale(), Sigma * Mu);
        out = G;
        return;
    }
    // Two single rows are dotted over their whole width through symmetryDot; width and offset
    // apply only to the block path.
    if (A.rows == 1 && B.rows == 1) {
        const float d = symmetryDot(A, B);
        out.create(1, 1, CV_32F);
        // 2 d is the same sum as a probe·filed dot, so this gets PldaScore's calibration.
        out.at<float>(0) = -Sigma * (2.0f * d - Mu);
    } else {
        symmetryBlockScore(A, B, out, width, offset, -2.0f * Sigma, Sigma * Mu);
    }
    SigmoidOfNegated(out);
}

void PldaModel::LevelOnePldaScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out, int width, int offset) const {
    if (A.depth() == CV_8S) {
        cv::Mat G = quantDot(A, B, width, offset);
        blas_scale(G, quantizer->scale());
        out = G;
        return;
    }
    if (A.rows == 1 && B.rows == 1) {
        out.create(1, 1, CV_32F);
        // Level-one scores are the raw sums, without Sigma, Mu or the sigmoid.
        out.at<float>(0) = 2.0f * symmetryDot(A, B);
        return;
    }
    symmetryBlockScore(A, B, out, width, offset, 2.0f, 0.0f);
}

void PldaModel::LevelOneCosineScore(const cv::Mat& A, const cv::Mat& B, cv::Mat& out) const {
    CV_Assert(A.cols == B.cols);
    if (A.depth() == CV_8S) {
        CV_Assert(quantizer);
        cv::Mat G = GemmABt(A, B);
        blas_scale(G, quantizer->scale() * 100.0f);
        out = G;
        return;
    }
    // Float rows over their full width give 100 A B^T; a beta of 0 means gemmBlock's ones add
    // nothing.
    gemmBlock(A, B, A.cols, 0, 100.0f, 0.0f, out);
}
