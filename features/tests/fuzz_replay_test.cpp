// The fuzzer's seeds and a fixed set of their mutations through the three
// model readers: a quick stand-in for fuzzing under the sanitizers of every
// build.
#include <gtest/gtest.h>

#include <random>

#include "../fuzz/facematch_fuzz_target.h"

namespace {

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> in, std::mt19937& rng) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = in.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, in.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
        case 0:  // flip a bit
            if (!in.empty()) in[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:  // extreme byte, as counts and sizes are made of
            if (!in.empty()) in[at] = (rng() & 1) ? 0xFF : 0x00;
            break;
        case 2:  // drop a byte
            if (!in.empty()) in.erase(in.begin() + static_cast<long>(at));
            break;
        case 3:  // insert a byte
            in.insert(in.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
            break;
        case 4:  // a markup character
            if (!in.empty()) in[at] = static_cast<std::uint8_t>("<>/&\"!?"[rng() % 7]);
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
    facematch_fuzz::runModelReaders(copy.data(), copy.size());
}

}  // namespace

TEST(FaceMatchFuzz_Replay, SeedsTruncationsAndMutationsRunClean) {
    const auto seeds = facematch_fuzz::modelSeeds();
    ASSERT_EQ(seeds.size(), 4u);
    std::mt19937 rng(17);
    testing::internal::CaptureStderr();
    for (const auto& seed : seeds) {
        for (std::size_t cut = 0; cut <= seed.size(); ++cut)
            replay(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<long>(cut)));
        for (int i = 0; i < 500; ++i) replay(mutate(seed, rng));
    }
    testing::internal::GetCapturedStderr();
}
