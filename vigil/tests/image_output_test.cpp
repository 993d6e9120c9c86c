// The best face and captured frames in every form the caller may ask for,
// and the best-face and debug image files.

#include "image_output.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bedrock/vq_codec.h"
#include "image_util.h"

namespace {

namespace out = vigil::output;
namespace fs = std::filesystem;

// Fills the matrix from a seeded uniform generator, so each run sees the same pixels; the upper
// bound of 256 is exclusive, giving byte values 0 to 255.
cv::Mat noise(int rows, int cols, int type, int seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// ---------------------------------------------------------------------------
// Crop around the face
// ---------------------------------------------------------------------------

struct CropCase {
    // Printed with each failed expectation, since the loop has no SCOPED_TRACE.
    const char* what;
    // The face's left, top, right and bottom in the frame, as the cases' numbers bear out.
    out::FaceBox face;
    // Crop side over face side; it is raised when the crop would fall below minWidth.
    float ratio;
    int minWidth, maxWidth, fix, fixW, fixH;
    // The expected return; the geometry after it is checked only when this is VIGIL_OK.
    int result;
    // The expected crop rectangle in the frame, then the size of the image it becomes.
    int x, y, w, h, outW, outH;
    // Whether the crop is resampled to outW by outH.
    bool scale;
};

// In the first case the face is 100 by 120, and ratio 1.5 gives a crop 150 wide, under the minimum
// of 200, so the ratio becomes 2 and the crop 200 by 240; centred on (250, 160), it starts at
// (150, 40). A crop running past an edge is shifted back inside, not cut: the right-edge face
// centred at 620 would span 590 to 650, so it starts at 580.
TEST(ImageOutput_Crop, PlansTheCropInsideTheFrame) {
    // Frame 640 x 480 throughout.
    const CropCase cases[] = {
        {"ratio raised to reach the minimum width",
         {200, 100, 300, 220},
         1.5f,
         200,
         4096,
         0,
         0,
         0,
         0,
         150,
         40,
         200,
         240,
         200,
         240,
         false},
        {"larger face keeps the configured ratio",
         {100, 100, 400, 300},
         1.5f,
         200,
         4096,
         0,
         0,
         0,
         0,
         25,
         50,
         450,
         300,
         450,
         300,
         false},
        {"raised ratio of a third",
         {100, 100, 130, 160},
         1.0f,
         100,
         4096,
         0,
         0,
         0,
         0,
         65,
         30,
         100,
         200,
         100,
         200,
         false},
        {"face at the left edge",
         {0, 100, 100, 200},
         1.5f,
         0,
         4096,
         0,
         0,
         0,
         0,
         0,
         75,
         150,
         150,
         150,
         150,
         false},
        {"face at the right edge",
         {600, 100, 640, 200},
         1.5f,
         0,
         4096,
         0,
         0,
         0,
         0,
         580,
         75,
         60,
         150,
         60,
         150,
         false},
        {"crop as wide as the frame",
         {300, 200, 400, 300},
         10.0f,
         0,
         4096,
         0,
         0,
         0,
         0,
         0,
         0,
         640,
         480,
         640,
         480,
         false},
        {"scaled down to the maximum width",
         {200, 100, 300, 200},
         1.5f,
         0,
         100,
         0,
         0,
         0,
         0,
         175,
         75,
         150,
         150,
         100,
         100,
         true},
        {"fixed wide size, crop widened then scaled",
         {300, 200, 400, 300},
         1.5f,
         0,
         4096,
         1,
         200,
         100,
         0,
         200,
         175,
         300,
         150,
         200,
         100,
         true},
        {"fixed tall size, small crop taken at that size",
         {300, 200, 340, 240},
         1.5f,
         0,
         4096,
         1,
         200,
         300,
         0,
         220,
         70,
         200,
         300,
         200,
         300,
         false},
        {"fixed size larger than the frame",
         {300, 200, 400, 300},
         1.5f,
         0,
         4096,
         1,
         800,
         100,
         VIGIL_ERR_INVALID,
         0,
         0,
         0,
         0,
         0,
         0,
         false},
        {"empty face",
         {300, 200, 300, 300},
         1.5f,
         0,
         4096,
         0,
         0,
         0,
         VIGIL_ERR_INVALID,
         0,
         0,
         0,
         0,
         0,
         0,
         false},
    };
    // Fields not set here keep OutputConfig's defaults.
    for (const CropCase& c : cases) {
        out::OutputConfig cfg;
        cfg.bestFaceRatio = c.ratio;
        cfg.bestFaceMinWidth = c.minWidth;
        cfg.bestFaceMaxWidth = c.maxWidth;
        cfg.bestFaceFixSize = c.fix;
        cfg.bestFaceWidth = c.fixW;
        cfg.bestFaceHeight = c.fixH;
        out::CropPlan p;
        // With a fixed size the crop takes that aspect: 150 by 150 widens to 300 by 150 for 200 by
        // 100 and is then scaled down, while a 60 by 60 crop under 200 by 300 is simply taken at
        // that size. A width of 800 cannot fit the 640 frame and is refused.
        ASSERT_EQ(out::PlanBestFaceCrop(640, 480, c.face, cfg, &p), c.result) << c.what;
        // After a refusal the plan's fields are not checked.
        if (c.result != VIGIL_OK) continue;
        EXPECT_EQ(p.x, c.x) << c.what;
        EXPECT_EQ(p.y, c.y) << c.what;
        EXPECT_EQ(p.width, c.w) << c.what;
        EXPECT_EQ(p.height, c.h) << c.what;
        EXPECT_EQ(p.outWidth, c.outW) << c.what;
        EXPECT_EQ(p.outHeight, c.outH) << c.what;
        EXPECT_EQ(p.scale, c.scale) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Output forms
// ---------------------------------------------------------------------------

class ImageOutput_Forms : public ::testing::Test {
protected:
    // The face box from (60, 40) to (100, 80) is 40 by 40; ratio 1.5 makes a 60 by 60 crop around
    // (80, 60) starting at (50, 30), which expectedImage and the reported rectangles rely on.
    void SetUp() override {
        frame = noise(120, 160, CV_8UC3, 11);
        aligned = noise(128, 128, CV_8UC3, 12);
        // src points into the mats' pixels, so the mats must outlive every call made with src.
        src.frame = frame.data;
        src.width = frame.cols;
        src.height = frame.rows;
        src.face = {60, 40, 100, 80};
        src.alignedFace = aligned.data;
        cfg.bestFaceRatio = 1.5f;
        cfg.imgDpi = 300;
    }

    // Asks with a buffer of exactly the size the library reports as needed.
    int get(int faceType, int imgFormat, bool base64, std::vector<char>& bytes, VigilFaceRect& r) {
        // A size query with a null buffer and size 0 must answer VIGIL_ERR_BUFFER_SMALL with the
        // size in need; any other answer is handed back as it is.
        int need = 0;
        int ret =
            out::GetDetectedImage(src, faceType, imgFormat, base64, cfg, nullptr, 0, &r, &need);
        if (ret != VIGIL_ERR_BUFFER_SMALL) return ret;
        bytes.assign(static_cast<size_t>(need), '\0');
        int len = 0;
        // The second call gets exactly need bytes; bytes is trimmed to the length written only on
        // success.
        ret = out::GetDetectedImage(src, faceType, imgFormat, base64, cfg, bytes.data(), need, &r,
                                    &len);
        if (ret == VIGIL_OK) bytes.resize(static_cast<size_t>(len));
        return ret;
    }

    cv::Mat frame, aligned;
    out::BestFaceSource src;
    out::OutputConfig cfg;
};

// The image of each face type, as raw pixels.
cv::Mat expectedImage(const cv::Mat& frame, const cv::Mat& aligned, int faceType) {
    // Any type other than the three named ones yields the aligned face in grey, one byte per
    // pixel.
    switch (faceType) {
        case VIGIL_FACE_FRAME:
            return frame;
        case VIGIL_FACE_CROP:
            return frame(cv::Rect(50, 30, 60, 60));  // 40 x 40 face, ratio 1.5
        case VIGIL_FACE_ALIGNED:
            return aligned;
        default: {
            cv::Mat grey;
            cv::cvtColor(aligned, grey, cv::COLOR_BGR2GRAY);
            return grey;
        }
    }
}

// Four face types by four formats, each plain and in Base64, must all decode to the expected
// pixels.
TEST_F(ImageOutput_Forms, EveryFaceTypeAndFormatDecodesToTheImage) {
    for (int faceType = 0; faceType <= 3; ++faceType) {
        const cv::Mat want = expectedImage(frame, aligned, faceType);
        for (int imgFormat = 0; imgFormat <= 3; ++imgFormat) {
            for (bool base64 : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "faceType " << faceType << " imgFormat "
                                                  << imgFormat << " base64 " << base64);
                std::vector<char> bytes;
                VigilFaceRect r{-1, -1, -1, -1};
                ASSERT_EQ(get(faceType, imgFormat, base64, bytes, r), VIGIL_OK);
                std::vector<uint8_t> data(bytes.begin(), bytes.end());
                // Base64 output must come in whole four-character groups; it is decoded back
                // before the image is compared.
                if (base64) {
                    ASSERT_EQ(bytes.size() % 4, 0u);
                    const std::string text(bytes.begin(), bytes.end());
                    const std::string plain = vqBase64Decode_stds(text);
                    data.assign(plain.begin(), plain.end());
                }
                cv::Mat got;
                // Raw data has no header, so it is read with the expected image's size and type
                // and must be exactly rows times columns times pixel size.
                if (imgFormat == VIGIL_IMG_RAW) {
                    ASSERT_EQ(data.size(), want.total() * want.elemSize());
                    got = cv::Mat(want.rows, want.cols, want.type(), data.data()).clone();
                } else {
                    // IMREAD_UNCHANGED keeps the grey face single-channel, so the type check can
                    // tell grey from colour.
                    got = cv::imdecode(data, cv::IMREAD_UNCHANGED);
                    ASSERT_EQ(got.type(), want.type());
                }
                ASSERT_EQ(got.size(), want.size());
                // JPEG is lossy, so it is compared with OpenCV's own encoding at quality 90,
                // decoded the same way, rather than with the source pixels.
                if (imgFormat == VIGIL_IMG_JPEG) {
                    // The same encoder at the same quality, decoded alike.
                    std::vector<uint8_t> ref;
                    cv::imencode(".jpg", want, ref, {cv::IMWRITE_JPEG_QUALITY, 90});
                    EXPECT_EQ(cv::norm(got, cv::imdecode(ref, cv::IMREAD_UNCHANGED), cv::NORM_INF),
                              0);
                    // JFIF density: dots per inch, 300 both ways.
                    EXPECT_EQ(data[13], 1);
                    // The JFIF header starts at byte 2: the marker, the length, "JFIF" with its
                    // zero and the version take 11 bytes, so the units byte is at 13 and the two
                    // density words follow at 14 and 16, high byte first.
                    EXPECT_EQ(data[14] << 8 | data[15], 300);
                    EXPECT_EQ(data[16] << 8 | data[17], 300);
                } else {
                    // Raw, BMP and PNG are lossless, so every pixel must match.
                    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
                }
                // For the whole frame the rectangle is the crop within it; for the other types it
                // is the returned image itself, at 0, 0.
                if (faceType == VIGIL_FACE_FRAME) {
                    EXPECT_EQ(r.x, 50);
                    EXPECT_EQ(r.y, 30);
                    EXPECT_EQ(r.width, 60);
                    EXPECT_EQ(r.height, 60);
                } else {
                    EXPECT_EQ(r.x, 0);
                    EXPECT_EQ(r.y, 0);
                    EXPECT_EQ(r.width, want.cols);
                    EXPECT_EQ(r.height, want.rows);
                }
            }
        }
    }
}

// 160 by 120 at three bytes per pixel is 57600 bytes; the grey 128 by 128 face is one byte per
// pixel, 16384.
TEST_F(ImageOutput_Forms, RawSizesOfFrameAndGreyFace) {
    std::vector<char> bytes;
    VigilFaceRect r{};
    ASSERT_EQ(get(VIGIL_FACE_FRAME, VIGIL_IMG_RAW, false, bytes, r), VIGIL_OK);
    EXPECT_EQ(bytes.size(), 160u * 120 * 3);
    ASSERT_EQ(get(VIGIL_FACE_ALIGNED_GREY, VIGIL_IMG_RAW, false, bytes, r), VIGIL_OK);
    EXPECT_EQ(bytes.size(), 16384u);
}

// Each form refuses a buffer one byte short, reports the full size in len and writes nothing, then
// succeeds at exactly that size.
TEST_F(ImageOutput_Forms, TooSmallBufferReportsTheSizeNeeded) {
    // A grey BMP carries a palette: larger than its pixels plus 100 bytes.
    const struct {
        int faceType, imgFormat;
        bool base64;
    } cases[] = {{VIGIL_FACE_ALIGNED_GREY, VIGIL_IMG_BMP, false},
                 {VIGIL_FACE_ALIGNED_GREY, VIGIL_IMG_BMP, true},
                 {VIGIL_FACE_ALIGNED, VIGIL_IMG_PNG, false},
                 {VIGIL_FACE_CROP, VIGIL_IMG_RAW, true},
                 {VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.faceType << "/" << c.imgFormat << "/" << c.base64);
        VigilFaceRect r{};
        int need = 0;
        ASSERT_EQ(out::GetDetectedImage(src, c.faceType, c.imgFormat, c.base64, cfg, nullptr, 0, &r,
                                        &need),
                  VIGIL_ERR_BUFFER_SMALL);
        if (c.imgFormat == VIGIL_IMG_BMP && !c.base64) {
            // The 128 by 128 grey face holds 16384 pixel bytes, and the size needed must exceed
            // them by more than 100.
            EXPECT_GT(need, 128 * 128 + 100);
        }
        std::vector<char> buf(static_cast<size_t>(need), 'x');
        int len = 0;
        EXPECT_EQ(out::GetDetectedImage(src, c.faceType, c.imgFormat, c.base64, cfg, buf.data(),
                                        need - 1, &r, &len),
                  VIGIL_ERR_BUFFER_SMALL);
        EXPECT_EQ(len, need);
        // The buffer was filled with 'x', so an unchanged first byte shows the refusal wrote
        // nothing.
        EXPECT_EQ(buf[0], 'x');  // nothing written
        ASSERT_EQ(out::GetDetectedImage(src, c.faceType, c.imgFormat, c.base64, cfg, buf.data(),
                                        need, &r, &len),
                  VIGIL_OK);
        // Base64 text is terminated inside the size that was asked for.
        EXPECT_EQ(len, c.base64 ? need - 1 : need);
        if (c.base64) {
            // The terminating zero sits at index len, the last of the need bytes.
            EXPECT_EQ(buf[static_cast<size_t>(len)], '\0');
        }
    }
}

// 1000 bytes make 334 groups of four, which is 1336 characters, and the terminating zero brings
// the need to 1337, so 1336 is refused. A single byte still makes a full group of 4 plus the zero,
// 5.
TEST(ImageOutput_Copy, Base64SizeIsExact) {
    const std::vector<uint8_t> data(1000, 0x5A);
    std::vector<char> dst(1500);
    int len = 0;
    EXPECT_EQ(out::CopyImageOut(data.data(), 1000, true, dst.data(), 1336, &len),
              VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 1337);
    ASSERT_EQ(out::CopyImageOut(data.data(), 1000, true, dst.data(), 1337, &len), VIGIL_OK);
    EXPECT_EQ(len, 1336);
    // Short inputs need more than half again their length.
    EXPECT_EQ(out::CopyImageOut(data.data(), 1, true, dst.data(), 4, &len), VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 5);
    // Without Base64 the need is the data length itself, 10; a null destination or a null length
    // pointer gives VIGIL_ERR_INVALID.
    EXPECT_EQ(out::CopyImageOut(data.data(), 10, false, dst.data(), 9, &len),
              VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(out::CopyImageOut(data.data(), 10, false, nullptr, 10, &len), VIGIL_ERR_INVALID);
    EXPECT_EQ(out::CopyImageOut(data.data(), 10, false, dst.data(), 10, nullptr),
              VIGIL_ERR_INVALID);
}

// No JPEG meets a limit of 1 byte, so the quality steps down to its floor of 30, and that encoding
// is returned anyway, byte for byte as EncodeImage gives it at 30.
TEST_F(ImageOutput_Forms, SizeLimitStepsJpegQualityDownTo30) {
    cfg.bestFacePicMaxSize = 1;
    cfg.compressQuality = 90;
    std::vector<char> bytes;
    VigilFaceRect r{};
    ASSERT_EQ(get(VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, false, bytes, r), VIGIL_OK);
    std::vector<uint8_t> at30;
    ASSERT_EQ(out::EncodeImage(frame.data, false, 160, 120, "jpg", 30, 300, at30), VIGIL_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), at30);

    // A limit the image meets keeps the configured quality.
    std::vector<uint8_t> at90;
    ASSERT_EQ(out::EncodeImage(frame.data, false, 160, 120, "jpg", 90, 300, at90), VIGIL_OK);
    // A limit equal to the size at quality 90 counts as met, so there is no step down.
    cfg.bestFacePicMaxSize = static_cast<int>(at90.size());
    ASSERT_EQ(get(VIGIL_FACE_FRAME, VIGIL_IMG_JPEG, false, bytes, r), VIGIL_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), at90);
}

TEST_F(ImageOutput_Forms, RefusalsWriteNothing) {
    char buf[16] = "untouched";
    VigilFaceRect r{};
    int len = 0;
    // Face type 4 and image format 4 are past the ranges the other tests use.
    EXPECT_EQ(out::GetDetectedImage(src, 4, 0, false, cfg, buf, sizeof(buf), &r, &len),
              VIGIL_ERR_INVALID);
    EXPECT_EQ(out::GetDetectedImage(src, 0, 4, false, cfg, buf, sizeof(buf), &r, &len),
              VIGIL_ERR_INVALID);
    // A fixed size larger than the frame refuses every face type.
    cfg.bestFaceFixSize = 1;
    // 200 is wider than the 160-wide frame; the aligned and grey types, which take no crop, are
    // refused as well.
    cfg.bestFaceWidth = 200;
    for (int faceType = 0; faceType <= 3; ++faceType) {
        EXPECT_EQ(out::GetDetectedImage(src, faceType, 0, false, cfg, buf, sizeof(buf), &r, &len),
                  VIGIL_ERR_INVALID);
    }
    cfg.bestFaceFixSize = 0;
    // Without an aligned face, both aligned types answer VIGIL_ERR_NO_DATA, Base64 or not.
    src.alignedFace = nullptr;
    EXPECT_EQ(
        out::GetDetectedImage(src, VIGIL_FACE_ALIGNED, 0, false, cfg, buf, sizeof(buf), &r, &len),
        VIGIL_ERR_NO_DATA);
    EXPECT_EQ(out::GetDetectedImage(src, VIGIL_FACE_ALIGNED_GREY, 1, true, cfg, buf, sizeof(buf),
                                    &r, &len),
              VIGIL_ERR_NO_DATA);
    EXPECT_STREQ(buf, "untouched");
}

// 32 by 24 is 4:3, so the 60 by 60 crop widens to 80 by 60 about (80, 60), starting at (40, 30),
// and is then resampled to 32 by 24.
TEST_F(ImageOutput_Forms, FixedSizeCropIsScaledToThatSize) {
    cfg.bestFaceFixSize = 1;
    cfg.bestFaceWidth = 32;
    cfg.bestFaceHeight = 24;
    std::vector<char> bytes;
    VigilFaceRect r{};
    ASSERT_EQ(get(VIGIL_FACE_CROP, VIGIL_IMG_RAW, false, bytes, r), VIGIL_OK);
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 24);
    ASSERT_EQ(bytes.size(), 32u * 24 * 3);
    // The crop (60 x 60 widened to 80 x 60 around the face) resampled.
    cv::Mat crop = frame(cv::Rect(40, 30, 80, 60)).clone();
    cv::Mat ref(24, 32, CV_8UC3);
    // The crop was cloned so its rows are packed, as a bare pointer with only width 80 and height
    // 60 requires; the library's own bilinear scaler gives the reference, compared byte for byte.
    ASSERT_TRUE(vigil::ScalerRGB24_Bilinear(ref.data, crop.data, 80, 60, 32, 24));
    EXPECT_EQ(std::memcmp(bytes.data(), ref.data, bytes.size()), 0);
}

// A 40 by 30 frame, as raw bytes, BMP and PNG, must be recovered exactly each time.
TEST(ImageOutput_Capture, FormatsOfACapturedFrame) {
    const cv::Mat frame = noise(30, 40, CV_8UC3, 13);
    out::OutputConfig cfg;
    std::vector<char> buf(40 * 30 * 3 * 2);
    int len = 0;
    ASSERT_EQ(out::OutputCapturedImage(frame.data, 40, 30, VIGIL_IMG_RAW, false, cfg, buf.data(),
                                       static_cast<int>(buf.size()), &len),
              VIGIL_OK);
    ASSERT_EQ(len, 40 * 30 * 3);
    EXPECT_EQ(std::memcmp(buf.data(), frame.data, static_cast<size_t>(len)), 0);
    for (int fmt : {VIGIL_IMG_BMP, VIGIL_IMG_PNG}) {
        ASSERT_EQ(out::OutputCapturedImage(frame.data, 40, 30, fmt, false, cfg, buf.data(),
                                           static_cast<int>(buf.size()), &len),
                  VIGIL_OK);
        const cv::Mat got =
            cv::imdecode(std::vector<uint8_t>(buf.begin(), buf.begin() + len), cv::IMREAD_COLOR);
        EXPECT_EQ(cv::norm(got, frame, cv::NORM_INF), 0) << fmt;
    }
    // Format 7 is outside the accepted formats.
    EXPECT_EQ(out::OutputCapturedImage(frame.data, 40, 30, 7, false, cfg, buf.data(),
                                       static_cast<int>(buf.size()), &len),
              VIGIL_ERR_INVALID);
    // Raw 40 by 30 by 3 is 3600 bytes, 1200 groups of three, so Base64 needs 4800 characters plus
    // the zero: 4801.
    EXPECT_EQ(out::OutputCapturedImage(frame.data, 40, 30, VIGIL_IMG_RAW, true, cfg, buf.data(),
                                       100, &len),
              VIGIL_ERR_BUFFER_SMALL);
    EXPECT_EQ(len, 4 * 1200 + 1);
}

// "JPG" in capitals is accepted; an unknown extension or null pixels give VIGIL_ERR_RESOURCE.
TEST(ImageOutput_Encode, UnknownExtensionFails) {
    const cv::Mat img = noise(8, 8, CV_8UC3, 14);
    std::vector<uint8_t> encoded;
    EXPECT_EQ(out::EncodeImage(img.data, false, 8, 8, "xyz", 90, 96, encoded), VIGIL_ERR_RESOURCE);
    EXPECT_EQ(out::EncodeImage(nullptr, false, 8, 8, "jpg", 90, 96, encoded), VIGIL_ERR_RESOURCE);
    ASSERT_EQ(out::EncodeImage(img.data, false, 8, 8, "JPG", 90, 72, encoded), VIGIL_OK);
    // Byte 15 is the low byte of the JFIF horizontal density, so the 72 dpi asked for shows there.
    EXPECT_EQ(encoded[15], 72);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

class ImageOutput_Files : public ::testing::Test {
protected:
    // Each test gets its own directory from mkdtemp, which is removed with everything in it
    // afterwards.
    void SetUp() override {
        char tmpl[] = "/tmp/vigil_output_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        face = noise(40, 30, CV_8UC3, 15);
    }
    void TearDown() override { fs::remove_all(root); }

    static std::vector<uint8_t> read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Returns the permission bits only, or 0 when stat fails.
    static unsigned mode(const fs::path& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    // A missing directory gives an empty list instead of an error.
    std::vector<fs::path> files(const fs::path& dir) {
        std::vector<fs::path> all;
        if (fs::exists(dir)) {
            for (const auto& e : fs::directory_iterator(dir)) all.push_back(e.path());
        }
        return all;
    }

    std::string root;
    cv::Mat face;
};

// Saving must create both missing directories as 0700 and the file as 0600; PNG is lossless, so
// the face read back matches exactly.
TEST_F(ImageOutput_Files, BestFaceSavedOwnerOnlyWithStampedCopy) {
    out::OutputConfig cfg;
    cfg.saveBestFace = 1;
    cfg.saveAllBestFace = 1;
    cfg.bestFaceFilename = root + "/faces/deep/best.png";
    // The arguments 3, 30 and 40 match the face's three channels, 30 columns and 40 rows.
    out::SaveBestFaceImage(face.data, 3, 30, 40, cfg);

    const fs::path saved = cfg.bestFaceFilename;
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(mode(saved), 0600u);
    EXPECT_EQ(mode(root + "/faces"), 0700u);
    EXPECT_EQ(mode(root + "/faces/deep"), 0700u);
    const std::vector<uint8_t> bytes = read(saved);
    const cv::Mat back = cv::imdecode(bytes, cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(back, face, cv::NORM_INF), 0);

    // The stamped copy holds the same bytes, whatever the first file's type.
    int copies = 0;
    for (const fs::path& p : files(saved.parent_path())) {
        // Copies are found by the BestFace_ prefix; only the name's length is checked, since the
        // stamp depends on the clock.
        if (p.filename().string().rfind("BestFace_", 0) == 0) {
            ++copies;
            EXPECT_EQ(p.extension(), ".jpg");
            EXPECT_EQ(p.filename().string().size(),
                      std::string("BestFace_20250101120000.jpg").size());
            // The copy has a .jpg name but holds the same PNG bytes as the saved file.
            EXPECT_EQ(read(p), bytes);
            EXPECT_EQ(mode(p), 0600u);
        }
    }
    EXPECT_EQ(copies, 1);

    // A grey face.
    const cv::Mat grey = noise(20, 20, CV_8UC1, 16);
    // With saveAllBestFace off, the grey face only replaces best.png and reads back unchanged as
    // one channel.
    cfg.saveAllBestFace = 0;
    out::SaveBestFaceImage(grey.data, 1, 20, 20, cfg);
    EXPECT_EQ(cv::norm(cv::imread(saved.string(), cv::IMREAD_UNCHANGED), grey, cv::NORM_INF), 0);
}

TEST_F(ImageOutput_Files, NothingSavedUnlessAskedOrNamedWell) {
    out::OutputConfig cfg;
    cfg.bestFaceFilename = root + "/off/best.jpg";
    out::SaveBestFaceImage(face.data, 3, 30, 40, cfg);  // saving is off by default
    // Saving is off, so not even the directory is created.
    EXPECT_FALSE(fs::exists(root + "/off"));

    cfg.saveBestFace = 1;
    cfg.bestFaceFilename = root + "/odd.dir/best";  // no extension of its own
    out::SaveBestFaceImage(face.data, 3, 30, 40, cfg);
    // This passes whether the directory is missing or empty: either way, no file was written for a
    // name without an extension.
    EXPECT_TRUE(files(root + "/odd.dir").empty());

    // The best face is still returned when its file cannot be written.
    fs::create_directory(root + "/blocked");
    // The name is an existing directory, so the file cannot be written; the image must still come
    // back in full, 30 by 40 by 3 bytes.
    cfg.bestFaceFilename = root + "/blocked";  // a folder, not a file
    out::BestFaceSource src;
    src.frame = face.data;
    src.width = 30;
    src.height = 40;
    src.face = {5, 5, 20, 20};
    std::vector<char> buf(30 * 40 * 3);
    VigilFaceRect r{};
    int len = 0;
    EXPECT_EQ(out::GetDetectedImage(src, VIGIL_FACE_FRAME, VIGIL_IMG_RAW, false, cfg, buf.data(),
                                    static_cast<int>(buf.size()), &r, &len),
              VIGIL_OK);
    EXPECT_EQ(len, 30 * 40 * 3);
}

// Debug pairs go under image_debug/<id>: one visible and one near-infrared JPEG sharing a
// 17-character stamp.
TEST_F(ImageOutput_Files, DebugPairsAtMostOncePerInterval) {
    out::OutputConfig cfg;
    cfg.saveDebugImage = 1;
    cfg.saveDebugImageInterval = 60;
    cfg.debugFolder = root;
    const cv::Mat vis = noise(24, 32, CV_8UC3, 17), nir = noise(24, 32, CV_8UC3, 18);
    // Far enough in the past that the first save is due.
    int last = -1000000;
    out::SaveDebugBGR24Image(3, vis.data, nir.data, 32, 24, cfg, &last);
    const fs::path dir = root + "/image_debug/3";
    std::vector<fs::path> saved = files(dir);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(mode(dir), 0700u);
    std::string a = saved[0].filename().string(), b = saved[1].filename().string();
    // Once sorted, "_nir" comes before "_vis".
    if (a > b) std::swap(a, b);
    EXPECT_EQ(a.size(), std::string("20250101120000123_nir.jpg").size());
    EXPECT_EQ(a.substr(0, 17), b.substr(0, 17));  // one time stamp for the pair
    EXPECT_EQ(a.substr(17), "_nir.jpg");
    EXPECT_EQ(b.substr(17), "_vis.jpg");
    const cv::Mat back = cv::imread((dir / b).string(), cv::IMREAD_COLOR);
    EXPECT_EQ(back.size(), vis.size());

    // Within the interval: nothing more.
    const int first = last;
    out::SaveDebugBGR24Image(3, vis.data, nir.data, 32, 24, cfg, &last);
    EXPECT_EQ(files(dir).size(), 2u);
    // A save skipped inside the interval leaves last as it was.
    EXPECT_EQ(last, first);

    // A last save late in the previous day does not block the new day.
    last = 86399999;
    out::SaveDebugBGR24Image(3, vis.data, nir.data, 32, 24, cfg, &last);
    // last changing shows the save went ahead.
    EXPECT_NE(last, 86399999);

    // Off, or without pixels: nothing.
    cfg.saveDebugImage = 0;
    last = -1000000;
    // Switched off, nothing is saved even with last far in the past; with the near-infrared pixels
    // missing, the visible image is not saved either, so id 4 gets no directory at all.
    out::SaveDebugBGR24Image(4, vis.data, nir.data, 32, 24, cfg, &last);
    cfg.saveDebugImage = 1;
    out::SaveDebugBGR24Image(4, vis.data, nullptr, 32, 24, cfg, &last);
    EXPECT_FALSE(fs::exists(root + "/image_debug/4"));
}

}  // namespace
