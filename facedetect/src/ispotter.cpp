// ISpotter: the exported face detector over one shared CascadeDetector.
#include "spotter/ISpotter.h"

#include <algorithm>
#include <new>

#include "cascade_limits.h"
#include "spotter/CascadeDetector.h"

using SPOTTER_NAMESPACE::CascadeDetector;
using SPOTTER_NAMESPACE::CascadeParam;
using SPOTTER_NAMESPACE::StageThreadCounts;

namespace {

// Four lines, each ended by a line feed; callers copy the text.
char g_version[] = "face detection version: \n3.14.7.20200522_mnn \nTime: \nFri May 22 18:34:54 2020\n";

}  // namespace

// Only an allocation failure is caught; detector_ then stays empty, Empty reports true and the
// other calls return DET_DL_ERR_NO_OBJECT.
ISpotter::ISpotter() {
    try {
        detector_ = std::make_shared<CascadeDetector>();
    } catch (const std::bad_alloc&) {
        // Every call then answers that there is no detector object.
    }
}

ISpotter::~ISpotter() = default;

// Assignment shares the detector instead of copying it: a model loaded or a parameter set through
// either object is seen by both.
ISpotter& ISpotter::operator=(const ISpotter& other) {
    detector_ = other.detector_;
    return *this;
}

TYPE_RET_DET_DL ISpotter::LoadModel(char* folder, int device, const char*) {
    return detector_ ? detector_->LoadModel(folder, device) : DET_DL_ERR_NO_OBJECT;
}

TYPE_RET_DET_DL ISpotter::ModelLoad(const char* record, int device, const char*) {
    return detector_ ? detector_->ModelLoad(record, device) : DET_DL_ERR_NO_OBJECT;
}

TYPE_RET_DET_DL ISpotter::ModelLoad(const char* record, size_t bytes, int device, const char*) {
    return detector_ ? detector_->ModelLoad(record, bytes, device) : DET_DL_ERR_NO_OBJECT;
}

bool ISpotter::Empty() { return !detector_ || detector_->Empty(); }

TYPE_RET_DET_DL ISpotter::DoDetection(const cv::Mat& image, cv::Rect_<int>* faces, int& count, float* scores,
                                      float* angle_mask, const std::vector<cv::Rect_<int>>& given, bool use_given) {
    // With use_given the detector searches only inside the given rectangles, otherwise the whole
    // image.
    if (!detector_) return DET_DL_ERR_NO_OBJECT;
    return use_given ? detector_->DoDetectionInRects(image, faces, count, given, scores, angle_mask)
                     : detector_->DoDetection(image, faces, count, scores, angle_mask);
}

TYPE_RET_DET_DL ISpotter::DoDetection(unsigned char* pixels, int width, int height, bool colour, RECT_DET_DL* faces,
                                      int& count, float* scores, float* angle_mask,
                                      const std::vector<RECT_DET_DL>& given, bool use_given) {
    if (!detector_) return DET_DL_ERR_NO_OBJECT;
    // count is the capacity of faces on entry; zero or less is refused before anything is
    // allocated.
    if (!pixels || !faces || width <= 0 || height <= 0 || count <= 0) return DET_DL_ERR_BAD_INPUT;
    std::vector<cv::Rect_<int>> rects;
    std::vector<cv::Rect_<int>> found;
    try {
        rects.reserve(given.size());
        for (const RECT_DET_DL& g : given) rects.emplace_back(g.x, g.y, g.width, g.height);
        found.assign(static_cast<size_t>(count), cv::Rect_<int>());
    } catch (const std::bad_alloc&) {
        return DET_DL_ERR_BAD_INPUT;  // a capacity no memory can hold
    }
    // The caller's pixels, not copied.
    const cv::Mat image(height, width, colour ? CV_8UC3 : CV_8UC1, pixels);
    const TYPE_RET_DET_DL r = use_given
                                  ? detector_->DoDetectionInRects(image, found.data(), count, rects, scores, angle_mask)
                                  : detector_->DoDetection(image, found.data(), count, scores, angle_mask);
    // On failure faces is left as the caller passed it.
    if (r != DET_DL_OK) return r;
    // count is read again after the call, which may have changed it through the reference; that
    // many entries are converted.
    for (int i = 0; i < count; ++i) {
        const cv::Rect_<int>& f = found[static_cast<size_t>(i)];
        faces[i] = RECT_DET_DL{f.x, f.y, f.width, f.height};
    }
    return DET_DL_OK;
}

TYPE_RET_DET_DL ISpotter::DoDetectionAtLeastOneReturn(const cv::Mat& image, cv::Rect_<int>* face, int& count,
                                                      float* score, float* angle_mask) {
    return detector_ ? detector_->DoDetectionAtLeastOneReturn(image, face, count, score, angle_mask)
                     : DET_DL_ERR_NO_OBJECT;
}

TYPE_RET_DET_DL ISpotter::GetKeyPoints(std::vector<std::vector<float>>& points) {
    return detector_ ? detector_->GetKeyPoints(points) : DET_DL_ERR_NO_OBJECT;
}

TYPE_RET_DET_DL ISpotter::GetParam(PARAM_DET_CAS_DL& param) {
    if (!detector_) return DET_DL_ERR_NO_OBJECT;
    CascadeParam p;
    const TYPE_RET_DET_DL r = detector_->GetParam(p);
    // param is only written on success, so a failed call leaves the caller's values as they were.
    if (r == DET_DL_OK) SPOTTER_NAMESPACE::FromCascadeParam(p, param);
    return r;
}

TYPE_RET_DET_DL ISpotter::SetParam(const PARAM_DET_CAS_DL& param) {
    return detector_ ? detector_->SetParam(SPOTTER_NAMESPACE::ToCascadeParam(param)) : DET_DL_ERR_NO_OBJECT;
}

TYPE_RET_DET_DL ISpotter::GetParam(PARAM_LOCAL_DET_CAS_DL& param) {
    if (!detector_) return DET_DL_ERR_NO_OBJECT;
    StageThreadCounts counts;
    const TYPE_RET_DET_DL r = detector_->GetLocalParam(counts);
    // Only the proposal stage's count is reported; SetParam below gives all three stages the same
    // value.
    if (r == DET_DL_OK) param.thread_count = counts.pnet;
    return r;
}

TYPE_RET_DET_DL ISpotter::SetParam(const PARAM_LOCAL_DET_CAS_DL& param) {
    if (!detector_) return DET_DL_ERR_NO_OBJECT;
    // The accepted range is 1 to kMaxThreads; 0 or 17 is named on the standard error and refused
    // with DET_DL_ERR_MODEL_PARAM.
    if (param.thread_count <= 0 || param.thread_count > SPOTTER_NAMESPACE::kMaxThreads) {
        SPOTTER_NAMESPACE::ReportRefused("thread count", param.thread_count);
        return DET_DL_ERR_MODEL_PARAM;
    }
    const int n = param.thread_count;
    return detector_->SetLocalParam(StageThreadCounts{n, n, n});
}

TYPE_RET_DET_DL ISpotter::GetScore(const cv::Mat& image, const cv::Rect_<int>* boxes, int n, float* scores,
                                   int* valid) {
    return detector_ ? detector_->GetScore(image, boxes, n, scores, valid) : DET_DL_ERR_NO_OBJECT;
}

// Every instance returns the same process-wide buffer, not a copy.
char* ISpotter::GetVersion() { return g_version; }
