// The caller's callbacks stopping, restarting, closing and releasing a camera
// object of the test camera type, through the Vigil_ functions.

#include <gtest/gtest.h>

#include "callback_scenarios.h"
#include "test_camera.h"
#include "vigil/vigil.h"
#include "vigil_test_env.h"

namespace {

class TestCameraCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::WriteVigilConfig();
        ASSERT_EQ(Vigil_Init(kTestCameraType, &h), VIGIL_OK);
    }
    void TearDown() override {
        if (!h) return;
        Vigil_StopVideo(h);
        Vigil_Close(h);
        EXPECT_EQ(Vigil_UnInit(h), VIGIL_OK);
    }

    static vigiltest::DetectionRun Run() {
        vigiltest::DetectionRun run;
        run.open = [](hLDCam cam) { return Vigil_OpenByID(cam, kTestVisId, kTestNirId); };
        run.startVideo = [](hLDCam cam) {
            const int rc = Vigil_SetCamFormat(cam, APERTURE_FMT_RGB24, 320, 240, 0);
            return rc != VIGIL_OK ? rc : Vigil_StartVideo(cam, 0);
        };
        return run;
    }

    hLDCam h = nullptr;
};

TEST_F(TestCameraCallbacks, ReleaseWhileTheEventCallbackRuns) {
    vigiltest::ReleaseWhileEventCallbackRuns(&h, Run());
}

TEST_F(TestCameraCallbacks, RestartFromTheEventCallback) {
    vigiltest::RestartFromEventCallback(h, Run());
}

TEST_F(TestCameraCallbacks, StopsInsideCallbacksAreRefused) {
    vigiltest::StopsRefusedInsideCallbacks(h, Run());
}

}  // namespace
