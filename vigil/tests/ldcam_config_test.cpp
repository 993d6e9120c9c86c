// Settings of a camera object: the file table and the run-time JSON keys.

#include <gtest/gtest.h>
#include <json/json.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bedrock/config_ini.h"
#include "camera_factory.h"
#include "ldcam_config.h"
#include "ldcamera.h"
#include "ldcambase.h"
#include "setting_pairs.h"
#include "vigil/vigil.h"
#include "vigil_log.h"
#include "vigil_test_env.h"

namespace {

// What the visible-plus-infrared camera's detector takes: the region of
// interest, and any smallest face up to the largest.
const vigil::PairUse kRegionUser{vigil::RegionUse::Used, vigil::FaceSizeUse::UpToLargest};

// Loads a file text into a configuration that starts from `start`, as a
// camera that uses the region of interest loads it.
CLDCamConfig LoadFrom(const std::string& text, const CLDCamConfig& start = CLDCamConfig()) {
    // Every call writes to the same file name in the test folder, so each load overwrites the text
    // of the one before it.
    const std::string path = vigiltest::SetUpTestFolder() + "/cfg_case.ini";
    vigiltest::WriteTextFile(path, text);
    CConfigIni ini;
    // A read failure is recorded as a test failure, but the load still goes on. A broken write
    // then also shows up in the caller's checks.
    EXPECT_EQ(ini.ReadConfigFile(path.c_str()), 0);
    // Copying `start` first only matters for a key whose refused value leaves its member as it
    // was, such as the face rectangle colour. A refused number comes out at the file default
    // instead: BestFaceRatio=2.5x gives 1.5, not the constructor's 1.0.
    CLDCamConfig cfg = start;
    vigil::LoadCamConfig(ini, cfg, kRegionUser);
    return cfg;
}

// A run-time text, as a camera that uses the region of interest applies it.
int Apply(const std::string& json, CLDCamConfig& cfg) {
    // Returns the ApplyCamParams code unchanged; the cases in this file expect VIGIL_OK or
    // VIGIL_ERR_INVALID.
    return vigil::ApplyCamParams(json.c_str(), cfg, kRegionUser);
}

// Shifts the asked bit down and masks it, so `bit` must lie within the width of m_cfg_voice_bits.
// Example: with a mask of 0b101, bit 2 gives 1 and bit 1 gives 0.
bool VoiceBit(const CLDCamConfig& c, int bit) { return (c.m_cfg_voice_bits >> bit) & 1; }

}  // namespace

// An empty [default] section shows the values the load writes for absent keys. These are not the
// constructor's values (see the next test): a 1.5 ratio, a 0x0000FF rectangle colour, a -1 picture
// size cap and 96 dpi.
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
    // Every bit of the voice mask is set by default, so each PlayAudio key that is absent leaves
    // its sound switched on.
    EXPECT_EQ(c.m_cfg_voice_bits, ~0ull);
    // No facequaliy section: the thresholds' own defaults.
    EXPECT_FLOAT_EQ(c.m_cfg_quality.yaw, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.roll, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.pitch, 30.0f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.8f);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.blackspec, -1.0f);
}

// Construction only, with no load. These values survive only where a file names a key and the load
// refuses it without writing a default, as with the colour; absent keys take the file defaults
// checked above.
TEST(CamConfig_File, StartingValuesDifferFromFileDefaults) {
    const CLDCamConfig c;
    EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 1.0f);
    EXPECT_EQ(c.m_cfg_face_rect_color, 0xFF0000);
    EXPECT_EQ(c.m_cfg_best_face_max_width, 4096);
    EXPECT_EQ(c.m_cfg_best_face_filename[0], '\0');
    EXPECT_EQ(c.m_cfg_capture_face_rect_color, 0x00FF00);
    EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.8f);
}

// `name` names the generated test, `text` is the whole settings file, and `check` receives the
// configuration that LoadFrom returns.
struct FileCase {
    const char* name;
    std::string text;
    std::function<void(const CLDCamConfig&)> check;
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class CamConfigFileCase : public ::testing::TestWithParam<FileCase> {};

TEST_P(CamConfigFileCase, Reads) {
    // The start colour 0x123456 is used by no file default, so a refused colour can be told apart
    // from one reset to the file's 0x0000FF.
    CLDCamConfig start;
    start.m_cfg_face_rect_color = 0x123456;  // marks "left unchanged"
    GetParam().check(LoadFrom(GetParam().text, start));
}

// Colours are read as hexadecimal, with or without 0x. A value that is not hex, does not fit 32
// bits (1FFFFFFFF) or is one past 0xFFFFFF (1000000) is refused, and the start colour stays.
const FileCase kFileCases[] = {
    {"HexColour", "[default]\nFaceRectColor=FF0000\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0xFF0000); }},
    {"HexColourWithPrefix", "[default]\nFaceRectColor=0x00ff00\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x00FF00); }},
    {"ColourNotHexKeepsValue", "[default]\nFaceRectColor=zz\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x123456); }},
    {"ColourTooLargeKeepsValue", "[default]\nFaceRectColor=1FFFFFFFF\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x123456); }},
    {"ColourBeyond24BitsKeepsValue", "[default]\nFaceRectColor=1000000\n",
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_color, 0x123456); }},
    {"FloatTruncatedToInt", "[default]\nalgPerformLevel=5.9\nBestFaceWidth=99.7\n",
     [](const CLDCamConfig& c) {
         // 5.9 and 99.7 are read as reals and cut to their whole parts, not rounded: 5 and 99.
         EXPECT_EQ(c.m_cfg_alg_perform_level, 5);
         EXPECT_EQ(c.m_cfg_best_face_width, 99);
     }},
    // A number is the whole value: text after it, or a fraction for a
    // whole-number key, keeps the default rather than the leading digits.
    {"TextAfterTheNumberKeepsTheDefault",
     "[default]\nRotateAngle=90 degrees\nFaceRectBold=4.5\nCompressQuality=7 ;x\n"
     "ImageDPI=5s\nLiveCountValid=90z1\nBestFaceRatio=2.5x\nBestFaceWidth=99.7px\n"
     "[facequaliy]\nyaw_threshold=45.5\nclarity_threshold=0.75 ;x\n",
     [](const CLDCamConfig& c) {
         // Each refused key here comes out at its file default: no rotation, thickness 3, quality
         // 90, 96 dpi, live count 3, ratio 1.5, width 100, yaw 30 and clarity 0.3.
         EXPECT_EQ(c.m_cfg_rotate_angle, 0);
         EXPECT_EQ(c.m_cfg_face_rect_bold, 3);
         EXPECT_EQ(c.m_cfg_compress_quality, 90);
         EXPECT_EQ(c.m_cfg_img_dpi, 96);
         EXPECT_EQ(c.m_cfg_live_count_valid, 3);
         EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 1.5f);
         EXPECT_EQ(c.m_cfg_best_face_width, 100);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.yaw, 30.0f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.clarity, 0.3f);
     }},
    {"SignedAndBlankPaddedNumbers", "[default]\nRotateAngle=+90\nFaceRectBold= \t4\n",
     [](const CLDCamConfig& c) {
         // A leading + and blanks or tabs before the digits are accepted; only text after the
         // number is refused.
         EXPECT_EQ(c.m_cfg_rotate_angle, 90);
         EXPECT_EQ(c.m_cfg_face_rect_bold, 4);
     }},
    {"LongTextKeepsDefault", "[default]\nCamVisID=0123456789abcdefghijXYZ\n",
     [](const CLDCamConfig& c) {
         // CamVisID holds 19 characters, so 23 are refused and the member stays empty. This key is
         // not one of the rear request's keys, so m_refusedRearKey stays null.
         EXPECT_STREQ(c.m_cfg_cam_vis_id, "");
         EXPECT_EQ(c.m_refusedRearKey, nullptr);
     }},
    // An id or secret that does not fit is refused for the rear request,
    // never kept cut.
    {"LongRearTextRefused",
     "[default]\nappID=" + std::string(50, 'a') + "\nappSecret=" + std::string(60, 's') + "\n",
     [](const CLDCamConfig& c) {
         // appID (50 characters) and appSecret (60) both keep their defaults, yet only one key is
         // named in m_refusedRearKey, and with both refused it is appID.
         EXPECT_STREQ(c.m_cfg_app_id, "user");
         EXPECT_STREQ(c.m_cfg_app_secret, "");
         ASSERT_NE(c.m_refusedRearKey, nullptr);
         EXPECT_STREQ(c.m_refusedRearKey, "appID");
     }},
    {"RearTextsThatFit",
     "[default]\nappID=" + std::string(49, 'a') + "\nappSecret=" + std::string(49, 's') + "\n",
     [](const CLDCamConfig& c) {
         // 49 characters is the most these two members take, so values of exactly that length come
         // back whole and nothing is refused.
         EXPECT_EQ(std::string(c.m_cfg_app_id), std::string(49, 'a'));
         EXPECT_EQ(std::string(c.m_cfg_app_secret), std::string(49, 's'));
         EXPECT_EQ(c.m_refusedRearKey, nullptr);
     }},
    {"SmallestFaceAboveLargestKeepsBoth", "[default]\nFaceMinSize=900\nFaceMaxSize=500\n",
     [](const CLDCamConfig& c) {
         // A smallest face of 900 above a largest of 500 breaks the pair, so both sides go back to
         // the file defaults, 30 and 800, rather than one being clamped to the other.
         EXPECT_EQ(c.m_cfg_face_min_size, 30);
         EXPECT_EQ(c.m_cfg_face_max_size, 800);
     }},
    {"VoiceBitNotANumberKeepsDefault", "[default]\nPlayAudioTimeOut=off\n",
     [](const CLDCamConfig& c) { EXPECT_TRUE(VoiceBit(c, VOICE_BIT_TIMEOUT)); }},
    {"AudioKeysSwitchTheirBits", "[default]\nPlayAudioTimeOut=0\nPlayAudioFailed=5\n",
     [](const CLDCamConfig& c) {
         // 0 clears a bit and any other number, 5 here, sets one. Bits whose keys are absent stay
         // at the all-set default, bit 0 included.
         EXPECT_FALSE(VoiceBit(c, VOICE_BIT_TIMEOUT));
         EXPECT_TRUE(VoiceBit(c, VOICE_BIT_FAILED));
         EXPECT_TRUE(VoiceBit(c, VOICE_BIT_SUCCESS));
         EXPECT_TRUE(VoiceBit(c, 0));
     }},
    {"QualitySectionAsFloats",
     "[default]\n[facequaliy]\nyaw_threshold=45\nclarity_threshold=0.75\nintegrity_3d=0.5\n",
     [](const CLDCamConfig& c) {
         // Keys of the facequaliy section are read as reals, and a key that is not given (roll)
         // keeps its 30 default.
         EXPECT_FLOAT_EQ(c.m_cfg_quality.yaw, 45.0f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.clarity, 0.75f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.integrity_3d, 0.5f);
         EXPECT_FLOAT_EQ(c.m_cfg_quality.roll, 30.0f);
     }},
    {"RoiAndMargins",
     "[default]\nROI_X=5\nROI_Y=6\nROI_Width=300\nROI_Height=400\nROI_BottomMargin=0.25\n",
     [](const CLDCamConfig& c) {
         // The region is held as x, y, width and height in m_cfg_roi[0..3]. The margins are held
         // as left, right, top and bottom in m_cfg_roi_margin, matching the range table's rows.
         EXPECT_EQ(c.m_cfg_roi[0], 5);
         EXPECT_EQ(c.m_cfg_roi[1], 6);
         EXPECT_EQ(c.m_cfg_roi[2], 300);
         EXPECT_EQ(c.m_cfg_roi[3], 400);
         EXPECT_FLOAT_EQ(c.m_cfg_roi_margin[3], 0.25f);
     }},
    {"OtherSectionIgnored", "[other]\nCamMirror=0\n[default]\nSaveBestFace=1\n",
     [](const CLDCamConfig& c) {
         // A key in any section other than [default] is not read, so CamMirror=0 under [other]
         // leaves the default 1.
         EXPECT_EQ(c.m_cfg_cam_mirror, 1);
         EXPECT_EQ(c.m_cfg_save_best_face, 1);
     }},
};

// The lambda names each generated test after the case, so names must be unique and use only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, CamConfigFileCase, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- ranges

// How a key's value is written and read back.
enum class Num {
    Whole,      // an int key (also one stored as a float)
    Real,       // a float key
    RealWhole,  // read as a float, kept as its whole part
};

// What a key takes: lo..hi, with -1 too when off is -1, or the quarter
// turns.
struct RangeRow {
    const char* section;
    const char* key;
    Num num;
    // lo and hi are both accepted, and the test refuses one step beyond each.
    double lo;
    double hi;
    // -1 is accepted as well as lo..hi, and the refusal wording changes to "neither -1 (off) nor
    // within".
    bool offToo;
    // For these keys lo and hi play no part in the check; only 0, 90, 180 and 270 are accepted.
    bool quarterTurns;
    // Widens the member to double, so int and float members are compared the same way.
    double (*get)(const CLDCamConfig&);
    // Other keys of [default] that the whole range needs (the other side of
    // a pair), and a key written with the same value.
    const char* with = nullptr;
    const char* twin = nullptr;
};

void PrintTo(const RangeRow& r, std::ostream* os) { *os << r.key; }

// Each getter is a lambda without captures, so it converts to RangeRow::get's plain function
// pointer; the cast lets int and float members share that type.
#define GET(member) [](const CLDCamConfig& c) { return static_cast<double>(c.member); }
// Rows built with these macros leave `with` and `twin` null through the members' defaults.
#define D_WHOLE(key, lo, hi, member) {"default", key, Num::Whole, lo, hi, false, false, GET(member)}
#define D_SWITCH(key, member) D_WHOLE(key, 0, 1, member)
#define D_REAL(key, lo, hi, member) {"default", key, Num::Real, lo, hi, false, false, GET(member)}
#define D_RWHOLE(key, lo, hi, member) {"default", key, Num::RealWhole, lo, hi, false, false, GET(member)}
// Quality scores are reals from 0 to 1 that also accept -1 as off; blackspec's file default is
// that -1.
#define Q_SCORE(key, member) \
    {"facequaliy", key, Num::Real, 0, 1, true, false, GET(m_cfg_quality.member)}
// Q_ANGLE rows are whole numbers from 0 to 90, with no off value.
#define Q_ANGLE(key, member) \
    {"facequaliy", key, Num::Whole, 0, 90, false, false, GET(m_cfg_quality.member)}

// Every number of the settings file with its range.
const RangeRow kRanges[] = {
    D_SWITCH("CamMirror", m_cfg_cam_mirror),
    D_WHOLE("CamOpenWay", 0, 2, m_cfg_cam_open_way),
    D_WHOLE("CamVisIndex", 0, 255, m_cfg_cam_vis_index),
    D_SWITCH("StartInThread", m_cfg_start_in_thread),
    D_REAL("BestFaceRatio", 0.1, 10, m_cfg_fBestImgSizeRatio),
    D_RWHOLE("BestFaceFixSize", 0, 1, m_cfg_best_face_fix_size),
    D_RWHOLE("BestFaceWidth", 1, 16384, m_cfg_best_face_width),
    D_RWHOLE("BestFaceHeight", 1, 16384, m_cfg_best_face_height),
    {"default", "BestFaceMinWidth", Num::RealWhole, 0, 16384, false, false,
     GET(m_cfg_best_face_min_width), "BestFaceMaxWidth=0\n"},
    D_RWHOLE("BestFaceMaxWidth", 0, 16384, m_cfg_best_face_max_width),
    {"default", "BestFacePicMaxSize", Num::Whole, 1, 2147483647.0, true, false,
     GET(m_cfg_best_face_pic_max_size)},
    D_WHOLE("PrepareTimeout", 0, 3600, m_cfg_prepare_timeout),
    D_WHOLE("ActionTimeout", 0, 3600, m_cfg_action_timeout),
    D_SWITCH("DrawFaceRect", m_cfg_draw_face_rect),
    D_WHOLE("FaceRectBold", 1, 9, m_cfg_face_rect_bold),
    D_SWITCH("FaceRectType", m_cfg_face_rect_type),
    D_WHOLE("language_index", 0, 2, m_cfg_language_index),
    D_SWITCH("SaveAllBestFace", m_cfg_save_all_best_face),
    D_SWITCH("SaveBestFace", m_cfg_save_best_face),
    D_WHOLE("CompressQuality", 1, 100, m_cfg_compress_quality),
    D_WHOLE("ImageDPI", 1, 65535, m_cfg_img_dpi),
    D_SWITCH("EnableActStatusCallback", m_cfg_enable_act_status_callback),
    D_SWITCH("ShowActIcon", m_cfg_show_act_icon),
    D_SWITCH("ShowActStatus", m_cfg_show_act_status),
    D_SWITCH("PlayAudio", m_cfg_play_audio),
    D_SWITCH("AudioTypeMp3", m_cfg_audio_type_mp3),
    D_WHOLE("AlgorithmFaceMinSize", 30, 1500, m_cfg_algorithm_face_min_size),
    D_RWHOLE("algPerformLevel", 1, 6, m_cfg_alg_perform_level),
    D_RWHOLE("algMaxFaceCount", 1, 30, m_cfg_alg_max_face_count),
    {"default", "FaceMinSize", Num::Whole, 30, 1500, false, false, GET(m_cfg_face_min_size),
     "FaceMaxSize=1500\n"},
    D_WHOLE("FaceMaxSize", 30, 1500, m_cfg_face_max_size),
    D_SWITCH("OneFaceOnly", m_cfg_one_face_only),
    D_SWITCH("CheckOcclusion", m_cfg_check_occlusion),
    D_SWITCH("CheckEyeOpen", m_cfg_check_eye_open),
    D_WHOLE("FaceSideH", 0, 5000, m_cfg_face_side_h),
    D_WHOLE("FaceSideV", 0, 5000, m_cfg_face_side_v),
    {"default", "ROI_X", Num::Whole, 0, 5000, false, false, GET(m_cfg_roi[0]),
     "ROI_Width=5000\nROI_Height=5000\n"},
    {"default", "ROI_Y", Num::Whole, 0, 5000, false, false, GET(m_cfg_roi[1]),
     "ROI_Width=5000\nROI_Height=5000\n"},
    {"default", "ROI_Width", Num::Whole, 0, 5000, false, false, GET(m_cfg_roi[2]), nullptr,
     "ROI_Height"},
    {"default", "ROI_Height", Num::Whole, 0, 5000, false, false, GET(m_cfg_roi[3]), nullptr,
     "ROI_Width"},
    D_REAL("ROI_LeftMargin", 0, 1, m_cfg_roi_margin[0]),
    D_REAL("ROI_RightMargin", 0, 1, m_cfg_roi_margin[1]),
    D_REAL("ROI_TopMargin", 0, 1, m_cfg_roi_margin[2]),
    D_REAL("ROI_BottomMargin", 0, 1, m_cfg_roi_margin[3]),
    D_SWITCH("LoadAlgorithm", m_cfg_load_algorithm),
    D_SWITCH("InitLoadAlgorithm", m_cfg_init_load_algorithm),
    D_SWITCH("CheckFaceSizePos", m_cfg_check_face_size_pos),
    D_WHOLE("LiveCountValid", 1, 1000, m_cfg_live_count_valid),
    D_SWITCH("DetectSkipFrame", m_cfg_detect_skip_frame),
    D_SWITCH("ShowFaceBox", m_cfg_show_face_box),
    D_WHOLE("FaceBoxAlpha", 0, 255, m_cfg_face_box_alpha),
    D_SWITCH("NirOverlay", m_cfg_nir_overlay),
    D_WHOLE("NirOverlayRatio", 1, 64, m_cfg_nir_overlay_ratio),
    D_SWITCH("RealtimeDetect", m_cfg_realtime_detect),
    D_SWITCH("RealtimeNotify", m_cfg_realtime_notify),
    {"default", "RotateAngle", Num::Whole, 0, 270, false, true, GET(m_cfg_rotate_angle)},
    D_SWITCH("CheckFaceStable", m_cfg_check_face_stable),
    D_SWITCH("FaceCompareEnable", m_cfg_face_compare_enable),
    D_SWITCH("FaceAEEnable", m_cfg_face_ae_enable),
    D_REAL("AE_win_ratio", 0.1, 4, m_cfg_ae_win_ratio),
    D_SWITCH("AlgorithmMultiThread", m_cfg_algorithm_multi_thread),
    D_SWITCH("hackServerType", m_cfg_hack_server_type),
    D_SWITCH("AntiHackDataUrlEncode", m_cfg_anti_hack_data_url_encode),
    D_SWITCH("FrontAntiHack", m_cfg_front_anti_hack),
    D_SWITCH("RearAntiHack", m_cfg_rear_anti_hack),
    D_SWITCH("CheckFaceMask", m_cfg_check_face_mask),
    D_REAL("FaceMaskThreshold", 0, 1, m_cfg_face_mask_threshold),
    D_SWITCH("ShowAntiHackStatus", m_cfg_show_anti_hack_status),
    D_SWITCH("SaveDebugImage", m_cfg_save_debug_image),
    D_WHOLE("SaveDebugImageInterval", 0, 3600, m_cfg_save_debug_image_interval),
    D_SWITCH("FrameCallbackIsJPG", m_cfg_frame_callback_is_jpg),
    D_SWITCH("AllowRealWithFake", m_cfg_allow_real_with_fake),
    Q_SCORE("clarity_threshold", clarity),
    Q_SCORE("brightness_threshold", brightness),
    Q_ANGLE("yaw_threshold", yaw),
    Q_ANGLE("roll_threshold", roll),
    Q_ANGLE("pitch_threshold", pitch),
    Q_SCORE("eye_open_threshold", eye_open),
    Q_SCORE("mouth_open_threshold", mouth_open),
    Q_SCORE("occlusion_score_threshold", occlusion_score),
    Q_SCORE("skin_score_threshold", skin_score),
    Q_SCORE("face_confidence_threshold", face_confidence),
    Q_SCORE("face_brightness_max_threshold", face_brightness_max),
    Q_SCORE("face_brightness_min_threshold", face_brightness_min),
    Q_SCORE("blackspec_threshold", blackspec),
    Q_SCORE("sunglass_threshold", sunglass),
    Q_SCORE("proceduremask_threshold", proceduremask),
    Q_SCORE("hat_threshold", hat),
    Q_SCORE("integrity_3d", integrity_3d),
};

// %.10g drops trailing zeros, so 16384 is written as "16384" and 0.5 as "0.5". The refusal check
// expects this same text to be echoed back in the log.
std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Loads with the day log open in the test folder.
class LoggedLoad : public ::testing::Test {
protected:
    // The folder comes first, then the vigil configuration inside it, and the day log is opened
    // last.
    void SetUp() override {
        vigiltest::SetUpTestFolder();
        vigiltest::HideVigilConfig(false);
        vigiltest::WriteVigilConfig();
        VigilLogSetup();
    }
    // Each test opens the log in SetUp and closes it here, so log handling stays within that one
    // test.
    void TearDown() override { VigilLogClose(); }
};

class CamConfigRange : public LoggedLoad, public ::testing::WithParamInterface<RangeRow> {
protected:
    // The key set to value alone; the log lines the load wrote.
    CLDCamConfig Load(const std::string& value, std::string* logged) {
        const RangeRow& r = GetParam();
        // The log is read whole each time; remembering its length before the load lets only this
        // load's lines be returned.
        const size_t before = vigiltest::ReadVigilLog().size();
        std::string text = "[" + std::string(r.section) + "]\n" + r.key + "=" + value + "\n";
        // A twin gets the same value, so the region's width and height move together and the rest
        // of the region still fits.
        if (r.twin != nullptr) text += std::string(r.twin) + "=" + value + "\n";
        // `with` is appended as it stands, and each of its lines already ends in \n.
        if (r.with != nullptr) text += r.with;
        const CLDCamConfig c = LoadFrom(text);
        *logged = vigiltest::ReadVigilLog().substr(before);
        return c;
    }
};

// Why a key refuses a number outside its range, in the log's words.
std::string RangeRefusal(const RangeRow& r) {
    char text[96];
    // The wording must match the loader's log line exactly, because the test searches for
    // key=value, then this text, then a colon.
    if (r.quarterTurns) {
        std::snprintf(text, sizeof text, "is not 0, 90, 180 or 270");
    } else if (r.offToo) {
        // %g keeps six significant digits, so a quality score gives "is neither -1 (off) nor
        // within 0..1".
        std::snprintf(text, sizeof text, "is neither -1 (off) nor within %g..%g", r.lo, r.hi);
    } else {
        // For BestFaceRatio this gives "is outside 0.1..10".
        std::snprintf(text, sizeof text, "is outside %g..%g", r.lo, r.hi);
    }
    return text;
}

// The ends of the range are taken; past them, texts that are no number and
// numbers that are not finite keep the default, and the log says which key
// and why. A number far outside (beyond an int, or a float) is refused by
// the key's own range.
TEST_P(CamConfigRange, TakesTheRangeAndRefusesTheRest) {
    const RangeRow& r = GetParam();
    // def is the key's file default, the value that every refused text must leave.
    const double def = r.get(LoadFrom("[default]\n"));
    std::vector<double> taken;
    // Neither "x" nor a lone "-" is a number for any key.
    std::vector<std::string> refused = {"x", "-"};
    // A real key steps by a hundredth of its span. BestFaceRatio's 0.1..10 steps by 0.099, so
    // 0.001 and 10.099 are refused; whole-number keys step by 1.
    const double step = r.num == Num::Real ? (r.hi - r.lo) / 100 : 1;
    if (r.quarterTurns) {
        taken = {0, 90, 180, 270};
        // 45 is not a quarter turn, -90 and -450 are negative, and 360 is one past 270.
        refused.insert(refused.end(), {"45", "-450", "-90", "360"});
    } else {
        taken = {r.lo, r.hi};
        if (r.offToo) taken.push_back(-1);
        // If one step below lo would land on -1, which offToo keys accept, half a step is used
        // instead. Example: lo 0 with step 1 would test -0.5 rather than -1.
        const double below = r.offToo && r.lo - step == -1 ? r.lo - step / 2 : r.lo - step;
        // 99999999999 is above INT_MAX (2147483647), so a value that cannot fit an int is refused
        // too.
        refused.insert(refused.end(), {Number(below), Number(r.hi + step), "99999999999"});
    }
    // Keys read as reals also get nan, infinities and 1e30; whole-number keys do not get these.
    if (r.num != Num::Whole) refused.insert(refused.end(), {"nan", "inf", "-inf", "1e30"});
    for (double v : taken) {
        SCOPED_TRACE(Number(v));
        std::string logged;
        const CLDCamConfig c = Load(Number(v), &logged);
        // Real keys store a float, so the expected value is v rounded to float; 0.1 and 0.1f
        // differ as doubles.
        EXPECT_DOUBLE_EQ(r.get(c), r.num == Num::Real ? static_cast<float>(v) : v);
        // An accepted value writes no log line that names the key.
        EXPECT_EQ(logged.find(r.key), std::string::npos) << logged;
    }
    for (const std::string& v : refused) {
        SCOPED_TRACE(v);
        std::string logged;
        const CLDCamConfig c = Load(v, &logged);
        // A refused value must leave the file default, not a cut or clamped number.
        EXPECT_DOUBLE_EQ(r.get(c), def);
        // The log must echo the section, the key and the exact text given, followed by " is ", and
        // then say the default was kept.
        EXPECT_NE(logged.find("[" + std::string(r.section) + "] " + r.key + "=" + v + " is "),
                  std::string::npos)
            << logged;
        EXPECT_NE(logged.find("kept"), std::string::npos) << logged;
    }
    std::vector<std::string> farOutside = {"99999999999", "-99999999999"};
    // -1e39 lies below the most negative float (about -3.4e38), and 1e30 lies above every range in
    // the table.
    if (r.num != Num::Whole) farOutside.insert(farOutside.end(), {"1e30", "-1e39"});
    for (const std::string& v : farOutside) {
        SCOPED_TRACE(v);
        std::string logged;
        Load(v, &logged);
        // Here the expected line is key=value, the range wording and a colon; the section is left
        // out of this search.
        EXPECT_NE(logged.find(std::string(r.key) + "=" + v + " " + RangeRefusal(r) + ":"),
                  std::string::npos)
            << logged;
    }
}

// Tests are named after the key, so each key appears in kRanges only once.
INSTANTIATE_TEST_SUITE_P(Table, CamConfigRange, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.key); });

// Texts: what fits its member is taken whole; a longer one keeps the
// default, and its value (it may be a secret) never reaches the log.
TEST(CamConfig_Texts, LongerThanTheirMembersKeepTheirDefaults) {
    // Repeats LoggedLoad's setup by hand, in the same order, because this is a plain TEST.
    vigiltest::SetUpTestFolder();
    vigiltest::HideVigilConfig(false);
    vigiltest::WriteVigilConfig();
    VigilLogSetup();
    const struct {
        const char* key;
        size_t room;  // characters
        // True for keys whose refusal sets m_refusedRearKey.
        bool rear;
        const char* (*get)(const CLDCamConfig&);
    } texts[] = {
        {"CamVisID", 19, false, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_cam_vis_id; }},
        {"CamNirID", 19, false, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_cam_nir_id; }},
        {"BestFaceFilename", 255, false,
         [](const CLDCamConfig& c) -> const char* { return c.m_cfg_best_face_filename; }},
        {"AudioDevice", 63, false, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_audio_device; }},
        {"hackServerIp", 254, true, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_hack_server_ip; }},
        {"appID", 49, true, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_app_id; }},
        {"appSecret", 49, true, [](const CLDCamConfig& c) -> const char* { return c.m_cfg_app_secret; }},
        {"appSecretFile", 255, true,
         [](const CLDCamConfig& c) -> const char* { return c.m_cfg_app_secret_file; }},
        {"hackServerCAFile", 255, true,
         [](const CLDCamConfig& c) -> const char* { return c.m_cfg_hack_server_ca_file; }},
    };
    // Refused texts are compared with these file defaults, not with the constructor's values.
    const CLDCamConfig defaults = LoadFrom("[default]\n");
    for (const auto& t : texts) {
        SCOPED_TRACE(t.key);
        // A text of exactly `room` characters must come back whole and refuse nothing.
        const std::string fits(t.room, 'k');
        CLDCamConfig c = LoadFrom(std::string("[default]\n") + t.key + "=" + fits + "\n");
        EXPECT_EQ(std::string(t.get(c)), fits);
        EXPECT_EQ(c.m_refusedRearKey, nullptr);
        // One character over the room. Each too-long value ends in "qZ", which the log check below
        // relies on.
        const std::string tooLong = std::string(t.room, 'q') + "Z";
        c = LoadFrom(std::string("[default]\n") + t.key + "=" + tooLong + "\n");
        EXPECT_STREQ(t.get(c), t.get(defaults));
        // Only the rear keys name themselves in m_refusedRearKey; the other texts are refused
        // without setting it.
        EXPECT_EQ(c.m_refusedRearKey != nullptr, t.rear);
    }
    const std::string log = vigiltest::ReadVigilLog();
    // The log gives the byte count and the room, not the text: appSecret's 49 plus one is 50.
    EXPECT_NE(log.find("[default] appSecret of 50 bytes is longer than its 49"), std::string::npos);
    // Every too-long value ends in "qZ", so its absence shows that no refused value was written to
    // the log.
    EXPECT_EQ(log.find("qZ"), std::string::npos);
    VigilLogClose();
}

struct JsonCase {
    const char* name;
    const char* json;  // null: no text at all
    // The expected return code of ApplyCamParams.
    int result;
    std::function<void(const CLDCamConfig&)> check;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class CamConfigJsonCase : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CamConfigJsonCase, Applies) {
    vigiltest::SetUpTestFolder();
    // Each case starts from the constructor's values, not the file defaults, so ImageDPI starts at
    // 0 and BestFaceRatio at 1.0.
    CLDCamConfig cfg;
    EXPECT_EQ(vigil::ApplyCamParams(GetParam().json, cfg, kRegionUser),
              GetParam().result);
    GetParam().check(cfg);
}

const JsonCase kJsonCases[] = {
    {"RatioAsReal", R"({"BestFaceRatio": 2})", VIGIL_OK,
     [](const CLDCamConfig& c) { EXPECT_FLOAT_EQ(c.m_cfg_fBestImgSizeRatio, 2.0f); }},
    {"ColourMaskedTo24Bits", R"({"FaceRectColor": 33554431, "CaptureFaceRectColor": 255})",
     VIGIL_OK,
     [](const CLDCamConfig& c) {
         // 33554431 is 0x1FFFFFF, and the colour keeps its low 24 bits, 0xFFFFFF. The file loader
         // refuses such a value instead.
         EXPECT_EQ(c.m_cfg_face_rect_color, 0xFFFFFF);
         EXPECT_EQ(c.m_cfg_capture_face_rect_color, 0xFF);
     }},
    {"BoldTooThickStopsLaterKeys", R"({"FaceRectBold": 12, "CaptureWithFaceRect": 1})",
     VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) {
         // 12 is above 1..9, so the thickness goes back to 3 and handling stops.
         // CaptureWithFaceRect is therefore not applied.
         EXPECT_EQ(c.m_cfg_face_rect_bold, 3);
         EXPECT_EQ(c.m_cfg_catpure_with_face_rect, 0);
     }},
    {"EarlierKeysStayApplied", R"({"ImageDPI": 300, "CaptureFaceRectBold": 10, "LanguageIndex": 1})",
     VIGIL_ERR_INVALID,
     [](const CLDCamConfig& c) {
         // A refusal does not undo keys already applied. Keys are taken in the table's order, not
         // the text's, so LanguageIndex, last in the text, is still applied.
         EXPECT_EQ(c.m_cfg_img_dpi, 300);
         EXPECT_EQ(c.m_cfg_language_index, 1);  // before ImageDPI in the table
         // The refused capture thickness goes back to 3.
         EXPECT_EQ(c.m_cfg_capture_face_rect_bold, 3);
     }},
    {"BoldNineAccepted", R"({"FaceRectBold": 9})", VIGIL_OK,
     [](const CLDCamConfig& c) { EXPECT_EQ(c.m_cfg_face_rect_bold, 9); }},
    {"AudioBits", R"({"PlayAudioSuccess": 0, "PlayAudioTimeOut": 7})", VIGIL_OK,
     [](const CLDCamConfig& c) {
         // 0 clears the success bit, and any other number, 7 here, sets the timeout bit.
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

// Tests are named after the case, so case names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Table, CamConfigJsonCase, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The run-time keys take the ranges of the file's keys of their members; a
// value outside is refused with -4 and changes nothing (a line thickness
// goes back to 3).
TEST(CamConfig_Json, RunTimeKeysTakeTheFileRanges) {
    vigiltest::SetUpTestFolder();
    const struct {
        const char* key;
        double lo;
        double hi;
        bool quarterTurns;
        bool thickness;
        double (*get)(const CLDCamConfig&);
    } keys[] = {
        {"LanguageIndex", 0, 2, false, false, GET(m_cfg_language_index)},
        {"ShowActIcon", 0, 1, false, false, GET(m_cfg_show_act_icon)},
        {"BestFaceRatio", 0.1, 10, false, false, GET(m_cfg_fBestImgSizeRatio)},
        {"BestFaceFixSize", 0, 1, false, false, GET(m_cfg_best_face_fix_size)},
        {"BestFaceWidth", 1, 16384, false, false, GET(m_cfg_best_face_width)},
        {"BestFaceHeight", 1, 16384, false, false, GET(m_cfg_best_face_height)},
        {"BestFaceMinWidth", 0, 16384, false, false, GET(m_cfg_best_face_min_width)},
        {"BestFaceMaxWidth", 0, 16384, false, false, GET(m_cfg_best_face_max_width)},
        {"PlayAudio", 0, 1, false, false, GET(m_cfg_play_audio)},
        {"RotateAngle", 0, 270, true, false, GET(m_cfg_rotate_angle)},
        {"CamMirror", 0, 1, false, false, GET(m_cfg_cam_mirror)},
        {"FaceMinSize", 30, 1500, false, false, GET(m_cfg_face_min_size)},
        {"FaceMaxSize", 30, 1500, false, false, GET(m_cfg_face_max_size)},
        {"FaceAEEnable", 0, 1, false, false, GET(m_cfg_face_ae_enable)},
        {"CompressQuality", 1, 100, false, false, GET(m_cfg_compress_quality)},
        {"ImageDPI", 1, 65535, false, false, GET(m_cfg_img_dpi)},
        {"FaceRectType", 0, 1, false, false, GET(m_cfg_face_rect_type)},
        {"FaceRectBold", 1, 9, false, true, GET(m_cfg_face_rect_bold)},
        {"CaptureFaceRectType", 0, 1, false, false, GET(m_cfg_capture_face_rect_type)},
        {"CaptureFaceRectBold", 1, 9, false, true, GET(m_cfg_capture_face_rect_bold)},
        {"CaptureWithFaceRect", 0, 1, false, false, GET(m_cfg_catpure_with_face_rect)},
    };
    // The value is inserted raw, so number texts such as 1e300 reach the JSON parser as numbers.
    auto json = [](const char* key, const std::string& value) {
        return std::string("{\"") + key + "\": " + value + "}";
    };
    // The other sides of the pairs leave every range open.
    const CLDCamConfig start = LoadFrom("[default]\nFaceMaxSize=1500\nBestFaceMaxWidth=0\n");
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        // Only BestFaceRatio is a real here; its step of 0.01 makes 10.01 and 0.09 the refused
        // neighbours.
        const bool real = std::string(k.key) == "BestFaceRatio";
        const double step = real ? 0.01 : 1;
        std::vector<double> taken = {k.lo, k.hi};
        // 1e300 and -1e300 lie far outside both int and float.
        std::vector<std::string> refused = {Number(k.hi + step), "1e300", "-1e300"};
        if (k.quarterTurns) {
            taken = {0, 90, 180, 270};
            // Quarter turns replace the whole list, so neither lo-1 nor ±1e300 is tried for
            // RotateAngle.
            refused = {"45", "-450", "360"};
        } else {
            refused.push_back(Number(k.lo - step));
        }
        for (double v : taken) {
            CLDCamConfig cfg = start;
            EXPECT_EQ(Apply(json(k.key, Number(v)), cfg), VIGIL_OK) << v;
            EXPECT_DOUBLE_EQ(k.get(cfg), real ? static_cast<float>(v) : v);
        }
        for (const std::string& v : refused) {
            CLDCamConfig cfg = start;
            // The value held before the text is the file default copied from `start`.
            const double before = k.get(cfg);
            EXPECT_EQ(Apply(json(k.key, v), cfg), VIGIL_ERR_INVALID) << v;
            // Thickness keys return to 3 when refused, and every other key keeps its value.
            EXPECT_DOUBLE_EQ(k.get(cfg), k.thickness ? 3 : before) << v;
        }
    }
}

// ---------------------------------------------------------------- pairs

// A value of [default] as the settings hold it, by file key.
int PairValue(const CLDCamConfig& c, const std::string& key) {
    const struct {
        const char* key;
        int (*get)(const CLDCamConfig&);
    } members[] = {
        {"FaceMinSize", [](const CLDCamConfig& c) { return c.m_cfg_face_min_size; }},
        {"FaceMaxSize", [](const CLDCamConfig& c) { return c.m_cfg_face_max_size; }},
        {"BestFaceMinWidth", [](const CLDCamConfig& c) { return c.m_cfg_best_face_min_width; }},
        {"BestFaceMaxWidth", [](const CLDCamConfig& c) { return c.m_cfg_best_face_max_width; }},
        {"ROI_X", [](const CLDCamConfig& c) { return c.m_cfg_roi[0]; }},
        {"ROI_Y", [](const CLDCamConfig& c) { return c.m_cfg_roi[1]; }},
        {"ROI_Width", [](const CLDCamConfig& c) { return c.m_cfg_roi[2]; }},
        {"ROI_Height", [](const CLDCamConfig& c) { return c.m_cfg_roi[3]; }},
    };
    for (const auto& m : members) {
        // A linear search by file key; the first matching row wins.
        if (key == m.key) return m.get(c);
    }
    // An unknown key fails the test and returns -12345 so that the caller's comparison also fails.
    ADD_FAILURE() << "no member for " << key;
    return -12345;
}

// The eight keys that PairValue reads; the run-time test checks all of them after every text.
std::vector<std::string> PairKeys() {
    return {"FaceMinSize", "FaceMaxSize", "BestFaceMinWidth", "BestFaceMaxWidth",
            "ROI_X",       "ROI_Y",       "ROI_Width",        "ROI_Height"};
}

// The camera types, with what their detectors take: the region of
// interest, and face sizes only with the largest above the smallest.
const struct CameraKind {
    int type;
    // True only for the visible-plus-infrared type in kCameraKinds.
    bool usesRegion;
    // Chooses a face-size case's actionMin/actionMax columns instead of othersMin/othersMax.
    bool action;
} kCameraKinds[] = {
    {LDCAM_TYPE_ACTION, false, true},
    {LDCAM_TYPE_NIR_DUAL, true, false},
    {LDCAM_TYPE_3D, false, false},
    {LDCAM_TYPE_CRYSTAL, false, false},
};

class PairsTest : public LoggedLoad {
protected:
    // A camera object of the type as Vigil_Init makes it, and its base.
    static std::unique_ptr<CLDCamera> MakeCam(int type, CLDCamBase** base) {
        CLDCamera* made = nullptr;
        // MakeCamera hands back a raw pointer, which unique_ptr takes at once, so the object is
        // deleted even when the cast below fails.
        EXPECT_EQ(vigil::MakeCamera(type, &made), VIGIL_OK);
        std::unique_ptr<CLDCamera> cam(made);
        *base = dynamic_cast<CLDCamBase*>(cam.get());
        if (*base == nullptr) return nullptr;
        return cam;
    }
    // The log lines written since the last call.
    std::string NewLogLines() {
        const std::string log = vigiltest::ReadVigilLog();
        // If the log is shorter than m_logSeen, substr starts at its end and returns empty instead
        // of throwing.
        const std::string fresh = log.substr(std::min(m_logSeen, log.size()));
        m_logSeen = log.size();
        return fresh;
    }

private:
    // Counts the log bytes already returned. gtest makes a new fixture for each test, so the first
    // call returns the whole log.
    size_t m_logSeen = 0;
};

// A file whose settings do not go together keeps the defaults of every key
// of the broken pair, and the log names them all.
TEST_F(PairsTest, FileKeepsTheDefaultsOfABrokenPair) {
    const CLDCamConfig defaults = LoadFrom("[default]\n");
    // Each case gives the lines of its [default] file and, when they break a pair, the wording of
    // the refusal.
    for (const settingpairs::FileCase& c : settingpairs::FileCases()) {
        SCOPED_TRACE(c.name);
        // Throws away earlier lines, so `logged` holds only what this load wrote.
        NewLogLines();
        const CLDCamConfig cfg = LoadFrom("[default]\n" + settingpairs::Lines(c.file));
        const std::string logged = NewLogLines();
        for (const settingpairs::Setting& s : c.file) {
            // A broken pair returns every key of the case's file to its default, even keys that
            // were fine alone; a good file keeps each value written.
            const int expected = c.refusal ? PairValue(defaults, s.key) : s.value;
            EXPECT_EQ(PairValue(cfg, s.key), expected) << s.key;
        }
        if (c.refusal == nullptr) {
            EXPECT_EQ(logged.find("do not go together"), std::string::npos) << logged;
        } else {
            // The refusal line is prefixed with the function name and the section, then the case's
            // own wording.
            EXPECT_NE(logged.find(std::string("Base_LoadConfigSettings: [default] ") + c.refusal),
                      std::string::npos)
                << logged;
            EXPECT_NE(logged.find("are kept"), std::string::npos) << logged;
        }
    }
}

// A run-time text is judged on the settings as it leaves them: one that
// breaks a pair answers -4 and changes nothing.
TEST_F(PairsTest, RunTimeChangeThatBreaksAPairChangesNothing) {
    for (const settingpairs::RunTimeCase& c : settingpairs::RunTimeCases()) {
        SCOPED_TRACE(c.name);
        const CLDCamConfig loaded = LoadFrom("[default]\n" + settingpairs::Lines(c.file));
        // A copy, so `loaded` still holds the values from before the text and can be compared
        // afterwards.
        CLDCamConfig cfg = loaded;
        NewLogLines();
        const int rc = vigil::ApplyCamParams(c.json, cfg, kRegionUser);
        const std::string logged = NewLogLines();
        if (c.refusal != nullptr) {
            EXPECT_EQ(rc, VIGIL_ERR_INVALID);
            // A refusal must leave all eight pair members as loaded, not only the ones the text
            // named.
            for (const std::string& key : PairKeys()) {
                EXPECT_EQ(PairValue(cfg, key), PairValue(loaded, key)) << key;
            }
            // ImageDPI must also match, so a refused text changes no key outside the pairs either.
            EXPECT_EQ(cfg.m_cfg_img_dpi, loaded.m_cfg_img_dpi);
            EXPECT_NE(logged.find(std::string("Base_SetParam: ") + c.refusal), std::string::npos)
                << logged;
            continue;
        }
        EXPECT_EQ(rc, VIGIL_OK) << logged;
        Json::Value sent;
        // The case's text is parsed again to learn which pair keys it sent: a key sent takes its
        // value, the others keep the loaded one.
        ASSERT_TRUE(Json::Reader().parse(c.json, sent));
        for (const std::string& key : PairKeys()) {
            const int expected = sent.isMember(key) ? sent[key].asInt() : PairValue(loaded, key);
            EXPECT_EQ(PairValue(cfg, key), expected) << key;
        }
    }
}

// Only the visible-plus-infrared camera hands the region of interest to its
// detector. Elsewhere a region left in the file holds no face size back,
// neither at the load nor at run time; the face sizes' own pair holds for
// every camera.
TEST_F(PairsTest, RegionHoldsTheFaceSizesOnlyWhereTheCameraUsesIt) {
    // A 300 by 300 region. A smallest face of 400 breaks it only for the camera whose detector
    // uses the region.
    const std::string region = "ROI_Width=300\nROI_Height=300\n";
    for (const CameraKind& c : kCameraKinds) {
        SCOPED_TRACE(c.type);
        CLDCamBase* base = nullptr;
        const std::unique_ptr<CLDCamera> cam = MakeCam(c.type, &base);
        ASSERT_NE(cam, nullptr);

        // The camera loads its own settings file, written here, instead of going through LoadFrom.
        vigiltest::WriteVigilConfig("FaceMinSize=400\n" + region);
        NewLogLines();
        ASSERT_EQ(base->Base_LoadConfigSettings(), VIGIL_OK);
        // When refused, the pair keeps its defaults, so the smallest face is 30.
        EXPECT_EQ(base->Base_Settings().m_cfg_face_min_size, c.usesRegion ? 30 : 400);
        EXPECT_EQ(NewLogLines().find("do not go together") != std::string::npos, c.usesRegion);

        // The region alone is loaded first, so the run-time text is judged against it.
        vigiltest::WriteVigilConfig(region);
        ASSERT_EQ(base->Base_LoadConfigSettings(), VIGIL_OK);
        EXPECT_EQ(cam->LDCam_SetParam(R"({"FaceMinSize": 400})"),
                  c.usesRegion ? VIGIL_ERR_INVALID : VIGIL_OK);
        EXPECT_EQ(base->Base_Settings().m_cfg_face_min_size, c.usesRegion ? 30 : 400);
        // Above the largest face, 800.
        EXPECT_EQ(cam->LDCam_SetParam(R"({"FaceMinSize": 900})"), VIGIL_ERR_INVALID);
        // The same pair written in the file returns to the default 30 on every camera kind.
        vigiltest::WriteVigilConfig("FaceMinSize=900\n");
        ASSERT_EQ(base->Base_LoadConfigSettings(), VIGIL_OK);
        EXPECT_EQ(base->Base_Settings().m_cfg_face_min_size, 30);
    }
}

// Each camera holds its face sizes to what its detector takes as they
// stand: the action camera to a largest face above the smallest, the others
// to one up to it. A file keeps the defaults of a pair that breaks that,
// and the day log names each value not taken; a run-time text with it
// answers -4 and leaves the pair the settings held.
TEST_F(PairsTest, FaceSizesHoldWhatTheCamerasDetectorTakes) {
    for (const CameraKind& camera : kCameraKinds) {
        CLDCamBase* base = nullptr;
        const std::unique_ptr<CLDCamera> cam = MakeCam(camera.type, &base);
        ASSERT_NE(cam, nullptr);
        for (const settingpairs::FaceSizeCase& c : settingpairs::FaceSizeCases()) {
            SCOPED_TRACE(std::string(c.name) + " on camera type " + std::to_string(camera.type));
            // The action camera and the others hold different pairs, so each case carries both
            // expected columns.
            const int heldMin = camera.action ? c.actionMin : c.othersMin;
            const int heldMax = camera.action ? c.actionMax : c.othersMax;

            vigiltest::WriteVigilConfig(c.File());
            NewLogLines();
            ASSERT_EQ(base->Base_LoadConfigSettings(), VIGIL_OK);
            std::string logged = NewLogLines();
            CLDCamConfig held = base->Base_Settings();
            EXPECT_EQ(held.m_cfg_face_min_size, heldMin);
            EXPECT_EQ(held.m_cfg_face_max_size, heldMax);
            const struct {
                const char* key;
                int written;
                int held;
            } keys[] = {{"FaceMinSize", c.minFace, heldMin}, {"FaceMaxSize", c.maxFace, heldMax}};
            for (const auto& k : keys) {
                // Only the values a camera changed must be named in the log, as key=value with the
                // written number.
                if (k.written == k.held) continue;
                const std::string named = std::string(k.key) + "=" + std::to_string(k.written);
                EXPECT_NE(logged.find(named), std::string::npos) << named << "\n" << logged;
            }
            // TakenBy tells whether this camera's rule accepts the pair; if it does, no refusal
            // line may appear.
            if (c.TakenBy(camera.action)) {
                EXPECT_EQ(logged.find("Base_LoadConfigSettings: [default]"), std::string::npos)
                    << logged;
            }

            // The default file is reloaded, so the run-time text starts from 30 and 800.
            vigiltest::WriteVigilConfig();
            ASSERT_EQ(base->Base_LoadConfigSettings(), VIGIL_OK);
            NewLogLines();
            const int rc = cam->LDCam_SetParam(c.Json().c_str());
            logged = NewLogLines();
            held = base->Base_Settings();
            // An accepted text sets both sides exactly as sent, while a refused one leaves the
            // defaults.
            if (c.TakenBy(camera.action)) {
                EXPECT_EQ(rc, VIGIL_OK) << logged;
                EXPECT_EQ(held.m_cfg_face_min_size, c.minFace);
                EXPECT_EQ(held.m_cfg_face_max_size, c.maxFace);
            } else {
                EXPECT_EQ(rc, VIGIL_ERR_INVALID);
                EXPECT_EQ(held.m_cfg_face_min_size, 30);
                EXPECT_EQ(held.m_cfg_face_max_size, 800);
                // "FaceM" matches both FaceMinSize and FaceMaxSize, whichever one the log names.
                EXPECT_NE(logged.find("Base_SetParam: FaceM"), std::string::npos) << logged;
            }
        }
    }
}
