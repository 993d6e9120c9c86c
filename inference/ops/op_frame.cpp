/*
 * Holds what the added operators share: the op-name lookup, the check and refuse reports, two ways
 * of splitting work over cv::parallel_for_, and the SynapseLayer base. The loader opens a
 * NodeOperandsScope around reading a model; each layer the engine then builds through a
 * LayerRegistrar creator looks its name up in that thread-local map and records which node inputs
 * are constants. operands() later turns those flags into blob or input indexes. forward() brings
 * device buffers to the host before handing plain Mats to run(), and WorkerThreadsScope sets a
 * per-thread part count that workerThreads() reports.
 */
#include "op_frame.h"

#include <cstdio>
#include <sstream>

namespace synapse {

namespace {

// The array has kOpNameCount slots, but only the nine op types from 1000 to 1008 get a name; every
// other slot stays "".
struct OpNameTable {
    const char* names[kOpNameCount];
    OpNameTable() {
        for (auto& n : names) n = "";
        names[OP_REVERSE] = "Reverse";
        names[OP_GRU] = "GRU";
        names[OP_AXPY] = "Axpy";
        names[OP_HS] = "HS";
        names[OP_RELU6_CAFFE_MN] = "ReLU6_CAFFE_MN";
        names[OP_DOT] = "Dot";
        names[OP_MERGED_CRPS] = "MergedCrps";
        names[OP_CROP_CAFFE_MN] = "Crop_CAFFE_MN";
        names[OP_ROI_ELTWISE] = "ROIEltwise";
    }
};

// A function-local static, so the table is built on first use and built only once, even when
// threads race to it.
const OpNameTable& nameTable() {
    static const OpNameTable table;
    return table;
}

}  // namespace

// The range check keeps out-of-table numbers from indexing the array: opName(1006) gives
// "MergedCrps", while opName(-1) or opName(5000) gives "".
const char* opName(int type) {
    if (type < 0 || type >= kOpNameCount) return "";
    return nameTable().names[type];
}

// For example, "Dot" becomes "ai.synapse.Dot".
std::string engineLayerType(const char* name) { return std::string(kOpDomain) + "." + name; }

// Only prints the report; the caller goes on whatever the outcome.
void opCheck(bool ok, const char* file, int line) {
    if (!ok) std::fprintf(stderr, "Error for %s, %d\n", file, line);
}

// CV_Error throws, so this never returns.
void opRefuse(const std::string& layer, const std::string& why) {
    CV_Error(cv::Error::StsBadArg, "layer " + layer + ": " + why);
}

// With 50 elements on 4 threads there are 12 quads, 3 per part, starting at 0, 3, 6 and 9, and the
// 2 leftover elements go to the caller. With 10 elements there are 2 quads and each is 0: parts 0
// to 2 skip, and part 3 takes quads 0 and 1. A thread count below 1 counts as 1.
void quadSplit(size_t elements, int threads, const std::function<void(int, size_t, size_t)>& body) {
    const size_t quads = elements / 4;
    const size_t parts = threads < 1 ? 1 : static_cast<size_t>(threads);
    const size_t each = quads / parts;
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(parts)),
        [&](const cv::Range& r) {
            for (int t = r.start; t < r.end; ++t) {
                const size_t first = static_cast<size_t>(t) * each;
                // Only the last part takes the quads / parts remainder.
                const size_t count = (static_cast<size_t>(t) == parts - 1) ? quads - first : each;
                if (count > 0) body(t, first, count);
            }
        },
        static_cast<double>(parts));
}

// With 10 items on 3 parts, part 0 does 0, 3, 6 and 9, part 1 does 1, 4 and 7, and part 2 does 2,
// 5 and 8.
void strideSplit(size_t items, int threads, const std::function<void(int, size_t)>& body) {
    const size_t parts = threads < 1 ? 1 : static_cast<size_t>(threads);
    cv::parallel_for_(
        cv::Range(0, static_cast<int>(parts)),
        [&](const cv::Range& r) {
            for (int t = r.start; t < r.end; ++t)
                for (size_t i = static_cast<size_t>(t); i < items; i += parts) body(t, i);
        },
        static_cast<double>(parts));
}

namespace {
// The thread count of the network that runs on this thread; 0 outside a run.
thread_local int runThreads = 0;
}  // namespace

// A count of 0 or less from either source becomes 1, so callers can always split into at least one
// part.
int workerThreads() {
    const int n = runThreads > 0 ? runThreads : cv::getNumThreads();
    return n < 1 ? 1 : n;
}

// Saving the old value lets nested scopes restore each other in reverse order.
WorkerThreadsScope::WorkerThreadsScope(int threads) : previous_(runThreads) { runThreads = threads; }

WorkerThreadsScope::~WorkerThreadsScope() { runThreads = previous_; }

size_t shapeTotal(const cv::dnn::MatShape& shape) { return shapeTail(shape, 0); }

// Negative extents count as 0. For [2, -1, 3], from 0 gives 0 and from 2 gives 3; a start past the
// end gives 1.
size_t shapeTail(const cv::dnn::MatShape& shape, size_t from) {
    size_t n = 1;
    for (size_t i = from; i < shape.size(); ++i) n *= static_cast<size_t>(shape[i] < 0 ? 0 : shape[i]);
    return n;
}

// For example, [1, 3, 224] prints as "[1 x 3 x 224]".
std::string shapeText(const cv::dnn::MatShape& shape) {
    std::ostringstream s;
    s << '[';
    for (size_t i = 0; i < shape.size(); ++i) s << (i ? " x " : "") << shape[i];
    s << ']';
    return s.str();
}

namespace {
// The node operands of the model being read on this thread; null outside.
thread_local const std::map<std::string, NodeOperands>* loadingNodes = nullptr;
}  // namespace

// Keeps only a pointer, so the map must outlive the scope.
NodeOperandsScope::NodeOperandsScope(const std::map<std::string, NodeOperands>& nodes)
    : previous_(loadingNodes) {
    loadingNodes = &nodes;
}

NodeOperandsScope::~NodeOperandsScope() { loadingNodes = previous_; }

// setParamsFrom fills name and blobs first; the lookup below needs the name. Without a scope the
// layer stays unknown.
SynapseLayer::SynapseLayer(const cv::dnn::LayerParams& params) {
    setParamsFrom(params);
    if (!loadingNodes) return;
    const auto it = loadingNodes->find(name);
    if (it == loadingNodes->end()) opRefuse(name, "the model names no such node");
    const NodeOperands& node = it->second;
    if (node.ambiguous) opRefuse(name, "two nodes of the model go by this name");
    size_t constants = 0;
    for (bool c : node.constant) constants += c ? 1 : 0;
    // If the counts differ, nothing can say which blob belongs to which position.
    if (constants != blobs.size())
        opRefuse(name, "the engine took " + std::to_string(blobs.size()) + " of its operands for constants, the model " +
                           std::to_string(constants) + ": where each operand sits is unknown");
    known_ = true;
    constant_ = node.constant;
    nodeOutputs_ = node.outputs;
}

std::vector<SynapseLayer::Operand> SynapseLayer::operands(size_t computed) const {
    std::vector<Operand> out;
    if (!known_) {
        // For 2 computed inputs and 1 blob this gives input 0, input 1, then blob 0.
        for (size_t i = 0; i < computed; ++i) out.push_back({false, i});
        for (size_t i = 0; i < blobs.size(); ++i) out.push_back({true, i});
        return out;
    }
    out = nodeOperands();
    size_t c = 0;
    for (const Operand& o : out) c += o.constant ? 0 : 1;
    if (c != computed)
        opRefuse(name, "the network hands over " + std::to_string(computed) + " computed operands, the node has " +
                           std::to_string(c));
    return out;
}

std::vector<SynapseLayer::Operand> SynapseLayer::nodeOperands() const {
    std::vector<Operand> out;
    size_t c = 0, k = 0;
    // Computed and constant operands are counted separately: flags {false, true, false} give input
    // 0, blob 0, input 1.
    for (bool isConstant : constant_) out.push_back(isConstant ? Operand{true, k++} : Operand{false, c++});
    return out;
}

cv::dnn::MatShape SynapseLayer::operandShape(const Operand& o, const std::vector<cv::dnn::MatShape>& inputs) const {
    return o.constant ? cv::dnn::shape(blobs.at(o.index)) : inputs.at(o.index);
}

const cv::Mat& SynapseLayer::operandMat(const Operand& o, const std::vector<cv::Mat>& inputs) const {
    return o.constant ? blobs.at(o.index) : inputs.at(o.index);
}

void SynapseLayer::forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                           cv::OutputArrayOfArrays /*internals*/) {
    if (inputs.kind() == cv::_InputArray::STD_VECTOR_UMAT || outputs.kind() == cv::_InputArray::STD_VECTOR_UMAT) {
        // On an OpenCL target the engine hands over device buffers: map them,
        // run on the host, and unmap the outputs so the device sees the result.
        std::vector<cv::UMat> uin, uout;
        inputs.getUMatVector(uin);
        outputs.getUMatVector(uout);
        std::vector<cv::Mat> in, out;
        in.reserve(uin.size());
        out.reserve(uout.size());
        for (auto& u : uin) in.push_back(u.getMat(cv::ACCESS_READ));
        for (auto& u : uout) out.push_back(u.getMat(cv::ACCESS_WRITE));
        // The mapped Mats are released when in and out go out of scope on return.
        run(in, out);
        return;
    }
    std::vector<cv::Mat> in, out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    run(in, out);
}

LayerRegistrar::LayerRegistrar(const char* name, cv::dnn::LayerFactory::Constructor create)
    : type_(engineLayerType(name)) {
    cv::dnn::LayerFactory::registerLayer(type_, create);
}

LayerRegistrar::~LayerRegistrar() {
    try {
        cv::dnn::LayerFactory::unregisterLayer(type_);
    } catch (...) {
        // The engine may already have torn its registry down at process exit.
    }
}

}  // namespace synapse
