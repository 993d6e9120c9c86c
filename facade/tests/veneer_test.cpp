// libVeneer.so as applications load it, over libVigil.so and libAperture.so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "null_context_cases.h"
#include "veneer/veneer.h"

namespace {

// The SDK and the capture library log into a fresh folder of this process,
// not into the shared output folder.
class LogFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/veneer_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/vigil_config.ini") << "[default]\nlogPath=" << dir_ << "\n";
        std::ofstream(dir_ + "/Aperture_Config.ini") << "[default]\nlogPath=" << dir_ << "\n";
        setenv("VIGIL_CONFIG_FILE", (dir_ + "/vigil_config.ini").c_str(), 1);
        setenv("APERTURE_CONFIG", (dir_ + "/Aperture_Config.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

private:
    std::string dir_;
};
::testing::Environment* const g_logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

TEST(VeneerLibrary, DeviceStatusBeforeAnyEngineMarksAllAbsent) {
    // The capture library is initialised only by an engine: nothing is listed.
    DeviceStatusEntry list[] = {{VENEER_DEVICE_USB_ID, "0c45:a308", 1},
                                {VENEER_DEVICE_USB_ID, "046d:0825", 1}};
    EXPECT_EQ(Veneer_GetDeviceStatus(0, list, 2), 0);
    EXPECT_EQ(list[0].status, VENEER_DEVICE_ABSENT);
    EXPECT_EQ(list[1].status, VENEER_DEVICE_ABSENT);
}

TEST(VeneerLibrary, NullContextIsRefusedEverywhere) {
    for (const NullContextCase& c : NullContextCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), VENEER_ERR_INVALID);
    }
}

TEST(VeneerLibrary, UnknownCameraTypeLeavesNoEngine) {
    EngineContext* sentinel = reinterpret_cast<EngineContext*>(0x10);
    for (int type : {3, 7, -1}) {
        EngineContext* out = sentinel;
        EXPECT_EQ(Veneer_Init(type, 0, &out), VIGIL_ERR_INVALID) << type;
        EXPECT_EQ(out, sentinel);
    }
}

TEST(VeneerLibrary, ThreeDCameraEngineIsMadeAndReleased) {
    EngineContext* ctx = nullptr;
    ASSERT_EQ(Veneer_Init(LDCAM_TYPE_3D, 0, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    // The 3D camera has no pause: the SDK's own answer comes back.
    EXPECT_EQ(Veneer_PauseCamera(ctx, 1), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Veneer_UnInit(ctx), 0);
}

TEST(VeneerLibrary, VersionComesFromTheFileBesideTheLibraries) {
    unsetenv("VENEER_CONFIG_FILE");
    EXPECT_STREQ(Veneer_GetVersion(), VQ_PROJECT_VERSION);
}

}  // namespace
