/*
 * Drives a test camera type over two virtual cameras, the visible and near-infrared ones matched
 * by the ids in kTestCamIds, using the Base_ helpers for opening, threads, timer and events. Calls
 * go in order: an open, LDCam_SetCamFormat, LDCam_StartVideo, then LDCam_StartDetecting. Each
 * RGB24 visible frame is paired with the latest near-infrared frame into a frame set handed to the
 * detecting thread, and every valid frame also goes to the caller's frame callback. OnDetect
 * raises the verdict in verdictCode, storing the best and aligned face, or a timeout. m_hookLock,
 * m_bestLock and m_detectLock guard state shared between those threads.
 */
#include "test_camera.h"

#include <chrono>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "camera_factory.h"
#include "vigil_log.h"

// These ids are the vid:pid pairs of VirtualCamera0 and VirtualCamera1 written by
// VigilTestCameraConfig, so an open by id finds both cameras.
const char kTestVisId[] = "abcd:0001";
const char kTestNirId[] = "abcd:0002";

namespace {

const LDCamIdRow kTestCamIds[] = {
    {"abcd:0001", "abcd:0002", 0},
};
// Must equal the number of rows in kTestCamIds, since the two are always passed together.
const int kTestCamRows = 1;

// The nothrow new gives the factory a null pointer instead of an exception when allocation fails.
CLDCamera* MakeTestCam() { return new (std::nothrow) CTestCam(); }

// Steady-clock milliseconds cut to int; only differences between two readings mean anything.
int NowMs() {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

}  // namespace

void RegisterTestCamera() { vigil::RegisterCameraMaker(kTestCameraType, &MakeTestCam); }

// Writes three camera sections, the matching pair plus one from another maker, and a fourth whose
// id abcd:0003 is in no row of kTestCamIds only when unplugAfterFrames is positive; with 0 just
// the three come out.
std::string VigilTestCameraConfig(int unplugAfterFrames) {
    std::ostringstream s;
    s << "[VirtualCamera0]\nname=Vigil Test Vis\nvid=abcd\npid=0001\n"
         "formats=RGB24 320x240@30;MJPG 640x480@30\n\n"
      << "[VirtualCamera1]\nname=Vigil Test Nir\nvid=abcd\npid=0002\n"
         "formats=RGB24 320x240@30;MJPG 640x480@30\n\n"
      << "[VirtualCamera2]\nname=Other Maker Camera\nvid=1234\npid=5678\n"
         "formats=RGB24 320x240@30\n\n";
    if (unplugAfterFrames > 0) {
        s << "[VirtualCamera3]\nname=Vigil Test Lost\nvid=abcd\npid=0003\n"
             "formats=RGB24 320x240@30\nunplugAfterFrames="
          << unplugAfterFrames << "\n\n";
    }
    return s.str();
}

CTestCam::CTestCam() = default;

// Device events are detached before the close, which also stops video if it is still running.
CTestCam::~CTestCam() {
    Base_DetachDeviceEvents();
    LDCam_Close();
}

int CTestCam::LDCam_Init() { return Base_Init(); }
int CTestCam::LDCam_UnInit() { return Base_Uninit(); }
int CTestCam::LDCam_EnumCameras(VigilCameraInfo* list, int* count) {
    return Base_EnumCameras(list, count);
}

// The type argument selects how the pair is looked up: 0 by kind, 1 by index, 2 by id, 3 by name,
// 4 by path, as the public open methods pass it. A second open while one is held is refused; on
// failure the cameras are closed and m_opened stays 0, so a later open can try again.
int CTestCam::OpenWith(int type, int kind, int visIndex, int nirIndex, const char* visText,
                       const char* nirText) {
    if (m_opened) return VIGIL_ERR_INVALID;
    const int ret = Base_OpenDualCam(kTestCamIds, kTestCamRows, type, kind, visIndex, nirIndex,
                                     visText, nirText);
    if (ret != VIGIL_OK) {
        Base_CloseCameras();
        return ret;
    }
    m_opened = 1;
    return VIGIL_OK;
}

int CTestCam::LDCam_Open(int camType) {
    // Only 0 and 1 are accepted as the kind.
    if (camType != 0 && camType != 1) return VIGIL_ERR_INVALID;
    return OpenWith(0, camType, -1, -1, nullptr, nullptr);
}
int CTestCam::LDCam_OpenByIndex(int visIndex, int nirIndex) {
    return OpenWith(1, 0, visIndex, nirIndex, nullptr, nullptr);
}
int CTestCam::LDCam_OpenByID(const char* visId, const char* nirId) {
    return OpenWith(2, 0, -1, -1, visId, nirId);
}
int CTestCam::LDCam_OpenByIDEx(const char* visPath, const char* nirPath) {
    return OpenWith(4, 0, -1, -1, visPath, nirPath);
}
int CTestCam::LDCam_OpenByName(const char* visName, const char* nirName) {
    return OpenWith(3, 0, -1, -1, visName, nirName);
}

// Stops video first, then closes and joins threads; if either camera handle is still set
// afterwards, the object reports invalid and stays opened, keeping its best face.
int CTestCam::LDCam_Close() {
    if (m_videoStarted) LDCam_StopVideo();
    Base_CloseCameras();
    Base_JoinThreads();
    if (m_visCam || m_nirCam) return VIGIL_ERR_INVALID;
    m_opened = 0;
    std::lock_guard<std::mutex> lock(m_bestLock);
    m_bestFaceReady = 0;
    return VIGIL_OK;
}

int CTestCam::LDCam_GetParam(char* param) { return Base_GetParam(param); }
int CTestCam::LDCam_SetParam(const char* json) { return Base_SetParam(json); }
int CTestCam::LDCam_SetEventCallback(VigilEventCallback cb, void* user) {
    return Base_SetEventCallback(cb, user);
}
int CTestCam::LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) {
    return Base_SetFrameCallback(stream, cb, user);
}

// The format goes to each opened camera in turn; a refusal by the second leaves the first already
// switched while no size is stored. Both streams are then taken to share one width and height.
int CTestCam::LDCam_SetCamFormat(int, int format, int width, int height) {
    if (!m_opened) return VIGIL_ERR_NOT_OPENED;
    if (m_videoStarted) return VIGIL_ERR_INVALID;
    for (ApertureCamHandle cam : {m_visCam, m_nirCam}) {
        if (cam && Aperture_SetVideoFormat(cam, APERTURE_PIN_CAPTURE, format, width, height, 0) !=
                       APERTURE_OK) {
            return VIGIL_ERR_FORMAT_REFUSED;
        }
    }
    m_videoFormat = format;
    m_camWidth = m_width = m_nirWidth = width;
    m_camHeight = m_height = m_nirHeight = height;
    return VIGIL_OK;
}

int CTestCam::LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) {
    if (m_visCam) Aperture_SetVideoWindowPosition(m_visCam, wnd, x, y, width, height);
    return VIGIL_OK;
}

// Steps run in order: buffers, frame callbacks, video, detecting thread, timer. Any failure undoes
// them all through StopStreams, and m_videoStarted is set only once every step has succeeded.
int CTestCam::LDCam_StartVideo(int which) {
    if (m_videoStarted) return VIGIL_ERR_INVALID;
    if (!m_opened) return VIGIL_ERR_NOT_OPENED;
    if (!m_videoFormat) return VIGIL_ERR_FORMAT_NOT_SET;
    int ret = Base_AllocateResoure(2);
    if (ret != VIGIL_OK) return ret;
    if (m_visCam) Aperture_SetFrameCallback(m_visCam, APERTURE_CB_RGB24, &CTestCam::VisFrame, this);
    if (m_nirCam) Aperture_SetFrameCallback(m_nirCam, APERTURE_CB_RGB24, &CTestCam::NirFrame, this);
    ret = Base_UvcStartVideoInThread(which);
    if (ret == VIGIL_OK) ret = Base_StartDetectingThread();
    if (ret == VIGIL_OK) ret = Base_StartTimer(50);
    if (ret != VIGIL_OK) {
        StopStreams();
        return ret;
    }
    m_videoStarted = 1;
    return VIGIL_OK;
}

// Flags are cleared before the thread and timer stop so no new capture or detection begins
// meanwhile.
void CTestCam::StopStreams() {
    m_captureRequested = 0;
    m_start_detecting = 0;
    Base_StopDetectingThread();
    Base_StopTimer();
    if (m_visCam) Aperture_StopVideo(m_visCam);
    if (m_nirCam) Aperture_StopVideo(m_nirCam);
    m_visStarted = 0;
    m_nirStarted = 0;
    Base_ReleaseResource();
}

int CTestCam::LDCam_StopVideo() {
    // Stopping without started video answers VIGIL_ERR_NOT_OPENED, not invalid.
    if (!m_videoStarted) return VIGIL_ERR_NOT_OPENED;
    StopStreams();
    m_videoStarted = 0;
    return VIGIL_OK;
}

// While detecting, a second start is refused. Clearing the best-face flags under m_bestLock keeps
// LDCam_GetDetectedImage from handing out the previous run's face, and the watch restart makes
// elapsed time count from here.
int CTestCam::LDCam_StartDetecting(int timeout) {
    if (!m_videoStarted) return VIGIL_ERR_NOT_OPENED;
    std::lock_guard<std::mutex> lock(m_detectLock);
    if (m_start_detecting) return VIGIL_ERR_INVALID;
    m_detectTimeout = timeout;
    {
        std::lock_guard<std::mutex> best(m_bestLock);
        m_bestFaceReady = 0;
        m_nirBestFaceReady = 0;
        m_alignedFaceReady = 0;
    }
    m_detectWatch.Restart();
    m_start_detecting = 1;
    return VIGIL_OK;
}

// Only the flag is cleared; OnDetect checks it on its next call, so a stop needs no lock.
int CTestCam::LDCam_StopDetecting() {
    m_start_detecting = 0;
    return VIGIL_OK;
}

int CTestCam::LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                                 int waitMs, int* outLen) {
    if (!m_videoStarted) return VIGIL_ERR_NOT_OPENED;
    return Base_CaptureImage(imgType, isBase64, imgFormat, dst, dstLen, waitMs, outLen);
}

int CTestCam::LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                                     char* dst, int dstLen, VigilFaceRect* rect, int* outLen) {
    return Base_GetDetectedImage(camImgType, isBase64, faceType, imgFormat, dst, dstLen, rect,
                                 outLen);
}

int CTestCam::LDCam_GetCameraStatus(int* status) {
    return Base_GetCameraStatus(kTestCamIds, kTestCamRows, status);
}

// Both trampolines take user as the CTestCam set in LDCam_StartVideo and differ only in the
// visible flag.
int CTestCam::VisFrame(void* user, int, unsigned char* data, int* width, int* height, int length) {
    static_cast<CTestCam*>(user)->OnFrame(true, data, *width, *height, length);
    return 0;
}

int CTestCam::NirFrame(void* user, int, unsigned char* data, int* width, int* height, int length) {
    static_cast<CTestCam*>(user)->OnFrame(false, data, *width, *height, length);
    return 0;
}

void CTestCam::OnFrame(bool visible, unsigned char* data, int width, int height, int length) {
    // Frames shorter than three bytes a pixel are dropped: 320x240 needs at least 230400 bytes.
    if (data == nullptr || width <= 0 || height <= 0 || length < width * height * 3) return;
    ++framesSeen;
    const int size = width * height * 3;
    Base_OfferCaptureFrame(visible ? 0 : 1, data, width, height);
    if (!visible) {
        // The near-infrared frame waits for the next visible one: the two
        // travel to the detector as one pair.
        std::lock_guard<std::mutex> lock(m_hookLock);
        m_latestNir.assign(data, data + size);
        m_latestNirWidth = width;
        m_latestNirHeight = height;
    } else if (vigil::FrameSet* set = Base_PopEmptyFrame()) {
        FillImage(set->images[0], data, width, height);
        {
            std::lock_guard<std::mutex> lock(m_hookLock);
            // Before any near-infrared frame has arrived, images[1] is not filled.
            if (!m_latestNir.empty()) {
                FillImage(set->images[1], m_latestNir.data(), m_latestNirWidth, m_latestNirHeight);
            }
        }
        Base_PushFilledFrame(set);
    }
    VigilFrameInfo info{width, height, VIGIL_FRAME_BGR24, size, data};
    Base_DeliverFrame(visible ? VIGIL_STREAM_VIS : VIGIL_STREAM_NIR, &info);
}

void CTestCam::FillImage(vigil::FrameImage& img, const uint8_t* data, int width, int height) {
    const int size = width * height * 3;
    if (img.data == nullptr || size > img.capacity) return;  // left empty
    std::memcpy(img.data, data, static_cast<size_t>(size));
    img.length = size;
    img.width = width;
    img.height = height;
    img.format = VIGIL_FRAME_BGR24;
}

void CTestCam::OnDetect(vigil::FrameSet* set) {
    // The hook sees every call, null sets included, before counting and before the detecting
    // check.
    if (detectHook) detectHook(set);
    if (!set) {
        ++detectNullCalls;
        std::lock_guard<std::mutex> lock(m_hookLock);
        m_nullCallTimes.push_back(NowMs());
    } else {
        ++detectSetCalls;
    }
    if (!m_start_detecting) return;
    int elapsed = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        elapsed = m_detectWatch.ElapsedMs();
    }
    const vigil::FrameImage* vis = set ? &set->images[0] : nullptr;
    const int code = verdictCode;
    // A verdict is raised only on a non-empty visible frame of the configured size. For 320x240
    // the face box is left 120, top 90, right 200, bottom 150, an 80x60 region scaled to 128x128
    // for the aligned face.
    if (code != 0 && vis && vis->length > 0 && vis->width == m_width && vis->height == m_height) {
        // The "face": a box of a quarter of the frame in its middle.
        LDRect face{m_width * 3 / 8, m_height * 3 / 8, m_width * 5 / 8, m_height * 5 / 8};
        {
            std::lock_guard<std::mutex> lock(m_bestLock);
            std::memcpy(m_bestImage.data(), vis->data, static_cast<size_t>(vis->length));
            m_bestImageLen = vis->length;
            m_bestRect = face;
            const cv::Mat frame(m_height, m_width, CV_8UC3, m_bestImage.data());
            cv::Mat aligned(128, 128, CV_8UC3, m_alignedFace);
            cv::resize(frame(cv::Rect(face.left, face.top, face.right - face.left,
                                      face.bottom - face.top)),
                       aligned, aligned.size());
            m_alignedFaceReady = 1;
            m_bestFaceReady = 1;
            const vigil::FrameImage& nir = set->images[1];
            // The near-infrared best face is kept only when that frame has the same size as the
            // visible one.
            if (nir.length > 0 && nir.width == m_width && nir.height == m_height) {
                std::memcpy(m_nirBestImage.data(), nir.data, static_cast<size_t>(nir.length));
                m_nirBestRect = face;
                m_nirBestFaceReady = 1;
            }
        }
        // The event is raised after m_bestLock is released, and the return skips the timeout
        // check.
        Base_RaiseEvent(code, nullptr, nullptr, elapsed, 0);
        return;
    }
    const int timeout = m_detectTimeout;
    // A zero, negative or continuous timeout never expires; otherwise elapsed must go past it, so
    // a 2000 ms timeout fires from 2001 ms on.
    if (timeout > 0 && timeout != VIGIL_DETECT_CONTINUOUS && elapsed > timeout) {
        Base_RaiseEvent(VIGIL_EVENT_TIMEOUT, nullptr, nullptr, m_lastDetectCode, 0);
    }
}

void CTestCam::OnTimer() { ++timerTicks; }

// Every device event is counted and its name kept, but only a camera-lost event with a name raises
// one. Any name other than the visible camera's display name is reported as the near-infrared
// camera, with code 2.
void CTestCam::OnDeviceLost(int event, const char* cameraName) {
    ++lostEvents;
    {
        std::lock_guard<std::mutex> lock(m_hookLock);
        m_lastLost = cameraName ? cameraName : "";
    }
    if (event != APERTURE_EVENT_CAMERA_LOST || cameraName == nullptr) return;
    const bool vis = std::strcmp(cameraName, m_visCamInfo.displayName) == 0;
    Base_RaiseEvent(VIGIL_EVENT_CAMERA_LOST, nullptr, vis ? "vis cam lost" : "nir cam lost",
                    vis ? 1 : 2, 0);
}

// Returns a copy under the lock, since the detecting thread may be appending meanwhile.
std::vector<int> CTestCam::NullCallTimesMs() {
    std::lock_guard<std::mutex> lock(m_hookLock);
    return m_nullCallTimes;
}

std::string CTestCam::LastLostCamera() {
    std::lock_guard<std::mutex> lock(m_hookLock);
    return m_lastLost;
}
