// The Warden program as it runs: started with settings of its own in a fresh
// folder, on a free port, on the emulated 3D camera; driven by a WebSocket
// client; stopped by signals.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "warden/warden_client.h"

namespace {

namespace pb = varnoq::LivenessDetect;
using namespace std::chrono_literals;
using wardenclient::Connection;
using wardenclient::Request;

constexpr auto kWait = 30s;

// The emulated 3D camera: the 3D camera's ids, a face in the middle of every
// frame and the verdict "live" a few frames after the camera is armed.
// Then module pairs of the two dual-camera types: a visible and a
// near-infrared camera (type 1), a visible camera and the combined 8-bit
// depth-and-infrared camera (type 4), both playing a person in front of
// them.
std::string ApertureConfig(const std::string& dir, const char* scene = "live") {
    const std::string live = std::string(DUAL_SCENES) + "/" + scene;
    return "[default]\nLogLevel=1\nlogPath=" + dir +
           "/log\n\n[VirtualCamera0]\nname=Virtual 3D Camera\nvid=0c45\npid=a308\nkind=fsl3d\n"
           "formats=MJPG 640x480@15\nscript=result=live; liveAfterFrames=5\n\n"
           "[VirtualCamera1]\nname=Virtual Dual Vis\nvid=0c45\npid=e102\nformats=MJPG 640x480@15\nsource=" +
           live + "/vis\n\n[VirtualCamera2]\nname=Virtual Dual Nir\nvid=0c45\npid=d101\nformats=MJPG 640x480@15\nsource=" +
           live + "/nir\n\n[VirtualCamera3]\nname=Virtual Crystal Vis\nvid=32a8\npid=338b\nformats=MJPG 640x480@15\nsource=" +
           live + "/vis\n\n[VirtualCamera4]\nname=Virtual Crystal Depth\nvid=32a8\npid=338a\nformats=Y8 800x960@15\nsource=" +
           live + "/crystal_raw\n";
}

// The dual cameras' detector files in the generated model tree.
const char kModelNames[] =
    "\n[ModelName]\nmatrixFile=config_mode%d.xml\nfaceDetectFile=detect\n"
    "faceKeyPointDetFile=keypoint.syn\nfaceQualityDetFile=quality.bin\n"
    "livenessDetectFile=nir.bin\nstructuredLivenessDetFile=image.bin\n"
    // No checks the generated quality nets cannot answer for a drawn face.
    "\n[facequaliy]\neye_open_threshold=-1\nmouth_open_threshold=-1\nocclusion_score_threshold=-1\n"
    "skin_score_threshold=-1\nface_brightness_min_threshold=-1\nface_brightness_max_threshold=-1\n"
    "integrity_3d=-1\n";

class WardenProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = wardentest::MakeTempDir("process");
        m_config = m_dir + "/vigil_config.ini";
        wardentest::WriteFile(m_config,
                              "[default]\nLogLevel=31\nlogPath=" + m_dir +
                                  "/log\nShowFaceBox=0\nCamMirror=0\n\n[Service]\nport=0\n");
        wardentest::WriteFile(m_dir + "/Aperture_Config.ini", ApertureConfig(m_dir));
    }

    // Leaves the fixture as a new one: no program, no pipes, nothing read.
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out >= 0) close(m_out);
        if (m_err >= 0) close(m_err);
        m_out = m_err = -1;
        m_port = 0;
        m_stdout.clear();
        m_stderr.clear();
    }

    // The next case of a table: the last program stopped, a fresh folder, so
    // the log holds that case's run alone.
    void Renew() {
        TearDown();
        SetUp();
    }

    // Starts Warden with its standard output on a pipe, and its standard
    // error too when asked (else it stays the test's, for sanitizer reports).
    void Launch(bool captureStderr = false) {
        int out[2];
        int err[2] = {-1, -1};
        ASSERT_EQ(pipe(out), 0);
        if (captureStderr) {
            ASSERT_EQ(pipe(err), 0);
        }
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (captureStderr) dup2(err[1], STDERR_FILENO);
            for (int fd : {out[0], out[1], err[0], err[1]})
                if (fd >= 0) close(fd);
            setenv("VIGIL_CONFIG_FILE", m_config.c_str(), 1);
            setenv("APERTURE_CONFIG", (m_dir + "/Aperture_Config.ini").c_str(), 1);
            setenv("VIGIL_MODEL_DIR", PRISM_DEMO_MODELS, 1);
            unsetenv("DISPLAY");
            execl(WARDEN_PROGRAM, "Warden", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        if (captureStderr) {
            close(err[1]);
            m_err = err[0];
        }
    }

    // Starts Warden and reads the port it listens on from its first line.
    void Start() {
        Launch();
        const std::string line = ReadOutput("\n");
        const size_t at = line.find("ws://127.0.0.1:");
        ASSERT_NE(at, std::string::npos) << line;
        m_port = std::atoi(line.c_str() + at + 15);
        ASSERT_GT(m_port, 0);
    }

    // What came on a pipe of the program, into *got, up to and including the
    // text `until`, or all of it once the program has ended (empty `until`).
    static std::string ReadPipe(int fd, std::string* got, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while ((until.empty() || got->find(until) == std::string::npos) &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got->append(buf, static_cast<size_t>(n));
        }
        return *got;
    }

    // Warden's standard output up to and including the text `until`.
    std::string ReadOutput(const std::string& until) { return ReadPipe(m_out, &m_stdout, until); }
    std::string ReadStderr(const std::string& until = "") { return ReadPipe(m_err, &m_stderr, until); }

    // Waits for the program to end; its exit status, -1 when it did not end
    // by itself.
    int WaitExit() {
        const auto end = std::chrono::steady_clock::now() + kWait;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::unique_ptr<Connection> Connect() {
        auto c = std::make_unique<Connection>();
        std::string error;
        EXPECT_TRUE(c->Connect("127.0.0.1", m_port, &error)) << error;
        return c;
    }

    static int Init(Connection& c, int liveType) {
        auto req = Request<pb::InitReq>(pb::cmdInitReq);
        req.set_livetype(liveType);
        std::string bytes;
        if (!c.Send(req) || !c.ReadCommand(pb::cmdInitRsp, &bytes, kWait)) return 1;
        pb::InitRsp rsp;
        return rsp.ParseFromString(bytes) ? rsp.code() : 1;
    }

    std::string ServiceLog() {
        return wardentest::ReadDayFiles(m_dir + "/log", "liveness_servcie");
    }

    std::string m_dir;
    std::string m_config;  // the settings file Warden is given
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_port = 0;
    std::string m_stdout;
    std::string m_stderr;
};

TEST_F(WardenProcess, StopSignalsEndTheProgramOnceWithStatusZero) {
    const struct {
        const char* name;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM with an engine held", {SIGTERM}},
        {"Ctrl+C twice", {SIGINT, SIGINT}},
        {"the terminal goes away", {SIGHUP}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Renew();
        Start();
        auto c = Connect();
        EXPECT_EQ(Init(*c, 2), 0);
        for (int s : k.signals) kill(m_pid, s);
        EXPECT_EQ(WaitExit(), 0);
        EXPECT_NE(ReadOutput("Warden: stopped").find("Warden: stopped"), std::string::npos);
        const std::string log = ServiceLog();
        // The opening and the closing banner, once each.
        EXPECT_EQ(wardentest::CountOf(log, "=================================="), 2) << log;
        EXPECT_NE(log.find("version : service_v"), std::string::npos);
        EXPECT_NE(log.find("WebSocketClient::OnClose"), std::string::npos);
        const size_t closing = log.rfind("==================================");
        EXPECT_GT(closing, log.find("WebSocketClient::OnClose")) << "the banner closes the log";
    }
}

// A setting whose value is not what it says (read by its first digits it
// would be a port of 90, clients cut after 5 ms) stops the start: Warden
// names the key and the value on standard error and in the day log, listens
// nowhere and ends with status 78.
TEST_F(WardenProcess, RefusedSettingStopsTheStart) {
    const struct {
        const char* section;
        const char* line;
        const char* said;
    } cases[] = {
        {"Service", "port=90z1", "[Service] port=90z1 is not a whole number"},
        {"Service", "writeTimeoutMs=5s", "[Service] writeTimeoutMs=5s is not a whole number"},
        {"Service", "port=65536", "[Service] port=65536 is outside 0..65535"},
        {"Service", "idleTimeoutMs=20", "[Service] idleTimeoutMs=20 is outside 1000..86400000 and is not 0"},
        {"Service", "maxConnections=many", "[Service] maxConnections=many is not a whole number"},
        {"Service", "port=1\x1b[31m", "[Service] port=1\\x1b[31m is not a whole number"},
        {"default", "LogLevel=15 ;errors and notes", "[default] LogLevel=15 ;errors and notes is not a whole number"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        Renew();
        // The first line of a key counts: the case's line comes before port=0.
        const bool service = std::string(k.section) == "Service";
        wardentest::WriteFile(m_config,
                              "[default]\n" + std::string(service ? "" : k.line) + "\nlogPath=" + m_dir +
                                  "/log\n\n[Service]\n" + (service ? k.line : "") + "\nport=0\n");
        Launch(true);
        EXPECT_EQ(WaitExit(), 78);
        const std::string said = ReadStderr();
        EXPECT_NE(said.find(std::string("Warden: ") + k.said + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find("Warden: not started: correct the settings in " + m_config),
                  std::string::npos)
            << said;
        EXPECT_EQ(ReadOutput("listening").find("listening"), std::string::npos);
        const std::string log = ServiceLog();
        EXPECT_NE(log.find(std::string(k.said) + ": the service does not start\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
    }
}

// What Warden says on standard error of the settings file, the listen
// address and the log folder it was given is escaped as in its log: a
// terminal sequence in one reaches no terminal.
TEST_F(WardenProcess, OutsideTextsAreEscapedOnStandardError) {
    const std::string esc = "\x1b[31m";
    const std::string shown = "\\x1b[31m";
    const struct {
        const char* name;
        std::string folder;    // of the settings file, under the test's folder
        std::string settings;  // after "[default] logPath=<the test's folder>/log"
        int status;
        std::vector<std::string> said;  // on standard error; @ stands for the test's folder
    } cases[] = {
        {"a refused setting in a folder with a terminal sequence", "/conf" + esc,
         "\n[Service]\nport=90z1\n", 78,
         {"Warden: not started: correct the settings in @/conf" + shown + "/vigil_config.ini\n"}},
        {"an address that does not resolve, and a log folder with a terminal sequence", "",
         esc + "\n[Service]\nport=0\naddress=1" + esc + "\n", 1,
         {"Warden: the WebSocket server did not start on 1" + shown + " port 0: ",
          "Warden: log: @/log" + shown + "/liveness_servcie_<date>.log\n"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Renew();
        const std::string folder = m_dir + k.folder;
        ASSERT_TRUE(k.folder.empty() || mkdir(folder.c_str(), 0700) == 0) << folder;
        m_config = folder + "/vigil_config.ini";
        wardentest::WriteFile(m_config, "[default]\nlogPath=" + m_dir + "/log" + k.settings);
        Launch(true);
        EXPECT_EQ(WaitExit(), k.status);
        const std::string said = ReadStderr();
        for (std::string line : k.said) {
            const size_t at = line.find('@');
            if (at != std::string::npos) line.replace(at, 1, m_dir);
            EXPECT_NE(said.find(line), std::string::npos) << line << " in:\n" << said;
        }
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    }
}

// The day log's own "log path:" line lies inside the folder it names, so
// Warden says on its console where the log goes: on standard output, on the
// line after the one with its address (readers take the address from the
// first line), or on standard error when no log can be written there; the
// service runs on either way.
TEST_F(WardenProcess, ConsoleSaysWhereTheDayLogGoes) {
    const struct {
        const char* name;
        const char* logPath;  // under the test's folder, where "plain" is a file
        const char* said;     // @ stands for the test's folder
        bool onStdout;        // else on standard error
        bool written;         // the day file is there
    } cases[] = {
        {"a folder that is not there yet", "/fresh/day logs",
         "Warden: log: @/fresh/day logs/liveness_servcie_<date>.log\n", true, true},
        {"a folder that cannot be made", "/plain/log",
         "Warden: no log could be opened in @/plain/log: Not a directory\n", false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Renew();
        wardentest::WriteFile(m_dir + "/plain", "not a folder\n");
        const std::string folder = m_dir + k.logPath;
        wardentest::WriteFile(m_config, "[default]\nlogPath=" + folder +
                                            "\nShowFaceBox=0\nCamMirror=0\n\n[Service]\nport=0\n");
        std::string said = k.said;
        said.replace(said.find('@'), 1, m_dir);
        Launch(true);
        ReadOutput("Warden: listening on");
        if (k.onStdout) {
            ReadOutput(said);
        } else {
            EXPECT_NE(ReadStderr(said).find(said), std::string::npos) << m_stderr;
        }
        kill(m_pid, SIGTERM);
        EXPECT_EQ(WaitExit(), 0);
        // The address first, where is the log next, nothing else until the stop.
        const std::string out = ReadOutput("");
        const size_t first = out.find('\n');
        ASSERT_NE(first, std::string::npos) << out;
        EXPECT_EQ(out.rfind("Warden: listening on ws://127.0.0.1:", 0), 0u) << out;
        EXPECT_EQ(out.substr(first + 1), (k.onStdout ? said : "") + "Warden: stopped\n") << out;
        const std::string log = wardentest::ReadDayFiles(folder, "liveness_servcie");
        if (k.written) {
            EXPECT_NE(log.find("log path: " + folder + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// A key [Service] does not know gets one warning line; the service starts
// with the keys it knows.
TEST_F(WardenProcess, UnknownServiceKeyIsWarnedOnce) {
    wardentest::WriteFile(m_dir + "/vigil_config.ini",
                          "[default]\nlogPath=" + m_dir +
                              "/log\nShowFaceBox=0\nCamMirror=0\n\n[Service]\nport=0\nPort=9011\n");
    Launch(true);
    const std::string line = ReadOutput("\n");
    EXPECT_NE(line.find("listening on ws://127.0.0.1:"), std::string::npos) << line;
    const std::string warning = "[Service] has no key Port, ignored (its keys: CreateWindow, port, ";
    const std::string said = ReadStderr(warning);
    EXPECT_EQ(wardentest::CountOf(said, "Warden: warning: " + warning), 1) << said;
    kill(m_pid, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
    const std::string all = ReadStderr();
    EXPECT_EQ(wardentest::CountOf(all, "has no key"), 1) << all;
    const std::string log = ServiceLog();
    EXPECT_EQ(wardentest::CountOf(log, warning), 1) << log;
    EXPECT_NE(log.find("[W] "), std::string::npos) << log;
}

TEST_F(WardenProcess, WholeLivenessCheckOnTheEmulated3DCamera) {
    Start();
    auto c = Connect();
    wardenclient::CheckOptions options;
    options.detectTimeoutMs = 10000;
    std::string printed;
    wardenclient::CheckResult result;
    const bool passed = wardenclient::RunLivenessCheck(
        *c, options, [&printed](const std::string& line) { printed += line + "\n"; }, &result);
    EXPECT_TRUE(passed) << printed;
    EXPECT_TRUE(result.completed) << printed;
    EXPECT_GE(result.previewFrames, options.previewFrames);
    EXPECT_EQ(result.livenessResult, 0);
    EXPECT_GT(result.bestFaceBytes, 0);
    EXPECT_NE(result.cameraList.find("Virtual 3D Camera"), std::string::npos);
    EXPECT_NE(printed.find("UnInit: code 0"), std::string::npos) << printed;
    c->Close();
    kill(m_pid, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
}

// The whole road for the dual cameras: the service drives the real
// liveness library on both modules' frames. A person passes with a best
// face; a photo never does (its infrared face is dimmer, its depth flat), so
// its check times out on "not alive" on either module.
TEST_F(WardenProcess, WholeCheckOnTheDualCameras) {
    struct Case {
        int type;
        const char* scene;
        int result;
    };
    // A time-out hands the client the last frame's reason: "not alive".
    const Case cases[] = {{1, "live", 0}, {4, "live", 0}, {1, "photo", 26121082}, {4, "photo", 26121082}};
    for (const Case& k : cases) {
        const int type = k.type;
        SCOPED_TRACE(std::string(k.scene) + ", camera type " + std::to_string(type));
        wardentest::WriteFile(m_dir + "/Aperture_Config.ini", ApertureConfig(m_dir, k.scene));
        char models[512];
        std::snprintf(models, sizeof(models), kModelNames, type == 1 ? 2 : 3);
        wardentest::WriteFile(m_dir + "/vigil_config.ini",
                              "[default]\nLogLevel=31\nlogPath=" + m_dir +
                                  "/log\nShowFaceBox=0\nCamMirror=0\nalgMaxFaceCount=1\n\n[Service]\nport=0\n" +
                                  models);
        m_stdout.clear();
        Start();
        auto c = Connect();
        wardenclient::CheckOptions options;
        options.liveType = type;
        options.camType = 0;  // both cameras of the pair
        // Room for the photo's first frames to be judged on a loaded machine.
        options.detectTimeoutMs = k.result == 0 ? 60000 : 8000;
        std::string printed;
        wardenclient::CheckResult result;
        wardenclient::RunLivenessCheck(
            *c, options, [&printed](const std::string& line) { printed += line + "\n"; }, &result);
        EXPECT_TRUE(result.completed) << printed;
        EXPECT_GE(result.previewFrames, options.previewFrames) << printed;
        EXPECT_EQ(result.livenessResult, k.result) << printed;
        if (k.result == 0) {
            EXPECT_GT(result.bestFaceBytes, 0) << printed;
        }
        EXPECT_NE(printed.find("UnInit: code 0"), std::string::npos) << printed;
        c->Close();
        kill(m_pid, SIGTERM);
        EXPECT_EQ(WaitExit(), 0);
    }
}

// A client that reads its messages one at a time at its own pace, as a busy
// page does: what it does not read waits for it in the socket.
class SlowClient {
public:
    explicit SlowClient(int port) {
        namespace asio = boost::asio;
        m_ws.next_layer().connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/");
        m_ws.binary(true);
        m_ws.read_message_max(64u << 20);
    }

    void Send(const google::protobuf::MessageLite& m) {
        m_ws.write(boost::asio::buffer(m.SerializeAsString()));
    }

    // The next message, after the pause the client takes for each; none
    // when the connection has ended.
    std::optional<std::string> Next(std::chrono::milliseconds pause) {
        std::this_thread::sleep_for(pause);  // the client's pace, not a wait for the service
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        m_ws.read(buffer, ec);
        if (ec) return std::nullopt;
        return boost::beast::buffers_to_string(buffer.data());
    }

    // Reads on until the message with the command; its code, or nullopt
    // when the connection ended first.
    std::optional<int> CodeOf(uint32_t command, std::chrono::milliseconds pause) {
        while (const std::optional<std::string> m = Next(pause)) {
            pb::InitRsp codeOnly;  // header and code are the first fields of every response
            if (wardenclient::CommandOf(*m) == command && codeOnly.ParseFromString(*m))
                return codeOnly.code();
        }
        return std::nullopt;
    }

private:
    boost::asio::io_context m_io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> m_ws{m_io};
};

// How long the slow reader reads: VQ_SLOW_READER_SECONDS runs the long
// check by hand.
std::chrono::seconds SlowReaderRun(std::chrono::seconds fallback) {
    const char* text = std::getenv("VQ_SLOW_READER_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 && seconds <= 3600 ? std::chrono::seconds(seconds) : fallback;
}

// A client that reads all the time, only a third as fast as the preview
// comes (a message every 200 ms from the emulated 3D camera's 15 frames a
// second), keeps its connection and its detection: preview frames keep
// coming, a request is answered within a second, and the verdict, judged
// after the whole run, arrives. The service gives a client a second to take
// what waits for it, so a cut would come early.
TEST_F(WardenProcess, SlowReaderKeepsItsDetection) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    constexpr auto kPause = milliseconds(200);
    const auto run = SlowReaderRun(std::chrono::seconds(12));
    std::string camera = ApertureConfig(m_dir);
    const std::string after = "liveAfterFrames=5";
    camera.replace(camera.find(after), after.size(),
                   "liveAfterFrames=" + std::to_string(15 * run.count()));
    wardentest::WriteFile(m_dir + "/Aperture_Config.ini", camera);
    wardentest::WriteFile(m_config, "[default]\nLogLevel=31\nlogPath=" + m_dir +
                                        "/log\nShowFaceBox=0\nCamMirror=0\n\n[Service]\nport=0\n"
                                        "writeTimeoutMs=1000\n");
    Start();
    SlowClient c(m_port);
    auto init = Request<pb::InitReq>(pb::cmdInitReq);
    init.set_livetype(2);
    c.Send(init);
    ASSERT_EQ(c.CodeOf(pb::cmdInitRsp, kPause), 0);
    auto open = Request<pb::OpenCameraReq>(pb::cmdOpenCameraReq);
    open.set_camtype(pb::Cam_vis);
    c.Send(open);
    ASSERT_EQ(c.CodeOf(pb::cmdOpenCameraRsp, kPause), 0);
    auto format = Request<pb::SetCameraFormatReq>(pb::cmdSetCameraFormatReq);
    format.set_mediatype(pb::SetCameraFormatReq::Media_mjpg);
    format.set_width(640);
    format.set_height(480);
    format.set_fps(15);
    c.Send(format);
    ASSERT_EQ(c.CodeOf(pb::cmdSetCameraFormatRsp, kPause), 0);
    c.Send(Request<pb::StartPreviewReq>(pb::cmdStartPreviewReq));
    ASSERT_EQ(c.CodeOf(pb::cmdStartPreviewRsp, kPause), 0);
    auto detect = Request<pb::StartLiveDetectReq>(pb::cmdStartLiveDetectReq);
    detect.set_timeout(static_cast<int>(duration_cast<milliseconds>(run).count()) + 60000);
    c.Send(detect);
    const auto started = Clock::now();

    std::optional<Clock::time_point> asked;
    std::optional<Clock::duration> answered;
    std::optional<int> verdict;
    int frames = 0;
    Clock::time_point lastFrame = started;
    bool detecting = false;
    while (!verdict && Clock::now() - started < run + std::chrono::seconds(60)) {
        if (!asked && Clock::now() - started >= run / 2) {
            c.Send(Request<pb::GetVersionReq>(pb::cmdGetVersionReq));
            asked = Clock::now();
        }
        const std::optional<std::string> m = c.Next(kPause);
        ASSERT_TRUE(m) << "cut after " << duration_cast<milliseconds>(Clock::now() - started).count()
                       << " ms of slow reading, " << frames << " frames taken:\n" << ServiceLog();
        const int64_t command = wardenclient::CommandOf(*m);
        if (command == pb::cmdSendVideoStream) {
            ++frames;
            lastFrame = Clock::now();
        } else if (command == pb::cmdStartLiveDetectRsp) {
            pb::StartLiveDetectRsp rsp;
            ASSERT_TRUE(rsp.ParseFromString(*m));
            ASSERT_EQ(rsp.code(), 0);
            detecting = true;
        } else if (command == pb::cmdGetVersionRsp) {
            answered = Clock::now() - *asked;
        } else if (command == pb::cmdLiveDetectInfo) {
            pb::LiveDetectInfo info;
            ASSERT_TRUE(info.ParseFromString(*m));
            verdict = info.livenessresult();
        }
    }
    EXPECT_TRUE(detecting);
    ASSERT_TRUE(verdict) << "no verdict";
    EXPECT_EQ(*verdict, 0);
    EXPECT_GE(Clock::now() - started, run - std::chrono::seconds(1)) << "the verdict came early";
    EXPECT_LT(Clock::now() - lastFrame, std::chrono::seconds(2)) << "the frames stopped";
    ASSERT_TRUE(answered) << "no answer to the request";
    EXPECT_LT(*answered, std::chrono::seconds(1))
        << "the answer took " << duration_cast<milliseconds>(*answered).count() << " ms";
    // The engine is still this client's.
    c.Send(Request<pb::UnInitReq>(pb::cmdUnInitReq));
    EXPECT_EQ(c.CodeOf(pb::cmdUnInitRsp, milliseconds(0)), 0);
    EXPECT_EQ(ServiceLog().find("taken nothing"), std::string::npos);
    kill(m_pid, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(WardenProcess, ClosingTheConnectionReleasesTheEngine) {
    Start();
    auto first = Connect();
    ASSERT_EQ(Init(*first, 2), 0);
    auto second = Connect();
    EXPECT_EQ(Init(*second, 2), -2);
    first->Close();
    // The first connection's close runs on the server's side; ask until it has.
    const auto end = std::chrono::steady_clock::now() + kWait;
    int code = -2;
    while (code == -2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        code = Init(*second, 2);
    }
    EXPECT_EQ(code, 0);
    second->Close();
    kill(m_pid, SIGTERM);
    EXPECT_EQ(WaitExit(), 0);
}

}  // namespace
