// What the synapse_ interface costs on top of the engine: the same small
// convolutional network (with the added operators) run through
// synapse_forward_roi / synapse_forward and through a plain cv::dnn::Net.
// The network is written by the test-model generator at start.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "generated_models.h"
#include "synapse/synapse_api.h"

namespace {

constexpr int kN = 1, kC = 3, kH = 64, kW = 64;

// The "bench" network and its package, written once; "" when that fails.
const std::string& models() {
    static const bench::TempFolder dir = bench::GenerateModels("scripts/gen_test_models.py", "--only bench");
    static const std::string folder = dir.path.empty() ? std::string() : dir.path + "/models";
    return folder;
}

std::vector<float> input() {
    std::vector<float> v(static_cast<size_t>(kN) * kC * kH * kW);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 37) % 255) / 255.0f;
    return v;
}

SynapseHandle* loadedHandle(benchmark::State& state) {
    // The engine's pool is the process's: one worker, as for the plain net.
    cv::setNumThreads(1);
    SynapseHandle* h = nullptr;
    synapse_crate_handle(&h, SYNAPSE_DEVICE_CPU, 1, nullptr);
    if (models().empty() || synapse_init_from_file(h, (models() + "/bench.syn").c_str()) != 0) {
        state.SkipWithError("the bench network could not be made or loaded");
        synapse_delete_handle(h);
        return nullptr;
    }
    return h;
}

// Page faults per iteration as a counter: what fresh buffers cost besides
// their time, each first touch of a page the allocator got from the system.
class FaultCounter {
public:
    explicit FaultCounter(benchmark::State& state) : state_(state), start_(minorFaults()) {}
    ~FaultCounter() {
        state_.counters["faults"] =
            benchmark::Counter(static_cast<double>(minorFaults() - start_), benchmark::Counter::kAvgIterations);
    }

private:
    static long minorFaults() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_minflt;
    }
    benchmark::State& state_;
    long start_;
};

bool readOutputs(SynapseHandle* h) {
    int count = 0, dims[SYNAPSE_MAX_OUTPUTS], shapes[SYNAPSE_MAX_OUTPUTS * 8];
    float* data[SYNAPSE_MAX_OUTPUTS];
    return synapse_get_output(h, &count, dims, shapes, data, nullptr) == 0;
}

void BM_PlainNetForward(benchmark::State& state) {
    if (models().empty()) {
        state.SkipWithError("the bench network could not be made");
        return;
    }
    cv::setNumThreads(1);
    cv::dnn::Net net = cv::dnn::readNetFromONNX(models() + "/bench.onnx");
    const std::vector<float> data = input();
    const cv::Mat blob(std::vector<int>{kN, kC, kH, kW}, CV_32F, const_cast<float*>(data.data()));
    const FaultCounter faults(state);
    for (auto _ : state) {
        std::vector<cv::Mat> outs;
        net.setInput(blob);
        net.forward(outs, std::vector<cv::String>{"prob"});
        benchmark::DoNotOptimize(outs[0].data);
    }
}
BENCHMARK(BM_PlainNetForward)->Unit(benchmark::kMicrosecond);

void BM_SynapseForwardFloats(benchmark::State& state) {
    SynapseHandle* h = loadedHandle(state);
    if (!h) return;
    std::vector<float> nhwc = input();  // the values only matter for their count
    const FaultCounter faults(state);
    for (auto _ : state) {
        if (synapse_forward_roi(h, nhwc.data(), kN, kC, kH, kW) != kN || !readOutputs(h)) {
            state.SkipWithError("forward failed");
            break;
        }
    }
    synapse_delete_handle(h);
}
BENCHMARK(BM_SynapseForwardFloats)->Unit(benchmark::kMicrosecond);

void BM_SynapseForwardImage(benchmark::State& state) {
    SynapseHandle* h = loadedHandle(state);
    if (!h) return;
    std::vector<unsigned char> bgr(static_cast<size_t>(kW) * kH * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<unsigned char>(i * 13);
    const FaultCounter faults(state);
    for (auto _ : state) {
        if (synapse_push_img(h, bgr.data(), kW, kH, SYNAPSE_COLOR_BGR) != 1 || synapse_forward(h) != 1 ||
            !readOutputs(h)) {
            state.SkipWithError("forward failed");
            break;
        }
    }
    synapse_delete_handle(h);
}
BENCHMARK(BM_SynapseForwardImage)->Unit(benchmark::kMicrosecond);

// Reading the outputs of one run again and again: what synapse_get_output
// itself costs (the 1 x 16 x 64 x 64 output is 256 KiB).
void BM_SynapseGetOutput(benchmark::State& state) {
    SynapseHandle* h = loadedHandle(state);
    if (!h) return;
    std::vector<float> nhwc = input();
    if (synapse_forward_roi(h, nhwc.data(), kN, kC, kH, kW) != kN) state.SkipWithError("forward failed");
    const FaultCounter faults(state);
    for (auto _ : state) {
        if (!readOutputs(h)) {
            state.SkipWithError("no outputs");
            break;
        }
    }
    synapse_delete_handle(h);
}
BENCHMARK(BM_SynapseGetOutput)->Unit(benchmark::kMicrosecond);

// Two networks taking turns, as the face modules' networks do in one frame:
// each run and each output read per network, two of each per iteration.
void BM_SynapseAlternatingNets(benchmark::State& state) {
    SynapseHandle* a = loadedHandle(state);
    if (!a) return;
    SynapseHandle* b = loadedHandle(state);
    if (!b) {
        synapse_delete_handle(a);
        return;
    }
    std::vector<unsigned char> bgr(static_cast<size_t>(kW) * kH * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<unsigned char>(i * 29);
    const FaultCounter faults(state);
    for (auto _ : state) {
        bool ok = true;
        for (SynapseHandle* h : {a, b})
            ok = ok && synapse_push_img(h, bgr.data(), kW, kH, SYNAPSE_COLOR_BGR) == 1 && synapse_forward(h) == 1 &&
                 readOutputs(h);
        if (!ok) {
            state.SkipWithError("forward failed");
            break;
        }
    }
    synapse_delete_handle(a);
    synapse_delete_handle(b);
}
BENCHMARK(BM_SynapseAlternatingNets)->Unit(benchmark::kMicrosecond);

}  // namespace
