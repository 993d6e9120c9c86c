// The action camera's opening: binding the detect-and-track front and the
// single-image liveness library by handle, "AlgorithmInfo.ini", the action
// list, and open, close and open again over a virtual camera with the front
// unloaded and loaded again in between.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "action/private_profile.h"
#include "actcam_probe.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

using actcamtest::ActCamProbe;

class ActCamOpen : public ::testing::Test {
protected:
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        vigiltest::WriteVigilConfig("FrontAntiHack=0\n");
        VigilLogSetup();
        actcamtest::UseScript("");
    }
    void TearDown() override { VigilLogClose(); }
};

// Each entry of the front is needed: a stand-in lacking any one of them, or
// no library at all, fails the binding with -12 and a line naming it.
TEST_F(ActCamOpen, Binding_EveryEntryRequired) {
    const char* entries[] = {"vqCreateDetector",  "vqReleaseDetector",   "vqGetParam",
                             "vqSetParam",        "vqFaceDetectTrack",   "resetLivenessTarget",
                             "vqGetLivingImageSample", "vqGetVersionInfo"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        ActCamProbe cam;
        EXPECT_EQ(cam.Bind(actcamtest::StubFolderWithout(entry)), VIGIL_ERR_DETECTOR);
        EXPECT_FALSE(cam.TracerLoaded());
        EXPECT_NE(vigiltest::ReadVigilLog().find(std::string("Module load function ") + entry + "  error"),
                  std::string::npos);
    }
    ActCamProbe missing;
    EXPECT_EQ(missing.Bind(vigiltest::SetUpTestFolder() + "/no_such_folder"), VIGIL_ERR_DETECTOR);
    EXPECT_NE(vigiltest::ReadVigilLog().find("Detector Module load error"), std::string::npos);

    ActCamProbe full;
    EXPECT_EQ(full.Bind(actcamtest::StubFolder()), VIGIL_OK);
    EXPECT_TRUE(full.TracerLoaded());
}

// The liveness library is bound only with the front check on; its start
// failing fails the open.
TEST_F(ActCamOpen, Binding_FrontCheckLibrary) {
    vigiltest::WriteVigilConfig("FrontAntiHack=1\n");
    {
        ActCamProbe cam;
        EXPECT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
        EXPECT_NE(vigiltest::ReadVigilLog().find("Anti-Hack sdk version: stub stillward 1.0"),
                  std::string::npos);
    }
    setenv("VQ_STUB_STILLWARD_INIT", "7", 1);
    {
        ActCamProbe cam;
        EXPECT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_ERR_DETECTOR);
        EXPECT_FALSE(cam.TracerLoaded());
    }
    unsetenv("VQ_STUB_STILLWARD_INIT");
    // No liveness library beside the front.
    ActCamProbe cam;
    EXPECT_EQ(cam.Bind(std::string(ACTCAM_STUB_DIR) + "/alone"), VIGIL_ERR_DETECTOR);
    EXPECT_NE(vigiltest::ReadVigilLog().find("anti-hack Module load error"), std::string::npos);
}

// "AlgorithmInfo.ini" decides how the detector is created: "FILE" exactly
// gives model paths under VQModels, anything else none. A value longer than
// its setting holds (99 characters for LoadFrom, 255 for a model) keeps the
// default.
TEST_F(ActCamOpen, AlgorithmInfo_LoadFrom) {
    struct Case {
        const char* name;
        const char* ini;  // null: no file
        std::string created;
    };
    const std::string f = actcamtest::StubFolder();
    const std::string longLoadFrom = "[Models]\nLoadFrom=" + std::string(100, 'x') + "\nDetect=det\n";
    const std::string longModel = "[Models]\nLoadFrom=FILE\nDetect=" + std::string(256, 'm') +
                                  "\nQuality=" + std::string(255, 'q') + "\n";
    const Case cases[] = {
        {"File", "[Models]\nLoadFrom=FILE\nDetect=det\nQuality=quality63.bin\nLiveness=attack119.bin\n",
         "create 0 " + f + "/VQModels/det " + f + "/VQModels/quality63.bin " + f +
             "/VQModels/attack119.bin -1"},
        {"NamesInAnyCase", "[models]\nloadfrom = \"FILE\"\nDETECT=d\n",
         "create 0 " + f + "/VQModels/d " + f + "/VQModels/ " + f + "/VQModels/ -1"},
        {"LowerCaseValue", "[Models]\nLoadFrom=file\nDetect=det\n",
         "create 1 (null) (null) (null) -1"},
        {"NoFile", nullptr, "create 0 " + f + "/VQModels/ " + f + "/VQModels/ " + f + "/VQModels/ -1"},
        {"LoadFromTooLong", longLoadFrom.c_str(),
         "create 0 " + f + "/VQModels/det " + f + "/VQModels/ " + f + "/VQModels/ -1"},
        {"ModelTooLong", longModel.c_str(),
         "create 0 " + f + "/VQModels/ " + f + "/VQModels/" + std::string(255, 'q') + " " + f +
             "/VQModels/ -1"},
    };
    const std::string ini = f + "/AlgorithmInfo.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ini) vigiltest::WriteTextFile(ini, c.ini); else std::remove(ini.c_str());
        actcamtest::UseScript("");
        ActCamProbe cam;
        ASSERT_EQ(cam.Bind(f), VIGIL_OK);
        const std::vector<std::string> calls = actcamtest::StubCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], c.created);
    }
    std::remove(ini.c_str());
    const std::string log = vigiltest::ReadVigilLog();
    EXPECT_NE(log.find("AlgorithmInfo.ini [Models] LoadFrom of 100 bytes is longer than its 99"),
              std::string::npos);
    EXPECT_NE(log.find("AlgorithmInfo.ini [Models] Detect of 256 bytes is longer than its 255"),
              std::string::npos);
    actcamtest::UseScript("create 20010\n");
    ActCamProbe failing;
    EXPECT_EQ(failing.Bind(f), VIGIL_ERR_DETECTOR);
    EXPECT_NE(vigiltest::ReadVigilLog().find("vqCreateDetector error, ret = 20010"), std::string::npos);
}

TEST(PrivateProfile, Rules) {
    const std::string path = vigiltest::SetUpTestFolder() + "/profile.ini";
    vigiltest::WriteTextFile(path,
                             "; comment\n[Other]\nKey=other\n[Models]\n  Key  =  ' spaced '  \n"
                             "Key=second\n#Hidden=1\n[MODELS]\nLater=ignored\n");
    using vigil::action::ReadPrivateProfileString;
    EXPECT_EQ(ReadPrivateProfileString(path, "models", "key", "d"), " spaced ");
    EXPECT_EQ(ReadPrivateProfileString(path, "Other", "KEY", "d"), "other");
    EXPECT_EQ(ReadPrivateProfileString(path, "Models", "Hidden", "d"), "d");
    EXPECT_EQ(ReadPrivateProfileString(path, "Models", "Later", "d"), "d");
    EXPECT_EQ(ReadPrivateProfileString(path + ".missing", "Models", "Key", "d"), "d");
}

// The list: at most ten of the caller's entries, each one of the nine keys
// (the anti-hack stage 256 among them); the anti-hack stage is appended
// when a check is on and shown.
TEST_F(ActCamOpen, ActionList) {
    vigiltest::WriteVigilConfig("ShowAntiHackStatus=1\nRearAntiHack=1\n");
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    std::vector<LiveActionItem> ten(10, LiveActionItem{8, 5});
    ten[0] = LiveActionItem{1, 7};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(10, ten.data()), VIGIL_OK);
    ASSERT_EQ(cam.ActionCount(), 11);
    EXPECT_EQ(cam.Action(10).act_id, 256);
    EXPECT_EQ(cam.Action(10).act_timeout_seconds, 10);

    struct Case {
        const char* name;
        int count;
        std::vector<LiveActionItem> items;
    };
    const Case refused[] = {
        {"Eleven", 11, std::vector<LiveActionItem>(11, LiveActionItem{8, 5})},
        {"Negative", -1, {{8, 5}}},
        {"UnknownKey", 2, {{1, 5}, {3, 5}}},
        {"ZeroKey", 1, {{0, 5}}},
        {"KeyAboveTheNine", 1, {{512, 5}}},
        {"NegativeKey", 1, {{-1, 5}}},
        {"NullList", 2, {}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cam.LDCam_SetLiveActionList(c.count, c.items.empty() ? nullptr : c.items.data()),
                  VIGIL_ERR_INVALID);
        EXPECT_EQ(cam.ActionCount(), 11);  // the previous list stays
        EXPECT_EQ(cam.Action(0).act_timeout_seconds, 7);
    }
    const LiveActionItem withAntiHack[] = {{1, 5}, {256, 6}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(2, withAntiHack), VIGIL_OK);
    ASSERT_EQ(cam.ActionCount(), 3);
    EXPECT_EQ(cam.Action(1).act_id, 256);
    EXPECT_EQ(cam.Action(1).act_timeout_seconds, 6);
    EXPECT_EQ(cam.LDCam_SetLiveActionList(0, nullptr), VIGIL_OK);
    EXPECT_EQ(cam.ActionCount(), 1);  // only the camera's own stage
}

// With no stage at all (no entry of the caller's, no anti-hack stage) a
// detection is refused, also after a longer list: its old entries are not
// run.
TEST_F(ActCamOpen, StartWithEmptyListRefused) {
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    cam.PretendVideo(64, 48);
    const LiveActionItem list[] = {{1, 5}, {8, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(2, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_SetLiveActionList(0, nullptr), VIGIL_OK);
    EXPECT_EQ(cam.ActionCount(), 0);
    actcamtest::UseScript("");
    EXPECT_EQ(cam.LDCam_StartDetecting(0), VIGIL_ERR_INVALID);
    EXPECT_FALSE(cam.Detecting());
    EXPECT_EQ(cam.StageIndex(), -1);
    cam.Feed();
    EXPECT_TRUE(actcamtest::StubCalls().empty());  // the front was not asked
    EXPECT_NE(vigiltest::ReadVigilLog().find("LDCam_StartDetecting: action list empty"),
              std::string::npos);
    cam.EndPretending();
}

// Only a frame of exactly width x height x 3 bytes in the format's size is
// queued for the front, drawn on (the panel's 130 rows) and handed to the
// caller; any other is dropped whole. Each buffer holds exactly the bytes
// the frame claims (the exact one also the panel's rows), so a read past
// the end of a short one is caught.
TEST_F(ActCamOpen, FrameOfAnotherSizeDropped) {
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nPlayAudio=0\nShowActStatus=1\n");
    const int w = 64;
    const int h = 48;
    const int exact = w * h * 3;
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    cam.PretendVideo(w, h);
    const LiveActionItem list[] = {{1, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    struct Delivered {
        int frames = 0;
        int height = 0;
    } delivered;
    cam.LDCam_SetFrameCallback(
        VIGIL_STREAM_VIS,
        [](void* user, int, VigilFrameInfo* info) {
            auto* d = static_cast<Delivered*>(user);
            ++d->frames;
            d->height = info->height;
            return 0;
        },
        &delivered);
    struct Case {
        const char* name;
        int width;
        int height;
        int length;
        bool taken;
    };
    const Case cases[] = {
        {"OneByteShort", w, h, exact - 1, false},
        {"HalfFrame", w, h, exact / 2, false},
        {"OnePixelLong", w, h, exact + 3, false},
        {"OtherShapeSameBytes", h, w, exact, false},
        {"Exact", w, h, exact, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actcamtest::UseScript("");
        const size_t room = c.taken ? static_cast<size_t>(w) * (h + vigil::action::kPanelRows) * 3
                                    : static_cast<size_t>(c.length);
        std::vector<unsigned char> frame(room, 100);
        int width = c.width;
        int height = c.height;
        const int before = delivered.frames;
        cam.FeedCapture(frame.data(), &width, &height, c.length);
        EXPECT_EQ(delivered.frames - before, c.taken ? 1 : 0);
        EXPECT_EQ(cam.DetectQueued(), c.taken ? 1 : 0);
        EXPECT_EQ(actcamtest::CountCalls("track "), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(height, h + vigil::action::kPanelRows);
            EXPECT_EQ(delivered.height, h + vigil::action::kPanelRows);
        } else {
            EXPECT_EQ(height, c.height);  // left as it came
        }
    }
    cam.EndPretending();
}

// The margins reach the front as written, not cut to whole numbers; two
// face records are asked for, so a second face is seen.
TEST_F(ActCamOpen, DetectorParameters) {
    vigiltest::WriteVigilConfig("ROI_LeftMargin=0.05\nROI_TopMargin=0.25\nFaceMinSize=40\nFaceMaxSize=300\n");
    ActCamProbe cam;
    ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
    cam.PretendVideo(64, 48);
    const LiveActionItem list[] = {{1, 5}};
    ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartDetecting(0), VIGIL_OK);
    const std::vector<std::string> calls = actcamtest::StubCalls();
    const std::vector<std::string> expected = {"reset", "set left_margin 0.05", "set right_margin 0",
                                               "set top_margin 0.25", "set bottom_margin 0",
                                               "set min_face 40", "set max_face 300",
                                               "set maxFaceNumPerImg 2", "set perfmonLevel 5",
                                               "set quality_detection_quality_op 63"};
    ASSERT_GE(calls.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 1 + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(cam.LDCam_StartDetecting(0), VIGIL_ERR_INVALID);  // running already
    cam.EndPretending();
}

// A parameter the front refuses, or a face size it does not tell, fails
// the start with a line naming it.
TEST_F(ActCamOpen, DetectorParameterRefused) {
    const struct {
        const char* script;
        const char* logged;
    } cases[] = {
        {"setparam_fail max_face\n", "VQLivenessConfigParam_max_face err, ret = 20005"},
        {"getparam_fail max_face\n", "SetParam: vqGetParam max_face err, ret = 20005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        actcamtest::UseScript(c.script);
        ActCamProbe cam;
        ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
        cam.PretendVideo(64, 48);
        const LiveActionItem list[] = {{1, 5}};
        ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
        EXPECT_EQ(cam.LDCam_StartDetecting(0), VIGIL_ERR_DETECTOR);
        EXPECT_FALSE(cam.Detecting());
        EXPECT_EQ(cam.StageIndex(), -1);
        EXPECT_NE(vigiltest::ReadVigilLog().find(c.logged), std::string::npos);
        cam.EndPretending();
    }
}

// A front that holds a largest face not above the smallest of the settings
// would refuse that smallest face (or, at the real front, replace both when
// they are equal): the largest goes first then, the smallest first
// otherwise. Each size is set once, and a refusal is logged with its own
// text.
TEST_F(ActCamOpen, DetectorFaceSizesAboveTheFrontsLargest) {
    vigiltest::WriteVigilConfig("FrontAntiHack=0\nFaceMinSize=500\nFaceMaxSize=800\n");
    const struct {
        const char* script;
        int result;
        std::vector<std::string> sizeCalls;  // the calls after the margins
        const char* logged;
        const char* notLogged;
    } cases[] = {
        {"face_sizes 30 400\n", VIGIL_OK,
         {"set max_face 800", "set min_face 500", "set maxFaceNumPerImg 2"}, nullptr, "err, ret"},
        {"face_sizes 30 500\n", VIGIL_OK,
         {"set max_face 800", "set min_face 500", "set maxFaceNumPerImg 2"}, nullptr, "err, ret"},
        {"face_sizes 30 501\n", VIGIL_OK,
         {"set min_face 500", "set max_face 800", "set maxFaceNumPerImg 2"}, nullptr, "err, ret"},
        {"face_sizes 30 400\nsetparam_fail max_face\n", VIGIL_ERR_DETECTOR, {"set max_face 800"},
         "VQLivenessConfigParam_max_face err, ret = 20005", "VQLivenessConfigParam_min_face err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        actcamtest::UseScript(c.script);
        const size_t logBefore = vigiltest::ReadVigilLog().size();
        ActCamProbe cam;
        ASSERT_EQ(cam.Bind(actcamtest::StubFolder()), VIGIL_OK);
        cam.PretendVideo(64, 48);
        const LiveActionItem list[] = {{1, 5}};
        ASSERT_EQ(cam.LDCam_SetLiveActionList(1, list), VIGIL_OK);
        EXPECT_EQ(cam.LDCam_StartDetecting(0), c.result);
        std::vector<std::string> calls = actcamtest::StubCalls();
        const auto first = std::find(calls.begin(), calls.end(), "set bottom_margin 0");
        ASSERT_NE(first, calls.end());
        calls.erase(calls.begin(), first + 1);
        calls.resize(std::min(calls.size(), c.sizeCalls.size() + 1));
        std::vector<std::string> expected = c.sizeCalls;
        if (c.result == VIGIL_OK) expected.push_back("set perfmonLevel 5");
        EXPECT_EQ(calls, expected);
        const std::string log = vigiltest::ReadVigilLog().substr(logBefore);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
        if (c.result == VIGIL_OK) {
            EXPECT_EQ(cam.LDCam_StopDetecting(), VIGIL_OK);
        }
        cam.EndPretending();
    }
}

class ActCamCamera : public vigiltest::CameraTest {};

struct FrameProbe {
    std::mutex lock;
    std::condition_variable cond;
    int frames = 0;
    int width = 0;
    int height = 0;
    static int Callback(void* user, int, VigilFrameInfo* info) {
        auto* p = static_cast<FrameProbe*>(user);
        {
            std::lock_guard<std::mutex> l(p->lock);
            ++p->frames;
            p->width = info->width;
            p->height = info->height;
        }
        p->cond.notify_all();
        return 0;
    }
    bool WaitFrames(int n) {
        std::unique_lock<std::mutex> l(lock);
        return cond.wait_for(l, std::chrono::seconds(10), [&] { return frames >= n; });
    }
};

bool LibraryLoaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Open, run, close and open again in one process: the front is unloaded at
// close and loaded anew; the panel grows the frames by 130 rows.
TEST_F(ActCamCamera, OpenCloseOpenAgain) {
    const std::string lib = actcamtest::StubFolder() + "/libTracer.so";
    actcamtest::UseScript("");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        vigiltest::WriteVigilConfig(round == 0 ? "ShowActStatus=1\n" : "ShowActStatus=0\n");
        ActCamProbe cam;
        cam.SetModuleFolder(actcamtest::StubFolder());
        ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
        FrameProbe frames;
        ASSERT_EQ(cam.LDCam_SetFrameCallback(1, &FrameProbe::Callback, &frames), VIGIL_OK);
        EXPECT_EQ(cam.LDCam_SetFrameCallback(2, &FrameProbe::Callback, &frames), VIGIL_ERR_INVALID);
        ASSERT_EQ(cam.LDCam_OpenByName("Vigil Test Vis", nullptr), VIGIL_OK);
        EXPECT_TRUE(LibraryLoaded(lib));
        EXPECT_EQ(cam.LDCam_OpenByName("Vigil Test Vis", nullptr), VIGIL_ERR_INVALID);
        EXPECT_EQ(cam.LDCam_StartVideo(0), VIGIL_ERR_FORMAT_NOT_SET);
        ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
        ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
        ASSERT_TRUE(frames.WaitFrames(3));
        {
            std::lock_guard<std::mutex> l(frames.lock);
            EXPECT_EQ(frames.width, 320);
            EXPECT_EQ(frames.height, round == 0 ? 240 + 130 : 240);
        }
        EXPECT_EQ(cam.LDCam_Close(), VIGIL_OK);
        EXPECT_FALSE(LibraryLoaded(lib));
        EXPECT_EQ(cam.LDCam_UnInit(), VIGIL_OK);
    }
    EXPECT_EQ(actcamtest::CountCalls("create"), 2);
    EXPECT_EQ(actcamtest::CountCalls("release"), 2);
}

// Open by each way of naming the camera; texts that name none are refused.
TEST_F(ActCamCamera, OpenWays) {
    struct Case {
        const char* name;
        int way;  // 1 index, 2 id, 3 name, 4 device path
        const char* text;
        int index;
        int expected;
    };
    const Case cases[] = {
        {"ById", 2, "ABCD:0001", 0, VIGIL_OK},
        {"ByName", 3, "vigil test vis", 0, VIGIL_OK},
        {"ByIndex", 1, nullptr, IndexOf("Vigil Test Nir"), VIGIL_OK},
        {"UnknownId", 2, "abcd:9999", 0, VIGIL_ERR_CAMERA_NOT_FOUND},
        {"PathTooShort", 4, "ab", 0, VIGIL_ERR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActCamProbe cam;
        cam.SetModuleFolder(actcamtest::StubFolder());
        int rc = 0;
        switch (c.way) {
        case 1: rc = cam.LDCam_OpenByIndex(c.index, -1); break;
        case 2: rc = cam.LDCam_OpenByID(c.text, nullptr); break;
        case 3: rc = cam.LDCam_OpenByName(c.text, nullptr); break;
        default: rc = cam.LDCam_OpenByIDEx(c.text, nullptr); break;
        }
        EXPECT_EQ(rc, c.expected);
        cam.LDCam_Close();
    }
}

}  // namespace

namespace {

class ActCamUnplug : public vigiltest::CameraTest {
protected:
    ActCamUnplug() : vigiltest::CameraTest(8) {}
};

// Unplugging the opened camera raises 9310 once, with 1 (the visible
// camera) in the record's lost-camera field; video is left to the caller.
TEST_F(ActCamUnplug, CameraLostEvent) {
    // The capture library reads its cameras once a process: the camera that
    // gets unplugged is there only when this case runs first (as CTest runs
    // each case).
    if (IndexOf("Vigil Test Lost") < 0) GTEST_SKIP() << "run alone: the unplugged camera is not configured";
    actcamtest::UseScript("");
    ActCamProbe cam;
    cam.SetModuleFolder(actcamtest::StubFolder());
    ASSERT_EQ(cam.LDCam_Init(), VIGIL_OK);
    actcamtest::EventRecorder events;
    cam.LDCam_SetEventCallback(&actcamtest::EventRecorder::Callback, &events);
    ASSERT_EQ(cam.LDCam_OpenByName("Vigil Test Lost", nullptr), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(cam.LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(cam.LDCam_Close(), VIGIL_OK);
    std::lock_guard<std::mutex> lock(events.lock);
    EXPECT_EQ(events.codes, std::vector<int>{ACT_EVENT_CAMERA_LOST});
    EXPECT_EQ(events.lostField, std::vector<int>{1});
}

}  // namespace
