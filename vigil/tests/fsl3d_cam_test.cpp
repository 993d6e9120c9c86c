// The 3D camera from end to end: Vigil_ functions over emulated 3D cameras
// (virtual cameras of kind "fsl3d", each acting out a script), through the
// capture library exactly as a USB camera is reached. Also the reading of
// the camera's "config.ini".

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/config_ini.h"
#include "bedrock/vq_codec.h"
#include "callback_scenarios.h"
#include "fsl3d_cam.h"
#include "fsl3d_channel.h"
#include "vigil/vigil.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

// The script makes "3D Live" give its verdict after this many frames; the live test's timing
// checks derive from it.
const int kWidth = 320;
const int kHeight = 240;
const int kLiveAfterFrames = 5;
// The code that "3D Not Live" reports, which its timeout event must carry as param1.
const int kFailCode = 1;
const char kLiveText[] = "\xBB\xEE\xCC\xE5";     // "live" in GBK
const char kTimeoutText[] = "\xB3\xAC\xCA\xB1";  // "timeout" in GBK

// Empty until SetUpOnce has run; once set, it marks the files and variables as written for the
// rest of the process.
std::string g_folder;

// The emulated cameras, all with the 3D camera's ids; tests pick one by name.
std::string CameraSections() {
    // Builds one [VirtualCameraN] section per entry, numbered from 0 in table order; every camera
    // shares the same vid, pid, kind and single MJPG 320x240 format at 15 frames a second, so only
    // the name and the script tell them apart.
    struct Cam {
        const char* name;
        std::string script;
    };
    const Cam cams[] = {
        {"3D Live", "result=live; liveAfterFrames=" + std::to_string(kLiveAfterFrames)},
        {"3D Not Live", "result=notlive; liveAfterFrames=3; failCode=" + std::to_string(kFailCode)},
        {"3D Silent", "result=timeout"},
        {"3D No Face", "result=noface"},
        {"3D Malformed", "result=malformed"},
        {"3D Mute", "ack=no"},
    };
    std::string s;
    int n = 0;
    for (const Cam& c : cams) {
        s += "[VirtualCamera" + std::to_string(n++) + "]\nname=" + c.name +
             "\nvid=0c45\npid=a308\nkind=fsl3d\nformats=MJPG 320x240@15\nscript=" + c.script +
             "\n\n";
    }
    return s;
}

// Also a row in the config test, which expects its 60, 300, 25.5 and 0.75 back.
const char kDetectParams[] =
    "[default]\nversion=123456\nmin_face_size=60\nmax_face_size=300\nyaw=25.5\nrgb_ratio=0.75\n";

// Writes the three files and points the environment at them once per process; it must run before
// Vigil_Init, since the settings are read when the camera object is made. setenv overwrites, so a
// test that swaps a path must set it back.
void SetUpOnce() {
    if (!g_folder.empty()) return;
    g_folder = vigiltest::MakeTempFolder("vigil_fsl3d_");
    vigiltest::WriteTextFile(g_folder + "/Aperture_Config.ini",
                             "[default]\nLogLevel=7\nlogPath=" + g_folder + "\n\n" + CameraSections());
    vigiltest::WriteTextFile(g_folder + "/vigil_config.ini",
                             "[default]\nLogLevel=31\nlogPath=" + g_folder +
                                 "\nShowFaceBox=0\nCamMirror=0\n");
    vigiltest::WriteTextFile(g_folder + "/config.ini", kDetectParams);
    setenv("APERTURE_CONFIG", (g_folder + "/Aperture_Config.ini").c_str(), 1);
    setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
    setenv("VIGIL_3D_CONFIG_FILE", (g_folder + "/config.ini").c_str(), 1);
    // A camera that never answers fails an open in a second, not in minutes.
    vigil::fsl3d::ChannelTiming timing;
    timing.ackTimeoutMs = 300;
    timing.pollMs = 5;
    timing.paramAttempts = 3;
    timing.paramRetryPauseMs = 10;
    vigil::fsl3d::SetDefaultChannelTiming(timing);
}

// A copy of one event, with errText held as a std::string so it outlives the callback's info.
struct Event {
    int code;
    std::string text;
    int param1;
    int param2;
};

// What reaches the caller: events and preview frames.
class Caller {
public:
    // Records the event under the mutex and wakes every waiter; user must be the Caller passed at
    // registration.
    static int OnEvent(void* user, int code, VigilEventInfo* info) {
        Caller* self = static_cast<Caller*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back({code, info->errText, info->param1, info->param2});
        self->m_cond.notify_all();
        return 0;
    }
    // Counts every frame and, apart from that, each one that is not a visible-stream BGR24 frame
    // with data of width times height times 3 bytes: 320x240 needs 230400.
    static int OnFrame(void* user, int stream, VigilFrameInfo* info) {
        Caller* self = static_cast<Caller*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        ++self->m_frames;
        if (stream != VIGIL_STREAM_VIS || info->format != VIGIL_FRAME_BGR24 ||
            info->size != info->width * info->height * 3 || info->data == nullptr) {
            ++self->m_badFrames;
        }
        self->m_lastWidth = info->width;
        self->m_lastHeight = info->height;
        self->m_cond.notify_all();
        return 0;
    }
    // Waits until `count` events with the code have come.
    bool WaitFor(int code, size_t count = 1, int seconds = 15) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked under the lock before any wait, so events that came earlier
        // count; the result is false after the timeout.
        return m_cond.wait_for(lock, std::chrono::seconds(seconds),
                               [&] { return CountLocked(code) >= count; });
    }
    // Counts frames of any kind, bad ones included, for up to 15 seconds.
    bool WaitFrames(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(15), [&] { return m_frames >= n; });
    }
    // A copy, so the caller reads it without the lock.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t Count(int code) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(code);
    }
    int BadFrames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_badFrames;
    }
    std::pair<int, int> LastFrameSize() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_lastWidth, m_lastHeight};
    }

private:
    // The caller must already hold m_mutex.
    size_t CountLocked(int code) const {
        size_t n = 0;
        for (const Event& e : m_events) n += e.code == code ? 1 : 0;
        return n;
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
    int m_frames = 0;
    int m_badFrames = 0;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
};

class Fsl3dCamera : public ::testing::Test {
protected:
    // Each test gets its own handle, with both callbacks on the fixture's caller, set before any
    // open.
    void SetUp() override {
        SetUpOnce();
        ASSERT_EQ(Vigil_Init(LDCAM_TYPE_3D, &h), VIGIL_OK);
        ASSERT_EQ(Vigil_SetEventCallback(h, &Caller::OnEvent, &caller), VIGIL_OK);
        ASSERT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_VIS, &Caller::OnFrame, &caller), VIGIL_OK);
    }
    // h may be null when a test's re-init failed; the results are ignored, since a test may end
    // with the camera already closed or never opened.
    void TearDown() override {
        if (h) {
            Vigil_StopVideo(h);
            Vigil_Close(h);
            Vigil_UnInit(h);
        }
    }
    // Opens the named emulated camera and starts its video.
    void Start(const char* name) {
        ASSERT_EQ(Vigil_OpenByName(h, name, nullptr), VIGIL_OK);
        // The format must be set before StartVideo, which otherwise refuses with
        // VIGIL_ERR_FORMAT_NOT_SET.
        ASSERT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_MJPG, kWidth, kHeight, 0), VIGIL_OK);
        ASSERT_EQ(Vigil_StartVideo(h, 0), VIGIL_OK);
    }

    hLDCam h = nullptr;
    Caller caller;
};

TEST_F(Fsl3dCamera, LiveVerdictWithTheCamerasBestFace) {
    Start("3D Live");
    char buf[65536];
    int len = 0;
    VigilFaceRect rect{};
    // Before any detection there is no best face: VIGIL_ERR_NO_DATA.
    EXPECT_EQ(Vigil_GetDetectedImage(h, 0, 0, 0, VIGIL_IMG_JPEG, buf, sizeof(buf), &rect, &len),
              VIGIL_ERR_NO_DATA);
    ASSERT_EQ(Vigil_StartDetecting(h, 10000), VIGIL_OK);
    ASSERT_TRUE(caller.WaitFor(VIGIL_EVENT_LIVE));
    // The camera gives its verdict on the fifth frame after arming (15 a second).
    ASSERT_TRUE(caller.WaitFrames(kLiveAfterFrames * 3));
    const std::vector<Event> events = caller.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, kLiveText);
    // The lower bound is (5 - 1) * 1000 / 15 - 30 = 266 - 30 = 236 in integer arithmetic; the
    // upper one is the 10000 passed to StartDetecting.
    EXPECT_GE(events[0].param1, (kLiveAfterFrames - 1) * 1000 / 15 - 30);
    EXPECT_LT(events[0].param1, 10000);
    EXPECT_EQ(events[0].param2, 0);
    EXPECT_EQ(caller.BadFrames(), 0);
    EXPECT_EQ(caller.LastFrameSize(), std::make_pair(kWidth, kHeight));

    // The best face is the camera's own JPEG: the middle of the frame.
    ASSERT_EQ(Vigil_GetDetectedImage(h, 0, 0, 0, VIGIL_IMG_JPEG, buf, sizeof(buf), &rect, &len),
              VIGIL_OK);
    int faceWidth = 0;
    int faceHeight = 0;
    int bytes = 0;
    // Room for a full frame; bytes passes the capacity in and the decoded size out.
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    bytes = static_cast<int>(pixels.size());
    ASSERT_TRUE(vqJpgDecode2RGB(reinterpret_cast<unsigned char*>(buf), len, pixels.data(), true,
                                &faceWidth, &faceHeight, &bytes));
    // Half the frame in each direction, 160 by 120, and the rectangle covers the whole JPEG from
    // its corner.
    EXPECT_EQ(faceWidth, kWidth / 2);
    EXPECT_EQ(faceHeight, kHeight / 2);
    EXPECT_EQ(rect.x, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.width, faceWidth);
    EXPECT_EQ(rect.height, faceHeight);
    const std::string jpeg(buf, static_cast<size_t>(len));

    // Any encoded format gives the same bytes; base64 gives them as text.
    int len2 = 0;
    // Asked for PNG, the call still gives the camera's JPEG bytes unchanged.
    ASSERT_EQ(Vigil_GetDetectedImage(h, 0, 0, 1, VIGIL_IMG_PNG, buf, sizeof(buf), &rect, &len2),
              VIGIL_OK);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len2)), jpeg);
    // The third argument set to 1 gives the same JPEG base64-encoded, which must decode back to
    // it.
    ASSERT_EQ(Vigil_GetDetectedImage(h, 0, 1, 0, VIGIL_IMG_JPEG, buf, sizeof(buf), &rect, &len2),
              VIGIL_OK);
    EXPECT_EQ(vqBase64Decode_stds(std::string(buf, static_cast<size_t>(len2))), jpeg);
    // Refusals leave the caller's rectangle alone.
    struct Refusal {
        int imgFormat;
        int dstLen;
        int result;
    };
    // Raw, -1, 4 and 99 are refused as formats; one byte less than the JPEG needs is too small.
    const Refusal refusals[] = {
        {VIGIL_IMG_RAW, static_cast<int>(sizeof(buf)), VIGIL_ERR_INVALID},
        {-1, static_cast<int>(sizeof(buf)), VIGIL_ERR_INVALID},
        {4, static_cast<int>(sizeof(buf)), VIGIL_ERR_INVALID},
        {99, static_cast<int>(sizeof(buf)), VIGIL_ERR_INVALID},
        {VIGIL_IMG_JPEG, len - 1, VIGIL_ERR_BUFFER_SMALL},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.imgFormat);
        VigilFaceRect untouched{-7, -7, -7, -7};
        EXPECT_EQ(Vigil_GetDetectedImage(h, 0, 0, 0, r.imgFormat, buf, r.dstLen, &untouched, &len2),
                  r.result);
        EXPECT_EQ(untouched.x, -7);
        EXPECT_EQ(untouched.width, -7);
    }
    EXPECT_EQ(len2, len);  // the needed size of the last refusal
}

TEST_F(Fsl3dCamera, ContinuousDetectionReArmsTheCamera) {
    Start("3D Live");
    // Three live events must arrive within the wait, with no timeout among them.
    ASSERT_EQ(Vigil_StartDetecting(h, VIGIL_DETECT_CONTINUOUS), VIGIL_OK);
    // Each verdict is followed by a new arming two frames later, and so on.
    ASSERT_TRUE(caller.WaitFor(VIGIL_EVENT_LIVE, 3));
    EXPECT_EQ(Vigil_StopDetecting(h), VIGIL_OK);
    EXPECT_EQ(caller.Count(VIGIL_EVENT_TIMEOUT), 0u);
    for (const Event& e : caller.Events()) EXPECT_EQ(e.text, kLiveText);
}

TEST_F(Fsl3dCamera, NoVerdictEndsInTheTimeoutWithTheLastCode) {
    struct Case {
        const char* camera;
        int lastCode;
    };
    // A verdict other than live only records its code; frames without a
    // verdict, without a face, or with broken data record nothing.
    const Case cases[] = {
        {"3D Not Live", kFailCode},
        {"3D Silent", 0},
        {"3D No Face", 0},
        {"3D Malformed", 0},
    };
    // One handle serves every camera in turn: a local Caller per case, then stop, close and the
    // fixture's caller restored, since an open while a camera is open is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        Caller local;
        ASSERT_EQ(Vigil_SetEventCallback(h, &Caller::OnEvent, &local), VIGIL_OK);
        Start(c.camera);
        // 800 ms, so the timeout falls well within the 15-second wait.
        ASSERT_EQ(Vigil_StartDetecting(h, 800), VIGIL_OK);
        ASSERT_TRUE(local.WaitFor(VIGIL_EVENT_TIMEOUT));
        const std::vector<Event> events = local.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, kTimeoutText);
        // The last code seen: kFailCode for the not-live camera, 0 for the three that report no
        // verdict.
        EXPECT_EQ(events[0].param1, c.lastCode);
        char buf[16];
        int len = 0;
        // A timeout leaves no best face; the rectangle pointer may be null.
        EXPECT_EQ(Vigil_GetDetectedImage(h, 0, 0, 0, VIGIL_IMG_JPEG, buf, sizeof(buf), nullptr, &len),
                  VIGIL_ERR_NO_DATA);
        ASSERT_EQ(Vigil_StopVideo(h), VIGIL_OK);
        ASSERT_EQ(Vigil_Close(h), VIGIL_OK);
        ASSERT_EQ(Vigil_SetEventCallback(h, &Caller::OnEvent, &caller), VIGIL_OK);
    }
}

TEST_F(Fsl3dCamera, PreviewIsTurnedByTheConfiguredRotation) {
    // The settings are read when the camera object is made: made again.
    Vigil_UnInit(h);
    // Set to null first, so TearDown skips the released handle if the new Init fails.
    h = nullptr;
    vigiltest::WriteTextFile(g_folder + "/vigil_config_turned.ini",
                             "[default]\nlogPath=" + g_folder +
                                 "\nShowFaceBox=0\nCamMirror=1\nRotateAngle=90\n");
    setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config_turned.ini").c_str(), 1);
    const int init = Vigil_Init(LDCAM_TYPE_3D, &h);
    // Set back before the assertion, so a failed Init still leaves the usual file to later tests.
    setenv("VIGIL_CONFIG_FILE", (g_folder + "/vigil_config.ini").c_str(), 1);
    ASSERT_EQ(init, VIGIL_OK);
    // Only the frame callback is set on the new handle; the silent camera gives no verdict anyway.
    ASSERT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_VIS, &Caller::OnFrame, &caller), VIGIL_OK);
    Start("3D Silent");
    ASSERT_TRUE(caller.WaitFrames(3));
    EXPECT_EQ(caller.BadFrames(), 0);
    // RotateAngle=90 swaps the dimensions: 320x240 arrives as 240 by 320.
    EXPECT_EQ(caller.LastFrameSize(), std::make_pair(kHeight, kWidth));
}

TEST_F(Fsl3dCamera, OpenRefusalsKeepTheOpenCamera) {
    ASSERT_EQ(Vigil_Open(h, 1), VIGIL_OK);  // the first 3D camera found
    // After the first open, index 2, index 1 again and a name are all refused with
    // VIGIL_ERR_INVALID, and the open camera stays usable.
    EXPECT_EQ(Vigil_Open(h, 2), VIGIL_ERR_INVALID);
    EXPECT_EQ(Vigil_Open(h, 1), VIGIL_ERR_INVALID);
    EXPECT_EQ(Vigil_OpenByName(h, "3D Silent", nullptr), VIGIL_ERR_INVALID);
    // Still open: the format can be set and the video runs.
    ASSERT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_MJPG, kWidth, kHeight, 0), VIGIL_OK);
    ASSERT_EQ(Vigil_StartVideo(h, 0), VIGIL_OK);
    EXPECT_TRUE(caller.WaitFrames(3));
}

TEST_F(Fsl3dCamera, CameraThatNeverAcknowledgesFailsTheOpen) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Vigil_OpenByName(h, "3D Mute", nullptr), VIGIL_ERR_3D_CHANNEL);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_GE(waited, 3 * 300);  // every attempt waited for its acknowledgement
    // Nothing stayed open: format refused, another camera opens.
    EXPECT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_MJPG, kWidth, kHeight, 0), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_OpenByName(h, "3D Live", nullptr), VIGIL_OK);
}

TEST_F(Fsl3dCamera, StepsOutOfOrderAreRefused) {
    // Before an open, each step needs an open camera; the near-infrared callback is invalid and
    // pausing is not supported for this camera type.
    EXPECT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_MJPG, kWidth, kHeight, 0), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_StartVideo(h, 0), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_StartDetecting(h, 1000), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_SetFrameCallback(h, VIGIL_STREAM_NIR, &Caller::OnFrame, &caller),
              VIGIL_ERR_INVALID);
    EXPECT_EQ(Vigil_PauseVideo(h, 1), VIGIL_ERR_NOT_SUPPORTED);
    ASSERT_EQ(Vigil_OpenByName(h, "3D Live", nullptr), VIGIL_OK);
    // After the open, video before a format is refused, YUY2, which the camera's section does not
    // list, is refused, and detection still answers not opened while no video runs.
    EXPECT_EQ(Vigil_StartVideo(h, 0), VIGIL_ERR_FORMAT_NOT_SET);
    EXPECT_EQ(Vigil_SetCamFormat(h, APERTURE_FMT_YUY2, kWidth, kHeight, 0),
              VIGIL_ERR_FORMAT_REFUSED);
    EXPECT_EQ(Vigil_StartDetecting(h, 1000), VIGIL_ERR_NOT_OPENED);
    int status = 0;
    EXPECT_EQ(Vigil_GetCameraStatus(h, &status), VIGIL_OK);
    EXPECT_EQ(status, 2);  // a camera without a near-infrared partner
}

TEST_F(Fsl3dCamera, MissingConfigFileFailsTheOpen) {
    // config.ini is read at open: the missing path fails it with VIGIL_ERR_CONFIG_FILE, and the
    // same handle then opens once the path is restored, so the failed open left nothing open.
    setenv("VIGIL_3D_CONFIG_FILE", (g_folder + "/missing.ini").c_str(), 1);
    EXPECT_EQ(Vigil_Open(h, 1), VIGIL_ERR_CONFIG_FILE);
    setenv("VIGIL_3D_CONFIG_FILE", (g_folder + "/config.ini").c_str(), 1);
    EXPECT_EQ(Vigil_Open(h, 1), VIGIL_OK);
}

// The caller's callbacks stopping, restarting, closing and releasing the 3D
// camera's object.
vigiltest::DetectionRun LiveRun() {
    // The recipe for the shared scenarios: open "3D Live", then set the format and start the
    // video, returning the first code that is not VIGIL_OK.
    vigiltest::DetectionRun run;
    run.open = [](hLDCam h) { return Vigil_OpenByName(h, "3D Live", nullptr); };
    run.startVideo = [](hLDCam h) {
        const int rc = Vigil_SetCamFormat(h, APERTURE_FMT_MJPG, kWidth, kHeight, 0);
        return rc != VIGIL_OK ? rc : Vigil_StartVideo(h, 0);
    };
    return run;
}

TEST_F(Fsl3dCamera, ReleaseWhileTheEventCallbackRuns) {
    // Takes the handle's address, so the scenario can change the handle that TearDown then uses.
    vigiltest::ReleaseWhileEventCallbackRuns(&h, LiveRun());
}

TEST_F(Fsl3dCamera, RestartFromTheEventCallback) {
    vigiltest::RestartFromEventCallback(h, LiveRun());
}

TEST_F(Fsl3dCamera, StopsInsideCallbacksAreRefused) {
    vigiltest::StopsRefusedInsideCallbacks(h, LiveRun());
}

TEST(Fsl3dConfig, DetectionParametersFromTheFile) {
    // SetUpOnce gives the folder; VigilLogSetup lets the refusals reach the log that is read at
    // the end.
    SetUpOnce();
    VigilLogSetup();
    struct Case {
        const char* text;
        uint16_t version;
        uint16_t minFace;
        uint16_t maxFace;
        float yaw;
        float rgbRatio;
        uint16_t encryption;
    };
    // Defaults when absent: version 57920, sizes 50 and 400, yaw 30, ratio 0.5, encryption 1.
    // 65535 is accepted for min_face_size; 65537 and -1 are not. Trailing text, an exponent in a
    // whole number, nan, a float past range and -inf each keep the default. 123456 keeps its low
    // 16 bits: 123456 - 65536 = 57920, the same value as the default.
    const Case cases[] = {
        // Missing keys take their defaults; the version keeps its low 16 bits.
        {"[default]\n", 57920, 50, 400, 30.0f, 0.5f, 1},
        {kDetectParams, 57920, 60, 300, 25.5f, 0.75f, 1},
        {"[default]\nversion=7\nis_encryption=0\nmin_face_size=65535\n", 7, 65535, 400, 30.0f, 0.5f,
         0},
        // What the firmware would get wrapped around or cut short keeps the
        // default.
        {"[default]\nmin_face_size=65537\nmax_face_size=-1\nversion=-1\n", 57920, 50, 400, 30.0f,
         0.5f, 1},
        {"[default]\nmin_face_size=60x\nmax_face_size=3e2\nis_encryption=0 ;off\nyaw=nan\n"
         "rgb_ratio=0.75f\n",
         57920, 50, 400, 30.0f, 0.5f, 1},
        {"[default]\nversion=123456\nyaw=1e39\nrgb_ratio=-inf\n", 57920, 50, 400, 30.0f, 0.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same path is rewritten for each case.
        const std::string path = g_folder + "/params.ini";
        vigiltest::WriteTextFile(path, c.text);
        CConfigIni ini;
        // 0 means the file was read.
        ASSERT_EQ(ini.ReadConfigFile(path.c_str()), 0);
        vigil::fsl3d::DetectParam p;
        vigil::fsl3d::LoadDetectParam(ini, &p);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.min_face_size, c.minFace);
        EXPECT_EQ(p.max_face_size, c.maxFace);
        EXPECT_FLOAT_EQ(p.yaw, c.yaw);
        EXPECT_FLOAT_EQ(p.rgb_ratio, c.rgbRatio);
        EXPECT_EQ(p.is_encryption, c.encryption);
        // No row sets these three, so each row checks the values they take when absent.
        EXPECT_EQ(p.max_face_num_person, 1);
        EXPECT_FLOAT_EQ(p.facerect_ratio, 1.5f);
        EXPECT_FLOAT_EQ(p.ir_ratio, 0.5f);
    }
    // Each refusal names its key and value.
    const std::string log = vigiltest::ReadVigilLog(g_folder);
    // Each line must appear somewhere in the log written over all the cases.
    for (const char* line : {"[default] min_face_size=60x is not a whole number",
                             "[default] max_face_size=-1 is outside 0..65535",
                             "[default] yaw=1e39 is outside"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    VigilLogClose();
}

}  // namespace
