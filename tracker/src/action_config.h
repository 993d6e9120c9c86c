#pragma once

// The tracker's parameter record and the table of its 53 named parameters.

#include "gesture/LivingDetecDll.h"

namespace tracer {

// The action-liveness settings with this front's own defaults (they differ
// from the action-liveness class's own in min_face and the words it does not
// read).
vqZazEruvedav::LivenessConfig TrackerLivenessDefaults();

struct ActionConfig {
    vqZazEruvedav::LivenessConfig liveness_config = TrackerLivenessDefaults();
    bool anti_hijacking = true;  // only 640 x 480 and 480 x 640 frames go through
    int maxFaceNumPerImg = 1;
    int perfmonLevel = 5;  // 1 to 5 scale the detection image down, 6 never
    int liveness_quality_op = 191;
    int quality_detection_quality_op = 15;
    bool save_picture_for_back_end = false;
    int face_missing_interval = 100;  // ms
    int light_delay_frame = 0;
    int light_min_number_of_frames = 1;
    bool antihook = false;
    int compress_level = 90;  // JPEG quality of the report's first pass
    bool detection_global_mode = true;
    bool enhance_mode = true;
    float light_width_ratio = 1.5f;
    int maximum_message_size = 500;  // KB
    bool send_image_when_liveness_failed = true;
};

struct ParamSpec;

// The parameter of that exact key, or null.
const ParamSpec* FindParam(const char* key);
// The member as a float (switches as 0 or 1).
float ReadParam(const ParamSpec& spec, const ActionConfig& config);
// Stores the value (integers truncated toward zero) when it lies in the
// key's range; false, nothing stored, otherwise.
bool WriteParam(const ParamSpec& spec, ActionConfig& config, float value);

}  // namespace tracer
