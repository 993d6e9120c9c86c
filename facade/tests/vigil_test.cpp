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
    void TearDown() override { std::filesystem::remove_all(vigiltest::SetUpTestFolder()); }
};
::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new RemoveTestFolder);

// Events as the application receives them, waited for on a condition.
class EventSink {
public:
    struct Event {
        int kind, resultClass, code, param1;
    };

    static void Callback(int kind, int resultClass, int code, VigilEventInfo* info, void* user) {
        EventSink* self = static_cast<EventSink*>(user);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_events.push_back({kind, resultClass, code, info ? info->param1 : -1});
        self->m_cond.notify_all();
    }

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
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        ASSERT_EQ(Veneer_Init(kTestCameraType, 0, &ctx_), 0);
        ASSERT_EQ(Veneer_SetEventCallback(ctx_, &EventSink::Callback, &sink_), 0);
        ASSERT_EQ(Veneer_OpenCameraByID(ctx_, kTestVisId, kTestNirId), 0);
        ASSERT_EQ(Veneer_SetCameraFormat(ctx_, APERTURE_FMT_RGB24, 320, 240, 0), 0);
        ASSERT_EQ(Veneer_StartCamera(ctx_, 0), 0);
    }
    void TearDown() override {
        if (!ctx_) return;
        Veneer_StopDetect(ctx_);
        Veneer_StopCamera(ctx_);
        Veneer_CloseCamera(ctx_);
        EXPECT_EQ(Veneer_UnInit(ctx_), 0);
    }

    CTestCam* Camera() { return dynamic_cast<CTestCam*>(reinterpret_cast<CLDCamera*>(ctx_->hLDCam)); }

    EngineContext* ctx_ = nullptr;
    EventSink sink_;
};

bool IsJpeg(const std::vector<char>& buf, int len) {
    return len > 2 && static_cast<unsigned char>(buf[0]) == 0xFF &&
           static_cast<unsigned char>(buf[1]) == 0xD8;
}

bool IsBase64OfJpeg(const std::vector<char>& buf, int len) {
    std::string text(buf.data(), static_cast<size_t>(len));
    int n = 0;
    if (vqBase64Decode(text.c_str(), nullptr, 0, &n) != VQ_CODEC_OK || n < 2) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    if (vqBase64Decode(text.c_str(), bytes.data(), n, &n) != VQ_CODEC_OK) return false;
    return bytes[0] == 0xFF && bytes[1] == 0xD8;
}

TEST_F(VeneerOverVigil, LiveFaceReachesTheApplicationAndGivesTheBestFace) {
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 5000), 0);
    EventSink::Event e{};
    ASSERT_TRUE(sink_.WaitFirst(&e));
    EXPECT_EQ(e.kind, VENEER_KIND_LIVENESS);
    EXPECT_EQ(e.resultClass, VENEER_RESULT_PASSED);
    EXPECT_EQ(e.code, 0);

    std::vector<char> buf(512 * 1024);
    VigilFaceRect rect{};
    int len = 0;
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
    ASSERT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_LIVENESS, 200), 0);
    EventSink::Event e{};
    ASSERT_TRUE(sink_.WaitFirst(&e));
    EXPECT_EQ(e.kind, VENEER_KIND_LIVENESS);
    EXPECT_EQ(e.resultClass, VENEER_RESULT_TIMEOUT);
    EXPECT_EQ(e.code, e.param1);
}

TEST_F(VeneerOverVigil, FaceOnlyDetectionReachesItsOwnFunction) {
    // The test camera has no face-only detection: the SDK answers "not
    // supported" for it, where liveness detection would have started.
    EXPECT_EQ(Veneer_StartDetect(ctx_, VENEER_DETECT_FACE, 5000), VIGIL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Veneer_StartDetect(ctx_, 7, 5000), VENEER_ERR_INVALID);
}

TEST_F(VeneerOverVigil, CaptureTakesIsBase64First) {
    std::vector<char> buf(512 * 1024);
    int len = 0;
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
    DeviceStatusEntry list[] = {{VENEER_DEVICE_USB_ID, "ABCD:0001", 0},
                                {VENEER_DEVICE_USB_ID, "abcd:0002", 0},
                                {VENEER_DEVICE_USB_ID, "dead:beef", 0},
                                {5, "1234:5678", 0}};
    EXPECT_EQ(Veneer_GetDeviceStatus(0, list, 4), 0);
    EXPECT_EQ(list[0].status, VENEER_DEVICE_PRESENT);
    EXPECT_EQ(list[1].status, VENEER_DEVICE_PRESENT);
    EXPECT_EQ(list[2].status, VENEER_DEVICE_ABSENT);
    EXPECT_EQ(list[3].status, VENEER_DEVICE_ABSENT);

    int status = 0;
    EXPECT_EQ(Veneer_GetDeviceStatusEx(ctx_, 0, &status), 0);
    EXPECT_EQ(status, 1);  // both test cameras are plugged in
}

}  // namespace
