// One probe feature against 10,000 filed features through
// vq_face_recog_ComputeMatchScore (one BLAS product for the whole set), in
// float and in 8-bit form, against a plain loop over the rows computing the
// same calibrated scores. The PLDA model (d = 256, the engine's feature
// size) is written at start; a compare-only handle needs no network.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "facematch/vq_face_recog.h"

namespace {

// Each float row holds kD feature values and two extras; each 8-bit row holds kD bytes and a
// 4-byte int32.
constexpr int kD = 256;
constexpr int kRows = 10000;
// kMu and kSigma go into the model description and also drive the plain loops'
// 1/(1+exp(-sigma*(s-mu))), so both sides compute the same calibrated score.
constexpr float kMu = -0.5f, kSigma = 8.0f;
constexpr float kRange = 1.0f;  // Fmax = Pmax = 1, Fmin = Pmin = -1

// Writes the four bytes of v in host byte order.
void putInt(std::ofstream& f, std::int32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }

// A matrix record is rows, cols and a type code, then rows*cols floats in the order of v.
void putMatrix(std::ofstream& f, int rows, int cols, const std::vector<float>& v) {
    putInt(f, rows);
    putInt(f, cols);
    putInt(f, 5);  // 32-bit float, one channel
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// A folder with a PLDA model and its float and 8-bit descriptions, once.
const std::string& models() {
    // The lambda runs once, on the first call, and later calls reuse its folder. An empty string
    // reports that mkdtemp failed, which compareHandle checks; nothing here removes the folder.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/bench_facematch_XXXXXX";
        if (!mkdtemp(tmpl)) return std::string();
        const std::string d(tmpl);
        std::vector<float> mean(kD, 0.01f), eye(static_cast<size_t>(kD) * kD, 0.0f);
        for (int i = 0; i < kD; ++i) eye[static_cast<size_t>(i) * kD + i] = 1.0f;
        std::ofstream lda(d + "/lda.bin", std::ios::binary);
        // lda.bin is a leading 3, then the 1 x kD mean (all 0.01), the identity and the negated
        // identity.
        putInt(lda, 3);
        putMatrix(lda, 1, kD, mean);
        putMatrix(lda, kD, kD, eye);
        std::vector<float> quad(eye);
        for (float& v : quad) v = -v;
        putMatrix(lda, kD, kD, quad);
        lda.close();
        const std::string lda_xml = "<Model>lda.bin</Model><Mu>" + std::to_string(kMu) + "</Mu><Sigma>" +
                                    std::to_string(kSigma) + "</Sigma>";
        const std::string quant = "<QUANTIZE><Fmax>1</Fmax><Fmin>-1</Fmin><Pmax>1</Pmax><Pmin>-1</Pmin></QUANTIZE>";
        // The two descriptions share the LDA block; quant.xml adds the QUANTIZE ranges of -1 to 1
        // that kRange mirrors.
        for (const auto& [name, inner] : {std::pair<std::string, std::string>{"float.xml", lda_xml},
                                          {"quant.xml", lda_xml + quant}}) {
            std::ofstream(d + "/" + name) << "<ModelType>modelp</ModelType><VERSION>bench</VERSION><Varnoq><LDA>"
                                          << inner << "</LDA></Varnoq>";
        }
        return d;
    }();
    return dir;
}

// One BLAS thread, like the plain loop.
void singleThreadedBlas() {
    using SetThreads = void (*)(int);
    // RTLD_DEFAULT searches every loaded object. When the BLAS in use has no such setter the call
    // is skipped and its own threading stays.
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(1);
}

FaceMatchHandle compareHandle(benchmark::State& state, const char* description) {
    singleThreadedBlas();
    FaceMatchHandle h = nullptr;
    // On any failure the benchmark is marked skipped and null is returned, and the callers return
    // at once.
    if (models().empty() ||
        vq_face_recog_create_handle(&h, "", (models() + "/" + description).c_str(), FACEMATCH_PATTERN_COMPARE,
                                    nullptr, 1) != FACEMATCH_OK) {
        state.SkipWithError("the bench model could not be written or loaded");
        return nullptr;
    }
    return h;
}

// Float rows: probe [v, 1, q], filed [v, q, 1].
std::vector<float> floatRows(int rows, bool probe, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> value(0.0f, 0.06f);
    std::vector<float> v(static_cast<size_t>(rows) * (kD + 2));
    for (int r = 0; r < rows; ++r) {
        float* row = &v[static_cast<size_t>(r) * (kD + 2)];
        for (int k = 0; k < kD; ++k) row[k] = value(rng);
        row[probe ? kD : kD + 1] = 1.0f;
        row[probe ? kD + 1 : kD] = -0.5f + value(rng);
    }
    return v;
}

// 8-bit rows: L values and an int32 extra.
std::vector<std::int8_t> quantRows(int rows, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-40, 40), extra(-9000, -1000);
    // The kD values lie in [-40, 40], and each row's int32 extra, in [-9000, -1000], is copied
    // after them with memcpy.
    std::vector<std::int8_t> v(static_cast<size_t>(rows) * (kD + 4));
    for (int r = 0; r < rows; ++r) {
        std::int8_t* row = &v[static_cast<size_t>(r) * (kD + 4)];
        for (int k = 0; k < kD; ++k) row[k] = static_cast<std::int8_t>(value(rng));
        const std::int32_t e = extra(rng);
        std::memcpy(row + kD, &e, 4);
    }
    return v;
}

void BM_FloatMatch_FaceMatch(benchmark::State& state) {
    FaceMatchHandle h = compareHandle(state, "float.xml");
    if (!h) return;
    const std::vector<float> probe = floatRows(1, true, 1), filed = floatRows(kRows, false, 2);
    std::vector<float> scores(kRows);
    for (auto _ : state) {
        // Strides are in bytes: 4*(kD+2) = 1032 for float rows, against kD+4 = 260 for the 8-bit
        // rows at 867.
        vq_face_recog_ComputeMatchScore(h, probe.data(), 4 * (kD + 2), 1, filed.data(), 4 * (kD + 2), kRows,
                                        scores.data());
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    vq_face_recog_release_handle(h);
}

void BM_FloatMatch_PlainLoop(benchmark::State& state) {
    const std::vector<float> probe = floatRows(1, true, 1), filed = floatRows(kRows, false, 2);
    std::vector<float> scores(kRows);
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            const float* row = &filed[static_cast<size_t>(r) * (kD + 2)];
            float s = 0.0f;
            // The sum runs over all kD+2 entries, so the two extras enter the score as they do in
            // the library call.
            for (int k = 0; k < kD + 2; ++k) s += probe[static_cast<size_t>(k)] * row[k];
            // For example, s = -0.5 equals kMu and scores 0.5.
            scores[static_cast<size_t>(r)] = 1.0f / (1.0f + std::exp(-kSigma * (s - kMu)));
        }
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_QuantMatch_FaceMatch(benchmark::State& state) {
    FaceMatchHandle h = compareHandle(state, "quant.xml");
    if (!h) return;
    const std::vector<std::int8_t> probe = quantRows(1, 3), filed = quantRows(kRows, 4);
    std::vector<float> scores(kRows);
    for (auto _ : state) {
        vq_face_recog_ComputeMatchScore(h, probe.data(), kD + 4, 1, filed.data(), kD + 4, kRows, scores.data());
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    vq_face_recog_release_handle(h);
}

void BM_QuantMatch_PlainLoop(benchmark::State& state) {
    const std::vector<std::int8_t> probe = quantRows(1, 3), filed = quantRows(kRows, 4);
    // step is one 8-bit level over [-1, 1], 2/255, and scale = step² turns an integer dot product
    // back into float units. For example, a dot of 1000 gives about 0.0615.
    const float step = 2.0f * kRange / 255.0f, scale = step * step;
    std::int32_t probeExtra;
    // The probe's extra is read once, outside the timed loop.
    std::memcpy(&probeExtra, probe.data() + kD, 4);
    std::vector<float> scores(kRows);
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r) {
            const std::int8_t* row = &filed[static_cast<size_t>(r) * (kD + 4)];
            std::int32_t dot = 0, extra;
            for (int k = 0; k < kD; ++k) dot += probe[static_cast<size_t>(k)] * row[k];
            std::memcpy(&extra, row + kD, 4);
            // Both extras are added to the dot before scaling. For example, a dot of 0 with extras
            // -5000 and -5000 gives s of about -0.615 and a score of 1/(1+exp(0.92)), about 0.285.
            const float s = static_cast<float>(dot + probeExtra + extra) * scale;
            scores[static_cast<size_t>(r)] = 1.0f / (1.0f + std::exp(-kSigma * (s - kMu)));
        }
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

// Microseconds, since one pass scores all 10,000 rows.
BENCHMARK(BM_FloatMatch_FaceMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatMatch_PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantMatch_FaceMatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantMatch_PlainLoop)->Unit(benchmark::kMicrosecond);
