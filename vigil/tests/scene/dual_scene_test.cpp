// The virtual module pairs playing generated scenes: the colour and infrared
// cameras show the scene's face in the middle, the combined camera's raw
// frames split back into the depth and infrared planes they were made from,
// and face exposure writes a window around the face the cameras show into
// their registers.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

// The first value of a key wins: extra's keys come first.
void WriteSettings(const std::string& extra) {
    vigiltest::WriteTextFile(g_folder + "/vigil_config.ini",
                             "[default]\n" + extra + "LogLevel=31\nlogPath=" + g_folder +
                                 "\nShowFaceBox=0\nRealtimeDetect=1\n");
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
                Camera(2, "Scene Crystal Vis", "32a8", "338b", "RGB24 640x480@15", scenes + "/vis",
                       dualtest::kRegisterXu) +
                Camera(3, "Scene Crystal Depth", "32a8", "338a", "Y8 800x960@15",
                       scenes + "/crystal_raw", dualtest::kRegisterXu) +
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

template <class Cam>
class Exposed : public Cam {
public:
    ApertureCamHandle Vis() const { return this->m_visCam; }
    ApertureCamHandle Nir() const { return this->m_nirCam; }
    // Where the camera reads its face position guides.
    void UseWorkDir(const std::string& dir) {
        std::snprintf(this->m_workDir, sizeof(this->m_workDir), "%s", dir.c_str());
    }
};
using FaceAECamera = Exposed<CLDNirDualCam>;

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

std::string RotateJson(int angle) { return "{\"RotateAngle\": " + std::to_string(angle) + "}"; }

// A window as its registers hold it: enable, then x, y, width and height,
// high byte first.
std::vector<int> WindowBytes(int x, int y, int w, int h) {
    return {1, x >> 8, x & 0xFF, y >> 8, y & 0xFF, w >> 8, w & 0xFF, h >> 8, h & 0xFF};
}

// The scripted detector finds the face (10, 20, 30, 40) on every image,
// whichever way the frames lie. Its window on each module's sensors, the
// preview mirrored, under each rotation setting (0, 90, 180, 270): the
// window follows the setting the pair was turned under, also when the
// setting changes while the video runs.
struct ExposureWindows {
    const char* vis;  // the pair's names
    const char* nir;
    bool combined;
    std::vector<int> visWindow[4];
    std::vector<int> nirWindow[4];
};
const ExposureWindows kExposure[] = {
    {"Face Vis", "Face Nir", false,
     {WindowBytes(600, 20, 30, 40), WindowBytes(20, 10, 40, 30), WindowBytes(10, 420, 30, 40),
      WindowBytes(580, 440, 40, 30)},
     {WindowBytes(600, 20, 30, 40), WindowBytes(20, 10, 40, 30), WindowBytes(10, 420, 30, 40),
      WindowBytes(580, 440, 40, 30)}},
    // The visible sensor lies on its side, the planes upside down.
    {"Scene Crystal Vis", "Scene Crystal Depth", true,
     {WindowBytes(580, 440, 40, 30), WindowBytes(600, 20, 30, 40), WindowBytes(20, 10, 40, 30),
      WindowBytes(10, 420, 30, 40)},
     {WindowBytes(360, 20, 30, 40), WindowBytes(20, 10, 40, 30), WindowBytes(360, 20, 30, 40),
      WindowBytes(340, 600, 40, 30)}},
};

// The video starts under `from` and turns to `to` while it runs.
template <class Cam>
void CheckExposureTurn(const ExposureWindows& m, int from, int to) {
    auto cam = std::make_unique<Cam>();
    ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_OpenByName(m.vis, m.nir), VIGIL_OK);
    ASSERT_TRUE(cam->FaceAESupported());
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
    for (int angle : {from, to}) {
        if (angle == to) {
            ASSERT_EQ(cam->LDCam_SetParam(RotateJson(to).c_str()), VIGIL_OK);
        }
        const struct {
            const char* camera;
            ApertureCamHandle handle;
            const std::vector<int>& expected;
        } sides[] = {{"visible", cam->Vis(), m.visWindow[angle / 90]},
                     {"infrared", cam->Nir(), m.nirWindow[angle / 90]}};
        for (const auto& side : sides) {
            SCOPED_TRACE(std::string(side.camera) + " at " + std::to_string(angle));
            std::vector<int> seen;
            EXPECT_TRUE(vigiltest::WaitFor([&] {
                const std::vector<int> now = ReadExposureRegisters(side.handle);
                if (!now.empty()) seen = now;
                return seen == side.expected;
            }, 20000));
            EXPECT_EQ(seen, side.expected);
        }
    }
    EXPECT_FALSE(cam->FaceAE()->WorkerEnded());  // no write failed
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    cam->LDCam_Close();
}

TEST_F(DualScenes, FaceExposureWindowFollowsTheRotation) {
    // Each setting the video starts with, and the one it turns to while it
    // runs: every angle both ways, half and quarter turns.
    const std::pair<int, int> turns[] = {{0, 180}, {180, 90}, {90, 270}, {270, 0}};
    for (const ExposureWindows& m : kExposure) {
        for (const auto& [from, to] : turns) {
            SCOPED_TRACE(std::string(m.vis) + " from " + std::to_string(from) + " to " +
                         std::to_string(to));
            WriteSettings("FaceAEEnable=1\nRotateAngle=" + std::to_string(from) + "\n");
            if (m.combined) {
                CheckExposureTurn<Exposed<CLDCrystalDeroviCam>>(m, from, to);
            } else {
                CheckExposureTurn<Exposed<CLDNirDualCam>>(m, from, to);
            }
        }
    }
}

// The corner pixel and size of the visible frames the caller is handed.
struct CornerFrames {
    std::mutex lock;
    std::condition_variable cond;
    int width = 0;
    int height = 0;
    int blue = -1;
    int green = -1;
    static int On(void* user, int stream, VigilFrameInfo* info) {
        auto* self = static_cast<CornerFrames*>(user);
        if (stream != VIGIL_STREAM_VIS || info->format != VIGIL_FRAME_BGR24) return 0;
        {
            std::lock_guard<std::mutex> l(self->lock);
            self->width = info->width;
            self->height = info->height;
            self->blue = info->data[0];
            self->green = info->data[1];
        }
        self->cond.notify_all();
        return 0;
    }
    // A frame of w x h whose corner the guide of that colour tints.
    bool Wait(int w, int h, bool blueGuide) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(20), [&] {
            const int tinted = blueGuide ? blue : green;
            const int other = blueGuide ? green : blue;
            return width == w && height == h && tinted > 100 && other < 70;
        });
    }
};

// Sets each rotation after the format, the first before the video starts,
// the others while it runs, and waits for frames of the turned size whose
// corner carries the guide's colour.
template <class Cam>
void CheckGuideTurns(const std::string& dir, const char* vis, const char* nir, bool combined) {
    SCOPED_TRACE(vis);
    auto cam = std::make_unique<Cam>();
    CornerFrames frames;
    ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
    cam->UseWorkDir(dir);
    ASSERT_EQ(cam->LDCam_SetFrameCallback(VIGIL_STREAM_VIS, &CornerFrames::On, &frames), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_OpenByName(vis, nir), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    for (int angle : {90, 180, 270, 0}) {
        SCOPED_TRACE("RotateAngle " + std::to_string(angle));
        ASSERT_EQ(cam->LDCam_SetParam(RotateJson(angle).c_str()), VIGIL_OK);
        if (angle == 90) {
            ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
        }
        // The visible-plus-infrared module's guides are drawn for its
        // upright frames: guide 2 (green) for a quarter turn. The combined
        // module's sensor lies on its side: the other way round.
        const bool quarter = angle == 90 || angle == 270;
        const bool sideways = combined ? !quarter : quarter;
        const bool blueGuide = combined ? quarter : !quarter;
        EXPECT_TRUE(frames.Wait(sideways ? 480 : 640, sideways ? 640 : 480, blueGuide))
            << frames.width << " x " << frames.height << ", corner blue " << frames.blue
            << ", green " << frames.green;
    }
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    cam->LDCam_Close();
}

// The face position guide follows the rotation setting: a setting changed
// after the format or while the video runs blends the guide of the frames
// it makes, at their size. The two guides are drawn in plain colours (1
// blue, 2 green): the dark room's corner takes the colour of the guide over
// it.
TEST_F(DualScenes, FaceGuideFollowsTheRotation) {
    const std::string dir = vigiltest::MakeTempFolder("vigil_guides_");
    std::filesystem::create_directory(dir + "/FacePositionMark");
    ASSERT_TRUE(cv::imwrite(dir + "/FacePositionMark/facemark1.jpg",
                            cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 0, 0))));
    ASSERT_TRUE(cv::imwrite(dir + "/FacePositionMark/facemark2.jpg",
                            cv::Mat(640, 480, CV_8UC3, cv::Scalar(0, 255, 0))));
    WriteSettings("ShowFaceBox=1\nFaceBoxAlpha=128\n");
    CheckGuideTurns<Exposed<CLDNirDualCam>>(dir, "Scene Vis", "Scene Nir", false);
    CheckGuideTurns<Exposed<CLDCrystalDeroviCam>>(dir, "Scene Crystal Vis", "Scene Crystal Depth",
                                                  true);
    std::filesystem::remove_all(dir);
}

}  // namespace
