#pragma once

// The face pipeline over the public networks of bin/models/real, shared by
// face-report, the real-photo tests and the benchmark: the cascade finds
// faces and their five key points, each face is aligned onto the 112 x 112
// five-point template for the embedder, and the anti-spoofing net scores the
// face's box. Only public interfaces of Spotter, FaceMatch and Prism are used.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "facematch/VarnoqRecog.h"
#include "prism/keypoint_aligner.h"
#include "prism/silent_liveness.h"
#include "spotter/ISpotter.h"

namespace realfaces {

// Files inside the folder of the public networks.
constexpr char kSpotterFolder[] = "spotter";
constexpr char kFeatureModel[] = "facematch.xml";
constexpr char kLivenessModel[] = "antispoof.stlwrd";

// Detection works on the photo scaled so that its longer side is at most
// this many pixels, looking for faces of at least kMinFace pixels there
// (4.4 % of that side). Photos from a phone or a camera are far larger than
// the faces need, a smaller picture is scanned much faster, and the later
// stages shrink each face to 24 and 48 pixels bilinearly, which suits faces
// of tens of pixels better than faces of hundreds.
constexpr int kDetectSide = 640;
constexpr int kMinFace = 28;

// Side of an aligned face: the embedder's input.
constexpr int kAlignedSide = 112;

struct Face {
    cv::Rect box;                         // in the photo's pixels
    float score = 0;
    std::array<cv::Point2f, 5> points{};  // eyes (left, right in the picture), nose, mouth corners
};

// The three models, loaded once.
class Pipeline {
public:
    // Loads the detector folder, the feature model and the silent-liveness
    // container from `dir`; `device` is the detector load's device (-1 this
    // thread, -2 worker threads). False with a reason in `why`.
    bool Load(const std::string& dir, int device, std::string& why);

    // The size `photo` is scanned at: its longer side brought down to
    // `maxSide` (0 keeps the full size), then brought inside the largest
    // picture the detector takes. `limit`, when given, receives that
    // largest picture when it made the scan smaller, else 0 x 0.
    cv::Size ScanSize(const cv::Size& photo, int maxSide, cv::Size* limit = nullptr);

    // Faces of `photo` (8-bit BGR), larger first, boxes and points in its
    // own pixels, found at ScanSize. The detector's code.
    int Detect(const cv::Mat& photo, std::vector<Face>& faces, int maxSide = kDetectSide, int minFace = kMinFace);

    // The face aligned from the photo at full resolution (112 x 112 BGR);
    // empty when its points give no transform.
    cv::Mat Align(const cv::Mat& photo, const Face& face);

    // One unit embedding row (CV_32F) per aligned face; FaceMatch's code.
    int Embed(const std::vector<cv::Mat>& aligned, cv::Mat& rows);

    // Cosines of rows of `a` against rows of `b` (a.rows x b.rows, CV_32F);
    // FaceMatch's code.
    int Cosine(const cv::Mat& a, const cv::Mat& b, cv::Mat& cosines);

    // FaceMatch's calibrated similarities of the same rows (0 .. 1; the
    // feature model places 0.5 at a cosine of 0.55); FaceMatch's code.
    int Similarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores);

    // The anti-spoofing net's live value (0 .. 1, 0.5 at its boundary) for
    // the face's box; the silent-liveness code in `code`. No security claim
    // comes with it.
    float Live(const cv::Mat& photo, const Face& face, int& code);

    ISpotter& detector() { return detector_; }

private:
    ISpotter detector_;
    VarnoqRecog features_;
    StillwardFrontend liveness_;
    VqTensorRTKeyPointDet::IVqKeyPointDetectionRT aligner_;  // its alignment needs no network
};

}  // namespace realfaces
