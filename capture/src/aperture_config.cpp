#include "aperture_config.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "aperture_log.h"
#include "bedrock/config_ini.h"
#include "bedrock/vq_system.h"
#include "vqcam/virtual_camera.h"

namespace aperture {

namespace {

const char kConfigName[] = "Aperture_Config.ini";
const char kSection[] = "default";

struct IntKey {
    const char* key;
    int ApertureSettings::*member;
    long long lo;
    long long hi;
};
// Defaults are the values *out holds when LoadSettings is called.
const IntKey kIntKeys[] = {
    // The bits of the log levels (128: lines without a header).
    {"LogLevel", &ApertureSettings::logLevel, 0, 255},
    {"LogKeepDays", &ApertureSettings::logKeepDays, std::numeric_limits<int>::min(),
     std::numeric_limits<int>::max()},
    {"display_video_maxsize", &ApertureSettings::displayVideoMaxsize, 0, 1},
};

std::string FolderOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

}  // namespace

std::string ConfigFilePath() {
    const char* env = std::getenv("APERTURE_CONFIG");
    if (env && *env) return env;
    char dir[1024];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) return std::string();
    return std::string(dir) + "/" + kConfigName;
}

bool LoadSettings(ApertureSettings* out) {
    // What an earlier read refused is not news of this one.
    out->refused.clear();
    out->file.clear();
    std::string path = ConfigFilePath();
    CConfigIni ini;
    if (path.empty() || ini.ReadConfigFile(path.c_str()) != 0) return false;
    out->file = path;
    for (const IntKey& k : kIntKeys) {
        long long value = 0;
        std::string why;
        const int read = ini.ReadCheckedInt(kSection, k.key, k.lo, k.hi, &value, &why);
        if (read > 0) {
            out->*k.member = static_cast<int>(value);  // inside the key's int range
        } else if (read < 0) {
            out->refused.push_back(std::string(k.key) + "=" +
                                   LogText(ini.ReadValueString(kSection, k.key, ""), 64) + " " +
                                   why);
        }
    }
    out->logPath = ini.ReadValueString(kSection, "logPath", out->logPath);
    return true;
}

int LoadVirtualCameras() {
    std::string path = ConfigFilePath();
    CConfigIni ini;
    if (path.empty() || ini.ReadConfigFile(path.c_str()) != 0) return 0;
    std::vector<std::string> errors;
    std::vector<vqcam::VirtualCameraConfig> parsed = vqcam::readVirtualCameras(
        [&ini](const std::string& section, const std::string& key) {
            return ini.ReadValueString(section, key, "");
        },
        FolderOf(path), &errors);
    // A camera that could be listed but never opened is left out as well.
    std::vector<vqcam::VirtualCameraConfig> cams;
    for (const vqcam::VirtualCameraConfig& c : parsed) {
        std::string why;
        if (vqcam::checkVirtualCameraKind(c, &why))
            cams.push_back(c);
        else
            errors.push_back("\"" + c.name + "\" " + why);
    }
    // The person who wrote the file reads the console of the program, not
    // the day log: both get the reason.
    for (const std::string& e : errors) {
        AP_LOG(VQLOG_ERROR, "virtual camera left out: %s\n", LogText(e).c_str());
        std::fprintf(stderr, "Aperture: %s: virtual camera left out: %s\n", LogText(path).c_str(),
                     LogText(e).c_str());
    }
    if (cams.empty()) return 0;
    vqcam::setVirtualCameras(cams);
    for (const vqcam::VirtualCameraConfig& c : cams)
        AP_LOG(VQLOG_INFO, "virtual camera: %s (vid %s, pid %s)\n", LogText(c.name).c_str(),
               LogText(c.vid).c_str(), LogText(c.pid).c_str());
    return static_cast<int>(cams.size());
}

}  // namespace aperture
