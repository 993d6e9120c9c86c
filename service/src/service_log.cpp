#include "service_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "bedrock/vq_log_safe.h"
#include "bedrock/vq_system.h"
#include "service_config.h"

namespace warden {

const char kServiceLogName[] = "liveness_servcie";

namespace {

// Writers share the lock; opening and closing take it alone, so a session
// thread never writes through a handle that is being freed.
std::shared_mutex g_logLock;
vqLogHandle g_log = nullptr;
std::string g_folder;
std::string g_name;

// WireKit's last error line, kept for the console when the server does not
// start (the log may not be open, or not where the user looks).
std::mutex g_wireErrorLock;
std::string g_wireError;

constexpr size_t kLineMax = 4096;    // what the logger keeps of one line
constexpr size_t kHeaderBytes = 64;  // about what the logger puts before a message

// How much of today's file is written, so the day file stays under its cap.
// One line says when the cap is reached; later lines of that day are
// dropped. Lock order: g_logLock, then m.
struct DayBudget {
    std::mutex m;
    uint64_t cap = 0;
    int levelMask = 0;  // lines the logger leaves out cost nothing
    int year = 0, month = 0, day = 0;
    uint64_t used = 0;
    bool full = false;
};
DayBudget g_budget;

// With g_logLock held: whether a line of messageBytes may be written.
bool TakeBudget(int level, size_t messageBytes) {
    if (level != VQLOG_KEY && level != VQLOG_RAW && (level & g_budget.levelMask) == 0) return true;
    int year = 0, month = 0, day = 0;
    vqGetCurrentTime(&year, &month, &day, nullptr, nullptr, nullptr, nullptr);
    bool announce = false;
    {
        std::lock_guard<std::mutex> lock(g_budget.m);
        if (year != g_budget.year || month != g_budget.month || day != g_budget.day) {
            // A new day, or the first line since the log was opened: the day
            // file may already hold lines of an earlier run.
            g_budget.year = year;
            g_budget.month = month;
            g_budget.day = day;
            g_budget.full = false;
            char path[64];
            std::snprintf(path, sizeof path, "_%04d-%02d-%02d.log", year, month, day);
            struct stat st;
            const std::string file = g_folder + "/" + g_name + path;
            g_budget.used = ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        }
        if (g_budget.full) return false;
        g_budget.used += messageBytes + kHeaderBytes;
        if (g_budget.used <= g_budget.cap) return true;
        g_budget.full = true;
        announce = true;
    }
    if (announce) {
        vqLogWrite(g_log, VQLOG_KEY, __FILE_NAME__, __LINE__,
                   "the log file of today reached its limit of %llu MB (LogDayMaxMB): later lines of "
                   "the day are dropped\n",
                   static_cast<unsigned long long>(g_budget.cap >> 20));
    }
    return false;
}

}  // namespace

void InitServiceLog(const std::string& configPath, const char* name, SettingsIssues* issues) {
    ServiceLogSettings s;
    LoadServiceLogSettings(configPath, &s, issues);
    const std::string folder = s.logPath.empty() ? DefaultLogFolder() : s.logPath;
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) {
        vqLogUnInit(g_log);
        g_log = nullptr;
    }
    g_log = vqLogInit(folder.c_str(), name, s.logLevel, s.logKeepDays);
    g_folder = g_log ? folder : std::string();
    std::replace(g_folder.begin(), g_folder.end(), '\\', '/');
    g_name = name ? name : "";
    std::lock_guard<std::mutex> budget(g_budget.m);
    const int mb = s.logDayMaxMB > 0 ? s.logDayMaxMB : ServiceLogSettings().logDayMaxMB;
    g_budget.cap = static_cast<uint64_t>(mb) << 20;
    g_budget.levelMask = s.logLevel;
    g_budget.year = g_budget.month = g_budget.day = 0;  // counted afresh at the first line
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
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0 || !TakeBudget(level, static_cast<size_t>(n))) return;
    // Every record ends its line, whether or not its format did (or lost its
    // line end to the length cut): the next record starts a line of its own.
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    const bool ended = length > 0 && text[length - 1] == '\n';
    vqLogWrite(g_log, level, file, line, ended ? "%s" : "%s\n", text);
}

void OnWireKitLog(int level, const char* file, const char* function, int line,
                  const char* message) {
    if (level == VQLOG_ERROR) {
        std::lock_guard<std::mutex> guard(g_wireErrorLock);
        g_wireError = message ? message : "";
    }
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return;
    const size_t bytes = (function ? std::strlen(function) : 0) + (message ? std::strlen(message) : 0) + 2;
    if (!TakeBudget(level, bytes)) return;
    vqLogWrite(g_log, level, file ? file : "", line, "%s:%s\n", function ? function : "",
               message ? message : "");
}

std::string LastWireKitError() {
    std::lock_guard<std::mutex> guard(g_wireErrorLock);
    return g_wireError;
}

std::string LogSafeText(const char* text, size_t length, size_t cap) {
    return vqLogSafeText(text, length, cap);
}

}  // namespace warden
