#pragma once
// What sysfs tells about a V4L2 node of a USB camera: its vendor and product
// ids and the unit ids of its extension units (from the raw USB descriptors).
// Every function takes the sysfs root, so tests point it at a made-up tree.

#include <cstdint>
#include <string>
#include <vector>

#include "vqcam/camera.h"

namespace vqcam {

struct UsbNodeInfo {
    std::string vid = "0000";  // four lower-case hex digits
    std::string pid = "0000";
    std::string usbDeviceDir;  // folder holding idVendor, idProduct, descriptors
    int interfaceNumber = -1;  // the video-control interface the node belongs to
};

// Walks from <sysRoot>/class/video4linux/<node>/device up to the USB device.
// False when the node is not (or no longer) a USB device.
bool sysfsUsbNodeInfo(const std::string& sysRoot, const std::string& node, UsbNodeInfo* out);

// The unit id of the extension unit whose GUID matches, in the video-control
// interface interfaceNumber (-1: any interface), from raw USB descriptors
// (device descriptor and configuration descriptors as sysfs stores them).
bool findExtensionUnitId(const std::vector<uint8_t>& descriptors, int interfaceNumber,
                         const Guid& unit, int* unitId);

// Both steps for a node: sysfs lookup, then the descriptors file.
bool sysfsExtensionUnitId(const std::string& sysRoot, const std::string& node, const Guid& unit,
                          int* unitId);

// Roots used by the V4L2 back end: "/dev" and "/sys" unless a test changes them.
void setV4L2Roots(const std::string& devRoot, const std::string& sysRoot);
std::string v4l2DevRoot();
std::string v4l2SysRoot();

}  // namespace vqcam
