// The fuzzer's seeds, their truncations and a fixed set of mutations through
// the parser and the cascade: a quick stand-in for fuzzing that runs under
// the sanitizers of every build.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "fuzz/sdm_fuzz_target.h"
#include "sdm_test_models.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Edits of the kinds that break a model: counts and sizes set to extremes,
// values set to what floats should never be, bits flipped, the end cut.
Bytes mutate(Bytes in, std::mt19937& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int e = 0; e < edits && !in.empty(); ++e) {
        const std::size_t words = in.size() / 4;
        // Most damage lands in the header, where the counts are.
        const std::size_t word = (rng() % 2 == 0 && words > 32) ? rng() % 32 : rng() % std::max<std::size_t>(words, 1);
        const std::size_t at = word * 4;
        switch (rng() % 5) {
        case 0: {
            static const std::int32_t counts[] = {0,  -1, 1, 4,  6, 7, 9, 11, 17, 68, 77, 128,
                                                  256, 0x7fffffff, std::numeric_limits<std::int32_t>::min()};
            const std::int32_t v = counts[rng() % (sizeof(counts) / sizeof(counts[0]))];
            if (at + 4 <= in.size()) {
                std::memcpy(&in[at], &v, 4);
            }
            break;
        }
        case 1: {
            static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(), -1e30f, 1e30f, 0.f, -80.f,
                                           1e6f};
            const float v = values[rng() % (sizeof(values) / sizeof(values[0]))];
            if (at + 4 <= in.size()) {
                std::memcpy(&in[at], &v, 4);
            }
            break;
        }
        case 2:
            in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 3:
            in.resize(rng() % in.size());
            break;
        default:
            in.insert(in.begin() + static_cast<long>(rng() % in.size()), static_cast<std::uint8_t>(rng()));
            break;
        }
    }
    return in;
}

void replay(const Bytes& input) {
    // An exact-size heap copy, so that any read past the end is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), copy.get());
    sdm_fuzz::runModel(copy.get(), input.size());
}

}  // namespace

TEST(SdmFuzz, ReplaySeedsTruncationsAndMutations) {
    const std::vector<Bytes> seeds = sdm_fuzz::modelSeeds();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(15);
    sdm_test::captureStderr([&] {
        for (const Bytes& seed : seeds) {
            // Cuts inside the first fields, at every field boundary of the
            // header, then across the rest.
            const std::size_t stride = std::max<std::size_t>(seed.size() / 24, 1);
            for (std::size_t cut = 0; cut <= seed.size(); cut += (cut < 24 ? 1 : cut < 128 ? 4 : stride)) {
                replay(Bytes(seed.begin(), seed.begin() + static_cast<long>(cut)));
            }
            for (int i = 0; i < 25; ++i) {
                replay(mutate(seed, rng));
            }
        }
    });
}
