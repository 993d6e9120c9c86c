#include "connection.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include "server.h"
#include "socket_state.h"
#include "wirekit_log.h"

namespace wirekit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kRequestHeaderLimit = 8192;
constexpr std::size_t kOriginLogChars = 128;
// A receive buffer that grew beyond this for one message is given back once
// the message is handled: an idle connection keeps no more than this.
constexpr std::size_t kKeptReceiveBytes = 64 * 1024;
// Reading checks open at once, at most: one follows every picture, and the
// pictures on their way are bounded well below this.
constexpr std::size_t kMaxOpenChecks = 1024;

// The number a check's ping carries, read back from a pong; false when the
// payload is none.
bool CheckNumberOf(boost::beast::string_view payload, std::uint32_t* number)
{
    if (payload.empty() || payload.size() > 10) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : payload) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    *number = static_cast<std::uint32_t>(value);
    return true;
}

std::atomic<std::size_t> g_receiveBytes{0};
std::atomic<std::size_t> g_writerHandOffs{0};

}  // namespace

std::size_t ReceiveBufferBytes()
{
    return g_receiveBytes.load();
}

std::size_t WriterHandOffs()
{
    return g_writerHandOffs.load();
}

template <class T>
T* CountingAllocator<T>::allocate(std::size_t n)
{
    T* p = std::allocator<T>().allocate(n);
    g_receiveBytes += n * sizeof(T);
    return p;
}

template <class T>
void CountingAllocator<T>::deallocate(T* p, std::size_t n) noexcept
{
    g_receiveBytes -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
}

template struct CountingAllocator<char>;

Connection::Connection(Server& server, asio::ip::tcp::socket socket, std::string peer)
    : server_(server),
      peer_(std::move(peer)),
      ws_(std::move(socket)),
      deadline_(ws_.get_executor()),
      watch_(ws_.get_executor()),
      out_(server.Config().max_queued_bytes, server.Config().max_queued_frames,
           server.Config().droppable_queue_frames, std::chrono::milliseconds(server.Config().round_trip_ms))
{
}

Connection::~Connection() = default;

void Connection::Start()
{
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
}

void Connection::Shutdown()
{
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
        self->stopping_ = true;
        if (self->finished_) {
            return;
        }
        if (!self->open_) {
            // Still in its handshake: the pending operation fails and ends it.
            self->Cut();
            return;
        }
        self->BeginClose(WIREKIT_CLOSE_GOING_AWAY);
    });
}

void Connection::ReadRequest()
{
    request_.emplace();
    request_->header_limit(kRequestHeaderLimit);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::milliseconds(server_.Config().handshake_timeout_ms));
    http::async_read(ws_.next_layer(), buffer_, *request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
}

void Connection::OnRequest(beast::error_code ec)
{
    if (ec) {
        WK_LOG(kLogDebug, "%s: no upgrade request: %s", peer_.c_str(), ec.message().c_str());
        Finish();
        return;
    }
    if (stopping_) {
        Finish();
        return;
    }
    const http::request<http::empty_body>& req = request_->get();
    if (!websocket::is_upgrade(req)) {
        Refuse(http::status::bad_request, "not a WebSocket upgrade");
        return;
    }
    const auto origin = req.find(http::field::origin);
    if (origin != req.end() &&
        !server_.Origins().Allows(std::string_view(origin->value().data(), origin->value().size()))) {
        // The client's bytes, shown as text that cannot forge a log line.
        const std::string value =
            LogSafe(std::string_view(origin->value().data(), origin->value().size()), kOriginLogChars);
        WK_LOG(kLogWarn, "%s: origin '%s' not allowed, upgrade refused", peer_.c_str(), value.c_str());
        Refuse(http::status::forbidden, "origin not allowed");
        return;
    }
    if (!server_.TakeOpenSlot()) {
        WK_LOG(kLogWarn, "%s: %d connections are open already, upgrade refused", peer_.c_str(),
               server_.Config().max_connections);
        Refuse(http::status::service_unavailable, "too many connections");
        return;
    }
    slotHeld_ = true;

    buffer_.consume(buffer_.size());
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::milliseconds(server_.Config().handshake_timeout_ms);
    // A connection that sends nothing (not even the answer to a ping, which
    // browsers give by themselves) is closed after the idle time.
    if (server_.Config().idle_timeout_ms > 0) {
        timeouts.idle_timeout = std::chrono::milliseconds(server_.Config().idle_timeout_ms);
        timeouts.keep_alive_pings = true;
    } else {
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
    }
    ws_.set_option(timeouts);
    ws_.read_message_max(server_.Config().max_message_bytes);
    ws_.binary(true);
    // A message goes out as one frame, in one write: cut into frames of the
    // write buffer's size, a preview picture of 100 KB took some 25 writes
    // to the socket, each a trip through the kernel's network stack.
    ws_.auto_fragment(false);
    // Runs on this connection's strand, inside the read that met the frame.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        OnControl(kind, payload);
    });
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "WireKit"); }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec2) { self->OnAccepted(ec2); });
}

void Connection::Refuse(http::status status, const char* why)
{
    refusal_.emplace(status, request_->get().version());
    refusal_->set(http::field::server, "WireKit");
    refusal_->set(http::field::content_type, "text/plain");
    refusal_->keep_alive(false);
    refusal_->body() = why;
    refusal_->prepare_payload();
    http::async_write(ws_.next_layer(), *refusal_, [self = shared_from_this()](beast::error_code, std::size_t) {
        // End with a FIN so the client reads the whole answer before the close.
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        self->Finish();
    });
}

void Connection::OnAccepted(beast::error_code ec)
{
    if (ec) {
        WK_LOG(kLogDebug, "%s: handshake failed: %s", peer_.c_str(), ec.message().c_str());
        Finish();
        return;
    }
    open_ = true;
    // The first check waits its interval like every later one, so the
    // replies right after the opening bring no ping, and no pong on its way
    // meets a close the server begins then (an oversize first request): a
    // pong arriving after the close reset the connection before the client
    // had read the close frame.
    checkAnswered_ = std::chrono::steady_clock::now();
    lastTaken_ = checkAnswered_;
    // The read completes on this strand, so OnMessage cannot overtake OnOpen.
    reading_ = true;
    ReadNext();
    OpenSession();
}

void Connection::OpenSession()
{
    CWebSocketSession* session = nullptr;
    try {
        session = server_.Factory()(peer_.c_str());
    } catch (const std::exception& e) {
        WK_LOG(kLogError, "%s: session factory failed: %s", peer_.c_str(), e.what());
    } catch (...) {
        WK_LOG(kLogError, "%s: session factory failed", peer_.c_str());
    }
    if (session == nullptr) {
        WK_LOG(kLogError, "%s: no session for the connection, closing it", peer_.c_str());
        BeginClose(WIREKIT_CLOSE_INTERNAL);
        return;
    }
    session_.reset(session);
    session_->link_ = shared_from_this();
    out_.Open();
    WK_LOG(kLogInfo, "%s: connection open", peer_.c_str());
    try {
        session_->OnOpen();
    } catch (const std::exception& e) {
        WK_LOG(kLogError, "%s: OnOpen failed: %s", peer_.c_str(), e.what());
    } catch (...) {
        WK_LOG(kLogError, "%s: OnOpen failed", peer_.c_str());
    }
    if (stopping_) {
        BeginClose(WIREKIT_CLOSE_GOING_AWAY);
    }
}

void Connection::ReadNext()
{
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t length) {
        self->OnRead(ec, length);
    });
}

void Connection::OnRead(beast::error_code ec, std::size_t length)
{
    if (ec) {
        if (ec == websocket::error::message_too_big) {
            WK_LOG(kLogWarn, "%s: message over %zu bytes, connection closed", peer_.c_str(),
                   server_.Config().max_message_bytes);
        } else if (ec != websocket::error::closed) {
            WK_LOG(kLogDebug, "%s: read ended: %s", peer_.c_str(), ec.message().c_str());
        }
        reading_ = false;
        MaybeFinish();
        return;
    }
    if (!ws_.got_binary()) {
        WK_LOG(kLogDebug, "%s: text message of %zu bytes ignored", peer_.c_str(), length);
    } else if (session_ != nullptr && !closing_) {
        const auto* data = static_cast<const unsigned char*>(buffer_.data().data());
        try {
            session_->OnMessage(data, static_cast<int>(length));
        } catch (const std::exception& e) {
            WK_LOG(kLogError, "%s: OnMessage failed: %s", peer_.c_str(), e.what());
        } catch (...) {
            WK_LOG(kLogError, "%s: OnMessage failed", peer_.c_str());
        }
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReceiveBytes) {
        // A large message is not kept in memory while the connection idles.
        buffer_.shrink_to_fit();
    }
    ReadNext();
}

bool Connection::Queue(const unsigned char* data, int length, FrameKind kind)
{
    if (length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    switch (out_.Push(data, static_cast<std::size_t>(length), kind, std::chrono::steady_clock::now())) {
    case OutQueue::kQueued:
        return true;
    case OutQueue::kStartWriter:
        // Written at once when called on this connection's strand (a reply
        // from OnMessage); handed to the strand from any other thread.
        if (OnOwnThread()) {
            WriteNext();
        } else {
            ++g_writerHandOffs;
            asio::post(ws_.get_executor(), [self = shared_from_this()] { self->WriteNext(); });
        }
        return true;
    case OutQueue::kOverLimit:
        asio::post(ws_.get_executor(), [self = shared_from_this()] {
            WK_LOG(kLogWarn, "%s: client does not read, more than %zu bytes or %zu frames waiting, closing",
                   self->peer_.c_str(), self->server_.Config().max_queued_bytes,
                   self->server_.Config().max_queued_frames);
            self->BeginClose(WIREKIT_CLOSE_POLICY);
        });
        return false;
    case OutQueue::kDropped:
        asio::post(ws_.get_executor(), [self = shared_from_this()] { self->OnPictureSkipped(); });
        break;
    case OutQueue::kHeld:
        // Skipped while the client takes what it has: nothing more waits
        // for it than before.
        break;
    case OutQueue::kClosed:
        break;
    }
    return false;
}

bool Connection::OnOwnThread()
{
    // Every connection runs on an I/O context of its own thread.
    const auto executor = ws_.get_executor();
    const auto* io = executor.target<asio::io_context::executor_type>();
    return io != nullptr && io->running_in_this_thread();
}

void Connection::WriteNext()
{
    bool picture = false;
    if (closing_ || finished_ || !out_.Next(&writing_, &picture)) {
        if (closing_ || finished_) {
            out_.WriterGone();
        }
        return;
    }
    writingPicture_ = picture;
    writePending_ = true;
    writeStarted_ = std::chrono::steady_clock::now();
    ArmChecks();  // this frame waits behind the open checks
    // A client that stops reading stalls the write; the watch cuts it, which
    // also ends a close it sent meanwhile. One watch serves the writes that
    // follow each other, so a reply costs no timer.
    StartWatch();
    ws_.async_write(asio::buffer(writing_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWritten(ec); });
}

void Connection::OnWritten(beast::error_code ec)
{
    out_.Done(std::chrono::steady_clock::now());
    writing_.clear();
    writing_.shrink_to_fit();
    if (ec) {
        writePending_ = false;
        out_.WriterGone();
        if (!finished_) {
            WK_LOG(kLogDebug, "%s: write failed: %s", peer_.c_str(), ec.message().c_str());
            Cut();
        }
        return;
    }
    if (CheckDue(writingPicture_)) {
        SendCheck();  // the write goes on once its ping is out
        return;
    }
    writePending_ = false;
    WriteNext();
}

bool Connection::CheckDue(bool afterPicture)
{
    if (closing_ || finished_ || checks_.size() >= kMaxOpenChecks) {
        return false;
    }
    // Every picture: the client's answer says when it took it, so the
    // pictures on their way follow its pace. Other frames now and then, to
    // notice a client that stops taking them.
    return afterPicture || (checks_.empty() && out_.Sent() != checkSent_ &&
                            std::chrono::steady_clock::now() - checkAnswered_ >= CheckInterval());
}

void Connection::SendCheck()
{
    ++checkNumber_;
    checkSent_ = out_.Sent();
    checks_.push_back({checkNumber_, checkSent_, std::chrono::steady_clock::now(), false, {}});
    ws_.async_ping(websocket::ping_data(std::to_string(checkNumber_).c_str()),
                   [self = shared_from_this()](beast::error_code ec) {
                       self->writePending_ = false;
                       if (ec) {
                           // The socket failed, or the stream closes: the
                           // read ends the connection.
                           self->out_.WriterGone();
                           return;
                       }
                       self->WriteNext();
                   });
}

void Connection::OnControl(websocket::frame_type kind, beast::string_view payload)
{
    if (kind == websocket::frame_type::close) {
        // The client is going (a page that is left closes its socket): its
        // session ends now, not once the closing handshake is done, which
        // waits behind a write the client may never take.
        EndSession();
        return;
    }
    std::uint32_t number = 0;
    if (kind != websocket::frame_type::pong || !CheckNumberOf(payload, &number)) {
        return;
    }
    // A pong answers its check and every one before (a client may answer
    // only the last of several pings); one that answers none (a pong the
    // client sends of itself) tells nothing.
    for (std::size_t i = 0; i < checks_.size(); ++i) {
        if (checks_[i].number == number) {
            const auto now = std::chrono::steady_clock::now();
            out_.Taken(checks_[i].sent, now);
            checks_.erase(checks_.begin(), checks_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            checkAnswered_ = now;
            lastTaken_ = now;
            return;
        }
    }
}

std::chrono::milliseconds Connection::CheckInterval() const
{
    // Often enough to notice a client that stops within about the write
    // time-out, seldom enough to cost nothing beside preview frames.
    return std::chrono::milliseconds(std::clamp(server_.Config().write_timeout_ms / 4, 50, 1000));
}

void Connection::ArmChecks()
{
    const auto now = std::chrono::steady_clock::now();
    bool armed = false;
    for (auto it = checks_.rbegin(); it != checks_.rend() && !it->armed; ++it) {
        it->armed = true;
        it->armedAt = now;
        armed = true;
    }
    if (armed) {
        StartWatch();
    }
}

void Connection::OnPictureSkipped()
{
    if (finished_) {
        return;
    }
    // The picture was skipped for pictures not yet answered for, or for
    // frames the socket has not taken: either way something waits for the
    // client.
    ArmChecks();
}

void Connection::StartWatch()
{
    if (watching_ || finished_) {
        return;
    }
    // What the client's side acknowledged before the wait began does not
    // count as taken during it.
    std::uint64_t waiting = 0;
    LookAtSocket(false, &waiting);
    ArmWatch();
}

void Connection::ArmWatch()
{
    watching_ = true;
    watch_.expires_after(CheckInterval());
    watch_.async_wait([self = shared_from_this()](beast::error_code ec) { self->OnWatch(ec); });
}

bool Connection::LookAtSocket(bool countAsTaken, std::uint64_t* waiting)
{
    SentBytes sent;
    if (!ReadSentBytes(beast::get_lowest_layer(ws_).socket().native_handle(), &sent)) {
        return false;
    }
    if (sent.acknowledged != acknowledged_) {
        acknowledged_ = sent.acknowledged;
        if (countAsTaken) {
            lastTaken_ = std::chrono::steady_clock::now();
        }
    }
    *waiting = sent.waiting;
    return true;
}

void Connection::OnWatch(beast::error_code ec)
{
    watching_ = false;
    if (ec || finished_) {
        return;
    }
    std::uint64_t waiting = 0;
    const bool known = LookAtSocket(true, &waiting);
    const auto now = std::chrono::steady_clock::now();
    // Since when the client has had something to take.
    std::optional<std::chrono::steady_clock::time_point> owed;
    if (writePending_) {
        owed = writeStarted_;
    }
    // The checks are armed oldest first: the first tells since when.
    if (!checks_.empty() && checks_.front().armed && (!owed || checks_.front().armedAt < *owed)) {
        owed = checks_.front().armedAt;
    }
    if (!owed) {
        return;  // nothing waits for the client: the watch rests
    }
    const auto idle = now - std::max(*owed, lastTaken_);
    if (idle < std::chrono::milliseconds(server_.Config().write_timeout_ms)) {
        ArmWatch();
        return;
    }
    // What was measured, in the line that says why the client goes.
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::string seen;
    if (!checks_.empty()) {
        seen = "no pong to the reading check sent " +
               std::to_string(duration_cast<milliseconds>(now - checks_.front().at).count()) + " ms ago, ";
    }
    if (writePending_) {
        seen += "a write waiting for " +
                std::to_string(duration_cast<milliseconds>(now - writeStarted_).count()) + " ms, ";
    }
    seen += known ? "no byte acknowledged, " + std::to_string(waiting) + " bytes unacknowledged"
                  : "the socket tells nothing of acknowledged bytes";
    WK_LOG(kLogWarn, "%s: the client has taken nothing for %lld ms (%s), connection cut", peer_.c_str(),
           static_cast<long long>(duration_cast<milliseconds>(idle).count()), seen.c_str());
    Cut();
}

void Connection::EndSession()
{
    out_.Stop();
    if (session_ == nullptr) {
        return;
    }
    try {
        session_->OnClose();
    } catch (const std::exception& e) {
        WK_LOG(kLogError, "%s: OnClose failed: %s", peer_.c_str(), e.what());
    } catch (...) {
        WK_LOG(kLogError, "%s: OnClose failed", peer_.c_str());
    }
    session_.reset();
}

void Connection::BeginClose(unsigned short code)
{
    if (closing_ || finished_ || !reading_) {
        return;
    }
    closing_ = true;
    closePending_ = true;
    out_.Stop();
    // A client that does not read may never take the close frame; after the
    // grace period the connection is cut.
    deadline_.expires_after(std::chrono::milliseconds(server_.Config().close_timeout_ms));
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && !self->finished_) {
            WK_LOG(kLogDebug, "%s: close not answered in time, connection cut", self->peer_.c_str());
            self->Cut();
        }
    });
    ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](beast::error_code) {
        self->closePending_ = false;
        self->MaybeFinish();
    });
}

void Connection::Cut()
{
    beast::get_lowest_layer(ws_).close();
}

void Connection::MaybeFinish()
{
    if (!reading_ && !closePending_) {
        Finish();
    }
}

void Connection::Finish()
{
    if (finished_) {
        return;
    }
    finished_ = true;
    out_.Stop();
    deadline_.cancel();
    watch_.cancel();
    Cut();
    if (slotHeld_) {
        server_.GiveBackOpenSlot();
        slotHeld_ = false;
    }
    EndSession();
    if (open_) {
        WK_LOG(kLogInfo, "%s: connection closed", peer_.c_str());
    }
    server_.Unregister(this);
}

}  // namespace wirekit
