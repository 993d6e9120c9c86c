#pragma once
// Shared set-up of the capture library's tests: a fresh temporary folder
// holding the test's own Aperture_Config.ini (named by APERTURE_CONFIG, so
// test programs running side by side never share a file), virtual cameras
// only, and one Aperture_Init held for the whole program.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"

namespace aptest {

// Virtual cameras of the test configuration, in configuration order.
extern const char kPatternCamera[];   // every format at 160x120, the test pattern
extern const char kNoProcAmpCamera[]; // without the proc-amp controls
constexpr size_t kNoProcAmpCameraIndex = 1;
extern const char kRegisterCamera[];  // extension-unit registers, no camera controls
extern const char kUnplugCamera[];    // unplugs itself after a few frames
constexpr size_t kUnplugCameraIndex = 3;

// The extension unit of kRegisterCamera: selector 1 (4 bytes, 00 01 02 03)
// and selector 2 (8 bytes, zeros).
extern const ApertureGuid kTestUnit;

constexpr int kPatternWidth = 160;
constexpr int kPatternHeight = 120;

// The folder of the test configuration and of its log files.
const std::string& TempDir();
// The lines of today's day file of the library's log.
std::vector<std::string> TodaysLogLines();

// Enumerates and fills *info with the camera of that friendly name.
bool FindCamera(const char* friendlyName, ApertureCamInfo* info);
// Opens the camera of that friendly name; null on failure (test failure added).
ApertureCamHandle OpenCamera(const char* friendlyName);

// An opened camera, closed (and so stopped) when the scope ends. Declare the
// frame sinks a camera feeds before it, so they outlive its preview.
class ScopedCamera {
public:
    explicit ScopedCamera(const char* friendlyName) : m_cam(OpenCamera(friendlyName)) {}
    ~ScopedCamera() { Close(); }
    ScopedCamera(const ScopedCamera&) = delete;
    ScopedCamera& operator=(const ScopedCamera&) = delete;
    ApertureCamHandle get() const { return m_cam; }
    int Close() {
        int rc = m_cam ? Aperture_Close(m_cam) : APERTURE_OK;
        m_cam = nullptr;
        return rc;
    }

private:
    ApertureCamHandle m_cam;
};

// One frame as a callback saw it.
struct Frame {
    int cbType = 0;
    int width = 0;
    int height = 0;
    int length = 0;
    std::vector<uint8_t> data;
};

// Collects the frames of every callback type of one camera; a test waits on
// it with a generous time-out.
class FrameSink {
public:
    // Registers this sink for the given callback type.
    int Attach(ApertureCamHandle cam, int cbType);
    bool WaitFrames(int cbType, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Frame> Frames(int cbType);
    size_t Count(int cbType);

private:
    static int Callback(void* user, int cbType, unsigned char* data, int* width, int* height,
                        int length);
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Frame> m_frames[3];
};

// B,G,R at (x, y) of a top-down frame.
struct Bgr {
    int b, g, r;
};
Bgr PixelAt(const std::vector<uint8_t>& bgr, int width, int x, int y);
// True when the four quadrant centres show the test pattern's colours (red
// top-left, green top-right, blue bottom-left, white bottom-right) within
// tolerance, in B,G,R order. *why describes the first mismatch.
bool ShowsTestPattern(const std::vector<uint8_t>& bgr, int width, int height, std::string* why);

}  // namespace aptest
