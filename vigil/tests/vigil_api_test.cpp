// The Vigil_ functions: the factory, the handle check, the forwarding of
// arguments and results, the version text.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <ostream>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "camera_factory.h"
#include "ldcamera.h"
#include "test_camera.h"
#include "vigil/vigil.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

// A camera object that records what reaches it and answers `result` from
// every operation it supplies; the others keep the interface's answers.
constexpr int kRecordingType = 101;
// What the next RecordingCam::LDCam_Init answers; SetUp resets it to VIGIL_OK before each test.
std::atomic<int> g_initResult{0};
// Count of live RecordingCam objects, raised by the constructor and lowered by the destructor;
// tests expect 0 once every handle is gone, so each object the factory made must have been
// deleted.
std::atomic<int> g_recordingAlive{0};

// Arguments of one call, all widened to long long so that integers and pointers can be compared in
// one vector.
struct Recorded {
    std::vector<long long> args;
};

// Only the operations overridden here record or answer `result`; calls to the rest reach
// CLDCamera's own bodies, which UnsupportedOperationsAnswerNotSupported expects to answer
// VIGIL_ERR_NOT_SUPPORTED.
class RecordingCam : public CLDCamera {
public:
    RecordingCam() { ++g_recordingAlive; }
    ~RecordingCam() override { --g_recordingAlive; }
    int result = VIGIL_OK;
    Recorded formatCall;
    Recorded featureCall;

    // Reads the global, not `result`, because Init runs inside Vigil_Init before a test can reach
    // the object to set a field.
    int LDCam_Init() override { return g_initResult; }
    int LDCam_UnInit() override { return result; }
    int LDCam_Open(int) override { return result; }
    int LDCam_OpenByIndex(int, int) override { return result; }
    int LDCam_OpenByID(const char*, const char*) override { return result; }
    int LDCam_OpenByIDEx(const char*, const char*) override { return result; }
    int LDCam_OpenByName(const char*, const char*) override { return result; }
    int LDCam_Close() override { return result; }
    int LDCam_GetParam(char*) override { return result; }
    int LDCam_SetParam(const char*) override { return result; }
    int LDCam_SetEventCallback(VigilEventCallback, void*) override { return result; }
    int LDCam_SetFrameCallback(int, VigilFrameCallback, void*) override { return result; }
    // Keeps the camera's own argument order; Vigil_SetCamFormat takes camType last, so the test
    // can see how the arguments are reordered.
    int LDCam_SetCamFormat(int camType, int format, int width, int height) override {
        formatCall.args = {camType, format, width, height};
        return result;
    }
    int LDCam_SetVideoWindow(VigilWindow, int, int, int, int) override { return result; }
    int LDCam_StartVideo(int) override { return result; }
    int LDCam_StopVideo() override { return result; }
    int LDCam_StartDetecting(int) override { return result; }
    int LDCam_StopDetecting() override { return result; }
    int LDCam_GetDetectedImage(int, int, int, int, char*, int, VigilFaceRect*, int*) override {
        return result;
    }
    int LDCam_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image, int imageLen,
                             int mode2, char* feature, int featureSize, int* featureLen) override {
        // Pointers are stored as numbers so the test can check that the export passes on the very
        // buffers it was given; Vigil_FaceGetFeature has a single mode, which the test expects in
        // both mode slots.
        featureCall.args = {mode,
                            reinterpret_cast<long long>(rect),
                            reinterpret_cast<long long>(image),
                            imageLen,
                            mode2,
                            reinterpret_cast<long long>(feature),
                            featureSize,
                            reinterpret_cast<long long>(featureLen)};
        return result;
    }
};

// Registered under kRecordingType; objects made here are deleted by the SDK on a failed init or on
// release, as the alive count checks.
CLDCamera* MakeRecordingCam() { return new RecordingCam(); }

class VigilApi : public ::testing::Test {
protected:
    // Once per suite: the shared folder and config must exist before any Vigil_Init reads them,
    // and the maker must be registered before the factory is asked for kRecordingType.
    static void SetUpTestSuite() {
        vigiltest::SetUpTestFolder();
        vigil::RegisterCameraMaker(kRecordingType, &MakeRecordingCam);
    }
    void SetUp() override {
        // Some tests point VIGIL_CONFIG_FILE elsewhere or hide it, so each test starts again from
        // the shared config.
        vigiltest::HideVigilConfig(false);
        g_initResult = VIGIL_OK;
    }
    void TearDown() override {
        // A handle the test still holds is released here, and the release must succeed.
        if (h) {
            EXPECT_EQ(Vigil_UnInit(h), VIGIL_OK);
        }
        // No RecordingCam may outlive its handle.
        EXPECT_EQ(g_recordingAlive, 0);
    }
    // Treats the handle as the camera object's address, which is how the recording tests read what
    // reached the camera.
    RecordingCam* Recording() { return reinterpret_cast<RecordingCam*>(h); }
    hLDCam h = nullptr;
};

}  // namespace

struct FactoryCase {
    int type;
    int result;
};

// Lets gtest name a failing case by its type instead of dumping raw bytes.
void PrintTo(const FactoryCase& c, std::ostream* os) { *os << "type " << c.type; }

class VigilFactory : public VigilApi, public ::testing::WithParamInterface<FactoryCase> {};

TEST_P(VigilFactory, BuildsOrRefusesByType) {
    // A non-null marker value: a failing Vigil_Init must not write to out at all, not even a null.
    hLDCam out = reinterpret_cast<hLDCam>(0x1);  // must stay untouched on failure
    const int ret = Vigil_Init(GetParam().type, &out);
    EXPECT_EQ(ret, GetParam().result);
    if (ret == VIGIL_OK) {
        h = out;
        EXPECT_NE(h, nullptr);
    } else {
        EXPECT_EQ(out, reinterpret_cast<hLDCam>(0x1));
        // Aperture stays initialised after a failed Vigil_Init; balance it.
        EXPECT_EQ(Vigil_UnInit(nullptr), VIGIL_ERR_INVALID);
    }
}

// 0 is the action camera, 1 and 4 the dual cameras, 2 the 3D camera; 3 and
// others are unknown.
INSTANTIATE_TEST_SUITE_P(Types, VigilFactory,
                         ::testing::Values(FactoryCase{0, VIGIL_OK},
                                           FactoryCase{1, VIGIL_OK},
                                           FactoryCase{2, VIGIL_OK},
                                           FactoryCase{3, VIGIL_ERR_INVALID},
                                           FactoryCase{4, VIGIL_OK},
                                           FactoryCase{5, VIGIL_ERR_INVALID},
                                           FactoryCase{-1, VIGIL_ERR_INVALID},
                                           FactoryCase{kTestCameraType, VIGIL_OK}),
                         [](const auto& info) {
                             // gtest parameter names allow only letters, digits and '_', so -1
                             // becomes "Negative" while 4 becomes "Type4".
                             const int t = info.param.type;
                             return t < 0 ? std::string("Negative") : "Type" + std::to_string(t);
                         });

TEST_F(VigilApi, UnknownTypeIsLogged) {
    hLDCam out = nullptr;
    ASSERT_EQ(Vigil_Init(3, &out), VIGIL_ERR_INVALID);
    // The refused type number is written into the log line.
    EXPECT_NE(vigiltest::ReadVigilLog().find("unsupported ld cam type: 3"), std::string::npos);
    EXPECT_EQ(out, nullptr);
    // Balances the capture library initialisation that the failed Vigil_Init leaves in place, as
    // in BuildsOrRefusesByType.
    Vigil_UnInit(nullptr);
}

TEST_F(VigilApi, FailedCameraInitDestroysTheObject) {
    // The camera's own error reaches the caller as VIGIL_ERR_INIT, and the object is deleted
    // before Vigil_Init returns.
    g_initResult = VIGIL_ERR_CONFIG_FILE;
    hLDCam out = nullptr;
    EXPECT_EQ(Vigil_Init(kRecordingType, &out), VIGIL_ERR_INIT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_recordingAlive, 0);
    Vigil_UnInit(nullptr);
}

TEST_F(VigilApi, NullOutRefused) {
    // Refused before any camera object is made, so the alive count never rises.
    EXPECT_EQ(Vigil_Init(kRecordingType, nullptr), VIGIL_ERR_INVALID);
    EXPECT_EQ(g_recordingAlive, 0);
}

TEST_F(VigilApi, NullHandleRefusedByEveryExport) {
    char buf[16];
    int n = 0;
    float f = 0;
    VigilFaceRect r{};
    VigilCameraInfo info{};
    // Every export that takes a handle, each given otherwise usable arguments, so that only the
    // null handle can cause the refusal.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"EnumCameras", [&] { return Vigil_EnumCameras(nullptr, &info, &n); }},
        {"Open", [&] { return Vigil_Open(nullptr, 0); }},
        {"OpenByIndex", [&] { return Vigil_OpenByIndex(nullptr, 0, -1); }},
        {"OpenByID", [&] { return Vigil_OpenByID(nullptr, "a", "b"); }},
        {"OpenByIDEx", [&] { return Vigil_OpenByIDEx(nullptr, "a", "b"); }},
        {"OpenByName", [&] { return Vigil_OpenByName(nullptr, "a", "b"); }},
        {"Close", [&] { return Vigil_Close(nullptr); }},
        {"GetParam", [&] { return Vigil_GetParam(nullptr, buf); }},
        {"SetParam", [&] { return Vigil_SetParam(nullptr, "{}"); }},
        {"SetEventCallback", [&] { return Vigil_SetEventCallback(nullptr, nullptr, nullptr); }},
        {"SetFrameCallback", [&] { return Vigil_SetFrameCallback(nullptr, 1, nullptr, nullptr); }},
        {"SetLiveActionList", [&] { return Vigil_SetLiveActionList(nullptr, 0, nullptr); }},
        {"SetCamFormat", [&] { return Vigil_SetCamFormat(nullptr, 2, 640, 480, 0); }},
        {"SetVideoWindow", [&] { return Vigil_SetVideoWindow(nullptr, 0, 0, 0, 1, 1); }},
        {"StartVideo", [&] { return Vigil_StartVideo(nullptr, 0); }},
        {"PauseVideo", [&] { return Vigil_PauseVideo(nullptr, 1); }},
        {"StopVideo", [&] { return Vigil_StopVideo(nullptr); }},
        {"StartDetecting", [&] { return Vigil_StartDetecting(nullptr, 1000); }},
        {"StartDetectingFace", [&] { return Vigil_StartDetectingFace(nullptr, 1000); }},
        {"StopDetecting", [&] { return Vigil_StopDetecting(nullptr); }},
        {"CaptureImage", [&] { return Vigil_CaptureImage(nullptr, 0, 0, 0, buf, 16, 0, &n); }},
        {"GetDetectedImage",
         [&] { return Vigil_GetDetectedImage(nullptr, 0, 0, 0, 0, buf, 16, &r, &n); }},
        {"GetAntiHackData", [&] { return Vigil_GetAntiHackData(nullptr, 0, buf, 16, &n); }},
        {"GetAntiHackInfo", [&] { return Vigil_GetAntiHackInfo(nullptr, 0, buf, 16, &n); }},
        {"GetFeatureLength", [&] { return Vigil_GetFeatureLength(nullptr, &n); }},
        {"FaceGetFeature",
         [&] { return Vigil_FaceGetFeature(nullptr, 1, &r, buf, 1, buf, 16, &n); }},
        {"FaceComparePic", [&] { return Vigil_FaceComparePic(nullptr, 1, &r, buf, 1, buf, 1, &f); }},
        {"FaceComparePicFeature",
         [&] { return Vigil_FaceComparePicFeature(nullptr, 1, &r, buf, 1, buf, 1, 1, &f); }},
        {"FaceCompareFeature",
         [&] { return Vigil_FaceCompareFeature(nullptr, 1, buf, 1, 1, buf, 1, 1, &f); }},
        {"GetCameraStatus", [&] { return Vigil_GetCameraStatus(nullptr, &n); }},
    };
    // The log is open while a handle lives, so the refusals are written.
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // Every call must give the same code; c.first names the export in a failure message.
    for (const auto& c : calls) EXPECT_EQ(c.second(), VIGIL_ERR_INVALID) << c.first;
    // All refusals share one log text, so the check only needs to find it once.
    EXPECT_NE(vigiltest::ReadVigilLog().find("hLDCam is NULL"), std::string::npos);
}

TEST_F(VigilApi, UnInitWithoutHandleStillUninitialises) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // The null handle is refused, yet the process-wide state is torn down anyway; h stays set and
    // TearDown still releases it normally.
    EXPECT_EQ(Vigil_UnInit(nullptr), VIGIL_ERR_INVALID);
    // The log closed with it: later lines are dropped.
    EXPECT_EQ(VigilLogWrite(VQLOG_ERROR, "t", 1, "dropped\n"), VQLOG_ERR_HANDLE);
}

TEST_F(VigilApi, ArgumentsReachTheCameraInItsOrder) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // The camera type, passed last as 1, arrives first: (2, 640, 480, 1) reaches the camera as {1,
    // 2, 640, 480}.
    EXPECT_EQ(Vigil_SetCamFormat(h, 2, 640, 480, 1), VIGIL_OK);
    EXPECT_EQ(Recording()->formatCall.args, (std::vector<long long>{1, 2, 640, 480}));

    VigilFaceRect rect{};
    char image[4] = {};
    char feature[8] = {};
    int featureLen = 0;
    // Mode 7 is passed once and must appear in both mode slots, with every pointer passed through
    // unchanged.
    EXPECT_EQ(Vigil_FaceGetFeature(h, 7, &rect, image, 4, feature, 8, &featureLen), VIGIL_OK);
    const std::vector<long long> want = {7,
                                         reinterpret_cast<long long>(&rect),
                                         reinterpret_cast<long long>(image),
                                         4,
                                         7,
                                         reinterpret_cast<long long>(feature),
                                         8,
                                         reinterpret_cast<long long>(&featureLen)};
    EXPECT_EQ(Recording()->featureCall.args, want);
}

TEST_F(VigilApi, ExportsReturnTheCamerasCode) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // Every overridden operation now fails, and each export must hand that same code back to the
    // caller.
    Recording()->result = VIGIL_ERR_NOT_OPENED;
    char param[8] = {};
    // These five used to answer 0 whatever happened; a caller now learns
    // of the failure.
    EXPECT_EQ(Vigil_Close(h), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_GetParam(h, param), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_SetParam(h, "{}"), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_SetEventCallback(h, nullptr, nullptr), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_StartVideo(h, 0), VIGIL_ERR_NOT_OPENED);
    EXPECT_EQ(Vigil_OpenByID(h, "x", ""), VIGIL_ERR_NOT_OPENED);
    // The failing export also logs the code it got, here VIGIL_ERR_NOT_OPENED's value -7.
    EXPECT_NE(vigiltest::ReadVigilLog().find("Vigil_OpenByID error, ret = -7"), std::string::npos);
    // Restores success so that the release in TearDown is not answered with the error.
    Recording()->result = VIGIL_OK;
}

TEST_F(VigilApi, UnsupportedOperationsAnswerNotSupported) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    int n = 0;
    float f = 0;
    char buf[8];
    // RecordingCam overrides none of these, so each answer comes from the CLDCamera bodies it
    // inherits.
    LiveActionItem item{1, 5};
    EXPECT_EQ(Vigil_PauseVideo(h, 1), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_StartDetectingFace(h, 100), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_CaptureImage(h, 0, 0, 0, buf, 8, 0, &n), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_SetLiveActionList(h, 1, &item), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_GetAntiHackData(h, 0, buf, 8, &n), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_GetAntiHackInfo(h, 0, buf, 8, &n), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_GetFeatureLength(h, &n), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_FaceComparePic(h, 1, nullptr, buf, 1, buf, 1, &f), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_FaceComparePicFeature(h, 1, nullptr, buf, 1, buf, 1, 1, &f),
              VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_FaceCompareFeature(h, 1, buf, 1, 1, buf, 1, 1, &f), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_GetCameraStatus(h, &n), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vigil_EnumCameras(h, nullptr, &n), VIGIL_ERR_NOT_SUPPORTED);
}

TEST_F(VigilApi, InvalidJsonReported) {
    // Uses the test camera type, whose SetParam parses the text; RecordingCam's SetParam just
    // answers `result`.
    ASSERT_EQ(Vigil_Init(kTestCameraType, &h), VIGIL_OK);
    EXPECT_EQ(Vigil_SetParam(h, "{not json"), VIGIL_ERR_INVALID);
    EXPECT_NE(vigiltest::ReadVigilLog().find("json parse error, invalid format"),
              std::string::npos);
    // After a parse error the camera still accepts a valid text.
    EXPECT_EQ(Vigil_SetParam(h, R"({"ImageDPI": 300})"), VIGIL_OK);
}

TEST_F(VigilApi, VersionIsBuildAndDate) {
    const char* v = Vigil_GetVersion();
    ASSERT_NE(v, nullptr);
    // Three dotted numbers, then a build date of "20", two year digits, a month from 01 to 12 and
    // two day digits that are not range-checked.
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+\.\d+\.\d+\.20\d{2}(0[1-9]|1[0-2])\d{2})")))
        << v;
    EXPECT_EQ(v, Vigil_GetVersion());  // one buffer
}

TEST_F(VigilApi, LogWritesEnterAndExitLines) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    Vigil_StopDetecting(h);
    const std::string log = vigiltest::ReadVigilLog();
    // Besides the enter and exit lines, the log must contain a line of 152 '=' characters and the
    // version line.
    EXPECT_NE(log.find(std::string(152, '=')), std::string::npos);
    EXPECT_NE(log.find("Vigil_Init() exit, ret = 0"), std::string::npos);
    EXPECT_NE(log.find("Vigil_StopDetecting() enter"), std::string::npos);
    EXPECT_NE(log.find("Vigil_StopDetecting() exit, ret = 0"), std::string::npos);
    EXPECT_NE(log.find("Vigil version: "), std::string::npos);
}

TEST(VigilLog, MissingConfigUsesDefaults) {
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(true);
    VigilLogSetup();
    const std::string folder = VigilLogFolder();
    // With no config file, either of two default folders is accepted: the fixed system path or the
    // work directory's log folder.
    EXPECT_TRUE(folder == "/var/log/varnoq" || folder == VigilWorkDir() + "/log") << folder;
    VigilLogClose();  // nothing was written there
    vigiltest::HideVigilConfig(false);
    VigilLogSetup();
    // Once the file is unhidden, a new VigilLogSetup finds the test folder again, so each setup
    // rereads the config.
    EXPECT_EQ(VigilLogFolder(), vigiltest::SetUpTestFolder());
    VigilLogClose();
}

// The log's level mask and keep-days are whole numbers: one with more after
// it keeps its default, which the log's first lines name with the file it
// came from.
TEST(VigilLog, LevelAndKeepDaysAreReadWhole) {
    // A folder of its own, so this test's day file holds only its own lines.
    const std::string folder = vigiltest::SetUpTestFolder() + "/whole";
    const std::string path = vigiltest::SetUpTestFolder() + "/whole.ini";
    // Both values start with digits but have more text after them; each must be refused whole
    // instead of being read as 1 or 30.
    vigiltest::WriteTextFile(path, "[default]\nLogLevel=1 ;errors only\nLogKeepDays=30d\nlogPath=" +
                                       folder + "\n");
    setenv("VIGIL_CONFIG_FILE", path.c_str(), 1);
    VigilLogSetup();
    // This line reaches the log only if LogLevel kept its default, not the mask 1 that the file's
    // note calls errors only.
    VLOG_INFO("progress notes are written\n");
    VigilLogClose();
    // Points VIGIL_CONFIG_FILE back at the shared config before the checks run, so a failed check
    // cannot leave it changed.
    vigiltest::HideVigilConfig(false);
    const std::string log = vigiltest::ReadVigilLog(folder);
    for (const std::string& line :
         {path + " [default] LogLevel=1 ;errors only is not a whole number: the default is kept",
          path + " [default] LogKeepDays=30d is not a whole number: the default is kept",
          std::string("progress notes are written")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// A logPath written with '\\' separators names the same folder for the day
// files and for the crash reports.
TEST_F(VigilApi, BackslashLogPathHoldsDayFilesAndCrashReports) {
    const std::string folder = vigiltest::SetUpTestFolder() + "/back/slash";
    std::string written = folder;
    // The path is written with every '/' turned into '\\'; the SDK must read it back as the same
    // '/' folder.
    std::replace(written.begin(), written.end(), '/', '\\');
    const std::string path = vigiltest::SetUpTestFolder() + "/backslash.ini";
    vigiltest::WriteTextFile(path, "[default]\nLogLevel=31\nlogPath=" + written + "\n");
    setenv("VIGIL_CONFIG_FILE", path.c_str(), 1);
    // The first Vigil_Init of a process leaves the capture library's crash
    // handler in place; a later one installs the SDK's own.
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // Releasing and initialising again makes the next call a later Vigil_Init of the process, so
    // the SDK's own crash handler is the one in place.
    ASSERT_EQ(Vigil_UnInit(h), VIGIL_OK);
    h = nullptr;
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    vigiltest::HideVigilConfig(false);
    // The folder is reported with '/' separators, exactly as built above.
    EXPECT_EQ(VigilLogFolder(), folder);
    // The fast style forks without running the program again, so the child keeps the crash handler
    // and the log installed here.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child dies of the signal after the handler has written its report, which is counted
    // below.
    EXPECT_EXIT(raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV), "");
    int reports = 0, days = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // rfind(prefix, 0) tests whether the name starts with the prefix; exactly one crash report
        // and one day file must end up in the same folder.
        reports += name.rfind("crash_vigil_", 0) == 0;
        days += name.rfind("vqldlens_", 0) == 0;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(days, 1);
}

// A released handle is refused by every later call, the release included.
TEST_F(VigilApi, ReleasedHandleIsRefused) {
    ASSERT_EQ(Vigil_Init(kRecordingType, &h), VIGIL_OK);
    // Keeps the released value to call with afterwards; it must be refused like a null handle.
    hLDCam gone = h;
    ASSERT_EQ(Vigil_UnInit(h), VIGIL_OK);
    h = nullptr;
    EXPECT_EQ(Vigil_StopDetecting(gone), VIGIL_ERR_INVALID);
    EXPECT_EQ(Vigil_UnInit(gone), VIGIL_ERR_INVALID);
}

// The shared library offers every Vigil_ function by name.
TEST(VigilLibrary, ExportsEveryFunction) {
    Dl_info self{};
    // Finds the file that holds WaitFor, which is the test binary, so that libVigil.so can be
    // loaded from beside it.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&vigiltest::WaitFor), &self), 0);
    std::string dir = self.dli_fname;
    dir = dir.substr(0, dir.rfind('/'));
    // RTLD_NOW makes unresolved symbols fail at this call; RTLD_LOCAL keeps the library's symbols
    // out of the global namespace.
    void* lib = dlopen((dir + "/libVigil.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {
        "Vigil_Init", "Vigil_UnInit", "Vigil_EnumCameras", "Vigil_Open", "Vigil_OpenByIndex",
        "Vigil_OpenByID", "Vigil_OpenByIDEx", "Vigil_OpenByName", "Vigil_Close", "Vigil_GetParam",
        "Vigil_SetParam", "Vigil_SetEventCallback", "Vigil_SetFrameCallback",
        "Vigil_SetLiveActionList", "Vigil_SetCamFormat", "Vigil_SetVideoWindow",
        "Vigil_StartVideo", "Vigil_PauseVideo", "Vigil_StopVideo", "Vigil_StartDetecting",
        "Vigil_StartDetectingFace", "Vigil_StopDetecting", "Vigil_CaptureImage",
        "Vigil_GetDetectedImage", "Vigil_GetAntiHackData", "Vigil_GetAntiHackInfo",
        "Vigil_GetFeatureLength", "Vigil_FaceGetFeature", "Vigil_FaceComparePic",
        "Vigil_FaceComparePicFeature", "Vigil_FaceCompareFeature", "Vigil_GetCameraStatus",
        "Vigil_GetVersion"};
    // Checks the list itself: a new export must also be added here.
    EXPECT_EQ(sizeof(names) / sizeof(names[0]), 33u);
    for (const char* name : names) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // Internals stay hidden.
    EXPECT_EQ(dlsym(lib, "_ZN5vigil10MakeCameraEiPP9CLDCamera"), nullptr);
    dlclose(lib);
}
