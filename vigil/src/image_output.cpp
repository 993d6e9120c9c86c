/*
 * Turns a best-face source or a captured frame into the bytes a caller asked for. PlanBestFaceCrop
 * picks the crop rectangle and output size. GetDetectedImage then builds the frame, crop or
 * aligned face as a cv::Mat, EncodeImage encodes it, and CopyImageOut copies it or its base64 text
 * into the caller's buffer. After a successful copy the returned pixels go to SaveBestFaceImage,
 * which writes files through writeFile. SaveDebugBGR24Image shares only the encoder and writer,
 * and keeps its throttle in the caller's *lastSaveMs.
 */
#include "image_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bedrock/vq_codec.h"
#include "bedrock/vq_system.h"
#include "image_util.h"
#include "text_util.h"
#include "vigil_log.h"

namespace vigil {
namespace output {

namespace {

// Keeps a span of length len at pos inside [0, limit).
int clampInside(int pos, int len, int limit) {
    // A span ending past the limit is pulled back to end at it, and a negative start becomes 0.
    // Example: limit 640, len 50: pos 600 gives 590 and pos -5 gives 0.
    pos = std::max(pos, 0);
    if (pos + len > limit) pos = limit - len;
    return pos;
}

// len * ratio truncated, within 1 .. limit (also for a ratio that is not a
// positive number). A ratio computed as width / len gives width back, not
// one less through rounding.
int scaledLength(int len, double ratio, int limit) {
    // The tiny addition keeps 100 * (150.0 / 100) at 150 instead of a 149.999... that truncation
    // would make 149. A NaN fails v >= 1.0 and gives 1.
    const double v = len * ratio + 1e-9;
    if (!(v >= 1.0)) return 1;
    return v >= limit ? limit : static_cast<int>(v);
}

// Quality affects only JPEG; the other encoders give the same bytes again.
bool isJpeg(const char* ext) {
    return vqStrSameNoCase(ext, "jpg") || vqStrSameNoCase(ext, "jpeg");
}

// Null for any other format, VIGIL_IMG_RAW included; EncodeImage rejects a null extension.
const char* extensionOf(int imgFormat) {
    switch (imgFormat) {
        case VIGIL_IMG_JPEG:
            return "jpg";
        case VIGIL_IMG_BMP:
            return "bmp";
        case VIGIL_IMG_PNG:
            return "png";
        default:
            return nullptr;
    }
}

// Writes a whole file, created owner-only; an existing file is replaced.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, int* error) {
    // The 0600 mode applies only when the file is created. O_CLOEXEC keeps the descriptor out of
    // child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. A write of zero bytes sets no errno, so it is reported
        // as EIO.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

}  // namespace

int PlanBestFaceCrop(int frameWidth, int frameHeight, const FaceBox& face, const OutputConfig& cfg,
                     CropPlan* plan) {
    if (plan == nullptr) return VIGIL_ERR_INVALID;
    const int W = frameWidth, H = frameHeight;
    const int fw = face.right - face.left, fh = face.bottom - face.top;
    VLOG_INFO("src best face original rect(%d,%d,%d,%d)\n", face.left, face.top, fw, fh);
    // The box is logged before this check, so an empty or inverted box still shows in the log.
    if (W <= 0 || H <= 0 || fw <= 0 || fh <= 0) return VIGIL_ERR_INVALID;

    // The ratio is raised for this call only; a raised ratio kept for later
    // calls would grow the crops of every larger face after one small one.
    double r = cfg.bestFaceRatio;
    // Example: a face 100 wide, ratio 1.5 and minimum width 200 give 150 < 200, so r becomes 2.0
    // and the crop is 200 wide.
    if (fw * r < cfg.bestFaceMinWidth) r = static_cast<double>(cfg.bestFaceMinWidth) / fw;
    const int cw = scaledLength(fw, r, W);
    // Example: frame 640 wide, face left 270 and width 100, crop 150: 270 - 25 = 245, already
    // inside the frame.
    int cx = clampInside(face.left - (cw - fw) / 2, cw, W);
    const int ch = scaledLength(fh, r, H);
    int cy = clampInside(face.top - (ch - fh) / 2, ch, H);
    VLOG_INFO("src best face info(%d,%d,%d,%d)\n", cx, cy, cw, ch);

    CropPlan p;
    p.ratio = static_cast<float>(r);
    int w = cw, h = ch;
    if (cfg.bestFaceFixSize) {
        const int FW = cfg.bestFaceWidth, FH = cfg.bestFaceHeight;
        // A fixed size larger than the frame cannot be cut from it, so the whole call fails.
        if (FW <= 0 || FH <= 0 || W < FW || H < FH) {
            VLOG_ERR("Base_GetDetectedImage: fixed best face size(%d,%d) invalid\n", FW, FH);
            return VIGIL_ERR_INVALID;
        }
        // Widen or heighten the crop towards the fixed aspect.
        if (FH < FW) {
            // The product is computed in long long so large sizes cannot overflow int, and the
            // grown side is capped at the frame. Example: fixed 150 x 100 and a crop 120 wide give
            // 120 * 150 / 100 = 180.
            const int w2 = static_cast<int>(std::min<long long>(1LL * w * FW / FH, W));
            cx = clampInside(cx - (w2 - w) / 2, w2, W);
            w = w2;
        } else {
            const int h2 = static_cast<int>(std::min<long long>(1LL * h * FH / FW, H));
            cy = clampInside(cy - (h2 - h) / 2, h2, H);
            h = h2;
        }
        // Only the width decides here. A narrower crop is replaced by a fixed-size window centred
        // on it and returned unscaled. A wider one is resampled to exactly FW x FH.
        if (w < FW) {
            // Too small to scale down: take exactly the fixed size around it.
            cx = clampInside(cx - (FW - w) / 2, FW, W);
            cy = clampInside(cy - (FH - h) / 2, FH, H);
            w = FW;
            h = FH;
            p.scale = false;
        } else {
            p.scale = true;
        }
        p.outWidth = FW;
        p.outHeight = FH;
    } else if (cfg.bestFaceMaxWidth > 0 && w >= cfg.bestFaceMaxWidth) {
        // Example: a 600 x 720 crop with maximum 400 gives 400 x 480. The height is kept at least
        // 1.
        p.scale = true;
        p.outWidth = cfg.bestFaceMaxWidth;
        p.outHeight = std::max(1, static_cast<int>(1LL * cfg.bestFaceMaxWidth * h / w));
    } else {
        // The crop is returned at its own size, and p.scale stays false.
        p.outWidth = w;
        p.outHeight = h;
    }
    p.x = cx;
    p.y = cy;
    p.width = w;
    p.height = h;
    *plan = p;
    return VIGIL_OK;
}

int EncodeImage(const uint8_t* pixels, bool grey, int width, int height, const char* ext,
                int quality, int dpi, std::vector<uint8_t>& out) {
    bool ok = false;
    if (pixels != nullptr && ext != nullptr && width > 0 && height > 0) {
        try {
            // The Mat wraps the caller's pixels without copying. The const_cast only satisfies
            // cv::Mat's non-const pointer.
            const cv::Mat img(height, width, grey ? CV_8UC1 : CV_8UC3,
                              const_cast<uint8_t*>(pixels));
            ok =
                cv::imencode(std::string(".") + ext, img, out, {cv::IMWRITE_JPEG_QUALITY, quality});
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // An empty result also counts as failure, and out is cleared so no partial image reaches the
    // caller.
    if (!ok || out.empty()) {
        VLOG_ERR("Base_ImageEncode: cv::imencode failed \n");
        out.clear();
        return VIGIL_ERR_RESOURCE;
    }
    // Density of the JFIF APP0 segment right after the start-of-image
    // marker: units 1 (dots per inch), then x and y density big-endian.
    if (isJpeg(ext) && out.size() >= 18 && out[0] == 0xFF && out[1] == 0xD8 && out[2] == 0xFF &&
        out[3] == 0xE0 && std::memcmp(&out[6], "JFIF", 5) == 0) {
        // Example: dpi 300 is 0x012C, so bytes 14 and 16 get 0x01 and bytes 15 and 17 get 0x2C. A
        // dpi of 0 or below becomes 1. The five-byte compare includes the zero after "JFIF".
        const int d = std::clamp(dpi, 1, 0xFFFF);
        out[13] = 1;
        out[14] = out[16] = static_cast<uint8_t>(d >> 8);
        out[15] = out[17] = static_cast<uint8_t>(d & 0xFF);
    }
    return VIGIL_OK;
}

int CopyImageOut(const uint8_t* bytes, int len, bool isBase64, char* dst, int dstLen, int* outLen) {
    // A null dst is accepted with dstLen 0, so a caller can learn the size needed before supplying
    // a buffer.
    if (outLen == nullptr || bytes == nullptr || len < 0 || (dst == nullptr && dstLen != 0)) {
        return VIGIL_ERR_INVALID;
    }
    if (isBase64) {
        // Four characters per started group of three bytes, plus the terminator. Example: len 10
        // gives 4 * 4 + 1 = 17.
        const long long needed = 4LL * ((len + 2LL) / 3) + 1;  // with the terminator
        if (needed > INT_MAX) return VIGIL_ERR_INVALID;
        if (dstLen < needed) {
            VLOG_ERR("CLDCamBase::Base_GetDetectedImage: buffer too samll\n");
            *outLen = static_cast<int>(needed);
            return VIGIL_ERR_BUFFER_SMALL;
        }
        int written = 0;
        // dst holds at least needed characters here, so a codec failure is reported as no memory.
        if (vqBase64Encode(bytes, len, dst, dstLen, &written) != VQ_CODEC_OK) {
            return VIGIL_ERR_NO_MEMORY;
        }
        *outLen = written;
        return VIGIL_OK;
    }
    *outLen = len;
    // *outLen already holds len, so a too-small buffer also reports the size needed.
    if (dstLen < len) {
        VLOG_ERR("CLDCamBase::Base_GetDetectedImage: buffer too samll\n");
        return VIGIL_ERR_BUFFER_SMALL;
    }
    if (len > 0) std::memcpy(dst, bytes, static_cast<size_t>(len));
    return VIGIL_OK;
}

int GetDetectedImage(const BestFaceSource& src, int faceType, int imgFormat, bool isBase64,
                     const OutputConfig& cfg, char* dst, int dstLen, VigilFaceRect* rect,
                     int* outLen) {
    // Every value from the first to the last constant passes. Face types after VIGIL_FACE_CROP
    // take the aligned-face branch below.
    if (faceType < VIGIL_FACE_FRAME || faceType > VIGIL_FACE_ALIGNED_GREY) {
        VLOG_ERR("CLDCamBase::Base_GetDetectedImage: face type %d not valid\n", faceType);
        return VIGIL_ERR_INVALID;
    }
    if (imgFormat < VIGIL_IMG_RAW || imgFormat > VIGIL_IMG_PNG) {
        VLOG_ERR("CLDCamBase::Base_GetDetectedImage: img format %d not valid\n", imgFormat);
        return VIGIL_ERR_INVALID;
    }
    if (src.frame == nullptr || outLen == nullptr || rect == nullptr) return VIGIL_ERR_INVALID;

    CropPlan plan;
    // The crop is planned for every face type. An empty face box or an invalid fixed size
    // therefore fails even a request for the frame or the aligned face.
    const int planned = PlanBestFaceCrop(src.width, src.height, src.face, cfg, &plan);
    if (planned != VIGIL_OK) return planned;

    // Allocation and OpenCV failures anywhere in this block end in the catch below as no memory.
    try {
        // The image to return: pixels, size and channels.
        cv::Mat image;
        VigilFaceRect r{0, 0, 0, 0};
        switch (faceType) {
            case VIGIL_FACE_FRAME:
                // The whole frame is wrapped, not copied, and rect reports where the crop lies in
                // it.
                image = cv::Mat(src.height, src.width, CV_8UC3, const_cast<uint8_t*>(src.frame));
                r = {plan.x, plan.y, plan.width, plan.height};
                break;
            case VIGIL_FACE_CROP: {
                cv::Mat crop(plan.height, plan.width, CV_8UC3);
                CropBGR24(src.frame, src.width, src.height, crop.data, plan.x, plan.y, plan.width,
                          plan.height);
                if (plan.scale) {
                    image.create(plan.outHeight, plan.outWidth, CV_8UC3);
                    // The scaler reads crop.cols x crop.rows and writes outWidth x outHeight
                    // packed BGR. It returns false when a row buffer cannot be allocated.
                    if (!ScalerRGB24_Bilinear(image.data, crop.data, crop.cols, crop.rows,
                                              plan.outWidth, plan.outHeight)) {
                        VLOG_ERR("Base_GetDetectedImage:No memory ScalerRGB24_Bilinear\n");
                        return VIGIL_ERR_NO_MEMORY;
                    }
                } else {
                    image = crop;
                }
                r = {0, 0, image.cols, image.rows};
                break;
            }
            default: {
                if (src.alignedFace == nullptr) {
                    VLOG_ERR("CLDCamBase::Base_GetDetectedImage: aligned face not got\n");
                    return VIGIL_ERR_NO_DATA;
                }
                // Converting to grey gives a one-channel Mat, and that channel count later selects
                // grey encoding.
                const cv::Mat aligned(kAlignedFaceSize, kAlignedFaceSize, CV_8UC3,
                                      const_cast<uint8_t*>(src.alignedFace));
                if (faceType == VIGIL_FACE_ALIGNED_GREY) {
                    cv::cvtColor(aligned, image, cv::COLOR_BGR2GRAY);
                } else {
                    image = aligned;
                }
                r = {0, 0, kAlignedFaceSize, kAlignedFaceSize};
                break;
            }
        }
        const bool grey = image.channels() == 1;

        std::vector<uint8_t> encoded;
        const uint8_t* bytes = image.data;
        // Raw output is the Mat's own pixel bytes: 3 per pixel, or 1 for the grey aligned face.
        size_t length = image.total() * image.elemSize();
        if (imgFormat != VIGIL_IMG_RAW) {
            const char* ext = extensionOf(imgFormat);
            int ret = EncodeImage(image.data, grey, image.cols, image.rows, ext,
                                  cfg.compressQuality, cfg.imgDpi, encoded);
            // Over the size limit, JPEG steps down in quality to 30.
            const long long limit = cfg.bestFacePicMaxSize;
            // A limit of -1 means none. Example: quality 90 over the limit retries at 80, 70, 60,
            // 50, 40 and 30, stopping at the first result that fits. Other formats are not retried
            // and only log the warning.
            if (ret == VIGIL_OK && limit != -1 && static_cast<long long>(encoded.size()) > limit) {
                for (int q = cfg.compressQuality - 10;
                     ret == VIGIL_OK && isJpeg(ext) && q > 29 &&
                     static_cast<long long>(encoded.size()) > limit;
                     q -= 10) {
                    ret = EncodeImage(image.data, grey, image.cols, image.rows, ext, q, cfg.imgDpi,
                                      encoded);
                }
                if (ret == VIGIL_OK && static_cast<long long>(encoded.size()) > limit) {
                    VLOG_WARN("quality == 30,  file size still over %d, current: %d\n",
                              cfg.bestFacePicMaxSize, static_cast<int>(encoded.size()));
                }
            }
            if (ret != VIGIL_OK) {
                VLOG_ERR("Base_ImageEncode error \n");
                return ret;
            }
            bytes = encoded.data();
            length = encoded.size();
        }
        // CopyImageOut takes an int length, so a larger image is rejected rather than truncated.
        if (length > static_cast<size_t>(INT_MAX)) return VIGIL_ERR_NO_MEMORY;

        const int copied =
            CopyImageOut(bytes, static_cast<int>(length), isBase64, dst, dstLen, outLen);
        // rect is written and the image saved only after the copy to the caller has succeeded.
        if (copied != VIGIL_OK) return copied;
        *rect = r;
        // SaveBestFaceImage reads packed rows, so a Mat with row padding is first copied to a
        // continuous one.
        if (!image.isContinuous()) image = image.clone();
        SaveBestFaceImage(image.data, image.channels(), image.cols, image.rows, cfg);
    } catch (const std::exception&) {
        VLOG_ERR("Base_GetDetectedImage: no memory\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    VLOG_FUNC("CLDCamBase::Base_GetDetectedImage() exit, ret_len:%d\n", *outLen);
    return VIGIL_OK;
}

int OutputCapturedImage(const uint8_t* frame, int width, int height, int imgFormat, bool isBase64,
                        const OutputConfig& cfg, char* dst, int dstLen, int* outLen) {
    if (frame == nullptr || width <= 0 || height <= 0 || outLen == nullptr) {
        return VIGIL_ERR_INVALID;
    }
    // The frame counts 3 bytes per pixel. Example: 1920 x 1080 gives 6220800 bytes.
    const long long rawLen = 3LL * width * height;
    if (rawLen > INT_MAX) return VIGIL_ERR_INVALID;
    if (imgFormat == VIGIL_IMG_RAW) {
        return CopyImageOut(frame, static_cast<int>(rawLen), isBase64, dst, dstLen, outLen);
    }
    const char* ext = extensionOf(imgFormat);
    if (ext == nullptr) {
        VLOG_ERR("Base_CaptureImage: invalid img format: %d\n", imgFormat);
        return VIGIL_ERR_INVALID;
    }
    std::vector<uint8_t> encoded;
    try {
        const int ret =
            EncodeImage(frame, false, width, height, ext, cfg.compressQuality, cfg.imgDpi, encoded);
        if (ret != VIGIL_OK) {
            VLOG_ERR("Base_ImageEncode error \n");
            return ret;
        }
    } catch (const std::bad_alloc&) {
        VLOG_ERR("Base_CaptureImage: no memory\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    if (encoded.size() > static_cast<size_t>(INT_MAX)) return VIGIL_ERR_NO_MEMORY;
    return CopyImageOut(encoded.data(), static_cast<int>(encoded.size()), isBase64, dst, dstLen,
                        outLen);
}

void SaveBestFaceImage(const uint8_t* pixels, int channels, int width, int height,
                       const OutputConfig& cfg) {
    if (!cfg.saveBestFace) return;
    if (cfg.bestFaceFilename.empty()) {
        VLOG_ERR("SaveBestFaceImage: file name empty\n");
        return;
    }
    if (pixels == nullptr || (channels != 1 && channels != 3)) return;
    const std::string& name = cfg.bestFaceFilename;
    const std::string::size_type slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
    // A missing folder before the last slash is created. A name without a slash is opened relative
    // to the current directory.
    if (!folder.empty() && !FileExists(folder.c_str())) CreateDirectories(folder.c_str());

    // The extension belongs to the file name, not to a folder above it.
    const std::string::size_type dot = name.rfind('.');
    // Rejected: no dot, a dot only in a folder such as "/data/v1.0/best", or a trailing dot as in
    // "best.".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == name.size()) {
        VLOG_ERR("SaveBestFaceImage: file name is invalid\n");
        return;
    }
    std::vector<uint8_t> encoded;
    try {
        // The text after the dot selects the encoder, so "best.png" is written as PNG.
        if (EncodeImage(pixels, channels == 1, width, height, name.c_str() + dot + 1,
                        cfg.compressQuality, cfg.imgDpi, encoded) != VIGIL_OK) {
            VLOG_ERR("SaveBestFaceImage image encode error \n");
            return;
        }
    } catch (const std::bad_alloc&) {
        VLOG_ERR("SaveBestFaceImage: no memory\n");
        return;
    }
    int error = 0;
    if (!writeFile(name, encoded, &error)) {
        VLOG_ERR("SaveBestFaceImage: can not create file: %s, error: %d\n",
                 VigilLogText(name).c_str(), error);
        return;
    }
    // The stamped copy holds the same encoded bytes as the main file. Copies made within one
    // second share a name and replace each other.
    if (!cfg.saveAllBestFace) return;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    GetLocalTimeParts(&year, &month, &day, &hour, &minute, &second, nullptr);
    char stamped[64];
    std::snprintf(stamped, sizeof(stamped), "BestFace_%04d%02d%02d%02d%02d%02d.jpg", year, month,
                  day, hour, minute, second);
    // A file name without a folder keeps its copies beside it, not in "/".
    const std::string copy = folder.empty() ? std::string(stamped) : folder + "/" + stamped;
    if (!writeFile(copy, encoded, &error)) {
        VLOG_ERR("SaveBestFaceImage: can not create file: %s\n", VigilLogText(copy).c_str());
    }
}

void SaveDebugBGR24Image(int index, const uint8_t* vis, const uint8_t* nir, int width, int height,
                         const OutputConfig& cfg, int* lastSaveMs) {
    if (!cfg.saveDebugImage) return;
    if (vis == nullptr || nir == nullptr || lastSaveMs == nullptr || width <= 0 || height <= 0) {
        VLOG_ERR("SaveDebugBGR24Image: vis->data(0x%x)/nir->data(0x%x) image data invalid\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(vis)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(nir)));
        return;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    GetLocalTimeParts(&year, &month, &day, &hour, &minute, &second, &ms);
    // Millisecond of the day, 0 .. 86399999. Example with interval 2: last save at 10000 and now
    // 11500 returns; now 12001 saves and becomes the new last save.
    const int now = hour * 3600000 + minute * 60000 + second * 1000 + ms;
    // After midnight the clock starts again below the last save; that counts
    // as time gone by, or no pair would be saved until the same time the
    // next day.
    if (now >= *lastSaveMs && now - *lastSaveMs <= cfg.saveDebugImageInterval * 1000LL) return;
    *lastSaveMs = now;

    char folder[512];
    // snprintf truncates a folder path longer than the buffer rather than overflowing it.
    std::snprintf(folder, sizeof(folder), "%s/image_debug/%d", cfg.debugFolder.c_str(), index);
    if (!FileExists(folder)) CreateDirectories(folder);

    char stem[600];
    std::snprintf(stem, sizeof(stem), "%s/%04d%02d%02d%02d%02d%02d%03d", folder, year, month, day,
                  hour, minute, second, ms);
    const struct {
        const uint8_t* pixels;
        const char* suffix;
    } pair[2] = {{vis, "_vis.jpg"}, {nir, "_nir.jpg"}};
    // The visible frame goes first. An encode failure returns at once and drops the infrared frame
    // too, while a failed write skips only its own file.
    for (const auto& one : pair) {
        std::vector<uint8_t> encoded;
        try {
            if (EncodeImage(one.pixels, false, width, height, "jpg", 90, cfg.imgDpi, encoded) !=
                VIGIL_OK) {
                VLOG_ERR("SaveDetectingImage: Base_ImageEncode error\n");
                return;
            }
        } catch (const std::bad_alloc&) {
            VLOG_ERR("SaveDetectingImage: no memory\n");
            return;
        }
        int error = 0;
        writeFile(std::string(stem) + one.suffix, encoded, &error);  // skipped when it fails
    }
}

}  // namespace output
}  // namespace vigil
