#pragma once
// Veneer: the engine facade. Applications (the service among them) drive the
// liveness engine through these flat functions. Each takes the engine context
// made by Veneer_Init and forwards to the Vigil_ function of the same purpose,
// with three differences:
//
//   - events reach the application as a result class (passed, timed out,
//     other) with a detect kind, through VeneerEventCallback;
//   - detection is started by a detect type (liveness, face only, continuous);
//   - Veneer_CaptureImage and Veneer_GetDetectedImage take their first two
//     arguments in the other order than the Vigil_ functions.
//
// Unless noted, a function returns VENEER_ERR_INVALID for a null context (or
// one without a camera object) and otherwise the Vigil_ result unchanged
// (VIGIL_ codes of vigil/vigil.h). Records and callbacks are those of Vigil.

#include <stdint.h>

#include "veneer/veneer_export.h"
#include "vigil/vigil.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Result codes of the facade itself; every other code is Vigil's.
// ---------------------------------------------------------------------------
enum {
    VENEER_OK = 0,
    VENEER_ERR_NO_MEMORY = -1,      // no memory for the engine context
    VENEER_ERR_NOT_SUPPORTED = -3,  // Veneer_GetDeviceStatusEx with a flag other than 0
    VENEER_ERR_INVALID = -4,        // null context, no camera object, or invalid argument
};

// Detect types of Veneer_StartDetect.
enum {
    VENEER_DETECT_LIVENESS = 0,    // liveness detection with the caller's time-out
    VENEER_DETECT_FACE = 1,        // face-only detection with the caller's time-out
    VENEER_DETECT_CONTINUOUS = 2,  // liveness detection that runs until stopped
};

// Detect kinds of VeneerEventCallback: what the running detection is.
enum {
    VENEER_KIND_LIVENESS = 0,  // liveness or continuous detection (also before any start)
    VENEER_KIND_FACE = 1,      // face-only detection
};

// Result classes of VeneerEventCallback.
enum {
    VENEER_RESULT_PASSED = 0,   // live (code 0); the face passed
    VENEER_RESULT_TIMEOUT = 1,  // detection timed out; code is the last detection result
    VENEER_RESULT_OTHER = 2,    // any other event; code is the event code
};

// Kinds and states of DeviceStatusEntry.
enum {
    VENEER_DEVICE_USB_ID = 0,   // a USB camera named by "vid:pid"
    VENEER_DEVICE_PRESENT = 1,
    VENEER_DEVICE_ABSENT = 2,
};

// ---------------------------------------------------------------------------
// Records and callbacks
// ---------------------------------------------------------------------------

// One engine: made by Veneer_Init, freed by Veneer_UnInit. Opaque to callers.
typedef struct EngineContext EngineContext;

// One entry of the caller's list for Veneer_GetDeviceStatus.
typedef struct DeviceStatusEntry {
    int32_t kind;   // VENEER_DEVICE_USB_ID; entries of other kinds are not looked at
    char id[20];    // vendor id and product id joined by a colon, e.g. "046d:0825"
    int32_t status; // out: VENEER_DEVICE_PRESENT or VENEER_DEVICE_ABSENT
} DeviceStatusEntry;

// The application's event callback. detectKind is VENEER_KIND_*, resultClass
// VENEER_RESULT_*; code is 0 for a passed face, the last detection result on
// a time-out, else the event code. info belongs to the camera object and is
// valid during the call. It runs on the thread that raised the event (the
// detecting, capture or device-event thread) while the camera object's event
// lock is held: it must not set the event callback or close the camera.
typedef void (*VeneerEventCallback)(int detectKind, int resultClass, int code,
                                    VigilEventInfo* info, void* user);

// ---------------------------------------------------------------------------
// Engine lifecycle
// ---------------------------------------------------------------------------

// Makes an engine for a camera type (LDCAM_TYPE_*); reserved is not used.
// 0 and *out set; VENEER_ERR_NO_MEMORY; VENEER_ERR_INVALID for a null out;
// else Vigil_Init's code, *out untouched.
VENEER_API int Veneer_Init(int camType, int reserved, EngineContext** out);
// Releases the camera object and the context; 0 (VENEER_ERR_INVALID for null).
VENEER_API int Veneer_UnInit(EngineContext* ctx);

// "version" of section "default" in "vq_engine_config.ini" of the working
// directory, read on every call: "get version error" when the file cannot be
// read, "version_error" when the key is missing. The text lies in a buffer of
// the calling thread, valid until that thread calls again; never null.
VENEER_API const char* Veneer_GetVersion(void);

// Marks each entry of kind VENEER_DEVICE_USB_ID whose id names a plugged-in
// camera (letter case ignored) VENEER_DEVICE_PRESENT, every other entry
// VENEER_DEVICE_ABSENT. Before any engine was made no camera is seen.
// reserved is not used; always 0.
VENEER_API int Veneer_GetDeviceStatus(int reserved, DeviceStatusEntry* list, int count);
// Whether every camera of the engine's type is plugged in (1) or not (2).
// flag must be 0 (else VENEER_ERR_NOT_SUPPORTED, status untouched).
VENEER_API int Veneer_GetDeviceStatusEx(EngineContext* ctx, int flag, int* status);

// ---------------------------------------------------------------------------
// Cameras
// ---------------------------------------------------------------------------
VENEER_API int Veneer_EnumCameras(EngineContext* ctx, VigilCameraInfo* list, int* count);
VENEER_API int Veneer_OpenCamera(EngineContext* ctx, int camType);
VENEER_API int Veneer_OpenCameraByIndex(EngineContext* ctx, int visIndex, int nirIndex);
VENEER_API int Veneer_OpenCameraByID(EngineContext* ctx, const char* visId, const char* nirId);
VENEER_API int Veneer_OpenCameraByIDEx(EngineContext* ctx, const char* visPath,
                                       const char* nirPath);
VENEER_API int Veneer_OpenCameraByName(EngineContext* ctx, const char* visName,
                                       const char* nirName);
VENEER_API int Veneer_CloseCamera(EngineContext* ctx);

VENEER_API int Veneer_SetCameraFormat(EngineContext* ctx, int format, int width, int height,
                                      int camIndex);
VENEER_API int Veneer_SetVideoWindow(EngineContext* ctx, VigilWindow window, int x, int y,
                                     int width, int height);
VENEER_API int Veneer_StartCamera(EngineContext* ctx, int which);
VENEER_API int Veneer_PauseCamera(EngineContext* ctx, int pause);
VENEER_API int Veneer_StopCamera(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Callbacks, parameters, detection
// ---------------------------------------------------------------------------

// Always 0 for a context with a camera object.
VENEER_API int Veneer_SetEventCallback(EngineContext* ctx, VeneerEventCallback cb, void* user);
// The callback reaches Vigil untouched and runs on the capture thread.
VENEER_API int Veneer_SetFrameCallback(EngineContext* ctx, int stream, VigilFrameCallback cb,
                                       void* user);
VENEER_API int Veneer_SetLiveActionList(EngineContext* ctx, int count,
                                        const LiveActionItem* list);
VENEER_API int Veneer_SetParam(EngineContext* ctx, const char* json);

// type VENEER_DETECT_*; timeout in milliseconds (not used by continuous
// detection). VENEER_ERR_INVALID for any other type, which starts nothing.
VENEER_API int Veneer_StartDetect(EngineContext* ctx, int type, int timeout);
VENEER_API int Veneer_StopDetect(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Images, features, anti-hack data
// ---------------------------------------------------------------------------

// Note the order: isBase64 before imgType.
VENEER_API int Veneer_CaptureImage(EngineContext* ctx, int isBase64, int imgType, int imgFormat,
                                   char* dst, int dstLen, int waitMs, int* outLen);
// Note the order: isBase64 before camImgType.
VENEER_API int Veneer_GetDetectedImage(EngineContext* ctx, int isBase64, int camImgType,
                                       int faceType, int imgFormat, char* dst, int dstLen,
                                       VigilFaceRect* rect, int* outLen);

VENEER_API int Veneer_GetAntiHackData(EngineContext* ctx, int camImgType, char* dst, int dstLen,
                                      int* outLen);
VENEER_API int Veneer_GetAntiHackInfo(EngineContext* ctx, int camImgType, char* dst, int dstLen,
                                      int* outLen);

VENEER_API int Veneer_GetFeatureLength(EngineContext* ctx, int* length);
VENEER_API int Veneer_FaceGetFeature(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                     const char* image, int imageLen, char* feature,
                                     int featureSize, int* featureLen);
VENEER_API int Veneer_FaceComparePic(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                     const char* image1, int len1, const char* image2, int len2,
                                     float* score);
VENEER_API int Veneer_FaceComparePicFeature(EngineContext* ctx, int mode, VigilFaceRect* rect,
                                            const char* image, int imageLen,
                                            const char* feature, int featureLen,
                                            int featureCount, float* scores);
VENEER_API int Veneer_FaceCompareFeature(EngineContext* ctx, int mode, const char* feature1,
                                         int len1, int count1, const char* feature2, int len2,
                                         int count2, float* scores);

#ifdef __cplusplus
}
#endif
