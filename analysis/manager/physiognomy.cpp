// vqPhysiognomy::Physiognomy: the exported face over the manager. Nothing
// thrown inside crosses it: a call that meets an exception answers 26160210
// (or false, or an empty text).

#include <exception>

#include "manager/PhysiognomyMgr.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Runs the call and returns its code unchanged. Any exception, whatever its type, becomes
// VQ_PHYSIOGNOMY_FAILURE, so no wrapper below needs its own try block.
template <class Call>
vqPhysiognomyErrcode_t Guarded(Call&& call) {
    try {
        return call();
    } catch (...) {
        return VQ_PHYSIOGNOMY_FAILURE;
    }
}

}  // namespace

// Each new object creates its own manager; only assignment makes two objects share one.
Physiognomy::Physiognomy() : mgr_(std::make_shared<PhysiognomyMgr>()) {}

Physiognomy::~Physiognomy() = default;

Physiognomy& Physiognomy::operator=(const Physiognomy& other) {
    // After assignment both objects hold the same manager, so models loaded or logs enabled
    // through one are seen by the other. The previous manager is destroyed when its last holder
    // lets go.
    mgr_ = other.mgr_;
    return *this;
}

vqPhysiognomyErrcode_t Physiognomy::LoadModelFromFile(const char* path, const int& options, const int& device) {
    // The lambda captures the arguments by reference, and they outlive it because Guarded invokes
    // it before returning.
    return Guarded([&] { return mgr_->LoadModelFromFile(path, options, device); });
}

// Always answers VQ_PHYSIOGNOMY_NOT_SUPPORTED; the arguments are ignored and the manager is never
// called.
vqPhysiognomyErrcode_t Physiognomy::LoadModelFromFolder(const char*, const int&, const int&) {
    return VQ_PHYSIOGNOMY_NOT_SUPPORTED;
}

vqPhysiognomyErrcode_t Physiognomy::LoadModelFromMem(const char* buffer, const int& options, const int& device) {
    // No length is passed, so the manager gets only the buffer's start.
    return Guarded([&] { return mgr_->LoadModelFromMem(buffer, options, device); });
}

vqPhysiognomyErrcode_t Physiognomy::LoadModelFromMem(const char* buffer, std::size_t size, const int& options,
                                                     const int& device) {
    // The form that also hands the manager the buffer's length.
    return Guarded([&] { return mgr_->LoadModelFromMem(buffer, size, options, device); });
}

vqPhysiognomyErrcode_t Physiognomy::AnalyzeFace(const std::vector<std::pair<cv::Mat, cv::Rect_<int>>>& faces,
                                                const int& options, const bool& flag,
                                                std::vector<vqPhysiognomyResults_t>* results) {
    // Faces given as image and rectangle pairs.
    return Guarded([&] { return mgr_->AnalyzeFace(faces, options, flag, results); });
}

vqPhysiognomyErrcode_t Physiognomy::AnalyzeFace(const cv::Mat& image, const std::vector<cv::Rect_<int>>& rects,
                                                const int& options, const bool& flag,
                                                std::vector<vqPhysiognomyResults_t>* results) {
    // One image with several face rectangles.
    return Guarded([&] { return mgr_->AnalyzeFace(image, rects, options, flag, results); });
}

vqPhysiognomyErrcode_t Physiognomy::AnalyzeAlignedFace(const std::vector<cv::Mat>& faces, const int& options,
                                                       const bool& flag,
                                                       std::vector<vqPhysiognomyResults_t>* results) {
    // Faces that are already aligned, with no rectangles.
    return Guarded([&] { return mgr_->AnalyzeAlignedFace(faces, options, flag, results); });
}

vqPhysiognomyErrcode_t Physiognomy::AnalyzeFaceDirectly(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs,
                                                        const int& options, const bool& flag,
                                                        std::vector<vqPhysiognomyResults_t>* results) {
    // Inputs that were preprocessed before the call.
    return Guarded([&] { return mgr_->AnalyzeFaceDirectly(inputs, options, flag, results); });
}

vqPhysiognomyErrcode_t Physiognomy::GetQualityScore(const std::vector<std::pair<cv::Mat, cv::Rect_<int>>>& faces,
                                                    std::vector<float>& scores, const int& analyzeOptions,
                                                    const int& qualityOptions, int& bestIndex,
                                                    std::vector<vqPhysiognomyResults_t>& results) {
    // From several faces the manager fills the scores, bestIndex and the records.
    return Guarded(
        [&] { return mgr_->GetQualityScore(faces, scores, analyzeOptions, qualityOptions, bestIndex, results); });
}

vqPhysiognomyErrcode_t Physiognomy::GetQualityScore(const cv::Mat& image, cv::Rect_<int> rect, float& score,
                                                    int& analyzeOptions, int& qualityOptions,
                                                    vqPhysiognomyResults_t& result) {
    // The option integers arrive by non-const reference but are bound to the manager's const
    // references, so they come back unchanged.
    return Guarded([&] { return mgr_->GetQualityScore(image, rect, score, analyzeOptions, qualityOptions, result); });
}

vqPhysiognomyErrcode_t Physiognomy::VerifyPBOC(const cv::Mat& image, cv::Rect_<int> rect, int& flags) {
    return Guarded([&] { return mgr_->VerifyPBOC(image, rect, flags); });
}

bool Physiognomy::EnableLog(const char* path) {
    try {
        // An exception reports the log as not enabled.
        return mgr_->EnableLog(path);
    } catch (...) {
        return false;
    }
}

void Physiognomy::PrintLog(bool on) { mgr_->PrintLog(on); }

const std::string Physiognomy::GetModelVers() const {
    try {
        // An exception yields an empty text rather than a partial one.
        return mgr_->GetModelVers();
    } catch (...) {
        return std::string();
    }
}

const std::string Physiognomy::GetSDKVers() const {
    try {
        return mgr_->GetSDKVers();
    } catch (...) {
        return std::string();
    }
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
