/*
 * Sets up the per-process test folder and environment that the Vigil tests run in, plus a fixture
 * that opens a test camera over it. SetUpTestFolder runs its body once per process. It makes a
 * temporary folder, writes the capture library's configuration and the SDK's, points
 * APERTURE_CONFIG and VIGIL_CONFIG_FILE at them and registers the test camera type.
 * WriteVigilConfig, HideVigilConfig and ReadVigilLog build their paths from g_folder, so they
 * depend on that call having run first. CameraTest::SetUp resets the SDK configuration for each
 * test, then initialises the log, the capture library and the camera; TearDown undoes them in the
 * reverse order.
 */
#include "vigil_test_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "aperture/aperture.h"
#include "vigil_log.h"

#include "test_camera.h"

namespace vigiltest {
namespace {

// Empty until SetUpTestFolder sets it; every path the helpers below build starts with this text.
std::string g_folder;
std::once_flag g_once;

// Guards g_tempFolders, which MakeTempFolder appends to and RemoveTempFolders empties at exit.
std::mutex g_tempLock;
std::vector<std::string> g_tempFolders;

// The folders go with the process, unless VIGIL_KEEP_TEST_FILES is set (to
// look at the logs of a failed run).
void RemoveTempFolders() {
    // Any non-empty value keeps the folders; a variable set to an empty string counts as unset.
    const char* keep = std::getenv("VIGIL_KEEP_TEST_FILES");
    if (keep && keep[0]) return;
    std::lock_guard<std::mutex> lock(g_tempLock);
    for (const std::string& folder : g_tempFolders) {
        // The error_code overload keeps a folder that cannot be removed from throwing out of an
        // atexit handler, which would end the process; the loop just goes on to the next folder.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    g_tempFolders.clear();
}

}  // namespace

std::string MakeTempFolder(const std::string& prefix) {
    // mkdtemp replaces the six trailing X's in place, so after the call tmpl holds the real name
    // of the folder it created.
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    // &tmpl[0] points into a writable, null-terminated buffer; on failure nothing is registered
    // for removal and "" is returned.
    if (mkdtemp(&tmpl[0]) == nullptr) return std::string();
    static std::once_flag registered;
    // The cleanup is registered once per process however many folders are made, so
    // RemoveTempFolders runs a single time at exit.
    std::call_once(registered, [] { std::atexit(RemoveTempFolders); });
    std::lock_guard<std::mutex> lock(g_tempLock);
    g_tempFolders.push_back(tmpl);
    return tmpl;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // Truncates any existing file; a failure to open is not reported, and the text is simply not
    // written.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

const std::string& SetUpTestFolder(int unplugAfterFrames) {
    // Only the first call's unplugAfterFrames reaches the configuration; later calls with another
    // value get the same folder unchanged.
    std::call_once(g_once, [unplugAfterFrames] {
        g_folder = MakeTempFolder("vigil_test_");
        // If the folder cannot be made, the files go straight into /tmp, which is not in
        // g_tempFolders and so is never removed.
        if (g_folder.empty()) g_folder = "/tmp";
        // Capture library settings with LogLevel 7 and its log in the test folder, followed by the
        // virtual camera sections from VigilTestCameraConfig.
        WriteTextFile(g_folder + "/Aperture_Config.ini",
                      "[default]\nLogLevel=7\nlogPath=" + g_folder + "\n\n" +
                          VigilTestCameraConfig(unplugAfterFrames));
        // The third argument 1 overwrites any value inherited from the shell, so each test process
        // reads only its own folder's files.
        setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
        setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
        WriteVigilConfig();
        RegisterTestCamera();
    });
    return g_folder;
}

void WriteVigilConfig(const std::string& extraDefault, const std::string& extraFile) {
    // extraDefault lands inside [default]; extraFile follows after a newline so it can open
    // sections of its own.
    WriteTextFile(g_folder + "/vigil_config.ini", "[default]\nLogLevel=31\nlogPath=" + g_folder +
                                                      "\n" + extraDefault + "\n" + extraFile);
}

void HideVigilConfig(bool hidden) {
    // Only the variable changes and the real file stays, so switching back brings back whatever
    // was last written.
    setenv("VIGIL_CONFIG_FILE",
           (g_folder + (hidden ? "/missing_vigil_config.ini" : "/vigil_config.ini")).c_str(), 1);
}

std::string ReadVigilLog() { return ReadVigilLog(g_folder); }

std::string ReadVigilLog(const std::string& folder) {
    // The SDK names its day file after the local date; tm_year counts from 1900 and tm_mon from 0,
    // hence the corrections.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::snprintf(name, sizeof(name), "/vqldlens_%04d-%02d-%02d.log", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday);
    // When the file is missing, f stays unopened, nothing is inserted and "" is returned.
    std::ifstream f(folder + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        // Past the deadline, cond is tried once more, so a condition that became true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() > end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The folder call does nothing after the first test; the config is unhidden and rewritten because
// an earlier test may have hidden or changed it.
void CameraTest::SetUp() {
    SetUpTestFolder(m_unplug);
    HideVigilConfig(false);
    WriteVigilConfig();
    VigilLogSetup();
    // A failed ASSERT here skips the test body, but TearDown still runs, and resetting a null cam
    // does nothing.
    ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    cam = std::make_unique<CTestCam>();
    ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
}

void CameraTest::TearDown() {
    cam.reset();
    Aperture_UnInit();
    VigilLogClose();
}

void CameraTest::Reload(const std::string& extraDefault) {
    WriteVigilConfig(extraDefault);
    // The camera rereads its settings from the rewritten file without being created again.
    ASSERT_EQ(cam->Base_Init(), VIGIL_OK);
}

int CameraTest::IndexOf(const char* friendlyName) {
    int n = 0;
    // Asks the capture library directly, not the camera object; a failed count also gives -1.
    if (Aperture_GetCamCount(&n) != APERTURE_OK) return -1;
    for (int i = 0; i < n; ++i) {
        ApertureCamInfo info{};
        if (Aperture_GetCamInfo(i, &info) == APERTURE_OK &&
            std::string(info.friendlyName) == friendlyName) {
            // Returns the index the library reports in info, not the loop position i.
            return info.index;
        }
    }
    return -1;
}

void CameraTest::StartBoth() {
    ASSERT_EQ(cam->LDCam_Open(0), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
}

}  // namespace vigiltest
