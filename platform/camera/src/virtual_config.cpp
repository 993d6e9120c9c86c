/*
 * Turns key/value settings into virtual camera descriptions. readVirtualCameras walks numbered
 * sections VirtualCamera0, VirtualCamera1 and so on, and hands each one to parseVirtualCamera
 * through a getter bound to that section. parseVirtualCamera starts from defaultVirtualControls
 * and checks each key in turn with the trim, split, number and hex helpers. It stops at the first
 * bad key and reports it as "key: reason". Formats, controls and extension-unit controls each have
 * their own text grammar, parsed by parseFormatList, parseControl and parseXu. A section that
 * fails is dropped and its message collected, while later sections still load.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "backends.h"
#include "vqcam/virtual_camera.h"

namespace vqcam {

namespace {

// Upper bound on sections scanned; scanning also ends at the first section with a blank name.
constexpr int kMaxVirtualCameras = 64;
// Upper bound on xuN keys read per camera; reading ends earlier at the first empty key.
constexpr int kMaxXuControls = 256;
// Largest byte length accepted for one extension-unit control value.
constexpr int kMaxXuLength = 4096;
constexpr int kMaxDimension = 8192;

// Strips spaces, tabs, CR and LF from both ends, so an all-blank string becomes empty.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Every piece is trimmed and empty pieces are kept, so "a,,b" gives three parts and "" gives one
// empty part; callers skip or reject these.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = s.find(sep, begin);
        // When no separator remains, end is npos and the substring runs to the end, taking the
        // last piece.
        parts.push_back(trim(s.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// Base 0 lets strtol take decimal, 0x hex and leading-zero octal, so "0x10" gives 16 and "010"
// gives 8; trailing characters or an out-of-range value fail.
bool parseLong(const std::string& text, long* out) {
    std::string t = trim(text);
    if (t.empty()) return false;
    // Cleared first because strtol sets errno only on overflow and never resets it.
    errno = 0;
    char* end = nullptr;
    long v = strtol(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// The inclusive range check runs on the long before the cast, so out-of-int values are rejected
// instead of wrapping.
bool parseInt(const std::string& text, int lo, int hi, int* out) {
    long v;
    if (!parseLong(text, &v) || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parseDouble(const std::string& text, double* out) {
    std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(t.c_str(), &end);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// Two hex digits make one byte, so "0aFF" gives {0x0a, 0xff}; an odd length or a non-hex character
// fails, and empty text succeeds with an empty vector.
bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!isxdigit(static_cast<unsigned char>(text[i])) ||
            !isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        out->push_back(static_cast<uint8_t>(strtol(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

// An auto-capable control advertises both auto and manual in caps but starts in auto mode;
// otherwise it is manual only, and the value starts at the default.
VirtualControl makeControl(long min, long max, long step, long def, bool autoCapable) {
    VirtualControl c;
    c.present = true;
    c.range.min = min;
    c.range.max = max;
    c.range.step = step;
    c.range.defaultValue = def;
    c.range.caps = autoCapable ? (kFlagAuto | kFlagManual) : kFlagManual;
    c.value = def;
    c.flags = autoCapable ? kFlagAuto : kFlagManual;
    return c;
}

// "min,max,step,default[,auto]" or "none".
bool parseControl(const std::string& text, VirtualControl* out) {
    // "none" replaces the control with a default-constructed VirtualControl instead of building a
    // range.
    if (trim(text) == "none") {
        *out = VirtualControl();
        return true;
    }
    std::vector<std::string> f = split(text, ',');
    if (f.size() != 4 && f.size() != 5) return false;
    long v[4];
    for (int i = 0; i < 4; ++i)
        if (!parseLong(f[i], &v[i])) return false;
    // Rejects min above max, a non-positive step, or a default outside the range; "0,10,2,12"
    // fails on the default, while the step need not divide the span.
    if (v[0] > v[1] || v[2] <= 0 || v[3] < v[0] || v[3] > v[1]) return false;
    if (f.size() == 5 && f[4] != "auto") return false;
    *out = makeControl(v[0], v[1], v[2], v[3], f.size() == 5);
    return true;
}

// "{GUID} selector length [hex] [registers]"; a register port is 4 bytes.
bool parseXu(const std::string& text, VirtualXuControl* out) {
    // Whitespace-separated words; a trailing "registers" is removed first, so it must come last,
    // as in "{GUID} 3 4 01020304 registers".
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty() && words.back() == "registers") {
        out->registerPort = true;
        words.pop_back();
    }
    // Three words without hex data, four with it.
    if (words.size() < 3 || words.size() > 4 || !parseGuid(words[0], &out->unit)) return false;
    const std::string hex = words.size() == 4 ? words[3] : "";
    int length;
    if (!parseInt(words[1], 1, 255, &out->selector) ||
        !parseInt(words[2], 1, kMaxXuLength, &length))
        return false;
    if (out->registerPort && length != 4) return false;
    if (hex.empty()) {
        // Without hex data the value is length zero bytes.
        out->value.assign(static_cast<size_t>(length), 0);
        return true;
    }
    // The hex must decode to exactly length bytes, so length 2 needs four digits.
    return parseHex(hex, &out->value) && out->value.size() == static_cast<size_t>(length);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a folder names at least one JPEG file (*.jpg, *.jpeg).
// A folder with JPEG images, or with raw grey frames (*.y8) for Y8 formats.
bool holdsJpeg(const std::string& folder) {
    // Takes each name's last extension, matching .jpg, .jpeg or .y8 in any case ("a.JPG" matches,
    // "a.jpg.bak" does not); an unreadable folder gives false.
    bool found = false;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const char* dot = strrchr(e->d_name, '.');
            if (dot && (strcasecmp(dot, ".jpg") == 0 || strcasecmp(dot, ".jpeg") == 0 ||
                        strcasecmp(dot, ".y8") == 0)) {
                found = true;
                break;
            }
        }
        closedir(dir);
    }
    return found;
}

}  // namespace

// Only white balance, exposure and focus are auto-capable, and those three start in auto mode.
std::array<VirtualControl, kPropCount> defaultVirtualControls() {
    std::array<VirtualControl, kPropCount> c{};
    c[kPropBrightness] = makeControl(-64, 64, 1, 0, false);
    c[kPropContrast] = makeControl(0, 64, 1, 32, false);
    c[kPropHue] = makeControl(-40, 40, 1, 0, false);
    c[kPropSaturation] = makeControl(0, 128, 1, 64, false);
    c[kPropSharpness] = makeControl(0, 6, 1, 3, false);
    c[kPropGamma] = makeControl(72, 500, 1, 100, false);
    c[kPropWhiteBalance] = makeControl(2800, 6500, 1, 4600, true);
    c[kPropBacklightCompensation] = makeControl(0, 2, 1, 1, false);
    c[kPropGain] = makeControl(0, 100, 1, 0, false);
    c[kPropPowerlineFrequency] = makeControl(0, 2, 1, 1, false);
    c[kPropExposure] = makeControl(-13, -1, 1, -6, true);
    c[kPropFocus] = makeControl(0, 250, 5, 0, true);
    return c;
}

// Entries are separated by ';' and empty ones are skipped, so "YUY2 1280x720@30,15" gives one
// format with two rates. *out changes only when every entry parses and at least one format
// results.
bool parseFormatList(const std::string& text, std::vector<Format>* out, std::string* error) {
    std::vector<Format> formats;
    for (const std::string& entry : split(text, ';')) {
        if (entry.empty()) continue;
        auto fail = [&](const char* why) {
            if (error) *error = "format \"" + entry + "\": " + why;
            return false;
        };
        const size_t space = entry.find_first_of(" \t");
        if (space == std::string::npos) return fail("expected \"SUBTYPE WxH@FPS\"");
        Format f;
        f.subtype = subtypeFromName(entry.substr(0, space));
        if (f.subtype == kSubtypeUnknown) return fail("unknown subtype (MJPG, YUY2, UYVY, RGB24, Y8)");
        const std::string rest = trim(entry.substr(space));
        // Uses the first 'x' and the first '@'; an '@' before the 'x' is rejected.
        const size_t x = rest.find('x'), at = rest.find('@');
        if (x == std::string::npos || at == std::string::npos || at < x)
            return fail("expected WxH@FPS");
        if (!parseInt(rest.substr(0, x), 1, kMaxDimension, &f.width) ||
            !parseInt(rest.substr(x + 1, at - x - 1), 1, kMaxDimension, &f.height))
            return fail("bad size");
        if ((f.subtype == kSubtypeYUY2 || f.subtype == kSubtypeUYVY) && f.width % 2)
            return fail("4:2:2 formats need an even width");
        for (const std::string& r : split(rest.substr(at + 1), ',')) {
            double fps;
            // The !(fps > 0.0) form also rejects NaN, because every comparison with NaN is false.
            if (!parseDouble(r, &fps) || !(fps > 0.0) || fps > 1000.0) return fail("bad frame rate");
            f.fps.push_back(fps);
        }
        if (f.fps.empty()) return fail("no frame rate");
        formats.push_back(f);
    }
    if (formats.empty()) {
        if (error) *error = "no formats";
        return false;
    }
    *out = formats;
    return true;
}

// get returns an empty string for an absent key, and every key except name is optional. *out is
// written only when all keys pass.
bool parseVirtualCamera(const std::function<std::string(const std::string& key)>& get,
                        const std::string& baseDir, VirtualCameraConfig* out,
                        std::string* error) {
    VirtualCameraConfig cfg;
    cfg.controls = defaultVirtualControls();
    auto fail = [&](const std::string& key, const std::string& why) {
        if (error) *error = key + ": " + why;
        return false;
    };
    cfg.name = trim(get("name"));
    if (cfg.name.empty()) return fail("name", "missing");
    std::string v = trim(get("vid"));
    if (!v.empty() && !normaliseUsbId(v, &cfg.vid)) return fail("vid", "expected four hex digits");
    v = trim(get("pid"));
    if (!v.empty() && !normaliseUsbId(v, &cfg.pid)) return fail("pid", "expected four hex digits");
    v = trim(get("formats"));
    std::string why;
    // A missing formats key falls back to a single MJPG 640x480 format at 30 fps.
    if (v.empty()) v = "MJPG 640x480@30";
    if (!parseFormatList(v, &cfg.formats, &why)) return fail("formats", why);
    v = trim(get("source"));
    if (!v.empty() && v != "pattern") {
        // Relative paths are joined to baseDir, so "frames" with baseDir "/etc/cam" gives
        // "/etc/cam/frames"; an empty or "pattern" value leaves source at its default.
        cfg.source = (v[0] == '/' || baseDir.empty()) ? v : baseDir + "/" + v;
        if (!isFolder(cfg.source)) return fail("source", "no folder " + cfg.source);
        if (!holdsJpeg(cfg.source))
            return fail("source", "no JPEG image (*.jpg, *.jpeg) or raw frame (*.y8) in " + cfg.source);
    }
    v = trim(get("unplugAfterFrames"));
    if (!v.empty() && !parseInt(v, 0, INT_MAX, &cfg.unplugAfterFrames))
        return fail("unplugAfterFrames", "expected a count");
    v = trim(get("jpegQuality"));
    if (!v.empty() && !parseInt(v, 1, 100, &cfg.jpegQuality))
        return fail("jpegQuality", "expected 1 to 100");
    cfg.kind = trim(get("kind"));
    cfg.script = trim(get("script"));
    // Control keys are prop followed by the property index, and gaps are allowed, unlike the xu
    // keys.
    for (int id = 0; id < kPropCount; ++id) {
        const std::string key = "prop" + std::to_string(id);
        v = trim(get(key));
        if (!v.empty() && !parseControl(v, &cfg.controls[id]))
            return fail(key, "expected \"min,max,step,default[,auto]\" or \"none\"");
    }
    // xu keys must be numbered consecutively from xu0, and a second control with the same unit
    // GUID and selector fails the camera.
    for (int n = 0; n < kMaxXuControls; ++n) {
        const std::string key = "xu" + std::to_string(n);
        v = trim(get(key));
        if (v.empty()) break;
        // A fresh object each time, because parseXu only ever sets registerPort to true.
        VirtualXuControl xu;
        if (!parseXu(v, &xu))
            return fail(key, "expected \"{GUID} selector length [hex] [registers]\"");
        for (const VirtualXuControl& other : cfg.xu)
            if (other.unit == xu.unit && other.selector == xu.selector)
                return fail(key, "control defined twice");
        cfg.xu.push_back(xu);
    }
    *out = cfg;
    return true;
}

// Failed sections add "[VirtualCameraN] key: reason" to errors when errors is given, and the scan
// moves on to the next number.
std::vector<VirtualCameraConfig> readVirtualCameras(
    const std::function<std::string(const std::string& section, const std::string& key)>& lookup,
    const std::string& baseDir, std::vector<std::string>* errors) {
    std::vector<VirtualCameraConfig> cameras;
    for (int n = 0; n < kMaxVirtualCameras; ++n) {
        const std::string section = "VirtualCamera" + std::to_string(n);
        // A blank name ends the scan even if higher-numbered sections exist.
        if (trim(lookup(section, "name")).empty()) break;
        VirtualCameraConfig cfg;
        std::string error;
        auto get = [&](const std::string& key) { return lookup(section, key); };
        if (parseVirtualCamera(get, baseDir, &cfg, &error))
            cameras.push_back(cfg);
        else if (errors)
            errors->push_back("[" + section + "] " + error);
    }
    return cameras;
}

}  // namespace vqcam
