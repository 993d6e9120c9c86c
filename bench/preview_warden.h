#pragma once
// The Warden program on virtual cameras, as the preview benchmarks run it:
// the scene the cameras film, the settings folder of one program's run, the
// program itself on a free port, and the requests that open a camera type's
// preview. The program comes from the command line of the benchmark, so
// that the same road can run this build's Warden and another build's.
//
// A program that includes this defines VQ_PHOTOS_DIR (where the scene photo
// lies) and VQ_SOURCE_DIR (for the dual camera's model generator).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "generated_models.h"
#include "vqpb/liveness-detect.pb.h"
#include "warden/warden_client.h"

namespace bench {

constexpr int kPreviewWidth = 640;
constexpr int kPreviewHeight = 480;
constexpr int kCameraQuality = 85;  // what USB cameras send their MJPG at, about

inline double CpuSecondsOf(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---------------------------------------------------------------- picture

// A camera-like picture when no photo is at hand: smooth shading with some
// fine detail and noise.
inline cv::Mat DrawnScene() {
    const int w = kPreviewWidth, h = kPreviewHeight;
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h),
                                                static_cast<uchar>((x + y) * 255 / (w + h)));
        }
    }
    cv::Mat noise(h, w, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    img += noise;
    cv::circle(img, cv::Point(w / 2, h / 2), 120, cv::Scalar(90, 120, 200), -1);
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
    return img;
}

// What the cameras film: a photo of a person brought to 640x480 (scaled to
// cover, centre cut out), or the drawn scene. *what says which.
inline cv::Mat ScenePicture(std::string* what) {
    const std::string photo = std::string(VQ_PHOTOS_DIR) + "/sample1.jpg";
    cv::Mat img;
    try {
        img = cv::imread(photo, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        img.release();
    }
    if (img.empty()) {
        *what = "drawn scene";
        return DrawnScene();
    }
    const double scale = std::max(static_cast<double>(kPreviewWidth) / img.cols,
                                  static_cast<double>(kPreviewHeight) / img.rows);
    cv::Mat scaled;
    cv::resize(img, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    *what = "photo " + photo;
    return scaled(cv::Rect((scaled.cols - kPreviewWidth) / 2, (scaled.rows - kPreviewHeight) / 2, kPreviewWidth,
                           kPreviewHeight))
        .clone();
}

// ---------------------------------------------------------------- settings

// The settings folder of one program's run: the scene the cameras play, the
// capture library's virtual cameras, the engine's and the service's
// settings, and the logs.
struct RoadSettings {
    TempFolder dir;
    TempFolder models;  // the dual camera's generated detector models
    std::string scene;
};

inline const char kVirtualCameras[] =
    "[default]\nLogLevel=7\nLogKeepDays=5\nlogPath=%s/log\n\n"
    "[VirtualCamera0]\nname=Virtual 3D Camera\nvid=0c45\npid=a308\nkind=fsl3d\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\nscript=result=live; liveAfterFrames=5\n\n"
    "[VirtualCamera1]\nname=Virtual Dual Vis\nvid=0c45\npid=e102\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\n\n"
    "[VirtualCamera2]\nname=Virtual Dual Nir\nvid=0c45\npid=d101\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\n";

// The shipped preview drawing and log level; the detector of the dual
// camera idle, so that its frames take the preview road alone.
inline const char kEngineSettings[] =
    "[default]\nLogLevel=15\nlogPath=%s/log\nCamMirror=1\nRotateAngle=0\nRealtimeDetect=0\n"
    "DrawFaceRect=1\nFaceRectColor=0000FF\nFaceRectBold=3\nFaceRectType=0\n"
    "ShowFaceBox=1\nFaceBoxAlpha=128\n\n[Service]\nport=0\nCreateWindow=0\n\n"
    "[ModelName]\nmatrixFile=config_mode2.xml\nfaceDetectFile=detect\n"
    "faceKeyPointDetFile=keypoint.syn\nfaceQualityDetFile=quality.bin\n"
    "livenessDetectFile=nir.bin\nstructuredLivenessDetFile=image.bin\n";

// Writes the settings of a camera type (2 the 3D camera, 1 the dual camera,
// whose detector models the generator writes) with every virtual camera
// sending `fps` frames a second, into a fresh folder named after `program`.
inline bool MakeSettings(const char* program, int cameraType, int fps, RoadSettings* s, std::string* error) {
    std::string tmpl = std::string("/tmp/") + program + "_XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        *error = "no temporary folder";
        return false;
    }
    s->dir.path = tmpl;
    const std::string& d = s->dir.path;
    mkdir((d + "/scene").c_str(), 0700);
    mkdir((d + "/log").c_str(), 0700);
    const cv::Mat picture = ScenePicture(&s->scene);
    if (!cv::imwrite(d + "/scene/frame.jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 95})) {
        *error = "the scene could not be written";
        return false;
    }
    std::vector<char> text(sizeof kVirtualCameras + 4 * d.size() + 64);
    std::snprintf(text.data(), text.size(), kVirtualCameras, d.c_str(), fps, kCameraQuality, d.c_str(), fps,
                  kCameraQuality, d.c_str(), fps, kCameraQuality, d.c_str());
    WriteText(d + "/Aperture_Config.ini", text.data());
    text.assign(sizeof kEngineSettings + d.size() + 16, '\0');
    std::snprintf(text.data(), text.size(), kEngineSettings, d.c_str());
    WriteText(d + "/vigil_config.ini", text.data());
    if (cameraType == 1) {
        TempFolder made = GenerateModels("scripts/gen_prism_models.py", "");
        s->models.path.swap(made.path);
        if (s->models.path.empty()) {
            *error = "the dual camera's models could not be generated";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Warden

// A Warden program on a run's settings, on a free port of loopback; ended
// with the object, and with the thread that started it should that end
// first (a benchmark stopped by a signal): start it on the main thread.
class WardenProgram {
public:
    WardenProgram() = default;
    WardenProgram(const WardenProgram&) = delete;
    WardenProgram& operator=(const WardenProgram&) = delete;
    ~WardenProgram() { Stop(); }

    bool Start(const std::string& program, const RoadSettings& s, std::string* error) {
        const std::string& d = s.dir.path;
        // Its standard output and error go to files, which no pipe can
        // stall, and the benchmark's own lines stay apart from the log lines
        // of the engine's libraries.
        const std::string out = d + "/warden.out";
        const std::string err = d + "/warden.err";
        // Made afresh here, before the program starts: the folder serves
        // every run of its camera type, and the file an earlier Warden wrote
        // names that one's port until this one writes its own.
        const int fd = FreshFile(out);
        const int fdErr = FreshFile(err);
        if (fd < 0 || fdErr < 0) {
            if (fd >= 0) close(fd);
            if (fdErr >= 0) close(fdErr);
            *error = "cannot make " + out + " and " + err;
            return false;
        }
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(fd, STDOUT_FILENO);
            dup2(fdErr, STDERR_FILENO);
            // Nothing of this process goes with it: a page's socket held
            // open in another Warden would keep that page's connection up.
            closefrom(3);
            setenv("VIGIL_CONFIG_FILE", (d + "/vigil_config.ini").c_str(), 1);
            setenv("APERTURE_CONFIG", (d + "/Aperture_Config.ini").c_str(), 1);
            if (!s.models.path.empty()) setenv("VIGIL_MODEL_DIR", (s.models.path + "/models").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("VQ_DEBUG_OUTPUT");
            execl(program.c_str(), "Warden", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fd);
        close(fdErr);
        if (m_pid < 0) {
            *error = "no process";
            return false;
        }
        if (clock_getcpuclockid(m_pid, &m_clock) != 0) {
            *error = "no CPU clock of the program";
            return false;
        }
        // Its first line names the address it listens on.
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(out);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t at = text.find("ws://127.0.0.1:");
        if (at == std::string::npos) {
            std::ifstream in(err);
            const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            *error = program + " did not start: " + text + said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
            return false;
        }
        m_port = std::atoi(text.c_str() + at + 15);
        return m_port > 0;
    }

    // Asks the program to end, and ends it when it has not within 10 s.
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

    int Port() const { return m_port; }
    double CpuSeconds() const { return CpuSecondsOf(m_clock); }

private:
    // An empty file of its own at path, for writing; -1 when none could be
    // made. What stood there is removed, so that nothing still writing to
    // it reaches the new one.
    static int FreshFile(const std::string& path) {
        unlink(path.c_str());
        return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }

    pid_t m_pid = -1;
    int m_port = 0;
    clockid_t m_clock{};
};

// ---------------------------------------------------------------- options

// Whether argv asks for --help, which Google Benchmark answers (and ends
// the program) after the lines of the benchmark's own options.
inline bool AsksHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--help") return true;
    return false;
}

// Takes the option `name` ("--reference-warden") out of argv, given as
// name=VALUE or as name VALUE, so that what is left goes to Google
// Benchmark; the last one given counts. False when it stands without its
// value (after a line on standard error naming it).
inline bool TakeOption(const char* program, const char* name, int* argc, char** argv, std::string* value,
                       bool* given) {
    const std::string prefix = std::string(name) + "=";
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) == 0) {
            *value = arg.substr(prefix.size());
            *given = true;
        } else if (arg == name) {
            if (i + 1 >= *argc) {
                std::fprintf(stderr, "%s: %s needs a value\n", program, name);
                return false;
            }
            *value = argv[++i];
            *given = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

// --reference-warden=PATH: the Warden program of another build (the code
// before a change) to run the same rows on. False after a line on standard
// error when the option lacks its value or names no program this user may
// run; empty *path when it is not given.
inline bool TakeReferenceWarden(const char* program, int* argc, char** argv, std::string* path) {
    bool given = false;
    if (!TakeOption(program, "--reference-warden", argc, argv, path, &given)) return false;
    struct stat st {};
    if (given && (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path->c_str(), X_OK) != 0)) {
        std::fprintf(stderr, "%s: --reference-warden %s: no program to run\n", program, path->c_str());
        return false;
    }
    return true;
}

// The line --help adds before Google Benchmark's own options.
inline const char kReferenceWardenHelp[] =
    "  [--reference-warden=PATH]  run the Warden program at PATH too, in turn with\n"
    "                             this build's, and print both side by side\n";

// ---------------------------------------------------------------- requests

// What a page asks before it starts the preview of a camera type: Init, then
// the camera open (the 3D camera's one stream; both cameras of the dual
// pair) and its format set to MJPG 640x480 at `fps`.
struct PreviewRequests {
    varnoq::LivenessDetect::InitReq init;
    varnoq::LivenessDetect::OpenCameraReq open;
    varnoq::LivenessDetect::SetCameraFormatReq format;
    varnoq::LivenessDetect::StartPreviewReq start;
};

inline PreviewRequests PreviewRequestsOf(int cameraType, int fps) {
    namespace pb = varnoq::LivenessDetect;
    PreviewRequests r;
    r.init = wardenclient::Request<pb::InitReq>(pb::cmdInitReq);
    r.init.set_livetype(cameraType);
    r.open = wardenclient::Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
    r.open.set_opentype(pb::OpenCameraReq::OpenAuto);
    r.open.set_camtype(cameraType == 2 ? pb::Cam_vis : pb::Cam_all);
    r.format = wardenclient::Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
    r.format.set_camtype(pb::Cam_all);
    r.format.set_mediatype(pb::SetCameraFormatReq::Media_mjpg);
    r.format.set_width(kPreviewWidth);
    r.format.set_height(kPreviewHeight);
    r.format.set_fps(fps);
    r.start = wardenclient::Request<pb::StartPreviewReq>(pb::cmdStartPreviewReq);
    r.start.set_camtype(pb::Cam_all);
    return r;
}

}  // namespace bench
