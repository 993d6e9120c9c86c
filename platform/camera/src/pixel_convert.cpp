/*
 * Converts between top-down B,G,R rows and packed YUY2, UYVY or 8-bit grey, with toBgr choosing
 * the unpacker by subtype. YUV uses the integer BT.601 studio-range formulas, and each pixel pair
 * shares one U and one V taken from its averaged colour. Nothing checks sizes: callers provide
 * width*height*2 bytes for YUY2 and UYVY, width*height for grey and width*height*3 for B,G,R.
 */
#include "vqcam/pixel_convert.h"

#include <algorithm>

namespace vqcam {

namespace {

inline uint8_t clip8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// Studio-range luma: white 255,255,255 gives ((220*255+128)>>8)+16 = 235, and black gives 16. The
// chroma weights sum to zero, so any grey gets 128.
inline int lumaOf(int b, int g, int r) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
inline int cbOf(int b, int g, int r) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
inline int crOf(int b, int g, int r) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

// Inverse of the above in 8-bit fixed point: Y 235 with U and V 128 gives c = 65262, and
// (65262+128)>>8 = 255 on all three channels.
inline void yuvToBgr(int y, int u, int v, uint8_t* bgr) {
    int c = 298 * (y - 16), d = u - 128, e = v - 128;
    bgr[0] = clip8((c + 516 * d + 128) >> 8);
    bgr[1] = clip8((c - 100 * d - 208 * e + 128) >> 8);
    bgr[2] = clip8((c + 409 * e + 128) >> 8);
}

// Packs pixel pairs; yFirst selects Y U Y V (YUY2) over U Y V Y (UYVY).
void packPairs(const uint8_t* bgr, int width, int height, uint8_t* out, bool yFirst) {
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = bgr + static_cast<size_t>(row) * width * 3;
        uint8_t* d = out + static_cast<size_t>(row) * width * 2;
        for (int p = 0; p < pairs; ++p, s += 6, d += 4) {
            int y0 = lumaOf(s[0], s[1], s[2]), y1 = lumaOf(s[3], s[4], s[5]);
            // Chroma comes from the rounded mean of the two pixels, so both share one U and one V.
            int b = (s[0] + s[3] + 1) / 2, g = (s[1] + s[4] + 1) / 2, r = (s[2] + s[5] + 1) / 2;
            uint8_t u = clip8(cbOf(b, g, r)), v = clip8(crOf(b, g, r));
            if (yFirst) {
                d[0] = clip8(y0); d[1] = u; d[2] = clip8(y1); d[3] = v;
            } else {
                d[0] = u; d[1] = clip8(y0); d[2] = v; d[3] = clip8(y1);
            }
        }
    }
}

// Each pixel keeps its own Y, and both reuse the pair's U and V; byte positions follow the same
// yFirst choice as packPairs.
void unpackPairs(const uint8_t* in, int width, int height, uint8_t* bgr, bool yFirst) {
    const int pairs = width / 2;
    for (int row = 0; row < height; ++row) {
        const uint8_t* s = in + static_cast<size_t>(row) * width * 2;
        uint8_t* d = bgr + static_cast<size_t>(row) * width * 3;
        for (int p = 0; p < pairs; ++p, s += 4, d += 6) {
            int y0 = yFirst ? s[0] : s[1], u = yFirst ? s[1] : s[0];
            int y1 = yFirst ? s[2] : s[3], v = yFirst ? s[3] : s[2];
            yuvToBgr(y0, u, v, d);
            yuvToBgr(y1, u, v, d + 3);
        }
    }
}

}  // namespace

void bgrToYuy2(const uint8_t* bgr, int width, int height, uint8_t* out) {
    packPairs(bgr, width, height, out, true);
}
void bgrToUyvy(const uint8_t* bgr, int width, int height, uint8_t* out) {
    packPairs(bgr, width, height, out, false);
}
void yuy2ToBgr(const uint8_t* yuy2, int width, int height, uint8_t* bgr) {
    unpackPairs(yuy2, width, height, bgr, true);
}
void uyvyToBgr(const uint8_t* uyvy, int width, int height, uint8_t* bgr) {
    unpackPairs(uyvy, width, height, bgr, false);
}

// Grey cameras send full-range luminance.
void bgrToGrey(const uint8_t* bgr, int width, int height, uint8_t* out) {
    // The weights 29, 150 and 77 sum to 256, so white stays 255 and no clipping is needed.
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i, bgr += 3)
        out[i] = static_cast<uint8_t>((29 * bgr[0] + 150 * bgr[1] + 77 * bgr[2] + 128) >> 8);
}

void greyToBgr(const uint8_t* grey, int width, int height, uint8_t* bgr) {
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i, bgr += 3) bgr[0] = bgr[1] = bgr[2] = grey[i];
}

// A zero size from frameBytes or a buffer shorter than it fails before anything is written. MJPG
// and any other subtype fall to the default and return false.
bool toBgr(Subtype subtype, const uint8_t* data, size_t length, int width, int height,
           uint8_t* bgr) {
    const size_t need = frameBytes(subtype, width, height);
    if (!data || !bgr || need == 0 || length < need) return false;
    switch (subtype) {
    case kSubtypeYUY2: yuy2ToBgr(data, width, height, bgr); return true;
    case kSubtypeUYVY: uyvyToBgr(data, width, height, bgr); return true;
    case kSubtypeY8: greyToBgr(data, width, height, bgr); return true;
    // RGB24 frames already hold B,G,R, so they are copied unchanged.
    case kSubtypeRGB24: std::copy(data, data + need, bgr); return true;
    default: return false;
    }
}

}  // namespace vqcam
