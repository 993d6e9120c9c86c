// "Axpy": out = a * x + y with one factor of a per channel of each batch
// entry, as in the Axpy layer of Caffe models.
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

// The op's layer: getMemoryShapes checks the three operands and their shapes, then run does one
// multiply-add pass over dense float buffers.
class CPUAxpyCustom : public SynapseLayer {
public:
    explicit CPUAxpyCustom(const cv::dnn::LayerParams& params) : SynapseLayer(params) {}

    // Operands a, x, y in node order; any of them may be a constant as long
    // as one is computed.
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(requiredOutputs <= 1);
        const std::vector<Operand> op = operands(inputs.size());
        if (op.size() != 3) opRefuse(name, "takes three operands: a, x, y");
        if (inputs.empty()) opRefuse(name, "needs an operand computed by the network");
        // Without known positions, constants held in blobs could not be matched to a, x or y.
        if (!operandsKnown() && !blobs.empty())
            opRefuse(name, "where its constant operands sit in the node is unknown");
        const cv::dnn::MatShape a = operandShape(op[0], inputs), x = operandShape(op[1], inputs),
                                y = operandShape(op[2], inputs);
        if (x.size() < 2) opRefuse(name, "x " + shapeText(x) + " has no channels");
        // a must share x's first two extents and hold exactly their product of values, so x {2, 3,
        // 4, 5} accepts a {2, 3} or {2, 3, 1, 1} but not {2, 3, 4} (24 values, not 6).
        if (a.size() < 2 || a[0] != x[0] || a[1] != x[1] || shapeTotal(a) != shapeTotal({x[0], x[1]}))
            opRefuse(name, "factors " + shapeText(a) + " are not one per channel of " + shapeText(x));
        // y is added element by element, so its shape must equal x's exactly, with no
        // broadcasting.
        if (y != x) opRefuse(name, "y " + shapeText(y) + " differs from x " + shapeText(x));
        outputs.assign(1, x);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUAxpyCustom>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const std::vector<Operand> op = operands(inputs.size());
        CV_Assert(op.size() == 3);
        const cv::Mat &a = operandMat(op[0], inputs), &x = operandMat(op[1], inputs), &y = operandMat(op[2], inputs);
        cv::Mat& out = outputs.at(0);
        for (const cv::Mat* m : {&a, &x, &y}) CV_Assert(m->type() == CV_32F && m->isContinuous());
        CV_Assert(out.type() == CV_32F && out.isContinuous());
        const size_t factors = a.total();
        const size_t plane = shapeTail(cv::dnn::shape(x), 2);
        // For x {2, 3, 4, 5} this needs 6 factors times plane 20, which is 120 values, matching x,
        // y and out.
        CV_Assert(factors * plane == x.total() && y.total() == x.total() && out.total() == x.total());
        runAxpy(a.ptr<float>(), x.ptr<float>(), y.ptr<float>(), out.ptr<float>(), factors, plane);
    }
};

// A namespace-scope object, built during static initialisation, that passes create to
// LayerRegistrar under the op's name.
const LayerRegistrar registerAxpy(opName(OP_AXPY), CPUAxpyCustom::create);

}  // namespace

// Factor k scales the contiguous values k*plane up to k*plane+plane-1 of x. Each product is stored
// as a float before y's value is added.
void runAxpy(const float* a, const float* x, const float* y, float* out, size_t factors, size_t plane) {
    for (size_t k = 0; k < factors; ++k) {
        const size_t base = k * plane;
        for (size_t p = 0; p < plane; ++p) {
            const float product = x[base + p] * a[k];
            out[base + p] = product + y[base + p];
        }
    }
}

}  // namespace synapse
