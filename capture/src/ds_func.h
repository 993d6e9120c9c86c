#pragma once
// Format rules of a capture pin, kept apart from the device so that they can
// be checked on plain format lists: which offered format a request selects,
// the frame time a requested rate asks for, and how subtypes map to the
// library's format codes.

#include <cstdint>
#include <vector>

#include "vqcam/camera.h"

namespace aperture {

// Frame time in 100-nanosecond units for a requested rate: 10,000,000 / fps
// in single precision, truncated (30 fps gives 333,333). 0 when fps is not
// above 0, meaning "keep the format's default rate".
int64_t FrameTimeFromFps(float fps);

// The first offered format whose size equals width x height and whose subtype
// equals the requested one; with formatAny the size alone decides. A size
// match of another subtype is passed over. -1 when nothing matches.
int SelectVideoFormat(const std::vector<vqcam::Format>& formats, bool formatAny,
                      vqcam::Subtype subtype, int width, int height);

// Applies a request to the device by the rule above; fps 0 keeps the chosen
// format's default rate. kUnsupported when nothing matches.
vqcam::Status SetVideoFormat(vqcam::Device* device, bool formatAny, vqcam::Subtype subtype,
                             int width, int height, float fps);

// The format code a subtype is reported as: YUY2 1, MJPG 2, UYVY 4, RGB24 6,
// anything else (Y8 included) 0.
int ReportedFormatCode(vqcam::Subtype subtype);

// A format code of the setting functions: YUY2 1, MJPG 2, UYVY 4, RGB24 6,
// Y8 9, any subtype 8. False for every other code.
struct FormatSetting {
    vqcam::Subtype subtype;
    bool any;
    const char* name;  // for the log: "YUY2", "MJPG", "UYVY", "RGB24", "Y8  ", "ANY"
};
bool FormatSettingFromCode(int code, FormatSetting* out);

}  // namespace aperture
