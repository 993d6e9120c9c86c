#include "vigil_test_env.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "test_camera.h"

namespace vigiltest {
namespace {

std::string g_folder;
std::once_flag g_once;

}  // namespace

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

const std::string& SetUpTestFolder(int unplugAfterFrames) {
    std::call_once(g_once, [unplugAfterFrames] {
        char tmpl[] = "/tmp/vigil_test_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        g_folder = dir ? dir : "/tmp";
        WriteTextFile(g_folder + "/Aperture_Config.ini",
                      "[default]\nLogLevel=7\nlogPath=" + g_folder + "\n\n" +
                          VigilTestCameraConfig(unplugAfterFrames));
        setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
        setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
        WriteVigilConfig();
        RegisterTestCamera();
    });
    return g_folder;
}

void WriteVigilConfig(const std::string& extraDefault, const std::string& extraFile) {
    WriteTextFile(g_folder + "/vigil_config.ini", "[default]\nLogLevel=31\nlogPath=" + g_folder +
                                                      "\n" + extraDefault + "\n" + extraFile);
}

void HideVigilConfig(bool hidden) {
    setenv("VIGIL_CONFIG_FILE",
           (g_folder + (hidden ? "/missing_vigil_config.ini" : "/vigil_config.ini")).c_str(), 1);
}

std::string ReadVigilLog() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::snprintf(name, sizeof(name), "/vqldlens_%04d-%02d-%02d.log", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday);
    std::ifstream f(g_folder + name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace vigiltest
