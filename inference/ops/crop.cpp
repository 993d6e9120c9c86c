// "Crop_CAFFE_MN": windows of one 4-dimensional tensor, each written to an
// output of its own. Output k takes crop entry k, or all outputs share the
// only entry.
#include <cstring>

#include "crop_param.h"
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

// The op's layer: entries and output count are fixed when it is built, getMemoryShapes derives and
// bounds-checks each window, and run copies each one out.
class CPUCrop_CAFFE_MN : public SynapseLayer {
public:
    explicit CPUCrop_CAFFE_MN(const cv::dnn::LayerParams& params)
        : SynapseLayer(params), entries_(readCropParams(params, name)) {
        // The engine does not tell a layer how many outputs its node has: the
        // loader does. An outputCount the model gives must agree with it.
        // Made outside the loader, the layer takes outputCount, else one
        // output per entry.
        const int count = params.get<int>("outputCount", static_cast<int>(entries_.size()));
        // A positive node output count from nodeOutputs wins over the attribute. The attribute, or
        // else the entry count, is used only when that count is 0 or less.
        outputs_ = nodeOutputs() > 0 ? nodeOutputs() : count;
        if (params.has("outputCount") && count != outputs_)
            opRefuse(name, "outputCount " + std::to_string(count) + " differs from the node's " +
                               std::to_string(outputs_) + " outputs");
        if (outputs_ < 1) opRefuse(name, "has no outputs");
        if (!blobs.empty()) opRefuse(name, "takes its input from the network, not from constants");
        for (const CropParam& e : entries_) {
            SYN_OP_CHECK(e.axis >= 2);
            if (e.axis < 2)
                opRefuse(name, "axis " + std::to_string(e.axis) + " would crop items or channels");
        }
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(inputs.size() == 1);
        if (inputs.empty()) opRefuse(name, "needs an input computed by the network");
        // The network may read fewer outputs than the layer has, but not more.
        if (requiredOutputs > outputs_)
            opRefuse(name, "the network reads " + std::to_string(requiredOutputs) + " outputs of " +
                               std::to_string(outputs_));
        const cv::dnn::MatShape& x = inputs[0];
        SYN_OP_CHECK(x.size() == 4);
        if (x.size() != 4) opRefuse(name, "input " + shapeText(x) + " is not N x C x H x W");
        // entry() falls back to entry 0 whenever the counts differ, so a mismatched list would
        // silently reuse entry 0.
        SYN_OP_CHECK(entries_.size() == 1 || entries_.size() == static_cast<size_t>(outputs_));
        outputs.clear();
        for (int k = 0; k < outputs_; ++k) {
            const CropParam& e = entry(k);
            SYN_OP_CHECK(e.sizes.size() == e.offsets.size());
            if (e.sizes.size() < e.offsets.size())
                opRefuse(name, "crop entry has fewer sizes than offsets");
            // Dimensions below the axis keep the input's extents. From the axis on, each takes the
            // next size: x {1, 3, 10, 12}, axis 2, sizes {4, 5} gives {1, 3, 4, 5}.
            cv::dnn::MatShape out = x;
            for (size_t i = static_cast<size_t>(e.axis); i < x.size(); ++i) {
                const size_t s = i - static_cast<size_t>(e.axis);
                if (s >= e.sizes.size())
                    opRefuse(name, "crop entry has fewer sizes than cropped dimensions");
                out[i] = e.sizes[s];
            }
            const std::vector<int> o = cropOffsets(e, x.size(), name);
            // With offsets {2} the offsets are {0, 0, 2, 2}. The window fits, since 2 <= 10 - 4
            // and 2 <= 12 - 5. Every extent must be at least 1 and no window may reach past the
            // input.
            for (size_t i = 0; i < x.size(); ++i)
                if (out[i] < 1 || o[i] < 0 || o[i] > x[i] - out[i])
                    opRefuse(name, "window " + shapeText(out) + " at offsets " + shapeText(o) +
                                       " leaves input " + shapeText(x));
            outputs.push_back(out);
        }
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUCrop_CAFFE_MN>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat& x = inputs.at(0);
        CV_Assert(x.type() == CV_32F && x.isContinuous() && x.dims == 4);
        const Extents4 in{x.size[0], x.size[1], x.size[2], x.size[3]};
        // Only the outputs the engine allocated are filled. Offsets are recomputed from the entry,
        // and the bounds are asserted again, because run does not see the planning results.
        for (size_t k = 0; k < outputs.size(); ++k) {
            cv::Mat& out = outputs[k];
            CV_Assert(out.type() == CV_32F && out.isContinuous() && out.dims == 4);
            const Extents4 os{out.size[0], out.size[1], out.size[2], out.size[3]};
            const std::vector<int> o = cropOffsets(entry(static_cast<int>(k)), 4, name);
            for (size_t i = 0; i < 4; ++i) CV_Assert(o[i] >= 0 && o[i] <= in[i] - os[i]);
            cropWindow(x.ptr<float>(), in, out.ptr<float>(), os, Extents4{o[0], o[1], o[2], o[3]});
        }
    }

private:
    // One entry per output, else the first for all of them.
    const CropParam& entry(int output) const {
        // Matches entries to outputs by index only when there is exactly one entry per output.
        return entries_.size() == static_cast<size_t>(outputs_)
                   ? entries_[static_cast<size_t>(output)]
                   : entries_[0];
    }

    std::vector<CropParam> entries_;
    int outputs_ = 1;
};

const LayerRegistrar registerCrop(opName(OP_CROP_CAFFE_MN), CPUCrop_CAFFE_MN::create);

}  // namespace

void cropWindow(const float* in, const Extents4& inShape, float* out, const Extents4& outShape,
                const Extents4& offsets) {
    // A window row spans the whole last window extent and is contiguous in both tensors, starting
    // at offsets[3] in the input row. This lets one memcpy move the whole row.
    const size_t bytes = static_cast<size_t>(outShape[3]) * sizeof(float);
    forEachWindowRow(outShape, inShape, offsets, [&](size_t window, size_t big) {
        std::memcpy(out + window, in + big, bytes);
    });
}

}  // namespace synapse
