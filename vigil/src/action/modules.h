#pragma once
// The libraries the action camera loads at run time: the detect-and-track
// front (libTracer.so) and the single-image liveness library
// (libStillward.so). Each is loaded by absolute path from the camera's
// library folder with RTLD_NOW | RTLD_LOCAL and its entries are looked up on
// that handle only: the liveness module linked into this process exports
// three functions under the same names as the front, so a global lookup
// could bind the wrong ones.

#include <string>

#include "tracer/Tracer.h"

namespace vigil {
namespace action {

// One dlopen handle, closed by its destructor or Close().
class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary() { Close(); }
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // False (with dlerror's text in *why) when the file cannot be loaded.
    bool Open(const std::string& path, std::string* why);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // The entry of that name in this library, or null.
    void* Symbol(const char* name) const;

private:
    void* m_handle = nullptr;
};

// The eight entries of the front, bound in this order.
struct TracerApi {
    decltype(&::vqCreateDetector) createDetector = nullptr;
    decltype(&::vqReleaseDetector) releaseDetector = nullptr;
    decltype(&::vqGetParam) getParam = nullptr;
    decltype(&::vqSetParam) setParam = nullptr;
    decltype(&::vqFaceDetectTrack) faceDetectTrack = nullptr;
    decltype(&::resetLivenessTarget) resetLivenessTarget = nullptr;
    decltype(&::vqGetLivingImageSample) getLivingImageSample = nullptr;
    decltype(&::vqGetVersionInfo) getVersionInfo = nullptr;
};

// The single-image liveness library's four entries.
typedef int (*StillwardInitThreadsFn)(int threads, const char* modelFolder, int option,
                                      int device, void** handle);
typedef int (*StillwardDetectFn)(void* handle, const char* base64Jpeg, const char* logName,
                                 int flags, int* type);
typedef int (*StillwardFreeThreadsFn)(void** handle);
typedef const char* (*StillwardVersionFn)();

struct StillwardApi {
    StillwardInitThreadsFn initThreads = nullptr;
    StillwardDetectFn detectLiveness4Img = nullptr;
    StillwardFreeThreadsFn freeThreads = nullptr;
    StillwardVersionFn getVersion = nullptr;
};

// File names of the two libraries in the library folder.
extern const char kTracerLibrary[];
extern const char kStillwardLibrary[];

// Loads folder + "/" + kTracerLibrary into lib and binds every entry into
// api. 0, or VIGIL_ERR_DETECTOR with the error logged (lib closed) when the
// library or an entry is missing.
int BindTracer(const std::string& folder, ModuleLibrary& lib, TracerApi& api);
int BindStillward(const std::string& folder, ModuleLibrary& lib, StillwardApi& api);

}  // namespace action
}  // namespace vigil
