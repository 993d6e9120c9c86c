#pragma once

// Access to the generated test networks and small helpers over the C
// interface shared by the test files.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "vqtool/npy_array.h"
#include "synapse/synapse_api.h"

namespace synapse_test {

inline std::string modelFile(const std::string& name, const std::string& suffix) {
    return std::string(SYNAPSE_TEST_MODELS) + "/" + name + suffix;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline vqtool::NpyArray npy(const std::string& name, const std::string& suffix) {
    vqtool::NpyArray a;
    std::string error;
    EXPECT_TRUE(vqtool::readNpy(modelFile(name, suffix), a, error)) << error;
    return a;
}

// Owns one handle for a test.
struct Handle {
    SynapseHandle* h = nullptr;
    explicit Handle(int threads = 1, int device = SYNAPSE_DEVICE_CPU, const int* ids = nullptr) {
        synapse_crate_handle(&h, device, threads, ids);
    }
    ~Handle() { synapse_delete_handle(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Loads the package of a generated network; its byte count or -1.
    int load(const std::string& name) {
        const std::vector<unsigned char> bytes = readBytes(modelFile(name, ".syn"));
        if (bytes.empty()) return -2;
        return synapse_init_from_mem_sized(h, bytes.data(), bytes.size());
    }
};

// Runs an N x C x H x W array through synapse_forward_roi, which takes the
// channels of a pixel side by side.
inline int forwardArray(SynapseHandle* h, const vqtool::NpyArray& x) {
    const std::vector<float> nhwc = vqtool::channelsInterleaved(x);
    return synapse_forward_roi(h, nhwc.data(), x.shape[0], x.shape[1], x.shape[2], x.shape[3]);
}

struct Output {
    std::vector<int> shape;
    std::vector<float> values;
};

// The outputs of the last run, in the order synapse_get_output lists them.
inline std::vector<std::pair<std::string, Output>> outputs(SynapseHandle* h) {
    int count = -1;
    int dims[SYNAPSE_MAX_OUTPUTS];
    int shapes[SYNAPSE_MAX_OUTPUTS * 8];
    float* data[SYNAPSE_MAX_OUTPUTS];
    char* names[SYNAPSE_MAX_OUTPUTS];
    std::vector<std::pair<std::string, Output>> out;
    if (synapse_get_output(h, &count, dims, shapes, data, names) != 0) return out;
    int s = 0;
    for (int i = 0; i < count; ++i) {
        Output o;
        size_t n = 1;
        for (int d = 0; d < dims[i]; ++d) {
            o.shape.push_back(shapes[s + d]);
            n *= shapes[s + d];
        }
        s += dims[i];
        o.values.assign(data[i], data[i] + n);
        out.emplace_back(names[i], o);
    }
    return out;
}

}  // namespace synapse_test
