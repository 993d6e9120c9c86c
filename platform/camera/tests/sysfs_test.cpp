// The V4L2 back end's sysfs lookups over a made-up sysfs tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "v4l2_sysfs.h"

namespace fs = std::filesystem;
using namespace vqcam;

namespace {

// These are the only two GUIDs in the descriptors; kUnitGuid is the one looked for, and kOtherGuid
// sits as another unit of the first function.
const char kUnitGuid[] = "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3}";
const char kOtherGuid[] = "{0F3F95DC-2632-4C4E-92C9-A04782F43BC8}";

void put(std::vector<uint8_t>* d, std::initializer_list<uint8_t> bytes) { d->insert(d->end(), bytes); }

// A 9-byte interface descriptor, type 0x04, with the interface number in byte 2 and class and
// subclass in bytes 5 and 6; class 0x0E with subclass 0x01 marks a video control interface.
void putInterface(std::vector<uint8_t>* d, uint8_t number, uint8_t cls, uint8_t subclass) {
    put(d, {9, 0x04, number, 0, 0, cls, subclass, 0, 0});
}

// A class-specific interface descriptor (0x24) of subtype 0x06: the unit id, 16 GUID bytes, then
// six more, so 4 + 16 + 6 = 26, as the length byte says.
void putExtensionUnit(std::vector<uint8_t>* d, uint8_t unitId, const char* guidText) {
    Guid g;
    EXPECT_TRUE(parseGuid(guidText, &g));
    put(d, {26, 0x24, 0x06, unitId});
    d->insert(d->end(), g.bytes, g.bytes + 16);
    put(d, {2, 1, 1, 1, 0x0F, 0});  // controls, pins, source, control size, bitmap, string
}

// Device descriptor, then a configuration with two video functions: the
// first (interface 0) with one extension unit, the second (interface 2) with
// the same GUID under another unit id; an audio interface between them.
std::vector<uint8_t> twoCameraDescriptors() {
    std::vector<uint8_t> d;
    // Each descriptor begins with its length: the device descriptor takes bytes 0 to 17 and the
    // configuration descriptor bytes 18 to 26.
    put(&d, {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x6D, 0x04, 0x25, 0x08, 0, 1, 1, 2, 0, 1});
    put(&d, {9, 0x02, 0, 0, 4, 1, 0, 0x80, 250});
    putInterface(&d, 0, 0x0E, 0x01);
    // So interface 0 lies at bytes 27 to 35, this header at 36 to 48, unit 4 at 49 to 74 and unit
    // 6 at 75 to 100.
    put(&d, {13, 0x24, 0x01, 0x00, 0x01, 0x4D, 0, 0, 0x6C, 0xDC, 0x02, 1, 1});  // VC header
    putExtensionUnit(&d, 4, kOtherGuid);
    putExtensionUnit(&d, 6, kUnitGuid);
    putInterface(&d, 1, 0x01, 0x01);  // audio, not video control
    // A unit with the wanted GUID under the audio interface, which must not count for either video
    // node.
    putExtensionUnit(&d, 9, kUnitGuid);
    putInterface(&d, 2, 0x0E, 0x01);
    putExtensionUnit(&d, 3, kUnitGuid);
    return d;
}

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id and test name so that runs and tests never share a tree; anything an
        // earlier run left behind is removed first.
        root = fs::temp_directory_path() / ("vqcam_sysfs_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // The USB device folder holds interfaces 1-4:1.0 and 1-4:1.2, each with one video node
        // below it.
        usbDev = root / "devices/pci0000:00/0000:00:14.0/usb1/1-4";
        fs::create_directories(usbDev / "1-4:1.0/video4linux/video0");
        fs::create_directories(usbDev / "1-4:1.2/video4linux/video2");
        // Upper-case hex with a trailing newline; the test expects lower case with no newline when
        // these are read back.
        write(usbDev / "idVendor", "046D\n");
        write(usbDev / "idProduct", "0825\n");
        write(usbDev / "1-4:1.0/bInterfaceNumber", "00\n");
        write(usbDev / "1-4:1.2/bInterfaceNumber", "02\n");
        std::vector<uint8_t> d = twoCameraDescriptors();
        std::ofstream(usbDev / "descriptors", std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
        fs::create_directories(root / "class/video4linux");
        // The device link is made through the class link, so it lands in the node's real folder;
        // from there three steps up reach 1-4, then the interface 1-4:1.0.
        link("video0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/video4linux/video0",
             "../../../1-4:1.0");
        link("video2", "../../devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/video4linux/video2",
             "../../../1-4:1.2");
        // A platform camera: no USB device above it.
        fs::create_directories(root / "devices/platform/cam0/video4linux/video5");
        // There is no idVendor above cam0, so this node has no USB device.
        link("video5", "../../devices/platform/cam0/video4linux/video5", "../../../cam0");
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

    // class/video4linux/<node> -> the node's folder; its "device" -> the
    // interface, as the kernel lays them out.
    void link(const std::string& node, const std::string& target, const std::string& device) {
        fs::create_directory_symlink(target, root / "class/video4linux" / node);
        fs::create_directory_symlink(device, root / "class/video4linux" / node / "device");
    }

    fs::path root, usbDev;
};

}  // namespace

TEST_F(FakeSysfs, UsbIdsOfNodesAreLowerCaseFromTheUsbDevice) {
    UsbNodeInfo info;
    ASSERT_TRUE(sysfsUsbNodeInfo(root.string(), "video0", &info));
    EXPECT_EQ("046d", info.vid);
    EXPECT_EQ("0825", info.pid);
    EXPECT_EQ(0, info.interfaceNumber);
    // usbDeviceDir is a canonical path with every symlink resolved, so the expected folder is
    // resolved the same way.
    EXPECT_EQ(fs::canonical(usbDev).string(), info.usbDeviceDir);

    ASSERT_TRUE(sysfsUsbNodeInfo(root.string(), "video2", &info));
    EXPECT_EQ("046d", info.vid);
    // bInterfaceNumber "02" reads as 2.
    EXPECT_EQ(2, info.interfaceNumber);
}

TEST_F(FakeSysfs, NodesWithoutUsbDeviceOrMissingAreNotFound) {
    UsbNodeInfo info;
    EXPECT_FALSE(sysfsUsbNodeInfo(root.string(), "video5", &info));
    EXPECT_FALSE(sysfsUsbNodeInfo(root.string(), "video9", &info));
    // A name with a path part and an empty name must be refused too, not only nodes that are
    // missing.
    EXPECT_FALSE(sysfsUsbNodeInfo(root.string(), "../video0", &info));
    EXPECT_FALSE(sysfsUsbNodeInfo(root.string(), "", &info));
}

TEST_F(FakeSysfs, ExtensionUnitIdIsTheOneOfTheNodesInterface) {
    Guid g, other, missing;
    ASSERT_TRUE(parseGuid(kUnitGuid, &g));
    ASSERT_TRUE(parseGuid(kOtherGuid, &other));
    ASSERT_TRUE(parseGuid("{00000000-0000-0000-0000-000000000001}", &missing));
    int id = -1;
    // The unit is taken from the video function that owns the node's interface: interface 0 has
    // units 4 and 6, interface 2 only unit 3.
    ASSERT_TRUE(sysfsExtensionUnitId(root.string(), "video0", g, &id));
    EXPECT_EQ(6, id);
    ASSERT_TRUE(sysfsExtensionUnitId(root.string(), "video0", other, &id));
    EXPECT_EQ(4, id);
    ASSERT_TRUE(sysfsExtensionUnitId(root.string(), "video2", g, &id));
    EXPECT_EQ(3, id);  // not the unit of the first function, nor the audio one
    // kOtherGuid appears only in the first function, so the node on interface 2 does not find it.
    EXPECT_FALSE(sysfsExtensionUnitId(root.string(), "video2", other, &id));
    EXPECT_FALSE(sysfsExtensionUnitId(root.string(), "video0", missing, &id));
    // The platform node has no USB descriptors to search.
    EXPECT_FALSE(sysfsExtensionUnitId(root.string(), "video5", g, &id));
}

TEST(UsbDescriptors, MalformedDescriptorsEndTheWalk) {
    Guid g;
    ASSERT_TRUE(parseGuid(kUnitGuid, &g));
    std::vector<uint8_t> good = twoCameraDescriptors();
    int id = -1;
    // With -1 as the interface, the walk returns 6, the first unit in descriptor order that
    // carries the GUID.
    ASSERT_TRUE(findExtensionUnitId(good, -1, g, &id));
    EXPECT_EQ(6, id);

    struct Case {
        const char* what;
        size_t offset;  // byte of the first descriptor after the device descriptor to damage
        uint8_t value;
    };
    // The configuration descriptor sits at 18, the first interface at 27.
    const Case cases[] = {{"zero length", 27, 0}, {"length past the end", 27, 250}, {"length one", 18, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(findExtensionUnitId(bad, -1, g, &id)) << c.what;
    }
    // Byte 90 falls inside unit 6 (bytes 75 to 100), so the wanted descriptor is incomplete.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 90);  // inside the wanted unit
    EXPECT_FALSE(findExtensionUnitId(cut, -1, g, &id));
    EXPECT_FALSE(findExtensionUnitId({}, -1, g, &id));
}
