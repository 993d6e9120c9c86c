#pragma once

// What the C interface needs to know of a network before the engine runs it:
// the name and declared shape of its input and the names of its outputs,
// read straight from the ONNX model's protobuf encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synapse {

struct OnnxGraphInfo {
    std::string inputName;
    std::vector<int64_t> inputShape;  // -1 where the model leaves an extent open
    std::vector<std::string> outputNames;
};

// False (with the reason in error) when the bytes are no ONNX model with a
// graph, a computed input and at least one output.
bool readOnnxGraphInfo(const uint8_t* data, size_t size, OnnxGraphInfo& info, std::string& error);

}  // namespace synapse
