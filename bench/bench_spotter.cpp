// One 640 x 480 detection with the bright-square cascade, on the caller's
// thread (device -1) and over worker threads (device -2), against the plain
// cost of the proposal network alone: the same pyramid levels through a
// bare cv::dnn::Net. The models are written by the spotter generator at start.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "spotter/ISpotter.h"

namespace {

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// The generator beside this source, found from the program's folder upwards
// (build folders live inside the source tree).
std::string generator(std::string dir) {
    for (; dir.find('/') != std::string::npos; dir = folderOf(dir)) {
        const std::string script = dir + "/scripts/gen_spotter_models.py";
        if (access(script.c_str(), R_OK) == 0) return script;
    }
    return std::string();
}

// Writes the generated models into a fresh folder once.
const std::string& models() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/bench_spotter_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) return std::string();
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return std::string();
        exe[n] = '\0';
        const std::string script = generator(folderOf(exe));
        if (script.empty()) return std::string();
        const std::string cmd = "/usr/bin/python3 '" + script + "' --out '" + made + "' --pack '" + folderOf(exe) +
                                "/synpack' > /dev/null";
        if (std::system(cmd.c_str()) != 0) return std::string();
        return std::string(made);
    }();
    return dir;
}

// Black with a few squares the size of the smallest face.
cv::Mat picture() {
    cv::Mat img(480, 640, CV_8UC3, cv::Scalar::all(0));
    for (const cv::Rect& r : {cv::Rect(60, 50, 28, 28), cv::Rect(300, 200, 28, 28), cv::Rect(500, 380, 28, 28)})
        img(r).setTo(cv::Scalar::all(255));
    return img;
}

void BM_Detect640x480(benchmark::State& state) {
    cv::setNumThreads(1);
    if (models().empty()) {
        state.SkipWithError("the models could not be made");
        return;
    }
    ISpotter spotter;
    std::string folder = models() + "/bright";
    if (spotter.LoadModel(&folder[0], static_cast<int>(state.range(0))) != DET_DL_OK) {
        state.SkipWithError("the model folder did not load");
        return;
    }
    const cv::Mat img = picture();
    std::vector<cv::Rect_<int>> faces(16);
    for (auto _ : state) {
        int count = 16;
        if (spotter.DoDetection(img, faces.data(), count, nullptr, nullptr, {}, false) != DET_DL_OK || count != 3) {
            state.SkipWithError("detection failed");
            break;
        }
    }
}
BENCHMARK(BM_Detect640x480)->Arg(-1)->Arg(-2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The proposal network alone over the detector's pyramid (min_size 30,
// factor 0.709), each level resized from the one before.
void BM_PlainProposalPyramid(benchmark::State& state) {
    cv::setNumThreads(1);
    if (models().empty()) {
        state.SkipWithError("the models could not be made");
        return;
    }
    cv::dnn::Net net = cv::dnn::readNetFromONNX(models() + "/nets/pnet.onnx");
    const cv::Mat img = picture();
    for (auto _ : state) {
        cv::Mat level = img;
        float w = 640 * 0.4f, h = 480 * 0.4f;
        while (std::min(w, h) >= 12) {
            cv::resize(level, level, cv::Size(static_cast<int>(w), static_cast<int>(h)));
            const cv::Mat blob = cv::dnn::blobFromImage(level, 0.0078125, cv::Size(), cv::Scalar::all(127.5));
            net.setInput(blob);
            std::vector<cv::Mat> outs;
            net.forward(outs, std::vector<cv::String>{"conv4-2", "prob1"});
            benchmark::DoNotOptimize(outs[1].data);
            w = std::nearbyint(w * 0.709f);
            h = std::nearbyint(h * 0.709f);
        }
    }
}
BENCHMARK(BM_PlainProposalPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
