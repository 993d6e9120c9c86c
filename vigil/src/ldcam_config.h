#pragma once
// Settings of a camera object: what "vigil_config.ini" holds in its sections
// `default` and `facequaliy`, and the subset a caller may change at run time
// as a JSON text. CLDCamBase derives from CLDCamConfig, so the camera classes
// read the settings as their own m_cfg_ members.
//
// The member initialisers are the values a camera object starts with; the
// file's defaults (for keys missing from it) are in the key table of
// ldcam_config.cpp and differ for some keys.
//
// A run-time change writes the members while the capture and detecting
// threads may read them: writers store and threads read through CfgGet and
// CfgSet, so a reader sees the old or the new value of each member whole.
// Members that go together (see the pairs of LoadCamConfig) are read from
// one snapshot taken under the camera's settings lock
// (CLDCamBase::Base_Settings), which every writer holds.

#include <cstdint>
#include <string>

class CConfigIni;

// Face quality thresholds of section `facequaliy`, in stored order.
struct LDCamQuality {
    float clarity = 0.0f;
    float brightness = 0.0f;
    float roll = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    float eye_open = 0.0f;
    float mouth_open = 0.0f;
    float occlusion_score = 0.0f;
    float skin_score = 0.0f;
    float face_confidence = 0.0f;
    float face_brightness_max = 0.0f;
    float face_brightness_min = 0.0f;
    float blackspec = 0.0f;
    float sunglass = 0.0f;
    float proceduremask = 0.0f;
    float hat = 0.0f;
    float integrity_3d = 0.8f;
};

// Bits of m_cfg_voice_bits that the audio keys switch.
enum {
    VOICE_BIT_FAILED = 9,
    VOICE_BIT_SUCCESS = 11,
    VOICE_BIT_TIMEOUT = 15,
};

struct CLDCamConfig {
    int m_cfg_cam_mirror = 0;
    int m_cfg_cam_open_way = 0;
    int m_cfg_cam_vis_index = 0;
    int m_cfg_start_in_thread = 0;
    char m_cfg_cam_vis_id[20] = {};
    char m_cfg_cam_nir_id[20] = {};
    float m_cfg_fBestImgSizeRatio = 1.0f;
    int m_cfg_best_face_fix_size = 0;
    int m_cfg_best_face_width = 0;
    int m_cfg_best_face_height = 0;
    int m_cfg_best_face_min_width = 0;
    int m_cfg_best_face_max_width = 4096;
    int m_cfg_best_face_pic_max_size = -1;
    int m_cfg_prepare_timeout = 20;
    int m_cfg_action_timeout = 10;
    int m_cfg_draw_face_rect = 0;
    int m_cfg_face_rect_color = 0xFF0000;
    int m_cfg_face_rect_bold = 3;
    int m_cfg_face_rect_type = 0;
    int m_cfg_language_index = 0;
    int m_cfg_save_all_best_face = 0;
    int m_cfg_save_best_face = 0;
    char m_cfg_best_face_filename[256] = {};
    int m_cfg_compress_quality = 90;
    int m_cfg_img_dpi = 0;
    int m_cfg_enable_act_status_callback = 0;
    int m_cfg_show_act_icon = 1;
    int m_cfg_show_act_status = 0;
    int m_cfg_play_audio = 1;
    uint64_t m_cfg_voice_bits = ~0ull;
    int m_cfg_audio_type_mp3 = 1;
    char m_cfg_audio_device[64] = "default";
    int m_cfg_algorithm_face_min_size = 40;
    int m_cfg_alg_perform_level = 6;
    int m_cfg_alg_max_face_count = 2;
    int m_cfg_face_min_size = 0;
    int m_cfg_face_max_size = 0;
    int m_cfg_one_face_only = 1;
    int m_cfg_check_occlusion = 0;
    int m_cfg_check_eye_open = 0;
    int m_cfg_face_side_h = 0;
    int m_cfg_face_side_v = 0;
    int m_cfg_roi[4] = {};         // x, y, width, height
    // left, right, top, bottom: fractions 0..1 of the frame's width or
    // height (the action front refuses any other value)
    float m_cfg_roi_margin[4] = {};
    int m_cfg_load_algorithm = 1;
    int m_cfg_init_load_algorithm = 0;
    int m_cfg_check_face_size_pos = 0;
    int m_cfg_live_count_valid = 0;
    int m_cfg_detect_skip_frame = 0;
    int m_cfg_show_face_box = 0;
    int m_cfg_face_box_alpha = 128;
    int m_cfg_nir_overlay = 0;
    int m_cfg_nir_overlay_ratio = 8;
    int m_cfg_realtime_detect = 1;
    int m_cfg_realtime_notify = 0;
    int m_cfg_rotate_angle = 0;
    int m_cfg_check_face_stable = 0;
    int m_cfg_face_compare_enable = 0;
    int m_cfg_face_ae_enable = 0;
    float m_cfg_ae_win_ratio = 0.0f;
    int m_cfg_algorithm_multi_thread = 0;
    int m_cfg_hack_server_type = 0;
    char m_cfg_hack_server_ip[255] = {};
    char m_cfg_app_id[50] = {};
    // The secret may also come from the environment (VIGIL_APP_SECRET) or
    // from a file only its owner can read; it is never logged.
    char m_cfg_app_secret[50] = {};
    char m_cfg_app_secret_file[256] = {};
    char m_cfg_hack_server_ca_file[256] = {};
    int m_cfg_anti_hack_data_url_encode = 1;
    int m_cfg_front_anti_hack = 0;
    int m_cfg_rear_anti_hack = 0;
    int m_cfg_check_face_mask = 1;
    float m_cfg_face_mask_threshold = 0.5f;
    int m_cfg_show_anti_hack_status = 0;
    int m_cfg_save_debug_image = 0;
    int m_cfg_save_debug_image_interval = 2;
    int m_cfg_frame_callback_is_jpg = 0;
    int m_cfg_allow_real_with_fake = 0;
    LDCamQuality m_cfg_quality;
    // The rectangle drawn on captured images (no file key; run time only).
    int m_cfg_capture_face_rect_color = 0x00FF00;
    int m_cfg_capture_face_rect_bold = 3;
    int m_cfg_capture_face_rect_type = 0;
    int m_cfg_catpure_with_face_rect = 0;
    // The first text of the rear anti-hack request that did not fit its
    // member at the last load (a key name), or null: the check is then not
    // set up, rather than the text sent cut.
    const char* m_refusedRearKey = nullptr;
};

namespace vigil {

// Tear-free access to a setting that may change while threads run.
template <class T>
inline T CfgGet(const T& v) {
    T out;
    __atomic_load(&v, &out, __ATOMIC_RELAXED);
    return out;
}
template <class T>
inline void CfgSet(T& v, T value) {
    __atomic_store(&v, &value, __ATOMIC_RELAXED);
}

// Whether a camera's detector takes the region of interest (ROI_X, ROI_Y,
// ROI_Width, ROI_Height). Where it does not, the region's settings are
// never read, so they hold no other setting back.
enum class RegionUse { Ignored, Used };

// Which face sizes (FaceMinSize, FaceMaxSize) a camera's detector takes as
// they stand. Most take any smallest face up to the largest. The action
// front raises a smallest face below 30 to 30 and puts sizes of its own in
// place of a largest face that is not above that smallest: its camera
// holds the settings to the pairs it takes unchanged.
enum class FaceSizeUse { UpToLargest, BelowLargest };

// What a camera's detector takes: which rules of the settings that go
// together hold its settings.
struct PairUse {
    RegionUse region;
    FaceSizeUse faces;
};

// The largest face the detector looks for in a region of interest: the
// setting, lowered to the region's width when a region is set (a face
// wider than the region cannot lie inside it).
int LargestFaceInRegion(int faceMaxSize, int roiWidth);

// Reads both sections from a loaded file into cfg; keys missing from the
// file take the file defaults. Every number has its range: a value that is
// not one whole number of its kind ("90z1", "5s" and "4.5" for a whole
// number are refused), not finite or outside its key's range keeps the
// default, and so does a text longer than its member; a colour that does
// not read leaves the member as it was. Settings the liveness detectors
// take only together (the face sizes, the region of interest when the
// camera uses it, the widths of the best-face crop) that do not go
// together keep the defaults of every key of that pair (the pairs that hold
// are those of the camera's use). Each refusal is a line of the day log
// naming the keys and why. A text of the rear anti-hack request that does
// not fit is noted in m_refusedRearKey.
void LoadCamConfig(CConfigIni& ini, CLDCamConfig& cfg, PairUse use);

// Applies the JSON keys a caller may set, in the order of the key table,
// logging each. 0, or -4 for a null text, text that is not a JSON object, a
// value that is not a number, or a value outside its key's range (that of
// the file's key of the same member; a line thickness outside 1..9 also
// sets the thickness to 3): keys before the refused one are applied, keys
// after it are not. The keys applied are judged together with the settings
// they leave in place against the pairs of LoadCamConfig (for the same
// use): a change that would break a pair answers -4 and applies none of
// them.
int ApplyCamParams(const char* json, CLDCamConfig& cfg, PairUse use);

}  // namespace vigil
