#pragma once

// WireKit: a small WebSocket server for local web pages. Every accepted
// connection gets one session object made by the caller's factory; WireKit
// owns it, calls its hooks on WireKit's own threads and deletes it after the
// connection has ended. Messages travel as binary WebSocket messages.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wirekit {
class Connection;
}

// Result codes of start_server and stop_server.
constexpr int WIREKIT_OK = 0;
constexpr int WIREKIT_ERR_RUNNING = -1;       // start_server: a server already runs
constexpr int WIREKIT_ERR_ARGUMENT = -2;      // bad port, address, factory or setting
constexpr int WIREKIT_ERR_LISTEN = -3;        // the address could not be bound or listened on
constexpr int WIREKIT_ERR_INTERNAL = -4;      // threads or sockets could not be set up
constexpr int WIREKIT_ERR_WRONG_THREAD = -5;  // stop_server called from a session hook

// Close codes WireKit sends.
constexpr unsigned short WIREKIT_CLOSE_GOING_AWAY = 1001;   // the server stops
constexpr unsigned short WIREKIT_CLOSE_POLICY = 1008;       // the client stopped reading its replies
constexpr unsigned short WIREKIT_CLOSE_TOO_BIG = 1009;      // a message over the size limit arrived
constexpr unsigned short WIREKIT_CLOSE_INTERNAL = 1011;     // no session could be made

// How SendFrame treats a frame when the client reads more slowly than the
// server writes.
enum class FrameKind {
    Reliable,   // always sent, in order (replies, results)
    Droppable,  // skipped while frames wait for a slow client, queued or sent and
                // not yet taken beyond what its pace lets on their way (preview
                // pictures)
};

// Base class of one connection's session. Hooks run on WireKit's threads, one
// at a time per connection: OnOpen once after the WebSocket handshake, then
// OnMessage for each binary message, then OnClose exactly once, after which
// WireKit deletes the object. OnClose comes as soon as the client's close
// frame arrives (the closing handshake goes on without the session), or
// when the connection has ended otherwise. Text messages are not delivered.
class CWebSocketSession {
public:
    CWebSocketSession();
    virtual ~CWebSocketSession();

    virtual void OnOpen();
    virtual void OnClose();
    // data is valid only during the call; length is the full message size.
    virtual void OnMessage(const unsigned char* data, int length) = 0;

    // Queues the bytes as one binary message on this connection; the bytes are
    // copied, so the buffer may be reused at once. Callable from any thread,
    // also concurrently, as long as the session object exists. Queued frames
    // arrive in the order they were queued. Returns false when nothing
    // was queued: the connection is closing or closed, the arguments are bad,
    // a droppable frame was skipped, or the client has stopped reading (the
    // connection is then closed with WIREKIT_CLOSE_POLICY).
    bool SendFrame(const unsigned char* data, int length, FrameKind kind = FrameKind::Reliable);

    CWebSocketSession(const CWebSocketSession&) = delete;
    CWebSocketSession& operator=(const CWebSocketSession&) = delete;

private:
    friend class wirekit::Connection;
    std::weak_ptr<wirekit::Connection> link_;  // set before OnOpen, never changed after
};

// Makes the session of a newly accepted connection; peer is "address:port".
// A null result closes the connection with WIREKIT_CLOSE_INTERNAL.
typedef CWebSocketSession* (*SessionFactory)(const char* peer);

// Receives WireKit's log lines, possibly from several WireKit threads at once.
// level: 1 error, 2 info, 4 function trace, 8 warning, 16 debug.
typedef void (*WireLogCallback)(int level, const char* file, const char* function, int line, const char* message);

struct WireServerConfig {
    // Address to listen on. The loopback default keeps the service off the
    // network; any other address exposes it to other machines.
    std::string address = "127.0.0.1";
    // TCP port; 0 picks a free one (see get_server_port).
    int port = 9010;
    // Largest message a client may send; a bigger one closes the connection
    // with WIREKIT_CLOSE_TOO_BIG before it is read in full.
    std::size_t max_message_bytes = 1u << 20;
    // Origins a browser page may connect from: "scheme://host" allows every
    // port of that host, "scheme://host:port" only that port; compared without
    // regard to case. Upgrades from other origins are refused with HTTP 403.
    // Requests without an Origin header (programs, not browsers) are accepted.
    std::vector<std::string> allowed_origins = {"http://localhost", "https://localhost",
                                                "http://127.0.0.1", "https://127.0.0.1"};
    // Threads serving the connections. Each connection is served by one of
    // them (dealt out in turn), so a session's slow hook holds the other
    // connections of its thread, not those of the others.
    int threads = 4;
    // A droppable frame is skipped while this many frames wait to be
    // written, or while those and the droppable ones sent that the client
    // is not yet known to have taken reach this many plus the pictures the
    // client takes in its round trip (see round_trip_ms): the kernel's
    // buffers would hold megabytes of them, and a client reading more
    // slowly than they come would get older and older ones.
    std::size_t droppable_queue_frames = 2;
    // The longest round trip to a client that takes every picture as it
    // comes and still gets them all. A picture is known taken a round trip
    // after it was sent (the pong to the ping behind it), so as many may be
    // on their way as the client takes, at its own pace, in the round trip
    // it shows (with room for what a busy machine adds), up to this long. A
    // client that keeps up has a round trip's worth on their way; one that
    // reads more slowly takes fewer in that time, so what waits for it stays
    // a few frames and its pictures stay recent. The round trip is the one
    // the client shows now: one that keeps up shows it with every picture,
    // one that reads more slowly when it has taken all it had, which it is
    // given the time to do now and then. Until a client has answered it
    // counts as keeping up with answers a few pictures late. 0: no picture
    // on its way beyond droppable_queue_frames.
    int round_trip_ms = 300;
    // What queued frames may hold before the client counts as stalled and
    // the connection is closed: their bytes plus the bookkeeping of each
    // frame, and their number.
    std::size_t max_queued_bytes = 64u << 20;
    std::size_t max_queued_frames = 4096;
    // Time a client has for the opening handshake, and for the closing one
    // before the connection is cut.
    int handshake_timeout_ms = 10000;
    int close_timeout_ms = 2000;
    // Time a client has to take what is sent: a client that takes nothing
    // for this long while something waits for it is cut (its session ends,
    // as for any closed connection). Something waits while a write has not
    // gone into the socket in full, and while frames go out, or pictures are
    // skipped, behind a ping that has not been answered (a ping follows
    // every picture, and other frames now and then; WebSocket clients answer
    // pings by themselves while they read; the kernel's buffers would
    // otherwise hide a stopped client for megabytes). Taking is a pong, or
    // bytes the client's side acknowledges; a client that reads slowly takes
    // them all the time. It is looked at every quarter of this time (at
    // least 50 ms, at most 1 s), so a client is cut within it and one such
    // interval.
    int write_timeout_ms = 5000;
    // A connection that sends nothing for this long is closed; the server
    // pings it at half the time, and browsers answer pings by themselves.
    // 0: never.
    int idle_timeout_ms = 60000;
    // WebSocket connections open at once; further upgrades are refused with
    // HTTP 503. Connections still in their handshake are limited to as many
    // again.
    int max_connections = 64;
};

// Starts listening and returns once the server accepts connections; they are
// served on WireKit's threads. Returns WIREKIT_OK or an error code. One
// server per process.
int start_server(int port, SessionFactory factory);
int start_server(const WireServerConfig& config, SessionFactory factory);

// Closes every connection (close code WIREKIT_CLOSE_GOING_AWAY, cut after
// close_timeout_ms), waits until each session's OnClose has returned and the
// session is deleted, and joins WireKit's threads. After it returns no hook
// and no log callback runs. Calling it again, or without a server, is a no-op
// returning WIREKIT_OK. It must not be called from a session hook.
int stop_server();

// The port the running server listens on, 0 when none runs.
int get_server_port();

// Sets (or with null clears) the receiver of WireKit's log lines.
void set_log_callback(WireLogCallback callback);
