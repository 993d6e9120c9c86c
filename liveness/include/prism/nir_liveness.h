#pragma once

// NIR liveness: up to three networks score faces for liveness, one on a crop
// of the visible (colour) frame, two on crops of the near-infrared frame.
// Create a handle, load the model file, push a visible and a NIR record (or a
// NIR record alone), then ask for scores with a bit mask of networks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "prism/prism_export.h"

namespace vqNirLiveness {

// 0: one model file of three packages back to back (visible net, NIR net 2,
// NIR net 3), read into memory; any other value: one visible net loaded from
// its package file.
enum VqNirLivDetCamType : int32_t {
    VQ_NIR_CAM_THREE_NETS = 0,
    VQ_NIR_CAM_ONE_NET = 1,
};

// Stored by CreateHandle and read by no operation.
enum VqNirLivDetModeType : int32_t {
    VQ_NIR_MODE_DEFAULT = 0,
};

enum VqNirLivDetErrCode : int32_t {
    VQ_NIR_OK = 0,
    VQ_NIR_ERR_CREATE = 26000,  // the core could not be built
    VQ_NIR_ERR_LOAD = 26005,    // the model file does not open, is too short, or a network fails to load
    VQ_NIR_ERR_ARG = 26006,     // no handle; no model path; no record; a pair whose box lists differ in length
    VQ_NIR_ERR_NO_NIR = 26007,  // a visible record without its NIR record; NIR nets asked before any NIR push
    VQ_NIR_ERR_NO_PAIR = 26008, // the visible net asked when the last push was not a pair
    VQ_NIR_ERR_NET = 26018,     // a network failed on one face (that face fails); returned only when
                                // Predict could not finish at all, with every entry failed
};

// One frame and its faces.
struct VqNirLivDetFaceInfo {
    uint8_t tag = 0;                              // copied with the record, not read
    std::vector<cv::Rect> face_rects;             // face boxes in pixels of `image`
    std::vector<cv::Mat> face_images;             // copied for the visible record, not read
    std::vector<std::vector<float>> face_extras;  // neither copied nor read
    cv::Mat image;                                // the whole frame, 8-bit, 1 or 3 channels (BGR)
};

// One face's verdict.
struct VqNirLivDetRstInfo {
    int32_t extra = 0;
    float score = 0.0f;  // 0..1, higher is more live
    int32_t label = 0;   // 0 live, 1 not live, 4 not scored: its visible and NIR boxes do not match
};

class NirLivenessCore;

class PRISM_API VqNirLivDetWrapper {
public:
    VqNirLivDetWrapper();
    ~VqNirLivDetWrapper();
    // A copy shares the core; each holder's FreeHandle (or destruction)
    // drops its own share, and the last one frees the core.
    VqNirLivDetWrapper(const VqNirLivDetWrapper& other);
    VqNirLivDetWrapper& operator=(const VqNirLivDetWrapper& other);

    // A fresh core (no networks, nothing pushed) in place of any earlier one.
    VqNirLivDetErrCode CreateHandle(VqNirLivDetCamType camType, VqNirLivDetModeType mode);
    // Loads the networks from paths[0] (further paths are ignored); `text1`
    // and `text2` are not read. A device above 0 runs them on the GPU.
    VqNirLivDetErrCode LoadModels(std::vector<std::string> paths, std::string text1, std::string text2, int device);
    VqNirLivDetErrCode LoadModels(std::vector<std::string> paths, std::string text, int device);
    // Deep-copies a visible-and-NIR pair, or a NIR record alone (visible
    // null). The two box lists of a pair are paired by index.
    VqNirLivDetErrCode PushFrame(VqNirLivDetFaceInfo* visible, VqNirLivDetFaceInfo* nir);
    // Runs the networks of `ops` (bit 1 visible net, bit 2 NIR net 2, bit 4
    // NIR net 3) over the stored copies: one entry per face, with the lowest
    // score of the networks that ran and label 1 when any scored below 0.5.
    // A face whose network run fails, or whose NIR box leaves its image,
    // gets score 0 and label 1.
    VqNirLivDetErrCode Predict(std::vector<VqNirLivDetRstInfo>& results, int ops);
    // Drops this wrapper's share of the core; 0 also without a core.
    VqNirLivDetErrCode FreeHandle();

    // "libVqNirLivDet version: 5.3.0.20200924"; the caller does not free it.
    static const char* GetVersion();

private:
    std::shared_ptr<NirLivenessCore> core_;
    VqNirLivDetCamType camType_ = VQ_NIR_CAM_THREE_NETS;
    VqNirLivDetModeType mode_ = VQ_NIR_MODE_DEFAULT;
};

}  // namespace vqNirLiveness
