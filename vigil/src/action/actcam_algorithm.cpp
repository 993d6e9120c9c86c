// The action camera's side of the detect-and-track front: loading and
// binding it (and the single-image liveness library), its parameters, and
// the per-frame call on the detecting thread.

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "action/actcam.h"
#include "action/private_profile.h"
#include "model_files.h"
#include "vigil_log.h"

namespace {

const char kAlgorithmInfo[] = "AlgorithmInfo.ini";
const char kModelFolder[] = "/VQModels/";
const char kStillwardModels[] = "/modelV0702/";

// What "AlgorithmInfo.ini" values may hold: the detector's choice and the
// model names.
constexpr size_t kLoadFromRoom = 99;
constexpr size_t kModelNameRoom = 255;

// A value of [Models]; one longer than room keeps the default.
std::string ModelSetting(const std::string& ini, const char* key, const char* def, size_t room) {
    const std::string v = vigil::action::ReadPrivateProfileString(ini, "Models", key, def);
    if (v.size() <= room) return v;
    VLOG_ERR("AlgorithmInfo.ini [Models] %s of %zu bytes is longer than its %zu: the default is "
             "kept\n",
             key, v.size(), room);
    return def;
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Names in the day log what the front could not find: the settings file
// that names the models, the models' folder, or a model it names.
void LogMissingActionModels(const std::string& work) {
    const std::string ini = work + "/" + kAlgorithmInfo;
    struct stat st {};
    if (stat(ini.c_str(), &st) != 0) {
        VLOG_ERR("vqCreateDetector: the model settings file %s is missing\n",
                 VigilLogText(ini).c_str());
        return;
    }
    std::vector<vigil::ModelFile> files;
    for (const char* key : {"Detect", "Quality", "Liveness"}) {
        const std::string name = vigil::action::ReadPrivateProfileString(ini, "Models", key, "");
        files.push_back(
            {std::string(key) + " of [Models] in " + kAlgorithmInfo, work + kModelFolder + name});
    }
    if (vigil::LogMissingModels("vqCreateDetector", work + kModelFolder, files) == 0)
        VLOG_ERR("vqCreateDetector: every model named in %s is present; one of them did not load\n",
                 VigilLogText(ini).c_str());
}

}  // namespace

std::string CLDActCam::ModuleFolder() const {
    return m_moduleFolder.empty() ? std::string(m_workDir) : m_moduleFolder;
}

int CLDActCam::CreateLivenessDetectEngine() {
    // A detector of an earlier binding goes with its library first.
    ReleaseLivenessDetectEngine();
    // The rear check would send an id, a secret or an address cut to its
    // setting's length: it is not set up, and neither is the camera.
    if (vigil::CfgGet(m_cfg_rear_anti_hack) == 1 && m_refusedRearKey != nullptr) {
        VLOG_ERR("CreateLivenessDetectEngine: %s does not fit its setting: the rear anti-hack check "
                 "is refused\n",
                 m_refusedRearKey);
        return VIGIL_ERR_CONFIG_FILE;
    }
    const std::string folder = ModuleFolder();
    int ret = vigil::action::BindTracer(folder, m_tracerLib, m_tracer);
    if (ret == VIGIL_OK) {
        // The model settings and folders lie in the working directory (the
        // same folder as the front, unless a test loads the front elsewhere).
        const std::string work = m_workDir;
        const std::string ini = work + "/" + kAlgorithmInfo;
        const std::string loadFrom = ModelSetting(ini, "LoadFrom", "FILE", kLoadFromRoom);
        int err = 0;
        // The front runs no threads of its own and throws nothing across its
        // C boundary; a stand-in that does costs the open, not the process.
        try {
            if (loadFrom == "FILE") {
                auto joined = [&](const char* key) {
                    const std::string v = ModelSetting(ini, key, "", kModelNameRoom);
                    return work + kModelFolder + v;
                };
                const std::string detect = joined("Detect");
                const std::string kpDetect = joined("KeyPtDet");
                const std::string kpTrack = joined("KeyPtTrack");
                const std::string quality = joined("Quality");
                const std::string liveness = joined("Liveness");
                VLOG_INFO("detect model : %s\n", VigilLogText(detect).c_str());
                VLOG_INFO("key point detect model :%s\n", VigilLogText(kpDetect).c_str());
                VLOG_INFO("key point track model :%s\n", VigilLogText(kpTrack).c_str());
                VLOG_INFO("quality model : %s\n", VigilLogText(quality).c_str());
                VLOG_INFO("liveness model :%s\n", VigilLogText(liveness).c_str());
                m_pDetector = m_tracer.createDetector(&err, 0, detect.c_str(), nullptr, nullptr,
                                                      quality.c_str(), liveness.c_str(), -1);
            } else {
                m_pDetector = m_tracer.createDetector(&err, 1, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, -1);
            }
        } catch (...) {
            VLOG_ERR("vqCreateDetector [exception]\n");
            err = -1;
            m_pDetector = nullptr;
        }
        if (err != 0 || m_pDetector == nullptr) {
            VLOG_ERR("vqCreateDetector error, ret = %d\n", err);
            if (loadFrom == "FILE") LogMissingActionModels(work);
            ret = VIGIL_ERR_DETECTOR;
        }
    }
    if (ret == VIGIL_OK) {
        const char* version = m_tracer.getVersionInfo(m_pDetector);
        if (version) {
            VLOG_INFO("Action liveness sdk version: %s\n", VigilLogText(version).c_str());
        } else {
            VLOG_ERR("vqGetVersionInfo return null\n");
        }
        if (vigil::CfgGet(m_cfg_front_anti_hack) == 1) {
            VLOG_INFO("CreateLivenessDetectEngine: front anti-hack enabled\n");
            ret = vigil::action::BindStillward(folder, m_stillwardLib, m_stillward);
            if (ret == VIGIL_OK) {
                const std::string models = std::string(m_workDir) + kStillwardModels;
                const int rc = m_stillward.initThreads(1, models.c_str(), 1144, -1, &m_stillwardHandle);
                if (rc != 0) {
                    VLOG_ERR("Stillward_InitThreads err, ret = %d\n", rc);
                    m_stillwardHandle = nullptr;
                    ret = VIGIL_ERR_DETECTOR;
                } else {
                    const char* v = m_stillward.getVersion();
                    VLOG_INFO("Anti-Hack sdk version: %s\n\n", VigilLogText(v).c_str());
                }
            }
        } else {
            VLOG_INFO("CreateLivenessDetectEngine:front anti-hack disabled\n");
        }
    }
    if (ret != VIGIL_OK) ReleaseLivenessDetectEngine();
    return ret;
}

void CLDActCam::ReleaseLivenessDetectEngine() {
    if (m_pDetector && m_tracer.releaseDetector) m_tracer.releaseDetector(&m_pDetector);
    m_pDetector = nullptr;
    if (m_stillwardHandle && m_stillward.freeThreads) m_stillward.freeThreads(&m_stillwardHandle);
    m_stillwardHandle = nullptr;
    // The entries point into the libraries: they go with them.
    m_tracerLib.Close();
    m_tracer = vigil::action::TracerApi();
    m_stillwardLib.Close();
    m_stillward = vigil::action::StillwardApi();
}

int CLDActCam::SetParam(int maxFace, int minFace, int maxFaceNumber) {
    if (!m_pDetector) {
        VLOG_ERR("SetParam: m_pDetector is NULL\n");
        return VIGIL_ERR_DETECTOR;
    }
    VLOG_INFO("Face min size: %d, face max size: %d\n", minFace, maxFace);
    struct Item {
        const char* key;
        float value;
        const char* error;
    };
    // Set in this order, but for the two sizes (below).
    enum {
        kLeftMargin,
        kRightMargin,
        kTopMargin,
        kBottomMargin,
        kMinFace,
        kMaxFace,
        kFaceNumber,
        kPerfmonLevel,
        kQualityOp,
        kItems
    };
    const Item items[kItems] = {
        {"left_margin", vigil::CfgGet(m_cfg_roi_margin[0]),
         "SetParam: vqSetParam VQLivenessConfigParam_left_margin err, ret = %d\n"},
        {"right_margin", vigil::CfgGet(m_cfg_roi_margin[1]),
         "SetParam: vqSetParam VQLivenessConfigParam_right_margin err, ret = %d\n"},
        {"top_margin", vigil::CfgGet(m_cfg_roi_margin[2]),
         "SetParam: vqSetParam VQLivenessConfigParam_top_margin err, ret = %d\n"},
        {"bottom_margin", vigil::CfgGet(m_cfg_roi_margin[3]),
         "SetParam: vqSetParam VQLivenessConfigParam_bottom_margin err, ret = %d\n"},
        {"min_face", static_cast<float>(minFace),
         "SetParam: vqSetParam VQLivenessConfigParam_min_face err, ret = %d\n"},
        {"max_face", static_cast<float>(maxFace),
         "SetParam: vqSetParam VQLivenessConfigParam_max_face err, ret = %d\n"},
        {"maxFaceNumPerImg", static_cast<float>(maxFaceNumber),
         "SetParam: vqSetParam VQActionConfigParam_maxFaceNumPerImg err, ret = %d\n"},
        {"perfmonLevel", 5.0f,
         "SetParam: vqSetParam VQActionConfigParam_perfmonLevel err, ret = %d\n"},
        {"quality_detection_quality_op", 63.0f,
         "SetParam: vqSetParam VQActionConfigParam_quality_detection_quality_op err, ret = %d\n"},
    };
    // The front judges the sizes against the pair it holds after each one
    // is set (that of an earlier start, or its own), and refuses a smallest
    // face above the largest it holds, or replaces both when the largest is
    // not above the smallest. A pair the settings take (the largest above
    // the smallest) goes in without either: the new largest first when the
    // new smallest is not below the largest the front holds, else the
    // smallest first.
    float heldLargest = 0.0f;
    int rc;
    {
        std::lock_guard<std::mutex> front(m_frontLock);
        rc = m_tracer.getParam(m_pDetector, "max_face", &heldLargest);
    }
    if (rc != 0) {
        VLOG_ERR("SetParam: vqGetParam max_face err, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    int order[kItems];
    for (int i = 0; i < kItems; ++i) order[i] = i;
    if (static_cast<float>(minFace) >= heldLargest) std::swap(order[kMinFace], order[kMaxFace]);
    for (const int i : order) {
        if (i == kFaceNumber) VLOG_INFO("param max face number: %d\n", maxFaceNumber);
        {
            std::lock_guard<std::mutex> front(m_frontLock);
            rc = m_tracer.setParam(m_pDetector, items[i].key, items[i].value);
        }
        if (rc != 0) {
            VLOG_ERR(items[i].error, rc);
            return VIGIL_ERR_DETECTOR;
        }
    }
    return VIGIL_OK;
}

void CLDActCam::OnDetect(vigil::FrameSet* set) {
    if (set == nullptr) return;
    const vigil::FrameImage& frame = set->images[0];
    int key = 0;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        if (!m_start_detecting || !m_pDetector || m_stageIndex == -1) {
            m_draw.facesToDraw = 0;
            m_draw.prepareHints.fill(0);
            return;
        }
        key = m_stageRunning ? CurrentKey() : 0;
        generation = m_generation;
    }
    if (frame.data == nullptr || frame.width != m_width || frame.height != m_height ||
        frame.length != frame.width * frame.height * 3) {
        return;
    }
    if (key != 0) SaveDetectingImage(1, frame.data, frame.width, frame.height, key);
    // The front has a stage of its own for a head shake. The anti-hack
    // stage reaches the front only when it is the first stage (a later one
    // ends the detection as it begins): the front then runs its prepare
    // stage, which finds a well-placed face, ends when it has one and keeps
    // the best image for the checks. With no stage (0) the front would
    // never end it, and its own 256 is the head shake.
    int stage = key;
    if (key == LIVE_ACTION_HEAD_SHAKE) stage = vigil::action::kTracerShakeStage;
    if (key == LIVE_ACTION_ANTI_HACK) stage = LIVE_ACTION_PREPARE;
    InputImage image{};
    image.data = frame.data;
    image.length = frame.length;
    image.width = frame.width;
    image.height = frame.height;
    image.format = TRACK_FORMAT_BGR;
    image.stage = stage;
    image.timestamp = SteadyMs();
    image.lightR = image.lightG = image.lightB = -1;
    image.lightValue = -1.0f;
    int faceCount = 0;
    int status = 0;
    try {
        std::memset(static_cast<void*>(m_faces), 0, sizeof(TrackedFace) * vigil::action::kMaxTrackedFaces);
        std::lock_guard<std::mutex> front(m_frontLock);
        const int rc = m_tracer.faceDetectTrack(m_pDetector, &image, m_faces,
                                                vigil::action::kMaxTrackedFaces, &faceCount,
                                                &status, TRACK_FLAG_LIVENESS | TRACK_FLAG_KEYPOINTS);
        if (rc != 0) VLOG_DEBUG("vqFaceDetectTrack ret = %d\n", rc);
    } catch (...) {
        VLOG_ERR("vqFaceDetectTrack [exception]\n");
        return;
    }
    if (faceCount < 0) faceCount = 0;
    if (faceCount > vigil::action::kMaxTrackedFaces) faceCount = vigil::action::kMaxTrackedFaces;
    VLOG_DEBUG("Face number: %d, next stage: %d\n", faceCount, status);
    vigil::action::EndDecision end;
    bool finish = false;
    {
        std::lock_guard<std::mutex> lock(m_detectLock);
        // Stopped (or restarted) while the front ran: this frame is not ours.
        if (!m_start_detecting || m_generation != generation || m_stageIndex == -1) return;
        end = DetectResult_Process(frame, m_faces, faceCount, status, key);
        // The end of detection runs once a detection, whatever becomes of it.
        finish = end.event < 0 && m_detectionFinished && m_stageIndex != -1 &&
                 m_finishGeneration != generation;
        if (finish) m_finishGeneration = generation;
    }
    if (finish) end = DetectFinish_Process(generation);
    DeliverEnd(end);
}
