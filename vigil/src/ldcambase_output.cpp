// Best face, captured frames and frame drawing of a camera object: the
// object's state and locks around the image output and image helpers.

#include <chrono>
#include <cstring>
#include <utility>

#include "image_output.h"
#include "image_util.h"
#include "ldcambase.h"
#include "vigil_log.h"

namespace out = vigil::output;

// Copies the current settings into the options that the image output functions take, and adds the
// log folder as the debug folder.
out::OutputConfig CLDCamBase::Base_OutputConfig() const {
    // One snapshot: the crop widths are a pair.
    const CLDCamConfig s = Base_Settings();
    out::OutputConfig c;
    c.bestFaceRatio = s.m_cfg_fBestImgSizeRatio;
    c.bestFaceFixSize = s.m_cfg_best_face_fix_size;
    c.bestFaceWidth = s.m_cfg_best_face_width;
    c.bestFaceHeight = s.m_cfg_best_face_height;
    c.bestFaceMinWidth = s.m_cfg_best_face_min_width;
    c.bestFaceMaxWidth = s.m_cfg_best_face_max_width;
    c.bestFacePicMaxSize = s.m_cfg_best_face_pic_max_size;
    c.compressQuality = s.m_cfg_compress_quality;
    c.imgDpi = s.m_cfg_img_dpi;
    c.saveBestFace = s.m_cfg_save_best_face;
    c.saveAllBestFace = s.m_cfg_save_all_best_face;
    // strnlen bounds the copy by the array size, so a filename that fills the array with no
    // terminator is still read only within the array.
    c.bestFaceFilename.assign(s.m_cfg_best_face_filename,
                              strnlen(s.m_cfg_best_face_filename, sizeof(s.m_cfg_best_face_filename)));
    c.saveDebugImage = s.m_cfg_save_debug_image;
    c.saveDebugImageInterval = s.m_cfg_save_debug_image_interval;
    c.debugFolder = VigilLogFolder();
    return c;
}

// Hands the stored best face of the visible (camImgType 0) or NIR (1) camera to the image output,
// which crops and encodes it into dst. The settings are read before m_bestLock is taken, and the
// lock is then held through encoding, so the best-face buffers cannot change meanwhile. A NIR
// request also needs the visible best face to be ready.
int CLDCamBase::Base_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                                      char* dst, int dstLen, VigilFaceRect* rect, int* outLen) {
    VLOG_INFO("Base_GetDetectedImage: camImgType:%d, isBase64:%d,faceType:%d,imgFmt:%d\n",
              camImgType, isBase64, faceType, imgFormat);
    const out::OutputConfig cfg = Base_OutputConfig();
    std::lock_guard<std::mutex> lock(m_bestLock);
    if (!m_bestFaceReady) {
        VLOG_ERR("Base_GetDetectedImage::Base_GetDetectedImage: no detected face image data\n");
        return VIGIL_ERR_NO_DATA;
    }
    out::BestFaceSource src;
    const LDRect* face = nullptr;
    if (camImgType == 0) {
        src.frame = m_bestImage.empty() ? nullptr : m_bestImage.data();
        // A stored size of 0 falls back to the camera size m_width x m_height.
        src.width = m_bestWidth > 0 ? m_bestWidth : m_width;
        src.height = m_bestHeight > 0 ? m_bestHeight : m_height;
        face = &m_bestRect;
    } else if (camImgType == 1) {
        if (!m_nirBestFaceReady) {
            VLOG_ERR("Base_GetDetectedImage::Base_GetDetectedImage: no nir frame data\n");
            return VIGIL_ERR_NO_DATA;
        }
        src.frame = m_nirBestImage.empty() ? nullptr : m_nirBestImage.data();
        src.width = m_nirWidth > 0 ? m_nirWidth : m_width;
        src.height = m_nirHeight > 0 ? m_nirHeight : m_height;
        // For NIR, the stored best-face size is used only when both its width and height are
        // positive; otherwise the NIR stream size is used, then the camera size.
        if (m_nirBestWidth > 0 && m_nirBestHeight > 0) {
            src.width = m_nirBestWidth;
            src.height = m_nirBestHeight;
        }
        face = &m_nirBestRect;
    } else {
        VLOG_ERR("CLDCamBase::Base_GetDetectedImage: cam image type %d not valid\n", camImgType);
        return VIGIL_ERR_INVALID;
    }
    // The buffer must hold width*height*3 bytes of BGR data. The product is computed in size_t so
    // that large sizes do not wrap as int: 640x480 needs 921600 bytes.
    if (src.frame == nullptr ||
        static_cast<size_t>(src.width) * src.height * 3 >
            (camImgType == 0 ? m_bestImage.size() : m_nirBestImage.size())) {
        VLOG_ERR("Base_GetDetectedImage::Base_GetDetectedImage: no detected face image data\n");
        return VIGIL_ERR_NO_DATA;
    }
    src.face = {face->left, face->top, face->right, face->bottom};
    // The aligned face is passed on only while it is marked ready.
    src.alignedFace = m_alignedFaceReady ? m_alignedFace : nullptr;
    VigilFaceRect dummy{};
    // A null rect is replaced by a local, so the output function always has a rectangle to write
    // to.
    return out::GetDetectedImage(src, faceType, imgFormat, isBase64 != 0, cfg, dst, dstLen,
                                 rect ? rect : &dummy, outLen);
}

// Asks for the next frame of imgType through Base_OfferCaptureFrame and waits up to waitMs for it.
// A negative wait counts as 0, which only checks whether a frame is already there. The frame is
// copied out under m_captureLock and encoded after the lock is released, so encoding does not hold
// up frames being offered.
int CLDCamBase::Base_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                                  int waitMs, int* outLen) {
    if (outLen == nullptr) return VIGIL_ERR_INVALID;
    if (imgFormat < VIGIL_IMG_RAW || imgFormat > VIGIL_IMG_PNG) {
        VLOG_ERR("Base_CaptureImage: invalid img format: %d\n", imgFormat);
        return VIGIL_ERR_INVALID;
    }
    std::vector<uint8_t> frame;
    int width = 0;
    int height = 0;
    {
        std::unique_lock<std::mutex> lock(m_captureLock);
        m_captureFilled = false;
        m_captureImgType = imgType;
        m_captureRequested = 1;
        const bool got = m_captureCond.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                                                [this] { return m_captureFilled; });
        if (!got) {
            // Withdrawing the request keeps a late frame from being stored after this call has
            // given up.
            m_captureRequested = 0;
            VLOG_ERR("Base_CaptureImage: no frame within %d ms\n", waitMs);
            return VIGIL_ERR_CAPTURE_TIMEOUT;
        }
        m_captureFilled = false;
        width = m_captureWidth;
        height = m_captureHeight;
        // Base_OfferCaptureFrame stores only frames that fit m_captureBuf, so this many bytes are
        // present.
        frame.assign(m_captureBuf.begin(),
                     m_captureBuf.begin() + static_cast<long>(static_cast<size_t>(width) * height * 3));
    }
    return out::OutputCapturedImage(frame.data(), width, height, imgFormat, isBase64 != 0,
                                    Base_OutputConfig(), dst, dstLen, outLen);
}

// Offers a frame to a pending capture. The unlocked check lets frames pass cheaply while no
// capture is requested. The check is repeated under the lock because the request can be withdrawn
// in between. A frame with a non-positive size, or too large for m_captureBuf, is dropped and the
// request stays open. Clearing the request means one request takes exactly one frame.
void CLDCamBase::Base_OfferCaptureFrame(int imgType, const uint8_t* frame, int width, int height) {
    if (m_captureRequested == 0 || m_captureImgType != imgType || frame == nullptr) return;
    std::lock_guard<std::mutex> lock(m_captureLock);
    if (m_captureRequested == 0 || m_captureImgType != imgType) return;
    const size_t size = static_cast<size_t>(width) * height * 3;
    if (width <= 0 || height <= 0 || size > m_captureBuf.size()) return;
    std::memcpy(m_captureBuf.data(), frame, size);
    m_captureWidth = width;
    m_captureHeight = height;
    m_captureFilled = true;
    m_captureRequested = 0;
    m_captureCond.notify_all();
}

int CLDCamBase::Base_ImageEncode(const uint8_t* pixels, bool grey, int width, int height,
                                 const char* ext, int quality, uint8_t* outBuf, int* outLen) {
    if (pixels == nullptr || ext == nullptr || outLen == nullptr) return VIGIL_ERR_INVALID;
    std::vector<uint8_t> encoded;
    const int ret = out::EncodeImage(pixels, grey, width, height, ext, quality,
                                     vigil::CfgGet(m_cfg_img_dpi), encoded);
    if (ret != VIGIL_OK) {
        VLOG_ERR("Base_ImageEncode: cv::imencode failed \n");
        return ret;
    }
    // *outLen is the room in outBuf on entry and the encoded size on return, also when the room is
    // too small or outBuf is null, so a caller can ask for the size first.
    const int capacity = *outLen;
    *outLen = static_cast<int>(encoded.size());
    if (outBuf == nullptr || capacity < *outLen) return VIGIL_ERR_BUFFER_SMALL;
    std::memcpy(outBuf, encoded.data(), encoded.size());
    return VIGIL_OK;
}

void CLDCamBase::SaveBestFaceImage(const uint8_t* pixels, int channels, int width, int height) {
    out::SaveBestFaceImage(pixels, channels, width, height, Base_OutputConfig());
}

void CLDCamBase::SaveDebugBGR24Image(int index, const uint8_t* vis, const uint8_t* nir, int width,
                                     int height) {
    out::SaveDebugBGR24Image(index, vis, nir, width, height, Base_OutputConfig(), &m_lastDebugSave);
}

void CLDCamBase::Base_DrawFaceRect(uint8_t* img, int width, int height, int left, int top,
                                   int right, int bottom, int full, int thickness, int colour) {
    // With the draw-face-rect setting off, the image is left untouched.
    if (vigil::CfgGet(m_cfg_draw_face_rect) == 0) return;
    vigil::DrawFaceRect(img, width, height, left, top, right, bottom, full, thickness, colour);
}

int CLDCamBase::Base_RotateFrame(uint8_t* img, int width, int height, int channels, int angle) {
    return vigil::RotateFrame(img, width, height, channels, angle);
}

int CLDCamBase::Base_LoadFaceMaskImg(bool rotated) {
    // Loads the mask for the configured rotation angle, at the camera size, into m_faceMask.
    return Base_LoadFaceMaskImg(rotated, vigil::CfgGet(m_cfg_rotate_angle), m_width, m_height,
                                &m_faceMask);
}

int CLDCamBase::Base_LoadFaceMaskImg(bool rotated, int angle, int width, int height,
                                     vigil::OverlayImage* into) {
    VLOG_FUNC("CLDCamBase::Base_LoadFaceMaskImg() enter\n");
    int ret = VIGIL_OK;
    // With the face-box setting off, nothing is loaded, the target keeps its contents and VIGIL_OK
    // is returned.
    if (vigil::CfgGet(m_cfg_show_face_box) != 0) {
        std::vector<uint8_t> mask;
        try {
            ret = vigil::LoadFaceMaskImage(m_workDir, angle, rotated, width, height, mask);
        } catch (const std::bad_alloc&) {
            VLOG_ERR("Base_LoadFaceMaskImg: no memory \n");
            ret = VIGIL_ERR_NO_MEMORY;
        }
        // The mask is loaded without the lock and only installed under m_overlayLock. A failed
        // load clears the target, so no earlier mask remains.
        std::lock_guard<std::mutex> lock(m_overlayLock);
        if (ret == VIGIL_OK) {
            into->Set(std::move(mask), width, height);
        } else {
            into->Clear();
        }
    }
    VLOG_FUNC("CLDCamBase::Base_LoadFaceMaskImg() exit, ret = %d\n", ret);
    return ret;
}

int CLDCamBase::Base_ReleaseFaceMaskImg() {
    std::lock_guard<std::mutex> lock(m_overlayLock);
    m_faceMask.Clear();
    return VIGIL_OK;
}

void CLDCamBase::Base_GrayToBGR24(const uint8_t* grey, int width, int height, uint8_t* outBuf) {
    vigil::GrayToBGR24(grey, width, height, outBuf);
}
