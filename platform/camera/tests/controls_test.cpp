// The property id -> V4L2 control table.

#include <gtest/gtest.h>
#include <climits>
#include <linux/videodev2.h>

#include "v4l2_controls.h"
#include "vqcam/camera.h"

using namespace vqcam;

// Walks every property id from 0 to 33 and checks the row the lookup returns: its own id, the V4L2
// control, the paired automatic control, and the two kinds derived from them.
TEST(V4l2ControlTable, MapsEveryIdInOrder) {
    struct Row {
        int prop;
        uint32_t cid;
        uint32_t autoCid;
    };
    // Proc-amp ids first, camera control from 14; 0 where V4L2 has no control.
    const Row rows[] = {
        {0, V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS},
        {1, V4L2_CID_CONTRAST, 0},
        {2, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
        {3, V4L2_CID_SATURATION, 0},
        {4, V4L2_CID_SHARPNESS, 0},
        {5, V4L2_CID_GAMMA, 0},
        {6, 0, 0},
        {7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
        {8, V4L2_CID_BACKLIGHT_COMPENSATION, 0},
        {9, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN},
        {10, 0, 0},
        {11, 0, 0},
        {12, 0, 0},
        {13, V4L2_CID_POWER_LINE_FREQUENCY, 0},
        {14, V4L2_CID_PAN_ABSOLUTE, 0},
        {15, V4L2_CID_TILT_ABSOLUTE, 0},
        {16, 0, 0},
        {17, V4L2_CID_ZOOM_ABSOLUTE, 0},
        {18, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO},
        {19, V4L2_CID_IRIS_ABSOLUTE, 0},
        {20, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
        {21, 0, 0},
        {22, V4L2_CID_PRIVACY, 0},
        {23, 0, 0},
        {24, V4L2_CID_PAN_RELATIVE, 0},
        {25, V4L2_CID_TILT_RELATIVE, 0},
        {26, 0, 0},
        {27, V4L2_CID_ZOOM_RELATIVE, 0},
        {28, 0, 0},
        {29, V4L2_CID_IRIS_RELATIVE, 0},
        {30, V4L2_CID_FOCUS_RELATIVE, 0},
        {31, 0, 0},
        {32, 0, 0},
        {33, V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0},
    };
    // The table has 34 rows, so this pins kPropCount at 34; a property added without a row, or a
    // row without a property, fails here instead of going unchecked.
    ASSERT_EQ(static_cast<size_t>(kPropCount), sizeof(rows) / sizeof(rows[0]));
    for (const Row& r : rows) {
        const V4l2ControlMap* m = v4l2ControlFor(r.prop);
        ASSERT_NE(nullptr, m) << r.prop;
        EXPECT_EQ(r.prop, m->prop);
        EXPECT_EQ(r.cid, m->cid) << "prop " << r.prop;
        EXPECT_EQ(r.autoCid, m->autoCid) << "prop " << r.prop;
        // autoKind is tied to autoCid only as none versus some kind; which kind it is gets checked
        // for exposure alone, after the loop.
        EXPECT_EQ(r.autoCid == 0, m->autoKind == kAutoNone) << "prop " << r.prop;
        // Exposure is the only property with the log2 value kind; every other row must report a
        // different value kind.
        EXPECT_EQ(r.prop == kPropExposure, m->valueKind == kValueExposureLog2) << "prop " << r.prop;
    }
    EXPECT_EQ(kAutoExposureMenu, v4l2ControlFor(kPropExposure)->autoKind);
    // Both ends of the range give null: -1 below the first id, and 34, equal to kPropCount, just
    // past the last.
    EXPECT_EQ(nullptr, v4l2ControlFor(-1));
    EXPECT_EQ(nullptr, v4l2ControlFor(34));
}

TEST(V4l2ControlTable, ExposureConvertsBetweenLog2SecondsAnd100us) {
    struct Case {
        long log2Seconds;
        long units;
    };
    // 10000 units of 100 us make one second, so -6 gives 10000/64 = 156.25 -> 156 and -11 gives
    // 10000/2048 = 4.9 -> 5; the other way, log2(0.0005 s) = -10.97 -> -11, so both directions
    // round to nearest.
    const Case cases[] = {{0, 10000}, {-1, 5000}, {-6, 156}, {-11, 5}, {-13, 1}, {1, 20000}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.units, exposureToV4l2(c.log2Seconds)) << c.log2Seconds;
        EXPECT_EQ(c.log2Seconds, exposureFromV4l2(c.units)) << c.units;
    }
    // Out-of-range values stay within what a control can carry.
    EXPECT_EQ(1, exposureToV4l2(-40));
    EXPECT_GT(exposureToV4l2(100), 0);
    // 0 units has no logarithm; it maps to -13, the same as 1 unit.
    EXPECT_EQ(-13, exposureFromV4l2(0));
}

// A value is set only when the driver would take it as it is: outside the
// control's range (or beyond 32 bits) it is refused, never clamped.
TEST(V4l2ControlTable, ValuesOutsideTheRangeAreRefused) {
    struct Case {
        int prop;
        long value;
        int32_t min, max;
        bool accepted;
        int32_t sent;
    };
    // 0x100000000 cut to 32 bits is 0, inside 0..255, so the width has to be checked before the
    // range. For exposure the converted value is what gets compared: 1 gives 20000 > 10000, and 18
    // gives 2^18 x 10000 = 2,621,440,000, past INT32_MAX even when the range is all of int32.
    const Case cases[] = {
        {kPropBrightness, 128, 0, 255, true, 128},
        {kPropBrightness, 255, 0, 255, true, 255},
        {kPropBrightness, 256, 0, 255, false, 0},
        {kPropBrightness, -1, 0, 255, false, 0},
        {kPropBrightness, 0x100000000L, 0, 255, false, 0},  // would wrap to 0 as 32 bits
        {kPropBrightness, -0x80000001L, INT32_MIN, INT32_MAX, false, 0},
        {kPropExposure, -6, 1, 10000, true, 156},
        {kPropExposure, 0, 1, 10000, true, 10000},
        {kPropExposure, 1, 1, 10000, false, 0},
        {kPropExposure, 18, 1, 10000, false, 0},           // 2^18 s: past 32 bits of 100 us
        {kPropExposure, 18, INT32_MIN, INT32_MAX, false, 0},
    };
    for (const Case& c : cases) {
        int32_t sent = 0;
        // Every id used here is in the table, so the lookup is not checked for null. sent is
        // compared only for accepted values; for refused ones the test makes no claim about it.
        EXPECT_EQ(c.accepted, v4l2ValueInRange(*v4l2ControlFor(c.prop), c.value, c.min, c.max, &sent))
            << "prop " << c.prop << " value " << c.value;
        if (c.accepted) {
            EXPECT_EQ(c.sent, sent) << "prop " << c.prop << " value " << c.value;
        }
    }
}
