// The Veneer_ exports: checks of the context, then the camera object's
// function of the same purpose.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "device_scan.h"
#include "engine_context.h"
#include "event_translate.h"
#include "veneer/veneer.h"
#include "version_text.h"
#include "vigil/vigil.h"

namespace {

// A context is usable only when it exists and holds a camera object. Forward and the exports that
// check by hand apply this test before any Vigil call.
bool Ready(const EngineContext* ctx) { return ctx && ctx->hLDCam; }

// A C caller gets a code, never an exception.
template <typename Body>
int Guarded(Body&& body) {
    // std::bad_alloc becomes VENEER_ERR_NO_MEMORY and any other exception becomes
    // VENEER_ERR_INVALID. A normal return passes the body's int through unchanged, so Vigil's own
    // codes reach the caller as they are.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VENEER_ERR_NO_MEMORY;
    } catch (...) {
        return VENEER_ERR_INVALID;
    }
}

// The common export: refuse a context without a camera object, else hand the
// remaining arguments unchanged to the camera object's function.
template <typename Fn, typename... Args>
int Forward(EngineContext* ctx, Fn fn, Args... args) {
    if (!Ready(ctx)) return VENEER_ERR_INVALID;
    // The lambda captures Forward's own copies of the arguments by reference, and they live for
    // the whole call. The camera object's code is returned unconverted, so a Vigil error code
    // reaches the C caller as is.
    return Guarded([&] { return fn(ctx->hLDCam, args...); });
}

}  // namespace

extern "C" {

// The second argument is never read. On success *out receives a new context that holds the camera
// object; on any failure *out is left as it was.
VENEER_API int Veneer_Init(int camType, int /*reserved*/, EngineContext** out) {
    // Every return is cast to int because a lambda with several returns needs one deduced type,
    // and Vigil_Init's code is already int.
    return Guarded([&] {
        if (!out) return static_cast<int>(VENEER_ERR_INVALID);
        // nothrow new yields null instead of throwing, so a memory shortage is reported by the
        // check below. unique_ptr frees the context on every early return.
        std::unique_ptr<EngineContext> ctx(new (std::nothrow) EngineContext);
        if (!ctx) return static_cast<int>(VENEER_ERR_NO_MEMORY);
        ::hLDCam cam = nullptr;
        int ret = Vigil_Init(camType, &cam);
        // Vigil_Init's own code is returned unchanged. A camera object it created before failing
        // is released here so it does not outlive the failed call.
        if (ret != VIGIL_OK) {
            if (cam) Vigil_UnInit(cam);
            return ret;
        }
        ctx->hLDCam = cam;
        *out = ctx.release();
        return static_cast<int>(VENEER_OK);
    });
}

VENEER_API int Veneer_UnInit(EngineContext* ctx) {
    if (!ctx) return VENEER_ERR_INVALID;
    // The camera object stops its threads here, so no event reaches the
    // context once it is deleted. A release the camera object refuses (asked
    // from inside its own callback, which runs with this context) keeps both.
    if (ctx->hLDCam) {
        const int ret = Vigil_UnInit(ctx->hLDCam);
        if (ret != VIGIL_OK) return ret;
    }
    // A context without a camera object is freed without any Vigil call.
    delete ctx;
    return VENEER_OK;
}

VENEER_API const char* Veneer_GetVersion(void) {
    // One buffer per thread: a caller copies the text while other threads
    // may be reading the file for their own call.
    thread_local char text[256];
    // The file is read anew on every call, so a changed file or a changed VENEER_CONFIG_FILE shows
    // at the next call.
    try {
        std::string v = veneer::ReadVersionText(veneer::EngineConfigPath());
        // At most 255 characters are kept so the terminator fits. For example, a 400-character
        // version gives its first 255 characters, then text[255] = '\0'.
        size_t n = std::min(v.size(), sizeof text - 1);
        std::memcpy(text, v.data(), n);
        text[n] = '\0';
    } catch (...) {
        // Any exception while finding or reading the file, including a failed allocation, leaves
        // the fixed read-error text in the buffer instead.
        std::strcpy(text, veneer::kVersionReadError);
    }
    return text;
}

VENEER_API int Veneer_GetDeviceStatus(int /*reserved*/, DeviceStatusEntry* list, int count) {
    // The scan's result, and any exception it throws, are dropped. This export always returns
    // VENEER_OK, and the list holds whatever the scan wrote before it stopped.
    Guarded([&] {
        veneer::ScanDeviceStatus(list, count);
        return 0;
    });
    return VENEER_OK;
}

VENEER_API int Veneer_GetDeviceStatusEx(EngineContext* ctx, int flag, int* status) {
    if (!ctx) return VENEER_ERR_INVALID;
    // The flag is checked before the camera object and the status pointer. An unsupported flag is
    // therefore reported even when those are missing, and *status stays untouched.
    if (flag != 0) return VENEER_ERR_NOT_SUPPORTED;
    if (!ctx->hLDCam || !status) return VENEER_ERR_INVALID;
    // The status is copied out whatever Vigil_GetCameraStatus returns; if it never wrote s, the
    // caller gets 0.
    int s = 0;
    int ret = Vigil_GetCameraStatus(ctx->hLDCam, &s);
    *status = s;
    return ret;
}

VENEER_API int Veneer_EnumCameras(EngineContext* ctx, VigilCameraInfo* list, int* count) {
    return Forward(ctx, Vigil_EnumCameras, list, count);
}

VENEER_API int Veneer_OpenCamera(EngineContext* ctx, int camType) {
    return Forward(ctx, Vigil_Open, camType);
}

VENEER_API int Veneer_OpenCameraByIndex(EngineContext* ctx, int visIndex, int nirIndex) {
    return Forward(ctx, Vigil_OpenByIndex, visIndex, nirIndex);
}

VENEER_API int Veneer_OpenCameraByID(EngineContext* ctx, const char* visId, const char* nirId) {
    return Forward(ctx, Vigil_OpenByID, visId, nirId);
}

VENEER_API int Veneer_OpenCameraByIDEx(EngineContext* ctx, const char* visPath,
                                       const char* nirPath) {
    return Forward(ctx, Vigil_OpenByIDEx, visPath, nirPath);
}

VENEER_API int Veneer_OpenCameraByName(EngineContext* ctx, const char* visName,
                                       const char* nirName) {
    return Forward(ctx, Vigil_OpenByName, visName, nirName);
}

VENEER_API int Veneer_CloseCamera(EngineContext* ctx) { return Forward(ctx, Vigil_Close); }

VENEER_API int Veneer_SetCameraFormat(EngineContext* ctx, int format, int width, int height,
                                      int camIndex) {
    return Forward(ctx, Vigil_SetCamFormat, format, width, height, camIndex);
}

VENEER_API int Veneer_SetVideoWindow(EngineContext* ctx, VigilWindow window, int x, int y,
                                     int width, int height) {
    return Forward(ctx, Vigil_SetVideoWindow, window, x, y, width, height);
}

VENEER_API int Veneer_StartCamera(EngineContext* ctx, int which) {
    return Forward(ctx, Vigil_StartVideo, which);
}

VENEER_API int Veneer_PauseCamera(EngineContext* ctx, int pause) {
    return Forward(ctx, Vigil_PauseVideo, pause);
}

VENEER_API int Veneer_StopCamera(EngineContext* ctx) { return Forward(ctx, Vigil_StopVideo); }

VENEER_API int Veneer_SetEventCallback(EngineContext* ctx, VeneerEventCallback cb, void* user) {
    if (!Ready(ctx)) return VENEER_ERR_INVALID;
    // The application's callback is stored before the handler is registered, so an event raised as
    // soon as the handler is in place finds it. A null cb clears it, and later events are dropped.
    ctx->SetEventCallback(cb, user);
    // The camera object always calls the facade's handler, which finds the
    // application's callback in the context.
    Vigil_SetEventCallback(ctx->hLDCam, veneer::OnVigilEvent, ctx);
    // The context is the handler's user pointer. Vigil_SetEventCallback's result is not checked,
    // so this export returns VENEER_OK whenever the context is ready.
    return VENEER_OK;
}

VENEER_API int Veneer_SetFrameCallback(EngineContext* ctx, int stream, VigilFrameCallback cb,
                                       void* user) {
    return Forward(ctx, Vigil_SetFrameCallback, stream, cb, user);
}

VENEER_API int Veneer_SetLiveActionList(EngineContext* ctx, int count,
                                        const LiveActionItem* list) {
    return Forward(ctx, Vigil_SetLiveActionList, count, list);
}

VENEER_API int Veneer_SetParam(EngineContext* ctx, const char* json) {
    return Forward(ctx, Vigil_SetParam, json);
}

VENEER_API int Veneer_StartDetect(EngineContext* ctx, int type, int timeout) {
    if (!Ready(ctx)) return VENEER_ERR_INVALID;
    // PlanStartDetect chooses the Vigil function and may replace the timeout. The tests show that
    // VENEER_DETECT_CONTINUOUS with a timeout of 3000 passes VIGIL_DETECT_CONTINUOUS instead.
    veneer::DetectStart start = veneer::PlanStartDetect(type, timeout);
    // An unknown type is refused before detectType is touched, so later events keep the kind of
    // the previous detection.
    if (start.call == veneer::DetectCall::None) return VENEER_ERR_INVALID;
    // Stored before the start, so the first events of this detection already
    // carry its kind.
    ctx->detectType.store(type);
    // The stored type stays even when the start call below fails.
    if (start.call == veneer::DetectCall::DetectingFace)
        return Vigil_StartDetectingFace(ctx->hLDCam, start.timeout);
    return Vigil_StartDetecting(ctx->hLDCam, start.timeout);
}

VENEER_API int Veneer_StopDetect(EngineContext* ctx) { return Forward(ctx, Vigil_StopDetecting); }

VENEER_API int Veneer_CaptureImage(EngineContext* ctx, int isBase64, int imgType, int imgFormat,
                                   char* dst, int dstLen, int waitMs, int* outLen) {
    // The camera object takes imgType before isBase64, so these two are swapped here; the other
    // arguments keep their order.
    return Forward(ctx, Vigil_CaptureImage, imgType, isBase64, imgFormat, dst, dstLen, waitMs,
                   outLen);
}

VENEER_API int Veneer_GetDetectedImage(EngineContext* ctx, int isBase64, int camImgType,
                                       int faceType, int imgFormat, char* dst, int dstLen,
                                       VigilFaceRect* rect, int* outLen) {
    // Same swap as Veneer_CaptureImage: camImgType goes first and isBase64 second.
    return Forward(ctx, Vigil_GetDetectedImage, camImgType, isBase64, faceType, imgFormat, dst,
                   dstLen, rect, outLen);
}

VENEER_API int Veneer_GetAntiHackData(EngineContext* ctx, int camImgType, char* dst, int dstLen,
                                      int* outLen) {
    return Forward(ctx, Vigil_GetAntiHackData, camImgType, dst, dstLen, outLen);
}

VENEER_API int Veneer_GetAntiHackInfo(EngineContext* ctx, int camImgType, char* dst, int dstLen,
                                      int* outLen) {
    return Forward(ctx, Vigil_GetAntiHackInfo, camImgType, dst, dstLen, outLen);
}

VENEER_API int Veneer_GetFeatureLength(EngineContext* ctx, int* length) {
    return Forward(ctx, Vigil_GetFeatureLength, length);
}

VENEER_API int Veneer_FaceGetFeature(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                     const char* image, int imageLen, char* feature,
                                     int featureSize, int* featureLen) {
    return Forward(ctx, Vigil_FaceGetFeature, mode, rect, image, imageLen, feature, featureSize,
                   featureLen);
}

VENEER_API int Veneer_FaceComparePic(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                     const char* image1, int len1, const char* image2, int len2,
                                     float* score) {
    return Forward(ctx, Vigil_FaceComparePic, mode, rect, image1, len1, image2, len2, score);
}

VENEER_API int Veneer_FaceComparePicFeature(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                            const char* image, int imageLen,
                                            const char* feature, int featureLen,
                                            int featureCount, float* scores) {
    return Forward(ctx, Vigil_FaceComparePicFeature, mode, rect, image, imageLen, feature,
                   featureLen, featureCount, scores);
}

VENEER_API int Veneer_FaceCompareFeature(EngineContext* ctx, int mode, const char* feature1,
                                         int len1, int count1, const char* feature2, int len2,
                                         int count2, float* scores) {
    return Forward(ctx, Vigil_FaceCompareFeature, mode, feature1, len1, count1, feature2, len2,
                   count2, scores);
}

}  // extern "C"
