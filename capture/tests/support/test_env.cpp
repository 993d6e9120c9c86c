/*
 * Sets up the whole test program. A global test environment makes a fresh temporary folder, writes
 * a configuration of six virtual cameras there, points APERTURE_CONFIG at it, leaves V4L2 devices
 * out and calls Aperture_Init once; its tear-down uninitialises and removes the folder. The
 * helpers find and open cameras by friendly name, read today's log file from that folder, gather
 * callback frames under a mutex for tests to wait on, and check the test pattern's four quadrant
 * colours. All of them rely on SetUp having run first.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "vqcam/camera.h"
#include "vqcam/virtual_camera.h"

namespace aptest {

// Each name must equal a name= line of ConfigText byte for byte, since FindCamera matches with
// strcmp; the header's camera indexes follow the section numbers.
const char kPatternCamera[] = "Pattern Camera";
const char kNoProcAmpCamera[] = "No ProcAmp Camera";
const char kRegisterCamera[] = "Register Camera";
const char kUnplugCamera[] = "Unplug Camera";

const ApertureGuid kTestUnit = {0xA8E5782B, 0x36E3, 0x4E8B,
                                {0xB5, 0xB0, 0x6F, 0x2A, 0x36, 0xC5, 0xD1, 0xA3}};

namespace {

std::string g_tempDir;

std::string ConfigText(const std::string& dir) {
    std::string t;
    t += "[default]\nLogLevel=31\nLogKeepDays=5\nlogPath=" + dir + "/log\n\n";
    t += "[VirtualCamera0]\nname=Pattern Camera\nvid=046D\npid=0825\n";
    t += "formats=YUY2 160x120@60;MJPG 160x120@60,30;UYVY 160x120@60;RGB24 160x120@60;"
         "Y8 160x120@60;MJPG 320x240@30\n";
    // Gives minimum, maximum, step and default as 0,255,1,128, which the properties test reads
    // back for brightness.
    t += "prop0=0,255,1,128\n\n";
    t += "[VirtualCamera1]\nname=No ProcAmp Camera\nformats=YUY2 64x48@30\n";
    // With ids 0 to 13 all none, the proc-amp interface is gone entirely, so those ids answer
    // no-interface rather than a missing property.
    for (int p = 0; p <= 13; ++p) t += "prop" + std::to_string(p) + "=none\n";
    t += "\n[VirtualCamera2]\nname=Register Camera\nvid=32a8\npid=338b\nformats=MJPG 64x48@30\n";
    for (int p = 14; p <= 33; ++p) t += "prop" + std::to_string(p) + "=none\n";
    // Unit GUID, selector, byte length and optional starting bytes; the selector 2 line gives no
    // bytes.
    t += "xu0={A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 1 4 00010203\n";
    t += "xu1={A8E5782B-36E3-4E8B-B5B0-6F2A36C5D1A3} 2 8\n\n";
    t += "[VirtualCamera3]\nname=Unplug Camera\nvid=1234\npid=5678\nformats=YUY2 64x48@60\n";
    t += "unplugAfterFrames=3\n\n";
    // Names that are not all GBK: "Cámara Ñ ç" and a camera emoji.
    t += "[VirtualCamera4]\nname=C\xC3\xA1mara \xC3\x91 \xC3\xA7\nformats=MJPG 64x48@30\n\n";
    t += "[VirtualCamera5]\nname=\xF0\x9F\x93\xB7\nformats=MJPG 64x48@30\n";
    return t;
}

class ApertureEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/aperture_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_tempDir = tmpl;
        std::string config = g_tempDir + "/Aperture_Config.ini";
        std::ofstream(config) << ConfigText(g_tempDir);
        // Set before Aperture_Init so that the library reads this file.
        setenv("APERTURE_CONFIG", config.c_str(), 1);
        vqcam::enableV4L2(false);
        ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    }
    void TearDown() override {
        Aperture_UnInit();
        std::error_code ec;
        std::filesystem::remove_all(g_tempDir, ec);
    }
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ApertureEnvironment);

}  // namespace

const std::string& TempDir() { return g_tempDir; }

// The day file is log/aperture_YYYY-MM-DD.log from the local date; a missing file gives an empty
// list, as the failed stream ends the loop at once.
std::vector<std::string> TodaysLogLines() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::strftime(name, sizeof name, "/log/aperture_%Y-%m-%d.log", &tm);
    std::ifstream log(g_tempDir + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

// The first matching name wins; a failing list call stops the search with false, and *info may
// then hold another camera.
bool FindCamera(const char* friendlyName, ApertureCamInfo* info) {
    int count = 0;
    if (Aperture_GetCamCount(&count) != APERTURE_OK) return false;
    for (int i = 0; i < count; ++i) {
        if (Aperture_GetCamInfo(i, info) != APERTURE_OK) return false;
        if (std::strcmp(info->friendlyName, friendlyName) == 0) return true;
    }
    return false;
}

// ADD_FAILURE records the failure without ending the test, so the caller still gets null to assert
// on.
ApertureCamHandle OpenCamera(const char* friendlyName) {
    ApertureCamInfo info;
    if (!FindCamera(friendlyName, &info)) {
        ADD_FAILURE() << "camera not listed: " << friendlyName;
        return nullptr;
    }
    ApertureCamHandle cam = nullptr;
    int rc = Aperture_Open(&info, 0, &cam);
    if (rc != APERTURE_OK) ADD_FAILURE() << "Aperture_Open(" << friendlyName << ") = " << rc;
    return cam;
}

int FrameSink::Attach(ApertureCamHandle cam, int cbType) {
    return Aperture_SetFrameCallback(cam, cbType, &FrameSink::Callback, this);
}

// Copies the frame and the width and height read through the pointers, and locks only to append
// and wake waiters; cbType indexes an array of three lists, so only 0 to 2 fit.
int FrameSink::Callback(void* user, int cbType, unsigned char* data, int* width, int* height,
                        int length) {
    FrameSink* self = static_cast<FrameSink*>(user);
    Frame f;
    f.cbType = cbType;
    f.width = *width;
    f.height = *height;
    f.length = length;
    f.data.assign(data, data + length);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_frames[cbType].push_back(std::move(f));
    self->m_cond.notify_all();
    return 0;
}

bool FrameSink::WaitFrames(int cbType, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is rechecked under the lock after each wake: true once n frames are in, false
    // if the time-out passes first.
    return m_cond.wait_for(lock, timeout, [&] { return m_frames[cbType].size() >= n; });
}

std::vector<Frame> FrameSink::Frames(int cbType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames[cbType];
}

size_t FrameSink::Count(int cbType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames[cbType].size();
}

Bgr PixelAt(const std::vector<uint8_t>& bgr, int width, int x, int y) {
    // Three bytes a pixel, rows packed: at width 160, (40, 30) starts at (30 * 160 + 40) * 3 =
    // 14520.
    size_t at = (static_cast<size_t>(y) * width + x) * 3;
    return {bgr[at], bgr[at + 1], bgr[at + 2]};
}

bool ShowsTestPattern(const std::vector<uint8_t>& bgr, int width, int height, std::string* why) {
    if (bgr.size() < static_cast<size_t>(width) * height * 3) {
        *why = "frame too short: " + std::to_string(bgr.size());
        return false;
    }
    // Quadrant centres top-left, top-right, bottom-left, bottom-right; at 160 by 120 they are (40,
    // 30), (120, 30), (40, 90) and (120, 90).
    const int xs[4] = {width / 4, 3 * width / 4, width / 4, 3 * width / 4};
    const int ys[4] = {height / 4, height / 4, 3 * height / 4, 3 * height / 4};
    for (int q = 0; q < 4; ++q) {
        std::array<uint8_t, 3> want = vqcam::testPatternQuadrantColour(q);
        Bgr got = PixelAt(bgr, width, xs[q], ys[q]);
        const int tolerance = 48;
        if (std::abs(got.b - want[0]) > tolerance || std::abs(got.g - want[1]) > tolerance ||
            std::abs(got.r - want[2]) > tolerance) {
            *why = "quadrant " + std::to_string(q) + " is B,G,R " + std::to_string(got.b) + "," +
                   std::to_string(got.g) + "," + std::to_string(got.r) + ", want " +
                   std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                   std::to_string(want[2]);
            return false;
        }
    }
    return true;
}

}  // namespace aptest
