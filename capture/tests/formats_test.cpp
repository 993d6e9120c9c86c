// Format selection: the pure rule, and the format functions of an opened
// camera.

#include <gtest/gtest.h>

#include <vector>

#include "ds_func.h"
#include "support/test_env.h"

namespace {

// Builds one offered format; the rate list defaults to a single 30, so a row that needs other
// rates passes them, as the 15-fps MJPG 640x480 entry does.
vqcam::Format Fmt(vqcam::Subtype s, int w, int h, std::vector<double> fps = {30}) {
    vqcam::Format f;
    f.subtype = s;
    f.width = w;
    f.height = h;
    f.fps = fps;
    return f;
}

// One row of the selection table: expected is the index into the offered list that
// SelectVideoFormat must return, or -1 when no entry matches.
struct SelectCase {
    bool any;
    vqcam::Subtype subtype;
    int width, height;
    int expected;
};

TEST(ApertureFormats, SelectionTable) {
    // The order of entries matters: MJPG 640x480 sits at index 1 and again at 4, so the row
    // expecting 1 shows that the first match is taken.
    const std::vector<vqcam::Format> offered = {
        Fmt(vqcam::kSubtypeYUY2, 640, 480), Fmt(vqcam::kSubtypeMJPG, 640, 480),
        Fmt(vqcam::kSubtypeMJPG, 320, 240), Fmt(vqcam::kSubtypeYUY2, 320, 240),
        Fmt(vqcam::kSubtypeMJPG, 640, 480, {15}),  // a later duplicate never wins
        Fmt(vqcam::kSubtypeY8, 640, 400),
    };
    // Traced example: any with 320x240 passes over indexes 0 and 1, which are 640x480, and returns
    // 2, the MJPG entry, although RGB24 was asked for. Without any, RGB24 640x480 finds the size
    // but not the subtype and gives -1.
    const SelectCase cases[] = {
        {false, vqcam::kSubtypeMJPG, 640, 480, 1},
        {false, vqcam::kSubtypeYUY2, 640, 480, 0},
        {false, vqcam::kSubtypeYUY2, 320, 240, 3},
        {true, vqcam::kSubtypeUnknown, 640, 480, 0},  // any: the first of that size
        {true, vqcam::kSubtypeRGB24, 320, 240, 2},    // any ignores the subtype given
        {false, vqcam::kSubtypeRGB24, 640, 480, -1},  // size matches, subtype does not
        {false, vqcam::kSubtypeY8, 640, 400, 5},
        {true, vqcam::kSubtypeUnknown, 800, 600, -1},
        {false, vqcam::kSubtypeMJPG, 480, 640, -1},   // width and height are not swapped
    };
    // The streamed text names the failing row, because all rows run inside one test.
    for (const SelectCase& c : cases)
        EXPECT_EQ(aperture::SelectVideoFormat(offered, c.any, c.subtype, c.width, c.height),
                  c.expected)
            << "any " << c.any << " subtype " << c.subtype << " " << c.width << "x" << c.height;
    // An empty list gives -1, even with any set.
    EXPECT_EQ(aperture::SelectVideoFormat({}, true, vqcam::kSubtypeUnknown, 640, 480), -1);
}

// Each expected value is 10,000,000 divided by the rate with the fraction dropped: 60 gives
// 166666.67, so 166666, and 7.5 gives 1333333. Zero and negative rates give 0.
TEST(ApertureFormats, FrameTimeFromFps) {
    const struct {
        float fps;
        int64_t frameTime;
    } cases[] = {{30, 333333}, {15, 666666}, {25, 400000}, {60, 166666}, {7.5f, 1333333},
                 {0, 0},       {-5, 0}};
    for (const auto& c : cases) EXPECT_EQ(aperture::FrameTimeFromFps(c.fps), c.frameTime) << c.fps;
}

// The mapping is not symmetric: Y8 can be requested by its own code but is reported back as OTHER.
// Codes 0, 3, 5, 7, 10 and -1 are refused.
TEST(ApertureFormats, CodesOfSettingsAndReports) {
    aperture::FormatSetting s;
    for (int code : {0, 3, 5, 7, 10, -1}) EXPECT_FALSE(aperture::FormatSettingFromCode(code, &s)) << code;
    ASSERT_TRUE(aperture::FormatSettingFromCode(APERTURE_FMT_ANY, &s));
    EXPECT_TRUE(s.any);
    ASSERT_TRUE(aperture::FormatSettingFromCode(APERTURE_FMT_Y8, &s));
    EXPECT_EQ(s.subtype, vqcam::kSubtypeY8);
    EXPECT_EQ(aperture::ReportedFormatCode(vqcam::kSubtypeY8), APERTURE_FMT_OTHER);
    EXPECT_EQ(aperture::ReportedFormatCode(vqcam::kSubtypeUYVY), APERTURE_FMT_UYVY);
}

// Each test gets a freshly opened pattern camera. If the open fails, cam stays null and TearDown
// skips the close.
class ApertureCameraFormats : public ::testing::Test {
protected:
    void SetUp() override {
        cam = aptest::OpenCamera(aptest::kPatternCamera);
        ASSERT_NE(cam, nullptr);
    }
    void TearDown() override {
        if (cam) {
            EXPECT_EQ(Aperture_Close(cam), APERTURE_OK);
        }
    }
    ApertureCamHandle cam = nullptr;
};

// GetFrameInfo refuses index 0 until GetVideoFrameCount has been called, so the count call is what
// makes the list readable. A second count must return the same six, not a longer list.
TEST_F(ApertureCameraFormats, FormatListOfTheCapturePin) {
    ApertureFrameInfo fi;
    EXPECT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_CAPTURE, 0, &fi), APERTURE_ERR_PARAM);  // list not built yet
    int count = 0;
    ASSERT_EQ(Aperture_GetVideoFrameCount(cam, APERTURE_PIN_CAPTURE, &count), APERTURE_OK);
    ASSERT_EQ(count, 6);
    int again = 0;
    ASSERT_EQ(Aperture_GetVideoFrameCount(cam, APERTURE_PIN_CAPTURE, &again), APERTURE_OK);
    EXPECT_EQ(again, count);

    // The expected code for each index of the pattern camera's list; index 4 holds Y8, which is
    // reported as OTHER.
    const int formats[] = {APERTURE_FMT_YUY2, APERTURE_FMT_MJPG, APERTURE_FMT_UYVY,
                           APERTURE_FMT_RGB24, APERTURE_FMT_OTHER /* Y8 */, APERTURE_FMT_MJPG};
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_CAPTURE, i, &fi), APERTURE_OK);
        EXPECT_EQ(fi.format, formats[i]) << i;
    }
    // fi.fps equals the first entry of rates, here 60 out of 60 and 30.
    ASSERT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_CAPTURE, 1, &fi), APERTURE_OK);
    EXPECT_EQ(fi.width, 160);
    EXPECT_EQ(fi.height, 120);
    EXPECT_FLOAT_EQ(fi.fps, 60.0f);
    ASSERT_EQ(fi.rateCount, 2);
    EXPECT_FLOAT_EQ(fi.rates[0], 60.0f);
    EXPECT_FLOAT_EQ(fi.rates[1], 30.0f);

    // Index count and index -1 are both outside the list. Pin 2 is refused by both functions. The
    // still pin fails the count with FORMAT_LIST and the info call with PARAM.
    EXPECT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_CAPTURE, count, &fi), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_CAPTURE, -1, &fi), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetFrameInfo(cam, 2, 0, &fi), APERTURE_ERR_PARAM);
    EXPECT_EQ(Aperture_GetVideoFrameCount(cam, 2, &count), APERTURE_ERR_PARAM);
    // No still pin on these cameras.
    EXPECT_EQ(Aperture_GetVideoFrameCount(cam, APERTURE_PIN_STILL, &count), APERTURE_ERR_FORMAT_LIST);
    EXPECT_EQ(Aperture_GetFrameInfo(cam, APERTURE_PIN_STILL, 0, &fi), APERTURE_ERR_PARAM);
}

// expected is the SetVideoFormat result; currentFormat and currentFps are read back only when it
// is APERTURE_OK.
struct SetCase {
    int pin, format, width, height;
    float fps;
    int expected;
    int currentFormat;  // checked when expected is 0
    float currentFps;
};

TEST_F(ApertureCameraFormats, SetAndReadTheCurrentFormat) {
    // A rate of 0 takes the first offered rate, 60 at 160x120, while 30 selects 30. ANY takes the
    // first format of that size: YUY2 at 160x120, MJPG at 320x240. OTHER and code 3 are refused as
    // parameters, while a size that is not offered gives SET_FORMAT. On the still pin, MJPG gives
    // SET_FORMAT and code 3 gives PARAM.
    const SetCase cases[] = {
        {0, APERTURE_FMT_MJPG, 160, 120, 0, APERTURE_OK, APERTURE_FMT_MJPG, 60},
        {0, APERTURE_FMT_MJPG, 160, 120, 30, APERTURE_OK, APERTURE_FMT_MJPG, 30},
        {0, APERTURE_FMT_ANY, 160, 120, 0, APERTURE_OK, APERTURE_FMT_YUY2, 60},
        {0, APERTURE_FMT_ANY, 320, 240, 0, APERTURE_OK, APERTURE_FMT_MJPG, 30},
        {0, APERTURE_FMT_UYVY, 160, 120, 0, APERTURE_OK, APERTURE_FMT_UYVY, 60},
        {0, APERTURE_FMT_RGB24, 160, 120, 0, APERTURE_OK, APERTURE_FMT_RGB24, 60},
        {0, APERTURE_FMT_Y8, 160, 120, 0, APERTURE_OK, APERTURE_FMT_OTHER, 60},
        {0, APERTURE_FMT_RGB24, 320, 240, 0, APERTURE_ERR_SET_FORMAT, 0, 0},
        {0, APERTURE_FMT_ANY, 640, 480, 0, APERTURE_ERR_SET_FORMAT, 0, 0},
        {0, 3, 160, 120, 0, APERTURE_ERR_PARAM, 0, 0},
        {0, APERTURE_FMT_OTHER, 160, 120, 0, APERTURE_ERR_PARAM, 0, 0},
        {2, APERTURE_FMT_MJPG, 160, 120, 0, APERTURE_ERR_PARAM, 0, 0},
        {1, APERTURE_FMT_MJPG, 160, 120, 0, APERTURE_ERR_SET_FORMAT, 0, 0},
        {1, 3, 160, 120, 0, APERTURE_ERR_PARAM, 0, 0},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pin " << c.pin << " format " << c.format << " "
                                          << c.width << "x" << c.height << "@" << c.fps);
        ASSERT_EQ(Aperture_SetVideoFormat(cam, c.pin, c.format, c.width, c.height, c.fps), c.expected);
        if (c.expected != APERTURE_OK) continue;
        int format = -1, w = 0, h = 0;
        float fps = 0;
        ASSERT_EQ(Aperture_GetCurrentFormat(cam, APERTURE_PIN_CAPTURE, &format, &w, &h, &fps), APERTURE_OK);
        EXPECT_EQ(format, c.currentFormat);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_NEAR(fps, c.currentFps, 0.01);
        // A null fps pointer is accepted when only the format and size are wanted.
        EXPECT_EQ(Aperture_GetCurrentFormat(cam, APERTURE_PIN_CAPTURE, &format, &w, &h, nullptr), APERTURE_OK);
    }
    // The still pin has no current format and gives CURRENT_FORMAT; pin 5 is out of range and
    // gives PARAM.
    int format, w, h;
    EXPECT_EQ(Aperture_GetCurrentFormat(cam, APERTURE_PIN_STILL, &format, &w, &h, nullptr),
              APERTURE_ERR_CURRENT_FORMAT);
    EXPECT_EQ(Aperture_GetCurrentFormat(cam, 5, &format, &w, &h, nullptr), APERTURE_ERR_PARAM);
}

// A format change is refused with STARTED while video runs, and the same change succeeds once
// StopVideo returns. Callers must therefore stop streaming before they switch formats.
TEST_F(ApertureCameraFormats, NoFormatChangeWhileStarted) {
    ASSERT_EQ(Aperture_SetVideoFormat(cam, 0, APERTURE_FMT_YUY2, 160, 120, 0), APERTURE_OK);
    ASSERT_EQ(Aperture_StartVideo(cam, 0), APERTURE_OK);
    EXPECT_EQ(Aperture_SetVideoFormat(cam, 0, APERTURE_FMT_MJPG, 160, 120, 0), APERTURE_ERR_STARTED);
    EXPECT_EQ(Aperture_StopVideo(cam), APERTURE_OK);
    EXPECT_EQ(Aperture_SetVideoFormat(cam, 0, APERTURE_FMT_MJPG, 160, 120, 0), APERTURE_OK);
}

}  // namespace
