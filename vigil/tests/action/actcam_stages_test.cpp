// The action camera's stage machine over a scripted front: frames fed and
// timer ticks given by the test. Every detection ends in exactly one event.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "actcam_probe.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using actcamtest::ActCamProbe;
using actcamtest::EventRecorder;

struct StageCase {
    const char* name;
    const char* config;  // extra [default] lines
    std::vector<LiveActionItem> actions;
    const char* script;
    int ticksPerFrame;
    int expectedEvent;
    // Frames the front saw with this stage (its own stage number), -1: any.
    int stage;
    int stageFrames;
    const char* stillwardType;  // null: unset
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

const char kAntiHackShown[] = "FrontAntiHack=1\nShowAntiHackStatus=1\n";
const char kFrontOnly[] = "FrontAntiHack=1\nShowAntiHackStatus=0\n";

const StageCase kCases[] = {
    {"PrepareAndBlinkPass", "", {{1, 5}, {8, 5}}, "frame 1 1\nframe 1 1\n", 5, ACT_EVENT_SUCCESS, 8, 1, nullptr},
    {"TimeoutZeroSeconds", "", {{1, 0}}, "", 0, ACT_EVENT_TIMEOUT, 1, 1, nullptr},
    // 10 ticks a frame: the fifth frame sees 40 ticks, two seconds.
    {"TimeoutAfterTwoSeconds", "", {{1, 2}}, "frame 1 0\n", 10, ACT_EVENT_TIMEOUT, 1, 5, nullptr},
    {"BlinkFaceLostFourFrames", "", {{1, 5}, {8, 5}}, "frame 1 1\nframe 0 0\n", 2, ACT_EVENT_FACE_LOST, 8, 4, nullptr},
    {"HeadUpFaceLostSixFrames", "", {{1, 5}, {32, 5}}, "frame 1 1\nframe 0 0\n", 2, ACT_EVENT_FACE_LOST, 32, 6, nullptr},
    {"FaceChanged", "", {{1, 5}, {8, 5}}, "frame 1 1\nframe 1 0\nframe 1 -7\n", 2, ACT_EVENT_FACE_LOST, 8, 2, nullptr},
    {"SecondFace", "", {{1, 5}, {8, 5}}, "frame 1 1\nframe 2 0\n", 2, ACT_EVENT_MULTI_FACE, 8, 1, nullptr},
    // Faces may come and go in the first stage.
    {"PrepareIgnoresFaces", "", {{1, 1}}, "frame 0 0\nframe 2 -7\nframe 0 0\nframe 0 0\nframe 0 0\n", 4, ACT_EVENT_TIMEOUT, 1, 6, nullptr},
    {"NoBestImage", "", {{1, 5}, {8, 5}}, "sample_fail\nframe 1 1\n", 2, ACT_EVENT_NO_BEST_FACE, 8, 1, nullptr},
    {"BestImageNotQualified", "", {{1, 5}, {8, 5}}, "quality_bad\nframe 1 1\n", 2, ACT_EVENT_NO_BEST_FACE, 8, 1, nullptr},
    {"HeadShakeIsTheFrontsOwnStage", "", {{1, 5}, {128, 5}}, "frame 1 1\nframe 1 1\n", 2, ACT_EVENT_SUCCESS, 256, 1, nullptr},
    {"FrontCheckReal", "FrontAntiHack=1\nShowAntiHackStatus=1\n", {{1, 5}, {8, 5}}, "frame 1 1\n", 2, ACT_EVENT_SUCCESS, 8, 1, "1"},
    {"FrontCheckAttack", "FrontAntiHack=1\nShowAntiHackStatus=1\n", {{1, 5}, {8, 5}}, "frame 1 1\n", 2, ACT_EVENT_ATTACK, 8, 1, "2"},
    {"RearCheckWithoutServer", "RearAntiHack=1\n", {{1, 5}, {8, 5}}, "frame 1 1\n", 2, ACT_EVENT_REAR_ANTIHACK_ERROR, 8, 1, nullptr},
    {"FrontThrowsOneFrame", "", {{1, 5}, {8, 5}}, "throw\nframe 1 1\nframe 1 1\n", 2, ACT_EVENT_SUCCESS, 8, 1, nullptr},
    // No stage of the caller's: the camera's anti-hack stage alone has the
    // front run its prepare stage (with no stage the front never ends it,
    // and the detection would time out), then the checks run.
    {"AntiHackStageAlone", kAntiHackShown, {}, "frame 1 0\nframe 1 1\n", 2, ACT_EVENT_SUCCESS, 1, 2, "1"},
    {"AntiHackStageAloneAttack", kAntiHackShown, {}, "frame 1 1\n", 2, ACT_EVENT_ATTACK, 1, 1, "2"},
    // The caller's own anti-hack stage: when a stage leads to it the checks
    // run and the detection ends there; first, it waits for a well-placed
    // face like the prepare stage and the checks run after the last stage.
    {"CallerAntiHackStage", kFrontOnly, {{1, 5}, {256, 5}, {8, 5}}, "frame 1 1\n", 2, ACT_EVENT_ATTACK, 8, 0, "2"},
    {"CallerAntiHackStageFirst", kFrontOnly, {{256, 5}, {8, 5}}, "frame 1 1\n", 2, ACT_EVENT_ATTACK, 8, 1, "2"},
};

class ActCamStages : public ::testing::TestWithParam<StageCase> {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        VigilLogSetup();
    }
    void TearDown() override {
        unsetenv("VQ_STUB_STILLWARD_TYPE");
        VigilLogClose();
    }
};

TEST_P(ActCamStages, ExactlyOneEvent) {
    const StageCase& c = GetParam();
    const std::string config = c.config;
    vigiltest::WriteVigilConfig(
        (config.find("FrontAntiHack") == std::string::npos ? "FrontAntiHack=0\n" : "") + config +
        "PlayAudio=0\n");
    if (c.stillwardType) setenv("VQ_STUB_STILLWARD_TYPE", c.stillwardType, 1);
    actcamtest::UseScript(c.script);
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    EventRecorder events;
    cam.LDCam_SetEventCallback(&EventRecorder::Callback, &events);
    cam.PretendVideo(64, 48);
    ASSERT_EQ(cam.LDCam_SetLiveActionList(static_cast<int>(c.actions.size()), c.actions.data()), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    int frames = 0;
    while (events.Codes().empty() && frames < 400) {
        cam.Feed();
        cam.Tick(c.ticksPerFrame);
        ++frames;
    }
    // More frames and ticks after the end raise nothing more.
    for (int i = 0; i < 30; ++i) {
        cam.Feed();
        cam.Tick(20);
    }
    EXPECT_EQ(events.Codes(), std::vector<int>{c.expectedEvent});
    EXPECT_EQ(cam.StageIndex(), -1);
    EXPECT_FALSE(cam.Detecting());
    if (c.stage >= 0) {
        EXPECT_EQ(actcamtest::CountCalls("track " + std::to_string(c.stage) + " 2 36"), c.stageFrames);
    }
    // The best face is handed out after a success only.
    std::vector<char> jpeg(64 * 48 * 3 + 4096);
    int len = 0;
    const int rc = cam.LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_JPEG, jpeg.data(),
                                              static_cast<int>(jpeg.size()), nullptr, &len);
    EXPECT_EQ(rc == VIGIL_OK, c.expectedEvent == ACT_EVENT_SUCCESS) << rc;
    cam.EndPretending();
}

INSTANTIATE_TEST_SUITE_P(Table, ActCamStages, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StageCase>& i) { return std::string(i.param.name); });

// A stop from inside the event callback finishes; a close from there is
// refused and done afterwards from the caller's thread.
TEST(ActCamCallbacks, StopAndCloseFromEventCallback) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\n");
    VigilLogSetup();
    actcamtest::UseScript("");
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    struct Ctx {
        ActCamProbe* cam;
        int stopRc = 1;
        int closeRc = 1;
    } ctx{&cam};
    cam.LDCam_SetEventCallback(
        [](void* user, int, VigilEventInfo*) {
            auto* c = static_cast<Ctx*>(user);
            c->stopRc = c->cam->LDCam_StopDetecting();
            c->closeRc = c->cam->LDCam_Close();
            return 0;
        },
        &ctx);
    cam.PretendVideo(64, 48);
    const LiveActionItem list[] = {{1, 0}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    cam.Feed();
    EXPECT_EQ(ctx.stopRc, VIGIL_OK);
    EXPECT_EQ(ctx.closeRc, VIGIL_ERR_INVALID);
    EXPECT_FALSE(cam.Detecting());
    EXPECT_TRUE(cam.TracerLoaded());
    EXPECT_EQ(cam.LDCam_Close(), VIGIL_OK);
    EXPECT_FALSE(cam.TracerLoaded());
    VigilLogClose();
}

}  // namespace
