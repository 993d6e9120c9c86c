/*
 * Builds the files and images the face feature tests load, all under a TempDir that deletes
 * itself. Net, Quantize, Lda and Description render model XML through element(), where an absent
 * optional drops its element so a test can reach a reader's default. randomPlda draws seeded
 * matrices shaped for a PLDA model, and ldaBytes and pcaBytes serialise them as 32-bit host-order
 * headers followed by raw floats; writePldaFiles puts both into a folder. noiseImage and
 * symmetricImage give seeded pictures, and maxAbsDiff compares results while turning any shape or
 * type mismatch into a large value.
 */
#pragma once

// Shared pieces of the face features tests: a fresh folder per test, model
// descriptions written from parts, LDA and PCA files from random matrices,
// and test images.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fm_test {

// FACEMATCH_TEST_MODELS must be defined by the build as a string literal naming the folder of
// network packages.
inline std::string modelFile(const std::string& name) { return std::string(FACEMATCH_TEST_MODELS) + "/" + name; }

// A fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/facematch_XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated
        // buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
        // On failure path_ stays empty and this expectation fails the test.
        EXPECT_FALSE(path_.empty());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    // Not copyable, so no two objects delete the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        // Binary mode writes the bytes as given. The temporary stream closes at the end of this
        // statement, before the path is returned.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    // A generated network package copied in beside the descriptions.
    void addNet(const std::string& package) const {
        // overwrite_existing lets a package be added twice.
        std::filesystem::copy_file(modelFile(package), file(package),
                                   std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::string path_;
};

// <Tag>text</Tag>, or nothing for an absent element.
inline std::string element(const char* tag, const std::optional<std::string>& text) {
    // A present but empty string still yields <Tag></Tag>.
    if (!text) return "";
    return std::string("<") + tag + ">" + *text + "</" + tag + ">";
}

struct Net {
    // Defaults: the pooled network, one output named fea, and mirroring and JPEG off.
    std::optional<std::string> weights = std::string("fm_pooled.syn");
    std::optional<std::string> outFeature = std::string("fea");
    std::optional<std::string> flip = std::string("false");
    std::optional<std::string> encode = std::string("false");

    std::string xml() const {
        return "<NET><Model>unused</Model>" + element("Weights", weights) + element("OutFeature", outFeature) +
               element("Flip", flip) + element("Encode", encode) + "</NET>";
    }
};

struct Quantize {
    // Both ranges default to plus and minus 1; they are strings so a test can write any text.
    std::string fmax = "1", fmin = "-1", pmax = "1", pmin = "-1";
    std::string xml() const {
        return "<QUANTIZE>" + element("Fmax", fmax) + element("Fmin", fmin) + element("Pmax", pmax) +
               element("Pmin", pmin) + "</QUANTIZE>";
    }
};

struct Lda {
    // No model files by default, so a default Lda runs without PLDA.
    std::optional<std::string> model;
    std::optional<std::string> pcaModel;
    std::optional<std::string> mu = std::string("50");
    std::optional<std::string> sigma = std::string("0.1");
    std::optional<Quantize> quantize;

    std::string xml() const {
        return "<LDA>" + element("Model", model) + element("PCAModel", pcaModel) + element("Mu", mu) +
               element("Sigma", sigma) + (quantize ? quantize->xml() : "") + "</LDA>";
    }
};

struct Description {
    std::optional<std::string> modelType = std::string("modelp");
    std::optional<std::string> version = std::string("test-model-1");
    std::vector<Net> nets = {Net()};
    std::optional<Lda> lda = Lda();

    std::string xml() const {
        std::string s = "<?xml version=\"1.0\"?>\n" + element("ModelType", modelType) + "\n" +
                        element("VERSION", version) + "\n<Varnoq>\n";
        for (const Net& n : nets) s += "  " + n.xml() + "\n";
        if (lda) s += "  " + lda->xml() + "\n";
        return s + "</Varnoq>\n";
    }
};

// Matrices of a PLDA model: crossMat = A A^T + I is positive definite.
struct PldaMatrices {
    // pca is features x dim, mean is 1 x dim, and cross and quad are dim x dim.
    cv::Mat pca, mean, cross, quad;
};

inline cv::Mat randomMatrix(int rows, int cols, cv::RNG& rng, double scale) {
    cv::Mat m(rows, cols, CV_32F);
    rng.fill(m, cv::RNG::NORMAL, 0.0, scale);
    return m;
}

inline PldaMatrices randomPlda(int features, int dim, std::uint64_t seed) {
    cv::RNG rng(seed);
    PldaMatrices p;
    // Scaling by 1 / sqrt(features) keeps projected rows near unit size.
    p.pca = randomMatrix(features, dim, rng, 1.0 / std::sqrt(features));
    p.mean = randomMatrix(1, dim, rng, 0.2 / std::sqrt(dim));
    const cv::Mat a = randomMatrix(dim, dim, rng, 1.0 / std::sqrt(dim));
    p.cross = a * a.t() + cv::Mat::eye(dim, dim, CV_32F);
    const cv::Mat b = randomMatrix(dim, dim, rng, 1.0 / std::sqrt(dim));
    p.quad = -(b * b.t()) - 0.5 * cv::Mat::eye(dim, dim, CV_32F);
    return p;
}

// Writes four bytes in host byte order.
inline void appendInt(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

inline void appendFloats(std::string& out, const cv::Mat& m) {
    // A column range is not continuous; cloning gives its elements as one block. Elements are read
    // as 4-byte floats.
    const cv::Mat c = m.isContinuous() ? m : m.clone();
    out.append(reinterpret_cast<const char*>(c.data), c.total() * sizeof(float));
}

// Matrix record: rows, cols, element type, elements.
inline void appendRecord(std::string& out, const cv::Mat& m, std::int32_t type = CV_32FC1) {
    // A 12-byte header precedes the elements. type is written as given while the elements stay
    // floats, so a test can mislabel float data.
    appendInt(out, m.rows);
    appendInt(out, m.cols);
    appendInt(out, type);
    appendFloats(out, m);
}

// LDA model file: three matrices, or four with symFactor.
inline std::string ldaBytes(const cv::Mat& mean, const cv::Mat& cross, const cv::Mat& quad,
                            const cv::Mat& sym = cv::Mat()) {
    std::string s;
    // Leading count: 3, or 4 when sym is given.
    appendInt(s, sym.empty() ? 3 : 4);
    appendRecord(s, mean);
    appendRecord(s, cross);
    appendRecord(s, quad);
    if (!sym.empty()) appendRecord(s, sym);
    return s;
}

inline std::string pcaBytes(const cv::Mat& pca) {
    std::string s;
    // Unlike a matrix record, this header has no type field.
    appendInt(s, pca.rows);
    appendInt(s, pca.cols);
    appendFloats(s, pca);
    return s;
}

// Writes "lda.bin" and "pca.bin" for the network feature length and d.
inline PldaMatrices writePldaFiles(const TempDir& dir, int features, int dim, std::uint64_t seed = 5) {
    // The same seed gives the same files.
    PldaMatrices p = randomPlda(features, dim, seed);
    dir.write("lda.bin", ldaBytes(p.mean, p.cross, p.quad));
    dir.write("pca.bin", pcaBytes(p.pca));
    return p;
}

// Pictures with structure in every block, so pooled features tell them apart.
inline cv::Mat noiseImage(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    // Uniform over 0 to 255 in every channel.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// A picture equal to its own mirror image.
inline cv::Mat symmetricImage(int rows, int cols, int type, std::uint64_t seed) {
    cv::Mat m = noiseImage(rows, cols, type, seed);
    // left and right are views into m, so flipping left writes mirrored columns over the right
    // half. With an odd width the middle column stays as it was.
    cv::Mat left = m.colRange(0, cols / 2), right = m.colRange(cols - cols / 2, cols);
    cv::flip(left, right, 1);
    return m;
}

inline double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    // Returning 1e30 on a shape or type mismatch keeps cv::norm from asserting and makes any
    // less-than check fail.
    if (a.size() != b.size() || a.type() != b.type()) return 1e30;
    return cv::norm(a, b, cv::NORM_INF);
}

}  // namespace fm_test
