/*
 * Records each Veneer_ call as one text, such as "name(arg,arg)", in a shared list, and answers
 * with the result scripted in one shared Engine; one mutex guards both. Tests set the script
 * through SetResult or State, read it back through Calls or CallsOf, and drive the stored
 * callbacks through FireFrame and FireEvent. Those two copy the callback and its user pointer
 * under the lock and call it after releasing it. A callback can then enter a Veneer_ function
 * without blocking on the same std::mutex, which is not recursive.
 */
#include "fake_veneer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

namespace fake {

// Veneer_GetVersion returns this without taking the lock, since nothing ever changes it.
const char kVersion[] = "9.8.7";

namespace {

std::mutex g_lock;
Engine g_engine;
std::vector<std::string> g_calls;
int g_context = 0;  // its address is the engine handle

// Every successful Veneer_Init hands out this same pointer, and the Veneer_ functions below ignore
// their EngineContext argument.
EngineContext* Handle() {
    return reinterpret_cast<EngineContext*>(&g_context);
}

// Ends the recursion once the argument pack is empty, so Note with no arguments records "name()".
void Join(std::ostringstream&) {}
template <typename T, typename... Rest>
void Join(std::ostringstream& out, const T& first, const Rest&... rest) {
    out << first;
    // A comma goes only between arguments: Join(out, 2, 640) writes "2,640", with no trailing
    // comma.
    if (sizeof...(rest) > 0) out << ",";
    Join(out, rest...);
}

// Notes the call and returns the scripted result. Caller holds g_lock.
template <typename... Args>
int Note(const char* name, const Args&... args) {
    // For example, Note("Veneer_StartDetect", 1, 5000) records "Veneer_StartDetect(1,5000)".
    std::ostringstream out;
    out << name << "(";
    Join(out, args...);
    out << ")";
    g_calls.push_back(out.str());
    // The call is recorded before this throw, so a test sees it even when it throws; the caller's
    // lock_guard releases g_lock as the exception unwinds.
    if (g_engine.throwIn == name) throw std::bad_alloc();
    auto it = g_engine.results.find(name);
    // A function with no scripted result answers 0.
    return it == g_engine.results.end() ? 0 : it->second;
}

// A null char* is recorded as "(null)" and is never passed to the stream's operator<<.
const char* Text(const char* s) {
    return s ? s : "(null)";
}

// *outLen gets the needed size before the size check, so a short buffer still learns it. The
// default image is 8 bytes: with dstLen 4, *outLen is 8, dst is untouched and the result is
// VIGIL_ERR_BUFFER_SMALL. No terminator is written.
int CopyImage(char* dst, int dstLen, int* outLen) {
    const int need = static_cast<int>(g_engine.image.size());
    if (outLen) *outLen = need;
    if (dstLen < need) return VIGIL_ERR_BUFFER_SMALL;
    std::memcpy(dst, g_engine.image.data(), g_engine.image.size());
    return VIGIL_OK;
}

// Keeps what a compare or feature call received, with all zeros when rect is null, so a test can
// check whether a rectangle was passed and its values.
void NoteRect(VigilFaceRect* rect) {
    g_engine.lastRectGiven = rect != nullptr;
    g_engine.lastRect = rect ? *rect : VigilFaceRect{0, 0, 0, 0};
}

}  // namespace

// Replacing the whole Engine also drops the stored callbacks, so FireFrame and FireEvent call
// nothing until a Veneer_Set...Callback call stores them again.
void Reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_engine = Engine();
    g_calls.clear();
}

void ClearCalls() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
}

// Takes no lock; the caller holds Lock() while it uses the reference.
Engine& State() {
    return g_engine;
}
std::mutex& Lock() {
    return g_lock;
}

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_calls;
}

// This is a prefix match: "Veneer_OpenCamera" also matches "Veneer_OpenCameraByIndex(...)" and the
// other Veneer_OpenCamera... calls.
std::vector<std::string> CallsOf(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> out;
    for (const std::string& c : g_calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

void SetResult(const std::string& function, int result) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_engine.results[function] = result;
}

// Passes VIGIL_STREAM_VIS whatever stream was given to Veneer_SetFrameCallback.
void FireFrame(VigilFrameInfo* info) {
    VigilFrameCallback cb;
    void* user;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        cb = g_engine.frameCb;
        user = g_engine.frameUser;
    }
    if (cb) cb(user, VIGIL_STREAM_VIS, info);
}

void FireEvent(int detectKind, int resultClass, int code) {
    VeneerEventCallback cb;
    void* user;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        cb = g_engine.eventCb;
        user = g_engine.eventUser;
    }
    VigilEventInfo info;
    // The callback receives an all-zero VigilEventInfo.
    std::memset(&info, 0, sizeof info);
    if (cb) cb(detectKind, resultClass, code, &info, user);
}

}  // namespace fake

using fake::g_engine;
using fake::g_lock;

extern "C" {

int Veneer_Init(int camType, int reserved, EngineContext** out) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_Init", camType, reserved);
    // *out is written only on success; a scripted failure leaves it untouched.
    if (r == 0) *out = fake::Handle();
    return r;
}

int Veneer_UnInit(EngineContext*) {
    // The delay is read under the lock, but the sleep runs without it, so other calls can run
    // meanwhile. The call is recorded only after the sleep, so the list shows it once it ends.
    int ms = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ms = fake::State().unInitMs;
    }
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // the engine's own work
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_UnInit");
}

const char* Veneer_GetVersion(void) {
    return fake::kVersion;
}

// Not recorded, and it touches none of its arguments.
int Veneer_GetDeviceStatus(int, DeviceStatusEntry*, int) {
    return 0;
}

int Veneer_GetDeviceStatusEx(EngineContext*, int flag, int* status) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_GetDeviceStatusEx", flag);
    if (r == 0) *status = g_engine.deviceStatus;
    return r;
}

int Veneer_EnumCameras(EngineContext*, VigilCameraInfo* list, int* count) {
    std::lock_guard<std::mutex> guard(g_lock);
    // *count is the caller's capacity and is recorded as given. With *count 4 and 2 scripted
    // cameras, 2 entries are copied and *count becomes 2.
    const int r = fake::Note("Veneer_EnumCameras", *count);
    if (r != 0) return r;
    const int n = std::min<int>(*count, static_cast<int>(g_engine.cameras.size()));
    for (int i = 0; i < n; ++i) list[i] = g_engine.cameras[static_cast<size_t>(i)];
    *count = n;
    return 0;
}

int Veneer_OpenCamera(EngineContext*, int camType) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_OpenCamera", camType);
}

int Veneer_OpenCameraByIndex(EngineContext*, int visIndex, int nirIndex) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_OpenCameraByIndex", visIndex, nirIndex);
}

int Veneer_OpenCameraByID(EngineContext*, const char* visId, const char* nirId) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_OpenCameraByID", fake::Text(visId), fake::Text(nirId));
}

int Veneer_OpenCameraByIDEx(EngineContext*, const char* visPath, const char* nirPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_OpenCameraByIDEx", fake::Text(visPath), fake::Text(nirPath));
}

int Veneer_OpenCameraByName(EngineContext*, const char* visName, const char* nirName) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_OpenCameraByName", fake::Text(visName), fake::Text(nirName));
}

int Veneer_CloseCamera(EngineContext*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_CloseCamera");
}

int Veneer_SetCameraFormat(EngineContext*, int format, int width, int height, int camIndex) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_SetCameraFormat", format, width, height, camIndex);
}

int Veneer_SetVideoWindow(EngineContext*, VigilWindow window, int x, int y, int width, int height) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The window is recorded as "window" or "0", not as its value, so the expected texts are the
    // same on every run.
    return fake::Note("Veneer_SetVideoWindow", window ? "window" : "0", x, y, width, height);
}

int Veneer_StartCamera(EngineContext*, int which) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_StartCamera", which);
}

int Veneer_PauseCamera(EngineContext*, int pause) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_PauseCamera", pause);
}

int Veneer_StopCamera(EngineContext*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_StopCamera");
}

int Veneer_SetEventCallback(EngineContext*, VeneerEventCallback cb, void* user) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The callback is stored even when the scripted result is nonzero.
    const int r = fake::Note("Veneer_SetEventCallback", cb ? "cb" : "null");
    g_engine.eventCb = cb;
    g_engine.eventUser = user;
    return r;
}

int Veneer_SetFrameCallback(EngineContext*, int stream, VigilFrameCallback cb, void* user) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_SetFrameCallback", stream, cb ? "cb" : "null");
    g_engine.frameCb = cb;
    g_engine.frameUser = user;
    return r;
}

int Veneer_SetLiveActionList(EngineContext*, int count, const LiveActionItem* list) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The list is copied before Note runs, so it is kept even when that call is scripted to fail
    // or throw. A null list stores an empty vector whatever count is.
    g_engine.actions.assign(list, list + (list ? count : 0));
    return fake::Note("Veneer_SetLiveActionList", count);
}

int Veneer_SetParam(EngineContext*, const char* json) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_SetParam", fake::Text(json));
}

int Veneer_StartDetect(EngineContext*, int type, int timeout) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_StartDetect", type, timeout);
}

int Veneer_StopDetect(EngineContext*) {
    std::lock_guard<std::mutex> guard(g_lock);
    return fake::Note("Veneer_StopDetect");
}

int Veneer_CaptureImage(EngineContext*, int isBase64, int imgType, int imgFormat, char* dst,
                        int dstLen, int waitMs, int* outLen) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_CaptureImage", isBase64, imgType, imgFormat, dstLen, waitMs);
    // The image is copied only when the scripted result is 0.
    return r != 0 ? r : fake::CopyImage(dst, dstLen, outLen);
}

int Veneer_GetDetectedImage(EngineContext*, int isBase64, int camImgType, int faceType,
                            int imgFormat, char* dst, int dstLen, VigilFaceRect* rect,
                            int* outLen) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r =
        fake::Note("Veneer_GetDetectedImage", isBase64, camImgType, faceType, imgFormat, dstLen);
    if (r != 0) return r;
    // The rectangle is written before the image copy, so a short buffer still gets it.
    if (rect) *rect = g_engine.rect;
    return fake::CopyImage(dst, dstLen, outLen);
}

// Neither anti-hack function is recorded; both answer VIGIL_ERR_NOT_SUPPORTED.
int Veneer_GetAntiHackData(EngineContext*, int, char*, int, int*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}
int Veneer_GetAntiHackInfo(EngineContext*, int, char*, int, int*) {
    return VIGIL_ERR_NOT_SUPPORTED;
}

int Veneer_GetFeatureLength(EngineContext*, int* length) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_GetFeatureLength");
    if (r == 0) *length = g_engine.featureLength;
    return r;
}

int Veneer_FaceGetFeature(EngineContext*, int mode, VigilFaceRect* rect, const char*, int imageLen,
                          char* feature, int featureSize, int* featureLen) {
    std::lock_guard<std::mutex> guard(g_lock);
    fake::NoteRect(rect);
    const int r =
        fake::Note("Veneer_FaceGetFeature", mode, rect ? "rect" : "null", imageLen, featureSize);
    if (r != 0) return r;
    // featureSize - 1 leaves room for the terminator. With the 12-byte default feature and
    // featureSize 8, 7 bytes are copied, feature[7] becomes '\0' and *featureLen is 7.
    const size_t n = std::min(g_engine.feature.size(), static_cast<size_t>(featureSize - 1));
    std::memcpy(feature, g_engine.feature.data(), n);
    feature[n] = '\0';
    *featureLen = static_cast<int>(n);
    return 0;
}

int Veneer_FaceComparePic(EngineContext*, int mode, VigilFaceRect* rect, const char*, int len1,
                          const char*, int len2, float* score) {
    std::lock_guard<std::mutex> guard(g_lock);
    fake::NoteRect(rect);
    const int r = fake::Note("Veneer_FaceComparePic", mode, rect ? "rect" : "null", len1, len2);
    // *score is written only when scores are scripted; otherwise it keeps the caller's value.
    if (r == 0 && !g_engine.scores.empty()) *score = g_engine.scores[0];
    return r;
}

int Veneer_FaceComparePicFeature(EngineContext*, int mode, VigilFaceRect* rect, const char*,
                                 int imageLen, const char*, int featureLen, int featureCount,
                                 float* scores) {
    std::lock_guard<std::mutex> guard(g_lock);
    fake::NoteRect(rect);
    const int r = fake::Note("Veneer_FaceComparePicFeature", mode, rect ? "rect" : "null", imageLen,
                             featureLen, featureCount);
    // Only scores[0] is filled, whatever featureCount is.
    if (r == 0 && !g_engine.scores.empty()) scores[0] = g_engine.scores[0];
    return r;
}

int Veneer_FaceCompareFeature(EngineContext*, int mode, const char*, int len1, int count1,
                              const char*, int len2, int count2, float* scores) {
    std::lock_guard<std::mutex> guard(g_lock);
    const int r = fake::Note("Veneer_FaceCompareFeature", mode, len1, count1, len2, count2);
    if (r != 0) return r;
    // Fills min(count2, scripted scores) entries; the rest of the caller's array is left alone.
    for (int i = 0; i < count2 && static_cast<size_t>(i) < g_engine.scores.size(); ++i)
        scores[i] = g_engine.scores[static_cast<size_t>(i)];
    return 0;
}

}  // extern "C"
