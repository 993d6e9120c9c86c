/*
 * Holds the fixed table that maps property ids to V4L2 control ids, together with the control that
 * switches each one to automatic. It also converts exposure between the property's log2 seconds
 * and V4L2's 100 microsecond units. v4l2ControlFor indexes the table by position, so the entries
 * must stay in property-id order. The device code reads cid and autoCid from an entry and calls
 * v4l2ValueInRange before writing a value.
 */
#include "v4l2_controls.h"

#include <linux/videodev2.h>

#include <cmath>

#include "vqcam/camera.h"

namespace vqcam {

namespace {

// In property-id order; proc-amp first, then camera control. Properties that
// V4L2 does not name (colour enable, digital multiplier, roll, scan mode,
// pan-tilt, focal length ...) have cid 0.
const V4l2ControlMap kMap[kPropCount] = {
    {kPropBrightness, V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS, kAutoBoolean, kValueDirect},
    {kPropContrast, V4L2_CID_CONTRAST, 0, kAutoNone, kValueDirect},
    {kPropHue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO, kAutoBoolean, kValueDirect},
    {kPropSaturation, V4L2_CID_SATURATION, 0, kAutoNone, kValueDirect},
    {kPropSharpness, V4L2_CID_SHARPNESS, 0, kAutoNone, kValueDirect},
    {kPropGamma, V4L2_CID_GAMMA, 0, kAutoNone, kValueDirect},
    {kPropColorEnable, 0, 0, kAutoNone, kValueDirect},
    {kPropWhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE,
     kAutoBoolean, kValueDirect},
    {kPropBacklightCompensation, V4L2_CID_BACKLIGHT_COMPENSATION, 0, kAutoNone, kValueDirect},
    {kPropGain, V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, kAutoBoolean, kValueDirect},
    {kPropDigitalMultiplier, 0, 0, kAutoNone, kValueDirect},
    {kPropDigitalMultiplierLimit, 0, 0, kAutoNone, kValueDirect},
    {kPropWhiteBalanceComponent, 0, 0, kAutoNone, kValueDirect},
    {kPropPowerlineFrequency, V4L2_CID_POWER_LINE_FREQUENCY, 0, kAutoNone, kValueDirect},
    {kPropPan, V4L2_CID_PAN_ABSOLUTE, 0, kAutoNone, kValueDirect},
    {kPropTilt, V4L2_CID_TILT_ABSOLUTE, 0, kAutoNone, kValueDirect},
    {kPropRoll, 0, 0, kAutoNone, kValueDirect},
    {kPropZoom, V4L2_CID_ZOOM_ABSOLUTE, 0, kAutoNone, kValueDirect},
    {kPropExposure, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, kAutoExposureMenu,
     kValueExposureLog2},
    {kPropIris, V4L2_CID_IRIS_ABSOLUTE, 0, kAutoNone, kValueDirect},
    {kPropFocus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, kAutoBoolean, kValueDirect},
    {kPropScanMode, 0, 0, kAutoNone, kValueDirect},
    {kPropPrivacy, V4L2_CID_PRIVACY, 0, kAutoNone, kValueDirect},
    {kPropPanTilt, 0, 0, kAutoNone, kValueDirect},
    {kPropPanRelative, V4L2_CID_PAN_RELATIVE, 0, kAutoNone, kValueDirect},
    {kPropTiltRelative, V4L2_CID_TILT_RELATIVE, 0, kAutoNone, kValueDirect},
    {kPropRollRelative, 0, 0, kAutoNone, kValueDirect},
    {kPropZoomRelative, V4L2_CID_ZOOM_RELATIVE, 0, kAutoNone, kValueDirect},
    {kPropExposureRelative, 0, 0, kAutoNone, kValueDirect},
    {kPropIrisRelative, V4L2_CID_IRIS_RELATIVE, 0, kAutoNone, kValueDirect},
    {kPropFocusRelative, V4L2_CID_FOCUS_RELATIVE, 0, kAutoNone, kValueDirect},
    {kPropPanTiltRelative, 0, 0, kAutoNone, kValueDirect},
    {kPropFocalLength, 0, 0, kAutoNone, kValueDirect},
    {kPropAutoExposurePriority, V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0, kAutoNone, kValueDirect},
};

}  // namespace

// Ids outside 0 to kPropCount-1 get null; the entry's own prop field is not consulted.
const V4l2ControlMap* v4l2ControlFor(int prop) {
    if (prop < 0 || prop >= kPropCount) return nullptr;
    return &kMap[prop];
}

// Exposure as a property is log2 of the exposure time in seconds (-6 is
// 1/64 s); V4L2 counts 100 microsecond units.
bool v4l2ValueInRange(const V4l2ControlMap& map, long value, int32_t minimum, int32_t maximum,
                      int32_t* out) {
    // Only exposure is converted: -6 becomes 156, which is then checked against the driver's range
    // as is.
    const long v = map.valueKind == kValueExposureLog2 ? exposureToV4l2(value) : value;
    if (v < minimum || v > maximum) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

long exposureToV4l2(long log2Seconds) {
    // Clamped to -30..20 so the result stays a modest finite number; -30 rounds to 0 units and is
    // raised to the minimum of 1.
    if (log2Seconds > 20) log2Seconds = 20;
    if (log2Seconds < -30) log2Seconds = -30;
    // ldexp(10000, n) is 10000 * 2^n: -6 gives 156.25, rounded to 156, and 0 gives 10000, one
    // second.
    long units = std::lround(std::ldexp(10000.0, static_cast<int>(log2Seconds)));
    return units < 1 ? 1 : units;
}

long exposureFromV4l2(long units100us) {
    // Values below 1 are taken as 1 so log2 never sees zero or a negative. 1 unit gives
    // round(log2(0.0001)) = -13, and 156 gives round(-6.002) = -6, so -6 survives the round trip.
    if (units100us < 1) units100us = 1;
    return std::lround(std::log2(static_cast<double>(units100us) / 10000.0));
}

}  // namespace vqcam
