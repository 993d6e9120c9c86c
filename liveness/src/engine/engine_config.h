#pragma once
// The engine's configuration (an OpenCV FileStorage XML file: a missing key
// reads as 0, not as the construction value) and the parameter record
// DetectorParam with its validation.

#include <string>
#include <vector>

#include "engine/config_storage.h"
#include "prism/liveness_records.h"

namespace varnoq_frontend_detect_liveness_module {

class LogFile;

// The quality model keys, in the order of their option bits.
struct QualityModelKey {
    const char* key;
    int options;
};
constexpr int kQualityModelKeyCount = 16;
extern const QualityModelKey kQualityModelKeys[kQualityModelKeyCount];

struct EngineConfig {
    // Switches. "Device" switches: 2 with a gpu_id above 0 asks for that GPU.
    int open_ir_face_detector = 0;
    int open_kpt_detector = 0;
    int open_quality_detector = 0;
    int open_liveness_detector = 0;
    int open_face_recog_detector = 0;
    int open_face_beauty = 0;
    int max_image_height = 0;
    int max_image_width = 0;
    int nir_es_supp = 0;
    int strl_es_supp = 0;
    int gpu_id = -1;  // 0 or missing is stored as -1
    bool obe_petrel = false;
    int depth_extra_invalid_value = 0;
    int recog_pattern = 0;
    int distance_quality = 0;
    int distance_detect = 0;
    int save_image = 0;
    int debug_time = 0;
    int save_log = 0;
    std::string save_path;
    std::string obe_petrel_detect_model;

    // Thresholds.
    float att_thres_f = 0.5f;
    float att_thres_n = 0.5f;
    float nir_thres = 0.5f;
    float depth_thres_1 = 0.5f;
    float depth_thres_2 = 0.5f;
    float ir_thres = 0.5f;
    float det_color_thres = 0.95f;
    float det_ir_thres = 0.98f;
    float det_alone_thres = 0.95f;
    float det_conf_thres = 0.2f;
    float support_thres1 = 0.95f;
    float support_thres2 = 0.8f;
    float support_thres3 = 0.5f;

    // CPU lists.
    std::vector<int> enhance_cpuids;
    std::vector<int> recog_cpuids;
    std::vector<int> detect_1_cpuids;
    std::vector<int> detect_2_cpuids;
    std::vector<int> liveness_1_cpuids;
    std::vector<int> liveness_2_cpuids;
    // On when enhance_cpuids is not empty.
    bool enhance = false;

    // Values of the quality model keys (read only with open_quality_detector).
    int quality_model_keys[kQualityModelKeyCount] = {};

    // The number keys the file does not name (each read 0), in table order.
    std::vector<std::string> missing;

    // True when the switch's value asks for the GPU.
    bool WantsGpu(int device_switch) const { return device_switch == 2 && gpu_id > 0; }
};

// Reads every switch, value, threshold and CPU list from an open file. Each
// number, as written, must be finite and inside its key's range, a whole
// number for an int key; a missing key reads 0, which must lie inside the
// range too (so max_image_height and max_image_width must be given).
// LIVENESS_OK, or LIVENESS_ERR_CONFIG with the first key refused in
// `refusal`; a refused value is not stored, the others are.
int ReadEngineConfig(const ConfigStorage& file, EngineConfig& config, ConfigRefusal* refusal = nullptr);
// The key's sequence of ints in order without any -1 and without adjacent
// repeats (2, 2, 3, 2 reads 2, 3, 2). A single int reads as a list of one; a
// missing key reads empty. false, with `out` empty, when the node or an
// entry is not a whole number from -1 to the last CPU id.
bool ReadCpuIdList(const ConfigStorage& file, const std::string& key, std::vector<int>& out);

// The thresholds of a liveness mode's tests that the file does not name:
// each reads 0, which lets every face through that test. The enhance
// gallery's two support thresholds count when the enhance switch is on.
std::vector<std::string> MissingLivenessThresholds(const EngineConfig& config, int liveness_mode);

// The construction values.
DetectorParam DefaultDetectorParam();

// Where the detection image of a frame lies in it: a position p on the
// detection image lies at p x scale + offset, truncated, in the frame.
struct DetectionMapping {
    float scale = 1.0f;
    int crop_x = 0;
    int crop_y = 0;
    int columns = 0;  // of the detection image
    int rows = 0;
};
// The caller's record, in frame pixels, with its region of interest and face
// sizes in detection-image pixels. Each bound is the one that gives every
// whole width and position on the detection image the verdict the caller's
// bound gives it mapped back, as faces are reported: a face is too far
// exactly when its reported width is below min_face_size, too close exactly
// when it is above max_face_size, and it starts inside the region exactly
// when its reported corner does (its far edges are never let outside). A
// region that starts before the detection image or reaches beyond it
// becomes 0, 0, 0, 0; `roi_zeroed` then says so.
DetectorParam ToDetectionUnits(const DetectorParam& full, const DetectionMapping& map, bool* roi_zeroed);

// Field by field against the accepted ranges, in a fixed order; the first
// failure answers. LIVENESS_ERR_ARGUMENT, LIVENESS_ERR_NOT_SUPPORTED (race
// 1), LIVENESS_ERR_FACE_SIZE, LIVENESS_ERR_ROI or LIVENESS_OK.
int ValidateParam(const DetectorParam& param);
int ValidateRoi(const DetectorParam& param);

// The lines of the parameter log: a header line, then one "\t<field>: value"
// line per field (the beautification lines when the record switches it on).
void WriteParamLines(LogFile& log, const char* header, const DetectorParam& param);
// The "SetConfig: " block.
void WriteConfigLines(LogFile& log, const EngineConfig& config);

}  // namespace varnoq_frontend_detect_liveness_module
