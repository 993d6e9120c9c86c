// "MergedCrps": two feature maps of the same size regrouped by channel
// parity. Output 0 holds the even channels of input 0, then those of input
// 1; output 1 the odd ones in the same order.
#include <cstring>

#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

class CPUMergedCrps : public SynapseLayer {
public:
    // The op's parameter table carries nothing the regrouping needs.
    explicit CPUMergedCrps(const cv::dnn::LayerParams& params) : SynapseLayer(params) {
        if (!blobs.empty())
            opRefuse(name, "takes both inputs from the network, not from constants");
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(inputs.size() == 2);
        SYN_OP_CHECK(requiredOutputs <= 2);
        if (inputs.size() != 2) opRefuse(name, "regroups two inputs");
        const cv::dnn::MatShape &x = inputs[0], &y = inputs[1];
        SYN_OP_CHECK(x.size() == y.size());
        if (x.size() != 4 || y.size() != 4)
            opRefuse(name, "inputs " + shapeText(x) + " and " + shapeText(y) +
                               " are not both N x C x H x W");
        if (x[0] != y[0] || x[2] != y[2] || x[3] != y[3])
            opRefuse(name, "inputs " + shapeText(x) + " and " + shapeText(y) +
                               " differ in batch, height or width");
        // Each input must split into whole pairs: with an odd sum one channel
        // would land a plane past the outputs, and with two odd counts the
        // first channel of input 1 would overwrite the last even one of
        // input 0 while a plane of output 1 stayed unwritten.
        const int sum = x[1] + y[1];
        SYN_OP_CHECK(sum % 2 == 0);
        if (x[1] % 2 != 0 || y[1] % 2 != 0)
            opRefuse(name, "channel counts " + std::to_string(x[1]) + " + " + std::to_string(y[1]) +
                               " are not both even");
        cv::dnn::MatShape out = x;
        out[1] = sum / 2;
        outputs.assign(2, out);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUMergedCrps>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat &x = inputs.at(0), &y = inputs.at(1);
        cv::Mat &even = outputs.at(0), &odd = outputs.at(1);
        const cv::Mat* all[] = {&x, &y, &even, &odd};
        for (const cv::Mat* m : all)
            CV_Assert(m->type() == CV_32F && m->isContinuous() && m->dims == 4);
        const size_t batch = static_cast<size_t>(x.size[0]),
                     plane = static_cast<size_t>(x.size[2]) * x.size[3];
        const size_t c0 = static_cast<size_t>(x.size[1]), c1 = static_cast<size_t>(y.size[1]);
        const size_t co = (c0 + c1) / 2;
        CV_Assert(y.total() == batch * c1 * plane && even.total() == batch * co * plane &&
                  odd.total() == even.total());
        mergeByParity(x.ptr<float>(), c0, y.ptr<float>(), c1, batch, plane, even.ptr<float>(),
                      odd.ptr<float>());
    }
};

const LayerRegistrar registerMergedCrps(opName(OP_MERGED_CRPS), CPUMergedCrps::create);

}  // namespace

void mergeByParity(const float* x, size_t c0, const float* y, size_t c1, size_t batch, size_t plane,
                   float* even, float* odd) {
    const size_t co = (c0 + c1) / 2, bytes = plane * sizeof(float);
    std::memset(even, 0, batch * co * bytes);
    std::memset(odd, 0, batch * co * bytes);
    for (size_t b = 0; b < batch; ++b) {
        float* outs[2] = {even + b * co * plane, odd + b * co * plane};
        const auto place = [&](const float* src, size_t c, size_t first) {
            const size_t p = first + c / 2;
            if (p < co) std::memcpy(outs[c % 2] + p * plane, src + c * plane, bytes);
        };
        const float* xb = x + b * c0 * plane;
        const float* yb = y + b * c1 * plane;
        for (size_t c = 0; c < c0; ++c) place(xb, c, 0);
        for (size_t c = 0; c < c1; ++c) place(yb, c, c0 / 2);
    }
}

}  // namespace synapse
