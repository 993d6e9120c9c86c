// The stage network wrapper: loading, the float input it builds, channel
// conversions, refusals that leave the network alone, and failed runs.
#include <gtest/gtest.h>

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "caffe_net.h"
#include "spotter_test_util.h"
#include "synapsev2/Synapse.h"

using namespace vqSpotter;
using namespace spotter_test;

namespace {

// Maps a byte to the network's input scale by subtracting 127.5 and multiplying by 0.0078125, so 0
// becomes -0.99609375 and 255 becomes 0.99609375.
float Normalised(int v) { return (static_cast<float>(v) - 127.5f) * 0.0078125f; }

// Returns the message of a std::runtime_error thrown by f, or an empty string when f returns
// normally; other exception types leave the test.
std::string ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Runs all patches as one batch.
TYPE_RET_DET_DL RunAll(CaffeNet& net, const std::vector<cv::Mat>& patches, bool fixed, std::vector<NetBlob>& out) {
    // A batch one larger than the patch count makes the first Next cover every patch in one range;
    // two patches with batch 3 give the range 0 to 2.
    BatchCursor cursor(patches, static_cast<int>(patches.size()) + 1);
    cursor.Next();
    return net.Forward(cursor, fixed, out);
}

TEST(SpotterCaffeNet, LoadsFilesAndPackagesOfTheirExactLength) {
    // Both a missing file and a negative batch argument surface as runtime_error messages from the
    // constructor.
    EXPECT_EQ(ThrownBy([] { CaffeNet("/nonexistent/net1.mnn", 0, -1); }), "err loadmodel");
    EXPECT_EQ(ThrownBy([] { CaffeNet(net("rnet"), -3, -1); }), "err BatchSet");
    CaffeNet fromFile(net("rnet"), 0, -1);
    EXPECT_EQ(fromFile.channels(), 3);
    EXPECT_EQ(fromFile.width(), 24);
    EXPECT_EQ(fromFile.height(), 24);
    // cur_width stays 0 until a Forward run, after which it holds the width of the last input
    // built.
    EXPECT_EQ(fromFile.cur_width(), 0);

    NetSource source;
    source.package = readBytes(net("onet"));
    CaffeNet fromMemory(source, 0, 0);  // device 0: the second device type
    EXPECT_EQ(fromMemory.width(), 48);
    // A record slot longer than its package is a malformed record.
    source.package.push_back(0);
    EXPECT_EQ(ThrownBy([&] { CaffeNet(source, 0, -1); }), "err loadmodel");
}

TEST(SpotterCaffeNet, BuildsNormalisedInterleavedInput) {
    CaffeNet probe(net("probe3"), 0, -1);
    cv::Mat patch(8, 8, CV_8UC3);
    // Each byte holds its own index, so every pixel and channel is distinct; pixel (0,1) channel 2
    // holds 5.
    for (int i = 0; i < 8 * 8 * 3; ++i) patch.data[i] = static_cast<unsigned char>(i);
    const cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(200));
    std::vector<NetBlob> out;
    ASSERT_EQ(RunAll(probe, {patch, grey}, true, out), DET_DL_OK);
    ASSERT_EQ(out.size(), 1u);
    // Output shape is batch, channels, rows, columns: two patches of three 8x8 planes.
    ASSERT_EQ(out[0].shape, (std::vector<int>{2, 3, 8, 8}));
    EXPECT_EQ(probe.cur_width(), 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) {
                // Value reads the planar output at (patch, channel, row, column); it must equal
                // the interleaved byte at (row, column, channel) after normalising.
                ASSERT_FLOAT_EQ(CaffeNet::Value(out[0], 0, c, y, x), Normalised(patch.at<cv::Vec3b>(y, x)[c]));
                // A grey patch feeds a colour network as three equal channels.
                ASSERT_FLOAT_EQ(CaffeNet::Value(out[0], 1, c, y, x), Normalised(200));
            }
}

TEST(SpotterCaffeNet, ConvertsFourChannelsToGrey) {
    CaffeNet probe(net("probe1"), 0, -1);
    cv::Mat bgra(8, 8, CV_8UC4);
    // Distinct B, G and R per pixel with alpha 9; the expected grey comes from OpenCV's own
    // conversion, so the wrapper must agree with it exactly.
    for (int i = 0; i < 64; ++i) bgra.at<cv::Vec4b>(i / 8, i % 8) = cv::Vec4b(i * 4, 255 - i, i, 9);
    cv::Mat want;
    cv::cvtColor(bgra, want, cv::COLOR_BGRA2GRAY);
    std::vector<NetBlob> out;
    ASSERT_EQ(RunAll(probe, {bgra}, true, out), DET_DL_OK);
    for (int i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(CaffeNet::Value(out[0], 0, 0, i / 8, i % 8), Normalised(want.data[i]));
}

TEST(SpotterCaffeNet, UnfixedRunsTakeTheFirstPatchSize) {
    CaffeNet pnet(net("pnet"), 0, -1);
    const cv::Mat wide(16, 20, CV_8UC3, cv::Scalar::all(255)), small(12, 12, CV_8UC3, cv::Scalar::all(0));
    std::vector<NetBlob> out;
    ASSERT_EQ(RunAll(pnet, {wide, small}, false, out), DET_DL_OK);
    EXPECT_EQ(pnet.cur_width(), 20);
    EXPECT_EQ(pnet.cur_height(), 16);
    ASSERT_EQ(out.size(), 2u);
    // A 2x3x5 map per patch follows from the 20x16 first patch; the 12x12 second patch is resized
    // up to that size.
    EXPECT_EQ(out[1].shape, (std::vector<int>{2, 2, 3, 5}));
    EXPECT_GT(CaffeNet::Value(out[1], 0, 1, 2, 4), 0.99f);  // white: a face
    EXPECT_LT(CaffeNet::Value(out[1], 1, 1, 0, 0), 0.01f);  // black, resized up: none
    // Fixed runs go back to the network's own size.
    ASSERT_EQ(RunAll(pnet, {wide}, true, out), DET_DL_OK);
    // At the fixed input size the second output holds one cell per patch.
    EXPECT_EQ(out[1].shape, (std::vector<int>{1, 2, 1, 1}));
}

// Inputs the wrapper refuses never reach the network.
TEST(SpotterCaffeNet, RefusalsDoNotRunTheNetwork) {
    CaffeNet probe(net("probe3"), 0, -1);
    struct Case {
        const char* name;
        cv::Mat patch;
        TYPE_RET_DET_DL want;
    };
    const Case cases[] = {
        {"two channels", cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(1)), DET_DL_ERR_CHANNELS},
        {"16-bit", cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)), DET_DL_ERR_DEPTH},
        {"float", cv::Mat(8, 8, CV_32FC1, cv::Scalar::all(1)), DET_DL_ERR_DEPTH},
    };
    for (const Case& c : cases) {
        // ForwardCount tallies network runs, so an unchanged count proves the refused batch never
        // ran.
        const long before = synapse_seam::ForwardCount();
        // Three blobs are seeded so the emptiness check shows a refusal clears out.
        std::vector<NetBlob> out(3);
        // The first patch is acceptable; the whole batch is still refused because of the second.
        EXPECT_EQ(RunAll(probe, {cv::Mat(8, 8, CV_8UC3), c.patch}, true, out), c.want) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_EQ(synapse_seam::ForwardCount(), before) << c.name;
    }
    // An empty range answers at once.
    const long before = synapse_seam::ForwardCount();
    std::vector<cv::Mat> none;
    // Next is not called, so the cursor's range is empty.
    BatchCursor cursor(none, 4);
    std::vector<NetBlob> out(2);
    EXPECT_EQ(probe.Forward(cursor, true, out), DET_DL_OK);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(synapse_seam::ForwardCount(), before);
}

TEST(SpotterCaffeNet, FailedRunIsNotDecodedFromTheLastOne) {
    CaffeNet rnet(net("rnet"), 0, -1);
    const cv::Mat white(24, 24, CV_8UC3, cv::Scalar::all(255));
    std::vector<NetBlob> out;
    ASSERT_EQ(RunAll(rnet, {white}, true, out), DET_DL_OK);
    ASSERT_EQ(out.size(), 2u);
    // The hook makes every network run report failure until it is reset two lines below.
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    const TYPE_RET_DET_DL r = RunAll(rnet, {white}, true, out);
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(r, DET_DL_ERR_OUTPUT_MISSING);
    // out held two blobs from the successful run; the failed run must clear them.
    EXPECT_TRUE(out.empty());
}

TEST(SpotterCaffeNet, ValueAndDimReadFourAndTwoDimensions) {
    const float v[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    // four is 2x3x2x2 over the 24 values, two is 4x6, none has a shape but no data, flat has data
    // but no dimensions.
    const NetBlob four{{2, 3, 2, 2}, v}, two{{4, 6}, v}, none{{2, 2}, nullptr}, flat{{}, v};
    // Index 1*12 + 2*4 + 1*2 + 0 = 22.
    EXPECT_FLOAT_EQ(CaffeNet::Value(four, 1, 2, 1, 0), 22);
    // A two-dimensional output uses its first two indices: row 2 of width 6, column 5, gives 17.
    EXPECT_FLOAT_EQ(CaffeNet::Value(two, 2, 5, 0, 0), 17);
    // Missing data or an empty shape reads as -1.
    EXPECT_FLOAT_EQ(CaffeNet::Value(none, 0, 0, 0, 0), -1);
    EXPECT_FLOAT_EQ(CaffeNet::Value(flat, 0, 0, 0, 0), -1);
    EXPECT_EQ(CaffeNet::Dim(four, 1), 3);
    // An index past the last dimension gives -1.
    EXPECT_EQ(CaffeNet::Dim(four, 4), -1);
    EXPECT_EQ(CaffeNet::Dim(none, 0), -1);
    // Values per patch: only outputs that hold the batch count.
    EXPECT_EQ(PerPatch(two, 4), 6);
    EXPECT_EQ(PerPatch(two, 5), -1);
    // For the four-dimensional output the answer is its second dimension, 3; a three-dimensional
    // shape gives -1.
    EXPECT_EQ(PerPatch(four, 2), 3);
    EXPECT_EQ(PerPatch(NetBlob{{2, 3, 4}, v}, 2), -1);
}

}  // namespace
