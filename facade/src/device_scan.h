#pragma once

#include "veneer/veneer.h"

namespace veneer {

// Lists the plugged-in cameras through the capture library and marks the
// caller's entries present or absent. Without an initialised capture library
// no camera is listed and every entry ends absent.
void ScanDeviceStatus(DeviceStatusEntry* list, int count);

}  // namespace veneer
