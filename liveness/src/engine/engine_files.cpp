/*
 * Writes owner-only log files, folders and PNG images. LogFile keeps one stdio stream behind its
 * own mutex, so Start, Close, IsOpen and WriteLine can be called from several threads.
 * CreateDirRecursive builds folders one component at a time with mode 0700. WritePrivatePng
 * encodes the image in memory and hands the bytes to WritePrivateFile. Every file is opened
 * through OpenPrivate, which retries on EINTR and creates new files with mode 0600, less the
 * umask.
 */
#include "engine/engine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

namespace varnoq_frontend_detect_liveness_module {

namespace fs = std::filesystem;

namespace {

// Opens for writing with truncation or appending, creating the file 0600.
int OpenPrivate(const std::string& path, bool append) {
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Succeeds if the folder already exists or mkdir creates it. A file that is not a folder at that
// path gives false.
bool MakeOneFolder(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Another thread may have made it meanwhile.
    return errno == EEXIST && fs::is_directory(path, ec);
}

}  // namespace

LogFile::~LogFile() { Close(); }

// Closes any earlier stream, empties the file, then reopens it for appending, so every write goes
// to the end. On failure file_ stays null and WriteLine does nothing.
bool LogFile::Start(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    const int emptied = OpenPrivate(path, false);
    if (emptied < 0) return false;
    ::close(emptied);
    const int fd = OpenPrivate(path, true);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    return true;
}

void LogFile::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool LogFile::IsOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

void LogFile::WriteLine(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
    // Flushing after each line puts it in the file at once.
    std::fflush(file_);
}

// Each prefix of the normalised path is made in turn: "logs/a/b" makes logs, then logs/a, then
// logs/a/b. The final check confirms the whole path is a folder.
bool CreateDirRecursive(const std::string& path, bool recursive) {
    if (path.empty()) return false;
    const fs::path target = fs::path(path).lexically_normal();
    if (!recursive) return MakeOneFolder(target);
    fs::path prefix;
    for (const fs::path& part : target) {
        prefix /= part;
        // An empty part, as left by a trailing slash, and the root are skipped.
        if (part.empty() || part == prefix.root_path()) continue;
        if (!MakeOneFolder(prefix)) return false;
    }
    std::error_code ec;
    return fs::is_directory(target, ec);
}

bool WritePrivateFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    const int fd = OpenPrivate(path, false);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A short write loops for the rest. EINTR retries; any other error or a zero-byte write
        // stops the loop and makes the result false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The result of close counts, since close can report an error of its own.
    const bool closed = ::close(fd) == 0;
    return closed && done == bytes.size();
}

bool WritePrivatePng(const std::string& path, const cv::Mat& image) {
    if (image.empty()) return false;
    std::vector<unsigned char> bytes;
    try {
        // imencode can throw for image types PNG cannot hold; that becomes false.
        if (!cv::imencode(".png", image, bytes)) return false;
    } catch (const cv::Exception&) {
        return false;
    }
    return WritePrivateFile(path, bytes);
}

}  // namespace varnoq_frontend_detect_liveness_module
