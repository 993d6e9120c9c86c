// WireKit against a real WebSocket client on loopback: each test starts the
// server on a free port with a session type of its own and checks what a
// client sees and which hooks ran.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection.h"
#include "out_queue.h"
#include "wirekit/wirekit.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // generous: only a broken server waits this long
// The time the queue tests start at, on a clock of their own.
const wirekit::OutQueue::Clock::time_point kT0{};

// ----------------------------------------------------------------------------
// What the sessions of one test did, shared with the test body.

struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    int created = 0;
    int opened = 0;
    int closed = 0;
    int destroyed = 0;
    std::atomic<int> inHook{0};
    std::vector<std::string> peers;
    std::vector<class TestSession*> live;  // opened and not yet closed
    std::vector<bool> sendInCloseResults;
    int stopFromHookResult = 1;

    // What the sessions do.
    bool makeNull = false;
    std::atomic<bool> echo{true};
    std::atomic<bool> stopFromHook{false};
    std::chrono::milliseconds closeWork{0};

    template <class Pred>
    bool WaitFor(Pred pred)
    {
        return WaitForFor(kWait, pred);
    }
    template <class Pred>
    bool WaitForFor(std::chrono::milliseconds limit, Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, pred);
    }
    void Note(const std::function<void()>& change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

Board* g_board = nullptr;

class HookScope {
public:
    HookScope() { ++g_board->inHook; }
    ~HookScope() { --g_board->inHook; }
};

class TestSession : public CWebSocketSession {
public:
    TestSession() { g_board->Note([] { ++g_board->created; }); }
    ~TestSession() override
    {
        HookScope scope;
        g_board->Note([] { ++g_board->destroyed; });
    }

    void OnOpen() override
    {
        HookScope scope;
        g_board->Note([this] {
            ++g_board->opened;
            g_board->live.push_back(this);
        });
    }

    void OnClose() override
    {
        HookScope scope;
        if (g_board->closeWork.count() > 0) {
            std::this_thread::sleep_for(g_board->closeWork);  // stands in for releasing the engine
        }
        const unsigned char byte = 1;
        const bool sent = SendFrame(&byte, 1);
        g_board->Note([this, sent] {
            ++g_board->closed;
            g_board->sendInCloseResults.push_back(sent);
            g_board->live.erase(std::find(g_board->live.begin(), g_board->live.end(), this));
        });
    }

    void OnMessage(const unsigned char* data, int length) override
    {
        HookScope scope;
        if (g_board->stopFromHook) {
            const int result = stop_server();
            g_board->Note([result] { g_board->stopFromHookResult = result; });
        }
        if (g_board->echo) {
            SendFrame(data, length);
        }
    }
};

CWebSocketSession* MakeSession(const char* peer)
{
    g_board->Note([peer] { g_board->peers.emplace_back(peer); });
    if (g_board->makeNull) {
        return nullptr;
    }
    return new TestSession;
}

std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void CollectLog(int level, const char* file, const char* function, int line, const char* message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logLines.push_back(std::to_string(level) + " " + file + ":" + std::to_string(line) + " " + function + " " +
                         message);
}

int ThreadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

// ----------------------------------------------------------------------------
// A plain synchronous client.

class Client {
public:
    // receiveBuffer > 0 shrinks the socket's receive buffer, so a client that
    // does not read pushes back on the server soon.
    explicit Client(int port, std::optional<std::string> origin = std::nullopt, int receiveBuffer = 0)
    {
        tcp::socket& socket = ws_.next_layer();
        socket.open(tcp::v4());
        if (receiveBuffer > 0) {
            socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (origin) {
                req.set(http::field::origin, *origin);
            }
        }));
        ws_.read_message_max(64u << 20);
        localPort_ = socket.local_endpoint().port();
        // The blocking handshake keeps the response to itself when the server
        // declines; run the asynchronous one to the end instead.
        ws_.async_handshake(response_, "127.0.0.1:" + std::to_string(port), "/",
                            [this](beast::error_code ec) { handshakeError_ = ec; });
        io_.run();
        io_.restart();
        ws_.binary(true);
    }

    bool Open() const { return !handshakeError_; }
    unsigned Status() const { return response_.result_int(); }
    unsigned short LocalPort() const { return localPort_; }
    // The connection under the WebSocket layer, to read frames as they come.
    tcp::socket& Socket() { return ws_.next_layer(); }

    void Send(const std::string& bytes) { ws_.write(asio::buffer(bytes)); }
    void SendText(const std::string& text)
    {
        ws_.text(true);
        ws_.write(asio::buffer(text));
        ws_.binary(true);
    }

    // One message; false when the connection ended instead (see CloseCode).
    bool Read(std::string& out)
    {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) {
            ended_ = ec;
            return false;
        }
        EXPECT_TRUE(ws_.got_binary());
        out = beast::buffers_to_string(buffer.data());
        return true;
    }
    std::string Read()
    {
        std::string out;
        EXPECT_TRUE(Read(out)) << ended_.message();
        return out;
    }
    // Reads until the connection ends; returns the close code received, -1
    // when no close frame came. A client that reads the close only after
    // the server has given up waiting for its answer still got the code.
    int ReadUntilClosed()
    {
        std::string ignored;
        while (Read(ignored)) {
        }
        return ws_.reason().code != websocket::close_code::none ? ws_.reason().code : -1;
    }
    void Close() { ws_.close(websocket::close_code::normal); }
    // A close frame (code 1000) written straight to the socket: the client
    // says goodbye but reads nothing more.
    void SendCloseFrameOnly()
    {
        const unsigned char frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xE8};  // mask 0
        asio::write(ws_.next_layer(), asio::buffer(frame));
    }

private:
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
    websocket::response_type response_;
    beast::error_code handshakeError_;
    beast::error_code ended_;
    unsigned short localPort_ = 0;
};

std::string Numbered(int n, std::size_t size)
{
    std::string s(std::max<std::size_t>(size, 8), static_cast<char>('a' + n % 26));
    std::memcpy(&s[0], &n, sizeof n);
    return s;
}

int NumberOf(const std::string& s)
{
    int n = -1;
    if (s.size() >= sizeof n) {
        std::memcpy(&n, s.data(), sizeof n);
    }
    return n;
}

// A frame that carries its number and the time it was made.
std::string Stamped(int n, std::size_t size)
{
    std::string s = Numbered(n, std::max<std::size_t>(size, 16));
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::memcpy(&s[8], &now, sizeof now);
    return s;
}

// How long ago a frame of Stamped was made.
std::chrono::steady_clock::duration AgeOf(const std::string& s)
{
    std::int64_t made = 0;
    if (s.size() >= 16) {
        std::memcpy(&made, &s[8], sizeof made);
    }
    return std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(
                                                  std::chrono::steady_clock::duration(made));
}

// How long a slow reader reads: a few seconds show the mechanism; the
// environment variable VQ_SLOW_READER_SECONDS runs the long check by hand.
std::chrono::seconds SlowReaderRun(std::chrono::seconds fallback)
{
    const char* text = std::getenv("VQ_SLOW_READER_SECONDS");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return seconds > 0 && seconds <= 3600 ? std::chrono::seconds(seconds) : fallback;
}

// Preview pictures at a camera's pace, from a thread of their own, as
// droppable frames stamped with their number and time, until stopped or
// until the session has ended.
class Camera {
public:
    Camera(Board& board, TestSession* session, std::size_t bytes, std::chrono::milliseconds every)
        : thread_([this, &board, session, bytes, every] {
              for (int n = 0; !stop_; ++n) {
                  {
                      // Held across the send, so the session cannot end meanwhile.
                      std::lock_guard<std::mutex> lock(board.mutex);
                      if (board.live.empty()) {
                          return;
                      }
                      const std::string frame = Stamped(n, bytes);
                      session->SendFrame(reinterpret_cast<const unsigned char*>(frame.data()),
                                         static_cast<int>(frame.size()), FrameKind::Droppable);
                  }
                  std::this_thread::sleep_for(every);  // the camera's frame rate, not a wait for the server
              }
          })
    {
    }
    ~Camera() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The line WireKit logged with the text, or empty.
std::string LogLineWith(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    for (const std::string& line : g_logLines) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}

// ----------------------------------------------------------------------------

class WireKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_board = &board_;
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_logLines.clear();
        }
        set_log_callback(CollectLog);
    }

    void TearDown() override
    {
        EXPECT_EQ(stop_server(), WIREKIT_OK);
        // Everything a session does has happened once the stop returns.
        std::lock_guard<std::mutex> lock(board_.mutex);
        EXPECT_EQ(board_.inHook.load(), 0);
        EXPECT_EQ(board_.opened, board_.closed);
        EXPECT_EQ(board_.created, board_.destroyed);
        for (bool sent : board_.sendInCloseResults) {
            EXPECT_FALSE(sent) << "SendFrame queued a frame during OnClose";
        }
        set_log_callback(nullptr);
        g_board = nullptr;
    }

    // Starts on a free loopback port; returns the port.
    int Start(WireServerConfig config = {})
    {
        config.port = 0;
        const int result = start_server(config, MakeSession);
        EXPECT_EQ(result, WIREKIT_OK);
        return get_server_port();
    }

    TestSession* WaitForSession(std::size_t count = 1)
    {
        EXPECT_TRUE(board_.WaitFor([&] { return board_.live.size() >= count; }));
        std::lock_guard<std::mutex> lock(board_.mutex);
        return board_.live.size() >= count ? board_.live[count - 1] : nullptr;
    }

    // A server with the write time-out and one client with the receive
    // buffer (0: the kernel's own size), once its session is open; the
    // session in *session.
    std::unique_ptr<Client> StartWithClient(int writeTimeoutMs, int receiveBuffer, TestSession** session)
    {
        WireServerConfig config;
        config.write_timeout_ms = writeTimeoutMs;
        auto client = std::make_unique<Client>(Start(config), std::nullopt, receiveBuffer);
        EXPECT_TRUE(client->Open());
        *session = client->Open() ? WaitForSession() : nullptr;
        return client;
    }

    Board board_;
};

TEST_F(WireKit, Echo_BinaryMessagesRoundTripInOrder)
{
    const int port = Start();
    ASSERT_GT(port, 0);
    Client client(port);
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(client.Status(), 101u);

    const std::size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 100000};
    std::vector<std::string> sent;
    for (int i = 0; i < 70; ++i) {
        std::string m = Numbered(i, sizes[i % std::size(sizes)]);
        if (sizes[i % std::size(sizes)] == 0) {
            m.clear();
        }
        sent.push_back(m);
        client.Send(m);
        if (i == 3) {
            client.SendText("text frames are not part of the protocol");
        }
    }
    for (const std::string& expected : sent) {
        const std::string got = client.Read();
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(got, expected);
    }
    client.Close();
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == 1; }));
    std::lock_guard<std::mutex> lock(board_.mutex);
    ASSERT_EQ(board_.peers.size(), 1u);
    EXPECT_EQ(board_.peers[0], "127.0.0.1:" + std::to_string(client.LocalPort()));
}

// However large, a message leaves as one frame: its header says it is the
// final one and carries the whole length, and the payload follows unmasked.
TEST_F(WireKit, Send_LargeMessagesLeaveAsOneFrame)
{
    const int port = Start();
    Client client(port);
    ASSERT_TRUE(client.Open());
    for (const std::size_t size : {std::size_t{70000}, std::size_t{150000}}) {
        SCOPED_TRACE(size);
        const std::string m = Numbered(static_cast<int>(size), size);
        client.Send(m);  // the session echoes it
        unsigned char head[10] = {};
        // The server may ask with a ping whether the client still reads; a
        // ping is a short control frame of its own, never a cut of the message.
        for (;;) {
            asio::read(client.Socket(), asio::buffer(head, 2));
            if ((head[0] & 0x0F) != 0x9) {
                break;
            }
            ASSERT_EQ(head[0], 0x89);
            ASSERT_LT(head[1], 126);
            std::string ping(head[1], '\0');
            asio::read(client.Socket(), asio::buffer(&ping[0], ping.size()));
        }
        asio::read(client.Socket(), asio::buffer(head + 2, 8));
        EXPECT_EQ(head[0], 0x82) << "final binary frame";
        EXPECT_EQ(head[1], 127) << "unmasked, 64-bit length";
        std::uint64_t length = 0;
        for (int i = 2; i < 10; ++i) {
            length = (length << 8) | head[i];
        }
        ASSERT_EQ(length, m.size());
        std::string payload(m.size(), '\0');
        asio::read(client.Socket(), asio::buffer(&payload[0], payload.size()));
        EXPECT_EQ(payload, m);
    }
}

// A reply sent from OnMessage is written on the spot: it costs no hand-off
// to the connection's thread. A frame sent from another thread is handed over.
TEST_F(WireKit, Send_ReplyFromOnMessageIsWrittenWithoutAHandOff)
{
    const int port = Start();
    Client client(port);
    ASSERT_TRUE(client.Open());
    TestSession* session = WaitForSession();
    ASSERT_NE(session, nullptr);
    const std::size_t before = wirekit::WriterHandOffs();
    // Nothing was written on this connection yet, so this frame starts the
    // writer, from the test's thread.
    const unsigned char byte = 7;
    ASSERT_TRUE(session->SendFrame(&byte, 1));
    EXPECT_EQ(client.Read(), std::string(1, '\x07'));
    EXPECT_EQ(wirekit::WriterHandOffs(), before + 1);
    for (int i = 0; i < 20; ++i) {
        const std::string m = Numbered(i, 64);
        client.Send(m);
        ASSERT_EQ(client.Read(), m);
    }
    EXPECT_EQ(wirekit::WriterHandOffs(), before + 1);
}

TEST_F(WireKit, Send_FromOtherThreadsWhileClientReadsAndSends)
{
    const int port = Start();
    Client client(port);
    ASSERT_TRUE(client.Open());
    TestSession* session = WaitForSession();
    ASSERT_NE(session, nullptr);

    constexpr int kThreads = 3;
    constexpr int kPerThread = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([session, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string m = Numbered(t * 100000 + i, 100 + i);
                EXPECT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(m.data()),
                                               static_cast<int>(m.size())));
            }
        });
    }
    // Meanwhile the client's own requests are answered on the server's threads.
    constexpr int kEchoes = 50;
    for (int i = 0; i < kEchoes; ++i) {
        client.Send(Numbered(900000 + i, 32));
    }

    std::vector<int> next(kThreads, 0);
    int echoes = 0;
    for (int received = 0; received < kThreads * kPerThread + kEchoes; ++received) {
        const int n = NumberOf(client.Read());
        if (n >= 900000) {
            ASSERT_EQ(n, 900000 + echoes++);
            continue;
        }
        const int t = n / 100000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(n % 100000, next[t]++) << "frames of one thread out of order";
    }
    for (std::thread& s : senders) {
        s.join();
    }
    EXPECT_EQ(echoes, kEchoes);
}

TEST_F(WireKit, Backpressure_DroppableFramesGoReliableFramesArrive)
{
    board_.echo = false;
    // The client holds its reads for as long as the frames take to queue
    // (seconds on a slow or loaded machine): no write time-out meanwhile.
    WireServerConfig config;
    config.write_timeout_ms = 120000;
    const int port = Start(config);
    Client client(port, std::nullopt, 16 * 1024);  // and it reads nothing for now
    ASSERT_TRUE(client.Open());
    TestSession* session = WaitForSession();
    ASSERT_NE(session, nullptr);

    // Far more than the socket buffers hold, so the writes must stall.
    constexpr int kFrames = 100;
    constexpr std::size_t kPreviewBytes = 256 * 1024;
    std::vector<int> accepted;
    int reliable = 0;
    int dropped = 0;
    for (int i = 0; i < kFrames; ++i) {
        const bool isResult = i % 5 == 4;
        const std::string m = Numbered(i, isResult ? 16 : kPreviewBytes);
        const bool queued = session->SendFrame(reinterpret_cast<const unsigned char*>(m.data()),
                                               static_cast<int>(m.size()),
                                               isResult ? FrameKind::Reliable : FrameKind::Droppable);
        if (isResult) {
            ASSERT_TRUE(queued) << "a reliable frame was refused";
            ++reliable;
        }
        if (queued) {
            accepted.push_back(i);
        } else {
            ++dropped;
        }
    }
    EXPECT_GT(dropped, 0);

    // Everything that was queued arrives, in order, and nothing else.
    for (int expected : accepted) {
        ASSERT_EQ(NumberOf(client.Read()), expected);
    }
    const std::string marker = Numbered(-7, 8);
    ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(marker.data()),
                                   static_cast<int>(marker.size())));
    EXPECT_EQ(NumberOf(client.Read()), -7);
    EXPECT_EQ(reliable, kFrames / 5);
}

TEST_F(WireKit, Backpressure_ClientThatStopsReadingIsClosed)
{
    board_.echo = false;
    WireServerConfig config;
    config.max_queued_bytes = 1u << 20;
    config.close_timeout_ms = 200;
    const int port = Start(config);
    Client client(port, std::nullopt, 16 * 1024);
    ASSERT_TRUE(client.Open());
    TestSession* session = WaitForSession();
    ASSERT_NE(session, nullptr);

    const std::string big(256 * 1024, 'r');
    int sent = 0;
    while (sent < 200 && session->SendFrame(reinterpret_cast<const unsigned char*>(big.data()),
                                            static_cast<int>(big.size()))) {
        ++sent;
    }
    EXPECT_LT(sent, 200) << "the queue never filled";
    // The session must not be touched from here on: WireKit ends it.
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == 1 && board_.destroyed == 1; }));
}

// Small frames cost more than their bytes: the queue counts what each one
// really holds, and caps their number, so a client that never reads its
// small replies cannot hold many times the limit.
TEST(WireKitQueue, SmallFramesCostWhatTheyHold)
{
    struct Case {
        std::size_t frameBytes;
        std::size_t maxBytes;
        std::size_t maxFrames;
        std::size_t accepted;
    };
    const std::size_t o = wirekit::OutQueue::kFrameOverhead;
    const Case cases[] = {
        {1, 64 * 1024, 100000, 64 * 1024 / (1 + o)},
        {16, 64 * 1024, 100000, 64 * 1024 / (16 + o)},
        {4096, 64 * 1024, 100000, 64 * 1024 / (4096 + o)},
        {1, 1u << 30, 50, 50},
    };
    const std::vector<unsigned char> data(4096, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameBytes);
        wirekit::OutQueue q(c.maxBytes, c.maxFrames, 2, 250ms);
        q.Open();
        std::size_t accepted = 0;
        wirekit::OutQueue::Result r;
        while ((r = q.Push(data.data(), c.frameBytes, FrameKind::Reliable, kT0)) != wirekit::OutQueue::kOverLimit) {
            ASSERT_EQ(r, accepted == 0 ? wirekit::OutQueue::kStartWriter : wirekit::OutQueue::kQueued);
            ++accepted;
            ASSERT_LE(q.CostHeld(), c.maxBytes);
        }
        EXPECT_EQ(accepted, c.accepted);
        // Over the limit the queue is given up for good.
        EXPECT_EQ(q.CostHeld(), 0u);
        EXPECT_EQ(q.Push(data.data(), 1, FrameKind::Reliable, kT0), wirekit::OutQueue::kClosed);
    }
}

TEST(WireKitQueue, WriterAndDroppableFrames)
{
    wirekit::OutQueue q(1u << 20, 100, 2, 250ms);
    const unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(q.Push(b, 4, FrameKind::Reliable, kT0), wirekit::OutQueue::kClosed);  // not open yet
    q.Open();
    EXPECT_EQ(q.Push(b, 4, FrameKind::Droppable, kT0), wirekit::OutQueue::kStartWriter);
    wirekit::OutQueue::Frame f;
    ASSERT_TRUE(q.Next(&f));
    EXPECT_EQ(f.size(), 4u);
    EXPECT_EQ(q.Push(b, 2, FrameKind::Droppable, kT0), wirekit::OutQueue::kQueued);
    // Two frames held (one being written): a third droppable one is skipped,
    // a reliable one is not.
    EXPECT_EQ(q.Push(b, 1, FrameKind::Droppable, kT0), wirekit::OutQueue::kDropped);
    EXPECT_EQ(q.Push(b, 1, FrameKind::Reliable, kT0), wirekit::OutQueue::kQueued);
    q.Done(kT0);
    EXPECT_EQ(q.CostHeld(), wirekit::OutQueue::CostOf(2) + wirekit::OutQueue::CostOf(1));
    ASSERT_TRUE(q.Next(&f));
    q.Done(kT0);
    ASSERT_TRUE(q.Next(&f));
    q.Done(kT0);
    EXPECT_FALSE(q.Next(&f));  // the writer stops; the next frame starts it again
    EXPECT_EQ(q.CostHeld(), 0u);
    EXPECT_EQ(q.Push(b, 1, FrameKind::Reliable, kT0), wirekit::OutQueue::kStartWriter);
}

// A picture handed to the socket still waits for the client: it holds back
// the next one until the client is known to have taken it; replies do not.
TEST(WireKitQueue, SentPicturesHoldBackTheNextUntilTaken)
{
    // No round trip: the few frames alone.
    wirekit::OutQueue q(1u << 20, 100, 2, 0ms);
    q.Open();
    const unsigned char b[4] = {1, 2, 3, 4};
    wirekit::OutQueue::Frame f;
    const auto send = [&](FrameKind kind) {
        const auto r = q.Push(b, 4, kind, kT0);
        if (r == wirekit::OutQueue::kDropped) {
            return false;
        }
        EXPECT_TRUE(q.Next(&f));
        q.Done(kT0);
        EXPECT_FALSE(q.Next(&f));
        return true;
    };
    EXPECT_TRUE(send(FrameKind::Reliable));
    EXPECT_TRUE(send(FrameKind::Droppable));
    EXPECT_TRUE(send(FrameKind::Reliable));
    EXPECT_TRUE(send(FrameKind::Droppable));
    EXPECT_EQ(q.Sent(), 4u);
    EXPECT_EQ(q.PicturesOnTheirWay(), 2u);
    EXPECT_FALSE(send(FrameKind::Droppable));
    EXPECT_TRUE(send(FrameKind::Reliable));
    q.Taken(2, kT0);  // the first picture is taken, the second not yet
    EXPECT_EQ(q.PicturesOnTheirWay(), 1u);
    EXPECT_TRUE(send(FrameKind::Droppable));
    EXPECT_FALSE(send(FrameKind::Droppable));
    q.Taken(q.Sent(), kT0);
    EXPECT_EQ(q.PicturesOnTheirWay(), 0u);
    EXPECT_TRUE(send(FrameKind::Droppable));
}

// A client on the far side of a round trip, on the queue's own clock: a
// picture comes every `every` and is written at once; it reaches the client
// half a round trip later; the client takes what has come one at a time,
// each costing it `takes` (0: it takes them as they come), and answers the
// ping behind a picture when it takes it, `answerLate` after that (a busy
// machine, a page that answers late), and every `stallEvery` an answer
// `stall` later still (a machine that is busy now and then); the answer
// travels the other half. The pictures pause from `pauseAt` for `pause` (a
// preview paused and resumed). A client that `answersOnReading` answers
// the ping behind a picture only when it takes the next one (a client
// whose library answers pings inside its reads). From `changeAt` its link
// changes to a round trip of `roundTripThen`, at once or over `changeOver`
// (a path that gets slower or faster, in a step or a drift); from
// `takesThenFrom` each picture costs it `takesThen` (a page that gets busy,
// or one that gets free).
// Stepped a millisecond at a time, so nothing hangs on the machine's speed.
struct FarClient {
    std::chrono::milliseconds every;
    std::chrono::milliseconds roundTrip;
    std::chrono::milliseconds takes;
    std::chrono::milliseconds answerLate;
    std::chrono::milliseconds stallEvery{0};
    std::chrono::milliseconds stall{0};
    std::chrono::milliseconds pauseAt{0};
    std::chrono::milliseconds pause{0};
    bool answersOnReading = false;
    std::chrono::milliseconds changeAt{0};  // 0: the link never changes
    std::chrono::milliseconds roundTripThen{0};
    std::chrono::milliseconds changeOver{0};
    std::chrono::milliseconds takesThenFrom{0};  // 0: the client keeps its pace
    std::chrono::milliseconds takesThen{0};
    // How long after the change it may take to learn it: a client that
    // keeps up shows it with every picture, a slow reader when it next
    // catches up.
    std::chrono::milliseconds settling{3000};

    // The client's link changes at `at` to `then`, over `over`.
    FarClient Changing(std::chrono::milliseconds at, std::chrono::milliseconds then,
                       std::chrono::milliseconds over = std::chrono::milliseconds(0),
                       std::chrono::milliseconds settle = std::chrono::milliseconds(3000)) const
    {
        FarClient c = *this;
        c.changeAt = at;
        c.roundTripThen = then;
        c.changeOver = over;
        c.settling = settle;
        return c;
    }
    // The client takes `then` for each picture from `at` on.
    FarClient TakingThen(std::chrono::milliseconds at, std::chrono::milliseconds then) const
    {
        FarClient c = *this;
        c.takesThenFrom = at;
        c.takesThen = then;
        return c;
    }
    std::chrono::milliseconds RoundTripAt(std::chrono::milliseconds t) const
    {
        if (changeAt.count() == 0 || t < changeAt) {
            return roundTrip;
        }
        if (t >= changeAt + changeOver) {
            return roundTripThen;
        }
        return roundTrip + (roundTripThen - roundTrip) * (t - changeAt).count() / changeOver.count();
    }
    // Until when the change may cost pictures: the drift, and a few seconds
    // to learn where it ends.
    std::chrono::milliseconds ChangeSettledAt() const
    {
        return changeAt.count() == 0 ? std::chrono::milliseconds(0) : changeAt + changeOver + settling;
    }
};

struct FarRun {
    int offered = 0;
    int skipped = 0;
    int skippedAtFirst = 0;   // in the first second
    int skippedAtChange = 0;  // while the link changes, and a few seconds after
    int taken = 0;
    int takenSettled = 0;                     // once settled
    std::chrono::milliseconds settled{0};     // when it counts as settled
    std::size_t mostOnTheirWay = 0;           // once settled
    std::chrono::milliseconds oldest{0};      // waited from sent to taken, once settled
    std::chrono::milliseconds oldestEarly{0};  // the same before
};

FarRun RunFarClient(const FarClient& c, std::chrono::milliseconds run)
{
    using ms = std::chrono::milliseconds;
    // Until a client has shown its pace it counts as keeping up: a slow one
    // may get a round trip's worth at first, which it has read by then. A
    // change of its link or its pace settles in a few seconds too.
    FarRun r;
    r.settled = std::max({ms(5s), c.ChangeSettledAt(), c.takesThenFrom.count() > 0 ? c.takesThenFrom + 5s : ms(0)});
    wirekit::OutQueue q(1u << 30, 100000, 2, ms(WireServerConfig{}.round_trip_ms));
    q.Open();
    struct Picture {
        std::uint64_t frames;  // sent up to and with it
        ms sent;
        ms arrives;
    };
    std::deque<Picture> onTheWire;
    std::deque<Picture> arrived;
    std::deque<std::pair<ms, std::uint64_t>> answers;  // when each reaches the server, what it answers for
    ms freeAt{0};
    ms nextStall = c.stallEvery;
    std::uint64_t unanswered = 0;  // a client that answers on reading: the picture it has not answered for
    const unsigned char bytes[8] = {};
    for (ms t{0}; t < run; ++t) {
        const auto now = kT0 + t;
        const bool settled = t >= r.settled;
        while (!answers.empty() && answers.front().first <= t) {
            q.Taken(answers.front().second, now);
            answers.pop_front();
        }
        const bool paused = t >= c.pauseAt && t < c.pauseAt + c.pause;
        if (t.count() % c.every.count() == 0 && !paused) {
            ++r.offered;
            const auto pushed = q.Push(bytes, sizeof bytes, FrameKind::Droppable, now);
            if (pushed == wirekit::OutQueue::kDropped || pushed == wirekit::OutQueue::kHeld) {
                ++r.skipped;
                r.skippedAtFirst += t < 1s;
                r.skippedAtChange += c.changeAt.count() > 0 && t >= c.changeAt && t < c.ChangeSettledAt();
            } else {
                wirekit::OutQueue::Frame f;
                EXPECT_TRUE(q.Next(&f));
                q.Done(now);
                onTheWire.push_back({q.Sent(), t, t + c.RoundTripAt(t) / 2});
            }
            if (settled) {
                r.mostOnTheirWay = std::max(r.mostOnTheirWay, q.PicturesOnTheirWay());
            }
        }
        while (!onTheWire.empty() && onTheWire.front().arrives <= t) {
            arrived.push_back(onTheWire.front());
            onTheWire.pop_front();
        }
        if (t >= freeAt && !arrived.empty()) {
            const Picture p = arrived.front();
            arrived.pop_front();
            ++r.taken;
            r.takenSettled += settled;
            (settled ? r.oldest : r.oldestEarly) = std::max(settled ? r.oldest : r.oldestEarly, t - p.sent);
            freeAt = t + (c.takesThenFrom.count() > 0 && t >= c.takesThenFrom ? c.takesThen : c.takes);
            ms late = c.answerLate;
            if (c.stallEvery.count() > 0 && t >= nextStall) {
                late += c.stall;
                nextStall += c.stallEvery;
            }
            const std::uint64_t answerFor = c.answersOnReading ? std::exchange(unanswered, p.frames) : p.frames;
            if (answerFor > 0) {
                // An answer never overtakes the one before.
                const ms way = c.RoundTripAt(t);
                const ms at = std::max(t + late + way - way / 2, answers.empty() ? ms(0) : answers.back().first);
                answers.push_back({at, answerFor});
            }
        }
    }
    return r;
}

// A client that takes every picture as it comes gets every one, however
// late its answers come back (up to the round trip the queue allows for):
// on a short round trip, on a busy machine that answers three pictures
// late, and behind round trips of up to 200 ms at 15 and 30 pictures a
// second (where its first round trip may cost it a picture or two, before
// its answers have shown the round trip). What it knows of the client
// follows the client: a link that gets slower, in a step or a drift, up to
// the longest round trip allowed for, costs a picture or a few while it
// changes and none after; one that gets faster leaves no room behind, so
// that a client that then reads slowly gets recent pictures. A client that
// reads more slowly than the pictures come has a few waiting for it, so the
// ones it gets are recent, also at first and when its link changes; once it
// reads as fast as they come it gets them all.
TEST(WireKitQueue, PicturesOnTheirWayFollowTheClientsPace)
{
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* what;
        FarClient client;
        bool keepsUp;
        int skippedAtFirst = 0;          // clients that keep up: at most, in the first second
        int skippedAtChange = 0;         // clients that keep up: at most, while their link changes (none later)
        std::size_t mostOnTheirWay = 0;  // slow readers: at most, once settled
        ms oldest{0};                    // slow readers: at most, once settled
        ms oldestAtFirst{0};             // slow readers: at most, before
        double rate = 0.0;               // slow readers: pictures a second they take at least, once settled
    };
    const FarClient keepsUp40{ms(33), ms(40), ms(0), ms(0)};
    const FarClient keepsUp250{ms(33), ms(250), ms(0), ms(0)};
    const FarClient takesHalf{ms(33), ms(0), ms(66), ms(0)};
    const Case cases[] = {
        {"answers within a picture's interval", {ms(33), ms(0), ms(0), ms(20)}, true, 0},
        {"answers three pictures late", {ms(33), ms(0), ms(0), ms(100)}, true, 0},
        {"answers three pictures late, 15 a second", {ms(66), ms(0), ms(0), ms(200)}, true, 0},
        {"40 ms round trip, 30 a second", keepsUp40, true, 0},
        {"100 ms round trip, 30 a second", {ms(33), ms(100), ms(0), ms(0)}, true, 0},
        {"200 ms round trip, 30 a second", {ms(33), ms(200), ms(0), ms(0)}, true, 2},
        {"200 ms round trip, answers on reading", {ms(33), ms(200), ms(0), ms(0), ms(0), ms(0), ms(0), ms(0), true},
         true, 3},
        {"200 ms round trip, 15 a second", {ms(66), ms(200), ms(0), ms(0)}, true, 0},
        {"200 ms round trip and late answers, 15 a second", {ms(66), ms(200), ms(0), ms(40)}, true, 1},
        {"a busy machine: an answer 180 ms late each second", {ms(33), ms(0), ms(0), ms(2), ms(1000), ms(180)},
         true, 0},
        {"a busy machine, 15 a second", {ms(66), ms(0), ms(0), ms(2), ms(1000), ms(180)}, true, 0},
        {"200 ms round trip, the pictures paused 3 s", {ms(33), ms(200), ms(0), ms(0), ms(0), ms(0), ms(5000), ms(3000)},
         true, 2},
        // The link gets slower or faster while the client keeps up.
        {"40 ms, then 250 ms", keepsUp40.Changing(5s, ms(250)), true, 0, 3},
        {"no round trip, then 250 ms", FarClient{ms(33), ms(0), ms(0), ms(0)}.Changing(5s, ms(250)), true, 0, 3},
        {"40 ms, then 280 ms", keepsUp40.Changing(5s, ms(280)), true, 0, 3},
        {"40 ms, then 280 ms, 15 a second", FarClient{ms(66), ms(40), ms(0), ms(0)}.Changing(5s, ms(280)), true, 0,
         2},
        {"40 ms drifting to 280 ms over 10 s", keepsUp40.Changing(5s, ms(280), 10s), true, 0, 1},
        {"40 ms, then 250 ms, answers on reading",
         FarClient{ms(33), ms(40), ms(0), ms(0), ms(0), ms(0), ms(0), ms(0), true}.Changing(5s, ms(250)), true, 0, 20},
        {"250 ms, then 40 ms", keepsUp250.Changing(5s, ms(40)), true, 2},
        // Slow readers: the few frames, plus what they take in their round
        // trip with their share of the room (and one for rounding), on
        // their way; at first, a few more.
        {"takes a third of the pictures", {ms(20), ms(0), ms(60), ms(0)}, false, 0, 0, 2 + 1 + 1, ms(300), ms(500)},
        {"takes a tenth of the pictures", {ms(33), ms(0), ms(333), ms(0)}, false, 0, 0, 2 + 0 + 1, ms(1100),
         ms(1100)},
        {"takes half of them behind 100 ms", {ms(33), ms(100), ms(66), ms(0)}, false, 0, 0, 2 + 3 + 1, ms(400),
         ms(600)},
        {"takes a third, answers on reading", {ms(33), ms(0), ms(100), ms(0), ms(0), ms(0), ms(0), ms(0), true},
         false, 0, 0, 2 + 1 + 1, ms(300), ms(800)},
        {"takes a tenth, answers on reading", {ms(33), ms(0), ms(333), ms(0), ms(0), ms(0), ms(0), ms(0), true},
         false, 0, 0, 2 + 0 + 1, ms(1100), ms(2400)},
        // A link that gets faster while the client keeps up leaves it no
        // more room than a client that reads slowly behind the faster link
        // has. A slow reader shows what its link does when it next catches
        // up: one whose link gets slower is not starved of pictures, one
        // whose link gets faster does not keep the room of the slower one.
        {"250 ms, then 40 ms, then takes half", keepsUp250.Changing(5s, ms(40)).TakingThen(10s, ms(66)), false, 0, 0,
         2 + 1 + 1, ms(300), ms(600)},
        {"takes half, its link gets slower to 200 ms", takesHalf.Changing(5s, ms(200), ms(0), 12s), false, 0, 0,
         2 + 4 + 1, ms(400), ms(600), 14.0},
        {"takes half, its link gets faster from 250 ms to 40 ms",
         FarClient{ms(33), ms(250), ms(66), ms(0)}.Changing(5s, ms(40), ms(0), 12s), false, 0, 0, 2 + 1 + 1, ms(300),
         ms(600), 14.0},
        // A slow reader that speeds up gets every picture once it has shown
        // its new pace.
        {"takes half behind 100 ms, then takes them as they come",
         FarClient{ms(33), ms(100), ms(66), ms(0)}.TakingThen(5s, ms(0)), false, 0, 0, 2 + 9 + 1, ms(50), ms(600), 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FarClient& f = c.client;
        const ms run = std::max({ms(20s), f.ChangeSettledAt() + 10s, f.takesThenFrom + 15s});
        const FarRun r = RunFarClient(f, run);
        if (c.keepsUp) {
            EXPECT_EQ(r.skipped, r.skippedAtFirst + r.skippedAtChange) << "of " << r.offered;
            EXPECT_LE(r.skippedAtFirst, c.skippedAtFirst);
            EXPECT_LE(r.skippedAtChange, c.skippedAtChange);
            EXPECT_GE(r.taken, r.offered - r.skipped - 1 - static_cast<int>(std::max(f.roundTrip, f.roundTripThen) / f.every));
        } else {
            EXPECT_GT(r.skipped, 0);
            EXPECT_LE(r.mostOnTheirWay, c.mostOnTheirWay);
            EXPECT_LE(r.oldest.count(), c.oldest.count());
            EXPECT_LE(r.oldestEarly.count(), c.oldestAtFirst.count());
            EXPECT_GE(r.takenSettled / std::chrono::duration<double>(run - r.settled).count(), c.rate);
        }
        std::printf("[ %-50s ] offered %d skipped %d (%d at first, %d at the change) taken %d (%.1f a second once "
                    "settled), most on their way %zu, oldest %lld ms (%lld ms at first)\n",
                    c.what, r.offered, r.skipped, r.skippedAtFirst, r.skippedAtChange, r.taken,
                    r.takenSettled / std::chrono::duration<double>(run - r.settled).count(), r.mostOnTheirWay,
                    static_cast<long long>(r.oldest.count()), static_cast<long long>(r.oldestEarly.count()));
    }
}

// An idle connection does not keep the buffer of its largest message.
TEST_F(WireKit, Limits_IdleConnectionsGiveBackTheirReceiveBuffers)
{
    WireServerConfig config;
    config.max_message_bytes = 8u << 20;
    const int port = Start(config);
    const std::size_t before = wirekit::ReceiveBufferBytes();
    constexpr int kClients = 3;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->Open());
        const std::string big(1u << 20, static_cast<char>('a' + i));
        clients.back()->Send(big);
        EXPECT_EQ(clients.back()->Read().size(), big.size());
    }
    // Each connection now idles, its message handled and answered.
    EXPECT_LT(wirekit::ReceiveBufferBytes(), before + kClients * (256u << 10));
    for (auto& c : clients) {
        c->Close();
    }
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == kClients; }));
}

// A client that stops reading stalls the write; the connection is cut after
// the write time-out and its session ends, also when the client sent its
// close frame meanwhile.
TEST_F(WireKit, Stall_WriteTimeOutEndsTheSession)
{
    board_.echo = false;
    WireServerConfig config;
    config.write_timeout_ms = 300;
    const int port = Start(config);
    for (bool sendsClose : {false, true}) {
        SCOPED_TRACE(sendsClose ? "client sent a close frame" : "client silent");
        const int closedBefore = board_.closed;
        Client client(port, std::nullopt, 16 * 1024);
        ASSERT_TRUE(client.Open());
        TestSession* session = WaitForSession(1);
        ASSERT_NE(session, nullptr);
        // More than the socket buffers take: the write cannot finish.
        const std::string big(8u << 20, 'p');
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(big.data()),
                                       static_cast<int>(big.size()), FrameKind::Droppable));
        if (sendsClose) {
            client.SendCloseFrameOnly();
        }
        // The session must not be touched from here on: WireKit ends it.
        ASSERT_TRUE(board_.WaitFor([&] { return board_.closed == closedBefore + 1; }));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

// A client's close frame ends its session at once, even while a write to
// it is stalled and the closing handshake cannot go on: the session (and
// the engine a service holds for it) is not kept until the write time-out.
TEST_F(WireKit, Stall_ClientCloseEndsTheSessionAtOnce)
{
    board_.echo = false;
    WireServerConfig config;
    config.write_timeout_ms = 60000;
    const int port = Start(config);
    Client client(port, std::nullopt, 16 * 1024);
    ASSERT_TRUE(client.Open());
    TestSession* session = WaitForSession();
    ASSERT_NE(session, nullptr);
    // More than the socket buffers take: the write cannot finish.
    const std::string big(8u << 20, 'p');
    ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(big.data()),
                                   static_cast<int>(big.size()), FrameKind::Droppable));
    client.SendCloseFrameOnly();
    // The session must not be touched from here on: WireKit ends it.
    EXPECT_TRUE(board_.WaitForFor(10s, [&] { return board_.closed == 1 && board_.destroyed == 1; }));
}

// A client that stops reading while frames stream to it (a page frozen in
// the browser's cache) is cut within about the write time-out, although
// every write still finishes into the socket buffers for a long while.
TEST_F(WireKit, Stall_ClientThatStopsReadingIsCutWithinTheWriteTimeOut)
{
    board_.echo = false;
    TestSession* session = nullptr;
    const auto client = StartWithClient(1000, 16 * 1024, &session);
    ASSERT_NE(session, nullptr);
    // Preview frames at a camera's pace: 8 KiB every 10 ms.
    Camera camera(board_, session, 8 * 1024, 10ms);
    // A reading client answers the checks and is not cut.
    for (int i = 0; i < 200; ++i) {
        client->Read();
    }
    EXPECT_EQ(board_.closed, 0);
    const auto stopped = std::chrono::steady_clock::now();
    const bool cut = board_.WaitForFor(4s, [&] { return board_.closed == 1; });
    const auto took = std::chrono::steady_clock::now() - stopped;
    camera.Stop();
    EXPECT_TRUE(cut) << "still open after 4 s without reading";
    EXPECT_GE(took, 900ms);
    const std::string line = LogLineWith("the client has taken nothing for ");
    EXPECT_NE(line.find("no pong to the reading check"), std::string::npos) << line;
    EXPECT_NE(line.find("no byte acknowledged"), std::string::npos) << line;
}

// A client that reads all the time, only more slowly than the pictures
// come (a page that spends long on each), is not cut: what waits for it
// stays a few frames, so the pictures it gets are recent, the answer to its
// request comes soon and the reading check's ping reaches it. Once it stops
// reading it is cut within the write time-out and one check interval, and
// the log says what was measured.
TEST_F(WireKit, Stall_SlowReaderStaysUntilItStops)
{
    constexpr int kWriteTimeoutMs = 1000;
    constexpr auto kCheckInterval = 250ms;  // a quarter of the write time-out
    TestSession* session = nullptr;
    // The kernel's own buffer sizes: megabytes on loopback.
    const auto client = StartWithClient(kWriteTimeoutMs, 0, &session);
    ASSERT_NE(session, nullptr);
    // Pictures of 64 KiB at 50 a second; the client takes one every 60 ms.
    Camera camera(board_, session, 64 * 1024, 20ms);
    constexpr auto kReadEvery = 60ms;
    const auto run = SlowReaderRun(6s);

    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> asked;
    std::optional<std::chrono::steady_clock::duration> answered;
    std::chrono::steady_clock::duration oldest{};
    int pictures = 0;
    while (std::chrono::steady_clock::now() - started < run) {
        if (!asked && std::chrono::steady_clock::now() - started >= run / 2) {
            client->Send(Numbered(-1, 16));  // echoed as a reliable frame
            asked = std::chrono::steady_clock::now();
        }
        std::string m;
        ASSERT_TRUE(client->Read(m)) << "cut after "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()
                                    << " ms of slow reading, " << pictures << " pictures taken";
        if (NumberOf(m) == -1) {
            answered = std::chrono::steady_clock::now() - *asked;
        } else {
            oldest = std::max(oldest, AgeOf(m));
            ++pictures;
        }
        std::this_thread::sleep_for(kReadEvery);  // the reader's pace
    }
    EXPECT_LT(oldest, 1s) << "a picture waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(oldest).count() << " ms";
    ASSERT_TRUE(answered.has_value()) << "no answer to the request";
    EXPECT_LT(*answered, 1s) << "the answer took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(*answered).count()
                             << " ms";
    EXPECT_EQ(LogLineWith("taken nothing"), "");

    // It stops reading, while the pictures go on.
    const auto stopped = std::chrono::steady_clock::now();
    const bool cut = board_.WaitForFor(10s, [&] { return board_.closed == 1; });
    const auto took = std::chrono::steady_clock::now() - stopped;
    camera.Stop();
    ASSERT_TRUE(cut) << "still open 10 s after the client stopped reading";
    EXPECT_GE(took, std::chrono::milliseconds(kWriteTimeoutMs) - 100ms);
    // One second of room beyond the bound for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(kWriteTimeoutMs) + kCheckInterval + 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const std::string line = LogLineWith("the client has taken nothing for ");
    EXPECT_NE(line.find("no pong to the reading check"), std::string::npos) << line;
    EXPECT_NE(line.find("no byte acknowledged"), std::string::npos) << line;
}

// A client that takes a large message slowly takes bytes all the time: it
// is not cut, although the write of the message, and the reading check's
// ping behind it, wait longer than the write time-out.
TEST_F(WireKit, Stall_ClientTakingALargeMessageSlowlyIsNotCut)
{
    board_.echo = false;
    TestSession* session = nullptr;
    const auto client = StartWithClient(1000, 64 * 1024, &session);
    ASSERT_NE(session, nullptr);
    // More than the socket buffers hold, so the write waits for the client.
    const std::string large = Numbered(5, 16u << 20);
    ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(large.data()),
                                   static_cast<int>(large.size())));
    const std::string after = Numbered(6, 16);
    ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(after.data()),
                                   static_cast<int>(after.size())));

    // The message's frame, 256 KiB every 60 ms: some 4 s for all of it.
    unsigned char head[10] = {};
    asio::read(client->Socket(), asio::buffer(head));
    ASSERT_EQ(head[0], 0x82);
    ASSERT_EQ(head[1], 127);
    std::string payload(large.size(), '\0');
    for (std::size_t at = 0; at < payload.size();) {
        const std::size_t chunk = std::min<std::size_t>(256 * 1024, payload.size() - at);
        asio::read(client->Socket(), asio::buffer(&payload[at], chunk));
        at += chunk;
        std::this_thread::sleep_for(60ms);  // the reader's pace
    }
    EXPECT_TRUE(payload == large);
    // Then the check's ping and the frame behind it, read as any client reads.
    EXPECT_EQ(NumberOf(client->Read()), 6);
    std::lock_guard<std::mutex> lock(board_.mutex);
    EXPECT_EQ(board_.closed, 0) << LogLineWith("connection cut");
}

// One WebSocket frame as the server wrote it (a server does not mask).
struct WireFrame {
    int opcode = -1;
    std::string payload;
};

WireFrame ReadWireFrame(tcp::socket& socket)
{
    unsigned char head[2];
    asio::read(socket, asio::buffer(head));
    std::uint64_t length = head[1] & 0x7f;
    if (length >= 126) {
        unsigned char more[8];
        const std::size_t n = length == 126 ? 2 : 8;
        asio::read(socket, asio::buffer(more, n));
        length = 0;
        for (std::size_t i = 0; i < n; ++i) {
            length = length << 8 | more[i];
        }
    }
    WireFrame frame;
    frame.opcode = head[0] & 0x0f;
    frame.payload.resize(length);
    asio::read(socket, asio::buffer(&frame.payload[0], frame.payload.size()));
    return frame;
}

// A pong as a client writes it: masked, here with the zero mask.
void WritePong(tcp::socket& socket, const std::string& payload)
{
    std::string frame = {static_cast<char>(0x8A), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
    frame += payload;
    asio::write(socket, asio::buffer(frame));
}

// A client that takes every picture as it comes gets every one, whether its
// answer to the ping behind a picture comes back before the next picture
// (a client on the same machine) or only after three more have come (a busy
// machine, a round trip longer than the pictures' interval). The test holds
// each answer back until the pictures it waits for have been read, so the
// order of events is the test's, not the machine's.
TEST_F(WireKit, Pace_ClientThatKeepsUpGetsEveryPictureHoweverLateItAnswers)
{
    board_.echo = false;
    constexpr int kPictures = 60;
    constexpr auto kEvery = 20ms;  // the camera's pace
    const int port = Start();
    for (const int answerAfter : {0, 3}) {
        SCOPED_TRACE("answers after " + std::to_string(answerAfter) + " more pictures");
        const int closedBefore = board_.closed;
        Client client(port);
        ASSERT_TRUE(client.Open());
        TestSession* session = WaitForSession();
        ASSERT_NE(session, nullptr);

        // The client reads at once; the pictures read, and the answers it
        // holds back, are told to the camera through these.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> read;
        std::thread reader([&] {
            std::deque<std::string> held;
            for (;;) {
                const WireFrame frame = ReadWireFrame(client.Socket());
                if (frame.opcode == 0x9) {  // a ping: answered once `answerAfter` pictures have followed it
                    held.push_back(frame.payload);
                } else if (frame.opcode == 0x2) {
                    const int n = NumberOf(frame.payload);
                    while (static_cast<int>(held.size()) > answerAfter) {
                        WritePong(client.Socket(), held.front());
                        held.pop_front();
                    }
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        read.push_back(n);
                    }
                    changed.notify_all();
                    if (n == -1) {
                        break;
                    }
                } else if (frame.opcode != 0xA) {
                    break;  // closed
                }
                if (answerAfter == 0) {
                    while (!held.empty()) {
                        WritePong(client.Socket(), held.front());
                        held.pop_front();
                    }
                }
            }
        });

        std::vector<int> skipped;
        for (int n = 0; n < kPictures; ++n) {
            const std::string picture = Numbered(n, 4096);
            if (!session->SendFrame(reinterpret_cast<const unsigned char*>(picture.data()),
                                    static_cast<int>(picture.size()), FrameKind::Droppable)) {
                skipped.push_back(n);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return !read.empty() && read.back() == n; }));
            lock.unlock();
            std::this_thread::sleep_for(kEvery);  // the camera's pace, not a wait for the server
        }
        const std::string end = Numbered(-1, 8);
        ASSERT_TRUE(session->SendFrame(reinterpret_cast<const unsigned char*>(end.data()),
                                       static_cast<int>(end.size())));
        reader.join();
        EXPECT_TRUE(skipped.empty()) << skipped.size() << " of " << kPictures << " pictures skipped, the first "
                                     << skipped.front();
        EXPECT_EQ(read.size(), static_cast<std::size_t>(kPictures + 1));
        EXPECT_EQ(LogLineWith("taken nothing"), "");
        client.Close();
        ASSERT_TRUE(board_.WaitFor([&] { return board_.closed == closedBefore + 1; }));
    }
}

// Connections that send nothing are closed after the idle time; one whose
// client answers the server's pings (as browsers do) stays.
TEST_F(WireKit, Idle_SilentConnectionsAreClosed)
{
    board_.echo = false;
    WireServerConfig config;
    config.idle_timeout_ms = 400;
    const int port = Start(config);
    Client silent(port);
    ASSERT_TRUE(silent.Open());
    Client answering(port);
    ASSERT_TRUE(answering.Open());
    // Reading answers the pings.
    std::thread reader([&] { answering.ReadUntilClosed(); });
    ASSERT_TRUE(board_.WaitFor([&] { return board_.closed == 1; }));
    // Three more idle periods: the answering client is still there.
    EXPECT_FALSE(board_.WaitForFor(1200ms, [&] { return board_.closed == 2; }));
    EXPECT_EQ(stop_server(), WIREKIT_OK);
    reader.join();
}

// Beyond max_connections an upgrade is refused with 503; a place that frees
// up is given to the next client.
TEST_F(WireKit, Limits_ConnectionsAreCapped)
{
    WireServerConfig config;
    config.max_connections = 2;
    const int port = Start(config);
    auto first = std::make_unique<Client>(port);
    Client second(port);
    ASSERT_TRUE(first->Open());
    ASSERT_TRUE(second.Open());
    {
        Client third(port);
        EXPECT_FALSE(third.Open());
        EXPECT_EQ(third.Status(), 503u);
    }
    first->Close();
    first.reset();
    ASSERT_TRUE(board_.WaitFor([&] { return board_.closed == 1; }));
    Client fourth(port);
    EXPECT_TRUE(fourth.Open());
    fourth.Send("in");
    EXPECT_EQ(fourth.Read(), "in");
}

TEST_F(WireKit, Limits_OversizeMessageClosesWith1009)
{
    WireServerConfig config;
    config.max_message_bytes = 64 * 1024;
    const int port = Start(config);
    Client client(port);
    ASSERT_TRUE(client.Open());

    const std::string atLimit(64 * 1024, 'x');
    client.Send(atLimit);
    EXPECT_EQ(client.Read(), atLimit);

    client.Send(std::string(64 * 1024 + 1, 'y'));
    EXPECT_EQ(client.ReadUntilClosed(), WIREKIT_CLOSE_TOO_BIG);
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == 1; }));
}

TEST_F(WireKit, Origin_AllowListDecidesTheUpgrade)
{
    WireServerConfig config;
    const int port = Start(config);
    struct Case {
        std::optional<std::string> origin;
        bool allowed;
    };
    const Case cases[] = {
        {std::nullopt, true},  // not a browser
        {"http://localhost", true},
        {"http://localhost:3000", true},
        {"https://127.0.0.1:8443", true},
        {"HTTP://LocalHost:80", true},
        {"http://evil.example", false},
        {"http://localhost.evil.example", false},
        {"http://127.0.0.1.evil.example:80", false},
        {"http://evil.example/http://localhost", false},
        {"ftp://localhost", false},
        {"null", false},
        {"http://localhost:99999", false},
        {"http://localhost:80/", false},
        {"", false},
    };
    int allowed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(no Origin header)"));
        Client client(port, c.origin);
        EXPECT_EQ(client.Open(), c.allowed);
        EXPECT_EQ(client.Status(), c.allowed ? 101u : 403u);
        if (c.allowed) {
            ++allowed;
            client.Send("ping");
            EXPECT_EQ(client.Read(), "ping");
            client.Close();
        }
    }
    // Refused upgrades never reach the session factory.
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == allowed; }));
    std::lock_guard<std::mutex> lock(board_.mutex);
    EXPECT_EQ(board_.created, allowed);
}

TEST_F(WireKit, Origin_ConfiguredRulesReplaceTheDefaults)
{
    WireServerConfig config;
    config.allowed_origins = {"https://app.example:8443"};
    const int port = Start(config);
    EXPECT_TRUE(Client(port, std::string("https://app.example:8443")).Open());
    EXPECT_EQ(Client(port, std::string("https://app.example:8444")).Status(), 403u);
    EXPECT_EQ(Client(port, std::string("http://localhost")).Status(), 403u);
}

// The refused Origin shows in the log as escaped text: a client cannot
// write control sequences or raw bytes into the service's log.
TEST_F(WireKit, Origin_RefusedOriginIsLoggedEscaped)
{
    const int port = Start();
    // What an HTTP header may carry: a tab, bytes above ASCII (here a
    // right-to-left override), a backslash.
    const std::string origin = "http://ev\til.example\xe2\x80\xae\xff\\";
    Client client(port, origin);
    EXPECT_EQ(client.Status(), 403u);
    std::lock_guard<std::mutex> lock(g_logMutex);
    bool found = false;
    for (const std::string& line : g_logLines) {
        if (line.find("not allowed") == std::string::npos) continue;
        found = true;
        EXPECT_NE(line.find("'http://ev\\til.example\\xe2\\x80\\xae\\xff\\\\'"), std::string::npos) << line;
        for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
    }
    EXPECT_TRUE(found);
}

TEST_F(WireKit, Stop_ClosesClientsWith1001AndNoHookRunsAfterwards)
{
    board_.closeWork = 20ms;
    // A first thread of the program may start the sanitizer's own helper
    // thread: that one is counted before, not after.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    WireServerConfig config;
    config.handshake_timeout_ms = 60000;  // a stop must not wait for it
    config.close_timeout_ms = 200;
    const int port = Start(config);

    constexpr int kClients = 4;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(clients.back()->Open());
    }
    ASSERT_NE(WaitForSession(kClients), nullptr);
    // One client that never reads while the server has a lot to send it.
    Client stalled(port, std::nullopt, 16 * 1024);
    ASSERT_TRUE(stalled.Open());
    TestSession* stalledSession = WaitForSession(kClients + 1);
    ASSERT_NE(stalledSession, nullptr);
    const std::string big(1 << 20, 's');
    for (int i = 0; i < 16; ++i) {
        stalledSession->SendFrame(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
    }
    // And a bare TCP connection that never sends its upgrade request.
    asio::io_context io;
    tcp::socket silent(io);
    silent.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));

    // Half the clients read as the close comes; the others only once the
    // stop has returned, long after the server stopped waiting for their
    // answer (a machine too busy to let them run): the close reached them
    // all the same.
    std::vector<int> codes(kClients, 0);
    std::vector<std::thread> readers;
    for (int i = 0; i < kClients / 2; ++i) {
        readers.emplace_back([&, i] { codes[i] = clients[i]->ReadUntilClosed(); });
    }

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_server(), WIREKIT_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
    {
        std::lock_guard<std::mutex> lock(board_.mutex);
        EXPECT_EQ(board_.inHook.load(), 0);
        EXPECT_EQ(board_.opened, kClients + 1);
        EXPECT_EQ(board_.closed, kClients + 1);
        EXPECT_EQ(board_.destroyed, kClients + 1);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(get_server_port(), 0);
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_logLines.clear();
    }

    for (int i = kClients / 2; i < kClients; ++i) {
        readers.emplace_back([&, i] { codes[i] = clients[i]->ReadUntilClosed(); });
    }
    for (std::thread& r : readers) {
        r.join();
    }
    for (int code : codes) {
        EXPECT_EQ(code, WIREKIT_CLOSE_GOING_AWAY);
    }
    EXPECT_EQ(stop_server(), WIREKIT_OK);  // a second stop finds nothing to do
    std::lock_guard<std::mutex> lock(g_logMutex);
    EXPECT_TRUE(g_logLines.empty()) << "WireKit logged after stop_server returned: " << g_logLines.front();
}

TEST_F(WireKit, Stop_RefusedFromAHookAndServerRestarts)
{
    board_.stopFromHook = true;
    int port = Start();
    {
        Client client(port);
        ASSERT_TRUE(client.Open());
        client.Send("stop please");
        EXPECT_EQ(client.Read(), "stop please");
        std::lock_guard<std::mutex> lock(board_.mutex);
        EXPECT_EQ(board_.stopFromHookResult, WIREKIT_ERR_WRONG_THREAD);
    }
    board_.stopFromHook = false;
    EXPECT_EQ(stop_server(), WIREKIT_OK);

    port = Start();
    ASSERT_GT(port, 0);
    Client again(port);
    ASSERT_TRUE(again.Open());
    again.Send("again");
    EXPECT_EQ(again.Read(), "again");
}

TEST_F(WireKit, Clients_SeveralAtOnceEachGetTheirOwnReplies)
{
    const int port = Start();
    constexpr int kClients = 8;
    constexpr int kMessages = 60;
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port);
            if (!client.Open()) {
                return;
            }
            for (int i = 0; i < kMessages; ++i) {
                client.Send(Numbered(c * 1000 + i, 64 + c));
            }
            for (int i = 0; i < kMessages; ++i) {
                const std::string got = client.Read();
                if (got != Numbered(c * 1000 + i, 64 + c)) {
                    return;
                }
            }
            client.Close();
            ++good;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(good.load(), kClients);
    EXPECT_TRUE(board_.WaitFor([&] { return board_.closed == kClients; }));
}

TEST_F(WireKit, Factory_NoSessionClosesWith1011)
{
    board_.makeNull = true;
    const int port = Start();
    Client client(port);
    ASSERT_TRUE(client.Open());
    EXPECT_EQ(client.ReadUntilClosed(), WIREKIT_CLOSE_INTERNAL);
    std::lock_guard<std::mutex> lock(board_.mutex);
    EXPECT_EQ(board_.peers.size(), 1u);
    EXPECT_EQ(board_.created, 0);
}

// A host name is resolved: "localhost" listens on the loopback address.
TEST_F(WireKit, Start_ListensOnAResolvedHostName)
{
    WireServerConfig config;
    config.address = "localhost";
    const int port = Start(config);
    ASSERT_GT(port, 0);
    Client client(port);
    ASSERT_TRUE(client.Open());
    client.Send("by name");
    EXPECT_EQ(client.Read(), "by name");
}

TEST_F(WireKit, Start_RefusesBadSettingsAndASecondServer)
{
    const int port = Start();
    ASSERT_GT(port, 0);
    EXPECT_EQ(start_server(0, MakeSession), WIREKIT_ERR_RUNNING);
    EXPECT_EQ(stop_server(), WIREKIT_OK);

    // The port is now free, but something else takes it.
    asio::io_context io;
    tcp::acceptor squatter(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const int taken = squatter.local_endpoint().port();

    struct Case {
        const char* what;
        std::function<void(WireServerConfig&)> change;
        SessionFactory factory;
        int expected;
    };
    const Case cases[] = {
        {"port in use", [taken](WireServerConfig& c) { c.port = taken; }, MakeSession, WIREKIT_ERR_LISTEN},
        {"port out of range", [](WireServerConfig& c) { c.port = 70000; }, MakeSession, WIREKIT_ERR_ARGUMENT},
        {"no factory", [](WireServerConfig&) {}, nullptr, WIREKIT_ERR_ARGUMENT},
        {"address neither IP nor a name", [](WireServerConfig& c) { c.address = "no-such-host.invalid"; },
         MakeSession, WIREKIT_ERR_ARGUMENT},
        {"no address", [](WireServerConfig& c) { c.address.clear(); }, MakeSession, WIREKIT_ERR_ARGUMENT},
        {"bad origin rule", [](WireServerConfig& c) { c.allowed_origins = {"localhost"}; }, MakeSession,
         WIREKIT_ERR_ARGUMENT},
        {"no message size", [](WireServerConfig& c) { c.max_message_bytes = 0; }, MakeSession,
         WIREKIT_ERR_ARGUMENT},
        {"no threads", [](WireServerConfig& c) { c.threads = 0; }, MakeSession, WIREKIT_ERR_ARGUMENT},
        {"negative round trip", [](WireServerConfig& c) { c.round_trip_ms = -1; }, MakeSession,
         WIREKIT_ERR_ARGUMENT},
        {"round trip over a minute", [](WireServerConfig& c) { c.round_trip_ms = 60001; }, MakeSession,
         WIREKIT_ERR_ARGUMENT},
    };
    for (const Case& c : cases) {
        WireServerConfig config;
        config.port = 0;
        c.change(config);
        EXPECT_EQ(start_server(config, c.factory), c.expected) << c.what;
        EXPECT_EQ(get_server_port(), 0) << c.what;
    }
}

}  // namespace
