// Conversion of interface images into working images, the detection image of
// the pipeline, and the copy slots.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine_files.h"
#include "engine/image_convert.h"
#include "engine/image_pool.h"
#include "engine_fakes.h"

using namespace varnoq_frontend_detect_liveness_module;

extern "C" int prism_length_accepted_o3(int format, int width, int height, int length);

namespace {

DetectorImage Record(std::vector<unsigned char>& bytes, int w, int h, int format) {
    DetectorImage r{};
    r.data = bytes.data();
    r.data_length = static_cast<int>(bytes.size());
    r.width = w;
    r.height = h;
    r.format = format;
    r.timestamp = 7;
    return r;
}

// A flat picture encoded by the real codec: a few bytes for any size.
std::vector<unsigned char> Encoded(const char* ext, int cols, int rows, std::vector<int> params = {}) {
    std::vector<unsigned char> bytes;
    cv::imencode(ext, cv::Mat(rows, cols, CV_8UC3, cv::Scalar(40, 90, 160)), bytes, params);
    return bytes;
}

std::vector<unsigned char> Raw16(std::initializer_list<uint16_t> values) {
    std::vector<unsigned char> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

}  // namespace

// Sizes whose byte count overflows 64 bits, sides and areas past the
// largest image, and the limits themselves: each is judged the same by the
// header's check as the tests build it and as an optimised C caller builds it.
TEST(ImageLength, RefusedWithoutOverflowInEveryBuild) {
    struct Case {
        const char* name;
        int format, width, height, length;
        bool accepted;
    };
    const int side = DETECTOR_IMAGE_MAX_SIDE;
    const int area_side = 8192;  // 8192 x 8192 is the largest area
    const Case cases[] = {
        {"BGRA INT_MAX x INT_MAX", DETECTOR_IMAGE_BGRA32, INT_MAX, INT_MAX, 1000, false},
        {"depth INT_MAX x INT_MAX", DETECTOR_IMAGE_DEPTH16, INT_MAX, INT_MAX, 1000, false},
        {"raw depth INT_MAX x INT_MAX", DETECTOR_IMAGE_DEPTH_RAW_A, INT_MAX, INT_MAX, 1000, false},
        {"NV21 INT_MAX x INT_MAX", DETECTOR_IMAGE_NV21, INT_MAX, INT_MAX, INT_MAX, false},
        {"grey INT_MAX x 1 with every byte", DETECTOR_IMAGE_GRAY, INT_MAX, 1, INT_MAX, false},
        {"a side past the largest", DETECTOR_IMAGE_GRAY, side + 1, 1, INT_MAX, false},
        {"an area past the largest", DETECTOR_IMAGE_GRAY, area_side + 1, area_side, INT_MAX, false},
        {"the largest area", DETECTOR_IMAGE_BGRA32, area_side, area_side, 4 * area_side * area_side, true},
        {"the longest side", DETECTOR_IMAGE_DEPTH16, side, 4096, 2 * side * 4096, true},
        {"VGA BGR with its bytes", DETECTOR_IMAGE_BGR24, 640, 480, 640 * 480 * 3, true},
        {"VGA BGR one byte short", DETECTOR_IMAGE_BGR24, 640, 480, 640 * 480 * 3 - 1, false},
        {"odd I420 rounds up", DETECTOR_IMAGE_I420, 3, 3, 14, true},
        {"odd I420 one byte short", DETECTOR_IMAGE_I420, 3, 3, 13, false},
        // An encoded file's size comes from its own header.
        {"encoded file", DETECTOR_IMAGE_ENCODED, INT_MAX, INT_MAX, 1, true},
        {"negative height", DETECTOR_IMAGE_GRAY, 10, -1, 100, false},
        {"format 11", 11, 10, 10, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prism_length_accepted_o3(c.format, c.width, c.height, c.length) != 0, c.accepted);
        const long long least = DetectorImageLeastBytes(c.format, c.width, c.height);
        EXPECT_EQ(!(least < 0 || c.length < least), c.accepted);
        if (c.accepted) {
            EXPECT_LE(least, static_cast<long long>(INT_MAX));
        }
    }
}

TEST(DetectionImage, GeometryFollowsTheMode) {
    struct Case {
        int w, h;
        bool cut43;
        int out_w, out_h, crop_x, crop_y;
        float scale;
    } cases[] = {
        // Visible-plus-infrared cameras: the centred 4:3 cut, longer side 640.
        {1280, 720, true, 640, 480, 160, 0, 1.5f},
        {720, 720, true, 480, 640, 90, 0, 1.125f},
        {320, 240, true, 320, 240, 0, 0, 1.0f},  // already 4:3, left as it is
        {640, 640, true, 480, 640, 80, 0, 1.0f},
        {640, 400, true, 533, 400, 53, 0, 1.0f},   // wider than 4:3
        {640, 520, true, 640, 480, 0, 20, 1.0f},   // narrower than 4:3: rows are cut
        {480, 700, true, 480, 640, 0, 30, 1.0f},  // portrait: 3:4 from the middle rows
        {720, 1280, true, 480, 640, 0, 160, 1.5f},
        {400, 900, true, 400, 533, 0, 183, 1.0f},
        // Every other mode: the longer side becomes 640, small frames grow.
        {1280, 720, false, 640, 360, 0, 0, 2.0f},
        {320, 240, false, 640, 480, 0, 0, 0.5f},
        {480, 960, false, 320, 640, 0, 0, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.cut43 ? " cut" : " whole"));
        const cv::Mat frame(c.h, c.w, CV_8UC3, cv::Scalar(10, 20, 30));
        const DetectionImage d = MakeDetectionImage(frame, c.cut43);
        EXPECT_EQ(d.image.cols, c.out_w);
        EXPECT_EQ(d.image.rows, c.out_h);
        EXPECT_EQ(d.crop_x, c.crop_x);
        EXPECT_EQ(d.crop_y, c.crop_y);
        EXPECT_FLOAT_EQ(d.scale, c.scale);
    }
}

TEST(DetectionImage, MapsBackToTheFrame) {
    // A marker at (1000, 400) of a 1280 x 720 frame lands at
    // ((1000 - 160) / 1.5, 400 / 1.5) on the cut detection image.
    cv::Mat frame(720, 1280, CV_8UC1, cv::Scalar(0));
    cv::rectangle(frame, cv::Rect(994, 394, 12, 12), cv::Scalar(255), cv::FILLED);
    const DetectionImage d = MakeDetectionImage(frame, true);
    const cv::Moments m = cv::moments(d.image);
    ASSERT_GT(m.m00, 0);
    EXPECT_NEAR(m.m10 / m.m00 * d.scale + d.crop_x, 999.5, 1.0);
    EXPECT_NEAR(m.m01 / m.m00 * d.scale + d.crop_y, 399.5, 1.0);
}

TEST(ConvertImage, EachFormatGivesItsWorkingImage) {
    struct Case {
        const char* name;
        int format;
        std::vector<unsigned char> bytes;
        int w, h;
        int type;
        std::vector<int> first;  // the first pixel's channel values
    };
    std::vector<Case> cases = {
        {"grey", DETECTOR_IMAGE_GRAY, {9, 8}, 2, 1, CV_8UC1, {9}},
        {"BGR", DETECTOR_IMAGE_BGR24, {1, 2, 3, 4, 5, 6}, 2, 1, CV_8UC3, {1, 2, 3}},
        {"BGRA drops alpha", DETECTOR_IMAGE_BGRA32, {1, 2, 3, 200, 4, 5, 6, 200}, 2, 1, CV_8UC3, {1, 2, 3}},
        // Infrared frames carry an offset of 64.
        {"infrared 50", DETECTOR_IMAGE_IR8, {50}, 1, 1, CV_8UC1, {0}},
        {"infrared 200", DETECTOR_IMAGE_IR8, {200}, 1, 1, CV_8UC1, {136}},
        {"depth", DETECTOR_IMAGE_DEPTH16, Raw16({1234}), 1, 1, CV_16UC1, {1234}},
        {"raw A 1024", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({1024}), 1, 1, CV_16UC1, {600}},
        {"raw A 0 unmeasured", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({0}), 1, 1, CV_16UC1, {0}},
        {"raw A 1 negative", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({1}), 1, 1, CV_16UC1, {0}},
        {"raw A 120 negative", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({120}), 1, 1, CV_16UC1, {0}},
        {"raw A 121 saturates", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({121}), 1, 1, CV_16UC1, {65535}},
        {"raw A 2048", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({2048}), 1, 1, CV_16UC1, {281}},
        {"raw A 65535", DETECTOR_IMAGE_DEPTH_RAW_A, Raw16({65535}), 1, 1, CV_16UC1, {8}},
        {"raw B 1024", DETECTOR_IMAGE_DEPTH_RAW_B, Raw16({1024}), 1, 1, CV_16UC1, {600}},
        {"raw B 1", DETECTOR_IMAGE_DEPTH_RAW_B, Raw16({1}), 1, 1, CV_16UC1, {6396}},
        {"raw B 2048", DETECTOR_IMAGE_DEPTH_RAW_B, Raw16({2048}), 1, 1, CV_16UC1, {314}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectorImage src = Record(c.bytes, c.w, c.h, c.format);
        cv::Mat out;
        ASSERT_EQ(ConvertImage(src, out), LIVENESS_OK);
        EXPECT_EQ(out.type(), c.type);
        EXPECT_EQ(out.cols, c.w);
        EXPECT_EQ(out.rows, c.h);
        for (size_t k = 0; k < c.first.size(); ++k) {
            const int value = out.depth() == CV_16U ? out.ptr<uint16_t>(0)[k] : out.ptr<uint8_t>(0)[k];
            EXPECT_EQ(value, c.first[k]) << "channel " << k;
        }
    }
}

TEST(ConvertImage, YuvLayoutsGiveOneColour) {
    // A 2 x 2 reddish frame: Y 128, U 90, V 240, in each layout's order.
    std::vector<unsigned char> i420 = {128, 128, 128, 128, 90, 240};
    std::vector<unsigned char> nv12 = {128, 128, 128, 128, 90, 240};
    std::vector<unsigned char> nv21 = {128, 128, 128, 128, 240, 90};
    cv::Mat a, b, c;
    ASSERT_EQ(ConvertImage(Record(i420, 2, 2, DETECTOR_IMAGE_I420), a), LIVENESS_OK);
    ASSERT_EQ(ConvertImage(Record(nv12, 2, 2, DETECTOR_IMAGE_NV12), b), LIVENESS_OK);
    ASSERT_EQ(ConvertImage(Record(nv21, 2, 2, DETECTOR_IMAGE_NV21), c), LIVENESS_OK);
    ASSERT_EQ(a.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(a, c, cv::NORM_INF), 0);
    const cv::Vec3b px = a.at<cv::Vec3b>(1, 1);
    EXPECT_GT(px[2], px[0] + 100);  // red well above blue: V and U were read in their places
}

TEST(ConvertImage, GreyBgrAndDepthAreWrappedInPlace) {
    std::vector<unsigned char> grey(12, 5);
    cv::Mat out;
    ASSERT_EQ(ConvertImage(Record(grey, 4, 3, DETECTOR_IMAGE_GRAY), out), LIVENESS_OK);
    EXPECT_EQ(out.data, grey.data());
    std::vector<unsigned char> bgr(36, 5);
    ASSERT_EQ(ConvertImage(Record(bgr, 4, 3, DETECTOR_IMAGE_BGR24), out), LIVENESS_OK);
    EXPECT_EQ(out.data, bgr.data());
}

TEST(ConvertImage, EncodedFiles) {
    cv::Mat colour(6, 8, CV_8UC3, cv::Scalar(10, 120, 230));
    cv::Mat grey(6, 8, CV_8UC1, cv::Scalar(77));
    cv::Mat depth(6, 8, CV_16UC1, cv::Scalar(1500));
    cv::Mat bgra(6, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    struct Case {
        const char* name;
        cv::Mat image;
        int type;
        cv::Scalar first;
    } cases[] = {
        {"BGR PNG", colour, CV_8UC3, cv::Scalar(10, 120, 230)},
        {"grey PNG becomes BGR", grey, CV_8UC3, cv::Scalar(77, 77, 77)},
        {"16-bit PNG stays depth", depth, CV_16UC1, cv::Scalar(1500)},
        {"BGRA PNG loses alpha", bgra, CV_8UC3, cv::Scalar(1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> png;
        ASSERT_TRUE(cv::imencode(".png", c.image, png));
        DetectorImage src = Record(png, 0, 0, DETECTOR_IMAGE_ENCODED);
        cv::Mat out;
        ASSERT_EQ(ConvertImage(src, out), LIVENESS_OK);
        EXPECT_EQ(out.type(), c.type);
        EXPECT_EQ(out.size(), cv::Size(8, 6));
        for (int k = 0; k < out.channels(); ++k)
            EXPECT_EQ(out.depth() == CV_16U ? out.at<uint16_t>(0, 0) : out.ptr<uint8_t>(0)[k], c.first[k]);
    }
}

// The size an encoded file declares is read from its header alone.
TEST(EncodedImageSize, ReadFromTheHeader) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool known;
        long long width, height;
    };
    std::vector<unsigned char> png = Encoded(".png", 37, 23);
    std::vector<unsigned char> jpeg = Encoded(".jpg", 37, 23);
    std::vector<unsigned char> bmp = Encoded(".bmp", 37, 23);
    std::vector<unsigned char> grey_png;
    cv::imencode(".png", cv::Mat(5, 3, CV_16UC1, cv::Scalar(900)), grey_png);
    const Case cases[] = {
        {"PNG", png, true, 37, 23},
        {"16-bit PNG", grey_png, true, 3, 5},
        {"baseline JPEG", jpeg, true, 37, 23},
        {"progressive JPEG", Encoded(".jpg", 640, 7, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), true, 640, 7},
        {"BMP", bmp, true, 37, 23},
        {"PNG cut inside its header", std::vector<unsigned char>(png.begin(), png.begin() + 23), false, 0, 0},
        {"JPEG cut before its frame header", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 20), false, 0, 0},
        {"JPEG that starts its scan first", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0}, false, 0, 0},
        {"JPEG segment length below its own", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0}, false, 0, 0},
        {"a TIFF", Encoded(".tiff", 37, 23), false, 0, 0},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long long w = -1, h = -1;
        ASSERT_EQ(EncodedImageSize(c.bytes.data(), c.bytes.size(), w, h), c.known);
        if (!c.known) continue;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// A PNG or JPEG of a few kilobytes may declare a picture far larger than
// the detector takes: it is refused from its header, before the decoder
// makes room for it.
TEST(ConvertImage, EncodedFilesLargerThanAllowedAreNotDecoded) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        long long max_pixels;
        int code;
    };
    const Case cases[] = {
        {"PNG within the limit", Encoded(".png", 640, 480), 640 * 480, LIVENESS_OK},
        {"JPEG within the limit", Encoded(".jpg", 480, 640), 640 * 480, LIVENESS_OK},
        {"PNG one row past it", Encoded(".png", 640, 481), 640 * 480, LIVENESS_ERR_IMAGE},
        {"JPEG one column past it", Encoded(".jpg", 641, 480), 640 * 480, LIVENESS_ERR_IMAGE},
        {"3000 x 3000 PNG", Encoded(".png", 3000, 3000), 1920 * 1080, LIVENESS_ERR_IMAGE},
        {"3000 x 3000 JPEG", Encoded(".jpg", 3000, 3000), 1920 * 1080, LIVENESS_ERR_IMAGE},
        {"a side past the largest image", Encoded(".png", DETECTOR_IMAGE_MAX_SIDE + 1, 1), 1LL << 40,
         LIVENESS_ERR_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = c.bytes;
        EXPECT_LT(bytes.size(), 200000u);
        cv::Mat out;
        EXPECT_EQ(ConvertImage(Record(bytes, 0, 0, DETECTOR_IMAGE_ENCODED), out, c.max_pixels), c.code);
        EXPECT_EQ(out.empty(), c.code != LIVENESS_OK);
    }
}

// A file refused for a size it declares is named with that size only when
// the size is one: a header declaring no width, or a negative one, is
// malformed and refused as such, not named as an image too large.
TEST(EncodedImageFits, NamesOnlyAPositiveSizeAsTooLarge) {
    const auto patched = [](const char* ext, size_t at, std::vector<unsigned char> value) {
        std::vector<unsigned char> bytes = Encoded(ext, 37, 23);
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        long long max_pixels;
        bool fits;
        bool named;
        long long width, height;
    };
    const Case cases[] = {
        {"within the limit", Encoded(".png", 37, 23), 37 * 23, true, false, 0, 0},
        {"PNG too large", Encoded(".png", 37, 23), 37 * 23 - 1, false, true, 37, 23},
        {"BMP too large", Encoded(".bmp", 37, 23), 100, false, true, 37, 23},
        {"a side past the largest image", Encoded(".png", DETECTOR_IMAGE_MAX_SIDE + 1, 1), 1LL << 40, false, true,
         DETECTOR_IMAGE_MAX_SIDE + 1, 1},
        {"BMP of width 0", patched(".bmp", 18, {0, 0, 0, 0}), 1 << 20, false, false, 0, 0},
        {"BMP of a negative width", patched(".bmp", 18, {0xDB, 0xFF, 0xFF, 0xFF}), 1 << 20, false, false, 0, 0},
        {"PNG of width 0", patched(".png", 16, {0, 0, 0, 0}), 1 << 20, false, false, 0, 0},
        {"PNG of height 0, too small a limit", patched(".png", 20, {0, 0, 0, 0}), 1, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OversizeImage oversize;
        EXPECT_EQ(EncodedImageFits(c.bytes.data(), static_cast<long long>(c.bytes.size()), c.max_pixels, &oversize),
                  c.fits);
        EXPECT_EQ(oversize.refused, c.named);
        EXPECT_EQ(oversize.width, c.width);
        EXPECT_EQ(oversize.height, c.height);
        std::vector<unsigned char> bytes = c.bytes;
        OversizeImage converted;
        cv::Mat out;
        EXPECT_EQ(ConvertImage(Record(bytes, 0, 0, DETECTOR_IMAGE_ENCODED), out, c.max_pixels, nullptr, &converted),
                  c.fits ? LIVENESS_OK : LIVENESS_ERR_IMAGE);
        EXPECT_EQ(converted.refused, c.named);
    }
}

TEST(ConvertImage, RefusesWhatItCannotConvert) {
    std::vector<unsigned char> junk = {1, 2, 3, 4, 5};
    std::vector<unsigned char> short_nv21(2 * 2 * 3 / 2 - 1, 128);
    std::vector<unsigned char> bgr(12, 1);
    struct Case {
        const char* name;
        DetectorImage src;
        int code;
    } cases[] = {
        {"encoded of length 0", [&] { auto r = Record(junk, 0, 0, 6); r.data_length = 0; return r; }(), LIVENESS_ERR_IMAGE},
        {"bytes that do not decode", Record(junk, 0, 0, 6), LIVENESS_ERR_IMAGE},
        {"format 11", Record(junk, 1, 1, 11), LIVENESS_ERR_IMAGE},
        {"fewer bytes than the size", Record(short_nv21, 2, 2, DETECTOR_IMAGE_NV21), LIVENESS_ERR_IMAGE},
        {"no width", Record(bgr, 0, 2, DETECTOR_IMAGE_BGR24), LIVENESS_ERR_IMAGE},
        {"negative height", Record(bgr, 2, -2, DETECTOR_IMAGE_BGR24), LIVENESS_ERR_IMAGE},
        {"no pixels", [&] { auto r = Record(bgr, 2, 2, 1); r.data = nullptr; return r; }(), LIVENESS_ERR_IMAGE_MISSING},
        // I420 of odd size cannot be converted: the image library's refusal becomes a code.
        {"odd I420", [&] { auto r = Record(bgr, 3, 3, DETECTOR_IMAGE_I420); return r; }(), LIVENESS_ERR_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat out;
        EXPECT_EQ(ConvertImage(c.src, out), c.code);
        EXPECT_TRUE(out.empty());
    }
}

TEST(ConvertImage, RotateAndFlip) {
    cv::Mat src(480, 640, CV_8UC1);
    cv::randu(src, 0, 256);
    std::vector<unsigned char> bytes(src.data, src.data + src.total());
    DetectorImage r = Record(bytes, 640, 480, DETECTOR_IMAGE_GRAY);

    // A quarter turn counter-clockwise: the first row is the last column.
    r.rotate = 1;
    cv::Mat out;
    ASSERT_EQ(ConvertImage(r, out), LIVENESS_OK);
    ASSERT_EQ(out.size(), cv::Size(480, 640));
    EXPECT_EQ(cv::norm(out.row(0).t(), src.col(639), cv::NORM_INF), 0);

    struct Case {
        int rotate, flip;
        int code;
        int flip_code;  // the whole change as one cv::flip code (-2 none, 3 a clockwise turn)
    } cases[] = {
        {2, 0, LIVENESS_OK, -1},
        {3, 0, LIVENESS_OK, 3},
        {0, 1, LIVENESS_OK, 1},
        {0, 2, LIVENESS_OK, 0},
        {0, 3, LIVENESS_OK, -1},
        {2, 3, LIVENESS_OK, -2},  // a half turn, then both flips: the image itself
        // A value outside 0..3 leaves its step out and is reported; the other step is done.
        {4, 1, LIVENESS_ERR_ARGUMENT, 1},
        {0, 9, LIVENESS_ERR_ARGUMENT, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " flip " << c.flip);
        r.rotate = c.rotate;
        r.flip = c.flip;
        ASSERT_EQ(ConvertImage(r, out), c.code);
        cv::Mat expected;
        if (c.flip_code == -2) {
            expected = src;
        } else if (c.flip_code == 3) {
            cv::rotate(src, expected, cv::ROTATE_90_CLOCKWISE);
        } else {
            cv::flip(src, expected, c.flip_code);
        }
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    }
}

// With a pool every format, turned or not, gives the same image as without,
// in pixels of its own lent by the pool: never the caller's bytes.
TEST(ConvertImage, IntoThePoolGivesTheSameImage) {
    cv::Mat bgr(48, 64, CV_8UC3);
    cv::randu(bgr, 0, 256);
    cv::Mat bgra, yuv;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    cv::Mat grey(48, 64, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat depth(48, 64, CV_16UC1);
    cv::randu(depth, 0, 4096);
    const auto bytes = [](const cv::Mat& m) { return std::vector<unsigned char>(m.datastart, m.dataend); };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int format;
    } cases[] = {
        {"grey", bytes(grey), DETECTOR_IMAGE_GRAY},        {"BGR", bytes(bgr), DETECTOR_IMAGE_BGR24},
        {"BGRA", bytes(bgra), DETECTOR_IMAGE_BGRA32},      {"I420", bytes(yuv), DETECTOR_IMAGE_I420},
        {"infrared", bytes(grey), DETECTOR_IMAGE_IR8},     {"depth", bytes(depth), DETECTOR_IMAGE_DEPTH16},
        {"raw depth", bytes(depth), DETECTOR_IMAGE_DEPTH_RAW_A},
    };
    ImagePool pool;
    pool.Reserve(64 * 64 * 3, 2);
    for (Case& c : cases) {
        for (int turn = 0; turn < 4; ++turn) {
            SCOPED_TRACE(testing::Message() << c.name << " rotate " << turn << " flip " << (3 - turn));
            DetectorImage r = Record(c.bytes, 64, 48, c.format);
            r.rotate = turn;
            r.flip = 3 - turn;
            cv::Mat plain, pooled;
            ASSERT_EQ(ConvertImage(r, plain), LIVENESS_OK);
            ASSERT_EQ(ConvertImage(r, pooled, DETECTOR_IMAGE_MAX_PIXELS, &pool), LIVENESS_OK);
            ASSERT_EQ(pooled.size(), plain.size());
            ASSERT_EQ(pooled.type(), plain.type());
            EXPECT_EQ(cv::norm(pooled, plain, cv::NORM_INF), 0);
            EXPECT_TRUE(pooled.data < c.bytes.data() || pooled.data >= c.bytes.data() + c.bytes.size());
            ASSERT_NE(pooled.u, nullptr);
        }
    }
    EXPECT_EQ(pool.Lent(), 0u);
}

// A buffer is lent to one image at a time, goes back when the last image
// referring to it goes, and outlives the pool while an image holds it.
TEST(ImagePool, LendsEachBufferToOneImageAtATime) {
    ImagePool pool;
    pool.Reserve(100 * 100 * 3, 2);
    ASSERT_EQ(pool.Buffers(), 2u);
    cv::Mat a = pool.Take(100, 100, CV_8UC3);
    cv::Mat b = pool.Take(50, 50, CV_16UC1);
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(pool.Lent(), 2u);
    unsigned char* const first = a.data;
    cv::Mat copy = a;  // a second reference keeps the buffer lent
    a.release();
    EXPECT_EQ(pool.Lent(), 2u);
    copy.release();
    EXPECT_EQ(pool.Lent(), 1u);
    cv::Mat c = pool.Take(100, 100, CV_8UC3);
    EXPECT_EQ(c.data, first);  // the freed buffer, not a new one
    // Beyond what the pool may hold an image gets memory of its own.
    std::vector<cv::Mat> more;
    for (int i = 0; i < 4; ++i) more.push_back(pool.Take(100, 100, CV_8UC3));
    EXPECT_EQ(pool.Buffers(), 4u);
    more.clear();
    EXPECT_EQ(pool.Lent(), 2u);
    // An image may copy any header and resize it like any other.
    cv::Mat grown = c;
    grown.create(200, 200, CV_8UC3);
    EXPECT_EQ(pool.Lent(), 2u);
}

TEST(ImagePool, ImagesOutliveThePool) {
    cv::Mat kept;
    {
        ImagePool pool;
        pool.Reserve(64, 1);
        kept = pool.Take(4, 4, CV_32FC1);
        kept.setTo(cv::Scalar(2.5));
        pool.Clear();
    }
    EXPECT_FLOAT_EQ(kept.at<float>(3, 3), 2.5f);
    kept.release();
}

TEST(PipelineConvert, FillsTheBundle) {
    std::vector<unsigned char> bgr(1280 * 720 * 3, 50);
    DetectorImage r = Record(bgr, 1280, 720, DETECTOR_IMAGE_BGR24);
    r.timestamp = 42;
    FrameBundle b;
    ASSERT_EQ(PipelineConvert(r, b, 2, true, nullptr), LIVENESS_OK);
    EXPECT_EQ(b.timestamp, 42);
    EXPECT_EQ(b.image.size(), cv::Size(1280, 720));
    EXPECT_EQ(b.detect_image.size(), cv::Size(640, 480));
    EXPECT_EQ(b.crop_x, 160);
    EXPECT_FLOAT_EQ(b.scale, 1.5f);
    // The working image is a copy: drawing into it leaves the frame alone.
    ASSERT_EQ(b.working_image.size(), b.image.size());
    EXPECT_NE(b.working_image.data, b.image.data);

    // Liveness switched off: no cut, whatever the mode.
    FrameBundle whole;
    ASSERT_EQ(PipelineConvert(r, whole, 2, false, nullptr), LIVENESS_OK);
    EXPECT_EQ(whole.detect_image.size(), cv::Size(640, 360));

    // With a pool: every image lent by it, and a shared working image when
    // nothing draws into the frame.
    ImagePool pool;
    pool.Reserve(1280 * 720 * 3, 2);
    pool.Reserve(640 * 640 * 3, 2);
    FrameBundle pooled;
    ASSERT_EQ(PipelineConvert(r, pooled, 2, true, nullptr, &pool, true), LIVENESS_OK);
    EXPECT_EQ(cv::norm(pooled.image, b.image, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(pooled.detect_image, b.detect_image, cv::NORM_INF), 0);
    EXPECT_EQ(pooled.working_image.data, pooled.image.data);
    EXPECT_EQ(pool.Lent(), 2u);
    FrameBundle drawn;
    ASSERT_EQ(PipelineConvert(r, drawn, 2, true, nullptr, &pool, false), LIVENESS_OK);
    EXPECT_NE(drawn.working_image.data, drawn.image.data);

    // A failed conversion leaves the bundle without images.
    r.format = 11;
    FrameBundle failed;
    EXPECT_EQ(PipelineConvert(r, failed, 2, true, nullptr), LIVENESS_ERR_IMAGE);
    EXPECT_TRUE(failed.detect_image.empty());
}

TEST(SlotCopy, TakesOnlyWhatFitsItsRoom) {
    CopySlot slot;
    slot.Allocate(100 * 100, 3);  // a detection-only slot: 3 bytes per pixel
    std::vector<unsigned char> frame(100 * 100 * 3, 9);
    std::vector<unsigned char> bigger(100 * 100 * 4, 9);
    std::vector<unsigned char> png_100 = Encoded(".png", 100, 100), png_101 = Encoded(".png", 101, 100);
    struct Case {
        const char* name;
        DetectorImage src;
        bool ok;
    } cases[] = {
        {"BGR at the maximum", Record(frame, 100, 100, DETECTOR_IMAGE_BGR24), true},
        {"NV21 3/2 bytes a pixel",
         [&] { auto r = Record(frame, 100, 100, DETECTOR_IMAGE_NV21); r.data_length = 15000; return r; }(), true},
        {"NV21 one byte short",
         [&] { auto r = Record(frame, 100, 100, DETECTOR_IMAGE_NV21); r.data_length = 14999; return r; }(), false},
        {"grey with more bytes than its room",
         [&] { auto r = Record(frame, 100, 100, DETECTOR_IMAGE_GRAY); r.data_length = 10001; return r; }(), false},
        {"BGRA beyond the buffer", Record(bigger, 100, 100, DETECTOR_IMAGE_BGRA32), false},
        {"a PNG within the room", Record(png_100, 0, 0, DETECTOR_IMAGE_ENCODED), true},
        {"a PNG of a few bytes declaring more than the room", Record(png_101, 0, 0, DETECTOR_IMAGE_ENCODED), false},
        // An encoded file must say its size before it is taken.
        {"encoded file of one byte", [&] { auto r = Record(frame, 0, 0, 6); r.data_length = 1; return r; }(), false},
        {"encoded file of no byte", [&] { auto r = Record(frame, 0, 0, 6); r.data_length = 0; return r; }(), false},
        {"format 11", Record(frame, 10, 10, 11), false},
        {"format -1", Record(frame, 10, 10, -1), false},
        {"negative width", Record(frame, -10, 10, DETECTOR_IMAGE_GRAY), false},
        {"null data", [&] { auto r = Record(frame, 10, 10, 0); r.data = nullptr; return r; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slot.present = false;
        slot.record.data_length = -5;
        EXPECT_EQ(SlotCopy(slot, &c.src, true), c.ok);
        EXPECT_EQ(slot.present, c.ok);
        EXPECT_EQ(slot.record.data_length, c.ok ? c.src.data_length : -5);
        EXPECT_EQ(slot.record.data, slot.buffer.data());
    }
    EXPECT_FALSE(SlotCopy(slot, nullptr, true));
}

TEST(SlotCopy, CopiesTheRecordAndClearsTheRest) {
    CopySlot slot;
    slot.Allocate(4 * 4, 4);
    std::vector<unsigned char> full(64, 0xAB);
    const DetectorImage first = Record(full, 4, 4, DETECTOR_IMAGE_BGRA32);
    ASSERT_TRUE(SlotCopy(slot, &first, true));
    std::vector<unsigned char> small = {1, 2, 3, 4, 5, 6};
    DetectorImage r = Record(small, 2, 1, DETECTOR_IMAGE_BGR24);
    r.rotate = 3;
    r.flip = 1;
    r.timestamp = 99;
    ASSERT_TRUE(SlotCopy(slot, &r, false));
    EXPECT_FALSE(slot.present);
    EXPECT_EQ(slot.record.width, 2);
    EXPECT_EQ(slot.record.height, 1);
    EXPECT_EQ(slot.record.format, DETECTOR_IMAGE_BGR24);
    EXPECT_EQ(slot.record.rotate, 3);
    EXPECT_EQ(slot.record.flip, 1);
    EXPECT_EQ(slot.record.timestamp, 99);
    EXPECT_EQ(std::memcmp(slot.buffer.data(), small.data(), 6), 0);
    // Past the copy the slot holds no byte of the earlier frame.
    for (int i = 6; i < 64; ++i) ASSERT_EQ(slot.buffer[i], 0) << i;
    // A frame as long as the last one clears nothing more.
    std::vector<unsigned char> again = {7, 7, 7, 7, 7, 7};
    const DetectorImage same = Record(again, 2, 1, DETECTOR_IMAGE_BGR24);
    ASSERT_TRUE(SlotCopy(slot, &same, true));
    EXPECT_EQ(std::memcmp(slot.buffer.data(), again.data(), 6), 0);
    for (int i = 6; i < 64; ++i) ASSERT_EQ(slot.buffer[i], 0) << i;
}

namespace {

// The offset of the width's low byte in a JPEG's first baseline frame
// header (marker, length, precision, height, width).
size_t JpegWidthLowByte(const std::vector<unsigned char>& jpeg) {
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 8;
    return 0;
}

}  // namespace

// A caller may rewrite its buffer, or its record, while a push copies it.
// What is judged is what the copy holds and uses: a file whose header the
// copy shows declaring more than the slot's limit is never left in the
// slot, and no length beyond the slot's room is ever copied. The rewrite
// falls between the first look at the caller's side and the copy, every
// time.
TEST(SlotCopy, JudgesWhatTheCopyHolds) {
    struct Side {
        std::vector<unsigned char>& jpeg;
        size_t width_at;
        DetectorImage& record;
    };
    struct Case {
        const char* name;
        std::function<void(Side&)> before;  // the caller's side as the push starts
        std::function<void(Side&)> during;  // rewritten after the first look
        bool taken;
    };
    const auto width = [](unsigned char columns) { return [columns](Side& s) { s.jpeg[s.width_at] = columns; }; };
    const Case cases[] = {
        {"nothing rewritten", nullptr, [](Side&) {}, true},
        // 65 x 64 is past the slot's 64 x 64.
        {"header rewritten past the limit", nullptr, width(65), false},
        {"header rewritten within the limit", nullptr, width(32), true},
        {"length rewritten past the room", nullptr,
         [](Side& s) { s.record.data_length = static_cast<int32_t>(s.jpeg.size()); }, true},
        {"header past the limit from the start", width(65), width(64), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopySlot slot;
        slot.Allocate(64 * 64, 3);
        std::vector<unsigned char> jpeg = Encoded(".jpg", 64, 64);
        const size_t width_at = JpegWidthLowByte(jpeg);
        ASSERT_NE(width_at, 0u);
        ASSERT_EQ(jpeg[width_at], 64);
        const int32_t length = static_cast<int32_t>(jpeg.size());
        // Room past the file, so that a longer length stays inside the
        // caller's own buffer and only the slot could be overrun.
        jpeg.resize(slot.buffer.size() * 4, 0);
        DetectorImage record = Record(jpeg, 0, 0, DETECTOR_IMAGE_ENCODED);
        record.data_length = length;
        record.timestamp = 7;
        // An earlier frame in the slot.
        ASSERT_TRUE(SlotCopy(slot, &record, true));
        record.timestamp = 8;

        Side side{jpeg, width_at, record};
        if (c.before) c.before(side);
        std::vector<unsigned char> copied;  // the caller's bytes as the copy reads them
        bool rewritten = false;
        slot_copy_seam::SetBeforeCopyHook([&] {
            c.during(side);
            copied.assign(jpeg.begin(), jpeg.begin() + length);
            rewritten = true;
        });
        const bool taken = SlotCopy(slot, &record, true);
        slot_copy_seam::SetBeforeCopyHook(nullptr);

        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(slot.record.data, slot.buffer.data());
        if (c.taken) {
            EXPECT_TRUE(slot.present);
            EXPECT_EQ(slot.record.timestamp, 8);
            ASSERT_EQ(slot.record.data_length, length);
            EXPECT_TRUE(EncodedImageFits(slot.buffer.data(), slot.record.data_length, slot.max_pixels));
            EXPECT_EQ(std::memcmp(slot.buffer.data(), copied.data(), copied.size()), 0);
        } else if (rewritten) {
            // The earlier frame's bytes were overwritten: no frame is left.
            EXPECT_FALSE(slot.present);
            EXPECT_EQ(slot.record.timestamp, -1);
            EXPECT_EQ(slot.filled, 0u);
            EXPECT_TRUE(std::all_of(slot.buffer.begin(), slot.buffer.end(), [](unsigned char b) { return b == 0; }));
        } else {
            // Refused on the first look: the slot keeps its waiting frame.
            EXPECT_TRUE(slot.present);
            EXPECT_EQ(slot.record.timestamp, 7);
            EXPECT_TRUE(EncodedImageFits(slot.buffer.data(), slot.record.data_length, slot.max_pixels));
        }
        // The window is where the rewrite falls, unless the first look
        // already refused.
        EXPECT_EQ(rewritten, !c.before);
    }
}

TEST(EngineFiles, FoldersAndFilesAreTheOwnersOnly) {
    char pattern[] = "/tmp/prism_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string deep = root + "/a/b/c";
    ASSERT_TRUE(CreateDirRecursive(deep, true));
    ASSERT_TRUE(CreateDirRecursive(deep + "/", true));  // already there
    EXPECT_FALSE(CreateDirRecursive(root + "/x/y", false));  // its parent is missing
    struct stat st {};
    ASSERT_EQ(stat((root + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    LogFile log;
    ASSERT_TRUE(log.Start(deep + "/log.txt"));
    log.line() << "one " << 1;
    ASSERT_TRUE(log.Start(deep + "/log.txt"));  // starting again empties it
    log.line() << "two " << 2.5f;
    log.Close();
    log.line() << "not written";
    ASSERT_EQ(stat((deep + "/log.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* f = fopen((deep + "/log.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 8u);
    fclose(f);
    EXPECT_STREQ(text, "two 2.5\n");

    ASSERT_TRUE(WritePrivatePng(deep + "/x.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
    ASSERT_EQ(stat((deep + "/x.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(WritePrivatePng(deep + "/empty.png", cv::Mat()));
    std::filesystem::remove_all(root);
}
