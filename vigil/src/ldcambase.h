#pragma once
// CLDCamBase: what every camera class shares, as its second base after the
// interface CLDCamera: the opened cameras, the frame size, the settings, the
// frame buffers and queue, the detecting and timer threads, the caller's
// frame and event callbacks, the event record and its delivery, the best
// face, and the capture hand-off. A camera class supplies three hooks:
// OnDetect (one detection step, on the detecting thread), OnTimer (one tick
// of the timer thread) and OnDeviceLost (a camera of this object was
// unplugged, on the capture library's event thread).
//
// Locks: m_detectLock before m_bestLock; m_frameLock before the frame
// queue's own mutex; m_overlayLock, m_captureLock and m_settingsLock are
// leaves (under m_settingsLock only the day log is written). Events are
// raised and frames delivered with none of these held, because the caller's
// callbacks run under m_eventLock (events) or the stream's frame lock
// (frames) and may call back into the object, e.g. to read the best face. A
// callback must not set its own kind of callback on the same object (one
// that tries is refused).
//
// A camera class must call Base_DetachDeviceEvents() first in its destructor,
// so no device event reaches it while its own members are being destroyed,
// and end its threads there (its LDCam_Close calls Base_JoinThreads()): a
// detecting thread stopped from inside its own event callback ends only
// when the callback returns, and it may still run the class's OnDetect.
//
// Threads: each object has at most one detecting thread and one timer
// thread. Stopping one from its own thread (from an event callback) leaves
// it to end after its current step; starting it again from there lets the
// same thread go on. Every thread is joined by the stop, start or join call
// that finds it ended, never detached.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "aperture/aperture.h"
#include "frame_queue.h"
#include "image_output.h"
#include "image_util.h"
#include "ldcam_config.h"
#include "text_util.h"
#include "vigil/vigil.h"

// A rectangle as left, top, right, bottom.
struct LDRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One row of a camera class's identifier table: "vid:pid" of the visible and
// of the near-infrared camera (lower-case hexadecimal, empty when none), and
// whether the module drives its exposure from the face.
struct LDCamIdRow {
    char visId[20];
    char nirId[20];
    int faceAE;
};

class CLDCamBase : public CLDCamConfig {
public:
    CLDCamBase();
    virtual ~CLDCamBase();
    CLDCamBase(const CLDCamBase&) = delete;
    CLDCamBase& operator=(const CLDCamBase&) = delete;

    // Hooks supplied by every camera class.
    // One detection step; set is null when no frame set came within 500 ms.
    virtual void OnDetect(vigil::FrameSet* set) = 0;
    virtual void OnTimer() = 0;
    // event 0: the camera with that display name was lost.
    virtual void OnDeviceLost(int event, const char* cameraName) = 0;
    // Whether the class's detector takes the region of interest; only then
    // do the region's settings have to go with the face sizes.
    virtual vigil::RegionUse UsesRegionOfInterest() const { return vigil::RegionUse::Ignored; }
    // Which face sizes the class's detector takes as they stand; the
    // settings hold no others.
    virtual vigil::FaceSizeUse FaceSizesTaken() const { return vigil::FaceSizeUse::UpToLargest; }
    // Both, as the settings' pair rules take them.
    vigil::PairUse PairsTaken() const { return {UsesRegionOfInterest(), FaceSizesTaken()}; }

    // --- Life cycle and settings ---------------------------------------------
    int Base_Init();
    int Base_Uninit();
    int Base_LoadConfigSettings();
    int Base_SetParam(const char* json);
    int Base_GetParam(char* param);
    // The settings as one snapshot. A reader that uses settings the
    // detectors take only together (the face sizes, the region of interest,
    // the best-face crop widths) takes them from here, never member by
    // member while a change may be under way.
    CLDCamConfig Base_Settings() const;

    // --- Buffers, queue and threads --------------------------------------------
    int Base_AllocateResoure(int imagesPerSet);
    void Base_ReleaseResource();
    int Base_StartDetectingThread();
    void Base_StopDetectingThread();
    int Base_StartTimer(int periodMs);
    void Base_StopTimer();
    // Joins the detecting and timer threads once they have ended (stopped
    // ones only); from either thread itself it does nothing.
    void Base_JoinThreads();

    // Which of this object's callbacks runs on the calling thread.
    enum CallbackContext { kNoCallback = 0, kInFrameCallback = 1, kInEventCallback = 2 };
    int Base_CallbackContext() const;

    vigil::FrameSet* Base_PopEmptyFrame();
    int Base_ReleaseFrame(vigil::FrameSet* set);
    int Base_PushFilledFrame(vigil::FrameSet* set);
    int Base_QueueFrame(const vigil::FrameImage* img0, const vigil::FrameImage* img1,
                        const vigil::FrameImage* img2);
    vigil::FrameSet* Base_WaitFrame();

    // --- Callbacks and events --------------------------------------------------
    int Base_SetEventCallback(VigilEventCallback cb, void* user);
    int Base_SetFrameCallback(int stream, VigilFrameCallback cb, void* user);
    // Calls the stream's frame callback, when one is set, under its lock.
    void Base_DeliverFrame(int stream, VigilFrameInfo* info);
    // Delivers an event record of the caller's (under the event lock).
    void Base_NotifyEvent(int code, VigilEventInfo* info);
    // Fills m_eventInfo and delivers it, both under the event lock, so two
    // threads raising events never mix their records. A null errText takes
    // the code's text in the configured language.
    void Base_RaiseEvent(int code, const char* errText, const char* extText, int param1,
                         int param2);
    static int Base_CamEventCallback(void* user, int event, const char* cameraName);
    void Base_DetachDeviceEvents();

    // --- Cameras: listing, opening, starting -----------------------------------
    int Base_EnumCameras(VigilCameraInfo* list, int* count);
    int Base_MatchCameraId(const LDCamIdRow* table, int rows, const char* id);
    int Base_GetCameraStatus(const LDCamIdRow* table, int rows, int* status);
    int Base_OpenDualCam(const LDCamIdRow* table, int rows, int type, int kind, int visIndex,
                         int nirIndex, const char* visText, const char* nirText);
    int Base_UvcStartVideoInThread(int which);
    // Closes the opened cameras (stopping their video) and forgets them.
    void Base_CloseCameras();

    // --- Best face and capture -------------------------------------------------
    int Base_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                              char* dst, int dstLen, VigilFaceRect* rect, int* outLen);
    int Base_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                          int waitMs, int* outLen);
    // Called by a frame handler with its stream's BGR24 frame: answers a
    // pending capture request for that stream (imgType 0 visible, 1
    // near-infrared).
    void Base_OfferCaptureFrame(int imgType, const uint8_t* frame, int width, int height);
    // Encodes into out; on entry *outLen is the capacity of out, on return
    // the encoded size. 0; -15 when out is too small; -16 encoder failure.
    int Base_ImageEncode(const uint8_t* pixels, bool grey, int width, int height, const char* ext,
                         int quality, uint8_t* out, int* outLen);
    void SaveBestFaceImage(const uint8_t* pixels, int channels, int width, int height);
    void SaveDebugBGR24Image(int index, const uint8_t* vis, const uint8_t* nir, int width,
                             int height);
    // The output settings of this object as the image output takes them.
    vigil::output::OutputConfig Base_OutputConfig() const;

    // --- Frame drawing -----------------------------------------------------------
    void Base_DrawFaceRect(uint8_t* img, int width, int height, int left, int top, int right,
                           int bottom, int full, int thickness, int colour);
    int Base_RotateFrame(uint8_t* img, int width, int height, int channels, int angle);
    int Base_LoadFaceMaskImg(bool rotated);
    // The mask of frames of width x height under the rotation setting
    // `angle`, into *mask (cleared when it cannot be loaded).
    int Base_LoadFaceMaskImg(bool rotated, int angle, int width, int height,
                             vigil::OverlayImage* mask);
    int Base_ReleaseFaceMaskImg();
    void Base_GrayToBGR24(const uint8_t* grey, int width, int height, uint8_t* out);

protected:
    // OnDetect as the detecting thread runs it: whatever it throws is logged
    // and the next frame comes. False when it threw.
    bool RunDetectStep(vigil::FrameSet* set);

    // Cameras.
    ApertureCamHandle m_visCam = nullptr;
    ApertureCamHandle m_nirCam = nullptr;
    ApertureCamInfo m_visCamInfo{};
    ApertureCamInfo m_nirCamInfo{};
    std::atomic<int> m_visStarted{0};
    std::atomic<int> m_nirStarted{0};
    int m_visStartResult = VIGIL_ERR_WORKDIR;
    int m_nirStartResult = VIGIL_ERR_WORKDIR;
    int m_faceAEModule = 0;

    // Frame geometry.
    int m_videoFormat = 0;
    int m_width = 0;
    int m_height = 0;
    int m_nirWidth = 0;
    int m_nirHeight = 0;
    int m_camWidth = 0;
    int m_camHeight = 0;

    // Face rectangle to draw (guarded by m_detectLock).
    std::atomic<int> m_faceRectValid{0};
    LDRect m_faceRect;

    // Held while the settings are loaded, changed at run time (checked
    // against their pairs and applied as one step) or taken as a snapshot;
    // a class that writes a setting of its own holds it too.
    mutable std::mutex m_settingsLock;

    // Detection.
    std::mutex m_detectLock;
    vigil::Stopwatch m_detectWatch;
    int m_opened = 0;
    int m_videoStarted = 0;
    int m_bestFaceReady = 0;
    int m_nirBestFaceReady = 0;
    int m_alignedFaceReady = 0;
    int m_lastDetectCode = 0;

    char m_workDir[260] = {};

    // Face position mask blended over the preview.
    std::mutex m_overlayLock;
    vigil::OverlayImage m_faceMask;

    // Best face (guarded by m_bestLock while it is written or read out).
    std::mutex m_bestLock;
    std::vector<uint8_t> m_jpgFrameBuf;
    std::vector<uint8_t> m_bestImage;
    int m_bestImageLen = 0;
    std::vector<uint8_t> m_nirBestImage;
    // Size of each best image, for a camera whose frames can turn while it
    // runs (written with the image); 0: the frame size.
    int m_bestWidth = 0;
    int m_bestHeight = 0;
    int m_nirBestWidth = 0;
    int m_nirBestHeight = 0;
    uint8_t m_alignedFace[vigil::output::kAlignedFaceSize * vigil::output::kAlignedFaceSize * 3] = {};
    std::vector<uint8_t> m_pauseFrame;
    std::atomic<int> m_paused{0};
    std::atomic<int> m_pauseHeld{0};
    std::vector<uint8_t> m_captureBuf;
    LDRect m_bestRect;
    LDRect m_nirBestRect;

    // The event record (guarded by m_eventLock).
    VigilEventInfo m_eventInfo{};

    // Capture and detection flags.
    std::atomic<int> m_captureImgType{0};
    std::atomic<int> m_start_detecting{0};
    std::atomic<int> m_startDetectingFace{0};
    std::atomic<int> m_captureRequested{0};
    std::atomic<int> m_detectTimeout{0};

    // Callbacks, each pair under its own lock.
    VigilEventCallback m_eventCb = nullptr;
    void* m_eventUser = nullptr;
    std::mutex m_eventLock;
    VigilFrameCallback m_visFrameCb = nullptr;
    void* m_visFrameUser = nullptr;
    std::mutex m_visFrameLock;
    VigilFrameCallback m_nirFrameCb = nullptr;
    void* m_nirFrameUser = nullptr;
    std::mutex m_nirFrameLock;

    // Capture hand-off: a frame handler copies into m_captureBuf, sets
    // m_captureFilled and wakes the waiter.
    std::mutex m_captureLock;
    std::condition_variable m_captureCond;
    bool m_captureFilled = false;
    int m_captureWidth = 0;
    int m_captureHeight = 0;

    // The thread running the event callback, so a callback that sets the
    // event callback is refused instead of deadlocking.
    std::atomic<std::thread::id> m_eventThread{};
    std::atomic<std::thread::id> m_frameThread[2]{};  // per stream, likewise

    void* m_faceAE = nullptr;
    int m_lastDebugSave = 0;

    // Threads. m_threadLock guards the thread objects and the "ended"
    // flags, which a thread sets as the last thing it does.
    std::mutex m_threadLock;
    std::thread m_detectThread;
    std::atomic<int> m_detectRunning{0};
    bool m_detectEnded = false;
    bool m_detectJoining = false;  // a stop waits for the thread to end
    std::thread m_timerThread;
    std::atomic<int> m_timerRunning{0};
    bool m_timerEnded = false;
    bool m_timerJoining = false;
    std::atomic<int> m_timerPeriod{0};
    std::mutex m_timerLock;  // wakes the timer thread early when it stops
    std::condition_variable m_timerCond;

    // Frames.
    std::mutex m_frameLock;
    std::condition_variable m_frameCond;
    // Shared with the detecting thread while it holds a set of it, so a
    // stop from inside an event callback cannot free the set under it.
    std::shared_ptr<vigil::FrameQueue> m_frameQueue;
    bool m_resourceReady = false;

private:
    // Base_WaitFrame that also hands out the queue the set belongs to.
    vigil::FrameSet* WaitFrameFrom(std::shared_ptr<vigil::FrameQueue>* queue);
    // With m_threadLock held (*lock): a stopped thread that has not ended
    // goes on (kRevived), unless a stop waits for it (kBeingJoined); one
    // that has ended is joined (kStartNew).
    enum { kStartNew, kRevived, kBeingJoined };
    static int ReviveOrReap(std::thread* thread, bool ended, bool joining,
                            std::atomic<int>* running, std::unique_lock<std::mutex>* lock);
    // With m_threadLock held: waits for a stopped thread to end, unless it is
    // this thread or another caller already waits for it.
    static void JoinStopped(std::thread* thread, bool* joining, std::unique_lock<std::mutex>* lock);
    void DetectingThreadProc();
    void TimerThreadProc();
    void StartCamThreadProc(ApertureCamHandle cam, bool visible);
    int OpenOne(const ApertureCamInfo& info, bool visible);
    int NotifyEventLocked(int code, VigilEventInfo* info);
    bool m_deviceEventsAttached = false;
};
