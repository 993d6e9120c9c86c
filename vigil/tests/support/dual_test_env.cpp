/*
 * Builds one temporary folder per process and fills it with a virtual-camera config for the camera
 * library and a settings file for the SDK. It then sets environment variables so that both
 * libraries find these files. SetUpFolder must run first, because WriteConfig and ReadLog use the
 * folder it stores in g_folder.
 */
#include "dual_test_env.h"

#include <cstdlib>
#include <mutex>

#include "vigil_test_env.h"

namespace dualtest {

const char kVis[] = "Dual Vis";
const char kNir[] = "Dual Nir";
const char kVisLost[] = "Dual Vis Lost";
const char kNirPartner[] = "Dual Nir Partner";
const char kVisPartner[] = "Dual Vis Partner";
const char kNirLost[] = "Dual Nir Lost";
const char kCrystalVis[] = "Crystal Vis";
const char kCrystalRaw[] = "Crystal Depth";
const char kSunnyVis[] = "Sunny Vis";
const char kSunnyNir[] = "Sunny Nir";
const char kSoftVis[] = "Soft Vis";

// The register port of the 3015A modules, which face exposure writes.
const char kRegisterXu[] = "{28F03370-6311-4A2E-BA2C-6890EB334016} 1 4 registers";

namespace {

std::string g_folder;
std::once_flag g_once;

// Builds one "[VirtualCameraN]" section. unplugAfterFrames is written only when the count is above
// 0, and xu0 only when given; for example, Camera(2, …, 5) adds "unplugAfterFrames=5". The
// trailing blank line separates sections.
std::string Camera(int n, const char* name, const char* vid, const char* pid, const char* formats,
                   int unplugAfter = 0, const char* xu = nullptr) {
    std::string s = "[VirtualCamera" + std::to_string(n) + "]\nname=" + name + "\nvid=" + vid +
                    "\npid=" + pid + "\nformats=" + formats + "\n";
    if (unplugAfter > 0) s += "unplugAfterFrames=" + std::to_string(unplugAfter) + "\n";
    if (xu) s += std::string("xu0=") + xu + "\n";
    return s + "\n";
}

// The exposure-window control the vendor library writes.
const char kSunnyXu[] = "{28F03370-6311-4A2E-BA2C-6890EB334016} 2 12";

}  // namespace

const std::string& SetUpFolder() {
    // Only the first call builds the folder and files; later calls go straight to the return.
    std::call_once(g_once, [] {
        g_folder = vigiltest::MakeTempFolder("vigil_dual_");
        // Falls back to "/tmp" when no temporary folder could be made.
        if (g_folder.empty()) g_folder = "/tmp";
        const char* colour = "RGB24 640x480@30;RGB24 320x240@30";
        const std::string cameras =
            Camera(0, kVis, "0c45", "e102", colour, 0, kRegisterXu) +
            Camera(1, kNir, "0c45", "d101", colour, 0, kRegisterXu) +
            Camera(2, kVisLost, "0c45", "e10a", colour, 5) +
            Camera(3, kNirPartner, "0c45", "d10a", colour) +
            Camera(4, kVisPartner, "0c45", "e10b", colour) +
            Camera(5, kNirLost, "0c45", "d10b", colour, 5) +
            Camera(6, kCrystalVis, "32a8", "338b", "RGB24 640x480@15") +
            Camera(7, kCrystalRaw, "32a8", "338a", "Y8 800x960@15") +
            Camera(8, kSunnyVis, "32a8", "c053", colour, 0, kSunnyXu) +
            Camera(9, kSunnyNir, "32a8", "b051", colour, 0, kSunnyXu) +
            Camera(10, kSoftVis, "735f", "0102", colour);
        vigiltest::WriteTextFile(g_folder + "/Aperture_Config.ini",
                                 "[default]\nLogLevel=7\nlogPath=" + g_folder + "\n\n" + cameras);
        // The third argument of 1 makes setenv overwrite any value already in the environment.
        setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
        setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
        // Runs inside the once block, after g_folder is set, so the SDK settings file exists
        // before any test starts.
        WriteConfig("");
    });
    return g_folder;
}

// extraDefault goes first under [default], ahead of the fixed log and face-box lines.
void WriteConfig(const std::string& extraDefault) {
    vigiltest::WriteTextFile(g_folder + "/vigil_config.ini",
                             "[default]\n" + extraDefault + "LogLevel=31\nlogPath=" + g_folder +
                                 "\nShowFaceBox=0\n");
}

std::string ReadLog() { return vigiltest::ReadVigilLog(g_folder); }

}  // namespace dualtest
