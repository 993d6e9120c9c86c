/*
 * Converts one interleaved 8-bit image into the channel-major float planes of the network input.
 * colorRoute picks the cvtColor code from the colour type and the target channel count. taps
 * precomputes, per output row and column, two source indices and a blend weight. sampleImage then
 * blends four neighbours per value and applies (value - mean[c]) * normal[c].
 */
#include "image_sampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "synapse/synapse_api.h"

namespace synapse {

namespace {

// Colour conversion code from a source colour type to the network's pixel
// format (grey, BGR or RGBA); -1 when the pixels are already in it.
bool colorRoute(int colorType, int channels, int& code) {
    // The row is the colour type itself and the column comes from the target channel count; -1
    // marks pixels already in the target format.
    static const int routes[4][3] = {
        // to grey              to BGR                to RGBA
        {-1, cv::COLOR_GRAY2BGR, cv::COLOR_GRAY2RGBA},   // grey
        {cv::COLOR_RGB2GRAY, cv::COLOR_RGB2BGR, cv::COLOR_RGB2RGBA},   // RGB
        {cv::COLOR_BGR2GRAY, -1, cv::COLOR_BGR2RGBA},    // BGR
        {cv::COLOR_BGRA2GRAY, cv::COLOR_BGRA2BGR, cv::COLOR_BGRA2RGBA},  // BGRA
    };
    int column;
    switch (channels) {
        case 1: column = 0; break;
        case 3: column = 1; break;
        case 4: column = 2; break;
        default: return false;
    }
    // Checked before routes is indexed, so colour types outside 0..3 return false.
    if (colorType < 0 || colorType > 3) return false;
    code = routes[colorType][column];
    return true;
}

// i0 and i1 are neighbouring source indices on one axis; f is the weight given to i1.
struct Tap {
    size_t i0, i1;
    float f;
};

// Sample positions along one axis: target index t reads source t * src / dst.
std::vector<Tap> taps(int src, int dst) {
    std::vector<Tap> out(static_cast<size_t>(dst));
    const double step = static_cast<double>(src) / dst;
    for (int t = 0; t < dst; ++t) {
        const double s = t * step;
        double whole = std::floor(s);
        float frac = static_cast<float>(s - whole);
        // Clamps at the far edge: with src 2 and dst 4 the step is 0.5, so t = 3 reads 1.5, which
        // becomes index 1 with weight 0.
        if (whole >= src - 1) whole = src - 1, frac = 0.0f;
        const size_t i0 = static_cast<size_t>(whole);
        out[static_cast<size_t>(t)] = {i0, std::min(i0 + 1, static_cast<size_t>(src - 1)), frac};
    }
    return out;
}

}  // namespace

int colorTypeBytes(int colorType) {
    switch (colorType) {
        case SYNAPSE_COLOR_GRAY: return 1;
        case SYNAPSE_COLOR_RGB:
        case SYNAPSE_COLOR_BGR: return 3;
        case SYNAPSE_COLOR_BGRA: return 4;
        default: return 0;
    }
}

bool sampleImage(const uint8_t* pixels, int width, int height, int colorType, const SamplerTarget& target,
                 float* dst) {
    int code;
    if (!colorRoute(colorType, target.channels, code)) return false;
    // Also guards taps, whose division by dst needs dst of at least 1.
    if (width < 1 || height < 1 || target.width < 1 || target.height < 1) return false;
    const int bpp = colorTypeBytes(colorType);
    // Wraps the caller's pixels without copying, with rows assumed packed width * bpp bytes apart;
    // the pixels are only read.
    const cv::Mat source(height, width, CV_8UC(bpp), const_cast<uint8_t*>(pixels));
    cv::Mat converted;
    if (code < 0) {
        converted = source;
    } else {
        cv::cvtColor(source, converted, code);
    }
    const size_t C = static_cast<size_t>(target.channels);
    const size_t W = static_cast<size_t>(target.width), H = static_cast<size_t>(target.height);
    const size_t plane = W * H;
    const size_t rowBytes = static_cast<size_t>(width) * C;
    const std::vector<Tap> tx = taps(width, target.width), ty = taps(height, target.height);
    for (size_t y = 0; y < H; ++y) {
        // Rows are reached from row 0 in steps of rowBytes; this holds because the wrapped source
        // and cvtColor's newly allocated output are both continuous.
        const uint8_t* r0 = converted.ptr<uint8_t>(0) + ty[y].i0 * rowBytes;
        const uint8_t* r1 = converted.ptr<uint8_t>(0) + ty[y].i1 * rowBytes;
        const float fy = ty[y].f;
        for (size_t x = 0; x < W; ++x) {
            const size_t a = tx[x].i0 * C, b = tx[x].i1 * C;
            const float fx = tx[x].f;
            for (size_t c = 0; c < C; ++c) {
                const float top = r0[a + c] * (1.0f - fx) + r0[b + c] * fx;
                const float bottom = r1[a + c] * (1.0f - fx) + r1[b + c] * fx;
                // Bilinear blend: fx = 0.25 gives 0.75 of the left sample plus 0.25 of the right,
                // then the two rows mix the same way by fy.
                const float v = top * (1.0f - fy) + bottom * fy;
                // Planar layout: with W = 4 and H = 2 the plane is 8, so channel 1, row 1, column
                // 2 lands at 8 + 4 + 2 = 14.
                dst[c * plane + y * W + x] = (v - target.mean[c]) * target.normal[c];
            }
        }
    }
    return true;
}

}  // namespace synapse
