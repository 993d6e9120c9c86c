// The Synapse class hands every operation to the inference core.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "synapsev2/Synapse.h"
#include "test_models.h"

using namespace synapse_test;

TEST(Synapse, LoadsFilesAndBackToBackPackages) {
    Synapse fromFile;
    // The file form answers 0, and after ReleaseModel a missing path gives a non-zero result.
    EXPECT_EQ(fromFile.InitModelFile(modelFile("chain", ".syn").c_str()), 0);
    EXPECT_EQ(fromFile.ReleaseModel(), 0);
    EXPECT_NE(fromFile.InitModelFile("/nonexistent.syn"), 0);

    const std::vector<unsigned char> a = readBytes(modelFile("hs", ".syn"));
    const std::vector<unsigned char> b = readBytes(modelFile("identity3", ".syn"));
    std::vector<unsigned char> both(a);
    both.insert(both.end(), b.begin(), b.end());
    // second has two threads and two ids, so its ids reach the core.
    Synapse first, second(DEVICE_CPU, 2, {0, 1});
    const int n = first.InitModelMem(both.data());
    // The unsized form returns the first package's length, which is where the second package
    // starts.
    ASSERT_EQ(n, static_cast<int>(a.size()));
    EXPECT_EQ(second.InitModelMem(both.data() + n), static_cast<int>(b.size()));
    std::vector<int> shape;
    EXPECT_EQ(second.GetInputShape(shape), 0);
    // identity3 takes one 4 x 6 image with 3 channels.
    EXPECT_EQ(shape, (std::vector<int>{1, 3, 4, 6}));

    // The sized form: exactly the bytes of both packages load in turn; a
    // package cut short is refused without reading past the cut.
    Synapse sized;
    // Given the bytes of both packages, the sized form still returns only the first package's
    // length.
    EXPECT_EQ(sized.InitModelMem(both.data(), both.size()), n);
    EXPECT_EQ(sized.InitModelMem(both.data() + n, both.size() - n), static_cast<int>(b.size()));
    const std::vector<unsigned char> cut(b.begin(), b.end() - 1);
    // One byte short is enough for a refusal.
    EXPECT_EQ(sized.InitModelMem(cut.data(), cut.size()), -1);
}

// A test can make runs fail and count them, even inside objects it cannot
// reach; without a hook every run goes through.
TEST(Synapse, ForwardSeamFailsAndCountsRuns) {
    Synapse net;
    const std::vector<unsigned char> pkg = readBytes(modelFile("identity3", ".syn"));
    ASSERT_GT(net.InitModelMem(pkg.data(), pkg.size()), 0);
    const std::vector<unsigned char> img(4 * 6 * 3, 5);
    // Measured as a difference, since other tests in the process also run Forward.
    const long before = synapse_seam::ForwardCount();
    const Synapse* seen = nullptr;
    synapse_seam::SetForwardHook([&](const Synapse& s) {
        seen = &s;
        return false;
    });
    ASSERT_EQ(net.PushImg(img.data(), 6, 4, COLOR_TYPE_BGR), 1);
    EXPECT_EQ(net.Forward(), -1);
    std::vector<float> x(4 * 6 * 3, 1.0f);
    EXPECT_EQ(net.Forward(x.data(), 1, 3, 4, 6), -1);
    EXPECT_EQ(seen, &net);
    // nullptr becomes an empty function, which removes the hook.
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(net.Forward(x.data(), 1, 3, 4, 6), 1);
    // Three runs: the two refused by the hook and the one that went through.
    EXPECT_EQ(synapse_seam::ForwardCount() - before, 3);
}

TEST(Synapse, ShapesBatchReshapeAndReset) {
    Synapse net(DEVICE_CPU, 2);
    ASSERT_GT(net.InitModelMem(readBytes(modelFile("identity3", ".syn")).data()), 0);
    std::vector<std::vector<int>> shapes;
    ASSERT_EQ(net.GetOutputShape(shapes), 0);
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{1, 3, 4, 6}}));
    EXPECT_EQ(net.InputReshape(8, 2), 0);
    EXPECT_EQ(net.BatchSet(2), 0);
    EXPECT_LT(net.BatchSet(-1), 0);
    std::vector<int> shape;
    ASSERT_EQ(net.GetInputShape(shape), 0);
    // The reshape sets h 2 and w 8, the accepted batch sets n 2, and the refused negative batch
    // leaves 2.
    EXPECT_EQ(shape, (std::vector<int>{2, 3, 2, 8}));
    ASSERT_EQ(net.GetOutputShape(shapes), 0);
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{2, 3, 2, 8}}));

    const std::vector<unsigned char> img(5 * 5 * 3, 9);
    EXPECT_EQ(net.PushImg(img.data(), 5, 5, COLOR_TYPE_BGR), 1);
    EXPECT_EQ(net.NetReset(0), 0);
    // Levels go up to 2, so 3 is refused.
    EXPECT_EQ(net.NetReset(3), -1);
    EXPECT_EQ(net.PushImg(img.data(), 5, 5, COLOR_TYPE_RGB), 1);
    // A gray image queues like the others; after the reset, the queue counts from 1 again.
    EXPECT_EQ(net.PushImg(img.data(), 5, 5, COLOR_TYPE_GRAY), 2);
    EXPECT_EQ(net.Forward(), 2);
    std::map<std::string, feature> out;
    ASSERT_EQ(net.GetOutput(out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out["out"].shape, (std::vector<int>{2, 3, 2, 8}));
    // The identity network hands back the pixel value 9.
    EXPECT_FLOAT_EQ(out["out"].data[0], 9);
    // The previous run emptied the queue, so this one runs no image.
    EXPECT_EQ(net.Forward(), 0);
}

TEST(Synapse, FloatForwardAndBothOutputForms) {
    Synapse net(DEVICE_CPU, 4);
    ASSERT_GT(net.InitModelFile(modelFile("chain", ".syn").c_str()), -1);
    const vqtool::NpyArray x = npy("chain", ".input.npy");
    const std::vector<float> nhwc = vqtool::channelsInterleaved(x);
    // The float form takes the channel values of each pixel side by side: two 4 x 4 images of 3
    // channels.
    ASSERT_EQ(net.Forward(nhwc.data(), 2, 3, 4, 4), 2);

    std::map<std::string, feature> byName;
    ASSERT_EQ(net.GetOutput(byName), 0);
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    ASSERT_EQ(net.GetOutput(shapes, data), 0);
    ASSERT_EQ(byName.size(), 2u);
    ASSERT_EQ(data.size(), 2u);
    size_t i = 0;
    for (const auto& kv : byName) {
        // The map's order is the output order, and both forms share the floats.
        EXPECT_EQ(kv.second.data, data[i]);
        EXPECT_EQ(kv.second.shape, shapes[i]);
        const vqtool::NpyArray ref = npy("chain", ".ref." + kv.first + ".npy");
        EXPECT_EQ(kv.second.shape, ref.shape);
        for (size_t k = 0; k < ref.data.size(); ++k) ASSERT_NEAR(kv.second.data[k], ref.data[k], 1e-5) << kv.first;
        ++i;
    }
}

TEST(Synapse, RefusalsComeBackAsResults) {
    Synapse net;
    const unsigned char px[16] = {};
    // With no model loaded, the image is refused and nothing is queued.
    EXPECT_EQ(net.PushImg(px, 1, 1, COLOR_TYPE_BGR), 0);
    EXPECT_EQ(net.Forward(), -1);
    std::map<std::string, feature> out;
    // The failed Forward leaves no outputs to hand out.
    EXPECT_LT(net.GetOutput(out), 0);
    std::vector<int> shape;
    EXPECT_LT(net.GetInputShape(shape), 0);
    // Sixteen zero bytes hold no package.
    EXPECT_LT(net.InitModelMem(px), 0);
}

TEST(Synapse, SchedAffinityPinsTheCallingThread) {
    // Runs on its own thread, so the pinning leaves the test's thread unpinned.
    std::thread t([] {
        EXPECT_EQ(SetSchedAffinity({0}), 0);
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(0, &set));
        // A negative id and an empty list are both refused.
        EXPECT_EQ(SetSchedAffinity({-1}), -1);
        EXPECT_EQ(SetSchedAffinity({}), -1);
    });
    t.join();
}
