/*
 * Lists the machine's cameras through vqcam as fixed-field ApertureCamInfo records, holds the
 * application's event callback, and makes the process-wide manager. EnumCameras rebuilds the whole
 * list under the list lock on each call, so GetCamInfo always reads the latest listing.
 * NotifyEvent records which thread is running the callback, so that SetEventCallback, when called
 * from inside that callback, can skip the event lock it already holds.
 */
#include "CamManager.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "aperture_config.h"
#include "aperture_log.h"
#include "bedrock/vq_system.h"
#include "vqcam/camera.h"
#include "vqcrash/crash_handler.h"

namespace aperture {

namespace {

// Stored with release in CreateManager and read with acquire, so a thread that sees the pointer
// also sees the finished manager.
std::atomic<CamManager*> g_manager{nullptr};

// Only the first occurrence of each marker is checked. If a marker is followed by fewer than four
// characters, the alternative marker is tried next, not a later occurrence of the same marker. For
// example, "x#vid_1a2b&..." gives "1a2b".
bool TakeId(const char* name, const char* marker, const char* altMarker, char id[10]) {
    for (const char* m : {marker, altMarker}) {
        const char* at = std::strstr(name, m);
        if (!at) continue;
        const char* digits = at + std::strlen(m);
        if (std::strlen(digits) < 4) continue;
        std::memcpy(id, digits, 4);
        id[4] = '\0';
        return true;
    }
    CopyField(id, 10, "0000");
    return false;
}

}  // namespace

void CopyField(char* field, size_t size, const char* text) {
    if (size == 0) return;
    // The source may itself be a full fixed field without terminator.
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

DeviceIds ParseDeviceIds(const char* displayName, char vid[10], char pid[10]) {
    DeviceIds found;
    found.vidFound = TakeId(displayName, "vid_", "ven_", vid);
    found.pidFound = TakeId(displayName, "pid_", "dev_", pid);
    return found;
}

CamManager::CamManager() {
    // A crash anywhere in the process leaves a report beside the day files.
    if (!vqcrash::installCrashHandler(SdkLogPath(), "crash_aperture_"))
        AP_LOG(VQLOG_ERROR, "crash handler not installed\n");
}

CamManager::~CamManager() = default;

int CamManager::Init() {
    AP_LOG(VQLOG_INFO, "finished initializing the COM library: 0x%08X\n", 0u);
    return APERTURE_OK;
}

int CamManager::EnumCameras(int* count) {
    *count = 0;
    std::lock_guard<std::mutex> lock(m_camListLock);
    // The list is cleared before enumerating, so after a failure it stays empty and indices
    // restart at 0.
    m_cameras.clear();
    AP_LOG(VQLOG_FUNC, "EnumCameras() enter\n");
    std::vector<vqcam::DeviceInfo> devices;
    try {
        devices = vqcam::enumerateDevices();
    } catch (const std::exception& e) {
        AP_LOG(VQLOG_ERROR, "device enumeration error: %s\n", LogText(e.what()).c_str());
        return APERTURE_ERR_ENUM;
    }
    for (const vqcam::DeviceInfo& d : devices) {
        ApertureCamInfo rec;
        std::memset(&rec, 0, sizeof rec);
        // Card names come in UTF-8; callers read texts in the system's ANSI
        // code page.
        std::string friendly = vq_utf8_to_ansi(d.friendlyName);
        // A skipped camera takes no index, so each record's index equals its position in
        // m_cameras.
        if (friendly.empty()) {
            AP_LOG(VQLOG_ERROR, "read friendly name error\n");
            continue;
        }
        CopyField(rec.friendlyName, sizeof rec.friendlyName, friendly.c_str());
        rec.index = static_cast<int32_t>(m_cameras.size());

        std::string display = d.displayName.substr(0, 511);
        // Lower-casing lets the lower-case markers in ParseDeviceIds match upper-case ones such as
        // "VID_".
        for (char& c : display) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        AP_LOG(VQLOG_INFO, "found camera: %s\n", LogText(display).c_str());
        CopyField(rec.displayName, sizeof rec.displayName, display.c_str());
        // The ids are parsed from the copied field, not the longer string, so only text that fits
        // the field counts.
        DeviceIds ids = ParseDeviceIds(rec.displayName, rec.vid, rec.pid);
        if (!ids.vidFound) AP_LOG(VQLOG_ERROR, "unknown vid,set to 0000");
        if (!ids.pidFound) AP_LOG(VQLOG_ERROR, "unknown pid,set to 0000");
        m_cameras.push_back(rec);
    }
    *count = static_cast<int>(m_cameras.size());
    AP_LOG(VQLOG_FUNC, "EnumCameras() exit\n");
    return APERTURE_OK;
}

int CamManager::GetCamInfo(int index, ApertureCamInfo* out) {
    std::lock_guard<std::mutex> lock(m_camListLock);
    // A negative index passes this check, finds no record in the loop and returns
    // APERTURE_ERR_HANDLE.
    if (index >= static_cast<int>(m_cameras.size())) return APERTURE_ERR_PARAM;
    for (const ApertureCamInfo& rec : m_cameras) {
        if (rec.index == index) {
            *out = rec;
            return APERTURE_OK;
        }
    }
    return APERTURE_ERR_HANDLE;
}

int CamManager::SetEventCallback(ApertureEventCallback fn, void* user) {
    // The event lock is a plain mutex, so locking it again from inside the callback would
    // deadlock.
    if (DeliveringOnThisThread()) {
        // Called from the event callback, which already holds the event lock.
        m_eventFn = fn;
        m_eventUser = user;
        return APERTURE_OK;
    }
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_eventFn = fn;
    m_eventUser = user;
    return APERTURE_OK;
}

void CamManager::NotifyEvent(int event, const char* displayName,
                             const std::function<bool()>& stillWanted) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (!m_eventFn) return;
    // This is checked only after the lock is held, because a camera can close while the event
    // waits for the lock.
    if (stillWanted && !stillWanted()) return;
    m_notifyingThread = std::this_thread::get_id();
    try {
        m_eventFn(m_eventUser, event, displayName);
    } catch (...) {
        // The id is cleared before rethrowing, or later calls on this thread would wrongly skip
        // the lock.
        m_notifyingThread = std::thread::id();
        throw;
    }
    m_notifyingThread = std::thread::id();
}

bool CamManager::DeliveringOnThisThread() const {
    return m_notifyingThread.load() == std::this_thread::get_id();
}

CamManager* Manager() { return g_manager.load(std::memory_order_acquire); }

CamManager* CreateManager() {
    CamManager* m = g_manager.load(std::memory_order_acquire);
    if (m) return m;
    // LoadVirtualCameras runs before the store, so the manager is published only after it returns.
    m = new (std::nothrow) CamManager();
    if (!m) return nullptr;
    LoadVirtualCameras();
    g_manager.store(m, std::memory_order_release);
    return m;
}

}  // namespace aperture
