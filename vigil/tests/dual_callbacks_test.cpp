// The caller's callbacks stopping, restarting, closing and releasing a
// visible+infrared camera (type 1) and a combined-frame camera (type 4)
// through the Vigil_ functions, over virtual camera pairs and a scripted
// detector that finds a live face on its own thread. These cameras refuse
// a video stop from inside their callbacks and keep running.

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>

#include "callback_scenarios.h"
#include "dual_test_env.h"
#include "fake_prism.h"
#include "vigil/vigil.h"

namespace {

struct DualMode {
    const char* name;
    int type;
    const char* vis;
    const char* nir;
};
void PrintTo(const DualMode& m, std::ostream* os) { *os << m.name; }

const DualMode kModes[] = {{"NirDual", LDCAM_TYPE_NIR_DUAL, "0c45:e102", "0c45:d101"},
                           {"Combined", LDCAM_TYPE_CRYSTAL, "32a8:338b", "32a8:338a"}};

class DualCallbacks : public ::testing::TestWithParam<DualMode> {
protected:
    void SetUp() override {
        dualtest::SetUpFolder();
        dualtest::WriteConfig("LiveCountValid=1\n");
        fakeprism::Install();
        {
            std::lock_guard<std::mutex> lock(fakeprism::S().lock);
            fakeprism::S().verdict = LIVENESS_ALIVE;
        }
        ASSERT_EQ(Vigil_Init(GetParam().type, &h), VIGIL_OK);
    }
    void TearDown() override {
        if (h) vigiltest::ReleaseCamera(h);
        fakeprism::Uninstall();
    }

    vigiltest::DetectionRun Run() const {
        const DualMode mode = GetParam();
        vigiltest::DetectionRun run;
        run.open = [mode](hLDCam cam) { return Vigil_OpenByID(cam, mode.vis, mode.nir); };
        run.startVideo = vigiltest::StartRgb24Video(640, 480);
        run.stopInEventCallback = VIGIL_ERR_INVALID;
        return run;
    }

    hLDCam h = nullptr;
};

VIGIL_CALLBACK_SCENARIO_TESTS(TEST_P, DualCallbacks)

INSTANTIATE_TEST_SUITE_P(Modes, DualCallbacks, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<DualMode>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
