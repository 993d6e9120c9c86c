/*
 * Declares the abstract camera interface that the exported functions call through. Pure operations
 * cover setup and teardown, the open variants, close, parameters, event and frame callbacks, video
 * format and window, start and stop of video and detection, and the detected image. Plain virtual
 * operations fall back to the shared defaults. A caller holds only a CLDCamera pointer, so each
 * call dispatches to the concrete camera class behind it.
 */
#pragma once
// CLDCamera: the interface every camera object of the SDK offers; the handle
// hLDCam is a pointer to it. Operations a camera type does not support answer
// VIGIL_ERR_NOT_SUPPORTED without touching anything; the others every class
// must supply. The order of the operations is the order of the exports.

#include "vigil/vigil.h"

class CLDCamera {
public:
    // Virtual, so that deleting a camera object through a CLDCamera pointer also runs the
    // destructor of the concrete class.
    virtual ~CLDCamera() = default;

    virtual int LDCam_Init() = 0;
    virtual int LDCam_UnInit() = 0;
    virtual int LDCam_EnumCameras(VigilCameraInfo* list, int* count);
    virtual int LDCam_Open(int camType) = 0;
    virtual int LDCam_OpenByIndex(int visIndex, int nirIndex) = 0;
    virtual int LDCam_OpenByID(const char* visId, const char* nirId) = 0;
    virtual int LDCam_OpenByIDEx(const char* visPath, const char* nirPath) = 0;
    virtual int LDCam_OpenByName(const char* visName, const char* nirName) = 0;
    virtual int LDCam_Close() = 0;
    virtual int LDCam_GetParam(char* param) = 0;
    virtual int LDCam_SetParam(const char* json) = 0;
    virtual int LDCam_SetEventCallback(VigilEventCallback cb, void* user) = 0;
    virtual int LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) = 0;
    virtual int LDCam_SetCamFormat(int camType, int format, int width, int height) = 0;
    virtual int LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) = 0;
    virtual int LDCam_StartVideo(int which) = 0;
    virtual int Vigil_PauseVideo(int pause);
    virtual int LDCam_StopVideo() = 0;
    virtual int LDCam_StartDetecting(int timeout) = 0;
    virtual int LDCam_StartDetectingFace(int timeout);
    virtual int LDCam_StopDetecting() = 0;
    virtual int LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                                   int waitMs, int* outLen);
    virtual int LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                                       char* dst, int dstLen, VigilFaceRect* rect,
                                       int* outLen) = 0;
    virtual int LDCam_SetLiveActionList(int count, const LiveActionItem* list);
    virtual int LDCam_GetAntiHackData(int camImgType, char* dst, int dstLen, int* outLen);
    virtual int LDCam_GetAntiHackInfo(int camImgType, char* dst, int dstLen, int* outLen);
    virtual int LDCam_GetFeatureLength(int* length);
    // mode is passed twice (first and fifth) by Vigil_FaceGetFeature.
    virtual int LDCam_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image,
                                     int imageLen, int mode2, char* feature, int featureSize,
                                     int* featureLen);
    virtual int LDCam_FeatureComparePicPic(int mode, VigilFaceRect* rect, const char* image1,
                                           int len1, const char* image2, int len2, float* score);
    virtual int LDCam_FaceComparePicFeature(int mode, VigilFaceRect* rect, const char* image,
                                            int imageLen, const char* feature, int featureLen,
                                            int featureCount, float* scores);
    virtual int LDCam_FeatureCompareFeatureFeature(int mode, const char* feature1, int len1,
                                                   int count1, const char* feature2, int len2,
                                                   int count2, float* scores);
    // Optional: a class without an override answers VIGIL_ERR_NOT_SUPPORTED and leaves *status
    // unwritten.
    virtual int LDCam_GetCameraStatus(int* status);
    virtual int LDCam_Reserved(int arg1, void* arg2, int arg3);
};
