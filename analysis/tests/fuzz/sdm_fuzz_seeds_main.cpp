// Writes the fuzzer's seed models into a folder: sdm_fuzz_seeds <folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "sdm_fuzz_target.h"

// Each seed is written to seed<i>.sdm in the given folder. Exit code 2 means a wrong argument
// count, 1 a failed write; the stream is checked after each write, so the first failure stops the
// run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sdm_fuzz_seeds <folder>\n");
        return 2;
    }
    int i = 0;
    for (const auto& seed : sdm_fuzz::modelSeeds()) {
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(i++) + ".sdm";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
