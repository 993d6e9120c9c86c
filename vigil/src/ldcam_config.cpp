#include "ldcam_config.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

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

// Which numbers a key takes; any other keeps the default (a colour keeps
// the value it had) and the day log says which key and why.
enum class Rule {
    Any,         // every whole number: a switch read as (value != 0)
    Span,        // lo..hi
    SpanOrOff,   // lo..hi, or -1, which turns the check off
    QuarterTurn  // 0, 90, 180 or 270
};

struct Allowed {
    Rule rule;
    double lo;
    double hi;
};

// What a text key is for: a text of the rear anti-hack request that does
// not fit makes the action camera refuse to set the check up, rather than
// send it cut.
enum class Use { Plain, RearRequest };

struct FileKey {
    const char* section;
    const char* key;
    Kind kind;
    size_t offset;     // of the member in CLDCamConfig
    size_t size;       // String: bytes of the member; VoiceBit: the bit
    double number;     // default of the numeric kinds
    const char* text;  // default of String and HexColour
    Allowed allowed;   // the numeric kinds
    Use use;           // String
};

constexpr Allowed kSwitch{Rule::Span, 0, 1};
constexpr Allowed kFraction{Rule::Span, 0, 1};
constexpr Allowed kAnyNumber{Rule::Any, 0, 0};
// Scores and thresholds of the quality gate: 0..1, or -1 for no check.
constexpr Allowed kScore{Rule::SpanOrOff, 0, 1};
// Head angles in degrees.
constexpr Allowed kAngle{Rule::Span, 0, 90};
// Face sizes in pixels, as the detectors take them.
constexpr Allowed kFaceSize{Rule::Span, 30, 1500};
// Sizes of the best-face crop and of the region of interest in pixels.
constexpr Allowed kCropSize{Rule::Span, 1, 16384};
constexpr Allowed kCropLimit{Rule::Span, 0, 16384};
constexpr Allowed kFramePixels{Rule::Span, 0, 5000};
constexpr Allowed kSeconds{Rule::Span, 0, 3600};

#define CFG_AT(member) offsetof(CLDCamConfig, member)
#define CFG_Q(member) (offsetof(CLDCamConfig, m_cfg_quality) + offsetof(LDCamQuality, member))
#define INT_KEY(key, member, def, allowed) \
    {"default", key, Kind::Int, CFG_AT(member), 0, def, nullptr, allowed, Use::Plain}
#define SWITCH_KEY(key, member, def) INT_KEY(key, member, def, kSwitch)
#define F2I_KEY(key, member, def, allowed) \
    {"default", key, Kind::FloatToInt, CFG_AT(member), 0, def, nullptr, allowed, Use::Plain}
#define FLOAT_KEY(key, member, def, allowed) \
    {"default", key, Kind::Float, CFG_AT(member), 0, def, nullptr, allowed, Use::Plain}
#define STR_KEY(key, member, def, use)                                                     \
    {"default", key, Kind::String, CFG_AT(member), sizeof(CLDCamConfig::member), 0, def, \
     kAnyNumber, use}
#define VOICE_KEY(key, bit) \
    {"default", key, Kind::VoiceBit, CFG_AT(m_cfg_voice_bits), bit, 1, nullptr, kAnyNumber, Use::Plain}
#define QF_KEY(key, member, def) \
    {"facequaliy", key, Kind::Float, CFG_Q(member), 0, def, nullptr, kScore, Use::Plain}
#define QI_KEY(key, member, def) \
    {"facequaliy", key, Kind::IntAsFloat, CFG_Q(member), 0, def, nullptr, kAngle, Use::Plain}

// Read in this order.
const FileKey kFileKeys[] = {
    SWITCH_KEY("CamMirror", m_cfg_cam_mirror, 1),
    INT_KEY("CamOpenWay", m_cfg_cam_open_way, 0, (Allowed{Rule::Span, 0, 2})),
    INT_KEY("CamVisIndex", m_cfg_cam_vis_index, 0, (Allowed{Rule::Span, 0, 255})),
    SWITCH_KEY("StartInThread", m_cfg_start_in_thread, 0),
    STR_KEY("CamVisID", m_cfg_cam_vis_id, "", Use::Plain),
    STR_KEY("CamNirID", m_cfg_cam_nir_id, "", Use::Plain),
    FLOAT_KEY("BestFaceRatio", m_cfg_fBestImgSizeRatio, 1.5, (Allowed{Rule::Span, 0.1, 10})),
    F2I_KEY("BestFaceFixSize", m_cfg_best_face_fix_size, 0, kSwitch),
    F2I_KEY("BestFaceWidth", m_cfg_best_face_width, 100, kCropSize),
    F2I_KEY("BestFaceHeight", m_cfg_best_face_height, 100, kCropSize),
    F2I_KEY("BestFaceMinWidth", m_cfg_best_face_min_width, 0, kCropLimit),
    F2I_KEY("BestFaceMaxWidth", m_cfg_best_face_max_width, 640, kCropLimit),
    INT_KEY("BestFacePicMaxSize", m_cfg_best_face_pic_max_size, -1,
            (Allowed{Rule::SpanOrOff, 1, 2147483647.0})),
    INT_KEY("PrepareTimeout", m_cfg_prepare_timeout, 20, kSeconds),
    INT_KEY("ActionTimeout", m_cfg_action_timeout, 10, kSeconds),
    SWITCH_KEY("DrawFaceRect", m_cfg_draw_face_rect, 1),
    {"default", "FaceRectColor", Kind::HexColour, CFG_AT(m_cfg_face_rect_color), 0, 0, "0000FF",
     Allowed{Rule::Span, 0, 0xFFFFFF}, Use::Plain},
    // Thicker lines than 9 are refused at run time too.
    INT_KEY("FaceRectBold", m_cfg_face_rect_bold, 3, (Allowed{Rule::Span, 1, 9})),
    SWITCH_KEY("FaceRectType", m_cfg_face_rect_type, 0),
    // 0 Chinese, 1 English, 2 the action camera's English prompts.
    INT_KEY("language_index", m_cfg_language_index, 0, (Allowed{Rule::Span, 0, 2})),
    SWITCH_KEY("SaveAllBestFace", m_cfg_save_all_best_face, 0),
    SWITCH_KEY("SaveBestFace", m_cfg_save_best_face, 0),
    STR_KEY("BestFaceFilename", m_cfg_best_face_filename, "d:/varnoq/bestface.jpg", Use::Plain),
    INT_KEY("CompressQuality", m_cfg_compress_quality, 90, (Allowed{Rule::Span, 1, 100})),
    // A JPEG header holds the density in 16 bits.
    INT_KEY("ImageDPI", m_cfg_img_dpi, 96, (Allowed{Rule::Span, 1, 65535})),
    SWITCH_KEY("EnableActStatusCallback", m_cfg_enable_act_status_callback, 0),
    SWITCH_KEY("ShowActIcon", m_cfg_show_act_icon, 1),
    SWITCH_KEY("ShowActStatus", m_cfg_show_act_status, 1),
    SWITCH_KEY("PlayAudio", m_cfg_play_audio, 1),
    VOICE_KEY("PlayAudioTimeOut", VOICE_BIT_TIMEOUT),
    VOICE_KEY("PlayAudioSuccess", VOICE_BIT_SUCCESS),
    VOICE_KEY("PlayAudioFailed", VOICE_BIT_FAILED),
    SWITCH_KEY("AudioTypeMp3", m_cfg_audio_type_mp3, 1),
    STR_KEY("AudioDevice", m_cfg_audio_device, "default", Use::Plain),
    INT_KEY("AlgorithmFaceMinSize", m_cfg_algorithm_face_min_size, 40, kFaceSize),
    // The liveness module's performance levels and faces per frame.
    F2I_KEY("algPerformLevel", m_cfg_alg_perform_level, 6, (Allowed{Rule::Span, 1, 6})),
    F2I_KEY("algMaxFaceCount", m_cfg_alg_max_face_count, 2, (Allowed{Rule::Span, 1, 30})),
    INT_KEY("FaceMinSize", m_cfg_face_min_size, 30, kFaceSize),
    INT_KEY("FaceMaxSize", m_cfg_face_max_size, 800, kFaceSize),
    SWITCH_KEY("OneFaceOnly", m_cfg_one_face_only, 1),
    SWITCH_KEY("CheckOcclusion", m_cfg_check_occlusion, 1),
    SWITCH_KEY("CheckEyeOpen", m_cfg_check_eye_open, 1),
    INT_KEY("FaceSideH", m_cfg_face_side_h, 20, kFramePixels),
    INT_KEY("FaceSideV", m_cfg_face_side_v, 20, kFramePixels),
    INT_KEY("ROI_X", m_cfg_roi[0], 0, kFramePixels),
    INT_KEY("ROI_Y", m_cfg_roi[1], 0, kFramePixels),
    INT_KEY("ROI_Width", m_cfg_roi[2], 0, kFramePixels),
    INT_KEY("ROI_Height", m_cfg_roi[3], 0, kFramePixels),
    // Fractions of the frame's width or height.
    FLOAT_KEY("ROI_LeftMargin", m_cfg_roi_margin[0], 0, kFraction),
    FLOAT_KEY("ROI_RightMargin", m_cfg_roi_margin[1], 0, kFraction),
    FLOAT_KEY("ROI_TopMargin", m_cfg_roi_margin[2], 0, kFraction),
    FLOAT_KEY("ROI_BottomMargin", m_cfg_roi_margin[3], 0, kFraction),
    SWITCH_KEY("LoadAlgorithm", m_cfg_load_algorithm, 1),
    SWITCH_KEY("InitLoadAlgorithm", m_cfg_init_load_algorithm, 0),
    SWITCH_KEY("CheckFaceSizePos", m_cfg_check_face_size_pos, 0),
    INT_KEY("LiveCountValid", m_cfg_live_count_valid, 3, (Allowed{Rule::Span, 1, 1000})),
    SWITCH_KEY("DetectSkipFrame", m_cfg_detect_skip_frame, 0),
    SWITCH_KEY("ShowFaceBox", m_cfg_show_face_box, 1),
    // The weight of the guide is a byte: n / 256.
    INT_KEY("FaceBoxAlpha", m_cfg_face_box_alpha, 128, (Allowed{Rule::Span, 0, 255})),
    SWITCH_KEY("NirOverlay", m_cfg_nir_overlay, 0),
    INT_KEY("NirOverlayRatio", m_cfg_nir_overlay_ratio, 8, (Allowed{Rule::Span, 1, 64})),
    SWITCH_KEY("RealtimeDetect", m_cfg_realtime_detect, 1),
    SWITCH_KEY("RealtimeNotify", m_cfg_realtime_notify, 0),
    INT_KEY("RotateAngle", m_cfg_rotate_angle, 0, (Allowed{Rule::QuarterTurn, 0, 270})),
    SWITCH_KEY("CheckFaceStable", m_cfg_check_face_stable, 1),
    SWITCH_KEY("FaceCompareEnable", m_cfg_face_compare_enable, 0),
    SWITCH_KEY("FaceAEEnable", m_cfg_face_ae_enable, 0),
    // The exposure window is the face scaled by it, written into 16-bit
    // registers of the module.
    FLOAT_KEY("AE_win_ratio", m_cfg_ae_win_ratio, 1.0, (Allowed{Rule::Span, 0.1, 4})),
    SWITCH_KEY("AlgorithmMultiThread", m_cfg_algorithm_multi_thread, 0),
    SWITCH_KEY("hackServerType", m_cfg_hack_server_type, 0),
    STR_KEY("hackServerIp", m_cfg_hack_server_ip, "", Use::RearRequest),
    STR_KEY("appID", m_cfg_app_id, "user", Use::RearRequest),
    // No secret or server is built in: the anti-hack request carries them only
    // when the installation configures them.
    STR_KEY("appSecret", m_cfg_app_secret, "", Use::RearRequest),
    STR_KEY("appSecretFile", m_cfg_app_secret_file, "", Use::RearRequest),
    STR_KEY("hackServerCAFile", m_cfg_hack_server_ca_file, "", Use::RearRequest),
    SWITCH_KEY("AntiHackDataUrlEncode", m_cfg_anti_hack_data_url_encode, 1),
    SWITCH_KEY("FrontAntiHack", m_cfg_front_anti_hack, 0),
    SWITCH_KEY("RearAntiHack", m_cfg_rear_anti_hack, 0),
    SWITCH_KEY("CheckFaceMask", m_cfg_check_face_mask, 1),
    FLOAT_KEY("FaceMaskThreshold", m_cfg_face_mask_threshold, 0.5, kFraction),
    SWITCH_KEY("ShowAntiHackStatus", m_cfg_show_anti_hack_status, 1),
    SWITCH_KEY("SaveDebugImage", m_cfg_save_debug_image, 0),
    INT_KEY("SaveDebugImageInterval", m_cfg_save_debug_image_interval, 2, kSeconds),
    SWITCH_KEY("FrameCallbackIsJPG", m_cfg_frame_callback_is_jpg, 0),
    SWITCH_KEY("AllowRealWithFake", m_cfg_allow_real_with_fake, 1),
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

// A file value read whole as its kind reads it: one whole number
// (vqReadWholeNumber) for the whole-number kinds, one finite real number
// (vqReadRealNumber) for the others, truncated toward zero for FloatToInt.
// No range is applied here: the key's own rule (Refusal) says whether the
// number is taken, and every rule lies within int. False, with why, when
// the text is not such a number.
bool ReadNumber(const FileKey& k, const std::string& text, double* out, std::string* why) {
    if (k.kind == Kind::Float || k.kind == Kind::FloatToInt) {
        const double most = std::numeric_limits<double>::max();
        if (!vqReadRealNumber(text, -most, most, out, why)) return false;
        if (k.kind == Kind::FloatToInt) *out = std::trunc(*out);
        return true;
    }
    long long whole = 0;
    if (!vqReadWholeNumber(text, std::numeric_limits<long long>::min(),
                           std::numeric_limits<long long>::max(), &whole, why))
        return false;
    *out = static_cast<double>(whole);
    return true;
}

// Null when the rule takes v, else why not (text in buf). Every rule takes
// only numbers within the int range, so a number it takes fits the member
// it goes to, whatever its kind.
const char* Refusal(const Allowed& a, double v, char* buf, size_t size) {
    switch (a.rule) {
    case Rule::Any:
        if (v >= -2147483648.0 && v <= 2147483647.0) return nullptr;
        std::snprintf(buf, size, "is outside the int range");
        return buf;
    case Rule::Span:
        if (v >= a.lo && v <= a.hi) return nullptr;
        std::snprintf(buf, size, "is outside %g..%g", a.lo, a.hi);
        return buf;
    case Rule::SpanOrOff:
        if (v == -1.0 || (v >= a.lo && v <= a.hi)) return nullptr;
        std::snprintf(buf, size, "is neither -1 (off) nor within %g..%g", a.lo, a.hi);
        return buf;
    case Rule::QuarterTurn:
        if (v == 0 || v == 90 || v == 180 || v == 270) return nullptr;
        std::snprintf(buf, size, "is not 0, 90, 180 or 270");
        return buf;
    }
    return nullptr;
}

void StoreNumber(const FileKey& k, CLDCamConfig& cfg, double v) {
    switch (k.kind) {
    case Kind::Int:
    case Kind::FloatToInt:
        CfgSet(MemberAt<int>(cfg, k.offset), static_cast<int>(v));
        break;
    case Kind::Float:
    case Kind::IntAsFloat:
        CfgSet(MemberAt<float>(cfg, k.offset), static_cast<float>(v));
        break;
    case Kind::VoiceBit:
        SetVoiceBit(cfg, static_cast<int>(k.size), v != 0);
        break;
    default:
        break;
    }
}

void LoadNumber(const FileKey& k, const std::string& text, CLDCamConfig& cfg) {
    if (text.empty()) {
        StoreNumber(k, cfg, k.number);
        return;
    }
    double v = 0;
    std::string notANumber;
    char buf[96];
    const char* why = ReadNumber(k, text, &v, &notANumber) ? Refusal(k.allowed, v, buf, sizeof buf)
                                                          : notANumber.c_str();
    if (why == nullptr) {
        StoreNumber(k, cfg, v);
        return;
    }
    VLOG_ERR("Base_LoadConfigSettings: [%s] %s=%s %s: the default %g is kept\n", k.section, k.key,
             VigilLogText(text, 64).c_str(), why, k.number);
    StoreNumber(k, cfg, k.number);
}

// A text that does not fit its member keeps the default. Its value is not
// shown: it may be a secret.
void LoadText(const FileKey& k, const std::string& text, CLDCamConfig& cfg) {
    const std::string* value = &text;
    const std::string def = k.text;
    if (text.size() > k.size - 1) {
        if (k.use == Use::RearRequest) {
            VLOG_ERR("Base_LoadConfigSettings: [%s] %s of %zu bytes is longer than its %zu: "
                     "refused, the rear anti-hack check is not set up with it\n",
                     k.section, k.key, text.size(), k.size - 1);
            if (cfg.m_refusedRearKey == nullptr) cfg.m_refusedRearKey = k.key;
        } else {
            VLOG_ERR("Base_LoadConfigSettings: [%s] %s of %zu bytes is longer than its %zu: the "
                     "default is kept\n",
                     k.section, k.key, text.size(), k.size - 1);
        }
        value = &def;
    }
    char* dst = &MemberAt<char>(cfg, k.offset);
    const size_t n = std::min(value->size(), k.size - 1);
    std::memcpy(dst, value->data(), n);
    std::memset(dst + n, 0, k.size - n);
}

// A colour that does not read, or needs more than 24 bits, leaves the
// member as it was.
void LoadColour(const FileKey& k, const std::string& text, CLDCamConfig& cfg) {
    const std::string& value = text.empty() ? std::string(k.text) : text;
    int colour = 0;
    char buf[96];
    const char* why = ParseHexColour(value, &colour) ? Refusal(k.allowed, colour, buf, sizeof buf)
                                                     : "is not a hexadecimal colour";
    if (why != nullptr) {
        VLOG_ERR("Base_LoadConfigSettings: [%s] %s=%s %s: the colour is left as it was\n",
                 k.section, k.key, VigilLogText(value, 64).c_str(), why);
        return;
    }
    CfgSet(MemberAt<int>(cfg, k.offset), colour);
}

const FileKey& KeyOf(const char* name) {
    for (const FileKey& k : kFileKeys) {
        if (std::strcmp(k.key, name) == 0) return k;
    }
    return kFileKeys[0];
}

// ---------------------------------------------------------------- pairs

// Values of a rule's keys, in its order.
using PairValues = std::array<int, 4>;

// Which cameras a rule holds, by what their detectors take.
enum class HoldsFor {
    Every,
    RegionUsers,        // the detector takes the region of interest
    FacesUpToLargest,   // FaceSizeUse::UpToLargest
    FacesBelowLargest,  // FaceSizeUse::BelowLargest
};

// Settings the liveness detectors take only together. A rule ties two to
// four whole-number keys (int members, all of section `default`); every
// rule holds when its keys have their defaults. A file that breaks a rule
// keeps the defaults of all its keys; a run-time change that would break
// one is refused whole.
struct PairRule {
    std::array<const char*, 4> keys;  // unused ones null
    bool (*holds)(const PairValues& v);
    const char* why;
    HoldsFor holdsFor;
};

// The smallest face the action front looks for: it raises a smaller one to
// this.
constexpr int kActionFrontSmallestFace = 30;

const PairRule kPairRules[] = {
    {{"FaceMinSize", "FaceMaxSize"}, [](const PairValues& v) { return v[0] <= v[1]; },
     "the smallest face is above the largest", HoldsFor::FacesUpToLargest},
    // The action front refuses negative sizes, raises a smallest face below
    // 30 to 30 and then, without a word, puts sizes of its own in place of a
    // largest face not above the smallest: its camera takes only pairs the
    // front takes as they stand.
    {{"FaceMinSize", "FaceMaxSize"},
     [](const PairValues& v) {
         return v[0] >= 0 && v[1] > std::max(v[0], kActionFrontSmallestFace);
     },
     "the action detector takes a largest face only above the smallest and above 30",
     HoldsFor::FacesBelowLargest},
    // A largest crop of 0 scales no crop down.
    {{"BestFaceMinWidth", "BestFaceMaxWidth"},
     [](const PairValues& v) { return v[1] <= 0 || v[0] <= v[1]; },
     "the smallest best-face crop is wider than the largest", HoldsFor::Every},
    {{"ROI_Width", "ROI_Height"}, [](const PairValues& v) { return (v[0] == 0) == (v[1] == 0); },
     "a region of interest needs both a width and a height", HoldsFor::RegionUsers},
    {{"FaceMinSize", "ROI_Width", "ROI_Height"},
     [](const PairValues& v) { return v[1] == 0 || (v[0] <= v[1] && v[0] <= v[2]); },
     "the smallest face does not fit in the region of interest", HoldsFor::RegionUsers},
    // The detector takes no face wider than the region: the region must be
    // as tall as the largest face it takes.
    {{"FaceMaxSize", "ROI_Width", "ROI_Height"},
     [](const PairValues& v) { return v[1] == 0 || v[2] >= LargestFaceInRegion(v[0], v[1]); },
     "the largest face the region of interest takes is taller than the region",
     HoldsFor::RegionUsers},
    {{"ROI_X", "ROI_Y", "ROI_Width", "ROI_Height"},
     [](const PairValues& v) { return (v[0] == 0 && v[1] == 0) || (v[2] > 0 && v[3] > 0); },
     "a position of the region of interest needs its width and height", HoldsFor::RegionUsers},
};

// Whether the rule holds the settings of a camera of that use.
bool Judged(const PairRule& r, const PairUse& use) {
    switch (r.holdsFor) {
    case HoldsFor::Every:
        return true;
    case HoldsFor::RegionUsers:
        return use.region == RegionUse::Used;
    case HoldsFor::FacesUpToLargest:
        return use.faces == FaceSizeUse::UpToLargest;
    case HoldsFor::FacesBelowLargest:
        return use.faces == FaceSizeUse::BelowLargest;
    }
    return true;
}

size_t KeysOf(const PairRule& r) {
    size_t n = 0;
    while (n < r.keys.size() && r.keys[n] != nullptr) ++n;
    return n;
}

// The rule's values, each as valueAt(file key) gives it.
template <class ValueAt>
PairValues ValuesOf(const PairRule& r, const ValueAt& valueAt) {
    PairValues v{};
    for (size_t i = 0; i < KeysOf(r); ++i) v[i] = valueAt(KeyOf(r.keys[i]));
    return v;
}

int CurrentInt(const CLDCamConfig& cfg, const FileKey& k) {
    return CfgGet(*reinterpret_cast<const int*>(reinterpret_cast<const char*>(&cfg) + k.offset));
}

// "a, b and c" of the rule's keys, each as item(index) writes it.
template <class Item>
std::string Listed(const PairRule& r, size_t from, const Item& item) {
    const size_t n = KeysOf(r);
    std::string out;
    for (size_t i = from; i < n; ++i) {
        if (i > from) out += i + 1 == n ? " and " : ", ";
        out += item(i);
    }
    return out;
}

// "FaceMinSize=900 and FaceMaxSize=500 do not go together (why)"
std::string BrokenPairText(const PairRule& r, const PairValues& v) {
    const auto keyValue = [&](size_t i) {
        return std::string(r.keys[i]) + "=" + std::to_string(v[i]);
    };
    return Listed(r, 0, keyValue) + " do not go together (" + r.why + ")";
}

// Brings every broken rule's keys back to their defaults. Each broken rule
// has a key away from its default, and the defaults keep every rule, so a
// few passes settle it.
void KeepPairs(CLDCamConfig& cfg, const PairUse& use) {
    const auto current = [&](const FileKey& k) { return CurrentInt(cfg, k); };
    for (size_t pass = 0; pass <= std::size(kPairRules) * 4; ++pass) {
        bool broken = false;
        for (const PairRule& r : kPairRules) {
            if (!Judged(r, use)) continue;
            const PairValues v = ValuesOf(r, current);
            if (r.holds(v)) continue;
            broken = true;
            const std::string defaults =
                Listed(r, 0, [&](size_t i) {
                    return std::to_string(static_cast<int>(KeyOf(r.keys[i]).number));
                });
            VLOG_ERR("Base_LoadConfigSettings: [%s] %s: the defaults %s are kept\n",
                     KeyOf(r.keys[0]).section, BrokenPairText(r, v).c_str(), defaults.c_str());
            for (size_t i = 0; i < KeysOf(r); ++i) {
                const FileKey& k = KeyOf(r.keys[i]);
                StoreNumber(k, cfg, k.number);
            }
        }
        if (!broken) return;
    }
}

}  // namespace

int LargestFaceInRegion(int faceMaxSize, int roiWidth) {
    return roiWidth > 0 && roiWidth < faceMaxSize ? roiWidth : faceMaxSize;
}

void LoadCamConfig(CConfigIni& ini, CLDCamConfig& cfg, PairUse use) {
    cfg.m_refusedRearKey = nullptr;
    for (const FileKey& k : kFileKeys) {
        // An empty value counts as missing: the default.
        const std::string text = ini.ReadValueString(k.section, k.key, "");
        switch (k.kind) {
        case Kind::String:
            LoadText(k, text.empty() ? std::string(k.text) : text, cfg);
            break;
        case Kind::HexColour:
            LoadColour(k, text, cfg);
            break;
        default:
            LoadNumber(k, text, cfg);
            break;
        }
    }
    KeepPairs(cfg, use);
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
    Allowed allowed;
    const char* boldError;  // Bold: the refusal line
};

// The same ranges as the file's keys of the same members.
#define P_INT(key, member, allowed) {key, #member, ParamKind::Int, CFG_AT(member), 0, allowed, nullptr}
#define P_SWITCH(key, member) P_INT(key, member, kSwitch)
#define P_VOICE(key, bit) \
    {key, "m_cfg_voice_bits", ParamKind::VoiceBit, CFG_AT(m_cfg_voice_bits), bit, kAnyNumber, nullptr}
#define P_COLOUR(key, member) {key, #member, ParamKind::Colour, CFG_AT(member), 0, kAnyNumber, nullptr}
#define P_FILE(key, name, member) P_INT(key, member, KeyOf(name).allowed)

const ParamKey kParamKeys[] = {
    P_FILE("LanguageIndex", "language_index", m_cfg_language_index),
    P_SWITCH("ShowActIcon", m_cfg_show_act_icon),
    {"BestFaceRatio", "m_cfg_fBestImgSizeRatio", ParamKind::Ratio, CFG_AT(m_cfg_fBestImgSizeRatio),
     0, KeyOf("BestFaceRatio").allowed, nullptr},
    P_SWITCH("BestFaceFixSize", m_cfg_best_face_fix_size),
    P_FILE("BestFaceWidth", "BestFaceWidth", m_cfg_best_face_width),
    P_FILE("BestFaceHeight", "BestFaceHeight", m_cfg_best_face_height),
    P_FILE("BestFaceMinWidth", "BestFaceMinWidth", m_cfg_best_face_min_width),
    P_FILE("BestFaceMaxWidth", "BestFaceMaxWidth", m_cfg_best_face_max_width),
    P_SWITCH("PlayAudio", m_cfg_play_audio),
    P_VOICE("PlayAudioTimeOut", VOICE_BIT_TIMEOUT),
    P_VOICE("PlayAudioSuccess", VOICE_BIT_SUCCESS),
    P_VOICE("PlayAudioFailed", VOICE_BIT_FAILED),
    P_FILE("RotateAngle", "RotateAngle", m_cfg_rotate_angle),
    P_SWITCH("CamMirror", m_cfg_cam_mirror),
    P_FILE("FaceMinSize", "FaceMinSize", m_cfg_face_min_size),
    P_FILE("FaceMaxSize", "FaceMaxSize", m_cfg_face_max_size),
    P_SWITCH("FaceAEEnable", m_cfg_face_ae_enable),
    P_FILE("CompressQuality", "CompressQuality", m_cfg_compress_quality),
    P_FILE("ImageDPI", "ImageDPI", m_cfg_img_dpi),
    P_SWITCH("FaceRectType", m_cfg_face_rect_type),
    P_COLOUR("FaceRectColor", m_cfg_face_rect_color),
    {"FaceRectBold", "m_cfg_face_rect_bold", ParamKind::Bold, CFG_AT(m_cfg_face_rect_bold), 0,
     KeyOf("FaceRectBold").allowed,
     "Base_SetParam: face rect bold invalid, should less than 10,current %d\n"},
    P_SWITCH("CaptureFaceRectType", m_cfg_capture_face_rect_type),
    P_COLOUR("CaptureFaceRectColor", m_cfg_capture_face_rect_color),
    {"CaptureFaceRectBold", "m_cfg_capture_face_rect_bold", ParamKind::Bold,
     CFG_AT(m_cfg_capture_face_rect_bold), 0, KeyOf("FaceRectBold").allowed,
     "Base_SetParam: capture face rect bold invalid, should less than 10,current %d\n"},
    P_SWITCH("CaptureWithFaceRect", m_cfg_catpure_with_face_rect),
};

const int kDefaultRectBold = 3;

// A checked change of one member.
struct Change {
    const ParamKey* key;
    double number;
};

void ApplyChange(const Change& c, CLDCamConfig& cfg) {
    const ParamKey& k = *c.key;
    if (k.kind == ParamKind::Ratio) {
        const float ratio = static_cast<float>(c.number);
        CfgSet(MemberAt<float>(cfg, k.offset), ratio);
        VLOG_INFO("Base_SetParam: %s = %f\n", k.member, ratio);
        return;
    }
    int value = static_cast<int>(c.number);
    switch (k.kind) {
    case ParamKind::VoiceBit:
        SetVoiceBit(cfg, k.bit, value != 0);
        value = value != 0;
        break;
    case ParamKind::Colour:
        value &= 0xFFFFFF;
        CfgSet(MemberAt<int>(cfg, k.offset), value);
        break;
    default:
        CfgSet(MemberAt<int>(cfg, k.offset), value);
        break;
    }
    VLOG_INFO("Base_SetParam: %s = %d\n", k.member, value);
}

// Whether the changes keep every rule they touch, judged on the settings
// as they will be; each rule they would break is logged.
bool ChangesKeepPairs(const CLDCamConfig& cfg, const Change* changes, size_t count,
                      const PairUse& use) {
    const auto changed = [&](const FileKey& k) -> const Change* {
        for (size_t i = 0; i < count; ++i) {
            if (changes[i].key->kind == ParamKind::Int && changes[i].key->offset == k.offset)
                return &changes[i];
        }
        return nullptr;
    };
    bool kept = true;
    for (const PairRule& r : kPairRules) {
        if (!Judged(r, use)) continue;
        bool touched = false;
        const PairValues v = ValuesOf(r, [&](const FileKey& k) {
            const Change* c = changed(k);
            touched = touched || c != nullptr;
            return c != nullptr ? static_cast<int>(c->number) : CurrentInt(cfg, k);
        });
        if (!touched || r.holds(v)) continue;
        VLOG_ERR("Base_SetParam: %s: nothing is applied\n", BrokenPairText(r, v).c_str());
        kept = false;
    }
    return kept;
}

}  // namespace

int ApplyCamParams(const char* json, CLDCamConfig& cfg, PairUse use) {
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
    // The keys up to the first refused one are checked, then applied
    // together unless they break a pair.
    Change changes[std::size(kParamKeys)];
    size_t count = 0;
    const ParamKey* refused = nullptr;
    for (const ParamKey& k : kParamKeys) {
        if (!root.isMember(k.key)) continue;
        const Json::Value& v = root[k.key];
        if (!v.isNumeric() && !v.isBool()) {
            VLOG_ERR("Base_SetParam: %s is not a number\n", k.key);
            refused = &k;
            break;
        }
        // A real number for a whole-number key counts by its whole part.
        double number = v.asDouble();
        if (k.kind != ParamKind::Ratio) number = std::trunc(number);
        char buf[96];
        const char* why = std::isfinite(number) ? Refusal(k.allowed, number, buf, sizeof buf)
                                                : "is not a finite number";
        if (why != nullptr) {
            if (k.kind == ParamKind::Bold) {
                VLOG_ERR(k.boldError, std::isfinite(number) && std::fabs(number) < 2147483648.0
                                          ? static_cast<int>(number)
                                          : std::numeric_limits<int>::max());
            } else {
                VLOG_ERR("Base_SetParam: %s = %g %s: not applied\n", k.key, number, why);
            }
            refused = &k;
            break;
        }
        changes[count++] = {&k, number};
    }
    const bool pairsKept = ChangesKeepPairs(cfg, changes, count, use);
    if (pairsKept) {
        for (size_t i = 0; i < count; ++i) ApplyChange(changes[i], cfg);
    }
    // A refused line thickness goes back to the usual one.
    if (refused != nullptr && refused->kind == ParamKind::Bold)
        CfgSet(MemberAt<int>(cfg, refused->offset), kDefaultRectBold);
    return pairsKept && refused == nullptr ? VIGIL_OK : VIGIL_ERR_INVALID;
}

}  // namespace vigil
