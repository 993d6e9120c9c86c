#pragma once
// Aperture: the camera capture library. It lists the machine's video input
// devices (V4L2 cameras and configured virtual cameras), opens them, chooses
// their format, hands every frame to the caller through callbacks, draws the
// frames into a caller's X11 window, signals a camera that was unplugged, and
// reads and writes camera properties and extension-unit registers.
//
// Every function returns an ApertureResult code unless noted. Data handed to a
// callback belongs to the library and is valid only during the call. Records
// and buffers the caller passes in stay the caller's.

#include <stdint.h>

#include "aperture/aperture_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Result codes (ApertureResult). Codes 5 and 21 are not used.
// ---------------------------------------------------------------------------
typedef int ApertureResult;

enum {
    APERTURE_OK = 0,
    APERTURE_ERR_PARAM = 1,            // unknown pin type, callback type, format, property id or index;
                                       // camera without capture device
    APERTURE_ERR_NO_MEMORY = 2,        // manager, camera object or display buffer
    APERTURE_ERR_NOT_INIT = 3,         // library not initialised, manager missing
    APERTURE_ERR_ENUM = 4,             // device enumeration failed; device name cannot be parsed
    APERTURE_ERR_GRAPH = 6,            // the capture session cannot be created
    APERTURE_ERR_CAPTURE_BUILDER = 7,  // the capture pipeline cannot be created
    APERTURE_ERR_SET_GRAPH = 8,        // the pipeline did not accept the session
    APERTURE_ERR_MEDIA_EVENT = 9,      // the session's device-event channel is missing
    APERTURE_ERR_HANDLE = 10,          // null or unknown camera handle; no camera record with that index
    APERTURE_ERR_BIND = 11,            // the device cannot be bound
    APERTURE_ERR_FORMAT_LIST = 12,     // a pin's format list cannot be read
    APERTURE_ERR_CURRENT_FORMAT = 13,  // the pin's current format cannot be read
    APERTURE_ERR_SET_FORMAT = 14,      // the pin refused the requested format
    APERTURE_ERR_STARTED = 15,         // video already started (start; format change while started)
    APERTURE_ERR_TEE = 16,             // the frame splitter cannot be set up
    APERTURE_ERR_CONNECT = 17,         // a pipeline stage cannot be added or connected
    APERTURE_ERR_GRABBER = 18,         // a frame grabber cannot be set up
    APERTURE_ERR_RUN = 19,             // the stream cannot be run
    APERTURE_ERR_DIALOG = 20,          // the format dialog cannot be shown (always so on Linux)
    APERTURE_ERR_NO_INTERFACE = 22,    // the camera has no proc-amp or camera-control interface
    APERTURE_ERR_PROPERTY = 23,        // the camera refused to read, write or describe a property
    APERTURE_ERR_DEVICE = 24,          // the device cannot be opened, or its event thread not started
    APERTURE_ERR_EXTIO = 25,           // extension-unit input or output failed
    APERTURE_ERR_NOT_IMPLEMENTED = 99,
};

// ---------------------------------------------------------------------------
// Pins, formats, callback types, events
// ---------------------------------------------------------------------------
enum {
    APERTURE_PIN_CAPTURE = 0,
    APERTURE_PIN_STILL = 1,
};

// ApertureVideoFormat: format codes of the format functions and of
// ApertureFrameInfo. 3 and 7 are not used; 5 (YV12) is internal.
typedef int ApertureVideoFormat;
enum {
    APERTURE_FMT_OTHER = 0,  // any other subtype (reported only); Y8 is reported as 0
    APERTURE_FMT_YUY2 = 1,
    APERTURE_FMT_MJPG = 2,
    APERTURE_FMT_UYVY = 4,
    APERTURE_FMT_YV12 = 5,   // internal only
    APERTURE_FMT_RGB24 = 6,
    APERTURE_FMT_ANY = 8,    // setting only: the size decides
    APERTURE_FMT_Y8 = 9,     // setting only: 8-bit grey
};

// Frame callback types.
enum {
    APERTURE_CB_CAMERA_FORMAT = 0,  // every frame as the camera sends it, its own length
    APERTURE_CB_RGB24 = 1,          // B,G,R bytes, rows top-down; then drawn into the video window
    APERTURE_CB_DISPLAY = 2,        // the same picture as type 1, without drawing
};

// Device events.
enum {
    APERTURE_EVENT_CAMERA_LOST = 0,  // the device of an open camera was removed
};

// ---------------------------------------------------------------------------
// Property ids: 0-13 video proc-amp, 14-33 camera control (id - 14).
// ---------------------------------------------------------------------------
enum {
    PROP_BRIGHTNESS = 0,
    PROP_CONTRAST = 1,
    PROP_HUE = 2,
    PROP_SATURATION = 3,
    PROP_SHARPNESS = 4,
    PROP_GAMMA = 5,
    PROP_COLORENABLE = 6,
    PROP_WHITEBALANCE = 7,
    PROP_BACKLIGHT_COMPENSATION = 8,
    PROP_GAIN = 9,
    PROP_DIGITAL_MULTIPLIER = 10,
    PROP_DIGITAL_MULTIPLIER_LIMIT = 11,
    PROP_WHITEBALANCE_COMPONENT = 12,
    PROP_POWERLINE_FREQUENCY = 13,
    PROP_PAN = 14,
    PROP_TILT = 15,
    PROP_ROLL = 16,
    PROP_ZOOM = 17,
    PROP_EXPOSURE = 18,
    PROP_IRIS = 19,
    PROP_FOCUS = 20,
    PROP_SCANMODE = 21,
    PROP_PRIVACY = 22,
    PROP_PANTILT = 23,
    PROP_PAN_RELATIVE = 24,
    PROP_TILT_RELATIVE = 25,
    PROP_ROLL_RELATIVE = 26,
    PROP_ZOOM_RELATIVE = 27,
    PROP_EXPOSURE_RELATIVE = 28,
    PROP_IRIS_RELATIVE = 29,
    PROP_FOCUS_RELATIVE = 30,
    PROP_PANTILT_RELATIVE = 31,
    PROP_FOCAL_LENGTH = 32,
    PROP_AUTO_EXPOSURE_PRIORITY = 33,
    PROP_COUNT = 34,
};

// Property flags (value of the flags arguments and of capsFlags bits).
enum {
    APERTURE_PROP_FLAG_AUTO = 1,
    APERTURE_PROP_FLAG_MANUAL = 2,
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One video input device, filled by Aperture_GetCamInfo and handed back to
// Aperture_Open. displayName identifies the device: lower case, unique and
// stable while the device stays plugged; its text from the 13th character on
// is the device path. vid and pid are the four characters after "vid_"/"ven_"
// and "pid_"/"dev_" in displayName, else "0000". Every text is terminated.
typedef struct ApertureCamInfo {
    int32_t index;
    char displayName[255];
    char friendlyName[255];
    char vid[10];
    char pid[10];
} ApertureCamInfo;

// One supported format of a pin.
typedef struct ApertureFrameInfo {
    int32_t format;      // ApertureVideoFormat code: 0, 1, 2, 4 or 6
    int32_t width;       // pixels
    int32_t height;      // pixels
    float fps;           // default frame rate (capture pin; 0 for the still pin)
    int32_t rateCount;   // valid entries in rates
    float rates[120];    // every frame rate offered at this size (capture pin)
} ApertureFrameInfo;

// An extension unit's GUID, in the layout the unit's descriptor uses.
typedef struct ApertureGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} ApertureGuid;

// An opened camera, made by Aperture_Open and released by Aperture_Close.
typedef struct ApertureCamera* ApertureCamHandle;

// The caller's window: an X11 window id on the default display; 0 for none.
typedef unsigned long ApertureWindow;

// A frame: width and height point to copies of the capture size, length is
// the byte count of data. A type-1 callback may rewrite the picture in place
// and write a new width and height (same pixel count or fewer, for example
// after a 90-degree turn): the window is then drawn with them. Other types'
// written sizes are ignored. The result is ignored.
typedef int (*ApertureFrameCallback)(void* user, int cbType, unsigned char* data, int* width,
                                     int* height, int length);

// A device event: event is APERTURE_EVENT_CAMERA_LOST, displayName the lost
// camera's display name as Aperture_Open received it. It runs on the camera's
// event thread and must not call Aperture_SetEventCallback. The result is
// ignored.
typedef int (*ApertureEventCallback)(void* user, int event, const char* displayName);

// ---------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------

// Library lifecycle: each successful Aperture_Init is matched by one
// Aperture_UnInit; the log closes at the last one.
APERTURE_API int Aperture_Init(void);
APERTURE_API void Aperture_UnInit(void);
// Version text "major.minor.patch.tweak_date_time", in a static buffer.
APERTURE_API const char* Aperture_GetVersion(void);

// Enumeration: GetCamCount lists the devices again; GetCamInfo reads the last
// list. Index equal to or above the count gives 1, a negative index 10.
APERTURE_API int Aperture_GetCamCount(int* count);
APERTURE_API int Aperture_GetCamInfo(int index, ApertureCamInfo* out);
// The one process-wide device-event callback (a null fn switches it off).
APERTURE_API int Aperture_SetEventCallback(ApertureEventCallback fn, void* user);

APERTURE_API int Aperture_Open(const ApertureCamInfo* cam, int reserved, ApertureCamHandle* out);
// Stops a running preview, then closes and frees the camera.
APERTURE_API int Aperture_Close(ApertureCamHandle cam);

// Formats: GetVideoFrameCount builds a pin's format list (once per camera);
// GetFrameInfo reads an entry of it.
APERTURE_API int Aperture_GetVideoFrameCount(ApertureCamHandle cam, int pinType, int* count);
APERTURE_API int Aperture_GetFrameInfo(ApertureCamHandle cam, int pinType, int index,
                                       ApertureFrameInfo* out);
APERTURE_API int Aperture_GetCurrentFormat(ApertureCamHandle cam, int pinType, int* format,
                                           int* width, int* height, float* fps);
// The first format with that size and format wins (APERTURE_FMT_ANY: the
// first with that size); fps 0 keeps the format's default frame rate.
APERTURE_API int Aperture_SetVideoFormat(ApertureCamHandle cam, int pinType, int format, int width,
                                         int height, float fps);
// No format dialog exists on Linux: always 20 for an open camera.
APERTURE_API int Aperture_ShowFormatDlg(ApertureCamHandle cam, ApertureWindow owner);
APERTURE_API int Aperture_ShowPropertypage(ApertureCamHandle cam, ApertureWindow owner);

// Preview and frames. A callback must not call Aperture_SetFrameCallback,
// Aperture_StopVideo or Aperture_Close for its own camera.
APERTURE_API int Aperture_SetFrameCallback(ApertureCamHandle cam, int cbType,
                                           ApertureFrameCallback fn, void* user);
// Draws type-1 frames into window at (x, y, width, height); window 0 stops
// drawing and clears the previous window. Always 0.
APERTURE_API int Aperture_SetVideoWindowPosition(ApertureCamHandle cam, ApertureWindow window,
                                                 int x, int y, int width, int height);
APERTURE_API int Aperture_StartVideo(ApertureCamHandle cam, int reserved);
APERTURE_API int Aperture_StopVideo(ApertureCamHandle cam);

// Camera properties (ids PROP_*).
APERTURE_API int Aperture_PropGet(ApertureCamHandle cam, int prop, long* value, long* flags);
APERTURE_API int Aperture_PropSet(ApertureCamHandle cam, int prop, long value, long flags);
APERTURE_API int Aperture_PropGetCharacter(ApertureCamHandle cam, int prop, long* min, long* max,
                                           long* defaultValue, long* capsFlags);

// Extension unit: the control `selector` of the unit named by propertySet;
// size bytes of buffer are sent, or read into buffer.
APERTURE_API int Aperture_ExtIOSendData(ApertureCamHandle cam, ApertureGuid propertySet,
                                        int reserved, int selector, void* buffer, int size);
APERTURE_API int Aperture_ExtIOGetData(ApertureCamHandle cam, ApertureGuid propertySet,
                                       int reserved, int selector, void* buffer, int size);

// Kept for callers of the full interface: audio is not implemented (99) and
// the record parameter has no effect (0).
APERTURE_API int Aperture_GetAudioCount(void);
APERTURE_API int Aperture_GetAudioInfo(void);
APERTURE_API int Aperture_SetRecordParam(int param);

#ifdef __cplusplus
}
#endif
