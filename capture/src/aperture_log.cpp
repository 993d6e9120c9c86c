#include "aperture_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "aperture_config.h"
#include "bedrock/vq_system.h"

namespace aperture {

namespace {

// Writers hold the lock shared, so lines from capture threads never meet a
// handle that SdkLogClose is freeing.
std::shared_mutex g_logLock;
vqLogHandle g_log = nullptr;
// The log folder as last configured; at most 255 characters, like the
// fixed path buffer callers of earlier versions knew.
std::string g_heldLogPath;

constexpr size_t kLogPathMax = 255;
const char kSystemLogPath[] = "/var/log/varnoq";

std::string WorkingDirLogPath() {
    char dir[1024];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) return "log";
    return std::string(dir) + "/log";
}

bool FolderWritable(const std::string& path) {
    std::string buf = path;  // vqCreateFolder rewrites separators in place
    return vqCreateFolder(&buf[0]) && access(path.c_str(), W_OK | X_OK) == 0;
}

// Under g_logLock (shared or exclusive).
std::string LogPathLocked() {
    if (!g_heldLogPath.empty()) return g_heldLogPath;
    if (FolderWritable(kSystemLogPath)) return kSystemLogPath;
    return WorkingDirLogPath();
}

}  // namespace

void SdkLogOpen() {
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) return;
    ApertureSettings s;
    s.logPath = g_heldLogPath;
    LoadSettings(&s);
    if (s.logPath.size() > kLogPathMax) s.logPath.resize(kLogPathMax);
    // Written with '\' as on the system's other platform: the day files and
    // the crash reports both go to the folder it names.
    std::replace(s.logPath.begin(), s.logPath.end(), '\\', '/');
    g_heldLogPath = s.logPath;
    std::string folder = LogPathLocked();
    g_log = vqLogInit(folder.c_str(), "aperture", s.logLevel, s.logKeepDays);
    if (!g_log) return;
    for (const std::string& refused : s.refused)
        vqLogWrite(g_log, VQLOG_ERROR, "aperture_log", __LINE__,
                   "%s [default] %s: the default is kept\n", LogText(s.file).c_str(),
                   refused.c_str());
}

void SdkLogClose() {
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return;
    vqLogUnInit(g_log);
    g_log = nullptr;
}

bool SdkLogIsOpen() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    return g_log != nullptr;
}

void SdkLogDeleteOldFiles() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) vqLogDeleteOldFiles(g_log);
}

std::string SdkLogPath() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    return LogPathLocked();
}

void SdkLogWrite(int level, const char* file, int line, const char* fmt, ...) {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return;
    // The whole message goes to the logger, whose own rule cuts a line that
    // is too long and still ends it, so the next entry starts a line.
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    const int length = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (length < 0) return;
    std::vector<char> big;
    const char* text = small;
    if (static_cast<size_t>(length) >= sizeof small) {
        big.resize(static_cast<size_t>(length) + 1);
        va_start(ap, fmt);
        vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        text = big.data();
    }
    // Line headers name the source file without its extension
    // ("CamClass", "ds_func").
    char source[64];
    const char* dot = file ? std::strrchr(file, '.') : nullptr;
    size_t n = file ? (dot ? static_cast<size_t>(dot - file) : std::strlen(file)) : 0;
    if (n >= sizeof source) n = sizeof source - 1;
    if (n) std::memcpy(source, file, n);
    source[n] = '\0';
    vqLogWrite(g_log, level, source, line, "%s", text);
}

}  // namespace aperture
