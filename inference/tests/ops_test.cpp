// The added operators on their own: name table, work splits, kernels and
// the layers as the engine creates them.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numeric>
#include <set>

#include <opencv2/dnn.hpp>

#include "op_frame.h"
#include "op_kernels.h"

using namespace synapse;

TEST(OpFrame, NameTableNamesTheAddedTypesOnly) {
    EXPECT_STREQ(opName(1000), "Reverse");
    EXPECT_STREQ(opName(1003), "HS");
    EXPECT_STREQ(opName(1004), "ReLU6_CAFFE_MN");
    EXPECT_STREQ(opName(1008), "ROIEltwise");
    for (int t : {999, 132, 0, -1, 1009}) EXPECT_STREQ(opName(t), "") << t;
}

struct SplitCase {
    size_t elements;
    int threads;
    std::vector<std::vector<size_t>> quadsPerPart;  // first and count of each part that works
};

TEST(OpFrame, QuadSplitGivesTheLastPartTheRest) {
    const SplitCase cases[] = {
        {10, 4, {{}, {}, {}, {0, 2}}},
        {7, 4, {{}, {}, {}, {0, 1}}},
        {3, 4, {{}, {}, {}, {}}},
        {4096, 4, {{0, 256}, {256, 256}, {512, 256}, {768, 256}}},
        {44, 3, {{0, 3}, {3, 3}, {6, 5}}},
    };
    for (const SplitCase& c : cases) {
        std::vector<std::vector<size_t>> got(static_cast<size_t>(c.threads));
        std::mutex m;
        quadSplit(c.elements, c.threads, [&](int part, size_t first, size_t count) {
            std::lock_guard<std::mutex> lock(m);
            got[static_cast<size_t>(part)] = {first, count};
        });
        EXPECT_EQ(got, c.quadsPerPart) << c.elements << " on " << c.threads;
    }
}

TEST(OpFrame, StrideSplitDealsItemsRoundRobin) {
    std::vector<std::set<size_t>> got(4);
    std::mutex m;
    strideSplit(10, 4, [&](int part, size_t item) {
        std::lock_guard<std::mutex> lock(m);
        got[static_cast<size_t>(part)].insert(item);
    });
    EXPECT_EQ(got[1], (std::set<size_t>{1, 5, 9}));
    EXPECT_EQ(got[3], (std::set<size_t>{3, 7}));
}

TEST(Activations, DocumentedValues) {
    const float hsIn[] = {-4, -3, -1, 0, 1, 3, 4};
    const float hsOut[] = {0, 0, -1.0f / 3, 0, 2.0f / 3, 3, 4};
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(hardSwish(hsIn[i]), hsOut[i], 1e-6f) << hsIn[i];
    const float r6In[] = {-5, -3, 0, 1.5f, 3, 7};
    const float r6Out[] = {0, 0, 0.5f, 0.75f, 1, 1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(relu6CaffeMN(r6In[i]), r6Out[i]) << r6In[i];
}

TEST(Activations, QuadKernelAddsTheBiasPerLane) {
    std::vector<float> v(2 * 3 * 4);
    std::iota(v.begin(), v.end(), -12.0f);
    std::vector<float> expect = v;
    const float bias[8] = {0.5f, -1, 2, 0, 1, 1, -3, 0.25f};
    for (size_t z = 0; z < 2; ++z)
        for (size_t p = 0; p < 3; ++p)
            for (size_t k = 0; k < 4; ++k) {
                float& e = expect[(z * 3 + p) * 4 + k];
                e = relu6CaffeMN(e + bias[4 * z + k]);
            }
    MNNAddBiasRelu6CAFFEMN(v.data(), bias, 3, 2);
    EXPECT_EQ(v, expect);
}

// The split must not change a single bit: every element goes through the
// same formula whichever part or the tail does it.
TEST(Activations, ResultsDoNotDependOnThreads) {
    for (size_t n : {size_t(3), size_t(7), size_t(1003)}) {
        std::vector<float> src(n);
        for (size_t i = 0; i < n; ++i) src[i] = std::sin(static_cast<float>(i)) * 8;
        std::vector<float> plainHs(n), plainR6(n);
        MNNHS(plainHs.data(), src.data(), n);
        MNNRelu6CAFFEMN(plainR6.data(), src.data(), n);
        for (int t : {1, 2, 4, 8}) {
            std::vector<float> a(n, 99), b(n, 99);
            runHS(src.data(), a.data(), n, t);
            runRelu6CaffeMN(src.data(), b.data(), n, t);
            EXPECT_EQ(a, plainHs) << n << " on " << t;
            EXPECT_EQ(b, plainR6) << n << " on " << t;
        }
    }
}

TEST(ScaleEx, EveryChannelTakesThePositionsFactor) {
    std::vector<float> x(24), out(24);
    std::iota(x.begin(), x.end(), 1.0f);
    const float map[4] = {1, 2, 3, 4};
    for (int t : {1, 3, 8}) {
        runScaleEx(x.data(), map, 4, false, out.data(), 1, 6, 4, t);
        for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out[i], x[i] * map[i % 4]) << i;
    }
}

TEST(ScaleEx, BatchEntriesUseTheirOwnMapOrTheSharedOne) {
    std::vector<float> x(16, 1.0f), out(16);
    const float maps[8] = {1, 2, 3, 4, 10, 20, 30, 40};
    runScaleEx(x.data(), maps, 4, true, out.data(), 2, 2, 4, 2);
    EXPECT_EQ(out[8], 10);
    EXPECT_EQ(out[15], 40);
    runScaleEx(x.data(), maps, 4, false, out.data(), 2, 2, 4, 2);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(out[15], 4);
}

TEST(Reverse, BatchOrderIsReversed) {
    std::vector<float> in(24), out(24);
    std::iota(in.begin(), in.end(), 0.0f);
    runReverse(in.data(), out.data(), 3, 8);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], in[16 + i]);
        EXPECT_EQ(out[8 + i], in[8 + i]);
        EXPECT_EQ(out[16 + i], in[i]);
    }
    runReverse(in.data(), out.data(), 1, 24);
    EXPECT_EQ(out, in);
}

TEST(Axpy, DocumentedValues) {
    const float a[] = {2, -1};
    const std::vector<float> x(8, 1.0f);
    std::vector<float> y(8), out(8);
    std::iota(y.begin(), y.end(), 0.0f);
    runAxpy(a, x.data(), y.data(), out.data(), 2, 4);
    EXPECT_EQ(out, (std::vector<float>{2, 3, 4, 5, 3, 4, 5, 6}));
}

namespace {

cv::Ptr<cv::dnn::Layer> makeLayer(const char* name, cv::dnn::LayerParams params) {
    params.name = name;
    params.type = engineLayerType(name);
    return cv::dnn::LayerFactory::createLayerInstance(params.type, params);
}

}  // namespace

TEST(Layers, RegisteredUnderTheirDomain) {
    for (const char* n : {"HS", "ReLU6_CAFFE_MN", "Reverse", "Axpy", "Scale"})
        EXPECT_FALSE(makeLayer(n, cv::dnn::LayerParams()).empty()) << n;
}

TEST(Layers, ReverseRefusesAnotherAxis) {
    cv::dnn::LayerParams p;
    p.set("axis", 1);
    testing::internal::CaptureStdout();
    EXPECT_THROW(makeLayer("Reverse", p), cv::Exception);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Don't support axis = 1 Reverse"), std::string::npos);
}

TEST(Layers, ShapeRulesRefuseWhatWouldReadOutOfBounds) {
    using Shapes = std::vector<cv::dnn::MatShape>;
    Shapes out, internals;
    auto axpy = makeLayer("Axpy", cv::dnn::LayerParams());
    EXPECT_NO_THROW(axpy->getMemoryShapes({{1, 2, 1, 1}, {1, 2, 3, 3}, {1, 2, 3, 3}}, 1, out, internals));
    EXPECT_EQ(out.at(0), (cv::dnn::MatShape{1, 2, 3, 3}));
    EXPECT_THROW(axpy->getMemoryShapes({{1, 2, 2, 1}, {1, 2, 3, 3}, {1, 2, 3, 3}}, 1, out, internals), cv::Exception);
    EXPECT_THROW(axpy->getMemoryShapes({{1, 3, 1, 1}, {1, 2, 3, 3}, {1, 2, 3, 3}}, 1, out, internals), cv::Exception);
    EXPECT_THROW(axpy->getMemoryShapes({{1, 2, 1, 1}, {1, 2, 3, 3}, {1, 2, 3, 2}}, 1, out, internals), cv::Exception);
    EXPECT_THROW(axpy->getMemoryShapes({{1, 2, 3, 3}, {1, 2, 3, 3}}, 1, out, internals), cv::Exception);

    cv::dnn::LayerParams scale;
    scale.set("inputScale", true);
    auto scaleEx = makeLayer("Scale", scale);
    EXPECT_NO_THROW(scaleEx->getMemoryShapes({{2, 6, 2, 2}, {1, 1, 2, 2}}, 1, out, internals));
    EXPECT_NO_THROW(scaleEx->getMemoryShapes({{2, 6, 2, 2}, {2, 1, 2, 2}}, 1, out, internals));
    EXPECT_THROW(scaleEx->getMemoryShapes({{3, 6, 2, 2}, {2, 1, 2, 2}}, 1, out, internals), cv::Exception);
    EXPECT_THROW(scaleEx->getMemoryShapes({{1, 6, 2, 2}, {1, 1, 3, 2}}, 1, out, internals), cv::Exception);
}

TEST(Layers, SurvivableConditionsAreReportedAndTheRunGoesOn) {
    using Shapes = std::vector<cv::dnn::MatShape>;
    Shapes out, internals;
    auto hs = makeLayer("HS", cv::dnn::LayerParams());
    testing::internal::CaptureStdout();
    hs->getMemoryShapes({{1, 2, 3, 4}, {5}}, 1, out, internals);
    std::fflush(stdout);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("Error for ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(out.at(0), (cv::dnn::MatShape{1, 2, 3, 4}));

    // A map of two channels: its first channel scales.
    cv::dnn::LayerParams scale;
    scale.set("inputScale", true);
    auto scaleEx = makeLayer("Scale", scale);
    testing::internal::CaptureStdout();
    scaleEx->getMemoryShapes({{1, 2, 1, 2}, {1, 2, 1, 2}}, 1, out, internals);
    std::fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error for "), std::string::npos);
    cv::Mat x(std::vector<int>{1, 2, 1, 2}, CV_32F, cv::Scalar(1)), s(std::vector<int>{1, 2, 1, 2}, CV_32F);
    s.ptr<float>()[0] = 5, s.ptr<float>()[1] = 6, s.ptr<float>()[2] = 7, s.ptr<float>()[3] = 8;
    std::vector<cv::Mat> in{x, s}, res{cv::Mat(std::vector<int>{1, 2, 1, 2}, CV_32F)};
    scaleEx->forward(in, res, res);
    EXPECT_EQ(res[0].ptr<float>()[3], 6);
}

// On an OpenCL target the engine hands the layers device buffers.
TEST(Layers, RunOnDeviceBuffers) {
    auto hs = makeLayer("HS", cv::dnn::LayerParams());
    cv::Mat x(std::vector<int>{1, 1, 2, 3}, CV_32F);
    const float v[] = {-4, -1, 0, 1, 3, 4};
    std::memcpy(x.ptr<float>(), v, sizeof v);
    std::vector<cv::UMat> in(1), out(1);
    x.copyTo(in[0]);
    out[0].create(std::vector<int>{1, 1, 2, 3}, CV_32F);
    std::vector<cv::UMat> internals;
    hs->forward(in, out, internals);
    cv::Mat got = out[0].getMat(cv::ACCESS_READ);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got.ptr<float>()[i], hardSwish(v[i])) << i;
}
