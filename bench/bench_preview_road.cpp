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
// With --reference-warden=PATH the preview road runs on this build's Warden
// and on the program at PATH (another build's, e.g. the code before a
// change: see bench_preview_pace for building one), a road each, their
// rounds in turn; the ref_warden_ counters give the other program's road
// beside this build's.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bedrock/config_ini.h"
#include "preview_warden.h"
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

using bench::CpuSecondsOf;
constexpr int kWidth = bench::kPreviewWidth;
constexpr int kHeight = bench::kPreviewHeight;
constexpr int kFps = 30;             // what USB cameras send
constexpr int kPreviewQuality = 95;  // what the service sends the page
constexpr int kWarmFrames = 15;      // frames before a round's clock starts
constexpr int kRoundFrames = 90;
constexpr auto kFrameWait = 10s;  // longest wait for one frame
constexpr auto kReplyWait = 60s;

// The Warden program each road runs: this build's, and the one given with
// --reference-warden (empty without it).
std::string g_referenceWarden;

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

// One camera type's road on one Warden program: the program started, the
// page connected, the camera opened and its format set; each round starts
// the preview, times it and stops it again.
class Road {
public:
    Road(int cameraType, std::string program) : m_type(cameraType), m_program(std::move(program)) {}

    bool Open(std::string* error) {
        double unused = 0;
        if (!bench::MakeSettings("bench_preview_road", m_type, kFps, &m_settings, error) ||
            !m_alone.Load(m_settings.dir.path + "/Aperture_Config.ini", error) ||
            !m_alone.Measure(CameraNames(), &unused, &m_frame, error) ||
            !m_warden.Start(m_program, m_settings, error) || !m_page.Connect(m_warden.Port(), error))
            return false;
        m_requests = bench::PreviewRequestsOf(m_type, kFps);
        return m_page.Ask(m_requests.init, pb::cmdInitReq, "Init", error) &&
               m_page.Ask(m_requests.open, pb::cmdOpenCameraReq, "OpenCamera", error) &&
               m_page.Ask(m_requests.format, pb::cmdSetCameraFormatReq, "SetCameraFormat", error);
    }

    int Type() const { return m_type; }
    const std::string& Scene() const { return m_settings.scene; }

    // The road's frames and the reference take turns on the same core: after
    // each frame the page receives, one decode and encode of the camera's
    // frame runs while the program waits for the next, so both are timed
    // under the same conditions.
    bool Round(RoundFigures* f, std::string* error) {
        if (!m_page.Ask(m_requests.start, pb::cmdStartPreviewReq, "StartPreview", error) ||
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
    std::string m_program;
    bench::RoadSettings m_settings;
    bench::WardenProgram m_warden;
    bench::PreviewRequests m_requests;
    Page m_page;
    CamerasAlone m_alone;
    Reference m_reference;
    std::string m_frame;  // a frame as the (visible) camera delivers it
};

// The roads of the camera type asked for, kept from round to round: this
// build's Warden first, then the reference Warden when one is given; a new
// type ends the former roads' programs first.
std::vector<Road*> RoadsOf(int cameraType, std::string* error) {
    static std::vector<std::unique_ptr<Road>> current;
    if (!current.empty() && current.front()->Type() == cameraType) {
        std::vector<Road*> roads;
        for (auto& road : current) roads.push_back(road.get());
        return roads;
    }
    current.clear();
    std::vector<std::string> programs{WARDEN_PROGRAM};
    if (!g_referenceWarden.empty()) programs.push_back(g_referenceWarden);
    std::vector<std::unique_ptr<Road>> opened;
    for (const std::string& program : programs) {
        auto road = std::make_unique<Road>(cameraType, program);
        if (!road->Open(error)) {
            *error = program + ": " + *error;
            return {};
        }
        opened.push_back(std::move(road));
    }
    current = std::move(opened);
    return RoadsOf(cameraType, error);
}

// With a reference Warden each iteration runs a round on either road in
// turn, this build's first; the time and the counters without a prefix are
// this build's, those with ref_warden_ the reference program's, and
// road_vs_ref_warden divides this build's road by the reference program's.
void BM_PreviewRoad(benchmark::State& state) {
    std::string error;
    const std::vector<Road*> roads = RoadsOf(static_cast<int>(state.range(0)), &error);
    if (roads.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.SetLabel(roads.front()->Scene());
    for (auto _ : state) {
        std::vector<RoundFigures> f(roads.size());
        bool ok = true;
        for (size_t i = 0; ok && i < roads.size(); ++i) ok = roads[i]->Round(&f[i], &error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double net = f[0].road - f[0].camera;
        state.SetIterationTime(net);
        state.counters["ratio"] = net / f[0].reference;
        state.counters["road_us"] = net * 1e6;
        state.counters["warden_us"] = f[0].road * 1e6;
        state.counters["camera_us"] = f[0].camera * 1e6;
        state.counters["ref_us"] = f[0].reference * 1e6;
        if (roads.size() > 1) {
            const double other = f[1].road - f[1].camera;
            state.counters["ref_warden_ratio"] = other / f[1].reference;
            state.counters["ref_warden_road_us"] = other * 1e6;
            state.counters["road_vs_ref_warden"] = net / other;
        }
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

// Google Benchmark's main, with --reference-warden taken out first.
int main(int argc, char** argv) {
    if (bench::AsksHelp(argc, argv)) std::fputs(bench::kReferenceWardenHelp, stdout);
    if (!bench::TakeReferenceWarden("bench_preview_road", &argc, argv, &g_referenceWarden)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
