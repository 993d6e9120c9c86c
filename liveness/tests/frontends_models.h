#pragma once

// Model files for the front-end tests: packages of the generated linear
// networks with the values a test chooses, back-to-back model files and
// silent-liveness containers, written into a fresh temp folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace frontends_test {

using Bytes = std::vector<unsigned char>;

// A generated network: out (1 x outputs) = channel means (1 x channels) . W + b.
struct Template {
    const char* name;
    int channels;
    int outputs;
};
// The generator's table (scripts/gen_liveness_models.py).
constexpr Template kColour2{"c3_k2", 3, 2};    // 3 x 32 x 48 input
constexpr Template kGrey1{"c1_k1", 1, 1};      // 1 x 24 x 24
constexpr Template kGrey2{"c1_k2", 1, 2};      // 1 x 32 x 32
constexpr Template kLandmark{"c3_k12", 3, 12};  // 3 x 64 x 64
constexpr Template kLandmark11{"c3_k11", 3, 11};

inline std::string modelPath(const std::string& name) { return std::string(FRONTENDS_TEST_MODELS) + "/" + name; }

inline Bytes readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The package of template `t` whose outputs are `bias` for every input
// (weights 0), or follow the channel means with `weights` (channels x
// outputs, row by row). The generator marks every value with -7777 - slot;
// each marker is replaced in place. Empty when a marker is missing.
inline Bytes scripted(const Template& t, const std::vector<float>& bias, const std::vector<float>& weights = {}) {
    Bytes pkg = readBytes(modelPath(std::string("lin_") + t.name + ".syn"));
    const size_t nw = static_cast<size_t>(t.channels) * t.outputs;
    if (bias.size() != static_cast<size_t>(t.outputs) || (!weights.empty() && weights.size() != nw)) {
        ADD_FAILURE() << "wrong value count for " << t.name;
        return {};
    }
    for (size_t slot = 0; slot < nw + bias.size(); ++slot) {
        const float marker = -7777.0f - static_cast<float>(slot);
        const float value = slot < nw ? (weights.empty() ? 0.0f : weights[slot]) : bias[slot - nw];
        unsigned char m[4];
        std::memcpy(m, &marker, 4);
        size_t found = 0, at = 0;
        for (size_t i = 0; i + 4 <= pkg.size(); ++i)
            if (std::memcmp(&pkg[i], m, 4) == 0) ++found, at = i;
        if (found != 1) {
            ADD_FAILURE() << t.name << ": marker of slot " << slot << " found " << found << " times";
            return {};
        }
        std::memcpy(&pkg[at], &value, 4);
    }
    return pkg;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One record of a silent-liveness container.
struct Record {
    std::string name;
    Bytes data;
};

// A silent-liveness container; `version` and `end` let a test spoil it.
inline Bytes stlwrd(const std::vector<Record>& records, const std::string& version = "20191128",
                    const std::string& end = "stlwrdend") {
    Bytes out;
    auto put = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + n);
    };
    auto put64 = [&put](uint64_t v) {
        unsigned char le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(v >> (8 * i));
        put(le, 8);
    };
    put("stlwrd", 6);
    put(version.data(), version.size());
    for (const Record& r : records) {
        put64(r.name.size());
        put(r.name.data(), r.name.size());
        put64(r.data.size());
        put(r.data.data(), r.data.size());
    }
    put(end.data(), end.size());
    return out;
}

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/prism_frontends_XXXXXX";
        if (::mkdtemp(tmpl)) root_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `bytes` to a file of the folder; its path.
    std::string file(const std::string& name, const Bytes& bytes) const {
        const std::string path = root_ + "/" + name;
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    const std::string& path() const { return root_; }

private:
    std::string root_;
};

}  // namespace frontends_test
