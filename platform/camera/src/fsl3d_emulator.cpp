/*
 * Emulates a camera whose firmware takes commands one 16-bit word at a time through the saturation
 * control and reports results inside each MJPEG frame. onPropertySet feeds each word to
 * Fsl3dFirmware::writeWord, whose state machine frames packets and passes complete ones to
 * runCommandLocked, recording them in m_received and arming a run. The capture thread calls
 * postProcessJpeg for every frame, and applyToFrame builds a result record that embedRecord splits
 * into APPn segments right after the start-of-image marker. A parsed Fsl3dScript fixes the
 * outcome, and the firmware mutex guards state shared between the control path and the capture
 * thread.
 */
#include "fsl3d_emulator.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "jpeg_codec.h"

namespace vqcam {

const char kFsl3dKind[] = "fsl3d";

namespace {

// writeWord compares these, in order, against the last four words received; a match starts a new
// packet from any state.
const uint16_t kSync[4] = {0x5555, 0xAAAA, 0xEEEE, 0x5555};
constexpr size_t kMaxPayloadBytes = 4096;  // the camera's commands are far smaller
constexpr int kBestFaceMaxWidth = 160;
constexpr int kBestFaceQuality = 85;
constexpr size_t kCutRecordBytes = 600;

// Removes spaces, tabs, carriage returns and newlines from both ends; text made only of those
// becomes empty.
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Base 0 lets strtol read hex and octal as well, so "0x10", "020" and "16" all give 16. Trailing
// junk, overflow or a value outside lo to hi returns false and leaves out untouched.
bool parseLong(const std::string& text, long lo, long hi, long* out) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = strtol(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Little-endian: 0x1234 stored at 10 puts 0x34 at 10 and 0x12 at 11. The vector must already reach
// at + 1.
void putU16(std::vector<uint8_t>& r, size_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}

void putI32(std::vector<uint8_t>& r, size_t at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(u >> (8 * i));
}

uint16_t getU16(const std::vector<uint8_t>& r, size_t at) {
    return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}

// Little-endian reader, matching putI32. r must reach at + 3.
uint32_t getU32(const std::vector<uint8_t>& r, size_t at) {
    return static_cast<uint32_t>(r[at]) | (static_cast<uint32_t>(r[at + 1]) << 8) |
           (static_cast<uint32_t>(r[at + 2]) << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
}

float getF32(const std::vector<uint8_t>& r, size_t at) {
    const uint32_t bits = getU32(r, at);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}

// The big-endian length field counts its own two bytes, so a 100-byte payload gets 0x00 0x66.
// appMarker n yields marker 0xE0 + n, which is APPn.
std::vector<uint8_t> segment(int appMarker, const uint8_t* payload, size_t length) {
    const size_t total = length + 2;
    std::vector<uint8_t> s = {0xFF, static_cast<uint8_t>(0xE0 + appMarker),
                              static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total & 0xFF)};
    s.insert(s.end(), payload, payload + length);
    return s;
}

// Position of the first byte of entropy-coded data (after the SOS header);
// 0 when the frame has no start of scan.
size_t scanDataAt(const std::vector<uint8_t>& jpeg) {
    // Starts after the two start-of-image bytes and hops from marker to marker by their length
    // fields. For example, APP0 at 2 with length 16 leads to the next marker at 20; SOS at 20 with
    // length 12 returns 34. Any byte that is not 0xFF where a marker should start ends the walk
    // with 0.
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return 0;
        const uint8_t marker = jpeg[i + 1];
        const size_t len = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (marker == 0xDA) return i + 2 + len <= jpeg.size() ? i + 2 + len : 0;
        i += 2 + len;
    }
    return 0;
}

// The face of the frame, cropped, made small and encoded.
std::vector<uint8_t> bestFaceJpeg(const std::vector<uint8_t>& frame, int x, int y, int w, int h) {
    std::vector<uint8_t> bgr;
    int fw = 0, fh = 0;
    if (!decodeJpegBgr(frame.data(), frame.size(), &bgr, &fw, &fh) || fw <= 0 || fh <= 0) return {};
    // The rectangle is clamped into the decoded frame, so a script rectangle partly or wholly
    // outside it still crops at least one pixel.
    const int left = std::clamp(x, 0, fw - 1), top = std::clamp(y, 0, fh - 1);
    const int cw = std::clamp(w, 1, fw - left), ch = std::clamp(h, 1, fh - top);
    // Subsampling keeps the crop at most kBestFaceMaxWidth wide: a 400-pixel crop gives step (400
    // + 159) / 160 = 3 and an output 133 pixels wide.
    const int step = (cw + kBestFaceMaxWidth - 1) / kBestFaceMaxWidth;  // keep it small
    const int ow = cw / step > 0 ? cw / step : 1, oh = ch / step > 0 ? ch / step : 1;
    std::vector<uint8_t> crop(static_cast<size_t>(ow) * oh * 3);
    for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c)
            memcpy(&crop[(static_cast<size_t>(r) * ow + c) * 3],
                   &bgr[(static_cast<size_t>(top + r * step) * fw + left + c * step) * 3], 3);
    std::vector<uint8_t> out;
    // Quality 40 is tried only when the first encoding fails or is too big for the space a record
    // leaves after its header; if both fail, no face image is sent.
    for (int quality : {kBestFaceQuality, 40}) {
        if (encodeBgrJpeg(crop.data(), ow, oh, quality, &out) &&
            out.size() <= fsl3d::kMaxRecord - fsl3d::kRecordHeader)
            return out;
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- script

bool parseFsl3dScript(const std::string& text, Fsl3dScript* out, std::string* error) {
    // Filled into a local copy so that out changes only when every entry parses.
    Fsl3dScript s;
    std::istringstream in(text);
    std::string entry;
    // Reports the offending key, or the whole entry when it has no '=', and makes the parse return
    // false.
    auto fail = [&](const std::string& key, const std::string& why) {
        if (error) *error = "script " + key + ": " + why;
        return false;
    };
    // Entries are separated by ';' and may be empty. A later key overrides an earlier one, and
    // keys that never appear keep the defaults of Fsl3dScript.
    while (std::getline(in, entry, ';')) {
        entry = trim(entry);
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) return fail(entry, "expected key=value");
        const std::string key = trim(entry.substr(0, eq));
        const std::string value = trim(entry.substr(eq + 1));
        long v = 0;
        if (key == "result") {
            if (value == "live") s.result = Fsl3dScript::kLive;
            else if (value == "notlive") s.result = Fsl3dScript::kNotLive;
            else if (value == "timeout") s.result = Fsl3dScript::kTimeout;
            else if (value == "noface") s.result = Fsl3dScript::kNoFace;
            else if (value == "malformed") s.result = Fsl3dScript::kMalformed;
            else return fail(key, "expected live, notlive, timeout, noface or malformed");
        } else if (key == "liveAfterFrames") {
            if (!parseLong(value, 1, 1000000, &v)) return fail(key, "expected a frame count");
            s.liveAfterFrames = static_cast<int>(v);
        } else if (key == "failCode") {
            if (!parseLong(value, INT32_MIN, INT32_MAX, &v)) return fail(key, "expected a number");
            s.failCode = static_cast<int32_t>(v);
        } else if (key == "resultTag") {
            if (!parseLong(value, 0, 0xFFFF, &v)) return fail(key, "expected 0 to 65535");
            s.resultTag = static_cast<uint16_t>(v);
        } else if (key == "faceRect") {
            std::istringstream parts(value);
            std::string p;
            long r[4];
            int n = 0;
            while (std::getline(parts, p, ',')) {
                // A fifth part, or any part that is not a number from 0 to 100000, fails
                // immediately; zero width or height is rejected below.
                if (n == 4 || !parseLong(p, 0, 100000, &r[n])) return fail(key, "expected x,y,width,height");
                ++n;
            }
            if (n != 4 || r[2] == 0 || r[3] == 0) return fail(key, "expected x,y,width,height");
            s.faceRectSet = true;
            s.faceX = static_cast<int>(r[0]);
            s.faceY = static_cast<int>(r[1]);
            s.faceWidth = static_cast<int>(r[2]);
            s.faceHeight = static_cast<int>(r[3]);
        } else if (key == "ack") {
            if (value == "yes") s.acknowledge = true;
            else if (value == "no") s.acknowledge = false;
            else return fail(key, "expected yes or no");
        } else if (key == "appMarker") {
            if (!parseLong(value, 2, 15, &v)) return fail(key, "expected 2 to 15");
            s.appMarker = static_cast<int>(v);
        } else {
            return fail(key, "unknown key");
        }
    }
    *out = s;
    return true;
}

namespace fsl3d {

// ---------------------------------------------------------------- records

std::vector<uint8_t> buildResultRecord(bool facePresent, int x, int y, int width, int height,
                                       uint16_t tag, int32_t result,
                                       const std::vector<uint8_t>& bestJpeg) {
    // The header is fully written first, so later fields sit at fixed offsets and any bytes not
    // set below keep the filler pattern.
    std::vector<uint8_t> r(kRecordHeader);
    // The camera's other outputs: anything but zeros, so no reader relies on them.
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + 0x5A);
    // The multi-byte fields are little-endian. Without a face, the flag and rectangle are zero,
    // while result and tag are written as given.
    putI32(r, 128, result);
    putU16(r, 170, facePresent ? 1 : 0);
    putI32(r, 172, facePresent ? x : 0);
    putI32(r, 176, facePresent ? y : 0);
    putI32(r, 180, facePresent ? width : 0);
    putI32(r, 184, facePresent ? height : 0);
    putU16(r, 1156, tag);
    // An image that is too large is cut to the space left after the header rather than refused,
    // and its stored length matches what is appended.
    const size_t jpegLength = std::min(bestJpeg.size(), kMaxRecord - kRecordHeader);
    putU16(r, 1158, static_cast<uint16_t>(jpegLength));
    r.insert(r.end(), bestJpeg.begin(), bestJpeg.begin() + static_cast<long>(jpegLength));
    return r;
}

bool embedRecord(std::vector<uint8_t>* jpeg, const std::vector<uint8_t>& record, int appMarker) {
    // Only data that starts with the start-of-image marker is changed; otherwise false is returned
    // and the frame is left as it was.
    if (!jpeg || jpeg->size() < 2 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8) return false;
    std::vector<uint8_t> segments;
    // Each segment holds at most kMaxSegment bytes of record, so a long record spans consecutive
    // segments that a reader must join in order. An empty record adds nothing yet still returns
    // true.
    for (size_t at = 0; at < record.size(); at += kMaxSegment) {
        const size_t n = std::min(kMaxSegment, record.size() - at);
        const std::vector<uint8_t> s = segment(appMarker, record.data() + at, n);
        segments.insert(segments.end(), s.begin(), s.end());
    }
    // Placed right after the start-of-image marker, so the record comes before every other marker
    // of the frame.
    jpeg->insert(jpeg->begin() + 2, segments.begin(), segments.end());
    return true;
}

// ---------------------------------------------------------------- firmware

Fsl3dFirmware::Fsl3dFirmware(const Fsl3dScript& script) : m_script(script) {}

void Fsl3dFirmware::writeWord(uint16_t word) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every word is echoed through saturation until an acknowledged packet replaces it with kAck.
    m_saturation = word;
    // Slides the four-word window left by one, so it always holds the four most recent words for
    // the sync check.
    memmove(m_window, m_window + 1, sizeof(m_window) - sizeof(m_window[0]));
    m_window[3] = word;
    // Sync is checked before the state machine, so sync words inside a payload restart framing. A
    // restart counts as a bad packet unless the machine was hunting or waiting for a length.
    if (memcmp(m_window, kSync, sizeof(kSync)) == 0) {
        // A new packet, whatever was going on.
        if (m_state != State::kHunt && m_state != State::kLength) ++m_received.badPackets;
        m_state = State::kLength;
        m_hue = 0;
        return;
    }
    switch (m_state) {
    case State::kHunt:
        break;
    case State::kLength:
        // The length must be at least 4, even, and leave no more than kMaxPayloadBytes; for
        // example 12 gives (12 - 4) / 2 = 4 payload words.
        if (word < 4 || (word - 4) % 2 != 0 || static_cast<size_t>(word - 4) > kMaxPayloadBytes) {
            dropPacketLocked();
            break;
        }
        m_payloadWords = (word - 4) / 2u;
        m_payload.clear();
        m_state = State::kVersion0;
        break;
    case State::kVersion0:
        if (word == 1) m_state = State::kVersion1;
        else dropPacketLocked();
        break;
    case State::kVersion1:
        if (word != 0) {
            dropPacketLocked();
            break;
        }
        // The checksum starts at 1, the sum of the two version words 1 and 0 just accepted, and
        // then adds each payload word with 16-bit wraparound.
        m_sum = 1;
        // With no payload the checksum comes next, and takePacketLocked then ignores the empty
        // packet.
        m_state = m_payloadWords > 0 ? State::kPayload : State::kChecksum;
        break;
    case State::kPayload:
        m_payload.push_back(word);
        m_sum = static_cast<uint16_t>(m_sum + word);
        if (m_payload.size() == m_payloadWords) m_state = State::kChecksum;
        break;
    case State::kChecksum:
        if (word == m_sum) takePacketLocked();
        else dropPacketLocked();
        break;
    }
}

// Called with m_mutex held; the next packet needs a new sync sequence.
void Fsl3dFirmware::dropPacketLocked() {
    ++m_received.badPackets;
    m_state = State::kHunt;
}

void Fsl3dFirmware::takePacketLocked() {
    m_state = State::kHunt;
    // A packet that is not acknowledged, or has no payload, is dropped silently: it counts neither
    // as received nor as bad.
    if (!m_script.acknowledge || m_payload.empty()) return;
    std::vector<uint8_t> record;
    // Words are unpacked low byte first, so the command record has the same little-endian layout
    // that getU16 and getU32 read.
    for (uint16_t w : m_payload) {
        record.push_back(static_cast<uint8_t>(w));
        record.push_back(static_cast<uint8_t>(w >> 8));
    }
    ++m_received.packets;
    m_received.tags.push_back(m_payload[0]);
    m_saturation = kAck;
    // Hue shows the tag of the last acknowledged packet until the next sync resets it to 0.
    m_hue = m_payload[0];
    runCommandLocked(record);
}

void Fsl3dFirmware::runCommandLocked(const std::vector<uint8_t>& record) {
    if (record.size() < 4) return;
    const uint16_t tag = getU16(record, 0);
    const size_t length = getU16(record, 2);
    // The declared length must fit inside the payload, or the command is ignored.
    if (length + 4 > record.size()) return;
    switch (tag) {
    // Tag 35 copies its 128 bytes of parameters; tags 33 and 34 store one float each; tag 36 arms
    // a run, but only when its first value is 1. Any other tag, or a wrong length, changes nothing
    // beyond the packet counts.
    case 35:
        if (length != 128) return;
        m_received.params.assign(record.begin() + 4, record.begin() + 132);
        m_received.haveParams = true;
        break;
    case 33:
    case 34:
        if (length != 4) return;
        (tag == 33 ? m_received.rgbRatio : m_received.irRatio) = getF32(record, 4);
        break;
    case 36:
        if (length != 8 || getU32(record, 4) != 1) return;
        ++m_received.arms;
        m_received.armFrames = getU32(record, 8);
        m_armed = true;
        // Re-arming restarts the frame count, so the verdict comes liveAfterFrames frames after
        // the latest arming.
        m_framesSinceArm = 0;
        break;
    default:
        break;
    }
}

uint16_t Fsl3dFirmware::saturation() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saturation;
}

uint16_t Fsl3dFirmware::hue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hue;
}

// Returns a copy taken under the lock, so callers see consistent counters while the capture thread
// keeps running.
Received Fsl3dFirmware::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void Fsl3dFirmware::applyToFrame(std::vector<uint8_t>* jpeg, int width, int height) {
    // Without a script rectangle the face is the centred half-size box: 640 by 480 gives x 160, y
    // 120, w 320, h 240.
    int x = width / 4, y = height / 4, w = width / 2, h = height / 2;
    if (m_script.faceRectSet) {
        x = m_script.faceX;
        y = m_script.faceY;
        w = m_script.faceWidth;
        h = m_script.faceHeight;
    }
    const int app = m_script.appMarker;
    uint64_t frame = 0;
    bool verdict = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frame = m_frames++;
        // Only live and notlive scripts ever give a verdict, so a timeout script keeps sending a
        // face with result 0 and tag 0 however often it is armed.
        if (m_armed && (m_script.result == Fsl3dScript::kLive || m_script.result == Fsl3dScript::kNotLive) &&
            ++m_framesSinceArm >= m_script.liveAfterFrames) {
            // One run, one verdict: the next run needs the next arming.
            m_armed = false;
            verdict = true;
            ++m_received.verdicts;
        }
    }
    switch (m_script.result) {
    // No face in any frame, armed or not.
    case Fsl3dScript::kNoFace:
        embedRecord(jpeg, buildResultRecord(false, 0, 0, 0, 0, 0, 0, {}), app);
        return;
    case Fsl3dScript::kMalformed:
        break;
    default: {
        std::vector<uint8_t> face;
        int32_t result = 0;
        if (verdict) {
            const bool live = m_script.result == Fsl3dScript::kLive;
            // A live verdict carries kLive and a face image; notlive carries the script's failCode
            // and no image.
            result = live ? kLive : m_script.failCode;
            if (live) face = bestFaceJpeg(*jpeg, x, y, w, h);
        }
        embedRecord(jpeg, buildResultRecord(true, x, y, w, h, verdict ? m_script.resultTag : 0,
                                            result, face),
                    app);
        return;
    }
    }
    // Broken application data, a different fault each frame.
    const std::vector<uint8_t> live = buildResultRecord(true, x, y, w, h, m_script.resultTag, kLive, {});
    // The frame counter cycles the five faults, so five consecutive frames cover each of them
    // once.
    switch (frame % 5) {
    case 0: {  // the record cut short: a face, but no verdict field
        std::vector<uint8_t> cut(live.begin(), live.begin() + kCutRecordBytes);
        embedRecord(jpeg, cut, app);
        break;
    }
    case 1: {  // a segment length below its own field
        // Length 1 is smaller than the two bytes of the length field itself.
        const uint8_t bad[4] = {0xFF, static_cast<uint8_t>(0xE0 + app), 0x00, 0x01};
        jpeg->insert(jpeg->begin() + 2, bad, bad + 4);
        break;
    }
    case 2:  // the frame ends inside the record's segment
        embedRecord(jpeg, live, app);
        // The frame keeps the start-of-image marker, one segment header and about half of the
        // record's bytes.
        jpeg->resize(2 + 4 + live.size() / 2);
        break;
    case 3: {  // a "live" record after the start of scan, in the coded data
        const size_t at = scanDataAt(*jpeg);
        // When the frame has no start of scan this fault adds nothing, and the frame goes out
        // unchanged.
        if (at == 0) break;
        const std::vector<uint8_t> s = segment(app, live.data(), live.size());
        jpeg->insert(jpeg->begin() + static_cast<long>(at), s.begin(), s.end());
        break;
    }
    default: {  // more application data than a record may hold
        std::vector<uint8_t> big(live);
        // The record is padded to two full segments, which goes past what a record may hold.
        big.resize(kMaxSegment * 2, 0x33);
        embedRecord(jpeg, big, app);
        break;
    }
    }
}

}  // namespace fsl3d

// ---------------------------------------------------------------- device

Fsl3dEmulator::Fsl3dEmulator(const VirtualCameraContext& ctx, const Fsl3dScript& script)
    : VirtualCamera(ctx), m_firmware(new fsl3d::Fsl3dFirmware(script)) {}

// The destructor body runs before members are destroyed, so stopping here keeps m_firmware alive
// until the capture thread has finished.
Fsl3dEmulator::~Fsl3dEmulator() {
    // The capture thread runs postProcessJpeg until the stream stops.
    stop();
}

fsl3d::Fsl3dFirmware& Fsl3dEmulator::firmware() { return *m_firmware; }

// Returns true when the property was handled, with result set; any property other than saturation
// returns false.
bool Fsl3dEmulator::onPropertySet(int prop, long value, long, Status* result) {
    if (prop != kPropSaturation) return false;
    // The channel's words go to the firmware, not to the picture: the whole
    // 16-bit range is taken, whatever the control's range.
    if (value < 0 || value > 0xFFFF) {
        *result = kIoError;
        return true;
    }
    // The word is written before the readback below, so both controls show the firmware's state
    // after this word.
    m_firmware->writeWord(static_cast<uint16_t>(value));
    // What the firmware shows is read back through the ordinary controls.
    for (int p : {static_cast<int>(kPropSaturation), static_cast<int>(kPropHue)}) {
        VirtualControl c = store().control(p);
        c.present = true;
        c.value = p == kPropSaturation ? m_firmware->saturation() : m_firmware->hue();
        store().put(p, c);
    }
    *result = kOk;
    return true;
}

void Fsl3dEmulator::postProcessJpeg(std::vector<uint8_t>* jpeg, uint64_t) {
    Format f;
    // Without a current format the frame passes through with no record.
    if (currentFormat(&f) != kOk) return;
    m_firmware->applyToFrame(jpeg, f.width, f.height);
}

std::unique_ptr<VirtualCamera> createFsl3dEmulator(const VirtualCameraContext& ctx) {
    Fsl3dScript script;
    // A script that does not parse produces no camera; the parse error text is discarded.
    if (!parseFsl3dScript(ctx.config.script, &script, nullptr)) return nullptr;
    return std::make_unique<Fsl3dEmulator>(ctx, script);
}

}  // namespace vqcam
