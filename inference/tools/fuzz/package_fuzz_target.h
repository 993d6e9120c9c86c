#pragma once

// One input through every reader of TLV boxes and model packages: the fuzzer
// drives it, and the tests replay seeds and their mutations through it.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace synapse_fuzz {

void runPackageReaders(const std::uint8_t* data, std::size_t size);

// Inputs the readers accept: a whole package, single header boxes and a text
// description, built in memory.
std::vector<std::vector<std::uint8_t>> packageSeeds();

// One to four random edits of the bytes: a flipped bit, a byte set to 0x00
// or 0xFF (what counts and lengths are made of), a byte dropped or inserted,
// or the tail cut off.
std::vector<std::uint8_t> mutateBytes(std::vector<std::uint8_t> in, std::mt19937& rng);

}  // namespace synapse_fuzz
