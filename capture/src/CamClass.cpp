#include "CamClass.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "CamManager.h"
#include "ExtensionIO.h"
#include "aperture_config.h"
#include "aperture_log.h"
#include "bedrock/vq_codec.h"
#include "ds_func.h"
#include "vqcam/pixel_convert.h"
#include "vqdraw/x11draw.h"

// How the capture steps of this camera map onto the library's result codes:
//  - opening the device node (or finding the virtual camera) fails: 24, like
//    a device path that cannot be opened; a device that is found but refuses
//    to open: 11, like a device that cannot be bound;
//  - the capture session, pipeline and event channel (6 to 9) and the frame
//    splitter and grabbers (16 to 18) are plain objects here and cannot fail
//    on their own; starting the device's stream fails with 19;
//  - cameras here have no still pin: its format list cannot be read (12),
//    its current format neither (13), and it refuses every format (14);
//  - a camera offering none of the proc-amp controls (ids 0-13), or none of
//    the camera controls (ids 14-33), lacks that interface (22); a single
//    control it lacks or refuses gives 23;
//  - there are no format dialogs: 20.

namespace aperture {

namespace {

constexpr int kPropProcAmpLast = 13;
constexpr int kPropLast = 33;
constexpr int kDisplayMargin = 200;  // extra pixels of the display buffer in each dimension

bool IsCallbackType(int cbType) {
    return cbType == APERTURE_CB_CAMERA_FORMAT || cbType == APERTURE_CB_RGB24 ||
           cbType == APERTURE_CB_DISPLAY;
}

// A callback that throws must not end the capture or event thread.
void CallFrameCallback(ApertureFrameCallback fn, void* user, int cbType, unsigned char* data,
                       int* width, int* height, int length) {
    try {
        fn(user, cbType, data, width, height, length);
    } catch (...) {
        AP_LOG(VQLOG_ERROR, "FrameCallbackProcess: callback of type %d threw\n", cbType);
    }
}

std::atomic<bool> g_noDisplayLogged{false};

}  // namespace

CCamera::CCamera() = default;

CCamera::~CCamera() { Close(); }

bool CCamera::InOwnFrameCallback() const {
    return m_deliveringThread.load() == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

int CCamera::Open(const ApertureCamInfo* cam) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_Open enter\n");
    int ret = APERTURE_OK;
    do {
        ApertureSettings settings;
        LoadSettings(&settings);
        m_fillWindow = settings.displayVideoMaxsize == 1;

        char displayName[sizeof cam->displayName];
        CopyField(displayName, sizeof displayName, cam->displayName);
        if (std::strlen(displayName) <= vqcam::kDisplayPrefixLength) {
            AP_LOG(VQLOG_ERROR, "open camera handle error, err = %d\n", vqcam::kNotFound);
            ret = APERTURE_ERR_DEVICE;
            break;
        }
        // The device path is the display name behind its 12-character
        // prefix, whatever that prefix says.
        vqcam::Status st =
            vqcam::openDevice(displayName + vqcam::kDisplayPrefixLength, &m_device);
        if (st != vqcam::kOk || !m_device) {
            m_device.reset();
            if (st == vqcam::kNotFound || st == vqcam::kOk) {
                AP_LOG(VQLOG_ERROR, "open camera handle error, err = %d\n", vqcam::kNotFound);
                ret = APERTURE_ERR_DEVICE;
            } else {
                AP_LOG(VQLOG_ERROR, "BindToObject  error, hr=0x%x\n", static_cast<unsigned>(st));
                ret = APERTURE_ERR_BIND;
            }
            break;
        }

        CopyField(m_name, sizeof m_name, displayName);
        vqcam::ControlRange range;
        for (int prop = 0; prop <= kPropLast; ++prop) {
            bool present = m_device->queryControl(prop, &range) != vqcam::kUnsupported;
            if (!present) continue;
            if (prop <= kPropProcAmpLast)
                m_hasProcAmp = true;
            else
                m_hasCamControl = true;
        }
        try {
            m_notify = std::make_shared<NotifyState>();
            m_notify->name = m_name;
            // The handler holds the event thread's state, never the camera:
            // it may run on any thread (an idle camera is told of its removal
            // by whoever noticed it), also while the camera closes.
            m_device->setLostHandler([state = m_notify] { OnDeviceLost(state); });
            m_notifyThread = std::thread(&CCamera::NotifyThread, m_notify);
        } catch (const std::system_error&) {
            m_device->setLostHandler(nullptr);
            m_notify.reset();
            AP_LOG(VQLOG_FUNC, "CCamera::Cam_Open create thread error\n");
            ret = APERTURE_ERR_DEVICE;
        }
    } while (false);
    if (ret != APERTURE_OK) Close();
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_Open exit, ret= %d\n", ret);
    return ret;
}

void CCamera::Close() {
    if (!m_device && !m_notifyThread.joinable()) return;
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_Close enter\n");
    // A running preview is stopped first: its capture thread must not reach
    // the buffers and callbacks freed below.
    if (m_device && m_started) StopVideo();
    StopNotifyThread();
    ReleasePreview();
    m_device.reset();
    m_hasProcAmp = m_hasCamControl = false;
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_Close exit\n");
}

// ---------------------------------------------------------------------------
// Device-lost notification
// ---------------------------------------------------------------------------

// The device went away: after its last frame (capture thread) or while idle
// (the thread that noticed). The event is raised on the event thread, so the
// application may stop or close the camera from its event callback.
void CCamera::OnDeviceLost(const std::shared_ptr<NotifyState>& st) {
    std::lock_guard<std::mutex> lock(st->lock);
    st->lostPending = true;
    st->cond.notify_all();
}

void CCamera::NotifyThread(std::shared_ptr<NotifyState> st) {
    AP_LOG(VQLOG_FUNC, "GraphNotifyThread started\n");
    std::unique_lock<std::mutex> lock(st->lock);
    for (;;) {
        st->cond.wait(lock, [&st] { return !st->run || st->lostPending; });
        if (!st->run) break;
        st->lostPending = false;
        lock.unlock();
        AP_LOG(VQLOG_INFO, "notify event come\n");
        AP_LOG(VQLOG_ERROR, "camera lost: %s\n", LogText(st->name).c_str());
        if (CamManager* m = Manager()) {
            // The camera may be closed while this thread waits for the event
            // lock (by the event callback of another camera): its event is
            // then no longer wanted.
            auto stillOpen = [&st] {
                std::lock_guard<std::mutex> stateLock(st->lock);
                return st->run;
            };
            try {
                m->NotifyEvent(APERTURE_EVENT_CAMERA_LOST, st->name.c_str(), stillOpen);
            } catch (...) {
                AP_LOG(VQLOG_ERROR, "event callback threw\n");
            }
        }
        lock.lock();
    }
    AP_LOG(VQLOG_FUNC, "GraphNotifyThread exit\n");
}

void CCamera::StopNotifyThread() {
    if (!m_notifyThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_notify->lock);
        m_notify->run = false;
        m_notify->cond.notify_all();
    }
    // Closed from an event callback: the thread is this one, or it may be
    // waiting for the event lock this thread holds. Either way it ends by
    // itself once it sees the flag.
    CamManager* m = Manager();
    if (m_notifyThread.get_id() == std::this_thread::get_id() || (m && m->DeliveringOnThisThread()))
        m_notifyThread.detach();
    else
        m_notifyThread.join();
    m_notify.reset();
}

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

int CCamera::GetFrameCount(int pinType, int* count) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_GetFrameCount enter\n");
    int ret = APERTURE_OK;
    *count = 0;
    if (pinType != APERTURE_PIN_CAPTURE && pinType != APERTURE_PIN_STILL) {
        AP_LOG(VQLOG_ERROR, "Cam_GetFrameCount: unknown pin type: %d\n", pinType);
        ret = APERTURE_ERR_PARAM;
    } else if (pinType == APERTURE_PIN_CAPTURE && !m_captureFormats.empty()) {
        *count = static_cast<int>(m_captureFormats.size());
    } else if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_GetFrameCount: m_pFilterCapture or m_pCaptureBuilder is null\n");
        ret = APERTURE_ERR_PARAM;
    } else if (pinType == APERTURE_PIN_STILL) {
        AP_LOG(VQLOG_ERROR, "Cam_GetFrameCount: IID_IAMStreamConfig error, hr=0x%x\n",
               static_cast<unsigned>(vqcam::kUnsupported));
        ret = APERTURE_ERR_FORMAT_LIST;
    } else {
        for (const vqcam::Format& f : m_device->formats()) {
            if (f.width <= 0 || f.height <= 0) continue;
            ApertureFrameInfo info;
            std::memset(&info, 0, sizeof info);
            info.format = ReportedFormatCode(f.subtype);
            info.width = f.width;
            info.height = f.height;
            info.fps = f.fps.empty() ? 0.0f : static_cast<float>(f.fps[0]);
            const size_t maxRates = sizeof info.rates / sizeof info.rates[0];
            size_t n = std::min(f.fps.size(), maxRates);
            for (size_t i = 0; i < n; ++i) info.rates[i] = static_cast<float>(f.fps[i]);
            info.rateCount = static_cast<int32_t>(n);
            m_captureFormats.push_back(info);
        }
        *count = static_cast<int>(m_captureFormats.size());
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_GetFrameCount exit, ret= %d, frame count = %d\n", ret, *count);
    return ret;
}

int CCamera::GetFrameInfo(int pinType, int index, ApertureFrameInfo* out) {
    if (pinType != APERTURE_PIN_CAPTURE && pinType != APERTURE_PIN_STILL) {
        AP_LOG(VQLOG_ERROR, "Cam_GetVideoFrameInfo: unknown pin type: %d\n", pinType);
        return APERTURE_ERR_PARAM;
    }
    // The still pin's list is always empty here.
    int count = pinType == APERTURE_PIN_CAPTURE ? static_cast<int>(m_captureFormats.size()) : 0;
    if (index < 0 || index >= count) {
        AP_LOG(VQLOG_ERROR, "Cam_GetVideoFrameInfo: invalid frame index: %d, should less than: %d\n",
               index, count);
        return APERTURE_ERR_PARAM;
    }
    *out = m_captureFormats[index];
    return APERTURE_OK;
}

int CCamera::GetCurrentFormat(int pinType, int* format, int* width, int* height, float* fps) {
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_GetCurrentFormat: m_pFilterCapture or m_pCaptureBuilder is null\n");
        return APERTURE_ERR_PARAM;
    }
    if (pinType != APERTURE_PIN_CAPTURE && pinType != APERTURE_PIN_STILL) {
        AP_LOG(VQLOG_ERROR, "Cam_GetCurrentFormat: pin type invalid\n");
        return APERTURE_ERR_PARAM;
    }
    vqcam::Format cur;
    vqcam::Status st =
        pinType == APERTURE_PIN_STILL ? vqcam::kUnsupported : m_device->currentFormat(&cur);
    if (st != vqcam::kOk) {
        AP_LOG(VQLOG_ERROR, "Cam_GetCurrentFormat: GetVideoFormat error: 0x%x\n",
               static_cast<unsigned>(st));
        return APERTURE_ERR_CURRENT_FORMAT;
    }
    *format = ReportedFormatCode(cur.subtype);
    *width = cur.width;
    *height = cur.height;
    if (fps) *fps = cur.fps.empty() ? 0.0f : static_cast<float>(cur.fps[0]);
    return APERTURE_OK;
}

int CCamera::SetVideoFormat(int pinType, int format, int width, int height, float fps) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetVideoFormat enter\n");
    int ret = APERTURE_OK;
    FormatSetting setting;
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_SetVideoFormat: m_pFilterCapture or m_pCaptureBuilder is null\n");
        ret = APERTURE_ERR_PARAM;
    } else if (m_started) {
        AP_LOG(VQLOG_ERROR, "Cam_SetVideoFormat: can not set format when video started\n");
        ret = APERTURE_ERR_STARTED;
    } else if (pinType != APERTURE_PIN_CAPTURE && pinType != APERTURE_PIN_STILL) {
        AP_LOG(VQLOG_ERROR, "Cam_SetVideoFormat: unknown pin type: %d\n", pinType);
        ret = APERTURE_ERR_PARAM;
    } else if (!FormatSettingFromCode(format, &setting)) {
        AP_LOG(VQLOG_ERROR, "Cam_SetVideoFormat: unsupported format %d\n", format);
        ret = APERTURE_ERR_PARAM;
    } else {
        AP_LOG(VQLOG_INFO, "Cam_SetVideoFormat: %s (%d * %d)\n", setting.name, width, height);
        vqcam::Status st = pinType == APERTURE_PIN_STILL
                               ? vqcam::kUnsupported
                               : aperture::SetVideoFormat(m_device.get(), setting.any,
                                                          setting.subtype, width, height, fps);
        if (st != vqcam::kOk) {
            AP_LOG(VQLOG_ERROR, "Cam_SetVideoFormat: SetVideoFormat error, ret =0x%x\n",
                   static_cast<unsigned>(st));
            ret = APERTURE_ERR_SET_FORMAT;
        }
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetVideoFormat exit, ret = %d\n", ret);
    return ret;
}

int CCamera::ShowFormatDlg(ApertureWindow owner) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_ShowFormatDlg enter\n");
    int ret = APERTURE_ERR_DIALOG;
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_ShowFormatDlg: m_pFilterCapture or m_pCaptureBuilder is null\n");
        ret = APERTURE_ERR_PARAM;
    } else {
        AP_LOG(VQLOG_ERROR, "Cam_ShowFormatDlg: no format dialog on this platform (owner 0x%lx)\n",
               owner);
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_ShowFormatDlg exit, ret=%d\n", ret);
    return ret;
}

// ---------------------------------------------------------------------------
// Preview and frame delivery
// ---------------------------------------------------------------------------

int CCamera::SetFrameCallback(int cbType, ApertureFrameCallback fn, void* user) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetFrameCallback enter\n");
    int ret = APERTURE_OK;
    if (!IsCallbackType(cbType)) {
        AP_LOG(VQLOG_ERROR, "Cam_SetFrameCallback: unsupported cb type: %d\n", cbType);
        ret = APERTURE_ERR_PARAM;
    } else if (InOwnFrameCallback()) {
        // The delivering thread already holds the callback lock.
        m_callbacks[cbType].fn = fn;
        m_callbacks[cbType].user = user;
    } else {
        std::lock_guard<std::mutex> lock(m_cbLock);
        m_callbacks[cbType].fn = fn;
        m_callbacks[cbType].user = user;
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetFrameCallback exit, ret = %d\n", ret);
    return ret;
}

int CCamera::SetVideoWindowPosition(ApertureWindow window, int x, int y, int width, int height) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetVideoWindowPosition enter\n");
    {
        std::lock_guard<std::mutex> lock(m_winLock);
        if (!window && m_window) vqdraw::clearWindow(m_window);
        if (window != m_window) m_drawErrorLogged = false;
        m_window = window;
        m_winX = x;
        m_winY = y;
        m_winWidth = width;
        m_winHeight = height;
        m_hasWindow = window != 0;
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_SetVideoWindowPosition exit\n");
    return APERTURE_OK;
}

int CCamera::StartVideo() {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_StartVideo enter\n");
    int ret = APERTURE_OK;
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_StartVideo: m_pFilterCapture or m_pCaptureBuilder is null\n");
        ret = APERTURE_ERR_PARAM;
    } else if (m_started) {
        AP_LOG(VQLOG_ERROR, "Cam_StartVideo: video started already\n");
        ret = APERTURE_ERR_STARTED;
    } else if ((ret = BuildPreview()) != APERTURE_OK) {
        AP_LOG(VQLOG_ERROR, "Cam_StartVideo: BuildPreviewGraph err, ret = %d\n", ret);
        ReleasePreview();
    } else {
        vqcam::Status st = m_device->start([this](const vqcam::Frame& f) { OnFrame(f); });
        if (st != vqcam::kOk) {
            AP_LOG(VQLOG_ERROR, "Cam_StartVideo: StartPreview err, ret = %d\n", static_cast<int>(st));
            ret = APERTURE_ERR_RUN;
            ReleasePreview();
        } else {
            m_started = true;
        }
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_StartVideo exit, ret=%d\n", ret);
    return ret;
}

int CCamera::BuildPreview() {
    AP_LOG(VQLOG_FUNC, "CCamera::BuildPreviewGraph() enter\n");
    int ret = APERTURE_OK;
    vqcam::Format cur;
    vqcam::Status st = m_device->currentFormat(&cur);
    if (st != vqcam::kOk || cur.width <= 0 || cur.height <= 0) {
        AP_LOG(VQLOG_ERROR, "BuildPreviewGraph:  GetVideoFormat err =0x%x\n",
               static_cast<unsigned>(st));
        ret = APERTURE_ERR_CURRENT_FORMAT;
    } else {
        m_captureSubtype = cur.subtype;
        m_captureWidth = cur.width;
        m_captureHeight = cur.height;
        AP_LOG(VQLOG_INFO, "capture video size: %d * %d \n", cur.width, cur.height);
        size_t size = static_cast<size_t>(cur.width + kDisplayMargin) *
                      static_cast<size_t>(cur.height + kDisplayMargin) * 3;
        std::lock_guard<std::mutex> lock(m_cbLock);
        m_display.reset(new (std::nothrow) uint8_t[size]);
        m_displayCopy.reset(new (std::nothrow) uint8_t[size]);
        if (!m_display || !m_displayCopy) {
            AP_LOG(VQLOG_ERROR, "BuildPreviewGraph:  no memory\n");
            ret = APERTURE_ERR_NO_MEMORY;
        } else {
            m_displaySize = size;
            m_frameErrorLogged = false;
        }
    }
    AP_LOG(VQLOG_FUNC, "CCamera::BuildPreviewGraph() exit, ret = %d\n", ret);
    return ret;
}

void CCamera::ReleasePreview() {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_display.reset();
    m_displayCopy.reset();
    m_displaySize = 0;
    std::vector<uint8_t>().swap(m_sample);
}

int CCamera::StopVideo() {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_StopVideo enter\n");
    int ret = APERTURE_OK;
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "Cam_StopVideo: m_pFilterCapture or m_pCaptureBuilder is null\n");
        ret = APERTURE_ERR_PARAM;
    } else if (InOwnFrameCallback()) {
        // Stopping joins the very thread this call runs on.
        AP_LOG(VQLOG_ERROR, "Cam_StopVideo: called from the camera's own frame callback\n");
        ret = APERTURE_ERR_PARAM;
    } else {
        if (m_started) m_device->stop();
        ReleasePreview();
        m_started = false;
        std::lock_guard<std::mutex> lock(m_winLock);
        if (m_window) vqdraw::clearWindow(m_window);
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_StopVideo exit, ret=%d\n", ret);
    return ret;
}

// Capture thread.
void CCamera::OnFrame(const vqcam::Frame& frame) {
    std::lock_guard<std::mutex> lock(m_cbLock);
    m_deliveringThread = std::this_thread::get_id();
    DeliverFrame(frame);
    m_deliveringThread = std::thread::id();
}

// Capture thread, callback lock held.
void CCamera::DeliverFrame(const vqcam::Frame& frame) {
    if (!m_display) {
        if (!m_frameErrorLogged) AP_LOG(VQLOG_ERROR, "FrameCallbackProcess: display buff is null\n");
        m_frameErrorLogged = true;
        return;
    }
    const int width = frame.width;
    const int height = frame.height;
    const int length = static_cast<int>(frame.length);

    const FrameCallback& cb0 = m_callbacks[APERTURE_CB_CAMERA_FORMAT];
    if (cb0.fn && frame.data) {
        // The caller gets its own copy: the device's buffer may not be written.
        m_sample.assign(frame.data, frame.data + frame.length);
        int w = width, h = height;
        CallFrameCallback(cb0.fn, cb0.user, APERTURE_CB_CAMERA_FORMAT, m_sample.data(), &w, &h,
                          length);
    }
    // Grey cameras deliver their own format only and draw nothing.
    if (frame.subtype == vqcam::kSubtypeY8) return;

    const FrameCallback& cb1 = m_callbacks[APERTURE_CB_RGB24];
    const FrameCallback& cb2 = m_callbacks[APERTURE_CB_DISPLAY];
    if (!cb1.fn && !cb2.fn && !m_hasWindow) return;
    if (!ConvertFrame(frame)) return;

    const size_t bgrBytes = static_cast<size_t>(width) * height * 3;
    // Decided before the type-1 call: that callback may switch either type
    // on or off for its own camera.
    const bool keepCopy = cb1.fn && cb2.fn;
    if (keepCopy) std::memcpy(m_displayCopy.get(), m_display.get(), bgrBytes);

    // A type-1 callback may turn the picture in place and write the turned
    // size back; the window shows the picture as the callback left it.
    int w = width, h = height;
    if (cb1.fn)
        CallFrameCallback(cb1.fn, cb1.user, APERTURE_CB_RGB24, m_display.get(), &w, &h,
                          static_cast<int>(bgrBytes));
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > static_cast<int64_t>(width) * height) {
        w = width;
        h = height;
    }
    DrawFrame(m_display.get(), w, h);

    if (cb2.fn) {
        int w2 = width, h2 = height;
        uint8_t* picture = keepCopy ? m_displayCopy.get() : m_display.get();
        CallFrameCallback(cb2.fn, cb2.user, APERTURE_CB_DISPLAY, picture, &w2, &h2,
                          static_cast<int>(bgrBytes));
    }
}

// Capture thread, callback lock held: the frame as B,G,R rows top-down into
// the display buffer. False (logged once per preview) when the frame does not
// fit the preview's size or cannot be decoded.
bool CCamera::ConvertFrame(const vqcam::Frame& frame) {
    bool ok = false;
    const size_t bgrBytes = static_cast<size_t>(frame.width) * frame.height * 3;
    if (frame.data && frame.width > 0 && frame.height > 0 && bgrBytes <= m_displaySize) {
        if (frame.subtype == vqcam::kSubtypeMJPG) {
            int w = 0, h = 0;
            int bytes = static_cast<int>(m_displaySize);
            ok = vqJpgDecode2RGB(frame.data, static_cast<int>(frame.length), m_display.get(), true,
                                 &w, &h, &bytes) &&
                 w == frame.width && h == frame.height;
        } else {
            ok = vqcam::toBgr(frame.subtype, frame.data, frame.length, frame.width, frame.height,
                              m_display.get());
        }
    }
    if (!ok && !m_frameErrorLogged) {
        AP_LOG(VQLOG_ERROR,
               "FrameCallbackProcess: frame %llu (%s %d * %d, %zu bytes) cannot be converted, "
               "frames like it are dropped\n",
               static_cast<unsigned long long>(frame.sequence), vqcam::subtypeName(frame.subtype),
               frame.width, frame.height, frame.length);
        m_frameErrorLogged = true;
    }
    return ok;
}

// Capture thread, callback lock held.
void CCamera::DrawFrame(const uint8_t* bgr, int width, int height) {
    std::lock_guard<std::mutex> lock(m_winLock);
    if (!m_window) return;
    int x = m_winX, y = m_winY, w = m_winWidth, h = m_winHeight;
    vqdraw::DrawResult r = vqdraw::kDrawOk;
    if (m_fillWindow) {
        x = y = 0;
        r = vqdraw::windowSize(m_window, &w, &h);
    }
    if (r == vqdraw::kDrawOk && (w <= 0 || h <= 0)) return;  // an empty rectangle shows nothing
    if (r == vqdraw::kDrawOk) r = vqdraw::drawBgr(m_window, bgr, width, height, x, y, w, h);
    if (r == vqdraw::kDrawOk) {
        g_noDisplayLogged = false;  // a display lost later is logged again
        return;
    }
    if (r == vqdraw::kDrawNoDisplay) {
        // No display, or the X server went away: frames are delivered on.
        if (!g_noDisplayLogged.exchange(true))
            AP_LOG(VQLOG_ERROR, "no X display: camera frames are not drawn\n");
    } else if (!m_drawErrorLogged) {
        AP_LOG(VQLOG_ERROR, "draw into window 0x%lx failed: %s\n", m_window,
               vqdraw::drawResultText(r));
        m_drawErrorLogged = true;
    }
}

// ---------------------------------------------------------------------------
// Properties and extension unit
// ---------------------------------------------------------------------------

int CCamera::CheckProperty(const char* fn, int prop) {
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "%s: m_pFilterCapture or m_pCaptureBuilder is null\n", fn);
        return APERTURE_ERR_PARAM;
    }
    if (prop < 0 || prop > kPropLast) {
        AP_LOG(VQLOG_ERROR, "%s: invalid property id: %d\n", fn, prop);
        return APERTURE_ERR_PARAM;
    }
    if (prop > kPropProcAmpLast && !m_hasCamControl) {
        AP_LOG(VQLOG_ERROR, "%s: m_pCamControl is null\n", fn);
        return APERTURE_ERR_NO_INTERFACE;
    }
    if (prop <= kPropProcAmpLast && !m_hasProcAmp) {
        AP_LOG(VQLOG_ERROR, "%s: m_pProcAmp is null\n", fn);
        return APERTURE_ERR_NO_INTERFACE;
    }
    return APERTURE_OK;
}

int CCamera::PropGet(int prop, long* value, long* flags) {
    int ret = CheckProperty("Cam_PropGet", prop);
    if (ret != APERTURE_OK) return ret;
    vqcam::Status st = m_device->getControl(prop, value, flags);
    if (st != vqcam::kOk) {
        AP_LOG(VQLOG_ERROR, "Cam_PropGet: Get for prop: %d err, hr = 0x%x\n", prop,
               static_cast<unsigned>(st));
        return APERTURE_ERR_PROPERTY;
    }
    return APERTURE_OK;
}

int CCamera::PropSet(int prop, long value, long flags) {
    int ret = CheckProperty("Cam_PropSet", prop);
    if (ret != APERTURE_OK) return ret;
    vqcam::Status st = m_device->setControl(prop, value, flags);
    if (st != vqcam::kOk) {
        AP_LOG(VQLOG_ERROR, "Cam_PropSet: Set for prop: %d err, hr = 0x%x\n", prop,
               static_cast<unsigned>(st));
        return APERTURE_ERR_PROPERTY;
    }
    return APERTURE_OK;
}

int CCamera::PropGetCharacter(int prop, long* min, long* max, long* defaultValue,
                              long* capsFlags) {
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_PropGetCharacter enter\n");
    int ret = CheckProperty("Cam_PropGetCharacter", prop);
    if (ret == APERTURE_OK) {
        vqcam::ControlRange range;
        vqcam::Status st = m_device->queryControl(prop, &range);
        if (st != vqcam::kOk) {
            AP_LOG(VQLOG_ERROR, "Cam_PropGetCharacter: GetRange for prop: %d err, hr = 0x%x\n",
                   prop, static_cast<unsigned>(st));
            ret = APERTURE_ERR_PROPERTY;
        } else {
            *min = range.min;
            *max = range.max;
            *defaultValue = range.defaultValue;
            *capsFlags = range.caps;
        }
    }
    AP_LOG(VQLOG_FUNC, "CCamera::Cam_PropGetCharacter exit, ret=%d\n", ret);
    return ret;
}

int CCamera::ExtIOSendData(const ApertureGuid& propertySet, int selector, void* buffer, int size) {
    return ExtIO(true, propertySet, selector, buffer, size);
}

int CCamera::ExtIOGetData(const ApertureGuid& propertySet, int selector, void* buffer, int size) {
    return ExtIO(false, propertySet, selector, buffer, size);
}

int CCamera::ExtIO(bool send, const ApertureGuid& propertySet, int selector, void* buffer,
                   int size) {
    const char* fn = send ? "Cam_ExtIOSendData" : "Cam_ExtIOGetData";
    if (!m_device) {
        AP_LOG(VQLOG_ERROR, "%s: m_pFilterCapture is null\n", fn);
        return APERTURE_ERR_PARAM;
    }
    if (!buffer || size <= 0) {
        AP_LOG(VQLOG_ERROR, "%s: no data (size %d)\n", fn, size);
        return APERTURE_ERR_PARAM;
    }
    return ExtTransfer(m_device.get(), send, propertySet, selector, buffer, size);
}

}  // namespace aperture
