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
    void OnWritten(boost::beast::error_code ec);
    // Control frames the client sends: a close ends the session at once, a
    // pong answers a reading check.
    void OnControl(boost::beast::websocket::frame_type kind, boost::beast::string_view payload);
    // The reading checks: a ping follows every picture, and the other frames
    // now and then; a client that reads answers each with a pong, which
    // tells that it has taken every frame before the ping (and when: the
    // pictures that may be on their way follow its pace). When frames are
    // sent, or pictures skipped, behind an unanswered check, the check
    // counts: a client that takes nothing for write_timeout_ms then has
    // stopped (a page frozen in the browser's cache keeps its connection
    // open but reads nothing) and the connection is cut, long before the
    // socket buffers would have filled.
    //
    // Whether a check follows the frame just written.
    bool CheckDue(bool afterPicture);
    // Sends a check; the writer goes on once its ping is written.
    void SendCheck();
    // Something now waits behind the open checks that had nothing behind
    // them yet.
    void ArmChecks();
    // A droppable frame was skipped (posted by Queue).
    void OnPictureSkipped();
    // The stall watch: while something waits for the client (a write the
    // socket has not taken in full, or a check that counts), it looks once
    // a check interval whether the client took anything since: a pong, or
    // bytes of ours its side acknowledged. A client that took nothing for
    // write_timeout_ms is cut. It rests while nothing waits.
    void StartWatch();
    void ArmWatch();
    void OnWatch(boost::beast::error_code ec);
    // Reads what the client's side has acknowledged and what still waits
    // for it; bytes acknowledged since the last look count as taken now when
    // asked. False when the socket tells nothing.
    bool LookAtSocket(bool countAsTaken, std::uint64_t* waiting);
    std::chrono::milliseconds CheckInterval() const;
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
    boost::asio::steady_timer deadline_;  // the closing handshake's
    boost::asio::steady_timer watch_;     // the stall watch's
    std::unique_ptr<CWebSocketSession> session_;
    Frame writing_;               // the frame being written
    bool writePending_ = false;   // writing_, or the check behind it, is on its way
    bool writingPicture_ = false; // writing_ is a picture
    std::chrono::steady_clock::time_point writeStarted_;
    bool watching_ = false;  // the stall watch's timer runs
    std::chrono::steady_clock::time_point lastTaken_;  // the last sign that the client took something
    std::uint64_t acknowledged_ = 0;  // bytes its side had acknowledged at the last look
    // A reading check: a ping whose pong has not come.
    struct Check {
        std::uint32_t number;  // its payload
        std::uint64_t sent;    // frames sent before it
        std::chrono::steady_clock::time_point at;  // when it was sent
        bool armed;            // frames went out, or pictures were skipped, behind it
        std::chrono::steady_clock::time_point armedAt;
    };
    std::deque<Check> checks_;        // oldest first
    std::uint32_t checkNumber_ = 0;   // of the last check sent
    std::uint64_t checkSent_ = 0;     // frames sent before it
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
