/*
 * Builds a named list of calls, one per listed Veneer_ export that takes an EngineContext. Each
 * passes a null context with otherwise ordinary arguments, so a test can loop over them and expect
 * the same refusal from each. GetDeviceStatusEx appears twice, once with its second argument 0 and
 * once with 1, so both forms are checked.
 */
#pragma once
// Every export that takes a context, called with a null one.

#include <functional>
#include <vector>

#include "veneer/veneer.h"

// name labels the case in test trace output; call runs the export and returns its code.
struct NullContextCase {
    const char* name;
    std::function<int()> call;
};

inline std::vector<NullContextCase> NullContextCases() {
    // These are statics, so the pointers the lambdas capture stay valid when a case runs after
    // this function returns. All cases share these buffers, and no length passed exceeds buf's 16
    // bytes.
    static char buf[16];
    static int n = 0;
    static float f = 0;
    static VigilFaceRect rect;
    static VigilCameraInfo cams[2];
    static LiveActionItem item{8, 5};
    // Captured by value in each lambda, so every case passes null even when the list is copied.
    EngineContext* c = nullptr;
    return {
        {"CaptureImage", [=] { return Veneer_CaptureImage(c, 0, 0, 1, buf, 16, 10, &n); }},
        {"CloseCamera", [=] { return Veneer_CloseCamera(c); }},
        {"EnumCameras", [=] { return Veneer_EnumCameras(c, cams, &n); }},
        {"FaceCompareFeature",
         [=] { return Veneer_FaceCompareFeature(c, 0, buf, 4, 1, buf, 4, 1, &f); }},
        {"FaceComparePic", [=] { return Veneer_FaceComparePic(c, 0, &rect, buf, 4, buf, 4, &f); }},
        {"FaceComparePicFeature",
         [=] { return Veneer_FaceComparePicFeature(c, 0, &rect, buf, 4, buf, 4, 1, &f); }},
        {"FaceGetFeature", [=] { return Veneer_FaceGetFeature(c, 0, &rect, buf, 4, buf, 16, &n); }},
        {"GetAntiHackData", [=] { return Veneer_GetAntiHackData(c, 0, buf, 16, &n); }},
        {"GetAntiHackInfo", [=] { return Veneer_GetAntiHackInfo(c, 0, buf, 16, &n); }},
        {"GetDetectedImage",
         [=] { return Veneer_GetDetectedImage(c, 0, 0, 0, 1, buf, 16, &rect, &n); }},
        {"GetDeviceStatusEx", [=] { return Veneer_GetDeviceStatusEx(c, 0, &n); }},
        {"GetDeviceStatusExFlag", [=] { return Veneer_GetDeviceStatusEx(c, 1, &n); }},
        {"GetFeatureLength", [=] { return Veneer_GetFeatureLength(c, &n); }},
        {"OpenCamera", [=] { return Veneer_OpenCamera(c, 1); }},
        {"OpenCameraByID", [=] { return Veneer_OpenCameraByID(c, "0c45:a308", ""); }},
        {"OpenCameraByIDEx", [=] { return Veneer_OpenCameraByIDEx(c, "\\\\?\\usb", ""); }},
        {"OpenCameraByIndex", [=] { return Veneer_OpenCameraByIndex(c, 0, -1); }},
        {"OpenCameraByName", [=] { return Veneer_OpenCameraByName(c, "cam", ""); }},
        {"PauseCamera", [=] { return Veneer_PauseCamera(c, 1); }},
        {"SetCameraFormat", [=] { return Veneer_SetCameraFormat(c, 2, 640, 480, 0); }},
        {"SetEventCallback", [=] { return Veneer_SetEventCallback(c, nullptr, nullptr); }},
        {"SetFrameCallback", [=] { return Veneer_SetFrameCallback(c, 1, nullptr, nullptr); }},
        {"SetLiveActionList", [=] { return Veneer_SetLiveActionList(c, 1, &item); }},
        {"SetParam", [=] { return Veneer_SetParam(c, "{}"); }},
        {"SetVideoWindow", [=] { return Veneer_SetVideoWindow(c, 0, 0, 0, 640, 480); }},
        {"StartCamera", [=] { return Veneer_StartCamera(c, 0); }},
        {"StartDetect", [=] { return Veneer_StartDetect(c, 0, 1000); }},
        {"StopCamera", [=] { return Veneer_StopCamera(c); }},
        {"StopDetect", [=] { return Veneer_StopDetect(c); }},
        {"UnInit", [=] { return Veneer_UnInit(c); }},
    };
}
