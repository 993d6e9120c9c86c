#pragma once
// CLDFSL3DCam: the camera class of camera type 2, a USB 3D camera (0c45:a308)
// that runs face detection and liveness itself. The library opens it as one
// video device, sends it the detection parameters of "config.ini" over its
// command channel, shows its preview stream, and reads the camera's verdict,
// face rectangle and best-face JPEG from the result record in the
// application segments of its compressed frames.
//
// Threads: frames arrive on the capture thread (OnResultFrame queues the
// compressed frame, OnPreviewFrame draws and hands out the decoded one);
// OnDetect reads the records on the detecting thread and re-arms the camera
// there; the caller's thread opens, arms and closes. The command channel
// keeps one packet at a time with its own lock.
//
// Lock order: m_detectLock -> m_bestLock. Events are raised with neither
// held: the caller's event callback runs under m_eventLock and may read the
// best face (m_bestLock) or start a detection again (m_detectLock, then the
// channel's lock). The channel's lock is the last one taken, and nothing is
// called out while it is held.

#include <atomic>
#include <vector>

#include "fsl3d_channel.h"
#include "ldcambase.h"
#include "ldcamera.h"

class CConfigIni;

namespace vigil {
namespace fsl3d {

// The detection parameters of section `default` of "config.ini"; keys
// missing from the file take their defaults. A value that is not one number
// of its kind (a whole number for a 16-bit field, a finite float), or does
// not fit its 16-bit field, keeps the default with a line of the day log;
// only the version may be any whole number from 0 to the largest int, and
// goes as its low 16 bits.
void LoadDetectParam(CConfigIni& ini, DetectParam* param);

// "config.ini" of the 3D camera: in workDir, or the file named by the
// environment variable VIGIL_3D_CONFIG_FILE when it is set and not empty.
std::string DetectParamFilePath(const char* workDir);

// Largest best-face picture the library decodes (pixels).
constexpr long kMaxBestFacePixels = 4096L * 4096L;

}  // namespace fsl3d
}  // namespace vigil

class CLDFSL3DCam : public CLDCamera, public CLDCamBase {
public:
    CLDFSL3DCam();
    ~CLDFSL3DCam() override;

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
    int LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                               char* dst, int dstLen, VigilFaceRect* rect, int* outLen) override;
    int LDCam_GetCameraStatus(int* status) override;

    void OnDetect(vigil::FrameSet* set) override;
    void OnTimer() override;
    void OnDeviceLost(int event, const char* cameraName) override;

protected:
    // Opens by type (0 automatic, 1 index, 2 id, 3 name, 4 device path) and
    // sends the detection parameters.
    int OpenCamera(int type, int kind, int visIndex, int nirIndex, const char* text);
    int LoadConfig();
    int DecodeBestFaceImage(const uint8_t* jpeg, int length);
    // Sends the detection parameters, retrying as the channel's timing says.
    int SendDetectParams();
    // One open operation: its failure is logged with the operation's name,
    // and closes what the attempt opened.
    int FinishOpen(const char* name, int ret);

    static int ResultFrameTrampoline(void* user, int cbType, unsigned char* data, int* width,
                                     int* height, int length);
    static int PreviewFrameTrampoline(void* user, int cbType, unsigned char* data, int* width,
                                      int* height, int length);
    void OnResultFrame(unsigned char* data, int width, int height, int length);
    void OnPreviewFrame(unsigned char* data, int* width, int* height, int length);

    vigil::fsl3d::CommandChannel m_channel;
    std::vector<uint8_t> m_resultBuf;
    vigil::fsl3d::DetectParam m_detectParam;
    int m_bestJpegWidth = 0;   // guarded by m_bestLock
    int m_bestJpegHeight = 0;  // guarded by m_bestLock
    // Re-arming state of the camera's liveness: a result seen, and the
    // re-arm due on the next frame without one.
    std::atomic<int> m_gotResult{0};
    std::atomic<int> m_rearmPending{0};
};

namespace vigil {
// The factory's maker for camera type 2.
CLDCamera* MakeFsl3dCamera();
}  // namespace vigil
