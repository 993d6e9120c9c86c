// The C interface's handle lifecycle and its refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <opencv2/dnn.hpp>

#include "synapse_handle.h"
#include "test_models.h"

using namespace synapse_test;

namespace {

// Holds both captured streams of one call, so a test can look for a message on standard error
// while standard output is kept apart.
struct Said {
    std::string out, err;
};

// What a call prints on standard output and standard error.
Said capture(const std::function<void()>& call) {
    // Capture starts before the call and is read only after it returns, so every message the call
    // prints lands in the result.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    // Flushing before the captured text is read makes sure output still held in the stdio buffers
    // is part of it.
    std::fflush(stdout);
    std::fflush(stderr);
    Said s;
    s.out = testing::internal::GetCapturedStdout();
    s.err = testing::internal::GetCapturedStderr();
    return s;
}

}  // namespace

// Each case creates a handle with a thread count and an optional id array, then checks the count
// and ids the handle keeps and how many warnings were printed. Counts of 0 or -3 both become 1.
// Ids {0, -1} are kept as given, but one warning is printed.
TEST(SynapseCreate, ThreadCountAndCpuIds) {
    struct Case {
        int threads;
        std::vector<int> ids;
        bool passIds;
        int wantThreads;
        std::vector<int> wantIds;
        int warnings;
    } cases[] = {
        {0, {}, false, 1, {}, 0},
        {-3, {}, false, 1, {}, 0},
        {2, {0, -1}, true, 2, {0, -1}, 1},
        // A count below 1 names no ids, whatever the pointer holds.
        {0, {5}, true, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SynapseHandle* h = nullptr;
        // When passIds is false the id pointer is null, so the handle must cope with a missing
        // array.
        const Said s = capture([&] { synapse_crate_handle(&h, 0, c.threads, c.passIds ? c.ids.data() : nullptr); });
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->threadNum, c.wantThreads);
        EXPECT_EQ(h->cpuIds, c.wantIds);
        size_t warnings = 0;
        // Counts every occurrence of the warning text. Each search resumes one character past the
        // last match, so a match is never counted twice.
        for (size_t p = 0; (p = s.err.find("Input err!!!", p)) != std::string::npos; ++p) ++warnings;
        EXPECT_EQ(warnings, static_cast<size_t>(c.warnings));
        // Every handle made in the loop is freed before the next case.
        synapse_delete_handle(h);
    }
}

// Each case gives the return value expected from a handle with no network and a substring of its
// standard error. An empty message checks only the return value, because find("") always succeeds.
TEST(SynapseInterface, RefusesCallsWithoutANetwork) {
    Handle fresh;
    const unsigned char px[12] = {};
    float data[3] = {};
    // count starts at 7 so the test can later show that the refused output calls left it
    // unwritten.
    int shape[4], count = 7, dims[4], shapes[16];
    float* out[4];
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        const char* message;
    } cases[] = {
        {"push", [&] { return synapse_push_img(fresh.h, px, 2, 2, 2); }, 0, "Initialization is needed!@"},
        {"push roi", [&] { return synapse_push_img_roi(fresh.h, px, 2, 2, 2, 0, 0, 1, 1); }, 0,
         "Initialization is needed!@"},
        {"forward", [&] { return synapse_forward(fresh.h); }, -1, "Initialization is needed!@"},
        {"forward floats", [&] { return synapse_forward_roi(fresh.h, data, 1, 3, 1, 1); }, -1,
         "Initialization is needed!@"},
        {"input shape", [&] { return synapse_get_input_shape(fresh.h, shape); }, -1, "Initialization is needed!@"},
        {"reshape", [&] { return synapse_set_input_shape(fresh.h, 4, 4); }, -1, "Initialization is needed!@"},
        {"batch", [&] { return synapse_set_batchsize(fresh.h, 2); }, -1, "Initialization is needed!@"},
        {"negative batch", [&] { return synapse_set_batchsize(fresh.h, -1); }, -1,
         "batchSet input parameter value can not be lower than 0!\n@"},
        {"reset 3", [&] { return synapse_reset(fresh.h, 3); }, -1, "reset level can only be 0 or 1 or 2!\n@"},
        {"reset -1", [&] { return synapse_reset(fresh.h, -1); }, -1, "reset level can only be 0 or 1 or 2!\n@"},
        {"outputs", [&] { return synapse_get_output(fresh.h, &count, dims, shapes, out, nullptr); }, -1, ""},
        {"output shapes", [&] { return synapse_get_output_shape(fresh.h, &count, dims, shapes); }, -1, ""},
        {"null handle forward", [&] { return synapse_forward(nullptr); }, -1, "Initialization is needed!@"},
        {"null handle push", [&] { return synapse_push_img(nullptr, px, 2, 2, 0); }, 0, "Initialization is needed!@"},
        {"null handle load", [&] { return synapse_init_from_mem(nullptr, px); }, -1, ""},
        {"null package", [&] { return synapse_init_from_mem(fresh.h, nullptr); }, -1, ""},
        {"not a package", [&] { return synapse_init_from_mem(fresh.h, px); }, -1, ""},
        {"layer output", [&] { return synapse_get_layer_output(fresh.h, "x", dims, shapes, out); }, -1, ""},
    };
    // Cases run in table order on the same handle. None of the calls may load anything, or later
    // cases would no longer see an empty handle.
    for (const Case& c : cases) {
        int result = 0;
        const Said s = capture([&] { result = c.call(); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_NE(s.err.find(c.message), std::string::npos) << c.what << ": " << s.err;
    }
    // count is still 7, so neither get_output nor get_output_shape wrote to the caller's count
    // when refusing.
    EXPECT_EQ(count, 7);
    // Unlike batch 2 or a negative batch, batch 0 and reset level 0 succeed on a handle with no
    // network.
    EXPECT_EQ(synapse_set_batchsize(fresh.h, 0), 0);
    EXPECT_EQ(synapse_reset(fresh.h, 0), 0);
    EXPECT_EQ(synapse_releasemodel(fresh.h), 0);
    // Deleting a null handle must simply return.
    synapse_delete_handle(nullptr);
    EXPECT_STREQ(synapse_get_version(), "SynapseV2 Forward Library: R3 1.3.0.20200826, Wed Aug 26 08:58:02 2020");
    // The version call returns the address of synapse_ver_info itself, not a separate string.
    EXPECT_EQ(synapse_get_version(), synapse_ver_info);
}

// A successful push returns the new queue length, and a refused one returns 0. Case x 10 with
// width 91 reaches 101, past the 100-pixel image. Width 0x7fffffff from x 1 would overflow a
// 32-bit sum and is refused as well.
TEST(SynapseInterface, PushChecksAndRegions) {
    Handle net;
    ASSERT_GT(net.load("identity3"), 0);
    std::vector<unsigned char> img(100 * 80 * 4, 7);
    struct Case {
        int x, y, w, h;
        bool accepted;
        const char* message;
    } cases[] = {
        {0, 0, 100, 80, true, ""},
        {99, 0, 1, 1, false, "The ROI must be in the coverage of input image!@"},
        {98, 78, 2, 2, true, ""},
        {-1, 0, 10, 10, false, "The ROI must be in the coverage of input image!@"},
        {0, 0, 0, 10, false, "Invalid ROI width or ROI height!@"},
        {10, 10, 91, 5, false, "The ROI must be in the coverage of input image!@"},
        {1, 1, 0x7fffffff, 5, false, "The ROI must be in the coverage of input image!@"},
    };
    // queued tracks how many pushes were accepted, so each accepted push must return the running
    // total.
    int queued = 0;
    for (const Case& c : cases) {
        int r = -1;
        const Said s = capture([&] { r = synapse_push_img_roi(net.h, img.data(), 100, 80, 2, c.x, c.y, c.w, c.h); });
        if (c.accepted) ++queued;
        EXPECT_EQ(r, c.accepted ? queued : 0) << c.x << "," << c.y;
        EXPECT_NE(s.err.find(c.message), std::string::npos) << s.err;
    }
    // Null pixels, zero width and negative height each return 0 and add nothing. The later push
    // expecting queued + 1 confirms this.
    EXPECT_EQ(synapse_push_img(net.h, nullptr, 4, 4, 2), 0);
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 0, 4, 2), 0);
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 4, -1, 2), 0);
    // An unknown colour type is still queued, 3 bytes a pixel.
    int r = 0;
    // Colour type 7 prints a warning yet is queued, stored at 3 bytes a pixel: 10 * 10 * 3 = 300
    // bytes.
    const Said s = capture([&] { r = synapse_push_img(net.h, img.data(), 10, 10, 7); });
    EXPECT_EQ(r, queued + 1);
    EXPECT_NE(s.err.find("Not support YUV@"), std::string::npos);
    EXPECT_EQ(net.h->images.back().pixels.size(), 300u);
    // ...but no run reads it as something it is not.
    int f = 0;
    // The run that meets the unsupported format fails with -1. The queue is still emptied, so the
    // bad image is not kept for a later run.
    const Said run = capture([&] { f = synapse_forward(net.h); });
    EXPECT_EQ(f, -1);
    EXPECT_NE(run.err.find("Not support Image Format!@"), std::string::npos);
    EXPECT_TRUE(net.h->images.empty());
}

// identity3 takes a 1x3x4x6 input. Three pushed images run as one batch, the returned 3 becomes
// the handle's batch, and both the input and the output shapes follow it.
TEST(SynapseInterface, QueueBatchAndReset) {
    Handle net;
    ASSERT_GT(net.load("identity3"), 0);
    int shape[4];
    ASSERT_EQ(synapse_get_input_shape(net.h, shape), 0);
    EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{1, 3, 4, 6}));
    std::vector<unsigned char> img(5 * 5 * 3, 50);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(synapse_push_img(net.h, img.data(), 5, 5, 2), i);
    EXPECT_EQ(synapse_forward(net.h), 3);
    EXPECT_EQ(net.h->batch, 3);
    EXPECT_TRUE(net.h->images.empty());
    ASSERT_EQ(synapse_get_input_shape(net.h, shape), 0);
    EXPECT_EQ(shape[0], 3);
    auto outs = outputs(net.h);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].second.shape, (std::vector<int>{3, 3, 4, 6}));
    // With the queue emptied by the run, a second forward returns 0 and reports that there is no
    // input.
    Said s = capture([&] { EXPECT_EQ(synapse_forward(net.h), 0); });
    EXPECT_NE(s.err.find("No input image!@"), std::string::npos);

    // The width is passed first and the height second: (8, 2) gives shape entries 2 and 8 in
    // positions two and three. With batch 2 the shape becomes {2, 3, 2, 8}.
    EXPECT_EQ(synapse_set_input_shape(net.h, 8, 2), 0);
    EXPECT_EQ(synapse_set_batchsize(net.h, 2), 0);
    ASSERT_EQ(synapse_get_input_shape(net.h, shape), 0);
    EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{2, 3, 2, 8}));
    int count = 0, dims[4], shapes[16];
    // The output shapes follow the new input shape without a run.
    ASSERT_EQ(synapse_get_output_shape(net.h, &count, dims, shapes), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::vector<int>(shapes, shapes + 4), (std::vector<int>{2, 3, 2, 8}));

    EXPECT_EQ(synapse_push_img(net.h, img.data(), 5, 5, 2), 1);
    // Level 0 only empties the image queue.
    EXPECT_EQ(synapse_reset(net.h, 0), 0);
    EXPECT_TRUE(net.h->images.empty());
    // Level 1 drops the session: nothing runs until the next load.
    EXPECT_EQ(synapse_reset(net.h, 1), 0);
    // After level 1 the handle still counts as initialized, so pushes are accepted, but forward is
    // refused until the next load.
    EXPECT_TRUE(net.h->initialized);
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 5, 5, 2), 1);
    s = capture([&] { EXPECT_EQ(synapse_forward(net.h), -1); });
    EXPECT_NE(s.err.find("Initialization is needed!@"), std::string::npos);
    // Level 2 forgets the network and runs the next load on one thread.
    EXPECT_EQ(synapse_reset(net.h, 2), 0);
    EXPECT_FALSE(net.h->initialized);
    EXPECT_EQ(net.h->threadNum, 1);
    // After level 2 even a push is refused with 0, until identity3 is loaded again.
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 5, 5, 2), 0);
    EXPECT_GT(net.load("identity3"), 0);
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 5, 5, 2), 1);
    EXPECT_EQ(synapse_forward(net.h), 1);
}

// Before any run the outputs exist with the shapes of the current input and
// hold zeros.
TEST(SynapseInterface, OutputsBeforeAnyRunAreZeros) {
    // outputs3 has three outputs, expected here in alphabetical name order, each 1x1x2x2 and
    // zero-filled before any run.
    Handle net;
    ASSERT_GT(net.load("outputs3"), 0);
    const auto outs = outputs(net.h);
    ASSERT_EQ(outs.size(), 3u);
    const char* order[] = {"b_mid", "conv_a", "prob"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outs[i].first, order[i]);
        EXPECT_EQ(outs[i].second.shape, (std::vector<int>{1, 1, 2, 2}));
        EXPECT_EQ(outs[i].second.values, std::vector<float>(4, 0.0f));
    }
    // A run then fills them.
    ASSERT_EQ(forwardArray(net.h, npy("outputs3", ".input.npy")), 1);
    // Index 2 is "prob", which the first run must change from zeros.
    EXPECT_NE(outputs(net.h)[2].second.values, std::vector<float>(4, 0.0f));

    // After a failed run nothing is handed out: neither zeros nor the old
    // values may pass for its result. (The GRU takes 6 features a step.)
    Handle gru;
    // The GRU first runs successfully, returning 3, so it has real outputs before the failing run.
    ASSERT_GT(gru.load("gru"), 0);
    ASSERT_EQ(forwardArray(gru.h, npy("gru", ".input.npy")), 3);
    std::vector<float> wrong(9, 1.0f);
    // Nine floats shaped 1x1x3x3 give 3 features a step instead of 6, so the engine refuses the
    // run.
    const Said s = capture([&] { EXPECT_EQ(synapse_forward_roi(gru.h, wrong.data(), 1, 1, 3, 3), -1); });
    EXPECT_NE(s.err.find("forward err["), std::string::npos) << s.err;
    int count = -3, dims[1], shapes[4];
    float* data[1];
    // After the failure get_output returns -1 and leaves count at -3, so neither the old values
    // nor zeros reach the caller.
    capture([&] { EXPECT_EQ(synapse_get_output(gru.h, &count, dims, shapes, data, nullptr), -1); });
    EXPECT_EQ(count, -3);
}

// Runs fill buffers of their own and synapse_get_output hands them out
// without a copy. What the caller holds stays as it is until its next
// synapse_get_output; after that its buffer serves a later run, so a steady
// stream of runs allocates nothing.
TEST(SynapseInterface, OutputBuffersAreHandedOutAndReused) {
    // 72 floats is exactly one 3x4x6 input of identity3.
    Handle net;
    ASSERT_GT(net.load("identity3"), 0);
    const auto run = [&](float v) {
        std::vector<float> data(72, v);
        EXPECT_EQ(synapse_forward_roi(net.h, data.data(), 1, 3, 4, 6), 1);
    };
    const auto get = [&]() {
        int count = 0, dims[1], shapes[4];
        float* data[1] = {nullptr};
        EXPECT_EQ(synapse_get_output(net.h, &count, dims, shapes, data, nullptr), 0);
        return data[0];
    };
    run(1);
    // The input blob's address is recorded so later runs can be checked against it.
    const void* input = net.h->inputBlob.data;
    float* first = get();
    EXPECT_EQ(first, net.h->outputs[0].ptr<float>()) << "handed out without a copy";
    // Run 2 writes into a second buffer while the caller still holds the first, which keeps 1 in
    // every element.
    run(2);
    EXPECT_EQ(net.h->inputBlob.data, input) << "one input blob for every run of a shape";
    EXPECT_EQ(first[71], 1) << "what the caller holds is not written by the next run";
    float* second = get();
    EXPECT_NE(second, first);
    EXPECT_EQ(second[0], 2);
    // Run 3 cannot use the first buffer yet, because the caller holds it until the next get.
    // second still reads 2.
    run(3);
    EXPECT_EQ(second[5], 2);
    float* third = get();
    // The get that handed out second gave the first buffer back, and run 3 filled it. So two
    // buffers take turns.
    EXPECT_EQ(third, first) << "the buffer the caller gave back serves the next run";
    EXPECT_EQ(third[0], 3);
    // A get with no run in between returns the same buffer again.
    EXPECT_EQ(get(), third) << "reading again hands out the same run";
    // Images take the same path.
    std::vector<unsigned char> img(6 * 4 * 3, 9);
    ASSERT_EQ(synapse_push_img(net.h, img.data(), 6, 4, SYNAPSE_COLOR_BGR), 1);
    ASSERT_EQ(synapse_forward(net.h), 1);
    EXPECT_EQ(net.h->inputBlob.data, input);
    // The image run filled the buffer given back when third was handed out, which is second's.
    // third still holds 3.
    EXPECT_EQ(get(), second);
    EXPECT_EQ(third[0], 3);
}

// data holds enough floats for batch 2. Batch 1 and then batch 2 both run, and the input shape's
// batch follows the latest call.
TEST(SynapseInterface, FloatForwardResizesOnlyWhenTheShapeChanges) {
    Handle net;
    ASSERT_GT(net.load("identity3"), 0);
    std::vector<float> data(2 * 4 * 6 * 3, 0.5f);
    EXPECT_EQ(synapse_forward_roi(net.h, data.data(), 1, 3, 4, 6), 1);
    EXPECT_EQ(synapse_forward_roi(net.h, data.data(), 2, 3, 4, 6), 2);
    int shape[4];
    ASSERT_EQ(synapse_get_input_shape(net.h, shape), 0);
    EXPECT_EQ(shape[0], 2);
    // Null data and batch 0 are both refused with -1.
    EXPECT_EQ(synapse_forward_roi(net.h, nullptr, 1, 3, 4, 6), -1);
    EXPECT_EQ(synapse_forward_roi(net.h, data.data(), 0, 3, 4, 6), -1);
}

// The file form returns 0 on success, while the memory form returns the number of bytes it read.
TEST(SynapseLoad, FilesAndBackToBackPackages) {
    Handle net;
    Said s = capture([&] { EXPECT_EQ(synapse_init_from_file(net.h, nullptr), -1); });
    EXPECT_NE(s.err.find("input err!"), std::string::npos);
    s = capture([&] { EXPECT_EQ(synapse_init_from_file(net.h, "/nonexistent/model.syn"), -1); });
    EXPECT_NE(s.err.find("open file /nonexistent/model.syn err!"), std::string::npos);
    // A folder opens for reading but has no length of its own to read.
    const std::string folder = testing::TempDir();
    s = capture([&] { EXPECT_EQ(synapse_init_from_file(net.h, folder.c_str()), -1); });
    EXPECT_NE(s.err.find("open file " + folder + " err!"), std::string::npos) << s.err;
    EXPECT_EQ(synapse_init_from_file(net.h, modelFile("hs", ".syn").c_str()), 0);

    // A file cut short is refused, not read past its end.
    const std::vector<unsigned char> hs = readBytes(modelFile("hs", ".syn"));
    const std::string cut = testing::TempDir() + "synapse_cut.syn";
    {
        std::ofstream f(cut, std::ios::binary);
        // All but the last 10 bytes of a valid package are written, so the file ends before the
        // package does.
        f.write(reinterpret_cast<const char*>(hs.data()), static_cast<std::streamsize>(hs.size() - 10));
    }
    s = capture([&] { EXPECT_EQ(synapse_init_from_file(net.h, cut.c_str()), -1); });
    EXPECT_NE(s.err.find("load model err!"), std::string::npos);
    std::remove(cut.c_str());

    const std::vector<unsigned char> rev = readBytes(modelFile("reverse", ".syn"));
    std::vector<unsigned char> both(hs);
    both.insert(both.end(), rev.begin(), rev.end());
    Handle first, second;
    // The unsized memory form returns the bytes it read, which here is the length of hs. That
    // offset is where the second package starts in the joined buffer.
    const int n = synapse_init_from_mem(first.h, both.data());
    EXPECT_EQ(n, static_cast<int>(hs.size()));
    EXPECT_EQ(synapse_init_from_mem(second.h, both.data() + n), static_cast<int>(rev.size()));
    const vqtool::NpyArray x = npy("reverse", ".input.npy");
    EXPECT_EQ(forwardArray(second.h, x), 3);

    // The sized form reads no byte past what it is given.
    Handle sized;
    // Given the whole joined buffer, the sized form still stops after the first package.
    EXPECT_EQ(synapse_init_from_mem_sized(sized.h, both.data(), both.size()), static_cast<int>(hs.size()));
    EXPECT_EQ(synapse_init_from_mem_sized(sized.h, both.data() + n, rev.size()), static_cast<int>(rev.size()));
    // Cuts shorter than the package, down to zero bytes, must all be refused.
    for (size_t cut : {rev.size() - 1, rev.size() / 2, size_t{10}, size_t{0}}) {
        const std::vector<unsigned char> shortCopy(rev.begin(), rev.begin() + cut);
        EXPECT_EQ(synapse_init_from_mem_sized(sized.h, shortCopy.data(), shortCopy.size()), -1) << cut;
    }
    EXPECT_EQ(synapse_init_from_mem_sized(sized.h, nullptr, 100), -1);
    EXPECT_EQ(synapse_init_from_mem_sized(nullptr, rev.data(), rev.size()), -1);

    // Loading again replaces the network.
    EXPECT_EQ(synapse_init_from_mem(first.h, rev.data()), static_cast<int>(rev.size()));
    EXPECT_EQ(forwardArray(first.h, x), 3);
}

// The engine makes a network whose graph input is a constant, but nothing in
// it takes an input: the load fails after the network is made, and the
// handle keeps its mark while no run can start.
TEST(SynapseLoad, NetworkWithoutAComputedInput) {
    // This load fails with a message naming initFromMem, not the "netsize" message of the operator
    // checks. The handle keeps initialized set, unlike those refusals, yet forward is still
    // refused.
    Handle net;
    int r = 0;
    Said s = capture([&] { r = net.load("constant_input"); });
    EXPECT_EQ(r, -1);
    EXPECT_NE(s.err.find("initFromMem"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("]: err!\n"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("netsize"), std::string::npos) << s.err;
    EXPECT_TRUE(net.h->initialized);
    s = capture([&] { r = synapse_forward_roi(net.h, std::vector<float>(4).data(), 1, 1, 2, 2); });
    EXPECT_EQ(r, -1);
    EXPECT_NE(s.err.find("Initialization is needed!@"), std::string::npos);
    // A good network loads over it.
    EXPECT_GT(net.load("identity3"), 0);
    EXPECT_EQ(synapse_forward_roi(net.h, std::vector<float>(72).data(), 1, 3, 4, 6), 1);
}

// Each package sets the normalize flag and the values read back as mean[0] and normal[3].
TEST(SynapseLoad, PreprocessValuesFromThePackage) {
    struct Case {
        const char* model;
        bool normalize;
        float mean0, normal0;
    } cases[] = {
        {"identity3", false, 0, 1},
        {"identity3_scale", true, 0, 0.0039f},
        {"identity3_mean", true, 104, 1},
    };
    for (const Case& c : cases) {
        Handle net;
        ASSERT_GT(net.load(c.model), 0) << c.model;
        EXPECT_EQ(net.h->normalize, c.normalize) << c.model;
        EXPECT_FLOAT_EQ(net.h->mean[0], c.mean0) << c.model;
        EXPECT_FLOAT_EQ(net.h->normal[3], c.normal0) << c.model;
    }
}

// Each malformed network is refused while loading, for its own reason:
// the engine's message names it.
TEST(SynapseLoad, MalformedOperatorsRefuseTheModel) {
    // Each model must fail to load, and the engine's exception text must contain the case's
    // reason.
    struct Case {
        const char* model;
        const char* reason;
    } cases[] = {
        {"bad_reverse", "only axis 0"},
        {"bad_axpy", "not one per channel"},
        {"bad_scale_ex", "differs in extent"},
        {"bad_gru_hidden0", "hidden size 0"},
        {"bad_gru_weights", "recurrent weights hold 10 values"},
        {"bad_gru_count", "four constant weight tensors"},
        {"bad_gru_features", "features per step"},
        {"bad_crop_window", "leaves input"},
        {"bad_crop_sizes", "fewer sizes"},
        {"bad_crop_axis", "axis 1"},
        {"bad_crop_offsets", "has no offsets"},
        {"bad_crop_count_high", "outputCount 1048576 differs from the node's 1 outputs"},
        {"bad_crop_count_low", "outputCount 1 differs from the node's 2 outputs"},
        {"bad_gru_computed_weights", "four constant weight tensors"},
        {"bad_axpy_constants", "needs an operand computed"},
        {"bad_interp_constant", "needs an input computed"},
        {"bad_roi_window", "leaves output"},
        {"bad_roi_pairing", "3 crop entries for 2 added inputs"},
        {"bad_dot_inner", "inner sizes differ"},
        {"bad_dot_axis", "split axis 0"},
        {"bad_dot_batch", "differ in batch"},
        {"bad_merged_odd", "3 + 4 are not both even"},
        {"bad_merged_odd_pair", "3 + 3 are not both even"},
        {"bad_merged_plane", "differ in batch, height or width"},
        {"bad_interp_zero", "resamples"},
        {"bad_interp_image", "Resize op"},
        {"bad_interp_type", "resize type 5"},
    };
    for (const Case& c : cases) {
        Handle net;
        int r = 0;
        const Said s = capture([&] { r = net.load(c.model); });
        EXPECT_EQ(r, -1) << c.model;
        // These refusals report "Init err netsize" and leave initialized false, unlike the
        // constant-input case above.
        EXPECT_NE(s.err.find("Init err netsize"), std::string::npos) << c.model;
        EXPECT_FALSE(net.h->initialized) << c.model;

        // The reason, from the loader's own reading of the model.
        std::string why;
        // The reason comes from parsing the model's ONNX file directly with readNetwork and
        // keeping the cv::Exception text. If nothing is thrown, why stays empty and the check
        // fails.
        const std::vector<unsigned char> onnx = readBytes(modelFile(c.model, ".onnx"));
        capture([&] {
            try {
                synapse::OnnxGraphInfo graph;
                synapse::readNetwork(onnx.data(), onnx.size(), graph);
            } catch (const cv::Exception& e) {
                why = e.what();
            }
        });
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.model << ": " << why;
    }
}

// synrun's array reader refuses what it cannot hold instead of throwing or
// allocating what a broken header claims.
TEST(SynrunNpy, MalformedArraysAreRefused) {
    // Builds an NPY version 1 file: the 8 magic bytes, a 2-byte little-endian header length, then
    // a 118-character header padded with spaces plus a newline (length 119), followed by floats
    // zero-filled bytes of data.
    const auto npyFile = [](const std::string& shape, size_t floats) {
        // Only the shape varies between cases. The declared element type and order stay the same,
        // so each refusal comes from the shape or the length.
        std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }";
        header.resize(118, ' ');
        header += '\n';
        std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + char(header.size() & 0xff) +
                            char(header.size() >> 8) + header;
        return bytes + std::string(floats * sizeof(float), '\0');
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"plain", npyFile("(2, 3)", 6), true},
        {"one extent", npyFile("(4,)", 4), true},
        {"not a number", npyFile("(abc, 3)", 6), false},
        {"negative", npyFile("(-2, 3)", 6), false},
        {"huge", npyFile("(99999999999, 99999999999)", 6), false},
        {"data cut short", npyFile("(1000, 1000)", 6), false},
        {"header longer than the file", std::string("\x93NUMPY\x02\x00\xff\xff\xff\x7f", 12), false},
    };
    // One temporary path is rewritten for each case and removed at the end.
    const std::string path = testing::TempDir() + "synrun_case.npy";
    for (const Case& c : cases) {
        {
            std::ofstream f(path, std::ios::binary);
            f.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        vqtool::NpyArray a;
        std::string error;
        bool ok = false;
        // Every malformed case must return false with an error set, never throw. Examples are a
        // shape whose product overflows, 1000 * 1000 floats declared over only 6 stored, and a
        // version 2 header claiming more bytes than the 12-byte file holds.
        EXPECT_NO_THROW(ok = vqtool::readNpy(path, a, error)) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what << ": " << error;
    }
    std::remove(path.c_str());
}
