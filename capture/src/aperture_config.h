#pragma once
// "Aperture_Config.ini": the library's settings (section "default") and the
// virtual cameras the camera layer describes in its own sections. The file
// lies in the working directory (the folder of libBedrock.so); the
// environment variable APERTURE_CONFIG, when set and not empty, names another
// file, so that several programs sharing one folder can each have their own.

#include <string>
#include <vector>

namespace aperture {

struct ApertureSettings {
    int logLevel = 7;
    std::string logPath;  // empty: the built-in default folder
    int logKeepDays = 5;  // 0 or less: no day file is deleted
    int displayVideoMaxsize = 0;  // 1: frames fill the whole window
    // One text per value refused by the last LoadSettings ("key=value why"),
    // for the log: the settings are read before the log is open.
    std::vector<std::string> refused;
    // The file the last LoadSettings read, which those texts come from.
    std::string file;
};

// Full name of the configuration file; empty when the working directory
// cannot be found and APERTURE_CONFIG is not set.
std::string ConfigFilePath();

// Fills *out from section "default"; keys missing or empty keep the values
// *out holds, and so does a value that is not one whole number inside its
// key's range (noted in out->refused). False when the file cannot be read
// (all defaults stay).
bool LoadSettings(ApertureSettings* out);

// Hands the virtual cameras of the configuration to the camera layer. Nothing
// changes when the file cannot be read or describes no virtual camera. The
// number of cameras handed over is returned; malformed sections are left out
// and logged.
int LoadVirtualCameras();

}  // namespace aperture
