/*
 * Adds the combined-frame camera's own format setup, buffers and frame handlers to the
 * visible-plus-infrared camera. The visible handler prepares each colour frame, offers it for
 * capture and queues it, then draws the face mask, the face box and the infrared inset into it
 * before delivery. The second camera's handler splits each combined frame into an infrared plane
 * and a depth plane, then turns and mirrors both. It scales the infrared plane into the inset
 * under m_nirOverlayLock, delivers the infrared plane, and queues infrared and depth as one pair.
 */
#include "dual/crystal_cam.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image_util.h"
#include "vigil_log.h"

namespace vigil {
namespace dual {
namespace {

const LDCamIdRow kCrystalCamIds[] = {
    {"32a8:338b", "32a8:338a", 1},
};

// Border of the depth plane the module leaves unmeasured (bytes of each
// 800-byte row, and rows).
const int kDepthTopRows = 33;       // rows 0 to 32
const int kDepthBottomRow = 608;    // rows 608 to 639
const int kDepthLeftBytes = 41;     // bytes 0 to 40
const int kDepthRightByte = 760;    // bytes 760 to 799
const int kDepthRowBytes = kPlaneWidth * 2;

// Writes each four-byte group of src to dst in reverse order, so bytes 0 1 2 3 become 3 2 1 0.
// Bytes after the last whole group are not written; both plane sizes here are multiples of four.
void ReverseGroups(const uint8_t* src, uint8_t* dst, int bytes) {
    for (int i = 0; i + 3 < bytes; i += 4) {
        dst[i] = src[i + 3];
        dst[i + 1] = src[i + 2];
        dst[i + 2] = src[i + 1];
        dst[i + 3] = src[i];
    }
}

}  // namespace

// Depth comes from the first 512000 bytes and infrared from the next 256000, which together make
// up the 768000 of the combined frame. The border is zeroed after the depth bytes are in place, so
// the zeros overwrite them.
void SplitCombinedFrame(const uint8_t* frame, uint8_t* depth, uint8_t* ir) {
    ReverseGroups(frame, depth, kDepthBytes);
    for (int row = 0; row < kPlaneHeight; ++row) {
        uint8_t* line = depth + static_cast<size_t>(row) * kDepthRowBytes;
        if (row < kDepthTopRows || row >= kDepthBottomRow) {
            std::memset(line, 0, kDepthRowBytes);
            continue;
        }
        // Middle rows keep bytes 41 to 759: the left 41 bytes and the right 40 bytes are cleared.
        std::memset(line, 0, kDepthLeftBytes);
        std::memset(line + kDepthRightByte, 0, kDepthRowBytes - kDepthRightByte);
    }
    ReverseGroups(frame + kDepthBytes, ir, kIrBytes);
}

void PaintIrCanvas(const uint8_t* ir, int irWidth, int irHeight, uint8_t* canvas, int canvasWidth,
                   int canvasHeight) {
    // The whole canvas is cleared first, so any area the plane does not reach stays black. For
    // example, a 400 x 640 plane on a 640 x 480 canvas fills the left 400 columns of all 480 rows.
    std::memset(canvas, 0, static_cast<size_t>(canvasWidth) * canvasHeight * 3);
    const int rows = std::min(irHeight, canvasHeight);
    const int cols = std::min(irWidth, canvasWidth);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* src = ir + static_cast<size_t>(y) * irWidth;
        uint8_t* dst = canvas + static_cast<size_t>(y) * canvasWidth * 3;
        for (int x = 0; x < cols; ++x) {
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
        }
    }
}

}  // namespace dual

CLDCamera* MakeCrystalCamera() { return new (std::nothrow) CLDCrystalDeroviCam(); }

}  // namespace vigil

using vigil::CfgGet;
using namespace vigil::dual;

CLDCrystalDeroviCam::~CLDCrystalDeroviCam() {
    Base_DetachDeviceEvents();
    LDCam_Close();
}

const LDCamIdRow* CLDCrystalDeroviCam::CamTable(int* rows) const {
    *rows = 1;
    return kCrystalCamIds;
}

int CLDCrystalDeroviCam::RegisterFrameCallbacks() {
    Aperture_SetFrameCallback(m_visCam, APERTURE_CB_RGB24, &CLDNirDualCam::VisFrameCallback, this);
    // The second camera gets a callback only when it is open, and in its own format, because
    // OnNirFrame reads the raw combined bytes.
    if (m_nirCam) {
        Aperture_SetFrameCallback(m_nirCam, APERTURE_CB_CAMERA_FORMAT,
                                  &CLDNirDualCam::NirFrameCallback, this);
    }
    return VIGIL_OK;
}

int CLDCrystalDeroviCam::LDCam_SetCamFormat(int camType, int format, int width, int height) {
    // The second camera has one format, whatever the caller asks.
    int ret = SetVisFormat(camType, format, width, height);
    if (ret == VIGIL_OK) ret = SetNirFormat(APERTURE_FMT_Y8, kCombinedWidth, kCombinedHeight);
    if (ret != VIGIL_OK) return ret;
    // Only camera types 0 and 1 record the requested size; the format is stored for any type.
    if (camType == 0 || camType == 1) {
        m_camWidth = width;
        m_camHeight = height;
    }
    m_videoFormat = format;
    // As for the other pair: the sizes under the setting of this moment,
    // for the buffers only. The visible sensor lies on its side: frames are
    // turned by 270 first.
    const int angle = CfgGet(m_cfg_rotate_angle);
    VisSizeAt(angle, &m_width, &m_height);
    m_nirCamWidth = kCombinedWidth;
    m_nirCamHeight = kCombinedHeight;
    // m_nirWidth and m_nirHeight hold the turned 400 x 640 plane size, not the size of the
    // combined frame.
    NirSizeAt(angle, &m_nirWidth, &m_nirHeight);
    return VIGIL_OK;
}

int CLDCrystalDeroviCam::StartVideoBuffers() {
    const int ret = BeginVideoBuffers(3, "CLDCrystalDeroviCam");
    if (ret != VIGIL_OK) return ret;
    try {
        // The infrared buffer is sized for a whole combined frame, which is the size OnNirFrame
        // checks before splitting; the canvas matches the turned visible size.
        m_irPlane.assign(kCombinedBytes, 0);
        m_depthPlane.assign(kDepthBytes, 0);
        m_canvas.assign(static_cast<size_t>(m_width) * m_height * 3, 0);
    } catch (const std::bad_alloc&) {
        VLOG_ERR("no memory for depth frame\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    return AllocateNirOverlay(static_cast<size_t>(m_width) * m_height * 3);
}

void CLDCrystalDeroviCam::StopVideoBuffers() {
    CLDNirDualCam::StopVideoBuffers();
    // Swapping with empty vectors releases their memory, which clear would keep as capacity.
    std::vector<uint8_t>().swap(m_irPlane);
    std::vector<uint8_t>().swap(m_depthPlane);
    std::vector<uint8_t>().swap(m_canvas);
}

void CLDCrystalDeroviCam::NirSizeAt(int angle, int* w, int* h) const {
    // The planes lie upside down in the combined frame: turned by a half
    // more than the setting, which keeps their orientation class.
    vigil::TurnedSize(angle, kPlaneWidth, kPlaneHeight, w, h);
}

void CLDCrystalDeroviCam::OnVisFrame(int, unsigned char* data, int* width, int* height,
                                     int length) {
    int w = 0;
    int h = 0;
    int angle = 0;
    if (!PrepareVisFrame(data, width, height, length, &w, &h, &angle)) return;
    if (m_captureRequested) Base_OfferCaptureFrame(m_captureImgType, data, w, h);
    vigil::FrameImage img;
    img.data = data;
    img.length = w * h * 3;
    img.width = w;
    img.height = h;
    img.format = 1;
    QueueFramePair(&img, nullptr, nullptr, angle);
    // Drawing happens after the capture offer and the queueing. The face box is left out while the
    // camera is paused.
    BlendFaceMask(data, w, h, angle);
    if (!m_paused) DrawFaceRectOnFrame(data, w, h, 0, 3, CfgGet(m_cfg_face_rect_color));
    PasteNirOverlay(data, w, h);
    VigilFrameInfo info{w, h, VIGIL_FRAME_BGR24, w * h * 3, data};
    Base_DeliverFrame(VIGIL_STREAM_VIS, &info);
}

void CLDCrystalDeroviCam::OnNirFrame(int, unsigned char* data, int*, int*, int length) {
    // Only a whole combined frame is split.
    if (length != kCombinedBytes || m_irPlane.size() < static_cast<size_t>(kCombinedBytes) ||
        m_depthPlane.size() < static_cast<size_t>(kDepthBytes)) {
        VLOG_DEBUG("combined frame of %d bytes refused\n", length);
        return;
    }
    uint8_t* ir = m_irPlane.data();
    uint8_t* depth = m_depthPlane.data();
    SplitCombinedFrame(data, depth, ir);
    // One reading of the setting for the planes, the overlay and the pair.
    const int setting = CfgGet(m_cfg_rotate_angle);
    // The planes are stored upside down, so they are turned 180 degrees more than the setting: 90
    // gives 270, and 270 gives 450 % 360 = 90.
    const int angle = (180 + setting) % 360;
    int w = 0;
    int h = 0;
    NirSizeAt(setting, &w, &h);
    const bool mirror = CfgGet(m_cfg_cam_mirror) == 1;
    if (Base_RotateFrame(ir, kPlaneWidth, kPlaneHeight, 1, angle) != VIGIL_OK) return;
    if (mirror) vigil::MirrorRows(ir, w, h, 1);
    const int ratio = CfgGet(m_cfg_nir_overlay_ratio);
    // The canvas has the size and row step of the preview under the same
    // setting, whatever the planes' orientation; what the plane does not
    // cover stays black.
    int cw = 0;
    int ch = 0;
    VisSizeAt(setting, &cw, &ch);
    // The inset is built only when it is enabled, the ratio is above 1, and the canvas can hold
    // the preview size. With a 640 x 480 preview and a ratio of 4, the inset is 160 x 120.
    if (CfgGet(m_cfg_nir_overlay) != 0 && ratio > 1 && cw > 0 && ch > 0 &&
        static_cast<size_t>(cw) * ch * 3 <= m_canvas.size()) {
        PaintIrCanvas(ir, w, h, m_canvas.data(), cw, ch);
        std::lock_guard<std::mutex> lock(m_nirOverlayLock);
        const int ow = cw / ratio;
        const int oh = ch / ratio;
        // The inset size is updated only when the scaler succeeds, so a failure leaves the
        // previous size in place.
        if (!m_nirOverlay.empty() && ow > 0 && oh > 0 &&
            static_cast<size_t>(ow) * oh * 3 <= m_nirOverlay.size()) {
            if (vigil::ScalerRGB24_Bilinear(m_nirOverlay.data(), m_canvas.data(), cw, ch, ow, oh)) {
                m_overlayWidth = ow;
                m_overlayHeight = oh;
            } else {
                VLOG_ERR("No memory for nir overlay\n");
            }
        }
    }
    VigilFrameInfo info{w, h, VIGIL_FRAME_GREY, w * h, ir};
    Base_DeliverFrame(VIGIL_STREAM_NIR, &info);
    // The infrared plane was turned with one byte per pixel, and depth is turned here with two.
    // The infrared frame has already been delivered at this point, so a failed depth turn skips
    // only the queued pair.
    if (Base_RotateFrame(depth, kPlaneWidth, kPlaneHeight, 2, angle) != VIGIL_OK) return;
    if (mirror) vigil::MirrorRows(depth, w, h, 2);
    vigil::FrameImage irImg;
    irImg.data = ir;
    irImg.length = w * h;
    irImg.width = w;
    irImg.height = h;
    irImg.format = 2;
    vigil::FrameImage depthImg;
    depthImg.data = depth;
    depthImg.length = w * h * 2;
    depthImg.width = w;
    depthImg.height = h;
    depthImg.format = 3;
    // The pair is queued with the setting itself, not with the angle 180 degrees larger that was
    // used to turn the planes.
    QueueFramePair(nullptr, &irImg, &depthImg, setting);
}
