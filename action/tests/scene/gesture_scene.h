#pragma once

// A drawn stand-in for a camera frame of one face, made to steer the small
// generated networks: the face's upper half is its eye band and its lower
// half its mouth band, both in the skin colour scaled by how open the eyes
// and the mouth are (the eye and mouth nets answer with a crop's mean
// brightness; the feature net with its colour cast, which scaling keeps).
// A fixed grey texture on the face moves sideways with `shift`, the way a
// turning head moves under the optical flow.

#include <vector>

#include <opencv2/core.hpp>

#include "gesture/LivingDetecDll.h"

namespace gesture_scene {

struct Scene {
    cv::Size size{640, 480};
    cv::Rect face{190, 90, 260, 300};
    float eyes = 1.0f;   // 1 open, 0.2 closed: scales the eye band
    float mouth = 0.2f;  // 0.2 closed, 1 open: scales the mouth band
    int shift = 0;       // pixels the face texture moves to the right
    cv::Scalar skin{180, 215, 250};  // BGR
    int background = 100;           // grey level around the face
};

cv::Mat DrawScene(const Scene& scene);

// Nine key points, all x then all y: nose, the two corners of each eye,
// the mouth corners, the middle of the upper and the lower lip.
std::vector<float> SceneKeyPoints(const Scene& scene);

// A steady, sharp, frontal, unoccluded face of medium brightness.
vqZazEruvedav::FaceResult FrontalQuality();

}  // namespace gesture_scene
