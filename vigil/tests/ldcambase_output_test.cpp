// The best face and captured frames of a running camera object, in every
// form, through the camera object's locks and readiness checks.

#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "bedrock/vq_codec.h"
#include "vigil_test_env.h"

using vigiltest::WaitFor;

namespace {

// The frame size the tests set and expect, so one raw three-channel frame is 320 * 240 * 3 =
// 230400 bytes.
const int kW = 320;
const int kH = 240;

class OutputTest : public vigiltest::CameraTest {
protected:
    // Video running and one detection done: the best face is ready.
    void Detect() {
        // More than six frames are awaited before detection starts; the readiness flag and the
        // detection flag are then read together under m_bestLock, so the wait ends only once both
        // are settled.
        StartBoth();
        ASSERT_TRUE(WaitFor([&] { return cam->framesSeen > 6; }));
        ASSERT_EQ(cam->LDCam_StartDetecting(5000), VIGIL_OK);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(cam->m_bestLock);
            return cam->m_bestFaceReady != 0 && cam->m_start_detecting == 0;
        }));
    }
    // The best face into a buffer big enough; its bytes.
    std::vector<uint8_t> Get(int camImgType, int faceType, int imgFormat, VigilFaceRect* rect,
                             int base64 = 0) {
        // Twice a raw frame, 460800 bytes, also holds the base64 text of a raw frame, 4 * 76800 +
        // 1 = 307201 bytes. On failure the vector comes back empty, and the EXPECT message names
        // the face type and format.
        std::vector<uint8_t> buf(kW * kH * 3 * 2);
        int len = 0;
        const int ret =
            cam->LDCam_GetDetectedImage(camImgType, base64, faceType, imgFormat,
                                        reinterpret_cast<char*>(buf.data()),
                                        static_cast<int>(buf.size()), rect, &len);
        EXPECT_EQ(ret, VIGIL_OK) << faceType << "/" << imgFormat;
        buf.resize(ret == VIGIL_OK ? static_cast<size_t>(len) : 0);
        return buf;
    }
};

}  // namespace

TEST_F(OutputTest, BestFace_NoneBeforeDetection) {
    char buf[16];
    int len = 0;
    VigilFaceRect rect{};
    // Before any detection there is no best face, so the call fails with VIGIL_ERR_NO_DATA
    // whatever the buffer.
    EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, 0, buf, 16, &rect, &len), VIGIL_ERR_NO_DATA);
}

struct FormCase {
    int faceType;
    int imgFormat;
    int width;  // of the returned image
    int height;
    int channels;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << "face " << c.faceType << " format " << c.imgFormat;
}

std::string FormName(const ::testing::TestParamInfo<FormCase>& info) {
    // Test names index these arrays directly by faceType and imgFormat, so those values must run
    // from 0 to 3 in this order.
    static const char* kFace[] = {"Frame", "Crop", "Aligned", "AlignedGrey"};
    static const char* kFormat[] = {"Raw", "Jpeg", "Bmp", "Png"};
    return std::string(kFace[info.param.faceType]) + kFormat[info.param.imgFormat];
}

class BestFaceForm : public OutputTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(BestFaceForm, SizeAndContent) {
    const FormCase& c = GetParam();
    Detect();
    VigilFaceRect rect{};
    const std::vector<uint8_t> bytes = Get(0, c.faceType, c.imgFormat, &rect);
    ASSERT_FALSE(bytes.empty());
    // Raw output is checked by size alone, for example a crop as 120 * 90 * 3 = 32400 bytes.
    // Encoded output is decoded with IMREAD_UNCHANGED, so a grey image keeps its one channel.
    if (c.imgFormat == VIGIL_IMG_RAW) {
        EXPECT_EQ(bytes.size(), static_cast<size_t>(c.width * c.height * c.channels));
    } else {
        const cv::Mat img = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(img.empty());
        EXPECT_EQ(img.cols, c.width);
        EXPECT_EQ(img.rows, c.height);
        EXPECT_EQ(img.channels(), c.channels);
    }
    if (c.faceType == VIGIL_FACE_FRAME) {
        // The crop rectangle: the 80 x 60 face enlarged 1.5 times, centred.
        EXPECT_EQ(rect.width, 120);
        EXPECT_EQ(rect.height, 90);
        // 120 - 20: enlarging 80 x 60 to 120 x 90 adds 40 x 30, half on each side, so the crop's
        // corner lies 20 and 15 pixels before the face's corner.
        EXPECT_EQ(rect.x, 120 - 20);
        EXPECT_EQ(rect.y, 90 - 15);
    } else {
        // For the cut and aligned faces the rectangle describes the returned image itself,
        // starting at 0.
        EXPECT_EQ(rect.x, 0);
        EXPECT_EQ(rect.width, c.width);
        EXPECT_EQ(rect.height, c.height);
    }
    // The same image as base64 text.
    VigilFaceRect rect64{};
    const std::vector<uint8_t> text = Get(0, c.faceType, c.imgFormat, &rect64, 1);
    // Decoding the base64 text must give back exactly the bytes of the binary call.
    EXPECT_EQ(vqBase64Decode_stds(std::string(text.begin(), text.end())),
              std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BestFaceForm,
    ::testing::Values(FormCase{VIGIL_FACE_FRAME, VIGIL_IMG_RAW, kW, kH, 3},
                      FormCase{VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, kW, kH, 3},
                      FormCase{VIGIL_FACE_CROP, VIGIL_IMG_RAW, 120, 90, 3},
                      FormCase{VIGIL_FACE_CROP, VIGIL_IMG_BMP, 120, 90, 3},
                      FormCase{VIGIL_FACE_CROP, VIGIL_IMG_PNG, 120, 90, 3},
                      FormCase{VIGIL_FACE_ALIGNED, VIGIL_IMG_RAW, 128, 128, 3},
                      FormCase{VIGIL_FACE_ALIGNED, VIGIL_IMG_PNG, 128, 128, 3},
                      FormCase{VIGIL_FACE_ALIGNED_GREY, VIGIL_IMG_RAW, 128, 128, 1},
                      FormCase{VIGIL_FACE_ALIGNED_GREY, VIGIL_IMG_BMP, 128, 128, 1}),
    FormName);

TEST_F(OutputTest, BestFace_SmallBufferReportsTheSizeNeeded) {
    Detect();
    for (int base64 = 0; base64 <= 1; ++base64) {
        for (int fmt : {VIGIL_IMG_RAW, VIGIL_IMG_JPEG, VIGIL_IMG_PNG}) {
            char small[8];
            int needed = 0;
            VigilFaceRect rect{};
            // An eight-byte buffer is too small for every form; the call reports the size it needs
            // through the last argument.
            ASSERT_EQ(cam->LDCam_GetDetectedImage(0, base64, VIGIL_FACE_FRAME, fmt, small, 8, &rect,
                                                  &needed),
                      VIGIL_ERR_BUFFER_SMALL);
            std::vector<char> buf(static_cast<size_t>(needed));
            int len = 0;
            EXPECT_EQ(cam->LDCam_GetDetectedImage(0, base64, VIGIL_FACE_FRAME, fmt, buf.data(),
                                                  needed, &rect, &len),
                      VIGIL_OK)
                << base64 << "/" << fmt;
            // len may come out below needed, so needed is a sufficient size rather than the exact
            // one.
            EXPECT_LE(len, needed);
        }
    }
}

TEST_F(OutputTest, BestFace_NearInfraredStream) {
    Detect();
    VigilFaceRect rect{};
    // Type 1 gives the near-infrared frame at the same raw size; type 2, face type 4 and format 4
    // all lie outside their ranges.
    const std::vector<uint8_t> raw = Get(1, VIGIL_FACE_FRAME, VIGIL_IMG_RAW, &rect);
    EXPECT_EQ(raw.size(), static_cast<size_t>(kW * kH * 3));
    char buf[8];
    int len = 0;
    EXPECT_EQ(cam->LDCam_GetDetectedImage(2, 0, 0, 0, buf, 8, &rect, &len), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 4, 0, buf, 8, &rect, &len), VIGIL_ERR_INVALID);
    EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, 0, 4, buf, 8, &rect, &len), VIGIL_ERR_INVALID);
}

// The minimum width widens the crop of that call only.
TEST_F(OutputTest, BestFace_MinimumWidthPerCall) {
    Reload("BestFaceRatio=1.5\n");
    Detect();
    // A minimum of 200 widens the 120-pixel crop to 200; 0 gives 120 again, and the configured
    // ratio stays 1.5 throughout.
    ASSERT_EQ(cam->LDCam_SetParam(R"({"BestFaceMinWidth": 200})"), VIGIL_OK);
    VigilFaceRect rect{};
    Get(0, VIGIL_FACE_FRAME, VIGIL_IMG_RAW, &rect);
    EXPECT_EQ(rect.width, 200);
    ASSERT_EQ(cam->LDCam_SetParam(R"({"BestFaceMinWidth": 0})"), VIGIL_OK);
    Get(0, VIGIL_FACE_FRAME, VIGIL_IMG_RAW, &rect);
    EXPECT_EQ(rect.width, 120);
    EXPECT_FLOAT_EQ(cam->m_cfg_fBestImgSizeRatio, 1.5f);
}

TEST_F(OutputTest, BestFace_FixedSizeLargerThanFrameRefused) {
    // A fixed width of 400 is wider than the 320-pixel frame, so every face type from 0 to 3 is
    // refused.
    Reload("BestFaceFixSize=1\nBestFaceWidth=400\nBestFaceHeight=100\n");
    Detect();
    for (int faceType = 0; faceType <= 3; ++faceType) {
        char buf[16];
        int len = 0;
        VigilFaceRect rect{};
        EXPECT_EQ(cam->LDCam_GetDetectedImage(0, 0, faceType, 0, buf, 16, &rect, &len),
                  VIGIL_ERR_INVALID);
    }
}

TEST_F(OutputTest, BestFace_SizeLimitStepsQualityDown) {
    // A limit of 1 cannot be met, so quality steps down from 90 until the log shows 30; an image
    // is still returned.
    Reload("BestFacePicMaxSize=1\nCompressQuality=90\n");
    Detect();
    VigilFaceRect rect{};
    const std::vector<uint8_t> jpg = Get(0, VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, &rect);
    EXPECT_FALSE(jpg.empty());
    EXPECT_NE(vigiltest::ReadVigilLog().find("quality == 30,  file size still over 1"),
              std::string::npos);
}

// Best faces are biometric data: kept only on request, readable by the owner only.
TEST_F(OutputTest, BestFace_SavedOwnerOnlyWhenAsked) {
    // The file lies two folders deep below the test folder, so both folders are created by the
    // save.
    const std::string folder = vigiltest::SetUpTestFolder() + "/faces/today";
    const std::string file = folder + "/best.png";
    Reload("SaveBestFace=1\nBestFaceFilename=" + file + "\n");
    Detect();
    VigilFaceRect rect{};
    const std::vector<uint8_t> png = Get(0, VIGIL_FACE_CROP, VIGIL_IMG_PNG, &rect);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits are compared: 0600 for the file and 0700 for the folder that holds
    // it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const cv::Mat saved = cv::imread(file, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(saved.cols, 120);
}

TEST_F(OutputTest, Capture_EveryFormAndTimeout) {
    StartBoth();
    std::vector<char> buf(kW * kH * 3 * 2);
    int len = 0;
    // Stream 0 raw gives exactly one frame, 230400 bytes; stream 1 is then read in each encoded
    // form.
    EXPECT_EQ(cam->LDCam_CaptureImage(0, 0, VIGIL_IMG_RAW, buf.data(), static_cast<int>(buf.size()),
                                      2000, &len),
              VIGIL_OK);
    EXPECT_EQ(len, kW * kH * 3);
    for (int fmt : {VIGIL_IMG_JPEG, VIGIL_IMG_BMP, VIGIL_IMG_PNG}) {
        ASSERT_EQ(cam->LDCam_CaptureImage(1, 0, fmt, buf.data(), static_cast<int>(buf.size()), 2000,
                                          &len),
                  VIGIL_OK);
        const cv::Mat img = cv::imdecode(std::vector<uint8_t>(buf.begin(), buf.begin() + len),
                                         cv::IMREAD_COLOR);
        EXPECT_EQ(img.cols, kW) << fmt;
    }
    // Base64 into a small buffer: the size needed, terminator included.
    char small[4];
    EXPECT_EQ(cam->LDCam_CaptureImage(0, 1, VIGIL_IMG_RAW, small, 4, 2000, &len),
              VIGIL_ERR_BUFFER_SMALL);
    // 4 * ((230400 + 2) / 3) + 1 = 4 * 76800 + 1 = 307201 bytes: the base64 length plus the
    // terminator.
    EXPECT_EQ(len, 4 * ((kW * kH * 3 + 2) / 3) + 1);
    // Format 9 lies outside the formats, so the call fails with VIGIL_ERR_INVALID before capturing
    // anything.
    EXPECT_EQ(cam->LDCam_CaptureImage(0, 0, 9, buf.data(), 16, 2000, &len), VIGIL_ERR_INVALID);
    // A stream that delivers nothing times out, with no wait at all or a
    // short one. (On a stream that delivers, a frame may still answer a
    // request of no wait while the request gives up its lock.)
    for (int waitMs : {0, 100}) {
        // Stream 5 delivers no frames.
        EXPECT_EQ(cam->LDCam_CaptureImage(5, 0, VIGIL_IMG_RAW, buf.data(),
                                          static_cast<int>(buf.size()), waitMs, &len),
                  VIGIL_ERR_CAPTURE_TIMEOUT)
            << waitMs;
    }
}

TEST_F(OutputTest, Detection_TimeoutEventAndContinuousMode) {
    // With RealtimeNotify=0 only verdicts such as LIVE and TIMEOUT reach the callback.
    Reload("RealtimeNotify=0\n");
    std::atomic<int> live{0};
    std::atomic<int> timeouts{0};
    struct Ctx {
        std::atomic<int>* live;
        std::atomic<int>* timeouts;
    } ctx{&live, &timeouts};
    auto cb = [](void* user, int code, VigilEventInfo*) {
        auto* c = static_cast<Ctx*>(user);
        if (code == VIGIL_EVENT_LIVE) ++*c->live;
        if (code == VIGIL_EVENT_TIMEOUT) ++*c->timeouts;
        return 0;
    };
    cam->LDCam_SetEventCallback(cb, &ctx);
    StartBoth();
    // With no face ever found, the 100 ms detection ends with exactly one timeout event and clears
    // m_start_detecting.
    cam->verdictCode = 0;  // no face is ever found
    ASSERT_EQ(cam->LDCam_StartDetecting(100), VIGIL_OK);
    EXPECT_TRUE(WaitFor([&] { return timeouts == 1 && cam->m_start_detecting == 0; }));
    cam->verdictCode = VIGIL_EVENT_LIVE;
    ASSERT_EQ(cam->LDCam_StartDetecting(VIGIL_DETECT_CONTINUOUS), VIGIL_OK);
    EXPECT_TRUE(WaitFor([&] { return live >= 3; }));
    EXPECT_EQ(cam->m_start_detecting, 1);  // continuous detection goes on
    // A new detection is refused while the continuous one runs; StopDetecting then ends it.
    EXPECT_EQ(cam->LDCam_StartDetecting(1000), VIGIL_ERR_INVALID);
    cam->LDCam_StopDetecting();
}

// The verdict's callback may fetch the best face at once.
TEST_F(OutputTest, BestFace_ReadFromTheEventCallback) {
    struct Ctx {
        CTestCam* cam;
        std::atomic<int> result{1};
        std::atomic<int> length{0};
    } ctx{cam.get()};
    auto cb = [](void* user, int code, VigilEventInfo*) {
        auto* c = static_cast<Ctx*>(user);
        // Only the first LIVE event fetches; result starts at 1 and is changed by that fetch. The
        // fields are atomic because the callback runs on a camera thread while the test thread
        // reads them.
        if (code != VIGIL_EVENT_LIVE || c->result != 1) return 0;
        std::vector<char> buf(kW * kH * 3);
        int len = 0;
        VigilFaceRect rect{};
        c->result = c->cam->LDCam_GetDetectedImage(0, 0, VIGIL_FACE_FRAME, VIGIL_IMG_RAW, buf.data(),
                                                   static_cast<int>(buf.size()), &rect, &len);
        c->length = len;
        return 0;
    };
    ASSERT_EQ(cam->LDCam_SetEventCallback(cb, &ctx), VIGIL_OK);
    Detect();
    EXPECT_TRUE(WaitFor([&] { return ctx.result != 1; }));
    EXPECT_EQ(ctx.result, VIGIL_OK);
    // A full raw frame of 230400 bytes shows that the best face is already ready when the verdict
    // is delivered.
    EXPECT_EQ(ctx.length, kW * kH * 3);
}
