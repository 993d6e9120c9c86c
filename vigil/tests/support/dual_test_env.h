#pragma once
// Set-up of the dual-camera test programs: a fresh folder with an
// "Aperture_Config.ini" describing module pairs of the dual cameras' tables
// as virtual cameras, and a "vigil_config.ini" of the test's settings, found
// through APERTURE_CONFIG and VIGIL_CONFIG_FILE. A program uses either this
// or vigil_test_env's folder, not both.

#include <string>

namespace dualtest {

// Friendly names of the virtual cameras.
extern const char kVis[];          // 0c45:e102, RGB24 640x480 and 320x240
extern const char kNir[];          // 0c45:d101
extern const char kVisLost[];      // 0c45:e10a, unplugged after a few frames
extern const char kNirPartner[];   // 0c45:d10a
extern const char kVisPartner[];   // 0c45:e10b
extern const char kNirLost[];      // 0c45:d10b, unplugged after a few frames
extern const char kCrystalVis[];   // 32a8:338b
extern const char kCrystalRaw[];   // 32a8:338a, Y8 800x960
extern const char kSunnyVis[];     // 32a8:c053, with the vendor library's window control
extern const char kSunnyNir[];     // 32a8:b051, likewise
extern const char kSoftVis[];      // 735f:0102, a visible camera whose pictures are softer

// The virtual cameras' line of the 3015A modules' register port (an
// extension-unit control that keeps the registers written through it).
extern const char kRegisterXu[];

// Creates the folder and files once per process; later calls return it.
const std::string& SetUpFolder();
// Rewrites "vigil_config.ini": [default] with the log in the folder, no
// face guide, then extraDefault (whose keys win over the lines after it).
void WriteConfig(const std::string& extraDefault);

// Today's log of the SDK in the folder ("" when none).
std::string ReadLog();

}  // namespace dualtest
