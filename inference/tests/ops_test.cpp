// The added operators on their own: name table, work splits, kernels and
// the layers as the engine creates them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

#include <opencv2/dnn.hpp>

#include "interp_kernels.h"
#include "op_frame.h"
#include "op_kernels.h"

using namespace synapse;

// Only the added type numbers have names; 1000, 1003, 1004 and 1008 are checked. The neighbours
// 999 and 1009, plus 132, 0 and -1, give an empty string rather than null.
TEST(OpFrame, NameTableNamesTheAddedTypesOnly) {
    EXPECT_STREQ(opName(1000), "Reverse");
    EXPECT_STREQ(opName(1003), "HS");
    EXPECT_STREQ(opName(1004), "ReLU6_CAFFE_MN");
    EXPECT_STREQ(opName(1008), "ROIEltwise");
    for (int t : {999, 132, 0, -1, 1009}) EXPECT_STREQ(opName(t), "") << t;
}

// The expected work of each part, in units of four elements, as {first quad, quad count}. The
// entry is left empty for a part whose callback never runs.
struct SplitCase {
    size_t elements;
    int threads;
    std::vector<std::vector<size_t>> quadsPerPart;  // first and count of each part that works
};

// Each part gets floor(quads / threads) quads, and the last part adds the remainder. Elements past
// the last whole quad belong to no part. For example, 44 elements are 11 quads: three each on
// three parts, with the last taking 11 - 6 = 5 quads starting at quad 6. With 10 elements there
// are only 2 quads, so the first three parts get none.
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
        // The mutex guards got in case parts run at once. Each part writes only its own slot.
        quadSplit(c.elements, c.threads, [&](int part, size_t first, size_t count) {
            std::lock_guard<std::mutex> lock(m);
            got[static_cast<size_t>(part)] = {first, count};
        });
        EXPECT_EQ(got, c.quadsPerPart) << c.elements << " on " << c.threads;
    }
}

// Part p gets items p, p + 4 and p + 8 while they stay below 10. So part 1 gets 1, 5 and 9, and
// part 3 gets only 3 and 7.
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

// The hard swish values fit x * clamp(x + 3, 0, 6) / 6: -1 gives -1 * 2 / 6 = -1/3, and 4
// saturates to 4 * 6 / 6 = 4. The second table fits clamp((x + 3) / 6, 0, 1), so 1.5 gives 0.75,
// and it is compared exactly.
TEST(Activations, DocumentedValues) {
    const float hsIn[] = {-4, -3, -1, 0, 1, 3, 4};
    const float hsOut[] = {0, 0, -1.0f / 3, 0, 2.0f / 3, 3, 4};
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(hardSwish(hsIn[i]), hsOut[i], 1e-6f) << hsIn[i];
    const float r6In[] = {-5, -3, 0, 1.5f, 3, 7};
    const float r6Out[] = {0, 0, 0.5f, 0.75f, 1, 1};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(relu6CaffeMN(r6In[i]), r6Out[i]) << r6In[i];
}

// The 24 values read as 2 planes x 3 positions x 4 lanes. Element (z, p, k) gets bias[4 * z + k]
// added before the clamp, so the bias is per lane of each plane. Starting iota at -12 puts values
// on both sides of the clamp.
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
    // The sizes 3, 7 and 1003 cover less than one quad, one quad plus a tail of 3, and 250 quads
    // plus 3. The plain kernels over the whole array serve as the reference.
    for (size_t n : {size_t(3), size_t(7), size_t(1003)}) {
        std::vector<float> src(n);
        // sin * 8 spans -8 to 8, past both clamp points.
        for (size_t i = 0; i < n; ++i) src[i] = std::sin(static_cast<float>(i)) * 8;
        std::vector<float> plainHs(n), plainR6(n);
        MNNHS(plainHs.data(), src.data(), n);
        MNNRelu6CAFFEMN(plainR6.data(), src.data(), n);
        for (int t : {1, 2, 4, 8}) {
            // Outputs start at 99, so an element that no part or tail writes would show a
            // difference.
            std::vector<float> a(n, 99), b(n, 99);
            runHS(src.data(), a.data(), n, t);
            runRelu6CaffeMN(src.data(), b.data(), n, t);
            EXPECT_EQ(a, plainHs) << n << " on " << t;
            EXPECT_EQ(b, plainR6) << n << " on " << t;
        }
    }
}

// The 24 values read as 1 x 6 x 4 with a map of 4, so every channel multiplies position i by map[i
// % 4]. Thread counts 1, 3 and 8 must all give this result.
TEST(ScaleEx, EveryChannelTakesThePositionsFactor) {
    std::vector<float> x(24), out(24);
    std::iota(x.begin(), x.end(), 1.0f);
    const float map[4] = {1, 2, 3, 4};
    for (int t : {1, 3, 8}) {
        runScaleEx(x.data(), map, 4, false, out.data(), 1, 6, 4, t);
        for (size_t i = 0; i < 24; ++i) EXPECT_EQ(out[i], x[i] * map[i % 4]) << i;
    }
}

// With the per-batch flag true, batch entry 1 takes the second map of 4. out[8] is its first
// position and out[15] its last, giving 10 and 40. With the flag false, both entries share the
// first map, giving 1 and 4.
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

// Three items of 8 come out last first, and the middle item stays in place. A single item of 24 is
// a plain copy.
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

// Each channel of 4 gets out = a[c] * x + y. Channel 0 gives 2 + 0..3, and channel 1 gives -1 +
// 4..7.
TEST(Axpy, DocumentedValues) {
    const float a[] = {2, -1};
    const std::vector<float> x(8, 1.0f);
    std::vector<float> y(8), out(8);
    std::iota(y.begin(), y.end(), 0.0f);
    runAxpy(a, x.data(), y.data(), out.data(), 2, 4);
    EXPECT_EQ(out, (std::vector<float>{2, 3, 4, 5, 3, 4, 5, 6}));
}

namespace {

// The name and engine type are set before creation because the layer finds its node by name.
// params is taken by value, so the caller's copy stays untouched.
cv::Ptr<cv::dnn::Layer> makeLayer(const char* name, cv::dnn::LayerParams params) {
    params.name = name;
    params.type = engineLayerType(name);
    return cv::dnn::LayerFactory::createLayerInstance(params.type, params);
}

}  // namespace

// Each type name resolves through engineLayerType to a factory entry. An empty pointer would mean
// no layer is registered under that type.
TEST(Layers, RegisteredUnderTheirDomain) {
    for (const char* n : {"HS", "ReLU6_CAFFE_MN", "Reverse", "Axpy", "Scale"})
        EXPECT_FALSE(makeLayer(n, cv::dnn::LayerParams()).empty()) << n;
}

// Reverse supports only one axis. Axis 1 throws cv::Exception at creation and prints the reason.
TEST(Layers, ReverseRefusesAnotherAxis) {
    cv::dnn::LayerParams p;
    p.set("axis", 1);
    testing::internal::CaptureStderr();
    EXPECT_THROW(makeLayer("Reverse", p), cv::Exception);
    std::fflush(stderr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Don't support axis = 1 Reverse"), std::string::npos);
}

// Axpy needs a with one value per channel, and x and y of equal shape. Each of these throws: a
// spatial 2 x 1, 3 channels against 2, y of 3 x 2 against 3 x 3, and two inputs with no constant.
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
    // With inputScale, the second input is the map. Its batch must be 1 or equal to the input's,
    // and its spatial extents must match. Batch 3 against 2 throws, as does 3 x 2 against 2 x 2.
    scale.set("inputScale", true);
    auto scaleEx = makeLayer("Scale", scale);
    EXPECT_NO_THROW(scaleEx->getMemoryShapes({{2, 6, 2, 2}, {1, 1, 2, 2}}, 1, out, internals));
    EXPECT_NO_THROW(scaleEx->getMemoryShapes({{2, 6, 2, 2}, {2, 1, 2, 2}}, 1, out, internals));
    EXPECT_THROW(scaleEx->getMemoryShapes({{3, 6, 2, 2}, {2, 1, 2, 2}}, 1, out, internals), cv::Exception);
    EXPECT_THROW(scaleEx->getMemoryShapes({{1, 6, 2, 2}, {1, 1, 3, 2}}, 1, out, internals), cv::Exception);

    // A width from a scale that gives no extent, or none an int can hold.
    for (float s : {-1e30f, -2.0f, 1e30f}) {
        cv::dnn::LayerParams interp;
        // Width 4 times -2 or -1e30 is negative, and 4 times 1e30 does not fit an int. Each must
        // throw instead of sizing a blob.
        interp.set("widthScale", s);
        EXPECT_THROW(makeLayer("Interp", interp)->getMemoryShapes({{1, 2, 4}}, 1, out, internals), cv::Exception)
            << s;
    }
}

// The engine hands a layer its constants and its computed operands apart;
// where each sat in the node comes from the loader, by layer name.
TEST(Layers, OperandsSitWhereTheNodeSaysTheyDo) {
    using Shapes = std::vector<cv::dnn::MatShape>;
    // The constant x is 2 everywhere and is handed over as the layer's blob.
    const cv::Mat x(std::vector<int>{1, 2, 3, 3}, CV_32F, cv::Scalar(2));
    std::map<std::string, NodeOperands> nodes;
    // The first member flags each node operand as constant, in order. Twice sets the last member,
    // which the two-nodes check below expects to refuse.
    nodes["Axpy"] = {{false, true, false}, 1, false};  // a, x constant, y
    nodes["Twice"] = {{false, true, false}, 1, true};
    cv::dnn::LayerParams withX;
    withX.blobs = {x};
    Shapes out, internals;
    {
        // The scope makes the table visible to layers created inside it, until its closing brace.
        const NodeOperandsScope scope(nodes);
        auto axpy = makeLayer("Axpy", withX);
        // Only the computed operands a and y are passed. x comes from the blobs and goes between
        // them.
        axpy->getMemoryShapes({{1, 2, 1, 1}, {1, 2, 3, 3}}, 1, out, internals);
        EXPECT_EQ(out.at(0), (cv::dnn::MatShape{1, 2, 3, 3}));
        std::vector<cv::Mat> in{cv::Mat(std::vector<int>{1, 2, 1, 1}, CV_32F, cv::Scalar(3)),
                                cv::Mat(std::vector<int>{1, 2, 3, 3}, CV_32F, cv::Scalar(1))};
        std::vector<cv::Mat> res{cv::Mat(std::vector<int>{1, 2, 3, 3}, CV_32F)};
        axpy->forward(in, res, res);
        // Index 17 is channel 1's last position. a of 3 times constant x of 2, plus y of 1, gives
        // 7.
        EXPECT_EQ(res[0].ptr<float>()[17], 3 * 2 + 1);
        // Another count of computed operands than the node has.
        EXPECT_THROW(axpy->getMemoryShapes({{1, 2, 1, 1}}, 1, out, internals), cv::Exception);

        cv::dnn::LayerParams none;
        EXPECT_THROW(makeLayer("Axpy", none), cv::Exception) << "one constant in the node, none handed over";
        cv::dnn::LayerParams twice = withX;
        twice.name = "Twice";
        // The factory is called directly because makeLayer would reset the name to Axpy.
        EXPECT_THROW(cv::dnn::LayerFactory::createLayerInstance(engineLayerType("Axpy"), twice), cv::Exception)
            << "two nodes by one name";
        EXPECT_THROW(makeLayer("HS", none), cv::Exception) << "no such node";
    }
    // Outside the loader a constant could sit anywhere: refused.
    auto guess = makeLayer("Axpy", withX);
    EXPECT_THROW(guess->getMemoryShapes({{1, 2, 1, 1}, {1, 2, 3, 3}}, 1, out, internals), cv::Exception);
}

// HS with a stray second input of shape {5} writes exactly one line starting with the report
// prefix and still shapes the first input. rfind at 0 tests for that prefix.
TEST(Layers, SurvivableConditionsAreReportedAndTheRunGoesOn) {
    using Shapes = std::vector<cv::dnn::MatShape>;
    Shapes out, internals;
    auto hs = makeLayer("HS", cv::dnn::LayerParams());
    testing::internal::CaptureStderr();
    hs->getMemoryShapes({{1, 2, 3, 4}, {5}}, 1, out, internals);
    std::fflush(stderr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.rfind("Error for ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
    EXPECT_EQ(out.at(0), (cv::dnn::MatShape{1, 2, 3, 4}));

    // A map of two channels: its first channel scales.
    cv::dnn::LayerParams scale;
    scale.set("inputScale", true);
    auto scaleEx = makeLayer("Scale", scale);
    testing::internal::CaptureStderr();
    // The map has two channels. A report is written, and forward scales by the map's first channel
    // only.
    scaleEx->getMemoryShapes({{1, 2, 1, 2}, {1, 2, 1, 2}}, 1, out, internals);
    std::fflush(stderr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error for "), std::string::npos);
    cv::Mat x(std::vector<int>{1, 2, 1, 2}, CV_32F, cv::Scalar(1)), s(std::vector<int>{1, 2, 1, 2}, CV_32F);
    s.ptr<float>()[0] = 5, s.ptr<float>()[1] = 6, s.ptr<float>()[2] = 7, s.ptr<float>()[3] = 8;
    std::vector<cv::Mat> in{x, s}, res{cv::Mat(std::vector<int>{1, 2, 1, 2}, CV_32F)};
    scaleEx->forward(in, res, res);
    // res[3] is channel 1, position 1. It is x of 1 times the first map channel's position 1, so 6
    // rather than 8.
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

// ---- GRU, crops, Dot, MergedCrps and the resampling kernels ----

namespace {

// Computes the sigmoid in double, then rounds it to float.
float sigmoidOf(double v) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-v)));
}

// Runs f with stderr captured and returns what it printed. fflush pushes buffered text into the
// capture first.
std::string reportOf(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// The count check flags a shape that disagrees with the length of the value list.
cv::Mat tensorOf(const std::vector<int>& shape, const std::vector<float>& values) {
    cv::Mat m(shape, CV_32F);
    EXPECT_EQ(m.total(), values.size());
    std::memcpy(m.ptr<float>(), values.data(), values.size() * sizeof(float));
    return m;
}

// Reads the Mat as one continuous run of floats, in memory order.
std::vector<float> valuesOf(const cv::Mat& m) {
    return std::vector<float>(m.ptr<float>(), m.ptr<float>() + m.total());
}

}  // namespace

// One unit, one feature, two steps, worked out from the gate formulas.
TEST(GRU, TwoStepsByHand) {
    // Each triple is ordered reset, update, candidate, as the loop below reads them. brc is the
    // candidate's recurrent bias, added inside the reset product.
    const float w[3] = {0.5f, -1.0f, 2.0f}, r[3] = {1.5f, 0.25f, -0.75f},
                b[3] = {0.1f, 0.2f, -0.3f}, brc[1] = {0.4f};
    const float x[2] = {1.0f, -2.0f};
    float out[2];
    // One input feature, one hidden unit, two steps and one sequence, with h starting at 0.
    runGRU(x, 2, 1, GruWeights{w, r, b, brc, 1, 1}, out);
    double h = 0;
    for (int t = 0; t < 2; ++t) {
        const double rg = sigmoidOf(x[t] * w[0] + h * r[0] + b[0]);
        const double z = sigmoidOf(x[t] * w[1] + h * r[1] + b[1]);
        // The reset gate multiplies (h * r + brc) after the recurrent product, not h before it.
        const double c = std::tanh(x[t] * w[2] + b[2] + rg * (h * r[2] + brc[0]));
        // The update gate z blends the candidate with the previous state. Each step's h is that
        // step's output.
        h = (1 - z) * c + z * h;
        EXPECT_NEAR(out[t], h, 1e-6) << "step " << t;
    }
}

// Sequences side by side do not see each other.
TEST(GRU, EachSequenceIsItsOwn) {
    // x is step-major: feature i of sequence s at step t sits at (t * batch + s) * in + i. Outputs
    // follow the same order, with hid values per entry.
    const size_t steps = 4, batch = 3, in = 5, hid = 3;
    std::vector<float> w(in * 3 * hid), r(hid * 3 * hid), b(3 * hid), brc(hid),
        x(steps * batch * in);
    // Deterministic sin, cos and linear fills give every weight a distinct value, so a mix-up
    // between sequences would show.
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.3f * static_cast<float>(i));
    for (size_t i = 0; i < r.size(); ++i) r[i] = std::cos(0.7f * static_cast<float>(i));
    for (size_t i = 0; i < b.size(); ++i) b[i] = 0.1f * static_cast<float>(i) - 0.4f;
    for (size_t i = 0; i < brc.size(); ++i) brc[i] = 0.2f - 0.15f * static_cast<float>(i);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(1.3f * static_cast<float>(i));
    const GruWeights g{w.data(), r.data(), b.data(), brc.data(), in, hid};
    std::vector<float> all(steps * batch * hid);
    runGRU(x.data(), steps, batch, g, all.data());
    for (size_t s = 0; s < batch; ++s) {
        std::vector<float> one(steps * in), alone(steps * hid);
        // Sequence s is gathered step by step into its own batch of one.
        for (size_t t = 0; t < steps; ++t) std::copy_n(&x[(t * batch + s) * in], in, &one[t * in]);
        runGRU(one.data(), steps, 1, g, alone.data());
        for (size_t t = 0; t < steps; ++t)
            for (size_t j = 0; j < hid; ++j)
                EXPECT_NEAR(all[(t * batch + s) * hid + j], alone[t * hid + j], 1e-6)
                    << s << " " << t << " " << j;
    }
}

TEST(CropWindows, CopyAndAddByOffsets) {
    // 1 x 2 x 3 x 4 counting up.
    std::vector<float> in(24);
    std::iota(in.begin(), in.end(), 0.0f);
    std::vector<float> out(2 * 2 * 2);
    // The window is 2 x 2 at row 1, column 2 of each 3 x 4 plane. Plane 0 gives 6, 7, 10 and 11;
    // plane 1 gives the same plus 12.
    cropWindow(in.data(), {1, 2, 3, 4}, out.data(), {1, 2, 2, 2}, {0, 0, 1, 2});
    EXPECT_EQ(out, (std::vector<float>{6, 7, 10, 11, 18, 19, 22, 23}));

    // Two windows that overlap add up in order.
    std::vector<float> base(24, 1.0f);
    const std::vector<float> add(4, 10.0f);
    // Both windows of 10 go on plane 1, one at row 0, column 1 and the other at row 1, column 2.
    // They overlap at row 1, column 2, which ends at 1 + 10 + 10 = 21. Plane 0 stays at 1.
    addWindow(add.data(), {1, 1, 2, 2}, base.data(), {1, 2, 3, 4}, {0, 1, 0, 1});
    addWindow(add.data(), {1, 1, 2, 2}, base.data(), {1, 2, 3, 4}, {0, 1, 1, 2});
    const std::vector<float> plane1(base.begin() + 12, base.end());
    EXPECT_EQ(plane1, (std::vector<float>{1, 11, 11, 1, 1, 11, 21, 11, 1, 1, 11, 11}));
    EXPECT_EQ(std::count(base.begin(), base.begin() + 12, 1.0f), 12);
}

TEST(MergedCrps, ChannelsSplitByParity) {
    // Plane c of x holds 10 + c, of y 20 + c; planes of 2 x 3.
    const size_t plane = 6;
    auto planes = [&](size_t count, float first) {
        std::vector<float> v(count * plane);
        for (size_t c = 0; c < count; ++c)
            std::fill_n(&v[c * plane], plane, first + static_cast<float>(c));
        return v;
    };
    auto firsts = [&](const std::vector<float>& v) {
        std::vector<float> f;
        for (size_t p = 0; p < v.size(); p += plane) f.push_back(v[p]);
        return f;
    };
    struct Case {
        size_t c0, c1;
        std::vector<float> even, odd;
    } cases[] = {
        {4, 2, {10, 12, 20}, {11, 13, 21}},
        {2, 4, {10, 20, 22}, {11, 21, 23}},
        // The layer refuses odd counts; the kernel alone still writes
        // nothing outside its outputs.
        {3, 1, {10, 20}, {11, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<float> x = planes(c.c0, 10), y = planes(c.c1, 20);
        // Each output holds half of the two inputs' combined channels.
        const size_t co = (c.c0 + c.c1) / 2;
        std::vector<float> even(co * plane, -1), odd(co * plane, -1);
        // Each input is split by its own channel parity, with x's channels first. For 4 and 2, x
        // sends 10 and 12 to even and 11 and 13 to odd, then y sends 20 and 21. Outputs start at
        // -1 so an unwritten plane would show.
        mergeByParity(x.data(), c.c0, y.data(), c.c1, 1, plane, even.data(), odd.data());
        EXPECT_EQ(firsts(even), c.even) << c.c0 << "+" << c.c1;
        EXPECT_EQ(firsts(odd), c.odd) << c.c0 << "+" << c.c1;
    }
}

TEST(Layers, DotReadsEachFactorAtItsOwnAxis) {
    // Each factor splits at its axis into rows, the product of extents from 1 up to the axis, and
    // columns, the rest. C is batch x rows of A x columns of B x 1. In the second case A gives 3 *
    // 4 = 12 rows of 5 and B gives 5 rows of 7, so C is 2 x 12 x 7 x 1. Axis 1 gives A one row of
    // 60; axis 4 gives 60 rows of one.
    struct Case {
        cv::dnn::MatShape a, b;
        int axisA, axisB;
        bool ta, tb;
        cv::dnn::MatShape c;
    } cases[] = {
        {{2, 3, 4, 5}, {2, 20, 1, 1}, 2, 2, false, false, {2, 3, 1, 1}},
        {{2, 3, 4, 5}, {2, 5, 7, 1}, 3, 2, false, false, {2, 12, 7, 1}},
        {{2, 3, 4, 5}, {2, 60, 2, 1}, 1, 2, false, false, {2, 1, 2, 1}},
        {{2, 3, 4, 5}, {2, 1, 9, 1}, 4, 2, false, false, {2, 60, 9, 1}},
        {{1, 4, 3, 1}, {1, 4, 5, 1}, 2, 2, true, false, {1, 3, 5, 1}},
        {{1, 4, 3, 1}, {1, 5, 3, 1}, 2, 2, false, true, {1, 4, 5, 1}},
    };
    for (const Case& c : cases) {
        cv::dnn::LayerParams p;
        p.set("axisA", c.axisA), p.set("axisB", c.axisB), p.set("transposeA", c.ta),
            p.set("transposeB", c.tb);
        auto dot = makeLayer("Dot", p);
        std::vector<cv::dnn::MatShape> out, internals;
        dot->getMemoryShapes({c.a, c.b}, 1, out, internals);
        EXPECT_EQ(out.at(0), c.c) << shapeText(c.a) << " @ " << c.axisA;
    }

    // Aᵀ·B for A = [1, 4, 3, 1] and B = [1, 4, 5, 1].
    cv::dnn::LayerParams p;
    // With transposeA, A of 4 x 3 is used as 3 x 4, so C is 3 x 5. The reference sums over k,
    // reading A at k * 3 + i.
    p.set("axisA", 2), p.set("axisB", 2), p.set("transposeA", true);
    auto dot = makeLayer("Dot", p);
    std::vector<float> av(12), bv(20);
    std::iota(av.begin(), av.end(), 1.0f);
    // B cycles through -3..3, so the sums mix signs.
    for (size_t i = 0; i < bv.size(); ++i) bv[i] = static_cast<float>(i % 7) - 3;
    std::vector<cv::Mat> in{tensorOf({1, 4, 3, 1}, av), tensorOf({1, 4, 5, 1}, bv)};
    std::vector<cv::Mat> res{cv::Mat(std::vector<int>{1, 3, 5, 1}, CV_32F)};
    dot->forward(in, res, res);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += av[k * 3 + i] * bv[k * 5 + j];
            EXPECT_FLOAT_EQ(res[0].ptr<float>()[i * 5 + j], s) << i << "," << j;
        }
}

// Two entries for three outputs are neither one entry nor one per output. The layer reports this
// and crops every output with entry 0: offsets 1, 1 and sizes 2, 3 on the last two axes, giving 1
// x 2 x 2 x 3.
TEST(Layers, CropEntriesOtherThanOneOrOnePerOutputFallBackToTheFirst) {
    cv::dnn::LayerParams p;
    const int o0[] = {1, 1}, s0[] = {2, 3}, o1[] = {0, 0}, s1[] = {1, 1};
    p.set("offsets_0", cv::dnn::DictValue::arrayInt(o0, 2));
    p.set("sizes_0", cv::dnn::DictValue::arrayInt(s0, 2));
    p.set("offsets_1", cv::dnn::DictValue::arrayInt(o1, 2));
    p.set("sizes_1", cv::dnn::DictValue::arrayInt(s1, 2));
    p.set("outputCount", 3);
    auto crop = makeLayer("Crop_CAFFE_MN", p);
    std::vector<cv::dnn::MatShape> out, internals;
    const std::string said = reportOf([&] {
        crop->getMemoryShapes({{1, 2, 4, 5}}, 3, out, internals);
    });
    EXPECT_NE(said.find("Error for "), std::string::npos);
    ASSERT_EQ(out.size(), 3u);
    for (const auto& s : out) EXPECT_EQ(s, (cv::dnn::MatShape{1, 2, 2, 3}));
}

// The blob lengths equal 3 inputs x 3 gates x 2 units = 18, 2 x 3 x 2 = 12, 3 x 2 = 6, and 2, with
// hidden size 2.
TEST(Layers, GruToleratesASecondInputAndReportsAThird) {
    cv::dnn::LayerParams p;
    p.set("hiddenSize", 2);
    p.blobs = {cv::Mat(1, 18, CV_32F, cv::Scalar(0.1)), cv::Mat(1, 12, CV_32F, cv::Scalar(0.2)),
               cv::Mat(1, 6, CV_32F, cv::Scalar(0)), cv::Mat(1, 2, CV_32F, cv::Scalar(0))};
    auto gru = makeLayer("GRU", p);
    std::vector<cv::dnn::MatShape> out, internals;
    EXPECT_EQ(reportOf([&] {
                  // A second input of 1 x 3 x 1 x 2 is accepted silently. The output's last extent
                  // becomes the hidden size.
                  gru->getMemoryShapes({{4, 3, 1, 3}, {1, 3, 1, 2}}, 1, out, internals);
              }),
              "");
    EXPECT_EQ(out.at(0), (cv::dnn::MatShape{4, 3, 1, 2}));
    const std::string said = reportOf([&] {
        // A third input is reported, but the output shape is still derived from the first input.
        gru->getMemoryShapes({{4, 3, 1, 3}, {1}, {1}}, 1, out, internals);
    });
    EXPECT_EQ(said.rfind("Error for ", 0), 0u) << said;
    EXPECT_EQ(out.at(0), (cv::dnn::MatShape{4, 3, 1, 2}));
}

// Dot is given both axes, while MergedCrps and Interp are created with no parameters.
TEST(Layers, AddedOperatorsRegisteredUnderTheirDomain) {
    cv::dnn::LayerParams dot;
    dot.set("axisA", 1), dot.set("axisB", 1);
    EXPECT_FALSE(makeLayer("Dot", dot).empty());
    EXPECT_FALSE(makeLayer("MergedCrps", cv::dnn::LayerParams()).empty());
    EXPECT_FALSE(makeLayer("Interp", cv::dnn::LayerParams()).empty());
}

// ---- Resampling kernels ----

struct AreaCase {
    // These are the input and output extents along the single resampled axis.
    int in, out;
    std::vector<float> expect;  // of the input 1, 2, ..., in
};

TEST(InterpKernels, AreaWindowsOverlapAndRepeat) {
    // The listed windows follow [floor(i * in / out), ceil((i + 1) * in / out)). For 5 to 3,
    // output 1 takes [1, 4), the mean of 2, 3 and 4, which is 3.
    const AreaCase cases[] = {
        {5, 3, {1.5f, 3, 4.5f}},  // windows [0, 2), [1, 4), [3, 5)
        {2, 3, {1, 1.5f, 2}},     // windows [0, 1), [0, 2), [1, 2)
        {4, 4, {1, 2, 3, 4}},     // identity
        {6, 1, {3.5f}},           // the global average
    };
    for (const AreaCase& c : cases) {
        std::vector<float> v(static_cast<size_t>(c.in));
        std::iota(v.begin(), v.end(), 1.0f);
        // Along the last axis of [1, 1, L], along rows and columns of [1, 1, L, 1]
        // and [1, 1, 1, L], and along each axis of a volume.
        const cv::Mat row = tensorOf({1, 1, c.in}, v);
        cv::Mat out(std::vector<int>{1, 1, c.out}, CV_32F);
        // On rank 3, the last axis is resampled.
        poolArea2d(out, row);
        EXPECT_EQ(valuesOf(out), c.expect) << c.in << " to " << c.out;
        const std::vector<std::vector<int>> in2 = {{1, 1, c.in, 1}, {1, 1, 1, c.in}};
        const std::vector<std::vector<int>> out2 = {{1, 1, c.out, 1}, {1, 1, 1, c.out}};
        // Rank 4 with L on the rows or on the columns must give the same averages.
        for (size_t k = 0; k < 2; ++k) {
            cv::Mat o(out2[k], CV_32F);
            poolArea2d(o, tensorOf(in2[k], v));
            EXPECT_EQ(valuesOf(o), c.expect) << c.in << " to " << c.out << " axis " << k;
        }
        const std::vector<std::vector<int>> in3 = {
            {1, 1, c.in, 1, 1}, {1, 1, 1, c.in, 1}, {1, c.in, 1, 1}};
        const std::vector<std::vector<int>> out3 = {
            {1, 1, c.out, 1, 1}, {1, 1, 1, c.out, 1}, {1, c.out, 1, 1}};
        // poolArea3d is checked on rank 5 with L on depth or on rows, and on rank 4 with L on axis
        // 1.
        for (size_t k = 0; k < 3; ++k) {
            cv::Mat o(out3[k], CV_32F);
            poolArea3d(o, tensorOf(in3[k], v));
            EXPECT_EQ(valuesOf(o), c.expect) << c.in << " to " << c.out << " volume axis " << k;
        }
    }
}

TEST(InterpKernels, AreaOnRankThreeKeepsRowsApart) {
    // Two channels of two rows of 4: each row becomes 2 averages of its own.
    std::vector<float> v(16);
    std::iota(v.begin(), v.end(), 0.0f);
    cv::Mat out(std::vector<int>{2, 2, 2}, CV_32F);
    // Each row, such as 0..3 or 4..7, gives the means of its own pairs, for example 0.5 and 2.5. A
    // window crossing into the next row would change them.
    poolArea2d(out, tensorOf({2, 2, 4}, v));
    EXPECT_EQ(valuesOf(out),
              (std::vector<float>{0.5f, 2.5f, 4.5f, 6.5f, 8.5f, 10.5f, 12.5f, 14.5f}));
}

struct LinearCase {
    const char* what;
    std::vector<float> in;
    int out;
    bool align;
    // A scale of 0 takes the ratio from the extents; otherwise the given scale is used.
    float scale;
    std::vector<float> expect;
};

TEST(InterpKernels, LinearValueTable) {
    // Half-pixel 2 to 4 reads output o at (o + 0.5) * 2 / 4 - 0.5, clamped to the input. So o = 1
    // reads 0.25, giving 4 + 0.25 * 4 = 5, and o = 0 reads -0.25, giving 4. Aligned 3 to 5 reads o
    // * 2 / 4, so o = 1 gives 2 + 0.5 * 4 = 4. A scale of 1 on 4 to 2 reads inputs 0 and 1. A
    // single output gives the first input, and equal extents ignore the scale of 7.
    const LinearCase cases[] = {
        {"aligned 3 to 5", {2, 6, 10}, 5, true, 0, {2, 4, 6, 8, 10}},
        {"half-pixel 2 to 4", {4, 8}, 4, false, 0, {4, 5, 7, 8}},
        {"one output", {3, 5, 7}, 1, false, 0, {3}},
        {"one output aligned", {3, 5, 7}, 1, true, 0, {3}},
        {"same extent", {1, -2, 3}, 3, false, 7, {1, -2, 3}},
        {"scale gives the ratio", {0, 10, 20, 30}, 2, false, 1.0f, {0, 10}},
        {"a tiny scale stays on the last input", {1, 2, 3}, 4, false, 1e-9f, {3, 3, 3, 3}},
    };
    for (const LinearCase& c : cases) {
        const int n = static_cast<int>(c.in.size());
        cv::Mat out(std::vector<int>{1, 1, c.out}, CV_32F);
        resampleLinear1d(out, tensorOf({1, 1, n}, c.in), c.align, c.scale);
        const std::vector<float> got = valuesOf(out);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.expect[i]) << c.what << " [" << i << "]";
    }
}

TEST(InterpKernels, LinearBlendsEveryAxis) {
    // A trilinear ramp v = d + 10 h + 100 w, sampled with aligned corners,
    // is again a ramp: blending is exact on linear data.
    const int di = 2, hi = 3, wi = 2, dout = 3, ho = 5, wo = 3;
    std::vector<float> v;
    for (int d = 0; d < di; ++d)
        for (int h = 0; h < hi; ++h)
            for (int w = 0; w < wi; ++w) v.push_back(static_cast<float>(d + 10 * h + 100 * w));
    cv::Mat out(std::vector<int>{1, 1, dout, ho, wo}, CV_32F);
    // Aligned corners map each output index to half an input step on every axis here (1/2, 2/4,
    // 1/2). So output (d, h, w) reads d/2 + 10 * h/2 + 100 * w/2.
    resampleLinear3d(out, tensorOf({1, 1, di, hi, wi}, v), true, 0, 0, 0);
    const float* o = out.ptr<float>();
    for (int d = 0; d < dout; ++d)
        for (int h = 0; h < ho; ++h)
            for (int w = 0; w < wo; ++w)
                EXPECT_NEAR(*o++, d * 0.5f + 10 * h * 0.5f + 100 * w * 0.5f, 1e-4) << d << h << w;

    cv::Mat img(std::vector<int>{1, 1, 5, 3}, CV_32F);
    resampleLinear2d(img, tensorOf({1, 1, hi, wi}, std::vector<float>(v.begin(), v.begin() + 6)),
                     true, 0, 0);
    // Row 3, column 1 of the 5 x 3 image reads h = 1.5 and w = 0.5, giving 15 + 50.
    EXPECT_NEAR(img.ptr<float>()[3 * 3 + 1], 10 * 1.5f + 50, 1e-4);
}

TEST(InterpKernels, NearestValueTable) {
    struct Case {
        int in, out;
        float scale;
        std::vector<float> expect;  // of the input 0, 1, ..., in - 1
    } cases[] = {
        {3, 6, 5.0f, {0, 0, 1, 1, 2, 2}},               // twice as long: o / 2 whatever the scale
        {4, 10, 2.5f, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},  // step 0.4
        {3, 7, 0, {0, 0, 0, 1, 1, 2, 2}},               // step 3 / 7 from the extents
        {4, 4, 9.0f, {0, 1, 2, 3}},
        {4, 3, 0.1f, {0, 3, 3}},  // a scale that does not fit stays inside
        {3, 4, 1e-9f, {0, 2, 2, 2}},  // ...also when its step is past any index
    };
    // 4 to 10 at scale 2.5 steps 0.4 per output, so output 3 reads floor(1.2) = 1. 3 to 7 without
    // a scale steps 3/7, so output 6 reads floor(18/7) = 2.
    for (const auto& c : cases) {
        std::vector<float> v(static_cast<size_t>(c.in));
        std::iota(v.begin(), v.end(), 0.0f);
        cv::Mat out(std::vector<int>{1, 1, c.out}, CV_32F);
        resampleNearest1d(out, tensorOf({1, 1, c.in}, v), c.scale);
        EXPECT_EQ(valuesOf(out), c.expect) << c.in << " to " << c.out;
    }
    // Every axis of a volume: I = 3 to O = 7 takes input 2 at output 6.
    std::vector<float> v(27);
    std::iota(v.begin(), v.end(), 0.0f);
    cv::Mat out(std::vector<int>{1, 1, 7, 7, 7}, CV_32F);
    // All three axes take the 3-to-7 step from the extents.
    resampleNearest3d(out, tensorOf({1, 1, 3, 3, 3}, v), 0, 0, 0);
    EXPECT_EQ(out.ptr<float>()[out.total() - 1], 26);
    // Output (3, 5, 2) reads floor(9/7), floor(15/7) and floor(6/7), which are 1, 2 and 0. That is
    // the input at (1 * 3 + 2) * 3 + 0 = 15.
    EXPECT_EQ(out.ptr<float>()[(3 * 7 + 5) * 7 + 2], (1 * 3 + 2) * 3 + 0);
}

TEST(InterpKernels, TensorsThatDoNotFitAreReportedAndLeftAlone) {
    const cv::Mat in = tensorOf({1, 2, 3}, {1, 2, 3, 4, 5, 6});
    // Each case pairs the 1 x 2 x 3 input with an output whose rank or extents it cannot fill.
    struct Case {
        const char* what;
        std::vector<int> out;
        std::function<void(cv::Mat&)> run;
    } cases[] = {
        {"area rows differ", {1, 3, 2}, [&](cv::Mat& o) { poolArea2d(o, in); }},
        {"area rank", {1, 2, 2}, [&](cv::Mat& o) { poolArea3d(o, in); }},
        {"linear channels differ",
         {1, 1, 5},
         [&](cv::Mat& o) { resampleLinear1d(o, in, false, 0); }},
        {"nearest rank differs", {1, 2, 3, 1}, [&](cv::Mat& o) { resampleNearest1d(o, in, 0); }},
    };
    for (auto& c : cases) {
        // Outputs start at -7. After the report every element must still be -7, checked by
        // comparing the whole tensor flattened to one row.
        cv::Mat out(c.out, CV_32F, cv::Scalar(-7));
        EXPECT_NE(reportOf([&] { c.run(out); }).find("Error for "), std::string::npos) << c.what;
        EXPECT_EQ(cv::countNonZero(out.reshape(1, 1) != -7), 0) << c.what;
    }
}
