// The fuzzer's seeds and a fixed set of their mutations through every reader:
// a quick stand-in for fuzzing that runs under the sanitizers of every build.

#include <random>

#include "../fuzz/package_fuzz_target.h"
#include "package_test_util.h"

using namespace package_test;

namespace {

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, std::mt19937& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
        const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
        const std::size_t at = in.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, in.size() - 1)(rng);
        switch (kind) {
        case 0:  // flip a bit
            if (!in.empty()) in[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:  // extreme byte, as counts and lengths are made of
            if (!in.empty()) in[at] = (rng() & 1) ? 0xFF : 0x00;
            break;
        case 2:  // drop a byte
            if (!in.empty()) in.erase(in.begin() + static_cast<long>(at));
            break;
        case 3:  // insert a byte
            in.insert(in.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
            break;
        default:  // cut the tail
            in.resize(at);
            break;
        }
    }
    return in;
}

void replay(const std::vector<std::uint8_t>& input) {
    // An exact-size heap copy, so that any read past the end is caught.
    std::vector<std::uint8_t> copy(input);
    synapse_fuzz::runPackageReaders(copy.data(), copy.size());
}

}  // namespace

TEST(PackageFuzz_Replay, SeedsTruncationsAndMutationsRunClean) {
    std::vector<std::vector<std::uint8_t>> seeds;
    captureStdout([&] { seeds = synapse_fuzz::packageSeeds(); });
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(7);
    captureStdout([&] {
        for (const auto& seed : seeds) {
            for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
                replay(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<long>(cut)));
            }
            for (int i = 0; i < 300; ++i) {
                replay(mutate(seed, rng));
            }
        }
    });
}
