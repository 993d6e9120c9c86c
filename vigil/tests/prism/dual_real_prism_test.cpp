// The dual cameras over the real liveness library on the generated model
// tree: detectors of both liveness modes are made and configured through
// the cameras' own set-up, and camera types 1 and 4 run frames of virtual
// camera pairs through the library until their detection times out.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "aperture/aperture.h"
#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "dual/prism_api.h"
#include "dual_test_env.h"
#include "vigil_log.h"

namespace {

const char kModelNames[] =
    "[ModelName]\nmatrixFile=config_mode%d.xml\nfaceDetectFile=detect\n"
    "faceKeyPointDetFile=keypoint.syn\nfaceQualityDetFile=quality.bin\n"
    "livenessDetectFile=nir.bin\nstructuredLivenessDetFile=image.bin\n"
    "faceCompareFile=recog/recog.xml\n[default]\n";

std::string Models(int mode) {
    char text[512];
    std::snprintf(text, sizeof(text), kModelNames, mode);
    return text;
}

struct Events {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int, int>> seen;  // code, param1
    static int On(void* user, int code, VigilEventInfo* info) {
        auto* self = static_cast<Events*>(user);
        {
            std::lock_guard<std::mutex> l(self->lock);
            self->seen.emplace_back(code, info->param1);
        }
        self->cond.notify_all();
        return 0;
    }
    bool Wait(int code) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(60), [&] {
            for (const auto& e : seen) {
                if (e.first == code) return true;
            }
            return false;
        });
    }
};

// Each camera type on its pair, with the liveness mode its detector runs.
struct CameraCase {
    int type;
    const char* vis;
    const char* nir;
    int mode;
};
const CameraCase kCameras[] = {{LDCAM_TYPE_NIR_DUAL, "0c45:e102", "0c45:d101", 2},
                               {LDCAM_TYPE_CRYSTAL, "32a8:338b", "32a8:338a", 3}};

class DualRealPrism : public ::testing::Test {
protected:
    void SetUp() override {
        dualtest::SetUpFolder();
        setenv("VIGIL_MODEL_DIR", PRISM_ENGINE_MODELS, 1);
        vigil::dual::SetPrismApi(nullptr);
        VigilLogSetup();
        ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    }
    void TearDown() override {
        Aperture_UnInit();
        VigilLogClose();
    }
    // Settings: the mode's engine file first (its ModelName section ends
    // back in [default]), then the test's keys.
    void Settings(int mode, const std::string& extra) { dualtest::WriteConfig(Models(mode) + extra); }
};

TEST_F(DualRealPrism, CamerasMakeAndConfigureTheirDetector) {
    for (const CameraCase& c : kCameras) {
        SCOPED_TRACE("camera type " + std::to_string(c.type));
        Settings(c.mode, "FaceCompareEnable=1\nFaceMaxSize=500\n");
        std::unique_ptr<CLDNirDualCam> cam(c.type == LDCAM_TYPE_NIR_DUAL ? new CLDNirDualCam()
                                                                         : new CLDCrystalDeroviCam());
        ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_OpenByID(c.vis, c.nir), VIGIL_OK) << dualtest::ReadLog();
        int length = 0;
        EXPECT_EQ(cam->LDCam_GetFeatureLength(&length), VIGIL_OK);
        EXPECT_GT(length, 0);
        DetectorParam p{};
        ASSERT_EQ(cam->DetectorGetParam(&p), VIGIL_OK);
        EXPECT_EQ(p.max_face_size, 500);
        // A picture without anything like a face.
        cv::Mat grey(120, 160, CV_8UC3, cv::Scalar(20, 20, 20));
        std::vector<unsigned char> jpeg;
        cv::imencode(".jpg", grey, jpeg);
        char feature[4096];
        int featureLen = 0;
        EXPECT_EQ(cam->LDCam_FaceGetFeature(0, nullptr, reinterpret_cast<const char*>(jpeg.data()),
                                            static_cast<int>(jpeg.size()), 0, feature,
                                            sizeof(feature), &featureLen),
                  vigil::dual::kErrNoFace);
        EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    }
}

TEST_F(DualRealPrism, FramesRunThroughTheLibraryUntilTheTimeout) {
    for (const CameraCase& c : kCameras) {
        SCOPED_TRACE("camera type " + std::to_string(c.type));
        Settings(c.mode, "RealtimeDetect=1\n");
        std::unique_ptr<CLDNirDualCam> cam(c.type == LDCAM_TYPE_NIR_DUAL ? new CLDNirDualCam()
                                                                         : new CLDCrystalDeroviCam());
        Events events;
        ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
        cam->LDCam_SetEventCallback(&Events::On, &events);
        ASSERT_EQ(cam->LDCam_OpenByID(c.vis, c.nir), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_StartDetecting(1500), VIGIL_OK);
        EXPECT_TRUE(events.Wait(VIGIL_EVENT_TIMEOUT));
        EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
        EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    }
}

}  // namespace
