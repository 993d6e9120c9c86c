/*
 * Supplies the library's name lookups and conversions: status text, pixel subtype names and frame
 * sizes, GUID text in both directions, and USB id text. It also holds the front door to the two
 * back ends. enumerateDevices() lists V4L2 devices, when they are enabled, followed by virtual
 * ones. openDevice() strips an optional display prefix and hands the path to whichever back end
 * claims it.
 */
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "backends.h"
#include "vqcam/camera.h"

namespace vqcam {

const char kDisplayPrefix[] = "@device:cam:";
// The prefix is compared by kDisplayPrefixLength bytes in openDevice, so the declared length must
// match the literal without its terminating NUL.
static_assert(sizeof(kDisplayPrefix) - 1 == kDisplayPrefixLength, "prefix length");

namespace {
// Atomic because enableV4L2 and enumerateDevices may run on different threads; only enumeration
// reads it, and openDevice ignores it.
std::atomic<bool> g_v4l2Enabled{true};

struct SubtypeName {
    Subtype subtype;
    const char* name;
};
// First name of each subtype is the one subtypeName() gives.
const SubtypeName kSubtypeNames[] = {
    {kSubtypeMJPG, "MJPG"},  {kSubtypeYUY2, "YUY2"}, {kSubtypeUYVY, "UYVY"},
    {kSubtypeRGB24, "RGB24"}, {kSubtypeY8, "Y8"},    {kSubtypeYUY2, "YUYV"},
    {kSubtypeRGB24, "BGR24"}, {kSubtypeY8, "GREY"},  {kSubtypeY8, "Y800"},
};
}  // namespace

// Every enumerator has a case and there is no default, so the final return is reached only for a
// value cast from outside the enum.
const char* statusText(Status s) {
    switch (s) {
    case kOk: return "ok";
    case kInvalidArgument: return "invalid argument";
    case kUnsupported: return "not supported by the device";
    case kIoError: return "device i/o error";
    case kBusy: return "device busy (streaming)";
    case kNotFound: return "no such device";
    case kDeviceLost: return "device lost";
    case kTimeout: return "device request timed out";
    }
    return "unknown status";
}

// Scans the table in order, so aliases such as "YUYV" or "GREY" are never returned; an unlisted
// subtype gives the empty string.
const char* subtypeName(Subtype s) {
    for (const SubtypeName& n : kSubtypeNames)
        if (n.subtype == s) return n.name;
    return "";
}

// The comparison ignores case, and every alias maps back, so "yuyv", "YUY2" and "Yuy2" all give
// kSubtypeYUY2.
Subtype subtypeFromName(const std::string& name) {
    for (const SubtypeName& n : kSubtypeNames)
        if (strcasecmp(n.name, name.c_str()) == 0) return n.subtype;
    return kSubtypeUnknown;
}

// Only uncompressed layouts have a fixed size; for example YUY2 at 640 by 480 gives 307200 pixels
// times 2, which is 614400 bytes. MJPG and unknown subtypes give 0, as does any non-positive
// dimension.
size_t frameBytes(Subtype s, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    size_t px = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (s) {
    case kSubtypeYUY2:
    case kSubtypeUYVY: return px * 2;
    case kSubtypeRGB24: return px * 3;
    case kSubtypeY8: return px;
    default: return 0;
    }
}

bool Guid::operator==(const Guid& o) const { return memcmp(bytes, o.bytes, sizeof(bytes)) == 0; }

bool parseGuid(const std::string& text, Guid* out) {
    std::string t = text;
    // The braces are optional: a 38-character braced form is reduced to the 36-character inner
    // text before the dash positions are checked.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    std::string hex;
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        if (!isxdigit(static_cast<unsigned char>(t[i]))) return false;
        hex += t[i];
    }
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    // The text shows the first three fields as numbers; in memory they are
    // little-endian.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) out->bytes[i] = b[order[i]];
    return true;
}

std::string guidToString(const Guid& g) {
    const uint8_t* b = g.bytes;
    char s[40];
    snprintf(s, sizeof(s),
             "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
             b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    // 32 hex digits, 4 dashes and 2 braces make 38 characters, which fits in the 40-byte buffer
    // with its NUL; digits come out in upper case.
    return s;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// For example "0x046D" becomes "046d". Text such as "46d", "0x46d" or "046g" returns false, and
// out is left untouched on failure.
bool normaliseUsbId(const std::string& text, std::string* out) {
    std::string t = lowerAscii(text);
    if (t.size() == 6 && t.compare(0, 2, "0x") == 0) t = t.substr(2);
    if (t.size() != 4) return false;
    for (char c : t)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    *out = t;
    return true;
}

std::string makeIdTag(const std::string& vid, const std::string& pid) {
    // Neither id is checked here; callers that need the four-digit form pass values through
    // normaliseUsbId first.
    return "vid_" + lowerAscii(vid) + "&pid_" + lowerAscii(pid);
}

void enableV4L2(bool on) { g_v4l2Enabled.store(on); }

// V4L2 entries come first and virtual ones are appended, so when V4L2 is disabled the list holds
// only virtual devices.
std::vector<DeviceInfo> enumerateDevices() {
    std::vector<DeviceInfo> all;
    if (g_v4l2Enabled.load()) all = v4l2Enumerate();
    std::vector<DeviceInfo> virt = virtualEnumerate();
    all.insert(all.end(), virt.begin(), virt.end());
    return all;
}

Status openDevice(const std::string& pathOrDisplayName, std::unique_ptr<Device>* out) {
    // out is cleared before any lookup, so it holds no device on every failure path.
    if (!out) return kInvalidArgument;
    out->reset();
    std::string path = pathOrDisplayName;
    if (path.compare(0, kDisplayPrefixLength, kDisplayPrefix) == 0)
        path = path.substr(kDisplayPrefixLength);
    // The virtual back end is asked first, so a path that both back ends claim opens the virtual
    // device.
    if (virtualOwnsPath(path)) return virtualOpen(path, out);
    if (v4l2OwnsPath(path)) return v4l2Open(path, out);
    return kNotFound;
}

}  // namespace vqcam
