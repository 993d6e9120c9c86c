#pragma once

// The working state behind ImageLivenessDll and the input preparations of
// its three networks.

#include <vector>

#include <opencv2/core.hpp>

#include "synapsev2/Synapse.h"

// One scoring network and its last score.
class LivenessNet {
public:
    LivenessNet();
    ~LivenessNet();
    LivenessNet(const LivenessNet&) = delete;
    LivenessNet& operator=(const LivenessNet&) = delete;

    // Runs the net on one grey image: its first output value, or 0 when the
    // run fails (the reason goes to the standard error stream).
    float run(const cv::Mat& input);

    Synapse net;
    float lastScore = 0.0f;
};

// Four dense layers mapping a box between images; no model file carries
// their weights, so it holds none and maps every box to an empty one.
class RoiRegressor {
public:
    RoiRegressor();
    cv::Rect map(const cv::Rect& box) const;

    std::vector<cv::Mat> weights;
    std::vector<cv::Mat> biases;
};

class ImageLivenessCore {
public:
    LivenessNet depth, ir, depth3D;
    RoiRegressor roi;
    float depthThreshold = 0.5f, irThreshold = 0.5f, depth3DThreshold = 0.5f;
};

namespace prism {

// A face box kept inside an image of cols x rows, made square when it does
// not fit; a box lower than 1 pixel is left as it is.
cv::Rect fitSquareBox(cv::Rect box, int cols, int rows);

// A raw score against its threshold, centred so that the threshold maps to
// 0.5, 0 to 0 and 1 to 1.
float mapScore(float raw, float threshold);

// Network inputs (8-bit grey); false when the box leaves the image or the
// image has the wrong type.
bool prepareIrInput(const cv::Mat& ir, cv::Rect box, cv::Mat& input);
bool prepareDepthInput(const cv::Mat& depth, cv::Rect box, cv::Mat& input);
bool prepareDepth3DInput(const cv::Mat& depth, cv::Rect box, cv::Mat& input);

// The depth T of a 16-bit crop below which pixels lie nearer than the face
// surface: the histogram's peak, moved down to the first nearly empty bin
// before it. The depth-3D region looks for its peak among the near bins.
int depthCut(const cv::Mat& crop, bool threeD);

// GetDistance's value; 0 when there is none.
float faceDistance(const cv::Mat& depth, const cv::Rect& box);

}  // namespace prism
