#pragma once

// One input as an SDM landmark model: through the sized parser and, when it
// loads, as both models of an sdm::IKeyPointDetector through detection,
// tracking, smoothing, the score and the pose on a small image.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdm_fuzz {

void runModel(const std::uint8_t* data, std::size_t size);

// Small well-formed models of every layout: the fuzzer's starting inputs.
std::vector<std::vector<std::uint8_t>> modelSeeds();

}  // namespace sdm_fuzz
