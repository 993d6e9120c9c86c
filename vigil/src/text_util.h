#pragma once
// Text, time and folder helpers of the camera objects: code-page conversions,
// in-place text edits, a millisecond stopwatch, sleeping and folder creation.
// Texts of the system are in the ANSI code page (GBK); conversions go through
// Bedrock's iconv layer.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vigil {

// Wide text to the ANSI code page into dst (dstSize bytes, terminator
// included). Returns false, with dst holding the part that fits, when the
// whole text does not fit or an argument is unusable.
bool WideToAnsi(const wchar_t* src, char* dst, int dstSize);

// ANSI code page <-> UTF-8. Bytes that do not convert are dropped.
void AnsiToUtf8(const std::string& in, std::string& out);
void Utf8ToAnsi(const std::string& in, std::string& out);

// Replaces every occurrence of `from` in text by `to`, left to right; text
// that a replacement brought in is not searched again, so a `to` holding
// `from` ends. An empty `from` leaves the text as it is. Returns text.
std::string& ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// Lower-cases ASCII letters in place (the C runtime's rules; other bytes,
// such as GBK, are kept).
void ToLowerInPlace(char* text);

// Copies a device identifier into out, turning every '#' into '\' (device
// paths carry '#' where the device interface names have '\'). out must hold
// strlen(id) + 1 bytes.
void CopyDevicePathId(const char* id, char* out);

// Cuts the path at its last '/' (searching down to the second character);
// a path whose only '/' is its first character is left whole.
void StripFileName(char* path);

// True when the path exists (file or folder).
bool FileExists(const char* path);

// Creates a folder and its missing parents. Nothing happens when the path
// exists; when the part up to and including the first '/' does not exist,
// nothing is created. New folders get `mode` (owner only by default: they
// hold face images). True when the path exists afterwards.
bool CreateDirectories(const char* path, mode_t mode = 0700);

// Name of a capture format (APERTURE_FMT_*) for the log, "Unknown" for
// another value.
const char* CaptureFormatName(int format);

void SleepMs(int ms);

// Local time, each part optional.
void GetLocalTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second,
                       int* millisecond);

// Milliseconds since construction or the last Restart, on the steady clock.
class Stopwatch {
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    void Restart() { m_start = std::chrono::steady_clock::now(); }
    int ElapsedMs() const {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - m_start)
                                    .count());
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace vigil
