#pragma once

// SDM landmark models for the tests, written in the binary layout with the
// model writer: any landmark count, stage count and format word, zero or
// constant-offset regressors, with or without the score block.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "sdm/function.h"
#include "sdm/model_writer.h"

namespace sdm_test {

using sdm_model::Layout;

// The nine landmarks in the model's order, the face box spanning 0..1.
inline std::vector<double> meanShape9() {
    return {0.500, 0.215, 0.400, 0.600, 0.785, 0.330, 0.670, 0.500, 0.500,
            0.610, 0.370, 0.380, 0.380, 0.370, 0.790, 0.790, 0.740, 0.860};
}

// A mean shape of n landmarks spread over the box on an ellipse (x..., y...);
// for n = 9 the face shape above.
inline std::vector<double> meanShapeOf(int n) {
    if (n == 9) {
        return meanShape9();
    }
    std::vector<double> v(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * CV_PI * i / n;
        const double r = 0.3 + 0.1 * (i % 3);
        v[i] = 0.5 + r * std::cos(a);
        v[n + i] = 0.5 + r * std::sin(a);
    }
    return v;
}

inline int descriptorLength(int featureType) {
    return featureType == 6 ? 256 : 128;
}

// Zero regressors, window sizes 100 at every stage, steps 1, a score block of
// zero weights over the first landmarks.
inline Layout zeroModel(int n, int stages, int formatWord = sdm_model::kSingle, int featureType = 7) {
    Layout m;
    m.formatWord = formatWord;
    m.landmarkCount = n;
    m.meanShape = meanShapeOf(n);
    m.windowSizes.assign(static_cast<std::size_t>(stages), 100.0);
    m.stepFactors.assign(static_cast<std::size_t>(stages), 1.0);
    m.featureType = featureType;
    const int d = descriptorLength(featureType);
    for (int t = 0; t < stages; ++t) {
        m.regressors.emplace_back(sdm_model::RegressorValues(n, d), 0.0);
    }
    m.withScore = true;
    m.scoreWindow = 80;
    if (n == 9) {
        const int indices[4] = {2, 5, 6, 9};
        std::copy(indices, indices + 4, m.scoreIndices);
    }
    m.scoreWeights.assign(static_cast<std::size_t>(n) * d, 0.0);
    return m;
}

// Format 11: per-stage projections of k rows (identity rows) and regressors
// over n * k projected values.
inline Layout projectedModel(int n, std::vector<int> stageDims) {
    Layout m = zeroModel(n, static_cast<int>(stageDims.size()), sdm_model::kSingleProjected);
    m.stageDims = stageDims;
    m.regressors.clear();
    for (int k : stageDims) {
        std::vector<double> p(128 * 128, 0.0);
        for (int r = 0; r < 128; ++r) {
            p[static_cast<std::size_t>(r) * 128 + r] = 1.0;
        }
        m.projections.push_back(p);
        m.regressors.emplace_back(sdm_model::RegressorValues(n, k), 0.0);
    }
    return m;
}

// Zero feature weights and the constant column `offsets` (2n values, in
// units of the box): every stage moves landmark r by -step * offset_r * side.
inline Layout constantOffsetModel(int n, int stages, const std::vector<double>& offsets) {
    Layout m = zeroModel(n, stages);
    const std::size_t features = static_cast<std::size_t>(n) * 128;
    for (auto& r : m.regressors) {
        for (int i = 0; i < 2 * n; ++i) {
            r[features * 2 * n + i] = offsets[static_cast<std::size_t>(i)];
        }
    }
    return m;
}

inline std::string bytes(const Layout& m) {
    return sdm_model::Write(m);
}

// What `work` says on standard error, where the landmark code reports.
inline std::string captureStderr(const std::function<void()>& work) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    work();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// A layout parsed into the records the cascade reads.
struct Loaded {
    sdm::SdmModel model;
    sdm::SdmParams params;
};

inline Loaded load(const Layout& m) {
    Loaded l;
    const std::string data = bytes(m);
    std::string text;
    int ok = 0;
    text = captureStderr([&] { ok = sdm::ParseModelBuffer(data.data(), data.size(), &l.model, &l.params, 0); });
    EXPECT_EQ(ok, 1) << text;
    return l;
}

// A landmark column (2n x 1 double) from x and y values.
inline cv::Mat column(const std::vector<double>& xs, const std::vector<double>& ys) {
    cv::Mat c(static_cast<int>(xs.size() + ys.size()), 1, CV_64F);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        c.at<double>(static_cast<int>(i)) = xs[i];
        c.at<double>(static_cast<int>(xs.size() + i)) = ys[i];
    }
    return c;
}

// The mean shape of `m` placed in a box, as a landmark column.
inline cv::Mat placed(const Layout& m, double x, double y, double w, double h) {
    const int n = m.landmarkCount;
    cv::Mat c(2 * n, 1, CV_64F);
    for (int i = 0; i < n; ++i) {
        c.at<double>(i) = m.meanShape[i] * w + x;
        c.at<double>(n + i) = m.meanShape[n + i] * h + y;
    }
    return c;
}

// A grey picture with texture everywhere.
inline cv::Mat texture(int rows, int cols, unsigned seed) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::blur(image, smooth, cv::Size(3, 3));
    return smooth;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdm_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string write(const std::string& name, const std::string& data) const {
        const std::string file = (path_ / name).string();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};


}  // namespace sdm_test
