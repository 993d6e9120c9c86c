// Day-file logger: every line is appended to "<dir>/<name>_YYYY-MM-DD.log" by
// opening, writing and closing the file, so day files may be moved or removed
// by others at any time and a new day starts a new file by itself.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>

#include "bedrock/vq_log.h"
#include "bedrock/vq_system.h"
#include "log_clock.h"

namespace {

constexpr size_t kDirSize = 512;
constexpr size_t kNameSize = 256;
constexpr size_t kDayPathSize = 256;
constexpr size_t kLineSize = 4096;
constexpr int64_t kSecondsPerDay = 86400;

// Day files are recognised by this extension list when old ones are removed.
constexpr const char* kDayFileExtensions = "log";

class CLogger {
public:
    std::mutex lock;  // serialises every write and every deletion
    int levelMask = 0;
    char dir[kDirSize] = {};
    char name[kNameSize] = {};
    int keepDays = 0;
    char line[kLineSize] = {};  // the line being built, reused by every write
    // False when dir or name did not fit their fields: nothing is written to
    // (or deleted from) a cut path, which would name another folder or file.
    bool pathsFit = true;
    bool echo = false;  // VQ_DEBUG_OUTPUT=1: every line also goes to stderr
};

void SystemClock(VqLocalTime* now) {
    vqGetCurrentTime(&now->year, &now->month, &now->day, &now->hour, &now->minute, &now->second,
                     &now->millisecond);
}

std::atomic<VqLogClock> g_clock{&SystemClock};

char LevelLetter(int level) {
    switch (level) {
        case VQLOG_KEY: return 'K';
        case VQLOG_ERROR: return 'E';
        case VQLOG_INFO: return 'I';
        case VQLOG_FUNC: return 'F';
        case VQLOG_WARN: return 'W';
        case VQLOG_DEBUG: return 'D';
        case VQLOG_RAW: return 'R';  // never shown: raw lines carry no header
        default: return 0;
    }
}

// The source file as shown in the header: the text behind the last '\'.
const char* ShownSourceName(const char* srcFile) {
    if (srcFile == nullptr) return "";
    const char* cut = std::strrchr(srcFile, '\\');
    return cut ? cut + 1 : srcFile;
}

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Appends one whole line with a single write on an O_APPEND descriptor, so
// other loggers and processes appending to the same day file never split it.
bool AppendToFile(const char* path, const char* data, size_t len) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, len);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Builds header and message into the logger's line buffer and returns the
// line's length. A line that does not fit the buffer is cut to its last byte,
// which becomes a line feed, so the next line still starts on its own line.
size_t FormatLine(CLogger* log, int level, const VqLocalTime& t, const char* srcFile, int srcLine,
                  const char* fmt, va_list args) {
    char* buf = log->line;
    size_t used = 0;
    bool cut = false;
    if (level != VQLOG_RAW) {
        const char letter[2] = {LevelLetter(level), 0};
        int n = std::snprintf(buf, kLineSize, "[%s] [%02d:%02d:%02d:%03d] [%s %04d][%lu]: ", letter,
                              t.hour, t.minute, t.second, t.millisecond, ShownSourceName(srcFile),
                              srcLine, static_cast<unsigned long>(::gettid()));
        if (n < 0) n = 0;
        used = static_cast<size_t>(n);
        if (used > kLineSize - 1) {
            used = kLineSize - 1;
            cut = true;
        }
    }
    buf[used] = 0;
    if (!cut && fmt != nullptr) {
        int n = std::vsnprintf(buf + used, kLineSize - used, fmt, args);
        if (n < 0) {
            buf[used] = 0;  // an unformattable message leaves the header alone
        } else if (static_cast<size_t>(n) > kLineSize - 1 - used) {
            used = kLineSize - 1;
            cut = true;
        } else {
            used += static_cast<size_t>(n);
        }
    }
    if (cut) {
        buf[kLineSize - 2] = '\n';
        buf[kLineSize - 1] = 0;
    }
    return used;
}

int WriteLine(CLogger* log, int level, const char* srcFile, int srcLine, const char* fmt,
              va_list args) {
    std::lock_guard<std::mutex> guard(log->lock);
    if (!(level == VQLOG_KEY || level == VQLOG_RAW || (level & log->levelMask) != 0))
        return VQLOG_OK;

    VqLocalTime now{};
    g_clock.load()(&now);  // one reading for both the day file and the header

    if (LevelLetter(level) == 0) return VQLOG_ERR_LEVEL;

    char path[kDayPathSize];
    int pathLen = std::snprintf(path, sizeof path, "%s/%s_%04d-%02d-%02d.log", log->dir, log->name,
                                now.year, now.month, now.day);
    // A day-file path that does not fit is not opened cut short: that would
    // be another file, perhaps in another folder.
    bool pathOk = log->pathsFit && pathLen >= 0 && static_cast<size_t>(pathLen) < sizeof path;

    size_t len = FormatLine(log, level, now, srcFile, srcLine, fmt, args);

    int result = VQLOG_OK;
    if (!pathOk || !AppendToFile(path, log->line, len)) result = VQLOG_ERR_OPEN;
    if (log->echo) WriteAll(STDERR_FILENO, log->line, len);
    return result;
}

// Extension rule of the old-file clean-up: a null list or "*" matches every
// name; otherwise the extension behind the name's last '.' must begin with one
// of the ';'-separated entries, case ignored ("log" matches log, LOG, log1).
bool ExtensionMatches(const char* fileName, const char* list) {
    if (list == nullptr || std::strcmp(list, "*") == 0) return true;
    const char* dot = std::strrchr(fileName, '.');
    if (dot == nullptr) return false;
    const char* sep = std::strrchr(fileName, '/');
    if (sep == nullptr) sep = std::strrchr(fileName, '\\');
    if (sep != nullptr && dot < sep) return false;
    const char* ext = dot + 1;
    for (const char* entry = list;;) {
        const char* end = std::strchr(entry, ';');
        size_t len = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
        if (strncasecmp(ext, entry, len) == 0) return true;
        if (end == nullptr) return false;
        entry = end + 1;
    }
}

bool OlderThan(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void DeleteOldDayFiles(CLogger* log) {
    std::lock_guard<std::mutex> guard(log->lock);
    if (log->keepDays <= 0 || !log->pathsFit) return;

    // File times and the cut-off are both read on the system's UTC clock.
    struct timespec cutoff {};
    ::clock_gettime(CLOCK_REALTIME, &cutoff);
    cutoff.tv_sec -= static_cast<int64_t>(log->keepDays) * kSecondsPerDay;

    std::string folder(log->dir);
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    DIR* d = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (d == nullptr) return;
    std::string path;
    while (const struct dirent* e = ::readdir(d)) {
        const char* entry = e->d_name;
        if (std::strstr(entry, log->name) == nullptr) continue;
        if (!ExtensionMatches(entry, kDayFileExtensions)) continue;
        path.assign(folder).append("/").append(entry);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0) continue;
        if (!OlderThan(st.st_mtim, cutoff)) continue;
        ::unlink(path.c_str());
    }
    ::closedir(d);
}

// Copies text into a fixed field, cut to fit; false when it was cut.
bool CopyField(char* field, size_t size, const char* text) {
    const size_t len = std::strlen(text);
    const size_t kept = len < size ? len : size - 1;
    std::memcpy(field, text, kept);
    field[kept] = 0;
    return len < size;
}

}  // namespace

void vqLogSetClock(VqLogClock clock) { g_clock.store(clock ? clock : &SystemClock); }

extern "C" {

vqLogHandle vqLogInit(const char* dir, const char* name, int levelMask, int keepDays) {
    if (dir == nullptr || name == nullptr) return nullptr;
    try {
        CLogger* log = new (std::nothrow) CLogger;
        if (log == nullptr) return nullptr;
        bool dirFits = CopyField(log->dir, sizeof log->dir, dir);
        for (char* p = log->dir; *p; ++p)
            if (*p == '\\') *p = '/';
        bool nameFits = CopyField(log->name, sizeof log->name, name);
        log->pathsFit = dirFits && nameFits;
        log->levelMask = levelMask;
        log->keepDays = keepDays;
        const char* echo = std::getenv("VQ_DEBUG_OUTPUT");
        log->echo = echo != nullptr && std::strcmp(echo, "1") == 0;
        if (dirFits) {
            // A folder that cannot be made shows later as failed writes.
            char folder[kDirSize];
            std::memcpy(folder, log->dir, sizeof folder);
            vqCreateFolder(folder);
        }
        return log;
    } catch (...) {
        return nullptr;
    }
}

int vqLogWrite(vqLogHandle h, int level, const char* srcFile, int line, const char* fmt, ...) {
    if (h == nullptr) return VQLOG_ERR_HANDLE;
    va_list args;
    va_start(args, fmt);
    int result;
    try {
        result = WriteLine(static_cast<CLogger*>(h), level, srcFile, line, fmt, args);
    } catch (...) {
        result = VQLOG_ERR_OPEN;
    }
    va_end(args);
    return result;
}

void vqLogUnInit(vqLogHandle h) { delete static_cast<CLogger*>(h); }

void vqLogDeleteOldFiles(vqLogHandle h) {
    if (h == nullptr) return;
    try {
        DeleteOldDayFiles(static_cast<CLogger*>(h));
    } catch (...) {
    }
}

}  // extern "C"
