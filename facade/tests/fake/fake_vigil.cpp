#include "fake/fake_vigil.h"

namespace fake {

namespace {

// Only its address is used: Handle() turns it into the hLDCam, so every successful Vigil_Init
// hands out the same non-null handle.
struct VigilCamera {
    int unused = 0;
} g_camera;

template <typename... Args>
int Record(const char* fn, hLDCam h, Args... a) {
    Vigil().calls.push_back(Call{fn, h, {A(a)...}});
    return Vigil().result;
}

}  // namespace

// Any test can compare a recorded handle against this value to check that the facade passed on the
// one it received.
hLDCam Handle() { return reinterpret_cast<hLDCam>(&g_camera); }

VigilState& Vigil() {
    static VigilState state;
    return state;
}

// Assigning a default-built state empties calls, sets result, initResult and cameraStatus back to
// 0 and clears the stored callback and user pointer.
void ResetVigil() { Vigil() = VigilState(); }

}  // namespace fake

using fake::Record;

extern "C" {

int Vigil_Init(int camType, hLDCam* out) {
    // Recorded with a null handle, since none exists yet; only camType is kept, not the out
    // pointer.
    fake::Vigil().calls.push_back(fake::Call{"Vigil_Init", nullptr, {camType}});
    // On a non-zero initResult *out is left untouched, so the caller keeps whatever it held
    // before.
    if (fake::Vigil().initResult == 0) *out = fake::Handle();
    return fake::Vigil().initResult;
}
int Vigil_UnInit(hLDCam h) { return Record("Vigil_UnInit", h); }
int Vigil_EnumCameras(hLDCam h, VigilCameraInfo* list, int* count) {
    return Record("Vigil_EnumCameras", h, list, count);
}
int Vigil_Open(hLDCam h, int camType) { return Record("Vigil_Open", h, camType); }
int Vigil_OpenByIndex(hLDCam h, int visIndex, int nirIndex) {
    return Record("Vigil_OpenByIndex", h, visIndex, nirIndex);
}
int Vigil_OpenByID(hLDCam h, const char* visId, const char* nirId) {
    return Record("Vigil_OpenByID", h, visId, nirId);
}
int Vigil_OpenByIDEx(hLDCam h, const char* visPath, const char* nirPath) {
    return Record("Vigil_OpenByIDEx", h, visPath, nirPath);
}
int Vigil_OpenByName(hLDCam h, const char* visName, const char* nirName) {
    return Record("Vigil_OpenByName", h, visName, nirName);
}
int Vigil_Close(hLDCam h) { return Record("Vigil_Close", h); }
int Vigil_SetParam(hLDCam h, const char* json) { return Record("Vigil_SetParam", h, json); }
int Vigil_SetEventCallback(hLDCam h, VigilEventCallback cb, void* user) {
    // Kept outside the Call record so a test can later invoke the callback the facade registered,
    // with the user pointer it gave.
    fake::Vigil().eventCb = cb;
    fake::Vigil().eventUser = user;
    return Record("Vigil_SetEventCallback", h, cb, user);
}
int Vigil_SetFrameCallback(hLDCam h, int stream, VigilFrameCallback cb, void* user) {
    return Record("Vigil_SetFrameCallback", h, stream, cb, user);
}
int Vigil_SetLiveActionList(hLDCam h, int count, const LiveActionItem* list) {
    return Record("Vigil_SetLiveActionList", h, count, list);
}
int Vigil_SetCamFormat(hLDCam h, int format, int width, int height, int camType) {
    return Record("Vigil_SetCamFormat", h, format, width, height, camType);
}
int Vigil_SetVideoWindow(hLDCam h, VigilWindow wnd, int x, int y, int width, int height) {
    return Record("Vigil_SetVideoWindow", h, wnd, x, y, width, height);
}
int Vigil_StartVideo(hLDCam h, int which) { return Record("Vigil_StartVideo", h, which); }
int Vigil_PauseVideo(hLDCam h, int pause) { return Record("Vigil_PauseVideo", h, pause); }
int Vigil_StopVideo(hLDCam h) { return Record("Vigil_StopVideo", h); }
int Vigil_StartDetecting(hLDCam h, int timeout) {
    return Record("Vigil_StartDetecting", h, timeout);
}
int Vigil_StartDetectingFace(hLDCam h, int timeout) {
    return Record("Vigil_StartDetectingFace", h, timeout);
}
int Vigil_StopDetecting(hLDCam h) { return Record("Vigil_StopDetecting", h); }
// Out-buffers such as dst and outLen are recorded as addresses only; Record writes nothing into
// them, so outLen stays as the caller set it.
int Vigil_CaptureImage(hLDCam h, int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                       int waitMs, int* outLen) {
    return Record("Vigil_CaptureImage", h, imgType, isBase64, imgFormat, dst, dstLen, waitMs,
                  outLen);
}
int Vigil_GetDetectedImage(hLDCam h, int camImgType, int isBase64, int faceType, int imgFormat,
                           char* dst, int dstLen, VigilFaceRect* rect, int* outLen) {
    return Record("Vigil_GetDetectedImage", h, camImgType, isBase64, faceType, imgFormat, dst,
                  dstLen, rect, outLen);
}
int Vigil_GetAntiHackData(hLDCam h, int camImgType, char* dst, int dstLen, int* outLen) {
    return Record("Vigil_GetAntiHackData", h, camImgType, dst, dstLen, outLen);
}
int Vigil_GetAntiHackInfo(hLDCam h, int camImgType, char* dst, int dstLen, int* outLen) {
    return Record("Vigil_GetAntiHackInfo", h, camImgType, dst, dstLen, outLen);
}
int Vigil_GetFeatureLength(hLDCam h, int* length) {
    return Record("Vigil_GetFeatureLength", h, length);
}
int Vigil_FaceGetFeature(hLDCam h, int mode, VigilFaceRect* rect, const char* image,
                         int imageLen, char* feature, int featureSize, int* featureLen) {
    return Record("Vigil_FaceGetFeature", h, mode, rect, image, imageLen, feature, featureSize,
                  featureLen);
}
int Vigil_FaceComparePic(hLDCam h, int mode, VigilFaceRect* rect, const char* image1, int len1,
                         const char* image2, int len2, float* score) {
    return Record("Vigil_FaceComparePic", h, mode, rect, image1, len1, image2, len2, score);
}
int Vigil_FaceComparePicFeature(hLDCam h, int mode, VigilFaceRect* rect, const char* image,
                                int imageLen, const char* feature, int featureLen,
                                int featureCount, float* scores) {
    return Record("Vigil_FaceComparePicFeature", h, mode, rect, image, imageLen, feature,
                  featureLen, featureCount, scores);
}
int Vigil_FaceCompareFeature(hLDCam h, int mode, const char* feature1, int len1, int count1,
                             const char* feature2, int len2, int count2, float* scores) {
    return Record("Vigil_FaceCompareFeature", h, mode, feature1, len1, count1, feature2, len2,
                  count2, scores);
}
// The status is written through the pointer before recording. Unlike the other out-parameters, the
// pointer itself does not appear in args.
int Vigil_GetCameraStatus(hLDCam h, int* status) {
    *status = fake::Vigil().cameraStatus;
    return Record("Vigil_GetCameraStatus", h);
}

}  // extern "C"
