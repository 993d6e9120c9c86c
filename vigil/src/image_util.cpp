#include "image_util.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "text_util.h"
#include "vigil/vigil.h"
#include "vigil_log.h"
#include "vqfile/regular_file.h"

namespace vigil {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Mirrors rows of 3-byte pixels five at a time: a row is copied aside, and
// each 16-byte load from the copy comes back with its five pixels in reverse
// order. The 16th byte of a store lands on the next five pixels' place and is
// written again by them, so stores stay inside the row.
__attribute__((target("ssse3"))) void MirrorRows3Ssse3(uint8_t* img, int width, int height) {
    const size_t stride = static_cast<size_t>(width) * 3;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[stride + 16]);
    if (!copy) {
        cv::Mat frame(height, width, CV_8UC3, img);
        cv::flip(frame, frame, 1);
        return;
    }
    const __m128i reverse5 = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = img + stride * static_cast<size_t>(y);
        std::memcpy(copy.get(), row, stride);
        int k = 0;
        for (; k + 5 < width; k += 5) {
            const __m128i five = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(copy.get() + static_cast<size_t>(width - 5 - k) * 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + static_cast<size_t>(k) * 3),
                             _mm_shuffle_epi8(five, reverse5));
        }
        for (; k < width; ++k)
            std::memcpy(row + static_cast<size_t>(k) * 3, copy.get() + static_cast<size_t>(width - 1 - k) * 3, 3);
    }
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void MirrorRows(uint8_t* img, int width, int height, int bytesPerPixel) {
    if (img == nullptr || width <= 1 || height <= 0 || bytesPerPixel <= 0 ||
        bytesPerPixel > CV_CN_MAX) {
        return;
    }
    // Every preview frame is mirrored on the capture thread. OpenCV's flip
    // moves pixels of 1, 2, 4 or 8 bytes with vector instructions but takes
    // 3-byte pixels one at a time; those go five to a vector here.
#if defined(__x86_64__) || defined(__i386__)
    if (bytesPerPixel == 3 && HasSsse3()) {
        MirrorRows3Ssse3(img, width, height);
        return;
    }
#endif
    cv::Mat frame(height, width, CV_8UC(bytesPerPixel), img);
    cv::flip(frame, frame, 1);
}

bool CropBGR24(const uint8_t* src, int srcWidth, int srcHeight, uint8_t* dst, int x, int y, int w,
               int h) {
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || w <= 0 || h <= 0) {
        return false;
    }
    const size_t srcStride = static_cast<size_t>(srcWidth) * 3;
    const size_t dstStride = static_cast<size_t>(w) * 3;
    const bool rowsInside = x >= 0 && x + w <= srcWidth;
    for (int i = 0; i < h; ++i) {
        const int sy = std::clamp(y + i, 0, srcHeight - 1);
        const uint8_t* srow = src + srcStride * sy;
        uint8_t* drow = dst + dstStride * i;
        if (rowsInside) {
            std::memcpy(drow, srow + static_cast<size_t>(x) * 3, dstStride);
            continue;
        }
        for (int j = 0; j < w; ++j) {
            const int sx = std::clamp(x + j, 0, srcWidth - 1);
            std::memcpy(drow + static_cast<size_t>(j) * 3, srow + static_cast<size_t>(sx) * 3, 3);
        }
    }
    return true;
}

void PasteBGR24(uint8_t* dst, int dstWidth, int dstHeight, int x, int y, const uint8_t* src,
                int srcWidth, int srcHeight) {
    if (dst == nullptr || src == nullptr || srcWidth <= 0 || srcHeight <= 0) return;
    // The part of src that lands inside dst.
    const int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
    const int sx1 = std::min(srcWidth, dstWidth - x), sy1 = std::min(srcHeight, dstHeight - y);
    if (sx0 >= sx1 || sy0 >= sy1) return;
    const size_t bytes = static_cast<size_t>(sx1 - sx0) * 3;
    for (int i = sy0; i < sy1; ++i) {
        std::memcpy(dst + (static_cast<size_t>(y + i) * dstWidth + (x + sx0)) * 3,
                    src + (static_cast<size_t>(i) * srcWidth + sx0) * 3, bytes);
    }
}

float OverlapRatio(int l1, int t1, int r1, int b1, int l2, int t2, int r2, int b2) {
    if (r1 == l1 || b1 == t1) return 0.0f;
    const float overlap =
        static_cast<float>(static_cast<double>(std::min(b1, b2) - std::max(t1, t2)) *
                           (std::min(r1, r2) - std::max(l1, l2)));
    return overlap / static_cast<float>(r1 - l1) / static_cast<float>(b1 - t1);
}

namespace {

// One source row resampled to dw pixels: the fraction f counts 64ths of a
// source pixel between the pixel at the pointer and its right neighbour.
void scaleRow(const uint8_t* row, unsigned sw, uint8_t* out, unsigned dw, unsigned xStep) {
    unsigned p = 0, f = 0;
    for (unsigned i = 0; i < dw; ++i) {
        while (f > 64) {
            ++p;
            f -= 64;
        }
        const uint8_t* a = row + std::min(p, sw - 1) * 3;
        const uint8_t* b = row + std::min(p + 1, sw - 1) * 3;
        for (int k = 0; k < 3; ++k) {
            out[i * 3 + k] = static_cast<uint8_t>(((64 - f) * a[k] + f * b[k] + 32) >> 6);
        }
        f += xStep;
    }
}

}  // namespace

bool ScalerRGB24_Bilinear(uint8_t* dst, const uint8_t* src, int srcWidth, int srcHeight,
                          unsigned dstWidth, unsigned dstHeight) {
    if (dst == nullptr || src == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth == 0 ||
        dstHeight == 0) {
        return false;
    }
    const unsigned sw = static_cast<unsigned>(srcWidth), sh = static_cast<unsigned>(srcHeight);
    const unsigned dw = dstWidth, dh = dstHeight;
    const size_t rowBytes = static_cast<size_t>(dw) * 3;
    std::unique_ptr<uint8_t[]> bufA(new (std::nothrow) uint8_t[rowBytes]);
    if (!bufA) return false;
    std::unique_ptr<uint8_t[]> bufB(new (std::nothrow) uint8_t[rowBytes]);
    if (!bufB) return false;

    const unsigned xStep = sw * 64 / dw;
    const unsigned yStep = sh * 64 / dh;
    // With a step of exactly one source pixel the rows are read in place.
    const bool inPlace = xStep == 64;
    const size_t srcStride = static_cast<size_t>(sw) * 3;

    // Two scaled rows are kept; a pair that moves down by one row reuses its
    // lower row as the new upper one.
    uint8_t* bufs[2] = {bufA.get(), bufB.get()};
    long held[2] = {-1, -1};
    auto scaled = [&](unsigned r, unsigned keep) -> const uint8_t* {
        r = std::min(r, sh - 1);
        const uint8_t* srow = src + srcStride * r;
        if (inPlace) return srow;
        for (int k = 0; k < 2; ++k) {
            if (held[k] == static_cast<long>(r)) return bufs[k];
        }
        const int slot = (held[0] == static_cast<long>(std::min(keep, sh - 1))) ? 1 : 0;
        scaleRow(srow, sw, bufs[slot], dw, xStep);
        held[slot] = r;
        return bufs[slot];
    };

    std::memcpy(dst, scaled(0, 0), rowBytes);
    unsigned upper = 0, g = yStep;
    for (unsigned j = 1; j < dh; ++j) {
        uint8_t* out = dst + rowBytes * j;
        if (yStep == 64) {
            std::memcpy(out, scaled(j, j), rowBytes);
            continue;
        }
        while (g > 64) {
            ++upper;
            g -= 64;
        }
        const uint8_t* a = scaled(upper, upper + 1);
        const uint8_t* b = scaled(upper + 1, upper);
        for (size_t k = 0; k < rowBytes; ++k) {
            out[k] = static_cast<uint8_t>(((64 - g) * a[k] + g * b[k] + 32) >> 6);
        }
        g += yStep;
    }
    return true;
}

namespace {

// Black and nearly white overlay pixels leave the frame as it is.
inline bool Transparent(const uint8_t* overlay) {
    return (overlay[0] == 0 && overlay[1] == 0 && overlay[2] == 0) ||
           (overlay[0] > 250 && overlay[1] > 250 && overlay[2] > 250);
}

// Blends one pixel given as three bytes (BlendPixel's real-number form,
// which also takes weights outside 0..1).
inline void blendBytes(double a, uint8_t* frame, const uint8_t* overlay) {
    if (Transparent(overlay)) return;
    for (int k = 0; k < 3; ++k) {
        frame[k] = static_cast<uint8_t>(static_cast<int>(overlay[k] * a + frame[k] * (1.0 - a)));
    }
}

// Blends bytes of visible overlay pixels with the weight a / 256, a in
// 0..255: at most 255 * 256, so every product and sum fits 16 bits. The
// guide covers most of a preview frame, so sixteen bytes go at a time on
// 16-bit lanes, with the same products, sums and shift as a single byte.
inline void BlendRun(unsigned a, uint8_t* frame, const uint8_t* overlay, size_t bytes) {
    const unsigned b = 256 - a;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i wa = _mm_set1_epi16(static_cast<short>(a));
    const __m128i wb = _mm_set1_epi16(static_cast<short>(b));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay + i));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(o, zero), wa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(f, zero), wb));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(o, zero), wa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(f, zero), wb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frame + i),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
#endif
    for (; i < bytes; ++i) {
        frame[i] = static_cast<uint8_t>(static_cast<uint16_t>(overlay[i] * a + frame[i] * b) >> 8);
    }
}

inline void unpack(int pixel, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>((pixel >> 16) & 0xFF);
    bytes[1] = static_cast<uint8_t>((pixel >> 8) & 0xFF);
    bytes[2] = static_cast<uint8_t>(pixel & 0xFF);
}

}  // namespace

int BlendPixel(int alpha, int frame, int overlay) {
    uint8_t f[3], o[3];
    unpack(frame, f);
    unpack(overlay, o);
    blendBytes(alpha / 256.0, f, o);
    return (f[0] << 16) | (f[1] << 8) | f[2];
}

void BlendOverlay(int alpha, uint8_t* frame, int width, int height, const uint8_t* overlay) {
    if (frame == nullptr || overlay == nullptr || width <= 0 || height <= 0) return;
    const unsigned a = static_cast<unsigned>(alpha) & 0xFFu;
    const size_t pixels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < pixels; ++i) {
        if (!Transparent(overlay + i * 3)) BlendRun(a, frame + i * 3, overlay + i * 3, 3);
    }
}

bool OverlayImage::Set(std::vector<uint8_t> pixels, int width, int height) {
    Clear();
    // Positive ints: the product fits a size_t.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height * 3) {
        return false;
    }
    std::vector<Run> runs;
    const size_t count = pixels.size() / 3;
    for (size_t i = 0; i < count;) {
        if (Transparent(&pixels[i * 3])) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < count && !Transparent(&pixels[end * 3])) ++end;
        runs.push_back({i * 3, (end - i) * 3});
        i = end;
    }
    m_pixels.swap(pixels);
    m_runs.swap(runs);
    m_width = width;
    m_height = height;
    return true;
}

void OverlayImage::Clear() {
    std::vector<uint8_t>().swap(m_pixels);
    std::vector<Run>().swap(m_runs);
    m_width = m_height = 0;
}

size_t OverlayImage::VisiblePixels() const {
    size_t bytes = 0;
    for (const Run& r : m_runs) bytes += r.bytes;
    return bytes / 3;
}

void OverlayImage::BlendInto(int alpha, uint8_t* frame, int width, int height) const {
    if (frame == nullptr || m_pixels.empty() || width != m_width || height != m_height) return;
    const unsigned a = static_cast<unsigned>(alpha) & 0xFFu;
    for (const Run& r : m_runs) BlendRun(a, frame + r.first, m_pixels.data() + r.first, r.bytes);
}

void DrawFaceRect(uint8_t* img, int width, int height, int left, int top, int right, int bottom,
                  int full, int thickness, int colour) {
    if (img == nullptr || thickness <= 0) return;
    if (left == 0 && top == 0 && right == 0 && bottom == 0) return;
    if (top < 0 || bottom >= height || left < 0 || right >= width) return;
    if (right < left || bottom < top) return;
    uint8_t c[3];
    unpack(colour, c);
    auto put = [&](int row, int col) {
        std::memcpy(img + (static_cast<size_t>(row) * width + col) * 3, c, 3);
    };
    const int n = right - left + 1;
    const int e = n / 8;
    // Strokes stay inside the rectangle, also when thicker than it.
    for (int i = 0; i < thickness; ++i) {
        const int rows[2] = {top + i, bottom - i};
        for (int row : rows) {
            if (row < top || row > bottom) continue;
            for (int j = 0; j < n; ++j) {
                if (full || j <= e || j >= n - e) put(row, left + j);
            }
        }
    }
    const int t = std::min(thickness, n);
    for (int row = top; row <= bottom; ++row) {
        if (!full && row > top + e && row < top + n - e) continue;
        for (int k = 0; k < t; ++k) {
            put(row, left + k);
            put(row, right - k);
        }
    }
}

int RotateFrame(uint8_t* img, int width, int height, int channels, int angle) {
    if (channels < 1 || channels > 3) {
        VLOG_ERR("Base_RotateFrame: invalid channels:%d\n", channels);
        return VIGIL_ERR_INVALID;
    }
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        VLOG_ERR("Base_RotateFrame: invalid angle: %d\n", angle);
        return VIGIL_ERR_INVALID;
    }
    if (angle == 0) return VIGIL_OK;
    if (img == nullptr || width <= 0 || height <= 0) return VIGIL_ERR_INVALID;
    cv::Mat frame(height, width, CV_8UC(channels), img);
    cv::Mat turned;
    const int code = angle == 90    ? cv::ROTATE_90_CLOCKWISE
                     : angle == 180 ? cv::ROTATE_180
                                    : cv::ROTATE_90_COUNTERCLOCKWISE;
    try {
        cv::rotate(frame, turned, code);
    } catch (const std::exception&) {
        return VIGIL_ERR_NO_MEMORY;  // the one copy could not be allocated
    }
    std::memcpy(img, turned.data, static_cast<size_t>(width) * height * channels);
    return VIGIL_OK;
}

void GrayToBGR24(const uint8_t* grey, int width, int height, uint8_t* out) {
    if (grey == nullptr || out == nullptr || width <= 0 || height <= 0) return;
    cv::Mat src(height, width, CV_8UC1, const_cast<uint8_t*>(grey));
    cv::Mat dst(height, width, CV_8UC3, out);
    cv::cvtColor(src, dst, cv::COLOR_GRAY2BGR);
}

int LoadFaceMaskImage(const char* workDir, int rotateAngle, bool rotated, int width, int height,
                      std::vector<uint8_t>& out) {
    if (workDir == nullptr || width <= 0 || height <= 0) return VIGIL_ERR_INVALID;
    // Mark 2 serves a frame blended after a quarter turn, or before a half
    // or no turn; mark 1 every other frame.
    const bool quarter = rotateAngle == 90 || rotateAngle == 270;
    const bool half = rotateAngle == 0 || rotateAngle == 180;
    const bool mark2 = (rotated && quarter) || (!rotated && half);
    const std::string path = std::string(workDir) + (mark2 ? "/FacePositionMark/facemark2.jpg"
                                                           : "/FacePositionMark/facemark1.jpg");
    // A missing file is reported here, not by the decoder's own warning.
    cv::Mat mark;
    try {
        std::vector<unsigned char> bytes;
        if (vqfile::ReadRegularFile(path, bytes, std::numeric_limits<size_t>::max())) {
            mark = cv::imdecode(bytes, cv::IMREAD_COLOR);
        }
        // A mark blended before rotation is brought to the exchanged size.
        if (!mark.empty() && (mark.cols != width || mark.rows != height)) {
            cv::Mat resized;
            cv::resize(mark, resized, rotated ? cv::Size(width, height) : cv::Size(height, width));
            mark = resized;
        }
    } catch (const std::exception&) {
        mark.release();
    }
    if (mark.empty()) {
        VLOG_ERR("Base_LoadFaceMaskImg: load face mask file error: %s\n",
                 VigilLogText(path).c_str());
        return VIGIL_ERR_FACE_MASK;
    }
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    out.assign(mark.data, mark.data + bytes);
    return VIGIL_OK;
}

}  // namespace vigil
