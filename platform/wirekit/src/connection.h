#pragma once

// One accepted TCP connection: the upgrade request and its checks, the
// WebSocket, the session's hooks and its queue of outgoing frames.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "out_queue.h"
#include "wirekit/wirekit.h"

namespace wirekit {

class Server;

// Bytes the receive buffers of all connections hold now (what an idle
// connection keeps of its largest message shows here).
std::size_t ReceiveBufferBytes();
// Writes handed to a connection's thread from another thread since the
// program started; a reply queued on the connection's own thread is written
// at once and not counted.
std::size_t WriterHandOffs();

// Counts what the receive buffers allocate.
template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept;
    template <class U>
    bool operator==(const CountingAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const CountingAllocator<U>&) const noexcept
    {
        return false;
    }
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server& server, boost::asio::ip::tcp::socket socket, std::string peer);
    ~Connection();

    // Reads the upgrade request; any thread.
    void Start();
    // The server stops: close the WebSocket, or drop a connection still in
    // its handshake; any thread.
    void Shutdown();
    // SendFrame of the session; any thread.
    bool Queue(const unsigned char* data, int length, FrameKind kind);

private:
    using Frame = OutQueue::Frame;

    // Everything below runs on the connection's strand.
    void ReadRequest();
    void OnRequest(boost::beast::error_code ec);
    void Refuse(boost::beast::http::status status, const char* why);
    void OnAccepted(boost::beast::error_code ec);
    void OpenSession();
    void ReadNext();
    void OnRead(boost::beast::error_code ec, std::size_t length);
    void WriteNext();
    // Whether the calling thread is the one that runs this connection; any
    // thread.
    bool OnOwnThread();
    // Cuts the connection when the write under way has taken longer than
    // write_timeout_ms; re-armed only while writes go on.
    void ArmWriteWatch(std::chrono::steady_clock::duration after);
    void OnWritten(boost::beast::error_code ec);
    // Control frames the client sends: a close ends the session at once, a
    // pong answers the reading check.
    void OnControl(boost::beast::websocket::frame_type kind, boost::beast::string_view payload);
    // The reading check: now and then, once a frame has gone out, a ping
    // follows it; a client that reads answers it with a pong. When frames
    // go on waiting behind an unanswered ping for write_timeout_ms, the
    // client has stopped taking them (a page frozen in the browser's cache
    // keeps its connection open but reads nothing) and the connection is
    // cut, long before the socket buffers would have filled.
    void MaybeCheckReading();
    void ArmReadCheck();
    // OnClose and the session's deletion, once.
    void EndSession();
    void BeginClose(unsigned short code);
    void Cut();
    void MaybeFinish();
    void Finish();

    Server& server_;
    const std::string peer_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::basic_flat_buffer<CountingAllocator<char>> buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> request_;
    std::optional<boost::beast::http::response<boost::beast::http::string_body>> refusal_;
    boost::asio::steady_timer deadline_;       // the closing handshake's
    boost::asio::steady_timer writeDeadline_;  // the frame being written's
    boost::asio::steady_timer readCheck_;      // the reading check's
    std::unique_ptr<CWebSocketSession> session_;
    Frame writing_;               // the frame being written
    bool writePending_ = false;   // writing_ is on its way
    std::chrono::steady_clock::time_point writeStarted_;
    bool writeWatchArmed_ = false;
    std::uint32_t checkNumber_ = 0;  // of the last check ping, its payload
    bool checkPinging_ = false;      // that ping is being written
    bool checkOpen_ = false;         // that ping waits for its pong
    bool checkArmed_ = false;        // frames went out after it: the deadline runs
    std::chrono::steady_clock::time_point checkAnswered_;  // the last pong's arrival
    bool slotHeld_ = false;       // counted among the server's open connections
    bool open_ = false;           // WebSocket handshake done
    bool reading_ = false;        // a read of the message loop is pending
    bool closing_ = false;        // we have started the closing handshake
    bool closePending_ = false;   // that handshake has not completed yet
    bool stopping_ = false;       // the server is stopping
    bool finished_ = false;       // OnClose has run and the session is gone

    // Outgoing frames, shared with the threads that call SendFrame.
    OutQueue out_;
};

}  // namespace wirekit
