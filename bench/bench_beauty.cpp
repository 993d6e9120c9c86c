// Skin smoothing of the face beauty at two window sizes: a 640x480 frame
// (window 25 x 25) and a 1920x1080 frame (window 77 x 77). Its running sums
// make the time per pixel independent of the window; the reference is the
// colour conversion to YCrCb and back that the smoothing does around its
// filter, on the same frame.

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "prism/face_beauty.h"

namespace {

cv::Mat Frame(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
    return image;
}

void BM_ColourRoundTrip(benchmark::State& state) {
    const cv::Mat frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    cv::Mat ycrcb, image;
    for (auto _ : state) {
        cv::cvtColor(frame, ycrcb, cv::COLOR_BGR2YCrCb);
        cv::cvtColor(ycrcb, image, cv::COLOR_YCrCb2BGR);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.total()));
}

void BM_SkinSmooth(benchmark::State& state) {
    const cv::Mat frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    FaceBeauty beauty;  // smoothing intensity 1: level 5
    cv::Mat image;
    for (auto _ : state) {
        frame.copyTo(image);
        beauty.Smooth(image);
        benchmark::DoNotOptimize(image.data);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.total()));
}

}  // namespace

BENCHMARK(BM_ColourRoundTrip)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinSmooth)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
