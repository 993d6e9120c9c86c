/*
 * Turns the library's GUID into the camera layer's byte form and runs one extension-unit control
 * transfer through the device. It then maps the device status onto the library's result codes.
 * ExtTransfer calls ToDeviceGuid on every request. A missing unit, a timeout and any other failure
 * all return APERTURE_ERR_EXTIO, but each writes its own log lines.
 */
#include "ExtensionIO.h"

#include "aperture_log.h"

namespace aperture {

vqcam::Guid ToDeviceGuid(const ApertureGuid& g) {
    vqcam::Guid out;
    // Low byte first: a Data1 of 0x11223344 gives bytes 44 33 22 11, and Data2 and Data3 follow
    // the same way.
    for (int i = 0; i < 4; ++i) out.bytes[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out.bytes[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out.bytes[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
    for (int i = 0; i < 8; ++i) out.bytes[8 + i] = g.Data4[i];
    return out;
}

int ExtTransfer(vqcam::Device* device, bool send, const ApertureGuid& unit, int selector,
                void* buffer, int size) {
    const char* fn = send ? "Cam_ExtIOSendData" : "Cam_ExtIOGetData";
    vqcam::Guid guid = ToDeviceGuid(unit);
    vqcam::Status st = send ? device->xuSet(guid, selector, buffer, size)
                            : device->xuGet(guid, selector, buffer, size);
    switch (st) {
    case vqcam::kOk:
        return APERTURE_OK;
    case vqcam::kUnsupported:
        AP_LOG(VQLOG_ERROR, "ext node not found\n");
        AP_LOG(VQLOG_ERROR, "%s: GetNodeId error\n", fn);
        // Returns at once, so the shared failure line below is written only for timeouts and other
        // failures.
        return APERTURE_ERR_EXTIO;
    case vqcam::kTimeout:
        AP_LOG(VQLOG_ERROR, "DeviceIoControl timeout: unit %s, selector %d\n",
               vqcam::guidToString(guid).c_str(), selector);
        break;
    default:
        AP_LOG(VQLOG_ERROR, "DeviceIoControl io fail: unit %s, selector %d, size %d: %s\n",
               vqcam::guidToString(guid).c_str(), selector, size, vqcam::statusText(st));
        break;
    }
    AP_LOG(VQLOG_ERROR, "%s: %s error\n", fn, send ? "ExtSendData" : "ExtGetData");
    return APERTURE_ERR_EXTIO;
}

}  // namespace aperture
