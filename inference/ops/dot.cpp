// "Dot": batch item b of the output is the matrix product of item b of the
// two inputs. An input item is read as a row-major matrix split at an axis:
// rows are the extents before it, columns the extents from it on; either
// factor may be used transposed. Output [batch, M, N, 1].
#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

struct MatrixView {
    int rows, cols;
};

// The stored matrix of one item of a 4-dimensional tensor split at axis k.
MatrixView matrixOf(const cv::dnn::MatShape& t, int k) {
    return {static_cast<int>(shapeTotal(cv::dnn::MatShape(t.begin() + 1, t.begin() + k))),
            static_cast<int>(shapeTail(t, static_cast<size_t>(k)))};
}

class CPUDot : public SynapseLayer {
public:
    explicit CPUDot(const cv::dnn::LayerParams& params)
        : SynapseLayer(params),
          axisA_(params.get<int>("axisA", 0)),
          axisB_(params.get<int>("axisB", 0)),
          transposeA_(params.get<int>("transposeA", 0) != 0),
          transposeB_(params.get<int>("transposeB", 0) != 0) {
        for (int axis : {axisA_, axisB_})
            if (axis < 1 || axis > 4)
                opRefuse(name, "split axis " + std::to_string(axis) + " is not 1 to 4");
        if (!blobs.empty())
            opRefuse(name, "takes both factors from the network, not from constants");
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        SYN_OP_CHECK(inputs.size() == 2);
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (inputs.size() != 2) opRefuse(name, "multiplies two inputs");
        const cv::dnn::MatShape &a = inputs[0], &b = inputs[1];
        SYN_OP_CHECK(a.size() == 4);
        if (a.size() != 4 || b.size() != 4)
            opRefuse(name, "factors " + shapeText(a) + " and " + shapeText(b) +
                               " are not both 4-dimensional");
        if (a[0] != b[0])
            opRefuse(name, "factors " + shapeText(a) + " and " + shapeText(b) + " differ in batch");
        const Product p = product(a, b);
        SYN_OP_CHECK(p.k == p.kB);
        if (p.k != p.kB)
            opRefuse(name, "inner sizes differ: " + std::to_string(p.k) + " columns of " +
                               shapeText(a) + " against " + std::to_string(p.kB) + " rows of " +
                               shapeText(b));
        outputs.assign(1, cv::dnn::MatShape{a[0], p.m, p.n, 1});
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUDot>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const cv::Mat &a = inputs.at(0), &b = inputs.at(1);
        cv::Mat& c = outputs.at(0);
        const cv::Mat* all[] = {&a, &b, &c};
        for (const cv::Mat* m : all)
            CV_Assert(m->type() == CV_32F && m->isContinuous() && m->dims == 4);
        const cv::dnn::MatShape as = cv::dnn::shape(a), bs = cv::dnn::shape(b);
        const Product p = product(as, bs);
        const MatrixView va = matrixOf(as, axisA_), vb = matrixOf(bs, axisB_);
        const int batch = as[0];
        CV_Assert(p.k == p.kB && bs[0] == batch &&
                  c.total() == static_cast<size_t>(batch) * p.m * p.n);
        const int flags = (transposeA_ ? cv::GEMM_1_T : 0) | (transposeB_ ? cv::GEMM_2_T : 0);
        for (int item = 0; item < batch; ++item) {
            const cv::Mat left(va.rows, va.cols, CV_32F, const_cast<float*>(a.ptr<float>(item)));
            const cv::Mat right(vb.rows, vb.cols, CV_32F, const_cast<float*>(b.ptr<float>(item)));
            cv::Mat result(p.m, p.n, CV_32F, c.ptr<float>(item));
            cv::gemm(left, right, 1.0, cv::noArray(), 0.0, result, flags);
        }
    }

private:
    struct Product {
        int m, k, kB, n;
    };

    Product product(const cv::dnn::MatShape& a, const cv::dnn::MatShape& b) const {
        const MatrixView va = matrixOf(a, axisA_), vb = matrixOf(b, axisB_);
        Product p;
        p.m = transposeA_ ? va.cols : va.rows;
        p.k = transposeA_ ? va.rows : va.cols;
        p.kB = transposeB_ ? vb.cols : vb.rows;
        p.n = transposeB_ ? vb.rows : vb.cols;
        return p;
    }

    int axisA_, axisB_;
    bool transposeA_, transposeB_;
};

const LayerRegistrar registerDot(opName(OP_DOT), CPUDot::create);

}  // namespace

}  // namespace synapse
