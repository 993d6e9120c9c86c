#pragma once

// Writes SDM landmark models in the binary layout the parsers read: any
// format word (0, 1, 11 or none), any sizes, with or without the score block.
// Used by the build step that makes the library's embedded model and by the
// tests; never part of a library.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sdm_model {

// Format words; kNoFormatWord writes none (the model is then double precision
// and starts with its landmark count).
constexpr int kDouble = 0;
constexpr int kSingle = 1;
constexpr int kSingleProjected = 11;
constexpr int kNoFormatWord = -1;

struct Layout {
    int formatWord = kSingle;
    int landmarkCount = 0;
    // 2n values: x1..xn, then y1..yn, the face box spanning 0..1.
    std::vector<double> meanShape;
    std::vector<double> windowSizes;  // one per stage
    std::vector<double> stepFactors;  // one per stage
    int featureType = 7;
    std::vector<int> stageDims;                   // format 11 only
    std::vector<std::vector<double>> projections;  // format 11 only: per stage D*D, row by row
    // Per stage, as stored: F_t + 1 rows of 2n values (row j = coefficients of
    // feature j for x1..xn, y1..yn; the last row the constant term).
    std::vector<std::vector<double>> regressors;
    bool withScore = true;
    int scoreWindow = 80;
    int scoreIndices[4] = {1, 2, 3, 4};
    std::vector<double> scoreWeights;  // n * D
};

inline bool singlePrecision(int formatWord) {
    return formatWord == kSingle || formatWord == kSingleProjected;
}

class Writer {
public:
    explicit Writer(bool single) : single_(single) {}
    void i32(std::int32_t v) { raw(&v, sizeof(v)); }
    void real(double v) {
        if (single_) {
            const float f = static_cast<float>(v);
            raw(&f, sizeof(f));
        } else {
            raw(&v, sizeof(v));
        }
    }
    void reals(const std::vector<double>& values) {
        for (double v : values) {
            real(v);
        }
    }
    std::string take() { return std::move(bytes_); }

private:
    void raw(const void* p, std::size_t n) { bytes_.append(static_cast<const char*>(p), n); }
    bool single_;
    std::string bytes_;
};

// The model's bytes, little-endian as the parsers read them.
inline std::string Write(const Layout& m) {
    Writer w(singlePrecision(m.formatWord));
    if (m.formatWord != kNoFormatWord) {
        w.i32(m.formatWord);
    }
    w.i32(m.landmarkCount);
    w.reals(m.meanShape);
    w.i32(static_cast<std::int32_t>(m.windowSizes.size()));
    w.reals(m.windowSizes);
    w.reals(m.stepFactors);
    w.i32(m.featureType);
    if (m.formatWord == kSingleProjected) {
        for (int k : m.stageDims) {
            w.i32(k);
        }
        for (const auto& p : m.projections) {
            w.reals(p);
        }
    }
    for (const auto& r : m.regressors) {
        w.reals(r);
    }
    if (m.withScore) {
        w.i32(m.scoreWindow);
        for (int i : m.scoreIndices) {
            w.i32(i);
        }
        w.reals(m.scoreWeights);
    }
    return w.take();
}

// The stored size of one stage's regressor: (F_t + 1) * 2n values.
inline std::size_t RegressorValues(int landmarkCount, int featuresPerLandmark) {
    return (static_cast<std::size_t>(landmarkCount) * static_cast<std::size_t>(featuresPerLandmark) + 1) * 2u *
           static_cast<std::size_t>(landmarkCount);
}

}  // namespace sdm_model
