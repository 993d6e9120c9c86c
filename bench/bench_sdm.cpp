// The SDM landmark detector on camera-sized input: both descriptors at nine
// landmarks against their plain definitions (no integral image, no gradient
// cache, no fast approximations), and whole detect and track calls with the
// embedded model.

#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include "../analysis/tests/sdm_reference_descriptors.h"
#include "physiognomy/keypoint_detector.h"
#include "sdm/embedded_model.h"
#include "sdm/SURF.h"
#include "sdm/function.h"

namespace {

// Uniform values 0..255 from a fixed seed, so every call gives the same picture, then blurred so
// that neighbouring pixels correlate.
cv::Mat picture(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 1.5);
    return image;
}

// Nine landmarks of a face about 140 pixels wide, as the last stage sees it.
std::vector<double> landmarks() {
    // All nine x values come first, then all nine y values: point i is p[i], p[9 + i].
    const double xs[9] = {140, 100, 126, 154, 180, 116, 164, 140, 140};
    const double ys[9] = {145, 112, 113, 113, 112, 171, 171, 164, 181};
    std::vector<double> v(xs, xs + 9);
    v.insert(v.end(), ys, ys + 9);
    return v;
}

// The reference takes one landmark per call, while the library call below takes all nine in one.
void BM_SurfReference(benchmark::State& state) {
    const cv::Mat image = picture(280, 280);
    const std::vector<double> p = landmarks();
    for (auto _ : state) {
        for (int i = 0; i < 9; ++i) {
            benchmark::DoNotOptimize(
                sdm_test::referenceSurf(image, static_cast<float>(p[i]), static_cast<float>(p[9 + i])));
        }
    }
}

void BM_Surf(benchmark::State& state) {
    const cv::Mat image = picture(280, 280);
    const std::vector<double> p = landmarks();
    // out holds 128 doubles for each of the nine points.
    std::vector<double> out(9 * 128);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sdm::ComputeSURFAtPoints(image.data, 280, 280, p.data(), 9, 16, 128, out.data()));
    }
}

void BM_SiftReference(benchmark::State& state) {
    cv::Mat image;
    // Converted to double once, outside the timed loop.
    picture(280, 280).convertTo(image, CV_64F);
    const std::vector<double> p = landmarks();
    for (auto _ : state) {
        for (int i = 0; i < 9; ++i) {
            benchmark::DoNotOptimize(sdm_test::referenceSift(image, p[i], p[9 + i]));
        }
    }
}

void BM_Sift(benchmark::State& state) {
    cv::Mat image;
    picture(280, 280).convertTo(image, CV_64F);
    const std::vector<double> p = landmarks();
    std::vector<double> out(9 * 128);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sdm::ComputeSIFTAtPoints(image.ptr<double>(), 280, 280, p.data(), 9, out.data(), 32, 4, 0.0));
    }
}

void BM_DetectEmbedded(benchmark::State& state) {
    cv::Mat image = picture(480, 640);
    sdm::IKeyPointDetector d;
    d.ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.DetProcForData(image.data, 640, 480, 1, 250, 170, 140, 150));
    }
}

void BM_TrackEmbedded(benchmark::State& state) {
    cv::Mat image = picture(480, 640);
    sdm::IKeyPointDetector d;
    const char* data = sdm::EmbeddedModelData();
    // The same embedded bytes are given in both model slots.
    d.ModelLoad(data, sdm::EmbeddedModelSize(), 0, data, sdm::EmbeddedModelSize(), 0);
    // One detect call, outside the timing, gives the keypoints that seed tracking; every timed
    // pass starts from these same 18 values.
    d.DetProcForData(image.data, 640, 480, 1, 250, 170, 140, 150);
    std::vector<float> previous(18);
    float score = 0;
    d.GetKeyPoints(previous.data(), score);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.DetProcForData(image.data, 640, 480, 1, previous.data()));
    }
}

}  // namespace

BENCHMARK(BM_SurfReference);
BENCHMARK(BM_Surf);
BENCHMARK(BM_SiftReference);
BENCHMARK(BM_Sift);
BENCHMARK(BM_DetectEmbedded);
BENCHMARK(BM_TrackEmbedded);
