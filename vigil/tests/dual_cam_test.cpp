// The dual cameras over virtual camera pairs and a scripted detector: the
// opening rules, the pairing of frames the test hands in (the capture
// library's own delivery is left out so the test decides the order), the
// frame handling (rotation, pause, short frames), lost cameras, and the
// combined frame of the second model.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aperture/aperture.h"
#include "dual/crystal_cam.h"
#include "dual/nir_dual_cam.h"
#include "dual_test_env.h"
#include "fake_prism.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using namespace vigil::dual;

// first is the first byte of the frame, or -1 when the frame carries no data. Emit fills a frame
// with its tag, so this byte tells which emitted frame was shown.
struct FrameSeen {
    int stream;
    int width;
    int height;
    int format;
    int size;
    int first;
};

struct EventSeen {
    int code;
    int param1;
    std::string ext;
};

// Wraps either dual camera class. The constructor registers its own event and frame callbacks, so
// each frame the camera hands out and each event it raises is recorded under one lock.
template <class Cam>
class Probe : public Cam {
public:
    Probe() {
        this->LDCam_SetEventCallback(&Probe::OnEvent, this);
        this->LDCam_SetFrameCallback(VIGIL_STREAM_VIS, &Probe::OnFrame, this);
        this->LDCam_SetFrameCallback(VIGIL_STREAM_NIR, &Probe::OnFrame, this);
    }
    // The streams end before the members the callbacks write go.
    ~Probe() override { this->LDCam_Close(); }
    // Starts the detecting side as LDCam_StartVideo does, without the
    // capture library's streams: the test hands the frames in.
    void StartQuiet() {
        // Follows the order of a real video start. The stop flag is cleared, the buffers are made
        // and the streams are marked started, the NIR stream only when an NIR camera is open. Then
        // the detecting thread starts, its id is stored, and the video is marked started last.
        this->m_videoStopped = 0;
        ASSERT_EQ(this->StartVideoBuffers(), VIGIL_OK);
        this->m_visStarted = 1;
        this->m_nirStarted = this->m_nirCam ? 1 : 0;
        ASSERT_EQ(this->Base_StartDetectingThread(), VIGIL_OK);
        this->m_detectThreadId = this->m_detectThread.get_id();
        this->m_videoStarted = 1;
    }
    // The frame is w * h * 3 bytes, all equal to the tag. shortBy trims the given length to make
    // short frames.
    void Emit(bool visible, int tag, int w, int h, int shortBy = 0) {
        std::vector<unsigned char> frame(static_cast<size_t>(w) * h * 3, static_cast<unsigned char>(tag));
        int width = w;
        int height = h;
        // The length is taken before the call, so a short frame keeps its full buffer while it
        // claims fewer bytes.
        const int len = static_cast<int>(frame.size()) - shortBy;
        if (visible) {
            CLDNirDualCam::VisFrameCallback(this, APERTURE_CB_RGB24, frame.data(), &width, &height, len);
        } else {
            CLDNirDualCam::NirFrameCallback(this, APERTURE_CB_RGB24, frame.data(), &width, &height, len);
        }
        // The callback rewrites width and height to the size it hands on. With a quarter turn, 640
        // x 480 comes back as 480 x 640.
        lastWidth = width;
        lastHeight = height;
    }
    // The combined frame goes in through the NIR callback as a camera-format frame at the combined
    // size. Its length is the vector's, so odd lengths can be tried.
    void EmitRaw(std::vector<unsigned char>& frame) {
        int width = kCombinedWidth;
        int height = kCombinedHeight;
        CLDNirDualCam::NirFrameCallback(this, APERTURE_CB_CAMERA_FORMAT, frame.data(), &width,
                                        &height, static_cast<int>(frame.size()));
    }
    static int OnFrame(void* user, int stream, VigilFrameInfo* info) {
        auto* self = static_cast<Probe*>(user);
        std::lock_guard<std::mutex> lock(self->lock);
        self->frames.push_back({stream, info->width, info->height, info->format, info->size,
                                info->data ? info->data[0] : -1});
        return 0;
    }
    // The event is stored under the lock, and waiters are woken after the lock is let go.
    static int OnEvent(void* user, int code, VigilEventInfo* info) {
        auto* self = static_cast<Probe*>(user);
        {
            std::lock_guard<std::mutex> lock(self->lock);
            self->events.push_back({code, info->param1, info->extText});
        }
        self->cond.notify_all();
        return 0;
    }
    std::vector<FrameSeen> Frames() {
        std::lock_guard<std::mutex> l(lock);
        return frames;
    }
    // Waits up to 20 s for at least n events. It returns false on a timeout, so callers can assert
    // on it.
    bool WaitEvents(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(20), [&] { return events.size() >= n; });
    }
    ApertureCamHandle Nir() const { return this->m_nirCam; }
    ApertureCamHandle Vis() const { return this->m_visCam; }
    const ApertureCamInfo& VisInfo() const { return this->m_visCamInfo; }
    const ApertureCamInfo& NirInfo() const { return this->m_nirCamInfo; }
    int FaceAEModule() const { return this->m_faceAEModule; }
    int FrameWidth() const { return this->m_width; }
    int FrameHeight() const { return this->m_height; }
    int OutWidth() const { return this->m_nirWidth; }
    int OutHeight() const { return this->m_nirHeight; }

    std::mutex lock;
    std::condition_variable cond;
    std::vector<FrameSeen> frames;
    std::vector<EventSeen> events;
    int lastWidth = 0;
    int lastHeight = 0;
};

using NirProbe = Probe<CLDNirDualCam>;
using CrystalProbe = Probe<CLDCrystalDeroviCam>;

// The detector thread appends pushes under the scripted library's lock, so the list is copied
// under that lock.
std::vector<fakeprism::Push> Pushes() {
    std::lock_guard<std::mutex> l(fakeprism::S().lock);
    return fakeprism::S().pushes;
}

bool WaitPushes(size_t n) {
    return vigiltest::WaitFor([&] { return Pushes().size() >= n; }, 20000);
}

// The capture library runs over the virtual cameras written by SetUpFolder. The scripted detector
// goes away before the capture library, and the log is closed last.
class DualCam : public ::testing::Test {
protected:
    void SetUp() override {
        dualtest::SetUpFolder();
        dualtest::WriteConfig("");
        VigilLogSetup();
        ASSERT_EQ(Aperture_Init(), APERTURE_OK);
        fakeprism::Install();
    }
    void TearDown() override {
        fakeprism::Uninstall();
        Aperture_UnInit();
        VigilLogClose();
    }
    // The settings are written before the camera exists, so initialisation and opening read them.
    // EXPECT is used instead of ASSERT because gtest's ASSERT cannot stand in a function that
    // returns a value.
    template <class P = NirProbe>
    std::unique_ptr<P> Open(const std::string& settings, const char* vis = "0c45:e102",
                            const char* nir = "0c45:d101") {
        dualtest::WriteConfig(settings);
        auto cam = std::make_unique<P>();
        EXPECT_EQ(cam->LDCam_Init(), VIGIL_OK);
        EXPECT_EQ(cam->LDCam_OpenByID(vis, nir), VIGIL_OK);
        return cam;
    }
};

TEST_F(DualCam, OpeningRules) {
    auto cam = Open("");
    EXPECT_TRUE(cam->FaceAESupported());  // 0c45:e102 / 0c45:d101 is a 3015A module
    // The detector is created at open, in infrared mode for this pair.
    EXPECT_EQ(fakeprism::S().created, 1);
    EXPECT_EQ(fakeprism::S().livenessMode, LIVENESS_MODE_NIR);
    // A second open is refused and leaves the first untouched.
    EXPECT_EQ(cam->LDCam_OpenByID("0c45:e102", "0c45:d101"), VIGIL_ERR_INVALID);
    EXPECT_NE(cam->Nir(), nullptr);
    int status = 0;
    EXPECT_EQ(cam->LDCam_GetCameraStatus(&status), VIGIL_OK);
    // An open camera reports status 1.
    EXPECT_EQ(status, 1);
    // Camera type 3 is refused. Starting video before any format is set gives
    // VIGIL_ERR_FORMAT_NOT_SET, and a width of 641 that the camera does not offer is refused.
    EXPECT_EQ(cam->LDCam_SetCamFormat(3, APERTURE_FMT_RGB24, 640, 480), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->LDCam_StartVideo(0), VIGIL_ERR_FORMAT_NOT_SET);
    EXPECT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 641, 480), VIGIL_ERR_FORMAT_REFUSED);
    // Detection needs started video, so it is refused here as not opened.
    EXPECT_EQ(cam->LDCam_StartDetecting(1000), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    EXPECT_EQ(fakeprism::S().released, 1);  // the detector lives from open to close
    // A second close still answers VIGIL_OK. It only leaves a line in the day log.
    EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    EXPECT_NE(dualtest::ReadLog().find("LDCam_Close: camera closed already"), std::string::npos);
    // A pair outside the table opens only when asked for by id.
    auto other = std::make_unique<NirProbe>();
    ASSERT_EQ(other->LDCam_Init(), VIGIL_OK);
    // An empty NIR id opens the visible camera alone.
    EXPECT_EQ(other->LDCam_OpenByID("32a8:338b", ""), VIGIL_OK);
    EXPECT_FALSE(other->FaceAESupported());
}

TEST_F(DualCam, EngineSettingsAndTheClarityOfSoftModules) {
    // A visible camera of VID 735f lowers the clarity bar; others keep the
    // configured one.
    struct Case {
        const char* vis;
        const char* nir;
        float clarity;
    };
    const Case cases[] = {{"0c45:e102", "0c45:d101", 0.3f}, {"735f:0102", "0c45:d101", 0.428f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vis);
        // A region 300 wide caps FaceMaxSize 800 down to 300. The quality keys go under the
        // [facequaliy] section, and [default] follows so that any later keys land back in the main
        // section.
        auto cam = Open("ROI_Width=300\nROI_Height=300\nFaceMaxSize=800\n[facequaliy]\n"
                        "clarity_threshold=0.3\n[default]\n", c.vis, c.nir);
        EXPECT_EQ(fakeprism::S().lastSet.max_face_size, 300);
        EXPECT_FLOAT_EQ(fakeprism::S().lastSet.clarity, c.clarity);
        // Closed before the next case, so each case's detector is released and the next creation's
        // parameters are the ones seen.
        cam->LDCam_Close();
    }
    auto crystal = Open<CrystalProbe>("ROI_Width=300\nROI_Height=300\nFaceMaxSize=800\n",
                                      "32a8:338b", "32a8:338a");
    // The combined camera takes no cap from the region, so 800 stays, and it uses structured-light
    // liveness.
    EXPECT_EQ(fakeprism::S().lastSet.max_face_size, 800);
    EXPECT_EQ(fakeprism::S().livenessMode, LIVENESS_MODE_STRUCTURED);
}

// The second model's one row marks a module with face-driven exposure.
TEST_F(DualCam, CombinedFrameModuleRowMarksFaceExposure) {
    auto crystal = Open<CrystalProbe>("", "32a8:338b", "32a8:338a");
    // The combined camera's module row gives 1. The infrared pair gives 0, yet it still reports
    // face exposure support, so support does not come only from this row.
    EXPECT_EQ(crystal->FaceAEModule(), 1);
    EXPECT_TRUE(crystal->FaceAESupported());
    auto nir = Open("", "0c45:e102", "0c45:d101");
    EXPECT_EQ(nir->FaceAEModule(), 0);
}

TEST_F(DualCam, WithoutLoadingTheAlgorithmThereIsNoDetector) {
    // With LoadAlgorithm=0 no detector is created. Pushes are refused, and close has nothing to
    // release.
    auto cam = Open("LoadAlgorithm=0\n");
    EXPECT_EQ(fakeprism::S().created, 0);
    DetectorImage image{};
    EXPECT_EQ(cam->DetectorPushFrame(&image, nullptr, nullptr), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
    EXPECT_EQ(fakeprism::S().released, 0);
}

TEST_F(DualCam, FramePairing) {
    struct Case {
        const char* name;
        // V or N with the frame's tag after it, e.g. "V1N2"; R with the
        // rotation setting in quarter turns changes the setting there.
        const char* order;
        std::vector<std::pair<int, int>> pushes;  // colour tag, NIR tag
    };
    // Each new frame of one kind replaces the waiting one, so V1V3N2 pushes (3, 2) and N2N4V1
    // pushes (1, 4). A rotation change drops the waiting half. In V1R1N2V3, V1 is dropped and N2
    // pairs with V3. In N2R2V1N4, N2 is dropped and V1 pairs with N4.
    const Case cases[] = {
        {"visible then NIR", "V1N2", {{1, 2}}},
        {"NIR then visible", "N2V1", {{1, 2}}},
        {"two visible frames before the NIR one", "V1V3N2", {{3, 2}}},
        {"two NIR frames before the visible one", "N2N4V1", {{1, 4}}},
        {"pairs one after the other", "V1N2N4V3", {{1, 2}, {3, 4}}},
        // A half turned under the old setting never pairs with one turned
        // under the new.
        {"a quarter turn between the halves", "V1R1N2V3", {{3, 2}}},
        {"a half turn between the halves", "N2R2V1N4", {{1, 4}}},
        {"a turn after a whole pair", "V1N2R3N4V3", {{1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeprism::Install();
        auto cam = Open("RealtimeDetect=1\n");
        ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
        cam->StartQuiet();
        // The long timeout keeps detection running while the frames go in.
        ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
        for (const char* p = c.order; *p; p += 2) {
            if (p[0] == 'R') {
                const std::string turn =
                    "{\"RotateAngle\": " + std::to_string((p[1] - '0') * 90) + "}";
                ASSERT_EQ(cam->LDCam_SetParam(turn.c_str()), VIGIL_OK);
            } else {
                cam->Emit(p[0] == 'V', p[1] - '0', 320, 240);
            }
        }
        // A last pair marks the end: nothing else was pushed before it.
        cam->Emit(true, 8, 320, 240);
        cam->Emit(false, 9, 320, 240);
        // The end pair adds one push to those the case expects. Any stray push would shift the
        // pairs compared below.
        ASSERT_TRUE(WaitPushes(c.pushes.size() + 1));
        const auto got = Pushes();
        ASSERT_EQ(got.size(), c.pushes.size() + 1);
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            EXPECT_EQ(got[i].colorFirst, c.pushes[i].first);
            EXPECT_EQ(got[i].irFirst, c.pushes[i].second);
            // Pushes are numbered from 1 in the order they reach the detector.
            EXPECT_EQ(got[i].colorTimestamp, static_cast<int>(i) + 1);
        }
        // Both halves of every pair lie the same way.
        for (const fakeprism::Push& p : got) {
            EXPECT_EQ(p.colorWidth, p.irWidth);
            EXPECT_EQ(p.colorHeight, p.irHeight);
        }
        // Each case stops its own video before the camera is destroyed at the end of the loop
        // body.
        EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    }
}

TEST_F(DualCam, WithoutDetectionOrNirOnlyColourIsPushed) {
    auto cam = Open("RealtimeDetect=1\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam->StartQuiet();
    cam->Emit(true, 1, 320, 240);
    cam->Emit(false, 2, 320, 240);
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0].colorFirst, 1);
    EXPECT_EQ(Pushes()[0].irFirst, -1);  // not detecting liveness: colour alone
    cam->LDCam_StopVideo();
    cam->LDCam_Close();

    // A visible camera alone: every frame is pushed by itself.
    fakeprism::Install();
    auto alone = Open("RealtimeDetect=1\n", "0c45:e102", "");
    ASSERT_EQ(alone->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    alone->StartQuiet();
    // Even while detecting, a visible camera alone pushes colour frames without an NIR half.
    ASSERT_EQ(alone->LDCam_StartDetecting(60000), VIGIL_OK);
    alone->Emit(true, 1, 320, 240);
    alone->Emit(true, 3, 320, 240);
    ASSERT_TRUE(WaitPushes(2));
    EXPECT_EQ(Pushes()[1].colorFirst, 3);
    EXPECT_EQ(Pushes()[1].irFirst, -1);
}

TEST_F(DualCam, SkipFramePushesEverySecondPair) {
    auto cam = Open("RealtimeDetect=1\nDetectSkipFrame=1\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam->StartQuiet();
    // Without a wait, frames could arrive faster than the detector takes them. Waiting after each
    // odd pair keeps the queue from overflowing.
    for (int i = 1; i <= 5; ++i) {
        cam->Emit(true, i, 320, 240);
        cam->Emit(false, i, 320, 240);
        // At most two sets wait in the queue of three, so none is dropped.
        if (i % 2 == 1) {
            // Pairs 1, 3 and 5 are pushed and 2 and 4 are skipped. After pair i the count is i / 2
            // + 1, so 1, 2 and 3.
            ASSERT_TRUE(WaitPushes(static_cast<size_t>(i / 2 + 1)));
        }
    }
    const auto got = Pushes();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].colorFirst, 1);
    EXPECT_EQ(got[1].colorFirst, 3);
    EXPECT_EQ(got[2].colorFirst, 5);
}

TEST_F(DualCam, RotationTurnsFramesAndRecords) {
    auto cam = Open("RotateAngle=90\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
    // A quarter turn swaps the frame size as soon as the format is set.
    EXPECT_EQ(cam->FrameWidth(), 480);
    EXPECT_EQ(cam->FrameHeight(), 640);
    cam->StartQuiet();
    cam->Emit(true, 1, 640, 480);
    EXPECT_EQ(cam->lastWidth, 480);  // the size the preview is drawn with
    EXPECT_EQ(cam->lastHeight, 640);
    cam->Emit(false, 2, 640, 480);
    const auto frames = cam->Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const FrameSeen& f : frames) {
        EXPECT_EQ(f.width, 480);
        EXPECT_EQ(f.height, 640);
        // The NIR frame is also handed out as BGR24 at the turned size.
        EXPECT_EQ(f.format, VIGIL_FRAME_BGR24);
        EXPECT_EQ(f.size, 480 * 640 * 3);
    }
    // The detector gets the turned size as well.
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0].colorWidth, 480);
    EXPECT_EQ(Pushes()[0].colorHeight, 640);
}

TEST_F(DualCam, PauseFreezesThePreview) {
    auto cam = Open("");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    // Pausing is refused before the video starts.
    EXPECT_EQ(cam->Vigil_PauseVideo(1), VIGIL_ERR_NOT_OPENED);
    cam->StartQuiet();
    cam->Emit(true, 1, 320, 240);
    ASSERT_EQ(cam->Vigil_PauseVideo(1), VIGIL_OK);
    cam->Emit(true, 2, 320, 240);
    cam->Emit(true, 3, 320, 240);
    ASSERT_EQ(cam->Vigil_PauseVideo(0), VIGIL_OK);
    cam->Emit(true, 4, 320, 240);
    ASSERT_EQ(cam->Vigil_PauseVideo(1), VIGIL_OK);
    cam->Emit(true, 5, 320, 240);
    cam->Emit(true, 6, 320, 240);
    // A turn while paused: the held frame lies the old way, so the first
    // frame under the new setting is held, at its own size.
    ASSERT_EQ(cam->LDCam_SetParam("{\"RotateAngle\": 90}"), VIGIL_OK);
    cam->Emit(true, 7, 320, 240);
    cam->Emit(true, 8, 320, 240);
    ASSERT_EQ(cam->LDCam_SetParam("{\"RotateAngle\": 270}"), VIGIL_OK);
    cam->Emit(true, 9, 320, 240);
    cam->Emit(true, 10, 320, 240);
    std::vector<int> seen;
    std::vector<int> widths;
    for (const FrameSeen& f : cam->Frames()) {
        seen.push_back(f.first);
        widths.push_back(f.width);
    }
    // The first frame after a pause is shown, and later frames repeat it: 2 then 2, and 5 then 5.
    // After a turn the held frame lies the old way, so frame 7 is shown and held, 240 wide. The
    // turn from 90 to 270 keeps the size, yet 9 is still held anew.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 4, 5, 5, 7, 7, 9, 9}));
    EXPECT_EQ(widths, (std::vector<int>{320, 320, 320, 320, 320, 320, 240, 240, 240, 240}));
}

TEST_F(DualCam, FramesOfTheWrongSizeAreRefused) {
    auto cam = Open("RealtimeDetect=1\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam->StartQuiet();
    ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
    // A frame one byte short is refused on both streams. So is a frame of another size than the
    // 320 x 240 set, so 4 and 5 form the first pair.
    cam->Emit(true, 1, 320, 240, 1);   // one byte short
    cam->Emit(false, 2, 320, 240, 1);
    cam->Emit(true, 3, 640, 480);      // another size
    cam->Emit(true, 4, 320, 240);
    cam->Emit(false, 5, 320, 240);
    ASSERT_TRUE(WaitPushes(1));
    EXPECT_EQ(Pushes()[0].colorFirst, 4);
    EXPECT_EQ(Pushes()[0].irFirst, 5);
    // Only frames 4 and 5 reached the preview. Refused frames are not shown either.
    EXPECT_EQ(cam->Frames().size(), 2u);
}

// Face-only detection keeps the detecting thread working without real-time
// detection, so its timeout comes.
TEST_F(DualCam, FaceOnlyDetectionTimesOutWithoutRealtimeDetection) {
    auto cam = Open("RealtimeDetect=0\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam->StartQuiet();
    // With RealtimeDetect=0, face-only detection still keeps the thread working, so the very short
    // timeout raises the one event awaited below.
    ASSERT_EQ(cam->LDCam_StartDetectingFace(1), VIGIL_OK);
    ASSERT_TRUE(cam->WaitEvents(1));
    std::lock_guard<std::mutex> l(cam->lock);
    EXPECT_EQ(cam->events[0].code, VIGIL_EVENT_TIMEOUT);
}

TEST_F(DualCam, StopAndCloseFromACallbackAreRefused) {
    auto cam = Open("");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    cam->StartQuiet();
    // Both results start at 1, so either value left after the callback comes from the calls made
    // inside it.
    struct Ctx {
        NirProbe* cam;
        int stop = 1;
        int close = 1;
    } ctx{cam.get()};
    cam->LDCam_SetFrameCallback(
        VIGIL_STREAM_VIS,
        [](void* user, int, VigilFrameInfo*) {
            auto* c = static_cast<Ctx*>(user);
            c->stop = c->cam->LDCam_StopVideo();
            c->close = c->cam->LDCam_Close();
            return 0;
        },
        &ctx);
    // The frame callback runs inside Emit, so the results can be read right after it without
    // waiting.
    cam->Emit(true, 1, 320, 240);
    EXPECT_EQ(ctx.stop, VIGIL_ERR_INVALID);
    EXPECT_EQ(ctx.close, VIGIL_ERR_INVALID);
    // From outside they work.
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    EXPECT_EQ(cam->LDCam_Close(), VIGIL_OK);
}

// Unplugging a camera of an open pair reports it once, with the camera.
TEST_F(DualCam, LostCameras) {
    struct Case {
        const char* vis;
        const char* nir;
        int param1;
        const char* ext;
    };
    // These virtual pairs are configured to unplug one of their cameras. param1 is 1 for the
    // visible camera and 2 for the NIR one.
    const Case cases[] = {
        {"0c45:e10a", "0c45:d10a", 1, "vis cam lost"},
        {"0c45:e10b", "0c45:d10b", 2, "nir cam lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        auto cam = Open("", c.vis, c.nir);
        ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
        // The real capture streams run here, because only they deliver the unplugging.
        ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
        ASSERT_TRUE(cam->WaitEvents(1));
        std::lock_guard<std::mutex> l(cam->lock);
        // Exactly one event is expected: the loss is reported once.
        ASSERT_EQ(cam->events.size(), 1u);
        EXPECT_EQ(cam->events[0].code, VIGIL_EVENT_CAMERA_LOST);
        EXPECT_EQ(cam->events[0].param1, c.param1);
        EXPECT_EQ(cam->events[0].ext, c.ext);
    }
}

// A caller's text and a camera's name reach the day log escaped: neither
// can end its line and write one of its own.
TEST_F(DualCam, OutsideTextsCannotForgeLogLines) {
    const std::string forged = "[E] [00:00:00:000] [forged.cpp 0001][1]: forged";
    auto cam = Open("");
    const std::string name = "Cam\n" + forged + "\r\n\x1b[2J";
    // The open is refused because a pair is open already. The names are still logged, and that log
    // line is the one checked.
    EXPECT_NE(cam->LDCam_OpenByName(name.c_str(), "\xff\xfe"), VIGIL_OK);  // open already
    // Called directly with the same name, so the loss line is checked without unplugging anything.
    cam->OnDeviceLost(APERTURE_EVENT_CAMERA_LOST, name.c_str());
    const std::string log = dualtest::ReadLog();
    EXPECT_EQ(log.find("\n" + forged), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\xff'), std::string::npos);
    // Control and non-text bytes are written as escapes such as \n, \r, \x1b and \xff. The forged
    // text therefore never starts a line of its own.
    EXPECT_NE(log.find("LDCam_OpenByName: vis:(Cam\\n" + forged + "\\r\\n\\x1b[2J), nir:(\\xff\\xfe)"),
              std::string::npos);
    EXPECT_NE(log.find("Device lost: Cam\\n" + forged), std::string::npos);
}

TEST_F(DualCam, RealStreamsReachTheDetector) {
    auto cam = Open("RealtimeDetect=1\n");
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
    // The real streams reach the detector as soon as a push carries an NIR half.
    ASSERT_TRUE(vigiltest::WaitFor([] {
        for (const auto& p : Pushes()) {
            if (p.irFirst >= 0) return true;
        }
        return false;
    }, 20000));
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
    // A second stop also answers VIGIL_OK.
    EXPECT_EQ(cam->LDCam_StopVideo(), VIGIL_OK);
}

// The sunny modules' exposure goes through our vendor library, found in
// the libraries' folder and loaded privately.
TEST_F(DualCam, SunnyExposureThroughTheVendorLibrary) {
    auto cam = Open("", "32a8:c053", "32a8:b051");
    ASSERT_TRUE(cam->FaceAESupported()) << dualtest::ReadLog();
    ASSERT_NE(cam->FaceAE(), nullptr);
    // The extension unit whose data is read back after each exposure window is set.
    const ApertureGuid unit = {0x28f03370, 0x6311, 0x4a2e, {0xba, 0x2c, 0x68, 0x90, 0xeb, 0x33, 0x40, 0x16}};
    struct Case {
        int camera;
        int x, y, w, h;
        std::vector<unsigned char> payload;
    };
    // Bytes 4 to 11 hold x, y, w and h as 16-bit little-endian values, so 0x102 becomes 02 01. The
    // first byte is 1 in the two non-zero cases and 0 in the all-zero one. Camera 1 is read back
    // from the NIR device.
    const Case cases[] = {
        {0, 10, 20, 30, 40, {1, 0, 0, 0, 10, 0, 20, 0, 30, 0, 40, 0}},
        {1, 0x102, 0x304, 0x506, 0x708, {1, 0, 0, 0, 2, 1, 4, 3, 6, 5, 8, 7}},
        {0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("camera " + std::to_string(c.camera));
        EXPECT_EQ(cam->FaceAE()->CamSetAEWin(c.camera, c.x, c.y, c.w, c.h, 640, 480), 0);
        // Filled with 0xEE so that any byte left unwritten shows up.
        std::vector<unsigned char> got(12, 0xEE);
        ApertureCamHandle h = c.camera == 0 ? cam->Vis() : cam->Nir();
        ASSERT_EQ(Aperture_ExtIOGetData(h, unit, 0, 2, got.data(), 12), APERTURE_OK);
        EXPECT_EQ(got, c.payload);
    }
    // A module whose id matches only the NIR text opens that device alone.
    CSunnyCam nirOnly;
    EXPECT_EQ(nirOnly.CamOpen(nullptr, "", nullptr, "32a8:b051"), 0);
    EXPECT_EQ(nirOnly.CamSetAEWin(1, 1, 2, 3, 4, 640, 480), 0);
    nirOnly.CamClose();
    CSunnyCam none;
    // Neither id belongs to a connected module, so the open is refused.
    EXPECT_EQ(none.CamOpen(nullptr, "32a8:0000", nullptr, "32a8:0001"), VIGIL_ERR_NOT_SUPPORTED);
}

TEST_F(DualCam, WithoutTheVendorLibraryTheCameraWorksWithoutExposure) {
    // Only the open loads the vendor library, so the path override is needed just around it.
    setenv("VIGIL_SPHCAM_LIBRARY", "/nonexistent/libSPHCam_Com.so", 1);
    auto cam = Open("", "32a8:c053", "32a8:b051");
    unsetenv("VIGIL_SPHCAM_LIBRARY");
    EXPECT_FALSE(cam->FaceAESupported());
    EXPECT_NE(dualtest::ReadLog().find("load SPHCam_Com.dll error, Face AE not work"), std::string::npos);
    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    // Without face exposure, the camera still takes a format and starts video.
    EXPECT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);
}

// --- The combined-frame camera -------------------------------------------------------

TEST(CombinedFrame, Split) {
    std::vector<unsigned char> frame(kCombinedBytes, 0);
    std::vector<unsigned char> depth(kDepthBytes, 0xEE);
    std::vector<unsigned char> ir(kIrBytes, 0xEE);
    struct Put {
        int offset;
        const char* why;
        bool kept;
    };
    // Rows are 800 bytes. Each 4-byte group comes out reversed, 4 3 2 1, in the depth plane where
    // it is kept. Rows 10 and 620 and bytes 20 and 760 of row 100 are cleared. Bytes 44 and 400 of
    // row 100 and byte 756 of row 607 are kept.
    const Put puts[] = {
        {80400, "row 100, byte 400", true},
        {10 * 800 + 400, "row 10", false},
        {100 * 800 + 20, "row 100, byte 20", false},
        {100 * 800 + 760, "row 100, byte 760", false},
        {100 * 800 + 44, "row 100, byte 44", true},
        {620 * 800 + 400, "row 620", false},
        {607 * 800 + 756, "row 607, byte 756", true},
    };
    for (const Put& p : puts) {
        for (int i = 0; i < 4; ++i) frame[p.offset + i] = static_cast<unsigned char>(i + 1);
    }
    // The IR plane follows the depth plane in the combined frame. Its groups are reversed too, so
    // 0x10..0x13 at 1000 come out as 0x13..0x10.
    for (int i = 0; i < 4; ++i) frame[kDepthBytes + 1000 + i] = static_cast<unsigned char>(0x10 + i);
    SplitCombinedFrame(frame.data(), depth.data(), ir.data());
    for (const Put& p : puts) {
        SCOPED_TRACE(p.why);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(depth[p.offset + i], p.kept ? 4 - i : 0) << "byte " << i;
        }
    }
    EXPECT_EQ(ir[1000], 0x13);
    EXPECT_EQ(ir[1003], 0x10);
    EXPECT_EQ(ir[0], 0);
}

TEST(CombinedFrame, CanvasFitsEveryOrientation) {
    struct Case {
        int irW, irH, canvasW, canvasH;
    };
    // Upright planes on an upright preview, and turned planes (640 wide:
    // 1920-byte rows) on previews both ways.
    const Case cases[] = {{400, 640, 480, 640}, {640, 400, 640, 480}, {640, 400, 480, 640},
                          {400, 640, 640, 480}};
    for (const Case& c : cases) {
        std::vector<unsigned char> ir(static_cast<size_t>(c.irW) * c.irH, 200);
        std::vector<unsigned char> canvas(static_cast<size_t>(c.canvasW) * c.canvasH * 3, 9);
        PaintIrCanvas(ir.data(), c.irW, c.irH, canvas.data(), c.canvasW, c.canvasH);
        const int lastX = std::min(c.irW, c.canvasW) - 1;
        const int lastY = std::min(c.irH, c.canvasH) - 1;
        // The last pixel the plane and the canvas share gets the plane's grey in its first
        // channel.
        EXPECT_EQ(canvas[(static_cast<size_t>(lastY) * c.canvasW + lastX) * 3], 200);
        // Beyond the plane the canvas is black, never left as it was.
        EXPECT_EQ(canvas.back(), c.irW >= c.canvasW && c.irH >= c.canvasH ? 200 : 0);
    }
}

TEST_F(DualCam, CombinedCameraSizesFollowTheRotation) {
    struct Case {
        int angle;
        int frameW, frameH, outW, outH;
    };
    // At 0 and 180 degrees the combined camera's frame is 480 x 640 and its IR output 400 x 640.
    // At 90 and 270 both swap.
    const Case cases[] = {{0, 480, 640, 400, 640}, {90, 640, 480, 640, 400},
                          {180, 480, 640, 400, 640}, {270, 640, 480, 640, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE("RotateAngle " + std::to_string(c.angle));
        fakeprism::Install();
        auto cam = Open<CrystalProbe>("RotateAngle=" + std::to_string(c.angle) +
                                          "\nNirOverlay=1\nNirOverlayRatio=4\nRealtimeDetect=1\n",
                                      "32a8:338b", "32a8:338a");
        // Visible only: the second camera still gets its one format.
        ASSERT_EQ(cam->LDCam_SetCamFormat(1, APERTURE_FMT_RGB24, 640, 480), VIGIL_OK);
        int f = -1, w = 0, h = 0;
        float fps = 0;
        ASSERT_EQ(Aperture_GetCurrentFormat(cam->Nir(), APERTURE_PIN_CAPTURE, &f, &w, &h, &fps), APERTURE_OK);
        // The NIR side captures the 800 x 960 combined frame whatever the visible format is.
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 960);
        EXPECT_EQ(cam->FrameWidth(), c.frameW);
        EXPECT_EQ(cam->FrameHeight(), c.frameH);
        EXPECT_EQ(cam->OutWidth(), c.outW);
        EXPECT_EQ(cam->OutHeight(), c.outH);
        cam->StartQuiet();
        ASSERT_EQ(cam->LDCam_StartDetecting(60000), VIGIL_OK);
        cam->Emit(true, 7, 640, 480);
        std::vector<unsigned char> raw(kCombinedBytes, 0x30);
        cam->EmitRaw(raw);
        // Frames one byte too short or too long are refused. Only the right-sized one is shown and
        // pushed.
        for (int extra : {-1, 1}) {  // a frame of any other length is refused
            std::vector<unsigned char> odd(kCombinedBytes + extra, 0x30);
            cam->EmitRaw(odd);
        }
        ASSERT_TRUE(WaitPushes(1));
        const auto got = Pushes();
        EXPECT_EQ(got[0].colorFirst, 7);
        // The IR half is the raw frame's 0x30. The depth half starts at 0 because its border is
        // cleared, as in the split test.
        EXPECT_EQ(got[0].irFirst, 0x30);
        EXPECT_EQ(got[0].depthFirst, 0);  // the border of the depth plane
        EXPECT_EQ(got[0].colorWidth, c.frameW);
        const auto frames = cam->Frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].width, c.frameW);
        EXPECT_EQ(frames[0].height, c.frameH);
        EXPECT_EQ(frames[1].stream, VIGIL_STREAM_NIR);
        EXPECT_EQ(frames[1].format, VIGIL_FRAME_GREY);
        EXPECT_EQ(frames[1].width, c.outW);
        // The IR preview is grey, one byte per pixel: 400 * 640 bytes.
        EXPECT_EQ(frames[1].size, 400 * 640);
        // The next visible frame carries the reduced IR picture top right.
        cam->Emit(true, 7, 640, 480);
    }
}

}  // namespace
