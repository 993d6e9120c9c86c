#pragma once
// CLDNirDualCam: camera type 1, a visible and a near-infrared camera of one
// module. It pairs their frames, shows the visible stream with its
// overlays, hands both streams to the caller's frame callbacks, feeds frame
// pairs to the liveness detector (CNirDepthAlgBase) and turns the
// detector's answers into the SDK's events and best images.
// CLDCrystalDeroviCam (camera type 4) is a variant of it.
//
// Threads: frames arrive on the two capture threads (OnVisFrame,
// OnNirFrame) and meet in QueueFramePair (m_pairLock); OnDetect and, without
// the detector's multi-thread mode, both detector callbacks run on the
// detecting thread; device events on the capture library's event thread.
//
// Lock order: m_detectLock (face rectangle) -> m_bestLock. m_pairLock and
// m_nirOverlayLock are leaves. Events are raised with none of them held.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dual/face_ae.h"
#include "dual/nir_depth_alg_base.h"
#include "ldcambase.h"
#include "ldcamera.h"

namespace vigil {
namespace dual {

// The text of an event code in a language (0 GBK Chinese, 1 English);
// "unsupported language for error" for another language, "unknown error
// code" for a code without a text.
const char* EventText(int code, int languageIndex);

// The visible/NIR pairs camera type 1 accepts.
const LDCamIdRow* NirDualCamTable(int* rows);

}  // namespace dual
}  // namespace vigil

class CLDNirDualCam : public CLDCamera, public CLDCamBase, public vigil::dual::CNirDepthAlgBase {
public:
    CLDNirDualCam();
    ~CLDNirDualCam() override;

    int LDCam_Init() override;
    int LDCam_UnInit() override;
    int LDCam_EnumCameras(VigilCameraInfo* list, int* count) override;
    int LDCam_Open(int camType) override;
    int LDCam_OpenByIndex(int visIndex, int nirIndex) override;
    int LDCam_OpenByID(const char* visId, const char* nirId) override;
    int LDCam_OpenByIDEx(const char* visPath, const char* nirPath) override;
    int LDCam_OpenByName(const char* visName, const char* nirName) override;
    int LDCam_Close() override;
    int LDCam_GetParam(char* param) override;
    int LDCam_SetParam(const char* json) override;
    int LDCam_SetEventCallback(VigilEventCallback cb, void* user) override;
    int LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) override;
    int LDCam_SetCamFormat(int camType, int format, int width, int height) override;
    int LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) override;
    int LDCam_StartVideo(int which) override;
    int Vigil_PauseVideo(int pause) override;
    int LDCam_StopVideo() override;
    int LDCam_StartDetecting(int timeout) override;
    int LDCam_StartDetectingFace(int timeout) override;
    int LDCam_StopDetecting() override;
    int LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                           int waitMs, int* outLen) override;
    int LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                               char* dst, int dstLen, VigilFaceRect* rect, int* outLen) override;
    int LDCam_GetFeatureLength(int* length) override;
    int LDCam_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image, int imageLen,
                             int mode2, char* feature, int featureSize, int* featureLen) override;
    int LDCam_FeatureComparePicPic(int mode, VigilFaceRect* rect, const char* image1, int len1,
                                   const char* image2, int len2, float* score) override;
    int LDCam_FaceComparePicFeature(int mode, VigilFaceRect* rect, const char* image,
                                    int imageLen, const char* feature, int featureLen,
                                    int featureCount, float* scores) override;
    int LDCam_FeatureCompareFeatureFeature(int mode, const char* feature1, int len1, int count1,
                                           const char* feature2, int len2, int count2,
                                           float* scores) override;
    int LDCam_GetCameraStatus(int* status) override;

    void OnDetect(vigil::FrameSet* set) override;
    void OnTimer() override;
    void OnDeviceLost(int event, const char* cameraName) override;
    // The visible camera's detector takes the region; the combined-frame
    // variant's does not.
    vigil::RegionUse UsesRegionOfInterest() const override {
        return Combined() ? vigil::RegionUse::Ignored : vigil::RegionUse::Used;
    }

    void OnVisFaceDetectCallback(const DetectorImage* color, const DetectorImage* processed,
                                 int32_t timestamp, int errorCode, const DetectFaceInfo* faces,
                                 int faceCount) override;
    void OnNirLivenessDetectCallback(const DetectorImage* img1, const DetectorImage* img2,
                                     const DetectorImage* img3, const DetectorImage* img4,
                                     int32_t timestamp, int errorCode, const DetectFaceInfo* faces,
                                     const FaceLivenessResult* results, int count) override;

    // The text of a code in the configured language: what every event of
    // this camera carries (the core copies it into the event record under
    // its event lock).
    const char* GetErrorText(int code) const;

    // Capture-library frame callbacks (user: the camera).
    static int VisFrameCallback(void* user, int cbType, unsigned char* data, int* width,
                                int* height, int length);
    static int NirFrameCallback(void* user, int cbType, unsigned char* data, int* width,
                                int* height, int length);
    virtual void OnVisFrame(int cbType, unsigned char* data, int* width, int* height, int length);
    virtual void OnNirFrame(int cbType, unsigned char* data, int* width, int* height, int length);

    // The face-exposure object, when the opened pair has one (tests).
    vigil::dual::CFaceAECam* FaceAE() { return m_faceAECam.get(); }
    bool FaceAESupported() const { return m_faceAESupported != 0; }

    // The detector's face-detect entry for face exposure (context: the
    // CNirDepthAlgBase part).
    static int DetectFaceForAE(void* context, DetectorImage* image, DetectFaceRect* rects,
                               int* count);

protected:
    // What the combined-frame variant changes.
    virtual const LDCamIdRow* CamTable(int* rows) const;
    virtual bool Combined() const { return false; }

    int OpenCamera(int way, int camType, int visIndex, int nirIndex, const char* visText,
                   const char* nirText);
    int FinishOpen(const char* name, int ret);
    // The checks both variants make before a format is set, then the visible
    // camera's format when camType names it (0 or 1).
    int SetVisFormat(int camType, int format, int width, int height);
    // The NIR (or combined-frame) camera's format, when it is open.
    int SetNirFormat(int format, int width, int height);
    int CreateLivenessDetectEngine();
    void RelealeLivenessDetectEngine();
    virtual int RegisterFrameCallbacks();
    virtual int StartVideoBuffers();
    virtual void StopVideoBuffers();
    // What both variants do first when video starts: no images, no pair,
    // `resources` frame queues, no face yet. `who` names the class in the log.
    int BeginVideoBuffers(int resources, const char* who);
    // The NIR overlay of `bytes`, when NirOverlay is on with a ratio above 1.
    int AllocateNirOverlay(size_t bytes);
    int StartFaceAEForVideo();
    // Copies the visible, NIR and depth images (each may be null), turned
    // under the rotation setting `angle`, into the current frame pair and
    // hands it on when both halves are there.
    void QueueFramePair(const vigil::FrameImage* vis, const vigil::FrameImage* nir,
                        const vigil::FrameImage* depth, int angle);
    void DropFramePair();
    void DrawFaceRectOnFrame(uint8_t* frame, int width, int height, int type, int thickness,
                             int colour);
    // Rotation, mirror and pause of a visible BGR24 frame in place; false
    // when the frame is refused. *w, *h the size after rotation, *angle the
    // rotation setting it was turned under (read once for the frame).
    bool PrepareVisFrame(unsigned char* data, int* width, int* height, int length, int* w, int* h,
                         int* angle);
    // The turn the visible sensor's frames need before the rotation setting
    // (the combined-frame module's sensor lies on its side).
    virtual int VisSensorTurn() const { return 0; }
    // The visible frame's size under a rotation setting.
    void VisSizeAt(int angle, int* w, int* h) const;
    // The NIR image's size under a rotation setting.
    virtual void NirSizeAt(int angle, int* w, int* h) const;
    // The face position masks of both quarter-turn classes of the rotation
    // setting (the one in force must load, the other may be missing).
    int LoadFaceMasks();
    // Blends the mask of the frame's rotation setting over it.
    void BlendFaceMask(uint8_t* frame, int width, int height, int angle);
    void PasteNirOverlay(uint8_t* frame, int width, int height);
    bool NirRunning() const { return m_nirCam != nullptr && m_nirStarted != 0; }
    // Raises code with its text and the two integers.
    void Report(int code, int param1, int param2, const char* extText = nullptr);
    // Shared tail of the liveness callback's answers.
    void ReportLiveness(int code, int param1, int param2, const DetectorImage* img1,
                        const DetectorImage* img3, const DetectFaceInfo* faces, int count);
    // Copy the detector's frames into the best images (m_bestLock held);
    // false when a frame does not fit the frame size.
    bool StoreBestColour(const DetectorImage* img);
    bool StoreBestNir(const DetectorImage* img);
    bool CamIs735f() const;
    // True on a thread inside one of this camera's callbacks (event, frame
    // or detector) or on its detecting thread: stopping or closing there
    // would wait for the thread itself, so those calls are refused.
    bool CalledFromCallback() const;

    std::atomic<std::thread::id> m_detectThreadId{};
    std::atomic<int> m_closed{1};
    std::atomic<int> m_videoStopped{1};
    int m_faceAESupported = 0;
    std::unique_ptr<vigil::dual::CFaceAECam> m_faceAECam;

    // Frame pairing.
    std::mutex m_pairLock;
    vigil::FrameSet* m_pairSet = nullptr;
    bool m_visPresent = false;
    bool m_nirPresent = false;

    // The face position masks of the rotation settings 0 and 180 ([0]) and
    // 90 and 270 ([1]), guarded by m_overlayLock.
    vigil::OverlayImage m_faceMasks[2];

    // The rotation setting of the frame held while paused (m_bestLock).
    int m_pauseAngle = 0;

    // Reduced NIR image pasted into the preview.
    std::mutex m_nirOverlayLock;
    std::vector<uint8_t> m_nirOverlay;
    int m_overlayWidth = 0;
    int m_overlayHeight = 0;

    // Capture sizes of the NIR camera.
    int m_nirCamWidth = 0;
    int m_nirCamHeight = 0;

    // What OnDetect pushes (detecting thread only).
    DetectorImage m_colorImage{};
    DetectorImage m_irImage{};
    DetectorImage m_depthImage{};
    int m_skipCounter = 0;

    // Detection state shared by the detecting thread and the detector's
    // workers.
    std::atomic<int> m_passCount{0};
    std::atomic<int> m_firstFaceArmed{0};
    vigil::Stopwatch m_firstFaceWatch;  // guarded by m_detectLock
};

namespace vigil {
CLDCamera* MakeNirDualCamera();
}  // namespace vigil
