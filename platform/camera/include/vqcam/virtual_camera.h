#pragma once
// Virtual cameras: cameras described in configuration that enumerate, open
// and stream like V4L2 devices, so that everything above the camera layer
// runs without hardware. From the capture thread onward a virtual camera
// takes the same path as a V4L2 device: the same Frame, sink and lost handler.
//
// Configuration, one INI section per camera, [VirtualCamera0],
// [VirtualCamera1], ... read in order while the section has a "name":
//
//   name              friendly name (required), e.g. "Virtual Camera"
//   vid, pid          four hex digits each (default 0000)
//   formats           "SUBTYPE WxH@FPS[,FPS...]" entries separated by ';', e.g.
//                     "MJPG 640x480@30,15;YUY2 640x480@30;RGB24 320x240@15;Y8 640x480@30"
//                     SUBTYPE is MJPG, YUY2, UYVY, RGB24 or Y8; the first rate
//                     of an entry is its default. Default "MJPG 640x480@30".
//   source            "pattern" (default): the test pattern below; otherwise a
//                     folder of JPEG images (*.jpg, *.jpeg, by name, looped,
//                     scaled to the frame size), relative to the
//                     configuration's folder unless absolute; raw grey
//                     frames (*.y8) of the folder are what a Y8 format of
//                     their size delivers, byte for byte
//   unplugAfterFrames after this many frames since plug-in the camera stops,
//                     reports the device lost once and leaves the enumeration
//                     (default 0: never)
//   jpegQuality       MJPG quality 1-100 (default 85)
//   kind              "" (default) a plain virtual camera; other kinds are
//                     registered by code (registerVirtualCameraKind); built in:
//                     "fsl3d", the emulated 3D camera (vqcam/fsl3d_emulator.h)
//   script            what a camera of another kind acts out, in that kind's
//                     own syntax (default "")
//   prop<N>           property id N (0-33): "min,max,step,default[,auto]" adds
//                     or replaces the control ("auto": it also accepts
//                     kFlagAuto and starts in auto), "none" removes it.
//                     Default set: brightness, contrast, hue, saturation,
//                     sharpness, gamma, white balance (auto), backlight
//                     compensation, gain, power-line frequency, exposure
//                     (auto), focus (auto)
//   xu<N>             N from 0 while present: "{GUID} selector length [hex]"
//                     an extension-unit control of length bytes, initial value
//                     hex (zeros when absent), e.g.
//                     "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 4 00010203";
//                     or "{GUID} selector 4 [hex] registers": a register port,
//                     see VirtualStore::xuSet
//
// Test pattern (top-down): four quadrants, red top-left, green top-right,
// blue bottom-left, white bottom-right, and across the middle a band of 16
// cells (black 0, white 1) holding the frame counter's low 16 bits, most
// significant bit left. It survives JPEG and 4:2:2 conversion, so a test
// reads back orientation, channel order and sequence in every format.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vqcam/camera.h"

namespace vqcam {

// One control of a virtual camera.
struct VirtualControl {
    bool present = false;
    long value = 0;
    long flags = kFlagManual;
    ControlRange range;
};

// One extension-unit control of a virtual camera.
struct VirtualXuControl {
    Guid unit;
    int selector = 0;
    std::vector<uint8_t> value;  // its length is the control's length
    bool registerPort = false;   // writes go to `registers` (4-byte control)
    std::map<int, uint8_t> registers;  // address -> byte, of a register port
};

struct VirtualCameraConfig {
    std::string name;
    std::string vid = "0000";
    std::string pid = "0000";
    std::vector<Format> formats;
    std::string source = "pattern";  // "pattern" or an absolute folder path
    int unplugAfterFrames = 0;
    int jpegQuality = 85;
    std::string kind;
    std::string script;
    std::array<VirtualControl, kPropCount> controls;
    std::vector<VirtualXuControl> xu;
};

// The default control set described above.
std::array<VirtualControl, kPropCount> defaultVirtualControls();

// "SUBTYPE WxH@FPS[,FPS];..." into formats. False (and *error) on the first
// malformed entry.
bool parseFormatList(const std::string& text, std::vector<Format>* out, std::string* error);

// Fills *out from one section's keys; get(key) returns "" for a missing key.
// Relative source folders are taken from baseDir. False with *error naming
// the key when a value is malformed.
bool parseVirtualCamera(const std::function<std::string(const std::string& key)>& get,
                        const std::string& baseDir, VirtualCameraConfig* out,
                        std::string* error);

// Reads [VirtualCamera0], [VirtualCamera1], ... through lookup(section, key)
// ("" when missing) while the section has a name. A malformed section is left
// out and described in *errors (when not null); the others are kept.
std::vector<VirtualCameraConfig> readVirtualCameras(
    const std::function<std::string(const std::string& section, const std::string& key)>& lookup,
    const std::string& baseDir, std::vector<std::string>* errors);

// Replaces the configured virtual cameras; all of them are plugged in, with
// fresh control stores. Devices already open keep working on their own copy.
void setVirtualCameras(const std::vector<VirtualCameraConfig>& cameras);
size_t virtualCameraCount();
// Plugs a configured camera in or out by its position in the configuration.
// Unplugging a streaming camera ends its stream with the lost handler.
// False for an unknown index.
bool setVirtualCameraPlugged(size_t index, bool plugged);
bool virtualCameraPlugged(size_t index);

// Test pattern of the given frame counter into top-down B,G,R rows.
void drawTestPattern(uint8_t* bgr, int width, int height, uint32_t counter);
// Colour expected at the centre of a quadrant: 0 top-left red, 1 top-right
// green, 2 bottom-left blue, 3 bottom-right white; as B, G, R.
std::array<uint8_t, 3> testPatternQuadrantColour(int quadrant);
// Reads the counter band back (low 16 bits). False when a cell is neither
// clearly black nor clearly white.
bool readTestPatternCounter(const uint8_t* bgr, int width, int height, uint32_t* counter);

// Inserts an APPn segment (n 0-15, payload at most 65533 bytes) right after
// the SOI marker of a JPEG. False when jpeg has no SOI or the payload is too
// long.
bool insertJpegAppSegment(std::vector<uint8_t>* jpeg, int n, const uint8_t* payload,
                          size_t length);

// The control and extension-unit registers of one plugged-in virtual camera,
// shared by every open device of it, so tests observe what a caller wrote.
class VirtualStore {
public:
    explicit VirtualStore(const VirtualCameraConfig& cfg);

    Status get(int prop, long* value, long* flags) const;
    // Refuses (kIoError) a value outside the range or off its step, and auto
    // on a control without kFlagAuto in its caps.
    Status set(int prop, long value, long flags);
    Status query(int prop, ControlRange* out) const;
    // Replaces a control whole, range check skipped (for hooks and tests).
    void put(int prop, const VirtualControl& c);
    VirtualControl control(int prop) const;

    // A read answers the control's current bytes. A write replaces them; on
    // a register port the write is also a request {address low, address
    // high, value, op}: op 0 stores value at the address, any other op only
    // selects the address, and the request is kept with the third byte set
    // to the register's current value (0 when never written), so a read
    // after either answers the register.
    Status xuGet(const Guid& unit, int selector, void* data, int size) const;
    Status xuSet(const Guid& unit, int selector, const void* data, int size);
    Status xuLength(const Guid& unit, int selector, int* size) const;
    // Current bytes of a control; empty when there is none.
    std::vector<uint8_t> xuValue(const Guid& unit, int selector) const;
    // The registers a register port holds (address -> byte); empty for
    // another control.
    std::map<int, uint8_t> xuRegisters(const Guid& unit, int selector) const;

private:
    VirtualXuControl* findXu(const Guid& unit, int selector, Status* missing) const;

    mutable std::mutex m_mutex;  // guards both register sets
    std::array<VirtualControl, kPropCount> m_controls;
    std::vector<VirtualXuControl> m_xu;
};

class VirtualCameraImpl;
struct VirtualSlot;  // plug state of one configured camera (internal)

// What a virtual camera device is made from when it is opened.
struct VirtualCameraContext {
    VirtualCameraConfig config;
    DeviceInfo info;
    size_t index = 0;  // position in the configuration
    std::shared_ptr<VirtualStore> store;
    std::shared_ptr<VirtualSlot> slot;
};

// A virtual camera device. Subclasses (other camera kinds) override the hooks;
// everything else stays the plain camera's. A subclass calls stop() in its
// destructor: the capture thread may be inside one of its hooks.
class VirtualCamera : public Device {
public:
    explicit VirtualCamera(const VirtualCameraContext& ctx);
    ~VirtualCamera() override;

    const DeviceInfo& info() const override;
    std::vector<Format> formats() override;
    Status setFormat(Subtype subtype, int width, int height, double fps) override;
    Status currentFormat(Format* out) override;
    Status start(FrameSink sink) override;
    void stop() override;
    bool streaming() const override;
    void setLostHandler(LostHandler handler) override;
    Status getControl(int prop, long* value, long* flags) override;
    Status setControl(int prop, long value, long flags) override;
    Status queryControl(int prop, ControlRange* out) override;
    Status xuGet(const Guid& unit, int selector, void* data, int size) override;
    Status xuSet(const Guid& unit, int selector, const void* data, int size) override;
    Status xuLength(const Guid& unit, int selector, int* size) override;

    const VirtualCameraConfig& config() const;
    VirtualStore& store();
    // Frames delivered since this camera was plugged in.
    uint64_t framesSincePlug() const;

protected:
    // Hooks. onPropertySet/onPropertyGet run on the caller's thread and may
    // answer a request themselves (return true; *result is then the answer);
    // false lets the store handle it. renderFrame and postProcessJpeg run on
    // the capture thread.
    virtual bool onPropertySet(int prop, long value, long flags, Status* result);
    virtual bool onPropertyGet(int prop, long* value, long* flags, Status* result);
    // Draws frame `sequence` (top-down B,G,R, width * 3 bytes a row), every
    // byte of it: the buffer may hold any earlier frame, or none. The
    // default draws the test pattern or the next image of the source folder.
    virtual void renderFrame(uint8_t* bgr, int width, int height, uint64_t sequence);
    // Called with every encoded MJPG frame before it is delivered.
    virtual void postProcessJpeg(std::vector<uint8_t>* jpeg, uint64_t sequence);

private:
    friend class VirtualCameraImpl;
    std::unique_ptr<VirtualCameraImpl> m_impl;
};

// Creates the device of a configured camera whose "kind" is registered here;
// the plain VirtualCamera serves kind "".
using VirtualCameraFactory =
    std::function<std::unique_ptr<VirtualCamera>(const VirtualCameraContext& ctx)>;
void registerVirtualCameraKind(const std::string& kind, VirtualCameraFactory factory);

// Whether a configured camera can be made: its kind is registered and, for
// the built-in kinds, its script parses. False with *why ("kind: ..." or
// "script <key>: ...") otherwise, so the configuration can say so before a
// caller tries to open the camera.
bool checkVirtualCameraKind(const VirtualCameraConfig& config, std::string* why);

}  // namespace vqcam
