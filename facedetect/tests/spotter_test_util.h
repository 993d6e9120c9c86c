#pragma once

// Helpers of the detector's tests: the generated models, drawn pictures,
// fresh folders and in-memory model records.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace spotter_test {

// A table case's test name: its `name`, letters and digits kept.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

inline std::string models() { return SPOTTER_TEST_MODELS; }
inline std::string folder(const std::string& name) { return models() + "/" + name; }
inline std::string net(const std::string& name) { return models() + "/nets/" + name + ".syn"; }

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "spotter_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A model folder made in the test: the given "param" text and copies of
// generated stage networks as net1.mnn, net2.mnn, ... (an empty name leaves
// that stage's file out).
inline void makeFolder(const TempDir& dir, const std::string& param, const std::vector<std::string>& nets) {
    writeText(dir.file("param"), param);
    for (size_t i = 0; i < nets.size(); ++i)
        if (!nets[i].empty())
            std::filesystem::copy_file(net(nets[i]), dir.file("net" + std::to_string(i + 1) + ".mnn"),
                                       std::filesystem::copy_options::overwrite_existing);
}

// A black picture with white squares: what the generated cascades call faces.
inline cv::Mat squares(int cols, int rows, const std::vector<cv::Rect>& white, int type = CV_8UC3) {
    cv::Mat img(rows, cols, type, cv::Scalar::all(0));
    for (const cv::Rect& r : white) img(r).setTo(cv::Scalar::all(255));
    return img;
}

// Little-endian words and raw bytes of an in-memory model record.
struct Record {
    std::vector<char> bytes;
    Record& word(int32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    Record& real(float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        return word(v);
    }
    Record& raw(const std::vector<unsigned char>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

}  // namespace spotter_test
