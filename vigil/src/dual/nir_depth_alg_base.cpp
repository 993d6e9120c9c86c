/*
 * Builds a liveness detector from the models named in the settings file, feeds it frames, and
 * extracts and compares face features through the function table m_prism holds.
 * CreateLivenessDetector must succeed before any other operation, since each one checks m_handle
 * and the feature operations also check m_faceCompare, which is set only once creation fully
 * succeeds. Creation, release, parameters and frame pushes hold m_handleLock, while detection and
 * the feature operations hold only m_lifeLock shared. Feature input arrives as encoded pictures or
 * feature rows, raw or in base64; the anonymous helpers decode and size-check it before any byte
 * reaches the library.
 */
#include "dual/nir_depth_alg_base.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bedrock/config_ini.h"
#include "bedrock/vq_codec.h"
#include "ldcam_config.h"
#include "model_files.h"
#include "vigil_log.h"

namespace vigil {
namespace dual {
namespace {

// Section of the settings file whose keys name the model files; ModelPath reads each key from it.
const char kModelSection[] = "ModelName";
// Appended to VigilWorkDir() when VIGIL_MODEL_DIR gives no absolute folder.
const char kModelFolder[] = "/AlgorithmModel/";
// Room for faces when a picture is checked for exactly one face.
const int kPictureFaceRoom = 9;
// Timestamp of the pictures of the feature operations.
const int kPictureTimestamp = 20200814;
// Feature type asked of the library (both types give the same feature).
const int kFeatureType = 2;
// Largest picture the feature operations accept, in bytes of the file.
const int kMaxPictureBytes = 64 * 1024 * 1024;

// Decodes exactly len bytes of base64 text. False when the text holds a
// byte outside the alphabet (a NUL among them).
bool DecodeBase64(const char* text, int len, std::vector<unsigned char>* out) {
    // The NUL check rejects text that would end early once copied into a C string, so the decoder
    // always sees all len bytes.
    if (text == nullptr || len <= 0) return false;
    if (std::memchr(text, '\0', static_cast<size_t>(len)) != nullptr) return false;
    // The copy adds the terminator the decoder needs, since text itself need not end at len.
    const std::string copy(text, static_cast<size_t>(len));
    int needed = 0;
    // The first call passes no buffer and only learns the size through needed; a negative size is
    // refused before it can become a huge size_t.
    if (vqBase64Decode(copy.c_str(), nullptr, 0, &needed) != VQ_CODEC_OK || needed < 0) return false;
    // One spare byte beyond the reported size; the second call writes into the whole buffer, and
    // resize then trims it to what was actually written.
    out->assign(static_cast<size_t>(needed) + 1, 0);
    int written = 0;
    if (vqBase64Decode(copy.c_str(), out->data(), static_cast<int>(out->size()), &written) !=
        VQ_CODEC_OK) {
        return false;
    }
    out->resize(static_cast<size_t>(written));
    return true;
}

// Decodes base64 text holding count feature rows of rowBytes each: one text
// of all rows, or one text per row laid end to end (each of len / count
// characters). The second form cannot be decoded as one text: padding
// inside it shortens every later group. False when neither form holds
// exactly the rows.
bool DecodeFeatureRows(const char* text, int len, int count, int rowBytes,
                       std::vector<unsigned char>* out) {
    // Computed in 64 bits so a large count times rowBytes cannot overflow before the comparison.
    const int64_t total = static_cast<int64_t>(count) * rowBytes;
    if (DecodeBase64(text, len, out) && static_cast<int64_t>(out->size()) == total) return true;
    // A single row was already tried as one text, and unequal pieces cannot be one row each. For
    // example, 3 rows of 512 bytes encode to 684 characters each, so len is 2052 and each is 684.
    if (count < 2 || len % count != 0) return false;
    const int each = len / count;
    out->clear();
    std::vector<unsigned char> row;
    for (int i = 0; i < count; ++i) {
        if (!DecodeBase64(text + static_cast<int64_t>(i) * each, each, &row) ||
            static_cast<int>(row.size()) != rowBytes) {
            return false;
        }
        out->insert(out->end(), row.begin(), row.end());
    }
    return true;
}

// The caller's feature rows, raw or as base64 text: exactly count rows of
// the model's rowBytes each. The library is told only the row size and the
// row count, so rows it was not given would be read past the buffer's end.
// Points *rows at them (inside *decoded when they were decoded). 0; -4 no
// feature or no rows; -32 the bytes are not count rows, or the text does
// not decode to them.
int FeatureRows(const char* who, bool inBase64, const char* feature, int len, int count,
                int rowBytes, std::vector<unsigned char>* decoded, const void** rows) {
    // Runs before any decoding, so a null pointer or a zero or negative count never reaches the
    // row arithmetic.
    if (feature == nullptr || len <= 0 || count <= 0) {
        VLOG_ERR("%s: no feature\n", who);
        return VIGIL_ERR_INVALID;
    }
    if (inBase64) {
        if (!DecodeFeatureRows(feature, len, count, rowBytes, decoded)) {
            VLOG_ERR("%s: the base64 text of %d bytes is not %d features of %d bytes\n", who, len,
                     count, rowBytes);
            // Decoding failures share the -32 code with undecodable pictures.
            return kErrPictureDecode;
        }
        *rows = decoded->data();
        return VIGIL_OK;
    }
    // Raw rows must fill the buffer exactly: 2 rows of 512 bytes need len 1024, and 1023 or 1025
    // is refused.
    if (static_cast<int64_t>(len) != static_cast<int64_t>(count) * rowBytes) {
        VLOG_ERR("%s: %d bytes are not %d features of %d bytes\n", who, len, count, rowBytes);
        return kErrPictureDecode;
    }
    *rows = feature;
    return VIGIL_OK;
}

// A missing key gives an empty value, so the path is then the bare folder; CreateLivenessDetector
// detects that case by comparing with folder.
std::string ModelPath(CConfigIni& ini, const std::string& folder, const char* key) {
    return folder + ini.ReadValueString(kModelSection, key, "");
}

}  // namespace

// Only an absolute path is taken from VIGIL_MODEL_DIR; an unset, empty or relative value falls
// back to the working directory. "/opt/models" becomes "/opt/models/".
std::string ModelFolder() {
    const char* env = std::getenv("VIGIL_MODEL_DIR");
    if (env != nullptr && env[0] == '/') {
        std::string dir = env;
        if (dir.back() != '/') dir += '/';
        return dir;
    }
    return VigilWorkDir() + kModelFolder;
}

// Four characters for every started group of three bytes, plus one for the terminator: 512 bytes
// give 4 * 171 + 1 = 685, and 0 bytes give 1.
int Base64Size(int n) { return n <= 0 ? 1 : 4 * ((n + 2) / 3) + 1; }

// Each CfgGet reads one SDK setting; fields not assigned here keep what the library reported, so
// callers read the parameters first and write them back after.
void MapDetectorParam(const CLDCamConfig& cfg, bool combined, DetectorParam* p) {
    const LDCamQuality& q = cfg.m_cfg_quality;
    // The region of interest is written only for the other camera, and it must be set before
    // max_face_size below, which reads roi_width.
    if (!combined) {
        p->roi_x = CfgGet(cfg.m_cfg_roi[0]);
        p->roi_y = CfgGet(cfg.m_cfg_roi[1]);
        p->roi_width = CfgGet(cfg.m_cfg_roi[2]);
        p->roi_height = CfgGet(cfg.m_cfg_roi[3]);
    }
    p->min_face_size = CfgGet(cfg.m_cfg_face_min_size);
    const int maxFace = CfgGet(cfg.m_cfg_face_max_size);
    // For the combined camera the setting is used as is; otherwise LargestFaceInRegion caps it
    // using the region's width.
    p->max_face_size = combined ? maxFace : LargestFaceInRegion(maxFace, p->roi_width);
    p->max_face_num_perImg = CfgGet(cfg.m_cfg_alg_max_face_count);
    p->perform_level = CfgGet(cfg.m_cfg_alg_perform_level);
    // One setting gives a symmetric range: a pitch of 20 becomes -20 to 20, and yaw and roll
    // follow the same rule.
    p->pitch_min = -CfgGet(q.pitch);
    p->pitch_max = CfgGet(q.pitch);
    p->yaw_min = -CfgGet(q.yaw);
    p->yaw_max = CfgGet(q.yaw);
    p->roll_min = -CfgGet(q.roll);
    p->roll_max = CfgGet(q.roll);
    p->clarity = CfgGet(q.clarity);
    p->skinscore = CfgGet(q.skin_score);
    p->eyeopen = CfgGet(q.eye_open);
    p->mouthopen = CfgGet(q.mouth_open);
    p->occlusion = CfgGet(q.occlusion_score);
    p->high_brightness_threshold = CfgGet(q.face_brightness_max);
    p->low_brightness_threshold = CfgGet(q.face_brightness_min);
    p->blackspec = CfgGet(q.blackspec);
    p->sunglass = CfgGet(q.sunglass);
    p->proceduremask = CfgGet(q.proceduremask);
    p->hat = CfgGet(q.hat);
    // Depth integrity is a combined-camera setting only; the other camera keeps the library's
    // value.
    if (combined) p->integrity_3d = CfgGet(q.integrity_3d);
}

// The function table is fixed at construction, and every later library call goes through it.
CNirDepthAlgBase::CNirDepthAlgBase() : m_prism(CurrentPrismApi()) {}

CNirDepthAlgBase::~CNirDepthAlgBase() = default;

// Registered with this as user in CreateLivenessDetector; a null user is dropped, and otherwise
// the call goes to the camera's override.
void CNirDepthAlgBase::VisFaceDetectCallback(void* user, const DetectorImage* image,
                                             const DetectorImage* processed, int32_t timestamp,
                                             int errcode, const DetectFaceInfo* faces,
                                             int faceCount) {
    if (user == nullptr) return;
    static_cast<CNirDepthAlgBase*>(user)->OnVisFaceDetectCallback(image, processed, timestamp,
                                                                  errcode, faces, faceCount);
}

// Same dispatch for liveness results; the four images are passed on in the library's order.
void CNirDepthAlgBase::NirLivenessDetectCallback(void* user, const DetectorImage* color,
                                                 const DetectorImage* processed,
                                                 const DetectorImage* ir,
                                                 const DetectorImage* depth, int32_t timestamp,
                                                 int errcode, const DetectFaceInfo* faces,
                                                 const FaceLivenessResult* results, int count) {
    if (user == nullptr) return;
    static_cast<CNirDepthAlgBase*>(user)->OnNirLivenessDetectCallback(
        color, processed, ir, depth, timestamp, errcode, faces, results, count);
}

// Takes m_handleLock, so it waits for a create, release or push in progress.
bool CNirDepthAlgBase::HasDetector() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_handle != nullptr;
}

// The settings path and model folder are resolved before locking; m_handleLock is then held to the
// end, so two creates cannot both pass the existing-handle check.
int CNirDepthAlgBase::CreateLivenessDetector(bool structuredLight, bool faceCompare,
                                             bool multiThread) {
    VLOG_FUNC("CNirDepthAlgBase::CreateLivenessDetector() enter\n");
    const std::string configFile = VigilConfigFilePath();
    const std::string folder = ModelFolder();
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_handle != nullptr) {
        VLOG_ERR("CreateLivenessDetectEngine: detector created already\n");
        return VIGIL_ERR_DETECTOR;
    }
    CConfigIni ini;
    const int rc = ini.ReadConfigFile(configFile.c_str());
    if (rc != 0) {
        VLOG_ERR("CreateLivenessDetectEngine: open config file error:%d, file: %s\n", rc,
                 VigilLogText(configFile).c_str());
        return VIGIL_ERR_CONFIG_FILE;
    }
    // Each path is the model folder plus the file name from the settings; the liveness model
    // depends on structuredLight.
    const std::string matrix = ModelPath(ini, folder, "matrixFile");
    const std::string detect = ModelPath(ini, folder, "faceDetectFile");
    const std::string keypoint = ModelPath(ini, folder, "faceKeyPointDetFile");
    const std::string quality = ModelPath(ini, folder, "faceQualityDetFile");
    const std::string liveness = ModelPath(
        ini, folder, structuredLight ? "structuredLivenessDetFile" : "livenessDetectFile");
    const std::string recog = ModelPath(ini, folder, "faceCompareFile");
    // Only logged: creation still goes ahead and the library's own failure is reported below.
    if (faceCompare && recog == folder) {
        // The library is then handed the bare model folder and refuses it.
        VLOG_ERR("CreateLivenessDetectEngine: FaceCompareEnable is set but %s names no "
                 "faceCompareFile\n", kModelSection);
    }
    VLOG_INFO("\nCreateLivenessDetectEngine:\nconfigFile = |%s|\nfaceDetectFile = |%s|\n"
              "faceKeyPointDetectFile = |%s|\nfaceQualityFile = |%s|\nfaceLivenessFile = |%s|\n\n",
              VigilLogText(matrix).c_str(), VigilLogText(detect).c_str(),
              VigilLogText(keypoint).c_str(), VigilLogText(quality).c_str(),
              VigilLogText(liveness).c_str());
    int code = 0;
    // The recognition model is passed only when face compare is asked for, and multiThread decides
    // whether the callbacks run inside the push.
    PrismHandle handle = m_prism->createDetector(
        &code, 0, structuredLight ? LIVENESS_MODE_STRUCTURED : LIVENESS_MODE_NIR, matrix.c_str(),
        detect.c_str(), keypoint.c_str(), quality.c_str(), liveness.c_str(),
        faceCompare ? recog.c_str() : nullptr, multiThread);
    {
        // Writes take m_lifeLock exclusively as well, so no detection or feature operation sees
        // the handle change under it.
        std::unique_lock<std::shared_mutex> life(m_lifeLock);
        m_handle = handle;
    }
    // On failure each configured model path is checked on disk; a result of 0 from
    // LogMissingModels is taken to mean no file was missing.
    if (code != LIVENESS_OK || handle == nullptr) {
        VLOG_ERR("vqCreateNisLivDetector error = %d\n", code);
        const auto setting = [](const char* key) { return std::string(key) + " of [ModelName]"; };
        std::vector<ModelFile> files = {
            {setting("matrixFile"), matrix},
            {setting("faceDetectFile"), detect},
            {setting("faceKeyPointDetFile"), keypoint},
            {setting("faceQualityDetFile"), quality},
            {setting(structuredLight ? "structuredLivenessDetFile" : "livenessDetectFile"),
             liveness}};
        if (faceCompare) files.push_back({setting("faceCompareFile"), recog});
        if (LogMissingModels("CreateLivenessDetectEngine", folder, files) == 0)
            VLOG_ERR(
                "CreateLivenessDetectEngine: every model named is present in %s; one of them "
                "did not load (code %d)\n",
                VigilLogText(folder).c_str(), code);
        return VIGIL_ERR_DETECTOR;
    }
    char version[256] = {};
    m_prism->getVersionInfo(version);
    // Forced termination so the logged version stays inside the buffer whatever the library wrote.
    version[sizeof(version) - 1] = '\0';
    // Registration failure returns with the handle still stored in m_handle, so
    // ReleaseLivenessDetector can still free it.
    if (!m_prism->setFaceDetectCallback(handle, &CNirDepthAlgBase::VisFaceDetectCallback, this)) {
        VLOG_ERR("vqSetFaceDetectCallback error\n");
        return VIGIL_ERR_DETECTOR;
    }
    if (!m_prism->setLivenessDetectCallback(handle, &CNirDepthAlgBase::NirLivenessDetectCallback,
                                            this)) {
        VLOG_ERR("vqSetLivenessDetectCallback error\n");
        return VIGIL_ERR_DETECTOR;
    }
    // Set only after full success, so every feature operation reports not-supported until then.
    m_faceCompare = faceCompare;
    VLOG_INFO("Nir/depth liveness sdk version:\n%s\n", VigilLogText(version).c_str());
    VLOG_FUNC("CNirDepthAlgBase::CreateLivenessDetector() exit, ret = %d\n", 0);
    return VIGIL_OK;
}

// Takes m_handleLock before m_lifeLock, the same order as CreateLivenessDetector, and a second
// call finds no handle and does nothing.
void CNirDepthAlgBase::ReleaseLivenessDetector() {
    VLOG_FUNC("CNirDepthAlgBase::ReleaseLivenessDetector() enter\n");
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_handle != nullptr) {
        // Waits for detections and feature operations still using the handle.
        std::unique_lock<std::shared_mutex> life(m_lifeLock);
        m_prism->releaseDetector(m_handle);
        m_handle = nullptr;
    }
    VLOG_FUNC("CNirDepthAlgBase::ReleaseLivenessDetector() exit\n");
}

// Fills param from the library's current parameters; MapDetectorParam can then overwrite the
// fields the settings decide.
int CNirDepthAlgBase::DetectorGetParam(DetectorParam* param) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_handle == nullptr) {
        VLOG_ERR("DetecorGetParam: detector not created yet\n");
        return VIGIL_ERR_INVALID;
    }
    const int rc = m_prism->getDetectorParam(m_handle, param);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("vqGetDetectorParam err, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    return VIGIL_OK;
}

// param is taken by value and its address is handed to the library for the call.
int CNirDepthAlgBase::DetectorSetParam(DetectorParam param) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_handle == nullptr) {
        VLOG_ERR("DetectorSetParam: detector not created yet\n");
        return VIGIL_ERR_INVALID;
    }
    const int rc = m_prism->setDetectorParam(m_handle, &param);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("vqSetDetectorParam err, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    return VIGIL_OK;
}

// Without multi-thread mode the callbacks run inside this call, while m_handleLock is still held.
int CNirDepthAlgBase::DetectorPushFrame(DetectorImage* color, DetectorImage* ir,
                                        DetectorImage* depth) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (m_handle == nullptr) {
        VLOG_ERR("DetectorPushFrame: detector not created yet\n");
        return VIGIL_ERR_INVALID;
    }
    const int rc = m_prism->pushFrameImageAll(m_handle, color, ir, depth);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("vqPushFrameImage depth err, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    return VIGIL_OK;
}

// Takes only the shared lock, so it can run beside a push; *count carries the capacity in and the
// face count out.
int CNirDepthAlgBase::Detector_DetectFace(DetectorImage* image, DetectFaceRect* rects, int* count) {
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    if (m_handle == nullptr) {
        VLOG_ERR("Detector_DetectFace: engine not opened\n");
        return VIGIL_ERR_DETECTOR;
    }
    const int rc = m_prism->faceDetect(m_handle, image, rects, count);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("Detector_DetectFace:vqFaceDetect error, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    return VIGIL_OK;
}

// The caller must hold m_lifeLock; a zero or negative length counts as failure, so every caller
// gets a positive size.
int CNirDepthAlgBase::FeatureLengthLocked(int* length) {
    if (!m_faceCompare) {
        VLOG_ERR("Detector_GetFeatureLength: Face compare not enabled\n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    if (m_handle == nullptr) {
        VLOG_ERR("Detector_GetFeatureLength: engine not opened\n");
        return VIGIL_ERR_DETECTOR;
    }
    int n = 0;
    const int rc = m_prism->getRecogFeatureLength(m_handle, &n);
    if (rc != LIVENESS_OK || n <= 0) {
        VLOG_ERR("Detector_GetFeatureLength: vqGetRecogFeatureLength error, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    *length = n;
    return VIGIL_OK;
}

// A null pointer is refused before any lock is taken.
int CNirDepthAlgBase::Detector_GetFeatureLength(int* length) {
    if (length == nullptr) return VIGIL_ERR_INVALID;
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    return FeatureLengthLocked(length);
}

// With m_lifeLock held shared.
int CNirDepthAlgBase::ExtractFeature(const char* who, bool inBase64, const VigilFaceRect* crop,
                                     const char* pic, int picLen, int featureLength,
                                     std::vector<unsigned char>* out) {
    // The 64 MiB limit applies to the bytes given, so base64 text allows about 48 MiB of decoded
    // picture.
    if (pic == nullptr || picLen <= 0 || picLen > kMaxPictureBytes) {
        VLOG_ERR("%s: no picture\n", who);
        return VIGIL_ERR_INVALID;
    }
    std::vector<unsigned char> decoded;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pic);
    int length = picLen;
    if (inBase64) {
        if (!DecodeBase64(pic, picLen, &decoded)) {
            VLOG_ERR("%s: decode image error\n", who);
            return kErrPictureDecode;
        }
        bytes = decoded.data();
        length = static_cast<int>(decoded.size());
    }
    cv::Mat image;
    try {
        // A base64 text can decode to nothing; an empty buffer is skipped, and the resulting empty
        // image is reported as a decode error.
        if (length > 0) {
            const cv::Mat raw(1, length, CV_8UC1, const_cast<unsigned char*>(bytes));
            image = cv::imdecode(raw, cv::IMREAD_COLOR);
        }
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) {
        VLOG_ERR("%s: decode image error\n", who);
        return kErrPictureDecode;
    }
    cv::Mat part = image;
    if (crop != nullptr) {
        const cv::Rect r(crop->x, crop->y, crop->width, crop->height);
        // Sums are taken as long so a large x plus width cannot overflow int. A crop of
        // (100,50,200,200) on a 640x480 picture passes, since 300 <= 640 and 250 <= 480.
        if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 ||
            static_cast<long>(r.x) + r.width > image.cols ||
            static_cast<long>(r.y) + r.height > image.rows) {
            VLOG_ERR("%s: crop (%d,%d,%d,%d) outside the %dx%d picture\n", who, crop->x, crop->y,
                     crop->width, crop->height, image.cols, image.rows);
            return VIGIL_ERR_INVALID;
        }
        part = image(r);
    }
    // A crop shares the parent's rows with their stride, and the clone packs them so data_length
    // below matches the buffer.
    cv::Mat packed = part.clone();  // contiguous rows
    DetectorImage di{};
    di.data = packed.data;
    // Three bytes per BGR pixel: a 200x200 crop gives 120000 bytes.
    di.data_length = packed.cols * packed.rows * 3;
    di.width = packed.cols;
    di.height = packed.rows;
    di.format = DETECTOR_IMAGE_BGR24;
    di.timestamp = kPictureTimestamp;

    DetectFaceRect rects[kPictureFaceRoom] = {};
    // Capacity on entry; the library writes the number of faces found back into count.
    int count = kPictureFaceRoom;
    int rc = m_prism->faceDetect(m_handle, &di, rects, &count);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("Detector_FaceGetFeature error, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    // Exactly one face is required, so the feature below always comes from rects[0].
    if (count < 1) {
        VLOG_ERR("Detector_FaceGetFeature: no face\n");
        return kErrNoFace;
    }
    if (count > 1) {
        VLOG_ERR("Detector_FaceGetFeature: too many face\n");
        return kErrManyFaces;
    }
    // out is sized to the model's feature length before the call, and the library writes into it
    // through info->feature.
    out->assign(static_cast<size_t>(featureLength), 0);
    std::unique_ptr<RecogFeatureInfo> info(new (std::nothrow) RecogFeatureInfo());
    if (!info) {
        VLOG_ERR("Detector_FaceGetFeature: no memory\n");
        return VIGIL_ERR_NO_MEMORY;
    }
    int32_t room = featureLength;
    info->feature = out->data();
    // room tells the library the buffer's capacity.
    info->feature_length = &room;
    rc = m_prism->getFaceRecogFeature(m_handle, &di, rects[0].x, rects[0].y, rects[0].width,
                                      rects[0].height, kFeatureType, false, info.get());
    if (rc != LIVENESS_OK) {
        VLOG_ERR("vqGetFaceRecogFeature error, ret = %d\n", rc);
        return VIGIL_ERR_DETECTOR;
    }
    return VIGIL_OK;
}

// With dst null and dstLen 0 the call still extracts the feature and then returns buffer-too-small
// with *outLen set to the needed size, so callers can size their buffer first.
int CNirDepthAlgBase::Detector_FaceGetFeature(bool inBase64, const VigilFaceRect* crop,
                                              const char* pic, int picLen, bool outBase64,
                                              char* dst, int dstLen, int* outLen) {
    VLOG_FUNC("CNirDepthAlgBase::Detector_FaceGetFeature() enter\n");
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    int ret = VIGIL_OK;
    int featureLength = 0;
    std::vector<unsigned char> feature;
    // Checks run in order and the first failure sets ret; the output step below runs only when ret
    // is still OK.
    if (!m_faceCompare) {
        VLOG_ERR("Detector_FaceGetFeature: Face compare not enabled\n");
        ret = VIGIL_ERR_NOT_SUPPORTED;
    } else if (m_handle == nullptr) {
        VLOG_ERR("Detector_FaceGetFeature: engine not opened\n");
        ret = VIGIL_ERR_DETECTOR;
    } else if (outLen == nullptr || (dst == nullptr && dstLen > 0)) {
        ret = VIGIL_ERR_INVALID;
    } else if ((ret = FeatureLengthLocked(&featureLength)) != VIGIL_OK) {
        VLOG_ERR("Detector_FaceGetFeature: Detector_GetFeatureLength error\n");
    } else {
        ret = ExtractFeature("Detector_FaceGetFeature", inBase64, crop, pic, picLen,
                             featureLength, &feature);
    }
    if (ret == VIGIL_OK) {
        if (outBase64) {
            // The needed size includes the terminator: a 512-byte feature needs 685 bytes of dst.
            const int needed = Base64Size(featureLength);
            *outLen = needed;
            int written = 0;
            if (dstLen < needed || dst == nullptr) {
                ret = VIGIL_ERR_BUFFER_SMALL;
            } else if (vqBase64Encode(feature.data(), featureLength, dst, dstLen, &written) !=
                       VQ_CODEC_OK) {
                ret = VIGIL_ERR_BUFFER_SMALL;
            } else {
                *outLen = written;
            }
        } else {
            *outLen = featureLength;
            if (dstLen < featureLength || dst == nullptr) {
                ret = VIGIL_ERR_BUFFER_SMALL;
            } else {
                std::memcpy(dst, feature.data(), static_cast<size_t>(featureLength));
            }
        }
    }
    VLOG_FUNC("CNirDepthAlgBase::Detector_FaceGetFeature() exit, ret = %d\n", ret);
    return ret;
}

// crop applies to the first picture only; the second is always used whole, and both must hold
// exactly one face.
int CNirDepthAlgBase::Detector_FeatureComparePicPic(bool inBase64, const VigilFaceRect* crop,
                                                    const char* pic1, int len1, const char* pic2,
                                                    int len2, float* score) {
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    if (!m_faceCompare) {
        VLOG_ERR("Detector_FeatureComparePicPic: Face compare not enabled\n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    if (m_handle == nullptr) {
        VLOG_ERR("Detector_FeatureComparePicPic: engine not opened\n");
        return VIGIL_ERR_DETECTOR;
    }
    if (score == nullptr) return VIGIL_ERR_INVALID;
    int n = 0;
    // Asks the library for the length directly; the face-compare and handle checks above already
    // cover what FeatureLengthLocked would test.
    if (m_prism->getRecogFeatureLength(m_handle, &n) != LIVENESS_OK || n <= 0) {
        VLOG_ERR("Detector_FeatureComparePicPic: vqGetRecogFeatureLength error\n");
        return VIGIL_ERR_DETECTOR;
    }
    std::vector<unsigned char> f1;
    std::vector<unsigned char> f2;
    int ret = ExtractFeature("Detector_FeatureComparePicPic", inBase64, crop, pic1, len1, n, &f1);
    if (ret == VIGIL_OK) {
        // Runs only if the first picture gave a feature, so the first failure's code is returned.
        ret = ExtractFeature("Detector_FeatureComparePicPic", inBase64, nullptr, pic2, len2, n, &f2);
    }
    if (ret != VIGIL_OK) {
        VLOG_ERR("Detector_GetFeature error\n");
        return ret;
    }
    // One row against one row, so a single score is written.
    const int rc = m_prism->computeRecogSimilarity(m_handle, f1.data(), n, 1, f2.data(), n, 1, score);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("Detector_FeatureComparePicPic: vqComputeRecogSimilarity error, ret = %d\n", rc);
        return kErrSimilarity;
    }
    return VIGIL_OK;
}

int CNirDepthAlgBase::Detector_FaceComparePicFeature(bool inBase64, const VigilFaceRect* crop,
                                                     const char* pic, int picLen,
                                                     const char* feature, int featureLen,
                                                     int featureCount, float* scores) {
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    if (!m_faceCompare) {
        VLOG_ERR("Detector_FaceComparePicFeature: Face compare not enabled\n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    if (m_handle == nullptr) {
        VLOG_ERR("Detector_FaceComparePicFeature: engine not opened\n");
        return VIGIL_ERR_DETECTOR;
    }
    // Pointers and counts are checked before any picture work, so bad arguments never cost a
    // decode.
    if (scores == nullptr || feature == nullptr || featureLen <= 0 || featureCount <= 0) {
        return VIGIL_ERR_INVALID;
    }
    int n = 0;
    if (m_prism->getRecogFeatureLength(m_handle, &n) != LIVENESS_OK || n <= 0) {
        VLOG_ERR("Detector_FaceComparePicFeature: vqGetRecogFeatureLength error\n");
        return VIGIL_ERR_DETECTOR;
    }
    std::vector<unsigned char> own;
    const int ret = ExtractFeature("Detector_FaceComparePicFeature", inBase64, crop, pic, picLen,
                                   n, &own);
    if (ret != VIGIL_OK) {
        VLOG_ERR("Detector_FaceGetFeature error\n");
        return ret;
    }
    std::vector<unsigned char> given;
    const void* other = nullptr;
    // inBase64 covers both the picture and the feature text; given keeps the decoded rows alive
    // until the comparison ends.
    const int rows = FeatureRows("Detector_FaceComparePicFeature", inBase64, feature, featureLen,
                                 featureCount, n, &given, &other);
    if (rows != VIGIL_OK) return rows;
    // One row from the picture against featureCount given rows; scores must have room for what the
    // library writes for them.
    const int rc = m_prism->computeRecogSimilarity(m_handle, own.data(), n, 1, other, n,
                                                   featureCount, scores);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("Detector_FaceComparePicFeature: vqComputeRecogSimilarity error, ret = %d\n", rc);
        return kErrSimilarity;
    }
    return VIGIL_OK;
}

int CNirDepthAlgBase::Detector_FeatureCompareFeatureFeature(bool inBase64, const char* feature1,
                                                            int len1, int count1,
                                                            const char* feature2, int len2,
                                                            int count2, float* scores) {
    std::shared_lock<std::shared_mutex> life(m_lifeLock);
    if (!m_faceCompare) {
        VLOG_ERR("Detector_FeatureCompareFeatureFeature: Face compare not enabled\n");
        return VIGIL_ERR_NOT_SUPPORTED;
    }
    if (m_handle == nullptr) {
        VLOG_ERR("Detector_FeatureCompareFeatureFeature: engine not opened\n");
        return VIGIL_ERR_DETECTOR;
    }
    // Only scores is checked here; FeatureRows checks each feature pointer, length and count.
    if (scores == nullptr) return VIGIL_ERR_INVALID;
    int n = 0;
    // Re-checks face compare and the handle under the same shared lock and gives the row size both
    // feature sets must match.
    const int length = FeatureLengthLocked(&n);
    if (length != VIGIL_OK) return length;
    std::vector<unsigned char> d1;
    std::vector<unsigned char> d2;
    const void* a = nullptr;
    const void* b = nullptr;
    int ret = FeatureRows("Detector_FeatureCompareFeatureFeature", inBase64, feature1, len1, count1,
                          n, &d1, &a);
    // The second set is read only if the first was valid, so the first failure's code is returned.
    if (ret == VIGIL_OK) {
        ret = FeatureRows("Detector_FeatureCompareFeatureFeature", inBase64, feature2, len2, count2,
                          n, &d2, &b);
    }
    if (ret != VIGIL_OK) return ret;
    // count1 rows against count2 rows, all n bytes wide; scores must have room for what the
    // library writes for that pairing.
    const int rc = m_prism->computeRecogSimilarity(m_handle, a, n, count1, b, n, count2, scores);
    if (rc != LIVENESS_OK) {
        VLOG_ERR("Detector_FeatureCompareFeatureFeature: vqComputeRecogSimilarity error, ret = %d\n",
                 rc);
        return kErrSimilarity;
    }
    return VIGIL_OK;
}

}  // namespace dual
}  // namespace vigil
