/*
 * Converts a frame between its two record forms and builds the two starting quality records.
 * MoveFields is a single template that serves both directions because FrameBundle and EngineFrame
 * name their fields alike. Images and lists move, so the source record is left with empty images
 * and lists, while scalars are copied. InitQualityRecord marks every entry as not measured (-1),
 * and ZeroQualityRecord gives all zeros.
 */
#include "engine/frame_records.h"

#include <cstring>
#include <utility>

namespace varnoq_frontend_detect_liveness_module {

namespace {

// The fields both records share, moved.
template <typename To, typename From>
void MoveFields(To& to, From&& from) {
    to.image = std::move(from.image);
    to.working_image = std::move(from.working_image);
    to.detect_image = std::move(from.detect_image);
    to.crop_x = from.crop_x;
    to.crop_y = from.crop_y;
    to.face_count = from.face_count;
    to.timestamp = from.timestamp;
    to.scale = from.scale;
    to.faces = std::move(from.faces);
    to.face_ids = std::move(from.face_ids);
    to.landmarks = std::move(from.landmarks);
    to.face_crops = std::move(from.face_crops);
    to.quality = std::move(from.quality);
    to.quality_codes = std::move(from.quality_codes);
    to.extra_scores = std::move(from.extra_scores);
    to.silent_scores = std::move(from.silent_scores);
    to.ir_scores = std::move(from.ir_scores);
    to.depth_scores_1 = std::move(from.depth_scores_1);
    to.depth_scores_2 = std::move(from.depth_scores_2);
    to.beautified = from.beautified;
    to.settings = from.settings;
}

}  // namespace

EngineFrame ToEngineFrame(FrameBundle&& bundle) {
    EngineFrame frame;
    MoveFields(frame, std::move(bundle));
    return frame;
}

FrameBundle ToFrameBundle(EngineFrame&& frame) {
    FrameBundle bundle;
    MoveFields(bundle, std::move(frame));
    return bundle;
}

FaceQualityRecord InitQualityRecord() {
    FaceQualityRecord r;
    // Every float entry to be set to -1 must be listed here. An entry left out keeps whatever
    // FaceQualityRecord's default gives it. The four facial_occlusion values and the integer
    // entries are set below.
    float* floats[] = {&r.depth_quality,      &r.yaw,        &r.pitch,         &r.roll,
                       &r.confidence,         &r.clarity,    &r.brightness,    &r.skin,
                       &r.mouth_open,         &r.left_eye_open, &r.right_eye_open,
                       &r.blackframe_glasses, &r.sunglasses, &r.unused_17,     &r.unused_18,
                       &r.occlusion,          &r.hat,        &r.procedure_mask, &r.gender,
                       &r.pupil_distance,     &r.depth_integrity, &r.face_distance};
    for (float* f : floats) *f = -1.0f;
    for (float& f : r.facial_occlusion) f = -1.0f;
    r.age = r.emotion = r.race = r.unused_26 = -1;
    return r;
}

FaceQualityRecord ZeroQualityRecord() {
    FaceQualityRecord r;
    // Zeroing every byte of the record makes each int and float entry read as 0.
    std::memset(&r, 0, sizeof r);
    return r;
}

}  // namespace varnoq_frontend_detect_liveness_module
