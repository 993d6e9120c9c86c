// "Interp": the resampling cases the engine's own Resize does not cover:
// nearest and linear resampling of [N, C, L] and [N, C, D, H, W] tensors,
// and area resampling (adaptive average pooling) of ranks 3 to 5. Nearest,
// bilinear and cubic resampling of images stay with the Resize op.
#include <cmath>
#include <limits>

#include "interp_kernels.h"
#include "op_frame.h"

namespace synapse {

namespace {

enum ResizeType { RESIZE_NEAREST = 1, RESIZE_LINEAR = 2, RESIZE_CUBIC = 3, RESIZE_AREA = 4 };

class CPUInterp : public SynapseLayer {
public:
    explicit CPUInterp(const cv::dnn::LayerParams& params)
        : SynapseLayer(params),
          widthScale_(params.get<float>("widthScale", 0.0f)),
          heightScale_(params.get<float>("heightScale", 0.0f)),
          depthScale_(params.get<float>("depthScale", 0.0f)),
          outputWidth_(params.get<int>("outputWidth", 0)),
          outputHeight_(params.get<int>("outputHeight", 0)),
          outputDepth_(params.get<int>("outputDepth", 0)),
          resizeType_(params.get<int>("resizeType", 1)),
          alignCorners_(params.get<bool>("alignCorners", false)),
          halfPixelCenters_(params.get<bool>("halfPixelCenters", false)) {
        if (resizeType_ == RESIZE_CUBIC) opRefuse(name, "cubic resampling is the Resize op's");
        if (resizeType_ != RESIZE_NEAREST && resizeType_ != RESIZE_LINEAR &&
            resizeType_ != RESIZE_AREA)
            opRefuse(name, "resize type " + std::to_string(resizeType_) + " is not 1, 2 or 4");
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& /*internals*/) const override {
        // A second operand (output sizes or scales, usually a constant) is
        // ignored: the extents come from the op's own fields.
        const std::vector<Operand> op = operands(inputs.size());
        SYN_OP_CHECK(op.size() == 1 || op.size() == 2);
        SYN_OP_CHECK(requiredOutputs <= 1);
        if (op.empty() || op[0].constant) opRefuse(name, "needs an input computed by the network");
        const cv::dnn::MatShape& x = inputs.at(op[0].index);
        SYN_OP_CHECK(x.size() <= 5);
        const size_t rank = x.size();
        if (rank < 3 || rank > 5)
            opRefuse(name, "input " + shapeText(x) + " has not 3 to 5 dimensions");
        if (rank == 4 && resizeType_ != RESIZE_AREA)
            opRefuse(name, "nearest and bilinear resampling of images is the Resize op's");
        cv::dnn::MatShape out = x;
        if (rank == 3) {
            out[2] = outputWidth_ != 0 ? outputWidth_ : scaled(x[2], widthScale_);
        } else if (rank == 4) {
            const bool given = outputHeight_ != 0 && outputWidth_ != 0;
            out[2] = given ? outputHeight_ : scaled(x[2], heightScale_);
            out[3] = given ? outputWidth_ : scaled(x[3], widthScale_);
        } else {
            const bool given = outputDepth_ != 0 && outputHeight_ != 0 && outputWidth_ != 0;
            out[2] = given ? outputDepth_ : scaled(x[2], depthScale_);
            out[3] = given ? outputHeight_ : scaled(x[3], heightScale_);
            out[4] = given ? outputWidth_ : scaled(x[4], widthScale_);
        }
        for (size_t d = 2; d < rank; ++d) {
            SYN_OP_CHECK(out[d] != 0);
            if (out[d] < 1 || x[d] < 1)
                opRefuse(name, "resamples " + shapeText(x) + " to " + shapeText(out));
        }
        outputs.assign(1, out);
        return false;
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<CPUInterp>(params);
    }

protected:
    void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) override {
        const std::vector<Operand> op = operands(inputs.size());
        CV_Assert(!op.empty() && !op[0].constant);
        const cv::Mat& x = inputs.at(op[0].index);
        cv::Mat& out = outputs.at(0);
        switch (resizeType_) {
            case RESIZE_NEAREST:
                if (x.dims == 3) resampleNearest1d(out, x, widthScale_);
                if (x.dims == 5) resampleNearest3d(out, x, 0, 0, 0);
                break;
            case RESIZE_LINEAR:
                if (x.dims == 3) resampleLinear1d(out, x, alignCorners_, 0);
                if (x.dims == 5) resampleLinear3d(out, x, alignCorners_, 0, 0, 0);
                break;
            default:
                if (x.dims == 5)
                    poolArea3d(out, x);
                else
                    poolArea2d(out, x);
                break;
        }
    }

private:
    // extent * scale, truncated toward zero; 0 when it does not fit.
    static int scaled(int extent, float scale) {
        const float v = static_cast<float>(extent) * scale;
        if (!(v >= 0 && v < static_cast<float>(std::numeric_limits<int>::max()))) return 0;
        return static_cast<int>(v);
    }

    float widthScale_, heightScale_, depthScale_;
    int outputWidth_, outputHeight_, outputDepth_;
    int resizeType_;
    bool alignCorners_;
    // Kept for the model's sake; none of these resampling paths uses it.
    bool halfPixelCenters_;
};

const LayerRegistrar registerInterp("Interp", CPUInterp::create);

}  // namespace

}  // namespace synapse
