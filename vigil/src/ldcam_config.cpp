#include "ldcam_config.h"

#include <json/json.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "bedrock/config_ini.h"
#include "vigil/vigil.h"
#include "vigil_log.h"

namespace vigil {
namespace {

// How a file value becomes its member.
enum class Kind {
    Int,         // int member
    FloatToInt,  // read as a float, truncated toward zero
    Float,       // float member
    IntAsFloat,  // read as an int, stored as a float
    String,      // char array of `size` bytes
    HexColour,   // hexadecimal text into an int
    VoiceBit,    // bit `size` of m_cfg_voice_bits = (value != 0)
};

struct FileKey {
    const char* section;
    const char* key;
    Kind kind;
    size_t offset;     // of the member in CLDCamConfig
    size_t size;       // String: bytes of the member; VoiceBit: the bit
    double number;     // default of the numeric kinds
    const char* text;  // default of String and HexColour
};

#define CFG_AT(member) offsetof(CLDCamConfig, member)
#define CFG_Q(member) (offsetof(CLDCamConfig, m_cfg_quality) + offsetof(LDCamQuality, member))
#define INT_KEY(key, member, def) {"default", key, Kind::Int, CFG_AT(member), 0, def, nullptr}
#define F2I_KEY(key, member, def) {"default", key, Kind::FloatToInt, CFG_AT(member), 0, def, nullptr}
#define STR_KEY(key, member, def) \
    {"default", key, Kind::String, CFG_AT(member), sizeof(CLDCamConfig::member), 0, def}
#define VOICE_KEY(key, bit) {"default", key, Kind::VoiceBit, CFG_AT(m_cfg_voice_bits), bit, 1, nullptr}
#define QF_KEY(key, member, def) {"facequaliy", key, Kind::Float, CFG_Q(member), 0, def, nullptr}
#define QI_KEY(key, member, def) {"facequaliy", key, Kind::IntAsFloat, CFG_Q(member), 0, def, nullptr}


// Read in this order.
const FileKey kFileKeys[] = {
    INT_KEY("CamMirror", m_cfg_cam_mirror, 1),
    INT_KEY("CamOpenWay", m_cfg_cam_open_way, 0),
    INT_KEY("CamVisIndex", m_cfg_cam_vis_index, 0),
    INT_KEY("StartInThread", m_cfg_start_in_thread, 0),
    STR_KEY("CamVisID", m_cfg_cam_vis_id, ""),
    STR_KEY("CamNirID", m_cfg_cam_nir_id, ""),
    {"default", "BestFaceRatio", Kind::Float, CFG_AT(m_cfg_fBestImgSizeRatio), 0, 1.5, nullptr},
    F2I_KEY("BestFaceFixSize", m_cfg_best_face_fix_size, 0),
    F2I_KEY("BestFaceWidth", m_cfg_best_face_width, 100),
    F2I_KEY("BestFaceHeight", m_cfg_best_face_height, 100),
    F2I_KEY("BestFaceMinWidth", m_cfg_best_face_min_width, 0),
    F2I_KEY("BestFaceMaxWidth", m_cfg_best_face_max_width, 640),
    INT_KEY("BestFacePicMaxSize", m_cfg_best_face_pic_max_size, -1),
    INT_KEY("PrepareTimeout", m_cfg_prepare_timeout, 20),
    INT_KEY("ActionTimeout", m_cfg_action_timeout, 10),
    INT_KEY("DrawFaceRect", m_cfg_draw_face_rect, 1),
    {"default", "FaceRectColor", Kind::HexColour, CFG_AT(m_cfg_face_rect_color), 0, 0, "0000FF"},
    INT_KEY("FaceRectBold", m_cfg_face_rect_bold, 3),
    INT_KEY("FaceRectType", m_cfg_face_rect_type, 0),
    INT_KEY("language_index", m_cfg_language_index, 0),
    INT_KEY("SaveAllBestFace", m_cfg_save_all_best_face, 0),
    INT_KEY("SaveBestFace", m_cfg_save_best_face, 0),
    STR_KEY("BestFaceFilename", m_cfg_best_face_filename, "d:/varnoq/bestface.jpg"),
    INT_KEY("CompressQuality", m_cfg_compress_quality, 90),
    INT_KEY("ImageDPI", m_cfg_img_dpi, 96),
    INT_KEY("EnableActStatusCallback", m_cfg_enable_act_status_callback, 0),
    INT_KEY("ShowActIcon", m_cfg_show_act_icon, 1),
    INT_KEY("ShowActStatus", m_cfg_show_act_status, 1),
    INT_KEY("PlayAudio", m_cfg_play_audio, 1),
    VOICE_KEY("PlayAudioTimeOut", VOICE_BIT_TIMEOUT),
    VOICE_KEY("PlayAudioSuccess", VOICE_BIT_SUCCESS),
    VOICE_KEY("PlayAudioFailed", VOICE_BIT_FAILED),
    INT_KEY("AudioTypeMp3", m_cfg_audio_type_mp3, 1),
    STR_KEY("AudioDevice", m_cfg_audio_device, "default"),
    INT_KEY("AlgorithmFaceMinSize", m_cfg_algorithm_face_min_size, 40),
    F2I_KEY("algPerformLevel", m_cfg_alg_perform_level, 6),
    F2I_KEY("algMaxFaceCount", m_cfg_alg_max_face_count, 2),
    INT_KEY("FaceMinSize", m_cfg_face_min_size, 30),
    INT_KEY("FaceMaxSize", m_cfg_face_max_size, 800),
    INT_KEY("OneFaceOnly", m_cfg_one_face_only, 1),
    INT_KEY("CheckOcclusion", m_cfg_check_occlusion, 1),
    INT_KEY("CheckEyeOpen", m_cfg_check_eye_open, 1),
    INT_KEY("FaceSideH", m_cfg_face_side_h, 20),
    INT_KEY("FaceSideV", m_cfg_face_side_v, 20),
    INT_KEY("ROI_X", m_cfg_roi[0], 0),
    INT_KEY("ROI_Y", m_cfg_roi[1], 0),
    INT_KEY("ROI_Width", m_cfg_roi[2], 0),
    INT_KEY("ROI_Height", m_cfg_roi[3], 0),
    {"default", "ROI_LeftMargin", Kind::Float, CFG_AT(m_cfg_roi_margin[0]), 0, 0, nullptr},
    {"default", "ROI_RightMargin", Kind::Float, CFG_AT(m_cfg_roi_margin[1]), 0, 0, nullptr},
    {"default", "ROI_TopMargin", Kind::Float, CFG_AT(m_cfg_roi_margin[2]), 0, 0, nullptr},
    {"default", "ROI_BottomMargin", Kind::Float, CFG_AT(m_cfg_roi_margin[3]), 0, 0, nullptr},
    INT_KEY("LoadAlgorithm", m_cfg_load_algorithm, 1),
    INT_KEY("InitLoadAlgorithm", m_cfg_init_load_algorithm, 0),
    INT_KEY("CheckFaceSizePos", m_cfg_check_face_size_pos, 0),
    INT_KEY("LiveCountValid", m_cfg_live_count_valid, 3),
    INT_KEY("DetectSkipFrame", m_cfg_detect_skip_frame, 0),
    INT_KEY("ShowFaceBox", m_cfg_show_face_box, 1),
    INT_KEY("FaceBoxAlpha", m_cfg_face_box_alpha, 128),
    INT_KEY("NirOverlay", m_cfg_nir_overlay, 0),
    INT_KEY("NirOverlayRatio", m_cfg_nir_overlay_ratio, 8),
    INT_KEY("RealtimeDetect", m_cfg_realtime_detect, 1),
    INT_KEY("RealtimeNotify", m_cfg_realtime_notify, 0),
    INT_KEY("RotateAngle", m_cfg_rotate_angle, 0),
    INT_KEY("CheckFaceStable", m_cfg_check_face_stable, 1),
    INT_KEY("FaceCompareEnable", m_cfg_face_compare_enable, 0),
    INT_KEY("FaceAEEnable", m_cfg_face_ae_enable, 0),
    {"default", "AE_win_ratio", Kind::Float, CFG_AT(m_cfg_ae_win_ratio), 0, 1.0, nullptr},
    INT_KEY("AlgorithmMultiThread", m_cfg_algorithm_multi_thread, 0),
    INT_KEY("hackServerType", m_cfg_hack_server_type, 0),
    STR_KEY("hackServerIp", m_cfg_hack_server_ip, ""),
    STR_KEY("appID", m_cfg_app_id, "user"),
    // No secret or server is built in: the anti-hack request carries them only
    // when the installation configures them.
    STR_KEY("appSecret", m_cfg_app_secret, ""),
    STR_KEY("appSecretFile", m_cfg_app_secret_file, ""),
    STR_KEY("hackServerCAFile", m_cfg_hack_server_ca_file, ""),
    INT_KEY("AntiHackDataUrlEncode", m_cfg_anti_hack_data_url_encode, 1),
    INT_KEY("FrontAntiHack", m_cfg_front_anti_hack, 0),
    INT_KEY("RearAntiHack", m_cfg_rear_anti_hack, 0),
    INT_KEY("CheckFaceMask", m_cfg_check_face_mask, 1),
    {"default", "FaceMaskThreshold", Kind::Float, CFG_AT(m_cfg_face_mask_threshold), 0, 0.5,
     nullptr},
    INT_KEY("ShowAntiHackStatus", m_cfg_show_anti_hack_status, 1),
    INT_KEY("SaveDebugImage", m_cfg_save_debug_image, 0),
    INT_KEY("SaveDebugImageInterval", m_cfg_save_debug_image_interval, 2),
    INT_KEY("FrameCallbackIsJPG", m_cfg_frame_callback_is_jpg, 0),
    INT_KEY("AllowRealWithFake", m_cfg_allow_real_with_fake, 1),
    QF_KEY("clarity_threshold", clarity, 0.3),
    QF_KEY("brightness_threshold", brightness, 0.2),
    QI_KEY("yaw_threshold", yaw, 30),
    QI_KEY("roll_threshold", roll, 30),
    QI_KEY("pitch_threshold", pitch, 30),
    QF_KEY("eye_open_threshold", eye_open, 0.5),
    QF_KEY("mouth_open_threshold", mouth_open, 0.5),
    QF_KEY("occlusion_score_threshold", occlusion_score, 0.9),
    QF_KEY("skin_score_threshold", skin_score, 0.35),
    QF_KEY("face_confidence_threshold", face_confidence, 0.55),
    QF_KEY("face_brightness_max_threshold", face_brightness_max, 0.9),
    QF_KEY("face_brightness_min_threshold", face_brightness_min, 0.2),
    QF_KEY("blackspec_threshold", blackspec, -1.0),
    QF_KEY("sunglass_threshold", sunglass, -1.0),
    QF_KEY("proceduremask_threshold", proceduremask, -1.0),
    QF_KEY("hat_threshold", hat, -1.0),
    QF_KEY("integrity_3d", integrity_3d, 0.8),
};

template <class T>
T& MemberAt(CLDCamConfig& cfg, size_t offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&cfg) + offset);
}

// Truncation toward zero, kept inside the int range (a float beyond it has
// no int value).
int TruncateToInt(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

void SetVoiceBit(CLDCamConfig& cfg, int bit, bool on) {
    uint64_t bits = CfgGet(cfg.m_cfg_voice_bits);
    if (on) {
        bits |= (1ull << bit);
    } else {
        bits &= ~(1ull << bit);
    }
    CfgSet(cfg.m_cfg_voice_bits, bits);
}

// Hexadecimal colour text as "%x" reads it (leading blanks and "0x" allowed,
// the digits up to the first other character). False when no digit is there
// or the value needs more than 32 bits.
bool ParseHexColour(const std::string& text, int* out) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 16);
    if (end == s || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '-') return false;
    *out = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

}  // namespace

void LoadCamConfig(CConfigIni& ini, CLDCamConfig& cfg) {
    for (const FileKey& k : kFileKeys) {
        switch (k.kind) {
        case Kind::Int:
            CfgSet(MemberAt<int>(cfg, k.offset),
                   ini.ReadValueInt(k.section, k.key, static_cast<int>(k.number)));
            break;
        case Kind::FloatToInt:
            CfgSet(MemberAt<int>(cfg, k.offset),
                   TruncateToInt(ini.ReadValueFloat(k.section, k.key, static_cast<float>(k.number))));
            break;
        case Kind::Float:
            CfgSet(MemberAt<float>(cfg, k.offset),
                   ini.ReadValueFloat(k.section, k.key, static_cast<float>(k.number)));
            break;
        case Kind::IntAsFloat:
            CfgSet(MemberAt<float>(cfg, k.offset),
                   static_cast<float>(ini.ReadValueInt(k.section, k.key, static_cast<int>(k.number))));
            break;
        case Kind::String: {
            const std::string v = ini.ReadValueString(k.section, k.key, k.text);
            char* dst = &MemberAt<char>(cfg, k.offset);
            const size_t n = v.size() < k.size - 1 ? v.size() : k.size - 1;
            std::memcpy(dst, v.data(), n);
            std::memset(dst + n, 0, k.size - n);
            break;
        }
        case Kind::HexColour: {
            int colour = 0;
            if (ParseHexColour(ini.ReadValueString(k.section, k.key, k.text), &colour)) {
                CfgSet(MemberAt<int>(cfg, k.offset), colour);
            }
            break;
        }
        case Kind::VoiceBit:
            SetVoiceBit(cfg, static_cast<int>(k.size),
                        ini.ReadValueInt(k.section, k.key, static_cast<int>(k.number)) != 0);
            break;
        }
    }
}

namespace {

// How a JSON value becomes its member.
enum class ParamKind { Int, Ratio, VoiceBit, Colour, Bold };

struct ParamKey {
    const char* key;
    const char* member;  // as logged
    ParamKind kind;
    size_t offset;
    int bit;
    const char* boldError;  // Bold: the refusal line
};

#define P_INT(key, member) {key, #member, ParamKind::Int, CFG_AT(member), 0, nullptr}
#define P_VOICE(key, bit) {key, "m_cfg_voice_bits", ParamKind::VoiceBit, CFG_AT(m_cfg_voice_bits), bit, nullptr}
#define P_COLOUR(key, member) {key, #member, ParamKind::Colour, CFG_AT(member), 0, nullptr}

const ParamKey kParamKeys[] = {
    P_INT("LanguageIndex", m_cfg_language_index),
    P_INT("ShowActIcon", m_cfg_show_act_icon),
    {"BestFaceRatio", "m_cfg_fBestImgSizeRatio", ParamKind::Ratio, CFG_AT(m_cfg_fBestImgSizeRatio),
     0, nullptr},
    P_INT("BestFaceFixSize", m_cfg_best_face_fix_size),
    P_INT("BestFaceWidth", m_cfg_best_face_width),
    P_INT("BestFaceHeight", m_cfg_best_face_height),
    P_INT("BestFaceMinWidth", m_cfg_best_face_min_width),
    P_INT("BestFaceMaxWidth", m_cfg_best_face_max_width),
    P_INT("PlayAudio", m_cfg_play_audio),
    P_VOICE("PlayAudioTimeOut", VOICE_BIT_TIMEOUT),
    P_VOICE("PlayAudioSuccess", VOICE_BIT_SUCCESS),
    P_VOICE("PlayAudioFailed", VOICE_BIT_FAILED),
    P_INT("RotateAngle", m_cfg_rotate_angle),
    P_INT("CamMirror", m_cfg_cam_mirror),
    P_INT("FaceMinSize", m_cfg_face_min_size),
    P_INT("FaceMaxSize", m_cfg_face_max_size),
    P_INT("FaceAEEnable", m_cfg_face_ae_enable),
    P_INT("CompressQuality", m_cfg_compress_quality),
    P_INT("ImageDPI", m_cfg_img_dpi),
    P_INT("FaceRectType", m_cfg_face_rect_type),
    P_COLOUR("FaceRectColor", m_cfg_face_rect_color),
    {"FaceRectBold", "m_cfg_face_rect_bold", ParamKind::Bold, CFG_AT(m_cfg_face_rect_bold), 0,
     "Base_SetParam: face rect bold invalid, should less than 10,current %d\n"},
    P_INT("CaptureFaceRectType", m_cfg_capture_face_rect_type),
    P_COLOUR("CaptureFaceRectColor", m_cfg_capture_face_rect_color),
    {"CaptureFaceRectBold", "m_cfg_capture_face_rect_bold", ParamKind::Bold,
     CFG_AT(m_cfg_capture_face_rect_bold), 0,
     "Base_SetParam: capture face rect bold invalid, should less than 10,current %d\n"},
    P_INT("CaptureWithFaceRect", m_cfg_catpure_with_face_rect),
};

const int kMaxRectBold = 10;
const int kDefaultRectBold = 3;

}  // namespace

int ApplyCamParams(const char* json, CLDCamConfig& cfg) {
    if (json == nullptr) {
        VLOG_ERR("Base_SetParam: json_param is NULL\n");
        return VIGIL_ERR_INVALID;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const size_t len = std::strlen(json);
    if (!reader->parse(json, json + len, &root, &errors) || !root.isObject()) {
        VLOG_ERR("json parse error, invalid format\n");
        return VIGIL_ERR_INVALID;
    }
    for (const ParamKey& k : kParamKeys) {
        if (!root.isMember(k.key)) continue;
        const Json::Value& v = root[k.key];
        if (!v.isNumeric() && !v.isBool()) {
            VLOG_ERR("Base_SetParam: %s is not a number\n", k.key);
            return VIGIL_ERR_INVALID;
        }
        if (k.kind == ParamKind::Ratio) {
            const float ratio = static_cast<float>(v.asDouble());
            CfgSet(MemberAt<float>(cfg, k.offset), ratio);
            VLOG_INFO("Base_SetParam: %s = %f\n", k.member, ratio);
            continue;
        }
        if (!v.isConvertibleTo(Json::intValue)) {
            VLOG_ERR("Base_SetParam: %s out of range\n", k.key);
            return VIGIL_ERR_INVALID;
        }
        int value = v.asInt();
        switch (k.kind) {
        case ParamKind::VoiceBit:
            SetVoiceBit(cfg, k.bit, value != 0);
            value = value != 0;
            break;
        case ParamKind::Colour:
            value &= 0xFFFFFF;
            CfgSet(MemberAt<int>(cfg, k.offset), value);
            break;
        case ParamKind::Bold:
            if (value >= kMaxRectBold) {
                VLOG_ERR(k.boldError, value);
                CfgSet(MemberAt<int>(cfg, k.offset), kDefaultRectBold);
                return VIGIL_ERR_INVALID;
            }
            CfgSet(MemberAt<int>(cfg, k.offset), value);
            break;
        default:
            CfgSet(MemberAt<int>(cfg, k.offset), value);
            break;
        }
        VLOG_INFO("Base_SetParam: %s = %d\n", k.member, value);
    }
    return VIGIL_OK;
}

}  // namespace vigil
