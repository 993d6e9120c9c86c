// The action camera over the real detect-and-track front (libTracer.so from
// the library folder) and the system's generated models, named in an
// "AlgorithmInfo.ini" of a work folder: the records cross the boundary
// whole (the drawn face comes back where it was drawn). With the front
// check on, the real single-image liveness library (libStillward.so from
// the library folder) judges the best face with a generated "modelV0702/"
// package of the work folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "actcam_probe.h"
#include "setting_pairs.h"
#include "tracer_scene.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using actcamtest::ActCamProbe;
using actcamtest::EventRecorder;

// A work folder with the front's models (the detector folder given) and,
// when a package is named ("real" or "attack"), the liveness library's
// package as "modelV0702/".
std::string WorkFolder(const char* detector, const char* package) {
    const std::string work = vigiltest::MakeTempFolder("actcam_real_");
    EXPECT_EQ(mkdir((work + "/VQModels").c_str(), 0700), 0);
    EXPECT_EQ(symlink(detector, (work + "/VQModels/detect").c_str()), 0);
    EXPECT_EQ(symlink(ACTCAM_QUALITY_MODEL, (work + "/VQModels/quality255.bin").c_str()), 0);
    EXPECT_EQ(symlink(ACTCAM_LIVENESS_MODEL, (work + "/VQModels/attack119.bin").c_str()), 0);
    vigiltest::WriteTextFile(work + "/AlgorithmInfo.ini",
                             "[Models]\nLoadFrom=FILE\nDetect=detect\nQuality=quality255.bin\n"
                             "Liveness=attack119.bin\n");
    if (package) {
        const std::string from =
            std::string(ACTCAM_STILLWARD_MODELS) + "/" + package + "/modelV0702";
        EXPECT_EQ(symlink(from.c_str(), (work + "/modelV0702").c_str()), 0);
    }
    return work;
}

std::vector<uint8_t> Pixels(const cv::Mat& picture) {
    return std::vector<uint8_t>(picture.data, picture.data + picture.total() * 3);
}

std::vector<uint8_t> Pixels(const tracer_scene::Look& look) {
    return Pixels(tracer_scene::Draw(look));
}

TEST(ActCamRealFront, DrawnFaceComesBackWhole) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nFaceMinSize=30\n");
    VigilLogSetup();
    const std::string work = WorkFolder(ACTCAM_DETECTOR_MODEL, nullptr);
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(VigilWorkDir(), work), VIGIL_OK);
    EXPECT_NE(vigiltest::ReadVigilLog().find("Action liveness sdk version: "), std::string::npos);
    cam.PretendVideo(640, 480);
    const LiveActionItem list[] = {{1, 5}, {8, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(2, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    const std::vector<uint8_t> pixels = Pixels(tracer_scene::Look());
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

// Face sizes the settings take reach the front whatever it holds: a
// smallest face above its largest, at the first start or after a run-time
// change, as well as a largest face below its smallest.
TEST(ActCamRealFront, FaceSizesOfTheSettingsStartTheDetection) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nFaceMinSize=500\nFaceMaxSize=800\n");
    VigilLogSetup();
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(VigilWorkDir(), WorkFolder(ACTCAM_DETECTOR_MODEL, nullptr)), VIGIL_OK);
    cam.PretendVideo(640, 480);
    const LiveActionItem list[] = {{1, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
    const struct {
        const char* json;  // null: the file's sizes
        float minFace;
        float maxFace;
    } starts[] = {
        {nullptr, 500, 800},  // above the front's own largest, 400
        {R"({"FaceMinSize": 30, "FaceMaxSize": 100})", 30, 100},
        {R"({"FaceMinSize": 700, "FaceMaxSize": 900})", 700, 900},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.json ? s.json : "file");
        if (s.json) ASSERT_EQ(cam.LDCam_SetParam(s.json), VIGIL_OK);
        ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK) << vigiltest::ReadVigilLog();
        EXPECT_FLOAT_EQ(cam.FrontParam("min_face"), s.minFace);
        EXPECT_FLOAT_EQ(cam.FrontParam("max_face"), s.maxFace);
        ASSERT_EQ(cam.LDCam_StopDetecting(), VIGIL_OK);
    }
    cam.EndPretending();
}

class ActCamRealCamera : public vigiltest::CameraTest {};

// Every pair of face sizes the action camera's settings take starts a check
// on a camera over the virtual camera and the real front, whatever pair the
// front holds from the check before: each pair in turn, read from the
// settings file and sent as a run-time text, on one camera; a pair refused
// where it is set leaves one the camera takes. The front holds the pair
// the settings hold, as it stands.
TEST_F(ActCamRealCamera, EveryFaceSizeTakenStartsTheCheck) {
    const std::string settings = "FrontAntiHack=0\nPlayAudio=0\n";
    vigiltest::WriteVigilConfig(settings);
    actcamtest::UseScript("");
    ActCamProbe actcam;
    actcam.SetModuleFolder(actcamtest::StubFolder());
    ASSERT_EQ(actcam.LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(actcam.LDCam_OpenByName("Vigil Test Vis", nullptr), VIGIL_OK);
    // The real front and the generated models in place of the stand-in the
    // open bound.
    ASSERT_EQ(actcam.Bind(VigilWorkDir(), WorkFolder(ACTCAM_DETECTOR_MODEL, nullptr)), VIGIL_OK);
    ASSERT_EQ(actcam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    const LiveActionItem list[] = {{1, 30}};
    ASSERT_EQ(actcam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
    ASSERT_EQ(actcam.LDCam_StartVideo(0), VIGIL_OK);
    const auto check = [&] {
        const CLDCamConfig held = actcam.Base_Settings();
        const size_t logBefore = vigiltest::ReadVigilLog().size();
        ASSERT_EQ(actcam.LDCam_StartDetecting(0), VIGIL_OK)
            << vigiltest::ReadVigilLog().substr(logBefore);
        EXPECT_FLOAT_EQ(actcam.FrontParam("min_face"), held.m_cfg_face_min_size);
        EXPECT_FLOAT_EQ(actcam.FrontParam("max_face"), held.m_cfg_face_max_size);
        EXPECT_EQ(actcam.LDCam_StopDetecting(), VIGIL_OK);
    };
    for (const settingpairs::FaceSizeCase& c : settingpairs::FaceSizeCases()) {
        SCOPED_TRACE(std::string("file: ") + c.name);
        // The settings are read with the video stopped, as at an open.
        ASSERT_EQ(actcam.LDCam_StopVideo(), VIGIL_OK);
        vigiltest::WriteVigilConfig(settings + c.File());
        ASSERT_EQ(actcam.Base_LoadConfigSettings(), VIGIL_OK);
        ASSERT_EQ(actcam.LDCam_StartVideo(0), VIGIL_OK);
        EXPECT_EQ(actcam.Base_Settings().m_cfg_face_min_size, c.actionMin);
        EXPECT_EQ(actcam.Base_Settings().m_cfg_face_max_size, c.actionMax);
        check();
    }
    for (const settingpairs::FaceSizeCase& c : settingpairs::FaceSizeCases()) {
        SCOPED_TRACE(std::string("run time: ") + c.name);
        if (c.TakenBy(true)) {
            EXPECT_EQ(actcam.LDCam_SetParam(c.Json().c_str()), VIGIL_OK);
            EXPECT_EQ(actcam.Base_Settings().m_cfg_face_min_size, c.minFace);
            EXPECT_EQ(actcam.Base_Settings().m_cfg_face_max_size, c.maxFace);
        } else {
            EXPECT_EQ(actcam.LDCam_SetParam(c.Json().c_str()), VIGIL_ERR_INVALID);
        }
        check();
    }
    EXPECT_EQ(actcam.LDCam_Close(), VIGIL_OK);
}

// The drawn person of actcam_data (as JPEG frames, eyes open, and a blink
// a second at 15 frames a second) through the stages with the front check
// on, over the action camera's own detector: the real front ends each
// stage, the real liveness library loads its package and answers for the
// best face. With no stage of the caller's, the camera's anti-hack stage
// alone still reaches the checks.
TEST(ActCamRealFront, FrontCheckJudgesDrawnFace) {
    struct Case {
        const char* name;
        std::vector<LiveActionItem> list;
        const char* package;
        int event;
    };
    const Case cases[] = {
        // Stages long enough for a loaded machine: the stage clock is real
        // time, and a sanitizer build may judge only a few frames a second.
        {"PrepareBlinkReal", {{1, 30}, {8, 30}}, "real", ACT_EVENT_SUCCESS},
        {"PrepareBlinkAttack", {{1, 30}, {8, 30}}, "attack", ACT_EVENT_ATTACK},
        {"AntiHackStageAlone", {}, "real", ACT_EVENT_SUCCESS},
    };
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    const std::string scenes = vigiltest::MakeTempFolder("actcam_scenes_");
    ASSERT_EQ(std::system((std::string(ACTCAM_DATA_TOOL) + " scenes " + scenes).c_str()), 0);
    const std::vector<uint8_t> steady = Pixels(cv::imread(scenes + "/open/open.jpg"));
    ASSERT_EQ(steady.size(), 640u * 480 * 3);
    std::vector<std::vector<uint8_t>> blink;
    for (int i = 0; i < 15; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/blink/%02d.jpg", i);
        blink.push_back(Pixels(cv::imread(scenes + name)));
        ASSERT_EQ(blink.back().size(), steady.size());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vigiltest::WriteVigilConfig(
            "FrontAntiHack=1\nShowAntiHackStatus=1\nPlayAudio=0\nFaceMinSize=30\n");
        VigilLogSetup();
        ActCamProbe cam;
        ASSERT_EQ(cam.Bind(VigilWorkDir(), WorkFolder(ACTCAM_WIDE_DETECTOR, c.package)), VIGIL_OK);
        EXPECT_NE(vigiltest::ReadVigilLog().find("Anti-Hack sdk version: Stillward "),
                  std::string::npos);
        EventRecorder events;
        cam.LDCam_SetEventCallback(&EventRecorder::Callback, &events);
        cam.PretendVideo(640, 480);
        ASSERT_EQ(cam.LDCam_SetLiveActionList(static_cast<int>(c.list.size()), c.list.data()),
                  VIGIL_OK);
        ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
        size_t blinkFrame = 0;
        for (int i = 0; i < 400 && events.Codes().empty(); ++i) {
            if (cam.RunningKey() == LIVE_ACTION_BLINK) {
                cam.Feed(blink[blinkFrame++ % blink.size()]);
            } else {
                cam.Feed(steady);
            }
            cam.Tick(1);
        }
        EXPECT_EQ(events.Codes(), std::vector<int>{c.event});
        cam.EndPretending();
        VigilLogClose();
    }
}

}  // namespace
