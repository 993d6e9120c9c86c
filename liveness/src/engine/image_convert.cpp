#include "engine/image_convert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/engine_files.h"
#include "engine/image_pool.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

std::atomic<bool> g_before_copy_set{false};
std::mutex g_seam_lock;
std::function<void()> g_before_copy;

void BeforeCopy() {
    if (!g_before_copy_set.load(std::memory_order_acquire)) return;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_seam_lock);
        hook = g_before_copy;
    }
    if (hook) hook();
}

// Structured-light raw values to depth: raw 0 stays 0 (no measurement),
// others follow numerator / ((v - 1024) x 0.1125 + offset). Values below
// about 1024 - offset / 0.1125 put the denominator near or below zero: the
// quotient then saturates at 65535, and negative depths become 0.
void RawToDepth(const unsigned char* raw, cv::Mat& depth, double numerator, double offset) {
    const int total = depth.rows * depth.cols;
    uint16_t* out = depth.ptr<uint16_t>();
    for (int i = 0; i < total; ++i) {
        uint16_t v;
        std::memcpy(&v, raw + 2 * static_cast<size_t>(i), sizeof v);  // the caller's bytes need not be aligned
        if (v == 0) {
            out[i] = 0;
            continue;
        }
        const float centred = static_cast<float>(v) - 1024.0f;
        const float quotient = static_cast<float>(numerator / (static_cast<double>(centred) * 0.1125 + offset));
        if (!(quotient > 0.0f)) {
            out[i] = 0;  // negative, or not a number
        } else if (quotient >= 65535.0f) {
            out[i] = 65535;
        } else {
            out[i] = static_cast<uint16_t>(quotient);  // truncated toward zero
        }
    }
}

// A destination of rows x cols of `type`: lent by the pool, or of its own.
cv::Mat Destination(ImagePool* pool, int rows, int cols, int type) {
    return pool ? pool->Take(rows, cols, type) : cv::Mat(rows, cols, type);
}

uint32_t BigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
unsigned BigEndian16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
int32_t LittleEndian32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
unsigned LittleEndian16(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// PNG: the signature, then the IHDR chunk (length, type, width, height).
bool PngSize(const unsigned char* d, size_t n, long long& width, long long& height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 24 || std::memcmp(d, kSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    width = BigEndian32(d + 16);
    height = BigEndian32(d + 20);
    return true;
}

// JPEG: markers from the start of image to the first frame header (SOF0 to
// SOF15 but DHT, JPG and DAC), whose fields are length, precision, height
// and width. The scan comes after it, so reaching a scan or the end first
// means there is no size to read; a height of 0 (given later by a DNL
// marker) counts as none.
bool JpegSize(const unsigned char* d, size_t n, long long& width, long long& height) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 1 < n) {
        if (d[at] != 0xFF) return false;
        const unsigned char marker = d[at + 1];
        if (marker == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment of their own
        if (marker == 0xD9 || marker == 0xDA || at + 2 > n) return false;
        const unsigned length = BigEndian16(d + at);
        if (length < 2) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 7 > n) return false;
            height = BigEndian16(d + at + 3);
            width = BigEndian16(d + at + 5);
            return height > 0;
        }
        at += length;
    }
    return false;
}

// BMP: the file header, then the DIB header's width and height (a negative
// height marks rows stored top down; the old 12-byte header has 16-bit
// sizes).
bool BmpSize(const unsigned char* d, size_t n, long long& width, long long& height) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
    const int32_t header = LittleEndian32(d + 14);
    if (header == 12) {
        width = LittleEndian16(d + 18);
        height = LittleEndian16(d + 20);
        return true;
    }
    if (header < 40) return false;
    width = LittleEndian32(d + 18);
    const long long h = LittleEndian32(d + 22);
    height = h < 0 ? -h : h;
    return true;
}

// A declared size within the largest image and at most max_pixels pixels.
// A size too large is noted in `oversize`; a side of 0 or below is a
// malformed header, not an image too large, and is not.
bool DeclaredSizeFits(long long width, long long height, long long max_pixels, OversizeImage* oversize) {
    if (width <= 0 || height <= 0) return false;
    const long long most = std::min(max_pixels, DETECTOR_IMAGE_MAX_PIXELS);
    if (width <= DETECTOR_IMAGE_MAX_SIDE && height <= DETECTOR_IMAGE_MAX_SIDE && width * height <= most) return true;
    if (oversize) *oversize = {true, width, height, most};
    return false;
}

cv::Mat DecodeFile(const DetectorImage& src, long long max_pixels, OversizeImage* oversize) {
    if (src.data_length <= 0) return cv::Mat();
    // The size comes from the header: a small file may declare a huge image,
    // which is refused before any of it is decoded.
    long long width = 0, height = 0;
    if (!EncodedImageSize(src.data, static_cast<size_t>(src.data_length), width, height) ||
        !DeclaredSizeFits(width, height, max_pixels, oversize))
        return cv::Mat();
    const cv::Mat bytes(1, src.data_length, CV_8UC1, src.data);
    cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    if (decoded.empty() || decoded.cols != width || decoded.rows != height) return cv::Mat();
    cv::Mat out;
    switch (decoded.type()) {
        case CV_8UC1:
            cv::cvtColor(decoded, out, cv::COLOR_GRAY2BGR);
            return out;
        case CV_8UC3:
            return decoded;
        case CV_8UC4:
            cv::cvtColor(decoded, out, cv::COLOR_BGRA2BGR);
            return out;
        case CV_16UC1:
            return decoded;
        default:
            return cv::Mat();
    }
}

// The image of a format, before rotation. Grey, BGR and depth frames are
// wrapped (no reference count: the pixels are the source's).
cv::Mat ConvertFormat(const DetectorImage& src, long long max_pixels, ImagePool* pool, OversizeImage* oversize) {
    const int w = src.width;
    const int h = src.height;
    cv::Mat out;
    switch (src.format) {
        case DETECTOR_IMAGE_GRAY:
            return cv::Mat(h, w, CV_8UC1, src.data);
        case DETECTOR_IMAGE_BGR24:
            return cv::Mat(h, w, CV_8UC3, src.data);
        case DETECTOR_IMAGE_BGRA32:
            out = Destination(pool, h, w, CV_8UC3);
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, src.data), out, cv::COLOR_BGRA2BGR);
            return out;
        case DETECTOR_IMAGE_I420:
            out = Destination(pool, h, w, CV_8UC3);
            cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, src.data), out, cv::COLOR_YUV2BGR_I420);
            return out;
        case DETECTOR_IMAGE_NV12:
            out = Destination(pool, h, w, CV_8UC3);
            cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, src.data), out, cv::COLOR_YUV2BGR_NV12);
            return out;
        case DETECTOR_IMAGE_NV21:
            out = Destination(pool, h, w, CV_8UC3);
            cv::cvtColor(cv::Mat(h * 3 / 2, w, CV_8UC1, src.data), out, cv::COLOR_YUV2BGR_NV21);
            return out;
        case DETECTOR_IMAGE_ENCODED:
            return DecodeFile(src, max_pixels, oversize);
        case DETECTOR_IMAGE_DEPTH16:
            return cv::Mat(h, w, CV_16UC1, src.data);
        case DETECTOR_IMAGE_IR8:
            // Infrared frames carry an offset of 64.
            out = Destination(pool, h, w, CV_8UC1);
            cv::subtract(cv::Mat(h, w, CV_8UC1, src.data), cv::Scalar(64), out);
            return out;
        case DETECTOR_IMAGE_DEPTH_RAW_A:
            out = Destination(pool, h, w, CV_16UC1);
            RawToDepth(src.data, out, 60960.0, 101.6);
            return out;
        case DETECTOR_IMAGE_DEPTH_RAW_B:
            out = Destination(pool, h, w, CV_16UC1);
            RawToDepth(src.data, out, 76200.0, 127.0);
            return out;
        default:
            return cv::Mat();
    }
}

void Rotate(cv::Mat& image, int rotate, ImagePool* pool) {
    // A quarter turn counter-clockwise, a half turn, a quarter turn clockwise.
    static const cv::RotateFlags codes[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
    if (rotate < 1 || rotate > 3) return;
    cv::Mat out = rotate == 2 ? Destination(pool, image.rows, image.cols, image.type())
                              : Destination(pool, image.cols, image.rows, image.type());
    cv::rotate(image, out, codes[rotate - 1]);
    image = out;
}

void Flip(cv::Mat& image, int flip, ImagePool* pool) {
    static const int codes[] = {0, 1, 0, -1};  // none, left-right, upside down, both
    if (flip < 1 || flip > 3) return;
    cv::Mat out = Destination(pool, image.rows, image.cols, image.type());
    cv::flip(image, out, codes[flip]);
    image = out;
}

}  // namespace

bool EncodedImageSize(const unsigned char* data, size_t length, long long& width, long long& height) {
    if (!data) return false;
    return PngSize(data, length, width, height) || JpegSize(data, length, width, height) ||
           BmpSize(data, length, width, height);
}

bool EncodedImageFits(const unsigned char* data, long long length, long long max_pixels, OversizeImage* oversize) {
    long long width = 0, height = 0;
    return length > 0 && EncodedImageSize(data, static_cast<size_t>(length), width, height) &&
           DeclaredSizeFits(width, height, max_pixels, oversize);
}

int ConvertImage(const DetectorImage& src, cv::Mat& out, long long max_pixels, ImagePool* pool,
                 OversizeImage* oversize) {
    out.release();
    if (!src.data) return LIVENESS_ERR_IMAGE_MISSING;
    if (src.format != DETECTOR_IMAGE_ENCODED) {
        if (src.width <= 0 || src.height <= 0) return LIVENESS_ERR_IMAGE;
        const long long least = DetectorImageLeastBytes(src.format, src.width, src.height);
        // Never read past what the caller says it gave.
        if (least < 0 || src.data_length < least) return LIVENESS_ERR_IMAGE;
    }
    try {
        out = ConvertFormat(src, max_pixels, pool, oversize);
        if (out.empty() || out.total() == 0) {
            out.release();
            return LIVENESS_ERR_IMAGE;
        }
        int code = LIVENESS_OK;
        if (src.rotate >= 0 && src.rotate <= 3) {
            Rotate(out, src.rotate, pool);
        } else {
            code = LIVENESS_ERR_ARGUMENT;
        }
        if (src.flip >= 0 && src.flip <= 3) {
            Flip(out, src.flip, pool);
        } else {
            code = LIVENESS_ERR_ARGUMENT;
        }
        // A frame still wrapped gets its one copy here.
        if (pool && !out.u) out = pool->Copy(out);
        return code;
    } catch (const cv::Exception&) {
        out.release();
        return LIVENESS_ERR_IMAGE;
    }
}

DetectionImage MakeDetectionImage(const cv::Mat& frame, bool cut43, ImagePool* pool) {
    DetectionImage d;
    const int w = frame.cols;
    const int h = frame.rows;
    if (cut43) {
        cv::Rect region(0, 0, w, h);
        if (w > h && 3 * w > 4 * h) {
            region.width = 4 * h / 3;
            region.x = (w - region.width) / 2;
        } else if (w > h && 3 * w < 4 * h) {
            region.height = 3 * w / 4;
            region.y = (h - region.height) / 2;
        } else if (h > w && 4 * w > 3 * h) {
            region.width = 3 * h / 4;
            region.x = (w - region.width) / 2;
        } else if (h > w && 4 * w < 3 * h) {
            region.height = 4 * w / 3;
            region.y = (h - region.height) / 2;
        } else if (w == h) {
            region.width = 3 * h / 4;
            region.x = (w - region.width) / 2;
        }
        d.crop_x = region.x;
        d.crop_y = region.y;
        // Resizing reads the region in place; only a region kept at its size
        // is copied.
        const cv::Mat cut = frame(region);
        if (cut.cols > cut.rows && cut.cols > 640) {
            d.scale = static_cast<float>(cut.cols) / 640.0f;
            d.image = Destination(pool, 480, 640, frame.type());
            cv::resize(cut, d.image, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
        } else if (cut.rows > cut.cols && cut.rows > 640) {
            d.scale = static_cast<float>(cut.rows) / 640.0f;
            d.image = Destination(pool, 640, 480, frame.type());
            cv::resize(cut, d.image, cv::Size(480, 640), 0, 0, cv::INTER_LINEAR);
        } else {
            d.image = pool ? pool->Copy(cut) : cut.clone();
        }
        return d;
    }
    d.scale = std::max(static_cast<float>(h) / 640.0f, static_cast<float>(w) / 640.0f);
    const int cols = std::max(1, static_cast<int>(static_cast<float>(w) / d.scale));
    const int rows = std::max(1, static_cast<int>(static_cast<float>(h) / d.scale));
    d.image = Destination(pool, rows, cols, frame.type());
    cv::resize(frame, d.image, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    return d;
}

bool CutsToFourThirds(int liveness_mode, bool liveness_switch) {
    return liveness_mode == LIVENESS_MODE_NIR && liveness_switch;
}

int SetDetectionImage(FrameBundle& bundle, int liveness_mode, bool liveness_switch, ImagePool* pool) {
    try {
        DetectionImage d = MakeDetectionImage(bundle.image, CutsToFourThirds(liveness_mode, liveness_switch), pool);
        bundle.detect_image = d.image;
        bundle.crop_x = d.crop_x;
        bundle.crop_y = d.crop_y;
        bundle.scale = d.scale;
    } catch (const cv::Exception&) {
        return LIVENESS_ERR_IMAGE;
    }
    return LIVENESS_OK;
}

int PipelineConvert(const DetectorImage& src, FrameBundle& bundle, int liveness_mode, bool liveness_switch,
                    LogFile* time_log, ImagePool* pool, bool share_working) {
    const auto start = std::chrono::steady_clock::now();
    bundle.timestamp = src.timestamp;
    const int code = ConvertImage(src, bundle.image, DETECTOR_IMAGE_MAX_PIXELS, pool);
    if (time_log) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        time_log->line() << "  time raw2bgr" << src.format << " " << ms;
    }
    if (bundle.image.empty()) return code == LIVENESS_OK ? LIVENESS_ERR_IMAGE : code;
    const int cut = SetDetectionImage(bundle, liveness_mode, liveness_switch, pool);
    if (cut != LIVENESS_OK) return cut;
    try {
        if (share_working)
            bundle.working_image = bundle.image;
        else
            bundle.working_image = pool ? pool->Copy(bundle.image) : bundle.image.clone();
    } catch (const cv::Exception&) {
        return LIVENESS_ERR_IMAGE;
    }
    return code;
}

void CopySlot::Allocate(long long maxPixels, int bytesPerPixel) {
    std::lock_guard<std::mutex> guard(lock);
    max_pixels = std::max(0LL, maxPixels);
    buffer.assign(static_cast<size_t>(max_pixels * std::max(0, bytesPerPixel)), 0);
    filled = 0;
    record = DetectorImage{};
    record.data = buffer.empty() ? nullptr : buffer.data();
    record.timestamp = -1;
    present = false;
}

bool SlotCopy(CopySlot& slot, const DetectorImage* source, bool present, OversizeImage* oversize) {
    if (!source) return false;
    // The caller's record is read once: every check below judges the values
    // the copy then uses, whatever the caller does to its record meanwhile.
    const DetectorImage src = *source;
    if (static_cast<unsigned>(src.format) >= static_cast<unsigned>(DETECTOR_IMAGE_FORMAT_COUNT)) return false;
    const long long least = DetectorImageLeastBytes(src.format, src.width, src.height);
    if (least < 0 || src.data_length < least || src.data_length < 0) return false;
    if (!src.data && src.data_length > 0) return false;

    std::lock_guard<std::mutex> guard(slot.lock);
    const bool encoded = src.format == DETECTOR_IMAGE_ENCODED;
    // A file too large is refused from the caller's bytes while the slot
    // still holds its frame, which it then keeps...
    if (encoded && !EncodedImageFits(src.data, src.data_length, slot.max_pixels, oversize)) return false;
    const int halves = DetectorImageHalfBytesPerPixel(src.format);
    const long long room = std::min<long long>(slot.max_pixels * halves / 2, static_cast<long long>(slot.buffer.size()));
    if (src.data_length > room) return false;
    BeforeCopy();
    // Only the bytes past this frame that an earlier frame wrote need
    // clearing: the rest of the buffer is still as allocation left it.
    const size_t length = static_cast<size_t>(src.data_length);
    if (length > 0) std::memcpy(slot.buffer.data(), src.data, length);
    if (slot.filled > length) std::memset(slot.buffer.data() + length, 0, slot.filled - length);
    slot.filled = length;
    // ...and judged again in the copy, the bytes that are decoded, and the
    // judgement that guards them: a caller that rewrote its buffer after
    // the first look cannot slip a larger image in. The earlier frame's
    // bytes are gone by then, so the slot is left without a frame.
    if (encoded && !EncodedImageFits(slot.buffer.data(), src.data_length, slot.max_pixels, oversize)) {
        std::memset(slot.buffer.data(), 0, length);
        slot.filled = 0;
        slot.record = DetectorImage{};
        slot.record.data = slot.buffer.data();
        slot.record.timestamp = -1;
        slot.present = false;
        return false;
    }
    slot.record = src;
    slot.record.data = slot.buffer.data();
    slot.present = present;
    return true;
}

namespace slot_copy_seam {

void SetBeforeCopyHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_seam_lock);
    g_before_copy_set.store(static_cast<bool>(hook), std::memory_order_release);
    g_before_copy = std::move(hook);
}

}  // namespace slot_copy_seam

}  // namespace varnoq_frontend_detect_liveness_module
