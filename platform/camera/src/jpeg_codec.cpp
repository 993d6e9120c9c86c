#include "jpeg_codec.h"

#include "bedrock/vq_codec.h"

namespace vqcam {

namespace {

// Density written into the frames' JFIF header (dots per inch).
constexpr int kJpegDpi = 72;

}  // namespace

// Frames are B,G,R rows; the codec takes R,G,B, hence swapRB. A buffer of
// the raw frame's size plus headroom holds any encoded frame in practice;
// when it does not, the codec says how much it needs and we encode again.
bool encodeBgrJpeg(const uint8_t* bgr, int width, int height, int quality,
                   std::vector<uint8_t>* out) {
    if (bgr == nullptr || width <= 0 || height <= 0 || out == nullptr) return false;
    out->resize(static_cast<size_t>(width) * height * 3 + 65536);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int size = static_cast<int>(out->size());
        int ret = vqRGBEncode2Jpg(bgr, true, width, height, kJpegDpi, kJpegDpi, quality,
                                  out->data(), &size);
        if (ret >= 0) {
            out->resize(static_cast<size_t>(size));
            return true;
        }
        if (ret != VQ_CODEC_ERR_SMALL || size <= 0) break;
        out->resize(static_cast<size_t>(size));
    }
    out->clear();
    return false;
}

bool decodeJpegBgr(const uint8_t* data, size_t size, std::vector<uint8_t>* bgr, int* width,
                   int* height) {
    if (data == nullptr || bgr == nullptr || size == 0 || size > 0x7fffffff) return false;
    int w = 0, h = 0, bytes = 0;
    if (!vqJpgDecode2RGB(data, static_cast<int>(size), nullptr, true, &w, &h, &bytes) ||
        bytes <= 0)
        return false;
    bgr->resize(static_cast<size_t>(bytes));
    if (!vqJpgDecode2RGB(data, static_cast<int>(size), bgr->data(), true, &w, &h, &bytes)) {
        bgr->clear();
        return false;
    }
    *width = w;
    *height = h;
    return true;
}

}  // namespace vqcam
