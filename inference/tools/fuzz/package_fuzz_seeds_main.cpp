// Writes the seed corpus of the package fuzzer into a folder.
#include <cstdio>
#include <string>

#include "package_fuzz_target.h"

// Writes each seed from packageSeeds to its own file, seed0, seed1 and so on in returned order,
// inside a folder that must already exist. The exit code is 2 on wrong usage and 1 at the first
// file that cannot be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (const auto& seed : synapse_fuzz::packageSeeds()) {
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(seed.data(), 1, seed.size(), file) != seed.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            // The file is null when fopen failed and open when only the write fell short, so it is
            // closed only in the second case.
            if (file) {
                std::fclose(file);
            }
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}
