/*
 * Builds the 3D camera's command records and sends each as one packet of 16-bit words written to
 * the saturation property, then polls the saturation and hue properties for the acknowledgement.
 * RecordBytes lays out a record's little-endian fields and turns them into words. Every send goes
 * through sendConfigParam, which holds the channel's lock for the whole packet and both waits. The
 * process-wide default timing sits under its own lock and is copied into each channel when it is
 * built, so changing it later affects only channels made afterwards.
 */
#include "fsl3d_channel.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "vigil/vigil.h"
#include "vigil_log.h"

namespace vigil {
namespace fsl3d {
namespace {

// Guards g_defaultTiming; readers get a copy, never a reference.
std::mutex g_timingLock;
ChannelTiming g_defaultTiming;

// A record under construction: little-endian fields at byte offsets, read
// out as the words the channel writes.
class RecordBytes {
public:
    // The buffer is always 132 bytes whatever size is given; size only sets how many words Words
    // emits. Callers pass at most 132 and keep their offsets inside it. Zeroing makes every byte
    // no setter touches go to the camera as 0.
    explicit RecordBytes(size_t size) : m_size(size) { std::memset(m_bytes, 0, sizeof(m_bytes)); }
    void U16(size_t at, uint16_t v) {
        m_bytes[at] = static_cast<uint8_t>(v);
        m_bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
    void U32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // memcpy takes the float's bit pattern without breaking aliasing rules; 1.0f goes out as bytes
    // 00 00 80 3F.
    void F32(size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        U32(at, bits);
    }
    // Byte 2i is the low half and byte 2i+1 the high half; bytes 23 00 become word 35. An odd size
    // drops its last byte.
    void Words(uint16_t* out) const {
        for (size_t i = 0; i < m_size / 2; ++i) {
            out[i] = static_cast<uint16_t>(m_bytes[2 * i] | (m_bytes[2 * i + 1] << 8));
        }
    }

private:
    size_t m_size;
    uint8_t m_bytes[kDetectParamRecordBytes];
};

// A zero or negative pause returns at once, so pollMs 0 makes WaitForValue read without pausing.
void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int AperturePropertyPort::Set(int prop, long value, long flags) {
    return Aperture_PropSet(m_cam, prop, value, flags);
}

int AperturePropertyPort::Get(int prop, long* value, long* flags) {
    return Aperture_PropGet(m_cam, prop, value, flags);
}

ChannelTiming DefaultChannelTiming() {
    std::lock_guard<std::mutex> lock(g_timingLock);
    return g_defaultTiming;
}

void SetDefaultChannelTiming(const ChannelTiming& timing) {
    std::lock_guard<std::mutex> lock(g_timingLock);
    g_defaultTiming = timing;
}

// Header: tag 35 and a length of 128 (132 minus the 4 header bytes). Body offsets count from byte
// 4, so version lands at byte 4 and confidence at byte 44. Bytes no field covers, such as body
// bytes 14 to 17 and 100 to 127, stay zero. rgb_ratio and ir_ratio are not in this record; they go
// as their own tag-33 and tag-34 records.
void BuildDetectParamRecord(const DetectParam& p, uint16_t words[kDetectParamRecordBytes / 2]) {
    RecordBytes r(kDetectParamRecordBytes);
    r.U16(0, kTagDetectParam);
    r.U16(2, kDetectParamRecordBytes - 4);
    const size_t body = 4;
    r.U16(body + 0, p.version);
    r.U16(body + 2, p.is_ir_live);
    r.U16(body + 4, p.is_str_live);
    r.U16(body + 6, p.is_rgb_live);
    r.U16(body + 8, p.is_multi_person);
    r.U16(body + 10, p.is_encryption);
    r.U16(body + 12, p.live_result_flag);
    r.U16(body + 18, p.x);
    r.U16(body + 20, p.y);
    r.U16(body + 22, p.width);
    r.U16(body + 24, p.hight);
    r.U16(body + 26, p.min_face_size);
    r.U16(body + 28, p.max_face_size);
    r.U16(body + 30, p.max_face_num_person);
    r.F32(body + 40, p.confidence);
    r.F32(body + 44, p.clarity);
    r.F32(body + 48, p.brightness);
    r.F32(body + 52, p.skin);
    r.F32(body + 56, p.yaw);
    r.F32(body + 60, p.pitch);
    r.F32(body + 64, p.roll);
    r.F32(body + 68, p.eyeopen);
    r.F32(body + 96, p.facerect_ratio);
    r.Words(words);
}

CommandChannel::CommandChannel(const ChannelTiming& timing) : m_timing(timing) {}

void CommandChannel::Attach(std::unique_ptr<PropertyPort> port) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_port = std::move(port);
}

// A failed read is logged and treated as a mismatch, not as the end. Only the timeout returns
// false. Time is checked after each read, so even a zero timeout reads once.
bool CommandChannel::WaitForValue(int prop, long wanted) {
    // A steady clock: the wait is about wall time, whatever the process does.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        long value = 0;
        long flags = 0;
        const int rc = m_port->Get(prop, &value, &flags);
        if (rc != APERTURE_OK) {
            if (prop == PROP_HUE) {
                VLOG_ERR("Aperture_PropGet for PROP_HUE error, ret = %d\n", rc);
            } else {
                VLOG_ERR("Aperture_PropGet for PROP_SATURATION error, ret = %d\n", rc);
            }
        } else if (value == wanted) {
            return true;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        if (waited > m_timing.ackTimeoutMs) {
            if (prop == PROP_HUE) {
                VLOG_ERR("Aperture_PropGet for PROP_HUE  time_diff > %d\n", m_timing.ackTimeoutMs);
            } else {
                VLOG_ERR("Aperture_PropGet for PROP_SATURATION time_diff > %d\n",
                         m_timing.ackTimeoutMs);
            }
            return false;
        }
        SleepMs(m_timing.pollMs);
    }
}

// The caller must hold m_lock. Every check runs before the first write, so a rejected packet puts
// no word on the camera. A write that fails partway returns with the packet unfinished.
int CommandChannel::SendLocked(const uint16_t* payload, uint16_t lengthBytes, uint16_t tag) {
    if (!m_port) {
        VLOG_ERR("sendConfigParam: camera not opened\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    if (lengthBytes % 2 != 0) {
        VLOG_ERR("sendConfigParam: len must be even\n");
        return VIGIL_ERR_INVALID;
    }
    // The length word carries N + 4 in 16 bits, so N may be at most 65531; being even, at most
    // 65530.
    if ((payload == nullptr && lengthBytes > 0) || lengthBytes > 0xFFFF - 4) {
        // The length word carries N + 4.
        VLOG_ERR("sendConfigParam: payload is NULL or too long\n");
        return VIGIL_ERR_INVALID;
    }
    PropertyPort& port = *m_port;
    for (long word : kSyncWords) {
        const int rc = port.Set(PROP_SATURATION, word, kWriteFlags);
        if (rc != APERTURE_OK) {
            VLOG_ERR(" hand-shake for %ld error, Aperture_PropSet PROP_SATURATION ret = %d\n", word,
                     rc);
            return VIGIL_ERR_3D_CHANNEL;
        }
    }
    int rc = port.Set(PROP_SATURATION, lengthBytes + 4, kWriteFlags);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Send package length error, Aperture_PropSet PROP_SATURATION ret = %d\n", rc);
        return VIGIL_ERR_3D_CHANNEL;
    }
    rc = port.Set(PROP_SATURATION, 1, kWriteFlags);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Send version no. block 0 failed, Aperture_PropSet PROP_SATURATION ret = %d\n",
                 rc);
        return VIGIL_ERR_3D_CHANNEL;
    }
    rc = port.Set(PROP_SATURATION, 0, kWriteFlags);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Send version no. block 1 failed, Aperture_PropSet ret = %d\n", rc);
        return VIGIL_ERR_3D_CHANNEL;
    }
    // Sums in 16 bits, starting from 1: payload words 35 and 4 give 40, and a sum past 65535
    // wraps.
    uint16_t checksum = 1;
    const int words = lengthBytes / 2;
    for (int i = 0; i < words; ++i) {
        rc = port.Set(PROP_SATURATION, payload[i], kWriteFlags);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Send package failed, length remaining %d. Aperture_PropSet ret = %d\n",
                     lengthBytes - 2 * i, rc);
            return VIGIL_ERR_3D_CHANNEL;
        }
        checksum = static_cast<uint16_t>(checksum + payload[i]);
    }
    rc = port.Set(PROP_SATURATION, checksum, kWriteFlags);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Send check sum failed. Aperture_PropSet ret = %d\n", rc);
        return VIGIL_ERR_3D_CHANNEL;
    }
    // The camera shows the acknowledgement word, then the tag it took.
    if (!WaitForValue(PROP_SATURATION, kAckWord)) return VIGIL_ERR_3D_CHANNEL;
    if (!WaitForValue(PROP_HUE, tag)) return VIGIL_ERR_3D_CHANNEL;
    return VIGIL_OK;
}

// The lock spans the whole packet and both waits, so another sender can be held for up to two
// acknowledgement timeouts.
int CommandChannel::sendConfigParam(const uint16_t* payload, uint16_t lengthBytes, uint16_t tag) {
    VLOG_FUNC("CLDFSL3DCam::sendConfigParam() enter\n");
    int ret;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ret = SendLocked(payload, lengthBytes, tag);
    }
    VLOG_FUNC("CLDFSL3DCam::sendConfigParam() exit, ret = %d\n", ret);
    return ret;
}

int CommandChannel::SetDetectParam(const uint16_t* record, int tag) {
    VLOG_INFO("SetDetectParam: tag = %d\n", tag);
    if (record == nullptr) return VIGIL_ERR_INVALID;
    return sendConfigParam(record, kDetectParamRecordBytes, static_cast<uint16_t>(tag));
}

// An odd length is rounded up, so 7 bytes go as 8 and record must hold (length + 1) / 2 words. The
// bound keeps the rounded length within the 65530 SendLocked accepts.
int CommandChannel::SendDetectComm(const uint16_t* record, int length, int tag) {
    if (record == nullptr || length < 0 || length > 0xFFFF - 5) return VIGIL_ERR_INVALID;
    const int even = length + (length & 1);
    return sendConfigParam(record, static_cast<uint16_t>(even), static_cast<uint16_t>(tag));
}

// Three packets in order: tag 35, then 33, then 34. The first failure returns at once, so the
// later ones are not sent.
int CommandChannel::SetLiveDetectParam(const DetectParam& param) {
    uint16_t record[kDetectParamRecordBytes / 2];
    BuildDetectParamRecord(param, record);
    int ret = SetDetectParam(record, kTagDetectParam);
    if (ret != VIGIL_OK) {
        VLOG_ERR("SetDetectParam error, ret = %d\n", ret);
        return ret;
    }
    ret = PostLiveRatioParam(param.rgb_ratio, kTagRgbRatio);
    if (ret != VIGIL_OK) {
        VLOG_ERR("PostLiveRatioParam for rgb_ratio error, ret = %d\n", ret);
        return ret;
    }
    ret = PostLiveRatioParam(param.ir_ratio, kTagIrRatio);
    if (ret != VIGIL_OK) {
        VLOG_ERR("PostLiveRatioParam for ir_ratio  error, ret = %d\n", ret);
        return ret;
    }
    return VIGIL_OK;
}

// An 8-byte record: tag, a length of 4, then the float, sent as 4 words.
int CommandChannel::PostLiveRatioParam(float ratio, int tag) {
    RecordBytes r(8);
    r.U16(0, static_cast<uint16_t>(tag));
    r.U16(2, 4);
    r.F32(4, ratio);
    uint16_t words[4];
    r.Words(words);
    const int ret = SendDetectComm(words, 8, tag);
    if (ret != VIGIL_OK) VLOG_ERR("SendDetectComm error, ret = %d\n", ret);
    return ret;
}

// An even count drops to the odd number below it (10 goes as 9), and 0 goes as 1.
int CommandChannel::set_frames_live_detect(unsigned long frames) {
    if (frames % 2 == 0) {
        VLOG_ERR("set_frames_live_detect with bad frame number: %lu\n", frames);
        // 0 has no odd number below it: one frame is the least a run takes.
        frames = frames == 0 ? 1 : frames - 1;
    }
    // 12 bytes: tag 36, a length of 8, the fixed word 1 and the frame count as 32 bits, so a
    // larger unsigned long keeps only its low 32 bits.
    RecordBytes r(12);
    r.U16(0, kTagArmLiveness);
    r.U16(2, 8);
    r.U32(4, 1);
    r.U32(8, static_cast<uint32_t>(frames));
    uint16_t words[6];
    r.Words(words);
    const int ret = SendDetectComm(words, 12, kTagArmLiveness);
    if (ret != VIGIL_OK) VLOG_ERR("SendDetectComm error, ret = %d\n", ret);
    return ret;
}

}  // namespace fsl3d
}  // namespace vigil
