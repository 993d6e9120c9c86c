// The service's two hot roads against plain references on the same input:
//
//  - the preview road, whole: the Warden program runs on virtual cameras of
//    the capture library that deliver 640x480 MJPG frames at 30 frames a
//    second through the same code path as a V4L2 camera; the camera object
//    of the engine takes each frame (frame queue, rotation, mirror, face
//    rectangle, face position guide, callback layers), the facade hands it
//    to the service's connection, which sends it as a SendVideoStream JPEG
//    to a page on a loopback WebSocket. The page is this program. A round
//    reads Warden's CPU time over 90 frames the page received, less what the
//    same virtual camera spends making those frames alone (run here, on its
//    own), against one TurboJPEG decode plus one encode of the very frame
//    the camera delivered, run once after each frame the page receives so
//    that road and reference share the core's state. camera:2 is the 3D
//    camera (one stream, the camera judges liveness itself); camera:1 the
//    visible-plus-infrared dual camera with its detector idle
//    (RealtimeDetect=0), whose road decodes and turns the infrared stream
//    as well. Shipped drawing
//    settings: CamMirror=1, ShowFaceBox=1 at FaceBoxAlpha 128, DrawFaceRect.
//    Each repetition is one round; read `ratio` (median, min, max);
//  - a GetVersion request answered by the service over a loopback
//    WebSocket, against a plain Beast echo of the same bytes.
//
// Run pinned to one core with OpenCV on one thread:
//   OPENCV_FOR_THREADS_NUM=1 taskset -c N bench_preview_road
// The service's log writes a few lines per request, each by opening,
// appending to and closing its day file: log:0 shows the round trip
// without them.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bedrock/config_ini.h"
#include "generated_models.h"
#include "service_config.h"
#include "service_host.h"
#include "service_log.h"
#include "vqcam/camera.h"
#include "vqcam/virtual_camera.h"
#include "vqpb/liveness-detect.pb.h"
#include "warden/warden_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace pb = varnoq::LivenessDetect;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 30;             // what USB cameras send
constexpr int kCameraQuality = 85;   // what they send their MJPG at, about
constexpr int kPreviewQuality = 95;  // what the service sends the page
constexpr int kWarmFrames = 15;      // frames before a round's clock starts
constexpr int kRoundFrames = 90;
constexpr auto kFrameWait = 10s;  // longest wait for one frame
constexpr auto kReplyWait = 60s;

double CpuSecondsOf(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return -1.0;
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---------------------------------------------------------------- picture

// A camera-like picture when no photo is at hand: smooth shading with some
// fine detail and noise.
cv::Mat DrawnScene() {
    cv::Mat img(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / kWidth),
                                                static_cast<uchar>(y * 255 / kHeight),
                                                static_cast<uchar>((x + y) * 255 / (kWidth + kHeight)));
        }
    }
    cv::Mat noise(kHeight, kWidth, CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(12));
    img += noise;
    cv::circle(img, cv::Point(kWidth / 2, kHeight / 2), 120, cv::Scalar(90, 120, 200), -1);
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.8);
    return img;
}

// What the cameras film: a photo of a person brought to 640x480 (scaled to
// cover, centre cut out), or the drawn scene. *what says which.
cv::Mat ScenePicture(std::string* what) {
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
    const double scale = std::max(static_cast<double>(kWidth) / img.cols,
                                  static_cast<double>(kHeight) / img.rows);
    cv::Mat scaled;
    cv::resize(img, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
    *what = "photo " + photo;
    return scaled(cv::Rect((scaled.cols - kWidth) / 2, (scaled.rows - kHeight) / 2, kWidth, kHeight))
        .clone();
}

// ---------------------------------------------------------------- settings

// The settings folder of one road: the scene the cameras play, the capture
// library's virtual cameras, the engine's and the service's settings, and
// the logs.
struct RoadSettings {
    bench::TempFolder dir;
    bench::TempFolder models;  // the dual camera's generated detector models
    std::string scene;
};

const char kVirtualCameras[] =
    "[default]\nLogLevel=7\nLogKeepDays=5\nlogPath=%s/log\n\n"
    "[VirtualCamera0]\nname=Virtual 3D Camera\nvid=0c45\npid=a308\nkind=fsl3d\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\nscript=result=live; liveAfterFrames=5\n\n"
    "[VirtualCamera1]\nname=Virtual Dual Vis\nvid=0c45\npid=e102\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\n\n"
    "[VirtualCamera2]\nname=Virtual Dual Nir\nvid=0c45\npid=d101\n"
    "formats=MJPG 640x480@%d\njpegQuality=%d\nsource=%s/scene\n";

// The shipped preview drawing and log level; the detector of the dual
// camera idle, so that its frames take the preview road alone.
const char kEngineSettings[] =
    "[default]\nLogLevel=15\nlogPath=%s/log\nCamMirror=1\nRotateAngle=0\nRealtimeDetect=0\n"
    "DrawFaceRect=1\nFaceRectColor=0000FF\nFaceRectBold=3\nFaceRectType=0\n"
    "ShowFaceBox=1\nFaceBoxAlpha=128\n\n[Service]\nport=0\nCreateWindow=0\n\n"
    "[ModelName]\nmatrixFile=config_mode2.xml\nfaceDetectFile=detect\n"
    "faceKeyPointDetFile=keypoint.syn\nfaceQualityDetFile=quality.bin\n"
    "livenessDetectFile=nir.bin\nstructuredLivenessDetFile=image.bin\n";

bool MakeSettings(int cameraType, RoadSettings* s, std::string* error) {
    char tmpl[] = "/tmp/bench_preview_road_XXXXXX";
    if (!mkdtemp(tmpl)) {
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
    std::snprintf(text.data(), text.size(), kVirtualCameras, d.c_str(), kFps, kCameraQuality,
                  d.c_str(), kFps, kCameraQuality, d.c_str(), kFps, kCameraQuality, d.c_str());
    WriteText(d + "/Aperture_Config.ini", text.data());
    text.assign(sizeof kEngineSettings + d.size() + 16, '\0');
    std::snprintf(text.data(), text.size(), kEngineSettings, d.c_str());
    WriteText(d + "/vigil_config.ini", text.data());
    if (cameraType == 1) {
        bench::TempFolder made = bench::GenerateModels("scripts/gen_prism_models.py", "");
        s->models.path.swap(made.path);
        if (s->models.path.empty()) {
            *error = "the dual camera's models could not be generated";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Warden

// The Warden program on a road's settings, on a free port; ended with the
// object.
class WardenProgram {
public:
    ~WardenProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            const auto until = std::chrono::steady_clock::now() + 10s;
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
        }
    }

    bool Start(const RoadSettings& s, std::string* error) {
        const std::string& d = s.dir.path;
        // Its standard output goes to a file, which no pipe can stall.
        const std::string out = d + "/warden.out";
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) dup2(fd, STDOUT_FILENO);
            setenv("VIGIL_CONFIG_FILE", (d + "/vigil_config.ini").c_str(), 1);
            setenv("APERTURE_CONFIG", (d + "/Aperture_Config.ini").c_str(), 1);
            if (!s.models.path.empty()) setenv("VIGIL_MODEL_DIR", (s.models.path + "/models").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("VQ_DEBUG_OUTPUT");
            execl(WARDEN_PROGRAM, "Warden", static_cast<char*>(nullptr));
            _exit(127);
        }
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
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
            std::ifstream in(out);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t at = text.find("ws://127.0.0.1:");
        if (at == std::string::npos) {
            *error = "Warden did not start: " + text;
            return false;
        }
        m_port = std::atoi(text.c_str() + at + 15);
        return m_port > 0;
    }

    int Port() const { return m_port; }
    double CpuSeconds() const { return CpuSecondsOf(m_clock); }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    clockid_t m_clock{};
};

// ---------------------------------------------------------------- page

// The web page: one connection that asks and counts preview frames.
class Page {
public:
    bool Connect(int port, std::string* error) { return m_c.Connect("127.0.0.1", port, error); }

    // Sends a request and waits for its reply (frames in between are read
    // and dropped); its code, or a text in *error.
    template <typename Message>
    bool Ask(const Message& req, pb::cmdType command, const char* name, std::string* error) {
        std::string bytes;
        if (!m_c.Send(req) || !m_c.ReadCommand(static_cast<uint32_t>(command) + 1, &bytes, kReplyWait)) {
            *error = std::string(name) + ": no reply";
            return false;
        }
        pb::InitRsp rsp;  // every reply has its code in field 2
        if (!rsp.ParseFromString(bytes) || rsp.code() != 0) {
            *error = std::string(name) + ": code " + std::to_string(rsp.code());
            return false;
        }
        return true;
    }

    // Reads preview frames until `count` have come; false when one did not
    // come in time.
    bool ReadFrames(int count, std::string* error) {
        std::string bytes;
        for (int seen = 0; seen < count;) {
            if (!m_c.Read(&bytes, kFrameWait)) {
                *error = "no preview frame for " + std::to_string(kFrameWait.count()) + " s";
                return false;
            }
            if (wardenclient::CommandOf(bytes) == pb::cmdSendVideoStream) ++seen;
        }
        return true;
    }

private:
    wardenclient::Connection m_c;
};

// ---------------------------------------------------------------- camera alone

// The road's virtual cameras in this process, streaming into sinks that do
// nothing: what the cameras spend making frames. The first camera's sink
// counts and keeps one frame as it came.
class CamerasAlone {
public:
    bool Load(const std::string& configFile, std::string* error) {
        CConfigIni ini;
        if (ini.ReadConfigFile(configFile.c_str()) != 0) {
            *error = "cannot read " + configFile;
            return false;
        }
        const std::vector<vqcam::VirtualCameraConfig> cams = vqcam::readVirtualCameras(
            [&ini](const std::string& section, const std::string& key) {
                return ini.ReadValueString(section.c_str(), key.c_str(), "");
            },
            configFile.substr(0, configFile.find_last_of('/')), nullptr);
        vqcam::enableV4L2(false);
        vqcam::setVirtualCameras(cams);
        m_devices = vqcam::enumerateDevices();
        return !m_devices.empty();
    }

    // CPU seconds of this process per frame of the first camera named, with
    // every named camera streaming; *frame one frame of it as it came.
    bool Measure(const std::vector<std::string>& names, double* perFrame, std::string* frame,
                 std::string* error) {
        std::vector<std::unique_ptr<vqcam::Device>> open;
        for (const std::string& name : names) {
            std::unique_ptr<vqcam::Device> dev;
            for (const vqcam::DeviceInfo& info : m_devices)
                if (info.friendlyName == name) vqcam::openDevice(info.devicePath, &dev);
            if (!dev || dev->setFormat(vqcam::kSubtypeMJPG, kWidth, kHeight, kFps) != vqcam::kOk) {
                *error = "cannot open " + name;
                return false;
            }
            open.push_back(std::move(dev));
        }
        std::mutex lock;
        std::condition_variable done;
        int seen = 0;
        double t0 = 0, t1 = 0;
        std::string kept;
        auto counting = [&](const vqcam::Frame& f) {
            std::lock_guard<std::mutex> guard(lock);
            ++seen;
            if (seen == 5) kept.assign(reinterpret_cast<const char*>(f.data), f.length);
            if (seen == kWarmFrames) t0 = CpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
            if (seen == kWarmFrames + kRoundFrames) {
                t1 = CpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
                done.notify_all();
            }
        };
        bool started = true;
        for (size_t i = 0; i < open.size(); ++i) {
            started = started && open[i]->start(i == 0 ? vqcam::FrameSink(counting)
                                                       : vqcam::FrameSink([](const vqcam::Frame&) {})) ==
                                     vqcam::kOk;
        }
        bool ok = false;
        if (started) {
            std::unique_lock<std::mutex> guard(lock);
            ok = done.wait_for(guard, kFrameWait * 3, [&] { return seen >= kWarmFrames + kRoundFrames; });
        }
        for (auto& dev : open) dev->stop();
        if (!ok) {
            *error = "the cameras alone did not deliver";
            return false;
        }
        *perFrame = (t1 - t0) / kRoundFrames;
        *frame = kept;
        return true;
    }

private:
    std::vector<vqcam::DeviceInfo> m_devices;
};

// ---------------------------------------------------------------- reference

// One TurboJPEG decode of a frame into B,G,R rows plus one encode of them at
// the preview's quality.
class Reference {
public:
    Reference()
        : m_decoder(tjInitDecompress()), m_encoder(tjInitCompress()),
          m_bgr(static_cast<size_t>(kWidth) * kHeight * 3),
          m_out(tjAlloc(static_cast<int>(tjBufSize(kWidth, kHeight, TJSAMP_420)))) {}
    ~Reference() {
        if (m_out) tjFree(m_out);
        if (m_encoder) tjDestroy(m_encoder);
        if (m_decoder) tjDestroy(m_decoder);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // This thread's CPU seconds for one decode and encode of mjpg; negative
    // when either fails.
    double Run(const std::string& mjpg) {
        if (!m_decoder || !m_encoder || !m_out) return -1.0;
        const double t0 = CpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
        bool ok = tjDecompress2(m_decoder, reinterpret_cast<const unsigned char*>(mjpg.data()),
                                static_cast<unsigned long>(mjpg.size()), m_bgr.data(), kWidth, 0,
                                kHeight, TJPF_BGR, 0) == 0;
        unsigned long size = tjBufSize(kWidth, kHeight, TJSAMP_420);
        ok = ok && tjCompress2(m_encoder, m_bgr.data(), kWidth, 0, kHeight, TJPF_BGR, &m_out, &size,
                               TJSAMP_420, kPreviewQuality, TJFLAG_NOREALLOC) == 0;
        benchmark::DoNotOptimize(m_out);
        return ok ? CpuSecondsOf(CLOCK_THREAD_CPUTIME_ID) - t0 : -1.0;
    }

private:
    tjhandle m_decoder;
    tjhandle m_encoder;
    std::vector<unsigned char> m_bgr;
    unsigned char* m_out;
};

// ---------------------------------------------------------------- the road

struct RoundFigures {
    double road = 0;       // Warden's CPU seconds per preview frame
    double camera = 0;     // the virtual cameras' own, per frame
    double reference = 0;  // one decode plus encode, taking turns with the road
};

// One camera type's road: Warden started, the page connected, the camera
// opened and its format set; each round starts the preview, times it and
// stops it again.
class Road {
public:
    explicit Road(int cameraType) : m_type(cameraType) {}

    bool Open(std::string* error) {
        double unused = 0;
        if (!MakeSettings(m_type, &m_settings, error) ||
            !m_alone.Load(m_settings.dir.path + "/Aperture_Config.ini", error) ||
            !m_alone.Measure(CameraNames(), &unused, &m_frame, error) ||
            !m_warden.Start(m_settings, error) || !m_page.Connect(m_warden.Port(), error))
            return false;
        auto init = wardenclient::Request<pb::InitReq>(pb::cmdInitReq);
        init.set_livetype(m_type);
        auto open = wardenclient::Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
        open.set_opentype(pb::OpenCameraReq::OpenAuto);
        // The 3D camera's one stream; both cameras of the dual pair.
        open.set_camtype(m_type == 2 ? pb::Cam_vis : pb::Cam_all);
        auto format = wardenclient::Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
        format.set_camtype(pb::Cam_all);
        format.set_mediatype(pb::SetCameraFormatReq::Media_mjpg);
        format.set_width(kWidth);
        format.set_height(kHeight);
        format.set_fps(kFps);
        return m_page.Ask(init, pb::cmdInitReq, "Init", error) &&
               m_page.Ask(open, pb::cmdOpenCameraReq, "OpenCamera", error) &&
               m_page.Ask(format, pb::cmdSetCameraFormatReq, "SetCameraFormat", error);
    }

    int Type() const { return m_type; }
    const std::string& Scene() const { return m_settings.scene; }

    // The road's frames and the reference take turns on the same core: after
    // each frame the page receives, one decode and encode of the camera's
    // frame runs while the program waits for the next, so both are timed
    // under the same conditions.
    bool Round(RoundFigures* f, std::string* error) {
        auto start = wardenclient::Request<pb::StartPreviewReq>(pb::cmdStartPreviewReq);
        start.set_camtype(pb::Cam_all);
        if (!m_page.Ask(start, pb::cmdStartPreviewReq, "StartPreview", error) ||
            !m_page.ReadFrames(kWarmFrames, error))
            return false;
        double reference = 0;
        const double t0 = m_warden.CpuSeconds();
        double t1 = t0;
        for (int i = 0; i < kRoundFrames; ++i) {
            if (!m_page.ReadFrames(1, error)) return false;
            if (i + 1 == kRoundFrames) t1 = m_warden.CpuSeconds();
            const double once = m_reference.Run(m_frame);
            if (once < 0) {
                *error = "the reference could not decode the camera's frame";
                return false;
            }
            reference += once;
        }
        if (!m_page.Ask(wardenclient::Request<pb::StopPreviewReq>(pb::cmdStopPreviewReq),
                        pb::cmdStopPreviewReq, "StopPreview", error))
            return false;
        f->road = (t1 - t0) / kRoundFrames;
        f->reference = reference / kRoundFrames;
        std::string frame;
        return m_alone.Measure(CameraNames(), &f->camera, &frame, error);
    }

private:
    std::vector<std::string> CameraNames() const {
        return m_type == 2 ? std::vector<std::string>{"Virtual 3D Camera"}
                           : std::vector<std::string>{"Virtual Dual Vis", "Virtual Dual Nir"};
    }

    int m_type;
    RoadSettings m_settings;
    WardenProgram m_warden;
    Page m_page;
    CamerasAlone m_alone;
    Reference m_reference;
    std::string m_frame;  // a frame as the (visible) camera delivers it
};

// The road of the camera type asked for, kept from round to round; a new
// type ends the former road's program first.
Road* RoadOf(int cameraType, std::string* error) {
    static std::unique_ptr<Road> current;
    if (current && current->Type() == cameraType) return current.get();
    current.reset();
    auto road = std::make_unique<Road>(cameraType);
    if (!road->Open(error)) return nullptr;
    current = std::move(road);
    return current.get();
}

void BM_PreviewRoad(benchmark::State& state) {
    std::string error;
    Road* road = RoadOf(static_cast<int>(state.range(0)), &error);
    if (!road) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.SetLabel(road->Scene());
    for (auto _ : state) {
        RoundFigures f;
        if (!road->Round(&f, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double net = f.road - f.camera;
        state.SetIterationTime(net);
        state.counters["ratio"] = net / f.reference;
        state.counters["road_us"] = net * 1e6;
        state.counters["warden_us"] = f.road * 1e6;
        state.counters["camera_us"] = f.camera * 1e6;
        state.counters["ref_us"] = f.reference * 1e6;
    }
}

double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double MaxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// ---------------------------------------------------------------- round trips

std::string GetVersionRequest() {
    pb::HeaderInfo req;
    req.mutable_header()->set_command(pb::cmdGetVersionReq);
    return req.SerializeAsString();
}

// A blocking WebSocket client on loopback.
class Client {
public:
    explicit Client(int port) {
        ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(port)));
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
        ws_.binary(true);
    }
    ~Client() {
        beast::error_code ignored;
        ws_.close(websocket::close_code::normal, ignored);
    }
    size_t RoundTrip(const std::string& request) {
        ws_.write(asio::buffer(request));
        buffer_.consume(buffer_.size());
        ws_.read(buffer_);
        return buffer_.size();
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
    beast::flat_buffer buffer_;
};

// The service's log as it runs (level mask 15: every request writes its
// lines), in a folder of its own; the folder it made, or empty.
std::string OpenServiceLog() {
    char tmpl[] = "/tmp/bench_preview_road_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return std::string();
    const std::string config = std::string(dir) + "/vigil_config.ini";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
        std::fprintf(f, "[default]\nLogLevel=15\nlogPath=%s\n", dir);
        std::fclose(f);
    }
    warden::InitServiceLog(config, warden::kServiceLogName);
    return dir;
}

// log:1 with the service's log at its default level, as it runs; log:0
// without a log, the session and the WebSocket layer alone.
void BM_GetVersionRoundTrip(benchmark::State& state) {
    // The log is closed and its folder removed however the run ends.
    struct LogFolder {
        std::string path;
        ~LogFolder() {
            warden::UninitServiceLog();
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } serviceLog{state.range(0) != 0 ? OpenServiceLog() : std::string()};
    warden::ServiceSettings settings;
    settings.port = 0;
    if (warden::StartServer(settings) != WIREKIT_OK) {
        state.SkipWithError("the service did not start");
        return;
    }
    {
        Client client(get_server_port());
        const std::string request = GetVersionRequest();
        for (auto _ : state) benchmark::DoNotOptimize(client.RoundTrip(request));
    }
    stop_server();
}

// A plain Beast echo server: one connection, each message written back.
class EchoServer {
public:
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { Serve(); });
    }
    ~EchoServer() { thread_.join(); }
    int port() const { return port_; }

private:
    void Serve() {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        socket.set_option(tcp::no_delay(true));
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.binary(true);
        beast::flat_buffer buffer;
        for (;;) {
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) return;
            ws.write(buffer.data(), ec);
            if (ec) return;
            buffer.consume(buffer.size());
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    int port_ = 0;
    std::thread thread_;
};

void BM_BeastEchoRoundTrip(benchmark::State& state) {
    EchoServer server;
    {
        Client client(server.port());
        const std::string request = GetVersionRequest();
        for (auto _ : state) benchmark::DoNotOptimize(client.RoundTrip(request));
    }
}

}  // namespace

// One iteration is one round of 90 frames; the time shown is the road's CPU
// time per frame, the camera's own taken off.
BENCHMARK(BM_PreviewRoad)
    ->ArgName("camera")
    ->Arg(2)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", MinOf)
    ->ComputeStatistics("max", MaxOf);
BENCHMARK(BM_GetVersionRoundTrip)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BeastEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
