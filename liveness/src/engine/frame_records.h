#pragma once
// The records one frame travels in through the pipeline: FrameBundle (one
// per image kind: colour, infrared or depth) and EngineFrame, the form the
// scoring operations work on. Copying a FrameBundle shares the pixels of its
// images (a queue entry is a whole bundle); the conversions between the two
// forms move them.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/liveness_records.h"

namespace varnoq_frontend_detect_liveness_module {

// The parameters one frame is worked with: the caller's record (in frame
// pixels) and the liveness switch that was set with it, read together once
// for the frame and carried in its records from stage to stage. A change
// the caller makes meanwhile applies from the next frame on.
struct FrameSettings {
    DetectorParam param{};
    bool liveness_switch = false;
};

struct FrameBundle {
    cv::Mat image;          // the converted frame at full size
    cv::Mat working_image;  // a copy of image; face beautification draws into it
    cv::Mat detect_image;   // the detection image
    int32_t crop_x = 0;     // offset of the detection image's region in image
    int32_t crop_y = 0;
    int32_t face_count = 0;
    int32_t timestamp = -1;
    float scale = 1.0f;     // detection-image pixel to image pixel
    std::vector<cv::Rect> faces;  // in detection-image pixels
    std::vector<int32_t> face_ids;
    std::vector<std::vector<float>> landmarks;
    std::vector<cv::Mat> face_crops;
    std::vector<FaceQualityRecord> quality;
    // One QualityCode per face; in an infrared record the per-face integers
    // of the infrared detection.
    std::vector<int32_t> quality_codes;
    std::vector<float> extra_scores;
    std::vector<float> silent_scores;
    std::vector<float> ir_scores;
    std::vector<float> depth_scores_1;
    std::vector<float> depth_scores_2;
    // Stage 1 took the beautification path with this frame: working_image
    // holds the beautified frame, and the quality step is left to stage 3.
    // The later stages follow what was done to the frame, not the
    // parameters as they are by then.
    bool beautified = false;
    FrameSettings settings;
};

// The same fields; the detection image comes after the scale.
struct EngineFrame {
    cv::Mat image;
    cv::Mat working_image;
    int32_t crop_x = 0;
    int32_t crop_y = 0;
    int32_t face_count = 0;
    int32_t timestamp = -1;
    float scale = 1.0f;
    cv::Mat detect_image;
    std::vector<cv::Rect> faces;
    std::vector<int32_t> face_ids;
    std::vector<std::vector<float>> landmarks;
    std::vector<cv::Mat> face_crops;
    std::vector<FaceQualityRecord> quality;
    std::vector<int32_t> quality_codes;
    std::vector<float> extra_scores;
    std::vector<float> silent_scores;
    std::vector<float> ir_scores;
    std::vector<float> depth_scores_1;
    std::vector<float> depth_scores_2;
    bool beautified = false;
    FrameSettings settings;
};

// The record moved across, in both directions: the images keep their pixels
// (the scoring operations only read a frame's pixels, and copy what they
// change) and the lists move.
EngineFrame ToEngineFrame(FrameBundle&& bundle);
FrameBundle ToFrameBundle(EngineFrame&& frame);

// Every entry -1 (not measured).
FaceQualityRecord InitQualityRecord();
// Every entry 0 (a record made by resizing a list).
FaceQualityRecord ZeroQualityRecord();

}  // namespace varnoq_frontend_detect_liveness_module
