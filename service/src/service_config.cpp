#include "service_config.h"

#include <unistd.h>

#include <cstdlib>

#include "bedrock/config_ini.h"
#include "bedrock/vq_system.h"

namespace warden {

namespace {

const char kConfigName[] = "vigil_config.ini";
const char kServiceSection[] = "Service";
const char kDefaultSection[] = "default";
const char kSystemLogFolder[] = "/var/log/varnoq";
// Other parts of the system hold the log folder in 255 bytes.
constexpr size_t kLogPathMax = 255;

template <typename Settings>
struct IntKey {
    const char* key;
    int Settings::*member;
};

template <typename Settings>
struct TextKey {
    const char* key;
    std::string Settings::*member;
};

const IntKey<ServiceSettings> kServiceInts[] = {
    {"CreateWindow", &ServiceSettings::createWindow},
    {"port", &ServiceSettings::port},
    {"maxMessageBytes", &ServiceSettings::maxMessageBytes},
    {"maxConnections", &ServiceSettings::maxConnections},
    {"writeTimeoutMs", &ServiceSettings::writeTimeoutMs},
    {"idleTimeoutMs", &ServiceSettings::idleTimeoutMs},
};
const TextKey<ServiceSettings> kServiceTexts[] = {
    {"address", &ServiceSettings::address},
    {"allowedOrigins", &ServiceSettings::allowedOrigins},
};

const IntKey<ServiceLogSettings> kLogInts[] = {
    {"LogLevel", &ServiceLogSettings::logLevel},
    {"LogKeepDays", &ServiceLogSettings::logKeepDays},
    {"LogDayMaxMB", &ServiceLogSettings::logDayMaxMB},
};
const TextKey<ServiceLogSettings> kLogTexts[] = {
    {"logPath", &ServiceLogSettings::logPath},
};

template <typename Settings, size_t NI, size_t NT>
bool Load(const std::string& path, const char* section, const IntKey<Settings> (&ints)[NI],
          const TextKey<Settings> (&texts)[NT], Settings* out) {
    CConfigIni ini;
    if (path.empty() || ini.ReadConfigFile(path.c_str()) != 0) return false;
    for (const auto& k : ints) out->*k.member = ini.ReadValueInt(section, k.key, out->*k.member);
    for (const auto& k : texts)
        out->*k.member = ini.ReadValueString(section, k.key, out->*k.member);
    return true;
}

bool FolderWritable(const std::string& path) {
    std::string buf = path;  // vqCreateFolder rewrites separators in place
    return vqCreateFolder(&buf[0]) && access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string ServiceWorkingDir() {
    char dir[1024] = {0};
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) return std::string();
    return dir;
}

std::string ServiceConfigPath() {
    const char* env = std::getenv("VIGIL_CONFIG_FILE");
    if (env && *env) return env;
    return ServiceWorkingDir() + "/" + kConfigName;
}

bool LoadServiceSettings(const std::string& path, ServiceSettings* out) {
    return Load(path, kServiceSection, kServiceInts, kServiceTexts, out);
}

bool LoadServiceLogSettings(const std::string& path, ServiceLogSettings* out) {
    if (!Load(path, kDefaultSection, kLogInts, kLogTexts, out)) return false;
    if (out->logPath.size() > kLogPathMax) out->logPath.resize(kLogPathMax);
    return true;
}

std::vector<std::string> SplitOriginList(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!item.empty()) out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) out.push_back(item);
    return out;
}

std::string DefaultLogFolder() {
    if (FolderWritable(kSystemLogFolder)) return kSystemLogFolder;
    return ServiceWorkingDir() + "/log";
}

}  // namespace warden
