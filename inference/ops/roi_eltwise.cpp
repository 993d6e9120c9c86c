// "ROIEltwise": the output starts as input 0, and every further input is
// added into a window of it placed by a crop entry. Added input j takes
// entry j - 1 when there is one entry per added input, else the only entry.
#include <cstring>

#include "crop_param.h"
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

// Sums further inputs into windows of a copy of input 0, each window placed by a crop entry.
class CPUROIEltwise : public SynapseLayer {
public:
    explicit CPUROIEltwise(const cv::dnn::LayerParams& params)
        : SynapseLayer(params), entries_(readCropParams(params, name)) {
        if (!blobs.empty()) opRefuse(name, "takes its inputs from the network, not from constants");
        for (const CropParam& e : entries_) {
            SYN_OP_CHECK(e.sizes.size() == e.offsets.size());
            // A mismatch in counts is only reported, but fewer sizes than offsets is refused.
            if (e.sizes.size() < e.offsets.size())
                opRefuse(name, "crop entry has fewer sizes than offsets");
            SYN_OP_CHECK(!e.axisGiven || e.axis >= 1);
            SYN_OP_CHECK(e.axis >= 2);
            // An entry whose axis is below 2 is refused when the layer is built.
            if (e.axis < 2)
                opRefuse(name, "axis " + std::to_string(e.axis) +
                                   " would place inputs along items or channels");
        }
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (inputs.empty()) opRefuse(name, "needs an input computed by the network");
        const cv::dnn::MatShape& base = inputs[0];
        SYN_OP_CHECK(base.size() == 4);
        if (base.size() != 4) opRefuse(name, "input " + shapeText(base) + " is not N x C x H x W");
        // With 3 inputs there are 2 added inputs, so either 1 shared entry or 2 entries are
        // accepted; with only input 0, a single entry or no entries pass.
        const size_t added = inputs.size() - 1;
        if (entries_.size() != 1 && entries_.size() != added)
            opRefuse(name, std::to_string(entries_.size()) + " crop entries for " +
                               std::to_string(added) +
                               " added inputs: give one, or one per added input");
        for (size_t j = 1; j < inputs.size(); ++j) {
            const cv::dnn::MatShape& a = inputs[j];
            if (a.size() != 4)
                opRefuse(name, "added input " + shapeText(a) + " is not N x C x H x W");
            const std::vector<int> o = cropOffsets(entry(j), 4, name);
            for (size_t i = 0; i < 4; ++i)
                if (o[i] < 0 || a[i] > base[i] - o[i])
                    opRefuse(name, "added input " + shapeText(a) + " at offsets " + shapeText(o) +
                                       " leaves output " + shapeText(base));
        }
        outputs.assign(1, base);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUROIEltwise>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat& base = inputs.at(0);
        cv::Mat& out = outputs.at(0);
        CV_Assert(base.type() == CV_32F && out.type() == CV_32F && base.isContinuous() &&
                  out.isContinuous());
        CV_Assert(base.dims == 4 && out.total() == base.total());
        // The output starts as an exact copy of input 0, and the added inputs are summed on top of
        // it.
        std::memcpy(out.ptr<float>(), base.ptr<float>(), base.total() * sizeof(float));
        const Extents4 os{base.size[0], base.size[1], base.size[2], base.size[3]};
        // In input order, so overlapping windows always sum the same way.
        for (size_t j = 1; j < inputs.size(); ++j) {
            const cv::Mat& a = inputs[j];
            CV_Assert(a.type() == CV_32F && a.isContinuous() && a.dims == 4);
            const Extents4 as{a.size[0], a.size[1], a.size[2], a.size[3]};
            const std::vector<int> o = cropOffsets(entry(j), 4, name);
            // Re-checks the actual Mats, so a window that does not fit stops here instead of being
            // written out of bounds.
            for (size_t i = 0; i < 4; ++i) CV_Assert(o[i] >= 0 && as[i] <= os[i] - o[i]);
            addWindow(a.ptr<float>(), as, out.ptr<float>(), os, Extents4{o[0], o[1], o[2], o[3]});
        }
    }

private:
    // Uses the single shared entry, or entry j - 1 for added input j; j must be at least 1.
    const CropParam& entry(size_t input) const {
        return entries_.size() == 1 ? entries_[0] : entries_[input - 1];
    }

    std::vector<CropParam> entries_;
};

const LayerRegistrar registerROIEltwise(opName(OP_ROI_ELTWISE), CPUROIEltwise::create);

}  // namespace

void addWindow(const float* in, const Extents4& inShape, float* out, const Extents4& outShape,
               const Extents4& offsets) {
    const size_t length = static_cast<size_t>(inShape[3]);
    // For each window row, the callback gets the row's start in in (window) and in out (big), then
    // adds its W elements into out.
    forEachWindowRow(inShape, outShape, offsets, [&](size_t window, size_t big) {
        for (size_t x = 0; x < length; ++x) out[big + x] += in[window + x];
    });
}

}  // namespace synapse
