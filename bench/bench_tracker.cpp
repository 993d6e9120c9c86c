// Track creation of the multi-face tracker on crowded frames: 400 and 1600
// boxes on one place, three frames, so every detection links to every
// detection of the frame before. Creation follows each link once; the
// reference is the pass over all pairs of boxes that linking needs anyway,
// on the same boxes. The ratio of the two stays flat as the crowd grows.

#include <benchmark/benchmark.h>

#include <vector>

#include "prism/face_tracker.h"
#include "prism/tracker_blocks.h"

namespace {

std::vector<cv::Rect> Crowd(int count) {
    std::vector<cv::Rect> boxes;
    for (int i = 0; i < count; ++i) boxes.emplace_back(100 + i % 40, 60 + i / 40, 60, 60);
    return boxes;
}

void BM_PairOverlaps(benchmark::State& state) {
    const std::vector<cv::Rect> boxes = Crowd(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int linked = 0;
        for (int frame = 0; frame < 2; ++frame)
            for (const cv::Rect& a : boxes)
                for (const cv::Rect& b : boxes) linked += IntersectionOverUnion(a, b) > 0.4f;
        benchmark::DoNotOptimize(linked);
    }
}

void BM_TrackCreation(benchmark::State& state) {
    const std::vector<cv::Rect> boxes = Crowd(static_cast<int>(state.range(0)));
    const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 120, 160));
    std::vector<TrackResult> results;
    std::vector<TrackEvent> events;
    for (auto _ : state) {
        FaceTracker tracker;
        for (int k = 0; k < 3; ++k) tracker.DoTracking(frame, boxes, results, events);
        benchmark::DoNotOptimize(results.data());
    }
}

}  // namespace

BENCHMARK(BM_PairOverlaps)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCreation)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond);
