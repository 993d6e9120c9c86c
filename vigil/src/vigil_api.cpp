// The Vigil_ functions: each checks the handle, forwards to one operation of
// the camera object and traces its entry and exit. No exception leaves them.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "aperture/aperture.h"
#include "bedrock/vq_handle_table.h"
#include "camera_factory.h"
#include "ldcambase.h"
#include "ldcamera.h"
#include "vigil/vigil.h"
#include "vigil_log.h"

#ifdef VIGIL_HAVE_VQCRASH
#include "vqcrash/crash_handler.h"
#endif

namespace {

// Width of the separator lines that frame each Vigil_Init to Vigil_UnInit stretch in the log.
const int kRuleWidth = 152;

using HandleTable = CVQHandleTable<CLDCamera>;

// Camera objects made by Vigil_Init and not yet released: a call in flight
// keeps its object alive while another thread releases it, and a stale
// handle is refused. Never destroyed, like the objects a caller leaks.
HandleTable& Handles() {
    // The function-local static is set up once, safely across threads, on first use; since it
    // holds a pointer, no destructor runs at exit, so calls made late in shutdown still find the
    // table.
    static HandleTable* table = new HandleTable();
    return *table;
}

// Which of the object's own callbacks runs on the calling thread.
int CallbackContextOf(CLDCamera* cam) {
    // A null from dynamic_cast means the object is not a CLDCamBase; it then reports no callback
    // context, and nothing is refused.
    const CLDCamBase* base = dynamic_cast<const CLDCamBase*>(cam);
    return base ? base->Base_CallbackContext() : CLDCamBase::kNoCallback;
}

// Stopping or closing joins the capture thread a frame callback runs on:
// refused there, with everything left as it is.
int RefuseInFrameCallback(const char* name, CLDCamera* cam) {
    // The context is tested as a bit set, and only the frame-callback bit refuses here; being
    // inside another of the object's callbacks does not.
    if (!(CallbackContextOf(cam) & CLDCamBase::kInFrameCallback)) return VIGIL_OK;
    VLOG_ERR("%s: called from the camera's own frame callback, refused\n", name);
    return VIGIL_ERR_INVALID;
}

char g_version[64] = "";
// Guards the single write of g_version, so concurrent first calls see the finished text once
// call_once returns.
std::once_flag g_versionOnce;

// major.minor.build of the library followed by the eight digits of its build
// date, e.g. "1.0.0.20240315".
const char* BuildVersion() {
    std::call_once(g_versionOnce, [] {
        static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const char* date = __DATE__;  // "Mmm dd yyyy"
        int month = 0;
        for (int i = 0; i < 12; ++i) {
            // Names are compared three letters at a time against the table: "Mar" matches at
            // offset 6, which gives month 3.
            if (std::strncmp(date, kMonths + i * 3, 3) == 0) month = i + 1;
        }
        // __DATE__ pads a one-digit day with a space, as in "Mar  5 2024"; atoi skips the space,
        // so day 5 and year 2024 end the text as "20240305".
        const int day = std::atoi(date + 4);
        const int year = std::atoi(date + 7);
        std::snprintf(g_version, sizeof(g_version), "%d.%d.%d.%d%02d%02d", VIGIL_VERSION_MAJOR,
                      VIGIL_VERSION_MINOR, VIGIL_VERSION_PATCH, year, month, day);
    });
    // The banner is written on every call, not just the first, so each Vigil_Init and
    // Vigil_GetVersion shows it.
    VLOG_KEY("\n\nVigil version: %s\nBuild Time: %s %s\n\n", g_version, __DATE__, __TIME__);
    return g_version;
}

// Crash reports go to the log folder, as "crash_vigil_<local time>.txt".
void InstallCrashHandler() {
#ifdef VIGIL_HAVE_VQCRASH
    // A failure is only logged; Vigil_Init carries on without a crash handler.
    if (!vqcrash::installCrashHandler(VigilLogFolder(), "crash_vigil_")) {
        VLOG_ERR("Vigil_Init: crash handler not installed\n");
    }
#endif
}

void Rule(char c) {
    // The buffer holds kRuleWidth fill characters, a leading and a trailing line break, and the
    // terminator.
    char line[kRuleWidth + 3];
    line[0] = '\n';
    std::memset(line + 1, c, kRuleWidth);
    line[kRuleWidth + 1] = '\n';
    line[kRuleWidth + 2] = '\0';
    // The '=' rule starts with a line break, the '-' rule does not.
    VLOG_RAW("%s", c == '=' ? line : line + 1);
}

// Runs one forwarding: handle check, exceptions turned into codes, traces.
template <class F>
int Forward(const char* name, hLDCam h, F&& call, bool logFailure = false) {
    VLOG_FUNC("%s() enter\n", name);
    int ret = VIGIL_ERR_INVALID;
    // The hold lasts until Forward returns, past the exit trace. For a null handle it is simply
    // empty, and the null branch below reports that case.
    HandleTable::Hold cam = Handles().Acquire(h);
    if (h == nullptr) {
        VLOG_ERR("hLDCam is NULL\n");
    } else if (!cam) {
        VLOG_ERR("%s: hLDCam 0x%p is not a camera object of this library\n", name,
                 static_cast<void*>(h));
    } else {
        try {
            // The camera's own code passes through unchanged; VIGIL_ERR_INVALID stays only when
            // the handle is refused.
            ret = call(cam.get());
        } catch (const std::bad_alloc&) {
            VLOG_ERR("%s: no memory\n", name);
            ret = VIGIL_ERR_NO_MEMORY;
        } catch (const std::exception& e) {
            // Exception text goes through VigilLogText so that it cannot break or forge a log
            // line.
            VLOG_ERR("%s: %s\n", name, VigilLogText(e.what()).c_str());
            ret = VIGIL_ERR_INVALID;
        } catch (...) {
            VLOG_ERR("%s: unknown exception\n", name);
            ret = VIGIL_ERR_INVALID;
        }
        // Only enumeration and the Open variants pass logFailure as true, so only they add a line
        // for a failing code.
        if (logFailure && ret != VIGIL_OK) VLOG_ERR("%s error, ret = %d\n", name, ret);
    }
    VLOG_FUNC("%s() exit, ret = %d\n", name, ret);
    return ret;
}

}  // namespace

extern "C" {

VIGIL_API int Vigil_Init(int camType, hLDCam* out) {
    int ret = VIGIL_OK;
    try {
        // The log is reopened first, so the rule, the version banner and every later line go to
        // the freshly configured file.
        VigilLogSetup();
        Rule('=');
        VLOG_FUNC("Vigil_Init() enter\n");
        BuildVersion();
        InstallCrashHandler();
        // The log and crash handler are already set up when out turns out to be null, and they
        // stay in place.
        if (out == nullptr) {
            VLOG_ERR("Vigil_Init: out is NULL\n");
            ret = VIGIL_ERR_INVALID;
        } else {
            // If this fails, no camera object is made and *out is left untouched.
            const int rc = Aperture_Init();
            if (rc != APERTURE_OK) {
                VLOG_ERR("Vigil_Init: Aperture_Init err = %d\n", rc);
                ret = VIGIL_ERR_INIT;
            } else {
                CLDCamera* cam = nullptr;
                // On a failing code cam may still be null, and the delete below accepts null.
                ret = vigil::MakeCamera(camType, &cam);
                // LDCam_Init is tried only when MakeCamera succeeded; the && keeps a null cam from
                // being called.
                if (ret == VIGIL_OK && cam->LDCam_Init() != VIGIL_OK) {
                    VLOG_ERR("Vigil_Init: LDCam_Init error\n");
                    ret = VIGIL_ERR_INIT;
                }
                if (ret == VIGIL_OK) {
                    // The object is registered before the handle is handed out, so the caller's
                    // first call already finds it in the table.
                    Handles().Add(cam);
                    *out = reinterpret_cast<hLDCam>(cam);
                } else {
                    // On any failure the object is freed here, and *out keeps its earlier value.
                    delete cam;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Nothing crosses the extern "C" boundary: a failed allocation gets its own code, and
        // every other exception is reported as an init error.
        ret = VIGIL_ERR_NO_MEMORY;
    } catch (...) {
        ret = VIGIL_ERR_INIT;
    }
    VLOG_FUNC("Vigil_Init() exit, ret = %d\n", ret);
    return ret;
}

VIGIL_API int Vigil_UnInit(hLDCam h) {
    int ret = VIGIL_OK;
    try {
        VLOG_FUNC("Vigil_UnInit() enter\n");
        // A null handle still falls through to the Aperture and log shutdown below, and returns
        // VIGIL_ERR_INVALID.
        if (h == nullptr) {
            VLOG_ERR("hLDCam is NULL\n");
            ret = VIGIL_ERR_INVALID;
        } else {
            CLDCamera* cam = nullptr;
            // Released at once for new calls; calls of other threads still
            // running on it finish first. From inside one of its own
            // callbacks the object would be freed under that callback.
            switch (Handles().Remove(
                h, [](CLDCamera* c) { return CallbackContextOf(c) != CLDCamBase::kNoCallback; },
                &cam)) {
            // Once removed, no new call can acquire the object, and the code below owns it alone.
            case HandleTable::kRemoved:
                break;
            case HandleTable::kUnknown:
                VLOG_ERR("Vigil_UnInit: hLDCam 0x%p is not a camera object of this library\n",
                         static_cast<void*>(h));
                VLOG_FUNC("Vigil_UnInit() exit, ret = %d\n", VIGIL_ERR_INVALID);
                return VIGIL_ERR_INVALID;
            case HandleTable::kRefused:
            // In both of these cases the function returns without touching the object, Aperture or
            // the log.
            case HandleTable::kHeldHere:
                VLOG_ERR("Vigil_UnInit: called from the object's own callback, refused\n");
                VLOG_FUNC("Vigil_UnInit() exit, ret = %d\n", VIGIL_ERR_INVALID);
                return VIGIL_ERR_INVALID;
            }
            try {
                // Exceptions from LDCam_UnInit are caught here, so the delete that follows still
                // frees the object.
                cam->LDCam_UnInit();
            } catch (...) {
                VLOG_ERR("Vigil_UnInit: LDCam_UnInit failed\n");
            }
            delete cam;
        }
        // Reached after a removal and after a null handle, but not after the early returns above.
        Aperture_UnInit();
        VLOG_FUNC("Vigil_UnInit() exit, ret = %d\n", ret);
        // The '-' rule ends the block that the '=' rule of Vigil_Init opened.
        Rule('-');
        // The log is closed last, so the exit trace and the rule above are still written.
        VigilLogClose();
    } catch (...) {
    }
    return ret;
}

VIGIL_API int Vigil_EnumCameras(hLDCam h, VigilCameraInfo* list, int* count) {
    return Forward("Vigil_EnumCameras", h,
                   [&](CLDCamera* c) { return c->LDCam_EnumCameras(list, count); }, true);
}

VIGIL_API int Vigil_Open(hLDCam h, int camType) {
    return Forward("Vigil_Open", h, [&](CLDCamera* c) { return c->LDCam_Open(camType); }, true);
}

VIGIL_API int Vigil_OpenByIndex(hLDCam h, int visIndex, int nirIndex) {
    return Forward("Vigil_OpenByIndex", h,
                   [&](CLDCamera* c) { return c->LDCam_OpenByIndex(visIndex, nirIndex); }, true);
}

VIGIL_API int Vigil_OpenByID(hLDCam h, const char* visId, const char* nirId) {
    return Forward("Vigil_OpenByID", h,
                   [&](CLDCamera* c) { return c->LDCam_OpenByID(visId, nirId); }, true);
}

VIGIL_API int Vigil_OpenByIDEx(hLDCam h, const char* visPath, const char* nirPath) {
    return Forward("Vigil_OpenByIDEx", h,
                   [&](CLDCamera* c) { return c->LDCam_OpenByIDEx(visPath, nirPath); }, true);
}

VIGIL_API int Vigil_OpenByName(hLDCam h, const char* visName, const char* nirName) {
    return Forward("Vigil_OpenByName", h,
                   [&](CLDCamera* c) { return c->LDCam_OpenByName(visName, nirName); }, true);
}

VIGIL_API int Vigil_Close(hLDCam h) {
    const int ret = Forward("Vigil_Close", h, [&](CLDCamera* c) {
        // A nonzero refusal code is returned at once, and the camera stays open.
        if (const int refused = RefuseInFrameCallback("Vigil_Close", c)) return refused;
        return c->LDCam_Close();
    });
    try {
        // Old day files are pruned on every Vigil_Close, whatever the close returned and even for
        // a bad handle; a failure while pruning is ignored.
        VigilLogDeleteOldFiles();
    } catch (...) {
    }
    return ret;
}

VIGIL_API int Vigil_GetParam(hLDCam h, char* param) {
    return Forward("Vigil_GetParam", h, [&](CLDCamera* c) { return c->LDCam_GetParam(param); });
}

VIGIL_API int Vigil_SetParam(hLDCam h, const char* json) {
    return Forward("Vigil_SetParam", h, [&](CLDCamera* c) { return c->LDCam_SetParam(json); });
}

VIGIL_API int Vigil_SetEventCallback(hLDCam h, VigilEventCallback cb, void* user) {
    return Forward("Vigil_SetEventCallback", h,
                   [&](CLDCamera* c) { return c->LDCam_SetEventCallback(cb, user); });
}

VIGIL_API int Vigil_SetFrameCallback(hLDCam h, int stream, VigilFrameCallback cb, void* user) {
    return Forward("Vigil_SetFrameCallback", h,
                   [&](CLDCamera* c) { return c->LDCam_SetFrameCallback(stream, cb, user); });
}

VIGIL_API int Vigil_SetLiveActionList(hLDCam h, int count, const LiveActionItem* list) {
    return Forward("Vigil_SetLiveActionList", h,
                   [&](CLDCamera* c) { return c->LDCam_SetLiveActionList(count, list); });
}

VIGIL_API int Vigil_SetCamFormat(hLDCam h, int format, int width, int height, int camType) {
    return Forward("Vigil_SetCamFormat", h, [&](CLDCamera* c) {
        // The camera method takes camType first, while the exported function takes it last.
        return c->LDCam_SetCamFormat(camType, format, width, height);
    });
}

VIGIL_API int Vigil_SetVideoWindow(hLDCam h, VigilWindow wnd, int x, int y, int width,
                                   int height) {
    return Forward("Vigil_SetVideoWindow", h, [&](CLDCamera* c) {
        VLOG_INFO("Vigil_SetVideoWindow: hwnd:0x%lx, pos(%d,%d,%d,%d)\n", wnd, x, y, width, height);
        return c->LDCam_SetVideoWindow(wnd, x, y, width, height);
    });
}

VIGIL_API int Vigil_StartVideo(hLDCam h, int which) {
    return Forward("Vigil_StartVideo", h, [&](CLDCamera* c) { return c->LDCam_StartVideo(which); });
}

VIGIL_API int Vigil_PauseVideo(hLDCam h, int pause) {
    return Forward("Vigil_PauseVideo", h, [&](CLDCamera* c) {
        VLOG_INFO("Vigil_PauseVideo: pause = %d\n", pause);
        return c->Vigil_PauseVideo(pause);
    });
}

VIGIL_API int Vigil_StopVideo(hLDCam h) {
    return Forward("Vigil_StopVideo", h, [&](CLDCamera* c) {
        if (const int refused = RefuseInFrameCallback("Vigil_StopVideo", c)) return refused;
        return c->LDCam_StopVideo();
    });
}

VIGIL_API int Vigil_StartDetecting(hLDCam h, int timeout) {
    return Forward("Vigil_StartDetecting", h,
                   [&](CLDCamera* c) { return c->LDCam_StartDetecting(timeout); });
}

VIGIL_API int Vigil_StartDetectingFace(hLDCam h, int timeout) {
    return Forward("Vigil_StartDetectingFace", h,
                   [&](CLDCamera* c) { return c->LDCam_StartDetectingFace(timeout); });
}

VIGIL_API int Vigil_StopDetecting(hLDCam h) {
    return Forward("Vigil_StopDetecting", h, [&](CLDCamera* c) { return c->LDCam_StopDetecting(); });
}

VIGIL_API int Vigil_CaptureImage(hLDCam h, int imgType, int isBase64, int imgFormat, char* dst,
                                 int dstLen, int waitMs, int* outLen) {
    return Forward("Vigil_CaptureImage", h, [&](CLDCamera* c) {
        return c->LDCam_CaptureImage(imgType, isBase64, imgFormat, dst, dstLen, waitMs, outLen);
    });
}

VIGIL_API int Vigil_GetDetectedImage(hLDCam h, int camImgType, int isBase64, int faceType,
                                     int imgFormat, char* dst, int dstLen, VigilFaceRect* rect,
                                     int* outLen) {
    return Forward("Vigil_GetDetectedImage", h, [&](CLDCamera* c) {
        return c->LDCam_GetDetectedImage(camImgType, isBase64, faceType, imgFormat, dst, dstLen,
                                         rect, outLen);
    });
}

VIGIL_API int Vigil_GetAntiHackData(hLDCam h, int camImgType, char* dst, int dstLen,
                                    int* outLen) {
    return Forward("Vigil_GetAntiHackData", h, [&](CLDCamera* c) {
        return c->LDCam_GetAntiHackData(camImgType, dst, dstLen, outLen);
    });
}

VIGIL_API int Vigil_GetAntiHackInfo(hLDCam h, int camImgType, char* dst, int dstLen,
                                    int* outLen) {
    return Forward("Vigil_GetAntiHackInfo", h, [&](CLDCamera* c) {
        return c->LDCam_GetAntiHackInfo(camImgType, dst, dstLen, outLen);
    });
}

VIGIL_API int Vigil_GetFeatureLength(hLDCam h, int* length) {
    return Forward("Vigil_GetFeatureLength", h,
                   [&](CLDCamera* c) { return c->LDCam_GetFeatureLength(length); });
}

VIGIL_API int Vigil_FaceGetFeature(hLDCam h, int mode, VigilFaceRect* rect, const char* image,
                                   int imageLen, char* feature, int featureSize,
                                   int* featureLen) {
    return Forward("Vigil_FaceGetFeature", h, [&](CLDCamera* c) {
        // The camera takes the mode twice, first and fifth.
        return c->LDCam_FaceGetFeature(mode, rect, image, imageLen, mode, feature, featureSize,
                                       featureLen);
    });
}

VIGIL_API int Vigil_FaceComparePic(hLDCam h, int mode, VigilFaceRect* rect, const char* image1,
                                   int len1, const char* image2, int len2, float* score) {
    return Forward("Vigil_FaceComparePic", h, [&](CLDCamera* c) {
        return c->LDCam_FeatureComparePicPic(mode, rect, image1, len1, image2, len2, score);
    });
}

VIGIL_API int Vigil_FaceComparePicFeature(hLDCam h, int mode, VigilFaceRect* rect,
                                          const char* image, int imageLen, const char* feature,
                                          int featureLen, int featureCount, float* scores) {
    return Forward("Vigil_FaceComparePicFeature", h, [&](CLDCamera* c) {
        return c->LDCam_FaceComparePicFeature(mode, rect, image, imageLen, feature, featureLen,
                                              featureCount, scores);
    });
}

VIGIL_API int Vigil_FaceCompareFeature(hLDCam h, int mode, const char* feature1, int len1,
                                       int count1, const char* feature2, int len2, int count2,
                                       float* scores) {
    return Forward("Vigil_FaceCompareFeature", h, [&](CLDCamera* c) {
        return c->LDCam_FeatureCompareFeatureFeature(mode, feature1, len1, count1, feature2, len2,
                                                     count2, scores);
    });
}

VIGIL_API int Vigil_GetCameraStatus(hLDCam h, int* status) {
    return Forward("Vigil_GetCameraStatus", h,
                   [&](CLDCamera* c) { return c->LDCam_GetCameraStatus(status); });
}

VIGIL_API const char* Vigil_GetVersion(void) {
    // If BuildVersion throws, whatever g_version already holds is returned; on success
    // BuildVersion also writes the version banner again.
    const char* v = g_version;
    try {
        VLOG_FUNC("Vigil_GetVersion() enter\n");
        v = BuildVersion();
        VLOG_FUNC("Vigil_GetVersion() exit\n");
    } catch (...) {
    }
    return v;
}

}  // extern "C"
