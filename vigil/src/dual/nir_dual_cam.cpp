/*
 * Runs a visible camera and an optional NIR camera as one liveness-detecting device. Opening picks
 * a camera pair through a fixed table of id pairs, registers a frame callback on each camera, and
 * may build a face auto-exposure helper and the detector engine. Each incoming frame is checked
 * against the set format, turned under the rotation setting read for it, mirrored, and joined with
 * its partner in a frame set that the base's detecting thread hands to OnDetect, which pushes the
 * set to the detector. The detector answers through OnVisFaceDetectCallback and
 * OnNirLivenessDetectCallback, which judge position, quality and liveness, keep the best images
 * under m_bestLock and raise events. Calls are expected in the order Init, Open, SetCamFormat,
 * StartVideo, StartDetecting or StartDetectingFace, StopVideo, Close, UnInit, and calls that would
 * wait on this object's own threads are refused from inside its callbacks.
 */
#include "dual/nir_dual_cam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bedrock/vq_system.h"
#include "error_text.h"
#include "fixed_text.h"
#include "image_util.h"
#include "text_util.h"
#include "vigil_log.h"

namespace vigil {
namespace dual {
namespace {

// Rows of the camera table (visible, NIR); row 20 repeats row 9.
const LDCamIdRow kNirDualCamIds[] = {
    {"0c45:e102", "0c45:d101", 0}, {"0c45:e10A", "0c45:d10A", 0}, {"0c45:e10B", "0c45:d10B", 0},
    {"0c45:e10C", "0c45:d10C", 0}, {"0c45:e103", "0c45:d102", 0}, {"0c45:e104", "0c45:d103", 0},
    {"0c45:e105", "0c45:d104", 0}, {"0c45:c102", "0c45:b101", 0}, {"0c45:c802", "0c45:c801", 0},
    {"0c45:c07a", "0c45:f07a", 0}, {"0c45:ccb1", "0c45:ccba", 0}, {"0c45:c822", "0c45:c821", 0},
    {"0c45:c832", "0c45:c831", 0}, {"0c45:c052", "0c45:b050", 0}, {"0c45:c053", "0c45:b051", 0},
    {"0c45:c152", "0c45:b150", 0}, {"32a8:c053", "32a8:b051", 0}, {"0c45:c002", "0c45:b002", 0},
    {"0c45:c013", "0c45:b013", 0}, {"0c45:c802", "0c45:c801", 0}, {"0c45:c812", "0c45:c811", 0},
    {"0c45:c814", "0c45:c813", 0}, {"0c45:c902", "0c45:c901", 0}, {"0c45:c912", "0c45:c911", 0},
    {"32a8:c812", "32a8:c811", 0}, {"32a8:c981", "32a8:c982", 0}, {"2c7f:c3b1", "2c7f:c3a1", 0},
    {"2c7f:b2a6", "2c7f:b2a5", 0}, {"2c7f:d3a1", "2c7f:d3a0", 0}, {"0c45:e018", "0c45:f018", 0},
    {"0c45:e321", "0c45:d320", 0}, {"1b55:0584", "1b55:0585", 0}, {"c168:c098", "d168:d098", 0},
    {"0c45:ff90", "0c45:ff20", 0},
};

// Open ways of OpenCamera (and of the core's Base_OpenDualCam).
enum { kWayAuto = 0, kWayIndex = 1, kWayId = 2, kWayName = 3, kWayPath = 4 };

// Text sent with the live event raised by the face-only path in OnVisFaceDetectCallback.
const char kFaceDetectOk[] = "Face Detect OK";

// Set while this thread runs one of the detector's callbacks.
thread_local int t_inDetectorCallback = 0;
// Raises the counter for the lifetime of a detector callback. Because it is a counter and not a
// flag, nested callbacks on one thread keep it above zero until the outermost one returns.
struct DetectorCallbackScope {
    DetectorCallbackScope() { ++t_inDetectorCallback; }
    ~DetectorCallbackScope() { --t_inDetectorCallback; }
};

// Turns a position and size into corner form; for example (10, 20, 30, 40) gives the braces 10,
// 20, 40 and 60.
LDRect Corners(int x, int y, int w, int h) { return LDRect{x, y, x + w, y + h}; }

// The slot of m_faceMasks that serves frames turned under a rotation
// setting.
int MaskSlot(int angle) { return angle == 90 || angle == 270 ? 1 : 0; }

// True when w x h is a frame of a x b pixels in either orientation.
bool EitherWay(int w, int h, int a, int b) { return (w == a && h == b) || (w == b && h == a); }

}  // namespace

// Falls back to a fixed English text when ErrorText has none for the code, so log lines and events
// never receive a null text.
const char* EventText(int code, int languageIndex) {
    const char* text = ErrorText(code, languageIndex);
    return text ? text : "unknown error code";
}

// The row count is derived from the array size, so a row added to the table needs no other change.
const LDCamIdRow* NirDualCamTable(int* rows) {
    *rows = static_cast<int>(sizeof(kNirDualCamIds) / sizeof(kNirDualCamIds[0]));
    return kNirDualCamIds;
}

}  // namespace dual

// With nothrow new, a failed allocation yields nullptr instead of an exception, so the caller must
// check the result.
CLDCamera* MakeNirDualCamera() { return new (std::nothrow) CLDNirDualCam(); }

}  // namespace vigil

using vigil::CfgGet;
using namespace vigil::dual;

CLDNirDualCam::CLDNirDualCam() = default;

// Device events are detached first, so no camera-lost report runs while the object is torn down.
// Close returns at once when already closed, and the detector is released last whether or not
// Close released it.
CLDNirDualCam::~CLDNirDualCam() {
    Base_DetachDeviceEvents();
    LDCam_Close();
    ReleaseLivenessDetector();
}

// --- Detector callbacks and their thread ------------------------------------

int CLDNirDualCam::DetectFaceForAE(void* context, DetectorImage* image, DetectFaceRect* rects,
                                   int* count) {
    // Static callback given to the face AE helper; the context is this object, cast to
    // CNirDepthAlgBase in OpenCamera.
    if (context == nullptr || count == nullptr || rects == nullptr) return VIGIL_ERR_INVALID;
    auto* alg = static_cast<vigil::dual::CNirDepthAlgBase*>(context);
    // The caller's capacity is read before *count is overwritten with the number found.
    const int room = *count;
    // The detector fills a local array of 20 entries, so it never writes into the caller's smaller
    // buffer.
    DetectFaceRect found[20] = {};
    int n = 20;
    const int ret = alg->Detector_DetectFace(image, found, &n);
    if (ret != VIGIL_OK) return ret;
    if (n < 0) n = 0;
    *count = n;
    std::copy(found, found + std::min({n, room, 20}), rects);
    return VIGIL_OK;
}

// --- Life cycle ---------------------------------------------------------------

int CLDNirDualCam::LDCam_Init() {
    const std::string dir = VigilWorkDir();
    // An empty directory or one of 255 or more characters is refused before the copy; snprintf
    // still bounds the copy by the buffer size.
    if (dir.empty() || dir.size() >= 255) {
        VLOG_ERR("CLDNirDualCam::LDCam_Init: GetWorkingDir error\n");
        return VIGIL_ERR_WORKDIR;
    }
    std::snprintf(m_workDir, sizeof(m_workDir), "%s", dir.c_str());
    VLOG_INFO("Work dir: %s\n", VigilLogText(m_workDir).c_str());
    int ret = Base_Init();
    if (ret != VIGIL_OK) {
        VLOG_ERR("CLDNirDualCam::LDCam_Init: Base_Init error, ret = %d\n", ret);
        return ret;
    }
    // With m_cfg_init_load_algorithm set, the engine lives from Init to UnInit; otherwise
    // OpenCamera makes it and LDCam_Close releases it, so each open gets a fresh engine.
    if (CfgGet(m_cfg_init_load_algorithm) != 0) {
        ret = CreateLivenessDetectEngine();
        // A failed engine is logged and its code returned, although Base_Init has already
        // succeeded.
        if (ret != VIGIL_OK) VLOG_ERR("CLDCamera::LDCam_Init: create detecting engine error\n");
    }
    return ret;
}

int CLDNirDualCam::LDCam_UnInit() {
    // Releasing the engine from one of its own callback threads would have to wait for that
    // thread.
    if (CalledFromCallback()) {
        VLOG_ERR("CLDNirDualCam::LDCam_UnInit: refused inside a callback of this camera\n");
        return VIGIL_ERR_INVALID;
    }
    if (CfgGet(m_cfg_init_load_algorithm) != 0) RelealeLivenessDetectEngine();
    return VIGIL_OK;
}

// True on any thread that is inside a detector callback or is the event, frame or detecting thread
// recorded for this object.
bool CLDNirDualCam::CalledFromCallback() const {
    const std::thread::id self = std::this_thread::get_id();
    return t_inDetectorCallback > 0 || m_eventThread.load() == self ||
           m_frameThread[0].load() == self || m_frameThread[1].load() == self ||
           m_detectThreadId.load() == self;
}

int CLDNirDualCam::LDCam_EnumCameras(VigilCameraInfo* list, int* count) {
    return Base_EnumCameras(list, count);
}

// Both OpenCamera and LDCam_GetCameraStatus take the id pairs through this method.
const LDCamIdRow* CLDNirDualCam::CamTable(int* rows) const {
    return vigil::dual::NirDualCamTable(rows);
}

// Logs a failure under the public method's name and passes the code through unchanged.
int CLDNirDualCam::FinishOpen(const char* name, int ret) {
    if (ret != VIGIL_OK) VLOG_ERR("%s error, ret = %d\n", name, ret);
    return ret;
}

int CLDNirDualCam::LDCam_Open(int camType) {
    VLOG_INFO("LDCam_Open: camType: %d\n", camType);
    // Only camera types 0 and 1 are accepted for automatic opening.
    if (camType != 0 && camType != 1) {
        VLOG_ERR("LDCam_Open error, ret = %d\n", VIGIL_ERR_INVALID);
        return VIGIL_ERR_INVALID;
    }
    return FinishOpen("LDCam_Open", OpenCamera(kWayAuto, camType, 0, 0, nullptr, nullptr));
}

int CLDNirDualCam::LDCam_OpenByIndex(int visIndex, int nirIndex) {
    VLOG_INFO("LDCam_OpenByIndex: vis: %d, nir: %d\n", visIndex, nirIndex);
    return FinishOpen("LDCam_OpenByIndex",
                      OpenCamera(kWayIndex, 0, visIndex, nirIndex, nullptr, nullptr));
}

int CLDNirDualCam::LDCam_OpenByID(const char* visId, const char* nirId) {
    VLOG_INFO("LDCam_OpenByID: vis:(%s), nir:(%s)\n", VigilLogText(visId).c_str(),
              VigilLogText(nirId).c_str());
    return FinishOpen("LDCam_OpenByID", OpenCamera(kWayId, 0, 0, 0, visId, nirId));
}

int CLDNirDualCam::LDCam_OpenByIDEx(const char* visPath, const char* nirPath) {
    VLOG_INFO("LDCam_OpenByIDEx: vis:(%s), nir:(%s)\n", VigilLogText(visPath).c_str(),
              VigilLogText(nirPath).c_str());
    return FinishOpen("LDCam_OpenByIDEx", OpenCamera(kWayPath, 0, 0, 0, visPath, nirPath));
}

int CLDNirDualCam::LDCam_OpenByName(const char* visName, const char* nirName) {
    VLOG_INFO("LDCam_OpenByName: vis:(%s), nir:(%s)\n", VigilLogText(visName).c_str(),
              VigilLogText(nirName).c_str());
    return FinishOpen("LDCam_OpenByName", OpenCamera(kWayName, 0, 0, 0, visName, nirName));
}

// The object itself is the user pointer, so the static trampolines cast it back to reach
// OnVisFrame and OnNirFrame. The NIR callback is set only when a NIR camera was opened.
int CLDNirDualCam::RegisterFrameCallbacks() {
    Aperture_SetFrameCallback(m_visCam, APERTURE_CB_RGB24, &CLDNirDualCam::VisFrameCallback, this);
    if (m_nirCam) {
        Aperture_SetFrameCallback(m_nirCam, APERTURE_CB_RGB24, &CLDNirDualCam::NirFrameCallback,
                                  this);
    }
    return VIGIL_OK;
}

int CLDNirDualCam::OpenCamera(int way, int camType, int visIndex, int nirIndex,
                              const char* visText, const char* nirText) {
    VLOG_FUNC("CLDNirDualCam::OpenCamera() enter\n");
    // m_closed is cleared first so that the LDCam_Close on the failure path below does a real
    // teardown instead of returning early.
    m_closed = 0;
    if (m_opened) {
        VLOG_ERR("OpenCamera: camera opened already\n");
        return VIGIL_ERR_INVALID;
    }
    int rows = 0;
    const LDCamIdRow* table = CamTable(&rows);
    // The way value decides whether the pair is chosen automatically, by index, by id, by name or
    // by path.
    int ret = Base_OpenDualCam(table, rows, way, camType, visIndex, nirIndex, visText, nirText);
    if (ret != VIGIL_OK) {
        VLOG_ERR("CLDNirDualCam::OpenCamera err,ret = %d\n", ret);
    } else {
        ret = RegisterFrameCallbacks();
    }
    if (ret == VIGIL_OK) {
        // Ids are built as vid:pid, the same form used in the camera table.
        const std::string visId = std::string(m_visCamInfo.vid) + ":" + m_visCamInfo.pid;
        const std::string nirId =
            m_nirCam ? std::string(m_nirCamInfo.vid) + ":" + m_nirCamInfo.pid : std::string();
        // Face AE is optional: when the helper cannot be made, the open still succeeds and
        // m_faceAESupported stays 0.
        if (vigil::dual::CreateFaceAECam(&CLDNirDualCam::DetectFaceForAE,
                                         static_cast<vigil::dual::CNirDepthAlgBase*>(this),
                                         m_visCam, visId.c_str(), m_nirCam, nirId.c_str(),
                                         &m_faceAECam) == VIGIL_OK) {
            VLOG_INFO("Face AE supported\n");
            m_faceAESupported = 1;
        }
        // Per-open engine, used only when the engine is not loaded at Init.
        if (CfgGet(m_cfg_init_load_algorithm) == 0) {
            ret = CreateLivenessDetectEngine();
            if (ret != VIGIL_OK) VLOG_ERR("CLDCamera::LDCam_Open: create detecting engine error\n");
        }
    }
    // On any failure the camera is closed again, which releases whatever part of the open
    // succeeded.
    if (ret == VIGIL_OK) {
        m_opened = 1;
    } else {
        LDCam_Close();
    }
    VLOG_FUNC("CLDNirDualCam::OpenCamera() exit, ret = %d\n", ret);
    return ret;
}

int CLDNirDualCam::LDCam_Close() {
    VLOG_FUNC("CLDNirDualCam::LDCam_Close() enter\n");
    // A second Close, or a Close after a failed open that already closed, does nothing.
    if (m_closed) {
        VLOG_INFO("LDCam_Close: camera closed already\n");
        VLOG_FUNC("CLDNirDualCam::LDCam_Close() exit, ret = %d\n", 0);
        return VIGIL_OK;
    }
    if (CalledFromCallback()) {
        // The callback's own thread would have to wait for itself.
        VLOG_ERR("CLDNirDualCam::LDCam_Close: refused inside a callback of this camera\n");
        return VIGIL_ERR_INVALID;
    }
    // Video is stopped before the cameras close, so no frame or detect callback runs against
    // released cameras or detector.
    if (m_videoStarted) LDCam_StopVideo();
    Base_CloseCameras();
    vigil::dual::DestroyFaceAECam(&m_faceAECam);
    // Releases the engine only in the per-open mode, matching where OpenCamera created it.
    if (CfgGet(m_cfg_init_load_algorithm) == 0) RelealeLivenessDetectEngine();
    Base_Uninit();
    {
        // Clearing the ready flags means a later open reports no best image until a new detection
        // stores one.
        std::lock_guard<std::mutex> lock(m_bestLock);
        m_bestFaceReady = 0;
        m_nirBestFaceReady = 0;
        m_alignedFaceReady = 0;
    }
    m_opened = 0;
    m_faceAESupported = 0;
    m_closed = 1;
    VLOG_FUNC("CLDNirDualCam::LDCam_Close() exit, ret = %d\n", 0);
    return VIGIL_OK;
}

// --- Engine -----------------------------------------------------------------------

bool CLDNirDualCam::CamIs735f() const {
    // Case-insensitive match on the vid of either opened camera.
    return (m_visCam && vqStrSameNoCase(m_visCamInfo.vid, "735f")) ||
           (m_nirCam && vqStrSameNoCase(m_nirCamInfo.vid, "735f"));
}

int CLDNirDualCam::CreateLivenessDetectEngine() {
    VLOG_FUNC("CLDNirDualCam::CreateLivenessDetectEngine() enter\n");
    // With algorithm loading switched off, no detector is made and the call still succeeds.
    if (CfgGet(m_cfg_load_algorithm) == 0) {
        VLOG_INFO("cfg alogorithm loading disabled\n");
        return VIGIL_OK;
    }
    // The detector is told whether feature comparison and multi-threaded work are enabled.
    int ret = CreateLivenessDetector(Combined(), CfgGet(m_cfg_face_compare_enable) != 0,
                                     CfgGet(m_cfg_algorithm_multi_thread) != 0);
    if (ret != VIGIL_OK) VLOG_ERR("CreateLivenessDetector error, ret = %d\n", ret);
    // Read from the detector first, so fields that MapDetectorParam does not set keep the
    // detector's own values.
    DetectorParam param{};
    if (ret == VIGIL_OK) {
        ret = DetectorGetParam(&param);
        if (ret != VIGIL_OK) VLOG_ERR("DetectorGetParam error, ret = %d\n", ret);
    }
    if (ret == VIGIL_OK) {
        if (!Combined() && CamIs735f()) {
            // These modules' pictures are softer: the clarity bar is lowered
            // for as long as this camera object lives.
            std::lock_guard<std::mutex> lock(m_settingsLock);
            vigil::CfgSet(m_cfg_quality.clarity, 0.428f);
        }
        // The face sizes and the region as one snapshot: a change under way
        // never reaches the detector half made.
        const CLDCamConfig settings = Base_Settings();
        // A reference into the local snapshot, so the logged values are exactly those mapped
        // below.
        const LDCamQuality& q = settings.m_cfg_quality;
        VLOG_INFO("face size min: %d, max: %d, clarity: %.3f, yaw: %.1f, pitch: %.1f, roll: %.1f\n",
                  settings.m_cfg_face_min_size, settings.m_cfg_face_max_size, q.clarity, q.yaw,
                  q.pitch, q.roll);
        // Converts the snapshot of sizes, region and quality limits into the detector's parameter
        // block.
        vigil::dual::MapDetectorParam(settings, Combined(), &param);
        ret = DetectorSetParam(param);
        if (ret != VIGIL_OK) VLOG_ERR("DetectorSetParam error, ret = %d\n", ret);
    }
    // Any failure after creation releases the detector, so no half-configured engine is left
    // behind.
    if (ret != VIGIL_OK) ReleaseLivenessDetector();
    VLOG_FUNC("CLDNirDualCam::CreateLivenessDetectEngine() exit, ret = %d\n", ret);
    return ret;
}

// Wraps ReleaseLivenessDetector with entry and exit logging.
void CLDNirDualCam::RelealeLivenessDetectEngine() {
    VLOG_FUNC("CLDNirDualCam::RelealeLivenessDetectEngine() enter\n");
    ReleaseLivenessDetector();
    VLOG_FUNC("CLDNirDualCam::RelealeLivenessDetectEngine() exit\n");
}

// --- Settings and callbacks ---------------------------------------------------------

int CLDNirDualCam::LDCam_GetParam(char* param) { return Base_GetParam(param); }
// Both parameter calls go straight to the base, which owns the settings.
int CLDNirDualCam::LDCam_SetParam(const char* json) { return Base_SetParam(json); }

int CLDNirDualCam::LDCam_SetEventCallback(VigilEventCallback cb, void* user) {
    return Base_SetEventCallback(cb, user);
}

int CLDNirDualCam::LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) {
    return Base_SetFrameCallback(stream, cb, user);
}

// Camera type 0 sets both cameras, 1 only the visible one and 2 only the NIR one. The vis camera
// must be open and the size must lie between 1 and 8192 on each side even for type 2, though type
// 2 does not change the vis format.
int CLDNirDualCam::SetVisFormat(int camType, int format, int width, int height) {
    if (camType < 0 || camType > 2) {
        VLOG_ERR("LDCam_SetCamFormat: invalid cam type: %d\n", camType);
        return VIGIL_ERR_INVALID;
    }
    VLOG_INFO("LDCam_SetCamFormat: (%s,%d*%d)\n", vigil::CaptureFormatName(format), width, height);
    if (!m_visCam) {
        VLOG_ERR("LDCam_SetCamFormat: camera not opened\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        VLOG_ERR("LDCam_SetCamFormat: invalid size %dx%d\n", width, height);
        return VIGIL_ERR_INVALID;
    }
    if (camType == 0 || camType == 1) {
        const int rc = Aperture_SetVideoFormat(m_visCam, APERTURE_PIN_CAPTURE, format, width,
                                               height, 0.0f);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Vis Aperture_SetVideoFormat err, ret = %d\n", rc);
            return VIGIL_ERR_FORMAT_REFUSED;
        }
    }
    return VIGIL_OK;
}

int CLDNirDualCam::SetNirFormat(int format, int width, int height) {
    // A missing NIR camera is not an error, so type 0 works on a single-camera setup.
    if (!m_nirCam) return VIGIL_OK;
    const int rc = Aperture_SetVideoFormat(m_nirCam, APERTURE_PIN_CAPTURE, format, width, height, 0.0f);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Nir Aperture_SetVideoFormat err, ret = %d\n", rc);
        return VIGIL_ERR_FORMAT_REFUSED;
    }
    return VIGIL_OK;
}

int CLDNirDualCam::LDCam_SetCamFormat(int camType, int format, int width, int height) {
    int ret = SetVisFormat(camType, format, width, height);
    // The NIR format is tried only after the visible part succeeded.
    if (ret == VIGIL_OK && (camType == 0 || camType == 2)) ret = SetNirFormat(format, width, height);
    if (ret != VIGIL_OK) return ret;
    // The frame sizes under the setting of this moment. The setting may
    // change at any time after: each frame is turned and checked under the
    // setting read for it (VisSizeAt, NirSizeAt); these sizes only size the
    // buffers, which hold a frame in either orientation.
    const int angle = CfgGet(m_cfg_rotate_angle);
    // A nonzero m_videoFormat is what LDCam_StartVideo checks to know the format was set.
    m_videoFormat = format;
    if (camType == 0 || camType == 1) {
        m_camWidth = width;
        m_camHeight = height;
        // m_width and m_height are the visible frame size after the sensor turn and the rotation
        // setting, as VisSizeAt reports them.
        VisSizeAt(angle, &m_width, &m_height);
    }
    // The NIR camera's own size, whichever of the two was set here: its
    // frames are checked against it.
    int nirW = width;
    // For type 1 the NIR camera keeps its own format, so its size is read back from the device; if
    // that query fails, the size asked for here is used.
    int nirH = height;
    if (m_nirCam) {
        int f = 0;
        float fps = 0;
        if (Aperture_GetCurrentFormat(m_nirCam, APERTURE_PIN_CAPTURE, &f, &nirW, &nirH, &fps) !=
            APERTURE_OK) {
            nirW = width;
            nirH = height;
        }
    }
    m_nirCamWidth = nirW;
    m_nirCamHeight = nirH;
    NirSizeAt(angle, &m_nirWidth, &m_nirHeight);
    return VIGIL_OK;
}

int CLDNirDualCam::LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) {
    // Without an opened visible camera there is no window to place, and the call succeeds.
    if (!m_visCam) return VIGIL_OK;
    const int rc = Aperture_SetVideoWindowPosition(m_visCam, wnd, x, y, width, height);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Aperture_SetVideoWindowPosition error: %d\n", rc);
        return VIGIL_ERR_WINDOW_POS;
    }
    return VIGIL_OK;
}

// --- Video ----------------------------------------------------------------------------

int CLDNirDualCam::BeginVideoBuffers(int resources, const char* who) {
    // Zeroed images also restart the detector timestamps, since OnDetect adds one to the previous
    // value.
    m_colorImage = DetectorImage{};
    m_irImage = DetectorImage{};
    m_depthImage = DetectorImage{};
    // A pair still held from an earlier run goes back before the base makes a new queue.
    DropFramePair();
    const int ret = Base_AllocateResoure(resources);
    if (ret != VIGIL_OK) {
        VLOG_ERR("%s::LDCam_StartVideo: AllocateResoure err, ret=%d\n", who, ret);
        return ret;
    }
    // With the counter at 0, the first frame after a start is never the one skipped.
    m_skipCounter = 0;
    std::lock_guard<std::mutex> lock(m_detectLock);
    // The old face rect is dropped under the detect lock, so preview drawing never shows a box
    // from the last run.
    m_faceRect = LDRect();
    m_faceRectValid = 0;
    return VIGIL_OK;
}

// Allocates nothing when the overlay is off or the ratio is at most 1. A failed allocation is
// caught and reported as no memory. The overlay size is zeroed, so nothing is pasted until the
// first NIR frame has been scaled into the buffer.
int CLDNirDualCam::AllocateNirOverlay(size_t bytes) {
    if (CfgGet(m_cfg_nir_overlay) == 0 || CfgGet(m_cfg_nir_overlay_ratio) <= 1) return VIGIL_OK;
    std::lock_guard<std::mutex> lock(m_nirOverlayLock);
    try {
        m_nirOverlay.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        VLOG_ERR("no memory for nir overlay\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    m_overlayWidth = 0;
    m_overlayHeight = 0;
    return VIGIL_OK;
}

int CLDNirDualCam::StartVideoBuffers() {
    // Asks the base for resources for two streams.
    const int ret = BeginVideoBuffers(2, "CLDNirDualCam");
    if (ret != VIGIL_OK) return ret;
    {
        // The pair flags are cleared under the same lock QueueFramePair uses.
        std::lock_guard<std::mutex> lock(m_pairLock);
        m_visPresent = false;
        m_nirPresent = false;
    }
    const int ratio = CfgGet(m_cfg_nir_overlay_ratio);
    if (ratio <= 1) return VIGIL_OK;
    // Ten pixels of margin on each side: a 640x480 preview with ratio 4 gives 170 by 130 pixels,
    // or 66300 bytes.
    const size_t w = static_cast<size_t>(m_width / ratio + 10);
    const size_t h = static_cast<size_t>(m_height / ratio + 10);
    return AllocateNirOverlay(w * h * 3);
}

void CLDNirDualCam::StopVideoBuffers() {
    std::lock_guard<std::mutex> lock(m_nirOverlayLock);
    // Swapping with an empty vector frees the storage, which clear alone would keep.
    std::vector<uint8_t>().swap(m_nirOverlay);
    m_overlayWidth = 0;
    m_overlayHeight = 0;
}

int CLDNirDualCam::StartFaceAEForVideo() {
    // Without a face AE helper, video starts with no exposure metering.
    if (!m_faceAESupported || !m_faceAECam) return VIGIL_OK;
    // The sizes under the setting the exposure starts with; each pair then
    // brings its own.
    const int angle = CfgGet(m_cfg_rotate_angle);
    int visW = 0;
    int visH = 0;
    VisSizeAt(angle, &visW, &visH);
    // The visible-plus-NIR module meters both cameras in the visible
    // frame's geometry.
    int nirW = visW;
    int nirH = visH;
    if (Combined()) NirSizeAt(angle, &nirW, &nirH);
    const int ret = m_faceAECam->StartFaceAE(visW, visH, nirW, nirH, angle,
                                             CfgGet(m_cfg_cam_mirror), CfgGet(m_cfg_ae_win_ratio));
    if (ret != VIGIL_OK) VLOG_ERR("Face AE start error, ret = %d\n", ret);
    return ret;
}

// The visible sensor's own turn is added to the setting, modulo 360; a sensor turn of 90 with a
// setting of 270 gives no turn at all.
void CLDNirDualCam::VisSizeAt(int angle, int* w, int* h) const {
    vigil::TurnedSize((VisSensorTurn() + angle) % 360, m_camWidth, m_camHeight, w, h);
}

// The NIR frames are turned by the setting alone.
void CLDNirDualCam::NirSizeAt(int angle, int* w, int* h) const {
    vigil::TurnedSize(angle, m_nirCamWidth, m_nirCamHeight, w, h);
}

// Loads the mask for the current rotation into its slot and, when face boxes are shown, the mask
// for the rotation a quarter turn away into the other slot. For example, a setting of 270 fills
// slot 1 and then slot 0 with the 0-degree mask.
int CLDNirDualCam::LoadFaceMasks() {
    const bool rotated = !Combined();
    const int angle = CfgGet(m_cfg_rotate_angle);
    int w = 0;
    int h = 0;
    VisSizeAt(angle, &w, &h);
    int ret = Base_LoadFaceMaskImg(rotated, angle, w, h, &m_faceMasks[MaskSlot(angle)]);
    // A failure on the current rotation's mask fails the start; the second mask is only attempted
    // when face boxes are shown.
    if (ret != VIGIL_OK || CfgGet(m_cfg_show_face_box) == 0) return ret;
    // The setting may turn the frames a quarter while the video runs; their
    // mask is another picture. Without its file those frames go without.
    const int other = (angle + 90) % 360;
    VisSizeAt(other, &w, &h);
    if (Base_LoadFaceMaskImg(rotated, other, w, h, &m_faceMasks[MaskSlot(other)]) != VIGIL_OK) {
        VLOG_INFO("LDCam_StartVideo: no face mask for the rotation %d\n", other);
    }
    return VIGIL_OK;
}

void CLDNirDualCam::BlendFaceMask(uint8_t* frame, int width, int height, int angle) {
    // Holds the same lock LDCam_StopVideo takes to clear the masks, so a blend never reads a mask
    // being cleared.
    std::lock_guard<std::mutex> lock(m_overlayLock);
    // Blends only when the setting is exactly 1, although LoadFaceMasks loads the second mask for
    // any nonzero value.
    if (CfgGet(m_cfg_show_face_box) != 1) return;
    m_faceMasks[MaskSlot(angle)].BlendInto(CfgGet(m_cfg_face_box_alpha), frame, width, height);
}

int CLDNirDualCam::LDCam_StartVideo(int which) {
    VLOG_FUNC("CLDNirDualCam::LDCam_StartVideo() enter\n");
    if (m_videoStarted) {
        VLOG_ERR("LDCam_StartVideo: video started already\n");
        return VIGIL_ERR_INVALID;
    }
    if (CalledFromCallback()) {
        VLOG_ERR("LDCam_StartVideo: refused inside a callback of this camera\n");
        return VIGIL_ERR_INVALID;
    }
    // Cleared so that the LDCam_StopVideo on the failure path below does a real teardown; the two
    // early failures set it back because nothing has been started yet.
    m_videoStopped = 0;
    if (!m_visCam) {
        VLOG_ERR("CLDNirDualCam::LDCam_StartVideo: vis camera not opened\n");
        m_videoStopped = 1;
        return VIGIL_ERR_NOT_OPENED;
    }
    if (m_videoFormat == 0) {
        VLOG_ERR("CLDNirDualCam::LDCam_StartVideo: format not set yet\n");
        m_videoStopped = 1;
        return VIGIL_ERR_FORMAT_NOT_SET;
    }
    // Steps run in order and each runs only if all before it succeeded: masks, buffers, camera
    // streams, detecting thread, face AE.
    int ret = LoadFaceMasks();
    if (ret != VIGIL_OK) {
        VLOG_ERR("LDCam_StartVideo: Base_LoadFaceMaskImg err, ret = %d\n", ret);
    } else {
        ret = StartVideoBuffers();
    }
    if (ret == VIGIL_OK) {
        ret = Base_UvcStartVideoInThread(which);
        if (ret != VIGIL_OK) VLOG_ERR("Base_UvcStartVideoInThread error, ret = %d\n", ret);
    }
    if (ret == VIGIL_OK) {
        ret = Base_StartDetectingThread();
        // The id lets CalledFromCallback recognise the detecting thread.
        if (ret == VIGIL_OK) m_detectThreadId = m_detectThread.get_id();
    }
    if (ret == VIGIL_OK) ret = StartFaceAEForVideo();
    if (ret == VIGIL_OK) {
        m_videoStarted = 1;
    } else {
        // Undoes whatever part of the start succeeded.
        LDCam_StopVideo();
    }
    VLOG_FUNC("CLDNirDualCam::LDCam_StartVideo() exit, ret = %d\n", ret);
    return ret;
}

int CLDNirDualCam::Vigil_PauseVideo(int pause) {
    if (!m_videoStarted) {
        VLOG_ERR("Vigil_PauseVideo: video not started\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    // Entering a pause drops the held frame, so the next frame becomes the frozen picture; leaving
    // it only clears m_paused.
    if (pause != 0) m_pauseHeld = 0;
    m_paused = pause != 0 ? 1 : 0;
    return VIGIL_OK;
}

int CLDNirDualCam::LDCam_StopVideo() {
    VLOG_FUNC("CLDNirDualCam::LDCam_StopVideo() enter\n");
    if (m_videoStopped) {
        VLOG_INFO("LDCam_StopVideo: stopped already\n");
        return VIGIL_OK;
    }
    if (CalledFromCallback()) {
        VLOG_ERR("LDCam_StopVideo: refused inside a callback of this camera\n");
        return VIGIL_ERR_INVALID;
    }
    // Detection is switched off before the detecting thread stops, so OnDetect pushes no more
    // frames and raises no timeout.
    m_start_detecting = 0;
    m_startDetectingFace = 0;
    Base_StopDetectingThread();
    m_detectThreadId = std::thread::id();
    // Cameras stop after the detecting thread, and before the pair and the resources go, so no
    // callback writes into a freed queue.
    if (m_faceAESupported && m_faceAECam) m_faceAECam->StopFaceAE();
    if (m_visCam) Aperture_StopVideo(m_visCam);
    if (m_nirCam) Aperture_StopVideo(m_nirCam);
    m_visStarted = 0;
    m_nirStarted = 0;
    // No frame arrives any more: the half-filled pair goes back to the queue
    // before the queue goes.
    DropFramePair();
    Base_ReleaseResource();
    StopVideoBuffers();
    {
        std::lock_guard<std::mutex> lock(m_overlayLock);
        // Masks are cleared under the overlay lock that BlendFaceMask holds while it reads them.
        for (vigil::OverlayImage& mask : m_faceMasks) mask.Clear();
    }
    m_videoStarted = 0;
    m_paused = 0;
    m_pauseHeld = 0;
    m_videoStopped = 1;
    VLOG_FUNC("CLDNirDualCam::LDCam_StopVideo() exit, ret = %d\n", 0);
    return VIGIL_OK;
}

// --- Detection --------------------------------------------------------------------------

int CLDNirDualCam::LDCam_StartDetecting(int timeout) {
    VLOG_INFO("LDCam_StartDetecting: timeout = %d\n", timeout);
    // Detection needs running video, since frames reach the detector only through OnDetect.
    if (!m_videoStarted) {
        VLOG_ERR("LDCam_StartDetecting: video not started yet\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    // Kept as the module always did: without a timeout every code is
    // reported, until the settings are loaded again.
    if (timeout == 0) {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        vigil::CfgSet(m_cfg_realtime_notify, 1);
    }
    {
        // m_detectLock is taken before m_bestLock, the same order the detector callbacks use.
        std::lock_guard<std::mutex> lock(m_detectLock);
        {
            std::lock_guard<std::mutex> best(m_bestLock);
            m_bestFaceReady = 0;
            // In combined mode the NIR best image is kept across starts.
            if (!Combined()) m_nirBestFaceReady = 0;
        }
        // Re-arming makes the liveness time count from the first face seen after this start.
        m_firstFaceArmed = 0;
        m_passCount = 0;
        m_detectTimeout = timeout;
        m_detectWatch.Restart();
        m_lastDetectCode = 0;
        // Set last, inside the lock, so the callbacks never see detection on with the previous
        // run's counters.
        m_start_detecting = 1;
    }
    return VIGIL_OK;
}

// Starts face-only detection, judged in OnVisFaceDetectCallback; unlike LDCam_StartDetecting it
// leaves the first-face watch alone.
int CLDNirDualCam::LDCam_StartDetectingFace(int timeout) {
    VLOG_INFO("LDCam_StartDetectingFace: timeout = %d\n", timeout);
    if (!m_videoStarted) {
        VLOG_ERR("LDCam_StartDetectingFace: video not started yet\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        {
            std::lock_guard<std::mutex> best(m_bestLock);
            m_bestFaceReady = 0;
            m_nirBestFaceReady = 0;
        }
        m_passCount = 0;
        m_detectTimeout = timeout;
        m_detectWatch.Restart();
        m_lastDetectCode = 0;
        m_startDetectingFace = 1;
    }
    return VIGIL_OK;
}

int CLDNirDualCam::LDCam_StopDetecting() {
    // Stops both modes without raising an event.
    m_start_detecting = 0;
    m_startDetectingFace = 0;
    return VIGIL_OK;
}

int CLDNirDualCam::LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst,
                                      int dstLen, int waitMs, int* outLen) {
    if (!m_videoStarted) {
        VLOG_ERR("CLDNirDualCam::LDCam_CaptureImage: video not started\n");
        return VIGIL_ERR_NO_DATA;
    }
    // Outside combined mode only image types 0 and 1 are accepted.
    if (!Combined() && imgType != 0 && imgType != 1) {
        VLOG_ERR("CLDNirDualCam::LDCam_CaptureImage: cam image type %d not supported\n", imgType);
        return VIGIL_ERR_INVALID;
    }
    return Base_CaptureImage(imgType, isBase64, imgFormat, dst, dstLen, waitMs, outLen);
}

int CLDNirDualCam::LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType,
                                          int imgFormat, char* dst, int dstLen,
                                          VigilFaceRect* rect, int* outLen) {
    return Base_GetDetectedImage(camImgType, isBase64, faceType, imgFormat, dst, dstLen, rect,
                                 outLen);
}

// The feature and compare calls forward to the detector, turning their int mode flags into bools.
int CLDNirDualCam::LDCam_GetFeatureLength(int* length) { return Detector_GetFeatureLength(length); }

int CLDNirDualCam::LDCam_FaceGetFeature(int mode, VigilFaceRect* rect, const char* image,
                                        int imageLen, int mode2, char* feature, int featureSize,
                                        int* featureLen) {
    return Detector_FaceGetFeature(mode != 0, rect, image, imageLen, mode2 != 0, feature,
                                   featureSize, featureLen);
}

int CLDNirDualCam::LDCam_FeatureComparePicPic(int mode, VigilFaceRect* rect, const char* image1,
                                              int len1, const char* image2, int len2,
                                              float* score) {
    return Detector_FeatureComparePicPic(mode != 0, rect, image1, len1, image2, len2, score);
}

int CLDNirDualCam::LDCam_FaceComparePicFeature(int mode, VigilFaceRect* rect, const char* image,
                                               int imageLen, const char* feature, int featureLen,
                                               int featureCount, float* scores) {
    return Detector_FaceComparePicFeature(mode != 0, rect, image, imageLen, feature, featureLen,
                                          featureCount, scores);
}

int CLDNirDualCam::LDCam_FeatureCompareFeatureFeature(int mode, const char* feature1, int len1,
                                                      int count1, const char* feature2, int len2,
                                                      int count2, float* scores) {
    return Detector_FeatureCompareFeatureFeature(mode != 0, feature1, len1, count1, feature2, len2,
                                                 count2, scores);
}

int CLDNirDualCam::LDCam_GetCameraStatus(int* status) {
    // The status check uses the same table as opening.
    int rows = 0;
    const LDCamIdRow* table = CamTable(&rows);
    return Base_GetCameraStatus(table, rows, status);
}

// The timer tick does nothing for this camera.
void CLDNirDualCam::OnTimer() {}

// Takes a set joined by QueueFramePair, pushes it to the detector and face AE, then checks the
// detection timeout, even when the set is null.
void CLDNirDualCam::OnDetect(vigil::FrameSet* set) {
    if (set != nullptr) {
        bool skip = false;
        // With skipping on, the counter alternates: frame 0 is detected, frame 1 skipped, frame 2
        // detected, and so on.
        if (CfgGet(m_cfg_detect_skip_frame) == 1) skip = (m_skipCounter++ % 2) == 1;
        const vigil::FrameImage& vis = set->images[0];
        const vigil::FrameImage& nir = set->images[1];
        const vigil::FrameImage& depth = set->images[2];
        // The visible image must hold a full BGR24 frame, or the set is not pushed.
        const bool hasVis = vis.length > 0 && vis.length >= vis.width * vis.height * 3;
        if (!skip && hasVis) {
            const bool combined = Combined();
            m_colorImage = DetectorImage{vis.data, vis.width * vis.height * 3, vis.width,
                                         vis.height, DETECTOR_IMAGE_BGR24, 0, 0,
                                         m_colorImage.timestamp + 1};
            const bool hasNir = nir.length > 0;
            // NIR images are grey in combined mode and BGR24 otherwise, matching what OnNirFrame
            // queues.
            m_irImage = DetectorImage{hasNir ? nir.data : nullptr, hasNir ? nir.length : 0,
                                      nir.width, nir.height,
                                      combined ? DETECTOR_IMAGE_GRAY : DETECTOR_IMAGE_BGR24, 0, 0,
                                      m_irImage.timestamp + 1};
            const bool hasDepth = combined && depth.length > 0;
            m_depthImage = DetectorImage{hasDepth ? depth.data : nullptr,
                                         hasDepth ? depth.length : 0, depth.width, depth.height,
                                         DETECTOR_IMAGE_DEPTH16, 0, 0, m_depthImage.timestamp + 1};
            // The full colour-and-NIR push, plus depth in combined mode, happens only during
            // liveness detection with a running NIR camera and a NIR image present; any other
            // frame goes as colour only, for face detection.
            if (m_start_detecting && NirRunning() && hasNir && (!combined || hasDepth)) {
                DetectorPushFrame(&m_colorImage, &m_irImage, combined ? &m_depthImage : nullptr);
            } else {
                DetectorPushFrame(&m_colorImage, nullptr, nullptr);
            }
            // The helper receives each half only when present, with the rotation the pair was made
            // under.
            if (m_faceAESupported && CfgGet(m_cfg_face_ae_enable) != 0 && m_faceAECam) {
                m_faceAECam->PushFrames(&m_colorImage, hasNir ? &m_irImage : nullptr,
                                        hasDepth ? &m_depthImage : nullptr, set->rotation);
            }
        }
    }
    if (m_start_detecting || m_startDetectingFace) {
        const int timeout = m_detectTimeout;
        // A continuous request never times out in combined mode.
        if (Combined() && timeout == VIGIL_DETECT_CONTINUOUS) return;
        int elapsed = 0;
        int lastCode = 0;
        {
            std::lock_guard<std::mutex> lock(m_detectLock);
            elapsed = m_detectWatch.ElapsedMs();
            lastCode = m_lastDetectCode;
        }
        // A timeout of 0 means none. With 5000 ms and 5001 ms elapsed, both modes are switched off
        // and a timeout event carries the code of the last failed frame.
        if (timeout != 0 && elapsed > timeout) {
            m_start_detecting = 0;
            m_startDetectingFace = 0;
            // The caller sees why the last frame failed.
            Base_RaiseEvent(VIGIL_EVENT_TIMEOUT, GetErrorText(lastCode), nullptr, lastCode, 0);
            VLOG_INFO("detect timeout\n");
        }
    }
}

const char* CLDNirDualCam::GetErrorText(int code) const {
    return EventText(code, CfgGet(m_cfg_language_index));
}

// Raises an event with the code's text in the configured language.
void CLDNirDualCam::Report(int code, int param1, int param2, const char* extText) {
    Base_RaiseEvent(code, GetErrorText(code), extText, param1, param2);
}

void CLDNirDualCam::OnVisFaceDetectCallback(const DetectorImage* color, const DetectorImage*,
                                            int32_t, int errorCode, const DetectFaceInfo* faces,
                                            int faceCount) {
    // Marks this thread as inside a callback for as long as the function runs.
    DetectorCallbackScope scope;
    // With no faces, combined mode takes 0 and the other modes a fixed code.
    const int quality = faces ? faces[0].quality_code : (Combined() ? 0 : 26121086);
    // A detector error drops the face rect and restarts the pass count.
    if (errorCode != LIVENESS_OK) {
        m_faceRectValid = 0;
        m_passCount = 0;
        return;
    }
    LDRect face;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // The rect is kept for drawing on the preview; the first face after a start arms the
        // liveness watch.
        if (faceCount >= 1 && faces) {
            face = Corners(faces[0].x, faces[0].y, faces[0].width, faces[0].height);
            m_faceRect = face;
            m_faceRectValid = 1;
            if (!m_firstFaceArmed) {
                m_firstFaceArmed = 1;
                m_firstFaceWatch.Restart();
            }
        } else {
            m_faceRectValid = 0;
            m_passCount = 0;
        }
    }
    // The remaining checks apply only to face-only detection.
    if (!m_startDetectingFace) return;
    // A quality failure is recorded for the timeout event, then reported right away.
    if (quality != QUALITY_PASSED) {
        {
            std::lock_guard<std::mutex> lock(m_detectLock);
            m_lastDetectCode = quality;
        }
        VLOG_INFO("OnVisFaceDetectCallback, error code: %d, %s\n", quality, EventText(quality, 1));
        Report(quality, 0, 0);
        return;
    }
    // Passing callbacks are counted, and errors and frames without a face reset the count: with a
    // valid count of 3, the third pass goes on.
    if (++m_passCount < CfgGet(m_cfg_live_count_valid)) return;
    // Cleared before storing, so face-only detection finishes with this one event.
    m_startDetectingFace = 0;
    int elapsed = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        elapsed = m_detectWatch.ElapsedMs();
        std::lock_guard<std::mutex> best(m_bestLock);
        m_bestRect = face;
        // The ready flag shows whether the copy actually succeeded.
        m_bestFaceReady = StoreBestColour(color) ? 1 : 0;
    }
    VLOG_INFO("Face Detect OK\n");
    // The live event carries the time since the start in milliseconds.
    Base_RaiseEvent(VIGIL_EVENT_LIVE, kFaceDetectOk, nullptr, elapsed, 0);
}

// With m_bestLock held. The frame must be a preview frame, turned under
// whichever rotation setting it was made; its size is kept with it.
bool CLDNirDualCam::StoreBestColour(const DetectorImage* img) {
    // The unturned size is compared in either orientation, so a 640x480 frame and its
    // quarter-turned 480x640 form both fit; the byte count is the same either way.
    int w = 0;
    int h = 0;
    VisSizeAt(0, &w, &h);
    if (img == nullptr || img->data == nullptr || !EitherWay(img->width, img->height, w, h)) {
        VLOG_ERR("best colour image: %dx%d does not fit the frame size %dx%d\n",
                 img ? img->width : 0, img ? img->height : 0, w, h);
        return false;
    }
    const size_t size = static_cast<size_t>(w) * h * 3;
    // Nothing is copied unless the source holds a full frame and the kept buffer can take it.
    if (img->data_length < static_cast<long>(size) || size > m_bestImage.size()) return false;
    std::memcpy(m_bestImage.data(), img->data, size);
    m_bestImageLen = static_cast<int>(size);
    m_bestWidth = img->width;
    m_bestHeight = img->height;
    return true;
}

// With m_bestLock held. Grey IR images are expanded to three bytes a pixel.
bool CLDNirDualCam::StoreBestNir(const DetectorImage* img) {
    // NirSizeAt(0) is the NIR camera's own size, so both orientations are accepted as for the
    // colour image.
    int w = 0;
    int h = 0;
    NirSizeAt(0, &w, &h);
    if (img == nullptr || img->data == nullptr || !EitherWay(img->width, img->height, w, h)) {
        return false;
    }
    const size_t pixels = static_cast<size_t>(w) * h;
    if (pixels * 3 > m_nirBestImage.size()) return false;
    // Grey and IR8 images, one byte a pixel, are expanded; BGR24 is copied as it is; any other
    // format is refused.
    if (img->format == DETECTOR_IMAGE_GRAY || img->format == DETECTOR_IMAGE_IR8) {
        if (img->data_length < static_cast<long>(pixels)) return false;
        Base_GrayToBGR24(img->data, img->width, img->height, m_nirBestImage.data());
    } else if (img->format == DETECTOR_IMAGE_BGR24) {
        if (img->data_length < static_cast<long>(pixels * 3)) return false;
        std::memcpy(m_nirBestImage.data(), img->data, pixels * 3);
    } else {
        return false;
    }
    m_nirBestWidth = img->width;
    m_nirBestHeight = img->height;
    return true;
}

// Every result, successes included, resets the pass count, records the code for the timeout event,
// saves a debug pair, logs and raises the event.
void CLDNirDualCam::ReportLiveness(int code, int param1, int param2, const DetectorImage* img1,
                                   const DetectorImage* img3, const DetectFaceInfo* faces,
                                   int count) {
    m_passCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        m_lastDetectCode = code;
    }
    // The debug pair is saved in the frames' own geometry.
    int w = 0;
    int h = 0;
    VisSizeAt(0, &w, &h);
    const long bytes = static_cast<long>(w) * h * 3;
    // The visible image must be BGR24 with the frame's size in either orientation and a full
    // length; the NIR half is saved only with the same size as the visible one.
    const bool visFits = img1 && img1->data && img1->format == DETECTOR_IMAGE_BGR24 &&
                         EitherWay(img1->width, img1->height, w, h) && img1->data_length >= bytes;
    const bool nirFits = visFits && img3 && img3->data && img3->format == DETECTOR_IMAGE_BGR24 &&
                         img3->width == img1->width && img3->height == img1->height &&
                         img3->data_length >= bytes;
    if (visFits) {
        SaveDebugBGR24Image(code, img1->data, nirFits ? img3->data : nullptr, img1->width,
                            img1->height);
    }
    if (faces && count > 0) {
        VLOG_INFO("OnNirLivenessDetectCallback, error code: %d, %s, face (%d, %d, %d, %d), "
                  "quality(yaw: %.2f, pitch: %.2f, roll: %.2f, clairity: %.2f)\n",
                  code, EventText(code, 1), faces[0].x, faces[0].y, faces[0].width,
                  faces[0].height, faces[0].quality.yaw, faces[0].quality.pitch,
                  faces[0].quality.roll, faces[0].quality.clarity);
    } else {
        VLOG_INFO("OnNirLivenessDetectCallback, error code: %d, %s\n", code, EventText(code, 1));
    }
    Report(code, param1, param2);
}

// Judges the first face in order: face count, detector error, number of faces, position, quality,
// then liveness. Every failure goes through ReportLiveness.
void CLDNirDualCam::OnNirLivenessDetectCallback(const DetectorImage* img1, const DetectorImage*,
                                                const DetectorImage* img3, const DetectorImage*,
                                                int32_t, int errorCode,
                                                const DetectFaceInfo* faces,
                                                const FaceLivenessResult* results, int count) {
    // Marks this thread as inside a callback for as long as the function runs.
    DetectorCallbackScope scope;
    // Results that arrive after detection stopped are ignored.
    if (!m_start_detecting) return;
    // No face or no result is reported with a fixed code.
    if (count < 1 || faces == nullptr || results == nullptr) {
        ReportLiveness(26121086, 0, 0, img1, img3, nullptr, 0);
        return;
    }
    if (errorCode != LIVENESS_OK) {
        VLOG_ERR("OnNirLivenessDetectCallback: error_code = %d\n", errorCode);
        ReportLiveness(VIGIL_EVENT_UNKNOWN, 0, 0, img1, img3, faces, count);
        return;
    }
    // Only faces wider than the minimum size count: with a minimum of 80 and widths 120 and 60,
    // one face counts and detection goes on.
    if (CfgGet(m_cfg_one_face_only) == 1 && count > 1) {
        const int minSize = CfgGet(m_cfg_face_min_size);
        int wide = 0;
        for (int i = 0; i < count; ++i) {
            if (faces[i].width > minSize) ++wide;
        }
        if (wide > 1) {
            ReportLiveness(VIGIL_EVENT_MANY_FACES, count, 0, img1, img3, faces, count);
            return;
        }
    }
    // Only the first face is judged for position, quality and liveness.
    const DetectFaceInfo& f = faces[0];
    // The faces lie in the colour frame they were found on, turned under the
    // setting of its own moment.
    int frameW = 0;
    int frameH = 0;
    VisSizeAt(CfgGet(m_cfg_rotate_angle), &frameW, &frameH);
    // The image's own size wins when it is one of the two orientations; otherwise the size under
    // the current setting is used.
    if (img1 != nullptr && EitherWay(img1->width, img1->height, frameW, frameH)) {
        frameW = img1->width;
        frameH = img1->height;
    }
    int position = 0;
    const int roiX = CfgGet(m_cfg_roi[0]);
    const int roiY = CfgGet(m_cfg_roi[1]);
    const int roiW = CfgGet(m_cfg_roi[2]);
    const int roiH = CfgGet(m_cfg_roi[3]);
    // Outside combined mode, and only when all four values are nonzero, the face centre must lie
    // within the region. With a region of 100, 100, 200, 200, a face at x 50 and width 40 has its
    // centre at 70 and is reported at the edge.
    if (!Combined() && roiX != 0 && roiY != 0 && roiW != 0 && roiH != 0) {
        const long cx = static_cast<long>(f.x) + f.width / 2;
        const long cy = static_cast<long>(f.y) + f.height / 2;
        if (cx < roiX || cx > static_cast<long>(roiX) + roiW || cy < roiY ||
            cy > static_cast<long>(roiY) + roiH) {
            position = VIGIL_EVENT_FACE_EDGE;
        }
    } else {
        // Otherwise side margins apply. With a frame width of 640 and a margin of 20, a face at x
        // 600 and width 30 ends at 650 with the margin and is reported as right.
        const int sideH = CfgGet(m_cfg_face_side_h);
        const int sideV = CfgGet(m_cfg_face_side_v);
        if (f.x < sideH) {
            position = VIGIL_EVENT_FACE_LEFT;
        } else if (static_cast<long>(f.x) + f.width + sideH > frameW) {
            position = VIGIL_EVENT_FACE_RIGHT;
        } else if (f.y < sideV || static_cast<long>(f.y) + f.height + sideV > frameH) {
            position = VIGIL_EVENT_FACE_EDGE;
        }
    }
    if (position != 0) {
        ReportLiveness(position, 0, 0, img1, img3, faces, count);
        return;
    }
    // Quality is judged only after the position passed.
    if (f.quality_code != QUALITY_PASSED) {
        ReportLiveness(f.quality_code, 0, 0, img1, img3, faces, count);
        return;
    }
    if (results[0].code == LIVENESS_ALIVE) {
        // Liveness must pass the configured number of times before it is reported.
        if (++m_passCount < CfgGet(m_cfg_live_count_valid)) return;
        // Outside combined mode, a second face that is not alive fails the check unless
        // real-with-fake is allowed; results[1] is read only when there is more than one face.
        if (!Combined() && CfgGet(m_cfg_allow_real_with_fake) == 0 && count > 1 &&
            results[1].code != LIVENESS_ALIVE) {
            VLOG_INFO("face 2 not alive: %d\n", results[1].code);
            VLOG_INFO("OnNirLivenessDetectCallback: attack found %d\n", errorCode);
            ReportLiveness(LIVENESS_NOT_ALIVE, 0, 0, img1, img3, faces, count);
            return;
        }
        int total = 0;
        int living = 0;
        {
            std::lock_guard<std::mutex> lock(m_detectLock);
            // Total time runs from the detection start, liveness time from the first face after
            // it.
            total = m_detectWatch.ElapsedMs();
            living = m_firstFaceArmed ? m_firstFaceWatch.ElapsedMs() : 0;
            std::lock_guard<std::mutex> best(m_bestLock);
            m_bestRect = Corners(f.x, f.y, f.width, f.height);
            // The NIR rect comes from the liveness result, not from the colour face.
            m_nirBestRect = Corners(results[0].x, results[0].y, results[0].width, results[0].height);
            static_assert(sizeof(m_alignedFace) == DETECT_FACE_IMAGE_BYTES, "aligned face size");
            // The static_assert ties the copy length to the detector's face image size at compile
            // time.
            std::memcpy(m_alignedFace, f.face_image, sizeof(m_alignedFace));
            m_alignedFaceReady = 1;
            m_bestFaceReady = StoreBestColour(img1) ? 1 : 0;
            m_nirBestFaceReady = StoreBestNir(img3) ? 1 : 0;
        }
        VLOG_INFO("Detect OK, total time: %d ms, liveness detecting time: %d ms\n", total, living);
        // The times go out as the event's two parameters; ReportLiveness resets the pass count, so
        // a later success needs the full count again.
        ReportLiveness(VIGIL_EVENT_LIVE, total, living, img1, img3, faces, count);
        return;
    }
    // Any other liveness result breaks the run of passes.
    m_passCount = 0;
    const int code = results[0].code;
    if (!Combined() && code == QUALITY_NOT_SHARP) {
        // Outside combined mode the clarity is only logged, scaled for the CamIs735f modules.
        const float clarity = f.quality.clarity * (CamIs735f() ? 0.7f : 1.0f);
        VLOG_INFO("clairty score = %f\n", clarity);
    }
    ReportLiveness(code, 0, 0, img1, img3, faces, count);
}

// --- Frames ---------------------------------------------------------------------------------

int CLDNirDualCam::VisFrameCallback(void* user, int cbType, unsigned char* data, int* width,
                                    int* height, int length) {
    // The trampolines ignore null arguments and return 0 whatever happens.
    if (user && data && width && height) {
        static_cast<CLDNirDualCam*>(user)->OnVisFrame(cbType, data, width, height, length);
    }
    return 0;
}

int CLDNirDualCam::NirFrameCallback(void* user, int cbType, unsigned char* data, int* width,
                                    int* height, int length) {
    if (user && data && width && height) {
        static_cast<CLDNirDualCam*>(user)->OnNirFrame(cbType, data, width, height, length);
    }
    return 0;
}

bool CLDNirDualCam::PrepareVisFrame(unsigned char* data, int* width, int* height, int length,
                                    int* w, int* h, int* angle) {
    const int camW = m_camWidth;
    const int camH = m_camHeight;
    // A frame of another size or shorter than its format is refused: the
    // work below is in place and sized by the format.
    if (camW <= 0 || camH <= 0 || *width != camW || *height != camH ||
        static_cast<long>(length) < static_cast<long>(camW) * camH * 3) {
        VLOG_DEBUG("vis frame %dx%d (%d bytes) refused, format %dx%d\n", *width, *height, length,
                   camW, camH);
        return false;
    }
    // The setting is read once: the frame's turn, its size and the pair it
    // joins all follow that one value, whenever the setting changes.
    *angle = CfgGet(m_cfg_rotate_angle);
    const int turn = (VisSensorTurn() + *angle) % 360;
    // The frame is turned in place, and a failed turn drops the frame.
    if (Base_RotateFrame(data, camW, camH, 3, turn) != VIGIL_OK) return false;
    vigil::TurnedSize(turn, camW, camH, w, h);
    // The caller's size is rewritten only when the turn swapped it; a 180-degree turn keeps it.
    if (*w != *width) {
        *width = *w;
        *height = *h;
    }
    if (CfgGet(m_cfg_cam_mirror) == 1) vigil::MirrorRows(data, *w, *h, 3);
    // While paused, the first frame is held and every later frame is overwritten with it, freezing
    // the preview; a frame larger than the hold buffer passes unchanged.
    if (m_paused) {
        const size_t size = static_cast<size_t>(*w) * *h * 3;
        std::lock_guard<std::mutex> lock(m_bestLock);
        if (size <= m_pauseFrame.size()) {
            // A frame held under another setting has other rows: the first
            // frame under the new one is held instead.
            if (!m_pauseHeld || m_pauseAngle != *angle) {
                std::memcpy(m_pauseFrame.data(), data, size);
                m_pauseAngle = *angle;
                m_pauseHeld = 1;
            } else {
                std::memcpy(data, m_pauseFrame.data(), size);
            }
        }
    }
    return true;
}

// Draws the last face rect only while it is valid, under the lock the detector callbacks use to
// update it.
void CLDNirDualCam::DrawFaceRectOnFrame(uint8_t* frame, int width, int height, int type,
                                        int thickness, int colour) {
    std::lock_guard<std::mutex> lock(m_detectLock);
    if (!m_faceRectValid) return;
    Base_DrawFaceRect(frame, width, height, m_faceRect.left, m_faceRect.top, m_faceRect.right,
                      m_faceRect.bottom, type, thickness, colour);
}

// The overlay sits at the top right: in a frame 640 wide with a 160-wide overlay it starts at x
// 480, y 0.
void CLDNirDualCam::PasteNirOverlay(uint8_t* frame, int width, int height) {
    const int ratio = CfgGet(m_cfg_nir_overlay_ratio);
    if (CfgGet(m_cfg_nir_overlay) == 0 || ratio <= 1) return;
    std::lock_guard<std::mutex> lock(m_nirOverlayLock);
    if (m_nirOverlay.empty() || m_overlayWidth <= 0 || m_overlayHeight <= 0) return;
    vigil::PasteBGR24(frame, width, height, width - m_overlayWidth, 0, m_nirOverlay.data(),
                      m_overlayWidth, m_overlayHeight);
}

// A capture is offered before anything is drawn, and the frame is queued for detection before the
// mask, rect and overlay are drawn, so the detector sees clean pixels while the preview gets the
// drawings.
void CLDNirDualCam::OnVisFrame(int, unsigned char* data, int* width, int* height, int length) {
    int w = 0;
    int h = 0;
    int angle = 0;
    if (!PrepareVisFrame(data, width, height, length, &w, &h, &angle)) return;
    if (m_captureRequested && m_captureImgType == 0) {
        if (CfgGet(m_cfg_catpure_with_face_rect) != 0) {
            // The rect is drawn on a copy, so the frame queued for detection below stays clean.
            std::vector<uint8_t> copy(data, data + static_cast<size_t>(w) * h * 3);
            DrawFaceRectOnFrame(copy.data(), w, h, CfgGet(m_cfg_capture_face_rect_type),
                                CfgGet(m_cfg_capture_face_rect_bold),
                                CfgGet(m_cfg_capture_face_rect_color));
            Base_OfferCaptureFrame(0, copy.data(), w, h);
        } else {
            Base_OfferCaptureFrame(0, data, w, h);
        }
    }
    vigil::FrameImage img;
    img.data = data;
    img.length = w * h * 3;
    img.width = w;
    img.height = h;
    img.format = 1;
    QueueFramePair(&img, nullptr, nullptr, angle);
    BlendFaceMask(data, w, h, angle);
    // No live rect is drawn on a paused preview.
    if (!m_paused) {
        DrawFaceRectOnFrame(data, w, h, CfgGet(m_cfg_face_rect_type), CfgGet(m_cfg_face_rect_bold),
                            CfgGet(m_cfg_face_rect_color));
    }
    PasteNirOverlay(data, w, h);
    VigilFrameInfo info{w, h, VIGIL_FRAME_BGR24, w * h * 3, data};
    // The size passes the buffer's capacity in and gets the encoded length back. If the buffer is
    // empty or encoding fails, the frame goes out as BGR24 below.
    if (CfgGet(m_cfg_frame_callback_is_jpg) != 0) {
        std::lock_guard<std::mutex> lock(m_visFrameLock);
        int size = static_cast<int>(m_jpgFrameBuf.size());
        if (size > 0 && Base_ImageEncode(data, false, w, h, "jpg", 90, m_jpgFrameBuf.data(),
                                         &size) == VIGIL_OK) {
            info = VigilFrameInfo{w, h, VIGIL_FRAME_JPEG, size, m_jpgFrameBuf.data()};
            // Delivered under the same lock, so the buffer stays whole.
            VigilFrameCallback cb = m_visFrameCb;
            if (cb) {
                // Recorded so that calls like LDCam_Close made from inside the user's callback are
                // refused.
                m_frameThread[0] = std::this_thread::get_id();
                cb(m_visFrameUser, VIGIL_STREAM_VIS, &info);
                m_frameThread[0] = std::thread::id();
            }
            return;
        }
    }
    Base_DeliverFrame(VIGIL_STREAM_VIS, &info);
}

void CLDNirDualCam::OnNirFrame(int, unsigned char* data, int* width, int* height, int length) {
    const int camW = m_nirCamWidth;
    const int camH = m_nirCamHeight;
    if (camW <= 0 || camH <= 0 || *width != camW || *height != camH ||
        static_cast<long>(length) < static_cast<long>(camW) * camH * 3) {
        VLOG_DEBUG("nir frame %dx%d (%d bytes) refused, format %dx%d\n", *width, *height, length,
                   camW, camH);
        return;
    }
    // The NIR frame has no sensor turn, only the setting.
    const int angle = CfgGet(m_cfg_rotate_angle);
    if (Base_RotateFrame(data, camW, camH, 3, angle) != VIGIL_OK) return;
    int w = 0;
    int h = 0;
    vigil::TurnedSize(angle, camW, camH, &w, &h);
    if (w != *width) {
        *width = w;
        *height = h;
    }
    if (CfgGet(m_cfg_cam_mirror) == 1) vigil::MirrorRows(data, w, h, 3);
    const int ratio = CfgGet(m_cfg_nir_overlay_ratio);
    if (CfgGet(m_cfg_nir_overlay) != 0 && ratio > 1) {
        std::lock_guard<std::mutex> lock(m_nirOverlayLock);
        const int ow = w / ratio;
        const int oh = h / ratio;
        // Scales into the overlay only when the result fits the buffer made at start.
        if (!m_nirOverlay.empty() && ow > 0 && oh > 0 &&
            static_cast<size_t>(ow) * oh * 3 <= m_nirOverlay.size()) {
            if (vigil::ScalerRGB24_Bilinear(m_nirOverlay.data(), data, w, h, ow, oh)) {
                m_overlayWidth = ow;
                m_overlayHeight = oh;
            } else {
                VLOG_ERR("No memory for nir overlay\n");
            }
        }
    }
    // Capture type 1 takes the NIR frame, turned and mirrored but otherwise untouched.
    if (m_captureRequested && m_captureImgType == 1) Base_OfferCaptureFrame(1, data, w, h);
    vigil::FrameImage img;
    img.data = data;
    img.length = w * h * 3;
    img.width = w;
    img.height = h;
    img.format = 2;
    // Queued without depth; the set's depth slot is filled elsewhere, if at all.
    QueueFramePair(nullptr, &img, nullptr, angle);
    VigilFrameInfo info{w, h, VIGIL_FRAME_BGR24, w * h * 3, data};
    Base_DeliverFrame(VIGIL_STREAM_NIR, &info);
}

// Joins a visible and a NIR frame in one set from the base's free queue and hands the set on once
// both halves are in. For example, a vis frame arrives with NIR running and none waiting, so it is
// stored and m_visPresent is set; the next NIR frame is copied and the set goes to the filled
// queue. Without a NIR camera running, each vis frame goes alone.
void CLDNirDualCam::QueueFramePair(const vigil::FrameImage* vis, const vigil::FrameImage* nir,
                                   const vigil::FrameImage* depth, int angle) {
    auto copyInto = [](vigil::FrameImage& dst, const vigil::FrameImage& src) {
        // A copy is refused for an empty frame, a frame larger than the slot's capacity, or a slot
        // without a buffer.
        if (src.length <= 0 || src.length > dst.capacity || dst.data == nullptr) return false;
        std::memcpy(dst.data, src.data, static_cast<size_t>(src.length));
        dst.length = src.length;
        dst.width = src.width;
        dst.height = src.height;
        dst.format = src.format;
        return true;
    };
    std::lock_guard<std::mutex> lock(m_pairLock);
    if (m_pairSet == nullptr) {
        m_pairSet = Base_PopEmptyFrame();
        if (m_pairSet == nullptr) return;  // no free set: the frame is dropped
    }
    // Both halves of a pair are turned alike: a half waiting from before the
    // setting changed is given up, and the new half starts the pair.
    if ((m_visPresent || m_nirPresent) && m_pairSet->rotation != angle) {
        for (vigil::FrameImage& img : m_pairSet->images) img.length = 0;
        m_visPresent = false;
        m_nirPresent = false;
    }
    // The set carries the rotation its halves were turned under, which OnDetect passes to face AE.
    m_pairSet->rotation = angle;
    // Gives the set to the filled queue; the next frame pops a new one.
    auto handOn = [this]() {
        Base_PushFilledFrame(m_pairSet);
        m_pairSet = nullptr;
        m_visPresent = false;
        m_nirPresent = false;
    };
    if (vis != nullptr) {
        // A failed copy leaves the pair state as it was.
        if (!copyInto(m_pairSet->images[0], *vis)) return;
        if (NirRunning()) {
            // A second vis frame before any NIR frame overwrites the first and keeps waiting.
            if (m_nirPresent) {
                handOn();
            } else {
                m_visPresent = true;
            }
        } else {
            handOn();
        }
        return;
    }
    if (nir == nullptr) return;
    if (!copyInto(m_pairSet->images[1], *nir)) return;
    // A depth half that cannot be copied also gives up the NIR half, so no partial set is handed
    // on.
    if (depth != nullptr && !copyInto(m_pairSet->images[2], *depth)) {
        m_pairSet->images[1].length = 0;
        return;
    }
    if (m_visPresent) {
        handOn();
    } else {
        m_nirPresent = true;
    }
}

// Returns a half-filled set to the base and clears both flags.
void CLDNirDualCam::DropFramePair() {
    std::lock_guard<std::mutex> lock(m_pairLock);
    if (m_pairSet) Base_ReleaseFrame(m_pairSet);
    m_pairSet = nullptr;
    m_visPresent = false;
    m_nirPresent = false;
}

void CLDNirDualCam::OnDeviceLost(int event, const char* cameraName) {
    // Only camera-lost events while open are handled.
    if (!m_opened || event != APERTURE_EVENT_CAMERA_LOST || cameraName == nullptr) return;
    const std::string shown = VigilLogText(cameraName);
    VLOG_INFO("Device lost: %s\n", shown.c_str());
    // Display names are compared case-insensitively; parameter 1 marks the visible camera and 2
    // the NIR camera, and both are reported if both names match.
    if (m_visCam && vqStrSameNoCase(m_visCamInfo.displayName, cameraName)) {
        VLOG_INFO("vis cam lost: %s\n", shown.c_str());
        Report(VIGIL_EVENT_CAMERA_LOST, 1, 0, "vis cam lost");
    }
    if (m_nirCam && vqStrSameNoCase(m_nirCamInfo.displayName, cameraName)) {
        VLOG_INFO("nir cam lost: %s\n", shown.c_str());
        Report(VIGIL_EVENT_CAMERA_LOST, 2, 0, "nir cam lost");
    }
}
