// The cascade driver: parameters, checks, the run through every stage and
// the faces handed back.
#include <algorithm>
#include <cmath>

#include "cascade_limits.h"
#include "spotter/CascadeDetector.h"
#include "stages.h"

namespace SPOTTER_NAMESPACE {

// The reserved field has no counterpart here and is dropped; ranges are checked by SetParam, not
// here.
CascadeParam ToCascadeParam(const PARAM_DET_CAS_DL& in) {
    CascadeParam out;
    out.threshold = in.threshold;
    out.min_size = in.min_size;
    out.max_count = in.max_count;
    out.scale_factor = in.scale_factor;
    out.stride = in.stride;
    out.max_width = in.max_width;
    out.max_height = in.max_height;
    return out;
}

// out.reserved is left as the caller had it.
void FromCascadeParam(const CascadeParam& in, PARAM_DET_CAS_DL& out) {
    out.threshold = in.threshold;
    out.min_size = in.min_size;
    out.max_count = in.max_count;
    out.scale_factor = in.scale_factor;
    out.stride = in.stride;
    out.max_width = in.max_width;
    out.max_height = in.max_height;
}

CascadeDetector::CascadeDetector() = default;

CascadeDetector::~CascadeDetector() = default;

// onet_ serves as the sign that a model is loaded; before that there are no parameters to report.
TYPE_RET_DET_DL CascadeDetector::GetParam(CascadeParam& out) const {
    if (!onet_) return DET_DL_ERR_NOT_LOADED;
    out = param_;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::SetParam(const CascadeParam& in) {
    if (!onet_) return DET_DL_ERR_NOT_LOADED;
    // A factor above 1 is taken as its reciprocal; the pyramid needs one that
    // shrinks the picture, by a step it can take in a bounded number of levels.
    const float factor = in.scale_factor > 1 ? 1.0f / in.scale_factor : in.scale_factor;
    // A smallest face below the window would scan the picture scaled up.
    const int window = pnet_ ? pnet_->config().cellsize : kMinCellSize;
    // Written so that a value that is not a number is out of range too.
    bool ok = Accept(factor > 0 && factor <= kMaxScaleFactor, "scale_factor", in.scale_factor);
    // Accept runs before && ok, so each field is checked and reported even after an earlier one
    // failed, not only the first bad one.
    ok = Accept(in.min_size >= window, "min_size", in.min_size) && ok;
    ok = Accept(in.max_count > 0, "max_count", in.max_count) && ok;
    // The stride must be finite and at least 1 to pass, though the stored stride stays the
    // model's.
    ok = Accept(in.stride >= 1 && std::isfinite(in.stride), "stride", in.stride) && ok;
    ok = Accept(in.threshold > 0 && in.threshold < 1, "threshold", in.threshold) && ok;
    ok = Accept(in.max_width > 0, "max_width", in.max_width) && ok;
    ok = Accept(in.max_height > 0, "max_height", in.max_height) && ok;
    if (!ok) return DET_DL_ERR_BAD_PARAM;
    const float stride = param_.stride;  // the model's, whatever the caller says
    param_ = in;
    param_.stride = stride;
    // A caller's 1.25 is stored as 0.8; a value such as 0.709 is stored as given.
    param_.scale_factor = factor;
    // The last stage keeps its own copy of the threshold, so the new value is pushed to it at
    // once.
    onet_->set_threshold(param_.threshold);
    return DET_DL_OK;
}

// Reports the counts as set, loaded or not.
TYPE_RET_DET_DL CascadeDetector::GetLocalParam(StageThreadCounts& out) const {
    out.pnet = pnet_threads_;
    out.rnet = rnet_threads_;
    out.onet = onet_threads_;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::SetLocalParam(const StageThreadCounts& in) {
    // The counts are taken when the stages are built.
    if (onet_) return DET_DL_ERR_BAD_PARAM;
    // The first count out of range returns at once, before any is stored, so a rejected set leaves
    // all three old counts; 0 is accepted.
    for (const int32_t n : {in.pnet, in.rnet, in.onet})
        if (!Accept(n >= 0 && n <= kMaxThreads, "thread count", n)) return DET_DL_ERR_MODEL_PARAM;
    pnet_threads_ = in.pnet;
    rnet_threads_ = in.rnet;
    onet_threads_ = in.onet;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::CheckImage(const cv::Mat& image, const void* out, int capacity,
                                            const float* angle_mask, bool depth) const {
    // The order of the checks decides the code: no model, then bad buffers, then size, then depth,
    // then features; a 20x20 image with min_size 40 gives DET_DL_ERR_IMAGE_SIZE.
    if (!onet_ || !pnet_) return DET_DL_ERR_NOT_LOADED;
    if (!image.data || image.empty() || !out || capacity <= 0) return DET_DL_ERR_BAD_INPUT;
    if (image.cols > param_.max_width || image.rows > param_.max_height || image.cols < param_.min_size ||
        image.rows < param_.min_size)
        return DET_DL_ERR_IMAGE_SIZE;
    // The networks read 8-bit pixels only: any other depth is refused before
    // a stage runs rather than scored as nonsense.
    if (depth && image.depth() != CV_8U) return DET_DL_ERR_DEPTH;
    // Refused only when the model gives neither value; with just one of them, the other's slots
    // are filled with kNoValue.
    if (angle_mask && !onet_->config().have_angle && !onet_->config().have_mask) return DET_DL_ERR_NO_FEATURE;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::RunStages(const std::vector<cv::Mat>& images, int mode) {
    // Only device -2 runs each stage over its worker threads; every other device runs on the
    // caller's thread.
    const bool threaded = device_ == -2;
    return static_cast<TYPE_RET_DET_DL>(Guarded([&] {
        std::vector<StageResult> current, next;
        TYPE_RET_DET_DL r =
            threaded ? pnet_->RunThreaded(images, current, mode) : pnet_->Run(images, current, mode);
        if (r != DET_DL_OK) return static_cast<int>(r);
        for (const std::shared_ptr<RNet>& rnet : rnets_) {
            r = threaded ? rnet->RunThreaded(images, current, next, mode) : rnet->Run(images, current, next, mode);
            if (r != DET_DL_OK) return static_cast<int>(r);
            current.swap(next);
        }
        // The last stage writes results_, which WriteFaces, WriteAngleMask and GetKeyPoints read
        // until the next run.
        r = threaded ? onet_->RunThreaded(images, current, results_, mode) : onet_->Run(images, current, results_, mode);
        return static_cast<int>(r);
    }));
}

void CascadeDetector::WriteAngleMask(float* angle_mask) const {
    if (!angle_mask) return;
    // With n faces, angles fill [0, n) and masks [n, 2n): for 3 faces, face 1's mask is at index
    // 4.
    const std::vector<FaceBox>& boxes = results_[0].boxes;
    const ONetConfig& c = onet_->config();
    for (int i = 0; i < result_count_; ++i) {
        angle_mask[i] = c.have_angle ? boxes[static_cast<size_t>(i)].angle : kNoValue;
        angle_mask[result_count_ + i] = c.have_mask ? boxes[static_cast<size_t>(i)].mask : kNoValue;
    }
}

void CascadeDetector::WriteFaces(const cv::Mat& image, cv::Rect_<int>* faces, int capacity, float* scores,
                                 float* angle_mask) {
    std::vector<FaceBox>& boxes = results_[0].boxes;
    // Larger faces first; the key points follow the same order.
    std::stable_sort(boxes.begin(), boxes.end(), [](const FaceBox& a, const FaceBox& b) {
        // Size is width plus height of the raw box; stable_sort keeps faces of equal size in the
        // stage's order.
        return (a.x2 - a.x1) + (a.y2 - a.y1) > (b.x2 - b.x1) + (b.y2 - b.y1);
    });
    for (const FaceBox& box : boxes) {
        // Faces past capacity stay in results_ but are not counted, and GetKeyPoints stops at
        // result_count_.
        if (result_count_ >= capacity) break;
        faces[result_count_] = SquareBox(box, image.cols, image.rows);
        if (scores) scores[result_count_] = box.score;
        ++result_count_;
    }
    WriteAngleMask(angle_mask);
}

TYPE_RET_DET_DL CascadeDetector::DoDetection(const cv::Mat& image, cv::Rect_<int>* faces, int& count, float* scores,
                                             float* angle_mask) {
    const int capacity = count;
    // count and result_count_ are zeroed first, so any early return reports no faces and
    // GetKeyPoints then gives none.
    count = result_count_ = 0;
    // Only this entry point asks CheckImage to test the depth; the others pass false.
    TYPE_RET_DET_DL r = CheckImage(image, faces, capacity, angle_mask, true);
    if (r != DET_DL_OK) return r;
    r = RunStages({image}, kModeNormal);
    if (r != DET_DL_OK) return r;
    WriteFaces(image, faces, capacity, scores, angle_mask);
    count = result_count_;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::DoDetectionAtLeastOneReturn(const cv::Mat& image, cv::Rect_<int>* face, int& count,
                                                             float* score, float* angle_mask) {
    const int capacity = count;
    count = result_count_ = 0;
    TYPE_RET_DET_DL r = CheckImage(image, face, capacity, angle_mask, false);
    if (r != DET_DL_OK) return r;
    r = RunStages({image}, kModeAtLeastOne);
    if (r != DET_DL_OK) return r;
    std::vector<FaceBox>& boxes = results_[0].boxes;
    // No candidate reached the last stage: no face, and no failure either.
    if (boxes.empty()) return DET_DL_OK;
    auto best = boxes.begin();
    // Strict > keeps the earliest of equal scores.
    for (auto it = boxes.begin(); it != boxes.end(); ++it)
        if (it->score > best->score) best = it;
    // The chosen face goes first, so that its key points are the ones reported.
    std::rotate(boxes.begin(), best, best + 1);
    face[0] = SquareBox(boxes[0], image.cols, image.rows);
    if (score) score[0] = boxes[0].score;
    result_count_ = 1;
    WriteAngleMask(angle_mask);
    count = result_count_;
    return DET_DL_OK;
}

namespace {

// Sets the last stage's threshold for one run and puts it back on every path.
class ThresholdScope {
public:
    // Saves the current threshold before setting the new one, so the destructor puts the caller's
    // value back on every exit, an exception included.
    ThresholdScope(ONet& onet, float t) : onet_(onet), saved_(onet.threshold()) { onet_.set_threshold(t); }
    ~ThresholdScope() { onet_.set_threshold(saved_); }
    ThresholdScope(const ThresholdScope&) = delete;
    ThresholdScope& operator=(const ThresholdScope&) = delete;

private:
    ONet& onet_;
    float saved_;
};

// A caller's rectangle as a candidate: inclusive corners, no regression.
FaceBox Candidate(const cv::Rect_<int>& r) {
    FaceBox b;
    b.x1 = static_cast<float>(r.x);
    b.y1 = static_cast<float>(r.y);
    // Inclusive corners: x 10 with width 20 gives x1 10 and x2 29.
    b.x2 = static_cast<float>(r.x) + static_cast<float>(r.width) - 1;
    b.y2 = static_cast<float>(r.y) + static_cast<float>(r.height) - 1;
    b.score = 0;
    return b;
}

}  // namespace

TYPE_RET_DET_DL CascadeDetector::DoDetectionInRects(const cv::Mat& image, cv::Rect_<int>* faces, int& count,
                                                    const std::vector<cv::Rect_<int>>& given, float* scores,
                                                    float* angle_mask) {
    const int capacity = count;
    count = result_count_ = 0;
    TYPE_RET_DET_DL r = CheckImage(image, faces, capacity, angle_mask, false);
    if (r != DET_DL_OK) return r;
    std::vector<StageResult> in(1);
    // Given rectangles skip the earlier stages and go to the last stage only.
    for (const cv::Rect_<int>& g : given) in[0].boxes.push_back(Candidate(g));
    {
        // The scope closes right after the run, so the stored threshold is back before any face is
        // written.
        const ThresholdScope scope(*onet_, 0.1f);
        r = static_cast<TYPE_RET_DET_DL>(Guarded([&] { return onet_->Run({image}, in, results_, kModeNormal); }));
    }
    if (r != DET_DL_OK) return r;
    WriteFaces(image, faces, capacity, scores, angle_mask);
    count = result_count_;
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::GetKeyPoints(std::vector<std::vector<float>>& points) {
    points.clear();
    if (!onet_) return DET_DL_ERR_NOT_LOADED;
    if (!onet_->config().have_keypnt) return DET_DL_ERR_NO_FEATURE;
    // Before any run results_ is empty: no points, and success.
    if (results_.empty()) return DET_DL_OK;
    const std::vector<FaceBox>& boxes = results_[0].boxes;
    // Only the faces handed to the caller, in the order WriteFaces sorted them or the rotate
    // chose.
    for (size_t i = 0; i < boxes.size() && i < static_cast<size_t>(result_count_); ++i)
        points.push_back(boxes[i].keypoints);
    return DET_DL_OK;
}

TYPE_RET_DET_DL CascadeDetector::GetScore(const cv::Mat& image, const cv::Rect_<int>* boxes, int n, float* scores,
                                          int* valid) {
    if (!onet_ || !pnet_) return DET_DL_ERR_NOT_LOADED;
    // n of 0 is accepted and scores nothing.
    if (!image.data || image.empty() || !boxes || !scores || !valid || n < 0) return DET_DL_ERR_BAD_INPUT;
    std::vector<StageResult> candidates(1);
    std::vector<std::vector<int>> validity(1);
    const float right = static_cast<float>(image.cols - 1), bottom = static_cast<float>(image.rows - 1);
    for (int i = 0; i < n; ++i) {
        FaceBox b = Candidate(boxes[i]);
        // A box starting at or past the last column or row, or ending at or before 0, is marked
        // invalid, yet it is still clipped and passed through every stage.
        int ok = b.x1 >= right || b.y1 >= bottom || b.x2 <= 0 || b.y2 <= 0 ? 0 : 1;
        b.x1 = std::max(b.x1, 0.0f);
        b.y1 = std::max(b.y1, 0.0f);
        b.x2 = std::min(b.x2, right);
        b.y2 = std::min(b.y2, bottom);
        // Clipping that leaves no positive width or height also marks the box invalid.
        if (b.x2 <= b.x1 || b.y2 <= b.y1) ok = 0;
        candidates[0].boxes.push_back(b);
        validity[0].push_back(ok);
    }
    const std::vector<cv::Mat> images{image};
    const int r = Guarded([&] {
        TYPE_RET_DET_DL s = pnet_->Score(images, candidates, validity);
        // Every stage scores the same candidate list in turn, updating scores and validity; the
        // first failure skips the rest.
        for (size_t k = 0; s == DET_DL_OK && k < rnets_.size(); ++k) s = rnets_[k]->Score(images, candidates, validity);
        if (s == DET_DL_OK) s = onet_->Score(images, candidates, validity);
        return static_cast<int>(s);
    });
    if (r != DET_DL_OK) return static_cast<TYPE_RET_DET_DL>(r);
    for (int i = 0; i < n; ++i) {
        // Each score and flag is what the last stage to run left on that box.
        scores[i] = candidates[0].boxes[static_cast<size_t>(i)].score;
        valid[i] = validity[0][static_cast<size_t>(i)];
    }
    return DET_DL_OK;
}

}  // namespace SPOTTER_NAMESPACE
