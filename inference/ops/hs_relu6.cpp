// The two element-wise activations: "HS" (hard swish) and "ReLU6_CAFFE_MN"
// (a hard sigmoid made of a shifted ReLU6).
#include <cstring>

#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

template <float (*F)(float)>
void addBiasActivate(float* dst, const float* bias, size_t planeNumber, size_t biasNumber) {
    for (size_t z = 0; z < biasNumber; ++z) {
        float* quad = dst + z * planeNumber * 4;
        const float* b = bias + 4 * z;
        for (size_t p = 0; p < planeNumber; ++p)
            for (size_t k = 0; k < 4; ++k) quad[4 * p + k] = F(quad[4 * p + k] + b[k]);
    }
}

template <float (*F)(float)>
void plain(float* dst, const float* src, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = F(src[i]);
}

using AddBiasKernel = void (*)(float*, const float*, size_t, size_t);
using PlainKernel = void (*)(float*, const float*, size_t);

void runActivation(const float* src, float* dst, size_t elements, int threads, AddBiasKernel quads,
                   PlainKernel tail) {
    static const float zeroBias[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    quadSplit(elements, threads, [&](int, size_t first, size_t count) {
        std::memcpy(dst + 4 * first, src + 4 * first, count * 4 * sizeof(float));
        quads(dst + 4 * first, zeroBias, count, 1);
    });
    const size_t done = elements / 4 * 4;
    tail(dst + done, src + done, elements - done);
}

// Shared by both activations: output takes input 0's shape.
class ActivationLayer : public SynapseLayer {
public:
    ActivationLayer(const cv::dnn::LayerParams& params, AddBiasKernel quads, PlainKernel tail)
        : SynapseLayer(params), quads_(quads), tail_(tail) {}

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(inputs.size() == 1);
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (inputs.empty()) opRefuse(name, "needs an input computed by the network");
        outputs.assign(1, inputs[0]);
        return false;
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat& src = inputs.at(0);
        cv::Mat& dst = outputs.at(0);
        CV_Assert(src.type() == CV_32F && dst.type() == CV_32F && src.isContinuous() && dst.isContinuous());
        CV_Assert(dst.total() >= src.total());
        runActivation(src.ptr<float>(), dst.ptr<float>(), src.total(), workerThreads(), quads_, tail_);
    }

private:
    AddBiasKernel quads_;
    PlainKernel tail_;
};

class CPUHS : public ActivationLayer {
public:
    explicit CPUHS(const cv::dnn::LayerParams& params) : ActivationLayer(params, MNNAddBiasHS, MNNHS) {}
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<CPUHS>(params); }
};

class CPURelu6CAFFEMN : public ActivationLayer {
public:
    explicit CPURelu6CAFFEMN(const cv::dnn::LayerParams& params)
        : ActivationLayer(params, MNNAddBiasRelu6CAFFEMN, MNNRelu6CAFFEMN) {}
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPURelu6CAFFEMN>(params);
    }
};

const LayerRegistrar registerHS(opName(OP_HS), CPUHS::create);
const LayerRegistrar registerRelu6(opName(OP_RELU6_CAFFE_MN), CPURelu6CAFFEMN::create);

}  // namespace

void MNNHS(float* dst, const float* src, size_t count) { plain<hardSwish>(dst, src, count); }
void MNNRelu6CAFFEMN(float* dst, const float* src, size_t count) { plain<relu6CaffeMN>(dst, src, count); }

void MNNAddBiasHS(float* dst, const float* bias, size_t planeNumber, size_t biasNumber) {
    addBiasActivate<hardSwish>(dst, bias, planeNumber, biasNumber);
}

void MNNAddBiasRelu6CAFFEMN(float* dst, const float* bias, size_t planeNumber, size_t biasNumber) {
    addBiasActivate<relu6CaffeMN>(dst, bias, planeNumber, biasNumber);
}

void runHS(const float* src, float* dst, size_t elements, int threads) {
    runActivation(src, dst, elements, threads, MNNAddBiasHS, MNNHS);
}

void runRelu6CaffeMN(const float* src, float* dst, size_t elements, int threads) {
    runActivation(src, dst, elements, threads, MNNAddBiasRelu6CAFFEMN, MNNRelu6CAFFEMN);
}

}  // namespace synapse
