#include "onnx_graph_info.h"

#include <climits>
#include <set>

#include "proto_reader.h"

namespace synapse {

namespace {

using proto::Field;
using proto::Reader;

// Field numbers of the ONNX schema that are read here.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphNode = 1;
constexpr uint32_t kGraphInitializer = 5;
constexpr uint32_t kGraphInput = 11;
constexpr uint32_t kGraphOutput = 12;
constexpr uint32_t kGraphSparseInitializer = 15;
constexpr uint32_t kNodeInput = 1;
constexpr uint32_t kNodeOutput = 2;
constexpr uint32_t kNodeName = 3;
constexpr uint32_t kNodeOpType = 4;
constexpr uint32_t kNodeAttribute = 5;
constexpr uint32_t kNodeDomain = 7;
constexpr uint32_t kAttrTensor = 5;
constexpr uint32_t kAttrGraph = 6;
constexpr uint32_t kAttrTensors = 10;
constexpr uint32_t kAttrGraphs = 11;
constexpr uint32_t kAttrSparseTensor = 22;
constexpr uint32_t kAttrSparseTensors = 23;
constexpr uint32_t kSparseValues = 1;
constexpr uint32_t kSparseIndices = 2;
constexpr uint32_t kTensorDims = 1;
constexpr uint32_t kTensorDataType = 2;
constexpr uint32_t kTensorFloatData = 4;
constexpr uint32_t kTensorInt32Data = 5;
constexpr uint32_t kTensorStringData = 6;
constexpr uint32_t kTensorInt64Data = 7;
constexpr uint32_t kTensorName = 8;
constexpr uint32_t kTensorRawData = 9;
constexpr uint32_t kTensorDoubleData = 10;
constexpr uint32_t kTensorUint64Data = 11;
constexpr uint32_t kTensorDataLocation = 14;
constexpr uint32_t kValueInfoName = 1;
constexpr uint32_t kValueInfoType = 2;
constexpr uint32_t kTypeTensor = 1;
constexpr uint32_t kTensorTypeShape = 2;
constexpr uint32_t kShapeDim = 1;
constexpr uint32_t kDimValue = 1;

constexpr int64_t kExternalData = 1;
// Graphs nested in node attributes deeper than this are refused.
constexpr int kMaxGraphDepth = 16;
constexpr const char* kAddedDomain = "ai.synapse";

// The typed value fields of a tensor, in the order of TypedCounts.
enum Typed { kFloat, kInt32, kString, kInt64, kDouble, kUint64, kTypedCount };

struct ElementType {
    int64_t code;
    size_t rawBytes;  // per element in raw_data; 0: no raw form
    Typed field;      // the typed field that may hold the values
    size_t perElement;
};

// ONNX element types the engine may read, with where their values may be.
const ElementType kElementTypes[] = {
    {1, 4, kFloat, 1},    // FLOAT
    {2, 1, kInt32, 1},    // UINT8
    {3, 1, kInt32, 1},    // INT8
    {4, 2, kInt32, 1},    // UINT16
    {5, 2, kInt32, 1},    // INT16
    {6, 4, kInt32, 1},    // INT32
    {7, 8, kInt64, 1},    // INT64
    {8, 0, kString, 1},   // STRING
    {9, 1, kInt32, 1},    // BOOL
    {10, 2, kInt32, 1},   // FLOAT16
    {11, 8, kDouble, 1},  // DOUBLE
    {12, 4, kUint64, 1},  // UINT32
    {13, 8, kUint64, 1},  // UINT64
    {14, 8, kFloat, 2},   // COMPLEX64
    {15, 16, kDouble, 2},  // COMPLEX128
    {16, 2, kInt32, 1},   // BFLOAT16
};

const ElementType* elementType(int64_t code) {
    for (const ElementType& t : kElementTypes)
        if (t.code == code) return &t;
    return nullptr;
}

// Counts the varints of a packed run; false when the run is cut short.
bool countVarints(const Field& f, uint64_t& count) {
    Reader r(f);
    uint64_t v;
    while (!r.atEnd()) {
        if (!r.varint(v)) return false;
        ++count;
    }
    return true;
}

// Counts the values of a repeated field whose packed form is `width` bytes
// a value (0: varints) and whose plain form has wire type `plainWire`.
bool countRepeated(const Field& f, uint32_t plainWire, size_t width, uint64_t& count) {
    if (f.wire == plainWire) {
        ++count;
        return true;
    }
    if (f.wire != proto::kBytes) return true;  // not this field to a protobuf reader either
    if (width == 0) return countVarints(f, count);
    if (f.size % width != 0) return false;
    count += f.size / width;
    return true;
}

// Checks that a stored tensor holds exactly the values its shape and element
// type declare, wherever they are stored; the engine copies as many values
// as the shape declares out of whatever the tensor holds.
bool checkTensor(const Field& field, std::string& error) {
    std::string name;
    int64_t type = 0, location = 0;
    std::vector<int64_t> dims;
    uint64_t typed[kTypedCount] = {};
    size_t rawBytes = 0;
    bool malformed = false;
    Reader t(field);
    Field f;
    while (t.next(f)) {
        switch (f.number) {
            case kTensorDims:
                if (f.wire == proto::kVarint) {
                    dims.push_back(static_cast<int64_t>(f.value));
                } else if (f.wire == proto::kBytes) {
                    Reader packed(f);
                    uint64_t v;
                    while (!packed.atEnd()) {
                        if (!packed.varint(v)) {
                            malformed = true;
                            break;
                        }
                        dims.push_back(static_cast<int64_t>(v));
                    }
                }
                break;
            case kTensorDataType:
                if (f.wire == proto::kVarint) type = static_cast<int64_t>(f.value);
                break;
            case kTensorDataLocation:
                if (f.wire == proto::kVarint) location = static_cast<int64_t>(f.value);
                break;
            case kTensorName:
                if (f.wire == proto::kBytes) name = proto::text(f);
                break;
            case kTensorRawData:
                if (f.wire == proto::kBytes) rawBytes = f.size;  // the last one counts
                break;
            case kTensorFloatData: malformed |= !countRepeated(f, proto::kFixed32, 4, typed[kFloat]); break;
            case kTensorInt32Data: malformed |= !countRepeated(f, proto::kVarint, 0, typed[kInt32]); break;
            case kTensorStringData:
                if (f.wire == proto::kBytes) ++typed[kString];
                break;
            case kTensorInt64Data: malformed |= !countRepeated(f, proto::kVarint, 0, typed[kInt64]); break;
            case kTensorDoubleData: malformed |= !countRepeated(f, proto::kFixed64, 8, typed[kDouble]); break;
            case kTensorUint64Data: malformed |= !countRepeated(f, proto::kVarint, 0, typed[kUint64]); break;
            default: break;
        }
    }
    const std::string what = "tensor '" + name + "'";
    if (t.bad() || malformed) {
        error = what + " is malformed";
        return false;
    }
    if (location == kExternalData) {
        error = what + " keeps its values outside the model";
        return false;
    }
    const ElementType* et = elementType(type);
    if (!et) {
        error = what + " has the unsupported element type " + std::to_string(type);
        return false;
    }
    uint64_t count = 1;
    for (int64_t d : dims) {
        if (d < 0 || d > INT_MAX) {
            error = what + " declares the extent " + std::to_string(d);
            return false;
        }
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(d), &count)) {
            error = what + " declares more values than can be held";
            return false;
        }
    }
    for (int k = 0; k < kTypedCount; ++k) {
        if (k != et->field && typed[k] != 0) {
            error = what + " holds values of another element type";
            return false;
        }
    }
    uint64_t wanted = 0;
    if (__builtin_mul_overflow(count, static_cast<uint64_t>(et->perElement), &wanted) ||
        (typed[et->field] != 0 && typed[et->field] != wanted)) {
        error = what + " declares " + std::to_string(count) + " values but holds " +
                std::to_string(typed[et->field] / et->perElement);
        return false;
    }
    if (rawBytes != 0) {
        uint64_t bytes = 0;
        if (et->rawBytes == 0 || __builtin_mul_overflow(count, static_cast<uint64_t>(et->rawBytes), &bytes) ||
            bytes != rawBytes) {
            error = what + " declares " + std::to_string(count) + " values but holds " + std::to_string(rawBytes) +
                    " bytes";
            return false;
        }
    }
    if (count != 0 && rawBytes == 0 && typed[et->field] == 0) {
        error = what + " declares " + std::to_string(count) + " values but holds none";
        return false;
    }
    return true;
}

// A protobuf reader merges the repeats of a field that holds one message
// into one message, which no field-by-field check here would see: such a
// repeat is refused instead. Counts the field and tells whether it is the
// first time.
bool firstOf(int& seen, std::string& error) {
    if (++seen == 1) return true;
    error = "a field that holds one message is repeated";
    return false;
}

bool checkSparseTensor(const Field& field, std::string& error) {
    Reader s(field);
    Field f;
    int values = 0, indices = 0;
    while (s.next(f)) {
        if (f.wire != proto::kBytes || (f.number != kSparseValues && f.number != kSparseIndices)) continue;
        if (!firstOf(f.number == kSparseValues ? values : indices, error) || !checkTensor(f, error)) return false;
    }
    if (s.bad()) {
        error = "malformed sparse tensor";
        return false;
    }
    return true;
}

struct ValueInfo {
    std::string name;
    std::vector<int64_t> shape;
};

bool readValueInfo(const Field& field, ValueInfo& out) {
    Reader info(field);
    Field f;
    while (info.next(f)) {
        if (f.wire != proto::kBytes) continue;
        if (f.number == kValueInfoName) out.name = proto::text(f);
        if (f.number != kValueInfoType) continue;
        Reader type(f);
        Field t;
        while (type.next(t)) {
            if (t.number != kTypeTensor || t.wire != proto::kBytes) continue;
            Reader tensor(t);
            Field s;
            while (tensor.next(s)) {
                if (s.number != kTensorTypeShape || s.wire != proto::kBytes) continue;
                Reader shape(s);
                Field d;
                while (shape.next(d)) {
                    if (d.number != kShapeDim || d.wire != proto::kBytes) continue;
                    int64_t extent = -1;
                    Reader dim(d);
                    Field v;
                    while (dim.next(v))
                        if (v.number == kDimValue && v.wire == proto::kVarint) extent = static_cast<int64_t>(v.value);
                    if (dim.bad()) return false;
                    out.shape.push_back(extent > 0 ? extent : -1);
                }
                if (shape.bad()) return false;
            }
            if (tensor.bad()) return false;
        }
        if (type.bad()) return false;
    }
    return !info.bad();
}

struct Node {
    std::vector<std::string> inputs, outputs;
    std::string name, opType, domain;
};

// The names the engine may give a node's layer: "onnx_node!<node name>", or
// "onnx_node_output_<i>!<output>" after its first named output i when the
// node has no name; in its legacy naming the bare node or output name.
std::vector<std::string> layerNames(const Node& n) {
    if (!n.name.empty()) return {"onnx_node!" + n.name, n.name};
    for (size_t i = 0; i < n.outputs.size(); ++i)
        if (!n.outputs[i].empty())
            return {"onnx_node_output_" + std::to_string(i) + "!" + n.outputs[i], n.outputs[i]};
    return {};
}

// Walks one graph: checks every stored tensor in it and in the graphs its
// nodes carry, and (for the model's own graph) collects what OnnxGraphInfo
// holds.
class GraphWalk {
public:
    explicit GraphWalk(std::string& error) : error_(error) {}

    bool graph(const Field& g, int depth, OnnxGraphInfo* info) {
        if (depth > kMaxGraphDepth) return fail("graphs are nested too deep");
        std::set<std::string> initializers;
        std::vector<ValueInfo> inputs;
        std::vector<Node> nodes;
        Reader r(g);
        Field f;
        while (r.next(f)) {
            if (f.wire != proto::kBytes) continue;
            switch (f.number) {
                case kGraphInitializer: {
                    if (!checkTensor(f, error_)) return false;
                    Reader t(f);
                    Field n;
                    while (t.next(n))
                        if (n.number == kTensorName && n.wire == proto::kBytes) initializers.insert(proto::text(n));
                    break;
                }
                case kGraphSparseInitializer:
                    if (!checkSparseTensor(f, error_)) return false;
                    break;
                case kGraphNode: {
                    Node n;
                    if (!node(f, depth, n)) return false;
                    if (info) nodes.push_back(std::move(n));
                    break;
                }
                case kGraphInput:
                case kGraphOutput: {
                    if (!info) break;
                    ValueInfo v;
                    if (!readValueInfo(f, v)) return fail("malformed graph input or output");
                    if (f.number == kGraphInput)
                        inputs.push_back(std::move(v));
                    else
                        info->outputNames.push_back(v.name);
                    break;
                }
                default: break;
            }
        }
        if (r.bad()) return fail("malformed ONNX graph");
        if (!info) return true;
        for (const ValueInfo& v : inputs) {
            if (initializers.count(v.name)) continue;
            info->inputName = v.name;
            info->inputShape = v.shape;
            break;
        }
        std::set<std::string> known(initializers);
        for (const ValueInfo& v : inputs) known.insert(v.name);
        return walkNodes(known, initializers, nodes, *info);
    }

private:
    bool node(const Field& n, int depth, Node& out) {
        Reader r(n);
        Field f;
        while (r.next(f)) {
            if (f.wire != proto::kBytes) continue;
            switch (f.number) {
                case kNodeInput: out.inputs.push_back(proto::text(f)); break;
                case kNodeOutput: out.outputs.push_back(proto::text(f)); break;
                case kNodeName: out.name = proto::text(f); break;
                case kNodeOpType: out.opType = proto::text(f); break;
                case kNodeDomain: out.domain = proto::text(f); break;
                case kNodeAttribute:
                    if (!attribute(f, depth)) return false;
                    break;
                default: break;
            }
        }
        return !r.bad() || fail("malformed ONNX node");
    }

    bool attribute(const Field& a, int depth) {
        Reader r(a);
        Field f;
        int tensor = 0, sparse = 0, graphs = 0;
        while (r.next(f)) {
            if (f.wire != proto::kBytes) continue;
            switch (f.number) {
                case kAttrTensor:
                case kAttrTensors:
                    if ((f.number == kAttrTensor && !firstOf(tensor, error_)) || !checkTensor(f, error_)) return false;
                    break;
                case kAttrSparseTensor:
                case kAttrSparseTensors:
                    if ((f.number == kAttrSparseTensor && !firstOf(sparse, error_)) || !checkSparseTensor(f, error_))
                        return false;
                    break;
                case kAttrGraph:
                case kAttrGraphs:
                    if ((f.number == kAttrGraph && !firstOf(graphs, error_)) || !graph(f, depth + 1, nullptr))
                        return false;
                    break;
                default: break;
            }
        }
        return !r.bad() || fail("malformed node attribute");
    }

    // Every value a node reads must exist before it: the engine takes a
    // name it does not know for a constant and reads what is not there.
    // Also works out which inputs of each added operator's node the engine
    // hands over as constants: initializers, the outputs of Constant and
    // Shape nodes (the engine knows every shape while it loads), and the
    // outputs of other standard nodes whose inputs are all constant, which it
    // folds.
    bool walkNodes(std::set<std::string>& known, const std::set<std::string>& initializers,
                   const std::vector<Node>& nodes, OnnxGraphInfo& info) {
        std::set<std::string> constants(initializers);
        for (const Node& n : nodes) {
            for (const std::string& in : n.inputs)
                if (!in.empty() && !known.count(in))
                    return fail("a " + n.opType + " node reads '" + in + "', which nothing before it makes");
            const bool standard = n.domain.empty() || n.domain == "ai.onnx";
            bool allConstant = !n.inputs.empty();
            for (const std::string& in : n.inputs) allConstant &= in.empty() || constants.count(in) > 0;
            if (standard && (n.opType == "Constant" || n.opType == "Shape" || allConstant))
                constants.insert(n.outputs.begin(), n.outputs.end());
            for (const std::string& out : n.outputs)
                if (!out.empty() && !known.insert(out).second) return fail("the value '" + out + "' is made twice");
            if (n.domain != kAddedDomain) continue;
            NodeOperands ops;
            for (const std::string& in : n.inputs) ops.constant.push_back(in.empty() || constants.count(in) > 0);
            ops.outputs = static_cast<int>(n.outputs.size());
            const std::vector<std::string> names = layerNames(n);
            if (names.empty()) return fail("a " + n.opType + " node has neither a name nor a named output");
            for (const std::string& layer : names) {
                const auto placed = info.addedNodes.emplace(layer, ops);
                if (!placed.second) placed.first->second.ambiguous = true;
            }
        }
        return true;
    }

    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::string& error_;
};

}  // namespace

bool readOnnxGraphInfo(const uint8_t* data, size_t size, OnnxGraphInfo& info, std::string& error) {
    info = OnnxGraphInfo();
    Reader model(data, size);
    Field f, graph;
    int graphs = 0;
    while (model.next(f)) {
        if (f.number != kModelGraph || f.wire != proto::kBytes) continue;
        if (!firstOf(graphs, error)) return false;
        graph = f;
    }
    if (model.bad() || graphs == 0) {
        error = "no ONNX model graph";
        return false;
    }
    GraphWalk walk(error);
    if (!walk.graph(graph, 0, &info)) return false;
    if (info.outputNames.empty()) {
        error = "the graph has no output";
        return false;
    }
    return true;
}

}  // namespace synapse
