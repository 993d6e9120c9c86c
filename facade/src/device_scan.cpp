#include "device_scan.h"

#include "aperture/aperture.h"
#include "device_match.h"

namespace veneer {

void ScanDeviceStatus(DeviceStatusEntry* list, int count) {
    if (!list || count <= 0) return;
    MarkAllAbsent(list, count);
    int cams = 0;
    if (Aperture_GetCamCount(&cams) != APERTURE_OK) return;
    for (int i = 0; i < cams; ++i) {
        ApertureCamInfo info{};
        // A camera that went away between the listing and this read is skipped.
        if (Aperture_GetCamInfo(i, &info) != APERTURE_OK) continue;
        MarkCameraPresent(list, count, CameraIdOf(info));
    }
}

}  // namespace veneer
