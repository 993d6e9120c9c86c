// The 53 parameters: defaults, ranges, op checks and face sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

// Reads one parameter through vqGetParam and fails the current test, naming the key, when the call
// returns non-zero; the -12345 start makes an output the call never wrote show up as that number
// rather than as an uninitialized value.
float get(void* h, const char* key) {
    float v = -12345;
    EXPECT_EQ(vqGetParam(h, key, &v), 0) << key;
    return v;
}

// Each key is read from a freshly created handle and compared with its default. Keys are matched
// case-sensitively, so MaxFaceNumPerImg, which differs from maxFaceNumPerImg only in its first
// letter, is refused just like the empty key.
TEST(TracerParams, EveryKeyStartsAtItsDefault) {
    const std::pair<const char*, float> defaults[] = {
        {"anti_hijacking", 1}, {"maxFaceNumPerImg", 1}, {"perfmonLevel", 5}, {"liveness_quality_op", 191},
        {"quality_detection_quality_op", 15}, {"save_picture_for_back_end", 0}, {"face_missing_interval", 100},
        {"light_delay_frame", 0}, {"light_min_number_of_frames", 1}, {"antihook", 0}, {"compress_level", 90},
        {"detection_global_mode", 1}, {"enhance_mode", 1}, {"light_width_ratio", 1.5f},
        {"maximum_message_size", 500}, {"send_image_when_liveness_failed", 1}, {"attack_op", 119},
        {"strict_action", 1}, {"zero_action", 1}, {"spooflevel", 0}, {"min_brightness", 0.25f},
        {"max_brightness", 0.95f}, {"min_face", 200}, {"max_face", 400}, {"left_margin", 0.05f},
        {"right_margin", 0.05f}, {"top_margin", 0.05f}, {"bottom_margin", 0.05f}, {"yaw_thres", 25},
        {"pitch_thres", 25}, {"roll_thres", 25}, {"flow_thres", 0.6f}, {"border_thres", 0.997f},
        {"mask_attack_thres", 0.5f}, {"texture_thres", 0.5f}, {"texture3d_thres", 0.5f}, {"paper_thres", 0.6f},
        {"mask3d_thres", 0.5f}, {"card_thres", 0.5f}, {"occlusion", 1}, {"stable", 0}, {"mask", 0},
        {"sunglass", 0}, {"occ_thres", 0.5f}, {"clarity_thres", 0.6f}, {"mask_thres", 0.5f},
        {"headyaw_max_thres", 25}, {"eye_motion_thres", 0.5f}, {"eye_motion_times", 3},
        {"mouth_motion_thres", 0.5f}, {"mouth_motion_times", 3}, {"eye_strict_check", 1},
        {"mouth_strict_check", 0},
    };
    // The count guards the table itself: a dropped row would let the loop pass while checking
    // fewer keys than the 53.
    ASSERT_EQ(std::size(defaults), 53u);
    Handle handle;
    for (const auto& [key, value] : defaults) EXPECT_FLOAT_EQ(get(handle.h, key), value) << key;
    float v;
    EXPECT_EQ(vqGetParam(handle.h, "MaxFaceNumPerImg", &v), TRACK_ERR_PARAM);
    EXPECT_EQ(vqGetParam(handle.h, "", &v), TRACK_ERR_PARAM);
}

// One set attempt: the key and value passed to vqSetParam, the return code expected, and the value
// the key must read back afterwards, whether or not the set was accepted.
struct Bound {
    const char* key;
    float value;
    int rc;
    float after;  // read back afterwards
};

TEST(TracerParams, RangesTruncationAndSwitches) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Rows run in order on one handle, so each read-back follows from the rows above it. For
    // example, perfmonLevel 5.9 is accepted and truncated to 5; 6.5 and 0.5 are refused on their
    // untruncated values and leave 5; then 6 is accepted. Switch keys differ: eye_strict_check
    // turns 0.5 into 1 and mouth_strict_check turns 7 into 1, both refusing negatives, while
    // antihook refuses 0.5 outright.
    const Bound bounds[] = {
        {"perfmonLevel", 5.9f, 0, 5},
        {"perfmonLevel", 6.5f, TRACK_ERR_PARAM, 5},
        {"perfmonLevel", 0.5f, TRACK_ERR_PARAM, 5},
        {"perfmonLevel", 6, 0, 6},
        {"antihook", 0.5f, TRACK_ERR_PARAM, 0},
        {"antihook", 1, 0, 1},
        {"anti_hijacking", 2, TRACK_ERR_PARAM, 1},
        {"strict_action", 0, 0, 0},
        {"eye_strict_check", 0.5f, 0, 1},
        {"eye_strict_check", 0, 0, 0},
        {"eye_strict_check", -0.5f, TRACK_ERR_PARAM, 0},
        {"mouth_strict_check", 7, 0, 1},
        // Below 1 no detection could ever succeed.
        {"maxFaceNumPerImg", 0.5f, TRACK_ERR_PARAM, 1},
        {"maxFaceNumPerImg", 3.7f, 0, 3},
        {"MaxFaceNumPerImg", 2, TRACK_ERR_PARAM, 3},
        {"compress_level", 100, 0, 100},
        {"compress_level", 100.5f, TRACK_ERR_PARAM, 100},
        {"maximum_message_size", 299.9f, TRACK_ERR_PARAM, 500},
        {"maximum_message_size", 300, 0, 300},
        {"spooflevel", -1, 0, -1},
        {"spooflevel", -1.5f, TRACK_ERR_PARAM, -1},
        {"yaw_thres", 90, 0, 90},
        {"yaw_thres", 90.5f, TRACK_ERR_PARAM, 90},
        {"min_brightness", 1.01f, TRACK_ERR_PARAM, 0.25f},
        {"min_brightness", nan, TRACK_ERR_PARAM, 0.25f},
        {"light_width_ratio", inf, TRACK_ERR_PARAM, 1.5f},
        {"light_width_ratio", 1.7f, 0, 1.7f},
        // Integers must fit once truncated.
        {"face_missing_interval", 3e9f, TRACK_ERR_PARAM, 100},
        {"face_missing_interval", -0.5f, TRACK_ERR_PARAM, 100},
        {"no_such_key", 1, TRACK_ERR_PARAM, 0},
    };
    Handle handle;
    for (const Bound& b : bounds) {
        EXPECT_EQ(vqSetParam(handle.h, b.key, b.value), b.rc) << b.key << " " << b.value;
        // The unknown key and the wrongly cased key have nothing to read back, and get would
        // record a failure on them.
        if (std::string(b.key) != "no_such_key" && std::string(b.key) != "MaxFaceNumPerImg") {
            EXPECT_FLOAT_EQ(get(handle.h, b.key), b.after) << b.key << " " << b.value;
        }
    }
}

// With models named quality15 and attack127, a threshold set while liveness_quality_op is 191
// returns TRACK_ERR_OP but is still stored. The record reaches the liveness fake only once the op
// is set to 15, and it then carries every stored value, paper_thres and the default min_face
// alike.
TEST(TracerParams, OpMasksLockUntilNarrowedToTheModels) {
    // A quality model with op 15 under the default liveness op 191.
    Handle handle("quality15.bin", "attack127.bin");
    ASSERT_EQ(handle.err, 0);
    ScriptedLiveness& live = *handle.parts.liveness;
    EXPECT_EQ(vqSetParam(handle.h, "paper_thres", 0.7f), TRACK_ERR_OP);
    EXPECT_FLOAT_EQ(get(handle.h, "paper_thres"), 0.7f);  // stored all the same
    EXPECT_TRUE(live.configs.empty());                    // but not handed on
    EXPECT_EQ(vqSetParam(handle.h, "liveness_quality_op", 15), 0);
    ASSERT_EQ(live.configs.size(), 1u);
    EXPECT_FLOAT_EQ(live.configs[0].paper_thres, 0.7f);
    EXPECT_EQ(live.configs[0].min_face, 200);  // the front's own defaults reach the class

    // Bit 0x80 is never compared; the other quality op is checked too.
    EXPECT_EQ(vqSetParam(handle.h, "liveness_quality_op", 0x8F), 0);
    // 0x8F is 0x80 plus 15, so with bit 0x80 ignored it matches the model and is accepted; for the
    // second op, 31 differs from 15 and fails, while 15 passes.
    EXPECT_EQ(vqSetParam(handle.h, "quality_detection_quality_op", 31), TRACK_ERR_OP);
    EXPECT_EQ(vqSetParam(handle.h, "quality_detection_quality_op", 15), 0);

    // A liveness model without bit 0x40 under attack_op 119.
    Handle narrow("quality255.bin", "attack55.bin");
    // The default attack_op 119 holds bit 0x40, which 55 lacks, so min_face is refused until
    // attack_op is set to 55; 0x80 | 55 is accepted as well.
    EXPECT_EQ(vqSetParam(narrow.h, "min_face", 100), TRACK_ERR_OP);
    EXPECT_EQ(vqSetParam(narrow.h, "attack_op", 55), 0);
    EXPECT_EQ(vqSetParam(narrow.h, "attack_op", 0x80 | 55), 0);
}

// min_face 10 is handed to liveness as given, then raised to 30 in the front's own store. max_face
// 20 fails with TRACK_ERR_FACE_SIZE but is kept; setting 30 then succeeds and leaves the pair at
// 96 and 300, and an equal min_face of 300 leaves that pair unchanged.
TEST(TracerParams, FaceSizesAreCheckedAfterTheRecordIsHandedOn) {
    Handle handle;
    ScriptedLiveness& live = *handle.parts.liveness;
    EXPECT_EQ(vqSetParam(handle.h, "min_face", 10), 0);
    EXPECT_FLOAT_EQ(get(handle.h, "min_face"), 30);
    EXPECT_FLOAT_EQ(live.configs.back().min_face, 10);  // adjusted after the hand-over

    EXPECT_EQ(vqSetParam(handle.h, "max_face", 20), TRACK_ERR_FACE_SIZE);
    EXPECT_FLOAT_EQ(get(handle.h, "max_face"), 20);
    EXPECT_EQ(vqSetParam(handle.h, "max_face", 30), 0);
    EXPECT_FLOAT_EQ(get(handle.h, "min_face"), 96);
    EXPECT_FLOAT_EQ(get(handle.h, "max_face"), 300);

    EXPECT_EQ(vqSetParam(handle.h, "min_face", 300), 0);  // equal sizes
    EXPECT_FLOAT_EQ(get(handle.h, "min_face"), 96);
    EXPECT_FLOAT_EQ(get(handle.h, "max_face"), 300);
}

}  // namespace
}  // namespace tracer_test
