#include "service_config.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "bedrock/config_ini.h"
#include "bedrock/vq_log_safe.h"
#include "bedrock/vq_system.h"

namespace warden {

namespace {

const char kConfigName[] = "vigil_config.ini";
const char kServiceSection[] = "Service";
const char kDefaultSection[] = "default";
const char kSystemLogFolder[] = "/var/log/varnoq";
// Other parts of the system hold the log folder in 255 bytes.
constexpr size_t kLogPathMax = 255;

// A whole-number key and the values it takes: lo..hi, and 0 as well when
// zeroToo is set (0 then means "never" or "the default", as the key says).
template <typename Settings>
struct IntKey {
    const char* key;
    int Settings::*member;
    int lo;
    int hi;
    bool zeroToo;
};

template <typename Settings>
struct TextKey {
    const char* key;
    std::string Settings::*member;
};

// The README's service paragraph lists these ranges.
const IntKey<ServiceSettings> kServiceInts[] = {
    {"CreateWindow", &ServiceSettings::createWindow, 0, 1, false},
    // 0: a free port, which the service prints when it listens.
    {"port", &ServiceSettings::port, 0, 65535, false},
    {"maxMessageBytes", &ServiceSettings::maxMessageBytes, 4096, 256 << 20, false},
    {"maxConnections", &ServiceSettings::maxConnections, 1, 1024, false},
    {"writeTimeoutMs", &ServiceSettings::writeTimeoutMs, 500, 600000, false},
    {"idleTimeoutMs", &ServiceSettings::idleTimeoutMs, 1000, 86400000, true},
};
const TextKey<ServiceSettings> kServiceTexts[] = {
    {"address", &ServiceSettings::address},
    {"allowedOrigins", &ServiceSettings::allowedOrigins},
};

const IntKey<ServiceLogSettings> kLogInts[] = {
    // The same keys and ranges as the camera and capture libraries read from
    // the same section: the bits of the log levels (128: lines without a
    // header), and keep-days of 0 or less keeping every day file.
    {"LogLevel", &ServiceLogSettings::logLevel, 0, 255, false},
    {"LogKeepDays", &ServiceLogSettings::logKeepDays, std::numeric_limits<int>::min(),
     std::numeric_limits<int>::max(), false},
    // 0 or less: the default size.
    {"LogDayMaxMB", &ServiceLogSettings::logDayMaxMB, std::numeric_limits<int>::min(), 65536, false},
};
const TextKey<ServiceLogSettings> kLogTexts[] = {
    {"logPath", &ServiceLogSettings::logPath},
};

// A file's text (key or value) as a message may show it.
std::string Shown(const std::string& text) {
    return vqLogSafeText(text.data(), text.size(), 128);
}

// Whether a value is written as a whole number (blanks around it aside).
// One the int read refused is beyond an int, so outside every key's range.
bool WrittenWhole(const std::string& text) {
    const char* const blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    const size_t end = text.find_last_not_of(blanks);
    if (begin == std::string::npos) return false;
    if (text[begin] == '+' || text[begin] == '-') ++begin;
    if (begin > end) return false;
    for (size_t i = begin; i <= end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

template <typename Settings>
bool InKeyRange(const IntKey<Settings>& k, long long v) {
    return (k.lo <= v && v <= k.hi) || (k.zeroToo && v == 0);
}

template <typename Settings>
std::string OutsideText(const IntKey<Settings>& k) {
    return "is outside " + std::to_string(k.lo) + ".." + std::to_string(k.hi) +
           (k.zeroToo ? " and is not 0" : "");
}

template <typename Settings, size_t NI, size_t NT>
bool Load(const std::string& path, const char* section, const IntKey<Settings> (&ints)[NI],
          const TextKey<Settings> (&texts)[NT], bool reportUnknown, Settings* out,
          SettingsIssues* issues) {
    CConfigIni ini;
    if (path.empty() || ini.ReadConfigFile(path.c_str()) != 0) return false;
    const std::string where = std::string("[") + section + "] ";
    for (const auto& k : ints) {
        // Read once as an int; the key's own range (0 besides it for some
        // keys) is judged here.
        long long value = 0;
        std::string why;
        const int read = ini.ReadCheckedInt(section, k.key, std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max(), &value, &why);
        if (read == 0) continue;  // missing: the key keeps its value
        if (read > 0 && InKeyRange(k, value)) {
            out->*k.member = static_cast<int>(value);  // inside the key's int range
            continue;
        }
        const std::string text = ini.ReadValueString(section, k.key, "");
        if (read > 0 || WrittenWhole(text)) why = OutsideText(k);
        if (issues) issues->refused.push_back(where + k.key + "=" + Shown(text) + " " + why);
    }
    for (const auto& k : texts)
        out->*k.member = ini.ReadValueString(section, k.key, out->*k.member);
    if (reportUnknown && issues) {
        std::vector<std::string> known;
        for (const auto& k : ints) known.push_back(k.key);
        for (const auto& k : texts) known.push_back(k.key);
        std::string list;
        for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
        for (const std::string& key : ini.ReadKeys(section)) {
            if (std::find(known.begin(), known.end(), key) == known.end())
                issues->unknown.push_back(where + "has no key " + Shown(key) +
                                          ", ignored (its keys: " + list + ")");
        }
    }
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

bool LoadServiceSettings(const std::string& path, ServiceSettings* out, SettingsIssues* issues) {
    return Load(path, kServiceSection, kServiceInts, kServiceTexts, true, out, issues);
}

bool LoadServiceLogSettings(const std::string& path, ServiceLogSettings* out,
                            SettingsIssues* issues) {
    if (!Load(path, kDefaultSection, kLogInts, kLogTexts, false, out, issues)) return false;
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
