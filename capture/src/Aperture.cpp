// The exported Aperture_ functions: library lifecycle, version text, and the
// handle checks in front of the manager and the camera objects.

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <memory>
#include <new>

#include "CamClass.h"
#include "CamManager.h"
#include "aperture/aperture.h"
#include "aperture_log.h"
#include "bedrock/vq_handle_table.h"

#ifndef APERTURE_VERSION_MAJOR
// Each version part falls back to 0 when the build does not define it, so VersionText always has
// four numbers to print.
#define APERTURE_VERSION_MAJOR 0
#endif
#ifndef APERTURE_VERSION_MINOR
#define APERTURE_VERSION_MINOR 0
#endif
#ifndef APERTURE_VERSION_PATCH
#define APERTURE_VERSION_PATCH 0
#endif
#ifndef APERTURE_VERSION_TWEAK
#define APERTURE_VERSION_TWEAK 0
#endif

using aperture::CamManager;
using aperture::CCamera;

namespace {

// Serialises Aperture_Init and Aperture_UnInit, so the manager's initCount and the opening and
// closing of the log are changed by one thread at a time.
std::mutex g_initLock;

// Handles given out by Aperture_Open and not yet closed: a stale or foreign
// handle is refused with 10 instead of being followed, and a call in flight
// keeps its camera alive while another thread closes it. Never destroyed: a
// camera left open at exit is not closed from a static destructor.
CVQHandleTable<CCamera>& Handles() {
    static CVQHandleTable<CCamera>* table = new CVQHandleTable<CCamera>();
    return *table;
}

// Filled once by VersionText and only read after that; snprintf cuts off anything longer than the
// 256 bytes.
char g_version[256];
std::once_flag g_versionOnce;

const char* VersionText() {
    // call_once lets the first caller on any thread build the text while concurrent callers wait,
    // so every returned pointer sees the finished string. The date and time are the compiler's
    // __DATE__ and __TIME__, joined to the numbers by underscores.
    std::call_once(g_versionOnce, [] {
        std::snprintf(g_version, sizeof g_version, "%d.%d.%d.%d_%s_%s", APERTURE_VERSION_MAJOR,
                      APERTURE_VERSION_MINOR, APERTURE_VERSION_PATCH, APERTURE_VERSION_TWEAK,
                      __DATE__, __TIME__);
    });
    return g_version;
}

// Runs the body of an export; an exception becomes a result code here and
// never reaches a C caller.
template <typename Fn>
int Guarded(const char* name, Fn&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        AP_LOG(VQLOG_ERROR, "%s error: no memory\n", name);
        return APERTURE_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        AP_LOG(VQLOG_ERROR, "%s error: %s\n", name, aperture::LogText(e.what()).c_str());
        return APERTURE_ERR_PARAM;
    } catch (...) {
        AP_LOG(VQLOG_ERROR, "%s error: unknown exception\n", name);
        return APERTURE_ERR_PARAM;
    }
}

// The camera of a handle, or the handle's result code.
template <typename Fn>
int WithCamera(const char* name, ApertureCamHandle h, Fn&& body) {
    return Guarded(name, [&]() -> int {
        CVQHandleTable<CCamera>::Hold cam = Handles().Acquire(h);
        // Every pointer check inside body runs after this lookup, so an unknown handle is reported
        // as APERTURE_ERR_HANDLE even when the output pointers are null as well.
        if (!cam) return APERTURE_ERR_HANDLE;
        return body(cam.get());
    });
}

}  // namespace

extern "C" {

APERTURE_API int Aperture_Init(void) {
    return Guarded("DllApertureInit", []() -> int {
        // Opened before g_initLock is taken, so the version banner and the enter line are logged
        // even while another thread holds the lock.
        aperture::SdkLogOpen();
        AP_LOG(VQLOG_INFO, "\n\nAperture version: %s\n\n", VersionText());
        AP_LOG(VQLOG_FUNC, "DllApertureInit() enter\n");
        int ret = APERTURE_OK;
        {
            std::lock_guard<std::mutex> lock(g_initLock);
            // An Aperture_UnInit of another thread may have closed the log
            // since it was opened above.
            aperture::SdkLogOpen();
            CamManager* m = aperture::CreateManager();
            if (!m) {
                AP_LOG(VQLOG_ERROR, "DllApertureInit error: no memory\n");
                ret = APERTURE_ERR_NO_MEMORY;
            } else if (m->Init() != APERTURE_OK) {
                AP_LOG(VQLOG_ERROR, "DllApertureInit error: CamManager init fail\n");
                ret = APERTURE_ERR_NOT_INIT;
            } else {
                ++m->initCount;
            }
            AP_LOG(VQLOG_FUNC, "DllApertureInit() exit, ret = %d\n", ret);
            // The log stays open after a failure if an earlier successful call still holds a
            // count. With initCount at 1, a failing second call leaves it at 1 and logging goes
            // on; a failing first call (count 0) closes the log again.
            bool held = m && m->initCount > 0;
            if (ret != APERTURE_OK && !held) aperture::SdkLogClose();
        }
        return ret;
    });
}

APERTURE_API void Aperture_UnInit(void) {
    // There is no result for the caller; an exception is only logged.
    Guarded("DllAperture_UnInit", []() -> int {
        AP_LOG(VQLOG_FUNC, "DllAperture_UnInit() enter\n");
        std::lock_guard<std::mutex> lock(g_initLock);
        bool last = false;
        CamManager* m = aperture::Manager();
        // Calls beyond the matching Inits find initCount at 0, or no manager, and change nothing,
        // so the count never goes below zero.
        if (m && m->initCount > 0) {
            --m->initCount;
            last = m->initCount == 0;
        }
        AP_LOG(VQLOG_FUNC, "DllAperture_UnInit() exit\n");
        // Only the last matching call closes the log; the manager and any open camera handles are
        // left as they are here.
        if (last) aperture::SdkLogClose();
        return APERTURE_OK;
    });
}

// Works without Aperture_Init and returns the same static buffer on every call, which the caller
// must not free.
APERTURE_API const char* Aperture_GetVersion(void) {
    AP_LOG(VQLOG_FUNC, "Aperture_GetVersion() enter\n");
    const char* text = VersionText();
    AP_LOG(VQLOG_FUNC, "Aperture_GetVersion() exit\n");
    return text;
}

APERTURE_API int Aperture_GetCamCount(int* count) {
    return Guarded("Aperture_GetCamCount", [count]() -> int {
        AP_LOG(VQLOG_FUNC, "Aperture_GetCamCount() enter\n");
        int ret;
        int n = 0;
        CamManager* m = aperture::Manager();
        // A null count is checked before the manager, so it gives APERTURE_ERR_PARAM even before
        // Aperture_Init.
        if (!count)
            ret = APERTURE_ERR_PARAM;
        else if (!m)
            ret = APERTURE_ERR_NOT_INIT;
        else
            ret = m->EnumCameras(&n);
        // Written on every path where the pointer is given: 0 when the call fails before
        // enumeration, otherwise whatever EnumCameras left in n.
        if (count) *count = n;
        AP_LOG(VQLOG_FUNC, "Aperture_GetCamCount() exit, ret = %d, cam count = %d\n", ret, n);
        return ret;
    });
}

APERTURE_API int Aperture_GetCamInfo(int index, ApertureCamInfo* out) {
    return Guarded("Aperture_GetCamInfo", [index, out]() -> int {
        AP_LOG(VQLOG_FUNC, "Aperture_GetCamInfo() enter\n");
        int ret;
        CamManager* m = aperture::Manager();
        // The manager is checked first here: a null out before Aperture_Init yields
        // APERTURE_ERR_NOT_INIT, the reverse order of Aperture_GetCamCount.
        if (!m)
            ret = APERTURE_ERR_NOT_INIT;
        else if (!out)
            ret = APERTURE_ERR_PARAM;
        else
            ret = m->GetCamInfo(index, out);
        AP_LOG(VQLOG_FUNC, "Aperture_GetCamInfo() exit, ret = %d\n", ret);
        return ret;
    });
}

APERTURE_API int Aperture_SetEventCallback(ApertureEventCallback fn, void* user) {
    return Guarded("Aperture_SetEventCallback", [fn, user]() -> int {
        AP_LOG(VQLOG_FUNC, "Aperture_SetEventCallback() enter\n");
        int ret;
        CamManager* m = aperture::Manager();
        if (!m) {
            AP_LOG(VQLOG_ERROR, "Aperture_SetEventCallback error: sdk not initialized\n");
            ret = APERTURE_ERR_NOT_INIT;
        } else {
            ret = m->SetEventCallback(fn, user);
        }
        AP_LOG(VQLOG_FUNC, "Aperture_SetEventCallback() exit, ret = %d\n", ret);
        return ret;
    });
}

APERTURE_API int Aperture_Open(const ApertureCamInfo* cam, int /*reserved*/,
                               ApertureCamHandle* out) {
    return Guarded("Aperture_Open", [cam, out]() -> int {
        AP_LOG(VQLOG_FUNC, "Aperture_Open() enter\n");
        int ret = APERTURE_OK;
        // Cleared before any check, so every failing call leaves the caller with a null handle.
        if (out) *out = nullptr;
        if (!aperture::Manager()) {
            ret = APERTURE_ERR_NOT_INIT;
        } else if (!cam || !out) {
            ret = APERTURE_ERR_PARAM;
        } else {
            // With nothrow, a failed allocation gives null instead of throwing. The unique_ptr
            // deletes the camera on every failing path, and CCamera's destructor runs Close, which
            // undoes a half-finished Open.
            std::unique_ptr<CCamera> camera(new (std::nothrow) CCamera());
            if (!camera) {
                ret = APERTURE_ERR_NO_MEMORY;
            } else if ((ret = camera->Open(cam)) != APERTURE_OK) {
                AP_LOG(VQLOG_ERROR, "Aperture_Open: open camera error = %d\n", ret);
            } else {
                // The camera is registered before ownership is released: if Add throws, the
                // unique_ptr still frees it and Guarded returns the error with *out still null.
                // The handle given out is the camera's own address.
                Handles().Add(camera.get());
                *out = reinterpret_cast<ApertureCamHandle>(camera.release());
            }
        }
        AP_LOG(VQLOG_FUNC, "Aperture_Open() exit, ret = %d\n", ret);
        return ret;
    });
}

APERTURE_API int Aperture_Close(ApertureCamHandle h) {
    return Guarded("Aperture_Close", [h]() -> int {
        AP_LOG(VQLOG_FUNC, "Aperture_Close() enter\n");
        int ret = APERTURE_OK;
        CCamera* cam = nullptr;
        // Taken out of the table in one step (of two threads closing one
        // handle, only one gets the camera); calls of other threads still
        // running on it finish first.
        switch (Handles().Remove(
            h, [](CCamera* c) { return c->InOwnFrameCallback(); }, &cam)) {
        case CVQHandleTable<CCamera>::kRemoved:
            break;
        case CVQHandleTable<CCamera>::kUnknown:
            ret = APERTURE_ERR_HANDLE;
            break;
        case CVQHandleTable<CCamera>::kRefused:
            // Closing joins the capture thread this call runs on.
            AP_LOG(VQLOG_ERROR, "Aperture_Close: called from the camera's own frame callback\n");
            ret = APERTURE_ERR_PARAM;
            break;
        case CVQHandleTable<CCamera>::kHeldHere:
            AP_LOG(VQLOG_ERROR, "Aperture_Close: called from inside a call on the same camera\n");
            ret = APERTURE_ERR_PARAM;
            break;
        }
        // Close stops the preview and the event thread before delete. The destructor's own Close
        // then returns at once, because the device is gone and the thread is no longer joinable.
        if (cam) {
            cam->Close();
            delete cam;
        }
        // Old log files are pruned on every close, also when the handle was refused.
        aperture::SdkLogDeleteOldFiles();
        AP_LOG(VQLOG_FUNC, "Aperture_Close() exit, ret = %d\n", ret);
        return ret;
    });
}

APERTURE_API int Aperture_GetVideoFrameCount(ApertureCamHandle h, int pinType, int* count) {
    // This wrapper and those below check their output pointers only after the handle is found, and
    // leave pin, index and format checks to CCamera.
    return WithCamera("Aperture_GetVideoFrameCount", h, [=](CCamera* cam) -> int {
        if (!count) return APERTURE_ERR_PARAM;
        return cam->GetFrameCount(pinType, count);
    });
}

APERTURE_API int Aperture_GetFrameInfo(ApertureCamHandle h, int pinType, int index,
                                       ApertureFrameInfo* out) {
    return WithCamera("Aperture_GetFrameInfo", h, [=](CCamera* cam) -> int {
        if (!out) return APERTURE_ERR_PARAM;
        return cam->GetFrameInfo(pinType, index, out);
    });
}

APERTURE_API int Aperture_GetCurrentFormat(ApertureCamHandle h, int pinType, int* format,
                                           int* width, int* height, float* fps) {
    return WithCamera("Aperture_GetCurrentFormat", h, [=](CCamera* cam) -> int {
        // fps is optional: CCamera writes it only when it is non-null.
        if (!format || !width || !height) return APERTURE_ERR_PARAM;
        return cam->GetCurrentFormat(pinType, format, width, height, fps);
    });
}

APERTURE_API int Aperture_SetVideoFormat(ApertureCamHandle h, int pinType, int format, int width,
                                         int height, float fps) {
    return WithCamera("Aperture_SetVideoFormat", h, [=](CCamera* cam) -> int {
        return cam->SetVideoFormat(pinType, format, width, height, fps);
    });
}

APERTURE_API int Aperture_ShowFormatDlg(ApertureCamHandle h, ApertureWindow owner) {
    return WithCamera("Aperture_ShowFormatDlg", h,
                      [=](CCamera* cam) -> int { return cam->ShowFormatDlg(owner); });
}

APERTURE_API int Aperture_ShowPropertypage(ApertureCamHandle h, ApertureWindow owner) {
    return WithCamera("Aperture_ShowPropertypage", h,
                      [=](CCamera* cam) -> int { return cam->ShowFormatDlg(owner); });
}

APERTURE_API int Aperture_SetFrameCallback(ApertureCamHandle h, int cbType,
                                           ApertureFrameCallback fn, void* user) {
    return WithCamera("Aperture_SetFrameCallback", h, [=](CCamera* cam) -> int {
        return cam->SetFrameCallback(cbType, fn, user);
    });
}

APERTURE_API int Aperture_SetVideoWindowPosition(ApertureCamHandle h, ApertureWindow window,
                                                 int x, int y, int width, int height) {
    // The export returns APERTURE_OK in every case: an unknown handle is skipped, and Guarded's
    // result is dropped, so a caught exception is only logged.
    Guarded("Aperture_SetVideoWindowPosition", [=]() -> int {
        CVQHandleTable<CCamera>::Hold cam = Handles().Acquire(h);
        if (cam) cam->SetVideoWindowPosition(window, x, y, width, height);
        return APERTURE_OK;
    });
    return APERTURE_OK;
}

APERTURE_API int Aperture_StartVideo(ApertureCamHandle h, int /*reserved*/) {
    // The reserved argument is ignored; starting a camera that already runs gives
    // APERTURE_ERR_STARTED from CCamera.
    return WithCamera("Aperture_StartVideo", h,
                      [](CCamera* cam) -> int { return cam->StartVideo(); });
}

APERTURE_API int Aperture_StopVideo(ApertureCamHandle h) {
    // CCamera refuses this with APERTURE_ERR_PARAM when it is called from the camera's own frame
    // callback.
    return WithCamera("Aperture_StopVideo", h, [](CCamera* cam) -> int { return cam->StopVideo(); });
}

APERTURE_API int Aperture_PropGet(ApertureCamHandle h, int prop, long* value, long* flags) {
    return WithCamera("Aperture_PropGet", h, [=](CCamera* cam) -> int {
        if (!value || !flags) return APERTURE_ERR_PARAM;
        return cam->PropGet(prop, value, flags);
    });
}

APERTURE_API int Aperture_PropSet(ApertureCamHandle h, int prop, long value, long flags) {
    return WithCamera("Aperture_PropSet", h,
                      [=](CCamera* cam) -> int { return cam->PropSet(prop, value, flags); });
}

APERTURE_API int Aperture_PropGetCharacter(ApertureCamHandle h, int prop, long* min, long* max,
                                           long* defaultValue, long* capsFlags) {
    return WithCamera("Aperture_PropGetCharacter", h, [=](CCamera* cam) -> int {
        // All four outputs are required; a null in any of them fails before the device is asked.
        if (!min || !max || !defaultValue || !capsFlags) return APERTURE_ERR_PARAM;
        return cam->PropGetCharacter(prop, min, max, defaultValue, capsFlags);
    });
}

APERTURE_API int Aperture_ExtIOSendData(ApertureCamHandle h, ApertureGuid propertySet,
                                        int /*reserved*/, int selector, void* buffer, int size) {
    // Capturing by reference is enough because the lambda runs before the export returns. The
    // buffer and a positive size are checked in CCamera::ExtIO.
    return WithCamera("Aperture_ExtIOSendData", h, [&](CCamera* cam) -> int {
        return cam->ExtIOSendData(propertySet, selector, buffer, size);
    });
}

APERTURE_API int Aperture_ExtIOGetData(ApertureCamHandle h, ApertureGuid propertySet,
                                       int /*reserved*/, int selector, void* buffer, int size) {
    return WithCamera("Aperture_ExtIOGetData", h, [&](CCamera* cam) -> int {
        return cam->ExtIOGetData(propertySet, selector, buffer, size);
    });
}

// Audio is not supported: both audio queries return APERTURE_ERR_NOT_IMPLEMENTED and need no
// Aperture_Init.
APERTURE_API int Aperture_GetAudioCount(void) {
    AP_LOG(VQLOG_ERROR, "Aperture_GetAudioCount error: not implemented\n");
    return APERTURE_ERR_NOT_IMPLEMENTED;
}

APERTURE_API int Aperture_GetAudioInfo(void) {
    AP_LOG(VQLOG_ERROR, "Aperture_GetAudioInfo error: not implemented\n");
    return APERTURE_ERR_NOT_IMPLEMENTED;
}

// Ignores its argument and reports success, even before Aperture_Init.
APERTURE_API int Aperture_SetRecordParam(int /*param*/) { return APERTURE_OK; }

}  // extern "C"
