/*
 * Finds, from sysfs alone, the USB device behind a V4L2 node and the unit id of an extension unit
 * in that device's descriptors. sysfsUsbNodeInfo resolves the node's device link, reads the
 * interface number there, then climbs parent folders until one holds both idVendor and idProduct.
 * sysfsExtensionUnitId reads that folder's descriptors file and passes it to findExtensionUnitId,
 * which walks the descriptor records one by one. The /dev and /sys roots are globals behind one
 * mutex and are returned as copies, so a test can change them while other threads read.
 */
#include "v4l2_sysfs.h"

#include <climits>
#include <cstdlib>
#include <mutex>

#include "backends.h"
#include "vqfile/regular_file.h"

namespace vqcam {

namespace {

// Descriptor type, subtype and class codes from the USB and USB Video Class specifications,
// matched by findExtensionUnitId.
constexpr uint8_t kDescInterface = 0x04;
constexpr uint8_t kDescCsInterface = 0x24;
constexpr uint8_t kVcExtensionUnit = 0x06;
constexpr uint8_t kClassVideo = 0x0E;
constexpr uint8_t kSubclassVideoControl = 0x01;
// Cap of 1 MiB on the bytes read from a descriptors file; a record cut off by the cap fails the
// bounds check in findExtensionUnitId and ends the walk.
constexpr size_t kMaxDescriptorBytes = 1 << 20;

std::mutex g_rootsMutex;  // guards the two roots
std::string g_devRoot = "/dev";
std::string g_sysRoot = "/sys";

// Strips trailing CR, LF and spaces, so "046d\n" becomes "046d"; false when the file cannot be
// opened or has no line at all.
bool readFirstLine(const std::string& path, std::string* out) {
    vqfile::RegularFileStream in(path, std::ios::in);
    if (!in || !std::getline(in, *out)) return false;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r' || out->back() == ' '))
        out->pop_back();
    return true;
}

// parentOf("/sys/a/b") is "/sys/a"; a path with no slash, or only a leading one, gives an empty
// string, which is shorter than any root and so ends the climb in sysfsUsbNodeInfo.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

bool sysfsUsbNodeInfo(const std::string& sysRoot, const std::string& node, UsbNodeInfo* out) {
    // A node name must be a single path component, so names such as "..", "." or "a/b" cannot move
    // the lookup out of class/video4linux.
    if (node.empty() || node.find('/') != std::string::npos || node == "." || node == "..") return false;
    char resolved[PATH_MAX];
    char rootResolved[PATH_MAX];
    const std::string link = sysRoot + "/class/video4linux/" + node + "/device";
    // Both sides are canonicalised so the prefix test in the loop compares like with like; a
    // dangling link or a missing root fails here.
    if (!realpath(link.c_str(), resolved) || !realpath(sysRoot.c_str(), rootResolved)) return false;
    const std::string root = rootResolved;
    std::string dir = resolved;
    UsbNodeInfo info;
    std::string text;
    // The node's device is the USB interface it is bound to; its number names
    // the video-control interface in the descriptors.
    if (readFirstLine(dir + "/bInterfaceNumber", &text)) {
        char* end = nullptr;
        // The sysfs file holds hex text, so "0a" gives 10; text that does not parse leaves -1,
        // which findExtensionUnitId treats as any interface.
        long n = strtol(text.c_str(), &end, 16);
        if (end != text.c_str()) info.interfaceNumber = static_cast<int>(n);
    }
    // Up the tree, never above the sysfs root, to the USB device.
    while (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0) {
        std::string vid, pid;
        if (readFirstLine(dir + "/idVendor", &vid) && readFirstLine(dir + "/idProduct", &pid)) {
            // An id that does not normalise becomes "0000", but the folder still counts as the USB
            // device.
            if (!normaliseUsbId(vid, &info.vid)) info.vid = "0000";
            if (!normaliseUsbId(pid, &info.pid)) info.pid = "0000";
            info.usbDeviceDir = dir;
            *out = info;
            return true;
        }
        dir = parentOf(dir);
    }
    return false;
}

bool findExtensionUnitId(const std::vector<uint8_t>& d, int interfaceNumber, const Guid& unit,
                         int* unitId) {
    // Class-specific records are matched only after an interface descriptor has set these two, so
    // records before the first one never match.
    int currentInterface = -1;
    bool inVideoControl = false;
    size_t pos = 0;
    while (pos + 2 <= d.size()) {
        const size_t len = d[pos];
        // Each record starts with its own length byte and then a type byte; pos always moves by at
        // least 2, so the walk ends.
        if (len < 2 || pos + len > d.size()) break;  // malformed: stop, never loop
        const uint8_t type = d[pos + 1];
        // Standard interface descriptor: byte 2 is the interface number, bytes 5 and 6 are class
        // and subclass; class-specific records that follow belong to it until the next one.
        if (type == kDescInterface && len >= 9) {
            currentInterface = d[pos + 2];
            inVideoControl = d[pos + 5] == kClassVideo && d[pos + 6] == kSubclassVideoControl;
        } else if (type == kDescCsInterface && inVideoControl && len >= 24 &&
                   d[pos + 2] == kVcExtensionUnit &&
                   (interfaceNumber < 0 || interfaceNumber == currentInterface)) {
            // Extension unit record: byte 3 is the unit id, bytes 4 to 19 the GUID, all within the
            // 24 bytes the check above requires.
            Guid g;
            for (int i = 0; i < 16; ++i) g.bytes[i] = d[pos + 4 + i];
            if (g == unit) {
                *unitId = d[pos + 3];
                return true;
            }
        }
        pos += len;
    }
    return false;
}

bool sysfsExtensionUnitId(const std::string& sysRoot, const std::string& node, const Guid& unit,
                          int* unitId) {
    UsbNodeInfo info;
    if (!sysfsUsbNodeInfo(sysRoot, node, &info)) return false;
    vqfile::RegularFileStream in(info.usbDeviceDir + "/descriptors");
    if (!in) return false;
    std::vector<uint8_t> bytes;
    char c;
    while (bytes.size() < kMaxDescriptorBytes && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
    return findExtensionUnitId(bytes, info.interfaceNumber, unit, unitId);
}

void setV4L2Roots(const std::string& devRoot, const std::string& sysRoot) {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_devRoot = devRoot;
    g_sysRoot = sysRoot;
}

std::string v4l2DevRoot() {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    return g_devRoot;
}

std::string v4l2SysRoot() {
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    return g_sysRoot;
}

}  // namespace vqcam
