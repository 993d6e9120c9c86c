#pragma once
// Per-process set-up shared by the Vigil tests: a fresh temporary folder with
// an "Aperture_Config.ini" describing the test's virtual cameras and a
// "vigil_config.ini" whose log goes into that folder, found through the
// environment variables APERTURE_CONFIG and VIGIL_CONFIG_FILE, so test
// programs running side by side never share files.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "test_camera.h"

namespace vigiltest {

// Makes a fresh folder "/tmp/<prefix>XXXXXX" that is removed with everything
// in it when the process ends, unless VIGIL_KEEP_TEST_FILES is set (to look
// at the files of a failed run). "" when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);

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
// The same in another folder.
std::string ReadVigilLog(const std::string& folder);

// Writes a whole text file.
void WriteTextFile(const std::string& path, const std::string& text);

// Polls cond every few milliseconds until it holds or timeoutMs passed.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 5000);

// A test camera object over the virtual cameras, with the capture library
// and the SDK log set up around it. Each test starts from a configuration
// with only the log keys (SetUp), which a test may rewrite and reload with
// Reload().
class CameraTest : public ::testing::Test {
protected:
    explicit CameraTest(int unplugAfterFrames = 0) : m_unplug(unplugAfterFrames) {}
    void SetUp() override;
    void TearDown() override;
    // Writes extraDefault into [default] and reloads the settings.
    void Reload(const std::string& extraDefault);
    // Enumeration index of the camera with that friendly name, -1 if none.
    static int IndexOf(const char* friendlyName);
    // Opens both test cameras, sets RGB24 320x240 and starts the video.
    void StartBoth();

    std::unique_ptr<CTestCam> cam;

private:
    int m_unplug;
};

}  // namespace vigiltest
