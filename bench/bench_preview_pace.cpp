// The preview stream's pace for a page that keeps up: how many of the
// camera's frames reach a client that reads every message as it comes, and
// what the service spends per frame it delivers, on this build's Warden
// side by side with another build's (--reference-warden=PATH).
//
// The road is the Warden program on the capture library's virtual cameras
// (640x480 MJPG of the scene photo, as bench_preview_road sets them up):
// camera:2 the 3D camera at 30 frames a second, camera:1 the visible-plus-
// infrared dual camera at 15 with its detector idle (RealtimeDetect=0). The
// page is a blocking Beast client in this program: Init, OpenCamera,
// SetCameraFormat and StartPreview, then it reads message after message and
// counts the SendVideoStream frames; Beast answers the service's pings
// inside its read, as a browser does. After a warm-up (5 s) a window
// (20 s) runs from one frame to the first frame past its end. The link:
//  - rtt_ms:0 busy:0, loopback;
//  - rtt_ms:0 busy:1, loopback with every processor this program may run
//    on (its affinity) kept busy by a spinning thread, Warden's threads
//    sharing them;
//  - rtt_ms:40, 100, 200, through a TCP proxy in this program that holds
//    what passes either way for half the round trip (a thread per
//    direction stamps what it reads and writes it on when its time has
//    come; no bandwidth limit, TCP_NODELAY on its sockets), as a page on
//    another machine of the network sees the service;
//  - rtt_then_ms: the proxy's round trip steps from rtt_ms to this (a
//    path that gets slower) 3 s before the window, so that the window
//    counts what the page gets once the service has had a few seconds to
//    follow it (40 to 250 and from none to 250 on the 3D camera, 40 to 280
//    on both; the warm-up is at least 3 s for these rows).
// Each row runs both programs at once, each on a fresh Warden with
// settings, a page and a link of its own, warmed up and counted over the
// same seconds, so that the machine's drift touches both alike (measured
// in turn, the CPU per frame of one program drifted by a tenth from one
// run to the next). Per program: fps, the frames
// delivered a second; share, fps against the camera's rate; cpu_ms, the
// service's CPU time over the window (its process clock) per frame
// delivered, which grows when frames the service decoded, drew and encoded
// are skipped on their way out. The ratios this/reference: fps_ratio (the
// page should get what it got before: at least 0.99) and cpu_ratio (at most
// 1.05). A table at the end holds every row; with a reference the program
// ends with status 1 when a row misses either target or could not be
// measured.
//
// The other side of the same hold-back: a page that reads more slowly than
// the frames come (reads:N, one message every N frame intervals, on the 3D
// camera) must stay connected, and what waits for it must stay a few
// frames. Such a page asks GetVersion once a second through the window;
// the reply waits behind what the service has sent it, as a frame does, so
// the longest wait for a reply (reply_ms) is how old the frames it reads
// are. Target for this build: connected through the window, every reply
// within a second. The longest wait in the warm-up stands beside it
// (start_reply_ms): until a page has shown its pace it counts as keeping
// up, so one that answers the pings only as it reads on (as Beast does)
// may have a round trip's worth of frames waiting at first. The
// reference's figures stand beside them (the code before the hold-back
// gave a slow page older and older frames and cut it).
//
// The reference: the code before the hold-back (commit c776b8b, the parent
// of the change that holds a preview frame back while the pictures sent
// wait for the client's pong), built as `make run` builds its release
// tree, in a worktree outside the repository's (from its top folder; the
// README has the same lines):
//   ref=$(realpath ..)/varnoq-ref
//   git worktree add --detach "$ref" c776b8b
//   cmake -S "$ref" -B "$ref/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQ_BUILD_TESTS=OFF
//         -DVQ_BUILD_BENCH=OFF -DVQ_REAL_MODELS_DIR="$PWD/build/models"
//   cmake --build "$ref/build/release" -j "$(nproc)" --target Warden vigil_face_marks
// (Warden with its libraries, and the face position guides its camera
// draws, in build/release/bin.)
//
// Run it, in build/release/bin, unpinned or pinned to cores nothing else
// uses. Pinned to one core with OpenCV on one thread, both Wardens, the
// pages and the proxies share it (at these rates they need well under half
// of it) and run on the same hardware: the CPU figures stray least so.
//   ./bench_preview_pace --reference-warden="$ref/build/release/bin/Warden"
//   OPENCV_FOR_THREADS_NUM=1 taskset -c 6 ./bench_preview_pace --reference-warden=... --benchmark_repetitions=3
// --window=S counts S seconds a row (1 to 3600; 60 for figures to quote),
// --warm=S warms up S seconds first (0 to 600). Rows: --benchmark_filter,
// e.g. 'rtt_ms:200'; --benchmark_repetitions=N measures each row N times.
// Each row takes the window, the warm-up and a few seconds of start: a
// full run, 18 rows, about 9 minutes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview_warden.h"
#include "vqtool/number_args.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace pb = varnoq::LivenessDetect;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kProgram[] = "bench_preview_pace";
constexpr auto kFrameWait = 10s;  // longest wait for any message while frames stream
constexpr auto kReplyWait = 60s;  // longest wait for a reply
constexpr double kFpsTarget = 0.99;
constexpr double kCpuTarget = 1.05;

struct Options {
    std::string reference;  // the reference Warden, or empty
    int windowSeconds = 20;
    int warmSeconds = 5;
};
Options g_options;

int CameraRate(int cameraType) {
    return cameraType == 2 ? 30 : 15;
}

// ---------------------------------------------------------------- busy machine

// One spinning thread on each processor this program may run on (its
// affinity, which Warden inherits), for as long as the object lives.
class Spinners {
public:
    explicit Spinners(bool on) {
        if (!on) return;
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &mine)) continue;
            m_threads.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) ++spins;
                benchmark::DoNotOptimize(spins);
            });
        }
    }
    ~Spinners() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// ---------------------------------------------------------------- delaying proxy

// A TCP proxy on loopback for one client, which holds what passes either
// way for `oneWay` before it writes it on, at whatever pace it came: a link
// with a round trip of twice that and no bandwidth limit. One thread per
// direction reads what comes, stamps it with its time to go, and writes it
// when that time has come; a read never waits behind a write. The hold may
// change from a given time on (what was read before keeps its time).
class DelayLink {
public:
    DelayLink() = default;
    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;
    ~DelayLink() { Stop(); }

    bool Start(int targetPort, std::chrono::microseconds oneWay, std::string* error) {
        m_target = targetPort;
        m_delay = oneWay;
        if (pipe2(m_stop, O_CLOEXEC) != 0) {
            *error = "no pipe for the proxy";
            return false;
        }
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 1) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            *error = "the proxy cannot listen";
            return false;
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    int Port() const { return m_port; }

    // From `at` on, what is read is held for `oneWay`.
    void Change(Clock::time_point at, std::chrono::microseconds oneWay) {
        std::lock_guard<std::mutex> guard(m_changeLock);
        m_changeAt = at;
        m_delayThen = oneWay;
        m_changes = true;
    }

    // Ends both directions and closes every socket.
    void Stop() {
        if (m_stop[1] >= 0) {
            const char byte = 0;
            (void)!write(m_stop[1], &byte, 1);  // never read: it wakes every thread for good
        }
        if (m_thread.joinable()) m_thread.join();
        for (int* fd : {&m_listen, &m_client, &m_server, &m_stop[0], &m_stop[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

private:
    struct Held {
        Clock::time_point due;
        std::string bytes;
        size_t written = 0;
    };

    // Takes one client, connects it to the target and carries its bytes
    // there on this thread, the target's back on another.
    void Serve() {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        while (poll(p, 2, -1) < 0 && errno == EINTR) {
        }
        if (p[1].revents != 0 || (p[0].revents & POLLIN) == 0) return;
        m_client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        m_server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_target));
        if (m_client < 0 || m_server < 0 ||
            connect(m_server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (m_client >= 0) shutdown(m_client, SHUT_RDWR);  // the page's handshake fails at once
            return;
        }
        const int one = 1;
        for (int fd : {m_client, m_server}) {
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        std::thread back([this] { Carry(m_server, m_client); });
        Carry(m_client, m_server);
        back.join();
    }

    // Carries bytes from one socket to the other, each chunk `m_delay` after
    // it was read, until the source ends and all is written, a socket
    // fails, or Stop.
    void Carry(int from, int to) {
        std::deque<Held> held;
        std::vector<char> buffer(64 * 1024);
        bool open = true;
        for (;;) {
            const Clock::time_point now = Clock::now();
            const bool due = !held.empty() && held.front().due <= now;
            int wait = -1;
            if (!held.empty() && !due) {
                // Rounded up, so that a wait never ends just before the time.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - now);
                wait = static_cast<int>(left.count());
            }
            pollfd p[3] = {{m_stop[0], POLLIN, 0}, {open ? from : -1, POLLIN, 0}, {due ? to : -1, POLLOUT, 0}};
            if (poll(p, 3, wait) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[0].revents != 0) break;
            if (p[1].revents != 0) {
                const ssize_t n = read(from, buffer.data(), buffer.size());
                if (n > 0) {
                    const Clock::time_point read = Clock::now();
                    held.push_back({read + DelayAt(read), std::string(buffer.data(), static_cast<size_t>(n)), 0});
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    open = false;
                }
            }
            if (p[2].revents & (POLLERR | POLLHUP)) break;
            if (p[2].revents & POLLOUT) {
                Held& h = held.front();
                const ssize_t n = send(to, h.bytes.data() + h.written, h.bytes.size() - h.written, MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EINTR) break;
                if (n > 0) h.written += static_cast<size_t>(n);
                if (h.written == h.bytes.size()) held.pop_front();
            }
            if (!open && held.empty()) break;
        }
        shutdown(to, SHUT_WR);
    }

    std::chrono::microseconds DelayAt(Clock::time_point t) {
        std::lock_guard<std::mutex> guard(m_changeLock);
        return m_changes && t >= m_changeAt ? m_delayThen : m_delay;
    }

    int m_target = 0;
    int m_port = 0;
    std::chrono::microseconds m_delay{0};
    std::mutex m_changeLock;  // the change, read by both directions' threads
    bool m_changes = false;
    Clock::time_point m_changeAt;
    std::chrono::microseconds m_delayThen{0};
    int m_listen = -1;
    int m_client = -1;
    int m_server = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// ---------------------------------------------------------------- the page

// What a window of the page counted.
struct Window {
    int frames = 0;       // SendVideoStream messages after its first one
    double seconds = 0;   // from its first frame to its last
    double cpu = 0;       // the service's CPU seconds in between
};

// The page: a blocking WebSocket client that reads every message as it
// comes. Its reads have no time-out of their own; a watch thread shuts the
// socket down when no message came for the longest wait, which ends the
// read with an error.
class Page {
public:
    Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_ending = true;
        }
        m_changed.notify_all();
        if (m_watch.joinable()) m_watch.join();
        beast::error_code ignored;
        m_ws.next_layer().close(ignored);
    }

    bool Connect(int port, std::string* error) {
        beast::error_code ec;
        m_ws.next_layer().connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        if (ec) {
            *error = "cannot connect: " + ec.message();
            return false;
        }
        m_ws.next_layer().set_option(tcp::no_delay(true));
        m_fd = m_ws.next_layer().native_handle();
        Stamp(kReplyWait);
        m_watch = std::thread([this] { Watch(); });
        m_ws.read_message_max(64u << 20);
        m_ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
        if (ec) {
            *error = "WebSocket upgrade: " + ec.message();
            return false;
        }
        m_ws.binary(true);
        return true;
    }

    // Sends a request and reads until its reply (frames in between are
    // dropped); false with *error when the reply is missing or not 0.
    bool Ask(const google::protobuf::MessageLite& req, pb::cmdType command, const char* name,
             std::string* error) {
        const std::string bytes = req.SerializeAsString();
        beast::error_code ec;
        Stamp(kReplyWait);
        m_ws.write(asio::buffer(bytes), ec);
        const auto until = Clock::now() + kReplyWait;
        std::string reply;
        int64_t got = -1;
        while (!ec && got != static_cast<int64_t>(command) + 1 && Clock::now() < until) got = Read(&reply, &ec);
        if (got != static_cast<int64_t>(command) + 1) {
            *error = std::string(name) + ": no reply" + (ec ? " (" + ec.message() + ")" : std::string());
            return false;
        }
        pb::InitRsp rsp;  // every reply has its code in field 2
        if (!rsp.ParseFromString(reply) || rsp.code() != 0) {
            *error = std::string(name) + ": code " + std::to_string(rsp.code());
            return false;
        }
        return true;
    }

    // Reads `warm` seconds of messages, then counts frames from the first
    // frame after that to the first frame `window` seconds later, reading
    // the service's CPU clock at both.
    bool CountFrames(std::chrono::seconds warm, std::chrono::seconds window, const bench::WardenProgram& warden,
                     Window* w, std::string* error) {
        Stamp(kFrameWait);
        const Clock::time_point warmEnd = Clock::now() + warm;
        Clock::time_point t0{};
        double cpu0 = 0;
        bool counting = false;
        std::string bytes;
        for (;;) {
            beast::error_code ec;
            const int64_t command = Read(&bytes, &ec);
            if (ec) {
                *error = "reading frames: " + ec.message();
                if (Fired()) *error = "no message for " + std::to_string(kFrameWait.count()) + " s";
                return false;
            }
            if (command != pb::cmdSendVideoStream) continue;
            const Clock::time_point now = Clock::now();
            if (!counting) {
                if (now < warmEnd) continue;
                counting = true;
                t0 = now;
                cpu0 = warden.CpuSeconds();
                continue;
            }
            ++w->frames;
            if (now - t0 >= window) {
                w->cpu = warden.CpuSeconds() - cpu0;
                w->seconds = std::chrono::duration<double>(now - t0).count();
                return true;
            }
        }
    }

    // As CountFrames, but reads one message every `every` only, and asks
    // GetVersion once a second from the start; *longestReply is the longest
    // a reply was read after its request was sent in the window,
    // *startReply the same in the warm-up.
    bool ReadSlowly(std::chrono::seconds warm, std::chrono::seconds window, Clock::duration every,
                    Window* w, double* longestReply, double* startReply, std::string* error) {
        Stamp(kFrameWait + every);
        const Clock::time_point started = Clock::now();
        const Clock::time_point warmEnd = started + warm;
        Clock::time_point t0{};
        Clock::time_point nextRead = started;
        Clock::time_point nextAsk = started;
        Clock::time_point askedAt{};
        bool asked = false;  // a request waits for its reply
        bool counting = false;
        const std::string version = wardenclient::Request<pb::GetVersionReq>(pb::cmdGetVersionReq).SerializeAsString();
        std::string bytes;
        for (;;) {
            std::this_thread::sleep_until(nextRead);  // the page's pace
            nextRead = std::max(nextRead + every, Clock::now());
            beast::error_code ec;
            if (!asked && Clock::now() >= nextAsk) {
                m_ws.write(asio::buffer(version), ec);
                asked = true;
                askedAt = Clock::now();
                nextAsk = askedAt + 1s;
            }
            const int64_t command = ec ? -1 : Read(&bytes, &ec);
            const Clock::time_point now = Clock::now();
            if (ec) {
                *error = "cut after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                           now - started).count()) +
                         " s of slow reading: " + ec.message();
                if (Fired()) *error = "no message for " + std::to_string(kFrameWait.count()) + " s";
                return false;
            }
            if (command == pb::cmdGetVersionRsp && asked) {
                double* longest = askedAt >= t0 && counting ? longestReply : startReply;
                *longest = std::max(*longest, std::chrono::duration<double>(now - askedAt).count());
                asked = false;
                continue;
            }
            if (command != pb::cmdSendVideoStream) continue;
            if (!counting) {
                if (now < warmEnd) continue;
                counting = true;
                t0 = now;
                continue;
            }
            ++w->frames;
            if (now - t0 >= window) {
                w->seconds = std::chrono::duration<double>(now - t0).count();
                return true;
            }
        }
    }

private:
    // One message; its command (CommandOf), -1 with *ec set when the read
    // failed.
    int64_t Read(std::string* bytes, beast::error_code* ec) {
        m_buffer.consume(m_buffer.size());
        m_ws.read(m_buffer, *ec);
        if (*ec) return -1;
        m_last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        *bytes = beast::buffers_to_string(m_buffer.data());
        return wardenclient::CommandOf(*bytes);
    }

    // From now on, the longest a read may wait.
    void Stamp(Clock::duration longest) {
        m_longest.store(longest.count(), std::memory_order_relaxed);
        m_last.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    bool Fired() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fired;
    }

    void Watch() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_changed.wait_for(guard, 200ms, [this] { return m_ending; })) {
            const Clock::rep since = Clock::now().time_since_epoch().count() - m_last.load(std::memory_order_relaxed);
            if (!m_fired && since > m_longest.load(std::memory_order_relaxed)) {
                m_fired = true;
                shutdown(m_fd, SHUT_RDWR);  // the socket stays open until the page ends
            }
        }
    }

    asio::io_context m_io;
    websocket::stream<tcp::socket> m_ws{m_io};
    beast::flat_buffer m_buffer;
    int m_fd = -1;
    std::atomic<Clock::rep> m_last{0};     // when the last message came
    std::atomic<Clock::rep> m_longest{0};  // the longest wait allowed
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ending = false;
    bool m_fired = false;
    std::thread m_watch;
};

// ---------------------------------------------------------------- a row

struct Row {
    int camera = 2;
    bool busy = false;
    int rttMs = 0;
    int reads = 1;  // the page reads one message every this many frame intervals (1: at once)
    int rttThenMs = 0;  // the link's round trip from a few seconds before the window (0: no change)
};

// How long before the window a link's round trip changes.
constexpr auto kChangeBeforeWindow = 3s;

struct Figures {
    std::string error;  // empty when measured
    int frames = 0;
    double fps = 0;
    double share = 0;        // fps against the camera's rate
    double cpuPerFrame = 0;  // seconds
    double longestReply = 0; // seconds, pages that read slowly: in the window
    double startReply = 0;   // and in the warm-up
};

// The settings of a camera type for one side of a row (0 this build, 1 the
// reference), written once and kept for its rows: the two programs run at
// once, each in a folder of its own (its logs and console files).
bench::RoadSettings* SettingsOf(int cameraType, int side, std::string* error) {
    static std::map<std::pair<int, int>, std::unique_ptr<bench::RoadSettings>> made;
    auto& s = made[{cameraType, side}];
    if (!s) {
        auto fresh = std::make_unique<bench::RoadSettings>();
        if (!bench::MakeSettings(kProgram, cameraType, CameraRate(cameraType), fresh.get(), error)) return nullptr;
        s = std::move(fresh);
    }
    return s.get();
}

// One program's side of a row: a fresh Warden, the link and the page.
// Members end in reverse: the page, the proxy, then Warden.
struct Side {
    bench::WardenProgram warden;
    DelayLink link;
    Page page;
    std::string error;
};

// Starts the program's Warden (on the calling thread, which must outlive
// it: the main thread), its link, and the page up to SetCameraFormat.
bool Open(const std::string& program, int sideIndex, const Row& row, Side* side) {
    std::string* error = &side->error;
    const bench::RoadSettings* settings = SettingsOf(row.camera, sideIndex, error);
    if (!settings || !side->warden.Start(program, *settings, error)) return false;
    int port = side->warden.Port();
    if (row.rttMs > 0 || row.rttThenMs > 0) {
        if (!side->link.Start(port, std::chrono::microseconds(row.rttMs * 500), error)) return false;
        port = side->link.Port();
    }
    const bench::PreviewRequests req = bench::PreviewRequestsOf(row.camera, CameraRate(row.camera));
    return side->page.Connect(port, error) && side->page.Ask(req.init, pb::cmdInitReq, "Init", error) &&
           side->page.Ask(req.open, pb::cmdOpenCameraReq, "OpenCamera", error) &&
           side->page.Ask(req.format, pb::cmdSetCameraFormatReq, "SetCameraFormat", error);
}

// StartPreview on an opened side, the warm-up and the window.
Figures Count(const Row& row, Side* side) {
    Figures f;
    const bench::PreviewRequests req = bench::PreviewRequestsOf(row.camera, CameraRate(row.camera));
    Window w;
    if (!side->page.Ask(req.start, pb::cmdStartPreviewReq, "StartPreview", &f.error)) return f;
    auto warm = std::chrono::seconds(g_options.warmSeconds);
    const auto window = std::chrono::seconds(g_options.windowSeconds);
    if (row.rttThenMs > 0) {
        warm = std::max<std::chrono::seconds>(warm, kChangeBeforeWindow);
        side->link.Change(Clock::now() + warm - kChangeBeforeWindow, std::chrono::microseconds(row.rttThenMs * 500));
    }
    if (row.reads > 1) {
        const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(row.reads) / CameraRate(row.camera)));
        if (!side->page.ReadSlowly(warm, window, every, &w, &f.longestReply, &f.startReply, &f.error)) return f;
    } else if (!side->page.CountFrames(warm, window, side->warden, &w, &f.error)) {
        return f;
    }
    if (w.frames <= 0 || w.seconds <= 0) {
        f.error = "no frame in the window";
        return f;
    }
    f.frames = w.frames;
    f.fps = w.frames / w.seconds;
    f.share = f.fps / CameraRate(row.camera);
    f.cpuPerFrame = w.cpu / w.frames;
    return f;
}

// A row on this build and, when one is given, on the reference at the same
// time: both are opened, the busy machine's spinners start, and both
// previews start and are counted side by side, so that whatever else the
// machine does in those seconds touches both alike. Everything started
// ends before it returns: the spinning threads, the pages, the proxies,
// then the Wardens.
void Measure(const Row& row, Figures* self, Figures* reference) {
    const bool pair = !g_options.reference.empty();
    Side sides[2];
    if (!Open(WARDEN_PROGRAM, 0, row, &sides[0])) {
        self->error = sides[0].error;
        return;
    }
    if (pair && !Open(g_options.reference, 1, row, &sides[1])) {
        reference->error = sides[1].error;
        return;
    }
    const Spinners spinners(row.busy);
    std::thread other;
    if (pair) other = std::thread([&] { *reference = Count(row, &sides[1]); });
    *self = Count(row, &sides[0]);
    if (other.joinable()) other.join();
}

// ---------------------------------------------------------------- the table

struct Measured {
    Row row;
    Figures self;
    Figures reference;  // when a reference is given
};
std::vector<Measured> g_measured;

std::string LinkText(const Row& row) {
    if (row.rttThenMs > 0) return "proxy " + std::to_string(row.rttMs) + "->" + std::to_string(row.rttThenMs) + " ms";
    if (row.rttMs > 0) return "proxy " + std::to_string(row.rttMs) + " ms";
    return row.busy ? "loopback, busy" : "loopback";
}

// A page that reads slowly: this build keeps it, and answers it within a
// second; what the reference did stands beside it.
constexpr double kLongestReplyTarget = 1.0;

std::string ReadsText(const Row& row) { return "1/" + std::to_string(row.reads) + " of the frames"; }

std::string SlowText(const Figures& f) {
    char text[160];
    if (!f.error.empty()) return f.error;
    std::snprintf(text, sizeof text, "%6.2f frames/s, reply within %5.0f ms (%5.0f ms in the warm-up)", f.fps,
                  f.longestReply * 1e3, f.startReply * 1e3);
    return text;
}

std::string CameraText(int cameraType) {
    return (cameraType == 2 ? "3D " : "dual ") + std::to_string(CameraRate(cameraType)) + " fps";
}

// Which target a pair of ratios this/reference misses, in words; empty
// when it meets both.
std::string Missed(double fps, double cpu) {
    std::string missed;
    char text[96];
    if (fps < kFpsTarget) {
        std::snprintf(text, sizeof text, "frames %.3f < %.2f", fps, kFpsTarget);
        missed += text;
    }
    if (cpu > kCpuTarget) {
        std::snprintf(text, sizeof text, "%sCPU %.3f > %.2f", missed.empty() ? "" : ", ", cpu, kCpuTarget);
        missed += text;
    }
    return missed;
}

bool SameRow(const Row& a, const Row& b) {
    return a.camera == b.camera && a.busy == b.busy && a.rttMs == b.rttMs && a.reads == b.reads &&
           a.rttThenMs == b.rttThenMs;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The table of every row measured; the number of rows that miss a target
// (or could not be measured). A row measured more than once
// (--benchmark_repetitions) is judged by the medians of its ratios: one
// measurement's CPU per frame strays by several hundredths even when both
// sides run the same program.
int PrintTable() {
    const bool pairs = !g_options.reference.empty();
    std::printf("\nPreview pace for a page that reads at once: frames counted over %d s after %d s of warm-up\n",
                g_options.windowSeconds, g_options.warmSeconds);
    std::printf("this build:  %s\n", WARDEN_PROGRAM);
    if (pairs) std::printf("reference:   %s\n", g_options.reference.c_str());
    if (pairs)
        std::printf("targets: frames this/reference >= %.2f, CPU per frame this/reference <= %.2f\n"
                    "(a row measured more than once: by the medians of its ratios)\n",
                    kFpsTarget, kCpuTarget);
    std::printf("\n");
    if (pairs) {
        std::printf("%-11s %-16s %21s  %15s  %22s  %s\n", "", "", "frames a second", "share of camera",
                    "CPU ms per frame", "");
        std::printf("%-11s %-16s %6s %6s %7s  %7s %7s  %7s %7s %6s  %s\n", "camera", "link", "this", "ref", "ratio",
                    "this", "ref", "this", "ref", "ratio", "targets");
    } else {
        std::printf("%-11s %-16s %8s %8s %13s\n", "camera", "link", "frames/s", "share", "CPU ms/frame");
    }
    int missed = 0;
    for (size_t first = 0; first < g_measured.size();) {
        // The measurements of one row follow each other.
        size_t end = first + 1;
        while (end < g_measured.size() && SameRow(g_measured[end].row, g_measured[first].row)) ++end;
        const Row row = g_measured[first].row;
        const std::string camera = CameraText(row.camera);
        const std::string link = LinkText(row);
        bool failed = false;
        std::vector<double> fpsRatios, cpuRatios;
        for (size_t i = first; i < end && row.reads <= 1; ++i) {
            const Measured& m = g_measured[i];
            const std::string& error = !m.self.error.empty() ? m.self.error : m.reference.error;
            if (!error.empty()) {
                std::printf("%-11s %-16s %s: %s\n", camera.c_str(), link.c_str(),
                            !m.self.error.empty() ? "this build" : "reference", error.c_str());
                failed = true;
                continue;
            }
            if (!pairs) {
                std::printf("%-11s %-16s %8.2f %7.1f%% %13.2f\n", camera.c_str(), link.c_str(), m.self.fps,
                            m.self.share * 100, m.self.cpuPerFrame * 1e3);
                continue;
            }
            fpsRatios.push_back(m.self.fps / m.reference.fps);
            cpuRatios.push_back(m.self.cpuPerFrame / m.reference.cpuPerFrame);
            const std::string why = end - first > 1 ? "" : Missed(fpsRatios.back(), cpuRatios.back());
            if (!why.empty()) failed = true;
            std::printf("%-11s %-16s %6.2f %6.2f %7.3f  %6.1f%% %6.1f%%  %7.2f %7.2f %6.3f  %s\n", camera.c_str(),
                        link.c_str(), m.self.fps, m.reference.fps, fpsRatios.back(), m.self.share * 100,
                        m.reference.share * 100, m.self.cpuPerFrame * 1e3, m.reference.cpuPerFrame * 1e3,
                        cpuRatios.back(), end - first > 1 ? "" : why.empty() ? "met" : why.c_str());
        }
        if (pairs && row.reads <= 1 && end - first > 1 && !fpsRatios.empty()) {
            const std::string why = Missed(Median(fpsRatios), Median(cpuRatios));
            if (!why.empty()) failed = true;
            char label[32];
            std::snprintf(label, sizeof label, "median of %zu", fpsRatios.size());
            std::printf("%-11s %-16s %6s %6s %7.3f  %15s  %7s %7s %6.3f  %s\n", camera.c_str(), label, "", "",
                        Median(fpsRatios), "", "", "", Median(cpuRatios), why.empty() ? "met" : why.c_str());
        }
        if (failed) ++missed;
        first = end;
    }
    bool slowHeading = false;
    for (const Measured& m : g_measured) {
        if (m.row.reads <= 1) continue;
        if (!slowHeading) {
            std::printf("\nPages that read slowly (one message every N frame intervals), asking GetVersion each second;\n"
                        "target for this build: connected through the window, every reply within %.0f ms\n\n",
                        kLongestReplyTarget * 1e3);
            slowHeading = true;
        }
        const bool met = m.self.error.empty() && m.self.longestReply < kLongestReplyTarget;
        if (!met) ++missed;
        std::printf("%-11s %-16s %-16s this: %s  %s\n", CameraText(m.row.camera).c_str(), LinkText(m.row).c_str(),
                    ReadsText(m.row).c_str(), SlowText(m.self).c_str(), met ? "met" : "MISSED");
        if (pairs) std::printf("%-45s ref:  %s\n", "", SlowText(m.reference).c_str());
    }
    if (pairs) std::printf("\nrows that miss a target: %d\n", missed);
    return missed;
}

// ---------------------------------------------------------------- benchmark

// One iteration measures this build's Warden and the reference's, side by
// side; the time shown is this build's CPU time per frame delivered.
void BM_PreviewPace(benchmark::State& state) {
    Row row;
    row.camera = static_cast<int>(state.range(0));
    row.busy = state.range(1) != 0;
    row.rttMs = static_cast<int>(state.range(2));
    row.reads = static_cast<int>(state.range(3));
    row.rttThenMs = static_cast<int>(state.range(4));
    for (auto _ : state) {
        Measured m;
        m.row = row;
        Measure(row, &m.self, &m.reference);
        g_measured.push_back(m);
        // A slow page that the reference cut is a figure of the reference,
        // not a failure of the run.
        const std::string& error =
            !m.self.error.empty() ? m.self.error : (row.reads > 1 ? m.self.error : m.reference.error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(m.self.cpuPerFrame);
        state.counters["fps"] = m.self.fps;
        state.counters["share"] = m.self.share;
        state.counters["cpu_ms"] = m.self.cpuPerFrame * 1e3;
        if (row.reads > 1) {
            state.counters["reply_ms"] = m.self.longestReply * 1e3;
            state.counters["start_reply_ms"] = m.self.startReply * 1e3;
            continue;
        }
        if (!g_options.reference.empty()) {
            state.counters["ref_fps"] = m.reference.fps;
            state.counters["ref_share"] = m.reference.share;
            state.counters["ref_cpu_ms"] = m.reference.cpuPerFrame * 1e3;
            state.counters["fps_ratio"] = m.self.fps / m.reference.fps;
            state.counters["cpu_ratio"] = m.self.cpuPerFrame / m.reference.cpuPerFrame;
        }
    }
}

void PaceRows(benchmark::internal::Benchmark* b) {
    for (int camera : {2, 1}) {
        b->Args({camera, 0, 0, 1, 0});
        b->Args({camera, 1, 0, 1, 0});
        for (int rtt : {40, 100, 200}) b->Args({camera, 0, rtt, 1, 0});
    }
    // A path that gets slower, up to the longest round trip the service
    // allows for.
    b->Args({2, 0, 40, 1, 250});
    b->Args({2, 0, 0, 1, 250});
    for (int camera : {2, 1}) b->Args({camera, 0, 40, 1, 280});
    // Pages that read slowly, on the 3D camera's 30 frames a second.
    for (int reads : {2, 3, 10}) b->Args({2, 0, 0, reads, 0});
    b->Args({2, 0, 100, 3, 0});
}

}  // namespace

BENCHMARK(BM_PreviewPace)
    ->ArgNames({"camera", "busy", "rtt_ms", "reads", "rtt_then_ms"})
    ->Apply(PaceRows)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (bench::AsksHelp(argc, argv)) {
        std::fputs(bench::kReferenceWardenHelp, stdout);
        std::printf("  [--window=S]  count S seconds a row (1 to 3600, default %d)\n"
                    "  [--warm=S]    read S seconds before the window (0 to 600, default %d)\n",
                    g_options.windowSeconds, g_options.warmSeconds);
    }
    std::string window, warm;
    bool windowGiven = false, warmGiven = false;
    if (!bench::TakeReferenceWarden(kProgram, &argc, argv, &g_options.reference) ||
        !bench::TakeOption(kProgram, "--window", &argc, argv, &window, &windowGiven) ||
        !bench::TakeOption(kProgram, "--warm", &argc, argv, &warm, &warmGiven) ||
        (windowGiven && !vqtool::ReadWhole(kProgram, "--window", window.c_str(), 1, 3600, &g_options.windowSeconds)) ||
        (warmGiven && !vqtool::ReadWhole(kProgram, "--warm", warm.c_str(), 0, 600, &g_options.warmSeconds)))
        return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return PrintTable() > 0 && !g_options.reference.empty() ? 1 : 0;
}
