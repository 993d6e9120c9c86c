#pragma once
// Per-process set-up shared by the Vigil tests: a fresh temporary folder with
// an "Aperture_Config.ini" describing the test's virtual cameras and a
// "vigil_config.ini" whose log goes into that folder, found through the
// environment variables APERTURE_CONFIG and VIGIL_CONFIG_FILE, so test
// programs running side by side never share files.

#include <string>

namespace vigiltest {

// Creates the folder and both files once per process (the capture library
// reads its virtual cameras once, at its first initialisation), and
// registers the test camera type. Later calls return the same folder.
// unplugAfterFrames > 0 adds a camera that is unplugged after that many
// frames (only the first call decides).
const std::string& SetUpTestFolder(int unplugAfterFrames = 0);

// Rewrites "vigil_config.ini": [default] with logPath set to the test
// folder, LogLevel 31, then extraDefault lines; then extraFile as it stands
// (more sections).
void WriteVigilConfig(const std::string& extraDefault = std::string(),
                      const std::string& extraFile = std::string());
// Points VIGIL_CONFIG_FILE at a file that does not exist (or back).
void HideVigilConfig(bool hidden);

// Today's log of the SDK in the test folder ("" when none).
std::string ReadVigilLog();

// Writes a whole text file.
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace vigiltest
