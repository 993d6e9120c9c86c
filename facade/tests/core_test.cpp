// The facade's own decisions: event translation, detect types, device
// matching and the version text.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_match.h"
#include "engine_context.h"
#include "event_translate.h"
#include "test_records.h"
#include "veneer/veneer.h"
#include "version_text.h"

namespace {

using veneer::DetectCall;

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

struct EventCase {
    // detectType, code and param1 are the inputs; param1 goes into the VigilEventInfo record.
    // kind, resultClass and value are what TranslateEvent must return.
    int detectType;
    int code;
    int param1;
    int kind;
    int resultClass;
    int value;
};

const EventCase kEventCases[] = {
    // Passed: the action camera's 0 and the liveness module's "alive".
    {VENEER_DETECT_LIVENESS, 0, 7, VENEER_KIND_LIVENESS, VENEER_RESULT_PASSED, 0},
    {VENEER_DETECT_FACE, VIGIL_EVENT_LIVE, 7, VENEER_KIND_FACE, VENEER_RESULT_PASSED, 0},
    {VENEER_DETECT_CONTINUOUS, VIGIL_EVENT_LIVE, 7, VENEER_KIND_LIVENESS, VENEER_RESULT_PASSED, 0},
    // A time-out carries the last detection result, not the event code.
    {VENEER_DETECT_LIVENESS, VIGIL_EVENT_TIMEOUT, 26121035, VENEER_KIND_LIVENESS,
     VENEER_RESULT_TIMEOUT, 26121035},
    {VENEER_DETECT_FACE, VIGIL_EVENT_TIMEOUT, 27000004, VENEER_KIND_FACE, VENEER_RESULT_TIMEOUT,
     27000004},
    // Everything else passes its code on.
    {VENEER_DETECT_CONTINUOUS, VIGIL_EVENT_CAMERA_LOST, 1, VENEER_KIND_LIVENESS,
     VENEER_RESULT_OTHER, VIGIL_EVENT_CAMERA_LOST},
    {VENEER_DETECT_LIVENESS, 26121082, 0, VENEER_KIND_LIVENESS, VENEER_RESULT_OTHER, 26121082},
    {VENEER_DETECT_FACE, VIGIL_EVENT_MANY_FACES, 0, VENEER_KIND_FACE, VENEER_RESULT_OTHER,
     VIGIL_EVENT_MANY_FACES},
    {VENEER_DETECT_LIVENESS, 9302, 0, VENEER_KIND_LIVENESS, VENEER_RESULT_OTHER, 9302},
    {VENEER_DETECT_FACE, -1, 0, VENEER_KIND_FACE, VENEER_RESULT_OTHER, -1},
};

// Each row is traced by its type and code, so a failing row is named in the output.
TEST(VeneerEvent_Translation, CodeAndDetectTypeGiveKindClassAndValue) {
    for (const EventCase& c : kEventCases) {
        VigilEventInfo info{};
        info.param1 = c.param1;
        veneer::EventResult r = veneer::TranslateEvent(c.detectType, c.code, &info);
        SCOPED_TRACE("type " + std::to_string(c.detectType) + " code " + std::to_string(c.code));
        EXPECT_EQ(r.detectKind, c.kind);
        EXPECT_EQ(r.resultClass, c.resultClass);
        EXPECT_EQ(r.code, c.value);
    }
}

// With no record there is no param1 to read, so a time-out reports 0 as its code.
TEST(VeneerEvent_Translation, TimeoutWithoutRecordCarriesZero) {
    veneer::EventResult r = veneer::TranslateEvent(VENEER_DETECT_LIVENESS, VIGIL_EVENT_TIMEOUT,
                                                   nullptr);
    EXPECT_EQ(r.resultClass, VENEER_RESULT_TIMEOUT);
    EXPECT_EQ(r.code, 0);
}

// The handler reads the detect type and callback from the context and returns 0. The application
// receives the translated kind, class and code, the same record pointer, and its own user pointer.
TEST(VeneerEvent_Handler, ApplicationGetsTranslationWithRecordAndUser) {
    EngineContext ctx;
    ReceivedEvent got;
    ctx.SetEventCallback(RecordEvent, &got);
    ctx.detectType = VENEER_DETECT_FACE;
    VigilEventInfo info{};
    EXPECT_EQ(veneer::OnVigilEvent(&ctx, VIGIL_EVENT_LIVE, &info), 0);
    EXPECT_EQ(got, (ReceivedEvent{1, VENEER_KIND_FACE, VENEER_RESULT_PASSED, 0, &info, &got}));
}

// detectType is never set here, so this shows a fresh context's default reporting the liveness
// kind.
TEST(VeneerEvent_Handler, NewContextReportsLivenessKind) {
    EngineContext ctx;
    ReceivedEvent got;
    ctx.SetEventCallback(RecordEvent, &got);
    VigilEventInfo info{};
    veneer::OnVigilEvent(&ctx, VIGIL_EVENT_CAMERA_LOST, &info);
    EXPECT_EQ(got.kind, VENEER_KIND_LIVENESS);
    EXPECT_EQ(got.code, VIGIL_EVENT_CAMERA_LOST);
}

// An event with no registered callback, or with a null context, is dropped; both cases still
// return 0.
TEST(VeneerEvent_Handler, EventsWithoutCallbackOrContextAreDropped) {
    EngineContext ctx;
    VigilEventInfo info{};
    EXPECT_EQ(veneer::OnVigilEvent(&ctx, VIGIL_EVENT_LIVE, &info), 0);
    EXPECT_EQ(veneer::OnVigilEvent(nullptr, VIGIL_EVENT_LIVE, &info), 0);
}

// Each callback checks that it is called with its own user pointer: a pair
// mixed from an old and a new registration would show here.
struct Tagged {
    // The user pointer's tag must match its callback: 1 for CheckA and 2 for CheckB. Both counters
    // are atomic because the event thread increments them while the main thread reads them.
    int tag;
    std::atomic<int> calls{0};
    std::atomic<int> wrongUser{0};
};
// Counts every call and, separately, every call whose user pointer belongs to the other
// registration.
void CheckA(int, int, int, VigilEventInfo*, void* user) {
    Tagged* t = static_cast<Tagged*>(user);
    if (t->tag != 1) ++t->wrongUser;
    ++t->calls;
}
void CheckB(int, int, int, VigilEventInfo*, void* user) {
    Tagged* t = static_cast<Tagged*>(user);
    if (t->tag != 2) ++t->wrongUser;
    ++t->calls;
}

// An event thread raises events without pause while the main thread keeps swapping the callback
// and its user between two pairs. Any event delivered with one pair's callback and the other
// pair's user is counted in wrongUser.
TEST(VeneerEvent_Handler, CallbackReplacedWhileEventsArriveKeepsItsUser) {
    EngineContext ctx;
    Tagged a{1}, b{2};
    ctx.SetEventCallback(CheckA, &a);
    // Atomic because the event thread reads it while the main thread sets it.
    std::atomic<bool> stop{false};
    std::thread events([&] {
        VigilEventInfo info{};
        while (!stop) veneer::OnVigilEvent(&ctx, VIGIL_EVENT_FACE_EDGE, &info);
    });
    // Switch until the event thread has surely run across many switches.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop runs at least 2000 swaps and until 500 events have arrived. The 30-second deadline
    // keeps a stalled event thread from hanging the test; in that case the check below on calls
    // fails.
    for (int i = 0; (i < 2000 || a.calls + b.calls < 500) &&
                    std::chrono::steady_clock::now() < deadline;
         ++i) {
        ctx.SetEventCallback(CheckB, &b);
        ctx.SetEventCallback(CheckA, &a);
    }
    stop = true;
    events.join();
    EXPECT_EQ(a.wrongUser + b.wrongUser, 0);
    EXPECT_GE(a.calls + b.calls, 500);
}

// ---------------------------------------------------------------------------
// Detect types
// ---------------------------------------------------------------------------

struct StartCase {
    // passedTimeout is checked only when a Vigil call is expected; for None the timeout is not
    // looked at.
    int type;
    int timeout;
    DetectCall call;
    int passedTimeout;
};

// Types 3, 5 and -1 are refused. Continuous detection replaces the given timeout with a fixed
// value, and a timeout of 0 gets a different fixed value.
const StartCase kStartCases[] = {
    {VENEER_DETECT_LIVENESS, 15000, DetectCall::Detecting, 15000},
    {VENEER_DETECT_FACE, 3000, DetectCall::DetectingFace, 3000},
    {VENEER_DETECT_CONTINUOUS, 3000, DetectCall::Detecting, VIGIL_DETECT_CONTINUOUS},
    {VENEER_DETECT_CONTINUOUS, 0, DetectCall::Detecting, 268435455},
    {3, 3000, DetectCall::None, 0},
    {5, 3000, DetectCall::None, 0},
    {-1, 3000, DetectCall::None, 0},
};

TEST(VeneerStartDetect_Plan, TypeChoosesCallAndTimeout) {
    for (const StartCase& c : kStartCases) {
        veneer::DetectStart s = veneer::PlanStartDetect(c.type, c.timeout);
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(s.call, c.call);
        if (c.call != DetectCall::None) {
            EXPECT_EQ(s.timeout, c.passedTimeout);
        }
    }
}

// ---------------------------------------------------------------------------
// Device matching
// ---------------------------------------------------------------------------

TEST(VeneerDeviceMatch, CameraIdJoinsVidAndPid) {
    // The id joins vid and pid with a colon: "046d" and "0825" give "046d:0825".
    ApertureCamInfo cam{};
    std::strcpy(cam.vid, "046d");
    std::strcpy(cam.pid, "0825");
    EXPECT_EQ(veneer::CameraIdOf(cam), "046d:0825");
}

// status holds the expected value for each entry in order, as the cases show: 1 for an entry a
// plugged camera marked and 2 for one left absent.
struct MatchCase {
    const char* what;
    std::vector<DeviceStatusEntry> entries;
    std::vector<std::string> plugged;
    std::vector<int> status;
};

TEST(VeneerDeviceMatch, PluggedCamerasMarkTheirEntries) {
    const MatchCase cases[] = {
        {"case of letters is ignored",
         {StatusEntry(0, "046D:0825"), StatusEntry(0, "1234:5678")}, {"046d:0825"}, {1, 2}},
        {"nothing plugged", {StatusEntry(0, "046d:0825")}, {}, {2}},
        {"entries of other kinds are not looked at",
         {StatusEntry(1, "046d:0825"), StatusEntry(0, "046d:0825")}, {"046d:0825"}, {2, 1}},
        {"one camera marks only the first of equal entries",
         {StatusEntry(0, "0c45:a308"), StatusEntry(0, "0c45:a308")}, {"0c45:a308"}, {1, 2}},
        {"a longer or shorter id is another id",
         {StatusEntry(0, "046d:08251"), StatusEntry(0, "046d:082")}, {"046d:0825"}, {2, 2}},
        {"every plugged camera is looked for",
         {StatusEntry(0, "1234:5678"), StatusEntry(0, "0c45:a308"), StatusEntry(0, "ffff:0000")},
         {"0c45:a308", "0000:0000", "1234:5678"}, {1, 1, 2}},
        {"stale status of an absent camera is cleared", {StatusEntry(0, "046d:0825", 1)}, {}, {2}},
    };
    // Same order as a scan: first mark every entry absent, which clears stale values, then mark
    // each plugged id present.
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DeviceStatusEntry> list = c.entries;
        veneer::MarkAllAbsent(list.data(), static_cast<int>(list.size()));
        for (const std::string& id : c.plugged)
            veneer::MarkCameraPresent(list.data(), static_cast<int>(list.size()), id);
        for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].status, c.status[i]) << i;
    }
}

// The match reads at most the size of the id field and ignores letter case. The first lookup
// therefore matches and returns true, while an id one character longer does not match.
TEST(VeneerDeviceMatch, IdFillingItsFieldIsReadNoFurther) {
    // Twenty characters without a terminator, then the status field.
    DeviceStatusEntry list[1] = {};
    std::memcpy(list[0].id, "0123456789abcdefghij", sizeof list[0].id);
    EXPECT_TRUE(veneer::MarkCameraPresent(list, 1, "0123456789ABCDEFGHIJ"));
    EXPECT_EQ(list[0].status, VENEER_DEVICE_PRESENT);
    EXPECT_FALSE(veneer::MarkCameraPresent(list, 1, "0123456789abcdefghij\x01"));
}

// ---------------------------------------------------------------------------
// Version text
// ---------------------------------------------------------------------------

class VeneerVersionFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/veneer_version_XXXXXX";
        // mkdtemp makes a fresh directory for each test, so runs never share files; TearDown
        // removes it with everything inside.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before it is read.
        std::ofstream(path) << text;
        return path;
    }

    std::string dir_;
};

TEST_F(VeneerVersionFile, TextByFileAndKey) {
    struct {
        const char* what;
        const char* content;  // null: no file
        const char* text;
    } cases[] = {
        {"version present", "[default]\nversion=2.3.1.20240501\n", "2.3.1.20240501"},
        {"no file", nullptr, "get version error"},
        {"no key", "[default]\nname=engine\n", "version_error"},
        {"key in another section", "[engine]\nversion=2.3\n", "version_error"},
        {"empty value", "[default]\nversion=\n", "version_error"},
        {"empty file", "", "version_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir_ + "/absent.ini";
        // A null content leaves the path pointing at a file that does not exist.
        if (c.content) path = Write("vq_engine_config.ini", c.content);
        EXPECT_EQ(veneer::ReadVersionText(path), c.text);
        // Removing the file keeps one case's file from leaking into the next; removing a missing
        // file just returns false.
        std::filesystem::remove(path);
    }
}

TEST_F(VeneerVersionFile, EnvironmentNamesTheFile) {
    std::string path = Write("engine.ini", "[default]\nversion=9.9\n");
    // The variable wins over the default path; after unsetting it, the path is the working
    // directory plus the fixed name, whose 21 characters are checked.
    setenv("VENEER_CONFIG_FILE", path.c_str(), 1);
    EXPECT_EQ(veneer::EngineConfigPath(), path);
    unsetenv("VENEER_CONFIG_FILE");
    std::string def = veneer::EngineConfigPath();
    // This assertion stops the test before substr, which would throw on a shorter or empty path.
    ASSERT_GE(def.size(), 21u);
    EXPECT_EQ(def.substr(def.size() - 21), "/vq_engine_config.ini");
}

}  // namespace
