#pragma once

// Clocks, folders and files of a tracker's logs. Folders are made one level
// at a time and only for the owner (0700); files are the owner's alone
// (0600). Anything that cannot be made or written is skipped: logging never
// fails a call.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace tracer {

struct Clock {
    std::function<int64_t()> wallMs;    // milliseconds since 1970-01-01 UTC
    std::function<int64_t()> steadyMs;  // "clock ticks" of the logs: a steady clock in ms
};
Clock SystemClock();

// "%4d%02d%02d%02d%02d%02d" of the time eight hours ahead of UTC, the name
// of a run folder.
std::string RunFolderStamp(int64_t utcMs);
// "%d_%02d_%02d_%02d_%02d_%02d_No%04d" of the local time and the attempt.
std::string StageFolderStamp(int64_t utcMs, int resetCount);

std::string JoinPath(const std::string& folder, const std::string& name);
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
// One level; true when the folder exists afterwards.
bool MakeFolder(const std::string& path);
// Creates or replaces the file.
bool WriteWholeFile(const std::string& path, const void* data, size_t size);
bool AppendToFile(const std::string& path, const std::string& text);
// JPEG with the encoder's default quality.
bool WriteJpeg(const std::string& path, const cv::Mat& image);

// A file kept open for appending.
class AppendLog {
public:
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    void Write(const std::string& text);
    void Line(const std::string& text) { Write(text + "\n"); }

private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file_;
};

}  // namespace tracer
