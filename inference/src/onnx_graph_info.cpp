#include "onnx_graph_info.h"

#include <set>

namespace synapse {

namespace {

// Field numbers of the ONNX schema that are read here.
constexpr uint32_t kModelGraph = 7;
constexpr uint32_t kGraphInitializer = 5;
constexpr uint32_t kGraphInput = 11;
constexpr uint32_t kGraphOutput = 12;
constexpr uint32_t kTensorName = 8;
constexpr uint32_t kValueInfoName = 1;
constexpr uint32_t kValueInfoType = 2;
constexpr uint32_t kTypeTensor = 1;
constexpr uint32_t kTensorTypeShape = 2;
constexpr uint32_t kShapeDim = 1;
constexpr uint32_t kDimValue = 1;

enum WireType { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

struct Field {
    uint32_t number = 0;
    uint32_t wire = 0;
    uint64_t value = 0;          // varint fields
    const uint8_t* data = nullptr;  // length-delimited fields
    size_t size = 0;
};

// A bounds-checked walk over one message's fields.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

    // False at the end of the message; throws nothing, marks bad_ instead.
    bool next(Field& f) {
        if (bad_ || p_ >= end_) return false;
        uint64_t key;
        if (!varint(key)) return fail();
        f.number = static_cast<uint32_t>(key >> 3);
        f.wire = static_cast<uint32_t>(key & 7);
        switch (f.wire) {
            case kVarint:
                if (!varint(f.value)) return fail();
                return true;
            case kFixed64: return skip(8);
            case kFixed32: return skip(4);
            case kBytes: {
                uint64_t len;
                if (!varint(len) || len > static_cast<uint64_t>(end_ - p_)) return fail();
                f.data = p_;
                f.size = static_cast<size_t>(len);
                p_ += len;
                return true;
            }
            default: return fail();
        }
    }

    bool bad() const { return bad_; }

private:
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p_ < end_; shift += 7) {
            const uint8_t b = *p_++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool skip(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) return fail();
        p_ += n;
        return true;
    }
    bool fail() {
        bad_ = true;
        return false;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool bad_ = false;
};

std::string text(const Field& f) { return std::string(reinterpret_cast<const char*>(f.data), f.size); }

struct ValueInfo {
    std::string name;
    std::vector<int64_t> shape;
};

bool readValueInfo(const Field& field, ValueInfo& out) {
    Reader info(field.data, field.size);
    Field f;
    while (info.next(f)) {
        if (f.wire != kBytes) continue;
        if (f.number == kValueInfoName) out.name = text(f);
        if (f.number != kValueInfoType) continue;
        Reader type(f.data, f.size);
        Field t;
        while (type.next(t)) {
            if (t.number != kTypeTensor || t.wire != kBytes) continue;
            Reader tensor(t.data, t.size);
            Field s;
            while (tensor.next(s)) {
                if (s.number != kTensorTypeShape || s.wire != kBytes) continue;
                Reader shape(s.data, s.size);
                Field d;
                while (shape.next(d)) {
                    if (d.number != kShapeDim || d.wire != kBytes) continue;
                    int64_t extent = -1;
                    Reader dim(d.data, d.size);
                    Field v;
                    while (dim.next(v))
                        if (v.number == kDimValue && v.wire == kVarint) extent = static_cast<int64_t>(v.value);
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

}  // namespace

bool readOnnxGraphInfo(const uint8_t* data, size_t size, OnnxGraphInfo& info, std::string& error) {
    info = OnnxGraphInfo();
    Reader model(data, size);
    Field f;
    const uint8_t* graph = nullptr;
    size_t graphSize = 0;
    while (model.next(f))
        if (f.number == kModelGraph && f.wire == kBytes) graph = f.data, graphSize = f.size;
    if (model.bad() || !graph) {
        error = "no ONNX model graph";
        return false;
    }
    std::set<std::string> constants;
    std::vector<ValueInfo> inputs;
    Reader g(graph, graphSize);
    while (g.next(f)) {
        if (f.wire != kBytes) continue;
        if (f.number == kGraphInitializer) {
            Reader t(f.data, f.size);
            Field n;
            while (t.next(n))
                if (n.number == kTensorName && n.wire == kBytes) constants.insert(text(n));
        } else if (f.number == kGraphInput || f.number == kGraphOutput) {
            ValueInfo v;
            if (!readValueInfo(f, v)) {
                error = "malformed graph input or output";
                return false;
            }
            if (f.number == kGraphInput) {
                inputs.push_back(v);
            } else {
                info.outputNames.push_back(v.name);
            }
        }
    }
    if (g.bad()) {
        error = "malformed ONNX graph";
        return false;
    }
    for (const ValueInfo& v : inputs) {
        if (constants.count(v.name)) continue;
        info.inputName = v.name;
        info.inputShape = v.shape;
        break;
    }
    if (info.inputName.empty()) {
        error = "the graph has no computed input";
        return false;
    }
    if (info.outputNames.empty()) {
        error = "the graph has no output";
        return false;
    }
    return true;
}

}  // namespace synapse
