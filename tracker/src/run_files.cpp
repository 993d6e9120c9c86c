/*
 * Supplies wall and steady millisecond clocks, text stamps for folder names, and POSIX file
 * helpers for logs: single-level owner-only folders, whole-file writes, appends, JPEG writes and a
 * kept-open append log. Every file open goes through openFile, so a created file gets mode 0600
 * and a symbolic link at the path is refused. Writes go through writeAll, which keeps writing
 * until all bytes are out. Failures come back as false and are never raised.
 */
#include "run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace tracer {

// wallMs follows the system clock and can jump when that clock is set; steadyMs only moves
// forward, so it suits durations.
Clock SystemClock() {
    Clock c;
    c.wallMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    c.steadyMs = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
    return c;
}

namespace {

// Division rounding toward negative infinity: floorDiv(-1500, 1000) is -2 where plain division
// gives -1, so times before 1970 fall to the earlier whole second.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::string RunFolderStamp(int64_t utcMs) {
    // The fixed eight-hour shift is applied before gmtime_r, so this stamp does not depend on the
    // machine's time zone, unlike StageFolderStamp's localtime_r.
    const time_t secs = static_cast<time_t>(floorDiv(utcMs, 1000) + 8 * 3600);
    struct tm t {};
    gmtime_r(&secs, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

std::string StageFolderStamp(int64_t utcMs, int resetCount) {
    const time_t secs = static_cast<time_t>(floorDiv(utcMs, 1000));
    struct tm t {};
    localtime_r(&secs, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%d_%02d_%02d_%02d_%02d_%02d_No%04d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, resetCount);
    return text;
}

std::string JoinPath(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) {
    if (path.empty()) return false;
    // A folder that already exists also counts as success, but an existing file of that name gives
    // false.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST && IsFolder(path);
}

namespace {

// Opened for the owner alone; a link planted at the name is not followed.
int openFile(const std::string& path, int how) {
    if (path.empty()) return -1;
    // The 0600 mode applies only when the file is created; an existing file keeps its mode.
    return ::open(path.c_str(), how | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop advances by the count written; a call
        // interrupted by a signal (EINTR) is retried.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    const int fd = openFile(path, O_TRUNC);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, data, size);
    ::close(fd);
    return ok;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    const int fd = openFile(path, O_APPEND);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, text.data(), text.size());
    ::close(fd);
    return ok;
}

bool WriteJpeg(const std::string& path, const cv::Mat& image) {
    if (image.empty() || path.empty()) return false;
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".jpg", image, bytes)) return false;
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool AppendLog::Open(const std::string& path) {
    const int fd = openFile(path, O_APPEND);
    if (fd < 0) return false;
    // On success the FILE owns the descriptor and fclose closes both; on failure the descriptor is
    // closed here. A second Open replaces and closes the earlier file.
    FILE* f = ::fdopen(fd, "a");
    if (f == nullptr) {
        ::close(fd);
        return false;
    }
    file_.reset(f);
    return true;
}

void AppendLog::Write(const std::string& text) {
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_.get());
    // Flushed on every write, so each line reaches the file even if the process stops early.
    std::fflush(file_.get());
}

}  // namespace tracer
