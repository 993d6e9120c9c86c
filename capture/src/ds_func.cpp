/*
 * Holds the format rules of a capture pin: choosing an offered format by size and subtype, turning
 * a requested rate into a frame time, and mapping subtypes to and from the library's format codes.
 * SetVideoFormat ties them together. It reads the device's format list and asks SelectVideoFormat
 * for an index. It then derives the rate through FrameTimeFromFps and sets the chosen entry's
 * subtype, size and rate on the device.
 */
#include "ds_func.h"

#include "aperture/aperture.h"
#include "aperture_log.h"

namespace aperture {

int64_t FrameTimeFromFps(float fps) {
    // The test is negated so that NaN, like 0 and negative rates, also gives 0.
    if (!(fps > 0.0f)) return 0;
    return static_cast<int64_t>(10000000.0f / fps);
}

int SelectVideoFormat(const std::vector<vqcam::Format>& formats, bool formatAny,
                      vqcam::Subtype subtype, int width, int height) {
    for (size_t i = 0; i < formats.size(); ++i) {
        const vqcam::Format& f = formats[i];
        if (f.width != width || f.height != height) continue;
        // Logged for every size match, including one that is passed over for its subtype.
        AP_LOG(VQLOG_INFO, "found format: %d-%d\n", width, height);
        // List order decides: when a size and subtype appear twice, the earlier index wins.
        if (formatAny || f.subtype == subtype) return static_cast<int>(i);
    }
    return -1;
}

vqcam::Status SetVideoFormat(vqcam::Device* device, bool formatAny, vqcam::Subtype subtype,
                             int width, int height, float fps) {
    AP_LOG(VQLOG_INFO, "SetVideoFormat: format_any = %d, width = %d, height = %d\n",
           formatAny ? 1 : 0, width, height);
    std::vector<vqcam::Format> formats = device->formats();
    int chosen = SelectVideoFormat(formats, formatAny, subtype, width, height);
    if (chosen < 0) {
        AP_LOG(VQLOG_ERROR, "SetVideoFormat: invalid format\n");
        return vqcam::kUnsupported;
    }
    // The device is asked for the rate the frame time stands for, as a
    // driver would see it after the rounding to 100 ns units.
    int64_t frameTime = FrameTimeFromFps(fps);
    // A frame time of 333,333 gives about 30.00003 rather than exactly 30; a frame time of 0 sends
    // rate 0.
    double rate = frameTime > 0 ? 10000000.0 / static_cast<double>(frameTime) : 0.0;
    // The subtype comes from the chosen entry, so with formatAny the device gets whatever subtype
    // was listed first for that size.
    vqcam::Status st = device->setFormat(formats[chosen].subtype, width, height, rate);
    if (st != vqcam::kOk)
        AP_LOG(VQLOG_ERROR, "SetVideoFormat: pVSC->SetFormat error: 0x%x\n",
               static_cast<unsigned>(st));
    return st;
}

int ReportedFormatCode(vqcam::Subtype subtype) {
    switch (subtype) {
    case vqcam::kSubtypeYUY2: return APERTURE_FMT_YUY2;
    case vqcam::kSubtypeMJPG: return APERTURE_FMT_MJPG;
    case vqcam::kSubtypeUYVY: return APERTURE_FMT_UYVY;
    case vqcam::kSubtypeRGB24: return APERTURE_FMT_RGB24;
    default: return APERTURE_FMT_OTHER;
    }
}

bool FormatSettingFromCode(int code, FormatSetting* out) {
    static const struct {
        int code;
        FormatSetting setting;
    } kSettings[] = {
        {APERTURE_FMT_YUY2, {vqcam::kSubtypeYUY2, false, "YUY2"}},
        {APERTURE_FMT_MJPG, {vqcam::kSubtypeMJPG, false, "MJPG"}},
        {APERTURE_FMT_UYVY, {vqcam::kSubtypeUYVY, false, "UYVY"}},
        {APERTURE_FMT_RGB24, {vqcam::kSubtypeRGB24, false, "RGB24"}},
        {APERTURE_FMT_Y8, {vqcam::kSubtypeY8, false, "Y8  "}},
        {APERTURE_FMT_ANY, {vqcam::kSubtypeUnknown, true, "ANY"}},
    };
    // Linear search; *out is left untouched when no code matches.
    for (const auto& s : kSettings) {
        if (s.code == code) {
            *out = s.setting;
            return true;
        }
    }
    return false;
}

}  // namespace aperture
