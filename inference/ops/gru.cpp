// "GRU": one gated recurrent layer in one direction over a time-major
// sequence, in the cuDNN-compatible form. Input T x B x h x w (h * w
// features per step), output T x B x 1 x H: the hidden state of every step.
#include <cmath>
#include <cstring>

#include "op_frame.h"
#include "op_kernels.h"

namespace synapse {

namespace {

class CPUCudnnCompatibleGRU : public SynapseLayer {
public:
    explicit CPUCudnnCompatibleGRU(const cv::dnn::LayerParams& params)
        : SynapseLayer(params), hidden_(params.get<int>("hiddenSize", 0)) {
        if (hidden_ <= 0)
            opRefuse(name, "hidden size " + std::to_string(hidden_) + " is not positive");
        // Operands: the sequence, the four weight tensors (constants), then
        // an initial state, constant or computed, that is ignored.
        // Outside the loader the four weights are the first four constants.
        size_t at[4] = {0, 1, 2, 3};
        if (operandsKnown()) {
            const std::vector<Operand> op = nodeOperands();
            if (op.empty() || op[0].constant) opRefuse(name, "needs a sequence computed by the network");
            for (size_t k = 0; k < 4; ++k) {
                if (k + 1 >= op.size() || !op[k + 1].constant)
                    opRefuse(name, "takes four constant weight tensors after the sequence");
                at[k] = op[k + 1].index;
            }
        } else if (blobs.size() != 4 && blobs.size() != 5) {
            opRefuse(name,
                     "takes four weight tensors (input, recurrent, bias, candidate recurrent "
                     "bias), got " +
                         std::to_string(blobs.size()));
        }
        for (size_t k = 0; k < 4; ++k) {
            const cv::Mat& w = blobs.at(at[k]);
            if (w.depth() != CV_32F) opRefuse(name, "weights must be 32-bit floats");
            // The model's tensors may be views; keep dense copies of our own,
            // in their place.
            weights_[k] = w.reshape(1, 1).clone();
            blobs[at[k]] = weights_[k];
        }
        const size_t h = static_cast<size_t>(hidden_), gates = 3 * h;
        const size_t inputWeights = weights_[0].total();
        if (inputWeights == 0 || inputWeights % gates != 0)
            opRefuse(name, "input weights hold " + std::to_string(inputWeights) +
                               " values, not rows of " + std::to_string(gates));
        input_ = inputWeights / gates;
        expectLength(1, "recurrent weights", h * gates);
        expectLength(2, "bias", gates);
        expectLength(3, "candidate recurrent bias", h);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        // An initial state is tolerated and ignored: the layer always starts
        // from zero. More than the sequence and that state is reported.
        const std::vector<Operand> op = operands(inputs.size());
        SYN_OP_CHECK(op.size() <= 6);
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (op.empty() || op[0].constant) opRefuse(name, "needs a sequence computed by the network");
        const cv::dnn::MatShape& x = inputs.at(op[0].index);
        if (x.size() != 4) opRefuse(name, "sequence " + shapeText(x) + " is not T x B x h x w");
        if (shapeTail(x, 2) != input_)
            opRefuse(name, "sequence " + shapeText(x) + " has not the " + std::to_string(input_) +
                               " features per step its weights take");
        outputs.assign(1, cv::dnn::MatShape{x[0], x[1], 1, hidden_});
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUCudnnCompatibleGRU>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const std::vector<Operand> op = operands(inputs.size());
        CV_Assert(!op.empty() && !op[0].constant);
        const cv::Mat& x = inputs.at(op[0].index);
        cv::Mat& out = outputs.at(0);
        CV_Assert(x.type() == CV_32F && out.type() == CV_32F && x.isContinuous() &&
                  out.isContinuous());
        CV_Assert(x.dims == 4 && out.dims == 4);
        const size_t steps = static_cast<size_t>(x.size[0]), batch = static_cast<size_t>(x.size[1]);
        CV_Assert(x.total() == steps * batch * input_ &&
                  out.total() == steps * batch * static_cast<size_t>(hidden_));
        const GruWeights w{weights_[0].ptr<float>(),
                           weights_[1].ptr<float>(),
                           weights_[2].ptr<float>(),
                           weights_[3].ptr<float>(),
                           input_,
                           static_cast<size_t>(hidden_)};
        runGRU(x.ptr<float>(), steps, batch, w, out.ptr<float>());
    }

private:
    void expectLength(size_t k, const char* what, size_t length) const {
        if (weights_[k].total() != length)
            opRefuse(name, std::string(what) + " hold " + std::to_string(weights_[k].total()) +
                               " values, not " + std::to_string(length));
    }

    int hidden_;
    cv::Mat weights_[4];  // input, recurrent, bias, candidate recurrent bias
    size_t input_ = 0;
};

const LayerRegistrar registerGRU(opName(OP_GRU), CPUCudnnCompatibleGRU::create);

inline float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

}  // namespace

void runGRU(const float* x, size_t steps, size_t batch, const GruWeights& w, float* out) {
    const int rows = static_cast<int>(steps * batch), B = static_cast<int>(batch);
    const int I = static_cast<int>(w.inputSize), H = static_cast<int>(w.hiddenSize), G = 3 * H;
    if (rows == 0 || H == 0 || I == 0) return;
    const cv::Mat X(rows, I, CV_32F, const_cast<float*>(x));
    const cv::Mat W(I, G, CV_32F, const_cast<float*>(w.input));
    const cv::Mat R(H, G, CV_32F, const_cast<float*>(w.recurrent));

    // Input projections of every step at once, with the input-side biases.
    cv::Mat gates;
    cv::gemm(X, W, 1.0, cv::noArray(), 0.0, gates);
    for (int n = 0; n < rows; ++n) {
        float* g = gates.ptr<float>(n);
        for (int k = 0; k < G; ++k) g[k] += w.bias[k];
    }
    // The candidate's input part stays outside the reset product; its block
    // in the gates keeps only the recurrent-side bias, which the recurrent
    // projection joins below.
    const cv::Mat candidateInput = gates.colRange(2 * H, G).clone();
    for (int n = 0; n < rows; ++n)
        std::memcpy(gates.ptr<float>(n) + 2 * H, w.candidateRecurrentBias,
                    static_cast<size_t>(H) * sizeof(float));

    cv::Mat hidden(rows, H, CV_32F, out);
    hidden.setTo(0);
    cv::Mat previous = cv::Mat::zeros(B, H, CV_32F), recurrent;
    for (int t = 0; t < static_cast<int>(steps); ++t) {
        if (t > 0) hidden.rowRange((t - 1) * B, t * B).copyTo(previous);
        cv::gemm(previous, R, 1.0, gates.rowRange(t * B, (t + 1) * B), 1.0, recurrent);
        for (int b = 0; b < B; ++b) {
            const float* a = recurrent.ptr<float>(b);
            const float* hp = previous.ptr<float>(b);
            const float* ci = candidateInput.ptr<float>(t * B + b);
            float* h = hidden.ptr<float>(t * B + b);
            for (int j = 0; j < H; ++j) {
                const float r = sigmoid(a[j]);
                const float z = sigmoid(a[H + j]);
                const float c = std::tanh(r * a[2 * H + j] + ci[j]);
                h[j] = (1.0f - z) * c + z * hp[j];
            }
        }
    }
}

}  // namespace synapse
