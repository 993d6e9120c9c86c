// Hostile models through the loader: every stored tensor of the test networks
// made to declare more or fewer values than it holds, and random byte edits
// of the models, each packed and loaded as a caller would. The sanitizers
// catch any read past a tensor; the loader must answer -1, never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/package_fuzz_target.h"
#include "package_header.h"
#include "proto_reader.h"
#include "synapse_handle.h"
#include "test_models.h"

using namespace synapse_test;

namespace {

// A protobuf message as a list of fields, enough to edit a model and write
// it back.
struct Message {
    struct Field {
        uint32_t number, wire;
        uint64_t value;     // varint fields
        std::string bytes;  // the payload of the other wire types
    };
    std::vector<Field> fields;

    static Message parse(const std::string& bytes) {
        Message m;
        synapse::proto::Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        synapse::proto::Field f;
        while (r.next(f))
            m.fields.push_back({f.number, f.wire, f.value,
                                f.data ? std::string(reinterpret_cast<const char*>(f.data), f.size) : std::string()});
        EXPECT_FALSE(r.bad());
        return m;
    }

    std::string encode() const {
        std::string out;
        for (const Field& f : fields) {
            varint(out, (static_cast<uint64_t>(f.number) << 3) | f.wire);
            if (f.wire == synapse::proto::kVarint) {
                varint(out, f.value);
                continue;
            }
            if (f.wire == synapse::proto::kBytes) varint(out, f.bytes.size());
            out += f.bytes;
        }
        return out;
    }

    std::vector<Field*> all(uint32_t number) {
        std::vector<Field*> found;
        for (Field& f : fields)
            if (f.number == number) found.push_back(&f);
        return found;
    }

    void erase(uint32_t number) {
        std::vector<Field> kept;
        for (Field& f : fields)
            if (f.number != number) kept.push_back(f);
        fields.swap(kept);
    }

    static void varint(std::string& out, uint64_t v) {
        do {
            const uint8_t b = static_cast<uint8_t>(v & 0x7f);
            v >>= 7;
            out += static_cast<char>(v ? (b | 0x80) : b);
        } while (v);
    }
};

// ONNX field numbers the edits use.
constexpr uint32_t kModelGraph = 7, kGraphNode = 1, kGraphInitializer = 5, kNodeAttribute = 5, kAttrTensor = 5;
constexpr uint32_t kDims = 1, kDataType = 2, kFloatData = 4, kInt64Data = 7, kRawData = 9, kDataLocation = 14;

// A stored tensor of a model, found by where it sits.
struct TensorAt {
    size_t node;  // SIZE_MAX: initializer `index`; else attribute `index` of that node
    size_t index;
};

// Applies edit to one stored tensor and writes the model back.
std::string editTensor(const std::string& model, const TensorAt& at, const std::function<void(Message&)>& edit) {
    Message m = Message::parse(model);
    Message g = Message::parse(m.all(kModelGraph).at(0)->bytes);
    Message::Field* slot;
    Message node, attr;
    if (at.node == SIZE_MAX) {
        slot = g.all(kGraphInitializer).at(at.index);
    } else {
        node = Message::parse(g.all(kGraphNode).at(at.node)->bytes);
        attr = Message::parse(node.all(kNodeAttribute).at(at.index)->bytes);
        slot = attr.all(kAttrTensor).at(0);
    }
    Message t = Message::parse(slot->bytes);
    edit(t);
    slot->bytes = t.encode();
    if (at.node != SIZE_MAX) {
        node.all(kNodeAttribute).at(at.index)->bytes = attr.encode();
        g.all(kGraphNode).at(at.node)->bytes = node.encode();
    }
    m.all(kModelGraph).at(0)->bytes = g.encode();
    return m.encode();
}

// Every stored tensor of a model: its initializers and the tensor
// attributes of its nodes.
std::vector<TensorAt> tensorsOf(const std::string& model) {
    Message m = Message::parse(model);
    Message g = Message::parse(m.all(kModelGraph).at(0)->bytes);
    std::vector<TensorAt> found;
    for (size_t i = 0; i < g.all(kGraphInitializer).size(); ++i) found.push_back({SIZE_MAX, i});
    const auto nodes = g.all(kGraphNode);
    for (size_t n = 0; n < nodes.size(); ++n) {
        Message node = Message::parse(nodes[n]->bytes);
        const auto attrs = node.all(kNodeAttribute);
        for (size_t a = 0; a < attrs.size(); ++a)
            if (!Message::parse(attrs[a]->bytes).all(kAttrTensor).empty()) found.push_back({n, a});
    }
    return found;
}

// Dims and values of a tensor as the edits change them.
std::vector<uint64_t> dimsOf(Message& t) {
    std::vector<uint64_t> dims;
    for (Message::Field* f : t.all(kDims)) {
        if (f->wire == synapse::proto::kVarint) {
            dims.push_back(f->value);
            continue;
        }
        synapse::proto::Reader r(reinterpret_cast<const uint8_t*>(f->bytes.data()), f->bytes.size());
        uint64_t v;
        while (!r.atEnd() && r.varint(v)) dims.push_back(v);
    }
    return dims;
}

void setDims(Message& t, const std::vector<uint64_t>& dims) {
    t.erase(kDims);
    for (uint64_t d : dims) t.fields.push_back({kDims, synapse::proto::kVarint, d, {}});
}

void changeExtent(Message& t, int64_t by, bool set = false) {
    std::vector<uint64_t> dims = dimsOf(t);
    if (dims.empty()) dims.push_back(1);
    dims.back() = set ? static_cast<uint64_t>(by) : dims.back() + static_cast<uint64_t>(by);
    setDims(t, dims);
}

// Drops the last stored value (raw bytes, or the last typed value).
void dropLastValue(Message& t, size_t rawCut) {
    for (Message::Field* f : t.all(kRawData)) f->bytes.resize(f->bytes.size() - std::min(rawCut, f->bytes.size()));
    for (uint32_t typed : {kFloatData, kInt64Data}) {
        auto fs = t.all(typed);
        if (fs.empty()) continue;
        Message::Field* last = fs.back();
        if (last->wire != synapse::proto::kBytes) {
            t.fields.erase(t.fields.begin() + (last - t.fields.data()));
        } else if (typed == kFloatData) {
            last->bytes.resize(last->bytes.size() - 4);
        } else {
            // Packed varints: cut the last one.
            size_t end = last->bytes.size() - 1;
            while (end > 0 && (static_cast<uint8_t>(last->bytes[end - 1]) & 0x80)) --end;
            last->bytes.resize(end);
        }
    }
}

struct Edit {
    const char* what;
    std::function<void(Message&)> apply;
};

// Each edit makes a tensor's declared size and its stored values disagree.
const std::vector<Edit>& sizeEdits() {
    static const std::vector<Edit> edits = {
        {"last extent one more", [](Message& t) { changeExtent(t, 1); }},
        {"last extent one less", [](Message& t) { changeExtent(t, -1); }},
        {"last extent doubled", [](Message& t) {
             std::vector<uint64_t> d = dimsOf(t);
             changeExtent(t, static_cast<int64_t>(d.empty() ? 2 : 2 * d.back()), true);
         }},
        {"extent 0", [](Message& t) { changeExtent(t, 0, true); }},
        {"extent 2^31", [](Message& t) { changeExtent(t, int64_t{1} << 31, true); }},
        {"extent 2^40", [](Message& t) { changeExtent(t, int64_t{1} << 40, true); }},
        {"negative extent", [](Message& t) { changeExtent(t, -1, true); }},
        {"one more dimension", [](Message& t) {
             std::vector<uint64_t> d = dimsOf(t);
             d.push_back(3);
             setDims(t, d);
         }},
        {"dimensions packed, one more", [](Message& t) {
             std::vector<uint64_t> d = dimsOf(t);
             d.push_back(2);
             t.erase(kDims);
             std::string packed;
             for (uint64_t v : d) Message::varint(packed, v);
             t.fields.push_back({kDims, synapse::proto::kBytes, 0, packed});
         }},
        {"last value dropped", [](Message& t) { dropLastValue(t, 4); }},
        {"two bytes dropped", [](Message& t) { dropLastValue(t, 2); }},
        {"one byte more", [](Message& t) {
             for (Message::Field* f : t.all(kRawData)) f->bytes += '\x01';
             for (Message::Field* f : t.all(kFloatData)) f->bytes += std::string(4, '\0');
             for (Message::Field* f : t.all(kInt64Data)) f->bytes += '\x05';
         }},
        {"values removed", [](Message& t) {
             t.erase(kRawData);
             t.erase(kFloatData);
             t.erase(kInt64Data);
         }},
        {"a shorter second copy of the bytes", [](Message& t) {
             auto raw = t.all(kRawData);
             if (raw.empty()) {
                 t.fields.push_back({kRawData, synapse::proto::kBytes, 0, std::string(2, '\0')});
             } else {
                 std::string cut = raw.back()->bytes.substr(0, raw.back()->bytes.size() / 2);
                 t.fields.push_back({kRawData, synapse::proto::kBytes, 0, cut});
             }
         }},
        {"element type widened", [](Message& t) {
             for (Message::Field* f : t.all(kDataType)) f->value = f->value == 15 ? 11 : 15;
         }},
        {"element type unknown", [](Message& t) {
             for (Message::Field* f : t.all(kDataType)) f->value = 77;
         }},
        {"values kept outside the model", [](Message& t) {
             t.fields.push_back({kDataLocation, synapse::proto::kVarint, 1, {}});
         }},
    };
    return edits;
}

// The package of `seed` with its model replaced by `model`.
std::vector<unsigned char> repack(const std::vector<unsigned char>& seed, const std::string& model) {
    synapse::PackageHeader header;
    EXPECT_TRUE(synapse::readPackageHeader(seed.data(), seed.size(), header));
    std::vector<unsigned char> out(seed.begin(), seed.begin() + static_cast<long>(header.headerSize));
    // The preprocessing box's modelSize entry: tag 100, 32-bit big-endian.
    const auto be = [](uint32_t v) {
        return std::vector<unsigned char>{0x64, 0x06, static_cast<unsigned char>(v >> 24),
                                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                          static_cast<unsigned char>(v)};
    };
    const std::vector<unsigned char> was = be(static_cast<uint32_t>(header.modelSize));
    const auto at = std::search(out.begin(), out.end(), was.begin(), was.end());
    EXPECT_NE(at, out.end());
    if (at != out.end()) {
        const std::vector<unsigned char> now = be(static_cast<uint32_t>(model.size()));
        std::copy(now.begin(), now.end(), at);
    }
    out.insert(out.end(), model.begin(), model.end());
    return out;
}

int loadQuietly(SynapseHandle* h, const std::vector<unsigned char>& package) {
    // An exact-size heap copy, so that any read past the end is caught.
    const std::vector<unsigned char> copy(package);
    testing::internal::CaptureStderr();
    const int r = synapse_init_from_mem_sized(h, copy.data(), copy.size());
    std::fflush(stderr);
    testing::internal::GetCapturedStderr();
    return r;
}

std::string modelOf(const char* name) {
    const std::vector<unsigned char> b = readBytes(modelFile(name, ".onnx"));
    return std::string(b.begin(), b.end());
}

const char* const kSeeds[] = {"bench", "typed_tensors", "gru", "all_ops"};

}  // namespace

TEST(LoaderFuzz, TensorsWhoseDeclaredSizeDisagreesWithTheirBytesAreRefused) {
    for (const char* seedName : kSeeds) {
        const std::vector<unsigned char> seed = readBytes(modelFile(seedName, ".syn"));
        const std::string model = modelOf(seedName);
        ASSERT_FALSE(seed.empty() || model.empty()) << seedName;
        {
            // The model written back unchanged still loads: the edits are the
            // only difference.
            Handle net;
            ASSERT_GT(loadQuietly(net.h, repack(seed, editTensor(model, tensorsOf(model).at(0), [](Message&) {}))),
                      0)
                << seedName;
        }
        const std::vector<TensorAt> tensors = tensorsOf(model);
        ASSERT_FALSE(tensors.empty()) << seedName;
        for (const TensorAt& at : tensors) {
            for (const Edit& e : sizeEdits()) {
                Handle net;
                EXPECT_EQ(loadQuietly(net.h, repack(seed, editTensor(model, at, e.apply))), -1)
                    << seedName << ": " << e.what << " on tensor " << at.index << " of node " << at.node;
                EXPECT_FALSE(net.h->initialized);
            }
        }
    }
}

TEST(LoaderFuzz, ARepeatedGraphIsRefused) {
    // A protobuf reader merges the two graphs into one: a tensor cut short
    // in the second would reach the engine unchecked by a field-wise look.
    const std::vector<unsigned char> seed = readBytes(modelFile("bench", ".syn"));
    const std::string model = modelOf("bench");
    const std::string cut = editTensor(model, {SIZE_MAX, 0}, [](Message& t) { dropLastValue(t, 4); });
    Message whole = Message::parse(model);
    whole.fields.push_back(*Message::parse(cut).all(kModelGraph).at(0));
    Handle net;
    EXPECT_EQ(loadQuietly(net.h, repack(seed, whole.encode())), -1);
}

// The engine's own layers take some constants at their word (a Slice axis of
// 2^30 has it allocate gigabytes while it loads), so the random edits stay
// with the networks that hold no such constant.
TEST(LoaderFuzz, RandomByteEditsOfTheModelNeverCrashTheLoader) {
    std::mt19937 rng(13);
    for (const char* seedName : {"bench", "typed_tensors", "gru"}) {
        const std::vector<unsigned char> seed = readBytes(modelFile(seedName, ".syn"));
        const std::string model = modelOf(seedName);
        const std::vector<uint8_t> bytes(model.begin(), model.end());
        int loaded = 0;
        for (int i = 0; i < 150; ++i) {
            const std::vector<uint8_t> edited = synapse_fuzz::mutateBytes(bytes, rng);
            Handle net;
            const int r = loadQuietly(net.h, repack(seed, std::string(edited.begin(), edited.end())));
            EXPECT_TRUE(r == -1 || r > 0) << seedName << " edit " << i;
            if (r > 0) ++loaded;
        }
        // Some edits must survive the checks, or the engine's reader is not reached.
        EXPECT_GT(loaded, 0) << seedName;
    }
}
