// The virtual module pairs playing generated scenes: the colour and infrared
// cameras show the scene's face in the middle, the combined camera's raw
// frames split back into the depth and infrared planes they were made from,
// and face exposure writes a window around the face the cameras show into
// their registers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "dual_test_env.h"
#include "fake_prism.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

std::string g_folder;

std::string Camera(int n, const char* name, const char* vid, const char* pid, const char* formats,
                   const std::string& source, const char* xu = nullptr) {
    return "[VirtualCamera" + std::to_string(n) + "]\nname=" + name + "\nvid=" + vid + "\npid=" +
           pid + "\nformats=" + formats + "\nsource=" + source + "\n" +
           (xu ? std::string("xu0=") + xu + "\n" : std::string()) + "\n";
}

void WriteSettings(const std::string& extra) {
    vigiltest::WriteTextFile(g_folder + "/vigil_config.ini",
                             "[default]\nLogLevel=31\nlogPath=" + g_folder +
                                 "\nShowFaceBox=0\nRealtimeDetect=1\n" + extra);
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
                       scenes + "/crystal_raw") +
                Camera(4, "Face Vis", "0c45", "e102", "RGB24 640x480@15", scenes + "/live/vis",
                       dualtest::kRegisterXu) +
                Camera(5, "Face Nir", "0c45", "d101", "RGB24 640x480@15", scenes + "/live/nir",
                       dualtest::kRegisterXu));
        setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
        setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
    }
    void SetUp() override {
        WriteSettings("");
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

// The 3015A modules' exposure registers, read through their register port
// as a caller of the capture library reads them: select the address, then
// read the port back.
const ApertureGuid kRegisterUnit = {0x28f03370, 0x6311, 0x4a2e,
                                    {0xba, 0x2c, 0x68, 0x90, 0xeb, 0x33, 0x40, 0x16}};
const int kRegEnable = 0x09FE;  // then x, y, width and height, high byte first

// The enable byte and the window's eight bytes; empty when the exposure
// worker's own request came in between.
std::vector<int> ReadExposureRegisters(ApertureCamHandle h) {
    std::vector<int> bytes;
    for (int address = kRegEnable; address <= kRegEnable + 8; ++address) {
        unsigned char request[4] = {static_cast<unsigned char>(address & 0xFF),
                                    static_cast<unsigned char>(address >> 8), 0, 1};
        unsigned char answer[4] = {};
        if (Aperture_ExtIOSendData(h, kRegisterUnit, 0, 1, request, 4) != APERTURE_OK ||
            Aperture_ExtIOGetData(h, kRegisterUnit, 0, 1, answer, 4) != APERTURE_OK ||
            answer[0] != request[0] || answer[1] != request[1] || answer[3] != 1) {
            return {};
        }
        bytes.push_back(answer[2]);
    }
    return bytes;
}

class FaceAECamera : public CLDNirDualCam {
public:
    ApertureCamHandle Vis() const { return m_visCam; }
    ApertureCamHandle Nir() const { return m_nirCam; }
};

// The live scene's face, 80 x 80 at (280, 200) in both cameras, found on the
// frames the cameras play; with the window ratio 1.5 each camera's window
// is (260, 180, 120, 120), the face's middle unmoved by the mirror.
TEST_F(DualScenes, FaceExposureWindowFollowsTheFace) {
    WriteSettings("FaceAEEnable=1\nAE_win_ratio=1.5\n");
    {
        std::lock_guard<std::mutex> l(fakeprism::S().lock);
        fakeprism::S().detectBright = true;
    }
    FaceAECamera cam;
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_OpenByName("Face Vis", "Face Nir"), VIGIL_OK);
    ASSERT_TRUE(cam.FaceAESupported());
    ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(60000), VIGIL_OK);
    const std::vector<int> expected = {1, 0x01, 0x04, 0x00, 0xB4, 0x00, 0x78, 0x00, 0x78};
    struct Case {
        const char* camera;
        ApertureCamHandle handle;
    };
    for (const Case& c : {Case{"visible", cam.Vis()}, Case{"infrared", cam.Nir()}}) {
        SCOPED_TRACE(c.camera);
        std::vector<int> seen;
        EXPECT_TRUE(vigiltest::WaitFor([&] {
            const std::vector<int> now = ReadExposureRegisters(c.handle);
            if (!now.empty()) seen = now;
            return seen == expected;
        }, 20000));
        EXPECT_EQ(seen, expected);
    }
    EXPECT_FALSE(cam.FaceAE()->WorkerEnded());  // no write failed
    EXPECT_EQ(cam.LDCam_StopVideo(), VIGIL_OK);
    cam.LDCam_Close();
}

}  // namespace
