#pragma once
// CDetector: the service's wrapper around the engine facade. Each connection
// has one. Every operation takes the wrapper's mutex, checks what the wrapper
// knows of the engine (engine made, camera opened, format set, preview
// started), calls the Veneer_ functions and returns one code: 0, one of the
// wrapper's codes below, or the facade's code unchanged. At most one wrapper
// of the process holds an engine at a time.

#include <mutex>
#include <string>

#include "preview_window.h"
#include "veneer/veneer.h"

// Result codes of the wrapper; every other code is the facade's.
enum {
    DETECTOR_OK = 0,
    DETECTOR_ERR_FAILED = -1,  // no engine (action list, images); unreadable action list; no memory
    DETECTOR_ERR_NO_ENGINE = -2,    // no engine; or an engine is held already
    DETECTOR_ERR_NOT_OFFERED = -3,  // reading parameters (or the feature length) is not offered
    DETECTOR_ERR_INVALID = -4,      // a type, format, count or length out of range; a request
                                    // that does not parse
    DETECTOR_ERR_NOT_READY = -7,    // camera not opened, format not set, or preview not started
};

// Largest 1:N comparison and action list a client may ask for.
constexpr int kMaxCompareFeatures = 10000;
constexpr int kMaxActions = VIGIL_MAX_ACTIONS;

namespace warden {

// Wire values into the engine's codes; false for a value the engine has no
// code for.
// MediaType (unknown 0, yuy2 1, mjpg 2, rgb24 3, y8 4, any 5) -> capture format.
bool MediaTypeToFormat(int mediaType, int* format);
// ImageFormat (jpg 0, png 1, bmp 2; 3 also bmp) -> VIGIL_IMG_*.
bool ImageFormatToEngine(int imageFormat, int* format);
// FaceType (crop 0, full 1) -> VIGIL_FACE_*.
bool FaceTypeToEngine(int faceType, int* engineFaceType);

}  // namespace warden

class CDetector {
public:
    CDetector();
    ~CDetector();
    CDetector(const CDetector&) = delete;
    CDetector& operator=(const CDetector&) = delete;

    int Engine_Init(int liveType);
    int Engine_UnInit();
    int Engine_SetParam(const char* json);
    int Engine_GetParam(char* buffer, int size);
    int SetFrameCallback(int stream, VigilFrameCallback cb, void* user);
    int SetEventCallback(VeneerEventCallback cb, void* user);

    int Engine_OpenCamera(int camType);
    int Engine_OpenCameraByIndex(int visIndex, int nirIndex);
    int Engine_OpenCameraByID(const char* visId, const char* nirId);
    int Engine_OpenCameraByName(const char* visName, const char* nirName);
    int Engine_CloseCamera();
    int Engine_SetCameraFormat(int camType, int mediaType, int width, int height, int fps);
    int Engine_StartCamera(int camType);
    int Engine_StopCamera(int camType);
    int Engine_PauseCamera(int camType, int pause);

    int Engine_SetActionList(const char* json);
    int Engine_StartDetect(int type, int timeout);
    int Engine_StopDetect();
    int Engine_GetDeviceStatus(int deviceType, int* status);

    int Engine_EnumCameras(std::string& out);
    int Engine_GetBestFace(int faceType, int imgType, int imgFormat, std::string& out);
    int Engine_Snapshot(int imgType, int imgFormat, std::string& out);
    int Engine_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image, int imageLen,
                              std::string& out);
    int Engine_FaceComparePic(int mode, VigilFaceRect* rect, const char* image1, int len1,
                              const char* image2, int len2, std::string& out);
    int Engine_FaceComparePicFeature(int mode, VigilFaceRect* rect, const char* image, int imageLen,
                                     const char* feature, int featureLen, std::string& out);
    int Engine_FaceCompareFeature(int mode, const char* feature1, int len1, const char* feature2,
                                  int len2, std::string& out);
    int Engine_FaceCompareFea1vN(int mode, const char* feature, int len, const char* features,
                                 int lenN, int n, std::string& out);

    // "[service version][engine version]"; takes no lock.
    static std::string GetVersion();

    // Whether an automatic open shows the preview window (the CreateWindow setting).
    void SetCreateWindow(int createWindow) { m_createWindow = createWindow; }

protected:
    // Under m_lock. True (and the refusal logged) when there is no engine,
    // no opened camera, or no started preview.
    bool EngineMissing();
    bool NotOpened();
    bool NotStarted();
    int CameraReady(int camType);
    int ImageArgs(const char* op, int imgType, int imgFormat, int* engineFormat);
    template <typename Call>
    int OpenBy(const char* what, const char* text1, const char* text2, Call call);
    int CompareResult(int result, float score, std::string& out);
    // One image call with a buffer sized from the camera format; grown once
    // to the size the engine asks for when that is too small.
    template <typename Call>
    int ImageCall(Call call, std::string* image);

    EngineContext* m_engine = nullptr;
    int m_opened = 0;
    int m_started = 0;
    int m_formatWidth = 0;
    int m_formatHeight = 0;
    warden::PreviewWindow m_previewWindow = 0;
    int m_drawX = 0, m_drawY = 0, m_drawWidth = 0, m_drawHeight = 0;
    int m_createWindow = 0;
    std::mutex
        m_lock;  // held for the whole of every operation; taken before the engine slot's lock
    VigilFrameCallback m_frameCallback = nullptr;
    void* m_frameUser = nullptr;
    VeneerEventCallback m_eventCallback = nullptr;
    void* m_eventUser = nullptr;
};

namespace warden {
// Whether some wrapper of the process holds an engine (for tests and logs).
bool EngineInUse();
// Inits waiting for the engine to be released (for tests).
int EngineWaiters();
// The service's own version: "version" of [default] in "version.ini" of the
// working directory; "version_error" without the key, "get version error"
// without the file.
std::string ReadVersionIni();
}  // namespace warden
