#pragma once
// CCamera: one opened camera. It owns the device, the format lists of its
// pins, the frame callbacks and display buffer of the preview, the video
// window, and the event thread that turns a lost device into the
// application's device event.
//
// Threads: the application's threads call the public operations (one thread
// at a time per camera, except SetFrameCallback and SetVideoWindowPosition);
// the device's capture thread runs OnFrame; the event thread calls the
// manager's event callback.
// Lock order: callback lock before window lock; the manager's event lock
// before an event thread's own state lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aperture/aperture.h"
#include "vqcam/camera.h"

namespace aperture {

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    int Open(const ApertureCamInfo* cam);
    // Stops a running preview, ends the event thread and releases the device.
    // Doing it twice does nothing more.
    void Close();

    int GetFrameCount(int pinType, int* count);
    int GetFrameInfo(int pinType, int index, ApertureFrameInfo* out);
    int GetCurrentFormat(int pinType, int* format, int* width, int* height, float* fps);
    int SetVideoFormat(int pinType, int format, int width, int height, float fps);
    int ShowFormatDlg(ApertureWindow owner);

    int SetFrameCallback(int cbType, ApertureFrameCallback fn, void* user);
    int SetVideoWindowPosition(ApertureWindow window, int x, int y, int width, int height);
    int StartVideo();
    int StopVideo();

    int PropGet(int prop, long* value, long* flags);
    int PropSet(int prop, long value, long flags);
    int PropGetCharacter(int prop, long* min, long* max, long* defaultValue, long* capsFlags);
    int ExtIOSendData(const ApertureGuid& propertySet, int selector, void* buffer, int size);
    int ExtIOGetData(const ApertureGuid& propertySet, int selector, void* buffer, int size);

    // True on the thread that is delivering this camera's frames right now:
    // a callback calling back into its own camera.
    bool InOwnFrameCallback() const;

private:
    struct FrameCallback {
        ApertureFrameCallback fn = nullptr;
        void* user = nullptr;
    };

    int CheckProperty(const char* fn, int prop);
    int ExtIO(bool send, const ApertureGuid& propertySet, int selector, void* buffer, int size);
    int BuildPreview();
    void ReleasePreview();
    void OnFrame(const vqcam::Frame& frame);
    void DeliverFrame(const vqcam::Frame& frame);
    bool ConvertFrame(const vqcam::Frame& frame);
    void DrawFrame(const uint8_t* bgr, int width, int height);
    void StopNotifyThread();

    // What the event thread works on. The thread holds its own reference and
    // never touches the camera object, so an application may close the
    // camera from its event callback.
    struct NotifyState {
        std::mutex lock;
        std::condition_variable cond;
        bool run = true;
        bool lostPending = false;
        std::string name;
    };
    static void NotifyThread(std::shared_ptr<NotifyState> state);
    static void OnDeviceLost(const std::shared_ptr<NotifyState>& state);

    std::vector<ApertureFrameInfo> m_captureFormats;
    std::atomic<bool> m_started{false};

    std::mutex m_cbLock;  // frame callbacks, display buffers
    FrameCallback m_callbacks[3];
    std::atomic<std::thread::id> m_deliveringThread{std::thread::id()};

    std::mutex m_winLock;  // video window
    ApertureWindow m_window = 0;
    int m_winX = 0, m_winY = 0, m_winWidth = 0, m_winHeight = 0;
    bool m_drawErrorLogged = false;
    std::atomic<bool> m_hasWindow{false};

    vqcam::Subtype m_captureSubtype = vqcam::kSubtypeUnknown;
    int m_captureWidth = 0;
    int m_captureHeight = 0;
    char m_name[256] = {};

    // Display buffer: the picture of types 1 and 2, B,G,R rows top-down.
    // The copy serves type 2 when a type-1 callback may have rewritten the
    // display buffer in place.
    std::unique_ptr<uint8_t[]> m_display;
    size_t m_displaySize = 0;
    std::unique_ptr<uint8_t[]> m_displayCopy;
    std::vector<uint8_t> m_sample;  // type-0 copy, so callbacks may write into it
    bool m_frameErrorLogged = false;

    bool m_fillWindow = false;

    std::thread m_notifyThread;
    std::shared_ptr<NotifyState> m_notify;

    std::unique_ptr<vqcam::Device> m_device;
    bool m_hasProcAmp = false;
    bool m_hasCamControl = false;
};

}  // namespace aperture
