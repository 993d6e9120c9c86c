// Settings of a camera object: the file table and the run-time JSON keys.

#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "bedrock/config_ini.h"
#include "ldcam_config.h"
#include "vigil/vigil.h"
#include "vigil_test_env.h"

namespace {

// Loads a file text into a configuration that starts from `start`.
CLDCamConfig LoadFrom(const std::string& text, const CLDCamConfig& start = CLDCamConfig()) {
    const std::string path = vigiltest::SetUpTestFolder() + "/cfg_case.ini";
    vigiltest::WriteTextFile(path, text);
    CConfigIni ini;
    EXPECT_EQ(ini.ReadConfigFile(path.c_str()), 0);
    CLDCamConfig cfg = start;
    vigil::LoadCamConfig(ini, cfg);
    return cfg;
}

bool VoiceBit(const CLDCamConfig& c, int bit) { return (c.m_cfg_voice_bits >> bit) & 1; }

}  // namespace

TEST(CamConfig_File, MissingKeysTakeTheFileDefaults) {
    const CLDCamConfig c = LoadFrom("[default]\n");
    EXPECT_EQ(c.m_cfg_cam_mirror, 1);
    EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 1.5f);
    EXPECT_EQ(c.m_cfg_best_face_width, 100);
    EXPECT_EQ(c.m_cfg_best_face_max_width, 640);
    EXPECT_EQ(c.m_cfg_best_face_pic_max_size, -1);
    EXPECT_EQ(c.m_cfg_face_rect_color, 0x0000FF);
    EXPECT_EQ(c.m_cfg_draw_face_rect, 1);
    EXPECT_EQ(c.m_cfg_img_dpi, 96);
    EXPECT_EQ(c.m_cfg_save_best_face, 0);  // best faces are not saved unless asked
    EXPECT_EQ(c.m_cfg_save_debug_image, 0);
    EXPECT_STREQ(c.m_cfg_best_face_filename, "d:/varnoq/bestface.jpg");
    EXPECT_STREQ(c.m_cfg_app_id, "user");
    // No built-in anti-hack server or secret: both must be configured.
    EXPECT_STREQ(c.m_cfg_hack_server_ip, "");
    EXPECT_STREQ(c.m_cfg_app_secret, "");
    EXPECT_EQ(c.m_cfg_realtime_detect, 1);
    EXPECT_EQ(c.m_cfg_realtime_notify, 0);
    EXPECT_EQ(c.m_cfg_voice_bits, ~0ull);
    // No facequaliy section: the thresholds' own defaults.
    EXPECT_FLOAT_EQ(c.m_cfg_quality.yaw, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.roll, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.pitch, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.8f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.blackspec, -1.0f);
}

TEST(CamConfig_File, StartingValuesDifferFromFileDefaults) {
    const CLDCamConfig c;
    EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 1.0f);
    EXPECT_EQ(c.m_cfg_face_rect_color, 0xFF0000);
    EXPECT_EQ(c.m_cfg_best_face_max_width, 4096);
    EXPECT_EQ(c.m_cfg_best_face_filename[0], '\0');
    EXPECT_EQ(c.m_cfg_capture_face_rect_color, 0x00FF00);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.8f);
}

struct FileCase {
    const char* name;
    std::string text;
    std::function<void(const CLDCamConfig&)> check;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class CamConfigFileCase : public ::testing::TestWithParam<FileCase> {};

TEST_P(CamConfigFileCase, Reads) {
    CLDCamConfig start;
    start.m_cfg_face_rect_color = 0x123456;  // marks "left unchanged"
    GetParam().check(LoadFrom(GetParam().text, start));
}

const FileCase kFileCases[] = {
    {"HexColour", "[default]\nFaceRectColor=FF0000\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0xFF0000); }},
    {"HexColourWithPrefix", "[default]\nFaceRectColor=0x00ff00\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x00FF00); }},
    {"ColourNotHexKeepsValue", "[default]\nFaceRectColor=zz\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x123456); }},
    {"ColourTooLargeKeepsValue", "[default]\nFaceRectColor=1FFFFFFFF\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x123456); }},
    {"FloatTruncatedToInt", "[default]\nalgPerformLevel=6.9\nBestFaceWidth=-3.7\n",
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_alg_perform_level, 6);
         EXPECT_EQ(c.m_cfg_best_face_width, -3);
     }},
    {"FloatBeyondIntClamped", "[default]\nBestFaceHeight=1e20\nBestFaceMinWidth=-1e20\n",
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_best_face_height, INT_MAX);
         EXPECT_EQ(c.m_cfg_best_face_min_width, INT_MIN);
     }},
    {"LongTextCutAndTerminated",
     "[default]\nCamVisID=0123456789abcdefghijXYZ\nappID=" + std::string(80, 'a') + "\n",
     [](const CLDCamConfig& c) {
         EXPECT_STREQ(c.m_cfg_cam_vis_id, "0123456789abcdefghi");
         EXPECT_EQ(std::strlen(c.m_cfg_app_id), sizeof(c.m_cfg_app_id) - 1);
     }},
    {"AudioKeysSwitchTheirBits", "[default]\nPlayAudioTimeOut=0\nPlayAudioFailed=5\n",
     [](const CLDCamConfig& c) {
         EXPECT_FALSE(VoiceBit(c, VOICE_BIT_TIMEOUT));
         EXPECT_TRUE(VoiceBit(c, VOICE_BIT_FAILED));
         EXPECT_TRUE(VoiceBit(c, VOICE_BIT_SUCCESS));
         EXPECT_TRUE(VoiceBit(c, 0));
     }},
    {"QualitySectionAsFloats",
     "[default]\n[facequaliy]\nyaw_threshold=45\nclarity_threshold=0.75\nintegrity_3d=0.5\n",
     [](const CLDCamConfig& c) {
         EXPECT_FLOAT_EQ(c.m_cfg_quality.yaw, 45.0f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.clarity, 0.75f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.5f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.roll, 30.0f);
     }},
    {"RoiAndMargins", "[default]\nROI_X=5\nROI_Height=7\nROI_BottomMargin=2.5\n",
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_roi[0], 5);
         EXPECT_EQ(c.m_cfg_roi[3], 7);
         EXPECT_FLOAT_EQ(c.m_cfg_roi_margin[3], 2.5f);
     }},
    {"OtherSectionIgnored", "[other]\nCamMirror=0\n[default]\nSaveBestFace=1\n",
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_cam_mirror, 1);
         EXPECT_EQ(c.m_cfg_save_best_face, 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, CamConfigFileCase, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct JsonCase {
    const char* name;
    const char* json;  // null: no text at all
    int result;
    std::function<void(const CLDCamConfig&)> check;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class CamConfigJsonCase : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CamConfigJsonCase, Applies) {
    vigiltest::SetUpTestFolder();
    CLDCamConfig cfg;
    EXPECT_EQ(vigil::ApplyCamParams(GetParam().json, cfg), GetParam().result);
    GetParam().check(cfg);
}

const JsonCase kJsonCases[] = {
    {"RatioAsReal", R"({"BestFaceRatio": 2})", VIGIL_OK,
     [](const CLDCamConfig& c) { EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 2.0f); }},
    {"ColourMaskedTo24Bits", R"({"FaceRectColor": 33554431, "CaptureFaceRectColor": 255})",
     VIGIL_OK,
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_face_rect_color, 0xFFFFFF);
         EXPECT_EQ(c.m_cfg_capture_face_rect_color, 0xFF);
     }},
    {"BoldTooThickStopsLaterKeys", R"({"FaceRectBold": 12, "CaptureWithFaceRect": 1})",
     VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_face_rect_bold, 3);
         EXPECT_EQ(c.m_cfg_catpure_with_face_rect, 0);
     }},
    {"EarlierKeysStayApplied", R"({"ImageDPI": 300, "CaptureFaceRectBold": 10, "LanguageIndex": 1})",
     VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) {
         EXPECT_EQ(c.m_cfg_img_dpi, 300);
         EXPECT_EQ(c.m_cfg_language_index, 1);  // before ImageDPI in the table
         EXPECT_EQ(c.m_cfg_capture_face_rect_bold, 3);
     }},
    {"BoldNineAccepted", R"({"FaceRectBold": 9})", VIGIL_OK,
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_bold, 9); }},
    {"AudioBits", R"({"PlayAudioSuccess": 0, "PlayAudioTimeOut": 7})", VIGIL_OK,
     [](const CLDCamConfig& c) {
         EXPECT_FALSE(VoiceBit(c, VOICE_BIT_SUCCESS));
         EXPECT_TRUE(VoiceBit(c, VOICE_BIT_TIMEOUT));
     }},
    {"TextValueRefused", R"({"ImageDPI": "abc"})", VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_img_dpi, 0); }},
    {"ValueBeyondIntRefused", R"({"CompressQuality": 1e12})", VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_compress_quality, 90); }},
    {"NotJson", "{BestFaceRatio: 2", VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) { EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 1.0f); }},
    {"NotAnObject", "[1, 2]", VIGIL_ERR_INVALID, [](const CLDCamConfig&) {}},
    {"NullText", nullptr, VIGIL_ERR_INVALID, [](const CLDCamConfig&) {}},
    {"UnknownKeysIgnored", R"({"NoSuchKey": 1, "CamMirror": 1})", VIGIL_OK,
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_cam_mirror, 1); }},
};

INSTANTIATE_TEST_SUITE_P(Table, CamConfigJsonCase, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });
