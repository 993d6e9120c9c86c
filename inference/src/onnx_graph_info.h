#pragma once

// What the C interface needs to know of a network before the engine runs it,
// read straight from the ONNX model's protobuf encoding: the name and
// declared shape of its input, the names of its outputs, the operands of
// the added operators' nodes, and whether every stored tensor holds exactly
// the values its shape and type declare.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "node_operands.h"

namespace synapse {

struct OnnxGraphInfo {
    std::string inputName;            // empty when every graph input is a constant
    std::vector<int64_t> inputShape;  // -1 where the model leaves an extent open
    std::vector<std::string> outputNames;
    // Nodes of the added operators' domain, by the names the engine may give
    // their layers.
    std::map<std::string, NodeOperands> addedNodes;
};

// False (with the reason in error) when the bytes are no ONNX model with a
// graph and at least one output, or when a tensor stored in it (an
// initializer, or a tensor attribute of a node) holds more or fewer values
// than its shape and element type declare: the engine would read past them.
bool readOnnxGraphInfo(const uint8_t* data, size_t size, OnnxGraphInfo& info, std::string& error);

}  // namespace synapse
