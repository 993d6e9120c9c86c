/*
 * Implements the header's C functions over the Aperture camera layer, with one mutex serialising
 * every exported function around a process-wide init count and last error. Callers list devices
 * into their own SPHCamDevice records, open one, send the exposure-window payload and close it.
 * The library keeps its own Record (ids, layer index, handle, display name) in the first bytes of
 * each caller record and copies it in and out with memcpy, so the record itself carries the open
 * state. Failing calls set the last error and return 0.
 */
#include "sphcam/sphcam_com.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "aperture/aperture.h"

namespace {

// What the library keeps in a record after the two ids.
struct Record {
    // vid and pid come first so that, after Store, the public vid and pid fields of SPHCamDevice
    // hold the same values.
    uint16_t vid;
    uint16_t pid;
    int32_t index;
    // Null while the record is not open. Open, Close, GetDeviceHandle and IOCtrl judge the
    // record's state by this field alone.
    ApertureCamHandle handle;
    // The key by which SPHCam_OpenDevice finds the camera again. Listing always leaves it
    // zero-terminated.
    char displayName[256];
};
// Load and Store copy sizeof(Record) bytes into and out of the caller's record, so Record must not
// outgrow it.
static_assert(sizeof(Record) <= sizeof(SPHCamDevice), "record fits the vendor's size");

// The extension unit that receives every exposure-window payload sent by SPHCam_DeviceIOCtrl.
const ApertureGuid kUnit = {0x28f03370, 0x6311, 0x4a2e,
                            {0xba, 0x2c, 0x68, 0x90, 0xeb, 0x33, 0x40, 0x16}};

std::mutex g_lock;
// Each successful SPHCam_Init adds one, and each SPHCam_Free with a positive count removes one and
// uninitialises the camera layer once, so Init and Free calls pair up. Listing and opening refuse
// while it is zero.
int g_inits = 0;
uint16_t g_lastErr = SPHCAM_OK;

const char* Message(uint16_t err) {
    switch (err) {
    case SPHCAM_OK: return "ok";
    case SPHCAM_ERR_NOT_INIT: return "library not initialised";
    case SPHCAM_ERR_CAMERA_LAYER: return "camera layer error";
    case SPHCAM_ERR_ARGUMENT: return "invalid argument";
    case SPHCAM_ERR_NOT_OPEN: return "device not open";
    case SPHCAM_ERR_CODE: return "unknown control code";
    default: return "unknown error";
    }
}

// Returns 0 so that callers can write return Fail(...). In SPHCam_GetDeviceList the cast makes
// that a device count of 0.
int Fail(uint16_t err) {
    g_lastErr = err;
    return 0;
}

// Works on a copy. A change reaches the caller's record only through a later Store.
Record Load(const SPHCamDevice* d) {
    Record r;
    std::memcpy(&r, d, sizeof(r));
    return r;
}

// Only the first sizeof(Record) bytes are written, and the rest of the reserved bytes keep
// whatever they held.
void Store(SPHCamDevice* d, const Record& r) { std::memcpy(d, &r, sizeof(r)); }

}  // namespace

extern "C" {

SPHCAM_API int SPHCam_Init(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Each successful call initialises the camera layer again. SPHCam_Free undoes one call at a
    // time.
    if (Aperture_Init() != APERTURE_OK) return Fail(SPHCAM_ERR_CAMERA_LAYER);
    ++g_inits;
    g_lastErr = SPHCAM_OK;
    return 1;
}

SPHCAM_API void SPHCam_Free(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_inits > 0) {
        --g_inits;
        Aperture_UnInit();
    }
}

SPHCAM_API uint16_t SPHCam_GetLastErr(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lastErr;
}

SPHCAM_API const char* SPHCam_GetLastErrMsg(void) {
    std::lock_guard<std::mutex> lock(g_lock);
    return Message(g_lastErr);
}

SPHCAM_API uint16_t SPHCam_GetDeviceList(SPHCamDevice* records, int max) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_inits == 0) return static_cast<uint16_t>(Fail(SPHCAM_ERR_NOT_INIT));
    if (records == nullptr || max <= 0) return static_cast<uint16_t>(Fail(SPHCAM_ERR_ARGUMENT));
    if (max > SPHCAM_MAX_DEVICES) max = SPHCAM_MAX_DEVICES;
    int count = 0;
    if (Aperture_GetCamCount(&count) != APERTURE_OK) {
        return static_cast<uint16_t>(Fail(SPHCAM_ERR_CAMERA_LAYER));
    }
    int n = 0;
    // Cameras whose info cannot be read are skipped, so slot n need not match layer position i.
    // The layer's own index is kept in r.index.
    for (int i = 0; i < count && n < max; ++i) {
        ApertureCamInfo info{};
        if (Aperture_GetCamInfo(i, &info) != APERTURE_OK) continue;
        Record r{};
        // The id texts are read as hexadecimal, so "0a1b" becomes 0x0A1B, and text that is not a
        // number gives 0.
        r.vid = static_cast<uint16_t>(std::strtoul(info.vid, nullptr, 16));
        r.pid = static_cast<uint16_t>(std::strtoul(info.pid, nullptr, 16));
        r.index = info.index;
        r.handle = nullptr;
        // Copying at most 255 bytes into the zeroed Record keeps the last byte zero, so a long
        // name is cut short but stays terminated.
        std::strncpy(r.displayName, info.displayName, sizeof(r.displayName) - 1);
        // Clears the whole caller record, including the bytes past Record that Store never writes.
        std::memset(&records[n], 0, sizeof(SPHCamDevice));
        Store(&records[n], r);
        ++n;
    }
    g_lastErr = SPHCAM_OK;
    return static_cast<uint16_t>(n);
}

SPHCAM_API int SPHCam_OpenDevice(SPHCamDevice* record, int) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_inits == 0) return Fail(SPHCAM_ERR_NOT_INIT);
    if (record == nullptr) return Fail(SPHCAM_ERR_ARGUMENT);
    Record r = Load(record);
    // A record that already holds a handle counts as open and is not opened a second time.
    if (r.handle != nullptr) return 1;
    // The device is found again by its display name: the list may have
    // changed since the record was filled.
    r.displayName[sizeof(r.displayName) - 1] = '\0';
    int count = 0;
    if (Aperture_GetCamCount(&count) != APERTURE_OK) return Fail(SPHCAM_ERR_CAMERA_LAYER);
    for (int i = 0; i < count; ++i) {
        ApertureCamInfo info{};
        if (Aperture_GetCamInfo(i, &info) != APERTURE_OK) continue;
        if (std::strcmp(info.displayName, r.displayName) != 0) continue;
        ApertureCamHandle h = nullptr;
        // Only the first camera with a matching name is tried. If opening it fails, the loop ends
        // and no later camera with the same name is tried.
        if (Aperture_Open(&info, 0, &h) != APERTURE_OK || h == nullptr) break;
        r.handle = h;
        Store(record, r);
        g_lastErr = SPHCAM_OK;
        return 1;
    }
    // Reached both when no name matched and when the open failed.
    return Fail(SPHCAM_ERR_CAMERA_LAYER);
}

SPHCAM_API int SPHCam_CloseDevice(SPHCamDevice* record) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (record == nullptr) return Fail(SPHCAM_ERR_ARGUMENT);
    Record r = Load(record);
    // A second close of the same record fails here, because the first close cleared the handle.
    if (r.handle == nullptr) return Fail(SPHCAM_ERR_NOT_OPEN);
    Aperture_Close(r.handle);
    r.handle = nullptr;
    // A successful close leaves g_lastErr as it was.
    Store(record, r);
    return 1;
}

SPHCAM_API void* SPHCam_GetDeviceHandle(SPHCamDevice* record) {
    std::lock_guard<std::mutex> lock(g_lock);
    return record ? static_cast<void*>(Load(record).handle) : nullptr;
}

SPHCAM_API int SPHCam_DeviceIOCtrl(SPHCamDevice* record, uint32_t code, void* in, int inLength,
                                   void*, int, uint32_t* result) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Cleared first so that every failure reports 0 bytes.
    if (result) *result = 0;
    if (record == nullptr) return Fail(SPHCAM_ERR_ARGUMENT);
    const Record r = Load(record);
    if (r.handle == nullptr) return Fail(SPHCAM_ERR_NOT_OPEN);
    if (code != SPHCAM_IOCTL_AE_WINDOW) return Fail(SPHCAM_ERR_CODE);
    if (in == nullptr || inLength != SPHCAM_AE_WINDOW_BYTES) return Fail(SPHCAM_ERR_ARGUMENT);
    // The caller's 12 bytes go to the unit unchanged, on selector 2.
    if (Aperture_ExtIOSendData(r.handle, kUnit, 0, SPHCAM_AE_WINDOW_SELECTOR, in, inLength) !=
        APERTURE_OK) {
        return Fail(SPHCAM_ERR_CAMERA_LAYER);
    }
    // On success this reports the bytes sent, which is always 12.
    if (result) *result = static_cast<uint32_t>(inLength);
    g_lastErr = SPHCAM_OK;
    return 1;
}

}  // extern "C"
