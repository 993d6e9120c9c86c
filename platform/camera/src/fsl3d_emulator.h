#pragma once
// The firmware side of the emulated 3D camera: the packet protocol of its
// command channel, its command records, and the result records it hides in
// its JPEG frames. Everything here is the camera's side of the wire, written
// from the camera's protocol, never from the library that talks to it.
//
// Command packet, one 16-bit word per write of the saturation property:
//   0x5555 0xAAAA 0xEEEE 0x5555, N + 4, 1, 0, N/2 payload words (little-endian
//   bytes of the command record), checksum = (1 + sum of payload) mod 65536.
// A packet taken shows 0x6666 in saturation and its tag in hue. A packet that
// breaks off is dropped; the synchronisation words start a new one at any
// point.
//
// Command records: uint16 tag, uint16 length of the rest, then
//   35 detection parameters (128 bytes), 33 visible ratio (float32),
//   34 infrared ratio (float32), 36 arm liveness (uint32 1, uint32 frames).
//
// Result record (little-endian): int32 result at 128 (26000 live), uint16
// face present at 170, int32 x, y, width, height at 172, uint16 tag at 1156
// (32 or 36 with a verdict), uint16 JPEG length L at 1158, the best-face
// JPEG at 1160. The bytes in between carry the camera's other outputs.

#include <cstdint>
#include <mutex>
#include <vector>

#include "vqcam/fsl3d_emulator.h"

namespace vqcam {
namespace fsl3d {

constexpr uint16_t kAck = 0x6666;
constexpr int32_t kLive = 26000;
constexpr size_t kRecordHeader = 1160;
constexpr size_t kMaxRecord = 65536;   // what the camera sends at most per frame
constexpr size_t kMaxSegment = 65533;  // payload of one APPn segment

// What the firmware took so far (tests look at it).
struct Received {
    int packets = 0;     // acknowledged
    int badPackets = 0;  // dropped: checksum, version or length wrong
    std::vector<uint16_t> tags;  // of the acknowledged packets, in order
    bool haveParams = false;
    std::vector<uint8_t> params;  // the 128-byte body of the last tag-35 record
    float rgbRatio = 0.0f;
    float irRatio = 0.0f;
    int arms = 0;
    uint32_t armFrames = 0;
    int verdicts = 0;  // records sent with a verdict
};

class Fsl3dFirmware {
public:
    explicit Fsl3dFirmware(const Fsl3dScript& script);

    // One word written to the saturation property.
    void writeWord(uint16_t word);
    // What the saturation and hue properties show now.
    uint16_t saturation() const;
    uint16_t hue() const;

    // Puts the next frame's result data into its JPEG (width x height):
    // the result record in APPn segments, or for the malformed script the
    // frame's broken variant.
    void applyToFrame(std::vector<uint8_t>* jpeg, int width, int height);

    Received received() const;
    const Fsl3dScript& script() const { return m_script; }

private:
    enum class State { kHunt, kLength, kVersion0, kVersion1, kPayload, kChecksum };
    void takePacketLocked();
    void dropPacketLocked();
    void runCommandLocked(const std::vector<uint8_t>& record);

    const Fsl3dScript m_script;
    mutable std::mutex m_mutex;
    // Protocol.
    uint16_t m_window[4] = {};  // the last four words, for the synchronisation
    State m_state = State::kHunt;
    size_t m_payloadWords = 0;
    std::vector<uint16_t> m_payload;
    uint16_t m_sum = 0;
    uint16_t m_saturation = 0;
    uint16_t m_hue = 0;
    // Liveness.
    bool m_armed = false;
    int m_framesSinceArm = 0;
    uint64_t m_frames = 0;
    Received m_received;
};

// The result record: the verdict fields (result and tag 0 when none) and the
// best-face JPEG. Unlisted bytes are filled with a pattern.
std::vector<uint8_t> buildResultRecord(bool facePresent, int x, int y, int width, int height,
                                       uint16_t tag, int32_t result,
                                       const std::vector<uint8_t>& bestJpeg);
// The record split into consecutive APPn segments right after the SOI marker.
bool embedRecord(std::vector<uint8_t>* jpeg, const std::vector<uint8_t>& record, int appMarker);

}  // namespace fsl3d
}  // namespace vqcam
