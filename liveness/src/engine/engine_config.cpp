/*
 * Turns the configuration file into an EngineConfig and checks the detector parameters a caller
 * passes. ReadEngineConfig walks the kNumberKeys table: it reads each key through ConfigStorage,
 * checks it with Within and stores it with that key's store function. It then reads the two texts,
 * the CPU id lists and, only while quality detection is on, the quality model switches.
 * MissingLivenessThresholds reads the missing list that ReadEngineConfig fills, so it must run
 * after it. DefaultDetectorParam, ToDetectionUnits, ValidateParam and ValidateRoi work on
 * DetectorParam, and the two Write functions put each structure in the log one field per line.
 */
#include "engine/engine_config.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>

#include "engine/engine_files.h"
#include "prism/face_beauty.h"

namespace varnoq_frontend_detect_liveness_module {

// Each switch key and the analyser option bits it stands for, matching the AnalyserOption values:
// 0x210100 is occlusion (0x100), landmarks (0x10000) and landmark occlusion (0x200000); 0x100200
// is clarity (0x200) and motion blur (0x100000).
const QualityModelKey kQualityModelKeys[kQualityModelKeyCount] = {
    {"load_age_model", 0x1},
    {"load_glass_model", 0x2},
    {"load_gender_model", 0x4},
    {"load_emotion_model", 0x8},
    {"load_hat_model", 0x10},
    {"load_race_model", 0x20},
    {"load_mask_model", 0x40},
    {"load_confidence_model", 0x80},
    {"load_occlusion_model", 0x210100},  // occlusion, landmarks, glasses-mask occlusion
    {"load_clarity_model", 0x100200},    // clarity, motion blur
    {"load_brightness_model", 0x400},
    {"load_pose_model", 0x800},
    {"load_skin_model", 0x1000},
    {"load_eyesopen_model", 0x2000},
    {"load_mouthopen_model", 0x4000},
    {"load_photo_qua_model", 0x8000},
};

namespace {

// The last CPU id a thread can be pinned to: the affinity set holds 1024.
constexpr int kLastCpuId = 1023;

// Whole refuses any value with a fraction, so 2.5 is refused for a Whole key but taken for a Real
// one.
enum class Number { Whole, Real };

// One number key of the configuration: its range (both ends taken), whether
// -1 is taken as well (it switches that check off), and where it is stored.
struct NumberKey {
    const char* key;
    Number kind;
    double lo;
    double hi;
    // When true, exactly -1 is taken besides lo to hi.
    bool off;
    // Called only after the value has passed Within, so it never sees a value outside the key's
    // range.
    void (*store)(EngineConfig&, double);
};

// The value has passed Within before the store runs, so the int conversion only ever sees a whole
// number inside the key's range.
#define VQ_WHOLE(name) [](EngineConfig& c, double v) { c.name = static_cast<int>(v); }
#define VQ_REAL(name) [](EngineConfig& c, double v) { c.name = static_cast<float>(v); }

// The switches whose value 2 also asks for the GPU take 0 to 2.
const NumberKey kNumberKeys[] = {
    {"open_ir_face_detector", Number::Whole, 0, 2, false, VQ_WHOLE(open_ir_face_detector)},
    {"open_kpt_detector", Number::Whole, 0, 2, false, VQ_WHOLE(open_kpt_detector)},
    {"open_quality_detector", Number::Whole, 0, 2, false, VQ_WHOLE(open_quality_detector)},
    {"open_liveness_detector", Number::Whole, 0, 2, false, VQ_WHOLE(open_liveness_detector)},
    {"open_face_recog_detector", Number::Whole, 0, 2, false, VQ_WHOLE(open_face_recog_detector)},
    {"open_face_beauty", Number::Whole, 0, 1, false, VQ_WHOLE(open_face_beauty)},
    // Every copy slot and working buffer is sized from these: a detector
    // without them could take no frame at all.
    {"max_image_height", Number::Whole, 1, DETECTOR_IMAGE_MAX_SIDE, false, VQ_WHOLE(max_image_height)},
    {"max_image_width", Number::Whole, 1, DETECTOR_IMAGE_MAX_SIDE, false, VQ_WHOLE(max_image_width)},
    {"nir_es_supp", Number::Whole, 0, 7, false, VQ_WHOLE(nir_es_supp)},  // three option bits
    {"strl_es_supp", Number::Whole, 0, 2, false, VQ_WHOLE(strl_es_supp)},
    {"gpu_id", Number::Whole, -1, 255, false,
     [](EngineConfig& c, double v) { c.gpu_id = v == 0 ? -1 : static_cast<int>(v); }},  // 0 is no GPU
    {"obe_petrel", Number::Whole, 0, 1, false, [](EngineConfig& c, double v) { c.obe_petrel = v != 0; }},
    {"depth_extra_invalid_value", Number::Whole, 0, 65535, false, VQ_WHOLE(depth_extra_invalid_value)},  // a depth
    {"recog_pattern", Number::Whole, 0, 1, false, VQ_WHOLE(recog_pattern)},
    {"distance_quality", Number::Whole, 0, 1, false, VQ_WHOLE(distance_quality)},
    {"distance_detect", Number::Whole, 0, 1, false, VQ_WHOLE(distance_detect)},
    {"save_image", Number::Whole, 0, 1, false, VQ_WHOLE(save_image)},
    {"debug_time", Number::Whole, 0, 1, false, VQ_WHOLE(debug_time)},
    {"save_log", Number::Whole, 0, 1, false, VQ_WHOLE(save_log)},
    // Scores are compared with these: a value that is not a number fails
    // every comparison and so would pass every face.
    {"att_thres_f", Number::Real, 0, 1, true, VQ_REAL(att_thres_f)},
    {"att_thres_n", Number::Real, 0, 1, true, VQ_REAL(att_thres_n)},
    {"nir_thres", Number::Real, 0, 1, true, VQ_REAL(nir_thres)},
    {"depth_thres_1", Number::Real, 0, 1, true, VQ_REAL(depth_thres_1)},
    {"depth_thres_2", Number::Real, 0, 1, true, VQ_REAL(depth_thres_2)},
    {"ir_thres", Number::Real, 0, 1, true, VQ_REAL(ir_thres)},
    {"det_color_thres", Number::Real, 0, 1, false, VQ_REAL(det_color_thres)},
    {"det_ir_thres", Number::Real, 0, 1, false, VQ_REAL(det_ir_thres)},
    {"det_alone_thres", Number::Real, 0, 1, false, VQ_REAL(det_alone_thres)},
    {"det_conf_thres", Number::Real, 0, 1, false, VQ_REAL(det_conf_thres)},  // 0 is off
    {"support_thres1", Number::Real, 0, 1, true, VQ_REAL(support_thres1)},
    {"support_thres2", Number::Real, 0, 1, true, VQ_REAL(support_thres2)},
    {"support_thres3", Number::Real, 0, 1, true, VQ_REAL(support_thres3)},
};

#undef VQ_WHOLE
#undef VQ_REAL

// Whether v is finite, whole when it must be, and inside lo to hi (or -1
// when that is taken too).
bool Within(double v, Number kind, double lo, double hi, bool off) {
    // Infinity, which ConfigNumber gives for a whole number past 64 bits or a real past the double
    // range, is refused here, and so is NaN.
    if (!std::isfinite(v)) return false;
    if (kind == Number::Whole && v != std::trunc(v)) return false;
    // For example, with lo 0, hi 1 and off, -1 is taken, but -0.5 and 1.01 are refused.
    return (v >= lo && v <= hi) || (off && v == -1.0);
}

// Reads one number key into `value`; false, with the reason noted, when it
// is refused. A missing key is noted in `missing`.
bool ReadNumber(const ConfigStorage& file, const char* key, Number kind, double lo, double hi, bool off,
                double& value, ConfigRefusal* refusal, std::vector<std::string>* missing) {
    // A missing key reads 0 with missing set, so it passes only where 0 is in range;
    // max_image_height (from 1) is then refused with the text "missing (0)".
    ConfigNumber n;
    std::string why;
    if (file.Number(key, n, why)) {
        // Set even when the range check then fails; callers store it only on a true return.
        value = n.value;
        if (Within(n.value, kind, lo, hi, off)) {
            // Passing nullptr for missing, as the quality model switches do, leaves a missing key
            // unrecorded.
            if (n.missing && missing) missing->push_back(key);
            return true;
        }
        std::ostringstream s;
        // For example, "1.5 is not a number from 0 to 1 or -1".
        s << (n.missing ? std::string("missing (0)") : n.text) << " is not a "
          << (kind == Number::Whole ? "whole number" : "number") << " from " << lo << " to " << hi
          << (off ? " or -1" : "");
        why = s.str();
    }
    // Only the first refusal is kept, so later keys that fail do not hide the one the log reports.
    if (refusal && refusal->key.empty()) *refusal = {key, why};
    return false;
}

bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; }
// A threshold: a score bound in 0 to 1, or exactly -1 (off).
bool UnitOrOff(float v) { return InUnit(v) || v == -1.0f; }
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// One log line per id, with its index; an empty list writes nothing.
void WriteList(LogFile& log, const char* name, const std::vector<int>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) log.line() << "\t" << name << "[" << i << "]: " << ids[i];
}

}  // namespace

namespace {

// ReadCpuIdList, with the reason for a refusal.
bool ReadCpuIds(const ConfigStorage& file, const std::string& key, std::vector<int>& out, std::string& why) {
    // Cleared first, so a refused list leaves no ids behind.
    out.clear();
    std::vector<ConfigNumber> entries;
    // A missing key gives no entries and a single number gives a list of one, so both are taken.
    if (!file.Numbers(key, entries, why)) return false;
    std::vector<int> raw;
    // Every entry is checked before any id is kept, so one bad entry refuses the whole list.
    for (const ConfigNumber& n : entries) {
        if (!Within(n.value, Number::Whole, -1, kLastCpuId, false)) {
            why = n.text + " is not a whole number from -1 to " + std::to_string(kLastCpuId);
            return false;
        }
        raw.push_back(static_cast<int>(n.value));
    }
    // A -1 entry is dropped, and so is an id equal to the one just kept; repeats further apart
    // stay. For example, 2 2 -1 3 2 keeps 2 3 2.
    for (int id : raw) {
        if (id == -1) continue;
        if (!out.empty() && out.back() == id) continue;
        out.push_back(id);
    }
    return true;
}

}  // namespace

// The same reading with the reason for a refusal thrown away.
bool ReadCpuIdList(const ConfigStorage& file, const std::string& key, std::vector<int>& out) {
    std::string why;
    return ReadCpuIds(file, key, out, why);
}

int ReadEngineConfig(const ConfigStorage& file, EngineConfig& c, ConfigRefusal* refusal) {
    // A failure does not stop the reading: every key is still read, so the missing list is
    // complete and the first refusal is the one kept.
    bool good = true;
    c.missing.clear();
    for (const NumberKey& k : kNumberKeys) {
        double v = 0.0;
        if (ReadNumber(file, k.key, k.kind, k.lo, k.hi, k.off, v, refusal, &c.missing)) {
            k.store(c, v);
        } else {
            good = false;
        }
    }
    // Each side fits; together they must fit the largest image as well.
    if (good && static_cast<long long>(c.max_image_height) * c.max_image_width > DETECTOR_IMAGE_MAX_PIXELS) {
        good = false;
        if (refusal && refusal->key.empty()) {
            std::ostringstream why;
            why << c.max_image_height << " x " << c.max_image_width << " is more than " << DETECTOR_IMAGE_MAX_PIXELS
                << " pixels";
            *refusal = {"max_image_height x max_image_width", why.str()};
        }
    }
    // The texts are not checked; a missing key or a value that is not a text reads empty.
    c.save_path = file.Text("save_path");
    c.obe_petrel_detect_model = file.Text("obe_petrel_detect_model");

    const std::pair<const char*, std::vector<int>*> lists[] = {
        {"enhance_cpuids", &c.enhance_cpuids},       {"recog_cpuids", &c.recog_cpuids},
        {"detect_1_cpuids", &c.detect_1_cpuids},     {"detect_2_cpuids", &c.detect_2_cpuids},
        {"liveness_1_cpuids", &c.liveness_1_cpuids}, {"liveness_2_cpuids", &c.liveness_2_cpuids},
    };
    for (const auto& [key, ids] : lists) {
        std::string why;
        if (ReadCpuIds(file, key, *ids, why)) continue;
        good = false;
        if (refusal && refusal->key.empty()) *refusal = {key, why};
    }
    // Enhancement is on exactly when its CPU list keeps at least one id.
    c.enhance = !c.enhance_cpuids.empty();

    // Only the values 1 and 2 load a model; any other whole number loads none.
    for (int i = 0; i < kQualityModelKeyCount; ++i) {
        double v = 0.0;
        // Zeroed first, so with quality detection off every switch reads 0 and none of their keys
        // is read.
        c.quality_model_keys[i] = 0;
        if (!c.open_quality_detector) continue;
        // Any int is taken here; the meaning of a value is decided where the switch is used.
        if (ReadNumber(file, kQualityModelKeys[i].key, Number::Whole, INT32_MIN, INT32_MAX, false, v, refusal,
                       nullptr)) {
            c.quality_model_keys[i] = static_cast<int>(v);
        } else {
            good = false;
        }
    }
    return good ? LIVENESS_OK : LIVENESS_ERR_CONFIG;
}

// Reads c.missing, so it is only meaningful after ReadEngineConfig has filled it; any mode other
// than these three has no thresholds to check.
std::vector<std::string> MissingLivenessThresholds(const EngineConfig& c, int liveness_mode) {
    std::vector<const char*> tests;
    if (liveness_mode == LIVENESS_MODE_SILENT) tests = {"att_thres_f", "att_thres_n"};
    if (liveness_mode == LIVENESS_MODE_NIR) tests = {"nir_thres"};
    if (liveness_mode == LIVENESS_MODE_STRUCTURED) tests = {"depth_thres_1", "ir_thres", "depth_thres_2"};
    // The two support thresholds are checked only when enhancement is on in the near-infrared or
    // structured-light mode.
    if (c.enhance && (liveness_mode == LIVENESS_MODE_NIR || liveness_mode == LIVENESS_MODE_STRUCTURED)) {
        tests.push_back("support_thres1");
        tests.push_back("support_thres2");
    }
    std::vector<std::string> missing;
    for (const char* key : tests)
        if (std::find(c.missing.begin(), c.missing.end(), key) != c.missing.end()) missing.push_back(key);
    return missing;
}

DetectorParam DefaultDetectorParam() {
    // Value-initialised, so each field not set below, the region among them, starts at 0; a region
    // of 0 is the whole image. These defaults pass ValidateParam.
    DetectorParam p{};
    p.min_face_size = 40;
    p.max_face_size = 400;
    p.max_face_num_perImg = 1;
    p.perform_level = 5;
    p.nir_face_compare = 0;
    p.open_quality = 1;
    p.open_liveness = 1;
    p.pitch_min = p.yaw_min = p.roll_min = -35.0f;
    p.pitch_max = p.yaw_max = p.roll_max = 35.0f;
    p.clarity = 0.6f;
    p.skinscore = -1.0f;
    p.confidence = 0.3f;
    p.eyeopen = p.mouthopen = p.occlusion = -1.0f;
    p.high_brightness_threshold = p.low_brightness_threshold = -1.0f;
    p.blackspec = p.sunglass = p.proceduremask = p.hat = -1.0f;
    p.pupil_distance = p.facial_occlusion = p.integrity_3d = -1.0f;
    p.gender = p.age = p.emotion = p.race = -1;
    p.open_face_beauty = 0;
    // Without a beauty object the block holds its defaults.
    const FaceBeautyParam head;
    p.face_lift_intensity = head.face_lift_intensity;
    p.smooth_intensity = head.smooth_intensity;
    p.whiten_intensity = head.whiten_intensity;
    p.use_prepared_rect = head.use_prepared_rect;
    p.use_prepared_landmarks = head.use_prepared_landmarks;
    p.landmarks_num = head.landmarks_num;
    p.s_frame_skip_num = head.s_frame_skip_num;
    p.s_no_face_frame_storage_len = head.s_no_face_frame_storage_len;
    p.s_smooth_landmarks_ratio = head.s_smooth_landmarks_ratio;
    p.draw_rect_and_landmarks = head.draw_rect_and_landmarks;
    // Only the beauty fields are taken from FaceBeautyParam; the operation mask is set here.
    p.beauty_op = 7;
    return p;
}

namespace {

// A length or position on the detection image in frame pixels, as faces are
// reported.
int Reported(int v, float scale) { return static_cast<int>(static_cast<float>(v) * scale); }

// The least whole v from 0 up whose reported value is at least `limit`. The
// reported value grows with v, so the estimate limit / scale is corrected a
// step at a time.
int LeastReaching(int limit, float scale) {
    // Starts from the estimate limit / scale, then steps down while the value just below still
    // reaches the limit and up while this one falls short. For example, limit 40 at scale 2 gives
    // 20, since 20 reports 40 and 19 reports 38; a limit of 0 or less gives 0.
    int v = std::max(0, static_cast<int>(static_cast<float>(limit) / scale));
    while (v > 0 && Reported(v - 1, scale) >= limit) --v;
    while (Reported(v, scale) < limit) ++v;
    return v;
}

// The most whole v whose reported value is at most `limit`.
int MostWithin(int limit, float scale) { return LeastReaching(limit + 1, scale) - 1; }

}  // namespace

DetectorParam ToDetectionUnits(const DetectorParam& full, const DetectionMapping& map, bool* roi_zeroed) {
    DetectorParam p = full;
    // A scale that is zero, negative, NaN or infinite is taken as 1, so the conversion leaves
    // values as they are.
    const float s = map.scale > 0.0f && std::isfinite(map.scale) ? map.scale : 1.0f;
    p.min_face_size = LeastReaching(full.min_face_size, s);
    // For example, at scale 2 a largest face of 401 gives LeastReaching(402) - 1 = 200, which
    // reports 400, the most not above 401.
    p.max_face_size = MostWithin(full.max_face_size, s);
    const int left = full.roi_x - map.crop_x;
    const int top = full.roi_y - map.crop_y;
    // A region starting left of or above the crop cannot be placed on the detection image.
    bool zero = left < 0 || top < 0;
    if (!zero) {
        p.roi_x = LeastReaching(left, s);
        p.roi_y = LeastReaching(top, s);
        // A far edge comes from the most that stays inside; a region the
        // caller gave keeps at least one pixel, so it never turns into no
        // region at all.
        p.roi_width = full.roi_width > 0 ? std::max(1, MostWithin(left + full.roi_width, s) - p.roi_x) : 0;
        p.roi_height = full.roi_height > 0 ? std::max(1, MostWithin(top + full.roi_height, s) - p.roi_y) : 0;
        // A region that runs past the detection image's columns or rows is cleared as well.
        zero = p.roi_x + p.roi_width > map.columns || p.roi_y + p.roi_height > map.rows;
    }
    // All four fields are cleared together, which ValidateRoi takes as no region; roi_zeroed tells
    // the caller this happened.
    if (zero) p.roi_x = p.roi_y = p.roi_width = p.roi_height = 0;
    if (roi_zeroed) *roi_zeroed = zero;
    return p;
}

int ValidateParam(const DetectorParam& p) {
    // Each maximum must lie in 0 to 90 and each minimum in -90 to 0; NaN fails every comparison
    // and is refused too.
    if (!InRange(p.pitch_max, 0, 90) || !InRange(p.pitch_min, -90, 0) || !InRange(p.yaw_max, 0, 90) ||
        !InRange(p.yaw_min, -90, 0) || !InRange(p.roll_max, 0, 90) || !InRange(p.roll_min, -90, 0))
        return LIVENESS_ERR_ARGUMENT;
    const float thresholds[] = {p.clarity,
                                p.skinscore,
                                p.confidence,
                                p.eyeopen,
                                p.mouthopen,
                                p.occlusion,
                                p.high_brightness_threshold,
                                p.low_brightness_threshold,
                                p.blackspec,
                                p.sunglass,
                                p.proceduremask,
                                p.hat};
    // Each score threshold must lie in 0 to 1 or be exactly -1 (off).
    for (float t : thresholds)
        if (!UnitOrOff(t)) return LIVENESS_ERR_ARGUMENT;
    // Any non-negative distance, or exactly -1; NaN is refused.
    if (!(p.pupil_distance >= 0.0f || p.pupil_distance == -1.0f)) return LIVENESS_ERR_ARGUMENT;
    if (!UnitOrOff(p.facial_occlusion) || !UnitOrOff(p.integrity_3d)) return LIVENESS_ERR_ARGUMENT;
    // These attributes are switches: 1 asks for them, -1 does not, and anything else is refused.
    for (int attribute : {p.gender, p.age, p.emotion})
        if (attribute != 1 && attribute != -1) return LIVENESS_ERR_ARGUMENT;
    if (p.race != 1 && p.race != -1) return LIVENESS_ERR_ARGUMENT;
    if (p.race == 1) return LIVENESS_ERR_NOT_SUPPORTED;  // no race classification is offered
    // Checks run in order and the first failure decides the code, so a bad angle is reported
    // before a bad face size or region.
    for (int flag : {p.open_quality, p.nir_face_compare, p.open_liveness})
        if (flag != 0 && flag != 1) return LIVENESS_ERR_ARGUMENT;
    if (p.perform_level < 1 || p.perform_level > 6) return LIVENESS_ERR_ARGUMENT;
    if (p.max_face_num_perImg < 1 || p.max_face_num_perImg > 30) return LIVENESS_ERR_ARGUMENT;

    // Face sizes must satisfy 30 <= min <= max <= 1500, else the face-size code is returned rather
    // than the argument one.
    if (p.min_face_size <= 0 || p.max_face_size <= 0 || p.min_face_size > p.max_face_size ||
        p.min_face_size < 30 || p.max_face_size > 1500)
        return LIVENESS_ERR_FACE_SIZE;

    // A side of 0 is no region; any other side must be at least the largest face size, which is
    // never below the smallest after the check above. A region 300 wide with faces up to 400 is
    // refused.
    const auto fitsFaces = [&](int side) {
        return side == 0 || (side >= p.min_face_size && side >= p.max_face_size);
    };
    if (!fitsFaces(p.roi_height) || !fitsFaces(p.roi_width)) return LIVENESS_ERR_ROI;
    return ValidateRoi(p);
}

int ValidateRoi(const DetectorParam& p) {
    // Each value must lie in 0 to 5000.
    for (int v : {p.roi_x, p.roi_y, p.roi_width, p.roi_height})
        if (v < 0 || v > 5000) return LIVENESS_ERR_ROI;
    // Width and height are both 0 (no region) or both set.
    if ((p.roi_width == 0) != (p.roi_height == 0)) return LIVENESS_ERR_ROI;
    // An origin away from the corner needs a size with it.
    if ((p.roi_x > 0 || p.roi_y > 0) && (p.roi_width == 0 || p.roi_height == 0)) return LIVENESS_ERR_ROI;
    return LIVENESS_OK;
}

void WriteParamLines(LogFile& log, const char* header, const DetectorParam& p) {
    log.line() << header;
    // One tab-indented "name: value" line per field.
    const auto field = [&](const char* name, auto value) { log.line() << "\t" << name << ": " << value; };
    field("roi_x", p.roi_x);
    field("roi_y", p.roi_y);
    field("roi_width", p.roi_width);
    field("roi_height", p.roi_height);
    field("max_face_size", p.max_face_size);
    field("min_face_size", p.min_face_size);
    field("max_face_num_perImg", p.max_face_num_perImg);
    field("perform_level", p.perform_level);
    field("nir_face_compare", p.nir_face_compare);
    field("open_quality", p.open_quality);
    field("open_liveness", p.open_liveness);
    field("pitch_min", p.pitch_min);
    field("pitch_max", p.pitch_max);
    field("yaw_min", p.yaw_min);
    field("yaw_max", p.yaw_max);
    field("roll_min", p.roll_min);
    field("roll_max", p.roll_max);
    field("clarity", p.clarity);
    field("skinscore", p.skinscore);
    field("confidence", p.confidence);
    field("eyeopen", p.eyeopen);
    field("mouthopen", p.mouthopen);
    field("occlusion", p.occlusion);
    field("high_brightness_threshold", p.high_brightness_threshold);
    field("low_brightness_threshold", p.low_brightness_threshold);
    field("blackspec", p.blackspec);
    field("sunglass", p.sunglass);
    field("proceduremask", p.proceduremask);
    field("hat", p.hat);
    field("pupil_distance", p.pupil_distance);
    field("facial_occlusion", p.facial_occlusion);
    field("integrity_3d", p.integrity_3d);
    field("gender", p.gender);
    field("age", p.age);
    field("emotion", p.emotion);
    field("race", p.race);
    field("open_face_beauty", p.open_face_beauty);
    // The beauty fields are logged only while face beauty is on.
    if (p.open_face_beauty == 0) return;
    field("beauty_op", p.beauty_op);
    // The booleans are logged as 0 or 1.
    field("draw_rect_and_landmarks", static_cast<int>(p.draw_rect_and_landmarks));
    field("face_lift_intensity", p.face_lift_intensity);
    field("landmarks_num", p.landmarks_num);
    field("s_frame_skip_num", p.s_frame_skip_num);
    field("s_no_face_frame_storage_len", p.s_no_face_frame_storage_len);
    field("s_smooth_landmarks_ratio", p.s_smooth_landmarks_ratio);
    field("smooth_intensity", p.smooth_intensity);
    field("use_prepared_landmarks", static_cast<int>(p.use_prepared_landmarks));
    field("use_prepared_rect", static_cast<int>(p.use_prepared_rect));
    field("whiten_intensity", p.whiten_intensity);
}

void WriteConfigLines(LogFile& log, const EngineConfig& c) {
    log.line() << "SetConfig: ";
    const auto field = [&](const char* name, auto value) { log.line() << "\t" << name << ": " << value; };
    field("open_ir_face_detector", c.open_ir_face_detector);
    field("open_kpt_detector", c.open_kpt_detector);
    field("open_quality_detector", c.open_quality_detector);
    field("open_liveness_detector", c.open_liveness_detector);
    field("open_face_recog_detector", c.open_face_recog_detector);
    field("max_image_height", c.max_image_height);
    field("max_image_width", c.max_image_width);
    field("nir_es_supp", c.nir_es_supp);
    field("strl_es_supp", c.strl_es_supp);
    field("gpu_id", c.gpu_id);
    field("obe_petrel", static_cast<int>(c.obe_petrel));
    field("obe_petrel_detect_model", c.obe_petrel_detect_model);
    field("depth_extra_invalid_value", c.depth_extra_invalid_value);
    field("recog_pattern", c.recog_pattern);
    field("distance_quality", c.distance_quality);
    field("distance_detect", c.distance_detect);
    field("save_image", c.save_image);
    field("att_thres_f", c.att_thres_f);
    field("att_thres_n", c.att_thres_n);
    field("nir_thres", c.nir_thres);
    field("depth_thres_1", c.depth_thres_1);
    field("depth_thres_2", c.depth_thres_2);
    field("ir_thres", c.ir_thres);
    field("det_color_thres", c.det_color_thres);
    field("det_ir_thres", c.det_ir_thres);
    field("det_alone_thres", c.det_alone_thres);
    field("det_conf_thres", c.det_conf_thres);
    field("support_thres1", c.support_thres1);
    field("support_thres2", c.support_thres2);
    field("support_thres3", c.support_thres3);
    // An empty enhancement list writes a line of its own to show enhancement is off; the other
    // lists write nothing when empty.
    if (c.enhance_cpuids.empty()) {
        log.line() << "\tenhance idsOFF ";
    } else {
        WriteList(log, "enhance_cpuids", c.enhance_cpuids);
    }
    WriteList(log, "recog_cpuids", c.recog_cpuids);
    WriteList(log, "detect_1_cpuids", c.detect_1_cpuids);
    WriteList(log, "detect_2_cpuids", c.detect_2_cpuids);
    WriteList(log, "liveness_1_cpuids", c.liveness_1_cpuids);
    WriteList(log, "liveness_2_cpuids", c.liveness_2_cpuids);
}

}  // namespace varnoq_frontend_detect_liveness_module
