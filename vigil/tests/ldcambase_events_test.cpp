// Event delivery, frame and event callbacks, the error texts, and device
// events routed to the camera objects that own the lost camera.

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "error_text.h"
#include "vigil_test_env.h"

using vigiltest::WaitFor;

namespace {

// The camera unplugged after this many frames (the only one that is).
const int kUnplugAfter = 8;

// Builds the base fixture with kUnplugAfter, so the virtual cameras of these tests include the one
// that drops out after that many frames; DeviceLostReachesTheOwnerOnly depends on it.
class EventTest : public vigiltest::CameraTest {
protected:
    EventTest() : CameraTest(kUnplugAfter) {}
};

// Keeps one entry per callback call in three vectors indexed alike. The callback can run on a
// camera thread while the test thread calls Count, so both take lock, and a test reading the
// vectors directly must hold it too.
struct Recorder {
    std::mutex lock;
    std::vector<int> codes;
    std::vector<std::string> ext;
    std::vector<int> param1;
    // user must be the Recorder passed with the callback. A null info is recorded as empty text
    // and 0, so the three vectors always grow together.
    static int Callback(void* user, int code, VigilEventInfo* info) {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> l(r->lock);
        r->codes.push_back(code);
        r->ext.push_back(info ? info->extText : "");
        r->param1.push_back(info ? info->param1 : 0);
        return 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(lock);
        return codes.size();
    }
};

}  // namespace

// timeout is written straight into m_detectTimeout, realtimeNotify goes into the configuration,
// delivered says whether exactly one callback is expected, and detectingAfter is the
// m_start_detecting value expected after the call.
struct NotifyCase {
    const char* name;
    int code;
    int timeout;
    int realtimeNotify;
    bool delivered;
    int detectingAfter;
};

// ctest lists each case by its name rather than by the bytes of the record.
void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyEvent : public vigiltest::CameraTest,
                    public ::testing::WithParamInterface<NotifyCase> {};

// A running detection is faked by setting m_detectTimeout and m_start_detecting directly, without
// video. One Base_NotifyEvent call then shows both whether the event reached the caller and
// whether it ended the detection.
TEST_P(NotifyEvent, DeliversAndStopsDetection) {
    const NotifyCase& c = GetParam();
    Reload("RealtimeNotify=" + std::to_string(c.realtimeNotify) + "\n");
    Recorder rec;
    ASSERT_EQ(cam->LDCam_SetEventCallback(&Recorder::Callback, &rec), VIGIL_OK);
    cam->m_detectTimeout = c.timeout;
    cam->m_start_detecting = 1;
    VigilEventInfo info{};
    cam->Base_NotifyEvent(c.code, &info);
    EXPECT_EQ(rec.Count(), c.delivered ? 1u : 0u);
    EXPECT_EQ(cam->m_start_detecting, c.detectingAfter);
}

// Worked reading: LostFinite reaches the caller but leaves the 5000 ms detection running (1),
// while LostNoTimeout ends it (0). HintNoTimeout is not delivered without RealtimeNotify, yet it
// still ends a detection whose timeout is 0.
const NotifyCase kNotifyCases[] = {
    // Verdicts end a detection unless it is continuous, and always reach the caller.
    {"LiveFinite", VIGIL_EVENT_LIVE, 5000, 0, true, 0},
    {"LiveContinuous", VIGIL_EVENT_LIVE, VIGIL_DETECT_CONTINUOUS, 0, true, 1},
    {"LiveNoTimeout", VIGIL_EVENT_LIVE, 0, 0, true, 0},
    {"TimeoutFinite", VIGIL_EVENT_TIMEOUT, 5000, 1, true, 0},
    {"TimeoutContinuous", VIGIL_EVENT_TIMEOUT, VIGIL_DETECT_CONTINUOUS, 1, true, 1},
    // A lost camera always reaches the caller; it ends only a detection without timeout.
    {"LostFinite", VIGIL_EVENT_CAMERA_LOST, 5000, 0, true, 1},
    {"LostNoTimeout", VIGIL_EVENT_CAMERA_LOST, 0, 0, true, 0},
    // Other codes reach the caller only with RealtimeNotify.
    {"HintNotRealtime", VIGIL_EVENT_FACE_LEFT, 5000, 0, false, 1},
    {"HintRealtime", VIGIL_EVENT_FACE_LEFT, 5000, 1, true, 1},
    {"HintNoTimeout", VIGIL_EVENT_FACE_LEFT, 0, 0, false, 0},
    {"HintContinuous", VIGIL_EVENT_FACE_LEFT, VIGIL_DETECT_CONTINUOUS, 1, true, 1},
    {"AlgorithmCodeRealtime", 26121033, 0, 1, true, 0},
};

// The generator turns each case's name into the test name, so each name in the table must be
// unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, NotifyEvent, ::testing::ValuesIn(kNotifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second argument picks the language: 1 and 0 give a text each, 2 gives a fixed text rather
// than null, and a code not in the 28-entry table gives nullptr.
TEST(ErrorText, LanguagesAndUnknownCodes) {
    EXPECT_EQ(vigil::ErrorTextCount(), 28);
    EXPECT_STREQ(vigil::ErrorText(27000006, 1), "timeout");
    EXPECT_STREQ(vigil::ErrorText(26121042, 1), "flasses found");
    EXPECT_STREQ(vigil::ErrorText(27000006, 0), "\xB3\xAC\xCA\xB1");  // GBK
    EXPECT_STREQ(vigil::ErrorText(26121081, 0), "\xBB\xEE\xCC\xE5");
    EXPECT_STREQ(vigil::ErrorText(27000006, 2), "unsupported language for error");
    EXPECT_EQ(vigil::ErrorText(12345, 1), nullptr);
}

// The lambda captures nothing, so it converts to the plain function pointer LDCam_SetEventCallback
// takes. Seen copies the texts, because info is only read inside the call.
TEST_F(EventTest, RaiseFillsTheRecordInTheConfiguredLanguage) {
    Reload("RealtimeNotify=1\nlanguage_index=1\n");
    struct Seen {
        std::string err, ext;
        int p1 = 0, p2 = 0;
    } seen;
    auto cb = [](void* user, int, VigilEventInfo* info) {
        auto* s = static_cast<Seen*>(user);
        s->err = info->errText;
        s->ext = info->extText;
        s->p1 = info->param1;
        s->p2 = info->param2;
        return 0;
    };
    ASSERT_EQ(cam->LDCam_SetEventCallback(cb, &seen), VIGIL_OK);
    // With a null error text, errText comes from the error table for the code in language 1, and
    // extText and param1 come from the arguments.
    cam->Base_RaiseEvent(VIGIL_EVENT_CAMERA_LOST, nullptr, "nir cam lost", 2, 0);
    EXPECT_EQ(seen.err, "hardware error");
    EXPECT_EQ(seen.ext, "nir cam lost");
    EXPECT_EQ(seen.p1, 2);
    // Texts longer than their fields are cut and terminated.
    const std::string longText(600, 'x');
    // Both 600-character texts are cut: errText keeps 254 characters and extText 260, each still
    // terminated.
    cam->Base_RaiseEvent(VIGIL_EVENT_FACE_EDGE, longText.c_str(), longText.c_str(), 1, 7);
    EXPECT_EQ(seen.err.size(), 254u);
    EXPECT_EQ(seen.ext.size(), 260u);
    EXPECT_EQ(seen.p2, 7);
    // The record's total size is checked as well, so changing the size of any field shows up here.
    EXPECT_EQ(sizeof(VigilEventInfo), 524u);
}

// Two threads raising events at once never mix their records.
TEST_F(EventTest, RaiseFromTwoThreadsKeepsRecordsWhole) {
    // RealtimeNotify=1 lets FACE_LEFT and FACE_RIGHT reach the callback at all, and language 1
    // fixes which table text each must carry.
    Reload("RealtimeNotify=1\nlanguage_index=1\n");
    std::atomic<int> mixed{0};
    std::atomic<int> calls{0};
    struct Ctx {
        std::atomic<int>* mixed;
        std::atomic<int>* calls;
    } ctx{&mixed, &calls};
    auto cb = [](void* user, int code, VigilEventInfo* info) {
        auto* c = static_cast<Ctx*>(user);
        ++*c->calls;
        const char* want = vigil::ErrorText(code, 1);
        // Each raise passes its own code as param1, so a record holding one thread's param1 beside
        // the other thread's errText counts as mixed.
        if (info->param1 != code || std::strcmp(info->errText, want) != 0) ++*c->mixed;
        return 0;
    };
    ASSERT_EQ(cam->LDCam_SetEventCallback(cb, &ctx), VIGIL_OK);
    auto raise = [&](int code) {
        for (int i = 0; i < 500; ++i) cam->Base_RaiseEvent(code, nullptr, nullptr, code, 0);
    };
    std::thread a(raise, VIGIL_EVENT_FACE_LEFT);
    std::thread b(raise, VIGIL_EVENT_FACE_RIGHT);
    a.join();
    b.join();
    // 2 threads times 500 raises gives 1000 calls; a smaller count would mean events were dropped.
    EXPECT_EQ(calls, 1000);
    EXPECT_EQ(mixed, 0);
}

// The callback tries to clear the event callback from inside its own call; that must be refused.
TEST_F(EventTest, CallbackSettingItsOwnCallbackIsRefused) {
    struct Ctx {
        CTestCam* cam;
        int result = 1;
    } ctx{cam.get()};
    auto cb = [](void* user, int, VigilEventInfo*) {
        auto* c = static_cast<Ctx*>(user);
        c->result = c->cam->LDCam_SetEventCallback(nullptr, nullptr);
        return 0;
    };
    ASSERT_EQ(cam->LDCam_SetEventCallback(cb, &ctx), VIGIL_OK);
    VigilEventInfo info{};
    cam->Base_NotifyEvent(VIGIL_EVENT_LIVE, &info);
    EXPECT_EQ(ctx.result, VIGIL_ERR_INVALID);
}

// The same rule for frame callbacks: stream 2's callback may not replace itself while it is being
// delivered.
TEST_F(EventTest, FrameCallbackSettingItsOwnCallbackIsRefused) {
    struct Ctx {
        CTestCam* cam;
        int result = 1;
    } ctx{cam.get()};
    auto cb = [](void* user, int stream, VigilFrameInfo*) {
        auto* c = static_cast<Ctx*>(user);
        c->result = c->cam->LDCam_SetFrameCallback(stream, nullptr, nullptr);
        return 0;
    };
    ASSERT_EQ(cam->LDCam_SetFrameCallback(2, cb, &ctx), VIGIL_OK);
    VigilFrameInfo info{};
    cam->Base_DeliverFrame(2, &info);
    EXPECT_EQ(ctx.result, VIGIL_ERR_INVALID);
}

TEST_F(EventTest, FrameCallbackStreams) {
    // The array is indexed by stream number, so element 0 stays unused and only streams 1 and 2
    // are counted.
    int calls[3] = {0, 0, 0};
    auto cb = [](void* user, int stream, VigilFrameInfo*) {
        static_cast<int*>(user)[stream]++;
        return 0;
    };
    EXPECT_EQ(cam->LDCam_SetFrameCallback(1, cb, calls), VIGIL_OK);
    EXPECT_EQ(cam->LDCam_SetFrameCallback(2, cb, calls), VIGIL_OK);
    EXPECT_EQ(cam->LDCam_SetFrameCallback(3, nullptr, nullptr), VIGIL_ERR_INVALID);
    VigilFrameInfo info{};
    cam->Base_DeliverFrame(1, &info);
    cam->Base_DeliverFrame(2, &info);
    EXPECT_EQ(calls[1], 1);  // stream 3 left the earlier callbacks in place
    EXPECT_EQ(calls[2], 1);
}

// Only frames of 320 x 240 in BGR24 with 320 * 240 * 3 = 230400 bytes are counted; stream 1 counts
// as visible and any other stream as near-infrared.
TEST_F(EventTest, FramesReachTheCallerWhileVideoRuns) {
    std::atomic<int> vis{0};
    std::atomic<int> nir{0};
    struct Ctx {
        std::atomic<int>* vis;
        std::atomic<int>* nir;
    } ctx{&vis, &nir};
    auto cb = [](void* user, int stream, VigilFrameInfo* info) {
        auto* c = static_cast<Ctx*>(user);
        if (info->width == 320 && info->height == 240 && info->format == VIGIL_FRAME_BGR24 &&
            info->size == 320 * 240 * 3) {
            ++*(stream == 1 ? c->vis : c->nir);
        }
        return 0;
    };
    cam->LDCam_SetFrameCallback(1, cb, &ctx);
    cam->LDCam_SetFrameCallback(2, cb, &ctx);
    StartBoth();
    EXPECT_TRUE(WaitFor([&] { return vis > 2 && nir > 2; }));
    cam->LDCam_StopVideo();
}

// The lost camera's event goes to the object that has it open, and to no
// other; objects that come and go do not silence it.
TEST_F(EventTest, DeviceLostReachesTheOwnerOnly) {
    Recorder ownerEvents;
    ASSERT_EQ(cam->LDCam_SetEventCallback(&Recorder::Callback, &ownerEvents), VIGIL_OK);
    // abcd:0003 is the device that drops out, which LastLostCamera confirms below; the bystander
    // opens abcd:0001 on an object of its own.
    ASSERT_EQ(cam->LDCam_OpenByID("abcd:0003", ""), VIGIL_OK);

    auto bystander = std::make_unique<CTestCam>();
    ASSERT_EQ(bystander->LDCam_Init(), VIGIL_OK);
    ASSERT_EQ(bystander->LDCam_OpenByID("abcd:0001", ""), VIGIL_OK);
    // An object built later and destroyed again leaves the others registered.
    { CTestCam passing; }

    ASSERT_EQ(cam->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(bystander->LDCam_SetCamFormat(0, APERTURE_FMT_RGB24, 320, 240), VIGIL_OK);
    ASSERT_EQ(bystander->LDCam_StartVideo(0), VIGIL_OK);
    ASSERT_EQ(cam->LDCam_StartVideo(0), VIGIL_OK);

    ASSERT_TRUE(WaitFor([&] { return cam->lostEvents == 1; }));
    EXPECT_NE(cam->LastLostCamera().find("vid_abcd&pid_0003"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return ownerEvents.Count() == 1; }));
    {
        std::lock_guard<std::mutex> l(ownerEvents.lock);
        EXPECT_EQ(ownerEvents.codes[0], VIGIL_EVENT_CAMERA_LOST);
        EXPECT_EQ(ownerEvents.ext[0], "vis cam lost");
        EXPECT_EQ(ownerEvents.param1[0], 1);
    }
    // 16 frames is twice the point where the lost camera stopped, giving a lost event sent to the
    // wrong object time to show.
    EXPECT_TRUE(WaitFor([&] { return bystander->framesSeen > kUnplugAfter * 2; }));
    EXPECT_EQ(bystander->lostEvents, 0);
    // Destroying the bystander after the loss must not raise a second lost event on cam.
    bystander.reset();
    EXPECT_EQ(cam->lostEvents, 1);
}
