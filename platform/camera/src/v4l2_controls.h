#pragma once
// How the flat property ids map onto V4L2 controls.

#include <cstdint>

namespace vqcam {

enum V4l2AutoKind {
    kAutoNone,          // the control has no automatic mode
    kAutoBoolean,       // autoCid is a boolean: 1 automatic
    kAutoExposureMenu,  // autoCid is V4L2_CID_EXPOSURE_AUTO: manual or a priority mode
};

enum V4l2ValueKind {
    kValueDirect,        // the same number on both sides
    kValueExposureLog2,  // property: log2 seconds; V4L2: 100 microsecond units
};

struct V4l2ControlMap {
    int prop;
    uint32_t cid;      // 0: no V4L2 control for this property
    uint32_t autoCid;  // 0 with kAutoNone
    V4l2AutoKind autoKind;
    V4l2ValueKind valueKind;
};

// The entry of a property id 0-33 (cid 0 when V4L2 has no such control);
// null outside the range.
const V4l2ControlMap* v4l2ControlFor(int prop);

long exposureToV4l2(long log2Seconds);
long exposureFromV4l2(long units100us);

// The V4L2 value of a property value for the control's range (minimum,
// maximum as the driver reports them). False when it lies outside that
// range: a value the driver would clamp is refused, not set to something
// else and reported as done.
bool v4l2ValueInRange(const V4l2ControlMap& map, long value, int32_t minimum, int32_t maximum,
                      int32_t* out);

}  // namespace vqcam
