/*
 * Wraps the face engine's Veneer_* calls in CDetector, so that a client can drive the engine step
 * by step: Init, open a camera, set its format, start the preview, run detection or image and
 * feature calls, then stop, close and UnInit. Each wrapper keeps m_engine, m_opened and m_started
 * under its own m_lock, and every entry point checks the flags it needs before it reaches the
 * engine. Only one initialised engine may exist in the process at a time; a shared slot flag and
 * condition variable enforce this across wrappers. Image, enumeration, feature and comparison
 * calls return a styled JSON text with a "result" field beside the int code. Wire codes from
 * clients are turned into engine codes through small lookup tables.
 */
#include "detector.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bedrock/config_ini.h"
#include "bedrock/vq_sync.h"
#include "service_config.h"
#include "service_log.h"

namespace {

// The process's one engine: set while some wrapper holds an initialised
// engine. Taken after a wrapper's own lock.
std::mutex g_engineSlotLock;
// Notified by Engine_UnInit after it clears g_engineInUse; an Init blocked in its timed wait wakes
// on this.
std::condition_variable g_engineReleased;
// Set only by an Engine_Init whose Veneer_Init succeeded, and cleared only by Engine_UnInit; a
// failed Veneer_Init leaves it false.
bool g_engineInUse = false;
// Counts the Inits now inside the timed wait; each one raises it before the wait and lowers it
// after, whether the wait timed out or not.
int g_engineWaiters = 0;

// How long an Init waits for the engine to be released. A client that
// reconnects finds its old connection still closing for a moment (its
// close is handled after the new connection's first request): the engine
// comes free within this time; an engine held by a live connection does not.
constexpr auto kInitWaitForRelease = std::chrono::milliseconds(1000);

// Position and size of the preview window; the size is also the drawing rectangle that each
// Engine_OpenCamera sets again.
constexpr int kPreviewX = 100;
constexpr int kPreviewY = 100;
constexpr int kPreviewWidth = 640;
constexpr int kPreviewHeight = 480;
// Room for 10 camera records in one enumeration; a larger count from the engine is cut down to 10.
constexpr int kEnumCapacity = 10;
constexpr int kSnapshotWaitMs = 2000;
// These two are passed unchanged: the first to the image calls, the second to
// Veneer_SetFrameCallback.
constexpr int kBase64Text = 1;
constexpr int kVisibleStream = 1;
// Images bigger than this are not asked for, whatever the engine reports.
constexpr int64_t kMaxImageBytes = 64 << 20;
// Camera ids and names longer than this name no camera.
constexpr size_t kMaxCameraText = 255;
// Features are asked for at most this long.
constexpr int kMaxFeatureLength = 16 << 20;
// Client text shown in one log line.
constexpr size_t kLoggedTextMax = 512;

// Shared log texts for EngineMissing, NotOpened and NotStarted.
const char kNotInit[] = "not init yet\n";
const char kNotOpened[] = "camera not opened yet\n";
const char kNotStarted[] = "not started yet\n";

// Camera types 0 and 1 are accepted; any other value is refused before the engine sees it.
bool CamTypeOk(int camType) {
    return camType == 0 || camType == 1;
}

bool TextTooLong(const char* text) {
    // A null text passes. strnlen reads at most 256 bytes, so a text of 255 bytes passes and one
    // of 256 or more fails, even if it has no terminator.
    return text && strnlen(text, kMaxCameraText + 1) > kMaxCameraText;
}

// A text of a camera record, which may fill its field without a terminator.
std::string RecordText(const char* field, size_t size) {
    // Stops at the first NUL, or at size bytes when the field has none; a field holding "abc"
    // followed by NULs gives "abc".
    return std::string(field, strnlen(field, size));
}

// Camera texts go into a JSON text of their own; quotes and control bytes in
// a device name must not break it.
std::string JsonInner(const std::string& text) {
    std::string out;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out;
}

// Wire values and the engine's codes for them.
struct CodeMap {
    int wire;
    int engine;
};
// MediaType into the capture layer's formats (0 other, 1 YUY2, 2 MJPG, 6 RGB24, 8 any, 9 Y8).
const CodeMap kMediaTypes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 6}, {4, 9}, {5, 8}};
// ImageFormat; 3 is bmp as clients of earlier versions ask for it.
const CodeMap kImageFormats[] = {
    {0, VIGIL_IMG_JPEG}, {1, VIGIL_IMG_PNG}, {2, VIGIL_IMG_BMP}, {3, VIGIL_IMG_BMP}};
// FaceType: crop and whole frame.
const CodeMap kFaceTypes[] = {{0, VIGIL_FACE_CROP}, {1, VIGIL_FACE_FRAME}};

// A linear scan in which the first entry with a matching wire value wins. On a miss *engine is
// left untouched and false is returned, which each caller turns into a refusal.
template <size_t N>
bool MapCode(const CodeMap (&map)[N], int wire, int* engine) {
    for (const CodeMap& m : map) {
        if (m.wire == wire) {
            *engine = m.engine;
            return true;
        }
    }
    return false;
}

// The texts clients parse have the styled writer's layout: three-space
// indentation, " : " between key and value, nested objects opened on the
// key's line, a line end at the end.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string StyledText(const Json::Value& root) {
    Json::StyledWriter writer;
    return writer.write(root);
}
#pragma GCC diagnostic pop

}  // namespace

namespace warden {

// For example, mediaType 3 gives format 6, while mediaType 6 has no entry and gives false.
bool MediaTypeToFormat(int mediaType, int* format) {
    return MapCode(kMediaTypes, mediaType, format);
}

// Wire values 2 and 3 both give bmp.
bool ImageFormatToEngine(int imageFormat, int* format) {
    return MapCode(kImageFormats, imageFormat, format);
}

bool FaceTypeToEngine(int faceType, int* engineFaceType) {
    return MapCode(kFaceTypes, faceType, engineFaceType);
}

// A snapshot taken under the slot lock; another thread may change it as soon as the lock drops.
bool EngineInUse() {
    std::lock_guard<std::mutex> guard(g_engineSlotLock);
    return g_engineInUse;
}

// A snapshot, like EngineInUse; it is nonzero only while some Init sits in its timed wait.
int EngineWaiters() {
    std::lock_guard<std::mutex> guard(g_engineSlotLock);
    return g_engineWaiters;
}

std::string ReadVersionIni() {
    const std::string path = ServiceWorkingDir() + "/version.ini";
    CConfigIni ini;
    // An unreadable file gives a fixed error text in place of a version.
    if (ini.ReadConfigFile(path.c_str()) != 0) return "get version error";
    // A file without the key gives "version_error".
    std::string v = ini.ReadValueString("default", "version", "version_error");
    // The text is cut to 255 characters.
    if (v.size() > 255) v.resize(255);
    return v;
}

}  // namespace warden

CDetector::CDetector() = default;
CDetector::~CDetector() = default;

// Returns true, and logs, when there is no engine. The caller chooses its own code: most use
// DETECTOR_ERR_NO_ENGINE, but the image calls use DETECTOR_ERR_FAILED.
bool CDetector::EngineMissing() {
    if (m_engine) return false;
    SVC_ERR(kNotInit);
    return true;
}

// Same shape as EngineMissing, but for an opened camera; NotStarted does the same for a started
// preview.
bool CDetector::NotOpened() {
    if (m_opened) return false;
    SVC_ERR(kNotOpened);
    return true;
}

bool CDetector::NotStarted() {
    if (m_started) return false;
    SVC_ERR(kNotStarted);
    return true;
}

int CDetector::Engine_Init(int liveType) {
    SVC_FUNC("%s\n", "CDetector::Engine_Init");
    // The wrapper lock is taken before the slot lock, in the same order Engine_UnInit uses.
    CVQAutoLock lock(&m_lock);
    // This wrapper's own engine first, so a repeated Init says so.
    if (m_engine) {
        SVC_ERR("Init already\n");
        // A repeated Init returns the same code as a busy slot, and this wrapper's engine stays as
        // it was.
        return DETECTOR_ERR_NO_ENGINE;
    }
    // The slot lock stays held through Veneer_Init, so two Inits cannot both find the slot free
    // and both create an engine.
    std::unique_lock<std::mutex> slot(g_engineSlotLock);
    if (g_engineInUse) {
        ++g_engineWaiters;
        // The predicate re-checks the flag on every wakeup, so the wait ends early once an UnInit
        // clears it, or else after 1000 ms.
        g_engineReleased.wait_for(slot, kInitWaitForRelease, [] { return !g_engineInUse; });
        --g_engineWaiters;
    }
    // Checked again after the wait: an engine still held at the timeout means refusal.
    if (g_engineInUse) {
        SVC_ERR("previous engine opened, not close, can not open twice\n");
        return DETECTOR_ERR_NO_ENGINE;
    }
    EngineContext* engine = nullptr;
    const int ret = Veneer_Init(liveType, 0, &engine);
    // On failure the engine's own code is returned; m_engine stays null and the slot stays free.
    if (ret != 0) {
        SVC_ERR("Engine_Init: Veneer_Init error, ret = %d\n", ret);
        return ret;
    }
    m_engine = engine;
    g_engineInUse = true;
    return DETECTOR_OK;
}

int CDetector::Engine_UnInit() {
    SVC_FUNC("%s\n", "CDetector::Engine_UnInit");
    CVQAutoLock lock(&m_lock);
    // With no engine there is nothing to release, so a repeated UnInit succeeds.
    if (!m_engine) return DETECTOR_OK;
    // The teardown runs stop, then close, then uninit, and clears each flag, so a later Init on
    // this wrapper starts from nothing.
    if (m_started) {
        Veneer_StopCamera(m_engine);
        m_started = 0;
    }
    if (m_opened) {
        Veneer_CloseCamera(m_engine);
        m_opened = 0;
    }
    Veneer_UnInit(m_engine);
    m_engine = nullptr;
    {
        // The flag is cleared under the slot lock, and notify_all runs after that lock is
        // released, so a woken Init can take the lock at once and find the slot free.
        std::lock_guard<std::mutex> slot(g_engineSlotLock);
        g_engineInUse = false;
    }
    g_engineReleased.notify_all();
    return DETECTOR_OK;
}

int CDetector::Engine_SetParam(const char* json) {
    SVC_FUNC("%s\n", "CDetector::Engine_SetParam");
    CVQAutoLock lock(&m_lock);
    if (EngineMissing()) return DETECTOR_ERR_NO_ENGINE;
    const int ret = Veneer_SetParam(m_engine, json);
    if (ret != 0) SVC_ERR("Veneer_SetParam error, ret = %d\n", ret);
    return ret;
}

// Both parameters are ignored; with an engine present the answer is always
// DETECTOR_ERR_NOT_OFFERED.
int CDetector::Engine_GetParam(char*, int) {
    SVC_FUNC("%s\n", "CDetector::Engine_GetParam");
    CVQAutoLock lock(&m_lock);
    if (EngineMissing()) return DETECTOR_ERR_NO_ENGINE;
    return DETECTOR_ERR_NOT_OFFERED;
}

// The callback is only stored here; the engine receives it at the next Engine_StartCamera, and a
// preview already running keeps the one it was started with.
int CDetector::SetFrameCallback(int, VigilFrameCallback cb, void* user) {
    CVQAutoLock lock(&m_lock);
    m_frameCallback = cb;
    m_frameUser = user;
    return DETECTOR_OK;
}

int CDetector::SetEventCallback(VeneerEventCallback cb, void* user) {
    CVQAutoLock lock(&m_lock);
    m_eventCallback = cb;
    m_eventUser = user;
    return DETECTOR_OK;
}

int CDetector::Engine_OpenCamera(int camType) {
    SVC_FUNC("%s\n", "CDetector::Engine_OpenCamera");
    CVQAutoLock lock(&m_lock);
    if (EngineMissing()) return DETECTOR_ERR_NO_ENGINE;
    // A second open succeeds without calling the engine and leaves the window and the drawing
    // rectangle as they were.
    if (m_opened) {
        SVC_ERR("opend already\n");
        return DETECTOR_OK;
    }
    const int ret = Veneer_OpenCamera(m_engine, camType);
    if (ret != 0) {
        SVC_ERR("Veneer_OpenCamera error, ret = %d\n", ret);
        return ret;
    }
    // If the window cannot be made, window stays 0 and is still handed to the engine and stored;
    // the open itself still succeeds.
    if (m_createWindow) {
        warden::PreviewWindow window = 0;
        if (warden::CreateVideoWindow(kPreviewX, kPreviewY, kPreviewWidth, kPreviewHeight,
                                      &window) != 0)
            SVC_INFO("the preview window is not available, the engine draws nowhere\n");
        Veneer_SetVideoWindow(m_engine, window, 0, 0, kPreviewWidth, kPreviewHeight);
        m_previewWindow = window;
    }
    // The drawing rectangle is reset to the full 640x480 preview; Engine_StartCamera hands it to
    // the engine again.
    m_drawX = 0;
    m_drawY = 0;
    m_drawWidth = kPreviewWidth;
    m_drawHeight = kPreviewHeight;
    m_opened = 1;
    return DETECTOR_OK;
}

// Under m_lock: the three opens by device. They do not look at m_opened
// first, make no window and leave the drawing rectangle as it is.
template <typename Call>
int CDetector::OpenBy(const char* what, const char* text1, const char* text2, Call call) {
    if (EngineMissing()) return DETECTOR_ERR_NO_ENGINE;
    // The by-index open passes null texts, so this length check applies only to the id and name
    // opens; an id of 256 bytes is refused with DETECTOR_ERR_INVALID.
    if (TextTooLong(text1) || TextTooLong(text2)) {
        SVC_ERR("%s: camera id or name longer than %zu bytes\n", what, kMaxCameraText);
        return DETECTOR_ERR_INVALID;
    }
    // The lambda runs the engine's open while m_lock is still held by the caller.
    const int result = call();
    if (result != 0) {
        SVC_ERR("%s error, ret = %d\n", what, result);
        return result;
    }
    // Unlike Engine_OpenCamera, m_previewWindow and the drawing rectangle are not touched here.
    m_opened = 1;
    return DETECTOR_OK;
}

int CDetector::Engine_OpenCameraByIndex(int visIndex, int nirIndex) {
    SVC_FUNC("%s\n", "CDetector::Engine_OpenCameraByIndex");
    CVQAutoLock lock(&m_lock);
    return OpenBy("Veneer_OpenCameraByIndex", nullptr, nullptr,
                  [&] { return Veneer_OpenCameraByIndex(m_engine, visIndex, nirIndex); });
}

int CDetector::Engine_OpenCameraByID(const char* visId, const char* nirId) {
    SVC_FUNC("%s\n", "CDetector::Engine_OpenCameraByID");
    CVQAutoLock lock(&m_lock);
    return OpenBy("Veneer_OpenCameraByID", visId, nirId,
                  [&] { return Veneer_OpenCameraByID(m_engine, visId, nirId); });
}

int CDetector::Engine_OpenCameraByName(const char* visName, const char* nirName) {
    SVC_FUNC("%s\n", "CDetector::Engine_OpenCameraByName");
    CVQAutoLock lock(&m_lock);
    return OpenBy("Engine_OpenCameraByName", visName, nirName,
                  [&] { return Veneer_OpenCameraByName(m_engine, visName, nirName); });
}

int CDetector::Engine_CloseCamera() {
    SVC_FUNC("%s\n", "CDetector::Engine_CloseCamera");
    CVQAutoLock lock(&m_lock);
    // Starts as the missing-engine code, so that path returns it without setting it again.
    int ret = DETECTOR_ERR_NO_ENGINE;
    if (!m_engine) {
        SVC_ERR(kNotInit);
    } else {
        // A running preview ends with its camera.
        if (m_started) {
            Veneer_StopCamera(m_engine);
            m_started = 0;
        }
        // When the close fails, m_opened and the window are kept, so a later close can try again.
        ret = Veneer_CloseCamera(m_engine);
        if (ret != 0) {
            SVC_ERR("Veneer_CloseCamera error, ret = %d\n", ret);
        } else {
            warden::DestroyVideoWindow(m_previewWindow);
            m_previewWindow = 0;
            m_opened = 0;
        }
    }
    // The format is cleared on every path, failures included, so Engine_StartCamera refuses until
    // Engine_SetCameraFormat succeeds again.
    m_formatWidth = 0;
    m_formatHeight = 0;
    return ret;
}

// Under m_lock: an engine, an opened camera and a camera type of 0 or 1; 0,
// or the code of the refusal.
int CDetector::CameraReady(int camType) {
    if (EngineMissing()) return DETECTOR_ERR_NO_ENGINE;
    if (NotOpened()) return DETECTOR_ERR_NOT_READY;
    if (!CamTypeOk(camType)) {
        SVC_ERR("unsupported camType: %d\n", camType);
        return DETECTOR_ERR_INVALID;
    }
    return DETECTOR_OK;
}

int CDetector::Engine_SetCameraFormat(int camType, int mediaType, int width, int height, int) {
    SVC_FUNC("%s\n", "CDetector::Engine_SetCameraFormat");
    CVQAutoLock lock(&m_lock);
    if (const int refused = CameraReady(camType)) return refused;
    int format = 0;
    // The media type is mapped before the engine is called; width and height are passed unchecked
    // and are stored only when the engine accepts them.
    if (!warden::MediaTypeToFormat(mediaType, &format)) {
        SVC_ERR("unsupported mediaType: %d\n", mediaType);
        return DETECTOR_ERR_INVALID;
    }
    const int ret = Veneer_SetCameraFormat(m_engine, format, width, height, camType);
    if (ret == 0) {
        m_formatWidth = width;
        m_formatHeight = height;
    } else {
        SVC_ERR("Veneer_SetCameraFormat error, ret = %d\n", ret);
    }
    return ret;
}

int CDetector::Engine_StartCamera(int camType) {
    SVC_FUNC("%s\n", "CDetector::Engine_StartCamera");
    CVQAutoLock lock(&m_lock);
    if (const int refused = CameraReady(camType)) return refused;
    // Only the width is checked; a successful Engine_SetCameraFormat sets it and
    // Engine_CloseCamera clears it.
    if (m_formatWidth == 0) {
        SVC_ERR("camera format not set yet\n");
        return DETECTOR_ERR_NOT_READY;
    }
    // The window and rectangle are set first, then both callbacks, then the start. Any failure
    // returns before Veneer_StartCamera, so m_started stays 0.
    Veneer_SetVideoWindow(m_engine, m_previewWindow, m_drawX, m_drawY, m_drawWidth, m_drawHeight);
    int ret = Veneer_SetFrameCallback(m_engine, kVisibleStream, m_frameCallback, m_frameUser);
    if (ret != 0) {
        SVC_ERR("Veneer_SetFrameCallback error, ret = %d\n", ret);
        return ret;
    }
    ret = Veneer_SetEventCallback(m_engine, m_eventCallback, m_eventUser);
    if (ret != 0) {
        SVC_ERR("Veneer_SetEventCallback error, ret = %d\n", ret);
        return ret;
    }
    ret = Veneer_StartCamera(m_engine, camType);
    if (ret != 0)
        SVC_ERR("Veneer_StartCamera error, ret = %d\n", ret);
    else
        m_started = 1;
    return ret;
}

int CDetector::Engine_StopCamera(int camType) {
    SVC_FUNC("%s\n", "CDetector::Engine_StopCamera");
    CVQAutoLock lock(&m_lock);
    // The camera type is validated even though Veneer_StopCamera does not receive it.
    if (!CamTypeOk(camType)) {
        SVC_ERR("Engine_StopCamera: unsupported camType: %d\n", camType);
        return DETECTOR_ERR_INVALID;
    }
    if (!m_started) {
        // Nothing to stop: a clean-up that finds it done succeeds.
        SVC_INFO("Engine_StopCamera: not started, nothing to stop\n");
        return DETECTOR_OK;
    }
    // On failure m_started stays 1, so a later stop or close will try again.
    const int ret = Veneer_StopCamera(m_engine);
    if (ret == 0)
        m_started = 0;
    else
        SVC_ERR("Veneer_StopCamera error, ret = %d\n", ret);
    return ret;
}

int CDetector::Engine_PauseCamera(int camType, int pause) {
    SVC_FUNC("%s\n", "CDetector::Engine_PauseCamera");
    CVQAutoLock lock(&m_lock);
    if (!CamTypeOk(camType)) {
        SVC_ERR("Engine_PauseCamera: unsupported camType: %d\n", camType);
        return DETECTOR_ERR_INVALID;
    }
    if (!m_started) {
        // No preview to pause or resume: nothing to do, and nothing a client
        // waits for.
        SVC_INFO("Engine_PauseCamera: not started, nothing to pause\n");
        return DETECTOR_OK;
    }
    // A paused preview still counts as started: resume, stop and detection
    // reach the engine.
    const int ret = Veneer_PauseCamera(m_engine, pause);
    if (ret != 0) SVC_ERR("Veneer_PauseCamera error, ret = %d\n", ret);
    return ret;
}

int CDetector::Engine_SetActionList(const char* json) {
    SVC_FUNC("%s\n", "CDetector::Engine_SetActionList");
    CVQAutoLock lock(&m_lock);
    // A missing engine gives DETECTOR_ERR_FAILED here, not DETECTOR_ERR_NO_ENGINE.
    if (!m_engine) {
        SVC_ERR(kNotInit);
        return DETECTOR_ERR_FAILED;
    }
    // A null pointer is treated as empty text, which fails to parse and so gives the empty list.
    const char* text = json ? json : "";
    const size_t length = std::strlen(text);
    // At most 512 bytes of client text reach the log.
    SVC_INFO("action list : %s\n", warden::LogSafeText(text, length, kLoggedTextMax).c_str());
    std::vector<LiveActionItem> items;
    try {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        // Text that is not JSON gives an empty list, which the engine takes
        // as "no actions".
        if (reader->parse(text, text + length, &root, &errors)) {
            for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
                const Json::Value& element = root[i];
                // Elements that are null, or an empty array or object, are skipped and produce no
                // action.
                if (element.empty()) continue;
                LiveActionItem item;
                // Missing keys read as 0; a value asInt cannot convert, such as a non-numeric
                // string, throws and ends in the catch below.
                item.act_id = element["act_id"].asInt();
                item.act_timeout_seconds = element["act_timeout_seconds"].asInt();
                items.push_back(item);
                // The check runs after the push, so a list holding exactly kMaxActions items
                // passes. One more non-empty element refuses the whole list, and the engine
                // receives nothing.
                if (items.size() > static_cast<size_t>(kMaxActions)) {
                    SVC_ERR("action list holds more than %d actions\n", kMaxActions);
                    return DETECTOR_ERR_INVALID;
                }
            }
        }
    } catch (const std::exception& e) {
        SVC_ERR("parse action list fail! %s\n", e.what());
        return DETECTOR_ERR_FAILED;
    }
    // The vector stays alive until this call returns, so the engine reads valid items.
    return Veneer_SetLiveActionList(m_engine, static_cast<int>(items.size()), items.data());
}

int CDetector::Engine_StartDetect(int type, int timeout) {
    SVC_FUNC("%s\n", "CDetector::Engine_StartDetect");
    CVQAutoLock lock(&m_lock);
    // m_started can only be 1 while an engine exists, because Engine_UnInit clears it, so m_engine
    // is set whenever this check passes.
    if (NotStarted()) return DETECTOR_ERR_NOT_READY;
    const int ret = Veneer_StartDetect(m_engine, type, timeout);
    if (ret != 0) SVC_ERR("Veneer_StartDetect error, ret = %d\n", ret);
    return ret;
}

int CDetector::Engine_StopDetect() {
    SVC_FUNC("%s\n", "CDetector::Engine_StopDetect");
    CVQAutoLock lock(&m_lock);
    // Like Engine_StopCamera, a stop with no preview running succeeds.
    if (!m_started) {
        // Without a preview no detection runs: nothing to stop.
        SVC_INFO("Engine_StopDetect: not started, nothing to stop\n");
        return DETECTOR_OK;
    }
    const int ret = Veneer_StopDetect(m_engine);
    if (ret != 0) SVC_ERR("Veneer_StopDetect error, ret = %d\n", ret);
    return ret;
}

int CDetector::Engine_GetDeviceStatus(int deviceType, int* status) {
    CVQAutoLock lock(&m_lock);
    SVC_FUNC("%s\n", "CDetector::Engine_GetDeviceStatus");
    if (NotStarted()) return DETECTOR_ERR_NOT_READY;
    int s = 0;
    // *status is written only on success, and only when the pointer is non-null.
    const int ret = Veneer_GetDeviceStatusEx(m_engine, deviceType, &s);
    if (ret == 0) {
        if (status) *status = s;
    } else {
        SVC_ERR("Veneer_GetDeviceStatusEx error, ret = %d\n", ret);
    }
    return ret;
}

int CDetector::Engine_EnumCameras(std::string& out) {
    CVQAutoLock lock(&m_lock);
    int result = DETECTOR_OK;
    Json::Value root;
    // Defaults are set so that a failed enumeration still gives result and a camCount of 0, with
    // no camList.
    root["result"] = 0;
    root["camCount"] = 0;
    if (!m_engine) {
        SVC_ERR("Engine_EnumCameras: not init yet\n");
        result = DETECTOR_ERR_NO_ENGINE;
    } else {
        VigilCameraInfo list[kEnumCapacity];
        std::memset(list, 0, sizeof list);
        // On input count is the capacity; on output it is the number the engine reports.
        int count = kEnumCapacity;
        result = Veneer_EnumCameras(m_engine, list, &count);
        if (result != 0) {
            SVC_ERR("Veneer_EnumCameras error, ret = %d\n", result);
        } else if (count > 0) {
            // An engine that reports 12 cameras gives 10 entries here.
            if (count > kEnumCapacity) count = kEnumCapacity;
            // camList is a string that holds a JSON array, not a nested array. One camera gives
            // "[\n{ \"vid\":\"…\", \"pid\":\"…\", \"name\":\"…\"}\n]\n", which clients must parse
            // a second time.
            std::string text = "[\n";
            for (int i = 0; i < count; ++i) {
                const VigilCameraInfo& c = list[i];
                text += "{ \"vid\":\"" + JsonInner(RecordText(c.vid, sizeof c.vid)) +
                        "\", \"pid\":\"" + JsonInner(RecordText(c.pid, sizeof c.pid)) +
                        "\", \"name\":\"" + JsonInner(RecordText(c.name, sizeof c.name)) + "\"}";
                // Entries are joined with ",\n", and the last one ends with "\n" alone.
                text += i + 1 < count ? ",\n" : "\n";
            }
            text += "]\n";
            root["camCount"] = count;
            root["camList"] = text;
        }
    }
    // result is written last, so it holds the enumeration's outcome.
    root["result"] = result;
    out = StyledText(root);
    return result;
}

template <typename Call>
int CDetector::ImageCall(Call call, std::string* image) {
    // The first try allows 3 bytes per pixel of the set format: 640x480 gives 921600 bytes. A
    // negative product becomes 0, and anything above 64 MiB is cut to 64 MiB.
    int64_t size = static_cast<int64_t>(m_formatWidth) * m_formatHeight * 3;
    if (size < 0) size = 0;
    if (size > kMaxImageBytes) size = kMaxImageBytes;
    std::vector<char> buffer;
    try {
        buffer.resize(static_cast<size_t>(size));
        int length = 0;
        int ret = call(buffer.data(), static_cast<int>(buffer.size()), &length);
        // The engine says how much a bigger image (a whole frame as BMP or
        // PNG, say) needs; ask once more with that room.
        if (ret == VIGIL_ERR_BUFFER_SMALL && length > static_cast<int64_t>(buffer.size()) &&
            length <= kMaxImageBytes) {
            buffer.resize(static_cast<size_t>(length));
            length = 0;
            ret = call(buffer.data(), static_cast<int>(buffer.size()), &length);
        }
        // At most the buffer's size is copied, even if length claims more; on failure or a zero
        // length, *image is left untouched.
        if (ret == 0 && length > 0)
            image->assign(buffer.data(), std::min(static_cast<size_t>(length), buffer.size()));
        return ret;
    } catch (const std::bad_alloc&) {
        SVC_ERR("image buffer of %lld bytes: no memory\n", static_cast<long long>(size));
        return DETECTOR_ERR_FAILED;
    }
}

// Under m_lock: the image type and format of an image request; 0, or -4
// with the value named in the log.
int CDetector::ImageArgs(const char* op, int imgType, int imgFormat, int* engineFormat) {
    // imgType must be 0 or 1 and is passed on unchanged; only the format is mapped.
    if (imgType != 0 && imgType != 1) {
        SVC_ERR("%s: imgType invalid: %d\n", op, imgType);
        return DETECTOR_ERR_INVALID;
    }
    if (!warden::ImageFormatToEngine(imgFormat, engineFormat)) {
        SVC_ERR("%s: imgFormat invalid: %d\n", op, imgFormat);
        return DETECTOR_ERR_INVALID;
    }
    return DETECTOR_OK;
}

int CDetector::Engine_GetBestFace(int faceType, int imgType, int imgFormat, std::string& out) {
    SVC_FUNC("%s\n", "CDetector::Engine_GetBestFace");
    CVQAutoLock lock(&m_lock);
    int result = DETECTOR_ERR_FAILED;
    std::string image;
    VigilFaceRect rect = {0, 0, 0, 0};
    int engineFace = 0, engineFormat = 0;
    if (EngineMissing()) {
        result = DETECTOR_ERR_FAILED;
    } else if (!warden::FaceTypeToEngine(faceType, &engineFace)) {
        SVC_ERR("Engine_GetBestFace: faceType invalid: %d\n", faceType);
        result = DETECTOR_ERR_INVALID;
    } else if ((result = ImageArgs("Engine_GetBestFace", imgType, imgFormat, &engineFormat)) ==
               DETECTOR_OK) {
        result = ImageCall(
            [&](char* dst, int dstLen, int* length) {
                // The engine fills rect through the lambda's capture; a retried call writes it
                // again.
                return Veneer_GetDetectedImage(m_engine, kBase64Text, imgType, engineFace,
                                               engineFormat, dst, dstLen, &rect, length);
            },
            &image);
        if (result != 0)
            SVC_ERR("Engine_GetBestFace: Veneer_GetDetectedImage err, ret = %d\n", result);
    }
    // On failure the image is empty and the rectangle is all zeros, even if the engine wrote part
    // of them.
    const bool ok = result == 0;
    Json::Value root;
    root["result"] = result;
    root["image"] = ok ? image : std::string();
    Json::Value face;
    face["x"] = ok ? rect.x : 0;
    face["y"] = ok ? rect.y : 0;
    face["w"] = ok ? rect.width : 0;
    face["h"] = ok ? rect.height : 0;
    root["face_rect"] = face;
    out = StyledText(root);
    return result;
}

int CDetector::Engine_Snapshot(int imgType, int imgFormat, std::string& out) {
    SVC_FUNC("%s\n", "CDetector::Engine_Snapshot");
    CVQAutoLock lock(&m_lock);
    int result = DETECTOR_ERR_FAILED;
    std::string image;
    int engineFormat = 0;
    // Only the engine's presence is checked here: there is no opened or started test before the
    // capture.
    if (EngineMissing()) {
        result = DETECTOR_ERR_FAILED;
    } else if ((result = ImageArgs("Engine_Snapshot", imgType, imgFormat, &engineFormat)) ==
               DETECTOR_OK) {
        result = ImageCall(
            [&](char* dst, int dstLen, int* length) {
                // The engine is given kSnapshotWaitMs, 2000 ms, as its wait.
                return Veneer_CaptureImage(m_engine, kBase64Text, imgType, engineFormat, dst,
                                           dstLen, kSnapshotWaitMs, length);
            },
            &image);
        if (result != 0) SVC_ERR("Engine_Snapshot: Veneer_CaptureImage err, ret = %d\n", result);
    }
    Json::Value root;
    root["result"] = result;
    root["image"] = result == 0 ? image : std::string();
    out = StyledText(root);
    return result;
}

int CDetector::Engine_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image, int imageLen,
                                     std::string& out) {
    CVQAutoLock lock(&m_lock);
    int result = DETECTOR_OK;
    std::string feature;
    // An opened camera is enough here; no started preview is needed.
    if (NotOpened()) {
        result = DETECTOR_ERR_NOT_READY;
    } else {
        int length = 0;
        result = Veneer_GetFeatureLength(m_engine, &length);
        if (result == 0) {
            // A length outside 1 to 16 MiB is refused before any allocation.
            if (length <= 0 || length > kMaxFeatureLength) {
                SVC_ERR("Engine_FaceGetFeature: feature length %d out of range\n", length);
                result = DETECTOR_ERR_FAILED;
            } else {
                std::vector<char> buffer;
                try {
                    // The buffer is twice the reported length, so 512 gives 1024 bytes. A failed
                    // allocation leaves it empty, which the next check turns into
                    // DETECTOR_ERR_FAILED.
                    buffer.assign(static_cast<size_t>(length) * 2, '\0');
                } catch (const std::bad_alloc&) {
                    buffer.clear();
                }
                if (buffer.empty()) {
                    SVC_ERR("Engine_FaceGetFeature: no memory\n");
                    result = DETECTOR_ERR_FAILED;
                } else {
                    int featureLen = 0;
                    result =
                        Veneer_FaceGetFeature(m_engine, mode, rect, image, imageLen, buffer.data(),
                                              static_cast<int>(buffer.size()), &featureLen);
                    if (result == 0)
                        feature.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
                }
            }
        }
    }
    Json::Value root;
    root["result"] = result;
    root["feature"] = feature;
    out = StyledText(root);
    return result;
}

// Under m_lock: the JSON text of a comparison.
int CDetector::CompareResult(int result, float score, std::string& out) {
    Json::Value root;
    root["result"] = result;
    // Not opened gives DETECTOR_ERR_NOT_READY with a score of 0; otherwise the engine's code and
    // score are used.
    root["score"] = static_cast<double>(score);
    out = StyledText(root);
    return result;
}

int CDetector::Engine_FaceComparePic(int mode, VigilFaceRect* rect, const char* image1, int len1,
                                     const char* image2, int len2, std::string& out) {
    CVQAutoLock lock(&m_lock);
    float score = 0.0f;
    int result = DETECTOR_ERR_NOT_READY;
    if (!NotOpened())
        result = Veneer_FaceComparePic(m_engine, mode, rect, image1, len1, image2, len2, &score);
    return CompareResult(result, score, out);
}

int CDetector::Engine_FaceComparePicFeature(int mode, VigilFaceRect* rect, const char* image,
                                            int imageLen, const char* feature, int featureLen,
                                            std::string& out) {
    CVQAutoLock lock(&m_lock);
    float score = 0.0f;
    int result = DETECTOR_ERR_NOT_READY;
    if (!NotOpened())
        result = Veneer_FaceComparePicFeature(m_engine, mode, rect, image, imageLen, feature,
                                              featureLen, 1, &score);
    return CompareResult(result, score, out);
}

int CDetector::Engine_FaceCompareFeature(int mode, const char* feature1, int len1,
                                         const char* feature2, int len2, std::string& out) {
    CVQAutoLock lock(&m_lock);
    float score = 0.0f;
    int result = DETECTOR_ERR_NOT_READY;
    if (!NotOpened())
        result =
            Veneer_FaceCompareFeature(m_engine, mode, feature1, len1, 1, feature2, len2, 1, &score);
    return CompareResult(result, score, out);
}

int CDetector::Engine_FaceCompareFea1vN(int mode, const char* feature, int len,
                                        const char* features, int lenN, int n, std::string& out) {
    CVQAutoLock lock(&m_lock);
    float best = 0.0f;
    int index = -1;
    int result = DETECTOR_OK;
    if (NotOpened()) {
        result = DETECTOR_ERR_NOT_READY;
    } else if (n <= 0 || n > kMaxCompareFeatures || len <= 0 ||
               static_cast<int64_t>(n) * len != static_cast<int64_t>(lenN)) {
        // The features must be n of the probe's length, laid end to end.
        SVC_ERR(
            "Engine_FaceCompareFea1vN: %d features of %d bytes do not fit %d bytes (at most %d "
            "features)\n",
            n, len, lenN, kMaxCompareFeatures);
        result = DETECTOR_ERR_INVALID;
    } else {
        std::vector<float> scores;
        try {
            // One zeroed score per feature; a failed allocation leaves the vector empty, and that
            // becomes DETECTOR_ERR_FAILED.
            scores.assign(static_cast<size_t>(n), 0.0f);
        } catch (const std::bad_alloc&) {
            scores.clear();
        }
        if (scores.empty()) {
            SVC_ERR("Engine_FaceCompareFea1vN: no memory\n");
            result = DETECTOR_ERR_FAILED;
        } else {
            result = Veneer_FaceCompareFeature(m_engine, mode, feature, len, 1, features, lenN, n,
                                               scores.data());
            if (result != 0) {
                SVC_ERR("Engine_FaceCompareFea1vN: Veneer_FaceCompareFeatureMN error, ret = %d\n",
                        result);
            } else {
                // best is the highest score strictly above 0, and ties keep the lower index. If
                // every score is 0 or less, index stays -1 and score stays 0.
                for (int i = 0; i < n; ++i) {
                    if (scores[static_cast<size_t>(i)] > best) {
                        best = scores[static_cast<size_t>(i)];
                        index = i;
                    }
                }
            }
        }
    }
    Json::Value root;
    root["result"] = result;
    root["score"] = static_cast<double>(best);
    root["index"] = index;
    out = StyledText(root);
    return result;
}

std::string CDetector::GetVersion() {
    // Both texts come from files installed with the service and the engine,
    // read at the first request: a page may ask for the version as often as
    // it likes without a file being read each time.
    static const std::string text = "[" + warden::ReadVersionIni() + "][" + Veneer_GetVersion() + "]";
    return text;
}
