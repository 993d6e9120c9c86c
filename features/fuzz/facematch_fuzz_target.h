#pragma once

// One input through the three readers of a face features model: the model
// description, the LDA model file and the PCA file. The fuzzer drives it;
// the tests replay seeds and their mutations through it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace facematch_fuzz {

void runModelReaders(const std::uint8_t* data, std::size_t size);

// Inputs the readers accept: a description, LDA files of three and four
// matrices and a PCA file, built in memory.
std::vector<std::vector<std::uint8_t>> modelSeeds();

}  // namespace facematch_fuzz
