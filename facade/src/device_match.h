#pragma once
// Matching of plugged-in cameras against the caller's device list.

#include <string>

#include "aperture/aperture.h"
#include "veneer/veneer.h"

namespace veneer {

// "vid:pid" of a listed camera, as the device list names cameras.
std::string CameraIdOf(const ApertureCamInfo& cam);

void MarkAllAbsent(DeviceStatusEntry* list, int count);

// Marks present the first entry of kind VENEER_DEVICE_USB_ID whose id equals
// camId with letter case ignored; false when no entry names it. An id that
// fills its 20 bytes without a terminator is compared as it stands.
bool MarkCameraPresent(DeviceStatusEntry* list, int count, const std::string& camId);

}  // namespace veneer
