#pragma once

// What every operator added to the engine shares: the op-name table, the
// assertion report, the two ways of splitting work over the worker threads,
// and the layer base class that the engine calls.

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "node_operands.h"

namespace synapse {

// Op types of the added operators.
enum OpType {
    OP_REVERSE = 1000,
    OP_GRU = 1001,
    OP_AXPY = 1002,
    OP_HS = 1003,
    OP_RELU6_CAFFE_MN = 1004,
    OP_DOT = 1005,
    OP_MERGED_CRPS = 1006,
    OP_CROP_CAFFE_MN = 1007,
    OP_ROI_ELTWISE = 1008,
};
constexpr int kOpNameCount = 1009;

// The op-name table: the name of an op type, "" for numbers that name none.
const char* opName(int type);

// Models name an added op "<domain>.<name>" in this domain.
constexpr const char* kOpDomain = "ai.synapse";
std::string engineLayerType(const char* name);

// Reports a failed condition as "Error for <unit>, <line>" on the standard
// error stream and lets the caller go on: used for conditions the operator can survive.
void opCheck(bool ok, const char* file, int line);
#define SYN_OP_CHECK(cond) ::synapse::opCheck((cond), __FILE__, __LINE__)

// Refuses a model the operator cannot run safely: the load (or the run with
// the new shapes) fails with this message instead of reading out of bounds.
[[noreturn]] void opRefuse(const std::string& layer, const std::string& why);

// Quad split: E elements make Q = E/4 quads; part t of T gets D = Q/T quads
// from t*D, the last part everything from (T-1)*D on. body(part, firstQuad,
// count) runs on the worker threads for the parts that own quads; the caller
// handles the E mod 4 tail afterwards.
void quadSplit(size_t elements, int threads, const std::function<void(int, size_t, size_t)>& body);
// Stride split: part t does items t, t+T, t+2T, ... below W; body(part, item).
void strideSplit(size_t items, int threads, const std::function<void(int, size_t)>& body);
// Threads the operators split over: the count of the network running on
// this thread (see WorkerThreadsScope), else the engine's worker count.
int workerThreads();

// While it lives, the operators that run on the constructing thread split
// their work into `threads` parts. The engine's own worker pool is one for the
// whole process and is left alone: resizing it while another thread runs a
// network (another handle, or any OpenCV call of the application) tears the
// pool down under that thread.
class WorkerThreadsScope {
public:
    explicit WorkerThreadsScope(int threads);
    ~WorkerThreadsScope();
    WorkerThreadsScope(const WorkerThreadsScope&) = delete;
    WorkerThreadsScope& operator=(const WorkerThreadsScope&) = delete;

private:
    int previous_;
};

// Element count of a shape.
size_t shapeTotal(const cv::dnn::MatShape& shape);
// Product of the extents from dimension `from` on (1 when there are none).
size_t shapeTail(const cv::dnn::MatShape& shape, size_t from);
std::string shapeText(const cv::dnn::MatShape& shape);

// While it lives, the layers the engine builds on the constructing thread
// take their node's operands from `nodes`, by the name the engine gives the
// layer. The loader sets one up around reading a model.
class NodeOperandsScope {
public:
    explicit NodeOperandsScope(const std::map<std::string, NodeOperands>& nodes);
    ~NodeOperandsScope();
    NodeOperandsScope(const NodeOperandsScope&) = delete;
    NodeOperandsScope& operator=(const NodeOperandsScope&) = delete;

private:
    const std::map<std::string, NodeOperands>* previous_;
};

// Base of the added operators. The engine hands constant inputs over as the
// layer's blobs and computed ones as its inputs, each in node order, and
// keeps no record of where they sat in the node: the loader tells that (see
// NodeOperandsScope). forward() maps device buffers to host memory, so run()
// always sees host Mats in NCHW.
class SynapseLayer : public cv::dnn::Layer {
public:
    explicit SynapseLayer(const cv::dnn::LayerParams& params);

    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override;

protected:
    virtual void run(const std::vector<cv::Mat>& inputs, std::vector<cv::Mat>& outputs) = 0;

    // Operand j of the node: a constant (blob `index`) or computed by the
    // network (input `index`).
    struct Operand {
        bool constant;
        size_t index;
    };
    // The node's operands in node order, for a layer handed `computed`
    // inputs; refuses a network that hands over another number than the
    // node has. A layer made outside the loader knows no positions and sees
    // its computed inputs first, then its constants.
    std::vector<Operand> operands(size_t computed) const;
    // The node's operands as the loader read them (only when operandsKnown()).
    std::vector<Operand> nodeOperands() const;
    // Whether the loader told where the operands sit.
    bool operandsKnown() const { return known_; }
    // The node's output count; 0 when the layer was made outside the loader.
    int nodeOutputs() const { return nodeOutputs_; }

    cv::dnn::MatShape operandShape(const Operand& o, const std::vector<cv::dnn::MatShape>& inputs) const;
    const cv::Mat& operandMat(const Operand& o, const std::vector<cv::Mat>& inputs) const;

private:
    bool known_ = false;
    std::vector<bool> constant_;
    int nodeOutputs_ = 0;
};

// Registers a layer creator under "<domain>.<name>" while the library is
// loaded; the registration is withdrawn when it is unloaded.
class LayerRegistrar {
public:
    LayerRegistrar(const char* name, cv::dnn::LayerFactory::Constructor create);
    ~LayerRegistrar();
    LayerRegistrar(const LayerRegistrar&) = delete;
    LayerRegistrar& operator=(const LayerRegistrar&) = delete;

private:
    std::string type_;
};

}  // namespace synapse
