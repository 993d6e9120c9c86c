#include "service_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "service_log.h"
#include "veneer/veneer.h"
#include "websocket_client.h"
#include "wirekit/wirekit_codes.h"

#ifndef WARDEN_VERSION
#define WARDEN_VERSION "0.0.0"
#endif

namespace warden {

namespace {

const char kBannerRule[] = "\n==================================\n";

ServiceSettings g_settings;
std::atomic<bool> g_stopped{false};

// Paths come from the file system and the settings: shown escaped.
std::string PathText(const std::string& path) {
    return LogSafeText(path.data(), path.size(), 1024);
}

// The listen address comes from the settings: cut and escaped the same way.
std::string AddressText(const std::string& address) {
    return LogSafeText(address.data(), address.size(), 64);
}

// Peers are "address:port" texts made by WireKit; cut and escaped all the same.
std::string PeerText(const char* peer) {
    return LogSafeText(peer, peer ? std::strlen(peer) : 0, 64);
}

// Stop signals reach the main thread through a pipe. A handler, not a
// blocked mask: libraries start threads of their own before main (the BLAS
// worker pool), and a signal delivered to one of those with the default
// action would end the process in the middle of a stop.
int g_signalPipe[2] = {-1, -1};
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    const ssize_t n = write(g_signalPipe[1], &byte, 1);  // a full pipe already holds a stop request
    (void)n;
    errno = saved;
}

bool InstallStopHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals)
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// "ws://host:port/", with an IPv6 address in brackets.
std::string ServiceUrl(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return "ws://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// Where the day log goes, for the console: the log's own "log path:" line
// lies inside the folder it names. The logger makes its folder when it opens
// and loses lines it cannot write without a word, so a folder it could not
// make or may not write to is said here, always on standard error.
void SayWhereTheLogGoes(std::FILE* to) {
    const std::string folder = ServiceLogFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "Warden: no log could be opened\n");
    } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
        const std::string why = std::strerror(errno);
        std::fprintf(stderr, "Warden: no log could be opened in %s: %s\n", PathText(folder).c_str(),
                     why.c_str());
    } else {
        std::fprintf(to, "Warden: log: %s/%s_<date>.log\n", PathText(folder).c_str(), kServiceLogName);
        std::fflush(to);
    }
}

// Blocks until a stop signal has come; its number.
int WaitForStopSignal() {
    pollfd p{g_signalPipe[0], POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return 0;
        unsigned char byte = 0;
        if (read(g_signalPipe[0], &byte, 1) == 1) return byte;
    }
}

}  // namespace

const ServiceSettings& HostSettings() {
    return g_settings;
}

CWebSocketSession* CreateSession(const char* peer) {
    SVC_INFO("new client connected:%s\n", PeerText(peer).c_str());
    return new (std::nothrow) WebSocketClient;
}

WireServerConfig ServerConfigOf(const ServiceSettings& settings) {
    WireServerConfig config;
    config.address = settings.address;
    config.port = settings.port;
    config.allowed_origins = SplitOriginList(settings.allowedOrigins);
    // A limit of 0 or below is no limit a client could meet: the service's
    // own default stands, not WireKit's smaller one, so pictures for
    // comparisons still fit.
    const int maxBytes =
        settings.maxMessageBytes > 0 ? settings.maxMessageBytes : ServiceSettings().maxMessageBytes;
    config.max_message_bytes = static_cast<size_t>(maxBytes);
    // Values no server could run with fall back to the service's defaults.
    const ServiceSettings defaults;
    config.max_connections = settings.maxConnections > 0 ? settings.maxConnections : defaults.maxConnections;
    config.write_timeout_ms = settings.writeTimeoutMs > 0 ? settings.writeTimeoutMs : defaults.writeTimeoutMs;
    config.idle_timeout_ms = settings.idleTimeoutMs >= 0 ? settings.idleTimeoutMs : defaults.idleTimeoutMs;
    return config;
}

int StartServer(const ServiceSettings& settings) {
    SetCreateWindowSetting(settings.createWindow);
    const std::string address = AddressText(settings.address);
    const int ret = start_server(ServerConfigOf(settings), CreateSession);
    if (ret == WIREKIT_ERR_ARGUMENT)
        SVC_ERR("the WebSocket server did not start: check [Service] address=%s (an IP address or "
                "a host name that resolves), port=%d and allowedOrigins, ret = %d (%s)\n",
                address.c_str(), settings.port, ret, wirekit_code_text(ret));
    else if (ret != WIREKIT_OK)
        SVC_ERR("the WebSocket server did not start on %s port %d, ret = %d (%s)\n",
                address.c_str(), settings.port, ret, wirekit_code_text(ret));
    else
        SVC_INFO("listening on %s port %d\n", address.c_str(), get_server_port());
    return ret;
}

int OnServiceStart() {
    return StartServer(g_settings);
}

int OnServiceStop() {
    if (g_stopped.exchange(true)) return 0;
    stop_server();
    SVC_INFO("%s", kBannerRule);
    UninitServiceLog();
    return 0;
}

int RunAsServiceOrConsole(int (*start)(), int (*stop)()) {
    if (!InstallStopHandlers()) {
        SVC_ERR("the stop signals cannot be handled: %s\n", std::strerror(errno));
        stop();
        return 1;
    }
    const int started = start();
    if (started != 0) {
        // Why, and where the log is, before the stop closes the log.
        std::string why = LastWireKitError();
        if (why.empty()) why = wirekit_code_text(started);
        const std::string address = AddressText(g_settings.address);
        std::fprintf(stderr, "Warden: the WebSocket server did not start on %s port %d: %s\n",
                     address.c_str(), g_settings.port, why.c_str());
        SayWhereTheLogGoes(stderr);
        stop();
        return 1;
    }
    // The address stays the first line: scripts and tests that start the
    // service read its port from there. Where the log goes comes after it.
    std::printf("Warden: listening on %s (Ctrl+C stops)\n",
                ServiceUrl(g_settings.address, get_server_port()).c_str());
    std::fflush(stdout);
    SayWhereTheLogGoes(stdout);

    const int sig = WaitForStopSignal();
    SVC_INFO("signal %d: stopping\n", sig);
    // Later signals only add bytes to the pipe; the stop runs once.
    stop();
    std::printf("Warden: stopped\n");
    std::fflush(stdout);
    return 0;
}

std::string GetExeFileVersion() {
    return std::string(WARDEN_VERSION) + ".0";
}

int ServiceMain() {
    set_log_callback(OnWireKitLog);
    const std::string workDir = ServiceWorkingDir();
    const std::string configPath = ServiceConfigPath();
    // A missing file is not an error: every key takes its default.
    SettingsIssues issues;
    LoadServiceSettings(configPath, &g_settings, &issues);

    InitServiceLog(configPath, kServiceLogName, &issues);
    // The folder the log really went to: the logPath setting, or the default
    // folder when it is not set.
    SVC_INFO("log path: %s\n", PathText(ServiceLogFolder()).c_str());
    SVC_INFO("%s", kBannerRule);
    SVC_INFO("start path : %s\n", PathText(workDir).c_str());
    SVC_INFO("version : service_v%s-%s\n", GetExeFileVersion().c_str(), Veneer_GetVersion());
    SVC_INFO("config file: %s\n", PathText(configPath).c_str());
    for (const std::string& line : issues.unknown) {
        SVC_LOG(VQLOG_WARN, "%s\n", line.c_str());
        std::fprintf(stderr, "Warden: warning: %s\n", line.c_str());
    }
    if (!issues.refused.empty()) {
        // A value that is not what it says would run the service other than
        // meant (a port of 90 for "90z1", clients cut after 5 ms for "5s"):
        // it does not start at all, and says why where it is looked for.
        for (const std::string& line : issues.refused) {
            SVC_LOG(VQLOG_KEY, "%s: the service does not start\n", line.c_str());
            std::fprintf(stderr, "Warden: %s\n", line.c_str());
        }
        std::fprintf(stderr, "Warden: not started: correct the settings in %s\n",
                     PathText(configPath).c_str());
        SVC_INFO("%s", kBannerRule);
        UninitServiceLog();
        return kExitBadSettings;
    }
    SVC_INFO("service port: %d\n", g_settings.port);
    return RunAsServiceOrConsole(OnServiceStart, OnServiceStop);
}

}  // namespace warden
