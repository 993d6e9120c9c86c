/*
 * Loads the detector and anti-hack shared libraries from a folder and binds their entry points by
 * name into tables of function pointers. ModuleLibrary owns one dlopen handle. BindTracer and
 * BindStillward open the library, bind each entry into a local table, and copy that table to the
 * caller's only when every name is found; otherwise they close the library.
 */
#include "modules.h"

#include <dlfcn.h>

#include "vigil/vigil.h"
#include "vigil_log.h"

namespace vigil {
namespace action {

const char kTracerLibrary[] = "libTracer.so";
const char kStillwardLibrary[] = "libStillward.so";

bool ModuleLibrary::Open(const std::string& path, std::string* why) {
    // Reopening releases any earlier handle first.
    Close();
    // Clears any stale error so that the dlerror below describes this dlopen.
    dlerror();
    // RTLD_NOW resolves all symbols at load, so a missing dependency fails here; RTLD_LOCAL keeps
    // this library's symbols from resolving those of others.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr && why != nullptr) {
        const char* e = dlerror();
        *why = e ? e : "unknown error";
    }
    return m_handle != nullptr;
}

void ModuleLibrary::Close() {
    if (m_handle != nullptr) dlclose(m_handle);
    m_handle = nullptr;
}

void* ModuleLibrary::Symbol(const char* name) const {
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

namespace {

// Binds one entry; false after logging the missing name.
template <class Fn>
bool BindOne(const ModuleLibrary& lib, const char* name, Fn& out) {
    // The cast turns dlsym's void* into the table's function-pointer type.
    out = reinterpret_cast<Fn>(lib.Symbol(name));
    if (out == nullptr) {
        VLOG_ERR("Module load function %s  error\n", name);
        return false;
    }
    return true;
}

// Loads folder/file; false after logging errorLine and the loader's reason.
bool OpenModule(const std::string& folder, const char* file, const char* errorLine,
                ModuleLibrary& lib) {
    const std::string path = folder + "/" + file;
    std::string why;
    if (lib.Open(path, &why)) return true;
    VLOG_ERR("%s", errorLine);
    VLOG_ERR("%s: %s\n", VigilLogText(path).c_str(), VigilLogText(why).c_str());
    return false;
}

}  // namespace

int BindTracer(const std::string& folder, ModuleLibrary& lib, TracerApi& api) {
    if (!OpenModule(folder, kTracerLibrary, "Detector Module load error\n", lib)) {
        return VIGIL_ERR_DETECTOR;
    }
    TracerApi bound;
    // && stops at the first missing name, so only that name is logged.
    const bool ok = BindOne(lib, "vqCreateDetector", bound.createDetector) &&
                    BindOne(lib, "vqReleaseDetector", bound.releaseDetector) &&
                    BindOne(lib, "vqGetParam", bound.getParam) &&
                    BindOne(lib, "vqSetParam", bound.setParam) &&
                    BindOne(lib, "vqFaceDetectTrack", bound.faceDetectTrack) &&
                    BindOne(lib, "resetLivenessTarget", bound.resetLivenessTarget) &&
                    BindOne(lib, "vqGetLivingImageSample", bound.getLivingImageSample) &&
                    BindOne(lib, "vqGetVersionInfo", bound.getVersionInfo);
    if (!ok) {
        // Closing on failure leaves the caller's lib unloaded and its api untouched.
        lib.Close();
        return VIGIL_ERR_DETECTOR;
    }
    // api changes only after every entry has bound.
    api = bound;
    return VIGIL_OK;
}

int BindStillward(const std::string& folder, ModuleLibrary& lib, StillwardApi& api) {
    if (!OpenModule(folder, kStillwardLibrary, "anti-hack Module load error\n", lib)) {
        return VIGIL_ERR_DETECTOR;
    }
    StillwardApi bound;
    // As with the tracer, the first missing entry stops the binding.
    const bool ok = BindOne(lib, "Stillward_InitThreads", bound.initThreads) &&
                    BindOne(lib, "Stillward_DetectLiveness4Img", bound.detectLiveness4Img) &&
                    BindOne(lib, "Stillward_FreeThreads", bound.freeThreads) &&
                    BindOne(lib, "Stillward_GetVersion", bound.getVersion);
    if (!ok) {
        lib.Close();
        return VIGIL_ERR_DETECTOR;
    }
    // The caller's table is replaced only when all four entries are found.
    api = bound;
    return VIGIL_OK;
}

}  // namespace action
}  // namespace vigil
