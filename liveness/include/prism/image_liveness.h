#pragma once

// Image liveness scores of a structured-light camera: a depth net on a
// near-surface depth map of the face, an IR net on the infrared face crop,
// and a depth-3D net on a larger depth region round the face, each giving a
// raw score in 0..1 (higher is more live). Also the face's distance from the
// depth frame.
//
// Depth frames are 1-channel 16-bit (0 = no measurement; 2000 and above is
// background); IR frames are 8-bit, 1 or 3 channels (BGR). The caller's
// images are never changed. Each object owns its own networks, so several
// may live at once.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/prism_export.h"

class ImageLivenessCore;

class PRISM_API ImageLivenessDll {
public:
    ImageLivenessDll();
    ~ImageLivenessDll();
    ImageLivenessDll(const ImageLivenessDll&) = delete;
    // Does nothing: each object keeps its own networks.
    ImageLivenessDll& operator=(const ImageLivenessDll& other);

    // "2.1.0.20200727".
    std::string GetVersion();

    // Reads the model file (three packages back to back: depth net, IR net,
    // depth-3D net) and loads it; `text` is not read. 0; -1 the file does
    // not open; -2 it is shorter than 11 bytes; -3 a package does not load
    // or runs past the end of the file (the nets after it stay unloaded).
    int LoadModelFromFile(const char* path, const char* text = nullptr);
    // The same from memory: the sized form reads no byte past `size`; the
    // unsized form trusts each package's own length.
    int LoadModelFromMem(const char* buffer, size_t size, const char* text);
    int LoadModelFromMem(const char* buffer, const char* text);

    // Thresholds of the depth, IR and depth-3D checks of Evaluate; 1.
    int SetThreshold(float depth, float ir, float depth3D);

    // The depth a tenth of the face's (5 x 5 median-filtered) depths lie
    // below, holes counting as 9999; 0 for a box outside the frame or a
    // frame that is not 16-bit.
    float GetDistance(cv::Mat depth, cv::Rect box);
    // The box mapping between images would need regression weights that no
    // model file carries: always an empty rectangle.
    cv::Rect GetROI(cv::Rect box);

    // Raw scores of one net on one face; 0 when the input cannot be made
    // (box outside the image, wrong image type) or the run fails.
    float EvaluateDepth(cv::Mat depth, cv::Rect box);
    float EvaluateIR(cv::Mat ir, cv::Rect box);
    float EvaluateDepth3D(cv::Mat depth, cv::Rect box);

    // Combined score over `boxes`, centred on 0.5: every box's depth check,
    // then every IR check, then every depth-3D check; a check passes when
    // its raw score is above its threshold. The centred score of the first
    // check that fails, or of the last when all pass; 0 without boxes.
    // `colour` and `box` are not read.
    float Evaluate(cv::Mat colour, cv::Mat ir, cv::Mat depth, cv::Rect box, std::vector<cv::Rect> boxes);
    // The three raw scores (depth, IR, depth-3D) of the first of `boxes`;
    // three zeros without boxes.
    std::vector<float> EvaluateDebug(cv::Mat colour, cv::Mat ir, cv::Mat depth, cv::Rect box,
                                     std::vector<cv::Rect> boxes);

private:
    std::unique_ptr<ImageLivenessCore> core_;
};
