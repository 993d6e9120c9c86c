#pragma once
// Extension-unit transfers: a vendor control of the camera's extension unit,
// named by the unit's GUID and the control's selector.

#include "aperture/aperture.h"
#include "vqcam/camera.h"

namespace aperture {

// The unit's GUID in its descriptor byte order: the first three fields
// little-endian, the last eight bytes as they stand.
vqcam::Guid ToDeviceGuid(const ApertureGuid& g);

// Sends (send true) or reads size bytes of buffer. 0, or 25 when the camera
// has no such unit or the transfer fails or times out. The time a request
// may take is the camera driver's own control time-out.
int ExtTransfer(vqcam::Device* device, bool send, const ApertureGuid& unit, int selector,
                void* buffer, int size);

}  // namespace aperture
