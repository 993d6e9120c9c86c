// The caller's callbacks stopping, restarting, closing and releasing an
// action camera (type 0) through the Vigil_ functions, over a virtual
// camera and the stand-in front scripted to pass every stage. The camera
// refuses a video stop from inside its callbacks and keeps running.

#include <gtest/gtest.h>

#include "action/actcam.h"
#include "actcam_probe.h"
#include "callback_scenarios.h"
#include "vigil/vigil.h"
#include "vigil_test_env.h"

namespace {

class ActCamVigilCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\n");
        actcamtest::UseScript("frame 1 1\n");
        ASSERT_EQ(Vigil_Init(LDCAM_TYPE_ACTION, &h), VIGIL_OK);
        // The front is found beside the stand-ins, not beside the library.
        auto* cam = dynamic_cast<CLDActCam*>(reinterpret_cast<CLDCamera*>(h));
        ASSERT_NE(cam, nullptr);
        cam->SetModuleFolder(actcamtest::StubFolder());
        // One blink stage: no pause between stages, a verdict within a
        // few frames.
        const LiveActionItem actions[] = {{8, 5}};
        ASSERT_EQ(Vigil_SetLiveActionList(h, 1, actions), VIGIL_OK);
    }
    void TearDown() override {
        if (h) vigiltest::ReleaseCamera(h);
    }

    static vigiltest::DetectionRun Run() {
        vigiltest::DetectionRun run;
        run.open = [](hLDCam cam) { return Vigil_OpenByID(cam, kTestVisId, nullptr); };
        run.startVideo = vigiltest::StartRgb24Video(320, 240);
        run.verdict = ACT_EVENT_SUCCESS;
        run.stopInEventCallback = VIGIL_ERR_INVALID;
        return run;
    }

    hLDCam h = nullptr;
};

VIGIL_CALLBACK_SCENARIO_TESTS(TEST_F, ActCamVigilCallbacks)

}  // namespace
