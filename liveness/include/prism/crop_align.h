#pragma once

// Face crop-and-align: an upright N x N face cut out of a frame from three
// reference points (left eye, right eye, mouth centre). The eye line becomes
// horizontal; the crop reaches `side` eye distances across the eyes and
// `top` / `bottom` eye-to-mouth distances above the eye line and below the
// mouth. Its three corners are mapped onto three corners of the output by
// one affine warp, so width and height are scaled independently. Used inside
// the module by its engine; not exported.

#include <opencv2/core.hpp>

// Settings of a FaceCropAligner, owned by the caller and kept alive as long
// as the aligner uses them. The defaults are the engine's.
struct CropAlignConfig {
    int size = 128;                            // output side N
    double side = 1.5;                         // width, in eye distances
    double top = static_cast<double>(1.2f);    // above the eye line, in eye-to-mouth distances
    double bottom = 0.5;                       // below the mouth, in eye-to-mouth distances
};

class FaceCropAligner {
public:
    // Cuts the face into `out` (N x N, the frame's type) and returns `out`.
    // `points`: left eye x, y, right eye x, y, mouth x, y in frame pixels.
    // `inside` (may be null) receives 1.0 when the crop's four corners lie
    // inside the frame, else 0.0. `scale` multiplies the size and the three
    // factors.
    //
    // Points that give no crop (coincident eyes, a mouth on the eye line)
    // give a black N x N face with `inside` 0. Without settings, points or a
    // frame, with N below 1, or with a frame the warp cannot take, `out` is
    // left empty and `inside` is 0.
    cv::Mat& CropAlign(cv::Mat& out, const int points[6], double* inside, const cv::Mat& frame, float scale);

    // Settings; set by the owner after construction, before the first call.
    const CropAlignConfig* config = nullptr;
    // Copies of the last face and of its 2 x 3 transform (double); both are
    // replaced on every call.
    cv::Mat lastFace;
    cv::Mat lastTransform;
};
