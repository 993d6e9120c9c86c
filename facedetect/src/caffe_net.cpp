/*
 * Wraps one Synapse network per stage. A CaffeNet loads a package from a path or from memory and
 * records the input shape. On Forward it resizes, colour-converts and normalises each patch of a
 * BatchCursor range into one contiguous float buffer and runs the network. GetOutputs then hands
 * out the network's own output pointers as NetBlobs without copying, so they stay valid only until
 * that network runs again. Value, Dim and PerPatch read those blobs, and MakeNets builds one
 * separate network per entry.
 */
#include "caffe_net.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "synapsev2/Synapse.h"

namespace SPOTTER_NAMESPACE {

BatchCursor::BatchCursor(const std::vector<cv::Mat>& patches, int batch) : patches_(patches), batch_(batch) {}

bool BatchCursor::Next() {
    const int total = static_cast<int>(patches_.size());
    // index_ starts at -1, so the first call gives [0, batch); 5 patches with batch 2 give [0,2),
    // [2,4), [4,5), then false once end_ is 5; an empty vector is refused on the first call, and a
    // batch below 1 never yields a range.
    if (end_ == total || batch_ < 1) return false;
    ++index_;
    start_ = index_ * batch_;
    end_ = std::min(start_ + batch_, total);
    return true;
}

CaffeNet::CaffeNet(const std::string& model_path, int batch, int device)
    : CaffeNet(NetSource{model_path, {}}, batch, device) {}

CaffeNet::CaffeNet(const NetSource& source, int batch, int device)
    : net_(std::make_shared<Synapse>(device >= 0 ? DEVICE_GPU : DEVICE_CPU, 1, std::vector<int>{})) {
    if (source.package.empty()) {
        if (net_->InitModelFile(source.path.c_str()) < 0) throw std::runtime_error("err loadmodel");
    } else {
        // A package in a record must fill exactly the room the record gives it.
        const int used = net_->InitModelMem(source.package.data(), source.package.size());
        if (used < 0 || static_cast<size_t>(used) != source.package.size()) throw std::runtime_error("err loadmodel");
    }
    std::vector<int> shape;
    // The input shape is read as n, c, h, w, so a model reporting fewer than four extents is
    // refused as a load error.
    if (net_->GetInputShape(shape) != 0 || shape.size() < 4) throw std::runtime_error("err loadmodel");
    if (net_->BatchSet(batch) < 0) throw std::runtime_error("err BatchSet");
    batch_ = batch;
    // These are the model's native input extents; cur_width_ and cur_height_ start at 0, so the
    // first variable-size Forward always reshapes.
    channels_ = shape[1];
    height_ = shape[2];
    width_ = shape[3];
}

CaffeNet::~CaffeNet() = default;

namespace {

// The colour conversion from a patch's channels to the network's: -1 when
// they are equal, -2 when there is none.
int ConversionCode(int from, int to) {
    if (from == to) return -1;
    if (from == 3 && to == 1) return cv::COLOR_BGR2GRAY;
    if (from == 1 && to == 3) return cv::COLOR_GRAY2BGR;
    if (from == 4 && to == 1) return cv::COLOR_BGRA2GRAY;
    if (from == 4 && to == 3) return cv::COLOR_BGRA2BGR;
    return -2;
}

}  // namespace

TYPE_RET_DET_DL CaffeNet::Forward(const BatchCursor& cursor, bool fixed_size, std::vector<NetBlob>& outputs) {
    // An empty range, such as a cursor before its first Next, gives no outputs and success.
    const int n = cursor.end() - cursor.start();
    if (n < 1) {
        outputs.clear();
        return DET_DL_OK;
    }
    const std::vector<cv::Mat>& patches = cursor.patches();
    int w = width_, h = height_;
    if (fixed_size) {
        cur_width_ = w;
        cur_height_ = h;
    } else {
        // Every patch of the range is resized to this first patch's size.
        const cv::Mat& first = patches[static_cast<size_t>(cursor.start())];
        w = first.cols;
        h = first.rows;
        if (w < 1 || h < 1) {
            outputs.clear();
            return DET_DL_ERR_BAD_INPUT;
        }
        // Reshapes only when the size changes, so consecutive batches of one size reuse the
        // network's current shape.
        if (w != cur_width_ || h != cur_height_) {
            net_->InputReshape(w, h);
            cur_width_ = w;
            cur_height_ = h;
        }
    }
    // The networks take grey or colour pixels only.
    if (channels_ != 1 && channels_ != 3) {
        outputs.clear();
        return DET_DL_ERR_CHANNELS;
    }
    // For example, 3 channels at 24x24 give 1728 floats per patch, stored patch after patch.
    const size_t perPatch = static_cast<size_t>(channels_) * static_cast<size_t>(h) * static_cast<size_t>(w);
    std::vector<float> buffer(perPatch * static_cast<size_t>(n));
    cv::Mat resized, converted;
    for (int k = 0; k < n; ++k) {
        const cv::Mat& patch = patches[static_cast<size_t>(cursor.start() + k)];
        // Only 8-bit pixels have the range the normalisation assumes.
        if (patch.depth() != CV_8U) {
            outputs.clear();
            return DET_DL_ERR_DEPTH;
        }
        const int code = ConversionCode(patch.channels(), channels_);
        if (code == -2 || patch.empty()) {
            outputs.clear();
            return code == -2 ? DET_DL_ERR_CHANNELS : DET_DL_ERR_BAD_INPUT;
        }
        // Resizing comes before the colour conversion, so any conversion works at the network's
        // size.
        cv::resize(patch, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        if (code >= 0) {
            cv::cvtColor(resized, converted, code);
        } else {
            converted = resized;
        }
        // This header wraps the patch's slot in buffer without owning it; it has the size and type
        // convertTo produces, so convertTo writes in place, channels interleaved per pixel.
        cv::Mat dst(h, w, CV_32FC(channels_), buffer.data() + perPatch * static_cast<size_t>(k));
        // Scale 1/128 with offset -127.5/128 maps 0 to about -0.996 and 255 to about 0.996.
        converted.convertTo(dst, CV_32F, 0.0078125, -127.5 * 0.0078125);
    }
    // A failed run leaves no outputs of its own: never decode an older run's.
    if (net_->Forward(buffer.data(), n, channels_, h, w) < 0) {
        outputs.clear();
        return DET_DL_ERR_OUTPUT_MISSING;
    }
    return GetOutputs(outputs);
}

TYPE_RET_DET_DL CaffeNet::GetOutputs(std::vector<NetBlob>& outputs) {
    std::vector<std::vector<int>> shapes;
    std::vector<float*> data;
    outputs.clear();
    // A mismatch between the count of shapes and of pointers is refused before any blob is filled,
    // leaving outputs empty.
    if (net_->GetOutput(shapes, data) != 0 || shapes.size() != data.size()) return DET_DL_ERR_OUTPUT_MISSING;
    outputs.resize(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        outputs[i].shape = shapes[i];
        outputs[i].data = data[i];
        // A null pointer stops the walk with outputs already sized, so the later blobs keep null
        // data.
        if (!data[i]) return DET_DL_ERR_OUTPUT_MISSING;
    }
    return DET_DL_OK;
}

float CaffeNet::Value(const NetBlob& blob, int n, int c, int h, int w) {
    if (!blob.data || blob.shape.empty()) return -1.0f;
    const auto& s = blob.shape;
    // Row-major n, c, h, w: with shape (2,3,4,5), element (1,2,3,4) sits at ((1*3+2)*4+3)*5+4 =
    // 119.
    if (s.size() == 4) {
        const size_t C = static_cast<size_t>(s[1]), H = static_cast<size_t>(s[2]), W = static_cast<size_t>(s[3]);
        return blob.data[((static_cast<size_t>(n) * C + static_cast<size_t>(c)) * H + static_cast<size_t>(h)) * W +
                         static_cast<size_t>(w)];
    }
    // For (n, c) blobs h and w are simply added to the column index, so they must be 0 to read
    // entry c of patch n.
    if (s.size() == 2)
        return blob.data[static_cast<size_t>(n) * static_cast<size_t>(s[1]) + static_cast<size_t>(c) +
                         static_cast<size_t>(h) + static_cast<size_t>(w)];
    return -1.0f;
}

int CaffeNet::Dim(const NetBlob& blob, int i) {
    // -1 for a blob without data or shape, or an index outside its extents.
    if (!blob.data || blob.shape.empty() || i < 0 || static_cast<size_t>(i) >= blob.shape.size()) return -1;
    return blob.shape[static_cast<size_t>(i)];
}

std::vector<std::unique_ptr<CaffeNet>> MakeNets(const NetSource& source, int count, int device) {
    std::vector<std::unique_ptr<CaffeNet>> nets;
    // Batch 0 keeps each model's own batch; if one construction throws, the networks already built
    // are destroyed with the vector.
    for (int i = 0; i < count; ++i) nets.push_back(std::make_unique<CaffeNet>(source, 0, device));
    return nets;
}

int PerPatch(const NetBlob& blob, int patches) {
    // Every extent must be positive and the first must cover the patches asked for: shape (10,2)
    // gives 2 for 8 patches and -1 for 12.
    if (!blob.data || (blob.shape.size() != 2 && blob.shape.size() != 4)) return -1;
    for (int d : blob.shape)
        if (d < 1) return -1;
    if (blob.shape[0] < patches) return -1;
    return blob.shape[1];
}

}  // namespace SPOTTER_NAMESPACE
