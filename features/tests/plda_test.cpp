// The PLDA back end against plain loops: transforms, the identities that tie
// probe, filed and symmetry scores together, and the matrix file readers.
#include <gtest/gtest.h>

#include <cmath>

#include "PldaModel.h"
#include "facematch_test_util.h"

using namespace fm_test;

namespace {

// Ten raw features reduced to six dimensions, so PLDA rows are kD + 2 = 8 wide.
constexpr int kF = 10;
constexpr int kD = 6;

// Matrices are set directly rather than read from files. DeriveSymFactor needs crossMat to be
// positive definite, which randomPlda ensures.
PldaModel makeModel(std::uint64_t seed = 11, bool quantised = false) {
    const PldaMatrices p = randomPlda(kF, kD, seed);
    PldaModel m;
    m.pcaMat = p.pca;
    m.mean = p.mean;
    m.crossMat = p.cross;
    m.quadMat = p.quad;
    EXPECT_TRUE(m.DeriveSymFactor());
    // The calibration used below: scores are checked as sigmoid(Sigma * (s - Mu)).
    m.Mu = -1.5f;
    m.Sigma = 0.7f;
    if (quantised) {
        // The quantised model uses plus and minus 4 for both ranges; equal ranges are what
        // symmetry quantisation needs.
        m.Fmax = m.Pmax = 4.0f;
        m.Fmin = m.Pmin = -4.0f;
        m.quantize = true;
        EXPECT_TRUE(m.InitQuantizer());
    }
    return m;
}

// z and q of one raw row, in double precision.
void naiveCentred(const PldaModel& m, const cv::Mat& x, std::vector<double>& z, double& q) {
    // y = x pcaMat, a 1 x kF row times a kF x kD matrix.
    std::vector<double> y(kD, 0.0);
    for (int j = 0; j < kD; ++j)
        for (int k = 0; k < kF; ++k) y[j] += x.at<float>(k) * m.pcaMat.at<float>(k, j);
    double n = 0;
    for (double v : y) n += v * v;
    n = std::sqrt(n);
    z.resize(kD);
    // z is y scaled to unit length, minus the mean.
    for (int j = 0; j < kD; ++j) z[j] = y[j] / n - m.mean.at<float>(j);
    q = 0;
    // q = z quadMat z^T.
    for (int i = 0; i < kD; ++i)
        for (int j = 0; j < kD; ++j) q += z[i] * m.quadMat.at<float>(i, j) * z[j];
}

double naiveCross(const PldaModel& m, const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    // a crossMat b^T, in double precision.
    for (int i = 0; i < kD; ++i)
        for (int j = 0; j < kD; ++j) s += a[i] * m.crossMat.at<float>(i, j) * b[j];
    return s;
}

// The logistic function; sigmoid(0) = 0.5.
double sigmoid(double t) { return 1.0 / (1.0 + std::exp(-t)); }

}  // namespace

TEST(Plda_Transforms, FiledProbeAndSymmetryRowsMatchPlainLoops) {
    const PldaModel m = makeModel();
    cv::RNG rng(4);
    // Three raw rows, so every transform is checked on more than one row.
    const cv::Mat raw = fm_test::randomMatrix(3, kF, rng, 1.0);
    cv::Mat filed, probe, sym;
    m.FiledTransform(raw, filed);
    m.FiledToProbe(filed, probe);
    m.SymmetryTransform(raw, sym);
    // Filed, probe and symmetry rows all have kD + 2 columns.
    ASSERT_EQ(filed.size(), cv::Size(kD + 2, 3));
    ASSERT_EQ(probe.size(), filed.size());
    ASSERT_EQ(sym.size(), filed.size());
    for (int r = 0; r < 3; ++r) {
        std::vector<double> z;
        double q;
        naiveCentred(m, raw.row(r), z, q);
        // A filed row is z, followed by q and then 1.
        for (int j = 0; j < kD; ++j) EXPECT_NEAR(filed.at<float>(r, j), z[j], 1e-5);
        EXPECT_NEAR(filed.at<float>(r, kD), q, 1e-5);
        EXPECT_EQ(filed.at<float>(r, kD + 1), 1.0f);
        // A probe row ends in 1, q.
        EXPECT_EQ(probe.at<float>(r, kD), 1.0f);
        EXPECT_EQ(probe.at<float>(r, kD + 1), filed.at<float>(r, kD));
        EXPECT_EQ(sym.at<float>(r, kD), 1.0f);
        // Symmetry rows end in 1 and q / 2. With one row's last two entries swapped, their product
        // contributes q_B / 2 + q_A / 2, half the q terms of the PLDA score.
        EXPECT_NEAR(sym.at<float>(r, kD + 1), q / 2, 1e-5);
    }
}

// probe . filed = 2 z_A crossMat z_B^T + q_A + q_B; symmetry rows of the same
// faces give the same score, through the one-row dot product as through GEMM.
TEST(Plda_Scores, SymmetryScoreEqualsPldaScoreOfProbeAndFiled) {
    const PldaModel m = makeModel();
    cv::RNG rng(8);
    const cv::Mat rawA = fm_test::randomMatrix(2, kF, rng, 1.0), rawB = fm_test::randomMatrix(3, kF, rng, 1.0);
    cv::Mat filedA, filedB, probeA, symA, symB, plda, symmetry;
    m.FiledTransform(rawA, filedA);
    m.FiledTransform(rawB, filedB);
    m.FiledToProbe(filedA, probeA);
    m.SymmetryTransform(rawA, symA);
    m.SymmetryTransform(rawB, symB);
    // Width kD + 2 from column 0 covers the whole row.
    m.PldaScore(probeA, filedB, plda, kD + 2, 0);
    // One score per probe row and filed row: 2 rows by 3 columns.
    ASSERT_EQ(plda.size(), cv::Size(3, 2));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            std::vector<double> za, zb;
            double qa, qb;
            naiveCentred(m, rawA.row(i), za, qa);
            naiveCentred(m, rawB.row(j), zb, qb);
            const double s = 2 * naiveCross(m, za, zb) + qa + qb;
            // With Mu = -1.5 and Sigma = 0.7, an s of -1.5 would give exactly 0.5.
            EXPECT_NEAR(plda.at<float>(i, j), sigmoid(m.Sigma * (s - m.Mu)), 1e-5);
        }
    }
    m.SymmetryScore(symA, symB, symmetry, kD + 2, 0);  // A has fewer rows: A's copy swaps
    EXPECT_LT(maxAbsDiff(symmetry, plda), 1e-5);
    m.SymmetryScore(symB, symA, symmetry, kD + 2, 0);  // B's copy swaps
    // Swapping the arguments transposes the scores.
    EXPECT_LT(maxAbsDiff(symmetry, plda.t()), 1e-5);

    // One row against one row takes the dot product, one against several the
    // matrix-vector product, several against several GEMM: one value.
    cv::Mat one, vector, gemm;
    m.SymmetryScore(symA.row(1), symB.row(2), one, kD + 2, 0);
    m.SymmetryScore(symA.row(1), symB.rowRange(1, 3), vector, kD + 2, 0);
    // gemm is 2 x 2, with rows 0 and 1 of A against rows 1 and 2 of B, so its (1, 1) entry is the
    // same pair as one.
    m.SymmetryScore(symA, symB.rowRange(1, 3), gemm, kD + 2, 0);
    ASSERT_EQ(one.size(), cv::Size(1, 1));
    // vector's column 1 is B's row 2.
    EXPECT_NEAR(one.at<float>(0), vector.at<float>(0, 1), 1e-6);
    EXPECT_NEAR(one.at<float>(0), gemm.at<float>(1, 1), 1e-6);
    EXPECT_NEAR(one.at<float>(0), plda.at<float>(1, 2), 1e-5);

    // The raw score under the calibration.
    cv::Mat raw, rawOne;
    // LevelOne gives s before calibration.
    m.LevelOnePldaScore(symA, symB, raw, kD + 2, 0);
    m.LevelOnePldaScore(symA.row(0), symB.row(0), rawOne, kD + 2, 0);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(sigmoid(m.Sigma * (raw.at<float>(i, j) - m.Mu)), plda.at<float>(i, j), 1e-5);
    EXPECT_NEAR(rawOne.at<float>(0), raw.at<float>(0, 0), 1e-5);
}

// The 8-bit forms approximate the float scores; the raw 8-bit symmetry
// score carries no factor 2.
TEST(Plda_Scores, QuantisedScoresFollowTheFloatOnes) {
    const PldaModel m = makeModel(11, true);
    cv::RNG rng(9);
    const cv::Mat rawA = fm_test::randomMatrix(2, kF, rng, 1.0), rawB = fm_test::randomMatrix(4, kF, rng, 1.0);
    cv::Mat filedA, filedB, probeA, symA, symB;
    m.FiledTransform(rawA, filedA);
    m.FiledTransform(rawB, filedB);
    m.FiledToProbe(filedA, probeA);
    m.SymmetryTransform(rawA, symA);
    m.SymmetryTransform(rawB, symB);
    // Quantised probe and filed rows are preallocated as kD + 4 columns of 8-bit values.
    cv::Mat qProbe(2, kD + 4, CV_8SC1), qFiled(4, kD + 4, CV_8SC1), qSymA, qSymB;
    int in = 0, out = 0;
    m.QuantProbe(probeA, qProbe, in, out);
    // QuantProbe reports the float width it read and the 8-bit width it wrote.
    EXPECT_EQ(in, kD + 2);
    EXPECT_EQ(out, kD + 4);
    in = out = 0;
    m.QuantFiled(filedB, qFiled, in, out);
    // Symmetry rows are quantised through the model's quantizer directly.
    m.quantizer->QuantSymmetryPldaFeature(symA, qSymA, false);
    m.quantizer->QuantSymmetryPldaFeature(symB, qSymB, false);

    cv::Mat floatScore, quantScore, quantSym, floatRaw, quantRaw;
    m.PldaScore(probeA, filedB, floatScore, kD + 2, 0);
    m.QuantPldaScore(qProbe, qFiled, quantScore, kD + 4, 0);
    m.SymmetryScore(qSymA, qSymB, quantSym, kD + 4, 0);
    // Calibrated 8-bit scores must be within 0.02 of the float ones.
    EXPECT_LT(maxAbsDiff(quantScore, floatScore), 0.02);
    EXPECT_LT(maxAbsDiff(quantSym, floatScore), 0.02);
    m.LevelOnePldaScore(symA, symB, floatRaw, kD + 2, 0);
    m.LevelOnePldaScore(qSymA, qSymB, quantRaw, kD + 4, 0);
    // The 8-bit raw symmetry score is half the float one, so it is doubled here. The tolerance is
    // 5 percent of the largest float raw score.
    EXPECT_LT(maxAbsDiff(quantRaw * 2, floatRaw), 0.05 * cv::norm(floatRaw, cv::NORM_INF));
}

TEST(Plda_Scores, CosineOfEqualUnitRowsAtMuHundredIsOneHalf) {
    PldaModel m;
    m.Mu = 100.0f;
    m.Sigma = 1.0f;
    // Four squared halves sum to 1, so the row has unit length and its cosine with itself is 1.
    cv::Mat unit = (cv::Mat_<float>(1, 4) << 0.5f, -0.5f, 0.5f, 0.5f);
    cv::Mat s, raw;
    m.CosineScore(unit, unit, s, 4, 0);
    EXPECT_FLOAT_EQ(s.at<float>(0), 0.5f);
    m.LevelOneCosineScore(unit, unit, raw);
    // For these rows the raw score is 100, equal to Mu, so the calibrated value above is sigmoid(1
    // * 0) = 0.5.
    EXPECT_FLOAT_EQ(raw.at<float>(0), 100.0f);
    // A block of the rows: [offset, offset + width).
    cv::Mat padded = (cv::Mat_<float>(1, 6) << 9, 0.5f, -0.5f, 0.5f, 0.5f, 9);
    // Width 4 from offset 1 covers columns 1 to 4 and leaves out the two 9s.
    m.CosineScore(padded, padded, s, 4, 1);
    EXPECT_FLOAT_EQ(s.at<float>(0), 0.5f);
}

TEST(Plda_SymFactor, ReproducesCrossMatForAPositiveDefiniteMatrix) {
    // A 256 x 256 crossMat built as A A^T + I.
    const PldaMatrices p = randomPlda(8, 256, 21);
    PldaModel m;
    m.crossMat = p.cross;
    ASSERT_TRUE(m.DeriveSymFactor());
    const cv::Mat product = m.symFactor * m.symFactor.t();
    // symFactor times its transpose must reproduce crossMat within 1e-3.
    EXPECT_LT(cv::norm(product, p.cross, cv::NORM_INF), 1e-3);
    // symFactor is the transposed upper-triangular factor: nothing above its diagonal.
    for (int i = 0; i < 256; ++i)
        for (int j = i + 1; j < 256; ++j) ASSERT_EQ(m.symFactor.at<float>(i, j), 0.0f);

    // An all-zero matrix has a zero first pivot, so no factor exists.
    m.crossMat = cv::Mat::zeros(4, 4, CV_32F);
    EXPECT_FALSE(m.DeriveSymFactor()) << "zero pivot";
}

namespace {

// Copies the bytes into an exact-size buffer.
std::vector<std::uint8_t> bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

FaceMatchError readLda(const std::string& s) {
    PldaModel m;
    const std::vector<std::uint8_t> b = bytes(s);  // exact size: a read past it is caught
    return m.ReadLdaModel(b.data(), b.size());
}

FaceMatchError readPca(const std::string& s) {
    PldaModel m;
    const std::vector<std::uint8_t> b = bytes(s);
    return m.ReadPcaModel(b.data(), b.size());
}

}  // namespace

TEST(Plda_Readers, RefuseWhatIsNotAConsistentFloatModel) {
    const PldaMatrices p = randomPlda(5, 4, 2);
    // A three-record file and a four-record file with symFactor must both read.
    const std::string good3 = ldaBytes(p.mean, p.cross, p.quad);
    PldaModel m;
    m.crossMat = p.cross;
    ASSERT_TRUE(m.DeriveSymFactor());
    const std::string good4 = ldaBytes(p.mean, p.cross, p.quad, m.symFactor);
    ASSERT_EQ(readLda(good3), FACEMATCH_OK);
    ASSERT_EQ(readLda(good4), FACEMATCH_OK);
    ASSERT_EQ(readPca(pcaBytes(p.pca)), FACEMATCH_OK);

    // Every proper prefix, down to the empty file, is refused.
    for (size_t cut = 0; cut < good4.size(); ++cut)
        EXPECT_EQ(readLda(good4.substr(0, cut)), FACEMATCH_E_MODEL_FILE) << "cut at " << cut;
    const std::string pca = pcaBytes(p.pca);
    for (size_t cut = 0; cut < pca.size(); ++cut)
        EXPECT_EQ(readPca(pca.substr(0, cut)), FACEMATCH_E_MODEL_FILE) << "cut at " << cut;

    // Writes the mean's header with the given type while its elements stay 4-byte floats.
    auto withRecord = [&](const cv::Mat& mean, const cv::Mat& cross, const cv::Mat& quad, std::int32_t type) {
        std::string s;
        appendInt(s, 3);
        appendRecord(s, mean, type);
        appendRecord(s, cross);
        appendRecord(s, quad);
        return s;
    };
    // A single NaN placed in crossMat.
    cv::Mat nan = p.cross.clone();
    nan.at<float>(1, 2) = std::nanf("");
    std::string huge;
    // A header of 2^31 - 1 by 2^31 - 1 floats with no elements after it. That is far more than the
    // file holds, and the element count exceeds 32 bits.
    appendInt(huge, 3);
    appendInt(huge, 0x7fffffff);
    appendInt(huge, 0x7fffffff);
    appendInt(huge, CV_32FC1);
    std::string negative;
    // A header with -1 rows.
    appendInt(negative, 3);
    appendInt(negative, -1);
    appendInt(negative, 4);
    appendInt(negative, CV_32FC1);
    const struct {
        const char* what;
        std::string file;
    } lda[] = {
        {"doubles", withRecord(p.mean, p.cross, p.quad, CV_64FC1)},
        {"two-channel floats", withRecord(p.mean, p.cross, p.quad, CV_32FC2)},
        {"mean of two rows", ldaBytes(cv::Mat::zeros(2, 4, CV_32F), p.cross, p.quad)},
        {"cross not d x d", ldaBytes(p.mean, p.cross.rowRange(0, 3), p.quad)},
        {"quad not d x d", ldaBytes(p.mean, p.cross, cv::Mat::zeros(4, 5, CV_32F))},
        {"symFactor not d x d", ldaBytes(p.mean, p.cross, p.quad, cv::Mat::eye(3, 3, CV_32F))},
        {"NaN element", ldaBytes(p.mean, nan, p.quad)},
        {"size past the file", huge},
        {"negative rows", negative},
        {"zero pivot", ldaBytes(p.mean, cv::Mat::zeros(4, 4, CV_32F), p.quad)},
    };
    // The zero-pivot case has no symFactor record, so the reader must derive one from a zero
    // crossMat, and fails.
    for (const auto& c : lda) EXPECT_EQ(readLda(c.file), FACEMATCH_E_MODEL_FILE) << c.what;
    // With symFactor given, crossMat need not have a factor of its own.
    EXPECT_EQ(readLda(ldaBytes(p.mean, cv::Mat::zeros(4, 4, CV_32F), p.quad, m.symFactor)), FACEMATCH_OK);

    std::string hugePca;
    // An equally large PCA header, with no elements.
    appendInt(hugePca, 0x7fffffff);
    appendInt(hugePca, 0x7fffffff);
    EXPECT_EQ(readPca(hugePca), FACEMATCH_E_MODEL_FILE);
    // Zero rows are refused.
    EXPECT_EQ(readPca(pcaBytes(cv::Mat(0, 4, CV_32F))), FACEMATCH_E_MODEL_FILE);
}

TEST(Plda_Readers, FilesThatCannotBeOpened) {
    TempDir dir;
    PldaModel m;
    testing::internal::CaptureStderr();
    // A file that does not exist.
    EXPECT_EQ(m.LoadLdaModel(dir.file("missing.bin")), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(m.LoadLdaModel(dir.path() + "/"), FACEMATCH_E_MODEL_FILE) << "a folder is no file";
    const std::string err = testing::internal::GetCapturedStderr();
    // Each failed open logs the path it tried.
    EXPECT_NE(err.find("Error to open file " + dir.file("missing.bin") + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Error to open file " + dir.path() + "/\n"), std::string::npos) << err;
    // The PCA reader refuses the same two kinds of path; only its return codes are checked.
    EXPECT_EQ(m.LoadPcaModel(dir.file("missing.bin")), FACEMATCH_E_MODEL_FILE);
    EXPECT_EQ(m.LoadPcaModel(dir.path()), FACEMATCH_E_MODEL_FILE);
}
