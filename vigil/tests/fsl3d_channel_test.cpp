// The 3D camera's command channel over a property port that records every
// write and acknowledges like the camera: the words of each command, the
// refusals before anything is written, the acknowledgement time-out, and
// two threads sending at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fsl3d_channel.h"
#include "vigil/vigil.h"

namespace {

using vigil::fsl3d::ChannelTiming;
using vigil::fsl3d::CommandChannel;
using vigil::fsl3d::DetectParam;
using vigil::fsl3d::PropertyPort;

// One recorded call to Set: the property, the word written and the flags passed with it.
struct Write {
    int prop;
    long value;
    long flags;
};

// Records the words; the saturation property reads 0x6666 and the hue
// property the tag of the last packet begun (each unless switched off).
class RecordingPort : public PropertyPort {
public:
    // When false, reading the saturation property answers 0 instead of 0x6666, so the channel
    // never sees that half of the acknowledgement.
    std::atomic<bool> ackSaturation{true};
    // When false, the hue property answers 0 instead of the tag of the last packet begun.
    std::atomic<bool> ackHue{true};
    // Compared with the number of writes recorded so far, so -1 never matches. The refused write
    // is not recorded, so the count stays at this index and every later write is refused too.
    std::atomic<int> failWriteAt{-1};  // index of the write that fails
    // Counted down by Get; while above zero, each read fails with APERTURE_ERR_PROPERTY and sets
    // nothing.
    std::atomic<int> readFailures{0};  // reads that fail before answering
    // Counts every call to Get, failed ones included, since it is raised before the failure check.
    std::atomic<int> reads{0};
    // Yields before the lock is taken, so a second sending thread gets a chance to write between
    // two words.
    bool yieldEachWrite = false;

    int Set(int prop, long value, long flags) override {
        if (yieldEachWrite) std::this_thread::yield();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<int>(m_writes.size()) == failWriteAt) return APERTURE_ERR_PROPERTY;
        m_writes.push_back({prop, value, flags});
        return APERTURE_OK;
    }

    // Only saturation and hue are answered; any other property returns APERTURE_ERR_PARAM and
    // leaves *value untouched.
    int Get(int prop, long* value, long* flags) override {
        ++reads;
        if (readFailures > 0) {
            --readFailures;
            return APERTURE_ERR_PROPERTY;
        }
        *flags = APERTURE_PROP_FLAG_MANUAL;
        if (prop == PROP_SATURATION) {
            *value = ackSaturation ? 0x6666 : 0;
        } else if (prop == PROP_HUE) {
            *value = ackHue ? LastTag() : 0;
        } else {
            return APERTURE_ERR_PARAM;
        }
        return APERTURE_OK;
    }

    std::vector<Write> Writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

    std::vector<long> Values() {
        std::vector<long> out;
        for (const Write& w : Writes()) out.push_back(w.value);
        return out;
    }

private:
    // Walks back to the latest position where the four header words 0x5555, 0xAAAA, 0xEEEE, 0x5555
    // start and eight words have been written, and returns the eighth, which is where Packet puts
    // the payload's first word. A packet whose eighth word is not written yet is passed over; with
    // no such packet at all, hue reads -1.
    long LastTag() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = m_writes.size(); i-- > 0;) {
            if (i + 7 < m_writes.size() && m_writes[i].value == 0x5555 &&
                m_writes[i + 1].value == 0xAAAA && m_writes[i + 2].value == 0xEEEE &&
                m_writes[i + 3].value == 0x5555) {
                return m_writes[i + 7].value;
            }
        }
        return -1;
    }

    std::mutex m_mutex;
    std::vector<Write> m_writes;
};

// Short waits so the tests finish quickly: a 1 ms poll, two parameter attempts 1 ms apart, and a
// 50 ms acknowledgement wait unless another is given.
ChannelTiming FastTiming(int ackTimeoutMs = 50) {
    ChannelTiming t;
    t.ackTimeoutMs = ackTimeoutMs;
    t.pollMs = 1;
    t.paramAttempts = 2;
    t.paramRetryPauseMs = 1;
    return t;
}

// A channel over a port the test keeps a pointer to.
struct Rig {
    // The raw pointer is taken before ownership moves into the channel, and stays usable as long
    // as the channel holds the port.
    explicit Rig(const ChannelTiming& timing = FastTiming()) : channel(timing) {
        auto p = std::make_unique<RecordingPort>();
        port = p.get();
        channel.Attach(std::move(p));
    }
    CommandChannel channel;
    RecordingPort* port;
};

// Builds the expected words of one command: four header words, a length of payload words times two
// plus four, the words 1 and 0, the payload, and a checksum of 1 plus every payload word modulo
// 0x10000. For {36, 8, 1, 0, 1, 0} that gives length 16 and checksum 47, as the first case of
// CommandWordSequences spells out.
std::vector<long> Packet(const std::vector<long>& payload) {
    std::vector<long> words = {0x5555, 0xAAAA, 0xEEEE, 0x5555,
                               static_cast<long>(payload.size() * 2 + 4), 1, 0};
    long sum = 1;
    for (long w : payload) {
        words.push_back(w);
        sum = (sum + w) & 0xFFFF;
    }
    words.push_back(sum);
    return words;
}

// Gives the bit pattern of a float, copied with memcpy; commands carry it as the low 16 bits
// first, then the high 16 bits.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

// The first case is written out by hand, so Packet itself is checked once; the others build their
// words with it. Arming with 2 must send the same frame word, 1, as arming with 1, while 7 goes
// out as 7.
TEST(Fsl3dChannel, CommandWordSequences) {
    struct Case {
        const char* name;
        std::function<int(CommandChannel&)> send;
        std::vector<long> words;
    };
    const uint32_t half = FloatBits(0.5f);
    const uint32_t quarter = FloatBits(0.25f);
    const Case cases[] = {
        {"arm one frame", [](CommandChannel& c) { return c.set_frames_live_detect(1); },
         {0x5555, 0xAAAA, 0xEEEE, 0x5555, 16, 1, 0, 36, 8, 1, 0, 1, 0, 47}},
        {"even frame count lowered",
         [](CommandChannel& c) { return c.set_frames_live_detect(2); },
         Packet({36, 8, 1, 0, 1, 0})},
        {"arm seven frames", [](CommandChannel& c) { return c.set_frames_live_detect(7); },
         Packet({36, 8, 1, 0, 7, 0})},
        {"visible ratio", [](CommandChannel& c) { return c.PostLiveRatioParam(0.5f, 33); },
         Packet({33, 4, static_cast<long>(half & 0xFFFF), static_cast<long>(half >> 16)})},
        {"infrared ratio", [](CommandChannel& c) { return c.PostLiveRatioParam(0.25f, 34); },
         Packet({34, 4, static_cast<long>(quarter & 0xFFFF), static_cast<long>(quarter >> 16)})},
    };
    // Each case gets a fresh rig, so its writes stand alone; every word must go to the saturation
    // property with flags 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(c.send(rig.channel), VIGIL_OK);
        EXPECT_EQ(rig.port->Values(), c.words);
        for (const Write& w : rig.port->Writes()) {
            EXPECT_EQ(w.prop, PROP_SATURATION);
            EXPECT_EQ(w.flags, 2);
        }
    }
}

// Three bytes round up to two words, so Packet gives length 2*2+4 = 8 and checksum 1 + 0x0102 +
// 0x0304 = 0x0407.
TEST(Fsl3dChannel, OddRecordIsSentAsWholeWords) {
    Rig rig;
    const uint16_t record[2] = {0x0102, 0x0304};
    // Three bytes go out as two words: the length word says 4 payload bytes.
    EXPECT_EQ(rig.channel.SendDetectComm(record, 3, 0x0102), VIGIL_OK);
    EXPECT_EQ(rig.port->Values(), Packet({0x0102, 0x0304}));
}

// One call sends three packets in order: tag 35 with a 128-byte body, then tag 33 carrying
// rgb_ratio and tag 34 carrying ir_ratio, each exactly as PostLiveRatioParam sends it.
TEST(Fsl3dChannel, DetectionParametersGoAsThreeCommands) {
    Rig rig;
    DetectParam p;
    p.version = 0xE240;
    p.is_ir_live = 1;
    p.is_str_live = 2;
    p.is_rgb_live = 3;
    p.is_multi_person = 4;
    p.is_encryption = 5;
    p.live_result_flag = 6;
    p.x = 7;
    p.y = 8;
    p.width = 9;
    p.hight = 10;
    p.min_face_size = 50;
    p.max_face_size = 400;
    p.max_face_num_person = 1;
    p.confidence = 0.5f;
    p.clarity = 0.5f;
    p.brightness = 0.5f;
    p.skin = 0.5f;
    p.yaw = 30.0f;
    p.pitch = 31.0f;
    p.roll = 32.0f;
    p.eyeopen = 0.0f;
    p.facerect_ratio = 1.5f;
    p.rgb_ratio = 0.5f;
    p.ir_ratio = 0.25f;
    ASSERT_EQ(rig.channel.SetLiveDetectParam(p), VIGIL_OK);

    // The body, word by word (byte offset / 2 + 2 for the record header).
    std::vector<long> body(64, 0);
    const long u16s[][2] = {{0, 0xE240}, {2, 1},  {4, 2},  {6, 3},   {8, 4},   {10, 5}, {12, 6},
                            {18, 7},     {20, 8}, {22, 9}, {24, 10}, {26, 50}, {28, 400},
                            {30, 1}};
    // Each 16-bit field lands at word byte offset / 2; bytes 14 to 17, 32 to 39 and 72 to 95 stay
    // zero.
    for (const auto& f : u16s) body[f[0] / 2] = f[1];
    const std::pair<int, float> floats[] = {{40, 0.5f},  {44, 0.5f},  {48, 0.5f},
                                            {52, 0.5f},  {56, 30.0f}, {60, 31.0f},
                                            {64, 32.0f}, {68, 0.0f},  {96, 1.5f}};
    // Floats go low half first, so 30.0f at byte 56 fills words 28 and 29.
    for (const auto& f : floats) {
        body[f.first / 2] = FloatBits(f.second) & 0xFFFF;
        body[f.first / 2 + 1] = FloatBits(f.second) >> 16;
    }
    // Tag 35 and the body length 128 come before the 64 body words, making 66 payload words; with
    // 7 header words and the checksum, that is 74.
    std::vector<long> record = {35, 128};
    record.insert(record.end(), body.begin(), body.end());
    std::vector<long> expected = Packet(record);
    ASSERT_EQ(expected.size(), 74u);  // a tag-35 command is 74 words
    const uint32_t half = FloatBits(0.5f);
    const uint32_t quarter = FloatBits(0.25f);
    for (long w : Packet({33, 4, static_cast<long>(half & 0xFFFF), static_cast<long>(half >> 16)})) {
        expected.push_back(w);
    }
    for (long w :
         Packet({34, 4, static_cast<long>(quarter & 0xFFFF), static_cast<long>(quarter >> 16)})) {
        expected.push_back(w);
    }
    EXPECT_EQ(rig.port->Values(), expected);
}

// Each refusal comes back before the port is touched, so no word is written and no acknowledgement
// is read. An odd length of 7 is refused here, while on the detached channel below a length of 8
// gets VIGIL_ERR_NOT_OPENED.
TEST(Fsl3dChannel, RefusalsBeforeAnyWrite) {
    const uint16_t payload[4] = {1, 2, 3, 4};
    {
        Rig rig;
        EXPECT_EQ(rig.channel.sendConfigParam(payload, 7, 1), VIGIL_ERR_INVALID);
        EXPECT_EQ(rig.channel.SetDetectParam(nullptr, 35), VIGIL_ERR_INVALID);
        EXPECT_EQ(rig.channel.SendDetectComm(nullptr, 8, 33), VIGIL_ERR_INVALID);
        EXPECT_TRUE(rig.port->Writes().empty());
        EXPECT_EQ(rig.port->reads, 0);
    }
    // A channel that was never given a port answers VIGIL_ERR_NOT_OPENED.
    CommandChannel detached(FastTiming());
    EXPECT_EQ(detached.sendConfigParam(payload, 8, 1), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(detached.set_frames_live_detect(1), VIGIL_ERR_NOT_OPENED);
}

// Arming one frame takes 14 words, indexes 0 to 13, so 13 is the checksum. The port refuses every
// write from failAt on, so the write count is failAt either way; reads staying at 0 shows the
// channel never waited for an acknowledgement after the failure.
TEST(Fsl3dChannel, FailedWriteEndsThePacket) {
    // Failing the 1st, 5th, 6th, 7th, 9th and last write covers every stage.
    for (int failAt : {0, 4, 5, 6, 8, 13}) {
        SCOPED_TRACE(failAt);
        Rig rig;
        rig.port->failWriteAt = failAt;
        EXPECT_EQ(rig.channel.set_frames_live_detect(1), VIGIL_ERR_3D_CHANNEL);
        EXPECT_EQ(rig.port->Writes().size(), static_cast<size_t>(failAt));
        EXPECT_EQ(rig.port->reads, 0);
    }
}

// Either half of the acknowledgement missing must end in VIGIL_ERR_3D_CHANNEL after at least the
// 120 ms wait, with more than two polls at the 1 ms poll interval.
TEST(Fsl3dChannel, MissingAcknowledgementTimesOut) {
    struct Case {
        const char* name;
        bool ackSaturation;
        bool ackHue;
    };
    for (const Case& c : {Case{"no 0x6666", false, true}, Case{"tag never shown", true, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig(FastTiming(120));
        rig.port->ackSaturation = c.ackSaturation;
        rig.port->ackHue = c.ackHue;
        const auto start = std::chrono::steady_clock::now();
        // The poll sleeps: a clock of the process's CPU time would hardly
        // move, and the wait would never end. Waited on from outside.
        auto result = std::async(std::launch::async,
                                 [&rig] { return rig.channel.set_frames_live_detect(1); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), VIGIL_ERR_3D_CHANNEL);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        // The time is measured from before the call started, so the 120 ms floor holds however the
        // thread was scheduled.
        EXPECT_GE(waited, 120);
        EXPECT_GT(rig.port->reads, 2);
    }
}

// Three failed reads do not end the wait; with 5000 ms to spare, the send still succeeds on the
// fourth and fifth reads.
TEST(Fsl3dChannel, FailedReadsAreRetriedUntilTheAcknowledgement) {
    Rig rig(FastTiming(5000));
    rig.port->readFailures = 3;
    EXPECT_EQ(rig.channel.set_frames_live_detect(1), VIGIL_OK);
    EXPECT_EQ(rig.port->reads, 5);  // three failures, then saturation and hue
}

// Forty arming commands and forty ratio commands come from two threads, with a yield before every
// write; afterwards the words must split into whole packets only.
TEST(Fsl3dChannel, PacketsOfTwoThreadsNeverInterleave) {
    Rig rig(FastTiming(5000));
    rig.port->yieldEachWrite = true;
    const int rounds = 40;
    auto arm = [&rig] {
        for (int i = 0; i < rounds; ++i) EXPECT_EQ(rig.channel.set_frames_live_detect(1), VIGIL_OK);
    };
    auto ratio = [&rig] {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_EQ(rig.channel.PostLiveRatioParam(0.5f, 33), VIGIL_OK);
        }
    };
    std::thread a(arm);
    std::thread b(ratio);
    a.join();
    b.join();
    const std::vector<long> words = rig.port->Values();
    const std::vector<long> armPacket = Packet({36, 8, 1, 0, 1, 0});
    const uint32_t half = FloatBits(0.5f);
    const std::vector<long> ratioPacket =
        Packet({33, 4, static_cast<long>(half & 0xFFFF), static_cast<long>(half >> 16)});
    size_t at = 0;
    int arms = 0;
    int ratios = 0;
    // Walks the words one packet at a time: 14 words for an arm, 12 for a ratio. The two packets
    // first differ at the tag word, 36 against 33, so at most one matches at any position; a
    // position where neither matches stops the test at once.
    while (at < words.size()) {
        const bool isArm = words.size() - at >= armPacket.size() &&
                           std::equal(armPacket.begin(), armPacket.end(), words.begin() + at);
        const bool isRatio = words.size() - at >= ratioPacket.size() &&
                             std::equal(ratioPacket.begin(), ratioPacket.end(), words.begin() + at);
        ASSERT_TRUE(isArm || isRatio) << "packet broken at word " << at;
        at += isArm ? armPacket.size() : ratioPacket.size();
        (isArm ? arms : ratios)++;
    }
    // Whole packets alone do not show that every command arrived; the two counts do.
    EXPECT_EQ(arms, rounds);
    EXPECT_EQ(ratios, rounds);
}

}  // namespace
