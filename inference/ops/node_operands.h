#pragma once

// What the engine does not tell an added operator about its node: which of
// the node's inputs are constants and how many outputs the node has. The
// loader reads it from the model and hands it to the layers it builds.

#include <string>
#include <vector>

namespace synapse {

struct NodeOperands {
    std::vector<bool> constant;  // per node input, in node order
    int outputs = 0;
    bool ambiguous = false;  // two nodes would give their layers this name
};

}  // namespace synapse
