// The fuzzer's seeds and a fixed set of their mutations through every reader:
// a quick stand-in for fuzzing that runs under the sanitizers of every build.

#include "../fuzz/package_fuzz_target.h"
#include "package_test_util.h"

using namespace package_test;

namespace {

void replay(const std::vector<std::uint8_t>& input) {
    // An exact-size heap copy, so that any read past the end is caught.
    std::vector<std::uint8_t> copy(input);
    synapse_fuzz::runPackageReaders(copy.data(), copy.size());
}

}  // namespace

TEST(PackageFuzz_Replay, SeedsTruncationsAndMutationsRunClean) {
    std::vector<std::vector<std::uint8_t>> seeds;
    captureReports([&] { seeds = synapse_fuzz::packageSeeds(); });
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(7);
    captureReports([&] {
        for (const auto& seed : seeds) {
            for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
                replay(std::vector<std::uint8_t>(seed.begin(), seed.begin() + static_cast<long>(cut)));
            }
            for (int i = 0; i < 300; ++i) {
                replay(synapse_fuzz::mutateBytes(seed, rng));
            }
        }
    });
}
