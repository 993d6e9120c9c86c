/*
 * Locates the engine's configuration file and reads its version text. Veneer_GetVersion calls
 * EngineConfigPath and then ReadVersionText on each call. Two fixed texts tell an unreadable file
 * apart from a file that lacks a version.
 */
#include "version_text.h"

#include <cstdlib>

#include "bedrock/config_ini.h"
#include "bedrock/vq_system.h"

namespace veneer {

const char kVersionReadError[] = "get version error";
const char kVersionKeyMissing[] = "version_error";

std::string EngineConfigPath() {
    const char* env = std::getenv("VENEER_CONFIG_FILE");
    if (env && *env) return env;
    char dir[1024];
    if (!vqGetWorkingDir(dir, sizeof dir, '/')) return std::string();
    return std::string(dir) + "/vq_engine_config.ini";
}

std::string ReadVersionText(const std::string& path) {
    CConfigIni ini;
    // An empty path, which EngineConfigPath gives when the working directory is unknown, is
    // reported as unreadable without opening anything.
    if (path.empty() || ini.ReadConfigFile(path.c_str()) != 0) return kVersionReadError;
    return ini.ReadValueString("default", "version", kVersionKeyMissing);
}

}  // namespace veneer
