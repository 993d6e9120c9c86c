#pragma once

// The listening socket, the threads that serve every connection and the
// register of live connections that a stop walks through.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "origin_policy.h"
#include "wirekit/wirekit.h"

namespace wirekit {

class Connection;

class Server {
public:
    Server(const WireServerConfig& config, SessionFactory factory);
    ~Server();

    // Binds, listens and starts the threads; WIREKIT_OK or an error code.
    int Start();
    // Closes every connection and joins the threads; returns when no
    // connection is left.
    void Stop();
    int Port() const { return port_; }

    const WireServerConfig& Config() const { return config_; }
    SessionFactory Factory() const { return factory_; }
    const OriginPolicy& Origins() const { return origins_; }
    void Unregister(Connection* connection);
    // A place among the open WebSocket connections (max_connections);
    // false when all are taken.
    bool TakeOpenSlot();
    void GiveBackOpenSlot();

    // True on the threads of any running server.
    static bool OnServerThread();

private:
    void Accept();
    void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void Run(boost::asio::io_context& io);

    const WireServerConfig config_;
    const SessionFactory factory_;
    OriginPolicy origins_;
    // One I/O context per thread: a connection lives on one of them, so its
    // reads, writes and hooks run on one thread without being handed from
    // thread to thread; connections are dealt out in turn. A slow hook holds
    // the connections of its own thread only. The guards keep each thread
    // running, also without connections, until the stop.
    std::vector<std::unique_ptr<boost::asio::io_context>> ios_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards_;
    std::size_t nextIo_ = 0;  // accept handler only
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;  // pause after a failed accept
    std::vector<std::thread> threads_;
    int port_ = 0;

    // Lock order: mutex_ is taken alone; never while a connection's own lock
    // is held.
    std::mutex mutex_;
    std::condition_variable finished_;  // a connection unregistered
    bool stopping_ = false;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> live_;
    int openSlots_ = 0;  // upgraded connections not yet finished
};

}  // namespace wirekit
