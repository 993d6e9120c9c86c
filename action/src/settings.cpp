// Settings, stage names and the bounded log text.
#include <cstdarg>
#include <cstdio>

#include "liveness_context.h"

namespace vqZazEruvedav {

namespace {

struct StageEntry {
    LIVENESS_TYPE type;
    const char* name;
};

// Each stage type and each name appears once, so StageName and StageType are inverse lookups over
// the listed entries; both search linearly.
constexpr StageEntry kStages[] = {
    {LIVENESS_PREPARE, "prepare"}, {LIVENESS_LEFT, "left"},   {LIVENESS_RIGHT, "right"},
    {LIVENESS_EYE, "eye"},         {LIVENESS_MOUTH, "mouth"}, {LIVENESS_UP, "up"},
    {LIVENESS_DOWN, "down"},       {LIVENESS_TALK, "talk"},   {LIVENESS_HEADSHAKE, "headshake"},
    {LIVENESS_LIGHT, "light"},
};

}  // namespace

// Each configurable field is copied by hand, so a field added to both types but not listed here
// keeps its default.
LivenessSettings MakeLivenessSettings(const LivenessConfig& c) {
    LivenessSettings s;  // the fixed limits keep their initial values
    s.strict_action = c.strict_action;
    s.zero_action = c.zero_action;
    s.attack_op = c.attack_op;
    s.min_brightness = c.min_brightness;
    s.max_brightness = c.max_brightness;
    s.min_face = c.min_face;
    s.max_face = c.max_face;
    s.left_margin = c.left_margin;
    s.right_margin = c.right_margin;
    s.top_margin = c.top_margin;
    s.bottom_margin = c.bottom_margin;
    s.yaw_thres = c.yaw_thres;
    s.pitch_thres = c.pitch_thres;
    s.roll_thres = c.roll_thres;
    s.occ_thres = c.occ_thres;
    s.clarity_thres = c.clarity_thres;
    s.mask_thres = c.mask_thres;
    s.headyaw_max_thres = c.headyaw_max_thres;
    s.flow_thres = c.flow_thres;
    s.border_thres = c.border_thres;
    s.mask_attack_thres = c.mask_attack_thres;
    s.texture_thres = c.texture_thres;
    s.paper_thres = c.paper_thres;
    s.mask3d_thres = c.mask3d_thres;
    s.card_thres = c.card_thres;
    s.occlusion = c.occlusion;
    s.stable = c.stable;
    s.mask = c.mask;
    s.sunglass = c.sunglass;
    return s;
}

// A stage number not in the table gives an empty string.
std::string StageName(int stage) {
    for (const StageEntry& e : kStages)
        if (e.type == stage) return e.name;
    return std::string();
}

// An unknown or empty name gives type 0 rather than an error.
LIVENESS_TYPE StageType(const std::string& name) {
    for (const StageEntry& e : kStages)
        if (name == e.name) return e.type;
    return static_cast<LIVENESS_TYPE>(0);
}

// The frame analyzer and the context each keep their own copy of the same settings, so both are
// assigned together here; the feature switches are only ever cleared by this function.
void ApplyConfig(LivenessContext& context, const LivenessConfig& config) {
    const LivenessSettings s = MakeLivenessSettings(config);
    // Without bit 64 the face-change checks go off; only a model load turns
    // them on again.
    if (!(s.attack_op & kFeatureNet)) {
        context.faceCheckEnabled = 0;
        context.frame.featureSwitch = 0;
    }
    context.frame.settings = s;
    context.settings = s;
}

std::string BoundedFormat(const char* format, ...) {
    // Output is cut to 199 characters plus the terminator, and a formatting error gives an empty
    // string; because DecideStage passes the previous log line back in as the first argument, that
    // line stops growing at 199 characters.
    char line[200];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(line);
}

}  // namespace vqZazEruvedav
