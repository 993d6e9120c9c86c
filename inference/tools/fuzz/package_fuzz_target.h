#pragma once

// One input through every reader of TLV boxes and model packages: the fuzzer
// drives it, and the tests replay seeds and their mutations through it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace synapse_fuzz {

void runPackageReaders(const std::uint8_t* data, std::size_t size);

// Inputs the readers accept: a whole package, single header boxes and a text
// description, built in memory.
std::vector<std::vector<std::uint8_t>> packageSeeds();

}  // namespace synapse_fuzz
