/*
 * Implements the helpers declared beside it as free functions that share no state. Code-page
 * conversions hand off to Bedrock's conversion calls. Path edits work in place on buffers the
 * caller owns. Folder creation walks the path one '/' at a time and checks each prefix, through a
 * local mkdir wrapper that also accepts a folder that already exists.
 */
#include "text_util.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "aperture/aperture.h"
#include "bedrock/vq_system.h"

namespace vigil {

bool WideToAnsi(const wchar_t* src, char* dst, int dstSize) {
    if (src == nullptr || dst == nullptr || dstSize <= 0) return false;
    // The first call, with no buffer, gives the length that is compared with dstSize; the second
    // call writes first, so dst is filled before the result is decided.
    const int needed = vqStrToAscii(src, nullptr, 0);
    vqStrToAscii(src, dst, dstSize);
    return needed > 0 && needed <= dstSize;
}

void AnsiToUtf8(const std::string& in, std::string& out) {
    out = vq_ansi_to_utf8(in);
}

void Utf8ToAnsi(const std::string& in, std::string& out) {
    out = vq_utf8_to_ansi(in);
}

std::string& ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // Searching on after each replacement, not from the start again: a
    // replacement that holds the searched text would otherwise never end.
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // For example, text "aa" with from "a" and to "aa": pos goes 0, then 2, then 4, and the
        // text ends as "aaaa" after exactly two replacements.
        pos += to.size();
    }
    return text;
}

void ToLowerInPlace(char* text) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
}

void CopyDevicePathId(const char* id, char* out) {
    if (id == nullptr || out == nullptr) return;
    // Each input byte gives one output byte, so "a#b" becomes "a\b" with the same length.
    for (; *id != '\0'; ++id, ++out) *out = (*id == '#') ? '\\' : *id;
    *out = '\0';
}

void StripFileName(char* path) {
    if (path == nullptr) return;
    const size_t len = std::strlen(path);
    // The test i-- > 1 runs before the decrement, so i goes from len-1 down to 1 and never reaches
    // index 0: "/a/b" becomes "/a", while "/a" has no '/' past index 0 and stays whole.
    for (size_t i = len; i-- > 1;) {
        if (path[i] == '/') {
            path[i] = '\0';
            return;
        }
    }
}

bool FileExists(const char* path) {
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    return path != nullptr && ::stat(path, &st) == 0;
}

namespace {

bool makeFolder(const std::string& path, mode_t mode) {
    // The process umask is still applied to mode by mkdir.
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Another thread may have made it between the check and mkdir.
    struct stat st;
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CreateDirectories(const char* path, mode_t mode) {
    if (path == nullptr || path[0] == '\0') return false;
    if (FileExists(path)) return true;
    const std::string full(path);
    const std::string::size_type first = full.find('/');
    // A path without any '/' is one relative folder, made directly with no parent walk.
    if (first == std::string::npos) return makeFolder(full, mode);
    // The root of the path (the text up to the first '/') is never created.
    if (!FileExists(full.substr(0, first + 1).c_str())) return false;
    // Each later '/' ends a parent prefix: for "/data/x/y", first is 0, and the prefixes are
    // "/data" and then "/data/x"; a trailing '/' would make the whole path one of them.
    for (std::string::size_type pos = full.find('/', first + 1); pos != std::string::npos;
         pos = full.find('/', pos + 1)) {
        const std::string prefix = full.substr(0, pos);
        if (!FileExists(prefix.c_str()) && !makeFolder(prefix, mode)) return false;
    }
    // The last component has no '/' after it, so the loop never made it; it is made here.
    return FileExists(path) || makeFolder(full, mode);
}

void SleepMs(int ms) {
    // Zero or negative waits return at once without sleeping.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void GetLocalTimeParts(int* year, int* month, int* day, int* hour, int* minute, int* second,
                       int* millisecond) {
    vqGetCurrentTime(year, month, day, hour, minute, second, millisecond);
}

const char* CaptureFormatName(int format) {
    switch (format) {
    case APERTURE_FMT_MJPG: return "MJPG";
    case APERTURE_FMT_YUY2: return "YUY2";
    case APERTURE_FMT_RGB24: return "RGB24";
    case APERTURE_FMT_ANY: return "ANY";
    case APERTURE_FMT_Y8: return "Y8";
    default: return "Unknown";
    }
}

}  // namespace vigil
