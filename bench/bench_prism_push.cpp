// Push to verdict through Prism's C interface: a frame set from
// vqPushFrameImageAll until the liveness callback has the verdict, on the
// generated model tree (written by the engine's model generator at start),
// with and without the detector's workers. In liveness mode 2 the set is a
// colour and an infrared frame of one instant, as the visible-plus-infrared
// cameras push them; in mode 1 (silent liveness) the colour frame alone.
// The reference is one conversion of the same colour frame into a BGR image
// of its own, the least a push that keeps nothing of the caller's pixels
// does.
//
// Arguments: width, height, the colour frame's format (1 BGR, 5 NV21), the
// liveness mode and the workers (0 off, 1 on). Run it pinned to one core
// (taskset -c N, OPENCV_FOR_THREADS_NUM=1): the budget is half a 30 fps
// frame on one core at 640 x 480. The time is from the push to the verdict;
// the counter cpu_ms is the processor time the whole process (workers
// included) spent on the way, which other load on the core does not swell.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "generated_models.h"
#include "prism/prism_api.h"

namespace {

// The engine's generated model tree, written once; "" when that fails.
const std::string& Models() {
    static const bench::TempFolder dir = bench::GenerateModels("scripts/gen_prism_models.py", "");
    static const std::string tree = dir.path.empty() ? std::string() : dir.path + "/models";
    return tree;
}

// One still face, as the generated detector sees one: a white square on
// black in both frames, its side a sixth of the frame's height.
struct Scene {
    cv::Mat bgr;
    cv::Mat nv21;
    cv::Mat ir;
    Scene(int width, int height) {
        bgr = cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
        const int side = height / 6;
        bgr(cv::Rect(width / 2 - side / 2, height / 2 - side / 2, side, side)).setTo(cv::Scalar(255, 255, 255));
        cv::cvtColor(bgr, ir, cv::COLOR_BGR2GRAY);
        cv::Mat i420;
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        // I420 to NV21: the Y plane, then V and U interleaved.
        nv21 = cv::Mat(height * 3 / 2, width, CV_8UC1);
        i420(cv::Rect(0, 0, width, height)).copyTo(nv21(cv::Rect(0, 0, width, height)));
        const size_t quarter = static_cast<size_t>(width) * height / 4;
        const unsigned char* u = i420.data + static_cast<size_t>(width) * height;
        const unsigned char* v = u + quarter;
        unsigned char* vu = nv21.data + static_cast<size_t>(width) * height;
        for (size_t k = 0; k < quarter; ++k) {
            vu[2 * k] = v[k];
            vu[2 * k + 1] = u[k];
        }
    }
    const cv::Mat& Colour(int format) const { return format == DETECTOR_IMAGE_NV21 ? nv21 : bgr; }
};

DetectorImage Record(const cv::Mat& m, int width, int height, int format, int32_t timestamp) {
    DetectorImage r{};
    r.data = m.data;
    r.data_length = static_cast<int32_t>(m.total() * m.elemSize());
    r.width = width;
    r.height = height;
    r.format = format;
    r.timestamp = timestamp;
    return r;
}

// What the callbacks saw: the last frame that began its way (face-detect
// callback) and the last verdict, each with its timestamp and when it came.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Verdicts {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::condition_variable changed;
    int32_t detected = -1;
    int32_t judged = -1;
    Clock::time_point judged_at;
    double judged_cpu_ms = 0;
    int calls = 0;
    int faces = 0;

    static void OnDetect(void* user, const DetectorImage*, const DetectorImage*, int32_t timestamp, int,
                         const DetectFaceInfo*, int) {
        auto* v = static_cast<Verdicts*>(user);
        std::lock_guard<std::mutex> guard(v->lock);
        v->detected = timestamp;
        v->changed.notify_all();
    }
    static void OnLiveness(void* user, const DetectorImage*, const DetectorImage*, const DetectorImage*,
                           const DetectorImage*, int32_t timestamp, int, const DetectFaceInfo*,
                           const FaceLivenessResult*, int count) {
        auto* v = static_cast<Verdicts*>(user);
        std::lock_guard<std::mutex> guard(v->lock);
        v->judged = timestamp;
        v->judged_at = Clock::now();
        v->judged_cpu_ms = ProcessCpuMs();
        ++v->calls;
        v->faces += count;
        v->changed.notify_all();
    }
};

void BM_PushToVerdict(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int format = static_cast<int>(state.range(2));
    const int mode = static_cast<int>(state.range(3));
    const bool workers = state.range(4) != 0;
    const std::string& tree = Models();
    if (tree.empty()) {
        state.SkipWithError("the model tree could not be written");
        return;
    }
    const std::string config = tree + "/config_mode" + std::to_string(mode) + ".xml", detect = tree + "/detect",
                      keypoint = tree + "/keypoint.syn", quality = tree + "/quality.bin",
                      liveness = tree + (mode == LIVENESS_MODE_NIR ? "/nir.bin" : "/silent.stlwrd"),
                      recog = tree + "/recog/recog.xml";
    int code = 0;
    void* handle = vqCreateDetector(&code, 0, mode, config.c_str(), detect.c_str(), keypoint.c_str(),
                                    quality.c_str(), liveness.c_str(), recog.c_str(), workers);
    if (!handle) {
        state.SkipWithError(("vqCreateDetector answered " + std::to_string(code)).c_str());
        return;
    }
    Verdicts verdicts;
    vqSetFaceDetectCallback(handle, &Verdicts::OnDetect, &verdicts);
    vqSetLivenessDetectCallback(handle, &Verdicts::OnLiveness, &verdicts);

    const Scene scene(width, height);
    int32_t timestamp = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        // A set pushed while the workers finish the last one is dropped: it
        // is pushed again, soon, under a new timestamp. The face-detect
        // callback names the set that was taken, and the time runs from its
        // push.
        struct Attempt {
            int32_t ts;
            Verdicts::Clock::time_point at;
            double cpu_ms;
        };
        std::vector<Attempt> attempts;
        const int32_t first = timestamp + 1;
        bool taken = false;
        int pushed = LIVENESS_OK;
        std::unique_lock<std::mutex> lock(verdicts.lock);
        for (int attempt = 0; attempt < 1000 && !taken && pushed == LIVENESS_OK; ++attempt) {
            const int32_t ts = ++timestamp;
            const DetectorImage colour = Record(scene.Colour(format), width, height, format, ts);
            const DetectorImage ir = Record(scene.ir, width, height, DETECTOR_IMAGE_GRAY, ts);
            lock.unlock();
            attempts.push_back({ts, Verdicts::Clock::now(), ProcessCpuMs()});
            pushed = vqPushFrameImageAll(handle, &colour, mode == LIVENESS_MODE_NIR ? &ir : nullptr, nullptr);
            lock.lock();
            taken = verdicts.changed.wait_for(lock, std::chrono::milliseconds(20),
                                              [&] { return verdicts.detected >= first; });
        }
        const int32_t accepted = verdicts.detected;
        if (!taken || !verdicts.changed.wait_for(lock, std::chrono::seconds(30),
                                                 [&] { return verdicts.judged == accepted; })) {
            state.SkipWithError(("no verdict; the push answered " + std::to_string(pushed)).c_str());
            break;
        }
        const Attempt& used = attempts[static_cast<size_t>(accepted - first)];
        const Verdicts::Clock::time_point pushed_at = used.at;
        const double pushed_cpu_ms = used.cpu_ms;
        state.SetIterationTime(std::chrono::duration<double>(verdicts.judged_at - pushed_at).count());
        cpu_ms += verdicts.judged_cpu_ms - pushed_cpu_ms;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
    // Every frame set has one face to judge.
    if (verdicts.faces < verdicts.calls) state.SkipWithError("a frame set lost its face");
    vqReleaseDetector(handle);
}

// One conversion of the same colour frame into a BGR image of its own.
void BM_OneBgrConversion(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int format = static_cast<int>(state.range(2));
    const Scene scene(width, height);
    const cv::Mat& colour = scene.Colour(format);
    for (auto _ : state) {
        cv::Mat bgr;
        if (format == DETECTOR_IMAGE_NV21)
            cv::cvtColor(colour, bgr, cv::COLOR_YUV2BGR_NV21);
        else
            bgr = colour.clone();
        benchmark::DoNotOptimize(bgr.data);
    }
}

void Frames(benchmark::internal::Benchmark* b, bool push) {
    b->ArgNames({"w", "h", "format", "mode", "workers"});
    for (const auto& size : {std::make_pair(640, 480), std::make_pair(1920, 1080)})
        for (int format : {DETECTOR_IMAGE_BGR24, DETECTOR_IMAGE_NV21}) {
            if (!push) {
                b->Args({size.first, size.second, format, 0, 0});
                continue;
            }
            for (int mode : {LIVENESS_MODE_SILENT, LIVENESS_MODE_NIR})
                for (int w = 0; w <= 1; ++w) b->Args({size.first, size.second, format, mode, w});
        }
}

}  // namespace

BENCHMARK(BM_OneBgrConversion)->Apply([](benchmark::internal::Benchmark* b) { Frames(b, false); })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushToVerdict)->Apply([](benchmark::internal::Benchmark* b) { Frames(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
