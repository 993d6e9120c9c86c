#pragma once

// Plain kernels of the added operators, free of the engine so that they can
// be checked on their own.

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
void runScaleEx(const float* x, const float* map, size_t mapBatchStride, bool mapPerItem, float* out, size_t batch,
                size_t channels, size_t plane, int threads);

// Batch entry i of out := entry N - 1 - i of in, each `entry` floats.
void runReverse(const float* in, float* out, size_t batch, size_t entry);

// out = a * x + y with one factor of a per (batch, channel) plane of P values.
void runAxpy(const float* a, const float* x, const float* y, float* out, size_t factors, size_t plane);

}  // namespace synapse
