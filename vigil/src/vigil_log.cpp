#include "vigil_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "bedrock/config_ini.h"
#include "bedrock/vq_system.h"

namespace {

// Without a logPath the log goes to the system's log folder when it can be
// written, else to "log" beside the libraries.
const char kSystemLogFolder[] = "/var/log/varnoq";
const int kDefaultLevelMask = 15;
const int kDefaultKeepDays = 5;

// Writers share the lock; reopening and closing take it alone, so no line is
// ever written through a handle that is being closed.
std::shared_mutex g_logLock;
vqLogHandle g_log = nullptr;
std::string g_logFolder;

std::string DefaultLogFolder() {
    std::string probe = kSystemLogFolder;  // vqCreateFolder rewrites its argument
    if (vqCreateFolder(&probe[0]) && access(kSystemLogFolder, W_OK | X_OK) == 0) {
        return kSystemLogFolder;
    }
    const std::string dir = VigilWorkDir();
    return dir.empty() ? std::string("log") : dir + "/log";
}

}  // namespace

std::string VigilWorkDir() {
    char dir[1024] = {0};
    if (!vqGetWorkingDir(dir, sizeof(dir), '/')) return std::string();
    return dir;
}

std::string VigilConfigFilePath() {
    const char* env = std::getenv("VIGIL_CONFIG_FILE");
    if (env && env[0]) return env;
    return VigilWorkDir() + "/vigil_config.ini";
}

namespace {

// A log key's whole number inside lo..hi into *out; otherwise *out keeps
// its default and refused gets a line for the log, which is not open yet.
void ReadLogNumber(CConfigIni& ini, const char* key, long long lo, long long hi, int* out,
                   std::vector<std::string>* refused) {
    long long value = 0;
    std::string why;
    const int read = ini.ReadCheckedInt("default", key, lo, hi, &value, &why);
    if (read > 0) {
        *out = static_cast<int>(value);  // inside lo..hi, which lie within int
    } else if (read < 0) {
        refused->push_back(std::string(key) + "=" +
                           VigilLogText(ini.ReadValueString("default", key, ""), 64) + " " + why);
    }
}

}  // namespace

void VigilLogSetup() {
    int levelMask = kDefaultLevelMask;
    int keepDays = kDefaultKeepDays;
    std::string folder;
    std::vector<std::string> refused;
    // The refusals name the file they come from, whichever it is.
    const std::string configFile = VigilConfigFilePath();
    {
        CConfigIni ini;
        if (ini.ReadConfigFile(configFile.c_str()) == 0) {
            // The bits of the log levels (128: lines without a header); a
            // keep-days of 0 or less keeps every day file.
            ReadLogNumber(ini, "LogLevel", 0, 255, &levelMask, &refused);
            ReadLogNumber(ini, "LogKeepDays", std::numeric_limits<int>::min(),
                          std::numeric_limits<int>::max(), &keepDays, &refused);
            folder = ini.ReadValueString("default", "logPath", "");
        }
    }
    if (folder.empty()) folder = DefaultLogFolder();
    // Written with '\' as on the system's other platform: the day files and
    // the crash reports both go to the folder it names.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // The folder text is held in 255 bytes by the system's other parts.
    if (folder.size() > 254) folder.resize(254);

    std::unique_lock<std::shared_mutex> lock(g_logLock);
    g_logFolder = folder;
    if (g_log) {
        vqLogUnInit(g_log);
        g_log = nullptr;
    }
    g_log = vqLogInit(folder.c_str(), "vqldlens", levelMask, keepDays);
    if (!g_log) return;
    for (const std::string& line : refused)
        vqLogWrite(g_log, VQLOG_ERROR, __FILE_NAME__, __LINE__,
                   "%s [default] %s: the default is kept\n", VigilLogText(configFile).c_str(),
                   line.c_str());
}

void VigilLogClose() {
    std::unique_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) {
        vqLogUnInit(g_log);
        g_log = nullptr;
    }
}

void VigilLogDeleteOldFiles() {
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (g_log) vqLogDeleteOldFiles(g_log);
}

std::string VigilLogFolder() {
    {
        std::shared_lock<std::shared_mutex> lock(g_logLock);
        if (!g_logFolder.empty()) return g_logFolder;
    }
    return DefaultLogFolder();
}

int VigilLogWrite(int level, const char* srcFile, int line, const char* fmt, ...) {
    char small[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof(small), fmt, ap);
    va_end(ap);
    if (n < 0) return VQLOG_ERR_LEVEL;
    const char* text = small;
    std::vector<char> big;
    if (n >= static_cast<int>(sizeof(small))) {
        big.resize(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        va_end(ap);
        text = big.data();
    }
    std::shared_lock<std::shared_mutex> lock(g_logLock);
    if (!g_log) return VQLOG_ERR_HANDLE;
    return vqLogWrite(g_log, level, srcFile, line, "%s", text);
}
