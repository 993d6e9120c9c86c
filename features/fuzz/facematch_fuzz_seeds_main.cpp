// Writes the seed corpus of the model reader fuzzer into a folder.
#include <cstdio>
#include <string>

#include "facematch_fuzz_target.h"

// Each seed is written to <folder>/seedN, with N counting from 0 in modelSeeds order. The program
// exits with 2 for a wrong argument count and with 1 at the first file it cannot open or fully
// write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    int n = 0;
    for (const auto& seed : facematch_fuzz::modelSeeds()) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
        FILE* file = std::fopen(path.c_str(), "wb");
        // written is false if fopen failed or fwrite wrote fewer bytes than the seed holds. An
        // opened file is closed either way before the error is reported.
        const bool written = file && std::fwrite(seed.data(), 1, seed.size(), file) == seed.size();
        if (file) std::fclose(file);
        if (!written) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
