// Working directory, folder creation, local time and ASCII comparison.

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bedrock/vq_system.h"

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One component of a folder path: exists as a folder, or is created now. A
// folder made by another thread between the check and mkdir still counts.
bool ensureFolder(const std::string& path) {
    if (isFolder(path)) return true;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    return errno == EEXIST && isFolder(path);
}

// Folder of the file that holds this library's code. Libraries found through
// a relative search path report a relative name; it is made absolute against
// the current directory as it was when the library was loaded (see
// loadedFolder), so a later change of directory does not move it.
std::string findLibraryFolder() {
    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    if (::dladdr(reinterpret_cast<void*>(&vqGetWorkingDir), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return std::string();
    }
    std::string file(info.dli_fname);
    if (file[0] != '/') {
        char* resolved = ::realpath(file.c_str(), nullptr);
        if (resolved == nullptr) return std::string();
        file = resolved;
        ::free(resolved);
    }
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::string();
    // A library in the root folder keeps the root itself.
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

// Resolved once, while the library loads, and kept: a relative name read
// after the caller has changed its directory would name another folder.
// Never destroyed: other libraries may ask from their exit handlers.
const std::string& loadedFolder() {
    static const std::string* folder = new std::string(findLibraryFolder());
    return *folder;
}

__attribute__((constructor)) void resolveFolderAtLoad() { loadedFolder(); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" {

BEDROCK_API bool vqGetWorkingDir(char* out, int size, char sep) {
    try {
        if (out == nullptr || size <= 0) return false;
        std::string dir = loadedFolder();
        if (dir.empty()) return false;
        if (sep != '/') std::replace(dir.begin(), dir.end(), '/', '\\');
        // The folder and its terminator must fit in size - 1 bytes.
        if (dir.size() + 1 > static_cast<size_t>(size) - 1) return false;
        std::memcpy(out, dir.c_str(), dir.size() + 1);
        return true;
    } catch (...) {
        return false;
    }
}

BEDROCK_API bool vqCreateFolder(char* path) {
    try {
        if (path == nullptr || path[0] == '\0') return false;
        for (char* p = path; *p != '\0'; ++p) {
            if (*p == '\\') *p = '/';
        }
        const std::string full(path);
        // Every parent in order, then the whole path; a leading '/' and
        // doubled separators name no component of their own.
        for (size_t pos = full.find('/', 1); pos != std::string::npos; pos = full.find('/', pos + 1)) {
            if (full[pos - 1] == '/') continue;
            if (!ensureFolder(full.substr(0, pos))) return false;
        }
        return ensureFolder(full);
    } catch (...) {
        return false;
    }
}

BEDROCK_API void vqGetCurrentTime(int* year, int* month, int* day, int* hour, int* minute,
                                  int* second, int* millisecond) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    std::memset(&local, 0, sizeof(local));
    ::localtime_r(&now.tv_sec, &local);
    if (year) *year = local.tm_year + 1900;
    if (month) *month = local.tm_mon + 1;
    if (day) *day = local.tm_mday;
    if (hour) *hour = local.tm_hour;
    if (minute) *minute = local.tm_min;
    if (second) *second = local.tm_sec;
    if (millisecond) *millisecond = static_cast<int>(now.tv_nsec / 1000000);
}

BEDROCK_API bool vqStrSameNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
    }
    return *a == *b;
}

}  // extern "C"
