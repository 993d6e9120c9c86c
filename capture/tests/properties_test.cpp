// Camera properties and extension-unit registers of virtual cameras.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ExtensionIO.h"
#include "support/test_env.h"

namespace {

// One row of the table: a camera's friendly name, a property id and the code that get,
// get-character and set must all return for it.
struct PropCase {
    const char* camera;
    int prop;
    int expected;
};

// The flat id range, the interface each half needs, and a control the
// camera lacks although it has the interface.
TEST(ApertureProperties, IdTableAndMissingInterfaces) {
    // As the configuration's prop lines show, ids 0 to 13 form the proc-amp half and 14 to 33 the
    // camera-control half; the No ProcAmp camera marks every id of the first half none, the
    // Register camera every id of the second, and 34 and -1 lie outside the table.
    const PropCase cases[] = {
        {aptest::kPatternCamera, PROP_BRIGHTNESS, APERTURE_OK},
        {aptest::kPatternCamera, PROP_SATURATION, APERTURE_OK},
        {aptest::kPatternCamera, PROP_EXPOSURE, APERTURE_OK},  // camera control: 18 - 14 = exposure
        {aptest::kPatternCamera, PROP_PAN, APERTURE_ERR_PROPERTY},  // no pan on this camera
        {aptest::kPatternCamera, PROP_COUNT, APERTURE_ERR_PARAM},
        {aptest::kPatternCamera, -1, APERTURE_ERR_PARAM},
        {aptest::kNoProcAmpCamera, PROP_SATURATION, APERTURE_ERR_NO_INTERFACE},
        {aptest::kNoProcAmpCamera, PROP_POWERLINE_FREQUENCY, APERTURE_ERR_NO_INTERFACE},
        {aptest::kNoProcAmpCamera, PROP_EXPOSURE, APERTURE_OK},
        {aptest::kNoProcAmpCamera, 34, APERTURE_ERR_PARAM},
        {aptest::kRegisterCamera, PROP_BRIGHTNESS, APERTURE_OK},
        {aptest::kRegisterCamera, PROP_EXPOSURE, APERTURE_ERR_NO_INTERFACE},
        {aptest::kRegisterCamera, PROP_PAN, APERTURE_ERR_NO_INTERFACE},
    };
    // Each case uses a freshly opened camera, closed when the iteration ends, and expects one and
    // the same code from all three calls.
    for (const PropCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.camera << " prop " << c.prop);
        aptest::ScopedCamera cam(c.camera);
        ASSERT_NE(cam.get(), nullptr);
        long value = 0, flags = 0, mn = 0, mx = 0, def = 0, caps = 0;
        EXPECT_EQ(Aperture_PropGet(cam.get(), c.prop, &value, &flags), c.expected);
        EXPECT_EQ(Aperture_PropGetCharacter(cam.get(), c.prop, &mn, &mx, &def, &caps), c.expected);
        if (c.expected == APERTURE_OK) {
            // Brightness refuses the auto flag (see the round-trip test), so an auto reading
            // becomes a manual write; any other flags go back as read.
            long setFlags = (flags & APERTURE_PROP_FLAG_AUTO) ? long{APERTURE_PROP_FLAG_MANUAL} : flags;
            // Writing the default, which the range must hold, is expected to succeed and leaves
            // the control at its default.
            EXPECT_EQ(Aperture_PropSet(cam.get(), c.prop, def, setFlags), APERTURE_OK);
        } else {
            // A failing id must fail set too, with the same code, even for a plain manual write of
            // 0.
            EXPECT_EQ(Aperture_PropSet(cam.get(), c.prop, 0, APERTURE_PROP_FLAG_MANUAL), c.expected);
        }
    }
}

TEST(ApertureProperties, ValuesRoundTripWithinTheRange) {
    aptest::ScopedCamera cam(aptest::kPatternCamera);
    ASSERT_NE(cam.get(), nullptr);
    long mn = 0, mx = 0, def = 0, caps = 0;
    ASSERT_EQ(Aperture_PropGetCharacter(cam.get(), PROP_BRIGHTNESS, &mn, &mx, &def, &caps), APERTURE_OK);
    EXPECT_EQ(mn, 0);  // as configured: 0,255,1,128
    EXPECT_EQ(mx, 255);
    EXPECT_EQ(def, 128);
    EXPECT_TRUE(caps & APERTURE_PROP_FLAG_MANUAL);
    long value = -1, flags = 0;
    ASSERT_EQ(Aperture_PropGet(cam.get(), PROP_BRIGHTNESS, &value, &flags), APERTURE_OK);
    // Reads the configured default; the table test above only ever writes the default back to this
    // control.
    EXPECT_EQ(value, 128);
    ASSERT_EQ(Aperture_PropSet(cam.get(), PROP_BRIGHTNESS, 200, APERTURE_PROP_FLAG_MANUAL), APERTURE_OK);
    ASSERT_EQ(Aperture_PropGet(cam.get(), PROP_BRIGHTNESS, &value, &flags), APERTURE_OK);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(flags, APERTURE_PROP_FLAG_MANUAL);
    // 256 is one past the maximum of 255.
    EXPECT_EQ(Aperture_PropSet(cam.get(), PROP_BRIGHTNESS, 256, APERTURE_PROP_FLAG_MANUAL), APERTURE_ERR_PROPERTY);
    // An in-range value with the auto flag is refused too; the next read shows that neither
    // refusal changed the 200.
    EXPECT_EQ(Aperture_PropSet(cam.get(), PROP_BRIGHTNESS, 10, APERTURE_PROP_FLAG_AUTO), APERTURE_ERR_PROPERTY);
    ASSERT_EQ(Aperture_PropGet(cam.get(), PROP_BRIGHTNESS, &value, &flags), APERTURE_OK);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(Aperture_PropGet(cam.get(), PROP_BRIGHTNESS, nullptr, &flags), APERTURE_ERR_PARAM);
}

// kTestUnit holds the same GUID as this text, which is also how the configuration's xu lines name
// the unit; converting it for the device must give exactly the bytes parseGuid makes of that text.
TEST(ApertureExtensionUnit, GuidTravelsInDescriptorByteOrder) {
    vqcam::Guid g = aperture::ToDeviceGuid(aptest::kTestUnit);
    vqcam::Guid want;
    ASSERT_TRUE(vqcam::parseGuid("{A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3}", &want));
    EXPECT_TRUE(g == want);
}

TEST(ApertureExtensionUnit, RegistersReadAndWrite) {
    aptest::ScopedCamera cam(aptest::kRegisterCamera);
    ASSERT_NE(cam.get(), nullptr);
    // Filled with 9s so that a read that wrote nothing would not pass.
    unsigned char four[4] = {9, 9, 9, 9};
    ASSERT_EQ(Aperture_ExtIOGetData(cam.get(), aptest::kTestUnit, 0, 1, four, 4), APERTURE_OK);
    EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{0, 1, 2, 3}));

    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Aperture_ExtIOSendData(cam.get(), aptest::kTestUnit, 0, 2, eight, 8), APERTURE_OK);
    unsigned char back[8] = {};
    ASSERT_EQ(Aperture_ExtIOGetData(cam.get(), aptest::kTestUnit, 0, 2, back, 8), APERTURE_OK);
    EXPECT_EQ(std::memcmp(back, eight, 8), 0);

    // The registers belong to the device: another opening sees the value.
    aptest::ScopedCamera again(aptest::kRegisterCamera);
    // The first handle is still open here, so two openings of the camera exist at once.
    ASSERT_NE(again.get(), nullptr);
    std::memset(back, 0, sizeof back);
    ASSERT_EQ(Aperture_ExtIOGetData(again.get(), aptest::kTestUnit, 0, 2, back, 8), APERTURE_OK);
    EXPECT_EQ(std::memcmp(back, eight, 8), 0);
}

TEST(ApertureExtensionUnit, Failures) {
    aptest::ScopedCamera reg(aptest::kRegisterCamera);
    aptest::ScopedCamera plain(aptest::kPatternCamera);
    ASSERT_NE(reg.get(), nullptr);
    ASSERT_NE(plain.get(), nullptr);
    unsigned char buf[8] = {};
    // Flipping the last byte gives a GUID no camera in the configuration declares.
    ApertureGuid other = aptest::kTestUnit;
    other.Data4[7] ^= 0xFF;
    EXPECT_EQ(Aperture_ExtIOGetData(reg.get(), other, 0, 1, buf, 4), APERTURE_ERR_EXTIO);     // no such unit
    EXPECT_EQ(Aperture_ExtIOGetData(reg.get(), aptest::kTestUnit, 0, 9, buf, 4), APERTURE_ERR_EXTIO);  // no such control
    EXPECT_EQ(Aperture_ExtIOSendData(reg.get(), aptest::kTestUnit, 0, 1, buf, 8), APERTURE_ERR_EXTIO); // wrong length
    EXPECT_EQ(Aperture_ExtIOGetData(plain.get(), aptest::kTestUnit, 0, 1, buf, 4), APERTURE_ERR_EXTIO); // no unit at all
    // A null buffer and a zero length are parameter errors, not unit errors, although the unit and
    // selector 1 exist.
    EXPECT_EQ(Aperture_ExtIOSendData(reg.get(), aptest::kTestUnit, 0, 1, nullptr, 4), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_ExtIOGetData(reg.get(), aptest::kTestUnit, 0, 1, buf, 0), APERTURE_ERR_PARAM);
}

}  // namespace
