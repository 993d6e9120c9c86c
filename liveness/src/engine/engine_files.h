#pragma once
// The engine's files: its three text logs and the frames it saves. They may
// hold face images and measurements, so folders are made for the owner only
// (0700) and files readable by the owner only (0600).

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace varnoq_frontend_detect_liveness_module {

// One text log. Lines come whole from several threads; each is written under
// the file's lock. Writing to a closed log does nothing.
class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Empties the file (creating it 0600) and keeps it open for appending.
    bool Start(const std::string& path);
    void Close();
    bool IsOpen() const;
    // Appends text and an end of line.
    void WriteLine(const std::string& text);

    // A line built with <<, written when the builder goes out of scope.
    class Line {
    public:
        explicit Line(LogFile* file) : file_(file) {}
        Line(Line&& other) noexcept : file_(other.file_), text_(std::move(other.text_)) { other.file_ = nullptr; }
        ~Line() {
            if (file_) file_->WriteLine(text_.str());
        }
        template <typename T>
        Line& operator<<(const T& value) {
            if (file_) text_ << value;
            return *this;
        }

    private:
        LogFile* file_;
        std::ostringstream text_;
    };
    // A builder that writes nothing when the log is closed.
    Line line() { return Line(IsOpen() ? this : nullptr); }

private:
    mutable std::mutex lock_;
    FILE* file_ = nullptr;
};

// Creates the folder. recursive: every missing folder of the path in turn
// (true when the folder exists afterwards); otherwise only the last one
// (true when it exists afterwards, so its parent must exist). Folders made
// here are 0700; folders that exist keep their modes.
bool CreateDirRecursive(const std::string& path, bool recursive);

// Writes bytes to a new or truncated file readable by the owner only.
bool WritePrivateFile(const std::string& path, const std::vector<unsigned char>& bytes);
// Encodes the image as PNG into such a file; false when it is empty or
// cannot be encoded or written.
bool WritePrivatePng(const std::string& path, const cv::Mat& image);

}  // namespace varnoq_frontend_detect_liveness_module
