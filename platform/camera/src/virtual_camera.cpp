/*
 * Supplies configured virtual cameras that behave like real devices. A registry keeps one shared
 * slot per configured camera; virtualEnumerate lists the plugged ones and virtualOpen builds a
 * VirtualCamera, or a registered kind's subclass, holding the slot and its control store. While
 * streaming, a StreamRunner capture thread calls VirtualSource::wait at the format's rate, and
 * make fills a BGR picture through the camera's renderFrame hook before packing it into the chosen
 * format. Unplugging clears the slot's atomic flag: a streaming device sees it in wait, an idle
 * one is told through the slot's device list. Plugging back in gives the slot a fresh store;
 * devices opened before keep the store they got.
 */
#include "vqcam/virtual_camera.h"

#include <dirent.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "backends.h"
#include "jpeg_codec.h"
#include "stream_runner.h"
#include "vqcam/fsl3d_emulator.h"
#include "vqcam/pixel_convert.h"
#include "vqfile/regular_file.h"

namespace vqcam {

// Plug state of one configured camera, shared by the registry and every
// device opened from it.
struct VirtualSlot {
    // Copy of the configured camera; setVirtualCameras adds MJPG 640x480 at 30 fps when it lists
    // no format.
    VirtualCameraConfig config;
    // Position in the registry list, also the number after "virtual:" in the device path.
    size_t index = 0;
    // Lower-cased "virtual:<index>#<id tag>"; virtualOpen accepts only an exact match.
    std::string devicePath;
    // Read without a lock by every device call; cleared only by unplug, set again by
    // setVirtualCameraPlugged.
    std::atomic<bool> plugged{true};
    // Counted up in VirtualSource::release and set to zero on plug-in; compared against
    // unplugAfterFrames.
    std::atomic<uint64_t> framesSincePlug{0};
    std::mutex storeMutex;  // guards store (replaced at every plug-in)
    std::shared_ptr<VirtualStore> store;
    // Devices open on this camera, told when it is unplugged while idle.
    std::mutex devicesMutex;
    // Added by the VirtualCameraImpl constructor and removed by its destructor, both under
    // devicesMutex, so unplug only reaches devices still alive.
    std::vector<VirtualCameraImpl*> devices;
};

namespace {

// Start of every virtual device path, compared case-insensitively by virtualOwnsPath and skipped
// by virtualOpen to reach the index.
const char kVirtualPathPrefix[] = "virtual:";
// Cap on the files kept from one source folder, per loader; files that are skipped do not count
// toward it.
constexpr size_t kMaxSourceImages = 1000;

struct Registry {
    Registry() { factories[kFsl3dKind] = createFsl3dEmulator; }  // the built-in kinds
    std::mutex mutex;  // guards slots and factories
    std::vector<std::shared_ptr<VirtualSlot>> slots;
    std::map<std::string, VirtualCameraFactory> factories;
};

Registry& registry() {
    // Built on first use; the language makes this initialisation run once even with concurrent
    // callers.
    static Registry r;
    return r;
}

// Returns a shared copy, so the slot stays alive for the caller even if setVirtualCameras replaces
// the list; null for an index past the end.
std::shared_ptr<VirtualSlot> slotAt(size_t index) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return index < r.slots.size() ? r.slots[index] : nullptr;
}

DeviceInfo infoOf(const VirtualSlot& slot) {
    DeviceInfo info;
    info.backend = kBackendVirtual;
    info.devicePath = slot.devicePath;
    info.displayName = lowerAscii(std::string(kDisplayPrefix) + slot.devicePath);
    info.friendlyName = slot.config.name;
    info.vid = slot.config.vid;
    info.pid = slot.config.pid;
    info.busInfo = "virtual";
    return info;
}

// Nearest-neighbour scaling of 3-byte pixels: destination row y reads source row y*sh/dh, e.g. sh
// 480, dh 240 maps row 10 to row 20. The 64-bit product keeps y*sh from overflowing int, and the
// quotient is always below sh.
void scaleNearest(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
        const uint8_t* srow = src + static_cast<size_t>(static_cast<int64_t>(y) * sh / dh) * sw * 3;
        uint8_t* drow = dst + static_cast<size_t>(y) * dw * 3;
        for (int x = 0; x < dw; ++x)
            memcpy(drow + x * 3, srow + static_cast<size_t>(static_cast<int64_t>(x) * sw / dw) * 3, 3);
    }
}

bool hasJpegExtension(const char* name) {
    // strrchr takes the last dot, so "a.JPG" matches and "a.jpg.bak" does not.
    const char* dot = strrchr(name, '.');
    return dot && (strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0);
}

bool hasRawExtension(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot && strcasecmp(dot, ".y8") == 0;
}

// The names of a folder's files that pass keep, sorted.
std::vector<std::string> listFiles(const std::string& folder, bool (*keep)(const char*)) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list rather than an error.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (keep(e->d_name)) names.push_back(e->d_name);
        closedir(dir);
    }
    // readdir returns names in no set order; sorting makes frame n the same file on every run.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    vqfile::ReadRegularFile(path, bytes, std::numeric_limits<size_t>::max());
    return bytes;
}

// The raw grey frames (*.y8) of a source folder, in name order; a Y8 format
// of their size delivers them byte for byte.
std::vector<std::vector<uint8_t>> loadRawFrames(const std::string& folder) {
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& n : listFiles(folder, &hasRawExtension)) {
        // The cap counts frames kept; empty files are skipped without counting.
        if (frames.size() >= kMaxSourceImages) break;
        std::vector<uint8_t> bytes = readFile(folder + "/" + n);
        if (!bytes.empty()) frames.push_back(std::move(bytes));
    }
    return frames;
}

// The JPEG files of a source folder that decode, in name order.
std::vector<std::vector<uint8_t>> loadSourceImages(const std::string& folder) {
    std::vector<std::vector<uint8_t>> images;
    for (const std::string& n : listFiles(folder, &hasJpegExtension)) {
        if (images.size() >= kMaxSourceImages) break;
        std::vector<uint8_t> bytes = readFile(folder + "/" + n);
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        // Each file is decoded here only to prove it decodes; the compressed bytes are what is
        // kept, and renderFrame decodes them again when shown.
        if (!bytes.empty() && decodeJpegBgr(bytes.data(), bytes.size(), &pixels, &w, &h) && w > 0 && h > 0)
            images.push_back(std::move(bytes));
    }
    return images;
}

}  // namespace

// ---------------------------------------------------------------- store

VirtualStore::VirtualStore(const VirtualCameraConfig& cfg) : m_controls(cfg.controls), m_xu(cfg.xu) {}

// Answers from the value and flags last accepted by set, or from the configuration; kUnsupported
// for a control the configuration marks absent.
Status VirtualStore::get(int prop, long* value, long* flags) const {
    if (prop < 0 || prop >= kPropCount || !value || !flags) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    const VirtualControl& c = m_controls[prop];
    if (!c.present) return kUnsupported;
    *value = c.value;
    *flags = c.flags;
    return kOk;
}

Status VirtualStore::set(int prop, long value, long flags) {
    if (prop < 0 || prop >= kPropCount) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    VirtualControl& c = m_controls[prop];
    if (!c.present) return kUnsupported;
    // Refusals read as kIoError, as from a device rejecting the value: auto without auto
    // capability, a value out of range, or one off the step grid (min 0, step 10, value 25 gives
    // remainder 5, refused).
    if ((flags & kFlagAuto) && !(c.range.caps & kFlagAuto)) return kIoError;
    if (value < c.range.min || value > c.range.max || (value - c.range.min) % c.range.step != 0)
        return kIoError;
    c.value = value;
    // Only auto or manual is stored, whatever other bits flags carried.
    c.flags = (flags & kFlagAuto) ? kFlagAuto : kFlagManual;
    return kOk;
}

Status VirtualStore::query(int prop, ControlRange* out) const {
    if (prop < 0 || prop >= kPropCount || !out) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_controls[prop].present) return kUnsupported;
    *out = m_controls[prop].range;
    return kOk;
}

// Overwrites the whole control, presence and range included, with no range check.
void VirtualStore::put(int prop, const VirtualControl& c) {
    if (prop < 0 || prop >= kPropCount) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controls[prop] = c;
}

VirtualControl VirtualStore::control(int prop) const {
    // An out-of-range prop yields a default-constructed control instead of failing.
    if (prop < 0 || prop >= kPropCount) return VirtualControl();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controls[prop];
}

// The control of a unit, or why there is none: kUnsupported without such a
// unit, kIoError when the unit lacks the selector. Called with m_mutex held.
VirtualXuControl* VirtualStore::findXu(const Guid& unit, int selector, Status* missing) const {
    bool unitFound = false;
    for (const VirtualXuControl& x : m_xu) {
        if (x.unit != unit) continue;
        unitFound = true;
        // The lookup is shared by const readers and by xuSet, which writes through the returned
        // pointer.
        if (x.selector == selector) return const_cast<VirtualXuControl*>(&x);
    }
    *missing = unitFound ? kIoError : kUnsupported;
    return nullptr;
}

Status VirtualStore::xuGet(const Guid& unit, int selector, void* data, int size) const {
    if (!data || size <= 0) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    Status s;
    const VirtualXuControl* x = findXu(unit, selector, &s);
    if (!x) return s;
    // The buffer must be exactly the control's length; a shorter or longer one is
    // kInvalidArgument, never a partial copy.
    if (static_cast<size_t>(size) != x->value.size()) return kInvalidArgument;
    memcpy(data, x->value.data(), x->value.size());
    return kOk;
}

Status VirtualStore::xuSet(const Guid& unit, int selector, const void* data, int size) {
    if (!data || size <= 0) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    Status s;
    VirtualXuControl* x = findXu(unit, selector, &s);
    if (!x) return s;
    if (static_cast<size_t>(size) != x->value.size()) return kInvalidArgument;
    memcpy(x->value.data(), data, x->value.size());
    // A register port reads bytes 0 and 1 as a little-endian address, byte 2 as data and byte 3 as
    // the operation. {0x34,0x12,0x7f,0} writes 0x7f to register 0x1234; any nonzero byte 3 only
    // reads. Either way byte 2 then holds the register's content, 0 if never written, for the next
    // xuGet.
    if (x->registerPort) {
        const int address = x->value[0] | (x->value[1] << 8);
        if (x->value[3] == 0) x->registers[address] = x->value[2];
        const auto it = x->registers.find(address);
        x->value[2] = it == x->registers.end() ? 0 : it->second;
    }
    return kOk;
}

Status VirtualStore::xuLength(const Guid& unit, int selector, int* size) const {
    if (!size) return kInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    Status s;
    const VirtualXuControl* x = findXu(unit, selector, &s);
    if (!x) return s;
    *size = static_cast<int>(x->value.size());
    return kOk;
}

// Current bytes without the status cases of xuGet; empty when unit or selector is absent.
std::vector<uint8_t> VirtualStore::xuValue(const Guid& unit, int selector) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const VirtualXuControl& x : m_xu)
        if (x.unit == unit && x.selector == selector) return x.value;
    return {};
}

// Copy of the register map; empty when unit or selector is absent or nothing was written.
std::map<int, uint8_t> VirtualStore::xuRegisters(const Guid& unit, int selector) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const VirtualXuControl& x : m_xu)
        if (x.unit == unit && x.selector == selector) return x.registers;
    return {};
}

// ---------------------------------------------------------------- device

class VirtualCameraImpl {
public:
    // Starts on the first configured format with only its first rate, and registers itself with
    // the slot so unplug can reach it while idle.
    VirtualCameraImpl(VirtualCamera* owner, const VirtualCameraContext& ctx)
        : m_owner(owner), m_ctx(ctx) {
        const Format& f = m_ctx.config.formats.front();
        m_format = f;
        m_format.fps = {f.fps.front()};
        if (m_ctx.slot) {
            std::lock_guard<std::mutex> lock(m_ctx.slot->devicesMutex);
            m_ctx.slot->devices.push_back(this);
        }
    }

    // Removal takes the same mutex unplug holds while walking the list.
    ~VirtualCameraImpl() {
        if (!m_ctx.slot) return;
        std::lock_guard<std::mutex> lock(m_ctx.slot->devicesMutex);
        auto& d = m_ctx.slot->devices;
        d.erase(std::remove(d.begin(), d.end(), this), d.end());
    }

    // The camera was unplugged (slot's devicesMutex held). A streaming
    // device learns it on its capture thread; an idle one is told here, so
    // an open camera reports its loss whether it streams or not.
    void onUnplugged() {
        if (!m_runner.running()) m_runner.reportLost();
    }

    // A device without a slot always counts as unplugged.
    bool plugged() const { return m_ctx.slot && m_ctx.slot->plugged.load(); }
    // Forwards to the owner's virtual hooks, so a subclass changes the pictures and JPEGs every
    // format is made from.
    void render(uint8_t* bgr, int w, int h, uint64_t seq) { m_owner->renderFrame(bgr, w, h, seq); }
    void postProcess(std::vector<uint8_t>* jpeg, uint64_t seq) { m_owner->postProcessJpeg(jpeg, seq); }

    VirtualCamera* m_owner;
    VirtualCameraContext m_ctx;
    Format m_format;  // the chosen format, one rate; changed only while stopped
    std::vector<std::vector<uint8_t>> m_images;  // source folder, loaded at start
    std::vector<std::vector<uint8_t>> m_raw;     // raw Y8 frames of the source folder
    // The source image decoded last (capture thread). Frame n shows image
    // n modulo the folder's size, so only a folder of one picture finds it
    // here again: that picture is decoded once.
    size_t m_decodedIndex = static_cast<size_t>(-1);
    std::vector<uint8_t> m_decoded;
    int m_decodedWidth = 0;
    int m_decodedHeight = 0;
    // Owns the capture thread that drives VirtualSource, and the lost state and handler.
    StreamRunner m_runner;
};

// Marks a camera unplugged and tells its idle open devices (a streaming one
// finds out on its capture thread).
void unplug(VirtualSlot* slot) {
    // exchange makes only one caller see the change from plugged to unplugged; a repeated unplug,
    // or one racing with release, returns here and tells no device twice.
    if (!slot->plugged.exchange(false)) return;
    std::lock_guard<std::mutex> lock(slot->devicesMutex);
    for (VirtualCameraImpl* device : slot->devices) device->onUnplugged();
}

namespace {

// Frames of a virtual camera, made on the capture thread at the format's rate.
class VirtualSource : public FrameSource {
public:
    // Period is 1/fps, e.g. 30 fps gives about 33.3 ms; m_next starts at now, so the first frame
    // comes without waiting.
    VirtualSource(VirtualCameraImpl* impl, const Format& format)
        : m_impl(impl), m_format(format),
          m_period(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(1.0 / format.fps.front()))),
          m_bgr(static_cast<size_t>(format.width) * format.height * 3),
          m_next(Clock::now()) {
        // MJPG hands out m_jpeg and RGB24 hands out m_bgr directly; only the converted formats
        // need a packed buffer of frameBytes.
        if (format.subtype != kSubtypeMJPG && format.subtype != kSubtypeRGB24)
            m_packed.resize(frameBytes(format.subtype, format.width, format.height));
        // The picture encoded last trades places with the next one to draw.
        if (format.subtype == kSubtypeMJPG) m_encodedBgr.resize(m_bgr.size());
    }

    Result wait(int stopFd, Frame* out) override {
        // Checked before waiting, so after an unplug not one more frame is made.
        if (!m_impl->plugged()) return kLost;
        const Clock::time_point now = Clock::now();
        // The stop request is looked at before every frame, also when frame
        // making runs behind the rate and no waiting is left.
        const auto ns = now < m_next ? std::chrono::duration_cast<std::chrono::nanoseconds>(m_next - now).count() : 0;
        // The remaining wait split into seconds and nanoseconds for ppoll; zero polls the stop
        // descriptor without blocking.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd p{stopFd, POLLIN, 0};
        // A readable stop descriptor ends the stream at once, even with a frame due.
        if (ppoll(&p, 1, &ts, nullptr) > 0) return kStop;
        if (ns > 0) return kNoFrame;  // time is up (or a signal): check again
        // Keep the rate, but do not burst to catch up after a slow sink.
        m_next += m_period;
        if (m_next < now) m_next = now + m_period;
        return make(out) ? kGotFrame : kNoFrame;
    }

    // Runs after the sink has had the frame: with unplugAfterFrames 5, the fifth release unplugs
    // and the next wait returns kLost. Raising m_sequence makes the next frame show the next
    // source image.
    void release() override {
        VirtualSlot& slot = *m_impl->m_ctx.slot;
        const uint64_t delivered = ++slot.framesSincePlug;
        const int limit = m_impl->m_ctx.config.unplugAfterFrames;
        if (limit > 0 && delivered >= static_cast<uint64_t>(limit)) unplug(&slot);
        ++m_sequence;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool make(Frame* out) {
        const int w = m_format.width, h = m_format.height;
        // The hook must write every pixel; the MJPG cache below relies on it.
        m_impl->render(m_bgr.data(), w, h, m_sequence);
        out->subtype = m_format.subtype;
        out->width = w;
        out->height = h;
        switch (m_format.subtype) {
        case kSubtypeMJPG:
            // A picture like the last one is the same JPEG: a still scene
            // costs the camera a comparison, not an encoding.
            if (m_encoded && m_bgr == m_encodedBgr) {
                // A copy, since postProcess may change m_jpeg while the cached JPEG must stay as
                // encoded.
                m_jpeg = m_encodedJpeg;
            } else {
                // Cleared first so a failed encoding leaves no cache that could match the next
                // picture.
                m_encoded = false;
                if (!encodeBgrJpeg(m_bgr.data(), w, h, m_impl->m_ctx.config.jpegQuality, &m_jpeg))
                    return false;
                // Kept without a copy: every frame draws all of m_bgr
                // afresh, and nothing after the encoding reads it.
                m_encodedBgr.swap(m_bgr);
                m_encodedJpeg = m_jpeg;
                m_encoded = true;
            }
            // Applied to every frame, cached or freshly encoded, after the cache was updated.
            m_impl->postProcess(&m_jpeg, m_sequence);
            out->data = m_jpeg.data();
            out->length = m_jpeg.size();
            return true;
        case kSubtypeRGB24:
            // The rendered buffer itself is the frame, in B,G,R order.
            out->data = m_bgr.data();
            out->length = m_bgr.size();
            return true;
        case kSubtypeYUY2: bgrToYuy2(m_bgr.data(), w, h, m_packed.data()); break;
        case kSubtypeUYVY: bgrToUyvy(m_bgr.data(), w, h, m_packed.data()); break;
        case kSubtypeY8: {
            const std::vector<std::vector<uint8_t>>& raw = m_impl->m_raw;
            const size_t size = static_cast<size_t>(w) * h;
            // A raw file is used only at exactly width*height bytes; with 3 raw files, sequence 4
            // takes file 1. Otherwise the rendered picture is turned to grey.
            if (!raw.empty() && raw[m_sequence % raw.size()].size() == size) {
                memcpy(m_packed.data(), raw[m_sequence % raw.size()].data(), size);
            } else {
                bgrToGrey(m_bgr.data(), w, h, m_packed.data());
            }
            break;
        }
        // Any other subtype makes no frame, so wait returns kNoFrame for it.
        default: return false;
        }
        out->data = m_packed.data();
        out->length = m_packed.size();
        return true;
    }

    VirtualCameraImpl* m_impl;
    Format m_format;
    Clock::duration m_period;
    std::vector<uint8_t> m_bgr, m_packed, m_jpeg;
    // The picture encoded last and its JPEG, before any post-processing.
    bool m_encoded = false;
    std::vector<uint8_t> m_encodedBgr, m_encodedJpeg;
    Clock::time_point m_next;
    uint64_t m_sequence = 0;
};

}  // namespace

VirtualCamera::VirtualCamera(const VirtualCameraContext& ctx)
    : m_impl(new VirtualCameraImpl(this, ctx)) {}

VirtualCamera::~VirtualCamera() {
    // The capture thread calls this object's hooks. A subclass stops the
    // stream in its own destructor, before its part of the object is gone;
    // this stop covers the plain camera.
    m_impl->m_runner.stop();
}

const DeviceInfo& VirtualCamera::info() const { return m_impl->m_ctx.info; }

std::vector<Format> VirtualCamera::formats() { return m_impl->m_ctx.config.formats; }

// Order of checks: a lost device reports kDeviceLost, then a running stream kBusy, then bad
// arguments.
Status VirtualCamera::setFormat(Subtype subtype, int width, int height, double fps) {
    if (!m_impl->plugged()) return kDeviceLost;
    if (m_impl->m_runner.running()) return kBusy;
    if (width <= 0 || height <= 0 || fps < 0 || !std::isfinite(fps)) return kInvalidArgument;
    for (const Format& f : m_impl->m_ctx.config.formats) {
        // kSubtypeUnknown matches any subtype; the first configured format of the right size wins.
        if ((subtype != kSubtypeUnknown && f.subtype != subtype) || f.width != width || f.height != height)
            continue;
        // fps 0 keeps the first listed rate; otherwise the nearest rate, ties to the earlier one.
        // Rates {30, 15} asked for 20: |15-20| is 5 against 10, so 15.
        double rate = f.fps.front();
        if (fps > 0)
            for (double r : f.fps)
                if (std::fabs(r - fps) < std::fabs(rate - fps)) rate = r;
        m_impl->m_format = f;
        m_impl->m_format.fps = {rate};
        return kOk;
    }
    return kUnsupported;
}

Status VirtualCamera::currentFormat(Format* out) {
    if (!out) return kInvalidArgument;
    if (!m_impl->plugged()) return kDeviceLost;
    *out = m_impl->m_format;
    return kOk;
}

Status VirtualCamera::start(FrameSink sink) {
    if (m_impl->m_runner.running()) return kBusy;
    if (!m_impl->plugged() || m_impl->m_runner.lost()) return kDeviceLost;
    const std::string& source = m_impl->m_ctx.config.source;
    // Sources other than "pattern" are loaded on the first start that finds both lists empty; a
    // folder giving neither kind fails every start with kIoError.
    if (source != "pattern" && m_impl->m_images.empty() && m_impl->m_raw.empty()) {
        m_impl->m_images = loadSourceImages(source);
        m_impl->m_raw = loadRawFrames(source);
        if (m_impl->m_images.empty() && m_impl->m_raw.empty()) return kIoError;
    }
    // The source gets its own copy of the format; setFormat is refused while streaming.
    return m_impl->m_runner.start(std::make_unique<VirtualSource>(m_impl.get(), m_impl->m_format),
                                  std::move(sink));
}

void VirtualCamera::stop() { m_impl->m_runner.stop(); }

bool VirtualCamera::streaming() const { return m_impl->m_runner.running(); }

void VirtualCamera::setLostHandler(LostHandler handler) { m_impl->m_runner.setLostHandler(std::move(handler)); }

Status VirtualCamera::getControl(int prop, long* value, long* flags) {
    if (prop < 0 || prop >= kPropCount || !value || !flags) return kInvalidArgument;
    if (!m_impl->plugged()) return kDeviceLost;
    Status s;
    // A subclass hook answering true makes its status final; otherwise the shared store answers.
    if (onPropertyGet(prop, value, flags, &s)) return s;
    return m_impl->m_ctx.store->get(prop, value, flags);
}

Status VirtualCamera::setControl(int prop, long value, long flags) {
    if (prop < 0 || prop >= kPropCount) return kInvalidArgument;
    if (!m_impl->plugged()) return kDeviceLost;
    Status s;
    if (onPropertySet(prop, value, flags, &s)) return s;
    return m_impl->m_ctx.store->set(prop, value, flags);
}

Status VirtualCamera::queryControl(int prop, ControlRange* out) {
    if (prop < 0 || prop >= kPropCount || !out) return kInvalidArgument;
    if (!m_impl->plugged()) return kDeviceLost;
    return m_impl->m_ctx.store->query(prop, out);
}

// Extension unit calls go straight to the store, with no subclass hook.
Status VirtualCamera::xuGet(const Guid& unit, int selector, void* data, int size) {
    if (!m_impl->plugged()) return kDeviceLost;
    return m_impl->m_ctx.store->xuGet(unit, selector, data, size);
}

Status VirtualCamera::xuSet(const Guid& unit, int selector, const void* data, int size) {
    if (!m_impl->plugged()) return kDeviceLost;
    return m_impl->m_ctx.store->xuSet(unit, selector, data, size);
}

Status VirtualCamera::xuLength(const Guid& unit, int selector, int* size) {
    if (!m_impl->plugged()) return kDeviceLost;
    return m_impl->m_ctx.store->xuLength(unit, selector, size);
}

const VirtualCameraConfig& VirtualCamera::config() const { return m_impl->m_ctx.config; }

VirtualStore& VirtualCamera::store() { return *m_impl->m_ctx.store; }

// Relies on a slot being present, as for every camera made by virtualOpen.
uint64_t VirtualCamera::framesSincePlug() const { return m_impl->m_ctx.slot->framesSincePlug.load(); }

// Default hooks decline, leaving every control to the store.
bool VirtualCamera::onPropertySet(int, long, long, Status*) { return false; }

bool VirtualCamera::onPropertyGet(int, long*, long*, Status*) { return false; }

void VirtualCamera::renderFrame(uint8_t* bgr, int width, int height, uint64_t sequence) {
    const std::vector<std::vector<uint8_t>>& images = m_impl->m_images;
    // No decoded images, as for "pattern" or a folder of raw files only, draws the test pattern
    // for this sequence number.
    if (images.empty()) {
        drawTestPattern(bgr, width, height, static_cast<uint32_t>(sequence));
        return;
    }
    const size_t index = static_cast<size_t>(sequence % images.size());
    std::vector<uint8_t>& pixels = m_impl->m_decoded;
    int& w = m_impl->m_decodedWidth;
    int& h = m_impl->m_decodedHeight;
    // One picture is cached; with several images, each new index is decoded afresh.
    if (m_impl->m_decodedIndex != index) {
        // Invalidated before decoding so a failed decode is never taken for a cached picture.
        m_impl->m_decodedIndex = static_cast<size_t>(-1);
        const std::vector<uint8_t>& jpeg = images[index];
        if (!decodeJpegBgr(jpeg.data(), jpeg.size(), &pixels, &w, &h) || w <= 0 || h <= 0) {
            drawTestPattern(bgr, width, height, static_cast<uint32_t>(sequence));
            return;
        }
        m_impl->m_decodedIndex = index;
    }
    // Equal size is a plain copy; any other size, e.g. 1280x720 into 640x480, goes through
    // scaleNearest.
    if (w == width && h == height)
        memcpy(bgr, pixels.data(), pixels.size());
    else
        scaleNearest(pixels.data(), w, h, bgr, width, height);
}

// Default leaves the JPEG unchanged.
void VirtualCamera::postProcessJpeg(std::vector<uint8_t>*, uint64_t) {}

// ---------------------------------------------------------------- registry

void setVirtualCameras(const std::vector<VirtualCameraConfig>& cameras) {
    // Built outside the lock and swapped in whole; slots from the old list live on in open devices
    // through their shared pointers.
    std::vector<std::shared_ptr<VirtualSlot>> slots;
    for (size_t i = 0; i < cameras.size(); ++i) {
        auto slot = std::make_shared<VirtualSlot>();
        slot->config = cameras[i];
        if (slot->config.formats.empty()) slot->config.formats.push_back(Format{kSubtypeMJPG, 640, 480, {30.0}});
        slot->index = i;
        // Index 2 gives "virtual:2#" plus the id tag, all lower-cased.
        slot->devicePath = lowerAscii(kVirtualPathPrefix + std::to_string(i) + "#" +
                                      makeIdTag(slot->config.vid, slot->config.pid));
        slot->store = std::make_shared<VirtualStore>(slot->config);
        slots.push_back(slot);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.swap(slots);
}

size_t virtualCameraCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.slots.size();
}

bool setVirtualCameraPlugged(size_t index, bool plugged) {
    std::shared_ptr<VirtualSlot> slot = slotAt(index);
    if (!slot) return false;
    // Only a camera that was unplugged gets a fresh store and zero count; plugging in a plugged
    // camera changes nothing.
    if (plugged && !slot->plugged.load()) {
        // A camera plugged in again starts from its configured settings.
        std::lock_guard<std::mutex> lock(slot->storeMutex);
        slot->store = std::make_shared<VirtualStore>(slot->config);
        slot->framesSincePlug.store(0);
    }
    // The store is replaced before the flag is set, so a device opened after it sees plugged also
    // takes the new store.
    if (plugged)
        slot->plugged.store(true);
    else
        unplug(slot.get());
    return true;
}

bool virtualCameraPlugged(size_t index) {
    std::shared_ptr<VirtualSlot> slot = slotAt(index);
    return slot && slot->plugged.load();
}

void registerVirtualCameraKind(const std::string& kind, VirtualCameraFactory factory) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.factories[kind] = std::move(factory);
}

bool checkVirtualCameraKind(const VirtualCameraConfig& config, std::string* why) {
    // An empty kind is the plain camera and always accepted.
    if (config.kind.empty()) return true;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.factories.find(config.kind) == r.factories.end()) {
            if (why) {
                std::string known;
                for (const auto& f : r.factories) known += (known.empty() ? "" : ", ") + f.first;
                *why = "kind: unknown kind \"" + config.kind + "\" (known: " + known + ")";
            }
            return false;
        }
    }
    // The registry lock is released before the script is parsed; a script that fails to parse
    // rejects the configuration.
    if (config.kind == kFsl3dKind) {
        Fsl3dScript script;
        return parseFsl3dScript(config.script, &script, why);
    }
    return true;
}

std::vector<DeviceInfo> virtualEnumerate() {
    std::vector<DeviceInfo> list;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& slot : r.slots)
        if (slot->plugged.load()) list.push_back(infoOf(*slot));
    return list;
}

bool virtualOwnsPath(const std::string& devicePath) {
    // The size minus one leaves out the terminating NUL, so exactly the prefix's characters are
    // compared.
    return strncasecmp(devicePath.c_str(), kVirtualPathPrefix, sizeof(kVirtualPathPrefix) - 1) == 0;
}

Status virtualOpen(const std::string& devicePath, std::unique_ptr<Device>* out) {
    const std::string path = lowerAscii(devicePath);
    size_t index = 0;
    // The number after the prefix picks the slot; the full path must then equal that slot's, so a
    // path with another id tag, or from a replaced registry, gives kNotFound.
    if (sscanf(path.c_str() + sizeof(kVirtualPathPrefix) - 1, "%zu", &index) != 1) return kNotFound;
    std::shared_ptr<VirtualSlot> slot = slotAt(index);
    if (!slot || slot->devicePath != path || !slot->plugged.load()) return kNotFound;
    VirtualCameraContext ctx;
    ctx.config = slot->config;
    ctx.info = infoOf(*slot);
    ctx.index = index;
    ctx.slot = slot;
    {
        // Read under storeMutex because a plug-in replaces the store.
        std::lock_guard<std::mutex> lock(slot->storeMutex);
        ctx.store = slot->store;
    }
    // Copied out so the factory runs without the registry lock held.
    VirtualCameraFactory factory;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.factories.find(ctx.config.kind);
        if (it != r.factories.end()) factory = it->second;
    }
    if (factory) {
        std::unique_ptr<VirtualCamera> cam = factory(ctx);
        if (!cam) return kIoError;
        *out = std::move(cam);
        return kOk;
    }
    // A kind with no factory is refused instead of falling back to the plain camera.
    if (!ctx.config.kind.empty()) return kUnsupported;
    *out = std::make_unique<VirtualCamera>(ctx);
    return kOk;
}

}  // namespace vqcam
