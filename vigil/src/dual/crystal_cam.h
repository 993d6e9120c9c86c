#pragma once
// CLDCrystalDeroviCam: camera type 4, a module whose visible camera sends
// colour frames and whose second camera sends one combined 8-bit frame of
// 800 x 960 holding a 16-bit depth plane and an 8-bit infrared plane. The
// detector runs structured-light liveness on colour, infrared and depth.
// Everything not overridden here is the visible-plus-infrared camera's.

#include <vector>

#include "dual/nir_dual_cam.h"

namespace vigil {
namespace dual {

// Geometry of the combined frame.
constexpr int kCombinedWidth = 800;
constexpr int kCombinedHeight = 960;
constexpr int kCombinedBytes = kCombinedWidth * kCombinedHeight;  // 768000
constexpr int kPlaneWidth = 400;
constexpr int kPlaneHeight = 640;
constexpr int kDepthBytes = kPlaneWidth * kPlaneHeight * 2;  // 512000
constexpr int kIrBytes = kPlaneWidth * kPlaneHeight;         // 256000

// Splits a combined frame (kCombinedBytes) into its depth plane
// (kDepthBytes, border bytes zeroed) and infrared plane (kIrBytes); every
// group of four bytes is reversed.
void SplitCombinedFrame(const uint8_t* frame, uint8_t* depth, uint8_t* ir);

// Copies a grey plane as BGR rows into the top-left corner of a cleared
// canvas (canvasWidth x canvasHeight, 3 bytes a pixel), cut to the canvas.
void PaintIrCanvas(const uint8_t* ir, int irWidth, int irHeight, uint8_t* canvas, int canvasWidth,
                   int canvasHeight);

}  // namespace dual
}  // namespace vigil

class CLDCrystalDeroviCam : public CLDNirDualCam {
public:
    CLDCrystalDeroviCam() = default;
    ~CLDCrystalDeroviCam() override;

    int LDCam_SetCamFormat(int camType, int format, int width, int height) override;
    void OnVisFrame(int cbType, unsigned char* data, int* width, int* height, int length) override;
    void OnNirFrame(int cbType, unsigned char* data, int* width, int* height, int length) override;

protected:
    const LDCamIdRow* CamTable(int* rows) const override;
    bool Combined() const override { return true; }
    int RegisterFrameCallbacks() override;
    int StartVideoBuffers() override;
    void StopVideoBuffers() override;
    int VisSensorTurn() const override { return 270; }
    void NirSizeAt(int angle, int* w, int* h) const override;

    // Used on the second camera's streaming thread only.
    std::vector<uint8_t> m_irPlane;
    std::vector<uint8_t> m_depthPlane;
    std::vector<uint8_t> m_canvas;
};

namespace vigil {
CLDCamera* MakeCrystalCamera();
}  // namespace vigil
