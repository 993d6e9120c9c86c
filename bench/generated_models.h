#pragma once
// Models a benchmark writes with one of the project's generators at start:
// the generator runs once per program into a fresh folder under /tmp, which
// is removed with everything in it when the program ends. The generator gets
// --out <folder>/models and --pack <the synpack beside this program> after
// `args`.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace bench {

struct TempFolder {
    std::string path;
    TempFolder() = default;
    TempFolder(TempFolder&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Runs `script` (a path inside the source tree) with `args`; the folder
// whose "models" it wrote, or an empty folder when anything failed.
inline TempFolder GenerateModels(const std::string& script, const std::string& args) {
    TempFolder made;
    char tmpl[] = "/tmp/bench_models_XXXXXX";
    if (!mkdtemp(tmpl)) return made;
    made.path = tmpl;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return made;
    exe[n] = '\0';
    const std::string self(exe);
    const std::string cmd = "/usr/bin/python3 '" + std::string(VQ_SOURCE_DIR) + "/" + script + "' " + args +
                             " --out '" + made.path + "/models' --pack '" + self.substr(0, self.find_last_of('/')) +
                            "/synpack' > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::error_code ec;
        std::filesystem::remove_all(made.path, ec);
        made.path.clear();
    }
    return made;
}

}  // namespace bench
