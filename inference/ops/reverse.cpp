// "Reverse": the batch entries of a tensor in reverse order.
#include <cstdio>
#include <cstring>

#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

// Copies whole batch entries in reverse order and refuses any other axis.
class CPUReverse : public SynapseLayer {
public:
    explicit CPUReverse(const cv::dnn::LayerParams& params)
        : SynapseLayer(params), axis_(params.get<int>("axis", 0)) {
        if (axis_ != 0) {
            std::fprintf(stderr, "Don't support axis = %d Reverse\n", axis_);
            opRefuse(name, "only axis 0 is reversed");
        }
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(inputs.size() == 1);
        SYN_OP_CHECK(requiredOutputs <= 1);
        // The output shape is the input shape unchanged; an absent or empty input is refused here,
        // before run() indexes it.
        if (inputs.empty() || inputs[0].empty()) opRefuse(name, "needs an input computed by the network");
        outputs.assign(1, inputs[0]);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) { return cv::makePtr<CPUReverse>(params); }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat& in = inputs.at(0);
        cv::Mat& out = outputs.at(0);
        if (in.depth() != CV_32F) {
            std::fprintf(stderr, "Don't support %d bit's Reverse\n", static_cast<int>(in.elemSize1() * 8));
            opRefuse(name, "only 32-bit elements are reversed");
        }
        CV_Assert(out.type() == in.type() && out.total() == in.total() && in.isContinuous() && out.isContinuous());
        const size_t batch = in.dims > 0 ? static_cast<size_t>(in.size[0]) : 0;
        // An empty batch leaves nothing to copy and would make the division below divide by zero.
        if (batch < 1) return;
        // Entry size is total / batch; for [3, 2, 4] each entry is 8 floats.
        runReverse(in.ptr<float>(), out.ptr<float>(), batch, in.total() / batch);
    }

private:
    int axis_;
};

const LayerRegistrar registerReverse(opName(OP_REVERSE), CPUReverse::create);

}  // namespace

// With batch 3, entry 0 goes to slot 2, entry 1 to slot 1, and entry 2 to slot 0. memcpy requires
// in and out to be separate buffers.
void runReverse(const float* in, float* out, size_t batch, size_t entry) {
    for (size_t i = 0; i < batch; ++i) std::memcpy(out + (batch - 1 - i) * entry, in + i * entry, entry * sizeof(float));
}

}  // namespace synapse
