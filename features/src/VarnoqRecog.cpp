/*
 * VarnoqRecog is a public handle that passes each call to a VarnoqRecog_Impl, returning
 * FACEMATCH_E_NOT_LOADED while it holds none. init builds a fresh implementation and keeps it only
 * when that implementation's Init succeeds. Copies made by the defaulted copy operations hold the
 * same implementation object, so they also share its scratch matrices. The single-image overloads
 * wrap the image in a one-element vector and call the vector form. FR_version copies the fixed
 * version text out.
 */
#include "facematch/VarnoqRecog.h"

#include <cstring>

#include "VarnoqRecog_Impl.h"

namespace {

const char kFrVersion[] = "VarnoqRecog Version: 1.1.1.20200811, Fri Aug 28 11:14:17 2020";
static_assert(sizeof kFrVersion <= FR_VERSION_BYTES, "FR_VERSION_BYTES documents the version text's size");

}  // namespace

// Copies sizeof kFrVersion bytes, including the terminating zero, so dst must hold that many. The
// static_assert keeps this within FR_VERSION_BYTES. Returns -1 on a null dst and 0 otherwise.
int FR_version(char* dst) {
    if (!dst) return -1;
    std::memcpy(dst, kFrVersion, sizeof kFrVersion);
    return 0;
}

VarnoqRecog::VarnoqRecog() = default;
VarnoqRecog::~VarnoqRecog() = default;
VarnoqRecog::VarnoqRecog(const VarnoqRecog& other) = default;
VarnoqRecog& VarnoqRecog::operator=(const VarnoqRecog& other) = default;

FaceMatchError VarnoqRecog::init(const std::string& modelXml, const std::string& text, FaceMatchPattern pattern,
                                 int threadNum, const std::vector<int>& cpuIds) {
    // The previous implementation is dropped before loading starts. A failed init therefore leaves
    // the handle unloaded rather than still holding the earlier model.
    impl_.reset();
    auto impl = std::make_shared<VarnoqRecog_Impl>();
    const FaceMatchError r = impl->Init(modelXml, text, pattern, threadNum, cpuIds);
    // The new object is kept only on success, so a half-initialised implementation is never
    // reachable through the handle.
    if (r == FACEMATCH_OK) impl_ = std::move(impl);
    return r;
}

FaceMatchError VarnoqRecog::GetModelVersion(std::string& version) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    version = impl_->ModelVersion();
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog::GetFeatureLength(int& bytes) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    bytes = impl_->FeatureBytes();
    return FACEMATCH_OK;
}

// Returns false both when nothing is loaded and when the loaded model is not quantised.
bool VarnoqRecog::isQuantize() { return impl_ && impl_->IsQuantize(); }

FaceMatchError VarnoqRecog::GetFiledFeature(const cv::Mat& image, cv::Mat& out) {
    return GetFiledFeature(std::vector<cv::Mat>{image}, out);
}

FaceMatchError VarnoqRecog::GetFiledFeature(const std::vector<cv::Mat>& images, cv::Mat& out) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    // The public filed path always passes false for keepFloat.
    return impl_->GetFiledFeature(images, out, false);
}

FaceMatchError VarnoqRecog::GetProbeFeature(const cv::Mat& image, cv::Mat& out) {
    return GetProbeFeature(std::vector<cv::Mat>{image}, out);
}

FaceMatchError VarnoqRecog::GetProbeFeature(const std::vector<cv::Mat>& images, cv::Mat& out) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->GetProbeFeature(images, out);
}

FaceMatchError VarnoqRecog::ConvertFiledFeatureToProbeFeature(const cv::Mat& filed, cv::Mat& probe) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->ConvertFiledFeatureToProbeFeature(filed, probe);
}

FaceMatchError VarnoqRecog::ComputeSimilarity(const cv::Mat& probe, const cv::Mat& filed, cv::Mat& scores) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->ComputeSimilarity(probe, filed, scores);
}

FaceMatchError VarnoqRecog::GetSymmetryFeature(const std::vector<cv::Mat>& images, cv::Mat& out,
                                               std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->GetSymmetryFeature(images, out, attributes);
}

FaceMatchError VarnoqRecog::SymmetryComputeSimilarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->SymmetryComputeSimilarity(a, b, scores);
}

FaceMatchError VarnoqRecog::LevelOneComputeSimilarity(const cv::Mat& a, const cv::Mat& b, cv::Mat& scores) {
    if (!impl_) return FACEMATCH_E_NOT_LOADED;
    return impl_->LevelOneComputeSimilarity(a, b, scores);
}
