// Face images to feature rows: image preparation, network runs and the
// back-end transforms of filed, probe and symmetry features.
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "VarnoqRecog_Impl.h"

namespace {

// The image as a JPEG file would give it back.
cv::Mat jpegRoundTrip(const cv::Mat& image) {
    std::vector<uchar> bytes;
    // imencode uses its default JPEG quality, so the lossy compression artefacts are reproduced.
    cv::imencode(".jpg", image, bytes);
    // IMREAD_UNCHANGED keeps the channel count, so a grey image comes back grey.
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

// ArgMax: ties keep the lowest position.
void argMax(const float* values, int count, int32_t& index, float& max) {
    // values[0] is read unconditionally, so count must be at least 1. The strict > keeps the first
    // maximum: {0.2, 0.7, 0.7} gives index 1.
    index = 0;
    max = values[0];
    for (int i = 1; i < count; ++i) {
        if (values[i] > max) {
            max = values[i];
            index = i;
        }
    }
}

// The first (batch) dimension is skipped. {1, 10} gives 10, and a one-dimension shape gives 1. A
// product that is zero, negative or above INT32_MAX gives 0, which callers treat as too few
// values.
int valueCount(const std::vector<int>& shape) {
    long long n = 1;
    for (size_t i = 1; i < shape.size(); ++i) n *= shape[i];
    return n > 0 && n <= INT32_MAX ? static_cast<int>(n) : 0;
}

}  // namespace

FaceMatchError VarnoqRecog_Impl::CheckImages(const std::vector<cv::Mat>& images) const {
    // An empty list is an argument error. Otherwise the first unusable image stops the check.
    if (images.empty()) return FACEMATCH_E_ARGUMENT;
    for (const cv::Mat& image : images) {
        // Only 8-bit grey and BGR images have a colour route into a network.
        if (image.empty() || image.dims != 2 || image.depth() != CV_8U ||
            (image.channels() != 1 && image.channels() != 3)) {
            std::fprintf(stderr, "not support image format\n");
            return FACEMATCH_E_IMAGE;
        }
    }
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::RunNet(size_t k, const cv::Mat& image, bool mirrorPath) {
    const std::vector<int>& shape = vInputShape_[k];
    // The input shape is read as N, C, H, W, so it must hold at least four entries.
    const int c = shape[1], h = shape[2], w = shape[3];
    cv::Mat input = image;
    ColorType type;
    // The image is converted to the net's channel count. A BGR crop goes to grey for a one-channel
    // net, and a grey crop is replicated to BGR for a three-channel net.
    if (c == 1) {
        if (input.channels() == 3) cv::cvtColor(input, input, cv::COLOR_BGR2GRAY);
        type = COLOR_TYPE_GRAY;
    } else if (c == 3) {
        if (input.channels() == 1) cv::cvtColor(input, input, cv::COLOR_GRAY2BGR);
        type = COLOR_TYPE_BGR;
    } else {
        std::fprintf(stderr, mirrorPath ? "not support input image format\n" : "not support image format\n");
        return FACEMATCH_E_IMAGE;
    }
    // cv::Size takes width first. Resizing is bilinear and happens only when either side differs.
    if (input.rows != h || input.cols != w) cv::resize(input, input, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // The network copies rows without gaps.
    if (!input.isContinuous()) input = input.clone();
    Synapse& net = *vNets_[k];
    // A return of 0 from PushImg means the image was not queued.
    if (net.PushImg(input.data, input.cols, input.rows, type) == 0) return FACEMATCH_E_IMAGE;
    // The previous run's entries are dropped first, so a failed run leaves no pointers from an
    // earlier one.
    outShapes_.clear();
    outData_.clear();
    if (net.Forward() < 0) return FACEMATCH_E_INFERENCE;
    if (net.GetOutput(outShapes_, outData_) != 0) return FACEMATCH_E_INFERENCE;
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::TakeFeature(float* dst) const {
    // The first F values of output vOutIndex_[0] are copied. An index past the outputs, or an
    // output with fewer values, gives an inference error.
    const int F = NetFeatureLength();
    const size_t at = static_cast<size_t>(vOutIndex_[0]);
    // Every network is read at the first one's feature position and length.
    if (at >= outData_.size() || valueCount(outShapes_[at]) < F) {
        std::fprintf(stderr, "network output %zu holds fewer than %d feature values\n", at, F);
        return FACEMATCH_E_INFERENCE;
    }
    std::copy(outData_[at], outData_[at] + F, dst);
    return FACEMATCH_OK;
}

void VarnoqRecog_Impl::TakeAttributes(std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes) const {
    // A record is made only with exactly six names and indices. Any output that is missing or
    // shorter than its vOutLen_ entry adds nothing, so attributes can end up with fewer records
    // than images.
    if (!attributes || vOutName_.size() != 6 || vOutIndex_.size() != 6) return;
    // value0, then four (index, max) pairs of outputs 3 to 6.
    const float* data[6];
    int lengths[6];
    // The loop starts at 1 because output 0 is the feature.
    for (size_t i = 1; i < 6; ++i) {
        const size_t at = static_cast<size_t>(vOutIndex_[i]);
        if (at >= outData_.size() || at >= vOutLen_.size()) return;
        lengths[i] = vOutLen_[at];
        if (lengths[i] < 1 || valueCount(outShapes_[at]) < lengths[i]) return;
        data[i] = outData_[at];
    }
    ST_FACE_ATTRIBUTE_FEA r{};
    r.value0 = data[1][0];
    argMax(data[2], lengths[2], r.index1, r.max1);
    argMax(data[3], lengths[3], r.index2, r.max2);
    argMax(data[4], lengths[4], r.index3, r.max3);
    argMax(data[5], lengths[5], r.index4, r.max4);
    attributes->push_back(r);
}

FaceMatchError VarnoqRecog_Impl::RawFeatures(const std::vector<cv::Mat>& images,
                                             std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes) {
    const int n = static_cast<int>(images.size());
    const int F = NetFeatureLength();
    // rawFea_ is reused across calls and reallocated only when its row count, width or type
    // changes.
    if (rawFea_.rows != n || rawFea_.cols != F || rawFea_.type() != CV_32FC1) rawFea_.create(n, F, CV_32FC1);
    std::vector<float> a(static_cast<size_t>(F)), b(static_cast<size_t>(F));
    // Each network writes all n rows, so after the loop rawFea_ holds the rows of the last network
    // in vNets_.
    for (size_t k = 0; k < vNets_.size(); ++k) {
        if (vFlipFlag_[k]) {
            // The feature of a face and of its mirror image, averaged.
            for (int i = 0; i < n; ++i) {
                cv::Mat pair[2] = {images[static_cast<size_t>(i)], cv::Mat()};
                // Flip code 1 mirrors left to right.
                cv::flip(pair[0], pair[1], 1);
                if (vEncodeFlag_[k]) {
                    pair[0] = jpegRoundTrip(pair[0]);
                    pair[1] = jpegRoundTrip(pair[1]);
                }
                FaceMatchError r = RunNet(k, pair[0], true);
                if (r == FACEMATCH_OK) r = TakeFeature(a.data());
                if (r != FACEMATCH_OK) return r;
                // Attributes are taken after the original image's run only, not the mirror's,
                // giving one record per image for each network.
                TakeAttributes(attributes);
                r = RunNet(k, pair[1], true);
                if (r == FACEMATCH_OK) r = TakeFeature(b.data());
                if (r != FACEMATCH_OK) return r;
                float* row = rawFea_.ptr<float>(i);
                // This is the element-wise mean: a[j] = 0.4 and b[j] = 0.2 give 0.3.
                for (int j = 0; j < F; ++j) row[j] = (a[static_cast<size_t>(j)] + b[static_cast<size_t>(j)]) * 0.5f;
            }
        } else {
            // The vector copies only the Mat headers. jpegRoundTrip replaces those headers, so the
            // caller's images are left unchanged.
            std::vector<cv::Mat> working(images);
            if (vEncodeFlag_[k])
                for (cv::Mat& image : working) image = jpegRoundTrip(image);
            for (int i = 0; i < n; ++i) {
                FaceMatchError r = RunNet(k, working[static_cast<size_t>(i)], false);
                if (r == FACEMATCH_OK) r = TakeFeature(rawFea_.ptr<float>(i));
                if (r != FACEMATCH_OK) return r;
                TakeAttributes(attributes);
            }
        }
    }
    return FACEMATCH_OK;
}

namespace {

// Scales every row to unit Euclidean length; a zero row stays zero.
void unitRows(cv::Mat& m) {
    // cv::normalize defaults to the L2 norm: the row {3, 4} becomes {0.6, 0.8}.
    for (int r = 0; r < m.rows; ++r) {
        cv::Mat row = m.row(r);
        cv::normalize(row, row);
    }
}

}  // namespace

FaceMatchError VarnoqRecog_Impl::GetFiledFeature(const std::vector<cv::Mat>& images, cv::Mat& out, bool keepFloat) {
    // A model with PCA, no PLDA, and quantization gives no filed features. Its features come from
    // the symmetry path instead.
    if (pca_ && !plda_ && quantize_) {
        std::fprintf(stderr, "this API not support feature quantize,please use *symmetry*\n");
        return FACEMATCH_E_NOT_LOADED;
    }
    if (vNets_.empty() || !initialised_) return FACEMATCH_E_NOT_LOADED;
    FaceMatchError r = CheckImages(images);
    if (r == FACEMATCH_OK) r = RawFeatures(images, nullptr);
    if (r != FACEMATCH_OK) return r;
    cv::Mat result;
    if (plda_) {
        vPlda_[0]->FiledTransform(rawFea_, result);
        if (!keepFloat && quantize_) {
            // The quantized row is feaLen_ bytes plus 4 for each PLDA model. inOffset and
            // outOffset start at 0 and are handed to each model in turn.
            cv::Mat q(result.rows, feaLen_ + 4 * static_cast<int>(vPlda_.size()), CV_8SC1);
            int inOffset = 0, outOffset = 0;
            for (const auto& model : vPlda_) model->QuantFiled(result, q, inOffset, outOffset);
            result = q;
        }
    } else if (pca_) {
        vPlda_[0]->PcaTransform(rawFea_, result);
    } else {
        unitRows(rawFea_);
        // The clone keeps out from sharing rawFea_, which the next extraction overwrites.
        result = rawFea_.clone();
        if (quantize_) vPlda_[0]->quantizer->QuantSymmetryPldaFeature(result, result, true);
    }
    out = result;
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::GetProbeFeature(const std::vector<cv::Mat>& images, cv::Mat& out) {
    if (!initialised_) return FACEMATCH_E_NOT_LOADED;
    // Without PLDA, probe features are the filed features themselves.
    if (!plda_) return GetFiledFeature(images, out, false);
    cv::Mat filed;
    // keepFloat makes the conversion receive float rows even for a quantizing model.
    const FaceMatchError r = GetFiledFeature(images, filed, true);
    if (r != FACEMATCH_OK) return r;
    return ConvertFiledFeatureToProbeFeature(filed, out);
}

FaceMatchError VarnoqRecog_Impl::ConvertFiledFeatureToProbeFeature(const cv::Mat& filed, cv::Mat& probe) {
    if (!initialised_) return FACEMATCH_E_NOT_LOADED;
    if (!plda_) {
        // The copy is skipped when probe already shares filed's data, so an in-place call leaves
        // the rows as they are.
        if (filed.data != probe.data) filed.copyTo(probe);
        return FACEMATCH_OK;
    }
    // CV_Assert raises cv::Exception unless filed is single-channel float with feaLen_+2 columns.
    CV_Assert(filed.type() == CV_32FC1 && filed.cols == feaLen_ + 2);
    if (!quantize_) {
        vPlda_[0]->FiledToProbe(filed, probe);
        return FACEMATCH_OK;
    }
    cv::Mat floats;
    vPlda_[0]->FiledToProbe(filed, floats);
    // The probe rows use the same quantized width as the filed rows.
    cv::Mat q(floats.rows, feaLen_ + 4 * static_cast<int>(vPlda_.size()), CV_8SC1);
    int inOffset = 0, outOffset = 0;
    for (const auto& model : vPlda_) model->QuantProbe(floats, q, inOffset, outOffset);
    probe = q;
    return FACEMATCH_OK;
}

FaceMatchError VarnoqRecog_Impl::GetSymmetryFeature(const std::vector<cv::Mat>& images, cv::Mat& out,
                                                    std::vector<ST_FACE_ATTRIBUTE_FEA>* attributes) {
    if (!initialised_ || vNets_.empty()) return FACEMATCH_E_NOT_LOADED;
    FaceMatchError r = CheckImages(images);
    if (r == FACEMATCH_OK) r = RawFeatures(images, attributes);
    if (r != FACEMATCH_OK) return r;
    cv::Mat result;
    if (plda_) {
        vPlda_[0]->SymmetryTransform(rawFea_, result);
    } else if (pca_) {
        vPlda_[0]->PcaTransform(rawFea_, result);
    } else {
        unitRows(rawFea_);
        result = rawFea_.clone();
    }
    // Quantization follows whichever transform ran. Its last argument is true only when there is
    // no PLDA model.
    if (quantize_) vPlda_[0]->quantizer->QuantSymmetryPldaFeature(result, result, !plda_);
    out = result;
    return FACEMATCH_OK;
}
