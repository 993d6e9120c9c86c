#pragma once
// Camera layer: one interface over the machine's V4L2 capture nodes and the
// virtual cameras described in configuration.
//
// Conventions every back end keeps, so that code above this layer never asks
// which back end it talks to:
//  - Frames reach the sink packed (no row padding) and top-down. RGB24 frames
//    are three bytes per pixel in the order B, G, R; Y8 frames one byte per
//    pixel; YUY2 (Y0 U Y1 V) and UYVY (U Y0 V Y1) two bytes per pixel; MJPG
//    frames are whole JPEG images (possibly without Huffman tables, as
//    Motion-JPEG cameras send them) of varying length.
//  - Property ids are the flat range 0-33: 0-13 video proc-amp (brightness
//    ... power-line frequency), 14-33 camera control (pan ... auto-exposure
//    priority). Values and flags are 32-bit signed; flags carry kFlagAuto or
//    kFlagManual.
//  - A device is named by its device path; its display name is the path behind
//    a 12-character prefix, lower case, with "vid_xxxx&pid_yyyy" inside.
//
// Threads: one thread at a time calls a Device's methods (open, formats,
// controls, start, stop). The frame sink runs on the device's capture thread;
// the lost handler runs once, on that thread after the last frame, or on the
// thread that noticed the removal of an idle device. Neither may call stop()
// or destroy the device (stop() joins that thread); hand such work to
// another thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqcam {

// Results of the layer's calls.
enum Status : int {
    kOk = 0,
    kInvalidArgument = 1,  // bad id, size, format, null buffer
    kUnsupported = 2,      // the device has no such control, unit or format
    kIoError = 3,          // the device refused or failed the request
    kBusy = 4,             // streaming: format cannot change, start twice
    kNotFound = 5,         // no device at that path (or it is another device now)
    kDeviceLost = 6,       // the device went away
    kTimeout = 7,          // an extension-unit request did not complete in time
};

const char* statusText(Status s);

// Pixel formats. The numbers are the capture SDK's own format codes, so they
// pass through unchanged; 0 is a format this layer does not deliver.
enum Subtype : int {
    kSubtypeUnknown = 0,
    kSubtypeYUY2 = 1,
    kSubtypeMJPG = 2,
    kSubtypeUYVY = 4,
    kSubtypeRGB24 = 6,  // B, G, R bytes, top-down
    kSubtypeY8 = 9,
};

// "MJPG", "YUY2", "UYVY", "RGB24", "Y8"; "" for anything else.
const char* subtypeName(Subtype s);
// Inverse of subtypeName, case ignored; also accepts "YUYV", "BGR24", "GREY",
// "Y800". kSubtypeUnknown when not recognised.
Subtype subtypeFromName(const std::string& name);
// Bytes of one packed frame; 0 for MJPG (variable) and unknown subtypes.
size_t frameBytes(Subtype s, int width, int height);

// Display names carry this many characters before the device path.
constexpr size_t kDisplayPrefixLength = 12;
extern const char kDisplayPrefix[];  // "@device:cam:"

enum Backend : int { kBackendV4L2 = 0, kBackendVirtual = 1 };

// One camera found by enumerate().
struct DeviceInfo {
    Backend backend = kBackendV4L2;
    std::string devicePath;   // what openDevice() takes, e.g. "/dev/video0#vid_046d&pid_0825"
    std::string displayName;  // kDisplayPrefix + devicePath, lower case
    std::string friendlyName; // V4L2 card name, or the virtual camera's name
    std::string vid;          // four lower-case hex characters, "0000" when unknown
    std::string pid;          // likewise
    std::string busInfo;      // V4L2 bus_info ("usb-0000:00:14.0-1"), "virtual" for virtual cameras
};

// One frame size and pixel format a device offers.
struct Format {
    Subtype subtype = kSubtypeUnknown;
    int width = 0;
    int height = 0;
    // Frame rates offered at this size, frames per second; fps[0] is the
    // default rate (the fastest for V4L2 devices, the first configured one
    // for virtual cameras). Never empty.
    std::vector<double> fps;
};

// What start() delivers, once per frame, on the capture thread. data is valid
// only during the call.
struct Frame {
    const uint8_t* data = nullptr;
    size_t length = 0;
    Subtype subtype = kSubtypeUnknown;
    int width = 0;
    int height = 0;
    uint64_t sequence = 0;  // 0 for the first frame after start()
};

using FrameSink = std::function<void(const Frame&)>;
using LostHandler = std::function<void()>;

// Control flags (auto/manual) and capability flags share these bits.
enum ControlFlags : long { kFlagAuto = 1, kFlagManual = 2 };

constexpr int kPropCount = 34;
// Ids of the flat property range (proc-amp 0-13, camera control 14-33).
enum PropertyId : int {
    kPropBrightness = 0, kPropContrast, kPropHue, kPropSaturation, kPropSharpness, kPropGamma,
    kPropColorEnable, kPropWhiteBalance, kPropBacklightCompensation, kPropGain,
    kPropDigitalMultiplier, kPropDigitalMultiplierLimit, kPropWhiteBalanceComponent,
    kPropPowerlineFrequency,
    kPropPan = 14, kPropTilt, kPropRoll, kPropZoom, kPropExposure, kPropIris, kPropFocus,
    kPropScanMode, kPropPrivacy, kPropPanTilt, kPropPanRelative, kPropTiltRelative,
    kPropRollRelative, kPropZoomRelative, kPropExposureRelative, kPropIrisRelative,
    kPropFocusRelative, kPropPanTiltRelative, kPropFocalLength, kPropAutoExposurePriority,
};

struct ControlRange {
    long min = 0;
    long max = 0;
    long step = 1;
    long defaultValue = 0;
    long caps = 0;  // kFlagAuto and/or kFlagManual: what the control accepts
};

// An extension unit's GUID in its 16-byte wire order: the first three fields
// little-endian, the last eight bytes as they stand (the layout of a GUID in
// memory on x86 and in a USB descriptor).
struct Guid {
    uint8_t bytes[16] = {};
    bool operator==(const Guid& o) const;
    bool operator!=(const Guid& o) const { return !(*this == o); }
};
// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional, case
// ignored). False on anything else.
bool parseGuid(const std::string& text, Guid* out);
std::string guidToString(const Guid& g);  // upper case, with braces

class Device {
public:
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    virtual const DeviceInfo& info() const = 0;

    // Every format the device offers, in the device's order.
    virtual std::vector<Format> formats() = 0;
    // Chooses the first offered format of that subtype (kSubtypeUnknown: any
    // subtype) and size; fps 0 keeps that format's default rate, another
    // value picks the offered rate nearest to it. kUnsupported when nothing
    // matches, kBusy while streaming.
    virtual Status setFormat(Subtype subtype, int width, int height, double fps) = 0;
    // The format frames come in now (or will, at start()); fps holds one rate.
    virtual Status currentFormat(Format* out) = 0;

    // Starts the capture thread; the sink gets every frame until stop(). kBusy
    // when already streaming, kDeviceLost after the device went away.
    virtual Status start(FrameSink sink) = 0;
    // Stops the capture thread and joins it; the sink is not called after
    // stop() returns. Harmless when not streaming.
    virtual void stop() = 0;
    virtual bool streaming() const = 0;
    // Called once when the device goes away, streaming or not: from the
    // capture thread while streaming, else from the thread that noticed the
    // removal (a watch of the device folder, or the unplugging of a virtual
    // camera). It must return quickly and must not call back into the
    // device. Set it right after opening; a null handler turns it off.
    virtual void setLostHandler(LostHandler handler) = 0;

    // Property ids 0-33. kInvalidArgument outside that range, kUnsupported
    // when the device lacks the control, kIoError when it refuses.
    virtual Status getControl(int prop, long* value, long* flags) = 0;
    virtual Status setControl(int prop, long value, long flags) = 0;
    virtual Status queryControl(int prop, ControlRange* out) = 0;

    // Extension-unit controls: the unit is found by its GUID, the control by
    // its selector; size must equal the control's length (xuLength).
    // kUnsupported when the device has no unit with that GUID.
    virtual Status xuGet(const Guid& unit, int selector, void* data, int size) = 0;
    virtual Status xuSet(const Guid& unit, int selector, const void* data, int size) = 0;
    virtual Status xuLength(const Guid& unit, int selector, int* size) = 0;

protected:
    Device() = default;
};

// Every camera of the machine: V4L2 capture nodes first (by node number),
// then the configured virtual cameras that are plugged in.
std::vector<DeviceInfo> enumerateDevices();

// V4L2 enumeration is on by default; tests that need a known device list
// (virtual cameras only) turn it off. Opening a V4L2 path still works.
void enableV4L2(bool on);

// Opens a device by its devicePath (or by its display name: the prefix is
// skipped). kNotFound when no such device exists now.
Status openDevice(const std::string& pathOrDisplayName, std::unique_ptr<Device>* out);

}  // namespace vqcam
