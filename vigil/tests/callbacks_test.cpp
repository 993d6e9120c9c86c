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
        if (h) vigiltest::ReleaseCamera(h);
    }

    static vigiltest::DetectionRun Run() {
        vigiltest::DetectionRun run;
        run.open = [](hLDCam cam) { return Vigil_OpenByID(cam, kTestVisId, kTestNirId); };
        run.startVideo = vigiltest::StartRgb24Video(320, 240);
        return run;
    }

    hLDCam h = nullptr;
};

VIGIL_CALLBACK_SCENARIO_TESTS(TEST_F, TestCameraCallbacks)

}  // namespace
