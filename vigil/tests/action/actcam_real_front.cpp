// The action camera over the real detect-and-track front (libTracer.so from
// the library folder) and the system's generated models, named in an
// "AlgorithmInfo.ini" of a work folder: the records cross the boundary
// whole (the drawn face comes back where it was drawn).

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "actcam_probe.h"
#include "tracer_scene.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

TEST(ActCamRealFront, DrawnFaceComesBackWhole) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nFaceMinSize=30\n");
    VigilLogSetup();
    const std::string work = vigiltest::MakeTempFolder("actcam_real_");
    ASSERT_EQ(mkdir((work + "/VQModels").c_str(), 0700), 0);
    ASSERT_EQ(symlink(ACTCAM_DETECTOR_MODEL, (work + "/VQModels/bright").c_str()), 0);
    ASSERT_EQ(symlink(ACTCAM_QUALITY_MODEL, (work + "/VQModels/quality255.bin").c_str()), 0);
    ASSERT_EQ(symlink(ACTCAM_LIVENESS_MODEL, (work + "/VQModels/attack119.bin").c_str()), 0);
    vigiltest::WriteTextFile(work + "/AlgorithmInfo.ini",
                             "[Models]\nLoadFrom=FILE\nDetect=bright\nQuality=quality255.bin\n"
                             "Liveness=attack119.bin\n");
    actcamtest::ActCamProbe cam;
    ASSERT_EQ(cam.Bind(VigilWorkDir(), work), VIGIL_OK);
    EXPECT_NE(vigiltest::ReadVigilLog().find("Action liveness sdk version: "), std::string::npos);
    cam.PretendVideo(640, 480);
    const LiveActionItem list[] = {{1, 5}, {8, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(2, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    const cv::Mat picture = tracer_scene::Draw(tracer_scene::Look());
    const std::vector<uint8_t> pixels(picture.data, picture.data + picture.total() * 3);
    for (int i = 0; i < 5; ++i) cam.Feed(pixels);
    std::lock_guard<std::mutex> lock(cam.StateLock());
    const vigil::action::OverlayState& d = cam.DrawState();
    ASSERT_EQ(d.facesToDraw, 1);
    // Drawn at (264, 184), 112 x 112: the detector's box (its own size, at
    // full resolution) lies on the drawn face.
    const int* r = d.faceRect;
    EXPECT_GE(r[0], 264 - 10);
    EXPECT_GE(r[1], 184 - 10);
    EXPECT_LE(r[0] + r[2], 264 + 112 + 10);
    EXPECT_LE(r[1] + r[3], 184 + 112 + 10);
    EXPECT_GT(r[2], 20);
    EXPECT_GT(r[3], 20);
}

}  // namespace
