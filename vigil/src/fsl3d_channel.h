#pragma once
// The command channel of the 3D camera. The camera takes its detection
// parameters and the command that starts a liveness run as packets of 16-bit
// words written one at a time into its saturation property:
//
//   0x5555 0xAAAA 0xEEEE 0x5555   synchronisation
//   N + 4                         N = payload bytes (even)
//   1, 0                          version words
//   payload                       N / 2 little-endian words
//   checksum                      (1 + sum of the payload words) mod 65536
//
// The camera acknowledges a packet by showing 0x6666 in the saturation
// property and then the packet's tag (its first payload word) in the hue
// property. Each payload is a command record: a uint16 tag, a uint16 length
// of the rest, then the body.
//
// The words of two packets must never interleave: every operation of a
// channel holds the channel's lock from the first word to the acknowledgement,
// so the caller's thread and the detecting thread may both send.

#include <cstdint>
#include <memory>
#include <mutex>

#include "aperture/aperture.h"

namespace vigil {
namespace fsl3d {

constexpr long kSyncWords[4] = {0x5555, 0xAAAA, 0xEEEE, 0x5555};
constexpr long kAckWord = 0x6666;
constexpr long kWriteFlags = APERTURE_PROP_FLAG_MANUAL;

// Command tags.
enum : uint16_t {
    kTagRgbRatio = 33,
    kTagIrRatio = 34,
    kTagDetectParam = 35,
    kTagArmLiveness = 36,
};
constexpr int kDetectParamRecordBytes = 132;

// The detection parameters the camera's firmware interprets; the library
// only carries them from "config.ini" to the camera.
struct DetectParam {
    uint16_t version = 0;
    uint16_t is_ir_live = 0;
    uint16_t is_str_live = 0;
    uint16_t is_rgb_live = 0;
    uint16_t is_multi_person = 0;
    uint16_t is_encryption = 0;
    uint16_t live_result_flag = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t hight = 0;
    uint16_t min_face_size = 0;
    uint16_t max_face_size = 0;
    uint16_t max_face_num_person = 0;
    float confidence = 0.0f;
    float clarity = 0.0f;
    float brightness = 0.0f;
    float skin = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float eyeopen = 0.0f;
    float facerect_ratio = 0.0f;
    float rgb_ratio = 0.0f;
    float ir_ratio = 0.0f;
};

// The two properties the channel uses. Results are the capture library's
// codes (0 success).
class PropertyPort {
public:
    virtual ~PropertyPort() = default;
    virtual int Set(int prop, long value, long flags) = 0;
    virtual int Get(int prop, long* value, long* flags) = 0;
};

// The properties of an opened camera of the capture library.
class AperturePropertyPort : public PropertyPort {
public:
    explicit AperturePropertyPort(ApertureCamHandle cam) : m_cam(cam) {}
    int Set(int prop, long value, long flags) override;
    int Get(int prop, long* value, long* flags) override;

private:
    ApertureCamHandle m_cam;
};

// How long the channel waits, and how often the parameters are offered
// before an open gives up.
struct ChannelTiming {
    int ackTimeoutMs = 10000;  // per acknowledgement stage
    int pollMs = 10;           // between two reads of a property
    int paramAttempts = 11;    // transfers of the detection parameters at an open
    int paramRetryPauseMs = 100;
};

// The timing new channels start with (test programs shorten it).
ChannelTiming DefaultChannelTiming();
void SetDefaultChannelTiming(const ChannelTiming& timing);

// Results: 0; -4 (odd length, missing record); -7 (no camera attached);
// -23 (a write failed, or the camera did not acknowledge in time).
class CommandChannel {
public:
    explicit CommandChannel(const ChannelTiming& timing = DefaultChannelTiming());
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // The camera the packets go to; null detaches. Waits for a packet in
    // flight to end.
    void Attach(std::unique_ptr<PropertyPort> port);
    const ChannelTiming& Timing() const { return m_timing; }

    // One packet with the payload's lengthBytes bytes, acknowledged with tag.
    int sendConfigParam(const uint16_t* payload, uint16_t lengthBytes, uint16_t tag);
    // A 132-byte detection-parameter record.
    int SetDetectParam(const uint16_t* record, int tag);
    // A record of length bytes, sent as a whole number of words.
    int SendDetectComm(const uint16_t* record, int length, int tag);
    // The detection parameters, then the visible and the infrared ratio.
    int SetLiveDetectParam(const DetectParam& param);
    int PostLiveRatioParam(float ratio, int tag);
    // Arms one liveness run over frames frames (odd; an even count is
    // lowered by one).
    int set_frames_live_detect(unsigned long frames);

private:
    int SendLocked(const uint16_t* payload, uint16_t lengthBytes, uint16_t tag);
    // Reads prop until it shows wanted; false after the acknowledgement timeout.
    bool WaitForValue(int prop, long wanted);

    const ChannelTiming m_timing;
    std::mutex m_lock;  // one packet at a time; guards m_port
    std::unique_ptr<PropertyPort> m_port;
};

// The 132-byte tag-35 record of param, as little-endian words.
void BuildDetectParamRecord(const DetectParam& param, uint16_t words[kDetectParamRecordBytes / 2]);

}  // namespace fsl3d
}  // namespace vigil
