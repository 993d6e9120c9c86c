// Networks run end to end: image pre-processing, output order and limits,
// and every added operator against the generator's numpy references.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "test_models.h"

using namespace synapse_test;

namespace {

// One image through an identity network: the network's input as it got it.
std::vector<float> throughIdentity(const char* model, const std::vector<unsigned char>& img, int w, int h,
                                   int colorType) {
    Handle net;
    // The helper uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in
    // functions returning void. A failed step is still recorded, and the run carries on to return
    // whatever came out.
    EXPECT_GT(net.load(model), 0) << model;
    EXPECT_EQ(synapse_push_img(net.h, img.data(), w, h, colorType), 1);
    EXPECT_EQ(synapse_forward(net.h), 1);
    auto outs = outputs(net.h);
    // Only the first output is returned. With no outputs the empty vector makes each caller's size
    // ASSERT fail, so nothing reads past the end.
    return outs.empty() ? std::vector<float>() : outs[0].second.values;
}

// Identity networks take 4 x 6 pixels.
constexpr int kW = 6, kH = 4, kPlane = kW * kH;

}  // namespace

// Bilinear sampling reproduces a linear ramp exactly, so every value is
// known: pixel (x, y) of the network reads image point (x * w / 6, y * h / 4).
TEST(Preprocess, LinearRampIsSampledAtTheScaledPoint) {
    // The four sizes cover different steps. At 9 x 7 the steps are fractional (1.5 and 1.75). At
    // 12 x 8 each network pixel spans exactly two image pixels. At 6 x 4 the image is the
    // network's own size, and 3 x 2 is an upscale whose far points clamp.
    struct Case {
        int w, h;
    } cases[] = {{9, 7}, {12, 8}, {6, 4}, {3, 2}};
    for (const Case& c : cases) {
        std::vector<unsigned char> img(static_cast<size_t>(c.w) * c.h * 3);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                unsigned char* p = &img[(static_cast<size_t>(y) * c.w + x) * 3];
                // Each channel is linear in x or y, and every value stays under 256 in every case.
                // At 12 x 8 the largest are 110, 140 and 104, so no byte wraps and the ramp stays
                // exact.
                p[0] = static_cast<unsigned char>(10 * x);      // blue
                p[1] = static_cast<unsigned char>(20 * y);      // green
                p[2] = static_cast<unsigned char>(5 * x + 7 * y);  // red
            }
        // Colour type 2 is used with bytes stored blue, green, red. The checks below expect blue
        // in the network's first plane.
        const std::vector<float> out = throughIdentity("identity3", img, c.w, c.h, 2);
        // The output is planar: three planes of 24 values, with channel ch at ch * kPlane + y * kW
        // + x.
        ASSERT_EQ(out.size(), static_cast<size_t>(3 * kPlane));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Edges clamp: a point past the last pixel reads the last one.
                const double sx = std::min(x * static_cast<double>(c.w) / kW, c.w - 1.0);
                // For 9 x 7 at (5, 3), sx = 5 * 9 / 6 = 7.5 and sy = 3 * 7 / 4 = 5.25, giving blue
                // 75, green 105 and red 37.5 + 36.75 = 74.25. For 3 x 2, x = 5 gives 2.5, which is
                // clamped to 2.
                const double sy = std::min(y * static_cast<double>(c.h) / kH, c.h - 1.0);
                const size_t i = static_cast<size_t>(y * kW + x);
                // The 1e-3 tolerance leaves room for float rounding in the resize. The message
                // names the image size and the pixel that failed.
                EXPECT_NEAR(out[i], 10 * sx, 1e-3) << c.w << "x" << c.h << " at " << x << "," << y;
                EXPECT_NEAR(out[kPlane + i], 20 * sy, 1e-3);
                EXPECT_NEAR(out[2 * kPlane + i], 5 * sx + 7 * sy, 1e-3);
            }
    }
}

// A flat colour makes the resize irrelevant, since all 24 network pixels must equal the channel
// value. Only channel routing, mean and scale are tested here.
TEST(Preprocess, ColourRoutesToTheNetworksChannels) {
    // One flat colour: blue 10, green 20, red 30 (alpha 40).
    const std::vector<unsigned char> rgb = [] {
        std::vector<unsigned char> v;
        // The bytes 30, 20, 10 are red, green, blue in RGB order, repeated for the six pixels of a
        // 3 x 2 image.
        for (int i = 0; i < 6; ++i) v.insert(v.end(), {30, 20, 10});
        return v;
    }();
    const std::vector<unsigned char> bgra = [] {
        std::vector<unsigned char> v;
        // The same colour with blue first and alpha 40 as the fourth byte.
        for (int i = 0; i < 6; ++i) v.insert(v.end(), {10, 20, 30, 40});
        return v;
    }();
    // Six grey pixels of 77. Into three channels each gets 77; into RGBA, alpha 255 is added.
    const std::vector<unsigned char> grey(6, 77);
    unsigned char px[4] = {10, 20, 30, 40};
    cv::Mat one(1, 1, CV_8UC4, px), g;
    // The expected grey of the BGRA colour comes from OpenCV's own conversion, so the test follows
    // its weights and rounding instead of a hand formula.
    cv::cvtColor(one, g, cv::COLOR_BGRA2GRAY);
    const float greyOfBgra = g.at<unsigned char>(0, 0);

    struct Case {
        const char* what;
        const char* model;
        // This is a reference to the vectors above, which outlive the case array.
        const std::vector<unsigned char>& img;
        int colorType;
        std::vector<float> channels;
    } cases[] = {
        {"RGB into BGR", "identity3", rgb, 1, {10, 20, 30}},
        {"BGRA into BGR", "identity3", bgra, 3, {10, 20, 30}},
        {"grey into BGR", "identity3", grey, 0, {77, 77, 77}},
        {"BGRA into grey", "identity1", bgra, 3, {greyOfBgra}},
        {"BGRA into RGBA", "identity4", bgra, 3, {30, 20, 10, 40}},
        {"grey into RGBA", "identity4", grey, 0, {77, 77, 77, 255}},
        {"mean[0] on blue", "identity3_mean", rgb, 1, {10 - 104, 20 - 117, 30 - 123}},
        {"scale on every channel", "identity3_scale", rgb, 1, {10 * 0.0039f, 20 * 0.0039f, 30 * 0.0039f}},
    };
    for (const Case& c : cases) {
        // Every case pushes a 3 x 2 image, while the network always sees kW x kH.
        const std::vector<float> out = throughIdentity(c.model, c.img, 3, 2, c.colorType);
        // The channel count follows the model: 1 for identity1, 3 for identity3 and its mean and
        // scale forms, and 4 for identity4.
        ASSERT_EQ(out.size(), c.channels.size() * kPlane) << c.what;
        for (size_t ch = 0; ch < c.channels.size(); ++ch)
            for (size_t i = 0; i < static_cast<size_t>(kPlane); ++i)
                ASSERT_NEAR(out[ch * kPlane + i], c.channels[ch], 1e-4) << c.what << " channel " << ch;
    }
}

// A two-channel input takes no image. The push itself is accepted (returns 1), but forward refuses
// with -1. Raw floats handed over with extents 1, 2, kH, kW do run.
TEST(Preprocess, TwoChannelNetworksTakeNoImages) {
    Handle net;
    ASSERT_GT(net.load("identity2"), 0);
    const std::vector<unsigned char> img(4 * 4 * 3, 1);
    EXPECT_EQ(synapse_push_img(net.h, img.data(), 4, 4, 2), 1);
    EXPECT_EQ(synapse_forward(net.h), -1);
    std::vector<float> data(2 * kPlane, 1.0f);
    EXPECT_EQ(synapse_forward_roi(net.h, data.data(), 1, 2, kH, kW), 1);
}

// Outputs come sorted by name byte for byte, so b_mid precedes conv_a and prob. Each is 1 x 1 x 2
// x 2 and must match its reference file within 1e-6.
TEST(Outputs, ByteWiseNameOrderWithShapes) {
    Handle net;
    ASSERT_GT(net.load("outputs3"), 0);
    ASSERT_EQ(forwardArray(net.h, npy("outputs3", ".input.npy")), 1);
    const auto outs = outputs(net.h);
    ASSERT_EQ(outs.size(), 3u);
    const char* order[] = {"b_mid", "conv_a", "prob"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outs[i].first, order[i]);
        EXPECT_EQ(outs[i].second.shape, (std::vector<int>{1, 1, 2, 2}));
        // Reference files are named <model>.ref.<output name>.npy, the same scheme the operator
        // tests below use.
        const vqtool::NpyArray ref = npy("outputs3", std::string(".ref.") + order[i] + ".npy");
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(outs[i].second.values[k], ref.data[k], 1e-6) << order[i];
    }
    // Names may be left out.
    int count = 0, dims[3], shapes[12];
    // The buffers are sized for three outputs: three dims entries and four shape slots per output,
    // hence 12.
    float* data[3];
    // Success here is 0, unlike forward's 1. Passing nullptr for the names still fills in the
    // count.
    EXPECT_EQ(synapse_get_output(net.h, &count, dims, shapes, data, nullptr), 0);
    EXPECT_EQ(count, 3);
}

TEST(Outputs, SixtyFourAtMost) {
    Handle ok;
    ASSERT_GT(ok.load("outputs64"), 0);
    ASSERT_EQ(forwardArray(ok.h, npy("outputs64", ".input.npy")), 1);
    const auto outs = outputs(ok.h);
    ASSERT_EQ(outs.size(), 64u);
    EXPECT_EQ(outs[63].first, "o63");
    EXPECT_EQ(outs[63].second.values, (std::vector<float>{0, 2}));

    Handle tooMany;
    ASSERT_GT(tooMany.load("outputs65"), 0);
    ASSERT_EQ(forwardArray(tooMany.h, npy("outputs65", ".input.npy")), 1);
    // count starts at -5 and every array has 65 slots. A refused call must leave count unchanged,
    // and any writes would still stay in bounds.
    int count = -5, dims[65], shapes[65 * 4];
    float* data[65];
    char* names[65];
    // stderr is captured around both calls. The fflush makes buffered text reach the capture
    // before it is read.
    testing::internal::CaptureStderr();
    EXPECT_EQ(synapse_get_output(tooMany.h, &count, dims, shapes, data, names), -1);
    EXPECT_EQ(synapse_get_output_shape(tooMany.h, &count, dims, shapes), -1);
    std::fflush(stderr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: output layers num > [64]!"), std::string::npos);
    // The sentinel shows that neither call wrote a count when over the 64-output limit.
    EXPECT_EQ(count, -5);
}

// When names are requested, a name that does not fit its slot fails the whole call with -1 and an
// Error report. Reading the same outputs without names succeeds.
TEST(Outputs, NamesLongerThanTheirSlotAreRefused) {
    Handle net;
    ASSERT_GT(net.load("long_name"), 0);
    ASSERT_EQ(forwardArray(net.h, npy("long_name", ".input.npy")), 1);
    int count = 0, dims[1], shapes[4];
    float* data[1];
    char* names[1];
    testing::internal::CaptureStderr();
    EXPECT_EQ(synapse_get_output(net.h, &count, dims, shapes, data, names), -1);
    std::fflush(stderr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error for "), std::string::npos);
    // Without names the values still come.
    ASSERT_EQ(synapse_get_output(net.h, &count, dims, shapes, data, nullptr), 0);
    // The second value of the first output is 2, read without names.
    EXPECT_EQ(data[0][1], 2);
}

// The flat model's input has fewer than four extents. The missing ones read as 1, so the query
// yields 2, 5, 1, 1.
TEST(Outputs, ShortInputShapesReadAsFourExtents) {
    Handle net;
    ASSERT_GT(net.load("flat"), 0);
    int shape[4];
    ASSERT_EQ(synapse_get_input_shape(net.h, shape), 0);
    EXPECT_EQ(std::vector<int>(shape, shape + 4), (std::vector<int>{2, 5, 1, 1}));
}

// Every operator network against numpy, on 1, 2, 4 and 8 threads, with
// results identical bit for bit whatever the thread count.
class OperatorNetwork : public testing::TestWithParam<const char*> {};

// Each thread count gets a fresh Handle. forwardArray returns the batch size handled, which must
// equal the input's first extent.
TEST_P(OperatorNetwork, MatchesNumpyOnAnyThreadCount) {
    const std::string model = GetParam();
    const vqtool::NpyArray x = npy(model, ".input.npy");
    std::vector<std::pair<std::string, Output>> first;
    for (int threads : {1, 2, 4, 8}) {
        Handle net(threads);
        ASSERT_GT(net.load(model), 0);
        ASSERT_EQ(forwardArray(net.h, x), x.shape[0]) << threads;
        const auto outs = outputs(net.h);
        ASSERT_FALSE(outs.empty());
        for (const auto& o : outs) {
            const vqtool::NpyArray ref = npy(model, ".ref." + o.first + ".npy");
            EXPECT_EQ(o.second.shape, ref.shape) << o.first;
            ASSERT_EQ(o.second.values.size(), ref.data.size());
            // The tolerance is relative, 1e-5 * (1 + |ref|). A reference of 100 allows 1.01e-3;
            // one of 0 allows 1e-5.
            for (size_t i = 0; i < ref.data.size(); ++i)
                ASSERT_NEAR(o.second.values[i], ref.data[i], 1e-5f * (1 + std::fabs(ref.data[i])))
                    << model << " " << o.first << "[" << i << "] on " << threads;
        }
        // The first (single-thread) results are kept. Every later thread count must give equal
        // vectors under float ==, not merely within tolerance.
        if (first.empty()) {
            first = outs;
        } else {
            for (size_t k = 0; k < outs.size(); ++k)
                EXPECT_EQ(outs[k].second.values, first[k].second.values) << threads << " threads";
        }
    }
}

// Each name stands for a model plus its .input.npy and .ref.*.npy files, and the suite runs once
// per name.
INSTANTIATE_TEST_SUITE_P(Added, OperatorNetwork,
                         testing::Values("hs", "relu6", "scale_ex", "scale_ex_batch", "scale_plain",
                                         "reverse", "axpy", "axpy_graph", "chain", "gru", "gru_h0",
                                         "gru_oracle", "crop", "crop_shared", "crop_one_entry",
                                         "operand_positions", "roi_eltwise", "dot", "merged_crps", "interp",
                                         "all_ops"));

namespace {

// The items of x along axis `axis` from `first`, `count` of them.
vqtool::NpyArray itemsOf(const vqtool::NpyArray& x, size_t axis, int first, int count) {
    // Cuts count items starting at first along axis. outer is the product of the extents before
    // the axis and inner the product after it; each outer block contributes count runs of inner
    // values. For shape 4 x 3 x 5, axis 1, first 2, count 1: outer is 4, inner is 5, runs start at
    // (o * 3 + 2) * 5, and the result is 4 x 1 x 5. Callers keep first + count within the axis
    // extent.
    vqtool::NpyArray out;
    out.shape = x.shape;
    out.shape[axis] = count;
    size_t outer = 1, inner = 1;
    for (size_t d = 0; d < axis; ++d) outer *= static_cast<size_t>(x.shape[d]);
    for (size_t d = axis + 1; d < x.shape.size(); ++d) inner *= static_cast<size_t>(x.shape[d]);
    const size_t extent = static_cast<size_t>(x.shape[axis]);
    for (size_t o = 0; o < outer; ++o)
        for (int k = first; k < first + count; ++k) {
            const float* src = &x.data[(o * extent + static_cast<size_t>(k)) * inner];
            out.data.insert(out.data.end(), src, src + inner);
        }
    return out;
}

}  // namespace

// Handles with different thread counts run at once on their own threads, as
// the face modules' workers do, and leave the process's worker pool alone.
TEST(OperatorNetworks, HandlesOfOtherThreadCountsRunSideBySide) {
    // The reference comes from a default Handle, in its own block so that handle is gone before
    // the workers start.
    const vqtool::NpyArray x = npy("all_ops", ".input.npy");
    std::vector<std::pair<std::string, Output>> reference;
    {
        Handle net;
        ASSERT_GT(net.load("all_ops"), 0);
        ASSERT_EQ(forwardArray(net.h, x), x.shape[0]);
        reference = outputs(net.h);
        ASSERT_FALSE(reference.empty());
    }
    // This is the process-wide OpenCV thread count before the run. Per-handle thread counts must
    // not change it.
    const int poolSize = cv::getNumThreads();
    const int threadCounts[] = {1, 2, 3, 4};
    // There is one counter per worker, each written only by its own thread, so no lock is needed.
    // The joins below order the final read.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 4; ++w) {
        // w is captured by value because the loop variable moves on. Everything else is captured
        // by reference and stays alive until the joins.
        workers.emplace_back([&, w] {
            Handle net(threadCounts[w]);
            // A failed load counts as one mismatch and ends that worker.
            if (net.load("all_ops") <= 0) {
                ++mismatches[w];
                return;
            }
            // Forty runs per handle let the four thread counts overlap. Each wrong batch size,
            // wrong output count or differing output vector adds one mismatch.
            for (int run = 0; run < 40; ++run) {
                if (forwardArray(net.h, x) != x.shape[0]) {
                    ++mismatches[w];
                    continue;
                }
                const auto outs = outputs(net.h);
                if (outs.size() != reference.size()) {
                    ++mismatches[w];
                    continue;
                }
                for (size_t k = 0; k < outs.size(); ++k)
                    if (outs[k].second.values != reference[k].second.values) ++mismatches[w];
            }
        });
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // After every handle has finished, the global pool size must be what it was before.
    EXPECT_EQ(cv::getNumThreads(), poolSize);
}

// The engine's own ONNX GRU in its linear_before_reset form, with gates and
// matrices reordered by the generator, computes the same layer.
TEST(GRU, MatchesTheEnginesOwnGRU) {
    // Both networks run the same input at 1 and 4 threads. Each must have exactly one output, and
    // the two must agree in shape and within 1e-5 per value.
    const vqtool::NpyArray x = npy("gru", ".input.npy");
    for (int threads : {1, 4}) {
        Handle ours(threads), theirs(threads);
        ASSERT_GT(ours.load("gru"), 0);
        ASSERT_GT(theirs.load("gru_oracle"), 0);
        ASSERT_EQ(forwardArray(ours.h, x), x.shape[0]);
        ASSERT_EQ(forwardArray(theirs.h, x), x.shape[0]);
        const auto a = outputs(ours.h), b = outputs(theirs.h);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(a[0].second.shape, b[0].second.shape);
        ASSERT_EQ(a[0].second.values.size(), b[0].second.values.size());
        for (size_t i = 0; i < a[0].second.values.size(); ++i)
            EXPECT_NEAR(a[0].second.values[i], b[0].second.values[i], 1e-5) << i;
    }
}

// Run alone, each batch item (each sequence for GRU, whose batch is the
// channel axis) gives what it gives among the others.
TEST(OperatorNetworks, BatchItemsAreIndependent) {
    // axis is where items are cut: 0 for most models and 1 for gru.
    struct Case {
        const char* model;
        size_t axis;
    } cases[] = {{"gru", 1}, {"crop", 0},        {"roi_eltwise", 0},
                 {"dot", 0}, {"merged_crps", 0}, {"interp", 0}};
    for (const Case& c : cases) {
        const vqtool::NpyArray x = npy(c.model, ".input.npy");
        // One two-thread handle runs the whole batch, then each item alone. The same handle is
        // reused, so it must accept a changing batch.
        Handle net(2);
        ASSERT_GT(net.load(c.model), 0) << c.model;
        ASSERT_EQ(forwardArray(net.h, x), x.shape[0]) << c.model;
        const auto all = outputs(net.h);
        for (int k = 0; k < x.shape[c.axis]; ++k) {
            const vqtool::NpyArray one = itemsOf(x, c.axis, k, 1);
            // forwardArray returns the slice's first extent. That is 1 for the axis-0 models and
            // the unchanged first extent for gru.
            ASSERT_EQ(forwardArray(net.h, one), one.shape[0]) << c.model << " item " << k;
            const auto alone = outputs(net.h);
            ASSERT_EQ(alone.size(), all.size());
            for (size_t o = 0; o < all.size(); ++o) {
                // The whole-batch output is wrapped as an NpyArray so itemsOf can cut item k along
                // the same axis for comparison.
                vqtool::NpyArray whole;
                whole.shape = all[o].second.shape;
                whole.data = all[o].second.values;
                const vqtool::NpyArray expect = itemsOf(whole, c.axis, k, 1);
                EXPECT_EQ(alone[o].second.shape, expect.shape) << c.model << " " << alone[o].first;
                ASSERT_EQ(alone[o].second.values.size(), expect.data.size())
                    << c.model << " " << alone[o].first;
                for (size_t i = 0; i < expect.data.size(); ++i)
                    ASSERT_NEAR(alone[o].second.values[i], expect.data[i],
                                1e-5f * (1 + std::fabs(expect.data[i])))
                        << c.model << " " << alone[o].first << " item " << k << " [" << i << "]";
            }
        }
    }
}

// A CPU handle and a handle requesting the GPU device run the same batch-2 input. Their values
// must agree within 1e-4, which is looser than the CPU thread checks.
TEST(Device, OpenCLRequestRunsTheSameNetwork) {
    for (const char* model : {"chain", "all_ops"}) {
        const vqtool::NpyArray x = npy(model, ".input.npy");
        Handle cpu(2), gpu(2, SYNAPSE_DEVICE_GPU);
        ASSERT_GT(cpu.load(model), 0);
        ASSERT_GT(gpu.load(model), 0);
        ASSERT_EQ(forwardArray(cpu.h, x), 2);
        ASSERT_EQ(forwardArray(gpu.h, x), 2);
        const auto a = outputs(cpu.h), b = outputs(gpu.h);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); ++k)
            for (size_t i = 0; i < a[k].second.values.size(); ++i)
                ASSERT_NEAR(a[k].second.values[i], b[k].second.values[i], 1e-4)
                    << model << " " << a[k].first;
    }
}
