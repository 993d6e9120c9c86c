#include "server.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <system_error>

#include "connection.h"
#include "wirekit_log.h"

namespace wirekit {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int kMaxThreads = 64;
// A round trip longer than this is no client of a local service.
constexpr int kMaxRoundTripMs = 60000;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

thread_local bool t_serverThread = false;

std::string PeerText(const tcp::endpoint& endpoint)
{
    const asio::ip::address address = endpoint.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ":" + std::to_string(endpoint.port());
}

// An IP address as it stands, or a host name resolved (its IPv4 address when
// it has one, so "localhost" listens on the loopback address browsers reach).
bool ResolveListenAddress(const std::string& text, asio::ip::address* out)
{
    boost::system::error_code ec;
    *out = asio::ip::make_address(text, ec);
    if (!ec) {
        return true;
    }
    if (text.empty()) {
        return false;
    }
    asio::io_context io;
    tcp::resolver resolver(io);
    const tcp::resolver::results_type results =
        resolver.resolve(text, "0", tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        return false;
    }
    *out = results.begin()->endpoint().address();
    for (const auto& entry : results) {
        if (entry.endpoint().address().is_v4()) {
            *out = entry.endpoint().address();
            break;
        }
    }
    WK_LOG(kLogInfo, "listen address '%s' is %s", LogSafe(text, 64).c_str(), out->to_string().c_str());
    return true;
}

}  // namespace

namespace {

std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int threads)
{
    std::vector<std::unique_ptr<asio::io_context>> ios;
    const int n = threads < 1 ? 1 : (threads > kMaxThreads ? kMaxThreads : threads);
    for (int i = 0; i < n; ++i) {
        ios.push_back(std::make_unique<asio::io_context>(1));  // run by one thread
    }
    return ios;
}

}  // namespace

Server::Server(const WireServerConfig& config, SessionFactory factory)
    : config_(config),
      factory_(factory),
      ios_(MakeContexts(config.threads)),
      acceptor_(*ios_.front()),
      retry_(acceptor_.get_executor())
{
    for (const auto& io : ios_) {
        guards_.push_back(asio::make_work_guard(*io));
    }
}

Server::~Server()
{
    Stop();
}

bool Server::OnServerThread()
{
    return t_serverThread;
}

int Server::Start()
{
    if (factory_ == nullptr || config_.port < 0 || config_.port > 65535 || config_.max_message_bytes == 0 ||
        config_.max_message_bytes > static_cast<std::size_t>(INT_MAX) || config_.threads < 1 ||
        config_.threads > kMaxThreads || config_.droppable_queue_frames == 0 || config_.max_queued_bytes == 0 ||
        config_.max_queued_frames == 0 || config_.handshake_timeout_ms <= 0 || config_.close_timeout_ms <= 0 ||
        config_.write_timeout_ms <= 0 || config_.idle_timeout_ms < 0 || config_.max_connections < 1 ||
        config_.round_trip_ms < 0 || config_.round_trip_ms > kMaxRoundTripMs) {
        WK_LOG(kLogError, "invalid server settings");
        return WIREKIT_ERR_ARGUMENT;
    }
    std::string badRule;
    if (!origins_.SetRules(config_.allowed_origins, badRule)) {
        WK_LOG(kLogError, "allowed origin '%s' is not of the form scheme://host[:port]", badRule.c_str());
        return WIREKIT_ERR_ARGUMENT;
    }
    boost::system::error_code ec;
    asio::ip::address address;
    if (!ResolveListenAddress(config_.address, &address)) {
        WK_LOG(kLogError, "listen address '%s' is neither an IP address nor a host name that resolves",
               LogSafe(config_.address, 64).c_str());
        return WIREKIT_ERR_ARGUMENT;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(config_.port));
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        port_ = acceptor_.local_endpoint(ec).port();
    }
    if (ec) {
        WK_LOG(kLogError, "cannot listen on %s:%d: %s", config_.address.c_str(), config_.port, ec.message().c_str());
        acceptor_.close(ec);
        return WIREKIT_ERR_LISTEN;
    }

    Accept();
    try {
        for (const auto& io : ios_) {
            asio::io_context* context = io.get();
            threads_.emplace_back([this, context] { Run(*context); });
        }
    } catch (const std::system_error& e) {
        WK_LOG(kLogError, "cannot start the server threads: %s", e.what());
        Stop();
        return WIREKIT_ERR_INTERNAL;
    }
    WK_LOG(kLogInfo, "listening on %s:%d", config_.address.c_str(), port_);
    return WIREKIT_OK;
}

void Server::Run(asio::io_context& io)
{
    t_serverThread = true;
    for (;;) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            WK_LOG(kLogError, "server thread: %s", e.what());
        } catch (...) {
            WK_LOG(kLogError, "server thread: unknown failure");
        }
    }
    t_serverThread = false;
}

void Server::Accept()
{
    asio::io_context& io = *ios_[nextIo_++ % ios_.size()];
    acceptor_.async_accept(io.get_executor(), [this](boost::system::error_code ec, tcp::socket socket) {
        OnAccept(ec, std::move(socket));
    });
}

void Server::OnAccept(boost::system::error_code ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
        return;
    }
    if (ec) {
        // Typically out of file descriptors: wait a little instead of spinning.
        WK_LOG(kLogWarn, "accept failed: %s", ec.message().c_str());
        retry_.expires_after(kAcceptRetryPause);
        retry_.async_wait([this](boost::system::error_code waitEc) {
            if (!waitEc && acceptor_.is_open()) {
                Accept();
            }
        });
        return;
    }
    boost::system::error_code peerEc;
    const tcp::endpoint remote = socket.remote_endpoint(peerEc);
    if (peerEc) {
        Accept();
        return;
    }
    {
        // Beyond the open connections and as many again in their handshake,
        // a connection is closed at once: descriptors stay for the clients
        // that are served.
        std::lock_guard<std::mutex> lock(mutex_);
        if (live_.size() >= 2 * static_cast<std::size_t>(config_.max_connections)) {
            WK_LOG(kLogWarn, "%s: %zu connections already, closed at once", PeerText(remote).c_str(),
                   live_.size());
            boost::system::error_code ignored;
            socket.close(ignored);
            Accept();
            return;
        }
    }
    // Every message leaves as one write; the ping that follows a picture
    // must leave at once too, not wait for the client to acknowledge the
    // picture (which a client may delay for tens of milliseconds, holding
    // back the pong that tells when it took the picture, and the picture
    // after it).
    boost::system::error_code noDelayEc;
    socket.set_option(tcp::no_delay(true), noDelayEc);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), PeerText(remote));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        live_.emplace(connection.get(), connection);
    }
    connection->Start();
    Accept();
}

void Server::Unregister(Connection* connection)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.erase(connection);
    }
    finished_.notify_all();
}

bool Server::TakeOpenSlot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (openSlots_ >= config_.max_connections) {
        return false;
    }
    ++openSlots_;
    return true;
}

void Server::GiveBackOpenSlot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    --openSlots_;
}

void Server::Stop()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        for (auto& entry : live_) {
            if (auto c = entry.second.lock()) {
                connections.push_back(std::move(c));
            }
        }
    }
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ec;
        acceptor_.close(ec);
        retry_.cancel();
    });
    for (const auto& c : connections) {
        c->Shutdown();
    }
    connections.clear();
    if (!threads_.empty()) {
        // Every connection ends (a client in its handshake is cut, an open
        // one gets the close and is cut after close_timeout_ms) ...
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return live_.empty(); });
    }
    // ... and each thread runs out of work once what is left of its
    // connections (cancelled timers, aborted reads) has run.
    guards_.clear();
    for (std::thread& t : threads_) {
        t.join();
    }
    threads_.clear();
}

}  // namespace wirekit

// ----------------------------------------------------------------------------
// Session base

CWebSocketSession::CWebSocketSession() = default;

CWebSocketSession::~CWebSocketSession() = default;

void CWebSocketSession::OnOpen() {}

void CWebSocketSession::OnClose() {}

bool CWebSocketSession::SendFrame(const unsigned char* data, int length, FrameKind kind)
{
    if (std::shared_ptr<wirekit::Connection> connection = link_.lock()) {
        return connection->Queue(data, length, kind);
    }
    return false;
}

// ----------------------------------------------------------------------------
// Process-wide server

namespace {

// Held for the whole of a start or a stop, so a second stop returns only
// when the first has finished.
std::mutex g_lifecycle;
std::unique_ptr<wirekit::Server> g_server;
std::atomic<int> g_port{0};

}  // namespace

int start_server(int port, SessionFactory factory)
{
    WireServerConfig config;
    config.port = port;
    return start_server(config, factory);
}

int start_server(const WireServerConfig& config, SessionFactory factory)
{
    try {
        if (wirekit::Server::OnServerThread()) {
            WK_LOG(wirekit::kLogError, "start_server called from a session hook");
            return WIREKIT_ERR_WRONG_THREAD;
        }
        std::lock_guard<std::mutex> lock(g_lifecycle);
        if (g_server != nullptr) {
            return WIREKIT_ERR_RUNNING;
        }
        auto server = std::make_unique<wirekit::Server>(config, factory);
        const int result = server->Start();
        if (result != WIREKIT_OK) {
            return result;
        }
        g_port = server->Port();
        g_server = std::move(server);
        return WIREKIT_OK;
    } catch (const std::exception& e) {
        WK_LOG(wirekit::kLogError, "start_server failed: %s", e.what());
    } catch (...) {
        WK_LOG(wirekit::kLogError, "start_server failed");
    }
    return WIREKIT_ERR_INTERNAL;
}

int stop_server()
{
    try {
        if (wirekit::Server::OnServerThread()) {
            // Joining the server's threads from one of them would never end.
            WK_LOG(wirekit::kLogError, "stop_server called from a session hook, refused");
            return WIREKIT_ERR_WRONG_THREAD;
        }
        std::lock_guard<std::mutex> lock(g_lifecycle);
        if (g_server == nullptr) {
            return WIREKIT_OK;
        }
        WK_LOG(wirekit::kLogInfo, "stopping the server on port %d", g_server->Port());
        g_server->Stop();
        g_server.reset();
        g_port = 0;
        return WIREKIT_OK;
    } catch (...) {
        return WIREKIT_ERR_INTERNAL;
    }
}

int get_server_port()
{
    return g_port.load();
}
