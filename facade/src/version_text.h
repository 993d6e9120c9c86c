#pragma once
// The engine's version text, kept in "vq_engine_config.ini".

#include <string>

namespace veneer {

extern const char kVersionReadError[];   // the file cannot be read
extern const char kVersionKeyMissing[];  // the file has no version

// "vq_engine_config.ini" in the working directory, or the file named by the
// environment variable VENEER_CONFIG_FILE when it is set and not empty (so
// that programs sharing one folder can each have their own). Empty when the
// working directory cannot be found.
std::string EngineConfigPath();

// "version" of section "default" in the file at path.
std::string ReadVersionText(const std::string& path);

}  // namespace veneer
