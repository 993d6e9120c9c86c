/*
 * Drives a 3D camera that judges liveness itself and reports the result inside its own frames.
 * Opening reads config.ini into m_detectParam, opens the device through the base class, registers
 * two capture callbacks and sends the parameters over m_channel. Camera-format frames are queued
 * for the detecting thread, whose OnDetect pulls the result record out of each JPEG's application
 * data, keeps the face rectangle for the preview, and raises live and timeout events. RGB24 frames
 * are rotated, mirrored, drawn on and delivered as preview; calls go Init, an Open, SetCamFormat,
 * StartVideo, then StartDetecting.
 */
#include "fsl3d_cam.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "appn_extract.h"
#include "bedrock/config_ini.h"
#include "bedrock/vq_codec.h"
#include "error_text.h"
#include "fsl3d_record.h"
#include "image_output.h"
#include "image_util.h"
#include "text_util.h"
#include "vigil_log.h"

namespace vigil {
namespace fsl3d {
namespace {

const char kSection[] = "default";

// One key of "config.ini": an integer kept in a 16-bit field, or a float.
struct ParamKey {
    // Exactly one of u16 and f32 is set in each row. That choice picks both the field written and
    // whether the text is read as a whole number or a real; def serves either kind.
    const char* key;
    uint16_t DetectParam::*u16;
    float DetectParam::*f32;
    double def;
    // A whole number sent as its low 16 bits (the version); the others must
    // fit the field.
    bool low16 = false;
};

// Read in this order.
const ParamKey kParamKeys[] = {
    {"version", &DetectParam::version, nullptr, 0x1E240, true},
    {"is_rgb_live", &DetectParam::is_rgb_live, nullptr, 0},
    {"is_ir_live", &DetectParam::is_ir_live, nullptr, 0},
    {"is_str_live", &DetectParam::is_str_live, nullptr, 0},
    {"is_multi_person", &DetectParam::is_multi_person, nullptr, 0},
    {"x", &DetectParam::x, nullptr, 0},
    {"y", &DetectParam::y, nullptr, 0},
    {"width", &DetectParam::width, nullptr, 0},
    {"hight", &DetectParam::hight, nullptr, 0},
    {"min_face_size", &DetectParam::min_face_size, nullptr, 50},
    {"max_face_size", &DetectParam::max_face_size, nullptr, 400},
    {"max_face_num_person", &DetectParam::max_face_num_person, nullptr, 1},
    {"confidence", nullptr, &DetectParam::confidence, 0.5},
    {"clarity", nullptr, &DetectParam::clarity, 0.5},
    {"brightness", nullptr, &DetectParam::brightness, 0.5},
    {"skin", nullptr, &DetectParam::skin, 0.5},
    {"yaw", nullptr, &DetectParam::yaw, 30.0},
    {"roll", nullptr, &DetectParam::roll, 30.0},
    {"pitch", nullptr, &DetectParam::pitch, 30.0},
    {"eyeopen", nullptr, &DetectParam::eyeopen, 0.0},
    {"facerect_ratio", nullptr, &DetectParam::facerect_ratio, 1.5},
    {"is_encryption", &DetectParam::is_encryption, nullptr, 1},
    {"live_result_flag", &DetectParam::live_result_flag, nullptr, 0},
    {"rgb_ratio", nullptr, &DetectParam::rgb_ratio, 0.5},
    {"ir_ratio", nullptr, &DetectParam::ir_ratio, 0.5},
};

const char kConfigName[] = "/config.ini";

}  // namespace

// Each key is read as text. An absent or empty value, or one that fails to parse or lies out of
// range, leaves def. Whole numbers may span 0..0xFFFF, low16 ones 0..INT_MAX, and floats the
// finite float range, so the narrowing cast below cannot overflow.
void LoadDetectParam(CConfigIni& ini, DetectParam* param) {
    for (const ParamKey& k : kParamKeys) {
        // The camera's firmware reads the values: one that is not a whole
        // number of its field (or a finite float) keeps the default rather
        // than reach it as its leading digits or wrapped around.
        const std::string text = ini.ReadValueString(kSection, k.key, "");
        std::string why;
        double value = k.def;
        if (!text.empty()) {
            bool read = false;
            if (k.u16) {
                long long whole = 0;
                read = vqReadWholeNumber(text, 0, k.low16 ? std::numeric_limits<int>::max() : 0xFFFF,
                                         &whole, &why);
                if (read) value = static_cast<double>(whole);
            } else {
                const double most = std::numeric_limits<float>::max();
                read = vqReadRealNumber(text, -most, most, &value, &why);
            }
            if (!read) {
                // value still holds the default: a refused read leaves it.
                VLOG_ERR("LoadConfig: [%s] %s=%s %s: the default %g is kept\n", kSection, k.key,
                         VigilLogText(text, 64).c_str(), why.c_str(), k.def);
            }
        }
        if (k.u16) {
            // The mask changes only low16 values, defaults included. version=70000 is stored as
            // 70000 & 0xFFFF = 4464, while the same text for any other integer key is refused and
            // its default kept.
            param->*k.u16 = static_cast<uint16_t>(static_cast<long long>(value) & 0xFFFF);
        } else {
            param->*k.f32 = static_cast<float>(value);
        }
    }
}

// A non-empty VIGIL_3D_CONFIG_FILE wins. Otherwise the path is the work directory plus
// "/config.ini", which is just "/config.ini" when workDir is null.
std::string DetectParamFilePath(const char* workDir) {
    const char* env = std::getenv("VIGIL_3D_CONFIG_FILE");
    if (env != nullptr && env[0] != '\0') return env;
    return std::string(workDir ? workDir : "") + kConfigName;
}

}  // namespace fsl3d

// Null when the object cannot be allocated.
CLDCamera* MakeFsl3dCamera() { return new (std::nothrow) CLDFSL3DCam(); }

}  // namespace vigil

namespace {

using vigil::fsl3d::ParseResultRecord;
using vigil::fsl3d::ResultRecord;

// Open types of Base_OpenDualCam.
enum { kOpenAuto = 0, kOpenByIndex = 1, kOpenById = 2, kOpenByName = 3, kOpenByPath = 4 };

// Device identifiers the base class matches when opening and when reporting status. kFsl3dCamRows
// below is kept by hand and must equal the row count.
const LDCamIdRow kFsl3dCamIds[] = {
    {"0c45:a308", "", 0},
};
const int kFsl3dCamRows = 1;

// Format of a result frame in the frame queue: the camera's JPEG as it came.
const int kResultFrameFormat = 4;

// The face of a record as a drawing rectangle; the sums cannot overflow.
LDRect FaceRectOf(const ResultRecord& r) {
    // Sums are formed in long long and each edge is clamped to ±1,000,000. For example, faceX
    // 900000 with faceWidth 200000 gives right 1000000, not 1100000.
    auto clampInt = [](long long v) {
        return static_cast<int>(v < -1000000 ? -1000000 : (v > 1000000 ? 1000000 : v));
    };
    LDRect rect;
    rect.left = clampInt(r.faceX);
    rect.top = clampInt(r.faceY);
    rect.right = clampInt(static_cast<long long>(r.faceX) + r.faceWidth);
    rect.bottom = clampInt(static_cast<long long>(r.faceY) + r.faceHeight);
    return rect;
}

}  // namespace

// The result buffer is sized once here; OnDetect extracts into it on every frame without
// allocating.
CLDFSL3DCam::CLDFSL3DCam() : m_resultBuf(vigil::fsl3d::kResultBufferSize) {}

// Device events are detached before the close stops video, joins threads and releases the device.
CLDFSL3DCam::~CLDFSL3DCam() {
    Base_DetachDeviceEvents();
    LDCam_Close();
}

int CLDFSL3DCam::LDCam_Init() {
    const std::string dir = VigilWorkDir();
    // A work directory that is empty, or 255 bytes or longer, fails Init before anything is copied
    // into m_workDir.
    if (dir.empty() || dir.size() >= 255) {
        VLOG_ERR("CLDFSL3DCam::LDCam_Init: GetWorkingDir error\n");
        return VIGIL_ERR_WORKDIR;
    }
    std::snprintf(m_workDir, sizeof(m_workDir), "%s", dir.c_str());
    VLOG_INFO("Work dir: %s\n", VigilLogText(m_workDir).c_str());
    const int ret = Base_Init();
    if (ret != VIGIL_OK) VLOG_ERR("CLDFSL3DCam::LDCam_Init: Base_Init err, ret = %d\n", ret);
    return ret;
}

int CLDFSL3DCam::LDCam_UnInit() { return VIGIL_OK; }

int CLDFSL3DCam::LDCam_EnumCameras(VigilCameraInfo* list, int* count) {
    return Base_EnumCameras(list, count);
}

int CLDFSL3DCam::FinishOpen(const char* name, int ret) {
    if (ret != VIGIL_OK) VLOG_ERR("%s error, ret = %d\n", name, ret);
    return ret;
}

// camType is only validated: 0 and 1 both open in auto mode, passing kind 1 where the other open
// calls pass 0.
int CLDFSL3DCam::LDCam_Open(int camType) {
    if (camType != 0 && camType != 1) {
        VLOG_ERR("LDCam_Open: invalid camType: %d\n", camType);
        return VIGIL_ERR_INVALID;
    }
    return FinishOpen("LDCam_Open", OpenCamera(kOpenAuto, 1, 0, -1, nullptr));
}

// The second camera's argument is ignored here and in the open calls below; nirIndex is always -1.
int CLDFSL3DCam::LDCam_OpenByIndex(int visIndex, int) {
    return FinishOpen("LDCam_OpenByIndex", OpenCamera(kOpenByIndex, 0, visIndex, -1, nullptr));
}

int CLDFSL3DCam::LDCam_OpenByID(const char* visId, const char*) {
    return FinishOpen("LDCam_OpenByID", OpenCamera(kOpenById, 0, 0, -1, visId));
}

int CLDFSL3DCam::LDCam_OpenByIDEx(const char* visPath, const char*) {
    return FinishOpen("LDCam_OpenByIDEx", OpenCamera(kOpenByPath, 0, 0, -1, visPath));
}

int CLDFSL3DCam::LDCam_OpenByName(const char* visName, const char*) {
    VLOG_INFO("LDCam_OpenByName: vis:(%s)\n", VigilLogText(visName).c_str());
    return FinishOpen("LDCam_OpenByName", OpenCamera(kOpenByName, 0, 0, -1, visName));
}

// Only a file that cannot be read fails the open; bad values inside it are logged and replaced by
// defaults in LoadDetectParam.
int CLDFSL3DCam::LoadConfig() {
    const std::string path = vigil::fsl3d::DetectParamFilePath(m_workDir);
    CConfigIni ini;
    const int rc = ini.ReadConfigFile(path.c_str());
    if (rc != 0) {
        VLOG_ERR("CLDCamBase::Base_LoadConfigSettings open config file error: %d, file: %s\n", rc,
                 VigilLogText(path).c_str());
        return VIGIL_ERR_CONFIG_FILE;
    }
    vigil::fsl3d::LoadDetectParam(ini, &m_detectParam);
    return VIGIL_OK;
}

// Tries at least once and pauses between attempts but not after the last. With 3 attempts and a
// 100 ms pause, a device that never answers costs two pauses; the last error is returned.
int CLDFSL3DCam::SendDetectParams() {
    const vigil::fsl3d::ChannelTiming& timing = m_channel.Timing();
    const int attempts = timing.paramAttempts > 0 ? timing.paramAttempts : 1;
    int ret = VIGIL_OK;
    for (int i = 0; i < attempts; ++i) {
        ret = m_channel.SetLiveDetectParam(m_detectParam);
        if (ret == VIGIL_OK) return VIGIL_OK;
        if (i + 1 < attempts && timing.paramRetryPauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timing.paramRetryPauseMs));
        }
    }
    VLOG_ERR("SetLiveDetectParam error, ret = %d\n", ret);
    return ret;
}

// The config is loaded before the device is opened, so a bad file fails early. From loading on,
// any failure runs LDCam_Close, and m_opened is set only once the parameters have reached the
// camera.
int CLDFSL3DCam::OpenCamera(int type, int kind, int visIndex, int nirIndex, const char* text) {
    VLOG_FUNC("CLDFSL3DCam::OpenCamera() enter\n");
    int ret = VIGIL_OK;
    if (m_opened) {
        // A refusal, not a failed open: the camera already open stays open.
        VLOG_ERR("OpenCamera: camera opened already\n");
        ret = VIGIL_ERR_INVALID;
    } else if (type < kOpenAuto || type > kOpenByPath) {
        VLOG_ERR("OpenCamera: invalid type: %d\n", type);
        ret = VIGIL_ERR_INVALID;
    } else {
        ret = LoadConfig();
        if (ret != VIGIL_OK) {
            VLOG_ERR("CLDFSL3DCam::OpenCamera: load config file 2 error\n");
        } else {
            VLOG_INFO("CLDFSL3DCam::OpenCamera: working directory: %s\n",
                      VigilLogText(m_workDir).c_str());
            ret = Base_OpenDualCam(kFsl3dCamIds, kFsl3dCamRows, type, kind, visIndex, nirIndex,
                                   text, nullptr);
        }
        if (ret == VIGIL_OK) {
            Aperture_SetFrameCallback(m_visCam, APERTURE_CB_CAMERA_FORMAT,
                                      &CLDFSL3DCam::ResultFrameTrampoline, this);
            Aperture_SetFrameCallback(m_visCam, APERTURE_CB_RGB24,
                                      &CLDFSL3DCam::PreviewFrameTrampoline, this);
            // The channel reaches the device through a property port on m_visCam, so it can only
            // be attached after Base_OpenDualCam has set m_visCam; LDCam_Close detaches it.
            m_channel.Attach(std::make_unique<vigil::fsl3d::AperturePropertyPort>(m_visCam));
            ret = SendDetectParams();
        }
        if (ret == VIGIL_OK) {
            m_opened = 1;
        } else {
            LDCam_Close();
        }
    }
    VLOG_FUNC("CLDFSL3DCam::OpenCamera() exit, ret = %d\n", ret);
    return ret;
}

int CLDFSL3DCam::LDCam_Close() {
    // Video is stopped first, which also ends detecting and the detecting thread, before the
    // channel and the device go away.
    if (m_videoStarted) LDCam_StopVideo();
    m_channel.Attach(nullptr);
    Base_CloseCameras();
    // A detecting thread stopped from its own event callback may still run
    // this object's OnDetect: it has ended once this returns (unless this
    // is that thread).
    Base_JoinThreads();
    Base_Uninit();
    {
        std::lock_guard<std::mutex> lock(m_bestLock);
        // The best-face image of a closed camera is no longer handed out.
        m_bestFaceReady = 0;
    }
    if (m_visCam) return VIGIL_ERR_INVALID;  // the capture library kept it open
    // m_opened is cleared only when the device really closed, so a failed close also keeps
    // OpenCamera refusing.
    m_opened = 0;
    return VIGIL_OK;
}

int CLDFSL3DCam::LDCam_GetParam(char* param) { return Base_GetParam(param); }
int CLDFSL3DCam::LDCam_SetParam(const char* json) { return Base_SetParam(json); }

int CLDFSL3DCam::LDCam_SetEventCallback(VigilEventCallback cb, void* user) {
    return Base_SetEventCallback(cb, user);
}

int CLDFSL3DCam::LDCam_SetFrameCallback(int stream, VigilFrameCallback cb, void* user) {
    // Only the visible stream exists on this camera; any other stream is refused.
    if (stream != VIGIL_STREAM_VIS) {
        VLOG_ERR("CLDFSL3DCam::LDCam_SetFrameCallback: invalid stream: %d\n", stream);
        return VIGIL_ERR_INVALID;
    }
    return Base_SetFrameCallback(stream, cb, user);
}

// The first argument is ignored. On success, m_camWidth and m_camHeight keep the size the device
// sends, which OnPreviewFrame checks each frame against. m_width and m_height get the size turned
// by the configured rotation.
int CLDFSL3DCam::LDCam_SetCamFormat(int, int format, int width, int height) {
    VLOG_INFO("LDCam_SetCamFormat: (%s,%d*%d)\n", vigil::CaptureFormatName(format), width, height);
    if (!m_visCam) {
        VLOG_ERR("CLDFSL3DCam::LDCam_SetCamFormat: camera not opened\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    const int rc = Aperture_SetVideoFormat(m_visCam, APERTURE_PIN_CAPTURE, format, width, height, 0);
    if (rc != APERTURE_OK) {
        VLOG_ERR("Vis Aperture_SetVideoFormat err, ret = %d\n", rc);
        return VIGIL_ERR_FORMAT_REFUSED;
    }
    m_videoFormat = format;
    m_camWidth = width;
    m_camHeight = height;
    vigil::TurnedSize(vigil::CfgGet(m_cfg_rotate_angle), width, height, &m_width, &m_height);
    return VIGIL_OK;
}

int CLDFSL3DCam::LDCam_SetVideoWindow(VigilWindow wnd, int x, int y, int width, int height) {
    // Before an open this does nothing and still succeeds.
    if (m_visCam) Aperture_SetVideoWindowPosition(m_visCam, wnd, x, y, width, height);
    return VIGIL_OK;
}

int CLDFSL3DCam::LDCam_StartVideo(int) {
    if (m_videoStarted) {
        VLOG_ERR("LDCam_StartVideo: video started already\n");
        return VIGIL_ERR_INVALID;
    }
    if (!m_visCam) {
        VLOG_ERR("CLDFSL3DCam::LDCam_StartVideo: vis/nir camera not opened\n");
        return VIGIL_ERR_NOT_OPENED;
    }
    // m_videoFormat stays 0 until LDCam_SetCamFormat succeeds.
    if (m_videoFormat == 0) {
        VLOG_ERR("CLDFSL3DCam::LDCam_StartVideo: format not set yet\n");
        return VIGIL_ERR_FORMAT_NOT_SET;
    }
    // The logged start time spans mask loading, resource allocation and the device start.
    vigil::Stopwatch watch;
    int ret = Base_LoadFaceMaskImg(true);
    if (ret != VIGIL_OK) {
        VLOG_ERR("LDCam_StartVideo: Base_LoadFaceMaskImg err, ret = %d\n", ret);
    } else if ((ret = Base_AllocateResoure(1)) != VIGIL_OK) {
        VLOG_ERR("CLDFSL3DCam::LDCam_StartVideo: AllocateResoure err, ret=%d\n", ret);
    } else {
        const int rc = Aperture_StartVideo(m_visCam, 0);
        if (rc != APERTURE_OK) {
            VLOG_ERR("Aperture_StartVideo err, ret = %d\n", rc);
            ret = VIGIL_ERR_START_VIDEO;
        } else {
            m_visStarted = 1;
            VLOG_INFO("--------------------- Camera start cost time %d\n", watch.ElapsedMs());
            ret = Base_StartDetectingThread();
        }
    }
    if (ret == VIGIL_OK) {
        m_videoStarted = 1;
    } else {
        // Any failed step is undone by the full stop, which runs every release step.
        // m_videoStarted is set only on success, so a later retry is accepted.
        LDCam_StopVideo();
    }
    return ret;
}

int CLDFSL3DCam::LDCam_StopVideo() {
    // Detecting is switched off and its thread stopped before the device video is stopped.
    LDCam_StopDetecting();
    Base_StopDetectingThread();
    if (m_visCam) Aperture_StopVideo(m_visCam);
    m_visStarted = 0;
    Base_ReleaseFaceMaskImg();
    Base_ReleaseResource();
    m_videoStarted = 0;
    return VIGIL_OK;
}

// Resets this run's state under m_detectLock, with m_bestLock nested inside it, then arms the
// camera. A failed arm is only logged and the call still succeeds, so such a run can still end by
// the timeout in OnDetect.
int CLDFSL3DCam::LDCam_StartDetecting(int timeout) {
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // The rectangle is cleared even when video is not started and the call is refused.
        m_faceRect = LDRect();
        m_faceRectValid = 0;
        if (!m_videoStarted) {
            VLOG_ERR("LDCam_StartDetecting: video not started yet\n");
            return VIGIL_ERR_NOT_OPENED;
        }
        {
            std::lock_guard<std::mutex> best(m_bestLock);
            m_bestFaceReady = 0;
        }
        m_gotResult = 0;
        m_rearmPending = 0;
        // A timeout reports the code of this run, never one of an earlier run.
        m_lastDetectCode = 0;
        m_detectTimeout = timeout;
        m_detectWatch.Restart();
        m_start_detecting = 1;
    }
    // Armed outside the detection lock: the command may wait for the camera,
    // and the preview draws under that lock.
    const int armed = m_channel.set_frames_live_detect(1);
    if (armed != VIGIL_OK) VLOG_ERR("LDCam_StartDetecting: arming the camera failed, ret = %d\n", armed);
    return VIGIL_OK;
}

int CLDFSL3DCam::LDCam_StopDetecting() {
    // Only the flag changes: OnDetect reads it on its next call, and a result whose handling has
    // already begun completes.
    m_start_detecting = 0;
    return VIGIL_OK;
}

// The JPEG is decoded twice. The first pass has no output buffer and only learns width, height and
// byte count; the second decodes into a scratch buffer only to prove the whole image decodes. What
// is kept is the original JPEG bytes, with a rectangle covering the whole picture.
int CLDFSL3DCam::DecodeBestFaceImage(const uint8_t* jpeg, int length) {
    int width = 0;
    int height = 0;
    int bytes = 0;
    // The picture comes from the device: its header is read first, and a
    // size no camera sends is refused before anything is allocated for it.
    bool ok = jpeg != nullptr && length > 0 &&
              vqJpgDecode2RGB(jpeg, length, nullptr, true, &width, &height, &bytes) &&
              width > 0 && height > 0 &&
              static_cast<long>(width) * height <= vigil::fsl3d::kMaxBestFacePixels;
    if (ok) {
        std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
        ok = vqJpgDecode2RGB(jpeg, length, pixels.data(), true, &width, &height, &bytes);
    }
    if (!ok) {
        VLOG_ERR("SaveBestFaceImage: decode image error\n");
        return VIGIL_ERR_DECODE;
    }
    std::lock_guard<std::mutex> lock(m_bestLock);
    m_bestJpegWidth = width;
    m_bestJpegHeight = height;
    m_bestRect = LDRect{0, 0, width, height};
    m_bestImage.assign(jpeg, jpeg + length);
    m_bestImageLen = length;
    return VIGIL_OK;
}

// Called by the detecting thread with a queued set, or with null. The timeout check at the end
// runs in both cases.
void CLDFSL3DCam::OnDetect(vigil::FrameSet* set) {
    if (set != nullptr) {
        const vigil::FrameImage& frame = set->images[0];
        size_t total = 0;
        // Only entry 0 is read: the camera's JPEG, whose application data carry the result record.
        const vigil::AppDataStatus status = vigil::ExtractJpegAppData(
            frame.data, frame.length > 0 ? static_cast<size_t>(frame.length) : 0,
            m_resultBuf.data(), m_resultBuf.size(), &total);
        if (status != vigil::kAppDataOk) {
            VLOG_ERR("frame get exif error\n");
        } else {
            const ResultRecord r = ParseResultRecord(m_resultBuf.data(), total);
            if (r.facePresent) {
                {
                    std::lock_guard<std::mutex> lock(m_detectLock);
                    // The rectangle is published for OnPreviewFrame, which draws it under the same
                    // lock.
                    m_faceRect = FaceRectOf(r);
                    m_faceRectValid = 1;
                }
                if (m_start_detecting) {
                    // Re-arming after a result waits for two face frames without one. A result on
                    // frame A sets m_gotResult, frame B turns it into m_rearmPending, and frame C
                    // sends the arm command.
                    if (r.hasResult) {
                        VLOG_INFO("Detect result: %d\n", r.result);
                        m_gotResult = 1;
                        int elapsed = 0;
                        {
                            std::lock_guard<std::mutex> lock(m_detectLock);
                            m_lastDetectCode = r.result;
                            // Both the code and the elapsed time belong to this run, since
                            // StartDetecting reset them under the same lock.
                            elapsed = m_detectWatch.ElapsedMs();
                        }
                        if (r.result == vigil::fsl3d::kLiveResult) {
                            // The verdict is the camera's; its picture is an
                            // extra that is handed out only when it decodes.
                            const int decoded = DecodeBestFaceImage(
                                r.bestJpeg, static_cast<int>(r.bestJpegLength));
                            {
                                std::lock_guard<std::mutex> lock(m_bestLock);
                                // m_bestFaceReady follows the decode, so LDCam_GetDetectedImage
                                // hands out only a picture that decoded.
                                m_bestFaceReady = decoded == VIGIL_OK ? 1 : 0;
                            }
                            VLOG_INFO("Detect OK, total time: %d ms, liveness detecting time: %d ms\n",
                                      elapsed, 0);
                            Base_RaiseEvent(VIGIL_EVENT_LIVE, vigil::ErrorText(VIGIL_EVENT_LIVE, 0),
                                            nullptr, elapsed, 0);
                        }
                    } else if (m_rearmPending) {
                        VLOG_INFO("start detect again\n");
                        m_channel.set_frames_live_detect(1);
                        m_rearmPending = 0;
                    } else if (m_gotResult) {
                        m_gotResult = 0;
                        m_rearmPending = 1;
                    }
                }
            } else {
                std::lock_guard<std::mutex> lock(m_detectLock);
                m_faceRectValid = 0;
            }
        }
    }
    // Runs on every call, frame or not. With a timeout of 5000, the first call with more than 5000
    // ms elapsed clears m_start_detecting. So one timeout event is raised per run, carrying the
    // run's last result code or 0.
    if (m_start_detecting) {
        int elapsed = 0;
        int lastCode = 0;
        {
            std::lock_guard<std::mutex> lock(m_detectLock);
            elapsed = m_detectWatch.ElapsedMs();
            lastCode = m_lastDetectCode;
        }
        if (elapsed > m_detectTimeout) {
            m_start_detecting = 0;
            m_faceRectValid = 0;
            Base_RaiseEvent(VIGIL_EVENT_TIMEOUT, vigil::ErrorText(VIGIL_EVENT_TIMEOUT, 0), nullptr,
                            lastCode, 0);
            VLOG_INFO("detect timeout\n");
        }
    }
}

void CLDFSL3DCam::OnTimer() {}

// A lost 3D camera raises no event.
void CLDFSL3DCam::OnDeviceLost(int, const char*) {}

// Hands out the stored JPEG bytes, optionally as base64, for any accepted format, and ignores the
// unnamed arguments. m_bestRect spans the whole picture, so the rectangle written is 0, 0, width,
// height. The whole call holds m_bestLock, so OnDetect cannot replace the image mid-copy.
int CLDFSL3DCam::LDCam_GetDetectedImage(int, int isBase64, int, int imgFormat, char* dst,
                                        int dstLen, VigilFaceRect* rect, int* outLen) {
    std::lock_guard<std::mutex> lock(m_bestLock);
    if (!m_bestFaceReady) {
        VLOG_ERR("CLDFSL3DCam::LDCam_GetDetectedImage: no detected face image data\n");
        return VIGIL_ERR_NO_DATA;
    }
    // RAW is refused before the range check, which would otherwise pass it as the lowest value.
    if (imgFormat == VIGIL_IMG_RAW) {
        VLOG_ERR("CLDFSL3DCam::LDCam_GetDetectedImage: rgb24 image not supported\n");
        return VIGIL_ERR_INVALID;
    }
    if (imgFormat < VIGIL_IMG_RAW || imgFormat > VIGIL_IMG_PNG) {
        VLOG_ERR("CLDFSL3DCam::LDCam_GetDetectedImage: invalid image format: %d\n", imgFormat);
        return VIGIL_ERR_INVALID;
    }
    const int ret = vigil::output::CopyImageOut(m_bestImage.data(), m_bestImageLen, isBase64 != 0,
                                                dst, dstLen, outLen);
    // The rectangle belongs to the image: written only with it.
    if (ret == VIGIL_OK && rect) {
        *rect = VigilFaceRect{m_bestRect.left, m_bestRect.top, m_bestRect.right - m_bestRect.left,
                              m_bestRect.bottom - m_bestRect.top};
    }
    return ret;
}

int CLDFSL3DCam::LDCam_GetCameraStatus(int* status) {
    return Base_GetCameraStatus(kFsl3dCamIds, kFsl3dCamRows, status);
}

// The capture library passes this object as user. Calls with a null user or null size pointers are
// dropped, and 0 is always returned.
int CLDFSL3DCam::ResultFrameTrampoline(void* user, int, unsigned char* data, int* width,
                                       int* height, int length) {
    if (user && width && height) static_cast<CLDFSL3DCam*>(user)->OnResultFrame(data, *width, *height, length);
    return 0;
}

int CLDFSL3DCam::PreviewFrameTrampoline(void* user, int, unsigned char* data, int* width,
                                        int* height, int length) {
    if (user && width && height) static_cast<CLDFSL3DCam*>(user)->OnPreviewFrame(data, width, height, length);
    return 0;
}

void CLDFSL3DCam::OnResultFrame(unsigned char* data, int width, int height, int length) {
    if (data == nullptr || length <= 0) return;
    // img points at the library's buffer, and FrameImage has no destructor, so nothing is
    // allocated or freed here.
    vigil::FrameImage img;
    img.data = data;
    img.length = length;
    img.width = width;
    img.height = height;
    img.format = kResultFrameFormat;
    Base_QueueFrame(&img, nullptr, nullptr);
}

void CLDFSL3DCam::OnPreviewFrame(unsigned char* data, int* width, int* height, int length) {
    // One read of the device size serves every check and the rotation below. At 640×480, a frame
    // must report exactly 640 by 480 and carry at least 921,600 bytes, three per pixel; anything
    // else is dropped.
    const int camWidth = m_camWidth;
    const int camHeight = m_camHeight;
    // The frame must be the size the format was set to.
    if (data == nullptr || camWidth <= 0 || camHeight <= 0 || *width != camWidth ||
        *height != camHeight || static_cast<long>(length) < static_cast<long>(camWidth) * camHeight * 3) {
        return;
    }
    const int angle = vigil::CfgGet(m_cfg_rotate_angle);
    // The frame is rotated in place in the library's buffer; on failure it is dropped undelivered.
    if (Base_RotateFrame(data, camWidth, camHeight, 3, angle) != VIGIL_OK) return;
    int w = 0;
    int h = 0;
    vigil::TurnedSize(angle, camWidth, camHeight, &w, &h);
    if (vigil::CfgGet(m_cfg_cam_mirror) == 1) vigil::MirrorRows(data, w, h, 3);
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        if (m_faceRectValid) {
            Base_DrawFaceRect(data, w, h, m_faceRect.left, m_faceRect.top, m_faceRect.right,
                              m_faceRect.bottom, vigil::CfgGet(m_cfg_face_rect_type),
                              vigil::CfgGet(m_cfg_face_rect_bold),
                              vigil::CfgGet(m_cfg_face_rect_color));
        }
    }
    // When the rotation changed the width, the new size is written back through the library's size
    // pointers.
    if (w != *width) {
        *width = w;
        *height = h;
    }
    {
        // The face box overlay is blended under its own lock, after the face rectangle is drawn.
        std::lock_guard<std::mutex> lock(m_overlayLock);
        if (vigil::CfgGet(m_cfg_show_face_box) == 1) {
            m_faceMask.BlendInto(vigil::CfgGet(m_cfg_face_box_alpha), data, w, h);
        }
    }
    // The length is three bytes per pixel of the turned size.
    VigilFrameInfo info{w, h, VIGIL_FRAME_BGR24, w * h * 3, data};
    Base_DeliverFrame(VIGIL_STREAM_VIS, &info);
}
