#pragma once

// The cascade face detector: a proposal stage over an image pyramid, zero or
// more refine stages and an output stage that gives boxes, scores, key points
// and, when the model has them, angle and mask values. One object serves one
// caller thread at a time; with a device -2 load each stage hands its work to
// worker threads of its own and waits for them, so every call is synchronous.

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "spotter/spotter_export.h"
#include "spotter/spotter_types.h"

namespace SPOTTER_NAMESPACE {

class PNet;
class RNet;
class ONet;
struct StageResult;

// Detection parameters as the stages read them.
struct CascadeParam {
    float threshold = -1.0f;  // last-stage threshold; -1 until a model gives one
    int32_t min_size = 30;
    int32_t max_count = 1000;  // stored and reported; no stage reads it
    float scale_factor = 0.709f;
    float stride = 2.0f;  // replaced by the model's value at load
    int32_t max_width = 4000;
    int32_t max_height = 3000;
};

// Worker threads of the first, each middle and the last stage.
struct StageThreadCounts {
    int32_t pnet = 3;
    int32_t rnet = 3;
    int32_t onet = 3;
};

CascadeParam ToCascadeParam(const PARAM_DET_CAS_DL& in);
// Copies the seven named fields; `out.reserved` keeps its value.
void FromCascadeParam(const CascadeParam& in, PARAM_DET_CAS_DL& out);

class CascadeDetector {
public:
    CascadeDetector();
    ~CascadeDetector();
    CascadeDetector(const CascadeDetector&) = delete;
    CascadeDetector& operator=(const CascadeDetector&) = delete;

    // Loads a model folder: "param" and net1.mnn, net2.mnn, ... Device -2
    // runs every stage over worker threads, 0 or more on the second device
    // type, anything else on the caller's thread.
    TYPE_RET_DET_DL LoadModel(const char* folder, int device);
#if !defined(SPOTTER_PRISM_BUILD)
    // Loads an in-memory model record. The sized form reads at most `bytes`
    // bytes; the other trusts the record's own lengths within fixed limits.
    TYPE_RET_DET_DL ModelLoad(const char* record, int device);
    TYPE_RET_DET_DL ModelLoad(const char* record, size_t bytes, int device);
#endif
    bool Empty() const { return !onet_; }

    // On entry `count` is the capacity of `faces` (and of `scores`); on return
    // the number of faces written, 0 on failure. `scores` and `angle_mask`
    // may be null; `angle_mask` holds 2 x capacity floats: angles first, then
    // mask values from index `count`.
    TYPE_RET_DET_DL DoDetection(const cv::Mat& image, cv::Rect_<int>* faces, int& count, float* scores = nullptr,
                                float* angle_mask = nullptr);
    // Runs only the last stage on the given rectangles, at threshold 0.1.
    TYPE_RET_DET_DL DoDetectionInRects(const cv::Mat& image, cv::Rect_<int>* faces, int& count,
                                       const std::vector<cv::Rect_<int>>& given, float* scores = nullptr,
                                       float* angle_mask = nullptr);
    // The single best face, every stage accepting down to half its threshold.
    TYPE_RET_DET_DL DoDetectionAtLeastOneReturn(const cv::Mat& image, cv::Rect_<int>* face, int& count,
                                                float* score = nullptr, float* angle_mask = nullptr);
    // Key points (x0, y0, x1, y1, ... in image pixels) of the last detection's faces.
    TYPE_RET_DET_DL GetKeyPoints(std::vector<std::vector<float>>& points);
    // Scores given boxes with every stage; `valid[i]` tells whether box i
    // passed them all.
    TYPE_RET_DET_DL GetScore(const cv::Mat& image, const cv::Rect_<int>* boxes, int n, float* scores, int* valid);

    TYPE_RET_DET_DL GetParam(CascadeParam& out) const;
    TYPE_RET_DET_DL SetParam(const CascadeParam& in);
    TYPE_RET_DET_DL GetLocalParam(StageThreadCounts& out) const;
    TYPE_RET_DET_DL SetLocalParam(const StageThreadCounts& in);

private:
    struct ModelSpec;
    // Builds the stages of a model read from a folder or a record and, only
    // when every stage is built, puts them in place of the ones held.
    TYPE_RET_DET_DL Build(const ModelSpec& spec, int device);
    TYPE_RET_DET_DL CheckImage(const cv::Mat& image, const void* out, int capacity, const float* angle_mask,
                               bool depth) const;
    TYPE_RET_DET_DL RunStages(const std::vector<cv::Mat>& images, int mode);
    void WriteFaces(const cv::Mat& image, cv::Rect_<int>* faces, int capacity, float* scores, float* angle_mask);
    void WriteAngleMask(float* angle_mask) const;

    std::shared_ptr<PNet> pnet_;
    std::vector<std::shared_ptr<RNet>> rnets_;
    std::shared_ptr<ONet> onet_;
    CascadeParam param_;
    int32_t pnet_threads_ = 3;
    int32_t rnet_threads_ = 3;
    int32_t onet_threads_ = 3;
    int32_t device_ = -1;
    std::vector<StageResult> results_;
    int32_t result_count_ = 0;
};

}  // namespace SPOTTER_NAMESPACE
