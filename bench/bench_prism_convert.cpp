// The pipeline conversion of Prism on a 1280 x 720 NV21 frame of the
// visible-plus-infrared cameras: NV21 to BGR, the centred 4:3 cut scaled to
// 640 x 480 and the working copy. The reference is the same three steps as
// plain image-library calls on the same frame, each into fresh images.

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "engine/image_convert.h"

namespace {

using namespace varnoq_frontend_detect_liveness_module;

std::vector<unsigned char> Nv21(int width, int height) {
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * height * 3 / 2);
    cv::Mat wrap(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
    cv::RNG rng(3);
    rng.fill(wrap, cv::RNG::UNIFORM, 16, 240);
    return bytes;
}

void BM_PlainCalls(benchmark::State& state) {
    std::vector<unsigned char> frame = Nv21(1280, 720);
    const cv::Mat yuv(720 * 3 / 2, 1280, CV_8UC1, frame.data());
    for (auto _ : state) {
        // Fresh images every frame, as a frame record that travels on needs.
        cv::Mat bgr, small;
        cv::cvtColor(yuv, bgr, cv::COLOR_YUV2BGR_NV21);
        cv::resize(bgr(cv::Rect(160, 0, 960, 720)), small, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
        const cv::Mat copy = bgr.clone();
        benchmark::DoNotOptimize(small.data);
        benchmark::DoNotOptimize(copy.data);
    }
}

void BM_PipelineConvert(benchmark::State& state) {
    std::vector<unsigned char> frame = Nv21(1280, 720);
    DetectorImage record{};
    record.data = frame.data();
    record.data_length = static_cast<int>(frame.size());
    record.width = 1280;
    record.height = 720;
    record.format = DETECTOR_IMAGE_NV21;
    for (auto _ : state) {
        FrameBundle bundle;
        if (PipelineConvert(record, bundle, LIVENESS_MODE_NIR, true, nullptr) != LIVENESS_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(bundle.detect_image.data);
    }
}

}  // namespace

BENCHMARK(BM_PlainCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineConvert)->Unit(benchmark::kMillisecond);
