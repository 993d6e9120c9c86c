/*
 * Turns the faces found on visible/NIR frame pairs into exposure windows written to the camera
 * module. CreateFaceAECam picks a module class from the pair's vid:pid ids, attaches the detector
 * and opens the module, and StartFaceAE then sizes the copy buffers and starts the worker.
 * PushFrames copies a pair into those buffers and sets pending. The worker wakes and runs RunPass,
 * which detects on each image, maps the first face through the subclass's CamMapFaceRect and
 * writes both windows through CamSetAEWin, then clears pending for the next pair. DestroyFaceAECam
 * and CSunnyCam's destructor stop the worker before CamClose, so no pass runs against a closed
 * module.
 */
#include "dual/face_ae.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "bedrock/vq_system.h"
#include "vigil/vigil.h"
#include "vigil_log.h"

namespace vigil {
namespace dual {
namespace {

// Least time between two pairs the worker takes.
const int64_t kThrottleMs = 500;
// Room for faces in one pass.
const int kFaceRoom = 9;
// Passes without a face before the windows go back to the default.
const int kNoFacePasses = 2;
// Failed passes in a row that end the worker.
const int kFailedPasses = 3;
// Pixels between the visible and the NIR picture of the crystal module.
const int kCrystalShift = 40;
// Control code of the vendor library's exposure window.
const uint32_t kSPHCamAEWindow = 0xE01B;
// Room for the device records handed to SPHCam_GetDeviceList; the count it returns is also capped
// at this.
const int kSPHCamMaxDevices = 16;

// Milliseconds on the monotonic clock, the default for m_clock, so changes to the wall clock
// cannot stall or skip the throttle.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One supported pair: the visible and the NIR module's "vid:pid" ids and the class that drives
// them.
struct KindRow {
    const char* vis;
    const char* nir;
    FaceAEKind kind;
};

// FindFaceAEKind searches these rows in order; both ids of a row must match, so a pair given in
// swapped order finds nothing.
const KindRow kKinds[] = {
    {"32a8:c053", "32a8:b051", FaceAEKind::Sunny},
    {"0c45:c152", "0c45:b150", FaceAEKind::Sunny},
    {"32a8:338b", "32a8:338a", FaceAEKind::Crystal},
    {"0c45:e102", "0c45:d101", FaceAEKind::ComDual},
    {"0c45:e104", "0c45:d103", FaceAEKind::ComDual},
};

// Writes the low 16 bits of v as two bytes, most significant first, the order the register modules
// take; e.g. 300 becomes 0x01, 0x2C.
void HighFirst(unsigned char* out, int v) {
    out[0] = static_cast<unsigned char>((v >> 8) & 0xFF);
    out[1] = static_cast<unsigned char>(v & 0xFF);
}

// The same 16 bits, least significant first, the order of the vendor library's request; 300
// becomes 0x2C, 0x01.
void LowFirst(unsigned char* out, int v) {
    out[0] = static_cast<unsigned char>(v & 0xFF);
    out[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// The window of the 3015A and sunny modules (mapping by rotation only).
AERect MapByRotation(const AERect& f, int rotation, bool mirror, int W, int H) {
    // Turns a face found on the rotated frame back into sensor coordinates, with W and H the
    // frame's width and height. At 90 the axes trade places: a 100x120 face at (10,20) with W 640,
    // unmirrored, maps to (20, 640-10-100=530) with size 120x100. Angles other than the four right
    // angles return the face unchanged.
    switch (rotation) {
    case 0: return {mirror ? W - f.x - f.width : f.x, f.y, f.width, f.height};
    case 90: return {f.y, mirror ? f.x : W - f.x - f.width, f.height, f.width};
    case 180: return {mirror ? f.x : W - f.x - f.width, H - f.y - f.height, f.width, f.height};
    case 270: return {H - f.y - f.height, mirror ? W - f.x - f.width : f.x, f.height, f.width};
    default: return f;
    }
}

// The crystal visible sensor lies a quarter turn off, so rotation r uses MapByRotation's formula
// for r-90: at 0 the axes swap, at 90 they do not.
AERect CrystalVisToVis(const AERect& f, int rotation, bool m, int W, int H) {
    switch (rotation) {
    case 0: return {H - f.y - f.height, m ? W - f.x - f.width : f.x, f.height, f.width};
    case 90: return {m ? W - f.x - f.width : f.x, f.y, f.width, f.height};
    case 180: return {f.y, m ? f.x : W - f.x - f.width, f.height, f.width};
    case 270: return {m ? f.x : W - f.x - f.width, H - f.y - f.height, f.width, f.height};
    default: return f;
    }
}

// At 0 and 180 only x changes, and only when mirrored, clamped at 0 so a face wider than the rest
// of the frame never gives a negative position; 90 and 270 match MapByRotation.
AERect CrystalNirToNir(const AERect& f, int rotation, bool m, int W, int H) {
    switch (rotation) {
    case 0:
    case 180: return {m ? std::max(0, W - f.width - f.x) : f.x, f.y, f.width, f.height};
    case 90: return {f.y, m ? f.x : W - f.width - f.x, f.height, f.width};
    case 270: return {H - f.y - f.height, m ? W - f.x - f.width : f.x, f.height, f.width};
    default: return f;
    }
}

// WriteXuRegisters loads this on every register write; it is atomic so SetXuSender may replace it
// while a worker writes.
std::atomic<XuSendFn> g_xuSend{&Aperture_ExtIOSendData};

}  // namespace

// A null fn restores the Aperture library's sender.
void SetXuSender(XuSendFn fn) { g_xuSend = fn ? fn : &Aperture_ExtIOSendData; }

// The extension unit that every register write addresses.
const ApertureGuid kFaceAEUnit = {0x28f03370, 0x6311, 0x4a2e,
                                  {0xba, 0x2c, 0x68, 0x90, 0xeb, 0x33, 0x40, 0x16}};

// Null ids match no row; on false *kind is left untouched.
bool FindFaceAEKind(const char* visId, const char* nirId, FaceAEKind* kind) {
    for (const KindRow& row : kKinds) {
        if (visId && nirId && vqStrSameNoCase(visId, row.vis) && vqStrSameNoCase(nirId, row.nir)) {
            *kind = row.kind;
            return true;
        }
    }
    return false;
}

AERect ScaleAEWindow(const AERect& r, float ratio) {
    // Exactly 1.0 returns the rect as it is, skipping the double arithmetic.
    if (ratio == 1.0f) return r;
    const double k = static_cast<double>(ratio);
    AERect out = r;
    // The origin moves back by half the added size, truncated toward zero. E.g. ratio 1.5 on
    // (100,100,80,60): x 100-20=80, y 100-15=85, size 120x90.
    out.x -= static_cast<int>(std::trunc((k - 1.0) * r.width / 2.0));
    out.y -= static_cast<int>(std::trunc((k - 1.0) * r.height / 2.0));
    out.width = static_cast<int>(std::trunc(r.width * k));
    out.height = static_cast<int>(std::trunc(r.height * k));
    // A window grown about a face near the frame's edge starts before it:
    // the registers take unsigned positions, so the part outside is cut off
    // rather than written as a huge position.
    if (out.x < 0) {
        // E.g. x -20 with width 120 gives width 100 at x 0. The floor of 1 keeps the size from
        // reaching 0, which CamSetAEWin would read as the default window.
        out.width = std::max(1, out.width + out.x);
        out.x = 0;
    }
    if (out.y < 0) {
        out.height = std::max(1, out.height + out.y);
        out.y = 0;
    }
    return out;
}

// --- The worker ------------------------------------------------------------------

CFaceAECam::CFaceAECam() : m_clock(&SteadyMs) {}

// The subclasses' destructors stop the worker first, because a pass calls their virtual methods;
// this call then finds nothing running and returns.
CFaceAECam::~CFaceAECam() { StopFaceAE(); }

// Must be set before StartFaceAE, since the worker reads m_detect without the lock.
void CFaceAECam::SetDetector(FaceAEDetectCallback cb, void* context) {
    m_detect = cb;
    m_detectContext = context;
}

// An empty clock falls back to SteadyMs, so m_clock can be called at any time.
void CFaceAECam::SetClock(AEClock clock) { m_clock = clock ? std::move(clock) : AEClock(&SteadyMs); }

// Returns 0 with nothing changed when already running. Otherwise sizes both copy buffers to
// width*height*3 bytes, the largest image PushFrames will take, resets the pass state and starts
// the worker. On failure both buffers are released and m_running is left at 0.
int CFaceAECam::StartFaceAE(int visWidth, int visHeight, int nirWidth, int nirHeight,
                            int rotation, int mirror, float ratio) {
    if (m_running) {
        VLOG_INFO("Face ae started already\n");
        return 0;
    }
    if (visWidth <= 0 || visHeight <= 0 || nirWidth <= 0 || nirHeight <= 0) {
        VLOG_ERR("StartFaceAE: invalid sizes\n");
        return VIGIL_ERR_INVALID;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = false;
        m_stop = false;
        m_visImage = DetectorImage{};
        m_nirImage = DetectorImage{};
        try {
            // Converting to size_t before multiplying keeps the product out of int arithmetic.
            m_visBuf.assign(static_cast<size_t>(visWidth) * visHeight * 3, 0);
            m_nirBuf.assign(static_cast<size_t>(nirWidth) * nirHeight * 3, 0);
        } catch (const std::bad_alloc&) {
            VLOG_ERR("no memory for face ae\n");
            // Swapping with an empty vector releases the memory, which clear() would keep.
            std::vector<unsigned char>().swap(m_visBuf);
            std::vector<unsigned char>().swap(m_nirBuf);
            return VIGIL_ERR_NO_MEMORY;
        }
        m_visWidth = visWidth;
        m_visHeight = visHeight;
        m_nirWidth = nirWidth;
        m_nirHeight = nirHeight;
        m_rotation = rotation;
        m_mirror = mirror;
        m_ratio = ratio;
        // The first pair is taken whatever m_lastTaken holds.
        m_firstPair = true;
        m_noFace = 0;
        m_failed = 0;
    }
    // Reset before m_running is set and the thread exists, so WaitPasses never counts the previous
    // run's passes.
    m_passes = 0;
    m_workerEnded = 0;
    m_running = 1;
    try {
        m_worker = std::thread(&CFaceAECam::FaceAEThread, this);
    } catch (const std::system_error&) {
        m_running = 0;
        VLOG_ERR("StartFaceAE: create thread error\n");
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<unsigned char>().swap(m_visBuf);
        std::vector<unsigned char>().swap(m_nirBuf);
        return VIGIL_ERR_THREAD;
    }
    return 0;
}

void CFaceAECam::StopFaceAE() {
    // Neither running nor joinable means there is nothing to stop, so repeated calls, as from the
    // destructors, return here.
    if (!m_running && !m_worker.joinable()) {
        VLOG_INFO("face ae thread not running\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = 0;
        // Set under m_mutex so the worker, waiting on pending or stop, cannot miss the wake-up.
        m_stop = true;
    }
    m_cond.notify_all();
    // A worker that already left its loop on its own still needs this join.
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // After this the sizes are 0 and the buffers empty; StartFaceAE must run again before a pair
    // is taken.
    std::vector<unsigned char>().swap(m_visBuf);
    std::vector<unsigned char>().swap(m_nirBuf);
    m_visImage = DetectorImage{};
    m_nirImage = DetectorImage{};
    m_pending = false;
    m_visWidth = m_visHeight = m_nirWidth = m_nirHeight = 0;
}

bool CFaceAECam::PushFrames(const DetectorImage* color, const DetectorImage* ir,
                            const DetectorImage*, int rotation) {
    // Never waits for the worker: it refuses when not running, when a pair is pending, when
    // stopping, or within the throttle. The depth image is not used.
    if (!m_running) return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pending || m_stop) return false;
    const int64_t now = m_clock();
    // E.g. pairs at 0, 300 and 520 ms: 0 is taken as the first pair, 300 is refused, 520 is taken.
    if (!m_firstPair && now - m_lastTaken < kThrottleMs) return false;
    m_firstPair = false;
    // The time is recorded even if neither image fits its buffer, so such a pair still uses up the
    // throttle slot.
    m_lastTaken = now;
    // A quarter turn more or less than the last pair exchanges both frames'
    // width and height.
    auto quarter = [](int angle) { return angle == 90 || angle == 270; };
    // E.g. started at 0 with 640x480, a pair at 90 gives 480x640; a later pair at 270 keeps it,
    // and one at 180 swaps back.
    if (quarter(rotation) != quarter(m_rotation)) {
        std::swap(m_visWidth, m_visHeight);
        std::swap(m_nirWidth, m_nirHeight);
    }
    m_rotation = rotation;
    // The worker works on copies; an image longer than its buffer is not
    // taken (its length stays 0).
    auto take = [](const DetectorImage* src, DetectorImage* dst, std::vector<unsigned char>& buf) {
        *dst = DetectorImage{};
        if (src == nullptr || src->data == nullptr || src->data_length <= 0 ||
            static_cast<size_t>(src->data_length) > buf.size()) {
            return;
        }
        std::memcpy(buf.data(), src->data, static_cast<size_t>(src->data_length));
        *dst = *src;
        // Only data is pointed at the owned buffer, so the caller may free its frame once
        // PushFrames returns.
        dst->data = buf.data();
    };
    take(color, &m_visImage, m_visBuf);
    take(ir, &m_nirImage, m_nirBuf);
    // Set even when both copies were refused; that pass then finds no face and counts toward the
    // default window.
    m_pending = true;
    // Unlocked before the notify so the woken worker does not block on the mutex at once.
    lock.unlock();
    m_cond.notify_all();
    return true;
}

bool CFaceAECam::WaitPasses(int passes, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // True when the predicate held, false on timeout. Both values change under m_mutex followed by
    // notify_all, so no change goes unseen.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return m_passes.load() >= passes || m_workerEnded.load() != 0;
    });
}

int CFaceAECam::DetectFace(DetectorImage* image, DetectFaceRect* rects, int* count) {
    // RunPass treats this error like finding no face.
    if (m_detect == nullptr) {
        VLOG_ERR("DetectFace: no detector\n");
        return VIGIL_ERR_INVALID;
    }
    return m_detect(m_detectContext, image, rects, count);
}

// Detects on each image present and takes only the first rect returned. src and dst tell
// CamMapFaceRect which camera the face came from and whose window is wanted. With no face on
// either camera, the windows return to the default only on the third empty pass in a row, and the
// count restarts.
int CFaceAECam::RunPass() {
    // The pair stays still while pending is set: PushFrames does not touch it.
    AERect visWin;
    AERect nirWin;
    AERect visFace;
    AERect nirFace;
    bool visFound = false;
    bool nirFound = false;
    if (m_visImage.data_length > 0) {
        DetectFaceRect rects[kFaceRoom] = {};
        // The room goes in, the number found comes back.
        int n = kFaceRoom;
        if (DetectFace(&m_visImage, rects, &n) == 0 && n >= 1) {
            visFound = true;
            visFace = {rects[0].x, rects[0].y, rects[0].width, rects[0].height};
            visWin = CamMapFaceRect(visFace, 0, 0);
        }
    }
    if (m_nirImage.data_length > 0) {
        DetectFaceRect rects[kFaceRoom] = {};
        int n = kFaceRoom;
        if (DetectFace(&m_nirImage, rects, &n) == 0 && n >= 1) {
            nirFound = true;
            nirFace = {rects[0].x, rects[0].y, rects[0].width, rects[0].height};
            nirWin = CamMapFaceRect(nirFace, 1, 1);
        }
    }
    // A face seen by only one camera still steers the other camera's window.
    if (visFound && !nirFound) nirWin = CamMapFaceRect(visFace, 0, 1);
    if (nirFound && !visFound) visWin = CamMapFaceRect(nirFace, 1, 0);
    int ret = 0;
    if (visFound || nirFound) {
        m_noFace = 0;
        ret = CamSetAEWin(0, visWin.x, visWin.y, visWin.width, visWin.height, m_visWidth,
                          m_visHeight);
        // NIR is written only after the visible write succeeded; the first error is what the pass
        // returns.
        if (ret == 0) {
            ret = CamSetAEWin(1, nirWin.x, nirWin.y, nirWin.width, nirWin.height, m_nirWidth,
                              m_nirHeight);
        }
    } else if (++m_noFace > kNoFacePasses) {
        m_noFace = 0;
        ret = CamSetAEWin(0, 0, 0, 0, 0, m_visWidth, m_visHeight);
        if (ret == 0) ret = CamSetAEWin(1, 0, 0, 0, 0, m_nirWidth, m_nirHeight);
    }
    return ret;
}

// Each loop waits for a pair or stop, then runs the pass outside the lock so PushFrames can refuse
// without waiting. After three failing passes in a row the worker ends at the next wake-up; that
// pair stays pending, so PushFrames refuses every later pair. One success resets the failure
// count.
void CFaceAECam::FaceAEThread() {
    VLOG_INFO("Face ae thread started\n");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers spurious wake-ups and a notify sent before the wait began.
            m_cond.wait(lock, [this] { return m_pending || m_stop; });
            if (m_stop) break;
        }
        if (m_failed >= kFailedPasses) {
            VLOG_ERR("face AE function not work properly, STOP IT \n");
            break;
        }
        const int ret = RunPass();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Zero lengths mark the copies as used; the next PushFrames overwrites them.
            m_visImage.data_length = 0;
            m_nirImage.data_length = 0;
            m_pending = false;
            m_failed = ret != 0 ? m_failed + 1 : 0;
            ++m_passes;
        }
        m_cond.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so a WaitPasses caller testing its predicate cannot miss it.
        m_workerEnded = 1;
    }
    m_cond.notify_all();
    VLOG_INFO("Face ae thread exit\n");
}

// --- Register-based modules ---------------------------------------------------------

bool WriteXuRegisters(ApertureCamHandle handle, int start, const unsigned char* bytes, int count) {
    // One request per byte, consecutive registers, stopping at the first failed request; e.g. 8
    // bytes from kRegWinX fill 0x09FF to 0x0A06.
    for (int i = 0; i < count; ++i) {
        const int reg = start + i;
        // The register number goes low byte first, unlike the values HighFirst stores.
        unsigned char payload[4] = {static_cast<unsigned char>(reg & 0xFF),
                                    static_cast<unsigned char>((reg >> 8) & 0xFF), bytes[i], 0};
        if (g_xuSend.load()(handle, kFaceAEUnit, 3, 1, payload, 4) != APERTURE_OK) {
            return false;
        }
    }
    return true;
}

// size picks the enable register of the 8- or 12-byte window layout; any other size writes nothing
// and returns false.
bool EnableAEWindow(ApertureCamHandle handle, int size, bool enable) {
    const unsigned char on = enable ? 1 : 0;
    if (size == 8) return WriteXuRegisters(handle, kRegWinEnable8, &on, 1);
    if (size == 12) return WriteXuRegisters(handle, kRegWinEnable12, &on, 1);
    return false;
}

CComDualCam::~CComDualCam() { StopFaceAE(); }

// Keeps only the Aperture handles; the ids play no part once the kind is chosen.
int CComDualCam::CamOpen(ApertureCamHandle vis, const char*, ApertureCamHandle nir, const char*) {
    m_vis = vis;
    m_nir = nir;
    m_opened = true;
    return 0;
}

void CComDualCam::CamClose() {
    m_vis = nullptr;
    m_nir = nullptr;
    m_opened = false;
}

int CComDualCam::CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                             int frameHeight) {
    ApertureCamHandle h = camera == 0 ? m_vis : m_nir;
    if (h == nullptr) {
        VLOG_ERR("CamSetAEWin: uvc ext face ae not supported \n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    // The default is the middle ninth of the frame: 640x480 gives (213,160) with size 213x160.
    if (width == 0 || height == 0) {
        x = frameWidth / 3;
        y = frameHeight / 3;
        width = frameWidth / 3;
        height = frameHeight / 3;
    }
    unsigned char bytes[8];
    HighFirst(bytes, x);
    HighFirst(bytes + 2, y);
    HighFirst(bytes + 4, width);
    HighFirst(bytes + 6, height);
    // All eight bytes go as one run from kRegWinX, then the window is switched on.
    if (!WriteXuRegisters(h, kRegWinX, bytes, 8) || !EnableAEWindow(h, 8, true)) {
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    return 0;
}

// src and dst are not used: both cameras share one mapping here.
AERect CComDualCam::CamMapFaceRect(const AERect& face, int, int) {
    return ScaleAEWindow(MapByRotation(face, m_rotation, m_mirror != 0, m_visWidth, m_nirHeight),
                         m_ratio);
}

int CCrystalCam::CamSetAEWin(int camera, int x, int y, int width, int height, int frameWidth,
                             int frameHeight) {
    VLOG_INFO(camera == 0 ? "vis: set ae win (%d,%d,%d,%d)\n" : "nir: set ae win (%d,%d,%d,%d)\n",
              x, y, width, height);
    ApertureCamHandle h = camera == 0 ? m_vis : m_nir;
    if (h == nullptr) {
        VLOG_ERR("CamSetAEWin: uvc ext face ae not supported \n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    // The frame's height feeds x and its width feeds y, so 640x480 gives (160,213) with size
    // 160x213.
    if (width == 0 || height == 0) {
        // The module's sensor lies on its side.
        x = frameHeight / 3;
        y = frameWidth / 3;
        width = frameHeight / 3;
        height = frameWidth / 3;
    }
    const int values[4] = {x, y, width, height};
    const int regs[4] = {kRegWinX, kRegWinY, kRegWinWidth, kRegWinHeight};
    // Each value is written to its own named register; the first failed write returns
    // VIGIL_ERR_NOT_SUPPORTED.
    for (int i = 0; i < 4; ++i) {
        unsigned char bytes[2];
        HighFirst(bytes, values[i]);
        if (!WriteXuRegisters(h, regs[i], bytes, 2)) return VIGIL_ERR_NOT_SUPPORTED;
    }
    EnableAEWindow(h, 8, true);
    return 0;
}

// The same camera uses its own formula. Across cameras the face first moves kCrystalShift pixels
// along the sensor's horizontal axis: subtracted, clamped at 0, from visible to NIR, added from
// NIR to visible. It is then mapped with the target's formula. E.g. at rotation 0, a visible x of
// 100 becomes 60 and one of 30 becomes 0.
AERect CCrystalCam::CamMapFaceRect(const AERect& face, int src, int dst) {
    const bool m = m_mirror != 0;
    const bool sideways = m_rotation == 90 || m_rotation == 270;
    AERect out;
    if (src == 0 && dst == 0) {
        out = CrystalVisToVis(face, m_rotation, m, m_visWidth, m_visHeight);
    } else if (src == 1 && dst == 1) {
        out = CrystalNirToNir(face, m_rotation, m, m_nirWidth, m_nirHeight);
    } else if (src == 0 && dst == 1) {
        AERect f = face;
        if (sideways) {
            f.y = std::max(0, f.y - kCrystalShift);
        } else {
            f.x = std::max(0, f.x - kCrystalShift);
        }
        out = CrystalNirToNir(f, m_rotation, m, m_nirWidth, m_nirHeight);
    } else {
        AERect f = face;
        if (sideways) {
            f.y += kCrystalShift;
        } else {
            f.x += kCrystalShift;
        }
        out = CrystalVisToVis(f, m_rotation, m, m_visWidth, m_visHeight);
    }
    return ScaleAEWindow(out, m_ratio);
}

// --- The vendor library --------------------------------------------------------------

std::string SPHCamLibraryPath() {
    const char* env = std::getenv("VIGIL_SPHCAM_LIBRARY");
    // Only an absolute value is used; any other value falls back to the work directory.
    if (env != nullptr && env[0] == '/') return env;
    return VigilWorkDir() + "/libSPHCam_Com.so";
}

// The worker stops before the library closes, since each pass calls into it.
CSunnyCam::~CSunnyCam() {
    StopFaceAE();
    CamClose();
}

int CSunnyCam::CamOpen(ApertureCamHandle, const char* visId, ApertureCamHandle,
                       const char* nirId) {
    // Loads the library, resolves the nine entry points, initialises it and opens the devices
    // whose vid:pid matches an id. Any failure, or no device opened, is undone through CamClose.
    // The Aperture handles are ignored; the library addresses devices through its own records.
    const std::string path = SPHCamLibraryPath();
    // Only the library in the SDK's own folder (an absolute path), with its
    // symbols kept to itself.
    m_lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_lib == nullptr) {
        VLOG_ERR("load SPHCam_Com.dll error, Face AE not work\n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    struct Entry {
        const char* name;
        void** slot;
        const char* error;
    };
    const Entry entries[] = {
        {"SPHCam_Init", reinterpret_cast<void**>(&m_fInit),
         "load m_fSPHCam_Init error, Face AE not work\n"},
        {"SPHCam_Free", reinterpret_cast<void**>(&m_fFree),
         "load m_fSPHCam_Free error, Face AE not work\n"},
        {"SPHCam_GetLastErr", reinterpret_cast<void**>(&m_fGetLastErr),
         "load m_fSPHCam_GetLastErr error, Face AE not work\n"},
        {"SPHCam_GetLastErrMsg", reinterpret_cast<void**>(&m_fGetLastErrMsg),
         "load m_fSPHCam_GetLastErrMsg error, Face AE not work\n"},
        {"SPHCam_GetDeviceList", reinterpret_cast<void**>(&m_fGetDeviceList),
         "load SPHCam_GetDeviceList error, Face AE not work\n"},
        {"SPHCam_OpenDevice", reinterpret_cast<void**>(&m_fOpenDevice),
         "load m_fSPHCam_OpenDevice error, Face AE not work\n"},
        {"SPHCam_CloseDevice", reinterpret_cast<void**>(&m_fCloseDevice),
         "load m_fSPHCam_CloseDevice error, Face AE not work\n"},
        {"SPHCam_GetDeviceHandle", reinterpret_cast<void**>(&m_fGetDeviceHandle),
         "load m_fSPHCam_GetDeviceHandle error, Face AE not work\n"},
        {"SPHCam_DeviceIOCtrl", reinterpret_cast<void**>(&m_fDeviceIOCtrl),
         "load m_fSPHCam_DeviceIOCtrl error, Face AE not work\n"},
    };
    // Every entry point is required; the first missing one closes the library and fails the open.
    for (const Entry& e : entries) {
        *e.slot = dlsym(m_lib, e.name);
        if (*e.slot == nullptr) {
            VLOG_ERR("%s", e.error);
            CamClose();
            return VIGIL_ERR_NOT_SUPPORTED;
        }
    }
    // A zero result from Init means failure.
    if (m_fInit() == 0) {
        VLOG_ERR("m_fSPHCam_Init error, Face AE not work\n");
        CamClose();
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    std::vector<SPHCamDevice> devices(kSPHCamMaxDevices);
    // Capping the count keeps the loop inside devices even when the library reports more than
    // kSPHCamMaxDevices.
    const int n = std::min<int>(m_fGetDeviceList(devices.data(), kSPHCamMaxDevices),
                                kSPHCamMaxDevices);
    if (n < 1) {
        VLOG_ERR("SupportDevNum < 1, Face AE not work\n");
        CamClose();
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    // Only the first record that matches an id and opens is kept for that camera; continue stops
    // the visible camera's record from also being opened as NIR. The library reports a successful
    // open as non-zero.
    for (int i = 0; i < n; ++i) {
        char id[16];
        // Four lower-case hex digits each: vid 0x00ab and pid 0x1234 give "00ab:1234"; the
        // comparison ignores case.
        std::snprintf(id, sizeof(id), "%04x:%04x", devices[i].vid, devices[i].pid);
        if (!m_visOpened && visId && visId[0] && vqStrSameNoCase(visId, id) &&
            m_fOpenDevice(&devices[i], 0) != 0) {
            m_visDev = devices[i];
            m_visOpened = true;
            continue;
        }
        if (!m_nirOpened && nirId && nirId[0] && vqStrSameNoCase(nirId, id) &&
            m_fOpenDevice(&devices[i], 0) != 0) {
            m_nirDev = devices[i];
            m_nirOpened = true;
        }
    }
    // One opened module is enough; CamSetAEWin then skips the other camera.
    if (!m_visOpened && !m_nirOpened) {
        CamClose();
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    return 0;
}

void CSunnyCam::CamClose() {
    // Closes the opened devices, frees and unloads the library, and clears every pointer. It can
    // therefore follow a CamOpen that stopped partway, and can run again. Free is called only when
    // Init was resolved.
    if (m_visOpened && m_fCloseDevice) m_fCloseDevice(&m_visDev);
    if (m_nirOpened && m_fCloseDevice) m_fCloseDevice(&m_nirDev);
    m_visOpened = false;
    m_nirOpened = false;
    if (m_lib != nullptr) {
        if (m_fFree && m_fInit) m_fFree();
        dlclose(m_lib);
        m_lib = nullptr;
    }
    m_fInit = nullptr;
    m_fFree = nullptr;
    m_fGetLastErr = nullptr;
    m_fGetLastErrMsg = nullptr;
    m_fGetDeviceList = nullptr;
    m_fOpenDevice = nullptr;
    m_fCloseDevice = nullptr;
    m_fGetDeviceHandle = nullptr;
    m_fDeviceIOCtrl = nullptr;
}

// Frame sizes are not used. A zero width or height sends an all-zero request, switching the window
// off instead of sending a default.
int CSunnyCam::CamSetAEWin(int camera, int x, int y, int width, int height, int, int) {
    VLOG_INFO("face ae (%d,%d,%d,%d)\n", x, y, width, height);
    const bool on = width != 0 && height != 0;
    unsigned char payload[12] = {};
    payload[0] = on ? 1 : 0;
    if (on) {
        // Bytes 4 to 11 hold x, y, width and height, low byte first; bytes 1 to 3 stay zero.
        LowFirst(payload + 4, x);
        LowFirst(payload + 6, y);
        LowFirst(payload + 8, width);
        LowFirst(payload + 10, height);
    }
    SPHCamDevice* dev = camera == 0 ? (m_visOpened ? &m_visDev : nullptr)
                                    : (m_nirOpened ? &m_nirDev : nullptr);
    // A camera that did not open is skipped, and a failed call is only logged, so this returns 0
    // in every case.
    if (m_fDeviceIOCtrl && dev) {
        uint32_t result = 0;
        if (m_fDeviceIOCtrl(dev, kSPHCamAEWindow, payload, 12, nullptr, 0, &result) == 0) {
            VLOG_ERR("m_fSPHCam_DeviceIOCtrl error, ret: %d\n", m_fGetLastErr ? m_fGetLastErr() : 0);
        }
    }
    return 0;
}

// src and dst are not used: both cameras share one mapping here.
AERect CSunnyCam::CamMapFaceRect(const AERect& face, int, int) {
    return ScaleAEWindow(MapByRotation(face, m_rotation, m_mirror != 0, m_visWidth, m_nirHeight),
                         m_ratio);
}

// --- Creation ------------------------------------------------------------------------------

int CreateFaceAECam(FaceAEDetectCallback cb, void* context, ApertureCamHandle vis,
                    const char* visId, ApertureCamHandle nir, const char* nirId,
                    std::unique_ptr<CFaceAECam>* out) {
    // On every failure *out is left untouched; a module that fails to open is destroyed when cam
    // goes out of scope.
    FaceAEKind kind;
    if (!FindFaceAEKind(visId, nirId, &kind)) {
        VLOG_INFO("camera (%s_%s) not support face ae\n", VigilLogText(visId).c_str(),
                  VigilLogText(nirId).c_str());
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    std::unique_ptr<CFaceAECam> cam;
    switch (kind) {
    case FaceAEKind::Sunny:
        VLOG_INFO("camera is sunny type, face ae supported\n");
        // nothrow new turns a failed allocation into a null pointer, reported below as
        // VIGIL_ERR_NO_MEMORY.
        cam.reset(new (std::nothrow) CSunnyCam());
        if (!cam) VLOG_ERR("no memory for CSunnyCam\n");
        break;
    case FaceAEKind::Crystal:
        VLOG_INFO("camera is crystal type, face ae supported\n");
        cam.reset(new (std::nothrow) CCrystalCam());
        if (!cam) VLOG_ERR("no memory for CCrystalCam\n");
        break;
    case FaceAEKind::ComDual:
        VLOG_INFO("camera is 3015A type, face ae supported\n");
        cam.reset(new (std::nothrow) CComDualCam());
        if (!cam) VLOG_ERR("no memory for CComDualCam\n");
        break;
    }
    if (!cam) return VIGIL_ERR_NO_MEMORY;
    // The detector is attached before the open; starting the worker is left to the caller.
    cam->SetDetector(cb, context);
    const int ret = cam->CamOpen(vis, visId, nir, nirId);
    if (ret != 0) {
        VLOG_ERR("face ae cam open error\n");
        return ret;
    }
    *out = std::move(cam);
    return 0;
}

void DestroyFaceAECam(std::unique_ptr<CFaceAECam>* cam) {
    // A null pointer or an empty unique_ptr is ignored; otherwise the worker stops before the
    // module closes and the object is destroyed.
    if (cam == nullptr || !*cam) return;
    (*cam)->StopFaceAE();
    (*cam)->CamClose();
    cam->reset();
}

}  // namespace dual
}  // namespace vigil
