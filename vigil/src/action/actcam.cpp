/*
 * Implements CLDActCam, the action-liveness camera, over the Aperture capture layer and the Base_
 * helpers. A caller initialises, opens one visible camera (from the settings, by index, id, name
 * or path), sets the format, starts video, sets an action list and starts detecting. Each frame
 * then reaches OnVisFrame on the capture thread, which checks its size, mirrors it, hands it to
 * capture and to the detection queue, draws the overlay into it and passes it on. m_detectLock
 * guards the stage and drawing state shared by caller calls, the frame thread and the other
 * threads. Calls that stop threads refuse to run on this camera's own threads.
 */
#include "action/actcam.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "bedrock/vq_system.h"
#include "device_events.h"
#include "image_util.h"
#include "text_util.h"
#include "vigil_log.h"

namespace vigil {

// Returns null when allocation fails rather than throwing.
CLDCamera* MakeActCamera() { return new (std::nothrow) CLDActCam(); }

namespace action {

// The keys that LDCam_SetLiveActionList accepts in an action list.
bool IsActionKey(int key) {
    switch (key) {
    case LIVE_ACTION_PREPARE:
    case LIVE_ACTION_LEFT:
    case LIVE_ACTION_RIGHT:
    case LIVE_ACTION_BLINK:
    case LIVE_ACTION_MOUTH:
    case LIVE_ACTION_HEAD_UP:
    case LIVE_ACTION_HEAD_DOWN:
    case LIVE_ACTION_HEAD_SHAKE:
    case LIVE_ACTION_ANTI_HACK:
        return true;
    default:
        return false;
    }
}

}  // namespace action
}  // namespace vigil

namespace {

// Open modes of OpenCamera.
enum { kOpenAuto = 0, kOpenByIndex = 1, kOpenById = 2, kOpenByName = 3, kOpenByPath = 4 };

// Both macros paste the method name into the log text, so name must be a string literal.
#define FUNC_ENTER(name) VLOG_FUNC("CLDActCam::" name "() enter\n")
#define FUNC_EXIT(name, ret) VLOG_FUNC("CLDActCam::" name "() exit, ret = %d\n", ret)

}  // namespace

CLDActCam::CLDActCam()
    : m_facesStore(new TrackedFace[vigil::action::kMaxTrackedFaces]()) {
    m_faces = m_facesStore.get();
    // Until the settings are read the camera holds these (the file's
    // values replace them).
    m_cfg_face_min_size = 100;
    // These values hold only until Base_LoadConfigSettings runs in OpenCamera.
    m_cfg_face_max_size = 800;
    m_cfg_front_anti_hack = 1;
    m_cfg_rear_anti_hack = 0;
}

CLDActCam::~CLDActCam() {
    // Device events are detached before the camera closes. The voice player goes last, after
    // LDCam_Close has stopped video.
    Base_DetachDeviceEvents();
    LDCam_Close();
    player_ptr_.reset();
}

bool CLDActCam::CalledFromOwnThread(const char* what) const {
    // Compares the caller's thread with the thread running an event callback, frame thread slot 0,
    // and the detecting and timer threads. Stopping or joining those threads from inside one of
    // them would make a thread wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    if (m_eventThread.load() == self || m_frameThread[0].load() == self ||
        m_detectThread.get_id() == self || m_timerThread.get_id() == self) {
        VLOG_ERR("CLDActCam::%s: refused inside a callback of this camera\n", what);
        return true;
    }
    return false;
}

int CLDActCam::LDCam_Init() {
    FUNC_ENTER("LDCam_Init");
    int ret = VIGIL_OK;
    try {
        // The player is built outside the lock and swapped in under m_voiceLock. A second
        // LDCam_Init replaces and destroys the previous player.
        auto player = std::make_unique<vigil::action::MP3PlayerImp>();
        std::lock_guard<std::mutex> lock(m_voiceLock);
        player_ptr_ = std::move(player);
    } catch (const std::bad_alloc&) {
        VLOG_ERR("LDCam_Init::player_ptr_: no memory\n");
        ret = VIGIL_ERR_NO_MEMORY;
    }
    FUNC_EXIT("LDCam_Init", ret);
    return ret;
}

int CLDActCam::LDCam_UnInit() {
    FUNC_ENTER("LDCam_UnInit");
    if (CalledFromOwnThread("LDCam_UnInit")) return VIGIL_ERR_INVALID;
    // The player is taken out under m_voiceLock and closed after the lock is released, so code
    // waiting on m_voiceLock is not held up while the player stops.
    std::unique_ptr<vigil::action::MP3PlayerImp> player;
    {
        std::lock_guard<std::mutex> lock(m_voiceLock);
        player = std::move(player_ptr_);
    }
    if (player) {
        player->Close();
        player->Stop();
    }
    FUNC_EXIT("LDCam_UnInit", VIGIL_OK);
    return VIGIL_OK;
}

int CLDActCam::LDCam_EnumCameras(VigilCameraInfo* list, int* count) {
    return Base_EnumCameras(list, count);
}

// Shared tail of every open call. After a failure it closes whatever OpenCamera had set up before
// the failing step.
int CLDActCam::FinishOpen(const char* name, int ret) {
    if (ret != VIGIL_OK) {
        VLOG_ERR("%s: OpenCamera err, ret = %d\n", name, ret);
        // A refused second open leaves the open camera alone.
        if (!m_opened) LDCam_Close();
    }
    return ret;
}

int CLDActCam::LDCam_Open(int) {
    FUNC_ENTER("LDCam_Open");
    const int ret = FinishOpen("LDCam_Open", OpenCamera(kOpenAuto, 0, nullptr));
    FUNC_EXIT("LDCam_Open", ret);
    return ret;
}

int CLDActCam::LDCam_OpenByIndex(int visIndex, int) {
    FUNC_ENTER("LDCam_OpenByIndex");
    const int ret = FinishOpen("LDCam_OpenByIndex", OpenCamera(kOpenByIndex, visIndex, nullptr));
    FUNC_EXIT("LDCam_OpenByIndex", ret);
    return ret;
}

int CLDActCam::LDCam_OpenByID(const char* visId, const char*) {
    FUNC_ENTER("LDCam_OpenByID");
    const int ret = FinishOpen("LDCam_OpenByID", OpenCamera(kOpenById, 0, visId));
    FUNC_EXIT("LDCam_OpenByID", ret);
    return ret;
}

int CLDActCam::LDCam_OpenByIDEx(const char* visPath, const char*) {
    FUNC_ENTER("LDCam_OpenByIDEx");
    int ret;
    // The match skips the first four characters of the path: a shorter
    // text would match every camera.
    if (visPath == nullptr || std::strlen(visPath) < 4) {
        VLOG_ERR("LDCam_OpenByIDEx: device path too short\n");
        ret = VIGIL_ERR_INVALID;
    } else {
        ret = FinishOpen("LDCam_OpenByIDEx", OpenCamera(kOpenByPath, 0, visPath));
    }
    FUNC_EXIT("LDCam_OpenByIDEx", ret);
    return ret;
}

int CLDActCam::LDCam_OpenByName(const char* visName, const char* nirName) {
    FUNC_ENTER("LDCam_OpenByName");
    VLOG_INFO("LDCam_OpenByName: vis:(%s), nir:(%s)\n", VigilLogText(visName).c_str(),
              VigilLogText(nirName).c_str());
    const int ret = FinishOpen("LDCam_OpenByName", OpenCamera(kOpenByName, 0, visName));
    FUNC_EXIT("LDCam_OpenByName", ret);
    return ret;
}

// The steps run in a fixed order: work directory, settings, base init, image resources, camera
// search and open, then the liveness engine. m_opened is set only after all of them succeed, so
// any early return leaves it 0 and FinishOpen closes the partly built state.
int CLDActCam::OpenCamera(int mode, int index, const char* text) {
    if (m_opened) {
        VLOG_ERR("OpenCamera: camera opened already\n");
        return VIGIL_ERR_INVALID;
    }
    if (mode != kOpenAuto && mode != kOpenByIndex && text == nullptr) {
        if (mode != kOpenByIndex) {
            VLOG_ERR("OpenCamera: no camera text given\n");
            return VIGIL_ERR_INVALID;
        }
    }
    const std::string dir = VigilWorkDir();
    // The directory plus its terminator must fit m_workDir. A path of exactly sizeof(m_workDir)
    // characters is refused.
    if (dir.empty() || dir.size() >= sizeof(m_workDir)) {
        VLOG_ERR("OpenCamera: GetWorkingDir error\n");
        return VIGIL_ERR_WORKDIR;
    }
    std::snprintf(m_workDir, sizeof(m_workDir), "%s", dir.c_str());
    int ret = Base_LoadConfigSettings();
    if (ret != VIGIL_OK) {
        VLOG_ERR("OpenCamera: LoadConfigSettings err, ret = %d\n", ret);
        return ret;
    }
    ret = Base_Init();
    if (ret != VIGIL_OK) {
        VLOG_ERR("OpenCamera: Base_Init err, ret = %d\n", ret);
        return ret;
    }
    ret = LoadImgResource();
    if (ret != VIGIL_OK) {
        VLOG_ERR("OpenCamera: LoadImgResource err, ret = %d\n", ret);
        return ret;
    }
    int count = 0;
    int rc = Aperture_GetCamCount(&count);
    if (rc != APERTURE_OK) {
        VLOG_ERR("CLDActCam::OpenCamera:  Aperture_GetCamCount err,ret = %d\n", rc);
        return VIGIL_ERR_CAPTURE_SDK;
    }
    std::string pathPart;
    if (mode == kOpenByPath) {
        // Only the part from the fifth character on is lowered and searched for in each camera's
        // device path id. LDCam_OpenByIDEx has already checked that the text has at least four
        // characters.
        pathPart = text + 4;
        vigil::ToLowerInPlace(&pathPart[0]);
    }
    bool found = false;
    // The loop ends at the first match. found is set before the open, so a failed open returns at
    // once and no later camera is tried.
    for (int i = 0; i < count && !found; ++i) {
        ApertureCamInfo info{};
        rc = Aperture_GetCamInfo(i, &info);
        if (rc != APERTURE_OK) {
            VLOG_ERR("CLDActCam::OpenCamera:  Aperture_GetCamInfo err, ret = %d\n", rc);
            continue;
        }
        char id[64];
        // The id has the form vid:pid, so vid "0a1b" and pid "0c2d" give "0a1b:0c2d", which is
        // compared without case.
        std::snprintf(id, sizeof(id), "%s:%s", info.vid, info.pid);
        bool match = false;
        switch (mode) {
        case kOpenAuto:
            // When the settings give a non-zero open way, the vid:pid id is matched. Otherwise the
            // enumeration position i is matched, unlike kOpenByIndex, which compares the layer's
            // own info.index.
            match = vigil::CfgGet(m_cfg_cam_open_way) != 0
                        ? vqStrSameNoCase(id, m_cfg_cam_vis_id)
                        : i == vigil::CfgGet(m_cfg_cam_vis_index);
            break;
        case kOpenByIndex:
            match = info.index == index;
            break;
        case kOpenById:
            match = vqStrSameNoCase(id, text);
            break;
        case kOpenByName:
            match = vqStrSameNoCase(info.friendlyName, text);
            break;
        case kOpenByPath: {
            // A buffer the length of the display name plus its terminator, which receives the path
            // id that CopyDevicePathId takes from that name.
            std::string display(std::strlen(info.displayName) + 1, '\0');
            vigil::CopyDevicePathId(info.displayName, &display[0]);
            vigil::ToLowerInPlace(&display[0]);
            match = std::strstr(display.c_str(), pathPart.c_str()) != nullptr;
            break;
        }
        default:
            break;
        }
        if (!match) continue;
        found = true;
        VLOG_INFO("Open vis cam: %s, id: %s\n", VigilLogText(info.friendlyName).c_str(),
                  VigilLogText(info.displayName).c_str());
        ApertureCamHandle handle = nullptr;
        rc = Aperture_Open(&info, 0, &handle);
        if (rc != APERTURE_OK) {
            VLOG_ERR("CLDActCam::OpenCamera:  Aperture_Open err, ret = %d\n", rc);
            return VIGIL_ERR_CAPTURE_SDK;
        }
        // The stored info is read later by OnDeviceLost to recognise this camera by its display
        // name.
        m_visCam = handle;
        m_visCamInfo = info;
        // Device events of this camera reach OnDeviceLost.
        vigil::SetDeviceEventCamera(static_cast<CLDCamBase*>(this), 0, info.displayName);
        // The frame callback gets this object as user. VisFrameCallback uses it to forward each
        // RGB24 frame to OnVisFrame.
        Aperture_SetFrameCallback(m_visCam, APERTURE_CB_RGB24, &CLDActCam::VisFrameCallback, this);
    }
    if (!found) {
        VLOG_ERR("OpenCamera: camera not found\n");
        return VIGIL_ERR_CAMERA_NOT_FOUND;
    }
    // The engine is built only once the camera is open. If building fails, m_opened is still 0, so
    // FinishOpen closes the camera too.
    ret = CreateLivenessDetectEngine();
    if (ret != VIGIL_OK) {
        VLOG_ERR("CreateLivenessDetectEngine err, ret = %d\n", ret);
        return ret;
    }
    m_opened = 1;
    return VIGIL_OK;
}

int CLDActCam::LDCam_Close() {
    FUNC_ENTER("LDCam_Close");
    if (CalledFromOwnThread("LDCam_Close")) return VIGIL_ERR_INVALID;
    // Video stops first, so that the detecting thread, the timer and capture have ended before the
    // cameras, the engine and the images are released.
    if (m_videoStarted) LDCam_StopVideo();
    Base_CloseCameras();
    ReleaseLivenessDetectEngine();
    FreeImgResource();
    Base_Uninit();
    {
        // m_detectLock is taken before m_bestLock, in the same order LDCam_StartDetecting uses.
        std::lock_guard<std::mutex> lock(m_detectLock);
        m_detectionFinished = 0;
        std::lock_guard<std::mutex> best(m_bestLock);
        m_bestFaceReady = 0;
    }
    m_opened = 0;
    FUNC_EXIT("LDCam_Close", VIGIL_OK);
    return VIGIL_OK;
}

int CLDActCam::LDCam_GetParam(char* param) { return Base_GetParam(param); }

int CLDActCam::LDCam_SetParam(const char* json) {
    FUNC_ENTER("LDCam_SetParam");
    int ret;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // The settings change and the tips swap happen under m_detectLock, the lock DrawOverlay
        // runs under in OnVisFrame, so no frame is drawn with a tips image that is being replaced.
        ret = Base_SetParam(json);
        // The tips image follows the language.
        if (m_res.loaded) {
            const vigil::action::LanguageRecord* lang =
                vigil::action::Language(vigil::CfgGet(m_cfg_language_index));
            // The old image is dropped even when the language has no record. In that case tips
            // stays empty.
            m_res.tips.release();
            if (lang) {
                m_res.tips = vigil::action::LoadPng(std::string(m_workDir) + "/" + lang->tipsImage);
                if (m_res.tips.empty()) VLOG_ERR("LDCam_SetParam: reload tip_png_left resource error\n");
            }
        }
    }
    FUNC_EXIT("LDCam_SetParam", ret);
    return ret;
}

int CLDActCam::LDCam_SetEventCallback(VigilEventCallback cb, void* user) {
    return Base_SetEventCallback(cb, user);
}

int CLDActCam::LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) {
    if (stream != VIGIL_STREAM_VIS) {
        VLOG_ERR("CLDActCam::LDCam_SetFrameCallback: invalid stream: %d\n", stream);
        return VIGIL_ERR_INVALID;
    }
    return Base_SetFrameCallback(stream, cb, user);
}

int CLDActCam::LDCam_SetCamFormat(int camType, int format, int width, int height) {
    FUNC_ENTER("LDCam_SetCamFormat");
    int ret = VIGIL_OK;
    // Type 0 and type 1 are both accepted, but the format is always applied to the visible camera.
    if (camType != 0 && camType != 1) {
        VLOG_ERR("CLDActCam::LDCam_SetCamFormat: cam type invalid:%d\n", camType);
        ret = VIGIL_ERR_INVALID;
    } else if (!m_visCam) {
        VLOG_ERR("CLDActCam::LDCam_SetCamFormat: vis/nir camera not opened\n");
        ret = VIGIL_ERR_NOT_OPENED;
    } else if (m_videoStarted) {
        // The buffers were sized for the running format.
        VLOG_ERR("CLDActCam::LDCam_SetCamFormat: video started already\n");
        ret = VIGIL_ERR_INVALID;
    } else {
        const int rc = Aperture_SetVideoFormat(m_visCam, APERTURE_PIN_CAPTURE, format, width,
                                               height, 0.0f);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Aperture_SetVideoFormat err, ret = %d\n", rc);
            ret = VIGIL_ERR_FORMAT_REFUSED;
        } else {
            // OnVisFrame checks every frame against m_camWidth and m_camHeight, and a non-zero
            // m_videoFormat is what allows LDCam_StartVideo to run.
            std::lock_guard<std::mutex> lock(m_detectLock);
            m_videoFormat = format;
            m_width = m_camWidth = width;
            m_height = m_camHeight = height;
        }
    }
    FUNC_EXIT("LDCam_SetCamFormat", ret);
    return ret;
}

int CLDActCam::LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) {
    FUNC_ENTER("LDCam_UpdateVideoWindow");
    VLOG_INFO("LDCam_UpdateVideoWindow: wnd(0x%lx, %d,%d,%d,%d)\n", wnd, x, y, width, height);
    // The window is placed only when a camera is open. The call still reports success when none
    // is.
    if (m_visCam) Aperture_SetVideoWindowPosition(m_visCam, wnd, x, y, width, height);
    FUNC_EXIT("LDCam_UpdateVideoWindow", VIGIL_OK);
    return VIGIL_OK;
}

int CLDActCam::LDCam_StartVideo(int) {
    FUNC_ENTER("LDCam_StartVideo");
    if (m_videoStarted) {
        VLOG_ERR("LDCam_StartVideo: video started already\n");
        FUNC_EXIT("LDCam_StartVideo", VIGIL_ERR_INVALID);
        return VIGIL_ERR_INVALID;
    }
    {
        // The prepare hints and icon are reset under m_detectLock because the overlay drawing
        // reads them.
        std::lock_guard<std::mutex> lock(m_detectLock);
        m_draw.prepareHints.fill(0);
        ShowStageIcon(LIVE_ACTION_PREPARE);
    }
    int ret = VIGIL_OK;
    if (!m_visCam) {
        VLOG_ERR("CLDActCam::LDCam_StartVideo: camera not opened\n");
        ret = VIGIL_ERR_NOT_OPENED;
    } else if (m_videoFormat == 0) {
        VLOG_ERR("CLDActCam::LDCam_StartVideo: format not set yet\n");
        ret = VIGIL_ERR_FORMAT_NOT_SET;
    } else if ((ret = Base_AllocateResoure(1)) != VIGIL_OK) {
        VLOG_ERR("CLDActCam::LDCam_StartVideo: Base_AllocateResoure err, ret=%d\n", ret);
    } else if (Aperture_StartVideo(m_visCam, 0) != APERTURE_OK) {
        VLOG_ERR("vis Aperture_StartVideo err, ret = %d\n", VIGIL_ERR_START_VIDEO);
        ret = VIGIL_ERR_START_VIDEO;
    } else {
        m_visStarted = 1;
        ret = Base_StartDetectingThread();
        if (ret == VIGIL_OK) ret = Base_StartTimer(50);
    }
    if (ret == VIGIL_OK) {
        m_tickCount = 0;
        m_videoStarted = 1;
    } else if (m_visCam) {
        LDCam_StopVideo();
    }
    FUNC_EXIT("LDCam_StartVideo", ret);
    return ret;
}

int CLDActCam::LDCam_StopVideo() {
    FUNC_ENTER("LDCam_StopVideo");
    m_captureRequested = 0;
    if (!m_visCam) {
        VLOG_ERR("CLDActCam::LDCam_StopVideo: camera not opened\n");
        FUNC_EXIT("LDCam_StopVideo", VIGIL_ERR_NOT_OPENED);
        return VIGIL_ERR_NOT_OPENED;
    }
    // Detection state, the detecting thread, the timer and capture all stop before
    // Base_ReleaseResource, so the resources allocated in LDCam_StartVideo go only when nothing
    // started there is still running.
    if (CalledFromOwnThread("LDCam_StopVideo")) return VIGIL_ERR_INVALID;
    LDCam_StopDetecting();
    Base_StopDetectingThread();
    Base_StopTimer();
    Aperture_StopVideo(m_visCam);
    m_visStarted = 0;
    Base_ReleaseResource();
    m_videoStarted = 0;
    FUNC_EXIT("LDCam_StopVideo", VIGIL_OK);
    return VIGIL_OK;
}

int CLDActCam::LDCam_StartDetecting(int timeout) {
    FUNC_ENTER("LDCam_StartDetecting");
    int ret = VIGIL_OK;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        if (!m_videoStarted) {
            VLOG_ERR("LDCam_StartDetecting: video not started yet\n");
            ret = VIGIL_ERR_NOT_OPENED;
        } else if (m_start_detecting) {
            VLOG_ERR("LDCam_StartDetecting: detecting started already\n");
            ret = VIGIL_ERR_INVALID;
        } else if (m_actionCount <= 0) {
            // Nothing to lead the person through: no stage would ever end.
            VLOG_ERR("LDCam_StartDetecting: action list empty\n");
            ret = VIGIL_ERR_INVALID;
        } else {
            // Every stage counter is reset under m_detectLock before the first stage begins, and
            // m_generation grows by one on each start.
            m_detectTimeout = timeout;
            m_elapsedSeconds = 0;
            m_tickCount = 0;
            {
                std::lock_guard<std::mutex> best(m_bestLock);
                m_bestFaceReady = 0;
            }
            m_stageBestImageGot = 0;
            m_detectionFinished = 0;
            m_stageIndex = 0;
            m_stageRunning = 1;
            m_stageFinished = 0;
            m_lostFaceCount = 0;
            m_lastFaceMask = 0.0f;
            // The first stage takes its timeout from the first action. For example, an item
            // {LIVE_ACTION_BLINK, 5} gives a timeout of 5.
            m_stageTimeout = m_actions[0].act_timeout_seconds;
            ++m_generation;
            if (m_tracer.resetLivenessTarget && m_pDetector) {
                // The optional reset hook is called under m_frontLock.
                std::lock_guard<std::mutex> front(m_frontLock);
                m_tracer.resetLivenessTarget(m_pDetector);
            }
            // The two sizes as one snapshot of the settings.
            const CLDCamConfig settings = Base_Settings();
            ret = SetParam(settings.m_cfg_face_max_size, settings.m_cfg_face_min_size,
                           vigil::action::kMaxTrackedFaces);
            if (ret != VIGIL_OK) {
                VLOG_ERR("LDCam_StartDetecting: SetParam err\n");
                // Setting m_stageIndex back to -1 lets LDCam_SetLiveActionList accept a new list
                // again.
                m_stageIndex = -1;
                m_stageRunning = 0;
            } else {
                const int firstKey = m_actions[0].act_id;
                ShowStageIcon(firstKey);
                BeginStage(firstKey);
                m_draw.countdownVisible = true;
                // The detecting flag is raised last, after the first stage and its icon are set.
                m_start_detecting = 1;
            }
        }
    }
    VLOG_FUNC("CLDActCam::LDCam_StartDetecting() exit\n");
    return ret;
}

int CLDActCam::LDCam_StopDetecting() {
    FUNC_ENTER("LDCam_StopDetecting");
    // The flag drops before the lock is taken. The stage index of -1 then re-opens
    // LDCam_SetLiveActionList, and all stage drawing is cleared.
    m_start_detecting = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        m_stageIndex = -1;
        m_stageRunning = 0;
        m_draw.facesToDraw = 0;
        m_draw.countdownVisible = false;
        m_draw.slideOut = m_draw.slideIn = m_draw.blink = false;
        m_draw.iconKey = 0;
        m_draw.hintKey = 0;
        m_draw.nameKey = 0;
    }
    VLOG_FUNC("CLDActCam::LDCam_StopDetecting() exit\n");
    return VIGIL_OK;
}

int CLDActCam::LDCam_CaptureImage(int imgType, int isBase64, int imgFormat, char* dst, int dstLen,
                                  int waitMs, int* outLen) {
    if (!m_videoStarted) {
        VLOG_ERR("CLDActCam::LDCam_CaptureImage: video not started\n");
        return VIGIL_ERR_NO_DATA;
    }
    if (imgType != 0) {
        VLOG_ERR("CLDActCam::LDCam_CaptureImage: cam image type %d not supported\n", imgType);
        return VIGIL_ERR_INVALID;
    }
    return Base_CaptureImage(imgType, isBase64, imgFormat, dst, dstLen, waitMs, outLen);
}

int CLDActCam::LDCam_GetDetectedImage(int camImgType, int isBase64, int faceType, int imgFormat,
                                      char* dst, int dstLen, VigilFaceRect* rect, int* outLen) {
    if (camImgType != 0) {
        VLOG_ERR("CLDActCam::LDCam_GetDetectedImage: cam image type %d not supported\n", camImgType);
        return VIGIL_ERR_INVALID;
    }
    return Base_GetDetectedImage(camImgType, isBase64, faceType, imgFormat, dst, dstLen, rect,
                                 outLen);
}

int CLDActCam::LDCam_SetLiveActionList(int count, const LiveActionItem* list) {
    FUNC_ENTER("LDCam_SetLiveActionList");
    int ret = VIGIL_OK;
    // The limit applies to the caller's items. One anti-hack item may be appended after them
    // below.
    if (count > vigil::action::kMaxCallerActions) {
        VLOG_ERR("LDCam_SetLiveActionList: act count(%d) invalid, max %d allowed\n", count,
                 vigil::action::kMaxCallerActions);
        ret = VIGIL_ERR_INVALID;
    } else if (count < 0 || (count > 0 && list == nullptr)) {
        VLOG_ERR("LDCam_SetLiveActionList: act count(%d) invalid\n", count);
        ret = VIGIL_ERR_INVALID;
    } else {
        // Every item is checked before any is copied, so a list with one bad key leaves the
        // current list unchanged.
        for (int i = 0; i < count && ret == VIGIL_OK; ++i) {
            // A key without an icon would leave the next stage waiting for
            // it for ever. The anti-hack stage is one of the keys: when a
            // stage leads to it the checks run.
            if (!vigil::action::IsActionKey(list[i].act_id)) {
                VLOG_ERR("LDCam_SetLiveActionList: act id %d invalid\n", list[i].act_id);
                ret = VIGIL_ERR_INVALID;
            }
        }
    }
    if (ret == VIGIL_OK) {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // A list is refused while a detection run holds a stage index other than -1.
        if (m_stageIndex != -1) {
            VLOG_ERR("LDCam_SetLiveActionList: detecting, list kept\n");
            ret = VIGIL_ERR_INVALID;
        } else {
            for (int i = 0; i < count; ++i) m_actions[i] = list[i];
            m_actionCount = count;
            // For example, with two caller items, the status display on and front anti-hack on,
            // the count becomes 3 and the last item is LIVE_ACTION_ANTI_HACK with 10.
            if (vigil::CfgGet(m_cfg_show_anti_hack_status) &&
                (vigil::CfgGet(m_cfg_front_anti_hack) || vigil::CfgGet(m_cfg_rear_anti_hack))) {
                m_actions[m_actionCount++] = LiveActionItem{LIVE_ACTION_ANTI_HACK, 10};
            }
        }
    }
    FUNC_EXIT("LDCam_SetLiveActionList", ret);
    return ret;
}

void CLDActCam::NotifyEvent(int code, VigilEventInfo* data) {
    std::lock_guard<std::mutex> lock(m_eventLock);
    if (!m_eventCb) return;
    // While the callback runs, its thread is recorded so that CalledFromOwnThread refuses
    // LDCam_Close, LDCam_StopVideo and LDCam_UnInit from inside it. m_eventLock is held for the
    // whole callback.
    m_eventThread = std::this_thread::get_id();
    m_eventCb(m_eventUser, code, data);
    m_eventThread = std::thread::id();
}

int CLDActCam::VisFrameCallback(void* user, int, unsigned char* data, int* width, int* height,
                                int length) {
    // Frames with a null pointer are ignored, and the function returns 0 for every frame.
    if (user && data && width && height) static_cast<CLDActCam*>(user)->OnVisFrame(data, width, height, length);
    return 0;
}

void CLDActCam::OnVisFrame(unsigned char* data, int* width, int* height, int length) {
    const int w = m_camWidth;
    const int h = m_camHeight;
    // At 640x480 this expects 921600 bytes: three bytes per pixel.
    const long expected = static_cast<long>(w) * h * 3;
    // Every frame of another size is dropped: a shorter one would be read
    // past its end, a longer one is not the format that was set.
    if (w <= 0 || h <= 0 || *width != w || *height != h || length != expected) {
        VLOG_ERR("frame size mismatch: %d bytes (%dx%d), expected %ld (%dx%d)\n", length, *width,
                 *height, expected, w, h);
        return;
    }
    // Mirrored only when the mirror setting is exactly 1.
    if (vigil::CfgGet(m_cfg_cam_mirror) == 1) vigil::MirrorRows(data, w, h, 3);
    // Capture and the detection queue receive the buffer before DrawOverlay writes into it.
    Base_OfferCaptureFrame(0, data, w, h);
    vigil::FrameImage img;
    img.data = data;
    img.length = length;
    img.width = w;
    img.height = h;
    img.format = 1;
    Base_QueueFrame(&img, nullptr, nullptr);
    int outW = w;
    int outH = h;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // DrawOverlay may change the size. The caller's width and height and the delivered frame
        // take the size it leaves.
        DrawOverlay(data, &outW, &outH);
    }
    *width = outW;
    *height = outH;
    VigilFrameInfo info{outW, outH, VIGIL_FRAME_BGR24, outW * outH * 3, data};
    Base_DeliverFrame(VIGIL_STREAM_VIS, &info);
}

// Events come only for the camera this object registered while it holds it
// open (the device event registry sees to that), so the open state is not
// read here, on the capture library's thread.
void CLDActCam::OnDeviceLost(int event, const char* cameraName) {
    // Only event 0 is handled here.
    if (event != 0 || cameraName == nullptr) return;
    VLOG_INFO("Device lost: %s\n", VigilLogText(cameraName).c_str());
    // The name is compared without case against the display name saved at open. param1 is set to 1
    // even when no callback is registered.
    if (vqStrSameNoCase(cameraName, m_visCamInfo.displayName)) {
        VLOG_ERR("CLDActCam: vis cam lost: %s\n", VigilLogText(cameraName).c_str());
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_eventInfo.param1 = 1;
        if (!m_eventCb) return;
        // Records the thread the same way NotifyEvent does, so the callback cannot close or stop
        // this camera from inside.
        m_eventThread = std::this_thread::get_id();
        m_eventCb(m_eventUser, ACT_EVENT_CAMERA_LOST, &m_eventInfo);
        m_eventThread = std::thread::id();
    }
}
