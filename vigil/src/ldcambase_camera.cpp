// Listing, opening and starting the cameras of a camera object.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "bedrock/vq_system.h"
#include "device_events.h"
#include "fixed_text.h"
#include "ldcambase.h"
#include "text_util.h"
#include "vigil_log.h"

namespace {

// Open types of Base_OpenDualCam.
enum OpenType {
    // These values are the type argument of Base_OpenDualCam, which rejects anything outside 0..4.
    OPEN_AUTO = 0,      // by the camera class's identifier table
    OPEN_BY_INDEX = 1,  // by enumeration index
    OPEN_BY_ID = 2,     // by "vid:pid"
    OPEN_BY_NAME = 3,   // by friendly name
    OPEN_BY_PATH = 4,   // by a part of the device path
};

// Characters of a device-path text that are not compared: the prefix of the
// device interface name ("\\?\") that callers copy with the path.
const size_t kPathPrefixSkip = 4;
// Size in bytes of each local buffer that holds an open text or a path pattern.
const size_t kOpenTextSize = 255;

// Builds the text that the identifier table and the OPEN_BY_ID rule compare: vid, a colon, then
// pid. For example, vid "1234" and pid "abcd" give "1234:abcd".
std::string Identifier(const ApertureCamInfo& info) {
    return std::string(info.vid) + ":" + info.pid;
}

// The device path of a camera as the path rule compares it: the display
// name with '#' as '\', lower case.
std::string DevicePathOf(const ApertureCamInfo& info) {
    // The buffer is as large as displayName, the text it is converted from.
    char path[sizeof(info.displayName)];
    vigil::CopyDevicePathId(info.displayName, path);
    vigil::ToLowerInPlace(path);
    return path;
}

// The pattern of a caller's path text: without its first characters, lower
// case, with '#' as '\' like the paths it is compared with, so the path as
// the camera list gives it opens that camera too.
std::string PathPattern(const char* text) {
    // A text of kPathPrefixSkip characters or fewer leaves nothing after the skipped prefix. The
    // empty result is what Base_OpenDualCam rejects as too short.
    if (std::strlen(text) <= kPathPrefixSkip) return std::string();
    char pattern[kOpenTextSize];
    vigil::CopyFixedText(pattern, sizeof(pattern), text + kPathPrefixSkip);
    char path[kOpenTextSize];
    vigil::CopyDevicePathId(pattern, path);
    vigil::ToLowerInPlace(path);
    return path;
}

// A configured index text: a number, or -1 (no camera) when empty or not one.
int ConfiguredIndex(const char* text) {
    // strtol reads a leading decimal number, so "3" gives 3 and "7x" gives 7. With "" or "abc",
    // end stays at text and the result is -1. Any value outside -1..1000000, such as "-5", also
    // gives -1.
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v < -1 || v > 1000000) return -1;
    return static_cast<int>(v);
}

}  // namespace

// On entry *count is the room in list. It is set to 0 first, so every failure leaves 0 and only
// success writes the number found. list may be null only when no camera is present. Each entry
// gets vid, pid, friendly name and display name (as devicePath), in the capture library's
// enumeration order.
int CLDCamBase::Base_EnumCameras(VigilCameraInfo* list, int* count) {
    if (count == nullptr) {
        VLOG_ERR("Base_EnumCameras: count is NULL\n");
        return VIGIL_ERR_INVALID;
    }
    const int capacity = *count;
    *count = 0;
    int n = 0;
    int rc = Aperture_GetCamCount(&n);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Aperture_GetCamCount error, ret = %d\n", rc);
        return VIGIL_ERR_WORKDIR;
    }
    // Example: room for 2 with 3 cameras present fails with VIGIL_ERR_BUFFER_SMALL, and *count is
    // left at 0.
    if (capacity < n || (n > 0 && list == nullptr)) {
        VLOG_ERR("Base_EnumCameras: room for %d cameras, %d present\n", capacity, n);
        return VIGIL_ERR_BUFFER_SMALL;
    }
    for (int i = 0; i < n; ++i) {
        ApertureCamInfo info{};
        // A failed query aborts the whole list. Entries already written stay in list, but *count
        // stays 0.
        rc = Aperture_GetCamInfo(i, &info);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Aperture_GetCamInfo error, ret = %d\n", rc);
            return VIGIL_ERR_WORKDIR;
        }
        VigilCameraInfo& out = list[i];
        vigil::CopyFixedText(out.vid, sizeof(out.vid), info.vid);
        vigil::CopyFixedText(out.pid, sizeof(out.pid), info.pid);
        vigil::CopyFixedText(out.name, sizeof(out.name), info.friendlyName);
        vigil::CopyFixedText(out.devicePath, sizeof(out.devicePath), info.displayName);
    }
    *count = n;
    return VIGIL_OK;
}

// Searches rows in order, and within each row the visible identifier before the NIR one, so the
// first hit decides: 1 for visible, 2 for NIR, 0 for no hit or a null table or id. Comparison
// ignores case and skips empty identifiers. A hit on a row with faceAE 1 sets m_faceAEModule,
// which this method never clears; Base_OpenDualCam resets it on entry.
int CLDCamBase::Base_MatchCameraId(const LDCamIdRow* table, int rows, const char* id) {
    if (table == nullptr || id == nullptr) return 0;
    for (int i = 0; i < rows; ++i) {
        if (table[i].visId[0] != '\0' && vqStrSameNoCase(id, table[i].visId)) {
            if (table[i].faceAE == 1) m_faceAEModule = 1;
            return 1;
        }
        if (table[i].nirId[0] != '\0' && vqStrSameNoCase(id, table[i].nirId)) {
            if (table[i].faceAE == 1) m_faceAEModule = 1;
            return 2;
        }
    }
    return 0;
}

// Walks the present cameras through the table until both a visible and a NIR identifier have been
// seen. *status becomes 1 when both were seen and 2 otherwise; it stays 0 only when the count
// query fails. The return reflects the last camera queried, so a failed query followed by a
// successful one gives VIGIL_OK. The matching here can also set m_faceAEModule.
int CLDCamBase::Base_GetCameraStatus(const LDCamIdRow* table, int rows, int* status) {
    if (status == nullptr) return VIGIL_ERR_INVALID;
    *status = 0;
    int n = 0;
    int rc = Aperture_GetCamCount(&n);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Base_GetCameraStatus:  Aperture_GetCamCount err,ret = %d\n", rc);
        return VIGIL_ERR_CAPTURE_SDK;
    }
    int ret = VIGIL_OK;
    bool vis = false;
    bool nir = false;
    for (int i = 0; i < n && !(vis && nir); ++i) {
        ApertureCamInfo info{};
        rc = Aperture_GetCamInfo(i, &info);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Base_GetCameraStatus:  Aperture_GetCamInfo err,ret = %d\n", rc);
            ret = VIGIL_ERR_CAPTURE_SDK;
            continue;
        }
        ret = VIGIL_OK;
        const int match = Base_MatchCameraId(table, rows, Identifier(info).c_str());
        if (match == 1) vis = true;
        if (match == 2) nir = true;
    }
    *status = (vis && nir) ? 1 : 2;
    return ret;
}

// Opens one listed camera and stores its handle and info in the visible or the NIR slot. On
// failure neither slot is touched and the visible or NIR open error is returned. Device-event slot
// 0 is the visible camera and slot 1 the NIR one, the same numbers Base_CloseCameras clears.
int CLDCamBase::OpenOne(const ApertureCamInfo& info, bool visible) {
    const std::string id = Identifier(info);
    VLOG_INFO(visible ? "found vis cam: %s, id: %s\n" : "found nir cam: %s, id: %s\n",
              VigilLogText(info.friendlyName).c_str(), VigilLogText(id).c_str());
    ApertureCamHandle handle = nullptr;
    const int rc = Aperture_Open(&info, 0, &handle);
    if (rc != APERTURE_OK || handle == nullptr) {
        VLOG_ERR("Base_OpenDualCam:  Aperture_Open err, ret = %d\n", rc);
        return visible ? VIGIL_ERR_OPEN_VIS : VIGIL_ERR_OPEN_NIR;
    }
    if (visible) {
        m_visCam = handle;
        m_visCamInfo = info;
        VLOG_INFO("Open vis cam OK\n");
    } else {
        m_nirCam = handle;
        m_nirCamInfo = info;
        VLOG_INFO("Open nir cam OK\n");
    }
    vigil::SetDeviceEventCamera(this, visible ? 0 : 1, info.displayName);
    return VIGIL_OK;
}

// Opens a visible camera and, where wanted, a NIR one from the present devices. The configured
// open way overrides the caller's type: 1 reads both indexes from the configuration, 2 reads both
// vid:pid texts. The NIR camera is not wanted when its text is empty, when its index is -1, or for
// OPEN_AUTO when kind is other than 0 or 2. A missing visible camera always fails the call.
int CLDCamBase::Base_OpenDualCam(const LDCamIdRow* table, int rows, int type, int kind,
                                 int visIndex, int nirIndex, const char* visText,
                                 const char* nirText) {
    VLOG_FUNC("CLDCamBase::Base_OpenDualCam() enter\n");
    int ret = VIGIL_OK;
    // Every return passes through finish, so the exit is logged with the final ret.
    auto finish = [&ret]() {
        VLOG_FUNC("CLDCamBase::Base_OpenDualCam() exit, ret = %d\n", ret);
        return ret;
    };
    m_faceAEModule = 0;
    if (type < OPEN_AUTO || type > OPEN_BY_PATH) {
        VLOG_ERR("Base_OpenDualCam: invalid type: %d\n", type);
        ret = VIGIL_ERR_INVALID;
        return finish();
    }
    if (m_visCam || m_nirCam) {
        // A second open would lose the handles of the first.
        VLOG_ERR("Base_OpenDualCam: camera opened already\n");
        ret = VIGIL_ERR_INVALID;
        return finish();
    }
    char vis[kOpenTextSize];
    char nir[kOpenTextSize];
    // Local copies, because the configured open way may overwrite them below.
    vigil::CopyFixedText(vis, sizeof(vis), visText);
    vigil::CopyFixedText(nir, sizeof(nir), nirText);
    bool nirWanted = true;

    int n = 0;
    int rc = Aperture_GetCamCount(&n);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Base_OpenDualCam:  Aperture_GetCamCount err,ret = %d\n", rc);
        ret = VIGIL_ERR_CAPTURE_SDK;
        return finish();
    }

    // With open way 1, an empty or non-numeric index text becomes -1; for the NIR index, -1 means
    // no NIR camera is wanted.
    const int openWay = vigil::CfgGet(m_cfg_cam_open_way);
    if (openWay == 1) {
        type = OPEN_BY_INDEX;
        visIndex = ConfiguredIndex(m_cfg_cam_vis_id);
        nirIndex = ConfiguredIndex(m_cfg_cam_nir_id);
        VLOG_INFO("Base_OpenDualCam: open by config setting index(vis:%d, nir:%d)\n", visIndex,
                  nirIndex);
    } else if (openWay == 2) {
        type = OPEN_BY_ID;
        vigil::CopyFixedText(vis, sizeof(vis), m_cfg_cam_vis_id);
        vigil::CopyFixedText(nir, sizeof(nir), m_cfg_cam_nir_id);
        VLOG_INFO("Base_OpenDualCam: open by config setting vid/pid(vis:%s, nir:%s)\n",
                  VigilLogText(vis).c_str(), VigilLogText(nir).c_str());
    }

    std::string visPattern;
    std::string nirPattern;
    switch (type) {
    case OPEN_AUTO:
        // kind 0 looks for both cameras, kind 1 for the visible one only.
        if (kind != 0 && kind != 2) nirWanted = false;
        break;
    case OPEN_BY_INDEX:
        if (nirIndex == -1) nirWanted = false;
        break;
    case OPEN_BY_ID:
    case OPEN_BY_NAME:
        if (nir[0] == '\0') nirWanted = false;
        break;
    case OPEN_BY_PATH:
        // A short text leaves nothing to compare and would match any device.
        visPattern = PathPattern(vis);
        nirPattern = PathPattern(nir);
        if (nir[0] == '\0') nirWanted = false;
        if (visPattern.empty() || (nirWanted && nirPattern.empty())) {
            VLOG_ERR("Base_OpenDualCam: device path text too short: vis(%s), nir(%s)\n",
                     VigilLogText(vis).c_str(), VigilLogText(nir).c_str());
            ret = VIGIL_ERR_INVALID;
            return finish();
        }
        break;
    }

    // Each pass opens at most one camera, and the visible slot comes first. For example, with
    // OPEN_BY_ID and the same "1234:abcd" given for both, the first matching device opens as
    // visible and the next matching one as NIR. The loop stops once every wanted slot is filled.
    for (int i = 0; i < n; ++i) {
        if (m_visCam && (!nirWanted || m_nirCam)) break;
        ApertureCamInfo info{};
        rc = Aperture_GetCamInfo(i, &info);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Base_OpenDualCam:  Aperture_GetCamInfo err, ret = %d\n", rc);
            // A failed query is recorded in ret, but the search goes on; the checks after the loop
            // decide the final result.
            ret = VIGIL_ERR_CAPTURE_SDK;
            continue;
        }
        const std::string id = Identifier(info);
        VLOG_INFO("check camera: index(%d), name (%s), id(%s)\n", info.index,
                  VigilLogText(info.friendlyName).c_str(), VigilLogText(id).c_str());
        bool asVis = false;
        bool asNir = false;
        switch (type) {
        case OPEN_AUTO: {
            const int match = Base_MatchCameraId(table, rows, id.c_str());
            asVis = (kind == 0 || kind == 1) && match == 1;
            asNir = nirWanted && match == 2;
            break;
        }
        case OPEN_BY_INDEX:
            asVis = info.index == visIndex;
            asNir = nirWanted && info.index == nirIndex;
            break;
        case OPEN_BY_ID:
            asVis = vqStrSameNoCase(id.c_str(), vis);
            asNir = nirWanted && vqStrSameNoCase(id.c_str(), nir);
            break;
        case OPEN_BY_NAME:
            // Friendly names compare as identifiers do, ignoring case.
            asVis = vqStrSameNoCase(info.friendlyName, vis);
            asNir = nirWanted && vqStrSameNoCase(info.friendlyName, nir);
            break;
        case OPEN_BY_PATH: {
            const std::string path = DevicePathOf(info);
            asVis = path.find(visPattern) != std::string::npos;
            asNir = nirWanted && path.find(nirPattern) != std::string::npos;
            break;
        }
        }
        // Only the first match of each camera is opened: later matches would
        // replace (and leak) the handle.
        bool visible;
        if (asVis && !m_visCam) {
            visible = true;
        } else if (asNir && !m_nirCam) {
            visible = false;
        } else {
            continue;
        }
        // An explicit selection may open a device that is not in the table. This only logs the
        // fact, and the open still proceeds.
        if (type != OPEN_AUTO && Base_MatchCameraId(table, rows, id.c_str()) == 0) {
            VLOG_INFO(visible ? "vis not vq camera:id: %s\n" : "nir not vq camera:id: %s\n",
                      VigilLogText(id).c_str());
        }
        ret = OpenOne(info, visible);
        // An open failure ends the search at once with that error, and a camera opened earlier in
        // the loop stays in its slot.
        if (ret != VIGIL_OK) return finish();
    }

    // The visible camera is checked first, so when both are missing only the visible one is
    // reported.
    if (!m_visCam) {
        VLOG_ERR("vis camera not found\n");
        ret = VIGIL_ERR_CAMERA_NOT_FOUND;
    } else if (nirWanted && !m_nirCam) {
        VLOG_ERR("nir camera not found\n");
        ret = VIGIL_ERR_CAMERA_NOT_FOUND;
    } else {
        // Every wanted camera is open: a failed query of another device
        // does not make the open fail.
        ret = VIGIL_OK;
    }
    return finish();
}

void CLDCamBase::Base_CloseCameras() {
    // A camera the capture library does not close (asked from its own frame
    // callback) stays open and known: forgetting it would leave it
    // streaming into this object.
    auto closeOne = [this](ApertureCamHandle* cam, std::atomic<int>* started, int slot,
                           const char* which) {
        // An empty slot is skipped, so for a second close or a single open camera this does
        // nothing for the empty slot.
        if (!*cam) return;
        const int rc = Aperture_Close(*cam);
        // APERTURE_ERR_HANDLE is handled like success: the slot, its started flag and its event
        // registration are cleared as well.
        if (rc != APERTURE_OK && rc != APERTURE_ERR_HANDLE) {
            VLOG_ERR("Base_CloseCameras: Aperture_Close for %s cam err, ret = %d\n", which, rc);
            return;
        }
        *cam = nullptr;
        *started = 0;
        vigil::SetDeviceEventCamera(this, slot, nullptr);
    };
    closeOne(&m_visCam, &m_visStarted, 0, "vis");
    closeOne(&m_nirCam, &m_nirStarted, 1, "nir");
}

// Runs on one worker thread per camera. It starts streaming and stores the outcome in the visible
// or NIR start result, turning any library failure into the camera's own start error and setting
// the started flag only on success. Base_UvcStartVideoInThread joins the thread before it reads
// these fields.
void CLDCamBase::StartCamThreadProc(ApertureCamHandle cam, bool visible) {
    VLOG_INFO("Thread Start Cam: 0x%p\n", static_cast<void*>(cam));
    int ret = VIGIL_OK;
    const int rc = Aperture_StartVideo(cam, 0);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Aperture_StartVideo err, ret = %d\n", rc);
        ret = VIGIL_ERR_START_VIDEO;
    }
    VLOG_INFO("Thread Start Cam: 0x%p  end\n", static_cast<void*>(cam));
    if (visible) {
        if (ret != VIGIL_OK) ret = VIGIL_ERR_START_VIS;
        else m_visStarted = 1;
        m_visStartResult = ret;
    } else {
        if (ret != VIGIL_OK) ret = VIGIL_ERR_START_NIR;
        else m_nirStarted = 1;
        m_nirStartResult = ret;
    }
}

// which 0 selects both cameras, 1 the visible one, 2 the NIR one, and only an open camera whose
// started flag is clear is started. Both results are first reset to VIGIL_ERR_WORKDIR, so a
// selected camera that this call does not start keeps that value and makes the call return it. The
// start-in-thread setting chooses between starting both at once on worker threads and starting
// them one after the other here.
int CLDCamBase::Base_UvcStartVideoInThread(int which) {
    vigil::Stopwatch watch;
    m_visStartResult = VIGIL_ERR_WORKDIR;
    m_nirStartResult = VIGIL_ERR_WORKDIR;
    const bool startVis = m_visCam && (which == 0 || which == 1) && m_visStarted == 0;
    const bool startNir = m_nirCam && (which == 0 || which == 2) && m_nirStarted == 0;

    if (vigil::CfgGet(m_cfg_start_in_thread) != 0) {
        std::thread visThread;
        std::thread nirThread;
        try {
            if (startVis) visThread = std::thread(&CLDCamBase::StartCamThreadProc, this, m_visCam, true);
        } catch (const std::system_error&) {
            VLOG_ERR("Base_UvcStartVideoInThread: create thread err\n");
            m_visStartResult = VIGIL_ERR_THREAD;
        }
        try {
            if (startNir) nirThread = std::thread(&CLDCamBase::StartCamThreadProc, this, m_nirCam, false);
        } catch (const std::system_error&) {
            VLOG_ERR("Base_UvcStartVideoInThread: create thread err\n");
            m_nirStartResult = VIGIL_ERR_THREAD;
        }
        // Both threads are joined before any result is read, so the result fields are final by the
        // checks below.
        if (visThread.joinable()) {
            VLOG_INFO("Wait Cam: 0x%p start\n", static_cast<void*>(m_visCam));
            visThread.join();
            VLOG_INFO("Wait Cam: 0x%p start end\n", static_cast<void*>(m_visCam));
        }
        if (nirThread.joinable()) {
            VLOG_INFO("Wait Cam: 0x%p start\n", static_cast<void*>(m_nirCam));
            nirThread.join();
            VLOG_INFO("Wait Cam: 0x%p start end\n", static_cast<void*>(m_nirCam));
        }
    } else {
        // Only a camera this call started is marked as running, and only it
        // is stopped again when the other fails: a camera left out (which 1
        // or 2) can still be started by a later call.
        if (startVis) {
            VLOG_INFO("start vis cam\n");
            const int rc = Aperture_StartVideo(m_visCam, 0);
            if (rc != APERTURE_OK) {
                VLOG_ERR("Aperture_StartVideo for vis cam error: %d\n", rc);
                m_visStartResult = VIGIL_ERR_START_VIS;
                return VIGIL_ERR_START_VIS;
            }
            VLOG_INFO("start vis cam ok\n");
            m_visStartResult = VIGIL_OK;
            m_visStarted = 1;
        }
        if (startNir) {
            VLOG_INFO("start nir cam\n");
            const int rc = Aperture_StartVideo(m_nirCam, 0);
            if (rc != APERTURE_OK) {
                VLOG_ERR("Aperture_StartVideo for nir cam error: %d\n", rc);
                if (startVis) {
                    Aperture_StopVideo(m_visCam);
                    m_visStarted = 0;
                }
                m_nirStartResult = VIGIL_ERR_START_NIR;
                return VIGIL_ERR_START_NIR;
            }
            VLOG_INFO("start nir cam ok\n");
            m_nirStartResult = VIGIL_OK;
            m_nirStarted = 1;
        }
    }

    // The visible result is checked before the NIR one, so when both fail the visible error is
    // returned. Example: which 2 with both cameras open skips this check, and only the NIR result
    // decides.
    if (m_visCam && (which == 0 || which == 1) && m_visStartResult != VIGIL_OK) {
        VLOG_ERR("Vis camera start fail, ret = %d\n", m_visStartResult);
        return m_visStartResult;
    }
    if (m_nirCam && (which == 0 || which == 2) && m_nirStartResult != VIGIL_OK) {
        VLOG_ERR("NIR camera start fail, ret = %d\n", m_nirStartResult);
        return m_nirStartResult;
    }
    // The elapsed time is logged only when every selected camera started.
    VLOG_INFO("--------------------- Camera start cost time %d\n", watch.ElapsedMs());
    return VIGIL_OK;
}
