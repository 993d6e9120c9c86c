// Pushes drawn colour, infrared and depth scenes through libPrism.so's C
// interface and prints one line per callback.
//
//   prism_demo [--models DIR] [--config FILE] [--mode 0..3] [--multi-thread 0|1] [--frames N]
//
// Two scenes of N frame sets each, in this order:
//   live    a bright face under infrared light, as a real face shows up,
//           rounded in depth (560 mm at the nose, 720 mm at its rim)
//   photo   the same face dimmer under infrared light, as a printed picture,
//           on a flat sheet at 600 mm
// The face is a white square on black, which the generated detector finds.
// The detector keeps its default settings: four frames of every five are
// searched around the last face only.
// A line: scene, timestamp, callback, errcode, then per face its rectangle,
// quality code and (liveness callback) verdict. Exit status 0 when every
// frame set got its callbacks.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/prism_api.h"
#include "vqtool/number_args.h"
#include "vqtool/plain_args.h"

namespace {

struct Listener {
    std::mutex lock;
    std::condition_variable changed;
    std::string scene;
    int detect_calls = 0;
    int liveness_calls = 0;
};

// Depth in mm of a person's rounded head around `face` (0 beyond it, where
// nothing is measured), or of a flat photo reaching 50 pixels beyond
// `drawn`.
cv::Mat SceneDepth(const cv::Rect& face, const cv::Rect& drawn, bool person) {
    cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(0));
    if (!person) {
        const cv::Rect sheet(drawn.x - 50, drawn.y - 50, drawn.width + 100, drawn.height + 100);
        depth(sheet & cv::Rect(0, 0, depth.cols, depth.rows)).setTo(cv::Scalar(600));
        return depth;
    }
    for (int y = 0; y < depth.rows; ++y) {
        for (int x = 0; x < depth.cols; ++x) {
            const double dx = (x - (face.x + face.width / 2.0)) / (0.75 * face.width);
            const double dy = (y - (face.y + face.height / 2.0)) / (0.8 * face.height);
            const double r2 = dx * dx + dy * dy;
            if (r2 <= 1.0) depth.at<uint16_t>(y, x) = static_cast<uint16_t>(560 + 160 * r2);
        }
    }
    return depth;
}

std::string FaceText(const DetectFaceInfo& f) {
    return " rect " + std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + "," +
           std::to_string(f.height) + " quality " + std::to_string(f.quality_code);
}

void OnDetect(void* user, const DetectorImage*, const DetectorImage*, int32_t timestamp, int errcode,
              const DetectFaceInfo* faces, int count) {
    auto* l = static_cast<Listener*>(user);
    std::lock_guard<std::mutex> guard(l->lock);
    std::string line = l->scene + " ts " + std::to_string(timestamp) + " detect errcode " + std::to_string(errcode);
    for (int i = 0; i < count; ++i) line += FaceText(faces[i]);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++l->detect_calls;
    l->changed.notify_all();
}

void OnLiveness(void* user, const DetectorImage*, const DetectorImage*, const DetectorImage*, const DetectorImage*,
                int32_t timestamp, int errcode, const DetectFaceInfo* faces, const FaceLivenessResult* results,
                int count) {
    auto* l = static_cast<Listener*>(user);
    std::lock_guard<std::mutex> guard(l->lock);
    std::string line = l->scene + " ts " + std::to_string(timestamp) + " liveness errcode " + std::to_string(errcode);
    for (int i = 0; i < count; ++i) {
        const FaceLivenessResult& r = results[i];
        line += FaceText(faces[i]) + " verdict " + std::to_string(r.code) + " ir " + std::to_string(r.x) + "," +
                std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    ++l->liveness_calls;
    l->changed.notify_all();
}

DetectorImage Record(const cv::Mat& m, int format, int32_t timestamp) {
    DetectorImage r{};
    r.data = m.data;
    r.data_length = static_cast<int32_t>(m.total() * m.elemSize());
    r.width = m.cols;
    r.height = m.rows;
    r.format = format;
    r.timestamp = timestamp;
    return r;
}

void Usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: prism_demo [--models DIR] [--config FILE] [--mode 0..3] [--multi-thread 0|1] "
                 "[--frames N]\n"
                 "  Pushes a drawn face in two scenes (live, photo) of N frame sets each through\n"
                 "  libPrism.so's C interface on the model tree DIR and prints one line per\n"
                 "  callback.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string models = PRISM_DEMO_MODELS;
    std::string config;
    int mode = 2;
    int multi = 1;
    int frames = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--models" && has_value) {
            models = argv[++i];
        } else if (arg == "--config" && has_value) {
            config = argv[++i];
        } else if (arg == "--mode" && has_value) {
            if (!vqtool::ReadWhole("prism_demo", "--mode", argv[++i], 0, 3, &mode)) return 2;
        } else if (arg == "--multi-thread" && has_value) {
            if (!vqtool::ReadWhole("prism_demo", "--multi-thread", argv[++i], 0, 1, &multi))
                return 2;
        } else if (arg == "--frames" && has_value) {
            // Each frame set waits for its callbacks: 100000 is hours.
            if (!vqtool::ReadWhole("prism_demo", "--frames", argv[++i], 1, 100000, &frames))
                return 2;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else {
            vqtool::SayNotTaken("prism_demo", argv[i],
                                {"--models", "--config", "--mode", "--multi-thread", "--frames"});
            Usage();
            return 2;
        }
    }
    if (config.empty()) config = models + "/config_mode" + std::to_string(mode) + ".xml";
    const char* liveness_names[] = {nullptr, "silent.stlwrd", "nir.bin", "image.bin"};
    const std::string detect = models + "/detect", keypoint = models + "/keypoint.syn",
                      quality = models + "/quality.bin", recog = models + "/recog/recog.xml";
    const std::string liveness = liveness_names[mode] ? models + "/" + liveness_names[mode] : std::string();

    int code = 0;
    void* handle = vqCreateDetector(&code, 0, mode, config.c_str(), detect.c_str(), keypoint.c_str(),
                                    quality.c_str(), liveness.empty() ? nullptr : liveness.c_str(), recog.c_str(),
                                    multi != 0);
    if (!handle) {
        std::fprintf(stderr, "prism_demo: vqCreateDetector answered %d\n", code);
        return 1;
    }
    Listener listener;
    vqSetFaceDetectCallback(handle, &OnDetect, &listener);
    vqSetLivenessDetectCallback(handle, &OnLiveness, &listener);

    const cv::Rect face(280, 200, 80, 80);
    cv::Mat colour(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    colour(face).setTo(cv::Scalar(255, 255, 255));
    // The photo's face is drawn a little larger: the detector finds a
    // dimmer square on smaller windows, and the infrared box must match the
    // colour one for the face to be scored at all.
    struct Scene {
        const char* name;
        int brightness;
        int grow;
        bool person;
    };
    const Scene scenes[] = {{"live", 255, 0, true}, {"photo", 225, 10, false}};

    int status = 0;
    int32_t timestamp = 0;
    for (const Scene& scene : scenes) {
        cv::Mat ir(480, 640, CV_8UC1, cv::Scalar(0));
        const cv::Rect drawn(face.x - scene.grow, face.y - scene.grow, face.width + 2 * scene.grow,
                             face.height + 2 * scene.grow);
        ir(drawn).setTo(cv::Scalar(scene.brightness));
        const cv::Mat depth = SceneDepth(face, drawn, scene.person);
        {
            std::lock_guard<std::mutex> guard(listener.lock);
            listener.scene = scene.name;
        }
        for (int f = 0; f < frames; ++f) {
            ++timestamp;
            const DetectorImage c = Record(colour, DETECTOR_IMAGE_BGR24, timestamp);
            const DetectorImage i = Record(ir, DETECTOR_IMAGE_GRAY, timestamp);
            const DetectorImage d = Record(depth, DETECTOR_IMAGE_DEPTH16, timestamp);
            std::unique_lock<std::mutex> lock(listener.lock);
            const int want_detect = listener.detect_calls + 1;
            const int want_liveness = listener.liveness_calls + 1;
            bool answered = false;
            // With workers a set pushed just as the last pass ends may be
            // dropped as busy; it is pushed again, after growing waits,
            // until it is taken (a push while the set is being worked on is
            // dropped the same way).
            auto wait = std::chrono::milliseconds(50);
            for (int attempt = 0; attempt < 12 && !answered; ++attempt, wait *= 2) {
                lock.unlock();
                const int pushed = vqPushFrameImageAll(handle, &c, mode >= 2 ? &i : nullptr, mode == 3 ? &d : nullptr);
                lock.lock();
                if (pushed != LIVENESS_OK) {
                    std::fprintf(stderr, "prism_demo: push answered %d\n", pushed);
                    break;
                }
                answered = listener.changed.wait_for(lock, wait,
                                                     [&] { return listener.detect_calls >= want_detect; });
            }
            if (answered)
                answered = listener.changed.wait_for(lock, std::chrono::seconds(30),
                                                     [&] { return listener.liveness_calls >= want_liveness; });
            if (!answered) {
                std::fprintf(stderr, "prism_demo: no callbacks for timestamp %d\n", timestamp);
                status = 1;
            }
        }
    }
    if (!vqReleaseDetector(handle)) status = 1;
    return status;
}
