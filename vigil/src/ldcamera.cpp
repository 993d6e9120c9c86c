/*
 * Gives the optional CLDCamera operations their default bodies. Each body ignores its arguments
 * and returns VIGIL_ERR_NOT_SUPPORTED, so a camera class overrides only the operations it
 * supports, and a call to any other operation reaches this answer through the virtual table.
 */
#include "ldcamera.h"

// The interface's own answers: not supported, nothing touched.

int CLDCamera::LDCam_EnumCameras(VigilCameraInfo*, int*) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::Vigil_PauseVideo(int) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_StartDetectingFace(int) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_CaptureImage(int, int, int, char*, int, int, int*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int CLDCamera::LDCam_SetLiveActionList(int, const LiveActionItem*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int CLDCamera::LDCam_GetAntiHackData(int, char*, int, int*) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_GetAntiHackInfo(int, char*, int, int*) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_GetFeatureLength(int*) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_FaceGetFeature(int, VigilFaceRect*, const char*, int, int, char*, int, int*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int CLDCamera::LDCam_FeatureComparePicPic(int, VigilFaceRect*, const char*, int, const char*, int,
                                          float*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int CLDCamera::LDCam_FaceComparePicFeature(int, VigilFaceRect*, const char*, int, const char*,
                                           int, int, float*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int CLDCamera::LDCam_FeatureCompareFeatureFeature(int, const char*, int, int, const char*, int,
                                                  int, float*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
// Unless a class overrides it, *status is never written here, so a caller has to check the return
// value before reading it.
int CLDCamera::LDCam_GetCameraStatus(int*) { return VIGIL_ERR_NOT_SUPPORTED; }
int CLDCamera::LDCam_Reserved(int, void*, int) { return VIGIL_ERR_NOT_SUPPORTED; }
