// Virtual cameras through the public camera interface: enumeration, frames
// in every format, scripted unplug, controls, extension units and hooks.

#include <gtest/gtest.h>

#include <ostream>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "frame_collector.h"
#include "jpeg_codec.h"
#include "vqcam/pixel_convert.h"
#include "vqcam/virtual_camera.h"

using namespace vqcam;

namespace {

// GUID of the extension unit that every config built by camera() carries. The unit tests parse it
// again to address that unit.
const char kXuGuid[] = "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3}";

// Builds a config with ids 1a2b/3c4d and the default controls. It adds one extension control at
// selector 2 whose 4 bytes are 1, 2, 3, 4, which the unit tests read back. In the format text, ";"
// separates formats and "," separates rates of one size. A parse failure is only recorded through
// EXPECT, and the config is returned anyway.
VirtualCameraConfig camera(const std::string& name, const std::string& formats) {
    VirtualCameraConfig c;
    c.name = name;
    c.vid = "1a2b";
    c.pid = "3c4d";
    std::string error;
    EXPECT_TRUE(parseFormatList(formats, &c.formats, &error)) << error;
    c.controls = defaultVirtualControls();
    VirtualXuControl xu;
    EXPECT_TRUE(parseGuid(kXuGuid, &xu.unit));
    xu.selector = 2;
    xu.value = {1, 2, 3, 4};
    c.xu.push_back(xu);
    return c;
}

// Opens the first listed device by its display name. It returns null when nothing is listed, so
// every caller checks the result with ASSERT_TRUE.
std::unique_ptr<Device> openFirst() {
    std::vector<DeviceInfo> list = enumerateDevices();
    EXPECT_FALSE(list.empty());
    std::unique_ptr<Device> dev;
    if (!list.empty()) {
        EXPECT_EQ(kOk, openDevice(list[0].displayName, &dev));
    }
    return dev;
}

// Any delivered frame as top-down B,G,R.
std::vector<uint8_t> toBgrFrame(const CollectedFrame& f) {
    // MJPG is decoded, and its decoded size must match the frame's size. Any other subtype goes
    // through toBgr into width times height times 3 bytes, for example 230400 for 320 x 240.
    std::vector<uint8_t> bgr;
    if (f.subtype == kSubtypeMJPG) {
        int w = 0, h = 0;
        EXPECT_TRUE(decodeJpegBgr(f.data.data(), f.data.size(), &bgr, &w, &h));
        EXPECT_EQ(f.width, w);
        EXPECT_EQ(f.height, h);
        return bgr;
    }
    bgr.resize(static_cast<size_t>(f.width) * f.height * 3);
    EXPECT_TRUE(toBgr(f.subtype, f.data.data(), f.data.size(), f.width, f.height, bgr.data()));
    return bgr;
}

// SetUp turns V4L2 off, so enumeration sees only virtual cameras. TearDown empties the camera list
// and turns V4L2 back on, so no camera outlives its test.
class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override { enableV4L2(false); }
    void TearDown() override {
        setVirtualCameras({});
        enableV4L2(true);
    }
};

}  // namespace

TEST_F(VirtualCameraTest, EnumeratesWithDisplayNameRulesAndOpensByEitherName) {
    setVirtualCameras({camera("Front Cam", "MJPG 320x240@30"), camera("IR Cam", "Y8 320x240@30")});
    std::vector<DeviceInfo> list = enumerateDevices();
    // Cameras are listed in the order they were configured.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("Front Cam", list[0].friendlyName);
    EXPECT_EQ("IR Cam", list[1].friendlyName);
    for (const DeviceInfo& d : list) {
        EXPECT_EQ(kBackendVirtual, d.backend);
        EXPECT_EQ("1a2b", d.vid);
        EXPECT_EQ("3c4d", d.pid);
        // A display name is a fixed-length prefix followed by the device path, and the vid/pid
        // part sits inside it.
        EXPECT_EQ(d.devicePath, d.displayName.substr(kDisplayPrefixLength));
        EXPECT_NE(std::string::npos, d.displayName.find("vid_1a2b&pid_3c4d"));
    }
    EXPECT_NE(list[0].devicePath, list[1].devicePath);

    std::unique_ptr<Device> a, b, none;
    ASSERT_EQ(kOk, openDevice(list[0].displayName, &a));
    // openDevice takes either the display name or the bare device path.
    ASSERT_EQ(kOk, openDevice(list[1].devicePath, &b));
    EXPECT_EQ("Front Cam", a->info().friendlyName);
    EXPECT_EQ("IR Cam", b->info().friendlyName);
    // Index 7 does not exist, and index 0 with a different vid does not match. Both the index and
    // the ids must match, and on failure the output pointer stays null.
    EXPECT_EQ(kNotFound, openDevice("virtual:7#vid_1a2b&pid_3c4d", &none));
    EXPECT_EQ(kNotFound, openDevice("virtual:0#vid_ffff&pid_3c4d", &none));
    EXPECT_EQ(kNotFound, openDevice("nothing", &none));
    EXPECT_EQ(nullptr, none);
}

// A length of 0 skips the size check, because MJPG sizes vary. The tolerance is the per-channel
// error allowed after conversion. It is exact for RGB24, 1 for grey rounding, 4 for the shared
// chroma of YUY2/UYVY, and 24 for lossy JPEG.
struct FormatCase {
    const char* format;
    Subtype subtype;
    int width, height;
    size_t length;  // 0: variable (MJPG)
    int tolerance;
};

// Makes gtest print the format text instead of the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class VirtualPatternTest : public VirtualCameraTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(VirtualPatternTest, PatternArrivesUprightInChannelOrderWithCounter) {
    const FormatCase& c = GetParam();
    // Appending "@200" asks for 200 frames per second, so the three frames arrive quickly.
    setVirtualCameras({camera("Pattern", std::string(c.format) + "@200")});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    FrameCollector frames;
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    ASSERT_TRUE(frames.waitFrames(3));
    dev->stop();
    std::vector<CollectedFrame> got = frames.frames();
    for (size_t i = 0; i < got.size(); ++i) {
        const CollectedFrame& f = got[i];
        ASSERT_EQ(c.subtype, f.subtype);
        ASSERT_EQ(c.width, f.width);
        ASSERT_EQ(c.height, f.height);
        // The sequence equals the index, so frames are numbered from 0 without gaps.
        ASSERT_EQ(i, f.sequence);
        if (c.length) {
            ASSERT_EQ(c.length, f.data.size());
        }
        std::vector<uint8_t> bgr = toBgrFrame(f);
        // The centres of the four quadrants in reading order. For 320 x 240 they are (80,60),
        // (240,60), (80,180) and (240,180).
        const int cx[4] = {c.width / 4, c.width * 3 / 4, c.width / 4, c.width * 3 / 4};
        const int cy[4] = {c.height / 4, c.height / 4, c.height * 3 / 4, c.height * 3 / 4};
        for (int q = 0; q < 4; ++q) {
            std::array<uint8_t, 3> want = testPatternQuadrantColour(q);
            // For Y8 the expected colour is converted to grey in place. It is then copied to all
            // three channels, matching the grey pixel toBgr expands.
            if (c.subtype == kSubtypeY8) {  // grey: the luminance of the colour
                bgrToGrey(want.data(), 1, 1, want.data());
                want[1] = want[2] = want[0];
            }
            // Byte offset of the sample pixel. For 320 x 240 at (80,60) it is (60 * 320 + 80) * 3
            // = 57840.
            const uint8_t* px = bgr.data() + (static_cast<size_t>(cy[q]) * c.width + cx[q]) * 3;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(want[ch], px[ch], c.tolerance) << c.format << " quadrant " << q << " channel " << ch;
        }
        uint32_t counter = 0;
        // The counter is drawn into the picture itself, so it must survive conversion and match
        // the frame's sequence.
        ASSERT_TRUE(readTestPatternCounter(bgr.data(), c.width, c.height, &counter)) << c.format;
        EXPECT_EQ(f.sequence, counter);
    }
}

// Each instance is named after its subtype, and the five subtypes differ, so the names are unique.
INSTANTIATE_TEST_SUITE_P(
    EveryFormat, VirtualPatternTest,
    ::testing::Values(FormatCase{"MJPG 320x240", kSubtypeMJPG, 320, 240, 0, 24},
                      FormatCase{"YUY2 320x240", kSubtypeYUY2, 320, 240, 320 * 240 * 2, 4},
                      FormatCase{"UYVY 160x120", kSubtypeUYVY, 160, 120, 160 * 120 * 2, 4},
                      FormatCase{"RGB24 320x240", kSubtypeRGB24, 320, 240, 320 * 240 * 3, 0},
                      FormatCase{"Y8 320x240", kSubtypeY8, 320, 240, 320 * 240, 1}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(subtypeName(i.param.subtype)); });

TEST_F(VirtualCameraTest, FormatsAreChosenByTypeSizeAndRate) {
    // Three formats are offered, and MJPG 640x480 has two rates.
    setVirtualCameras({camera("Cam", "MJPG 640x480@30,15;YUY2 320x240@10;Y8 320x240@60")});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    ASSERT_EQ(3u, dev->formats().size());
    Format cur;
    // After opening, the current format is the first one listed, at its first rate only.
    ASSERT_EQ(kOk, dev->currentFormat(&cur));
    EXPECT_EQ(kSubtypeMJPG, cur.subtype);
    EXPECT_EQ((std::vector<double>{30}), cur.fps);

    // A rate that is not offered is not refused. 14 lands on 15 out of the listed 30 and 15.
    EXPECT_EQ(kOk, dev->setFormat(kSubtypeMJPG, 640, 480, 14));
    ASSERT_EQ(kOk, dev->currentFormat(&cur));
    EXPECT_EQ((std::vector<double>{15}), cur.fps);
    // Rate 0 leaves the rate open, and kSubtypeUnknown picks the first format of that size, YUY2
    // here.
    EXPECT_EQ(kOk, dev->setFormat(kSubtypeUnknown, 320, 240, 0));  // any subtype: the first that fits
    ASSERT_EQ(kOk, dev->currentFormat(&cur));
    EXPECT_EQ(kSubtypeYUY2, cur.subtype);
    // RGB24 is not offered, and MJPG has no 320 x 240 format, so both return kUnsupported. A zero
    // width instead gives kInvalidArgument.
    EXPECT_EQ(kUnsupported, dev->setFormat(kSubtypeRGB24, 320, 240, 0));
    EXPECT_EQ(kUnsupported, dev->setFormat(kSubtypeMJPG, 320, 240, 0));
    EXPECT_EQ(kInvalidArgument, dev->setFormat(kSubtypeMJPG, 0, 240, 0));

    FrameCollector frames;
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    EXPECT_TRUE(dev->streaming());
    // While streaming, a second start and a format change both return kBusy and leave the running
    // stream alone.
    EXPECT_EQ(kBusy, dev->start(frames.sink()));
    EXPECT_EQ(kBusy, dev->setFormat(kSubtypeY8, 320, 240, 0));
    ASSERT_TRUE(frames.waitFrames(1));
    dev->stop();
    // A second stop on a stopped device has no effect.
    dev->stop();
    EXPECT_FALSE(dev->streaming());
    // Frames use the YUY2 format chosen before start.
    EXPECT_EQ(kSubtypeYUY2, frames.frames()[0].subtype);
    // A new stream counts its frames from 0 again.
    ASSERT_EQ(kOk, dev->setFormat(kSubtypeY8, 320, 240, 0));
    FrameCollector again;
    ASSERT_EQ(kOk, dev->start(again.sink()));
    ASSERT_TRUE(again.waitFrames(1));
    dev->stop();
    EXPECT_EQ(kSubtypeY8, again.frames()[0].subtype);
    EXPECT_EQ(0u, again.frames()[0].sequence);
}

TEST_F(VirtualCameraTest, ScriptedUnplugGivesExactlyOneLossAndRemovesTheCamera) {
    // At 200 fps, camera 0 delivers exactly 5 frames and then unplugs itself.
    VirtualCameraConfig c = camera("Unplugged", "YUY2 64x48@200");
    c.unplugAfterFrames = 5;
    setVirtualCameras({c, camera("Stays", "Y8 64x48@30")});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    FrameCollector frames;
    dev->setLostHandler(frames.lostHandler());
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    ASSERT_TRUE(frames.waitLost());
    // The thread ends by itself after the loss; stop() only joins it.
    dev->stop();
    EXPECT_EQ(1, frames.lostCount());
    EXPECT_EQ(5u, frames.frames().size());
    // Plugged state is looked up by the camera's index in the configured list.
    EXPECT_FALSE(virtualCameraPlugged(0));

    std::vector<DeviceInfo> list = enumerateDevices();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("Stays", list[0].friendlyName);
    std::unique_ptr<Device> again;
    // While unplugged, opening by the old name fails, and the old device answers kDeviceLost for
    // both start and controls. None of these calls reports the loss again.
    EXPECT_EQ(kNotFound, openDevice(dev->info().displayName, &again));
    EXPECT_EQ(kDeviceLost, dev->start(frames.sink()));
    long v, f;
    EXPECT_EQ(kDeviceLost, dev->getControl(kPropBrightness, &v, &f));
    EXPECT_EQ(1, frames.lostCount());

    // Plugged in again it lists, opens and streams.
    ASSERT_TRUE(setVirtualCameraPlugged(0, true));
    // Replugging brings the count back to 2, and the same display name opens again.
    ASSERT_EQ(2u, enumerateDevices().size());
    ASSERT_EQ(kOk, openDevice(dev->info().displayName, &again));
    FrameCollector more;
    ASSERT_EQ(kOk, again->start(more.sink()));
    ASSERT_TRUE(more.waitFrames(2));
    again->stop();
}

TEST_F(VirtualCameraTest, UnplugWhileStreamingEndsTheStreamOnce) {
    setVirtualCameras({camera("Cam", "MJPG 64x48@100")});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    FrameCollector frames;
    dev->setLostHandler(frames.lostHandler());
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    ASSERT_TRUE(frames.waitFrames(2));
    ASSERT_TRUE(setVirtualCameraPlugged(0, false));
    ASSERT_TRUE(frames.waitLost());
    // The count is taken after the loss, so an equal count after stop means no frame followed the
    // loss.
    const size_t count = frames.frames().size();
    dev->stop();
    EXPECT_EQ(count, frames.frames().size());
    EXPECT_EQ(1, frames.lostCount());
    // Index 3 names no camera, so the call returns false.
    EXPECT_FALSE(setVirtualCameraPlugged(3, false));
}

// An open camera that is not streaming learns of its unplugging too: once,
// whether it never streamed or stopped before, and not again when it was
// unplugged while streaming.
TEST_F(VirtualCameraTest, UnplugWhileIdleGivesOneLoss) {
    // streamFirst chooses between a device that never streamed and one that streamed and was
    // stopped before the unplug.
    struct Case {
        const char* name;
        bool streamFirst;
    };
    const Case cases[] = {{"never started", false}, {"stopped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setVirtualCameras({camera("Cam", "MJPG 64x48@100")});
        std::unique_ptr<Device> dev = openFirst();
        ASSERT_TRUE(dev);
        FrameCollector frames;
        dev->setLostHandler(frames.lostHandler());
        if (c.streamFirst) {
            ASSERT_EQ(kOk, dev->start(frames.sink()));
            ASSERT_TRUE(frames.waitFrames(2));
            dev->stop();
        }
        // The device is idle here, yet its lost handler must still run.
        ASSERT_TRUE(setVirtualCameraPlugged(0, false));
        ASSERT_TRUE(frames.waitLost());
        // An idle device that saw the loss refuses to start.
        EXPECT_EQ(kDeviceLost, dev->start(frames.sink()));
        ASSERT_TRUE(setVirtualCameraPlugged(0, true));
        ASSERT_TRUE(setVirtualCameraPlugged(0, false));  // unplugged again: no second report
        EXPECT_EQ(1, frames.lostCount());
    }
}

TEST_F(VirtualCameraTest, ControlsFollowRangesAndAutoFlags) {
    VirtualCameraConfig c = camera("Cam", "MJPG 64x48@30");
    // Saturation is given a range of 0 to 100, step 2, default 10, with manual mode only. Gain
    // gets a default-constructed control, which the device reports as kUnsupported.
    c.controls[kPropSaturation] = VirtualControl{true, 10, kFlagManual, ControlRange{0, 100, 2, 10, kFlagManual}};
    c.controls[kPropGain] = VirtualControl();
    setVirtualCameras({c});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);

    ControlRange r;
    ASSERT_EQ(kOk, dev->queryControl(kPropSaturation, &r));
    EXPECT_EQ(0, r.min);
    EXPECT_EQ(100, r.max);
    EXPECT_EQ(2, r.step);
    EXPECT_EQ(10, r.defaultValue);
    long v = 0, f = 0;
    EXPECT_EQ(kOk, dev->setControl(kPropSaturation, 42, kFlagManual));
    ASSERT_EQ(kOk, dev->getControl(kPropSaturation, &v, &f));
    EXPECT_EQ(42, v);
    EXPECT_EQ(kFlagManual, f);
    // 101 is above the maximum, 43 is off the step, and auto is not in the caps. Each is refused
    // with kIoError, and the stored 42 stays.
    EXPECT_EQ(kIoError, dev->setControl(kPropSaturation, 101, kFlagManual));
    EXPECT_EQ(kIoError, dev->setControl(kPropSaturation, 43, kFlagManual));  // off the step
    EXPECT_EQ(kIoError, dev->setControl(kPropSaturation, 40, kFlagAuto));    // no auto mode
    ASSERT_EQ(kOk, dev->getControl(kPropSaturation, &v, &f));
    EXPECT_EQ(42, v);

    // Exposure starts in auto and takes manual values.
    ASSERT_EQ(kOk, dev->getControl(kPropExposure, &v, &f));
    // Exposure from the default controls starts in auto and offers both modes.
    EXPECT_EQ(kFlagAuto, f);
    ASSERT_EQ(kOk, dev->queryControl(kPropExposure, &r));
    EXPECT_EQ(kFlagAuto | kFlagManual, r.caps);
    // The range includes negative values, so -8 is taken.
    EXPECT_EQ(kOk, dev->setControl(kPropExposure, -8, kFlagManual));
    ASSERT_EQ(kOk, dev->getControl(kPropExposure, &v, &f));
    EXPECT_EQ(-8, v);
    EXPECT_EQ(kFlagManual, f);

    EXPECT_EQ(kUnsupported, dev->getControl(kPropGain, &v, &f));
    // Roll is a valid property that this camera lacks, which gives kUnsupported. Ids 34 and -1 are
    // not properties at all, which gives kInvalidArgument.
    EXPECT_EQ(kUnsupported, dev->setControl(kPropRoll, 0, kFlagManual));
    EXPECT_EQ(kInvalidArgument, dev->getControl(34, &v, &f));
    EXPECT_EQ(kInvalidArgument, dev->setControl(-1, 0, kFlagManual));
    EXPECT_EQ(kInvalidArgument, dev->queryControl(34, &r));

    // What a caller wrote is what the store holds, for every open device.
    auto* cam = dynamic_cast<VirtualCamera*>(dev.get());
    ASSERT_NE(nullptr, cam);
    // The value 42 is in the camera's store.
    EXPECT_EQ(42, cam->store().control(kPropSaturation).value);
}

TEST_F(VirtualCameraTest, ExtensionUnitRegistersReadAndWrite) {
    setVirtualCameras({camera("Cam", "MJPG 64x48@30")});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    Guid unit, other;
    ASSERT_TRUE(parseGuid(kXuGuid, &unit));
    ASSERT_TRUE(parseGuid("{00000000-0000-0000-0000-000000000001}", &other));

    int len = 0;
    // The length is the 4 bytes the config gave selector 2.
    ASSERT_EQ(kOk, dev->xuLength(unit, 2, &len));
    EXPECT_EQ(4, len);
    uint8_t buf[4] = {};
    ASSERT_EQ(kOk, dev->xuGet(unit, 2, buf, 4));
    // The first read returns the configured bytes 1, 2, 3, 4.
    EXPECT_EQ(0, memcmp(buf, "\x01\x02\x03\x04", 4));
    const uint8_t w[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(kOk, dev->xuSet(unit, 2, w, 4));
    ASSERT_EQ(kOk, dev->xuGet(unit, 2, buf, 4));
    EXPECT_EQ(0, memcmp(buf, w, 4));
    auto* cam = dynamic_cast<VirtualCamera*>(dev.get());
    ASSERT_NE(nullptr, cam);
    EXPECT_EQ(std::vector<uint8_t>(w, w + 4), cam->store().xuValue(unit, 2));

    // A second open of the same camera sees the same registers.
    std::unique_ptr<Device> second;
    // A second open by device path reads the bytes the first open wrote, because the register
    // contents live in the camera's store, not in the device object.
    ASSERT_EQ(kOk, openDevice(dev->info().devicePath, &second));
    ASSERT_EQ(kOk, second->xuGet(unit, 2, buf, 4));
    EXPECT_EQ(0, memcmp(buf, w, 4));

    // An unknown unit gives kUnsupported, and an unknown selector on a known unit gives kIoError.
    // A buffer size other than 4, or null data, gives kInvalidArgument.
    EXPECT_EQ(kUnsupported, dev->xuGet(other, 2, buf, 4));
    EXPECT_EQ(kUnsupported, dev->xuLength(other, 2, &len));
    EXPECT_EQ(kIoError, dev->xuGet(unit, 3, buf, 4));  // the unit has no such control
    EXPECT_EQ(kInvalidArgument, dev->xuGet(unit, 2, buf, 3));
    EXPECT_EQ(kInvalidArgument, dev->xuSet(unit, 2, nullptr, 4));
    // None of the refused calls changed the stored bytes.
    ASSERT_EQ(kOk, dev->xuGet(unit, 2, buf, 4));
    EXPECT_EQ(0, memcmp(buf, w, 4));
}

// A register port keeps every register written through it, so the window a
// caller wrote byte by byte can be read back whole.
TEST_F(VirtualCameraTest, RegisterPortKeepsEveryRegister) {
    VirtualCameraConfig c = camera("Cam", "MJPG 64x48@30");
    // In register-port mode, the 4 bytes act as a request rather than a stored value.
    c.xu[0].registerPort = true;
    c.xu[0].value = {0, 0, 0, 0};
    setVirtualCameras({c});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    Guid unit;
    ASSERT_TRUE(parseGuid(kXuGuid, &unit));
    struct Step {
        std::vector<uint8_t> request;  // {address low, address high, value, op}
        std::vector<uint8_t> answer;   // what a read then answers
    };
    // The address is the low byte plus the high byte times 256, so 0xFF, 0x09 is 0x09FF. Op 0
    // stores the value byte. Op 1 answers with the stored value, or 0 for an unwritten register
    // such as 0x0A01.
    const Step steps[] = {
        {{0xFF, 0x09, 0x12, 0}, {0xFF, 0x09, 0x12, 0}},  // write 0x09FF
        {{0x00, 0x0A, 0x34, 0}, {0x00, 0x0A, 0x34, 0}},  // write 0x0A00
        {{0xFF, 0x09, 0x00, 1}, {0xFF, 0x09, 0x12, 1}},  // read 0x09FF back
        {{0x01, 0x0A, 0x77, 1}, {0x01, 0x0A, 0x00, 1}},  // a read writes nothing
        {{0xFF, 0x09, 0x56, 0}, {0xFF, 0x09, 0x56, 0}},  // rewrite 0x09FF
    };
    for (const Step& st : steps) {
        ASSERT_EQ(kOk, dev->xuSet(unit, 2, st.request.data(), 4));
        // Filled with 0xEE so that a byte the read leaves unset is caught.
        std::vector<uint8_t> got(4, 0xEE);
        ASSERT_EQ(kOk, dev->xuGet(unit, 2, got.data(), 4));
        EXPECT_EQ(st.answer, got);
    }
    auto* cam = dynamic_cast<VirtualCamera*>(dev.get());
    ASSERT_NE(nullptr, cam);
    // Only writes create registers. The read of 0x0A01 adds nothing, and the rewrite replaced 0x12
    // with 0x56.
    const std::map<int, uint8_t> expected = {{0x09FF, 0x56}, {0x0A00, 0x34}};
    EXPECT_EQ(expected, cam->store().xuRegisters(unit, 2));
    // Selector 3 was never used, so it holds no registers.
    EXPECT_TRUE(cam->store().xuRegisters(unit, 3).empty());
}

namespace {

// A camera kind that answers word writes through saturation itself and
// marks every JPEG frame, the way a camera with its own protocol would.
class HookedCamera : public VirtualCamera {
public:
    explicit HookedCamera(const VirtualCameraContext& ctx) : VirtualCamera(ctx) {}
    // Stops streaming while this class's overrides and counter still exist, since the base
    // destructor runs only after they are gone.
    ~HookedCamera() override { stop(); }
    // Counts the saturation writes this hook has taken.
    std::atomic<int> writes{0};

protected:
    // Returning false hands the property to the store's normal checked path. Returning true, with
    // result set, answers it here. Values are stored without a range check, and only 0x5555 is
    // changed, to 0x6666.
    bool onPropertySet(int prop, long value, long, Status* result) override {
        if (prop != kPropSaturation) return false;
        ++writes;
        VirtualControl c = store().control(kPropSaturation);
        c.value = value == 0x5555 ? 0x6666 : value;  // acknowledge a sync word
        store().put(kPropSaturation, c);
        *result = kOk;
        return true;
    }
    // Inserts APP4 segment 'R','E','C' plus the low byte of the sequence, so frame 258 is marked
    // 2.
    void postProcessJpeg(std::vector<uint8_t>* jpeg, uint64_t sequence) override {
        const uint8_t record[4] = {'R', 'E', 'C', static_cast<uint8_t>(sequence)};
        insertJpegAppSegment(jpeg, 4, record, sizeof(record));
    }
};

}  // namespace

TEST_F(VirtualCameraTest, KindHooksAnswerPropertiesAndMarkJpegFrames) {
    // Cameras whose kind is "hooked" are built by this factory as HookedCamera.
    registerVirtualCameraKind("hooked", [](const VirtualCameraContext& ctx) {
        return std::unique_ptr<VirtualCamera>(new HookedCamera(ctx));
    });
    VirtualCameraConfig c = camera("Hooked", "MJPG 64x48@200");
    c.kind = "hooked";
    VirtualCameraConfig unknown = camera("Unknown", "MJPG 64x48@30");
    unknown.kind = "no-such-kind";
    setVirtualCameras({c, unknown});
    std::vector<DeviceInfo> list = enumerateDevices();
    ASSERT_EQ(2u, list.size());
    std::unique_ptr<Device> dev, bad;
    ASSERT_EQ(kOk, openDevice(list[0].devicePath, &dev));
    // A camera of an unregistered kind is listed but cannot be opened: it returns kUnsupported.
    EXPECT_EQ(kUnsupported, openDevice(list[1].devicePath, &bad));
    auto* hooked = dynamic_cast<HookedCamera*>(dev.get());
    ASSERT_NE(nullptr, hooked);

    // 0x5555 is far outside the saturation range: only the hook accepts it.
    ASSERT_EQ(kOk, dev->setControl(kPropSaturation, 0x5555, kFlagManual));
    long v = 0, f = 0;
    ASSERT_EQ(kOk, dev->getControl(kPropSaturation, &v, &f));
    EXPECT_EQ(0x6666, v);
    EXPECT_EQ(1, hooked->writes.load());
    // Brightness is not taken by the hook, so the write count stays at 1.
    ASSERT_EQ(kOk, dev->setControl(kPropBrightness, 5, kFlagManual));  // the store's
    EXPECT_EQ(1, hooked->writes.load());

    FrameCollector frames;
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    ASSERT_TRUE(frames.waitFrames(2));
    dev->stop();
    for (const CollectedFrame& fr : frames.frames()) {
        // The 10 bytes are SOI (2), the marker (2), the length (2) and the payload (4). The length
        // 6 counts its own 2 bytes plus the payload.
        ASSERT_GE(fr.data.size(), 10u);
        // SOI, then the APP4 segment of 2 + 4 bytes.
        const uint8_t head[10] = {0xFF, 0xD8, 0xFF, 0xE4, 0x00, 0x06, 'R', 'E', 'C', static_cast<uint8_t>(fr.sequence)};
        EXPECT_EQ(0, memcmp(head, fr.data.data(), sizeof(head)));
        std::vector<uint8_t> bgr = toBgrFrame(fr);  // still a valid JPEG
        EXPECT_EQ(64u * 48 * 3, bgr.size());
    }
}

TEST_F(VirtualCameraTest, FolderSourceLoopsItsImagesScaledToTheFrame) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vqcam_frames_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Two images of different sizes and colours, named so they sort.
    const uint8_t colours[2][3] = {{200, 30, 30}, {30, 30, 200}};
    // The second image is twice the frame's size in each direction, so it must be scaled down to
    // 64 x 48.
    const int sizes[2][2] = {{64, 48}, {128, 96}};
    // The images are named frame0.JPG and frame1.JPG, and their uppercase extension is still
    // accepted. The frames later alternate between just these two colours, so notes.txt and
    // broken.jpg are skipped.
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> bgr(static_cast<size_t>(sizes[i][0]) * sizes[i][1] * 3);
        for (size_t p = 0; p < bgr.size(); p += 3) memcpy(&bgr[p], colours[i], 3);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(encodeBgrJpeg(bgr.data(), sizes[i][0], sizes[i][1], 90, &jpeg));
        std::ofstream(dir / ("frame" + std::to_string(i) + ".JPG"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    std::ofstream(dir / "notes.txt") << "not an image";
    std::ofstream(dir / "broken.jpg") << "not a jpeg";

    // Raw and compressed: each frame shows its own image, never the one
    // before it, whichever picture the camera decoded or encoded last.
    VirtualCameraConfig c;
    // These are declared outside the loop so that c keeps the MJPG config for the empty-folder
    // check, and frames collects that failed start.
    std::unique_ptr<Device> dev;
    FrameCollector frames;
    for (const char* format : {"RGB24 64x48@200", "MJPG 64x48@200"}) {
        SCOPED_TRACE(format);
        c = camera("Folder", format);
        c.source = dir.string();
        setVirtualCameras({c});
        dev = openFirst();
        ASSERT_TRUE(dev);
        FrameCollector collected;
        ASSERT_EQ(kOk, dev->start(collected.sink()));
        ASSERT_TRUE(collected.waitFrames(5));
        dev->stop();
        std::vector<CollectedFrame> got = collected.frames();
        for (size_t i = 0; i < 5; ++i) {
            // Raw frames are used as delivered, in the channel order the images were written in.
            // MJPG frames are decoded first.
            std::vector<uint8_t> pixels = got[i].data;
            int w = 64, h = 48;
            if (got[i].subtype == kSubtypeMJPG) {
                ASSERT_TRUE(decodeJpegBgr(got[i].data.data(), got[i].data.size(), &pixels, &w, &h));
            }
            ASSERT_EQ(pixels.size(), 64u * 48u * 3u);
            // The centre pixel (32,24) sits at byte (24 * 64 + 32) * 3 = 4704.
            const uint8_t* centre = pixels.data() + (24 * 64 + 32) * 3;
            // Frames follow name order and wrap around: frames 0, 2 and 4 show image 0, and frames
            // 1 and 3 show image 1.
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(colours[i % 2][ch], centre[ch], 8) << "frame " << i;
        }
    }

    // A folder without usable images cannot stream.
    std::filesystem::remove(dir / "frame0.JPG");
    std::filesystem::remove(dir / "frame1.JPG");
    // Only the text file and the broken JPEG remain. The device still opens, but start fails with
    // kIoError.
    setVirtualCameras({c});
    dev = openFirst();
    ASSERT_TRUE(dev);
    EXPECT_EQ(kIoError, dev->start(frames.sink()));
    std::filesystem::remove_all(dir);
}

// A folder of one picture: every frame is that picture (decoded once, and
// in MJPG encoded once), raw, compressed and post-processed alike; a
// post-processed frame carries its own mark alone, never an earlier one's.
TEST_F(VirtualCameraTest, OnePictureFolderRepeatsItsPicture) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vqcam_one_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Left half red, right half blue, twice the frame's size.
    const uint8_t left[3] = {30, 30, 200}, right[3] = {200, 30, 30};
    // 128 x 96, with the left half red and the right half blue, in B,G,R order.
    std::vector<uint8_t> picture(128 * 96 * 3);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) memcpy(&picture[(y * 128 + x) * 3], x < 64 ? left : right, 3);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(encodeBgrJpeg(picture.data(), 128, 96, 90, &jpeg));
    std::ofstream(dir / "only.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    // Registers the hooked kind for this test's third case.
    registerVirtualCameraKind("hooked", [](const VirtualCameraContext& ctx) {
        return std::unique_ptr<VirtualCamera>(new HookedCamera(ctx));
    });

    const struct {
        const char* format;
        const char* kind;
    } cases[] = {
        {"RGB24 64x48@200", ""},
        {"MJPG 64x48@200", ""},
        {"MJPG 64x48@200", "hooked"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.format) + " " + k.kind);
        VirtualCameraConfig c = camera("One", k.format);
        c.source = dir.string();
        c.kind = k.kind;
        setVirtualCameras({c});
        std::unique_ptr<Device> dev = openFirst();
        ASSERT_TRUE(dev);
        FrameCollector frames;
        ASSERT_EQ(kOk, dev->start(frames.sink()));
        ASSERT_TRUE(frames.waitFrames(5));
        dev->stop();
        const std::vector<CollectedFrame> got = frames.frames();
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const std::vector<uint8_t> bgr = toBgrFrame(got[i]);
            ASSERT_EQ(bgr.size(), 64u * 48u * 3u);
            for (int ch = 0; ch < 3; ++ch) {
                // Halving maps picture columns below 64 to frame columns below 32. So column 16
                // shows the left colour and column 48 the right.
                EXPECT_NEAR(left[ch], bgr[(24 * 64 + 16) * 3 + ch], 8);
                EXPECT_NEAR(right[ch], bgr[(24 * 64 + 48) * 3 + ch], 8);
            }
            if (*k.kind) {
                // SOI, then the one APP4 segment with this frame's number.
                const uint8_t head[10] = {0xFF, 0xD8, 0xFF, 0xE4, 0x00, 0x06,
                                          'R',  'E',  'C',  static_cast<uint8_t>(got[i].sequence)};
                // Two bytes past the head are needed to see the marker that follows it.
                ASSERT_GE(got[i].data.size(), sizeof(head) + 2);
                EXPECT_EQ(0, memcmp(head, got[i].data.data(), sizeof(head)));
                // The byte after the next 0xFF is that segment's marker code. 0xE4 there would
                // mean a mark stacked on top of an earlier frame's.
                EXPECT_NE(0xE4, got[i].data[sizeof(head) + 1]) << "a second mark";
            } else {
                // Without a hook, every frame is the same encoding of the one picture.
                EXPECT_EQ(got[i].data, got[0].data) << "the same picture, byte for byte";
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// Raw grey frames of a source folder reach a Y8 format of their size byte
// for byte, in name order; one of another size gives the grey picture.
TEST_F(VirtualCameraTest, RawGreyFramesArriveByteForByte) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vqcam_raw_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> raw(64 * 48);
    // i * 7 wraps modulo 256, which gives a byte pattern that is not flat.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
    std::ofstream(dir / "a.y8", std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    // 5 bytes is not the 3072 a 64 x 48 Y8 frame needs.
    std::ofstream(dir / "b.y8", std::ios::binary) << "short";

    VirtualCameraConfig c = camera("Raw", "Y8 64x48@200");
    c.source = dir.string();
    setVirtualCameras({c});
    std::unique_ptr<Device> dev = openFirst();
    ASSERT_TRUE(dev);
    FrameCollector frames;
    ASSERT_EQ(kOk, dev->start(frames.sink()));
    ASSERT_TRUE(frames.waitFrames(3));
    dev->stop();
    std::vector<CollectedFrame> got = frames.frames();
    // Files come in name order and wrap around: a.y8, then b.y8, then a.y8 again.
    EXPECT_EQ(got[0].data, raw);
    EXPECT_EQ(got[1].data.size(), raw.size());  // the short file: the grey picture instead
    EXPECT_NE(got[1].data, raw);
    EXPECT_EQ(got[2].data, raw);
    std::filesystem::remove_all(dir);
}

TEST(JpegAppSegment, InsertedAfterSoiOrRefused) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    const uint8_t payload[3] = {1, 2, 3};
    // Type 15 gives marker 0xEF (0xE0 + 15), and its length 0x0005 counts its own 2 bytes plus 3
    // payload bytes.
    ASSERT_TRUE(insertJpegAppSegment(&jpeg, 15, payload, 3));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xEF, 0x00, 0x05, 1, 2, 3, 0xFF, 0xD9}), jpeg);
    std::vector<uint8_t> notJpeg = {0x00, 0xD8};
    // A buffer without SOI is refused, and so is type 16, which is past APP15.
    EXPECT_FALSE(insertJpegAppSegment(&notJpeg, 1, payload, 3));
    EXPECT_FALSE(insertJpegAppSegment(&jpeg, 16, payload, 3));
    std::vector<uint8_t> big(65534);
    // 65534 payload bytes plus the 2-byte length is 65536, more than the 16-bit length field can
    // hold.
    EXPECT_FALSE(insertJpegAppSegment(&jpeg, 1, big.data(), big.size()));
}
