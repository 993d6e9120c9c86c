/*
 * Holds a camera object's shared machinery: settings loaded from the configuration file or changed
 * as JSON under the settings lock, the image buffers and frame queue, the detecting and timer
 * threads, and the delivery of frame and event callbacks. Base_AllocateResoure must succeed before
 * Base_StartDetectingThread; the detecting thread then takes filled sets from the queue, runs
 * OnDetect on each and gives each set back to the queue it came from. Starts and stops of both
 * threads go through m_threadLock with ReviveOrReap and JoinStopped, so a thread stopped from
 * inside its own callback is reused or joined later rather than waited on by itself. Each callback
 * runs under its stream's lock or the event lock with the calling thread's id recorded, which lets
 * the setters refuse calls made from inside a callback.
 */
#include "ldcambase.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "bedrock/config_ini.h"
#include "device_events.h"
#include "error_text.h"
#include "fixed_text.h"
#include "vigil_log.h"

namespace {

// The longest a single WaitFrame call waits for a filled set; WaitFrameFrom passes it together
// with the stop condition.
const int kWaitFrameMs = 500;
// With no detection asked for, the detecting thread waits this long between checks of the setting
// and the start flags, or less when it is stopped.
const int kIdleSleepMs = 50;

}  // namespace

// Registers with this object as the user pointer, so Base_CamEventCallback can forward device
// events to OnDeviceLost; m_deviceEventsAttached lets the detach happen only once.
CLDCamBase::CLDCamBase() {
    std::string dir = VigilWorkDir();
    vigil::CopyFixedText(m_workDir, sizeof(m_workDir), dir.c_str());
    vigil::RegisterDeviceEvents(this, &CLDCamBase::Base_CamEventCallback);
    m_deviceEventsAttached = true;
}

CLDCamBase::~CLDCamBase() {
    // Detaching comes first, since the device event callback calls into this object.
    Base_DetachDeviceEvents();
    // A camera class stops its threads and closes its cameras first; these
    // only make sure nothing outlives the object when one did not.
    m_start_detecting = 0;
    if (m_detectRunning || m_timerRunning) {
        VLOG_ERR("CLDCamBase: threads still running at destruction\n");
    }
    {
        // The flag is cleared under m_frameLock, the lock the idle wait on m_frameCond uses, so a
        // thread between its predicate check and its sleep cannot miss the notify_all below; the
        // queue's waiters are woken as well.
        std::lock_guard<std::mutex> lock(m_frameLock);
        m_detectRunning = 0;
        if (m_frameQueue) m_frameQueue->WakeWaiters();
    }
    m_frameCond.notify_all();
    Base_StopTimer();
    // Joins whatever is still joinable, including a thread that was stopped from its own callback
    // and never joined.
    for (std::thread* t : {&m_detectThread, &m_timerThread}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id()) {
            // Only a caller that destroys the object from inside its own
            // callback gets here (the exports refuse that); the thread cannot
            // wait for itself.
            VLOG_ERR("CLDCamBase: destroyed on its own thread\n");
            t->detach();
        } else {
            t->join();
        }
    }
    // Buffers and the queue are released only after both threads are joined or detached.
    Base_CloseCameras();
    Base_ReleaseFaceMaskImg();
    Base_ReleaseResource();
}

// A second call does nothing.
void CLDCamBase::Base_DetachDeviceEvents() {
    if (!m_deviceEventsAttached) return;
    vigil::UnregisterDeviceEvents(this);
    m_deviceEventsAttached = false;
}

// The user pointer is the object given at registration; a null one is ignored, and the answer is 0
// in both cases.
int CLDCamBase::Base_CamEventCallback(void* user, int event, const char* cameraName) {
    if (user) static_cast<CLDCamBase*>(user)->OnDeviceLost(event, cameraName);
    return 0;
}

// --- Life cycle and settings ------------------------------------------------

int CLDCamBase::Base_Init() {
    VLOG_FUNC("CLDCamBase::Base_Init() enter\n");
    // The result is that of the load: VIGIL_ERR_CONFIG_FILE when the file cannot be read.
    const int ret = Base_LoadConfigSettings();
    if (ret != VIGIL_OK) VLOG_ERR("CLDCamBase::Base_Init: load config file error\n");
    VLOG_FUNC("CLDCamBase::Base_Init() exit, ret = %d\n", ret);
    return ret;
}

// Does nothing beyond logging and answers VIGIL_OK.
int CLDCamBase::Base_Uninit() {
    VLOG_FUNC("CLDCamBase::Base_Uninit() enter\n");
    VLOG_FUNC("CLDCamBase::Base_Uninit() exit\n");
    return VIGIL_OK;
}

int CLDCamBase::Base_LoadConfigSettings() {
    VLOG_FUNC("CLDCamBase::Base_LoadConfigSettings() enter\n");
    const std::string path = VigilConfigFilePath();
    CConfigIni ini;
    // When reading fails, no member is touched and the object keeps its settings.
    const int rc = ini.ReadConfigFile(path.c_str());
    if (rc != 0) {
        VLOG_ERR("CLDCamBase::Base_LoadConfigSettings open config file error:%d, file: %s\n", rc,
                 VigilLogText(path).c_str());
        return VIGIL_ERR_CONFIG_FILE;
    }
    {
        // The settings lock makes Base_Settings copy either the old or the new set of members
        // whole, never a half-loaded one; PairsTaken picks the pair rules for this camera.
        std::lock_guard<std::mutex> lock(m_settingsLock);
        vigil::LoadCamConfig(ini, *this, PairsTaken());
    }
    VLOG_FUNC("CLDCamBase::Base_LoadConfigSettings() exit, ret = %d\n", 0);
    return VIGIL_OK;
}

int CLDCamBase::Base_SetParam(const char* json) {
    VLOG_FUNC("CLDCamBase::Base_SetParam() enter\n");
    int ret;
    {
        // Two changes at once would each be judged against the settings
        // the other is about to replace.
        std::lock_guard<std::mutex> lock(m_settingsLock);
        // ret is 0, or -4 when the change is refused in part or whole.
        ret = vigil::ApplyCamParams(json, *this, PairsTaken());
    }
    VLOG_FUNC("CLDCamBase::Base_SetParam() exit, ret = %d\n", ret);
    return ret;
}

CLDCamConfig CLDCamBase::Base_Settings() const {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    // Copies just the CLDCamConfig part of the object, giving readers one consistent snapshot of
    // settings that go together.
    return static_cast<const CLDCamConfig&>(*this);
}

// Ignores its buffer and writes nothing into it.
int CLDCamBase::Base_GetParam(char*) { return VIGIL_OK; }

// --- Buffers, queue and threads ---------------------------------------------

int CLDCamBase::Base_AllocateResoure(int imagesPerSet) {
    VLOG_FUNC("CLDCamBase::Base_AllocateResoure() enter\n");
    // A second allocation returns at once without resizing, even when the frame size has changed
    // since; Base_ReleaseResource must come first for new sizes.
    if (m_resourceReady) {
        VLOG_INFO("CLDCamBase::Base_AllocateResoure(): resource allocated already\n");
        return VIGIL_OK;
    }
    // At the 16384x16384 limit a three-byte frame is 805,306,368 bytes, which still fits the int
    // buffer size the queue takes.
    if (m_width <= 0 || m_height <= 0 || m_width > 16384 || m_height > 16384) {
        VLOG_ERR("CLDCamBase::Base_AllocateResoure: frame size %dx%d invalid\n", m_width,
                 m_height);
        return VIGIL_ERR_INVALID;
    }
    // Three bytes per pixel: 640x480 gives 921,600 bytes.
    const size_t size = static_cast<size_t>(m_width) * m_height * 3;
    // A NIR stream without a size of its own (zero or below) takes the main frame size.
    const int nirW = m_nirWidth > 0 ? m_nirWidth : m_width;
    const int nirH = m_nirHeight > 0 ? m_nirHeight : m_height;
    int ret = VIGIL_OK;
    try {
        {
            // Best-face and pause buffers are set under m_bestLock, the same lock
            // Base_ReleaseResource frees them under; the JPG buffer exists only when frames go to
            // the callback as JPG, with 1024 bytes beyond a raw frame.
            std::lock_guard<std::mutex> lock(m_bestLock);
            m_bestImage.assign(size, 0);
            m_bestImageLen = 0;
            m_bestWidth = m_bestHeight = m_nirBestWidth = m_nirBestHeight = 0;
            m_nirBestImage.assign(static_cast<size_t>(nirW) * nirH * 3, 0);
            m_pauseFrame.assign(size, 0);
            if (m_cfg_frame_callback_is_jpg == 1) m_jpgFrameBuf.assign(size + 1024, 0);
        }
        {
            std::lock_guard<std::mutex> lock(m_captureLock);
            m_captureBuf.assign(size, 0);
            m_captureFilled = false;
        }
        // The queue is built completely before it is published under m_frameLock, so pushes, pops
        // and waits find either no queue or a ready one.
        auto queue = std::make_shared<vigil::FrameQueue>();
        // The queue's buffers hold the larger of the two streams' frames.
        const size_t nirSize = static_cast<size_t>(nirW) * nirH * 3;
        // For a 640x480 VIS stream (921,600 bytes) and a 1280x720 NIR stream (2,764,800 bytes)
        // each buffer is 2,764,800 bytes.
        const int bufferSize = static_cast<int>(size > nirSize ? size : nirSize);
        if (queue->FrameQueueInit(bufferSize, imagesPerSet) != 0) {
            VLOG_ERR("CLDCamBase::FrameQueueInit: no memory\n");
            ret = VIGIL_ERR_NO_MEMORY;
        } else {
            std::lock_guard<std::mutex> lock(m_frameLock);
            m_frameQueue = std::move(queue);
        }
    } catch (const std::bad_alloc&) {
        VLOG_ERR("CLDCamBase::Base_AllocateResoure: no memory\n");
        ret = VIGIL_ERR_NO_MEMORY;
    }
    if (ret == VIGIL_OK) {
        m_resourceReady = true;
    } else {
        // On any failure everything allocated so far is given back, so m_resourceReady stays false
        // and the next call starts from nothing.
        Base_ReleaseResource();
    }
    VLOG_FUNC("CLDCamBase::Base_AllocateResoure() exit, ret = %d\n", ret);
    return ret;
}

void CLDCamBase::Base_ReleaseResource() {
    // The detecting thread works on the queue: it ends first.
    if (m_detectThread.joinable()) Base_StopDetectingThread();
    {
        std::lock_guard<std::mutex> lock(m_bestLock);
        // Swapping with an empty vector frees the memory itself, which clear alone would keep.
        std::vector<uint8_t>().swap(m_bestImage);
        std::vector<uint8_t>().swap(m_nirBestImage);
        std::vector<uint8_t>().swap(m_pauseFrame);
        std::vector<uint8_t>().swap(m_jpgFrameBuf);
        m_bestImageLen = 0;
        m_bestWidth = m_bestHeight = m_nirBestWidth = m_nirBestHeight = 0;
        m_bestFaceReady = 0;
        m_nirBestFaceReady = 0;
        m_alignedFaceReady = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_captureLock);
        std::vector<uint8_t>().swap(m_captureBuf);
        m_captureFilled = false;
    }
    // Taken out under m_frameLock, after which pushes and pops find no queue and answer
    // VIGIL_ERR_RESOURCE or null.
    std::shared_ptr<vigil::FrameQueue> queue;
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        queue = std::move(m_frameQueue);
    }
    // Freed here, or by a detecting thread stopped from its own callback
    // once it gives back the set it holds.
    queue.reset();
    // Base_StartDetectingThread refuses from here until the next successful allocation.
    m_resourceReady = false;
}

int CLDCamBase::Base_StartDetectingThread() {
    // Precondition: Base_AllocateResoure has succeeded.
    if (!m_resourceReady) {
        VLOG_ERR("CLDCamBase:: err, resource not allocated yet\n");
        return VIGIL_ERR_RESOURCE;
    }
    std::unique_lock<std::mutex> lock(m_threadLock);
    if (m_detectRunning == 1) {
        VLOG_ERR("CLDCamBase::Base_StartDetectingThread  err,thread started already\n");
        return VIGIL_ERR_RESOURCE;
    }
    // A thread that was stopped but has not yet passed its end check is revived rather than
    // doubled; one that has ended is joined first.
    switch (ReviveOrReap(&m_detectThread, m_detectEnded, m_detectJoining, &m_detectRunning, &lock)) {
    case kRevived:
        return VIGIL_OK;
    case kBeingJoined:
        VLOG_ERR("CLDCamBase::Base_StartDetectingThread: the thread is being stopped\n");
        return VIGIL_ERR_RESOURCE;
    default:
        break;
    }
    // Both flags are set before the thread exists, so its first loop check finds it running.
    m_detectEnded = false;
    m_detectRunning = 1;
    try {
        m_detectThread = std::thread(&CLDCamBase::DetectingThreadProc, this);
    } catch (const std::system_error&) {
        // With no thread created, the running flag goes back to 0 and a later start can try again.
        m_detectRunning = 0;
        VLOG_ERR("CLDCamBase::Base_StartDetectingThread: create thread err\n");
        return VIGIL_ERR_THREAD;
    }
    return VIGIL_OK;
}

// kStartNew when there is no thread, or an ended one that is now joined; kBeingJoined while
// another caller is in JoinStopped on it; kRevived sets running back to 1 so the thread's own end
// check, made under the same lock, keeps it going.
int CLDCamBase::ReviveOrReap(std::thread* thread, bool ended, bool joining,
                             std::atomic<int>* running, std::unique_lock<std::mutex>* lock) {
    if (!thread->joinable()) return kStartNew;
    if (!ended) {
        // Another thread is waiting for this one to end: it must end.
        if (joining) return kBeingJoined;
        // Stopped, but still in its last step (a restart from its own event
        // callback, or while that callback runs): the same thread goes on,
        // so there is never a second one.
        *running = 1;
        return kRevived;
    }
    // It has ended and takes the lock no more.
    lock->unlock();
    thread->join();
    lock->lock();
    return kStartNew;
}

// At most one caller joins a thread at a time, and never the thread itself. The lock is released
// during the join because the ending thread takes m_threadLock for its end check and would
// otherwise wait on its joiner; joining, set under the lock, makes a start in the meantime answer
// kBeingJoined.
void CLDCamBase::JoinStopped(std::thread* thread, bool* joining, std::unique_lock<std::mutex>* lock) {
    if (!thread->joinable() || thread->get_id() == std::this_thread::get_id() || *joining) return;
    *joining = true;
    lock->unlock();
    thread->join();
    lock->lock();
    *joining = false;
}

// An exception leaving a std::thread function would end the process, so each failing step is
// logged and the loop goes on; false means OnDetect threw.
bool CLDCamBase::RunDetectStep(vigil::FrameSet* set) {
    try {
        OnDetect(set);
        return true;
    } catch (const std::exception& e) {
        VLOG_ERR("CLDCamBase::OnDetect failed: %s\n", VigilLogText(e.what()).c_str());
    } catch (...) {
        VLOG_ERR("CLDCamBase::OnDetect failed\n");
    }
    return false;
}

void CLDCamBase::DetectingThreadProc() {
    VLOG_INFO("CLDCamBase::Detecting thread started\n");
    for (;;) {
        // The inner loop runs while started; the outer one makes the end final only under
        // m_threadLock, where a revive by ReviveOrReap cannot slip between the loop's exit and the
        // end flag.
        while (m_detectRunning == 1) {
            // Face-only detection needs frames and its timeout check as well.
            if (vigil::CfgGet(m_cfg_realtime_detect) != 0 || m_start_detecting != 0 ||
                m_startDetectingFace != 0) {
                std::shared_ptr<vigil::FrameQueue> queue;
                // set is null when there is no queue or nothing arrived within kWaitFrameMs;
                // OnDetect is still called with it.
                vigil::FrameSet* set = WaitFrameFrom(&queue);
                // A stop seen after the wait hands the set back without detecting on it.
                if (m_detectRunning != 1) {
                    if (set) queue->QueuePushEmptyFrame(set);
                    break;
                }
                RunDetectStep(set);
                // Back to the queue it came from, which may no longer be the
                // object's (the video was stopped, or restarted, meanwhile).
                if (set) queue->QueuePushEmptyFrame(set);
            } else {
                // Waits at most kIdleSleepMs, or ends early when a stop sets m_detectRunning and
                // notifies m_frameCond.
                std::unique_lock<std::mutex> lock(m_frameLock);
                m_frameCond.wait_for(lock, std::chrono::milliseconds(kIdleSleepMs),
                                     [this] { return m_detectRunning != 1; });
            }
        }
        // m_detectEnded, which ReviveOrReap reads, is set here only when no restart came in
        // between.
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_detectRunning == 1) continue;  // started again before it ended
        m_detectEnded = true;
        break;
    }
    VLOG_INFO("CLDCamBase::Detecting thread exit\n");
}

void CLDCamBase::Base_StopDetectingThread() {
    // Does nothing only when there are neither resources nor a thread; a joinable thread is still
    // stopped after its resources are gone.
    if (!m_resourceReady && !m_detectThread.joinable()) {
        VLOG_ERR("CLDCamBase:: err, resource not allocated yet\n");
        return;
    }
    VLOG_INFO("Base_StopDetectingThread: stopping detection thread ...\n");
    {
        std::lock_guard<std::mutex> lock(m_frameLock);
        m_detectRunning = 0;
        if (m_frameQueue) m_frameQueue->WakeWaiters();
    }
    m_frameCond.notify_all();
    // The same lock orders this stop against starts and against the thread's end check.
    std::unique_lock<std::mutex> lock(m_threadLock);
    if (m_detectThread.joinable()) {
        if (m_detectThread.get_id() == std::this_thread::get_id()) {
            // Stopped from its own event callback: it ends once the callback
            // returns, and is joined by the next start, stop or close.
            VLOG_INFO("Base_StopDetectingThread: stopping from the detecting thread\n");
        } else {
            VLOG_INFO("Base_StopDetectingThread: wait stopping...\n");
            JoinStopped(&m_detectThread, &m_detectJoining, &lock);
            VLOG_INFO("Base_StopDetectingThread: wait stopped\n");
        }
    }
    VLOG_INFO("Base_StopDetectingThread: detection stopped\n");
}

int CLDCamBase::Base_StartTimer(int periodMs) {
    std::unique_lock<std::mutex> lock(m_threadLock);
    if (m_timerRunning != 0) {
        VLOG_ERR("CLDCamBase::Base_StartDetectingThread  err,thread started already\n");
        return VIGIL_ERR_RESOURCE;
    }
    // Stored before any revive, and read again on each wait, so a revived thread takes the new
    // period from its next wait on.
    m_timerPeriod = periodMs;
    switch (ReviveOrReap(&m_timerThread, m_timerEnded, m_timerJoining, &m_timerRunning, &lock)) {
    case kRevived:
        return VIGIL_OK;
    case kBeingJoined:
        VLOG_ERR("CLDCamBase::Base_StartTimer: the timer thread is being stopped\n");
        return VIGIL_ERR_RESOURCE;
    default:
        break;
    }
    m_timerEnded = false;
    m_timerRunning = 1;
    try {
        m_timerThread = std::thread(&CLDCamBase::TimerThreadProc, this);
    } catch (const std::system_error&) {
        m_timerRunning = 0;
        VLOG_ERR("CLDCamBase::Base_StartDetectingThread: create thread err\n");
        return VIGIL_ERR_THREAD;
    }
    return VIGIL_OK;
}

void CLDCamBase::TimerThreadProc() {
    VLOG_INFO("CLDCamBase::timer thread started\n");
    for (;;) {
        while (m_timerRunning == 1) {
            {
                // Waits the period, or less when the timer is being stopped.
                std::unique_lock<std::mutex> lock(m_timerLock);
                // wait_for with a predicate answers true only when stopped, which skips OnTimer; a
                // timeout runs it, so a 100 ms period calls OnTimer at about 100, 200, 300 ms and
                // so on, none at start.
                if (m_timerCond.wait_for(lock, std::chrono::milliseconds(m_timerPeriod.load()),
                                         [this] { return m_timerRunning != 1; })) {
                    break;
                }
            }
            try {
                OnTimer();
            } catch (...) {
                VLOG_ERR("CLDCamBase::OnTimer failed\n");
            }
        }
        // The same end check as the detecting thread, under the same lock.
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_timerRunning == 1) continue;
        m_timerEnded = true;
        break;
    }
    VLOG_INFO("CLDCamBase::timer thread exit\n");
}

void CLDCamBase::Base_StopTimer() {
    {
        // Cleared under m_timerLock, the lock the wait uses, so the notify below cannot fall
        // between the thread's predicate check and its sleep.
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_timerRunning = 0;
    }
    m_timerCond.notify_all();
    std::unique_lock<std::mutex> lock(m_threadLock);
    // From the timer's own thread there is no join here; a later start, Base_JoinThreads or the
    // destructor joins it.
    if (m_timerThread.joinable() && m_timerThread.get_id() != std::this_thread::get_id()) {
        VLOG_INFO("Base_StopTimer: wait stopping...\n");
        JoinStopped(&m_timerThread, &m_timerJoining, &lock);
        VLOG_INFO("Base_StopTimer: wait stopped\n");
    }
}

void CLDCamBase::Base_JoinThreads() {
    // Either thread may still be finishing a callback (stopped from inside
    // it): its object must not go away before the callback has returned.
    std::unique_lock<std::mutex> lock(m_threadLock);
    // Only a stopped thread is joined; a running one is left as it is.
    if (m_detectRunning == 0) JoinStopped(&m_detectThread, &m_detectJoining, &lock);
    if (m_timerRunning == 0) JoinStopped(&m_timerThread, &m_timerJoining, &lock);
}

int CLDCamBase::Base_CallbackContext() const {
    const std::thread::id self = std::this_thread::get_id();
    int context = kNoCallback;
    // Bit flags: a thread inside a frame callback that raises an event can have both set;
    // m_frameThread holds the thread id for stream - 1.
    if (m_frameThread[0].load() == self || m_frameThread[1].load() == self) context |= kInFrameCallback;
    if (m_eventThread.load() == self) context |= kInEventCallback;
    return context;
}

vigil::FrameSet* CLDCamBase::Base_PopEmptyFrame() {
    std::lock_guard<std::mutex> lock(m_frameLock);
    // Null when no queue is allocated.
    return m_frameQueue ? m_frameQueue->QueuePopEmptyFrame() : nullptr;
}

int CLDCamBase::Base_ReleaseFrame(vigil::FrameSet* set) {
    std::lock_guard<std::mutex> lock(m_frameLock);
    // VIGIL_ERR_RESOURCE with no queue; otherwise the queue's own answer.
    if (!m_frameQueue) return VIGIL_ERR_RESOURCE;
    return m_frameQueue->QueuePushEmptyFrame(set);
}

int CLDCamBase::Base_PushFilledFrame(vigil::FrameSet* set) {
    std::lock_guard<std::mutex> lock(m_frameLock);
    if (!m_frameQueue) return VIGIL_ERR_RESOURCE;
    return m_frameQueue->QueuePushFilledFrame(set);  // wakes the detecting thread
}

int CLDCamBase::Base_QueueFrame(const vigil::FrameImage* img0, const vigil::FrameImage* img1,
                                const vigil::FrameImage* img2) {
    std::lock_guard<std::mutex> lock(m_frameLock);
    if (!m_frameQueue) return VIGIL_ERR_RESOURCE;
    return m_frameQueue->QueueFrame(img0, img1, img2);  // wakes the detecting thread
}

vigil::FrameSet* CLDCamBase::Base_WaitFrame() {
    // The local shared_ptr keeps the queue alive through the wait even if Base_ReleaseResource
    // drops the object's copy meanwhile.
    std::shared_ptr<vigil::FrameQueue> queue;
    return WaitFrameFrom(&queue);
}

vigil::FrameSet* CLDCamBase::WaitFrameFrom(std::shared_ptr<vigil::FrameQueue>* queue) {
    // The queue waits on "a filled set is there", so a set queued before the
    // wait began is taken at once, not after the next frame.
    {
        // The shared_ptr is copied under m_frameLock and the wait runs without it, so frames can
        // still be queued during the wait; the predicate ends it early once m_detectRunning leaves
        // 1.
        std::lock_guard<std::mutex> lock(m_frameLock);
        *queue = m_frameQueue;
    }
    if (!*queue) return nullptr;
    return (*queue)->WaitFrame(kWaitFrameMs, [this] { return m_detectRunning != 1; });
}

// --- Callbacks and events ---------------------------------------------------

int CLDCamBase::Base_SetEventCallback(VigilEventCallback cb, void* user) {
    if (m_eventThread.load() == std::this_thread::get_id()) {
        // Called from the event callback: the event lock is held by this thread.
        VLOG_ERR("CLDCamBase::Base_SetEventCallback: called from the event callback\n");
        return VIGIL_ERR_INVALID;
    }
    // m_eventLock is also held through each event callback, so the callback and its user pointer
    // never change during a call.
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_eventCb = cb;
    m_eventUser = user;
    return VIGIL_OK;
}

int CLDCamBase::Base_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) {
    // Checks only the known streams, indexing m_frameThread by stream - 1 as Base_DeliverFrame
    // does.
    if ((stream == VIGIL_STREAM_VIS || stream == VIGIL_STREAM_NIR) &&
        m_frameThread[stream - 1].load() == std::this_thread::get_id()) {
        // Called from that stream's frame callback, which holds its lock.
        VLOG_ERR("CLDCamBase::Base_SetFrameCallback: called from the frame callback\n");
        return VIGIL_ERR_INVALID;
    }
    if (stream == VIGIL_STREAM_VIS) {
        std::lock_guard<std::mutex> lock(m_visFrameLock);
        m_visFrameCb = cb;
        m_visFrameUser = user;
        return VIGIL_OK;
    }
    if (stream == VIGIL_STREAM_NIR) {
        std::lock_guard<std::mutex> lock(m_nirFrameLock);
        m_nirFrameCb = cb;
        m_nirFrameUser = user;
        return VIGIL_OK;
    }
    VLOG_ERR("CLDCamBase::Base_SetFrameCallback: stream %d invalid\n", stream);
    return VIGIL_ERR_INVALID;
}

void CLDCamBase::Base_DeliverFrame(int stream, VigilFrameInfo* info) {
    if (stream != VIGIL_STREAM_VIS && stream != VIGIL_STREAM_NIR) return;
    const bool vis = stream == VIGIL_STREAM_VIS;
    // Holding the stream's lock across the call keeps a setter from swapping the callback or its
    // user midway; an unknown stream or no callback delivers nothing.
    std::lock_guard<std::mutex> lock(vis ? m_visFrameLock : m_nirFrameLock);
    VigilFrameCallback cb = vis ? m_visFrameCb : m_nirFrameCb;
    if (!cb) return;
    // Recorded just for the duration of the call, for Base_SetFrameCallback and
    // Base_CallbackContext.
    m_frameThread[stream - 1] = std::this_thread::get_id();
    cb(vis ? m_visFrameUser : m_nirFrameUser, stream, info);
    m_frameThread[stream - 1] = std::thread::id();
}

int CLDCamBase::NotifyEventLocked(int code, VigilEventInfo* info) {
    // Caller holds m_eventLock. LIVE and TIMEOUT end a detection unless m_detectTimeout is
    // VIGIL_DETECT_CONTINUOUS; any other event ends it only when m_detectTimeout is 0. This
    // happens whether or not a callback is set.
    if (code == VIGIL_EVENT_LIVE || code == VIGIL_EVENT_TIMEOUT) {
        if (m_detectTimeout != VIGIL_DETECT_CONTINUOUS) {
            m_start_detecting = 0;
            VLOG_INFO("xxxxxxxxx 0 set m_start_detecting to 0\n");
        }
    } else if (m_detectTimeout == 0) {
        m_start_detecting = 0;
        VLOG_INFO("xxxxxxxxx 1 set m_start_detecting to 0\n");
    }
    if (!m_eventCb) return 0;
    const bool verdict = code == VIGIL_EVENT_LIVE || code == VIGIL_EVENT_CAMERA_LOST ||
                         code == VIGIL_EVENT_TIMEOUT;
    // Without realtime notify, only LIVE, CAMERA_LOST and TIMEOUT reach the callback; the answer
    // is 1 only when it was called.
    if (vigil::CfgGet(m_cfg_realtime_notify) == 0 && !verdict) return 0;
    m_eventThread = std::this_thread::get_id();
    m_eventCb(m_eventUser, code, info);
    m_eventThread = std::thread::id();
    return 1;
}

void CLDCamBase::Base_NotifyEvent(int code, VigilEventInfo* info) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    NotifyEventLocked(code, info);
}

void CLDCamBase::Base_RaiseEvent(int code, const char* errText, const char* extText, int param1,
                                 int param2) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    // m_eventInfo is shared, so it is filled under m_eventLock and stays as the callback sees it
    // until the callback returns; zeroing first leaves no fields from an earlier event.
    std::memset(&m_eventInfo, 0, sizeof(m_eventInfo));
    // With no text given, the text for the code in the configured language is used.
    if (!errText) errText = vigil::ErrorText(code, vigil::CfgGet(m_cfg_language_index));
    vigil::CopyFixedText(m_eventInfo.errText, sizeof(m_eventInfo.errText), errText);
    vigil::CopyFixedText(m_eventInfo.extText, sizeof(m_eventInfo.extText), extText);
    m_eventInfo.param1 = param1;
    m_eventInfo.param2 = param2;
    NotifyEventLocked(code, &m_eventInfo);
}
