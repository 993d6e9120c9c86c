#include "interp_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "op_frame.h"

namespace synapse {

namespace {

// Both tensors float, dense, of the same rank within [minRank, maxRank],
// with the same first `kept` extents and no empty extent.
bool servable(const cv::Mat& out, const cv::Mat& in, int minRank, int maxRank, int kept) {
    bool ok = in.dims >= minRank && in.dims <= maxRank && out.dims == in.dims;
    SYN_OP_CHECK(ok);
    ok = ok && in.type() == CV_32F && out.type() == CV_32F && in.isContinuous() &&
         out.isContinuous();
    for (int d = 0; ok && d < in.dims; ++d)
        ok = in.size[d] > 0 && out.size[d] > 0 && (d >= kept || in.size[d] == out.size[d]);
    SYN_OP_CHECK(ok);
    return ok;
}

size_t leading(const cv::Mat& m, int count) {
    size_t n = 1;
    for (int d = 0; d < count; ++d) n *= static_cast<size_t>(m.size[d]);
    return n;
}

int windowStart(int o, int in, int out) {
    return static_cast<int>(static_cast<int64_t>(o) * in / out);
}
int windowEnd(int o, int in, int out) {
    return static_cast<int>((static_cast<int64_t>(o + 1) * in + out - 1) / out);
}

// planes of Hi x Wi into planes of Ho x Wo: sum rows outer, columns inner,
// then divide by the window width and then by its height.
void areaFrame2d(const float* in, float* out, size_t planes, int hi, int wi, int ho, int wo) {
    for (size_t p = 0; p < planes; ++p) {
        const float* src = in + p * static_cast<size_t>(hi) * wi;
        float* dst = out + p * static_cast<size_t>(ho) * wo;
        for (int oh = 0; oh < ho; ++oh) {
            const int h0 = windowStart(oh, hi, ho), h1 = windowEnd(oh, hi, ho);
            for (int ow = 0; ow < wo; ++ow) {
                const int w0 = windowStart(ow, wi, wo), w1 = windowEnd(ow, wi, wo);
                float sum = 0;
                for (int h = h0; h < h1; ++h)
                    for (int w = w0; w < w1; ++w) sum += src[static_cast<size_t>(h) * wi + w];
                dst[static_cast<size_t>(oh) * wo + ow] =
                    sum / static_cast<float>(w1 - w0) / static_cast<float>(h1 - h0);
            }
        }
    }
}

void areaFrame3d(const float* in, float* out, size_t volumes, const int (&i)[3],
                 const int (&o)[3]) {
    const size_t inVolume = static_cast<size_t>(i[0]) * i[1] * i[2],
                 outVolume = static_cast<size_t>(o[0]) * o[1] * o[2];
    for (size_t v = 0; v < volumes; ++v) {
        const float* src = in + v * inVolume;
        float* dst = out + v * outVolume;
        for (int ot = 0; ot < o[0]; ++ot) {
            const int t0 = windowStart(ot, i[0], o[0]), t1 = windowEnd(ot, i[0], o[0]);
            for (int oh = 0; oh < o[1]; ++oh) {
                const int h0 = windowStart(oh, i[1], o[1]), h1 = windowEnd(oh, i[1], o[1]);
                for (int ow = 0; ow < o[2]; ++ow) {
                    const int w0 = windowStart(ow, i[2], o[2]), w1 = windowEnd(ow, i[2], o[2]);
                    float sum = 0;
                    for (int t = t0; t < t1; ++t)
                        for (int h = h0; h < h1; ++h)
                            for (int w = w0; w < w1; ++w)
                                sum += src[(static_cast<size_t>(t) * i[1] + h) * i[2] + w];
                    dst[(static_cast<size_t>(ot) * o[1] + oh) * o[2] + ow] =
                        sum / static_cast<float>(t1 - t0) / static_cast<float>(h1 - h0) /
                        static_cast<float>(w1 - w0);
                }
            }
        }
    }
}

// Where output index o of one axis reads, and with which weights.
struct LinearTaps {
    std::vector<int> i0, i1;
    std::vector<float> l0, l1;
};

LinearTaps linearTaps(int in, int out, bool alignCorners, float scale) {
    float ratio = 0;
    if (out > 1) {
        if (alignCorners)
            ratio = static_cast<float>(in - 1) / static_cast<float>(out - 1);
        else
            ratio = scale > 0 ? 1.0f / scale : static_cast<float>(in) / static_cast<float>(out);
    }
    LinearTaps t;
    for (int o = 0; o < out; ++o) {
        if (out == in) {
            t.i0.push_back(o), t.i1.push_back(o), t.l0.push_back(1.0f), t.l1.push_back(0.0f);
            continue;
        }
        float x = alignCorners ? ratio * static_cast<float>(o)
                               : ratio * (static_cast<float>(o) + 0.5f) - 0.5f;
        if (x < 0) x = 0;
        // A scale that does not fit the extents must not lead past the axis;
        // clamp before the conversion, which a huge x would overflow.
        const float last = static_cast<float>(in - 1);
        if (!(x <= last)) x = last;
        const int i0 = std::min(static_cast<int>(x), in - 1);
        const float l1 = x - static_cast<float>(i0);
        t.i0.push_back(i0), t.i1.push_back(i0 < in - 1 ? i0 + 1 : i0), t.l0.push_back(1.0f - l1),
            t.l1.push_back(l1);
    }
    return t;
}

std::vector<int> nearestTaps(int in, int out, float scale) {
    std::vector<int> t(static_cast<size_t>(out));
    const float step = scale > 0 ? 1.0f / scale : static_cast<float>(in) / static_cast<float>(out);
    for (int o = 0; o < out; ++o) {
        if (out == in)
            t[static_cast<size_t>(o)] = o;
        else if (out == 2 * in)
            t[static_cast<size_t>(o)] = o / 2;
        else {
            // Clamped before the conversion: a tiny scale makes a huge step.
            const float i = std::floor(static_cast<float>(o) * step);
            t[static_cast<size_t>(o)] = i < static_cast<float>(in - 1) ? static_cast<int>(i) : in - 1;
        }
    }
    return t;
}

float scaleOf(const std::vector<float>& scales, size_t axis) {
    return axis < scales.size() ? scales[axis] : 0.0f;
}

}  // namespace

void poolArea2d(cv::Mat& out, const cv::Mat& in) {
    if (!servable(out, in, 3, 4, 2)) return;
    if (in.dims == 3) {
        // Rows stay rows: each row of the last axis is pooled on its own.
        areaFrame2d(in.ptr<float>(), out.ptr<float>(), leading(in, 2), 1, in.size[2], 1,
                    out.size[2]);
    } else {
        areaFrame2d(in.ptr<float>(), out.ptr<float>(), leading(in, 2), in.size[2], in.size[3],
                    out.size[2], out.size[3]);
    }
}

void poolArea3d(cv::Mat& out, const cv::Mat& in) {
    if (!servable(out, in, 4, 5, in.dims - 3)) return;
    const int k = in.dims - 3;
    const int i[3] = {in.size[k], in.size[k + 1], in.size[k + 2]};
    const int o[3] = {out.size[k], out.size[k + 1], out.size[k + 2]};
    areaFrame3d(in.ptr<float>(), out.ptr<float>(), leading(in, k), i, o);
}

void resampleLinear(cv::Mat& out, const cv::Mat& in, bool alignCorners,
                    const std::vector<float>& scales) {
    if (!servable(out, in, 3, 5, 2)) return;
    const size_t channels = leading(in, 2);
    const float* src = in.ptr<float>();
    float* dst = out.ptr<float>();
    if (in.dims == 3) {
        const int wi = in.size[2], wo = out.size[2];
        const LinearTaps w = linearTaps(wi, wo, alignCorners, scaleOf(scales, 0));
        for (size_t c = 0; c < channels; ++c) {
            const float* s = src + c * wi;
            float* d = dst + c * wo;
            for (int x = 0; x < wo; ++x) d[x] = w.l0[x] * s[w.i0[x]] + w.l1[x] * s[w.i1[x]];
        }
    } else if (in.dims == 4) {
        const int hi = in.size[2], wi = in.size[3], ho = out.size[2], wo = out.size[3];
        const LinearTaps h = linearTaps(hi, ho, alignCorners, scaleOf(scales, 0));
        const LinearTaps w = linearTaps(wi, wo, alignCorners, scaleOf(scales, 1));
        for (size_t c = 0; c < channels; ++c) {
            const float* s = src + c * hi * wi;
            float* d = dst + c * ho * wo;
            for (int y = 0; y < ho; ++y) {
                const float* r0 = s + static_cast<size_t>(h.i0[y]) * wi;
                const float* r1 = s + static_cast<size_t>(h.i1[y]) * wi;
                for (int x = 0; x < wo; ++x)
                    d[static_cast<size_t>(y) * wo + x] =
                        h.l0[y] * (w.l0[x] * r0[w.i0[x]] + w.l1[x] * r0[w.i1[x]]) +
                        h.l1[y] * (w.l0[x] * r1[w.i0[x]] + w.l1[x] * r1[w.i1[x]]);
            }
        }
    } else {
        const int di = in.size[2], hi = in.size[3], wi = in.size[4];
        const int dd = out.size[2], ho = out.size[3], wo = out.size[4];
        const LinearTaps t = linearTaps(di, dd, alignCorners, scaleOf(scales, 0));
        const LinearTaps h = linearTaps(hi, ho, alignCorners, scaleOf(scales, 1));
        const LinearTaps w = linearTaps(wi, wo, alignCorners, scaleOf(scales, 2));
        const size_t inPlane = static_cast<size_t>(hi) * wi;
        for (size_t c = 0; c < channels; ++c) {
            const float* s = src + c * di * inPlane;
            float* d = dst + c * dd * ho * wo;
            for (int z = 0; z < dd; ++z) {
                const float* p0 = s + static_cast<size_t>(t.i0[z]) * inPlane;
                const float* p1 = s + static_cast<size_t>(t.i1[z]) * inPlane;
                for (int y = 0; y < ho; ++y) {
                    const size_t r0 = static_cast<size_t>(h.i0[y]) * wi,
                                 r1 = static_cast<size_t>(h.i1[y]) * wi;
                    for (int x = 0; x < wo; ++x) {
                        const int x0 = w.i0[x], x1 = w.i1[x];
                        const float near =
                            h.l0[y] * (w.l0[x] * p0[r0 + x0] + w.l1[x] * p0[r0 + x1]) +
                            h.l1[y] * (w.l0[x] * p0[r1 + x0] + w.l1[x] * p0[r1 + x1]);
                        const float far =
                            h.l0[y] * (w.l0[x] * p1[r0 + x0] + w.l1[x] * p1[r0 + x1]) +
                            h.l1[y] * (w.l0[x] * p1[r1 + x0] + w.l1[x] * p1[r1 + x1]);
                        d[(static_cast<size_t>(z) * ho + y) * wo + x] =
                            t.l0[z] * near + t.l1[z] * far;
                    }
                }
            }
        }
    }
}

void resampleLinear1d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleW) {
    resampleLinear(out, in, alignCorners, {scaleW});
}

void resampleLinear2d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleH,
                      float scaleW) {
    resampleLinear(out, in, alignCorners, {scaleH, scaleW});
}

void resampleLinear3d(cv::Mat& out, const cv::Mat& in, bool alignCorners, float scaleD,
                      float scaleH, float scaleW) {
    resampleLinear(out, in, alignCorners, {scaleD, scaleH, scaleW});
}

void resampleNearest(cv::Mat& out, const cv::Mat& in, const std::vector<float>& scales) {
    if (!servable(out, in, 3, 5, 2)) return;
    // Up to three spatial axes; missing leading ones have extent 1.
    const int spatial = in.dims - 2;
    int ie[3] = {1, 1, 1}, oe[3] = {1, 1, 1};
    std::vector<int> taps[3];
    for (int a = 0; a < 3; ++a) {
        const int k = a - (3 - spatial);
        if (k >= 0) ie[a] = in.size[2 + k], oe[a] = out.size[2 + k];
        taps[a] =
            nearestTaps(ie[a], oe[a], k >= 0 ? scaleOf(scales, static_cast<size_t>(k)) : 0.0f);
    }
    const size_t channels = leading(in, 2);
    const size_t inVolume = static_cast<size_t>(ie[0]) * ie[1] * ie[2];
    const size_t outVolume = static_cast<size_t>(oe[0]) * oe[1] * oe[2];
    for (size_t c = 0; c < channels; ++c) {
        const float* s = in.ptr<float>() + c * inVolume;
        float* d = out.ptr<float>() + c * outVolume;
        for (int z = 0; z < oe[0]; ++z)
            for (int y = 0; y < oe[1]; ++y)
                for (int x = 0; x < oe[2]; ++x)
                    *d++ = s[(static_cast<size_t>(taps[0][z]) * ie[1] + taps[1][y]) * ie[2] +
                             taps[2][x]];
    }
}

void resampleNearest1d(cv::Mat& out, const cv::Mat& in, float scaleW) {
    resampleNearest(out, in, {scaleW});
}

void resampleNearest3d(cv::Mat& out, const cv::Mat& in, float scaleD, float scaleH, float scaleW) {
    resampleNearest(out, in, {scaleD, scaleH, scaleW});
}

}  // namespace synapse
