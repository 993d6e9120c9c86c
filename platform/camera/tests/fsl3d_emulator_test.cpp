// The emulated 3D camera: its firmware's packet protocol and commands, the
// result records it hides in its MJPG frames, its scripts, and the device
// through the camera layer's public interface.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame_collector.h"
#include "fsl3d_emulator.h"
#include "jpeg_codec.h"
#include "vqcam/fsl3d_emulator.h"
#include "vqcam/virtual_camera.h"

using namespace vqcam;
using vqcam::fsl3d::Fsl3dFirmware;

namespace {

using Bytes = std::vector<uint8_t>;

// A command packet as the library writes it.
std::vector<uint16_t> packet(const Bytes& record) {
    // Header: four sync words, the length in bytes (the record plus 4, so the one-frame arm
    // record's 12 bytes give 16), version 1 and a 0. The firmware drops a packet whose version
    // word is 2.
    std::vector<uint16_t> w = {0x5555, 0xAAAA, 0xEEEE, 0x5555,
                               static_cast<uint16_t>(record.size() + 4), 1, 0};
    // The checksum starts at 1 and adds each record word modulo 2^16; for the one-frame arm record
    // that is 1 + 36 + 8 + 1 + 0 + 1 + 0 = 47.
    uint16_t sum = 1;
    for (size_t i = 0; i + 1 < record.size(); i += 2) {
        // Each pair of bytes becomes one word, low byte first, in the same order le() writes them.
        const uint16_t v = static_cast<uint16_t>(record[i] | (record[i + 1] << 8));
        w.push_back(v);
        sum = static_cast<uint16_t>(sum + v);
    }
    w.push_back(sum);
    return w;
}

// Each pair is a value and its width in bytes, written least significant byte first; {36, 2} gives
// 0x24, 0x00.
Bytes le(std::initializer_list<std::pair<uint32_t, int>> fields) {
    Bytes b;
    for (const auto& f : fields)
        for (int i = 0; i < f.second; ++i) b.push_back(static_cast<uint8_t>(f.first >> (8 * i)));
    return b;
}

// Tag 36, payload length 8, then a 4-byte 1 and the 4-byte frame count: 12 bytes, or 6 words. 36
// is also the tag that verdict records carry.
Bytes armRecord(uint32_t frames) { return le({{36, 2}, {8, 2}, {1, 4}, {frames, 4}}); }

void send(Fsl3dFirmware& fw, const std::vector<uint16_t>& words) {
    for (uint16_t w : words) fw.writeWord(w);
}

// The payloads of the APPn segments before the start of scan, read the
// plain way: each segment by its length.
struct AppData {
    bool ok = true;  // every segment lay within the frame
    Bytes data;
};
// Starts after the 2-byte start-of-image marker. Stops at start of scan (0xDA), at a byte that is
// not 0xFF, or when fewer than four bytes are left. Each length is big-endian and counts its own
// two bytes, so the payload is len - 2 bytes starting at i + 4, and the next marker sits at i + 2
// + len. Segments marked 0xE0 + appMarker are joined together; a length below 2, or one running
// past the frame, sets ok to false and returns what was gathered so far.
AppData readAppData(const Bytes& jpeg, int appMarker) {
    AppData out;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t len = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (len < 2 || i + 2 + len > jpeg.size()) {
            out.ok = false;
            return out;
        }
        if (jpeg[i + 1] == 0xE0 + appMarker) out.data.insert(out.data.end(), jpeg.begin() + i + 4, jpeg.begin() + i + 2 + len);
        i += 2 + len;
    }
    return out;
}

// Reads four bytes little-endian and reinterprets them as signed, so a negative failCode reads
// back negative.
int32_t i32(const Bytes& r, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(r[at + i]) << (8 * i);
    return static_cast<int32_t>(v);
}
uint16_t u16(const Bytes& r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

// A failed encode is reported through EXPECT_TRUE, but the buffer, possibly empty, is still
// returned.
Bytes plainJpeg(int w, int h) {
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    drawTestPattern(bgr.data(), w, h, 7);
    Bytes jpeg;
    EXPECT_TRUE(encodeBgrJpeg(bgr.data(), w, h, 85, &jpeg));
    return jpeg;
}

TEST(Fsl3dFirmware, AcknowledgesAPacketWithItsTag) {
    Fsl3dFirmware fw{Fsl3dScript()};
    // The arming command of one frame: checksum 47.
    const std::vector<uint16_t> words = {0x5555, 0xAAAA, 0xEEEE, 0x5555, 16, 1, 0,
                                         36, 8, 1, 0, 1, 0, 47};
    // The words go in one at a time; the acknowledgement (0x6666 in saturation, the tag in hue)
    // must not appear until the last word, the checksum, completes the packet.
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        fw.writeWord(words[i]);
        EXPECT_NE(0x6666, fw.saturation());
    }
    fw.writeWord(47);
    EXPECT_EQ(0x6666, fw.saturation());
    EXPECT_EQ(36, fw.hue());
    const fsl3d::Received r = fw.received();
    EXPECT_EQ(1, r.packets);
    EXPECT_EQ(1, r.arms);
    EXPECT_EQ(1u, r.armFrames);
}

TEST(Fsl3dFirmware, DropsBrokenPackets) {
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
    };
    // Each broken packet is a valid one with a single change: the low checksum bit flipped,
    // version 2, an odd length of 15, or the first sync word removed.
    std::vector<uint16_t> badSum = packet(armRecord(1));
    badSum.back() ^= 1;
    std::vector<uint16_t> badVersion = packet(armRecord(1));
    badVersion[5] = 2;
    std::vector<uint16_t> oddLength = packet(armRecord(1));
    oddLength[4] = 15;
    std::vector<uint16_t> cutOff = packet(armRecord(1));
    // Keeps the seven header words and three of the six record words, with no checksum.
    cutOff.resize(10);
    std::vector<uint16_t> noSync = packet(armRecord(1));
    noSync.erase(noSync.begin());
    const Case cases[] = {{"checksum", badSum},
                          {"version", badVersion},
                          {"odd length", oddLength},
                          {"no synchronisation", noSync}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh firmware for each case, so a rejected packet leaves no state for the next case
        // to see.
        Fsl3dFirmware fw{Fsl3dScript()};
        send(fw, c.words);
        EXPECT_NE(0x6666, fw.saturation());
        EXPECT_EQ(0, fw.hue());
        EXPECT_EQ(0, fw.received().packets);
        EXPECT_EQ(0, fw.received().arms);
    }
    // A packet broken off half-way is dropped; the next one is taken.
    Fsl3dFirmware fw{Fsl3dScript()};
    // The half packet is counted as bad, and the sync words that follow start a new packet;
    // armFrames of 3 shows the second packet was read whole, not merged with the first.
    send(fw, cutOff);
    send(fw, packet(armRecord(3)));
    EXPECT_EQ(0x6666, fw.saturation());
    EXPECT_EQ(1, fw.received().badPackets);
    EXPECT_EQ(3u, fw.received().armFrames);
}

TEST(Fsl3dFirmware, TakesParametersAndRatios) {
    Fsl3dFirmware fw{Fsl3dScript()};
    // Tag 35 with a 128-byte payload whose first word is 0xE240; 4 header bytes plus 128 make 132.
    Bytes params = le({{35, 2}, {128, 2}, {0xE240, 2}});
    params.resize(132, 0);
    params[4 + 26] = 50;  // min_face_size
    send(fw, packet(params));
    float half = 0.5f, quarter = 0.25f;
    uint32_t hb, qb;
    // The ratio records carry the float's raw 4 bytes, copied with memcpy rather than converted to
    // an integer.
    memcpy(&hb, &half, 4);
    memcpy(&qb, &quarter, 4);
    send(fw, packet(le({{33, 2}, {4, 2}, {hb, 4}})));
    send(fw, packet(le({{34, 2}, {4, 2}, {qb, 4}})));
    const fsl3d::Received r = fw.received();
    EXPECT_EQ(3, r.packets);
    // Tags are kept in arrival order, and hue shows the tag of the last acknowledged packet, 34.
    EXPECT_EQ((std::vector<uint16_t>{35, 33, 34}), r.tags);
    ASSERT_TRUE(r.haveParams);
    ASSERT_EQ(128u, r.params.size());
    EXPECT_EQ(0xE240, u16(r.params, 0));
    EXPECT_EQ(50, r.params[26]);
    EXPECT_FLOAT_EQ(0.5f, r.rgbRatio);
    EXPECT_FLOAT_EQ(0.25f, r.irRatio);
    EXPECT_EQ(34, fw.hue());
}

TEST(Fsl3dFirmware, NeverAcknowledgesWhenScriptedSo) {
    Fsl3dScript s;
    // With acknowledgements off, a valid arm packet is neither acknowledged nor counted as an
    // arming.
    s.acknowledge = false;
    Fsl3dFirmware fw(s);
    send(fw, packet(armRecord(1)));
    EXPECT_NE(0x6666, fw.saturation());
    EXPECT_EQ(0, fw.hue());
    EXPECT_EQ(0, fw.received().arms);
}

// The records of `frames` frames of a 320x240 picture.
std::vector<Bytes> recordsOf(Fsl3dFirmware& fw, int frames, std::vector<Bytes>* jpegs = nullptr) {
    // Every frame starts from the same encoded picture, so records differ only through the
    // firmware's state, which applyToFrame advances once per frame.
    const Bytes base = plainJpeg(320, 240);
    std::vector<Bytes> out;
    for (int i = 0; i < frames; ++i) {
        Bytes jpeg = base;
        fw.applyToFrame(&jpeg, 320, 240);
        const AppData d = readAppData(jpeg, fw.script().appMarker);
        EXPECT_TRUE(d.ok);
        out.push_back(d.data);
        if (jpegs) jpegs->push_back(jpeg);
    }
    return out;
}

TEST(Fsl3dFirmware, VerdictAfterTheScriptedFramesOncePerArming) {
    Fsl3dScript s;
    s.liveAfterFrames = 3;
    Fsl3dFirmware fw(s);
    // Not armed: a face, no verdict.
    for (const Bytes& r : recordsOf(fw, 4)) {
        ASSERT_EQ(1160u, r.size());
        EXPECT_EQ(1, u16(r, 170));
        EXPECT_EQ(0, u16(r, 1156));
        EXPECT_EQ(80, i32(r, 172));
        EXPECT_EQ(60, i32(r, 176));
        EXPECT_EQ(160, i32(r, 180));
        EXPECT_EQ(120, i32(r, 184));
    }
    send(fw, packet(armRecord(1)));
    std::vector<Bytes> jpegs;
    const std::vector<Bytes> records = recordsOf(fw, 6, &jpegs);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Bytes& r = records[i];
        // Every frame stays a picture a decoder takes.
        std::vector<uint8_t> bgr;
        int w = 0, h = 0;
        EXPECT_TRUE(decodeJpegBgr(jpegs[i].data(), jpegs[i].size(), &bgr, &w, &h));
        // With liveAfterFrames 3 the verdict lands on the third frame after arming, index 2; the
        // other frames carry tag 0 and a picture length of 0 at 1158.
        if (i != 2) {
            EXPECT_EQ(0, u16(r, 1156));
            EXPECT_EQ(0, u16(r, 1158));
            continue;
        }
        EXPECT_EQ(36, u16(r, 1156));
        EXPECT_EQ(26000, i32(r, 128));
        // The verdict record grows by the face picture: a JPEG whose length is stored at 1158,
        // placed after the 1160 fixed bytes, and decoding to 160x120.
        const size_t len = u16(r, 1158);
        ASSERT_GT(len, 0u);
        ASSERT_EQ(1160 + len, r.size());
        EXPECT_TRUE(decodeJpegBgr(r.data() + 1160, len, &bgr, &w, &h));
        EXPECT_EQ(160, w);  // the face, 160 x 120
        EXPECT_EQ(120, h);
    }
    // Frames 3 to 5 follow the same arming but carry no verdict: one arming yields one verdict.
    EXPECT_EQ(1, fw.received().verdicts);
}

TEST(Fsl3dFirmware, ScriptedResults) {
    struct Case {
        const char* script;
        bool face;
        uint16_t tag;  // of the third frame after arming
        int32_t result;
    };
    // resultTag replaces 36 in the verdict; timeout leaves tag and result at 0 while the face
    // stays; noface clears the face flag as well.
    const Case cases[] = {
        {"result=notlive; failCode=26121082; liveAfterFrames=3", true, 36, 26121082},
        {"result=live; liveAfterFrames=3; resultTag=32", true, 32, 26000},
        {"result=timeout; liveAfterFrames=3", true, 0, 0},
        {"result=noface; liveAfterFrames=3", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Fsl3dScript s;
        std::string error;
        ASSERT_TRUE(parseFsl3dScript(c.script, &s, &error)) << error;
        Fsl3dFirmware fw(s);
        send(fw, packet(armRecord(1)));
        // The third record is the one where liveAfterFrames 3 puts the verdict.
        const Bytes r = recordsOf(fw, 3).back();
        ASSERT_GE(r.size(), 1160u);
        EXPECT_EQ(c.face ? 1 : 0, u16(r, 170));
        EXPECT_EQ(c.tag, u16(r, 1156));
        EXPECT_EQ(c.result, i32(r, 128));
    }
}

TEST(Fsl3dFirmware, MalformedFramesBreakTheirApplicationData) {
    Fsl3dScript s;
    s.result = Fsl3dScript::kMalformed;
    Fsl3dFirmware fw(s);
    const Bytes base = plainJpeg(320, 240);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Bytes jpeg = base;
        fw.applyToFrame(&jpeg, 320, 240);
        // Marker 4 is read directly, as case 0 shows: the face flag of this script's records is
        // found there.
        const AppData d = readAppData(jpeg, 4);
        switch (i) {
        case 0:  // cut: a face, no verdict field
            ASSERT_TRUE(d.ok);
            EXPECT_LT(d.data.size(), 1160u);
            EXPECT_EQ(1, u16(d.data, 170));
            break;
        case 1:  // a length below 2
        case 2:  // a segment past the end of the frame
            EXPECT_FALSE(d.ok);
            break;
        case 3: {  // nothing before the scan, a "live" record inside it
            ASSERT_TRUE(d.ok);
            EXPECT_TRUE(d.data.empty());
            // The record moved into the scan data makes the frame more than 1160 bytes longer,
            // while no APP4 segment comes before the scan.
            EXPECT_GT(jpeg.size(), base.size() + 1160);
            break;
        }
        default:  // more than a record may hold
            ASSERT_TRUE(d.ok);
            // A segment's 16-bit length leaves room for at most 65533 payload bytes, so more than
            // 65536 must span several APP4 segments, which readAppData joins; the result field
            // still reads 26000.
            EXPECT_GT(d.data.size(), 65536u);
            EXPECT_EQ(26000, i32(d.data, 128));
            break;
        }
    }
}

TEST(Fsl3dScript, ParsesAndRefuses) {
    Fsl3dScript s;
    std::string error;
    // Spaces around keys, values and separators, and a trailing semicolon, are accepted; faceRect
    // takes four comma-separated numbers, the third of which lands in faceWidth.
    ASSERT_TRUE(parseFsl3dScript(" result = notlive ;liveAfterFrames=7; failCode=-3; ack=no; "
                                 "faceRect=10,20,30,40; appMarker=15",
                                 &s, &error))
        << error;
    EXPECT_EQ(Fsl3dScript::kNotLive, s.result);
    EXPECT_EQ(7, s.liveAfterFrames);
    EXPECT_EQ(-3, s.failCode);
    EXPECT_FALSE(s.acknowledge);
    EXPECT_TRUE(s.faceRectSet);
    EXPECT_EQ(30, s.faceWidth);
    EXPECT_EQ(15, s.appMarker);
    // After kNotLive, parsing the empty script puts result back at kLive, so parsing starts from
    // defaults rather than from the script passed in.
    ASSERT_TRUE(parseFsl3dScript("", &s, &error));
    EXPECT_EQ(Fsl3dScript::kLive, s.result);
    // Each bad entry must fail with a message: an unknown result word, liveAfterFrames 0, a rect
    // of three numbers, appMarker 1 where 15 was taken, an unknown ack word, an unknown key, and a
    // key with no '='.
    for (const char* bad : {"result=maybe", "liveAfterFrames=0", "faceRect=1,2,3", "appMarker=1",
                            "ack=sometimes", "colour=red", "live"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseFsl3dScript(bad, &s, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(Fsl3dScript, TravelsInTheCameraSection) {
    const std::map<std::string, std::string> keys = {
        {"name", "3D Camera"}, {"kind", "fsl3d"}, {"script", " result=noface; ack=no "}};
    VirtualCameraConfig c;
    std::string error;
    // The lookup returns an empty string for keys the section lacks; the script value comes back
    // with its outer spaces trimmed.
    ASSERT_TRUE(parseVirtualCamera(
        [&keys](const std::string& k) {
            auto it = keys.find(k);
            return it == keys.end() ? std::string() : it->second;
        },
        "/", &c, &error))
        << error;
    EXPECT_EQ("fsl3d", c.kind);
    EXPECT_EQ("result=noface; ack=no", c.script);
}

class Fsl3dEmulatorDevice : public ::testing::Test {
protected:
    // V4L2 is off, so enumeration lists only the virtual cameras; TearDown empties that list so no
    // later test sees this camera.
    void SetUp() override { enableV4L2(false); }
    void TearDown() override { setVirtualCameras({}); }

    // Builds a single MJPG 320x240 camera of the fsl3d kind with the given script and opens it;
    // failures are EXPECTs, so a null pointer comes back for the caller to ASSERT on.
    std::unique_ptr<Device> open(const std::string& script) {
        VirtualCameraConfig c;
        c.name = "3D Camera";
        c.vid = "0c45";
        c.pid = "a308";
        std::string error;
        EXPECT_TRUE(parseFormatList("MJPG 320x240@100", &c.formats, &error)) << error;
        c.controls = defaultVirtualControls();
        c.kind = kFsl3dKind;
        c.script = script;
        setVirtualCameras({c});
        std::vector<DeviceInfo> list = enumerateDevices();
        EXPECT_EQ(1u, list.size());
        std::unique_ptr<Device> dev;
        if (!list.empty()) {
            EXPECT_EQ(kOk, openDevice(list[0].devicePath, &dev));
        }
        return dev;
    }
};

TEST_F(Fsl3dEmulatorDevice, AnswersThroughItsControlsAndFrames) {
    std::unique_ptr<Device> dev = open("liveAfterFrames=2");
    ASSERT_TRUE(dev);
    ASSERT_NE(nullptr, dynamic_cast<Fsl3dEmulator*>(dev.get()));
    // Each word of the packet is one manual write of the saturation control, the path the firmware
    // reads commands from.
    for (uint16_t w : packet(armRecord(1))) ASSERT_EQ(kOk, dev->setControl(kPropSaturation, w, kFlagManual));
    long v = 0, f = 0;
    ASSERT_EQ(kOk, dev->getControl(kPropSaturation, &v, &f));
    EXPECT_EQ(0x6666, v);
    ASSERT_EQ(kOk, dev->getControl(kPropHue, &v, &f));
    EXPECT_EQ(36, v);
    // 0x10000 does not fit in a 16-bit word and is refused with kIoError.
    EXPECT_EQ(kIoError, dev->setControl(kPropSaturation, 0x10000, kFlagManual));
    ASSERT_EQ(kOk, dev->setControl(kPropBrightness, 5, kFlagManual));  // an ordinary control

    FrameCollector frames;
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    // With liveAfterFrames 2 the verdict lands on sequence 1, so four frames are enough to pass
    // it.
    ASSERT_TRUE(frames.waitFrames(4));
    dev->stop();
    int verdicts = 0;
    for (const CollectedFrame& fr : frames.frames()) {
        const AppData d = readAppData(fr.data, 4);
        ASSERT_TRUE(d.ok);
        ASSERT_GE(d.data.size(), 1160u);
        if (u16(d.data, 1156) == 36) {
            ++verdicts;
            // Arming happened before start, so sequence 0 is the first frame after arming and 1 is
            // the second.
            EXPECT_EQ(1u, fr.sequence);  // the second frame after arming
        }
    }
    EXPECT_EQ(1, verdicts);
}

TEST_F(Fsl3dEmulatorDevice, ABadScriptFailsTheOpen) {
    VirtualCameraConfig c;
    c.name = "3D Camera";
    c.formats = {Format{kSubtypeMJPG, 64, 48, {30.0}}};
    c.controls = defaultVirtualControls();
    c.kind = kFsl3dKind;
    c.script = "result=sometimes";
    setVirtualCameras({c});
    std::vector<DeviceInfo> list = enumerateDevices();
    ASSERT_EQ(1u, list.size());
    std::unique_ptr<Device> dev;
    // The camera still enumerates with its broken script; only opening it fails.
    EXPECT_NE(kOk, openDevice(list[0].devicePath, &dev));
}

}  // namespace
