#pragma once
// CTestCam: a camera class for tests and tools/vigilcap only. It drives one
// visible and, when present, one near-infrared camera of its identifier
// table (the virtual cameras of VigilTestCameraConfig), queues their frames,
// and "detects" a face as a fixed box in the middle of each frame: once
// detection is on, the first frame set gives the best face and the verdict
// event. A near-infrared frame is paired with the next visible frame in one
// frame set. It reaches the base only through the operations a real camera
// class uses, so tests see the base as the camera classes do.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ldcambase.h"
#include "ldcamera.h"

// The camera type the test camera is registered under.
constexpr int kTestCameraType = 100;

// Identifiers of the test camera's visible and near-infrared cameras.
extern const char kTestVisId[];  // "abcd:0001"
extern const char kTestNirId[];  // "abcd:0002"

// Registers CTestCam as kTestCameraType with the SDK's factory.
void RegisterTestCamera();

// The "VirtualCamera<N>" sections that describe the test cameras, to put
// into an "Aperture_Config.ini": the visible camera, the near-infrared one,
// a camera of another maker, and (with unplugAfterFrames > 0) a second
// visible camera "Vigil Test Lost" (pid 0003) that is unplugged after that
// many frames.
std::string VigilTestCameraConfig(int unplugAfterFrames);

class CTestCam : public CLDCamera, public CLDCamBase {
public:
    CTestCam();
    ~CTestCam() override;

    int LDCam_Init() override;
    int LDCam_UnInit() override;
    int LDCam_EnumCameras(VigilCameraInfo* list, int* count) override;
    int LDCam_Open(int camType) override;
    int LDCam_OpenByIndex(int visIndex, int nirIndex) override;
    int LDCam_OpenByID(const char* visId, const char* nirId) override;
    int LDCam_OpenByIDEx(const char* visPath, const char* nirPath) override;
    int LDCam_OpenByName(const char* visName, const char* nirName) override;
    int LDCam_Close() override;
    int LDCam_GetParam(char* param) override;
    int LDCam_SetParam(const char* json) override;
    int LDCam_SetEventCallback(VigilEventCallback cb, void* user) override;
    int LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) override;
    int LDCam_SetCamFormat(int camType, int format, int width, int height) override;
    int LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) override;
    int LDCam_StartVideo(int which) override;
    int LDCam_StopVideo() override;
    int LDCam_StartDetecting(int timeout) override;
    int LDCam_StopDetecting() override;
    int LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                           int waitMs, int* outLen) override;
    int LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                               char* dst, int dstLen, VigilFaceRect* rect, int* outLen) override;
    int LDCam_GetCameraStatus(int* status) override;

    void OnDetect(vigil::FrameSet* set) override;
    void OnTimer() override;
    void OnDeviceLost(int event, const char* cameraName) override;

    // What the hooks saw, for tests.
    std::atomic<int> detectNullCalls{0};
    std::atomic<int> detectSetCalls{0};
    std::atomic<int> timerTicks{0};
    std::atomic<int> lostEvents{0};
    std::atomic<int> framesSeen{0};
    // The code OnDetect raises when it finds the face; 0 raises nothing.
    std::atomic<int> verdictCode{VIGIL_EVENT_LIVE};
    // Runs first in every OnDetect (set before the video starts).
    std::function<void(vigil::FrameSet*)> detectHook;
    std::vector<int> NullCallTimesMs();  // steady-clock times of OnDetect(null)
    std::string LastLostCamera();

    // The base's state that tests look at and set.
    using CLDCamBase::m_bestFaceReady;
    using CLDCamBase::m_bestImage;
    using CLDCamBase::m_bestLock;
    using CLDCamBase::m_bestRect;
    using CLDCamBase::m_alignedFace;
    using CLDCamBase::m_alignedFaceReady;
    using CLDCamBase::m_detectTimeout;
    using CLDCamBase::m_faceAEModule;
    using CLDCamBase::m_height;
    using CLDCamBase::m_lastDetectCode;
    using CLDCamBase::m_nirBestFaceReady;
    using CLDCamBase::m_nirCam;
    using CLDCamBase::m_nirCamInfo;
    using CLDCamBase::m_resourceReady;
    using CLDCamBase::m_start_detecting;
    using CLDCamBase::m_visCam;
    using CLDCamBase::m_visCamInfo;
    using CLDCamBase::m_visStarted;
    using CLDCamBase::m_nirStarted;
    using CLDCamBase::m_width;
    using CLDCamBase::m_detectRunning;
    using CLDCamBase::m_timerRunning;

private:
    static int VisFrame(void* user, int cbType, unsigned char* data, int* width, int* height,
                        int length);
    static int NirFrame(void* user, int cbType, unsigned char* data, int* width, int* height,
                        int length);
    void StopStreams();
    void OnFrame(bool visible, unsigned char* data, int width, int height, int length);
    static void FillImage(vigil::FrameImage& img, const uint8_t* data, int width, int height);
    int OpenWith(int type, int kind, int visIndex, int nirIndex, const char* visText,
                 const char* nirText);

    std::mutex m_hookLock;
    std::vector<int> m_nullCallTimes;
    std::string m_lastLost;
    std::vector<uint8_t> m_latestNir;
    int m_latestNirWidth = 0;
    int m_latestNirHeight = 0;
};
