// The service's two hot roads against plain references on the same input:
//
//  - the preview road: a captured 640x480 MJPG frame decoded into the
//    display buffer (as the capture library does), mirrored (as the camera
//    object does with CamMirror=1), the face position guide blended over it
//    (ShowFaceBox=1, the shipped guide at FaceBoxAlpha 128) and sent as the
//    SendVideoStream message to a web page on a loopback WebSocket (as the
//    service does), against one TurboJPEG decode plus one TurboJPEG encode
//    of the same frame. The page reads in a process of its own, so the
//    road's CPU time is the service's alone (its writer thread included);
//  - a GetVersion request answered by the service over a loopback
//    WebSocket, against a plain Beast echo of the same bytes.
//
// Read PreviewRoad / TurboJpegDecodeEncode and GetVersionRoundTrip /
// BeastEchoRoundTrip as the ratios; run pinned to one core (taskset -c N).
// The service's log writes a few lines per request, each by opening,
// appending to and closing its day file: log:0 shows the road without them.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bedrock/vq_codec.h"
#include "image_util.h"
#include "service_config.h"
#include "service_host.h"
#include "service_log.h"
#include "vqpb/liveness-detect.pb.h"
#include "websocket_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCameraQuality = 85;  // what USB cameras send their MJPG at, about
constexpr int kPreviewQuality = 95;
constexpr int kFaceBoxAlpha = 128;  // the FaceBoxAlpha default

// A camera-like picture: smooth shading with some fine detail and noise.
cv::Mat Scene() {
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

// The frame as the camera delivers it.
const std::vector<unsigned char>& CapturedMjpg() {
    static const std::vector<unsigned char> jpg = [] {
        const cv::Mat img = Scene();
        std::vector<unsigned char> out(img.total() * 3 + 4096);
        int size = static_cast<int>(out.size());
        const int n = vqRGBEncode2Jpg(img.data, true, kWidth, kHeight, 96, 96, kCameraQuality,
                                      out.data(), &size);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }();
    return jpg;
}

void BM_TurboJpegDecodeEncode(benchmark::State& state) {
    const std::vector<unsigned char>& mjpg = CapturedMjpg();
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    std::vector<unsigned char> bgr(static_cast<size_t>(kWidth) * kHeight * 3);
    unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(kWidth, kHeight, TJSAMP_420)));
    for (auto _ : state) {
        if (tjDecompress2(decoder, mjpg.data(), static_cast<unsigned long>(mjpg.size()), bgr.data(),
                          kWidth, 0, kHeight, TJPF_BGR, 0) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        unsigned long size = tjBufSize(kWidth, kHeight, TJSAMP_420);
        if (tjCompress2(encoder, bgr.data(), kWidth, 0, kHeight, TJPF_BGR, &out, &size, TJSAMP_420,
                        kPreviewQuality, TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    tjFree(out);
    tjDestroy(encoder);
    tjDestroy(decoder);
}

// ---------------------------------------------------------------- round trips

std::string GetVersionRequest() {
    varnoq::LivenessDetect::HeaderInfo req;
    req.mutable_header()->set_command(varnoq::LivenessDetect::cmdGetVersionReq);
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

// ------------------------------------------------------------- preview road

// The face position guide the camera blends over its preview, as shipped
// (drawn at build time beside the libraries); empty when it is not there.
const vigil::OverlayImage& FaceGuide() {
    static const vigil::OverlayImage guide = [] {
        vigil::OverlayImage overlay;
        std::vector<uint8_t> pixels;
        if (vigil::LoadFaceMaskImage(VQ_OUTPUT_DIR, 0, true, kWidth, kHeight, pixels) == 0) {
            overlay.Set(std::move(pixels), kWidth, kHeight);
        }
        return overlay;
    }();
    return guide;
}

// The session the road sends through, once its WebSocket is open.
std::atomic<WebSocketClient*> g_roadSession{nullptr};

class RoadSession : public WebSocketClient {
public:
    void OnOpen() override {
        WebSocketClient::OnOpen();
        g_roadSession.store(this);
    }
    void OnClose() override {
        g_roadSession.store(nullptr);
        WebSocketClient::OnClose();
    }
};

CWebSocketSession* MakeRoadSession(const char*) { return new RoadSession(); }

// A web page on the other end that reads everything it is sent, in a
// process of its own so that its reading is not counted as the road's.
// It ends when the service closes the connection.
class Page {
public:
    explicit Page(int port) : m_ws(m_io) {
        m_ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port)));
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/");
        const int fd = m_ws.next_layer().release();
        m_pid = fork();
        if (m_pid == 0) {
            static char buf[1 << 16];
            while (read(fd, buf, sizeof buf) > 0) {
            }
            _exit(0);
        }
        close(fd);
    }
    ~Page() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool Reading() const { return m_pid > 0; }

private:
    asio::io_context m_io;
    websocket::stream<tcp::socket> m_ws;
    pid_t m_pid = -1;
};

void BM_PreviewRoad(benchmark::State& state) {
    const std::vector<unsigned char>& mjpg = CapturedMjpg();
    const vigil::OverlayImage& guide = FaceGuide();
    if (guide.Empty()) {
        state.SkipWithError("no face position guide in " VQ_OUTPUT_DIR "/FacePositionMark");
        return;
    }
    WireServerConfig config;
    config.port = 0;
    config.threads = 1;
    config.close_timeout_ms = 200;
    if (start_server(config, MakeRoadSession) != WIREKIT_OK) {
        state.SkipWithError("the service did not start");
        return;
    }
    {
        Page page(get_server_port());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (page.Reading() && !g_roadSession.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WebSocketClient* session = g_roadSession.load();
        if (!session) {
            state.SkipWithError("no connection");
        } else {
            // The capture library's display buffer (200 pixels of margin each way).
            std::vector<unsigned char> display(static_cast<size_t>(kWidth + 200) * (kHeight + 200) * 3);
            for (auto _ : state) {
                int w = 0, h = 0, bytes = static_cast<int>(display.size());
                if (!vqJpgDecode2RGB(mjpg.data(), static_cast<int>(mjpg.size()), display.data(), true,
                                     &w, &h, &bytes)) {
                    state.SkipWithError("decode failed");
                    break;
                }
                vigil::MirrorRows(display.data(), w, h, 3);
                guide.BlendInto(kFaceBoxAlpha, display.data(), w, h);
                VigilFrameInfo info{w, h, VIGIL_FRAME_BGR24, w * h * 3, display.data()};
                session->SendVideoFrame(&info);
            }
        }
        stop_server();
    }
}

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

// Process CPU time: the road's writer thread counts, the page's process does not.
BENCHMARK(BM_PreviewRoad)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_TurboJpegDecodeEncode)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GetVersionRoundTrip)->Arg(1)->Arg(0)->ArgName("log")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BeastEchoRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
