// What the action-liveness library relies on from the Synapse class, shown
// on its own generated packages: chained blobs, 0-thread objects, the push
// result, output lifetime and crops of any size.
#include <cmath>
#include <cstring>

#include "gesture_test_util.h"

using namespace gesture_test;

namespace {

// Builds one object per blob of a package, walking by InitModelMem's result.
std::vector<std::unique_ptr<Synapse>> chain(const std::vector<unsigned char>& package, bool sized) {
    std::vector<std::unique_ptr<Synapse>> nets;
    size_t at = 0;
    while (at < package.size()) {
        auto net = std::make_unique<Synapse>(DEVICE_TYPE_CPU, 0, std::vector<int>{});
        const int n = sized ? net->InitModelMem(package.data() + at, package.size() - at)
                            : net->InitModelMem(package.data() + at);
        if (n <= 0) break;
        EXPECT_EQ(net->BatchSet(1), 0);
        at += static_cast<size_t>(n);
        nets.push_back(std::move(net));
    }
    EXPECT_EQ(at, package.size());
    return nets;
}

cv::Mat uniform(int rows, int cols, const cv::Scalar& bgr) { return cv::Mat(rows, cols, CV_8UC3, bgr); }

// One run: reset, push, forward, outputs.
bool run(Synapse& net, const cv::Mat& image, std::vector<std::vector<int>>& shapes, std::vector<float*>& data) {
    return net.NetReset(0) == 0 && net.PushImg(image.data, image.cols, image.rows, COLOR_TYPE_BGR) != 0 &&
           net.Forward() >= 0 && net.GetOutput(shapes, data) >= 0;
}

}  // namespace

// Each InitModelMem result is its blob's length, in both forms; the nets
// built with 0 threads run after the package buffer is wiped and freed.
TEST(GestureSynapse, BlobsChainAndOutliveTheirBuffer) {
    const std::vector<size_t> lengths = blobLengths("attack119.bin");
    ASSERT_EQ(lengths.size(), 10u);
    std::vector<std::unique_ptr<Synapse>> nets;
    {
        std::vector<unsigned char> package = readBytes(modelPath("attack119.bin"));
        EXPECT_EQ(chain(package, false).size(), 10u);
        nets = chain(package, true);
        std::memset(package.data(), 0, package.size());
    }
    ASSERT_EQ(nets.size(), 10u);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_TRUE(run(*nets[0], uniform(56, 56, cv::Scalar::all(204)), shapes, data));
    EXPECT_NEAR(data[0][1], 0.8, 1e-4);  // the eye net: value 1 is the brightness
}

TEST(GestureSynapse, PushAnswersZeroOnFailure) {
    Synapse empty(DEVICE_TYPE_CPU, 0, {});
    const cv::Mat img = uniform(8, 8, cv::Scalar::all(1));
    EXPECT_EQ(empty.PushImg(img.data, 8, 8, COLOR_TYPE_BGR), 0);  // no network
    const std::vector<unsigned char> package = readBytes(modelPath("attack0.bin"));
    Synapse eye(DEVICE_TYPE_CPU, 0, {});
    ASSERT_GT(eye.InitModelMem(package.data(), package.size()), 0);
    EXPECT_EQ(eye.PushImg(img.data, 0, 8, COLOR_TYPE_BGR), 0);
    EXPECT_EQ(eye.PushImg(nullptr, 8, 8, COLOR_TYPE_BGR), 0);
    EXPECT_NE(eye.PushImg(img.data, 8, 8, COLOR_TYPE_BGR), 0);
    // NetReset(0) drops what was queued: the next run is of one image.
    EXPECT_EQ(eye.NetReset(0), 0);
    EXPECT_EQ(eye.PushImg(img.data, 8, 8, COLOR_TYPE_BGR), 1);
    EXPECT_EQ(eye.Forward(), 1);
}

// The floats handed out stay the object's and keep their values until the
// next run, whatever is queued meanwhile.
TEST(GestureSynapse, OutputsLiveUntilTheNextRun) {
    const std::vector<unsigned char> package = readBytes(modelPath("attack0.bin"));
    Synapse eye(DEVICE_TYPE_CPU, 0, {});
    ASSERT_GT(eye.InitModelMem(package.data(), package.size()), 0);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_TRUE(run(eye, uniform(56, 56, cv::Scalar::all(51)), shapes, data));
    EXPECT_EQ(shapes[0], (std::vector<int>{1, 2}));
    const float* first = data[0];
    EXPECT_NEAR(first[1], 0.2, 1e-4);
    std::vector<std::vector<int>> againShapes;
    std::vector<float*> again;
    ASSERT_EQ(eye.GetOutput(againShapes, again), 0);
    EXPECT_EQ(again[0], first);
    const cv::Mat bright = uniform(56, 56, cv::Scalar::all(204));
    ASSERT_EQ(eye.NetReset(0), 0);
    ASSERT_NE(eye.PushImg(bright.data, 56, 56, COLOR_TYPE_BGR), 0);
    EXPECT_NEAR(first[1], 0.2, 1e-4);
    ASSERT_GE(eye.Forward(), 0);
    ASSERT_EQ(eye.GetOutput(shapes, data), 0);
    EXPECT_NEAR(data[0][1], 0.8, 1e-4);
}

// Face crops reach the feature net at their own size; the net fits them to
// its input, so one colour gives one feature at any size.
TEST(GestureSynapse, FeatureNetTakesCropsOfAnySize) {
    const std::vector<unsigned char> package = readBytes(modelPath("attack119.bin"));
    const std::vector<size_t> lengths = blobLengths("attack119.bin");
    Synapse feature(DEVICE_TYPE_CPU, 0, {});
    const size_t at = lengths[0] + lengths[1];
    ASSERT_EQ(feature.InitModelMem(package.data() + at, package.size() - at), static_cast<int>(lengths[2]));
    std::vector<float> reference;
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 23), cv::Size(260, 300), cv::Size(640, 33)}) {
        std::vector<std::vector<int>> shapes;
        std::vector<float*> data;
        ASSERT_TRUE(run(feature, uniform(size.height, size.width, cv::Scalar(180, 215, 250)), shapes, data));
        ASSERT_GE(shapes[0].size(), 2u);
        ASSERT_EQ(shapes[0][1], 128);
        std::vector<float> f(data[0], data[0] + 128);
        double norm = 0.0;
        for (float v : f) norm += double(v) * v;
        EXPECT_NEAR(norm, 1.0, 1e-4) << size;
        if (reference.empty()) reference = f;
        for (size_t i = 0; i < f.size(); ++i) ASSERT_NEAR(f[i], reference[i], 1e-4) << size;
    }
}
