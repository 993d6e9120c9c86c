#ifndef SPHCAM_SPHCAM_COM_H
#define SPHCAM_SPHCAM_COM_H
/* libSPHCam_Com.so: our stand-in for the camera-module vendor library that
 * sets the exposure window of the "sunny" dual-camera modules. The vendor's
 * own protocol is not known; this library lists the camera layer's devices,
 * opens them through it, and passes the exposure-window payload of control
 * code 0xE01B to the module's extension unit:
 *
 *   unit {28f03370-6311-4a2e-ba2c-6890eb334016}, selector 2, 12 bytes:
 *   byte 0 enable, bytes 1-3 zero, then x, y, width, height as 16-bit
 *   little-endian values at bytes 4, 6, 8 and 10.
 *
 * Functions returning int answer non-zero on success and 0 on failure;
 * SPHCam_GetLastErr then tells why. One process-wide state; calls are
 * serialised inside. */

#include <stdint.h>

#if defined(SPHCAM_BUILD)
#define SPHCAM_API __attribute__((visibility("default")))
#else
#define SPHCAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One device: its vendor and product id, then the library's own bytes. */
typedef struct SPHCamDevice {
    uint16_t vid;
    uint16_t pid;
    uint8_t reserved[1036];
} SPHCamDevice;

#define SPHCAM_MAX_DEVICES 16
#define SPHCAM_IOCTL_AE_WINDOW 0xE01Bu
#define SPHCAM_AE_WINDOW_SELECTOR 2
#define SPHCAM_AE_WINDOW_BYTES 12

/* Last error codes. */
enum {
    SPHCAM_OK = 0,
    SPHCAM_ERR_NOT_INIT = 1,
    SPHCAM_ERR_CAMERA_LAYER = 2, /* listing, opening or writing failed */
    SPHCAM_ERR_ARGUMENT = 3,
    SPHCAM_ERR_NOT_OPEN = 4,
    SPHCAM_ERR_CODE = 5 /* a control code this library does not know */
};

SPHCAM_API int SPHCam_Init(void);
SPHCAM_API void SPHCam_Free(void);
SPHCAM_API uint16_t SPHCam_GetLastErr(void);
SPHCAM_API const char* SPHCam_GetLastErrMsg(void);
/* Fills up to max records (at most SPHCAM_MAX_DEVICES); returns how many. */
SPHCAM_API uint16_t SPHCam_GetDeviceList(SPHCamDevice* records, int max);
SPHCAM_API int SPHCam_OpenDevice(SPHCamDevice* record, int flags);
SPHCAM_API int SPHCam_CloseDevice(SPHCamDevice* record);
/* The camera layer's handle of an opened record, or null. */
SPHCAM_API void* SPHCam_GetDeviceHandle(SPHCamDevice* record);
/* SPHCAM_IOCTL_AE_WINDOW with a payload of SPHCAM_AE_WINDOW_BYTES bytes. */
SPHCAM_API int SPHCam_DeviceIOCtrl(SPHCamDevice* record, uint32_t code, void* in, int inLength,
                                   void* out, int outLength, uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif
