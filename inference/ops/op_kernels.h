#pragma once

// Plain kernels of the added operators, free of the engine so that they can
// be checked on their own.

#include <array>
#include <cstddef>

namespace synapse {

// Hard swish x * min(max(x + 3, 0), 6) / 6: product first, then division.
inline float hardSwish(float v) {
    float t = v + 3.0f;
    if (t < 0.0f) {
        t = 0.0f;
    } else if (t > 6.0f) {
        t = 6.0f;
    }
    return (v * t) / 6.0f;
}

// Hard sigmoid min(max(x + 3, 0), 6) / 6, exactly 0 and 1 at the ends.
inline float relu6CaffeMN(float v) {
    const float t = v + 3.0f;
    if (t < 0.0f) return 0.0f;
    if (t > 6.0f) return 1.0f;
    return t / 6.0f;
}

// dst[i] := f(src[i]) for i < count.
void MNNHS(float* dst, const float* src, size_t count);
void MNNRelu6CAFFEMN(float* dst, const float* src, size_t count);
// In place over biasNumber channel quads of planeNumber positions each:
// dst := f(dst + bias of the quad's lane).
void MNNAddBiasHS(float* dst, const float* bias, size_t planeNumber, size_t biasNumber);
void MNNAddBiasRelu6CAFFEMN(float* dst, const float* bias, size_t planeNumber, size_t biasNumber);

// Whole activations over E elements on T threads: quads on the workers, the
// E mod 4 tail on the calling thread.
void runHS(const float* src, float* dst, size_t elements, int threads);
void runRelu6CaffeMN(const float* src, float* dst, size_t elements, int threads);

// out = x * s per position, shared by every channel. x is N x C x P; the
// map holds P values per batch entry, mapBatch entries (1: shared by all).
void runScaleEx(const float* x, const float* map, size_t mapBatchStride, bool mapPerItem,
                float* out, size_t batch, size_t channels, size_t plane, int threads);

// Batch entry i of out := entry N - 1 - i of in, each `entry` floats.
void runReverse(const float* in, float* out, size_t batch, size_t entry);

// out = a * x + y with one factor of a per (batch, channel) plane of P values.
void runAxpy(const float* a, const float* x, const float* y, float* out, size_t factors,
             size_t plane);

// One GRU layer in the cuDNN-compatible form: the reset gate multiplies the
// recurrent projection of the candidate after its own bias was added.
// Matrices are row-major with one row per source unit and 3H columns in the
// gate blocks reset, update, candidate.
struct GruWeights {
    const float* input;                   // I x 3H
    const float* recurrent;               // H x 3H
    const float* bias;                    // 3H, input side
    const float* candidateRecurrentBias;  // H, inside the reset product
    size_t inputSize;                     // I
    size_t hiddenSize;                    // H
};
// x holds T steps of B rows of I features (row t*B + b); out receives the
// hidden state of every step, T x B x H. The initial state is zero.
void runGRU(const float* x, size_t steps, size_t batch, const GruWeights& w, float* out);

// Plain N x C x H x W tensors: extents and offsets per dimension.
using Extents4 = std::array<int, 4>;
// out(b, c, y, x) := in(b + o0, c + o1, y + o2, x + o3) over out's extents.
// The window must lie inside in.
void cropWindow(const float* in, const Extents4& inShape, float* out, const Extents4& outShape,
                const Extents4& offsets);
// out(b + o0, c + o1, y + o2, x + o3) += in(b, c, y, x) over in's extents.
// The window must lie inside out.
void addWindow(const float* in, const Extents4& inShape, float* out, const Extents4& outShape,
               const Extents4& offsets);

// Channels of x (c0) and y (c1) split by parity: even gets x0, x2, ...
// then y0, y2, ...; odd gets x1, x3, ... then y1, y3, ...; each output has
// (c0 + c1) / 2 planes. When c0 is odd, y's first even channel lands on x's
// last one; planes no channel reaches stay 0.
void mergeByParity(const float* x, size_t c0, const float* y, size_t c1, size_t batch, size_t plane,
                   float* even, float* odd);

}  // namespace synapse
