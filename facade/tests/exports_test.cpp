// The exports over recording stand-ins of Vigil and Aperture: what each one
// hands on, in which order, and what it refuses.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_vigil.h"
#include "null_context_cases.h"
#include "test_records.h"
#include "veneer/veneer.h"

namespace {

using fake::A;

class VeneerExports : public ::testing::Test {
protected:
    // Each test starts from a reset recorder and a ready context. The calls made by Veneer_Init
    // are cleared so each test sees only its own calls; the reserved value 77 is ignored.
    void SetUp() override {
        fake::ResetVigil();
        ASSERT_EQ(Veneer_Init(LDCAM_TYPE_3D, 77, &ctx_), 0);
        ASSERT_NE(ctx_, nullptr);
        fake::Vigil().calls.clear();
    }
    void TearDown() override {
        fake::Vigil().result = 0;  // a refused release would keep the context
        if (ctx_) {
            EXPECT_EQ(Veneer_UnInit(ctx_), 0);
        }
    }

    // Expects exactly one recorded call and returns it. The static empty Call keeps the returned
    // reference valid when nothing was recorded.
    const fake::Call& OnlyCall() {
        EXPECT_EQ(fake::Vigil().calls.size(), 1u);
        static fake::Call none;
        return fake::Vigil().calls.empty() ? none : fake::Vigil().calls.back();
    }

    EngineContext* ctx_ = nullptr;
};

// ---------------------------------------------------------------------------
// Forwarding
// ---------------------------------------------------------------------------

struct ForwardCase {
    const char* fn;
    std::function<int(EngineContext*)> call;
    // Integers are stored as they are, and pointers are converted by A, so one list compares both
    // kinds.
    std::vector<intptr_t> args;  // as the camera object must receive them
};

// Fixed globals give every pointer argument a known address, which the table can list before any
// call is made.
char g_buf[32];
char g_buf2[32];
int g_n;
float g_f;
VigilFaceRect g_rect;
VigilCameraInfo g_cams[4];
LiveActionItem g_items[2];
// Only its address is compared; it is never called.
int FrameCb(void*, int, VigilFrameInfo*) { return 0; }

std::vector<ForwardCase> ForwardCases() {
    return {
        // The two image functions take isBase64 first; the camera object wants it second.
        {"Vigil_CaptureImage",
         [](EngineContext* c) { return Veneer_CaptureImage(c, 1, 2, 3, g_buf, 32, 500, &g_n); },
         {2, 1, 3, A(g_buf), 32, 500, A(&g_n)}},
        {"Vigil_GetDetectedImage",
         [](EngineContext* c) {
             return Veneer_GetDetectedImage(c, 1, 0, 2, 3, g_buf, 32, &g_rect, &g_n);
         },
         {0, 1, 2, 3, A(g_buf), 32, A(&g_rect), A(&g_n)}},
        {"Vigil_Close",
         [](EngineContext* c) { return Veneer_CloseCamera(c); }, {}},
        {"Vigil_EnumCameras", [](EngineContext* c) { return Veneer_EnumCameras(c, g_cams, &g_n); },
         {A(g_cams), A(&g_n)}},
        {"Vigil_FaceCompareFeature",
         [](EngineContext* c) {
             return Veneer_FaceCompareFeature(c, 1, g_buf, 8, 2, g_buf2, 16, 3, &g_f);
         },
         {1, A(g_buf), 8, 2, A(g_buf2), 16, 3, A(&g_f)}},
        {"Vigil_FaceComparePic",
         [](EngineContext* c) {
             return Veneer_FaceComparePic(c, 1, &g_rect, g_buf, 8, g_buf2, 16, &g_f);
         },
         {1, A(&g_rect), A(g_buf), 8, A(g_buf2), 16, A(&g_f)}},
        {"Vigil_FaceComparePicFeature",
         [](EngineContext* c) {
             return Veneer_FaceComparePicFeature(c, 1, &g_rect, g_buf, 8, g_buf2, 16, 4, &g_f);
         },
         {1, A(&g_rect), A(g_buf), 8, A(g_buf2), 16, 4, A(&g_f)}},
        {"Vigil_FaceGetFeature",
         [](EngineContext* c) {
             return Veneer_FaceGetFeature(c, 1, &g_rect, g_buf, 8, g_buf2, 32, &g_n);
         },
         {1, A(&g_rect), A(g_buf), 8, A(g_buf2), 32, A(&g_n)}},
        {"Vigil_GetAntiHackData",
         [](EngineContext* c) { return Veneer_GetAntiHackData(c, 1, g_buf, 32, &g_n); },
         {1, A(g_buf), 32, A(&g_n)}},
        {"Vigil_GetAntiHackInfo",
         [](EngineContext* c) { return Veneer_GetAntiHackInfo(c, 0, g_buf, 32, &g_n); },
         {0, A(g_buf), 32, A(&g_n)}},
        {"Vigil_GetFeatureLength", [](EngineContext* c) { return Veneer_GetFeatureLength(c, &g_n); },
         {A(&g_n)}},
        {"Vigil_Open", [](EngineContext* c) { return Veneer_OpenCamera(c, 1); }, {1}},
        {"Vigil_OpenByID",
         [](EngineContext* c) { return Veneer_OpenCameraByID(c, g_buf, g_buf2); },
         {A(g_buf), A(g_buf2)}},
        {"Vigil_OpenByIDEx",
         [](EngineContext* c) { return Veneer_OpenCameraByIDEx(c, g_buf, g_buf2); },
         {A(g_buf), A(g_buf2)}},
        {"Vigil_OpenByIndex", [](EngineContext* c) { return Veneer_OpenCameraByIndex(c, 3, -1); },
         {3, -1}},
        {"Vigil_OpenByName",
         [](EngineContext* c) { return Veneer_OpenCameraByName(c, g_buf, nullptr); },
         {A(g_buf), 0}},
        {"Vigil_PauseVideo", [](EngineContext* c) { return Veneer_PauseCamera(c, 1); }, {1}},
        {"Vigil_SetCamFormat",
         [](EngineContext* c) { return Veneer_SetCameraFormat(c, 2, 640, 480, 1); },
         {2, 640, 480, 1}},
        {"Vigil_SetFrameCallback",
         [](EngineContext* c) { return Veneer_SetFrameCallback(c, 2, FrameCb, g_buf); },
         {2, A(&FrameCb), A(g_buf)}},
        {"Vigil_SetLiveActionList",
         [](EngineContext* c) { return Veneer_SetLiveActionList(c, 2, g_items); },
         {2, A(g_items)}},
        {"Vigil_SetParam", [](EngineContext* c) { return Veneer_SetParam(c, g_buf); }, {A(g_buf)}},
        {"Vigil_SetVideoWindow",
         [](EngineContext* c) { return Veneer_SetVideoWindow(c, 0x3a00007, 1, 2, 320, 240); },
         {0x3a00007, 1, 2, 320, 240}},
        {"Vigil_StartVideo", [](EngineContext* c) { return Veneer_StartCamera(c, 2); }, {2}},
        {"Vigil_StopVideo", [](EngineContext* c) { return Veneer_StopCamera(c); }, {}},
        {"Vigil_StopDetecting", [](EngineContext* c) { return Veneer_StopDetect(c); }, {}},
    };
}

TEST_F(VeneerExports, EachExportHandsItsArgumentsOnAndReturnsTheResult) {
    // An error result shows that each export returns the camera object's code unchanged instead of
    // converting it.
    fake::Vigil().result = VIGIL_ERR_3D_CHANNEL;
    for (const ForwardCase& c : ForwardCases()) {
        SCOPED_TRACE(c.fn);
        fake::Vigil().calls.clear();
        EXPECT_EQ(c.call(ctx_), VIGIL_ERR_3D_CHANNEL);
        // Besides the function name, the test checks that the camera object's handle, not the
        // context, is passed first.
        const fake::Call& got = OnlyCall();
        EXPECT_EQ(got.fn, c.fn);
        EXPECT_EQ(got.handle, fake::Handle());
        EXPECT_EQ(got.args, c.args);
    }
}

TEST_F(VeneerExports, NullContextIsRefusedEverywhereWithoutACall) {
    // Every case must fail with VENEER_ERR_INVALID, and none may reach the recorder.
    for (const NullContextCase& c : NullContextCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), VENEER_ERR_INVALID);
    }
    EXPECT_TRUE(fake::Vigil().calls.empty());
}

// ---------------------------------------------------------------------------
// Init and UnInit
// ---------------------------------------------------------------------------

TEST_F(VeneerExports, InitHandsOnlyTheCameraTypeOn) {
    EngineContext* other = nullptr;
    // The reserved value 12345 is not handed on; only the camera type is. Releasing this second
    // context then calls Vigil_UnInit with the recorder's handle.
    ASSERT_EQ(Veneer_Init(LDCAM_TYPE_ACTION, 12345, &other), 0);
    EXPECT_EQ(OnlyCall().fn, "Vigil_Init");
    EXPECT_EQ(OnlyCall().args, std::vector<intptr_t>{LDCAM_TYPE_ACTION});
    fake::Vigil().calls.clear();
    EXPECT_EQ(Veneer_UnInit(other), 0);
    EXPECT_EQ(OnlyCall().fn, "Vigil_UnInit");
    EXPECT_EQ(OnlyCall().handle, fake::Handle());
}

// A release the camera object refuses (asked from inside its own callback)
// keeps the context usable, to be released again later.
TEST_F(VeneerExports, RefusedReleaseKeepsTheContext) {
    // After the refusal the context must still work, so StopCamera has to reach Vigil_StopVideo.
    // TearDown then clears the error and releases the context.
    fake::Vigil().result = VIGIL_ERR_INVALID;
    EXPECT_EQ(Veneer_UnInit(ctx_), VIGIL_ERR_INVALID);
    EXPECT_EQ(Veneer_StopCamera(ctx_), VIGIL_ERR_INVALID);
    EXPECT_EQ(fake::Vigil().calls.back().fn, "Vigil_StopVideo");
}

TEST_F(VeneerExports, FailedInitReturnsItsCodeAndLeavesOutAlone) {
    fake::Vigil().initResult = VIGIL_ERR_INVALID;
    // The sentinel is only compared and never dereferenced; it shows that *out is left untouched.
    EngineContext* sentinel = reinterpret_cast<EngineContext*>(0x1234);
    EngineContext* out = sentinel;
    // Both a refused camera type and a failed initialisation return Vigil's code as is.
    EXPECT_EQ(Veneer_Init(3, 0, &out), VIGIL_ERR_INVALID);
    EXPECT_EQ(out, sentinel);
    fake::Vigil().initResult = VIGIL_ERR_INIT;
    EXPECT_EQ(Veneer_Init(LDCAM_TYPE_3D, 0, &out), VIGIL_ERR_INIT);
    EXPECT_EQ(out, sentinel);
}

TEST_F(VeneerExports, InitWithoutPlaceForTheContextIsRefused) {
    // A null out is refused before Vigil_Init is called, so no camera object is created.
    EXPECT_EQ(Veneer_Init(LDCAM_TYPE_3D, 0, nullptr), VENEER_ERR_INVALID);
    EXPECT_TRUE(fake::Vigil().calls.empty());
}

// ---------------------------------------------------------------------------
// Detection and events
// ---------------------------------------------------------------------------

struct StartCase {
    int type;
    int timeout;
    const char* fn;
    int passedTimeout;
};

TEST_F(VeneerExports, StartDetectByType) {
    const StartCase cases[] = {
        {VENEER_DETECT_LIVENESS, 15000, "Vigil_StartDetecting", 15000},
        {VENEER_DETECT_FACE, 8000, "Vigil_StartDetectingFace", 8000},
        {VENEER_DETECT_CONTINUOUS, 8000, "Vigil_StartDetecting", VIGIL_DETECT_CONTINUOUS},
    };
    // The error result is returned unchanged, and only the chosen timeout follows the handle.
    fake::Vigil().result = VIGIL_ERR_NOT_OPENED;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.type);
        fake::Vigil().calls.clear();
        EXPECT_EQ(Veneer_StartDetect(ctx_, c.type, c.timeout), VIGIL_ERR_NOT_OPENED);
        EXPECT_EQ(OnlyCall().fn, c.fn);
        EXPECT_EQ(OnlyCall().args, std::vector<intptr_t>{c.passedTimeout});
    }
}

class VeneerEvents : public VeneerExports {
protected:
    void SetUp() override {
        VeneerExports::SetUp();
        // An error result here would fail the assertion below if this export passed Vigil's result
        // on.
        fake::Vigil().result = VIGIL_ERR_INVALID;  // ignored by Veneer_SetEventCallback
        ASSERT_EQ(Veneer_SetEventCallback(ctx_, RecordEvent, &got_), 0);
        fake::Vigil().result = 0;
        // The recorder keeps the handler and user pointer that the export registered; Raise uses
        // both.
        ASSERT_NE(fake::Vigil().eventCb, nullptr);
    }

    // What the camera object does when it raises an event.
    void Raise(int code, int param1 = 0) {
        info_.param1 = param1;
        // Calls the registered handler with its registered user pointer, the context, just as the
        // camera object would.
        fake::Vigil().eventCb(fake::Vigil().eventUser, code, &info_);
    }

    ReceivedEvent got_;
    VigilEventInfo info_{};
};

TEST_F(VeneerEvents, EventBeforeAnyStartIsLivenessKind) {
    // With no detection started, the kind is liveness, and a time-out reports param1 as its code.
    Raise(VIGIL_EVENT_TIMEOUT, 26121040);
    EXPECT_EQ(got_, (ReceivedEvent{1, VENEER_KIND_LIVENESS, VENEER_RESULT_TIMEOUT, 26121040,
                                   &info_, &got_}));
}

TEST_F(VeneerEvents, StartedTypeDecidesTheKindOfLaterEvents) {
    struct {
        int type;
        int code;
        int kind, resultClass, value;
    } cases[] = {
        {VENEER_DETECT_FACE, VIGIL_EVENT_LIVE, VENEER_KIND_FACE, VENEER_RESULT_PASSED, 0},
        {VENEER_DETECT_LIVENESS, VIGIL_EVENT_TIMEOUT, VENEER_KIND_LIVENESS, VENEER_RESULT_TIMEOUT,
         26121033},
        {VENEER_DETECT_CONTINUOUS, VIGIL_EVENT_CAMERA_LOST, VENEER_KIND_LIVENESS,
         VENEER_RESULT_OTHER, VIGIL_EVENT_CAMERA_LOST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // param1 is 26121033 in every row; only the time-out row reports it, while the other rows
        // give 0 or their own event code.
        ASSERT_EQ(Veneer_StartDetect(ctx_, c.type, 1000), 0);
        Raise(c.code, 26121033);
        EXPECT_EQ(got_.kind, c.kind);
        EXPECT_EQ(got_.resultClass, c.resultClass);
        EXPECT_EQ(got_.code, c.value);
    }
}

TEST_F(VeneerEvents, UnknownTypeIsRefusedAndChangesNothing) {
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_FACE, 1000), 0);
    fake::Vigil().calls.clear();
    // Types 5 and -1 make no Vigil call and leave detectType at the face kind set above.
    EXPECT_EQ(Veneer_StartDetect(ctx_, 5, 1000), VENEER_ERR_INVALID);
    EXPECT_EQ(Veneer_StartDetect(ctx_, -1, 1000), VENEER_ERR_INVALID);
    EXPECT_TRUE(fake::Vigil().calls.empty());
    Raise(VIGIL_EVENT_LIVE);
    EXPECT_EQ(got_.kind, VENEER_KIND_FACE);
}

TEST_F(VeneerEvents, FailedStartStillSetsTheKind) {
    // The kind is stored before the start call, so a later event is face kind even though the
    // start failed.
    fake::Vigil().result = VIGIL_ERR_NOT_OPENED;
    EXPECT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_FACE, 1000), VIGIL_ERR_NOT_OPENED);
    Raise(VIGIL_EVENT_CAMERA_LOST);
    EXPECT_EQ(got_.kind, VENEER_KIND_FACE);
}

TEST_F(VeneerEvents, ClearedCallbackDropsEvents) {
    // A null callback is accepted; the handler stays registered but finds no callback and drops
    // the event.
    ASSERT_EQ(Veneer_SetEventCallback(ctx_, nullptr, nullptr), 0);
    Raise(VIGIL_EVENT_LIVE);
    EXPECT_EQ(got_.calls, 0);
}

// ---------------------------------------------------------------------------
// Device status
// ---------------------------------------------------------------------------

TEST_F(VeneerExports, DeviceStatusExAsksTheCameraObject) {
    // The status Vigil reports is copied into the caller's int.
    fake::Vigil().cameraStatus = 2;
    fake::Vigil().result = 0;
    int status = 0;
    EXPECT_EQ(Veneer_GetDeviceStatusEx(ctx_, 0, &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(OnlyCall().fn, "Vigil_GetCameraStatus");
}

TEST_F(VeneerExports, DeviceStatusExRefusesFlagAndMissingStatus) {
    int status = 99;
    // The flag is refused before the status pointer is checked, so status keeps 99. Neither
    // refusal reaches the camera object.
    EXPECT_EQ(Veneer_GetDeviceStatusEx(ctx_, 1, &status), VENEER_ERR_NOT_SUPPORTED);
    EXPECT_EQ(status, 99);
    EXPECT_EQ(Veneer_GetDeviceStatusEx(ctx_, 0, nullptr), VENEER_ERR_INVALID);
    EXPECT_TRUE(fake::Vigil().calls.empty());
}

TEST(VeneerDeviceStatus, ScanOverListedCameras) {
    struct {
        const char* what;
        int countResult;
        std::vector<ApertureCamInfo> cameras;
        std::vector<int> failing;
        std::vector<int> status;
    } cases[] = {
        {"one camera plugged", APERTURE_OK, {fake::Camera("046d", "0825")}, {}, {1, 2, 2}},
        {"capture library not initialised", APERTURE_ERR_NOT_INIT,
         {fake::Camera("046d", "0825")}, {}, {2, 2, 2}},
        {"enumeration failed", APERTURE_ERR_ENUM, {fake::Camera("046d", "0825")}, {}, {2, 2, 2}},
        {"a camera that cannot be read is skipped", APERTURE_OK,
         {fake::Camera("046d", "0825"), fake::Camera("0c45", "a308"), fake::Camera("1234", "5678")},
         {0}, {2, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Aperture().countResult = c.countResult;
        fake::Aperture().cameras = c.cameras;
        fake::Aperture().failingIndexes = c.failing;
        // Every entry starts with status 1 and upper-case ids, while the cameras report lower
        // case. A failed count or enumeration therefore still clears all three entries to 2.
        DeviceStatusEntry list[] = {StatusEntry(0, "046D:0825", 1), StatusEntry(0, "1234:5678", 1),
                                    StatusEntry(0, "0C45:A308", 1)};
        // Entries are 046D:0825, 1234:5678 and 0C45:A308 in that order. In the last case the
        // unreadable first camera leaves its entry at 2, while the two others are marked 1.
        EXPECT_EQ(Veneer_GetDeviceStatus(0, list, 3), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i].status, c.status[i]) << i;
    }
}

TEST(VeneerDeviceStatus, EmptyOrMissingListIsHarmless) {
    fake::Aperture().countResult = APERTURE_OK;
    fake::Aperture().cameras = {fake::Camera("046d", "0825")};
    DeviceStatusEntry one = StatusEntry(0, "046d:0825", 7);
    // A null list or a count of zero or below is not scanned, so the status 7 stays untouched.
    EXPECT_EQ(Veneer_GetDeviceStatus(0, nullptr, 4), 0);
    EXPECT_EQ(Veneer_GetDeviceStatus(0, &one, 0), 0);
    EXPECT_EQ(Veneer_GetDeviceStatus(0, &one, -3), 0);
    EXPECT_EQ(one.status, 7);
}

// ---------------------------------------------------------------------------
// Version
// ---------------------------------------------------------------------------

class VeneerVersion : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veneer_exports_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Unsetting the variable sends later tests back to the default path.
        unsetenv("VENEER_CONFIG_FILE");
        std::filesystem::remove_all(dir_);
    }
    // With a null content, the variable names a file that was never written.
    void UseFile(const std::string& name, const char* content) {
        std::string path = dir_ + "/" + name;
        if (content) std::ofstream(path) << content;
        setenv("VENEER_CONFIG_FILE", path.c_str(), 1);
    }
    std::string dir_;
};

TEST_F(VeneerVersion, TextFollowsTheFileOnEveryCall) {
    UseFile("a.ini", "[default]\nversion=3.1.4.20240601\n");
    // Each call rereads the file, so a missing key and then a missing file change the text.
    EXPECT_STREQ(Veneer_GetVersion(), "3.1.4.20240601");
    UseFile("b.ini", "[default]\nbuild=7\n");
    EXPECT_STREQ(Veneer_GetVersion(), "version_error");
    UseFile("missing.ini", nullptr);
    EXPECT_STREQ(Veneer_GetVersion(), "get version error");
}

TEST_F(VeneerVersion, LongTextIsCutTo255Characters) {
    std::string longVersion(400, '7');
    UseFile("long.ini", ("[default]\nversion=" + longVersion + "\n").c_str());
    // A 400-character version comes back as its first 255 characters.
    EXPECT_EQ(std::string(Veneer_GetVersion()), longVersion.substr(0, 255));
}

TEST_F(VeneerVersion, OtherThreadsCallDoesNotRewriteTheText) {
    UseFile("a.ini", "[default]\nversion=1.2.3\n");
    // mine points into the main thread's own buffer. The other thread's call writes its own
    // buffer, so mine still reads 1.2.3.
    const char* mine = Veneer_GetVersion();
    ASSERT_STREQ(mine, "1.2.3");
    UseFile("missing.ini", nullptr);
    std::string theirs;
    std::thread other([&] { theirs = Veneer_GetVersion(); });
    other.join();
    EXPECT_EQ(theirs, "get version error");
    EXPECT_STREQ(mine, "1.2.3");
}

}  // namespace
