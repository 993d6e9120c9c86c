// The Scale op of the models: with inputScale set, every channel is multiplied
// by a spatial map that comes as a second operand (ScaleEx); without it the
// op is the engine's own per-channel scale.
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

class CPUScaleEx : public SynapseLayer {
public:
    explicit CPUScaleEx(const cv::dnn::LayerParams& params) : SynapseLayer(params) {}

    // Operands x and the scale map in node order; either may be a constant
    // as long as one is computed.
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        const std::vector<Operand> op = operands(inputs.size());
        SYN_OP_CHECK(op.size() == 2);
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (inputs.empty() || op.size() < 2) opRefuse(name, "needs a tensor and a scale map");
        if (!operandsKnown() && !blobs.empty())
            opRefuse(name, "where its constant operands sit in the node is unknown");
        const cv::dnn::MatShape x = operandShape(op[0], inputs), s = operandShape(op[1], inputs);
        if (x.size() < 2 || s.size() != x.size())
            opRefuse(name, "scale map " + shapeText(s) + " does not fit " + shapeText(x));
        for (size_t d = 2; d < x.size(); ++d)
            if (s[d] != x[d]) opRefuse(name, "scale map " + shapeText(s) + " differs in extent from " + shapeText(x));
        if (s[0] != x[0] && s[0] != 1)
            opRefuse(name, "scale map batch " + std::to_string(s[0]) + " fits neither 1 nor " + std::to_string(x[0]));
        // A map of several channels still has a first channel to use.
        SYN_OP_CHECK(s[1] == 1);
        if (s[1] < 1) opRefuse(name, "scale map has no channel");
        outputs.assign(1, x);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<CPUScaleEx>(params); }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const std::vector<Operand> op = operands(inputs.size());
        CV_Assert(op.size() >= 2);
        const cv::Mat &x = operandMat(op[0], inputs), &s = operandMat(op[1], inputs);
        cv::Mat& out = outputs.at(0);
        CV_Assert(x.type() == CV_32F && s.type() == CV_32F && out.type() == CV_32F);
        CV_Assert(x.isContinuous() && s.isContinuous() && out.isContinuous() && out.total() == x.total());
        const cv::dnn::MatShape xs = cv::dnn::shape(x), ss = cv::dnn::shape(s);
        const size_t plane = shapeTail(xs, 2);
        runScaleEx(x.ptr<float>(), s.ptr<float>(), static_cast<size_t>(ss[1]) * plane, ss[0] == xs[0],
                   out.ptr<float>(), static_cast<size_t>(xs[0]), static_cast<size_t>(xs[1]), plane,
                   workerThreads());
    }
};

cv::Ptr<cv::dnn::Layer> createScale(cv::dnn::LayerParams& params) {
    if (params.get<bool>("inputScale", false)) return CPUScaleEx::create(params);
    // Per-channel constants (and an optional bias) from the model: the
    // engine's own Scale layer does that.
    params.set("bias_term", params.blobs.size() > 1);
    params.set("axis", params.get<int>("axis", 1));
    return cv::dnn::ScaleLayer::create(params);
}

const LayerRegistrar registerScale("Scale", createScale);

}  // namespace

void runScaleEx(const float* x, const float* map, size_t mapBatchStride, bool mapPerItem, float* out, size_t batch,
                size_t channels, size_t plane, int threads) {
    strideSplit(batch * channels, threads, [&](int, size_t item) {
        const size_t b = item / channels;
        const float* s = map + (mapPerItem ? b * mapBatchStride : 0);
        const float* src = x + item * plane;
        float* dst = out + item * plane;
        for (size_t p = 0; p < plane; ++p) dst[p] = src[p] * s[p];
    });
}

}  // namespace synapse
