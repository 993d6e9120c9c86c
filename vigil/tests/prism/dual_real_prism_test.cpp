// The dual cameras over the real liveness library on the generated model
// tree: detectors of both liveness modes are made and configured through
// the cameras' own set-up, and camera types 1 and 4 run frames of virtual
// camera pairs through the library until their detection times out; on the
// demonstration tree, a person in front of the pairs is found alive with a
// JPEG best face and a photo is not.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "aperture/aperture.h"
#include "bedrock/vq_codec.h"
#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "dual/prism_api.h"
#include "dual_test_env.h"
#include "setting_pairs.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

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

// Whatever the settings hold, the visible-plus-infrared camera opens on the
// library: a combination its detector would refuse is refused where it is
// set (the file keeps the defaults, a run-time text answers -4), never at
// the open.
TEST_F(DualRealPrism, EverySettingTakenOpensTheCamera) {
    const auto open = [](CLDNirDualCam& cam) {
        EXPECT_EQ(cam.LDCam_OpenByID("0c45:e102", "0c45:d101"), VIGIL_OK) << dualtest::ReadLog();
        EXPECT_EQ(cam.LDCam_Close(), VIGIL_OK);
    };
    for (const settingpairs::FileCase& c : settingpairs::FileCases()) {
        SCOPED_TRACE(std::string("file: ") + c.name);
        Settings(2, settingpairs::Lines(c.file));
        CLDNirDualCam cam;
        ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
        open(cam);
    }
    for (const settingpairs::RunTimeCase& c : settingpairs::RunTimeCases()) {
        SCOPED_TRACE(std::string("run time: ") + c.name);
        Settings(2, settingpairs::Lines(c.file));
        CLDNirDualCam cam;
        ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
        EXPECT_EQ(cam.LDCam_SetParam(c.json), c.refusal ? VIGIL_ERR_INVALID : VIGIL_OK);
        open(cam);
    }
}

// A picture of one face as the generated detector sees one: an 80 x 80
// picture holding a 60 x 60 square of a bright colour on black, where the
// detector finds the one window. Lossless, so that it stays so. The
// colours tell faces apart (the features of plain greys differ only in
// scale, which the comparison does not see).
std::vector<char> FacePicture(int blue, int green) {
    cv::Mat img(80, 80, CV_8UC3, cv::Scalar(0, 0, 0));
    img(cv::Rect(10, 10, 60, 60)).setTo(cv::Scalar(blue, green, 255));
    std::vector<unsigned char> png;
    cv::imencode(".png", img, png);
    return std::vector<char>(png.begin(), png.end());
}

std::string Base64(const std::string& bytes) {
    return vqBase64Encode_stds(reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
}

// The index of the best score, as the service picks it.
int Best(const std::vector<float>& scores) {
    int best = -1;
    for (size_t i = 0; i < scores.size(); ++i) {
        if (best < 0 || scores[i] > scores[static_cast<size_t>(best)]) best = static_cast<int>(i);
    }
    return best;
}

// Comparisons of one feature against N on the real face-features library:
// the library reads the model's rows of every side, raw or base64 (one text
// of all rows, or one text per row end to end as the service sends them),
// and the face's own feature wins wherever it stands. A text of one feature
// claimed as 100 is refused before the library reads a byte past it.
TEST_F(DualRealPrism, OneAgainstNOnTheFaceFeaturesLibrary) {
    // One face each: the generated detector also answers with a second
    // window around the drawn face.
    Settings(2, "FaceCompareEnable=1\nalgMaxFaceCount=1\n");
    CLDNirDualCam cam;
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_OpenByID("0c45:e102", "0c45:d101"), VIGIL_OK) << dualtest::ReadLog();
    int n = 0;
    ASSERT_EQ(cam.LDCam_GetFeatureLength(&n), VIGIL_OK);
    ASSERT_GT(n, 0);
    // The face of the probe, and two others.
    std::vector<std::string> features;
    for (const auto& [blue, green] : {std::pair<int, int>{255, 200}, {200, 255}, {230, 200}}) {
        const std::vector<char> pic = FacePicture(blue, green);
        std::string f(static_cast<size_t>(n), '\0');
        int length = 0;
        ASSERT_EQ(cam.LDCam_FaceGetFeature(0, nullptr, pic.data(), static_cast<int>(pic.size()), 0,
                                           &f[0], n, &length),
                  VIGIL_OK)
            << "face " << blue << "/" << green << "\n" << dualtest::ReadLog();
        ASSERT_EQ(length, n);
        features.push_back(f);
    }
    const std::string& probe = features[0];
    ASSERT_NE(probe, features[1]);
    ASSERT_NE(probe, features[2]);
    struct Case {
        int count;
        int at;  // where the probe's own face stands in the gallery
    };
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{100, 57}}) {
        std::string raw;
        std::string texts;
        for (int i = 0; i < c.count; ++i) {
            const std::string& f = i == c.at ? probe : features[1 + i % 2];
            raw += f;
            texts += Base64(f);
        }
        for (int form = 0; form < 3; ++form) {
            const bool base64 = form != 0;
            const std::string gallery = form == 0 ? raw : form == 1 ? Base64(raw) : texts;
            const std::string one = base64 ? Base64(probe) : probe;
            SCOPED_TRACE("N " + std::to_string(c.count) + ", " +
                         (form == 0 ? "raw" : form == 1 ? "one base64 text" : "base64 texts end to end"));
            std::vector<float> scores(static_cast<size_t>(c.count), -1.0f);
            EXPECT_EQ(cam.LDCam_FeatureCompareFeatureFeature(
                          base64 ? 1 : 0, one.data(), static_cast<int>(one.size()), 1, gallery.data(),
                          static_cast<int>(gallery.size()), c.count, scores.data()),
                      VIGIL_OK);
            EXPECT_EQ(Best(scores), c.at);
            // Equal rows score alike: every row was read as a row.
            for (size_t i = 2; i < scores.size(); ++i) {
                if (static_cast<int>(i) != c.at && static_cast<int>(i) - 2 != c.at) {
                    EXPECT_FLOAT_EQ(scores[i], scores[i - 2]) << "row " << i;
                }
            }
        }
        // The picture itself against the same gallery.
        const std::vector<char> pic = FacePicture(255, 200);
        std::vector<float> scores(static_cast<size_t>(c.count), -1.0f);
        EXPECT_EQ(cam.LDCam_FaceComparePicFeature(0, nullptr, pic.data(), static_cast<int>(pic.size()),
                                                  raw.data(), static_cast<int>(raw.size()), c.count,
                                                  scores.data()),
                  VIGIL_OK);
        EXPECT_EQ(Best(scores), c.at);
    }
    // One real feature and blanks to the length of 100 texts: one row, not
    // 100. Raw, one feature claimed as 100 rows.
    const std::string text = Base64(probe);
    const std::string crafted = text + std::string(99 * text.size(), ' ');
    std::vector<float> scores(100, -1.0f);
    EXPECT_EQ(cam.LDCam_FeatureCompareFeatureFeature(1, text.data(), static_cast<int>(text.size()), 1,
                                                     crafted.data(), static_cast<int>(crafted.size()),
                                                     100, scores.data()),
              vigil::dual::kErrPictureDecode);
    EXPECT_EQ(cam.LDCam_FeatureCompareFeatureFeature(0, probe.data(), n, 1, probe.data(), n, 100,
                                                     scores.data()),
              vigil::dual::kErrPictureDecode);
    const std::vector<char> pic = FacePicture(255, 200);
    EXPECT_EQ(cam.LDCam_FaceComparePicFeature(0, nullptr, pic.data(), static_cast<int>(pic.size()),
                                              probe.data(), n, 100, scores.data()),
              vigil::dual::kErrPictureDecode);
    EXPECT_TRUE(std::all_of(scores.begin(), scores.end(), [](float s) { return s == -1.0f; }))
        << "scores written for a refused comparison";
    EXPECT_EQ(cam.LDCam_Close(), VIGIL_OK);
}

const char kDrawnFaceQuality[] =
    "[facequaliy]\neye_open_threshold=-1\nmouth_open_threshold=-1\nocclusion_score_threshold=-1\n"
    "skin_score_threshold=-1\nface_brightness_min_threshold=-1\nface_brightness_max_threshold=-1\n"
    "integrity_3d=-1\n";

// A person or a photo in front of each camera type's pair. The demonstration
// tree scores the infrared face's brightness (type 1) and the relief of the
// face's depth (type 4): the person is alive, the photo's dimmer infrared
// face and flat depth never are, so its detection times out with "not
// alive" as the last frame's reason.
struct SceneCase {
    const char* scene;
    int event;
    int param1;
};
const SceneCase kScenes[] = {{"live", VIGIL_EVENT_LIVE, 0}, {"photo", VIGIL_EVENT_TIMEOUT, 26121082}};
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.scene; }

// The virtual pairs of both camera types playing one generated scene, on
// the demonstration tree. Aperture reads its virtual cameras once a process,
// so each scene runs as a test of its own.
class DualRealPrismScene : public DualRealPrism {
protected:
    void PlayScene(const char* scene) {
        const std::string folder = dualtest::SetUpFolder();
        const std::string dir = std::string(DUAL_SCENES) + "/" + scene;
        auto camera = [](int n, const char* vidpid, const char* formats, const std::string& source) {
            const std::string id = vidpid;
            return "[VirtualCamera" + std::to_string(n) + "]\nname=Scene " + std::to_string(n) +
                   "\nvid=" + id.substr(0, 4) + "\npid=" + id.substr(5) + "\nformats=" + formats +
                   "\nsource=" + source + "\n\n";
        };
        vigiltest::WriteTextFile(folder + "/Aperture_Scene.ini",
                                 "[default]\nLogLevel=7\nlogPath=" + folder + "\n\n" +
                                     camera(0, "0c45:e102", "RGB24 640x480@15", dir + "/vis") +
                                     camera(1, "0c45:d101", "RGB24 640x480@15", dir + "/nir") +
                                     camera(2, "32a8:338b", "RGB24 640x480@15", dir + "/vis") +
                                     camera(3, "32a8:338a", "Y8 800x960@15", dir + "/crystal_raw"));
        setenv("APERTURE_CONFIG", (folder + "/Aperture_Scene.ini").c_str(), 1);
        setenv("VIGIL_MODEL_DIR", PRISM_DEMO_MODELS, 1);
        vigil::dual::SetPrismApi(nullptr);
        VigilLogSetup();
        ASSERT_EQ(Aperture_Init(), APERTURE_OK);
    }
};

class DualRealPrismScenes : public DualRealPrismScene,
                            public ::testing::WithParamInterface<SceneCase> {
protected:
    void SetUp() override { PlayScene(GetParam().scene); }
};

TEST_P(DualRealPrismScenes, PersonIsAliveAndPhotoIsNot) {
    const SceneCase& s = GetParam();
    for (const CameraCase& c : kCameras) {
        SCOPED_TRACE(std::string(s.scene) + ", camera type " + std::to_string(c.type));
        // One face each (the generated detector also answers with a second
        // window around the drawn face), and no checks the generated quality
        // nets cannot answer for a drawn square.
        Settings(c.mode, std::string(kDrawnFaceQuality) + "[default]\nRealtimeDetect=1\nalgMaxFaceCount=1\n");
        std::unique_ptr<CLDNirDualCam> cam(c.type == LDCAM_TYPE_NIR_DUAL ? new CLDNirDualCam()
                                                                         : new CLDCrystalDeroviCam());
        Events events;
        ASSERT_EQ(cam->LDCam_Init(), VIGIL_OK);
        cam->LDCam_SetEventCallback(&Events::On, &events);
        ASSERT_EQ(cam->LDCam_OpenByID(c.vis, c.nir), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
        ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
        // The photo's time-out leaves room for the first frames to be judged on a
        // loaded machine: its last frame's reason is what the test reads.
        ASSERT_EQ(cam->LDCam_StartDetecting(s.event == VIGIL_EVENT_LIVE ? 60000 : 8000), VIGIL_OK);
        const bool seen = events.Wait(s.event);
        EXPECT_TRUE(seen) << dualtest::ReadLog();
        {
            std::lock_guard<std::mutex> l(events.lock);
            for (const auto& e : events.seen) {
                EXPECT_NE(e.first, s.event == VIGIL_EVENT_LIVE ? VIGIL_EVENT_TIMEOUT : VIGIL_EVENT_LIVE);
                if (e.first == s.event && s.param1 != 0) {
                    EXPECT_EQ(e.second, s.param1);
                }
            }
        }
        if (seen && s.event == VIGIL_EVENT_LIVE) {
            // The pass is logged with how long the detection took.
            EXPECT_NE(dualtest::ReadLog().find("Detect OK, total time: "), std::string::npos);
            std::vector<char> face(1 << 20);
            int length = 0;
            VigilFaceRect rect{};
            ASSERT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, VIGIL_IMG_JPEG, face.data(),
                                                  static_cast<int>(face.size()), &rect, &length),
                      VIGIL_OK);
            ASSERT_GT(length, 2);
            EXPECT_EQ(static_cast<unsigned char>(face[0]), 0xFF);
            EXPECT_EQ(static_cast<unsigned char>(face[1]), 0xD8);
            const cv::Mat decoded =
                cv::imdecode(cv::Mat(1, length, CV_8UC1, face.data()), cv::IMREAD_COLOR);
            EXPECT_FALSE(decoded.empty());
        }
        EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
        EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DualRealPrismScenes, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                             return std::string(info.param.scene);
                         });

// Visible frames as the caller's frame callback sees them.
struct Frames {
    std::mutex lock;
    std::condition_variable cond;
    int width = 0;
    int height = 0;
    int ofSize = 0;  // frames in a row of the last size
    static int On(void* user, int stream, VigilFrameInfo* info) {
        auto* self = static_cast<Frames*>(user);
        if (stream != VIGIL_STREAM_VIS || info == nullptr) return 0;
        {
            std::lock_guard<std::mutex> l(self->lock);
            if (info->width == self->width && info->height == self->height) {
                ++self->ofSize;
            } else {
                self->width = info->width;
                self->height = info->height;
                self->ofSize = 1;
            }
        }
        self->cond.notify_all();
        return 0;
    }
    // Waits for frames of that size, n of them in a row.
    bool Wait(int w, int h, int n) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(30),
                             [&] { return width == w && height == h && ofSize >= n; });
    }
};

// When the rotation setting changes: after the format, before the video
// starts; or while the preview runs, away from the angle the video
// started with.
enum class Turn { AfterFormat, WhilePreview };

struct TurnCase {
    int camera;  // index into kCameras
    int angle;
    Turn when;
};
void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << "camera type " << kCameras[c.camera].type << ", " << c.angle << " degrees "
        << (c.when == Turn::AfterFormat ? "after the format" : "while the preview runs");
}

// Every angle on both pairs after the format; while the preview runs, the
// video starts a half turn away and passes a quarter turn on the way.
const TurnCase kTurns[] = {
    {0, 0, Turn::AfterFormat},   {0, 90, Turn::AfterFormat},  {0, 180, Turn::AfterFormat},
    {0, 270, Turn::AfterFormat}, {1, 0, Turn::AfterFormat},   {1, 90, Turn::AfterFormat},
    {1, 180, Turn::AfterFormat}, {1, 270, Turn::AfterFormat}, {0, 90, Turn::WhilePreview},
    {1, 270, Turn::WhilePreview},
};

// The 640 x 480 frames of both pairs as the preview shows them under a
// rotation setting: the combined-frame module's visible sensor lies on its
// side, so its frames are upright at 0 and 180 degrees.
void TurnedSize(int type, int angle, int* w, int* h) {
    const bool quarter = angle == 90 || angle == 270;
    const bool sideways = type == LDCAM_TYPE_CRYSTAL ? !quarter : quarter;
    *w = sideways ? 480 : 640;
    *h = sideways ? 640 : 480;
}

std::string RotateJson(int angle) { return "{\"RotateAngle\": " + std::to_string(angle) + "}"; }

// The decoded size of a JPEG the library returned.
cv::Size JpegSize(const std::vector<char>& bytes, int length) {
    const cv::Mat m = cv::imdecode(cv::Mat(1, length, CV_8UC1, const_cast<char*>(bytes.data())),
                                   cv::IMREAD_COLOR);
    return m.empty() ? cv::Size() : m.size();
}

class DualRealPrismTurns : public DualRealPrismScene,
                           public ::testing::WithParamInterface<TurnCase> {
protected:
    void SetUp() override { PlayScene("live"); }
};

// Any rotation the settings accept, set at any time after the format, keeps
// the preview, the snapshot and the check going on both pairs: the person
// passes, and the snapshot and the best face have the turned size.
TEST_P(DualRealPrismTurns, PersonPassesUnderEveryRotation) {
    const TurnCase& t = GetParam();
    const CameraCase& c = kCameras[t.camera];
    Settings(c.mode,
             std::string(kDrawnFaceQuality) + "[default]\nRealtimeDetect=1\nalgMaxFaceCount=1\n");
    Events events;
    Frames frames;
    hLDCam h = nullptr;
    ASSERT_EQ(Vigil_Init(c.type, &h), VIGIL_OK);
    ASSERT_EQ(Vigil_SetEventCallback(h, &Events::On, &events), VIGIL_OK);
    ASSERT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_VIS, &Frames::On, &frames), VIGIL_OK);
    ASSERT_EQ(Vigil_OpenByID(h, c.vis, c.nir), VIGIL_OK) << dualtest::ReadLog();
    ASSERT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_RGB24, 640, 480, 0), VIGIL_OK);
    int w = 0;
    int ht = 0;
    if (t.when == Turn::AfterFormat) {
        EXPECT_EQ(Vigil_SetParam(h, RotateJson(t.angle).c_str()), VIGIL_OK);
    } else {
        // The video starts a half turn away, then turns.
        EXPECT_EQ(Vigil_SetParam(h, RotateJson((t.angle + 180) % 360).c_str()), VIGIL_OK);
    }
    ASSERT_EQ(Vigil_StartVideo(h, 0), VIGIL_OK);
    if (t.when == Turn::WhilePreview) {
        TurnedSize(c.type, (t.angle + 180) % 360, &w, &ht);
        EXPECT_TRUE(frames.Wait(w, ht, 3)) << "no preview before the turn";
        EXPECT_EQ(Vigil_SetParam(h, RotateJson(t.angle).c_str()), VIGIL_OK);
        EXPECT_EQ(Vigil_SetParam(h, RotateJson((t.angle + 90) % 360).c_str()), VIGIL_OK);
        TurnedSize(c.type, (t.angle + 90) % 360, &w, &ht);
        EXPECT_TRUE(frames.Wait(w, ht, 3)) << "no preview after a quarter turn";
        EXPECT_EQ(Vigil_SetParam(h, RotateJson(t.angle).c_str()), VIGIL_OK);
    }
    TurnedSize(c.type, t.angle, &w, &ht);
    EXPECT_TRUE(frames.Wait(w, ht, 5)) << "no preview of " << w << " x " << ht;

    std::vector<char> image(1 << 21);
    int length = 0;
    ASSERT_EQ(Vigil_CaptureImage(h, 0, 0, VIGIL_IMG_JPEG, image.data(),
                                 static_cast<int>(image.size()), 5000, &length),
              VIGIL_OK);
    EXPECT_EQ(JpegSize(image, length), cv::Size(w, ht)) << "snapshot";

    ASSERT_EQ(Vigil_StartDetecting(h, 60000), VIGIL_OK);
    EXPECT_TRUE(events.Wait(VIGIL_EVENT_LIVE)) << dualtest::ReadLog();
    {
        std::lock_guard<std::mutex> l(events.lock);
        for (const auto& e : events.seen) EXPECT_NE(e.first, VIGIL_EVENT_TIMEOUT);
    }
    VigilFaceRect rect{};
    length = 0;
    ASSERT_EQ(Vigil_GetDetectedImage(h, 0, 0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, image.data(),
                                     static_cast<int>(image.size()), &rect, &length),
              VIGIL_OK);
    EXPECT_EQ(JpegSize(image, length), cv::Size(w, ht)) << "best face";
    // The infrared best frame lies the same way: the pair's own frame, or
    // the combined module's infrared plane (400 x 640 upright).
    const bool quarter = t.angle == 90 || t.angle == 270;
    const cv::Size nir = c.type == LDCAM_TYPE_CRYSTAL
                             ? (quarter ? cv::Size(640, 400) : cv::Size(400, 640))
                             : cv::Size(w, ht);
    ASSERT_EQ(Vigil_GetDetectedImage(h, 1, 0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, image.data(),
                                     static_cast<int>(image.size()), &rect, &length),
              VIGIL_OK);
    EXPECT_EQ(JpegSize(image, length), nir) << "infrared best face";
    // The drawn person stands in the middle of every frame.
    EXPECT_LT(std::abs(rect.x + rect.width / 2 - w / 2), w / 8) << rect.x << " " << rect.width;
    EXPECT_LT(std::abs(rect.y + rect.height / 2 - ht / 2), ht / 8) << rect.y << " " << rect.height;

    EXPECT_EQ(Vigil_StopVideo(h), VIGIL_OK);
    EXPECT_EQ(Vigil_Close(h), VIGIL_OK);
    EXPECT_EQ(Vigil_UnInit(h), VIGIL_OK);
}

INSTANTIATE_TEST_SUITE_P(Turns, DualRealPrismTurns, ::testing::ValuesIn(kTurns),
                         [](const ::testing::TestParamInfo<TurnCase>& info) {
                             const TurnCase& t = info.param;
                             return "Type" + std::to_string(kCameras[t.camera].type) + "_" +
                                    std::to_string(t.angle) +
                                    (t.when == Turn::AfterFormat ? "_AfterFormat"
                                                                 : "_WhilePreview");
                         });

}  // namespace
