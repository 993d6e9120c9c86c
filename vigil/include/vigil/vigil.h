#pragma once
// Vigil: the liveness camera SDK. Vigil_Init builds one camera object for a
// camera type and hands it out as the opaque handle hLDCam; every other
// function takes that handle. The usual order of calls on one handle:
//
//   Vigil_Init -> Vigil_SetEventCallback / Vigil_SetFrameCallback -> one open
//   (Vigil_Open, _OpenByIndex, _OpenByID, _OpenByIDEx, _OpenByName) ->
//   Vigil_SetCamFormat -> Vigil_StartVideo -> Vigil_StartDetecting -> events
//   -> Vigil_GetDetectedImage -> Vigil_StopDetecting -> Vigil_StopVideo ->
//   Vigil_Close -> Vigil_UnInit
//
// Every function returns a VIGIL_ result code (0 success, negative failure)
// unless noted. Buffers the caller passes come with their size; a buffer that
// is too small gives VIGIL_ERR_BUFFER_SMALL and the size needed.

#include <stdint.h>

#include "vigil/vigil_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
enum {
    VIGIL_OK = 0,
    VIGIL_ERR_NO_MEMORY = -1,
    VIGIL_ERR_INIT = -2,              // capture library or camera object initialisation failed
    VIGIL_ERR_NOT_SUPPORTED = -3,     // not supported by this camera type
    VIGIL_ERR_INVALID = -4,           // null handle, invalid argument, or invalid state
    VIGIL_ERR_CAPTURE_SDK = -5,       // capture library error while listing cameras
    VIGIL_ERR_FORMAT_REFUSED = -6,    // the camera refused the video format
    VIGIL_ERR_NOT_OPENED = -7,        // camera not opened, or video not started
    VIGIL_ERR_START_VIDEO = -8,
    VIGIL_ERR_FORMAT_NOT_SET = -9,
    VIGIL_ERR_CAMERA_NOT_FOUND = -10,
    VIGIL_ERR_WORKDIR = -11,          // working directory not found, or camera listing failed
    VIGIL_ERR_DETECTOR = -12,
    VIGIL_ERR_CONFIG_FILE = -13,      // a configuration file cannot be read
    VIGIL_ERR_NO_DATA = -14,          // no detected face, no frame, no aligned face
    VIGIL_ERR_BUFFER_SMALL = -15,     // the needed length is reported
    VIGIL_ERR_RESOURCE = -16,         // resources not allocated, started already, or encoding failed
    VIGIL_ERR_FACE_MASK = -17,        // loading the face position mask image failed
    VIGIL_ERR_THREAD = -18,           // creating a thread failed
    VIGIL_ERR_DECODE = -19,           // decoding a received image failed
    VIGIL_ERR_ANTI_HACK = -22,        // anti-hack server request failed
    VIGIL_ERR_3D_CHANNEL = -23,       // 3D camera command channel failure
    VIGIL_ERR_OPEN_VIS = -25,
    VIGIL_ERR_OPEN_NIR = -26,
    VIGIL_ERR_START_VIS = -29,
    VIGIL_ERR_START_NIR = -30,
    VIGIL_ERR_CAPTURE_TIMEOUT = -31,  // no frame was captured within the caller's wait
    VIGIL_ERR_FEATURE_DECODE = -32,
    VIGIL_ERR_FEATURE_EXTRACT = -33,  // no face in the picture: no feature to extract
    VIGIL_ERR_FEATURE_COMPARE = -34,
    VIGIL_ERR_FEATURE_MEMORY = -35,   // more than one face in the picture (the name is historical)
    VIGIL_ERR_WINDOW_POS = -36,       // setting the video window position failed
};

// ---------------------------------------------------------------------------
// Camera types (argument of Vigil_Init)
// ---------------------------------------------------------------------------
enum {
    LDCAM_TYPE_ACTION = 0,    // action liveness camera
    LDCAM_TYPE_NIR_DUAL = 1,  // visible plus near-infrared dual camera
    LDCAM_TYPE_3D = 2,        // 3D camera with liveness inside the camera
    LDCAM_TYPE_CRYSTAL = 4,   // second dual-camera model
};

// Event codes of the library. The liveness algorithm's codes 261210xx pass
// through unchanged; VIGIL_EVENT_LIVE means live.
enum {
    VIGIL_EVENT_LIVE = 26121081,
    VIGIL_EVENT_UNKNOWN = 27000000,
    VIGIL_EVENT_FACE_LEFT = 27000001,
    VIGIL_EVENT_FACE_RIGHT = 27000002,
    VIGIL_EVENT_FACE_EDGE = 27000003,
    VIGIL_EVENT_MANY_FACES = 27000004,
    VIGIL_EVENT_CAMERA_LOST = 27000005,
    VIGIL_EVENT_TIMEOUT = 27000006,
};

// Detection timeout of Vigil_StartDetecting that means "detect continuously".
#define VIGIL_DETECT_CONTINUOUS 0x0FFFFFFF

// Frame formats of VigilFrameInfo.
enum {
    VIGIL_FRAME_JPEG = 2,
    VIGIL_FRAME_BGR24 = 6,
    VIGIL_FRAME_GREY = 9,
};

// Streams of Vigil_SetFrameCallback.
enum {
    VIGIL_STREAM_VIS = 1,  // visible (preview) stream
    VIGIL_STREAM_NIR = 2,  // near-infrared stream
};

// Forms of the returned best face (faceType of Vigil_GetDetectedImage).
enum {
    VIGIL_FACE_FRAME = 0,         // the whole frame
    VIGIL_FACE_CROP = 1,          // a crop around the face
    VIGIL_FACE_ALIGNED = 2,       // the aligned face, 128 x 128, colour
    VIGIL_FACE_ALIGNED_GREY = 3,  // the aligned face, 128 x 128, one grey byte per pixel
};

// Image formats (imgFormat of Vigil_GetDetectedImage and Vigil_CaptureImage).
enum {
    VIGIL_IMG_RAW = 0,  // packed rows, BGR24 or grey
    VIGIL_IMG_JPEG = 1,
    VIGIL_IMG_BMP = 2,
    VIGIL_IMG_PNG = 3,
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// A frame handed to the frame callback; owned by the library, valid during the call.
typedef struct VigilFrameInfo {
    int width;      // pixels, after rotation
    int height;
    int format;     // VIGIL_FRAME_*
    int size;       // bytes at data
    uint8_t* data;
} VigilFrameInfo;

// One event; owned by the camera object, valid during the event callback.
// Texts are terminated; errText is GBK (Chinese) or English by the
// configured language.
typedef struct VigilEventInfo {
    char errText[255];
    char extText[261];  // e.g. "vis cam lost"
    int param1;         // the lost camera (1 visible, 2 near-infrared), a time, or a last code
    int param2;         // the liveness detecting time in milliseconds
} VigilEventInfo;

// A face in a returned image, in pixels.
typedef struct VigilFaceRect {
    int x;
    int y;
    int width;
    int height;
} VigilFaceRect;

// One listed camera. Every text is terminated.
typedef struct VigilCameraInfo {
    char vid[20];
    char pid[20];
    char name[100];        // friendly name
    char devicePath[200];  // display name of the device
} VigilCameraInfo;

// One entry of the action list (at most VIGIL_MAX_ACTIONS). A stage of 0
// seconds or less times out (event 9304) on its first frame.
typedef struct LiveActionItem {
    int act_id;               // a LiveActionKey
    int act_timeout_seconds;  // how long the person has for the stage
} LiveActionItem;

// What an entry of the action list asks the person to do (act_id).
enum LiveActionKey {
    LIVE_ACTION_PREPARE = 1,  // the opening prompt
    LIVE_ACTION_LEFT = 2,
    LIVE_ACTION_RIGHT = 4,
    LIVE_ACTION_BLINK = 8,
    LIVE_ACTION_MOUTH = 16,
    LIVE_ACTION_HEAD_UP = 32,
    LIVE_ACTION_HEAD_DOWN = 64,
    LIVE_ACTION_HEAD_SHAKE = 128,
    LIVE_ACTION_ANTI_HACK = 256,
};

// Entries an action list may hold; the action camera may add its anti-hack
// stage after them.
enum { VIGIL_MAX_ACTIONS = 10 };

// The caller's window: an X11 window id on the default display; 0 for none.
typedef unsigned long VigilWindow;

// The opaque handle of one camera object.
typedef struct VigilCamera* hLDCam;

// Frame callback: stream is VIGIL_STREAM_VIS or VIGIL_STREAM_NIR; the result is ignored.
typedef int (*VigilFrameCallback)(void* user, int stream, VigilFrameInfo* info);
// Event callback: runs with the object's event lock held, so it must not set
// the event callback of its own object. The result is ignored.
typedef int (*VigilEventCallback)(void* user, int code, VigilEventInfo* info);

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------
VIGIL_API int Vigil_Init(int camType, hLDCam* out);
VIGIL_API int Vigil_UnInit(hLDCam h);

// list holds *count records on entry; *count is the number filled on return.
VIGIL_API int Vigil_EnumCameras(hLDCam h, VigilCameraInfo* list, int* count);
// camType 0 opens the visible and the near-infrared camera, 1 the visible only.
VIGIL_API int Vigil_Open(hLDCam h, int camType);
VIGIL_API int Vigil_OpenByIndex(hLDCam h, int visIndex, int nirIndex);
// Ids are "vid:pid" texts, e.g. "0c45:a308".
VIGIL_API int Vigil_OpenByID(hLDCam h, const char* visId, const char* nirId);
// Paths are device paths; their first four characters are not compared.
VIGIL_API int Vigil_OpenByIDEx(hLDCam h, const char* visPath, const char* nirPath);
VIGIL_API int Vigil_OpenByName(hLDCam h, const char* visName, const char* nirName);
VIGIL_API int Vigil_Close(hLDCam h);

VIGIL_API int Vigil_GetParam(hLDCam h, char* param);
VIGIL_API int Vigil_SetParam(hLDCam h, const char* json);
VIGIL_API int Vigil_SetEventCallback(hLDCam h, VigilEventCallback cb, void* user);
VIGIL_API int Vigil_SetFrameCallback(hLDCam h, int stream, VigilFrameCallback cb, void* user);
VIGIL_API int Vigil_SetLiveActionList(hLDCam h, int count, const LiveActionItem* list);

VIGIL_API int Vigil_SetCamFormat(hLDCam h, int format, int width, int height, int camType);
VIGIL_API int Vigil_SetVideoWindow(hLDCam h, VigilWindow wnd, int x, int y, int width,
                                   int height);
// which: 0 both cameras, 1 visible, 2 near-infrared (dual cameras only).
VIGIL_API int Vigil_StartVideo(hLDCam h, int which);
VIGIL_API int Vigil_PauseVideo(hLDCam h, int pause);
VIGIL_API int Vigil_StopVideo(hLDCam h);

// timeout in milliseconds; VIGIL_DETECT_CONTINUOUS detects continuously.
VIGIL_API int Vigil_StartDetecting(hLDCam h, int timeout);
VIGIL_API int Vigil_StartDetectingFace(hLDCam h, int timeout);
VIGIL_API int Vigil_StopDetecting(hLDCam h);

// A frame of stream imgType, waited for at most waitMs milliseconds.
VIGIL_API int Vigil_CaptureImage(hLDCam h, int imgType, int isBase64, int imgFormat, char* dst,
                                 int dstLen, int waitMs, int* outLen);
// The best face of the last detection (camImgType 0 visible, 1 near-infrared).
VIGIL_API int Vigil_GetDetectedImage(hLDCam h, int camImgType, int isBase64, int faceType,
                                     int imgFormat, char* dst, int dstLen, VigilFaceRect* rect,
                                     int* outLen);

VIGIL_API int Vigil_GetAntiHackData(hLDCam h, int camImgType, char* dst, int dstLen,
                                    int* outLen);
VIGIL_API int Vigil_GetAntiHackInfo(hLDCam h, int camImgType, char* dst, int dstLen,
                                    int* outLen);

VIGIL_API int Vigil_GetFeatureLength(hLDCam h, int* length);
VIGIL_API int Vigil_FaceGetFeature(hLDCam h, int mode, VigilFaceRect* rect, const char* image,
                                   int imageLen, char* feature, int featureSize,
                                   int* featureLen);
VIGIL_API int Vigil_FaceComparePic(hLDCam h, int mode, VigilFaceRect* rect, const char* image1,
                                   int len1, const char* image2, int len2, float* score);
VIGIL_API int Vigil_FaceComparePicFeature(hLDCam h, int mode, VigilFaceRect* rect,
                                          const char* image, int imageLen, const char* feature,
                                          int featureLen, int featureCount, float* scores);
VIGIL_API int Vigil_FaceCompareFeature(hLDCam h, int mode, const char* feature1, int len1,
                                       int count1, const char* feature2, int len2, int count2,
                                       float* scores);
// status: 1 every camera of the type is present, 2 not.
VIGIL_API int Vigil_GetCameraStatus(hLDCam h, int* status);

// "major.minor.build.YYYYMMDD"; never null.
VIGIL_API const char* Vigil_GetVersion(void);

#ifdef __cplusplus
}
#endif
