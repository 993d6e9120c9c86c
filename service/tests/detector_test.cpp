// The engine wrapper over a recording stand-in of the facade: which facade
// calls each operation makes in each state, the codes it answers, and the
// JSON texts it writes.

#include "detector.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_veneer.h"
#include "test_support.h"

namespace {

using Calls = std::vector<std::string>;

enum State { kNoEngine, kEngine, kOpened, kFormatted, kStarted };

// The fixture keeps two wrappers, a and b, so a test can check that a wrapper cannot take the
// engine the other one holds. TearDown uninitialises both on every exit; a wrapper left holding
// the engine would make every later Init answer -2.
class WardenDetector : public ::testing::Test {
protected:
    // The log is opened once for the whole suite because several tests search its text through
    // wardentest::LogText for the messages the wrapper writes.
    static void SetUpTestSuite() { wardentest::OpenTestLog(); }
    void SetUp() override { fake::Reset(); }
    void TearDown() override {
        // UnInit without an engine answers 0 and makes no facade call (see the table), so calling
        // it on a wrapper the test never initialised does nothing.
        a.Engine_UnInit();
        b.Engine_UnInit();
    }

    // Brings the wrapper to the state through its own operations; the calls
    // that took are forgotten.
    static void Bring(CDetector& d, State s) {
        // The states nest through >=, so kStarted runs all four steps in order: Init(2),
        // OpenCamera(1), a 640x480 format for camera 0, then StartCamera(0). Later tests depend on
        // that size, e.g. an image buffer of 640*480*3 bytes and SetVideoWindow(0,0,0,640,480). A
        // failed ASSERT here returns only from Bring, not from the calling test.
        if (s >= kEngine) {
            ASSERT_EQ(d.Engine_Init(2), 0);
        }
        if (s >= kOpened) {
            ASSERT_EQ(d.Engine_OpenCamera(1), 0);
        }
        if (s >= kFormatted) {
            ASSERT_EQ(d.Engine_SetCameraFormat(0, 2, 640, 480, 30), 0);
        }
        if (s >= kStarted) {
            ASSERT_EQ(d.Engine_StartCamera(0), 0);
        }
        // The calls that built the state are cleared so each expected list holds only the calls of
        // the operation under test.
        fake::ClearCalls();
    }

    // A text that does not parse is recorded as a non-fatal failure that shows the text, and the
    // empty root is still returned, so the caller's member lookups run and fail on their own.
    static Json::Value Parse(const std::string& text) {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) << text;
        return root;
    }

    CDetector a;
    CDetector b;
};

// One row of the state table: the state a fresh wrapper is brought to, the operation, the code it
// must answer and the exact facade calls it must make.
struct OpCase {
    const char* name;
    State state;
    std::function<int(CDetector&)> op;
    int code;
    Calls calls;  // the facade calls, in order
};

TEST_F(WardenDetector, StateTable) {
    std::string out;
    // 300 characters is more than the id and name fields take, so those opens answer -4 before any
    // facade call.
    const std::string longText(300, 'a');
    // Codes seen across the table: -2 means no engine, -7 means the camera is not opened, has no
    // format or has no preview, and -4 means a bad argument. SetActionList, GetBestFace and
    // Snapshot answer -1 without an engine. Stop and pause requests with nothing to stop answer 0
    // and make no call.
    const OpCase cases[] = {
        {"SetParam, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_SetParam("{}"); },
         -2,
         {}},
        {"SetParam",
         kEngine,
         [](CDetector& d) { return d.Engine_SetParam("{}"); },
         0,
         {"Veneer_SetParam({})"}},
        {"GetParam, no engine",
         kNoEngine,
         [](CDetector& d) {
             char b[8];
             return d.Engine_GetParam(b, 8);
         },
         -2,
         {}},
        {"GetParam",
         kStarted,
         [](CDetector& d) {
             // With the preview started, GetParam with an 8-byte buffer answers -3 and never
             // reaches the facade.
             char b[8];
             return d.Engine_GetParam(b, 8);
         },
         -3,
         {}},
        {"OpenCamera, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_OpenCamera(1); },
         -2,
         {}},
        {"OpenCamera",
         kEngine,
         [](CDetector& d) { return d.Engine_OpenCamera(1); },
         0,
         {"Veneer_OpenCamera(1)"}},
        {"OpenCamera, open already",
         kOpened,
         [](CDetector& d) { return d.Engine_OpenCamera(1); },
         0,
         {}},
        {"OpenByIndex, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_OpenCameraByIndex(0, -1); },
         -2,
         {}},
        {"OpenByIndex, open already",
         kOpened,
         [](CDetector& d) { return d.Engine_OpenCameraByIndex(0, -1); },
         0,
         {"Veneer_OpenCameraByIndex(0,-1)"}},
        {"OpenByID",
         kEngine,
         [](CDetector& d) { return d.Engine_OpenCameraByID("0c45:a308", ""); },
         0,
         {"Veneer_OpenCameraByID(0c45:a308,)"}},
        {"OpenByID, id too long",
         kEngine,
         [&](CDetector& d) { return d.Engine_OpenCameraByID(longText.c_str(), ""); },
         -4,
         {}},
        {"OpenByName",
         kEngine,
         [](CDetector& d) { return d.Engine_OpenCameraByName("Vis", "Nir"); },
         0,
         {"Veneer_OpenCameraByName(Vis,Nir)"}},
        {"OpenByName, name too long",
         kEngine,
         [&](CDetector& d) { return d.Engine_OpenCameraByName("Vis", longText.c_str()); },
         -4,
         {}},
        {"CloseCamera, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_CloseCamera(); },
         -2,
         {}},
        {"CloseCamera",
         kOpened,
         [](CDetector& d) { return d.Engine_CloseCamera(); },
         0,
         {"Veneer_CloseCamera()"}},
        {"CloseCamera stops the preview first",
         kStarted,
         [](CDetector& d) { return d.Engine_CloseCamera(); },
         0,
         {"Veneer_StopCamera()", "Veneer_CloseCamera()"}},
        {"SetFormat, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_SetCameraFormat(0, 2, 640, 480, 30); },
         -2,
         {}},
        {"SetFormat, not opened",
         kEngine,
         [](CDetector& d) { return d.Engine_SetCameraFormat(0, 2, 640, 480, 30); },
         -7,
         {}},
        {"SetFormat, near-infrared camera",
         kOpened,
         [](CDetector& d) { return d.Engine_SetCameraFormat(2, 2, 640, 480, 30); },
         -4,
         {}},
        {"SetFormat, camera 1",
         kOpened,
         [](CDetector& d) { return d.Engine_SetCameraFormat(1, 2, 320, 240, 15); },
         0,
         {"Veneer_SetCameraFormat(2,320,240,1)"}},
        {"StartCamera, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_StartCamera(0); },
         -2,
         {}},
        {"StartCamera, not opened",
         kEngine,
         [](CDetector& d) { return d.Engine_StartCamera(0); },
         -7,
         {}},
        {"StartCamera, no format",
         kOpened,
         [](CDetector& d) { return d.Engine_StartCamera(0); },
         -7,
         {}},
        {"StartCamera, near-infrared camera",
         kFormatted,
         [](CDetector& d) { return d.Engine_StartCamera(2); },
         -4,
         {}},
        {"StartCamera",
         kFormatted,
         [](CDetector& d) { return d.Engine_StartCamera(1); },
         0,
         {"Veneer_SetVideoWindow(0,0,0,640,480)", "Veneer_SetFrameCallback(1,null)",
          "Veneer_SetEventCallback(null)", "Veneer_StartCamera(1)"}},
        {"StopCamera, camera 5 without engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_StopCamera(5); },
         -4,
         {}},
        {"StopCamera, not started: nothing to stop",
         kFormatted,
         [](CDetector& d) { return d.Engine_StopCamera(0); },
         0,
         {}},
        {"StopCamera, no engine: nothing to stop",
         kNoEngine,
         [](CDetector& d) { return d.Engine_StopCamera(0); },
         0,
         {}},
        {"StopCamera",
         kStarted,
         [](CDetector& d) { return d.Engine_StopCamera(0); },
         0,
         {"Veneer_StopCamera()"}},
        {"PauseCamera, camera 2",
         kStarted,
         [](CDetector& d) { return d.Engine_PauseCamera(2, 1); },
         -4,
         {}},
        {"PauseCamera, not started: nothing to pause",
         kNoEngine,
         [](CDetector& d) { return d.Engine_PauseCamera(0, 1); },
         0,
         {}},
        {"PauseCamera",
         kStarted,
         [](CDetector& d) { return d.Engine_PauseCamera(0, 1); },
         0,
         {"Veneer_PauseCamera(1)"}},
        {"StartDetect, not started",
         kFormatted,
         [](CDetector& d) { return d.Engine_StartDetect(0, 5000); },
         -7,
         {}},
        {"StartDetect",
         kStarted,
         [](CDetector& d) { return d.Engine_StartDetect(2, 5000); },
         0,
         {"Veneer_StartDetect(2,5000)"}},
        {"StopDetect, not started: nothing to stop",
         kNoEngine,
         [](CDetector& d) { return d.Engine_StopDetect(); },
         0,
         {}},
        {"StopDetect, opened but not started",
         kOpened,
         [](CDetector& d) { return d.Engine_StopDetect(); },
         0,
         {}},
        {"StopDetect",
         kStarted,
         [](CDetector& d) { return d.Engine_StopDetect(); },
         0,
         {"Veneer_StopDetect()"}},
        {"GetDeviceStatus, not started",
         kOpened,
         [](CDetector& d) {
             // The status starts at 5 and must stay 5. Any write turns the answer into 99, so the
             // single code comparison also checks that a refused request leaves the output alone.
             int s = 5;
             int r = d.Engine_GetDeviceStatus(0, &s);
             return s == 5 ? r : 99;
         },
         -7,
         {}},
        {"GetDeviceStatus",
         kStarted,
         [](CDetector& d) {
             // In the started state the status must come back as 1. Any other value is mapped to
             // 99 so the code comparison fails.
             int s = 0;
             int r = d.Engine_GetDeviceStatus(0, &s);
             return s == 1 ? r : 99;
         },
         0,
         {"Veneer_GetDeviceStatusEx(0)"}},
        {"SetActionList, no engine",
         kNoEngine,
         [](CDetector& d) { return d.Engine_SetActionList("[]"); },
         -1,
         {}},
        {"GetBestFace, no engine",
         kNoEngine,
         [&](CDetector& d) { return d.Engine_GetBestFace(0, 0, 0, out); },
         -1,
         {}},
        {"Snapshot, no engine",
         kNoEngine,
         [&](CDetector& d) { return d.Engine_Snapshot(0, 0, out); },
         -1,
         {}},
        {"EnumCameras, no engine",
         kNoEngine,
         [&](CDetector& d) { return d.Engine_EnumCameras(out); },
         -2,
         {}},
        {"FaceGetFeature, not opened",
         kEngine,
         [&](CDetector& d) { return d.Engine_FaceGetFeature(1, nullptr, "x", 1, out); },
         -7,
         {}},
        {"FaceComparePic, not opened",
         kEngine,
         [&](CDetector& d) { return d.Engine_FaceComparePic(1, nullptr, "x", 1, "y", 1, out); },
         -7,
         {}},
        {"FaceComparePicFeature, not opened",
         kEngine,
         [&](CDetector& d) {
             return d.Engine_FaceComparePicFeature(1, nullptr, "x", 1, "y", 1, out);
         },
         -7,
         {}},
        {"FaceCompareFeature, not opened",
         kEngine,
         [&](CDetector& d) { return d.Engine_FaceCompareFeature(1, "x", 1, "y", 1, out); },
         -7,
         {}},
        {"FaceCompareFea1vN, not opened",
         kEngine,
         [&](CDetector& d) { return d.Engine_FaceCompareFea1vN(1, "x", 1, "y", 1, 1, out); },
         -7,
         {}},
        {"UnInit, no engine", kNoEngine, [](CDetector& d) { return d.Engine_UnInit(); }, 0, {}},
        {"UnInit releases everything",
         kStarted,
         [](CDetector& d) { return d.Engine_UnInit(); },
         0,
         {"Veneer_StopCamera()", "Veneer_CloseCamera()", "Veneer_UnInit()"}},
    };
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        CDetector d;
        Bring(d, c.state);
        EXPECT_EQ(c.op(d), c.code);
        EXPECT_EQ(fake::Calls(), c.calls);
        d.Engine_UnInit();
    }
}

TEST_F(WardenDetector, FacadeCodesPassUnchanged) {
    // Codes the facade answers reach the caller unchanged, and a failing step leaves the wrapper
    // in its earlier state.
    Bring(a, kFormatted);
    fake::SetResult("Veneer_StartCamera", -8);
    EXPECT_EQ(a.Engine_StartCamera(0), -8);
    // The start failed with -8, so the wrapper still counts as not started. StopCamera answers 0
    // and never calls Veneer_StopCamera.
    EXPECT_EQ(a.Engine_StopCamera(0), 0) << "a failed start leaves nothing to stop";
    EXPECT_TRUE(fake::CallsOf("Veneer_StopCamera").empty());
    fake::SetResult("Veneer_SetFrameCallback", -4);
    // The frame callback is set before the camera is started. When it is refused, the start stops
    // there, so the count of Veneer_StartCamera calls stays at the one from the -8 attempt.
    EXPECT_EQ(a.Engine_StartCamera(0), -4);
    EXPECT_EQ(fake::CallsOf("Veneer_StartCamera").size(), 1u)
        << "no start after a refused frame callback";
    fake::SetResult("Veneer_SetCameraFormat", -6);
    // SetCameraFormat is still accepted because the two failed starts left the camera opened and
    // formatted.
    EXPECT_EQ(a.Engine_SetCameraFormat(0, 2, 1280, 720, 30), -6);
    fake::SetResult("Veneer_SetParam", -4);
    EXPECT_EQ(a.Engine_SetParam("{bad"), -4);
}

TEST_F(WardenDetector, OneEnginePerProcess) {
    ASSERT_EQ(a.Engine_Init(2), 0);
    EXPECT_TRUE(warden::EngineInUse());
    // Both a second Init on the holder and an Init on another wrapper answer -2, and Veneer_Init
    // is reached only once. Both messages below appear in the log.
    EXPECT_EQ(a.Engine_Init(2), -2);
    EXPECT_EQ(b.Engine_Init(2), -2);
    const std::string log = wardentest::LogText();
    EXPECT_NE(log.find("Init already"), std::string::npos);
    EXPECT_NE(log.find("previous engine opened, not close, can not open twice"), std::string::npos);
    EXPECT_EQ(fake::CallsOf("Veneer_Init").size(), 1u);
    EXPECT_EQ(a.Engine_UnInit(), 0);
    EXPECT_FALSE(warden::EngineInUse());
    // Once a releases it, b gets the engine, here with a different Init argument.
    EXPECT_EQ(b.Engine_Init(0), 0);
}

// An Init that finds the engine held waits a moment for it to be released
// (a reconnecting client's old connection still closing), and no longer.
TEST_F(WardenDetector, InitWaitsBrieflyForTheEngineToBeReleased) {
    ASSERT_EQ(a.Engine_Init(2), 0);
    // The releaser waits until b's Init reports itself as waiting, so the release really happens
    // during the wait. The 10-second bound keeps the loop from spinning forever if Init never
    // waits.
    std::thread releaser([&] {
        // Released while b's Init waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (warden::EngineWaiters() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        a.Engine_UnInit();
    });
    EXPECT_EQ(b.Engine_Init(2), 0);
    releaser.join();
    EXPECT_EQ(b.Engine_UnInit(), 0);

    // Held by a connection that stays: refused after the wait.
    ASSERT_EQ(a.Engine_Init(2), 0);
    // The timing bounds pin the wait to roughly a second: at least 900 ms before the -2, and well
    // under 5 s.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(b.Engine_Init(2), -2);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(WardenDetector, FailedInitLeavesTheSlotFree) {
    // The facade's -3 is passed on and the slot stays free, so OpenCamera on the same wrapper
    // answers -2 (no engine) and b's later Init succeeds.
    fake::SetResult("Veneer_Init", -3);
    EXPECT_EQ(a.Engine_Init(7), -3);
    EXPECT_FALSE(warden::EngineInUse());
    EXPECT_EQ(a.Engine_OpenCamera(1), -2);
    fake::SetResult("Veneer_Init", 0);
    EXPECT_EQ(b.Engine_Init(2), 0);
}

TEST_F(WardenDetector, RacingInitsGetOneEngine) {
    // Both results start at 1, so a thread that never wrote cannot pass. A sum of -2 with one zero
    // allows only (0,-2) or (-2,0); two winners would sum to 0 and two refusals to -4.
    int results[2] = {1, 1};
    std::thread t1([&] { results[0] = a.Engine_Init(2); });
    std::thread t2([&] { results[1] = b.Engine_Init(2); });
    t1.join();
    t2.join();
    EXPECT_EQ(results[0] + results[1], -2);
    EXPECT_TRUE(results[0] == 0 || results[1] == 0);
}

TEST_F(WardenDetector, PausedPreviewStillCountsAsStarted) {
    // Pausing and resuming both reach the facade and keep the preview counted as started:
    // StartDetect still answers 0 instead of -7, and only the first StopCamera calls the facade.
    Bring(a, kStarted);
    EXPECT_EQ(a.Engine_PauseCamera(0, 1), 0);
    EXPECT_EQ(a.Engine_PauseCamera(0, 0), 0);
    EXPECT_EQ(a.Engine_StartDetect(0, 1000), 0);
    EXPECT_EQ(a.Engine_StopCamera(0), 0);
    EXPECT_EQ(a.Engine_StopCamera(0), 0);  // stopped already: nothing to do
    EXPECT_EQ(fake::Calls(), (Calls{"Veneer_PauseCamera(1)", "Veneer_PauseCamera(0)",
                                    "Veneer_StartDetect(0,1000)", "Veneer_StopCamera()"}));
}

TEST_F(WardenDetector, CloseForgetsFormatAndPreview) {
    Bring(a, kStarted);
    // Closing stops the preview itself. The single recorded Veneer_StopCamera is the close's own,
    // and the StopCamera after it finds nothing to stop.
    ASSERT_EQ(a.Engine_CloseCamera(), 0);
    EXPECT_EQ(a.Engine_StopCamera(0), 0) << "closing the camera ended the preview";
    EXPECT_EQ(fake::CallsOf("Veneer_StopCamera").size(), 1u);
    // After the close, StartDetect answers -7. A new OpenCamera does not restore the old format,
    // so StartCamera answers -7 and logs the message checked below.
    EXPECT_EQ(a.Engine_StartDetect(0, 1000), -7);
    ASSERT_EQ(a.Engine_OpenCamera(1), 0);
    EXPECT_EQ(a.Engine_StartCamera(0), -7) << "a new open needs a new format";
    EXPECT_NE(wardentest::LogText().find("camera format not set yet"), std::string::npos);

    // A close the facade refuses keeps the camera open but still forgets the format.
    fake::SetResult("Veneer_CloseCamera", -4);
    ASSERT_EQ(a.Engine_SetCameraFormat(0, 2, 640, 480, 30), 0);
    EXPECT_EQ(a.Engine_CloseCamera(), -4);
    EXPECT_EQ(a.Engine_StartCamera(0), -7);
    EXPECT_EQ(a.Engine_SetCameraFormat(0, 2, 640, 480, 30), 0) << "still open";
}

TEST_F(WardenDetector, WireMediaTypesBecomeCaptureFormats) {
    // Wire media types 0 to 5 become capture formats 0, 1, 2, 6, 9 and 8. Any other value,
    // negative or too large, answers -4 with no facade call.
    const struct {
        int mediaType;
        int format;  // -1: refused
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 6}, {4, 9}, {5, 8}, {6, -1}, {-1, -1}, {100, -1}};
    Bring(a, kOpened);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mediaType);
        fake::ClearCalls();
        const int r = a.Engine_SetCameraFormat(0, c.mediaType, 640, 480, 30);
        if (c.format < 0) {
            EXPECT_EQ(r, -4);
            EXPECT_TRUE(fake::Calls().empty());
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(fake::Calls(),
                      Calls{"Veneer_SetCameraFormat(" + std::to_string(c.format) + ",640,480,0)"});
        }
    }
}

// Each case gives faceType, imgType and imgFormat, and the call the facade must see. Image format
// 0 is sent as 1, format 1 as 3, and both 2 and 3 as 2. FaceType 0 is sent as 1 and faceType 1 as
// 0. A faceType or imgType of 2 and image formats 4 or -1 answer -4 without a call.
TEST_F(WardenDetector, ImageRequestsMapFaceTypeAndFormat) {
    struct Case {
        int faceType, imgType, imgFormat;
        int code;
        std::string call;  // Veneer_GetDetectedImage arguments without the buffer size
    };
    const Case cases[] = {
        {0, 0, 0, 0, "1,0,1,1"},  // crop, JPEG
        {1, 1, 1, 0, "1,1,0,3"},  // whole frame of the second camera, PNG
        {0, 0, 2, 0, "1,0,1,2"},  // the wire's bmp
        {0, 0, 3, 0, "1,0,1,2"},  // bmp as earlier clients ask
        {0, 0, 4, -4, ""},       {0, 0, -1, -4, ""}, {2, 0, 0, -4, ""}, {0, 2, 0, -4, ""},
    };
    Bring(a, kFormatted);
    for (const Case& c : cases) {
        // The trace packs the three small values into one number, e.g. 1,1,1 becomes 111.
        SCOPED_TRACE(c.faceType * 100 + c.imgType * 10 + c.imgFormat);
        fake::ClearCalls();
        std::string out;
        EXPECT_EQ(a.Engine_GetBestFace(c.faceType, c.imgType, c.imgFormat, out), c.code);
        // The JSON text carries the same code as the return value, refusals included.
        EXPECT_EQ(Parse(out)["result"].asInt(), c.code);
        if (c.call.empty())
            EXPECT_TRUE(fake::Calls().empty());
        else
            EXPECT_EQ(fake::Calls(), Calls{"Veneer_GetDetectedImage(" + c.call + "," +
                                           std::to_string(640 * 480 * 3) + ")"});
    }
    fake::ClearCalls();
    std::string out;
    // Snapshot(1,2) reaches CaptureImage as (1,1,2,...): the first argument passes through and
    // format 2 stays 2. The same 640*480*3 buffer is used. Format 7 is refused with -4.
    EXPECT_EQ(a.Engine_Snapshot(1, 2, out), 0);
    EXPECT_EQ(fake::Calls(),
              Calls{"Veneer_CaptureImage(1,1,2," + std::to_string(640 * 480 * 3) + ",2000)"});
    EXPECT_EQ(a.Engine_Snapshot(0, 7, out), -4);
}

TEST_F(WardenDetector, ImageBufferGrowsOnceToWhatTheEngineNeeds) {
    Bring(a, kOpened);
    // A 4x4 format gives a first buffer of 4*4*3 = 48 bytes.
    ASSERT_EQ(a.Engine_SetCameraFormat(0, 2, 4, 4, 30), 0);  // room for 48 bytes
    fake::ClearCalls();
    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        fake::State().image = std::string(100, 'Q');
    }
    std::string out;
    // The 100-byte image does not fit 48 bytes, so the wrapper calls once more with exactly 100
    // and puts the whole image into the JSON. Snapshot grows its buffer the same way.
    ASSERT_EQ(a.Engine_GetBestFace(1, 0, 2, out), 0);
    EXPECT_EQ(fake::Calls(), (Calls{"Veneer_GetDetectedImage(1,0,0,2,48)",
                                    "Veneer_GetDetectedImage(1,0,0,2,100)"}));
    EXPECT_EQ(Parse(out)["image"].asString(), std::string(100, 'Q'));
    fake::ClearCalls();
    ASSERT_EQ(a.Engine_Snapshot(0, 0, out), 0);
    EXPECT_EQ(fake::Calls(),
              (Calls{"Veneer_CaptureImage(1,0,1,48,2000)", "Veneer_CaptureImage(1,0,1,100,2000)"}));
}

TEST_F(WardenDetector, JsonTexts) {
    Bring(a, kFormatted);
    std::string out;
    ASSERT_EQ(a.Engine_GetBestFace(0, 0, 0, out), 0);
    // The texts are compared byte for byte: three-space indents, members in name order and a
    // closing newline.
    EXPECT_EQ(out, R"({
   "face_rect" : {
      "h" : 40,
      "w" : 30,
      "x" : 10,
      "y" : 20
   },
   "image" : "aW1hZ2U=",
   "result" : 0
}
)");
    fake::SetResult("Veneer_GetDetectedImage", -14);
    // A failed GetBestFace still writes the full shape, with a zero rectangle and an empty image,
    // and the facade's code as result.
    ASSERT_EQ(a.Engine_GetBestFace(0, 0, 0, out), -14);
    EXPECT_EQ(out, R"({
   "face_rect" : {
      "h" : 0,
      "w" : 0,
      "x" : 0,
      "y" : 0
   },
   "image" : "",
   "result" : -14
}
)");
    ASSERT_EQ(a.Engine_Snapshot(0, 1, out), 0);
    EXPECT_EQ(out, "{\n   \"image\" : \"aW1hZ2U=\",\n   \"result\" : 0\n}\n");

    ASSERT_EQ(a.Engine_FaceGetFeature(1, nullptr, "img", 3, out), 0);
    // FaceGetFeature writes the feature and the result. On a facade error (-33) the feature is
    // empty and the code is passed on.
    EXPECT_EQ(out, "{\n   \"feature\" : \"ZmVhdHVyZQ==\",\n   \"result\" : 0\n}\n");
    EXPECT_EQ(fake::CallsOf("Veneer_FaceGetFeature"), Calls{"Veneer_FaceGetFeature(1,null,3,16)"});
    fake::SetResult("Veneer_FaceGetFeature", -33);
    ASSERT_EQ(a.Engine_FaceGetFeature(1, nullptr, "img", 3, out), -33);
    EXPECT_EQ(out, "{\n   \"feature\" : \"\",\n   \"result\" : -33\n}\n");

    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        // With one scripted score of 0.5, each of the three compare operations writes that score
        // with result 0.
        fake::State().scores = {0.5f};
    }
    ASSERT_EQ(a.Engine_FaceComparePic(1, nullptr, "a", 1, "b", 1, out), 0);
    EXPECT_EQ(out, "{\n   \"result\" : 0,\n   \"score\" : 0.5\n}\n");
    ASSERT_EQ(a.Engine_FaceComparePicFeature(1, nullptr, "a", 1, "b", 1, out), 0);
    EXPECT_EQ(out, "{\n   \"result\" : 0,\n   \"score\" : 0.5\n}\n");
    ASSERT_EQ(a.Engine_FaceCompareFeature(1, "a", 1, "b", 1, out), 0);
    EXPECT_EQ(out, "{\n   \"result\" : 0,\n   \"score\" : 0.5\n}\n");
    EXPECT_EQ(fake::CallsOf("Veneer_FaceCompareFeature"),
              Calls{"Veneer_FaceCompareFeature(1,1,1,1,1)"});

    // A wrapper that never initialised still writes camCount 0 next to its -2.
    CDetector none;
    EXPECT_EQ(none.Engine_EnumCameras(out), -2);
    EXPECT_EQ(out, "{\n   \"camCount\" : 0,\n   \"result\" : -2\n}\n");
}

TEST_F(WardenDetector, CameraListText) {
    VigilCameraInfo cams[2] = {};
    std::snprintf(cams[0].vid, sizeof cams[0].vid, "0c45");
    std::snprintf(cams[0].pid, sizeof cams[0].pid, "a308");
    std::snprintf(cams[0].name, sizeof cams[0].name, "3D Camera");
    std::snprintf(cams[1].vid, sizeof cams[1].vid, "046d");
    std::snprintf(cams[1].pid, sizeof cams[1].pid, "0825");
    // The second name fills its field with no terminator. The expected text holds exactly 100 'N',
    // so the wrapper copies no more than the field and reads no further.
    std::memset(cams[1].name, 'N', sizeof cams[1].name);  // a name that fills its field
    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        fake::State().cameras.assign(cams, cams + 2);
    }
    Bring(a, kEngine);
    std::string out;
    ASSERT_EQ(a.Engine_EnumCameras(out), 0);
    // The wrapper asks the facade for at most 10 cameras.
    EXPECT_EQ(fake::Calls(), Calls{"Veneer_EnumCameras(10)"});
    const Json::Value root = Parse(out);
    EXPECT_EQ(root.getMemberNames(), (std::vector<std::string>{"camCount", "camList", "result"}));
    EXPECT_EQ(root["camCount"].asInt(), 2);
    // camList is a string member holding JSON text, one object per camera line, not a nested
    // array. The next lines parse that text on its own.
    EXPECT_EQ(root["camList"].asString(),
              "[\n{ \"vid\":\"0c45\", \"pid\":\"a308\", \"name\":\"3D Camera\"},\n"
              "{ \"vid\":\"046d\", \"pid\":\"0825\", \"name\":\"" +
                  std::string(100, 'N') + "\"}\n]\n");
    // The list itself is JSON a page can read.
    const Json::Value list = Parse(root["camList"].asString());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"].asString(), "3D Camera");

    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        fake::State().cameras.clear();
    }
    ASSERT_EQ(a.Engine_EnumCameras(out), 0);
    // With no cameras, or when the facade fails (-5), camList is left out and only camCount 0 and
    // the code remain.
    EXPECT_EQ(out, "{\n   \"camCount\" : 0,\n   \"result\" : 0\n}\n");
    fake::SetResult("Veneer_EnumCameras", -5);
    ASSERT_EQ(a.Engine_EnumCameras(out), -5);
    EXPECT_EQ(out, "{\n   \"camCount\" : 0,\n   \"result\" : -5\n}\n");
}

TEST_F(WardenDetector, OneAgainstManyPicksTheFirstBestPositiveScore) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        int n, len, lenN;
        int facade;
        int code, index;
        float score;
    };
    // Among equal best scores the first index wins, e.g. 0.2,0.7,0.7 gives index 1 and 0.7. With
    // no positive score, index is -1 and score 0. Count 0, a negative count, more than
    // kMaxCompareFeatures, an empty probe, or 7 bytes for two 4-byte features answer -4 before any
    // facade call.
    const Case cases[] = {
        {"first of equal best", {0.2f, 0.7f, 0.7f}, 3, 4, 12, 0, 0, 1, 0.7f},
        {"none positive", {0.0f, -1.0f, -0.5f}, 3, 4, 12, 0, 0, -1, 0.0f},
        {"facade error", {0.9f}, 1, 4, 4, -34, -34, -1, 0.0f},
        {"negative count", {}, -1, 4, 4, 0, -4, -1, 0.0f},
        {"zero count", {}, 0, 4, 0, 0, -4, -1, 0.0f},
        {"lengths that do not fit the count", {0.5f, 0.5f}, 2, 4, 7, 0, -4, -1, 0.0f},
        {"too many", {}, kMaxCompareFeatures + 1, 1, kMaxCompareFeatures + 1, 0, -4, -1, 0.0f},
        {"probe without bytes", {0.5f}, 1, 0, 0, 0, -4, -1, 0.0f},
    };
    Bring(a, kOpened);
    const std::string features(64, 'f');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(fake::Lock());
            fake::State().scores = c.scores;
        }
        fake::SetResult("Veneer_FaceCompareFeature", c.facade);
        fake::ClearCalls();
        std::string out;
        EXPECT_EQ(a.Engine_FaceCompareFea1vN(1, "abcd", c.len, features.c_str(), c.lenN, c.n, out),
                  c.code);
        const Json::Value root = Parse(out);
        // The three members are written whatever the outcome, so a client can always read index
        // and score.
        EXPECT_EQ(root.getMemberNames(), (std::vector<std::string>{"index", "result", "score"}));
        EXPECT_EQ(root["result"].asInt(), c.code);
        EXPECT_EQ(root["index"].asInt(), c.index);
        EXPECT_EQ(root["score"].asFloat(), c.score);
        // Rejected arguments make no facade call. Every other case makes exactly one call for the
        // whole list.
        EXPECT_EQ(fake::Calls().size(), c.code == -4 ? 0u : 1u);
    }
    {
        std::lock_guard<std::mutex> guard(fake::Lock());
        fake::State().scores = {0.25f, 0.75f, 0.75f};
    }
    fake::SetResult("Veneer_FaceCompareFeature", 0);
    std::string out;
    ASSERT_EQ(a.Engine_FaceCompareFea1vN(1, "abcd", 4, features.c_str(), 12, 3, out), 0);
    EXPECT_EQ(out, "{\n   \"index\" : 1,\n   \"result\" : 0,\n   \"score\" : 0.75\n}\n");
    EXPECT_EQ(fake::Calls(), Calls{"Veneer_FaceCompareFeature(1,4,1,12,3)"});
}

TEST_F(WardenDetector, ActionLists) {
    std::string eleven = "[";
    for (int i = 0; i < 11; ++i)
        eleven += std::string(i ? "," : "") + "{\"act_id\":8,\"act_timeout_seconds\":5}";
    eleven += "]";
    // Cutting eleven at its last ",{" and closing the bracket leaves exactly ten actions, the most
    // that is accepted. Eleven answers -4 without a call.
    std::string ten = eleven.substr(0, eleven.rfind(",{")) + "]";
    struct Case {
        const char* name;
        std::string text;
        int code;
        int count;  // -1: the facade is not called
        std::vector<std::pair<int, int>> items;
    };
    // Text that is not JSON counts as an empty list and sends zero actions with code 0. A
    // non-object element or a text act_id answers -1 without a call. Empty objects, null and
    // nested lists are skipped, and a missing member reads 0.
    const Case cases[] = {
        {"two actions",
         R"([{"act_id":8,"act_timeout_seconds":10},{"act_id":2,"act_timeout_seconds":8}])",
         0,
         2,
         {{8, 10}, {2, 8}}},
        {"empty elements are skipped, missing members read 0",
         R"([{}, null, [], {"act_id":4}])",
         0,
         1,
         {{4, 0}}},
        {"not JSON: no actions", "act_id=8", 0, 0, {}},
        {"a text act_id", R"([{"act_id":"eight"}])", -1, -1, {}},
        {"an object, not a list", R"({"act_id":8})", -1, -1, {}},
        {"a number element", "[8]", -1, -1, {}},
        {"ten actions", ten, 0, 10, {}},
        {"eleven actions", eleven, -4, -1, {}},
    };
    Bring(a, kEngine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ClearCalls();
        EXPECT_EQ(a.Engine_SetActionList(c.text.c_str()), c.code);
        if (c.count < 0) {
            EXPECT_TRUE(fake::Calls().empty());
            continue;
        }
        EXPECT_EQ(fake::Calls(),
                  Calls{"Veneer_SetLiveActionList(" + std::to_string(c.count) + ")"});
        std::lock_guard<std::mutex> guard(fake::Lock());
        // Only the pairs both lists have are compared, so cases with no listed items check just
        // the count.
        for (size_t i = 0; i < c.items.size() && i < fake::State().actions.size(); ++i) {
            EXPECT_EQ(fake::State().actions[i].act_id, c.items[i].first);
            EXPECT_EQ(fake::State().actions[i].act_timeout_seconds, c.items[i].second);
        }
    }
    // A refused action list passes the facade's -4 on and writes the message checked below.
    fake::SetResult("Veneer_SetLiveActionList", -4);
    EXPECT_EQ(a.Engine_SetActionList("[]"), -4);
    EXPECT_NE(wardentest::LogText().find("parse action list fail!"), std::string::npos);
}

TEST_F(WardenDetector, ClientTextIsLoggedCutAndEscaped) {
    Bring(a, kEngine);
    // The text has a newline, an escape sequence and 2000 more bytes. The log must show them as \n
    // and \x1b, cut the line below 600 characters, and end it with the full length in bytes.
    std::string text = "[{\"act_id\":8}]\n\x1b[31m" + std::string(2000, 'x');
    a.Engine_SetActionList(text.c_str());
    const std::string log = wardentest::LogText();
    const size_t at = log.find("action list : [{\"act_id\":8}]\\n\\x1b[31m");
    ASSERT_NE(at, std::string::npos);
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    EXPECT_LT(line.size(), 600u);
    EXPECT_NE(line.find("...(" + std::to_string(text.size()) + " bytes)"), std::string::npos);
}

TEST_F(WardenDetector, VersionText) {
    // The version text is the test build's version followed by the facade's, each in square
    // brackets.
    EXPECT_EQ(CDetector::GetVersion(),
              std::string("[") + WARDEN_TEST_VERSION + "][" + fake::kVersion + "]");
}

}  // namespace
