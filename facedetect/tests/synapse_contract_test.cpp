// What the face modules rely on in the Synapse class, held end to end over
// generated packages: one case per promise.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "spotter_test_util.h"
#include "synapsev2/Synapse.h"

using namespace spotter_test;

namespace {

// Loads a generated stage network; fails the test when it cannot.
void Load(Synapse& net, const std::string& name) {
    // An empty vector means the package file was missing or empty, and the assert stops the case
    // before InitModelMem is reached.
    const std::vector<unsigned char> pkg = readBytes(spotter_test::net(name));
    ASSERT_FALSE(pkg.empty()) << name;
    // InitModelMem returns the number of bytes it took. Requiring the full buffer length means the
    // file must hold exactly one package.
    ASSERT_EQ(net.InitModelMem(pkg.data(), pkg.size()), static_cast<int>(pkg.size())) << name;
}

// Because out is a std::map, the names come back sorted by byte-wise string comparison, whatever
// order GetOutput inserts them in.
std::vector<std::string> Names(Synapse& net) {
    std::map<std::string, feature> out;
    EXPECT_EQ(net.GetOutput(out), 0);
    std::vector<std::string> names;
    for (const auto& kv : out) names.push_back(kv.first);
    return names;
}

// n patches of side x side, three channels side by side, every value `v`.
std::vector<float> Patches(int n, int side, float v) {
    // The product is taken in size_t from its first factor. For example, Patches(512, 24, v) holds
    // 512 * 24 * 24 * 3 = 884736 floats without passing through int.
    return std::vector<float>(static_cast<size_t>(n) * side * side * 3, v);
}

// The shapes listed by GetOutputShape are compared in the same sorted-name order that Names
// reports: conv6-2 {1,4}, conv6-3 {1,10}, prob1 {1,2}, rot-angle {1,3}, seg-mask {1,2}. So data[1]
// is the 10-value key point output and data[3] is the 3-value angle output.
void OutputsInByteWiseNameOrder() {
    // The graphs declare their outputs in reverse; the package lists them by name.
    Synapse onet, pnet;
    Load(onet, "onet_am");
    Load(pnet, "pnet");
    std::vector<std::vector<int>> shapes;
    ASSERT_EQ(onet.GetOutputShape(shapes), 0);
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{1, 4}, {1, 10}, {1, 2}, {1, 3}, {1, 2}}));
    const std::vector<float> x = Patches(1, 48, 0.5f);
    // Forward with a float buffer returns the number of images it ran, here 1.
    ASSERT_EQ(onet.Forward(x.data(), 1, 3, 48, 48), 1);
    EXPECT_EQ(Names(onet), (std::vector<std::string>{"conv6-2", "conv6-3", "prob1", "rot-angle", "seg-mask"}));
    std::vector<float*> data;
    // The two-argument GetOutput fills parallel vectors: shapes[k] describes the buffer that
    // data[k] points to.
    ASSERT_EQ(onet.GetOutput(shapes, data), 0);
    EXPECT_EQ(shapes[1], (std::vector<int>{1, 10}));
    EXPECT_FLOAT_EQ(data[1][0], 0.3f);   // the first key point's x
    EXPECT_FLOAT_EQ(data[3][1], 0.25f);  // the angle
    const std::vector<float> y = Patches(1, 12, 0.5f);
    // pnet takes 12 x 12 patches, so the input is one 12 x 12 x 3 patch of 0.5.
    ASSERT_EQ(pnet.Forward(y.data(), 1, 3, 12, 12), 1);
    EXPECT_EQ(Names(pnet), (std::vector<std::string>{"conv4-2", "prob1"}));
}

void FloatForwardTakesInterleavedPixels() {
    Synapse probe;
    Load(probe, "probe3");
    std::vector<float> x(2 * 8 * 8 * 3);
    // Each element holds its own index, so any value placed at the wrong position fails the
    // equality below.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    // The input is two 8 x 8 images with their three channels interleaved per pixel. probe3 gives
    // back an output of the input's size in planes.
    ASSERT_EQ(probe.Forward(x.data(), 2, 3, 8, 8), 2);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_EQ(probe.GetOutput(shapes, data), 0);
    // The output is planar: image b, channel c, pixel p sits at (b*3+c)*64+p, while the input
    // holds it at (b*64+p)*3+c. For b=1, p=5, c=2 that is output 325 against input 209.
    ASSERT_EQ(shapes[0], (std::vector<int>{2, 3, 8, 8}));
    // Pixel p's channel c of image b comes back in plane c.
    for (size_t b = 0; b < 2; ++b)
        for (size_t p = 0; p < 64; ++p)
            for (size_t c = 0; c < 3; ++c) ASSERT_EQ(data[0][(b * 3 + c) * 64 + p], x[(b * 64 + p) * 3 + c]);
}

// The three packages are concatenated into one buffer. Each InitModelMem at offset at must consume
// exactly one package's size, which lets at step to the next package. One net is given the
// remaining length and the other no length at all.
void BackToBackPackagesLoadInTurn() {
    std::vector<unsigned char> all;
    std::vector<size_t> sizes;
    for (const char* n : {"net1.mnn", "net2.mnn", "net3.mnn"}) {
        const std::vector<unsigned char> one = readBytes(folder("bright") + "/" + n);
        sizes.push_back(one.size());
        all.insert(all.end(), one.begin(), one.end());
    }
    // These are the input sides of net1, net2 and net3 in that order, checked against
    // GetInputShape.
    const int sides[] = {12, 24, 48};
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        Synapse sized, unsized;
        // The length passed covers this package and every package after it, yet only sizes[i]
        // bytes may be taken.
        EXPECT_EQ(sized.InitModelMem(all.data() + at, all.size() - at), static_cast<int>(sizes[i]));
        EXPECT_EQ(unsized.InitModelMem(all.data() + at), static_cast<int>(sizes[i]));
        std::vector<int> shape;
        ASSERT_EQ(sized.GetInputShape(shape), 0);
        EXPECT_EQ(shape, (std::vector<int>{1, 3, sides[i], sides[i]}));
        at += sizes[i];
    }
}

// After ReleaseModel returns 0, the net must still run a batch and give outputs.
void ReleaseModelLeavesTheNetUsable() {
    Synapse net;
    Load(net, "rnet");
    EXPECT_EQ(net.ReleaseModel(), 0);
    const std::vector<float> x = Patches(3, 24, 0.9f);
    ASSERT_EQ(net.Forward(x.data(), 3, 3, 24, 24), 3);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_EQ(net.GetOutput(shapes, data), 0);
    // With three patches, output 1 has one row of two values per patch. data[1][1] is the second
    // value of the first row.
    EXPECT_EQ(shapes[1], (std::vector<int>{3, 2}));
    EXPECT_GT(data[1][1], 0.9f);  // bright patches score high
}

void InputReshapeOnAFullyConvolutionalNet() {
    Synapse net;
    Load(net, "pnet");
    // InputReshape takes width then height, so (20, 16) gives the input shape {1, 3, 16, 20}.
    ASSERT_EQ(net.InputReshape(20, 16), 0);
    std::vector<int> shape;
    ASSERT_EQ(net.GetInputShape(shape), 0);
    EXPECT_EQ(shape, (std::vector<int>{1, 3, 16, 20}));
    // 12-pixel windows moved by 2: 5 columns, 3 rows.
    std::vector<std::vector<int>> shapes;
    ASSERT_EQ(net.GetOutputShape(shapes), 0);
    // A 20 x 16 input gives (20-12)/2+1 = 5 columns and (16-12)/2+1 = 3 rows, for both outputs.
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{1, 4, 3, 5}, {1, 2, 3, 5}}));
    const cv::Mat img = squares(20, 16, {cv::Rect(8, 0, 12, 16)});
    // PushImg returns the number of images queued so far. The argument-less Forward then runs the
    // queue.
    ASSERT_EQ(net.PushImg(img.data, 20, 16, COLOR_TYPE_BGR), 1);
    ASSERT_EQ(net.Forward(), 1);
    std::vector<float*> data;
    ASSERT_EQ(net.GetOutput(shapes, data), 0);
    EXPECT_EQ(shapes[1], (std::vector<int>{1, 2, 3, 5}));
}

void BatchesUpTo512() {
    Synapse net;
    Load(net, "rnet");
    // White patches, then black ones.
    std::vector<float> x = Patches(512, 24, 0.99f);
    // All patches are the same size, so the second half of the floats is exactly patches 256 to
    // 511.
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end(), -0.99f);
    ASSERT_EQ(net.Forward(x.data(), 512, 3, 24, 24), 512);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_EQ(net.GetOutput(shapes, data), 0);
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{512, 4}, {512, 2}}));
    // Row r's second value sits at r*2+1. Row 255 is the last white patch and row 256 the first
    // black one.
    EXPECT_GT(data[1][255 * 2 + 1], 0.99f);
    EXPECT_LT(data[1][256 * 2 + 1], 0.01f);
}

void DeviceType1RunsOnTheCpu() {
    Synapse cpu(DEVICE_CPU), gpu(DEVICE_GPU);
    Load(cpu, "onet");
    Load(gpu, "onet");
    std::vector<float> x = Patches(2, 48, 0.7f);
    // 48*48*3/2 = 3456 values of the first patch become -0.5, so the two images in the batch
    // differ.
    std::fill(x.begin(), x.begin() + 48 * 48 * 3 / 2, -0.5f);
    ASSERT_EQ(cpu.Forward(x.data(), 2, 3, 48, 48), 2);
    ASSERT_EQ(gpu.Forward(x.data(), 2, 3, 48, 48), 2);
    std::vector<std::vector<int>> cs, gs;
    std::vector<float*> cd, gd;
    ASSERT_EQ(cpu.GetOutput(cs, cd), 0);
    ASSERT_EQ(gpu.GetOutput(gs, gd), 0);
    ASSERT_EQ(cs, gs);
    for (size_t k = 0; k < cs.size(); ++k)
        for (int i = 0; i < cs[k][0] * cs[k][1]; ++i) EXPECT_NEAR(cd[k][i], gd[k][i], 1e-5) << k << " " << i;
}

void PushImgFitsGreyBgrBgraToTheNet() {
    Synapse colour, grey;
    Load(colour, "probe3");
    Load(grey, "probe1");
    cv::Mat g(8, 8, CV_8UC1), bgra(8, 8, CV_8UC4);
    for (int i = 0; i < 64; ++i) {
        // The grey values are 0, 3, ..., 189. The BGRA pixels vary in blue and red, while alpha is
        // fixed at 7.
        g.data[i] = static_cast<unsigned char>(3 * i);
        bgra.at<cv::Vec4b>(i / 8, i % 8) = cv::Vec4b(static_cast<unsigned char>(i), 100, static_cast<unsigned char>(200 - i), 7);
    }
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    // Grey into a colour net: three equal channels.
    ASSERT_EQ(colour.PushImg(g.data, 8, 8, COLOR_TYPE_GRAY), 1);
    ASSERT_EQ(colour.PushImg(bgr.data, 8, 8, COLOR_TYPE_BGR), 2);
    ASSERT_EQ(colour.Forward(), 2);
    ASSERT_EQ(colour.GetOutput(shapes, data), 0);
    for (int p = 0; p < 64; ++p) {
        // The grey image 0 fills planes 0 to 2 with the same value, and BGR image 1 fills planes 3
        // to 5 in B, G, R order.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(data[0][c * 64 + p], g.data[p]);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(data[0][(3 + c) * 64 + p], bgr.data[p * 3 + c]);
    }
    // Four channels into a grey net: the grey of the pixel.
    cv::Mat want;
    // The expected grey comes from OpenCV's BGRA-to-grey conversion. The 1.0 tolerance allows the
    // net's own conversion to round differently.
    cv::cvtColor(bgra, want, cv::COLOR_BGRA2GRAY);
    ASSERT_EQ(grey.PushImg(bgra.data, 8, 8, COLOR_TYPE_BGRA), 1);
    ASSERT_EQ(grey.Forward(), 1);
    ASSERT_EQ(grey.GetOutput(shapes, data), 0);
    for (int p = 0; p < 64; ++p) ASSERT_NEAR(data[0][p], want.data[p], 1.0);
}

void OutputsStayValidUntilTheNextForward() {
    Synapse net, other;
    Load(net, "rnet");
    Load(other, "rnet");
    const std::vector<float> white = Patches(1, 24, 0.99f), black = Patches(1, 24, -0.99f);
    std::vector<std::vector<int>> shapes, otherShapes;
    std::vector<float*> first, again, elsewhere;
    // What the net answers for the white patch, from a net of its own.
    ASSERT_EQ(other.Forward(white.data(), 1, 3, 24, 24), 1);
    ASSERT_EQ(other.GetOutput(otherShapes, elsewhere), 0);
    std::vector<std::vector<float>> expected;
    for (size_t k = 0; k < otherShapes.size(); ++k) {
        int count = 1;
        for (int d : otherShapes[k]) count *= d;
        // count is the product of every dimension. The values are copied out because other's
        // buffers change on its next Forward.
        expected.emplace_back(elsewhere[k], elsewhere[k] + count);
    }
    ASSERT_GT(expected.at(1).at(1), 0.99f);

    ASSERT_EQ(net.Forward(white.data(), 1, 3, 24, 24), 1);
    ASSERT_EQ(net.GetOutput(shapes, first), 0);
    ASSERT_EQ(shapes, otherShapes);
    // Another net's run and a second fetch leave the first run's buffers
    // as they were.
    ASSERT_EQ(other.Forward(black.data(), 1, 3, 24, 24), 1);
    ASSERT_EQ(other.GetOutput(otherShapes, elsewhere), 0);
    EXPECT_LT(elsewhere[1][1], 0.01f);
    ASSERT_EQ(net.GetOutput(shapes, again), 0);
    // A second GetOutput with no Forward in between returns the same pointers as the first.
    EXPECT_EQ(again, first);
    for (size_t k = 0; k < shapes.size(); ++k)
        for (size_t i = 0; i < expected[k].size(); ++i) EXPECT_EQ(first[k][i], expected[k][i]) << k << " " << i;

    // Only net's own next Forward replaces what its buffers hold.
    ASSERT_EQ(net.Forward(black.data(), 1, 3, 24, 24), 1);
    ASSERT_EQ(net.GetOutput(shapes, again), 0);
    EXPECT_LT(again[1][1], 0.01f);
}

void FailedRunLeavesNoOutputs() {
    Synapse net;
    Load(net, "rnet");
    const std::vector<float> x = Patches(1, 24, 0.99f);
    ASSERT_EQ(net.Forward(x.data(), 1, 3, 24, 24), 1);
    const long before = synapse_seam::ForwardCount();
    // While this hook returns false, Forward must fail with -1. ForwardCount must still rise by
    // exactly one across that call.
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    EXPECT_EQ(net.Forward(x.data(), 1, 3, 24, 24), -1);
    // The hook is cleared right after the failing call so that it cannot affect later Forward
    // calls or other cases.
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(synapse_seam::ForwardCount() - before, 1);
    // Not the earlier run's outputs.
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    // After a failed run, GetOutput answers negative instead of handing back the previous run's
    // buffers.
    EXPECT_LT(net.GetOutput(shapes, data), 0);
    ASSERT_EQ(net.Forward(x.data(), 1, 3, 24, 24), 1);
    EXPECT_EQ(net.GetOutput(shapes, data), 0);
}

// name labels the instance and check is the case's function.
struct ContractCase {
    const char* name;
    void (*check)();
};

// PrintTo lets gtest print a parameter as its case name instead of its raw bytes.
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

class SynapseContract : public testing::TestWithParam<ContractCase> {};

// Each instance runs only the check function carried by its parameter.
TEST_P(SynapseContract, Holds) { GetParam().check(); }

// CaseName<ContractCase> is passed as the name generator for the instances.
INSTANTIATE_TEST_SUITE_P(
    FaceModules, SynapseContract,
    testing::Values(ContractCase{"OutputsInByteWiseNameOrder", OutputsInByteWiseNameOrder},
                    ContractCase{"FloatForwardTakesInterleavedPixels", FloatForwardTakesInterleavedPixels},
                    ContractCase{"BackToBackPackagesLoadInTurn", BackToBackPackagesLoadInTurn},
                    ContractCase{"ReleaseModelLeavesTheNetUsable", ReleaseModelLeavesTheNetUsable},
                    ContractCase{"InputReshapeOnAFullyConvolutionalNet", InputReshapeOnAFullyConvolutionalNet},
                    ContractCase{"BatchesUpTo512", BatchesUpTo512},
                    ContractCase{"DeviceType1RunsOnTheCpu", DeviceType1RunsOnTheCpu},
                    ContractCase{"PushImgFitsGreyBgrBgraToTheNet", PushImgFitsGreyBgrBgraToTheNet},
                    ContractCase{"OutputsStayValidUntilTheNextForward", OutputsStayValidUntilTheNextForward},
                    ContractCase{"FailedRunLeavesNoOutputs", FailedRunLeavesNoOutputs}),
    CaseName<ContractCase>);

}  // namespace
