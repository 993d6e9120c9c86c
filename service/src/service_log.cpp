#include "service_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "service_config.h"

namespace warden {

const char kServiceLogName[] = "liveness_servcie";

namespace {

// Writers share the lock; opening and closing take it alone, so a session
// thread never writes through a handle that is being freed.
std::shared_mutex g_logLock;
vqLogHandle g_log = nullptr;
std::string g_folder;

// WireKit's last error line, kept for the console when the server does not
// start (the log may not be open, or not where the user looks).
std::mutex g_wireErrorLock;
std::string g_wireError;

constexpr size_t kLineMax = 4096;  // what the logger keeps of one line

}  // namespace

void InitServiceLog(const std::string& configPath, const char* name) {
    ServiceLogSettings s;
    LoadServiceLogSettings(configPath, &s);
    const std::string folder = s.logPath.empty() ? DefaultLogFolder() : s.logPath;
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) {
        vqLogUnInit(g_log);
        g_log = nullptr;
    }
    g_log = vqLogInit(folder.c_str(), name, s.logLevel, s.logKeepDays);
    g_folder = g_log ? folder : std::string();
}

void UninitServiceLog() {
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) {
        vqLogUnInit(g_log);
        g_log = nullptr;
    }
    g_folder.clear();
}

bool ServiceLogOpen() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    return g_log != nullptr;
}

std::string ServiceLogFolder() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    return g_folder;
}

void ServiceLogWrite(int level, const char* file, int line, const char* fmt, ...) {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return;
    char text[kLineMax];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    vqLogWrite(g_log, level, file, line, "%s", text);
}

void OnWireKitLog(int level, const char* file, const char* function, int line,
                  const char* message) {
    if (level == VQLOG_ERROR) {
        std::lock_guard<std::mutex> guard(g_wireErrorLock);
        g_wireError = message ? message : "";
    }
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return;
    vqLogWrite(g_log, level, file ? file : "", line, "%s:%s\n", function ? function : "",
               message ? message : "");
}

std::string LastWireKitError() {
    std::lock_guard<std::mutex> guard(g_wireErrorLock);
    return g_wireError;
}

std::string LogSafeText(const char* text, size_t length, size_t cap) {
    std::string out;
    if (!text) return out;
    const size_t shown = length < cap ? length : cap;
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c > 0x7e) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    if (shown < length) out += "...(" + std::to_string(length) + " bytes)";
    return out;
}

}  // namespace warden
