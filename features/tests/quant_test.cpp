// 8-bit features: quantisation steps, rounding and saturation, the int32
// extras and the integer dot product of quantised PLDA rows.
#include <gtest/gtest.h>

#include <cstring>

#include "Vq_low_bit.h"
#include "facematch_test_util.h"

using fm_test::maxAbsDiff;

namespace {

cv::Mat row(std::initializer_list<float> values) { return cv::Mat(std::vector<float>(values), true).reshape(1, 1); }

std::vector<int> ints(const cv::Mat& m) {
    cv::Mat i;
    m.convertTo(i, CV_32S);
    return std::vector<int>(i.begin<int>(), i.end<int>());
}

}  // namespace

TEST(Quant_ChooseQuantParams, RangeAlwaysHoldsZero) {
    struct Case {
        float max, min, step;
    } cases[] = {{1.0f, -1.0f, 2.0f / 255}, {2.0f, 0.5f, 2.0f / 255}, {0.0f, 0.0f, 0.0f},
                 {-1.0f, -2.0f, 2.0f / 255}, {127.5f, 0.0f, 0.5f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ChooseQuantParams(c.max, c.min), c.step) << c.max << " " << c.min;
}

// Values over the step round to the nearest integer, ties to even, and
// saturate at the int8 limits.
TEST(Quant_Plain, RoundsTiesToEvenAndSaturates) {
    const VqQuantFeature q(127.5f, 0.0f, 127.5f, 0.0f);  // both steps 0.5
    cv::Mat out;
    q.QuantSymmetryPldaFeature(row({0.25f, 0.75f, 1.25f, -0.25f, -0.75f, 63.5f, 100.0f, -100.0f}), out, true);
    ASSERT_EQ(out.type(), CV_8SC1);
    EXPECT_EQ(ints(out), (std::vector<int>{0, 2, 2, 0, -2, 127, 127, -128}));

    const VqQuantFeature hundredth(2.55f, 0.0f, 2.55f, 0.0f);  // step 0.01
    hundredth.QuantSymmetryPldaFeature(row({2.0f, -3.0f, 0.5f}), out, true);
    EXPECT_EQ(ints(out), (std::vector<int>{127, -128, 50}));
}

// Filed, probe and symmetry rows keep L values and put their scalar into a
// 4-byte int32 extra; the column of ones is not stored.
TEST(Quant_PldaRows, LayoutsAndExtraBytes) {
    const VqQuantFeature q(127.5f, 0.0f, 63.75f, 0.0f);  // filed 0.5, probe 0.25, scale 0.125
    ASSERT_FLOAT_EQ(q.scale(), 0.125f);
    cv::Mat filed, probe, sym;
    q.QuantFiledPldaFeature(row({1.0f, -1.0f, 2.0f, -0.125f, 1.0f}), filed);  // [z, q, 1]
    ASSERT_EQ(filed.cols, 3 + 4);
    EXPECT_EQ(ints(filed.colRange(0, 3)), (std::vector<int>{2, -2, 4}));
    const unsigned char minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(filed.ptr(0) + 3, minusOne, 4), 0) << "q / scale = -1";

    q.QuantProbePldaFeature(row({1.0f, -1.0f, 2.0f, 1.0f, 0.25f}), probe);  // [2 z C, 1, q]
    EXPECT_EQ(ints(probe.colRange(0, 3)), (std::vector<int>{4, -4, 8}));
    std::int32_t extra;
    std::memcpy(&extra, probe.ptr(0) + 3, 4);
    EXPECT_EQ(extra, 2);

    EXPECT_THROW(q.QuantSymmetryPldaFeature(row({1.0f, 1.0f, 0.5f}), sym, false), cv::Exception);
    const VqQuantFeature same(127.5f, 0.0f, 127.5f, 0.0f);  // scale 0.25
    same.QuantSymmetryPldaFeature(row({1.0f, -1.0f, 1.0f, 0.75f}), sym, false);  // [u, 1, q/2]
    EXPECT_EQ(ints(sym.colRange(0, 2)), (std::vector<int>{2, -2}));
    std::memcpy(&extra, sym.ptr(0) + 2, 4);
    EXPECT_EQ(extra, 3);
}

// Entry (i, j) of QuantDot is a_i . b_j plus both rows' extras, once each.
TEST(Quant_QuantDot, AddsBothExtrasOnce) {
    const VqQuantFeature q(1.0f, -1.0f, 2.0f, -2.0f);
    cv::RNG rng(3);
    const int L = 9;
    cv::Mat filedF(3, L + 2, CV_32F), probeF(2, L + 2, CV_32F);
    rng.fill(filedF, cv::RNG::UNIFORM, -0.9, 0.9);
    rng.fill(probeF, cv::RNG::UNIFORM, -1.8, 1.8);
    cv::Mat filed, probe, dot;
    q.QuantFiledPldaFeature(filedF, filed);
    q.QuantProbePldaFeature(probeF, probe);
    q.QuantDot(probe, filed, dot);
    ASSERT_EQ(dot.size(), cv::Size(3, 2));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            std::int64_t expect = 0;
            for (int k = 0; k < L; ++k) expect += probe.at<schar>(i, k) * filed.at<schar>(j, k);
            std::int32_t ea, eb;
            std::memcpy(&ea, probe.ptr(i) + L, 4);
            std::memcpy(&eb, filed.ptr(j) + L, 4);
            expect += ea + eb;
            EXPECT_FLOAT_EQ(dot.at<float>(i, j), static_cast<float>(expect)) << i << "," << j;
        }
    }
}

TEST(Quant_Helpers, GemmScaleAndByteConversions) {
    cv::Mat a = (cv::Mat_<schar>(2, 3) << 1, -2, 3, 127, -128, 0);
    cv::Mat b = (cv::Mat_<schar>(1, 3) << 2, 1, -1);
    const cv::Mat c = GemmABt(a, b);
    ASSERT_EQ(c.type(), CV_32FC1);
    EXPECT_FLOAT_EQ(c.at<float>(0, 0), 2 - 2 - 3);
    EXPECT_FLOAT_EQ(c.at<float>(1, 0), 254 - 128);
    const cv::Mat two = (cv::Mat_<float>(2, 3) << 1, 2, 3, -1, 0.5f, 4);
    EXPECT_EQ(maxAbsDiff(GemmABt(a.row(1), two), GemmABt(a, two).row(1)), 0.0) << "one row as the whole set";

    cv::Mat s = (cv::Mat_<float>(1, 3) << 1, -2, 4);
    blas_scale(s, -0.5f);
    EXPECT_EQ(maxAbsDiff(s, (cv::Mat_<float>(1, 3) << -0.5f, 1, -2)), 0.0);
    cv::Mat wide = cv::Mat::zeros(3, 3, CV_32F);
    cv::Mat part = wide.colRange(0, 2);
    EXPECT_THROW(blas_scale(part, 2.0f), cv::Exception);

    const cv::Mat i32 = (cv::Mat_<int>(2, 1) << -1, 0x01020304);
    const cv::Mat bytes = convert_int32_to_4int8(i32);
    ASSERT_EQ(bytes.type(), CV_8SC1);
    EXPECT_EQ(ints(bytes.row(0)), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(ints(bytes.row(1)), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(maxAbsDiff(convert_4int8_to_int32(bytes), i32), 0.0);
    EXPECT_THROW(convert_int32_to_4int8(cv::Mat::zeros(2, 2, CV_32S)), cv::Exception);
    EXPECT_THROW(convert_4int8_to_int32(cv::Mat::zeros(2, 4, CV_8U)), cv::Exception);

    cv::Mat clamp = (cv::Mat_<schar>(1, 4) << -128, -5, 5, 127);
    ClampInt8(clamp, -4, 4);
    EXPECT_EQ(ints(clamp), (std::vector<int>{-4, -4, 4, 4}));
}

// Symmetry and plain quantisation need one step for both sides; the
// assertion names what failed where.
TEST(Quant_StepAssertion, UnequalRangesRaiseTheMatrixLibraryError) {
    const VqQuantFeature q(1.0f, -1.0f, 2.0f, -1.0f);
    cv::Mat out;
    try {
        q.QuantSymmetryPldaFeature(row({0.1f, 0.2f}), out, true);
        FAIL() << "no exception";
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, "probe_step_ == field_step_");
        EXPECT_EQ(e.func, "VqQuantFeature::QuantSymmetryPldaFeature");
    }
    // Filed and probe rows accept different ranges.
    EXPECT_NO_THROW(q.QuantFiledPldaFeature(row({0.1f, 0.2f, 1.0f}), out));
    EXPECT_NO_THROW(q.QuantProbePldaFeature(row({0.1f, 1.0f, 0.2f}), out));
}
