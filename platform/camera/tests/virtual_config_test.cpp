// Configuration of virtual cameras: formats, keys, sections; GUID texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vqcam/virtual_camera.h"

using namespace vqcam;

namespace {

using Section = std::map<std::string, std::string>;

// Turns one section into the key lookup that parseVirtualCamera takes. The lambda keeps a
// reference to s, so the section must outlive every call of the returned function; each test's
// local Section does. A missing key reads as an empty string.
std::function<std::string(const std::string&)> getterOf(const Section& s) {
    return [&s](const std::string& key) {
        auto it = s.find(key);
        return it == s.end() ? std::string() : it->second;
    };
}

// A fresh folder under the temporary folder, holding the named files (their
// contents do not matter to the configuration).
std::string FolderWith(const std::string& name, const std::vector<std::string>& files) {
    // The process id in the name keeps concurrent test processes apart, and remove_all clears
    // whatever an earlier process with the same id left there. Each listed file gets one byte,
    // "x".
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const std::string& f : files) std::ofstream(dir / f) << "x";
    return dir.string();
}

}  // namespace

// Entries are "SUBTYPE WxH@fps[,fps...]" joined by semicolons, with or without spaces after them.
// The expectations show that a trailing semicolon is accepted, that subtype names match in any
// letter case ("uyvy" gives kSubtypeUYVY), that several rates stay in order (30 then 15) and that
// a fractional rate such as 7.5 is kept.
TEST(VirtualConfig, FormatListParsesEveryEntry) {
    std::vector<Format> f;
    std::string error;
    ASSERT_TRUE(parseFormatList("MJPG 640x480@30,15; YUY2 640x480@30;RGB24 320x240@15;Y8 640x480@7.5;uyvy 2x2@1;",
                                &f, &error))
        << error;
    ASSERT_EQ(5u, f.size());
    EXPECT_EQ(kSubtypeMJPG, f[0].subtype);
    EXPECT_EQ(640, f[0].width);
    EXPECT_EQ(480, f[0].height);
    EXPECT_EQ((std::vector<double>{30, 15}), f[0].fps);
    EXPECT_EQ(kSubtypeYUY2, f[1].subtype);
    EXPECT_EQ(kSubtypeRGB24, f[2].subtype);
    EXPECT_EQ(320, f[2].width);
    EXPECT_EQ(kSubtypeY8, f[3].subtype);
    EXPECT_DOUBLE_EQ(7.5, f[3].fps[0]);
    EXPECT_EQ(kSubtypeUYVY, f[4].subtype);
}

// Every text must fail with a non-empty error and leave the output untouched. The vector starts
// with one element, so a parser that cleared or appended before failing would change its size.
// Refused cases include an empty list, an unknown subtype, a missing size or rate, "*" for "x", a
// zero size, a zero, negative or non-numeric rate, width 641 for YUY2, a 99999 width and a
// trailing comma.
TEST(VirtualConfig, MalformedFormatsAreRefused) {
    const char* bad[] = {"",         "MJPG",           "H264 640x480@30", "MJPG 640*480@30",
                         "MJPG 640x480", "MJPG 0x480@30", "MJPG 640x480@0",  "MJPG 640x480@abc",
                         "YUY2 641x480@30", "MJPG 99999x480@30", "MJPG 640x480@30,", "MJPG 640x480@-5"};
    for (const char* text : bad) {
        std::vector<Format> f = {Format{}};
        std::string error;
        EXPECT_FALSE(parseFormatList(text, &f, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(1u, f.size()) << "output kept on failure: " << text;
    }
}

// The source must be an existing folder holding a JPEG, so one is made; its file "frame.JPG" shows
// an upper-case extension is accepted.
TEST(VirtualConfig, SectionKeysFillTheCamera) {
    const std::string folder = FolderWith("vqcam_keys", {"frame.JPG"});
    Section s = {{"name", " Front Camera "},
                 {"vid", "0x1A2B"},
                 {"pid", "C3D4"},
                 {"formats", "YUY2 320x240@15"},
                 {"unplugAfterFrames", "12"},
                 {"jpegQuality", "60"},
                 {"kind", "3d"},
                 {"source", folder},
                 {"prop3", "0,65535,1,0"},
                 {"prop9", "none"},
                 {"prop20", "0,100,10,50,auto"},
                 {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 4 0a0B0c0D"},
                 {"xu1", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 2 8"},
                 {"xu2", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 4 4 registers"},
                 {"xu4", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 3 1"}};
    VirtualCameraConfig c;
    std::string error;
    // The source given here is absolute, so the base folder argument plays no part.
    ASSERT_TRUE(parseVirtualCamera(getterOf(s), "/unused", &c, &error)) << error;
    // The expectations show the name trimmed of surrounding spaces, and vid and pid lower-cased
    // with any "0x" dropped.
    EXPECT_EQ("Front Camera", c.name);
    EXPECT_EQ("1a2b", c.vid);
    EXPECT_EQ("c3d4", c.pid);
    ASSERT_EQ(1u, c.formats.size());
    EXPECT_EQ(kSubtypeYUY2, c.formats[0].subtype);
    EXPECT_EQ(12, c.unplugAfterFrames);
    EXPECT_EQ(60, c.jpegQuality);
    EXPECT_EQ("3d", c.kind);
    EXPECT_EQ(folder, c.source);
    // A prop entry is four comma-separated numbers with an optional fifth word. "0,100,10,50,auto"
    // gives caps auto|manual, flags auto and value 50, "none" leaves the control absent, and
    // controls not named keep their defaults.
    EXPECT_TRUE(c.controls[3].present);
    EXPECT_EQ(65535, c.controls[3].range.max);
    EXPECT_FALSE(c.controls[9].present);
    EXPECT_EQ(kFlagAuto | kFlagManual, c.controls[20].range.caps);
    EXPECT_EQ(kFlagAuto, c.controls[20].flags);
    EXPECT_EQ(50, c.controls[20].value);
    EXPECT_TRUE(c.controls[kPropBrightness].present);  // defaults kept
    ASSERT_EQ(3u, c.xu.size());                         // xu4 is past the gap
    // An xu entry is "{GUID} selector size", then hex bytes, "registers" or nothing. Mixed-case
    // hex "0a0B0c0D" gives four bytes; with nothing after it, size 8 gives eight bytes;
    // "registers" sets registerPort.
    EXPECT_EQ((std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0x0d}), c.xu[0].value);
    EXPECT_EQ(8u, c.xu[1].value.size());
    EXPECT_EQ(2, c.xu[1].selector);
    EXPECT_FALSE(c.xu[1].registerPort);
    EXPECT_TRUE(c.xu[2].registerPort);
    EXPECT_EQ(4u, c.xu[2].value.size());
    std::filesystem::remove_all(folder);
}

// Only name and source are given, so the expectations are the defaults: vid and pid "0000", one
// MJPG format 640 wide, and no unplugging. The relative "frames" is joined onto the base folder
// passed to the parser, and an "a.jpeg" file counts as a JPEG.
TEST(VirtualConfig, DefaultsAndRelativeSource) {
    const std::filesystem::path base = std::filesystem::temp_directory_path() / ("vqcam_cfg_" + std::to_string(getpid()));
    std::filesystem::create_directories(base / "frames");
    std::ofstream(base / "frames" / "a.jpeg") << "x";
    Section s = {{"name", "Cam"}, {"source", "frames"}};
    VirtualCameraConfig c;
    std::string error;
    ASSERT_TRUE(parseVirtualCamera(getterOf(s), base.string(), &c, &error)) << error;
    EXPECT_EQ("0000", c.vid);
    EXPECT_EQ("0000", c.pid);
    ASSERT_EQ(1u, c.formats.size());
    EXPECT_EQ(kSubtypeMJPG, c.formats[0].subtype);
    EXPECT_EQ(640, c.formats[0].width);
    EXPECT_EQ(0, c.unplugAfterFrames);
    EXPECT_EQ((base / "frames").string(), c.source);
    std::filesystem::remove_all(base);
}

// Every bad value must make the whole section fail with an error that begins with the key, so the
// message points at the line to change.
TEST(VirtualConfig, MalformedKeysAreNamed) {
    struct Case {
        const char* key;
        const char* value;
    };
    // Some prop cases: three numbers, 10 above 0, a third field of 0, 11 past the 0..10 range, and
    // an unknown fifth word. Some xu cases: a non-GUID, selector 0, two hex bytes for size 4,
    // non-hex "zz", and "registers" with size 8 or with no size.
    const Case cases[] = {{"vid", "12345"},         {"pid", "zz12"},
                          {"formats", "MJPG 1x@1"}, {"unplugAfterFrames", "-1"},
                          {"jpegQuality", "0"},     {"jpegQuality", "101"},
                          {"source", "/no/such/folder/anywhere"},
                          {"prop3", "1,2,3"},       {"prop3", "10,0,1,5"},
                          {"prop3", "0,10,0,5"},    {"prop3", "0,10,1,11"},
                          {"prop3", "0,10,1,5,yes"}, {"xu0", "{bad} 1 4"},
                          {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 0 4"},
                          {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 4 0102"},
                          {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 2 01zz"},
                          {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 8 registers"},
                          {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 registers"}};
    for (const Case& c : cases) {
        Section s = {{"name", "Cam"}, {c.key, c.value}};
        VirtualCameraConfig cfg;
        std::string error;
        EXPECT_FALSE(parseVirtualCamera(getterOf(s), "/", &cfg, &error)) << c.key << "=" << c.value;
        // find returning 0 means the key is a prefix of the error, not just somewhere in it.
        EXPECT_EQ(0u, error.find(c.key)) << error;
    }
    // A source folder without a JPEG file would show the test pattern
    // instead of the pictures its writer meant.
    const std::string empty = FolderWith("vqcam_empty", {"notes.txt"});
    Section noJpeg = {{"name", "Cam"}, {"source", empty}};
    VirtualCameraConfig none;
    std::string why;
    EXPECT_FALSE(parseVirtualCamera(getterOf(noJpeg), "/", &none, &why));
    EXPECT_EQ(0u, why.find("source: no JPEG image")) << why;
    std::filesystem::remove_all(empty);

    // A section without a name is refused even when its other keys are valid.
    Section noName = {{"formats", "MJPG 640x480@30"}};
    VirtualCameraConfig cfg;
    std::string error;
    EXPECT_FALSE(parseVirtualCamera(getterOf(noName), "/", &cfg, &error));
    // Two xu entries with the same GUID, written in different letter case and both with selector
    // 1, must be refused, so GUID text case does not make them distinct.
    Section twice = {{"name", "Cam"},
                     {"xu0", "{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 4"},
                     {"xu1", "{a8e5782b-36e3-4e8b-b5b0-6f2a36c5d1a3} 1 2"}};
    EXPECT_FALSE(parseVirtualCamera(getterOf(twice), "/", &cfg, &error));
}

// readVirtualCameras walks VirtualCamera0, 1, 2… and stops at the first section without a name,
// here the absent VirtualCamera3. A malformed section is skipped, and its error is recorded with a
// "[section] key" prefix while reading goes on.
TEST(VirtualConfig, SectionsAreReadInOrderUntilOneHasNoName) {
    std::map<std::string, Section> ini = {
        {"VirtualCamera0", {{"name", "A"}, {"vid", "0001"}}},
        {"VirtualCamera1", {{"name", "B"}, {"formats", "XYZ 1x1@1"}}},  // malformed: left out
        {"VirtualCamera2", {{"name", "C"}}},
        {"VirtualCamera4", {{"name", "E"}}},  // after the gap: not read
    };
    // Unknown sections and keys both read as empty, so the missing VirtualCamera3 has no name and
    // ends the walk.
    auto lookup = [&](const std::string& section, const std::string& key) {
        auto s = ini.find(section);
        if (s == ini.end()) return std::string();
        auto k = s->second.find(key);
        return k == s->second.end() ? std::string() : k->second;
    };
    std::vector<std::string> errors;
    std::vector<VirtualCameraConfig> cams = readVirtualCameras(lookup, "/", &errors);
    ASSERT_EQ(2u, cams.size());
    EXPECT_EQ("A", cams[0].name);
    EXPECT_EQ("C", cams[1].name);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("[VirtualCamera1] formats"));
}

TEST(VirtualConfig, KindAndScriptAreCheckedBeforeAnyOpen) {
    struct Case {
        const char* kind;
        const char* script;
        const char* why;  // nullptr: the camera can be made
    };
    // An empty kind and script are accepted, and a script holds "key=value" pairs split by
    // semicolons. The error prefixes show that an unknown kind message lists the known ones, a
    // misspelt script key is named, and "result" accepts only "live" or "notlive".
    const Case cases[] = {
        {"", "", nullptr},
        {"fsl3d", "result=notlive; failCode=7", nullptr},
        {"fsl3", "", "kind: unknown kind \"fsl3\" (known: "},
        {"fsl3d", "resul=live", "script resul: unknown key"},
        {"fsl3d", "result=maybe", "script result: expected live"},
    };
    for (const Case& c : cases) {
        VirtualCameraConfig cfg;
        cfg.name = "Cam";
        cfg.kind = c.kind;
        cfg.script = c.script;
        std::string why;
        EXPECT_EQ(c.why == nullptr, checkVirtualCameraKind(cfg, &why)) << c.kind << " " << c.script;
        if (c.why) EXPECT_EQ(0u, why.find(c.why)) << why;
    }
}

// Parsing must give exactly the bytes of the table below, and printing must give braces and
// upper-case hex whatever case the input had.
TEST(Guid, TextRoundTripsInWireOrder) {
    Guid g;
    ASSERT_TRUE(parseGuid("{01234567-89AB-CDEF-0123-456789abcdef}", &g));
    const uint8_t wire[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(0, memcmp(wire, g.bytes, 16));
    EXPECT_EQ("{01234567-89AB-CDEF-0123-456789ABCDEF}", guidToString(g));
    Guid h;
    // Braces are optional on input: the bare form parses to the same Guid.
    ASSERT_TRUE(parseGuid("01234567-89ab-cdef-0123-456789ABCDEF", &h));
    EXPECT_EQ(g, h);
    // Refused: empty text, one digit short, a missing dash with the digit count shifted, a non-hex
    // "G" and a missing closing brace.
    for (const char* bad : {"", "{01234567-89AB-CDEF-0123-456789ABCDE}", "{0123456789AB-CDEF-0123-456789ABCDEF0}",
                            "{01234567-89AB-CDEF-0123-456789ABCDEG}", "{01234567-89AB-CDEF-0123-456789ABCDEF"})
        EXPECT_FALSE(parseGuid(bad, &h)) << bad;
}
