// "Axpy": out = a * x + y with one factor of a per channel of each batch
// entry, as in the Axpy layer of Caffe models.
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

class CPUAxpyCustom : public SynapseLayer {
public:
    explicit CPUAxpyCustom(const cv::dnn::LayerParams& params) : SynapseLayer(params) {
        if (blobs.size() > 2) opRefuse(name, "takes three operands");
    }

    // Operands in the order a, x, y. Constants come as blobs: a constant a
    // (the usual case) and, with one computed input only, a constant y too.
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (inputs.empty() || inputs.size() + blobs.size() != 3) opRefuse(name, "takes three operands: a, x, y");
        std::vector<cv::dnn::MatShape> op(3);
        switch (inputs.size()) {
            case 3: op = inputs; break;
            case 2: op = {cv::dnn::shape(blobs[0]), inputs[0], inputs[1]}; break;
            default: op = {cv::dnn::shape(blobs[0]), inputs[0], cv::dnn::shape(blobs[1])}; break;
        }
        const cv::dnn::MatShape &a = op[0], &x = op[1], &y = op[2];
        if (x.size() < 2) opRefuse(name, "x " + shapeText(x) + " has no channels");
        if (a.size() < 2 || a[0] != x[0] || a[1] != x[1] || shapeTotal(a) != shapeTotal({x[0], x[1]}))
            opRefuse(name, "factors " + shapeText(a) + " are not one per channel of " + shapeText(x));
        if (y != x) opRefuse(name, "y " + shapeText(y) + " differs from x " + shapeText(x));
        outputs.assign(1, x);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUAxpyCustom>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat* op[3];
        switch (inputs.size()) {
            case 3: op[0] = &inputs[0], op[1] = &inputs[1], op[2] = &inputs[2]; break;
            case 2: op[0] = &blobs.at(0), op[1] = &inputs[0], op[2] = &inputs[1]; break;
            default: op[0] = &blobs.at(0), op[1] = &inputs.at(0), op[2] = &blobs.at(1); break;
        }
        cv::Mat& out = outputs.at(0);
        for (const cv::Mat* m : op) CV_Assert(m->type() == CV_32F && m->isContinuous());
        CV_Assert(out.type() == CV_32F && out.isContinuous());
        const cv::dnn::MatShape xs = cv::dnn::shape(*op[1]);
        const size_t factors = op[0]->total();
        const size_t plane = shapeTail(xs, 2);
        CV_Assert(factors * plane == op[1]->total() && op[2]->total() == op[1]->total() &&
                  out.total() == op[1]->total());
        runAxpy(op[0]->ptr<float>(), op[1]->ptr<float>(), op[2]->ptr<float>(), out.ptr<float>(), factors, plane);
    }
};

const LayerRegistrar registerAxpy(opName(OP_AXPY), CPUAxpyCustom::create);

}  // namespace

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
