// The exports over Vigil itself, with the SDK's test camera class on virtual
// cameras: the whole road from Veneer_Init to the best face.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bedrock/vq_codec.h"
#include "engine_context.h"
#include "test_camera.h"
#include "veneer/veneer.h"
#include "vigil_test_env.h"

namespace {

// The shared test set-up leaves its folder behind; this process removes it.
class RemoveTestFolder : public ::testing::Environment {
public:
    // Runs once after all tests and takes the folder path from the value SetUpTestFolder returns.
    void TearDown() override { std::filesystem::remove_all(vigiltest::SetUpTestFolder()); }
};
::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new RemoveTestFolder);

// Events as the application receives them, waited for on a condition.
class EventSink {
public:
    // param1 is -1 when the event came with no info.
    struct Event {
        int kind, resultClass, code, param1;
    };

    // A static member, so it matches the C callback type; user is the EventSink given at
    // registration. The lock guards m_events against WaitFirst reading it on the test's thread,
    // and notify_all wakes any waiter.
    static void Callback(int kind, int resultClass, int code, VigilEventInfo* info, void* user) {
        EventSink* self = static_cast<EventSink*>(user);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_events.push_back({kind, resultClass, code, info ? info->param1 : -1});
        self->m_cond.notify_all();
    }

    // Returns false if no event arrives within timeoutMs. Otherwise it copies the earliest event
    // and leaves it in the list, so repeated calls return the same one.
    bool WaitFirst(Event* out, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return !m_events.empty(); }))
            return false;
        *out = m_events.front();
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<Event> m_events;
};

class VeneerOverVigil : public ::testing::Test {
protected:
    // The order is engine, then event callback, then open by the test IDs, then 320x240 RGB24,
    // then start. Each step asserts, so a failure ends SetUp early and TearDown still runs.
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        ASSERT_EQ(Veneer_Init(kTestCameraType, 0, &ctx_), 0);
        ASSERT_EQ(Veneer_SetEventCallback(ctx_, &EventSink::Callback, &sink_), 0);
        ASSERT_EQ(Veneer_OpenCameraByID(ctx_, kTestVisId, kTestNirId), 0);
        ASSERT_EQ(Veneer_SetCameraFormat(ctx_, APERTURE_FMT_RGB24, 320, 240, 0), 0);
        ASSERT_EQ(Veneer_StartCamera(ctx_, 0), 0);
    }
    // Skipped when ctx_ is null, either because Init failed or because a test already released the
    // engine. The stop and close results are ignored, since a test may have done either already;
    // only the release is checked.
    void TearDown() override {
        if (!ctx_) return;
        Veneer_StopDetect(ctx_);
        Veneer_StopCamera(ctx_);
        Veneer_CloseCamera(ctx_);
        EXPECT_EQ(Veneer_UnInit(ctx_), 0);
    }

    // Reads the SDK handle held in the context and downcasts it; the result is null if that object
    // is not a CTestCam.
    CTestCam* Camera() { return dynamic_cast<CTestCam*>(reinterpret_cast<CLDCamera*>(ctx_->hLDCam)); }

    EngineContext* ctx_ = nullptr;
    EventSink sink_;
};

// Checks for the JPEG start marker FF D8 in the first two bytes; len must exceed 2.
bool IsJpeg(const std::vector<char>& buf, int len) {
    return len > 2 && static_cast<unsigned char>(buf[0]) == 0xFF &&
           static_cast<unsigned char>(buf[1]) == 0xD8;
}

// Decodes in two passes: first with no buffer to learn the size n, then into n bytes. A decode
// error or fewer than 2 bytes gives false.
bool IsBase64OfJpeg(const std::vector<char>& buf, int len) {
    std::string text(buf.data(), static_cast<size_t>(len));
    int n = 0;
    if (vqBase64Decode(text.c_str(), nullptr, 0, &n) != VQ_CODEC_OK || n < 2) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    if (vqBase64Decode(text.c_str(), bytes.data(), n, &n) != VQ_CODEC_OK) return false;
    return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

TEST_F(VeneerOverVigil, LiveFaceReachesTheApplicationAndGivesTheBestFace) {
    // Detection runs asynchronously; its verdict arrives through the sink within WaitFirst's
    // default 10 s.
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 5000), 0);
    EventSink::Event e{};
    ASSERT_TRUE(sink_.WaitFirst(&e));
    EXPECT_EQ(e.kind, VENEER_KIND_LIVENESS);
    EXPECT_EQ(e.resultClass, VENEER_RESULT_PASSED);
    EXPECT_EQ(e.code, 0);

    std::vector<char> buf(512 * 1024);
    VigilFaceRect rect{};
    int len = 0;
    // With 0 as the first argument the buffer receives raw JPEG bytes and rect receives the face's
    // box.
    ASSERT_EQ(Veneer_GetDetectedImage(ctx_, 0, 0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, buf.data(),
                                      static_cast<int>(buf.size()), &rect, &len),
              0);
    EXPECT_TRUE(IsJpeg(buf, len));
    EXPECT_GT(rect.width, 0);
    // isBase64 comes first here: the visible face as base64 text.
    ASSERT_EQ(Veneer_GetDetectedImage(ctx_, 1, 0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, buf.data(),
                                      static_cast<int>(buf.size()), &rect, &len),
              0);
    EXPECT_TRUE(IsBase64OfJpeg(buf, len));
}

TEST_F(VeneerOverVigil, TimeoutCarriesTheLastDetectionResult) {
    Camera()->verdictCode = 0;  // the face never passes
    const int faceTooFar = 26121033;
    Camera()->m_lastDetectCode = faceTooFar;  // why it did not, as the last step found
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 200), 0);
    EventSink::Event e{};
    ASSERT_TRUE(sink_.WaitFirst(&e));
    EXPECT_EQ(e.kind, VENEER_KIND_LIVENESS);
    // With a face that never passes and a 200 ms limit, the single event is a timeout. Its code
    // and param1 both carry the last detection code set above.
    EXPECT_EQ(e.resultClass, VENEER_RESULT_TIMEOUT);
    EXPECT_EQ(e.param1, faceTooFar);
    EXPECT_EQ(e.code, faceTooFar);
}

// What an application's event callback does with its own engine.
struct EngineInCallback {
    EngineContext* ctx = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool proceed = false;
    bool left = false;
    int results[3] = {1, 1, 1};  // stop, close, release
    bool releaseInside = true;   // release from the callback, or from the test's thread

    static void OnEvent(int, int, int, VigilEventInfo*, void* user) {
        EngineInCallback* s = static_cast<EngineInCallback*>(user);
        std::unique_lock<std::mutex> lock(s->m);
        // Only the first event runs the sequence; later ones return at once. m is released before
        // the Veneer calls so the test thread, which waits on m, is not blocked by them.
        if (s->entered) return;
        s->entered = true;
        lock.unlock();
        const int stop = Veneer_StopCamera(s->ctx);
        int close = 1, release = 1;
        // When release is left to the test thread, close and release keep 1, meaning not run.
        if (s->releaseInside) {
            close = Veneer_CloseCamera(s->ctx);
            release = Veneer_UnInit(s->ctx);
        }
        lock.lock();
        s->results[0] = stop;
        s->results[1] = close;
        s->results[2] = release;
        s->cv.notify_all();
        if (!s->releaseInside) {
            // Waits up to 10 s for the test thread's proceed. It then calls GetDetectedImage on
            // the same context for 300 ms while that thread closes and releases it; the results
            // are ignored.
            s->cv.wait_for(lock, std::chrono::seconds(10), [s] { return s->proceed; });
            lock.unlock();
            // Still in the callback while the other thread closes and releases.
            std::vector<char> buf(64);
            int len = 0;
            VigilFaceRect rect{};
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {
                Veneer_GetDetectedImage(s->ctx, 0, 0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, buf.data(),
                                        64, &rect, &len);
            }
            lock.lock();
        }
        // left is set only after all work in the callback, so a test can tell whether a release
        // returned before the callback ended.
        s->left = true;
        s->cv.notify_all();
    }
};

// Stop and close from the event callback work; the release is refused there
// and keeps the context, which the application releases afterwards.
TEST_F(VeneerOverVigil, ReleaseFromTheEventCallbackIsRefused) {
    EngineInCallback s;
    s.ctx = ctx_;
    ASSERT_EQ(Veneer_SetEventCallback(ctx_, &EngineInCallback::OnEvent, &s), 0);
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 5000), 0);
    std::unique_lock<std::mutex> lock(s.m);
    // Waits for the callback to finish, since results are written under m.
    ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.left; }));
    EXPECT_EQ(s.results[0], 0);
    EXPECT_EQ(s.results[1], 0);
    // A release from inside the callback returns VIGIL_ERR_INVALID and the context stays usable.
    EXPECT_EQ(s.results[2], VIGIL_ERR_INVALID);
    lock.unlock();
    EXPECT_EQ(Veneer_StartCamera(ctx_, 0), VIGIL_ERR_NOT_OPENED);  // closed, context alive
    EXPECT_EQ(Veneer_UnInit(ctx_), 0);
    // Cleared so TearDown does not release the engine a second time.
    ctx_ = nullptr;
}

// Released on another thread while the callback that stopped the camera
// still runs: the release waits for it.
TEST_F(VeneerOverVigil, ReleaseOnAnotherThreadWaitsForTheEventCallback) {
    EngineInCallback s;
    s.ctx = ctx_;
    s.releaseInside = false;
    ASSERT_EQ(Veneer_SetEventCallback(ctx_, &EngineInCallback::OnEvent, &s), 0);
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 5000), 0);
    {
        std::unique_lock<std::mutex> lock(s.m);
        // results[0] leaves its initial 1 once the callback has stored the stop result. Setting
        // proceed then lets the callback start its 300 ms loop.
        ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(10), [&] { return s.results[0] != 1; }));
        EXPECT_EQ(s.results[0], 0);
        s.proceed = true;
        s.cv.notify_all();
    }
    EXPECT_EQ(Veneer_CloseCamera(ctx_), 0);
    // If the release waits for the callback, left is already true when this returns, which the
    // check below relies on.
    EXPECT_EQ(Veneer_UnInit(ctx_), 0);
    ctx_ = nullptr;
    std::lock_guard<std::mutex> lock(s.m);
    EXPECT_TRUE(s.left) << "released while the event callback still ran";
}

TEST_F(VeneerOverVigil, FaceOnlyDetectionReachesItsOwnFunction) {
    // The test camera has no face-only detection: the SDK answers "not
    // supported" for it, where liveness detection would have started.
    EXPECT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_FACE, 5000), VIGIL_ERR_NOT_SUPPORTED);
    // A mode the facade does not list gets its own VENEER_ERR_INVALID rather than an SDK code.
    EXPECT_EQ(Veneer_StartDetect(ctx_, 7, 5000), VENEER_ERR_INVALID);
}

TEST_F(VeneerOverVigil, CaptureTakesIsBase64First) {
    std::vector<char> buf(512 * 1024);
    int len = 0;
    // A first argument of 1 asks for base64 text and 0 for raw JPEG bytes; 2000 is the wait in
    // milliseconds.
    ASSERT_EQ(Veneer_CaptureImage(ctx_, 1, 0, VIGIL_IMG_JPEG, buf.data(),
                                  static_cast<int>(buf.size()), 2000, &len),
              0);
    EXPECT_TRUE(IsBase64OfJpeg(buf, len));
    ASSERT_EQ(Veneer_CaptureImage(ctx_, 0, 0, VIGIL_IMG_JPEG, buf.data(),
                                  static_cast<int>(buf.size()), 2000, &len),
              0);
    EXPECT_TRUE(IsJpeg(buf, len));
}

TEST_F(VeneerOverVigil, DeviceStatusSeesTheVirtualCameras) {
    // Upper- and lower-case hex IDs are both expected to be found, an unknown ID to be absent, and
    // an entry of kind 5 to be marked absent.
    DeviceStatusEntry list[] = {{VENEER_DEVICE_USB_ID, "ABCD:0001", 0},
                                {VENEER_DEVICE_USB_ID, "abcd:0002", 0},
                                {VENEER_DEVICE_USB_ID, "dead:beef", 0},
                                {5, "1234:5678", 0}};
    // Statuses are written back into the list in place; the other fields are left as given.
    EXPECT_EQ(Veneer_GetDeviceStatus(0, list, 4), 0);
    EXPECT_EQ(list[0].status, VENEER_DEVICE_PRESENT);
    EXPECT_EQ(list[1].status, VENEER_DEVICE_PRESENT);
    EXPECT_EQ(list[2].status, VENEER_DEVICE_ABSENT);
    EXPECT_EQ(list[3].status, VENEER_DEVICE_ABSENT);

    int status = 0;
    // The count comes back through status, with 0 as the second argument.
    EXPECT_EQ(Veneer_GetDeviceStatusEx(ctx_, 0, &status), 0);
    EXPECT_EQ(status, 1);  // both test cameras are plugged in
}

}  // namespace
