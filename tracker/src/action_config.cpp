/*
 * Gives the tracker's record its liveness defaults and maps each of the 53 parameter keys to a
 * kind, an inclusive range and an accessor that returns the address of the member it names. A
 * caller first looks up the key with FindParam, then passes the spec it got to ReadParam or
 * WriteParam along with the record. Both of those cast the accessor's void pointer by the spec's
 * kind and then read or store the value as a float.
 */
#include "action_config.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tracer {

// ActionConfig's default member initialiser calls this, so every new record starts with these
// eight overrides on top of the LivenessConfig defaults.
vqZazEruvedav::LivenessConfig TrackerLivenessDefaults() {
    vqZazEruvedav::LivenessConfig c;  // the class's defaults, then ours where they differ
    c.min_face = 200.0f;
    c.max_face = 400.0f;
    c.eye_motion_thres = 0.5f;
    c.eye_motion_times = 3;
    c.mouth_motion_thres = 0.5f;
    c.mouth_motion_times = 3;
    c.eye_strict_check = 1;
    c.mouth_strict_check = 0;
    return c;
}

// The kind decides which type ReadParam and WriteParam cast the member's void pointer to, so each
// table entry's kind must match the declared type of its member.
enum class Kind {
    Switch,         // bool member: exactly 0 or 1
    ByteSwitch,     // uint8_t member: exactly 0 or 1
    NonZeroSwitch,  // uint8_t member: any value from 0 up, stored as non-zero
    Integer,        // int member, value truncated toward zero
    Real,           // float member
};

// lo and hi are inclusive bounds compared in double, and member maps a record to the address of
// one of its fields.
struct ParamSpec {
    const char* key;
    Kind kind;
    double lo;
    double hi;
    void* (*member)(ActionConfig&);
};

namespace {

// Serves as an open top for Real and NonZeroSwitch entries; a Real still rejects infinity through
// isfinite, while a NonZeroSwitch stores it as 1.
constexpr double kUp = std::numeric_limits<double>::infinity();
// Integers must fit their member once truncated.
constexpr double kIntTop = 2147483647.0;

// Each macro yields a captureless lambda, which converts to ParamSpec's function pointer; VQ_OWN
// reaches ActionConfig's own fields and VQ_LIVE reaches those inside liveness_config.
#define VQ_OWN(name) [](ActionConfig& c) -> void* { return &c.name; }
#define VQ_LIVE(name) [](ActionConfig& c) -> void* { return &c.liveness_config.name; }

// Keys must be unique, because FindParam returns the first match. The range is tested before
// truncation: spooflevel -0.5 passes and is stored as 0, while -1.5 is refused.
const ParamSpec kParams[] = {
    {"anti_hijacking", Kind::Switch, 0, 1, VQ_OWN(anti_hijacking)},
    // A frame asks the detector for this many faces; below 1 no detection
    // could ever succeed, so the value must truncate to 1 or more.
    {"maxFaceNumPerImg", Kind::Integer, 1, kIntTop, VQ_OWN(maxFaceNumPerImg)},
    {"perfmonLevel", Kind::Integer, 1, 6, VQ_OWN(perfmonLevel)},
    {"liveness_quality_op", Kind::Integer, 0, kIntTop, VQ_OWN(liveness_quality_op)},
    {"quality_detection_quality_op", Kind::Integer, 0, kIntTop, VQ_OWN(quality_detection_quality_op)},
    {"save_picture_for_back_end", Kind::Switch, 0, 1, VQ_OWN(save_picture_for_back_end)},
    {"face_missing_interval", Kind::Integer, 0, kIntTop, VQ_OWN(face_missing_interval)},
    {"light_delay_frame", Kind::Integer, 0, kIntTop, VQ_OWN(light_delay_frame)},
    {"light_min_number_of_frames", Kind::Integer, 0, kIntTop, VQ_OWN(light_min_number_of_frames)},
    {"antihook", Kind::Switch, 0, 1, VQ_OWN(antihook)},
    {"compress_level", Kind::Integer, 0, 100, VQ_OWN(compress_level)},
    {"detection_global_mode", Kind::Switch, 0, 1, VQ_OWN(detection_global_mode)},
    {"enhance_mode", Kind::Switch, 0, 1, VQ_OWN(enhance_mode)},
    {"light_width_ratio", Kind::Real, 0, kUp, VQ_OWN(light_width_ratio)},
    {"maximum_message_size", Kind::Integer, 300, kIntTop, VQ_OWN(maximum_message_size)},
    {"send_image_when_liveness_failed", Kind::Switch, 0, 1, VQ_OWN(send_image_when_liveness_failed)},
    {"attack_op", Kind::Integer, 0, kIntTop, VQ_LIVE(attack_op)},
    {"strict_action", Kind::ByteSwitch, 0, 1, VQ_LIVE(strict_action)},
    {"zero_action", Kind::ByteSwitch, 0, 1, VQ_LIVE(zero_action)},
    {"spooflevel", Kind::Integer, -1, kIntTop, VQ_LIVE(spooflevel)},
    {"min_brightness", Kind::Real, 0, 1, VQ_LIVE(min_brightness)},
    {"max_brightness", Kind::Real, 0, 1, VQ_LIVE(max_brightness)},
    {"min_face", Kind::Real, 0, kUp, VQ_LIVE(min_face)},
    {"max_face", Kind::Real, 0, kUp, VQ_LIVE(max_face)},
    {"left_margin", Kind::Real, 0, 1, VQ_LIVE(left_margin)},
    {"right_margin", Kind::Real, 0, 1, VQ_LIVE(right_margin)},
    {"top_margin", Kind::Real, 0, 1, VQ_LIVE(top_margin)},
    {"bottom_margin", Kind::Real, 0, 1, VQ_LIVE(bottom_margin)},
    {"yaw_thres", Kind::Real, 0, 90, VQ_LIVE(yaw_thres)},
    {"pitch_thres", Kind::Real, 0, 90, VQ_LIVE(pitch_thres)},
    {"roll_thres", Kind::Real, 0, 90, VQ_LIVE(roll_thres)},
    {"flow_thres", Kind::Real, 0, kUp, VQ_LIVE(flow_thres)},
    {"border_thres", Kind::Real, 0, 1, VQ_LIVE(border_thres)},
    {"mask_attack_thres", Kind::Real, 0, 1, VQ_LIVE(mask_attack_thres)},
    {"texture_thres", Kind::Real, 0, 1, VQ_LIVE(texture_thres)},
    {"texture3d_thres", Kind::Real, 0, 1, VQ_LIVE(texture3d_thres)},
    {"paper_thres", Kind::Real, 0, 1, VQ_LIVE(paper_thres)},
    {"mask3d_thres", Kind::Real, 0, 1, VQ_LIVE(mask3d_thres)},
    {"card_thres", Kind::Real, 0, 1, VQ_LIVE(card_thres)},
    {"occlusion", Kind::ByteSwitch, 0, 1, VQ_LIVE(occlusion)},
    {"stable", Kind::ByteSwitch, 0, 1, VQ_LIVE(stable)},
    {"mask", Kind::ByteSwitch, 0, 1, VQ_LIVE(mask)},
    {"sunglass", Kind::ByteSwitch, 0, 1, VQ_LIVE(sunglass)},
    {"occ_thres", Kind::Real, 0, 1, VQ_LIVE(occ_thres)},
    {"clarity_thres", Kind::Real, 0, 1, VQ_LIVE(clarity_thres)},
    {"mask_thres", Kind::Real, 0, 1, VQ_LIVE(mask_thres)},
    {"headyaw_max_thres", Kind::Real, 0, 90, VQ_LIVE(headyaw_max_thres)},
    {"eye_motion_thres", Kind::Real, 0, kUp, VQ_LIVE(eye_motion_thres)},
    {"eye_motion_times", Kind::Integer, 0, kIntTop, VQ_LIVE(eye_motion_times)},
    {"mouth_motion_thres", Kind::Real, 0, kUp, VQ_LIVE(mouth_motion_thres)},
    {"mouth_motion_times", Kind::Integer, 0, kIntTop, VQ_LIVE(mouth_motion_times)},
    {"eye_strict_check", Kind::NonZeroSwitch, 0, kUp, VQ_LIVE(eye_strict_check)},
    {"mouth_strict_check", Kind::NonZeroSwitch, 0, kUp, VQ_LIVE(mouth_strict_check)},
};

#undef VQ_OWN
#undef VQ_LIVE

// Keeps the table's length in step with the 53 parameters the header announces.
static_assert(sizeof(kParams) / sizeof(kParams[0]) == 53, "53 parameters");

}  // namespace

// Does a linear, case-sensitive strcmp over the whole table; key must not be null.
const ParamSpec* FindParam(const char* key) {
    for (const ParamSpec& p : kParams) {
        if (std::strcmp(p.key, key) == 0) return &p;
    }
    return nullptr;
}

// The const_cast is needed only because the accessor takes a non-const record; nothing is written
// through it. An Integer reads back rounded to float, so 16777217 reads as 16777216.
float ReadParam(const ParamSpec& spec, const ActionConfig& config) {
    void* at = spec.member(const_cast<ActionConfig&>(config));
    switch (spec.kind) {
        case Kind::Switch: return *static_cast<bool*>(at) ? 1.0f : 0.0f;
        case Kind::ByteSwitch:
        case Kind::NonZeroSwitch: return *static_cast<uint8_t*>(at) != 0 ? 1.0f : 0.0f;
        case Kind::Integer: return static_cast<float>(*static_cast<int*>(at));
        case Kind::Real: return *static_cast<float*>(at);
    }
    // Reached only for a kind value outside the enum.
    return 0.0f;
}

// The float argument cannot hold 2147483647, so the largest Integer value that passes a kIntTop
// top is 2147483520, which fits int.
bool WriteParam(const ParamSpec& spec, ActionConfig& config, float value) {
    const double v = value;
    // NaN fails both comparisons. Infinity passes only an open top; a
    // float member would then poison every comparison made with it.
    if (!(v >= spec.lo && v <= spec.hi)) return false;
    if (spec.kind == Kind::Real && !std::isfinite(v)) return false;
    // Switch and ByteSwitch take only these two values, so 0.5 is refused even though it lies
    // within [0, 1].
    const bool exact01 = (v == 0.0 || v == 1.0);
    void* at = spec.member(config);
    switch (spec.kind) {
        case Kind::Switch:
            if (!exact01) return false;
            *static_cast<bool*>(at) = (v == 1.0);
            return true;
        case Kind::ByteSwitch:
            if (!exact01) return false;
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(v == 1.0);
            return true;
        // Any value in range other than exactly 0 stores 1; for example, 2.5 reads back as 1.
        case Kind::NonZeroSwitch: *static_cast<uint8_t*>(at) = static_cast<uint8_t>(v != 0.0); return true;
        case Kind::Integer:
            // The range is checked on the value itself, then it is truncated.
            *static_cast<int*>(at) = static_cast<int>(std::trunc(v));
            return true;
        // Stores the float argument itself; the double copy served only the checks.
        case Kind::Real: *static_cast<float*>(at) = value; return true;
    }
    return false;
}

}  // namespace tracer
