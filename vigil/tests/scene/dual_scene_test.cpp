// The virtual module pairs playing generated scenes: the colour and infrared
// cameras show the scene's face in the middle, and the combined camera's raw
// frames split back into the depth and infrared planes they were made from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "aperture/aperture.h"
#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "fake_prism.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

std::string g_folder;

std::string Camera(int n, const char* name, const char* vid, const char* pid, const char* formats,
                   const std::string& source) {
    return "[VirtualCamera" + std::to_string(n) + "]\nname=" + name + "\nvid=" + vid + "\npid=" +
           pid + "\nformats=" + formats + "\nsource=" + source + "\n\n";
}

class DualScenes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_folder = vigiltest::MakeTempFolder("vigil_scene_");
        const std::string scenes = DUAL_SCENES;
        vigiltest::WriteTextFile(
            g_folder + "/Aperture_Config.ini",
            "[default]\nLogLevel=7\nlogPath=" + g_folder + "\n\n" +
                Camera(0, "Scene Vis", "0c45", "e102", "RGB24 640x480@15", scenes + "/vis") +
                Camera(1, "Scene Nir", "0c45", "d101", "RGB24 640x480@15", scenes + "/nir") +
                Camera(2, "Scene Crystal Vis", "32a8", "338b", "RGB24 640x480@15", scenes + "/vis") +
                Camera(3, "Scene Crystal Depth", "32a8", "338a", "Y8 800x960@15",
                       scenes + "/crystal_raw"));
        vigiltest::WriteTextFile(g_folder + "/vigil_config.ini",
                                 "[default]\nLogLevel=31\nlogPath=" + g_folder +
                                     "\nShowFaceBox=0\nRealtimeDetect=1\n");
        setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
        setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
    }
    void SetUp() override {
        VigilLogSetup();
        ASSERT_EQ(Aperture_Init(), APERTURE_OK);
        fakeprism::Install();
    }
    void TearDown() override {
        fakeprism::Uninstall();
        Aperture_UnInit();
        VigilLogClose();
    }
    // The first push that carries every image the camera type pushes.
    static fakeprism::Push FirstFullPush(bool depth) {
        fakeprism::Push found;
        EXPECT_TRUE(vigiltest::WaitFor([&] {
            std::lock_guard<std::mutex> l(fakeprism::S().lock);
            for (const fakeprism::Push& p : fakeprism::S().pushes) {
                if (p.irFirst >= 0 && (!depth || p.depthFirst >= 0)) {
                    found = p;
                    return true;
                }
            }
            return false;
        }, 20000));
        return found;
    }
};

TEST_F(DualScenes, VisibleAndInfraredCamerasShowTheFace) {
    CLDNirDualCam cam;
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_OpenByID("0c45:e102", "0c45:d101"), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(60000), VIGIL_OK);
    const fakeprism::Push p = FirstFullPush(false);
    EXPECT_LT(p.colorFirst, 60);  // the dark room in the corner
    EXPECT_GT(p.colorMid, 120);   // the face in the middle
    EXPECT_LT(p.irFirst, 60);
    EXPECT_GT(p.irMid, 120);
    cam.LDCam_Close();
}

TEST_F(DualScenes, CombinedFramesSplitIntoTheirPlanes) {
    CLDCrystalDeroviCam cam;
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_OpenByID("32a8:338b", "32a8:338a"), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(60000), VIGIL_OK);
    const fakeprism::Push p = FirstFullPush(true);
    EXPECT_EQ(p.irFirst, 0x55);
    EXPECT_EQ(p.irMid, 0xA0);
    EXPECT_EQ(p.depthFirst, 0);  // the unmeasured border
    EXPECT_EQ(p.depthMid, 700);
    EXPECT_EQ(p.irWidth, 400);
    EXPECT_EQ(p.irHeight, 640);
    cam.LDCam_Close();
}

}  // namespace
