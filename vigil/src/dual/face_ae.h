#pragma once
// Face-driven auto exposure: a worker thread finds the face on the frame
// pairs a dual camera hands over, maps it into the sensor's coordinates and
// writes it as the module's exposure window, through extension-unit
// registers (the 3015A and crystal modules) or through the module vendor's
// library "SPHCam_Com" (the sunny modules).
//
// Threads: PushFrames runs on the camera's detecting thread and never waits
// for the worker: a pair is taken only when none is pending and the
// throttle allows it. The hand-over is guarded by m_mutex; the worker waits
// on (pending or stopping), so no wake-up is lost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>

#include "aperture/aperture.h"
#include "prism/liveness_records.h"

namespace vigil {
namespace dual {

// Finds faces: count holds the room on entry and the number written on
// return. 0 on success.
using FaceAEDetectCallback = int (*)(void* context, DetectorImage* image, DetectFaceRect* rects,
                                     int* count);

// A window (or face) in pixels.
struct AERect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
inline bool operator==(const AERect& a, const AERect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Module kinds.
enum class FaceAEKind { Sunny, Crystal, ComDual };

// The kind of a visible/NIR "vid:pid" pair; false when the pair has none.
bool FindFaceAEKind(const char* visId, const char* nirId, FaceAEKind* kind);

// Milliseconds of a clock the throttle reads (tests give their own).
using AEClock = std::function<int64_t()>;

class CFaceAECam {
public:
    CFaceAECam();
    virtual ~CFaceAECam();
    CFaceAECam(const CFaceAECam&) = delete;
    CFaceAECam& operator=(const CFaceAECam&) = delete;

    virtual int CamOpen(ApertureCamHandle vis, const char* visId, ApertureCamHandle nir,
                        const char* nirId) = 0;
    virtual void CamClose() = 0;
    // camera 0 visible, 1 NIR; a window of width or height 0 is the default.
    virtual int CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                            int frameHeight) = 0;
    virtual AERect CamMapFaceRect(const AERect& face, int src, int dst) = 0;

    void SetDetector(FaceAEDetectCallback cb, void* context);
    void SetClock(AEClock clock);

    // The frame sizes are those under `rotation`, the rotation setting of
    // the moment. 0; -1 no memory; -18 no thread.
    int StartFaceAE(int visWidth, int visHeight, int nirWidth, int nirHeight, int rotation,
                    int mirror, float ratio);
    void StopFaceAE();
    // Hands a pair to the worker when it is free and the throttle allows.
    // rotation: the setting the pair's frames were turned by, which may
    // differ from the one at the start; the pair's window is mapped under it.
    // Returns true when the pair was taken.
    bool PushFrames(const DetectorImage* color, const DetectorImage* ir, const DetectorImage* depth,
                    int rotation);

    bool Running() const { return m_running.load() != 0; }
    // Passes the worker finished since the start (tests).
    int PassesDone() const { return m_passes.load(); }
    // Waits up to timeoutMs until the worker finished `passes` passes or ended.
    bool WaitPasses(int passes, int timeoutMs);
    bool WorkerEnded() const { return m_workerEnded.load() != 0; }

    // The worker's steps (tests run one pass directly through RunPass).
    int DetectFace(DetectorImage* image, DetectFaceRect* rects, int* count);
    // One pass over the pending pair; the result of the window writes.
    int RunPass();

protected:
    // The geometry of the pair the worker maps (set at the start, then with
    // each pair taken; the worker reads it only while the pair is pending).
    int m_visWidth = 0;
    int m_visHeight = 0;
    int m_nirWidth = 0;
    int m_nirHeight = 0;
    int m_rotation = 0;
    int m_mirror = 0;
    float m_ratio = 1.0f;

private:
    void FaceAEThread();

    FaceAEDetectCallback m_detect = nullptr;
    void* m_detectContext = nullptr;
    AEClock m_clock;

    DetectorImage m_visImage{};
    DetectorImage m_nirImage{};
    std::vector<unsigned char> m_visBuf;
    std::vector<unsigned char> m_nirBuf;
    bool m_firstPair = false;
    int64_t m_lastTaken = 0;

    std::thread m_worker;
    std::atomic<int> m_running{0};
    std::atomic<int> m_workerEnded{0};
    std::mutex m_mutex;  // guards the pair, pending and stop
    std::condition_variable m_cond;
    bool m_pending = false;
    bool m_stop = false;
    int m_noFace = 0;
    int m_failed = 0;
    std::atomic<int> m_passes{0};
};

// Scales a window about its centre by ratio (1.0 leaves it); a part that
// then lies before the frame's origin is cut off.
AERect ScaleAEWindow(const AERect& r, float ratio);

// Register map of the extension unit of the register-based modules.
extern const ApertureGuid kFaceAEUnit;
enum {
    kRegWinEnable8 = 0x09FE,
    kRegWinEnable12 = 0x09FD,
    kRegWinX = 0x09FF,
    kRegWinY = 0x0A01,
    kRegWinWidth = 0x0A03,
    kRegWinHeight = 0x0A05,
};

// The extension-unit write the register-based modules use
// (Aperture_ExtIOSendData unless replaced; tests record the requests).
using XuSendFn = int (*)(ApertureCamHandle cam, ApertureGuid unit, int reserved, int selector,
                         void* data, int size);
void SetXuSender(XuSendFn fn);

// One register byte per request: {start low, start high, byte, 0}.
bool WriteXuRegisters(ApertureCamHandle handle, int start, const unsigned char* bytes, int count);
bool EnableAEWindow(ApertureCamHandle handle, int size, bool enable);

class CComDualCam : public CFaceAECam {
public:
    ~CComDualCam() override;
    int CamOpen(ApertureCamHandle vis, const char*, ApertureCamHandle nir, const char*) override;
    void CamClose() override;
    int CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                    int frameHeight) override;
    AERect CamMapFaceRect(const AERect& face, int src, int dst) override;

protected:
    ApertureCamHandle m_vis = nullptr;
    ApertureCamHandle m_nir = nullptr;
    bool m_opened = false;
};

class CCrystalCam : public CComDualCam {
public:
    int CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                    int frameHeight) override;
    AERect CamMapFaceRect(const AERect& face, int src, int dst) override;
};

// The vendor library's device record (1040 bytes; VID and PID first).
struct SPHCamDevice {
    uint16_t vid;
    uint16_t pid;
    unsigned char rest[1036];
};
static_assert(sizeof(SPHCamDevice) == 1040, "device record size");

class CSunnyCam : public CFaceAECam {
public:
    ~CSunnyCam() override;
    int CamOpen(ApertureCamHandle vis, const char* visId, ApertureCamHandle nir,
                const char* nirId) override;
    void CamClose() override;
    int CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                    int frameHeight) override;
    AERect CamMapFaceRect(const AERect& face, int src, int dst) override;

private:
    void* m_lib = nullptr;
    int (*m_fInit)() = nullptr;
    void (*m_fFree)() = nullptr;
    uint16_t (*m_fGetLastErr)() = nullptr;
    const char* (*m_fGetLastErrMsg)() = nullptr;
    uint16_t (*m_fGetDeviceList)(SPHCamDevice* records, int max) = nullptr;
    int (*m_fOpenDevice)(SPHCamDevice* record, int flags) = nullptr;
    int (*m_fCloseDevice)(SPHCamDevice* record) = nullptr;
    void* (*m_fGetDeviceHandle)(SPHCamDevice* record) = nullptr;
    int (*m_fDeviceIOCtrl)(SPHCamDevice* record, uint32_t code, void* in, int inLen, void* out,
                           int outLen, uint32_t* result) = nullptr;
    SPHCamDevice m_visDev{};
    SPHCamDevice m_nirDev{};
    bool m_visOpened = false;
    bool m_nirOpened = false;
};

// The vendor library's path: the working directory's "libSPHCam_Com.so", or
// VIGIL_SPHCAM_LIBRARY when set (an absolute path).
std::string SPHCamLibraryPath();

// 0 with *out made and opened; -3 the pair has no face exposure or its
// module did not open; -1 no memory.
int CreateFaceAECam(FaceAEDetectCallback cb, void* context, ApertureCamHandle vis,
                    const char* visId, ApertureCamHandle nir, const char* nirId,
                    std::unique_ptr<CFaceAECam>* out);
void DestroyFaceAECam(std::unique_ptr<CFaceAECam>* cam);

}  // namespace dual
}  // namespace vigil
