/*
 * Builds a "vid:pid" text from a listed camera's vendor and product fields and marks the caller's
 * device-status entries. MarkAllAbsent resets every entry, and MarkCameraPresent then marks one
 * USB-id entry per camera. Fixed-size fields are read up to their first zero byte or their full
 * length.
 */
#include "device_match.h"

#include <cstring>
#include <strings.h>

namespace veneer {

namespace {

// A fixed-size text field of a record, which need not be terminated.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

std::string CameraIdOf(const ApertureCamInfo& cam) {
    return FieldText(cam.vid) + ":" + FieldText(cam.pid);
}

void MarkAllAbsent(DeviceStatusEntry* list, int count) {
    if (!list) return;
    for (int i = 0; i < count; ++i) list[i].status = VENEER_DEVICE_ABSENT;
}

bool MarkCameraPresent(DeviceStatusEntry* list, int count, const std::string& camId) {
    if (!list) return false;
    for (int i = 0; i < count; ++i) {
        DeviceStatusEntry& e = list[i];
        if (e.kind != VENEER_DEVICE_USB_ID) continue;
        std::string id = FieldText(e.id);
        // The equal-size check makes strncasecmp compare whole ids, so "046d:0825" matches
        // "046D:0825" but not "046d:08".
        if (id.size() == camId.size() && strncasecmp(id.c_str(), camId.c_str(), id.size()) == 0) {
            e.status = VENEER_DEVICE_PRESENT;
            return true;
        }
    }
    return false;
}

}  // namespace veneer
