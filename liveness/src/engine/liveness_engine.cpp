// Construction, configuration, model loading, parameters and release of the
// liveness engine.

#include "engine/liveness_engine.h"

#include <cstdio>
#include <string>
#include <utility>

#include "engine/config_storage.h"

namespace varnoq_frontend_detect_liveness_module {

namespace {

// File name of the enhance recognizer's configuration. InitModel joins it onto the face detection
// folder, and LoadRecognizers builds a recognizer from it only when config_.enhance is set.
constexpr const char* kEnhanceConfigName = "VQR_Config3.0_1_1.xml";
// Folder name of the cascade models. InitModel joins it onto the same face detection folder, and
// LoadDetectors loads all three detectors from that one folder.
constexpr const char* kCascadeFolderName = "faceDetector3_27_syn";
// The enhance gallery averages features as floats: at most 1000 of them.
constexpr int kMaxGalleryBytes = 4000;

// Joins with a single slash, so "models" and a name give "models/name". A null folder gives an
// empty path, so a missing face_detect_file reaches the loaders as "" and is never dereferenced.
std::string JoinPath(const char* folder, const char* name) {
    if (!folder) return std::string();
    return std::string(folder) + "/" + name;
}

}  // namespace

// Without a factory every component stays null. The detector, analyser, landmark and liveness
// loads in InitModel then fail with their own error codes, since each one checks for a null object
// first. The recognizers, beauty and NIR objects are made later, in InitModel, and not here.
CLivenessEngine::CLivenessEngine(std::shared_ptr<EngineComponentFactory> components)
    : factory_(std::move(components)), param_(DefaultDetectorParam()) {
    if (!factory_) return;
    alone_detector_.object = factory_->MakeDetector();
    colour_detector_.object = factory_->MakeDetector();
    ir_detector_.object = factory_->MakeDetector();
    aligner_ = factory_->MakeKeypointAligner();
    landmarks_ = factory_->MakeLandmarkDetector();
    quality_analyser_.object = factory_->MakeAnalyser();
    confidence_analyser_.object = factory_->MakeAnalyser();
    brightness_analyser_.object = factory_->MakeAnalyser();
    tracker_.object = factory_->MakeTracker();
    silent_.object = factory_->MakeSilent();
    structured_.object = factory_->MakeStructuredLight();
    // cropper_ reads the engine's own crop_config_. InitModel points it there again under
    // keypoint_lock_ before every load.
    cropper_.config = &crop_config_;
}

// Running Release here frees the NIR handle, drops the recognizers and beauty object, empties the
// gallery and closes the logs, even when the caller never released.
CLivenessEngine::~CLivenessEngine() { Release(); }

// Whole milliseconds, truncated by duration_cast: 2.9 ms elapsed gives 2.
long long CLivenessEngine::ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Always returns -1, and every loader here passes that on as its device. When the configuration
// asks for a GPU, the notice goes to standard error and the parameter log only once per engine,
// because gpu_said_ guards it, however many loads call this.
int CLivenessEngine::Device(int device_switch) {
    if (config_.WantsGpu(device_switch)) {
        // This build runs every network on the CPU.
        std::call_once(gpu_said_, [this] {
            std::fprintf(stderr, "Prism: GPU %d requested; the networks run on the CPU\n", config_.gpu_id);
            param_log_.line() << "GPU " << config_.gpu_id << " requested: running on the CPU";
        });
    }
    return -1;
}

std::string CLivenessEngine::SaveFolder() const {
    // Without a save_path the files stay in the working directory; joining
    // the empty path would put them at the root of the file system.
    return config_.save_path.empty() ? std::string(".") : config_.save_path;
}

// Copied under param_lock_, so a SetParam running at the same time is never seen half written.
DetectorParam CLivenessEngine::Param() const {
    std::lock_guard<std::mutex> guard(param_lock_);
    return param_;
}

// The structured-light version is read under that object's lock, and is empty when it was never
// made. The NIR version is empty without a factory.
std::string CLivenessEngine::GetVersionText() {
    std::string structured;
    {
        std::lock_guard<std::mutex> guard(structured_.lock);
        if (structured_.object) structured = structured_.object->GetVersion();
    }
    const std::string nir = factory_ ? factory_->NirVersion() : std::string();
    return "PrismKit Version: 3.4.1.202103010m\n" + nir + "\nDidoRezurada Version: " + structured;
}

// -1 when no recognizer is held: the flag was off, no file was given, or Release has run.
int CLivenessEngine::RecognitionFeatureLength() {
    std::lock_guard<std::mutex> guard(recognizer_.lock);
    return recognizer_.object ? recognizer_.object->FeatureLength() : -1;
}

// Writes only to param_log_, which InitModel has just started. The first three null paths print as
// "(null)", while the liveness and recognition lines are left out when null. The effective
// parameters and configuration follow.
void CLivenessEngine::WriteInitLog(int model_mode, const char* config_file, const char* face_detect_file,
                                   const char* face_keypoint_detect_file, const char* face_quality_file,
                                   const char* face_liveness_file, const char* face_recog_file) {
    const auto text = [](const char* s) { return s ? s : "(null)"; };
    param_log_.line() << GetVersionText();
    param_log_.line() << "Win";
    param_log_.line() << "InitModel: ";
    param_log_.line() << "\tmulti_thread: " << (multi_thread_ ? 1 : 0);
    param_log_.line() << "\tmodel_mode: " << model_mode;
    param_log_.line() << "\tliveness_mode: " << liveness_mode_;
    param_log_.line() << "\tconfig_file: " << text(config_file);
    param_log_.line() << "\tface_detect_file_ptr: " << text(face_detect_file);
    param_log_.line() << "\tface_keypoint_detect_file_ptr: " << text(face_keypoint_detect_file);
    param_log_.line() << "\tface_quality_file_ptr: " << text(face_quality_file);
    if (face_liveness_file) param_log_.line() << "\tface_liveness_file_ptr: " << face_liveness_file;
    if (face_recog_file) param_log_.line() << "\tface_recog_file_ptr: " << face_recog_file;
    WriteParamLines(param_log_, "DefaultParam: ", Param());
    WriteConfigLines(param_log_, config_);
}

// A key is put in front of the reason when there is one: key "k" and reason "r" give "k: r". The
// line also goes to standard error, so a refusal is seen even when no log is open.
void CLivenessEngine::WriteRefusal(const char* config_file, const ConfigRefusal& refusal) {
    const std::string what = (refusal.key.empty() ? std::string() : refusal.key + ": ") + refusal.reason;
    param_log_.line() << " FAIL SetConfig: " << what;
    std::fprintf(stderr, "Prism: configuration %s refused: %s\n", config_file ? config_file : "(none)", what.c_str());
}

// The missing keys are joined with commas, so keys a and b give "a, b: missing, …". This is a
// warning only: InitModel carries on after it.
void CLivenessEngine::WarnMissingThresholds(const char* config_file) {
    const std::vector<std::string> missing = MissingLivenessThresholds(config_, liveness_mode_);
    if (missing.empty()) return;
    std::string what;
    for (const std::string& key : missing) what += (what.empty() ? "" : ", ") + key;
    what += ": missing, read as 0, which lets every face through that liveness test";
    param_log_.line() << " WARN SetConfig: " << what;
    std::fprintf(stderr, "Prism: configuration %s: %s\n", config_file, what.c_str());
}

// The steps run in a fixed order: configuration, logs, refusal, model mode, beauty, recognizers,
// detectors, keypoints, landmarks, analysers, liveness models. The first step that fails returns
// its code, and the steps after it are not run. liveness_mode_ is stored first because the init
// log and the threshold check both read it.
int CLivenessEngine::InitModel(int model_mode, int liveness_mode, const char* config_file,
                               const char* face_detect_file, const char* face_keypoint_detect_file,
                               const char* face_quality_file, const char* face_liveness_file,
                               const char* face_recog_file) {
    liveness_mode_ = liveness_mode;
    ConfigRefusal refusal;
    {
        // Scoped to this block, so the file is closed before any log is started.
        ConfigStorage file;
        if (!file.Open(config_file)) {
            // Nothing of the file is read, so no log of its own is started:
            // the line goes where a log is already open, and to standard error.
            WriteRefusal(config_file, file.Refusal());
            return LIVENESS_ERR_CONFIG;
        }
        EngineConfig config;
        ReadEngineConfig(file, config, &refusal);
        // Moved in even when the refusal names a key. The logs below then show what was read, and
        // the refusal returns only after them.
        config_ = std::move(config);
    }
    const std::string enhance_config = JoinPath(face_detect_file, kEnhanceConfigName);
    const std::string cascade_folder = JoinPath(face_detect_file, kCascadeFolderName);

    // With saving off, logs left open by an earlier InitModel are closed, so nothing more is
    // written to them.
    if (!config_.save_log) {
        score_log_.Close();
        time_log_.Close();
        param_log_.Close();
    }
    // The folder is made before the log files are started inside it.
    if (config_.save_log || config_.save_image) CreateDirRecursive(SaveFolder(), true);
    if (config_.save_log) {
        score_log_.Start(SaveFolder() + "/score_info.txt");
        time_log_.Start(SaveFolder() + "/time_info.txt");
        param_log_.Start(SaveFolder() + "/param_info.txt");
        WriteInitLog(model_mode, config_file, face_detect_file, face_keypoint_detect_file, face_quality_file,
                     face_liveness_file, face_recog_file);
    }
    if (!refusal.key.empty()) {
        // The logs above show what was read; this says what was refused.
        WriteRefusal(config_file, refusal);
        return LIVENESS_ERR_CONFIG;
    }
    WarnMissingThresholds(config_file);
    if (model_mode == 1) return LIVENESS_ERR_RECOG_HANDLE;  // only model mode 0 exists

    if (config_.open_face_beauty) {
        // param_lock_ is taken while beauty_.lock is held. SetParam takes the two locks one after
        // the other and never holds both. The beauty head's own values become the engine's
        // parameters, so Param reports what the beauty object uses.
        std::lock_guard<std::mutex> guard(beauty_.lock);
        beauty_.object = factory_ ? factory_->MakeBeauty() : nullptr;
        if (!beauty_.object) return LIVENESS_ERR_BEAUTY_CREATE;
        beauty_head_ = beauty_.object->Head();
        std::lock_guard<std::mutex> param_guard(param_lock_);
        param_.face_lift_intensity = beauty_head_.face_lift_intensity;
        param_.whiten_intensity = beauty_head_.whiten_intensity;
        param_.landmarks_num = beauty_head_.landmarks_num;
        param_.s_frame_skip_num = beauty_head_.s_frame_skip_num;
        param_.s_no_face_frame_storage_len = beauty_head_.s_no_face_frame_storage_len;
        param_.s_smooth_landmarks_ratio = beauty_head_.s_smooth_landmarks_ratio;
        param_.draw_rect_and_landmarks = beauty_head_.draw_rect_and_landmarks;
        param_.use_prepared_rect = 0;
        param_.use_prepared_landmarks = 1;
        param_.beauty_op = 7;
    }

    // Any failing load returns at once, and the objects loaded before it stay loaded.
    const int recog = LoadRecognizers(face_recog_file, enhance_config);
    if (recog != LIVENESS_OK) return recog;

    const int detectors = LoadDetectors(cascade_folder);
    if (detectors != LIVENESS_OK) return detectors;

    // The aligner loads only when open_kpt_detector is set. A null keypoint file then fails
    // instead of skipping the load.
    if (config_.open_kpt_detector) {
        Device(config_.open_kpt_detector);
        std::lock_guard<std::mutex> guard(align_lock_);
        if (!aligner_ || !face_keypoint_detect_file || aligner_->Load(face_keypoint_detect_file, false) != 0)
            return LIVENESS_ERR_KEYPOINT_MODEL;
    }
    {
        std::lock_guard<std::mutex> guard(keypoint_lock_);
        // The previous face and transform are released, so tracking after a reload starts with no
        // earlier face.
        cropper_.config = &crop_config_;
        cropper_.lastFace.release();
        cropper_.lastTransform.release();
        // The built-in landmark model is loaded on every InitModel, whatever the configuration
        // says.
        if (!landmarks_ || !landmarks_->LoadBuiltInModel()) return LIVENESS_ERR_KEYPOINT_MODEL;
    }

    const int analysers = LoadAnalysers(face_quality_file);
    if (analysers != LIVENESS_OK) return analysers;
    return LoadLivenessModels(face_liveness_file);
}

int CLivenessEngine::LoadRecognizers(const char* face_recog_file, const std::string& enhance_config) {
    // Both handles run on the device of open_face_recog_detector: the CPU,
    // one thread per listed CPU (one when none is listed).
    Device(config_.open_face_recog_detector);
    // One thread per listed CPU: ids {0, 2} give 2 threads, and an empty list gives 1.
    const auto request = [](const std::string& path, int pattern, const std::vector<int>& cpus) {
        RecognizerRequest r;
        r.config_path = path;
        r.pattern = pattern;
        r.cpu_ids = cpus;
        r.thread_count = cpus.empty() ? 1 : static_cast<int>(cpus.size());
        return r;
    };
    // Needs both a file and the flag. Otherwise recognizer_ keeps whatever an earlier InitModel
    // left in it.
    if (face_recog_file && config_.open_face_recog_detector) {
        std::lock_guard<std::mutex> guard(recognizer_.lock);
        int code = kRecogOk;
        recognizer_.object =
            factory_ ? factory_->MakeRecognizer(request(face_recog_file, config_.recog_pattern, config_.recog_cpuids),
                                                &code)
                     : nullptr;
        if (!recognizer_.object) return LIVENESS_ERR_RECOG_HANDLE;
        param_log_.line() << "\trecog_feature_length_: " << recognizer_.object->FeatureLength();
    }
    // With enhance off, the gallery buffers are left as they are.
    if (!config_.enhance) return LIVENESS_OK;
    int length = 0;
    {
        std::lock_guard<std::mutex> guard(enhance_recognizer_.lock);
        int code = kRecogOk;
        enhance_recognizer_.object =
            factory_ ? factory_->MakeRecognizer(request(enhance_config, 0, config_.enhance_cpuids), &code) : nullptr;
        if (!enhance_recognizer_.object) return LIVENESS_ERR_RECOG_HANDLE;
        length = enhance_recognizer_.object->FeatureLength();
    }
    // The gallery averages features as floats: 8-bit or odd-sized rows
    // cannot be averaged.
    if (length <= 0 || length % static_cast<int>(sizeof(float)) != 0 || length > kMaxGalleryBytes) {
        param_log_.line() << "\tenhance feature length " << length << " refused: float features of at most "
                          << kMaxGalleryBytes << " bytes";
        return LIVENESS_ERR_RECOG_HANDLE;
    }
    // The probe buffers are sized in bytes and the mean in floats, so 512 bytes give 128 mean
    // entries. The count, the IR mean and the valid flag are cleared, so no earlier enrolment
    // carries over.
    std::lock_guard<std::mutex> guard(gallery_lock_);
    gallery_length_ = length;
    probe_.assign(static_cast<size_t>(length), 0);
    probe_copy_.assign(static_cast<size_t>(length), 0);
    probe_ready_ = false;
    gallery_mean_.assign(static_cast<size_t>(length) / sizeof(float), 0.0f);
    gallery_count_ = 0;
    gallery_ir_mean_ = 0.0f;
    gallery_valid_ = false;
    return LIVENESS_OK;
}

int CLivenessEngine::LoadDetectors(const std::string& cascade_folder) {
    // All three detectors share one cascade folder and the device of open_ir_face_detector. Only
    // their thresholds differ.
    const int device = Device(config_.open_ir_face_detector);
    const std::pair<Guarded<IFaceDetector>*, float> detectors[] = {
        {&alone_detector_, config_.det_alone_thres},
        {&colour_detector_, config_.det_color_thres},
        {&ir_detector_, config_.det_ir_thres},
    };
    // When one detector fails, the loop stops, and those before it stay loaded.
    for (const auto& [detector, threshold] : detectors) {
        std::lock_guard<std::mutex> guard(detector->lock);
        if (!detector->object || detector->object->LoadModel(cascade_folder, device) != kDetectorOk)
            return LIVENESS_ERR_DETECT_MODEL;
        CascadeSettings settings;
        // When the detector's settings cannot be read, defaults are used instead, and the
        // configured threshold is still applied.
        if (detector->object->GetParam(settings) != kDetectorOk) settings = CascadeSettings();
        settings.threshold = threshold;
        detector->object->SetParam(settings);
    }
    return LIVENESS_OK;
}

int CLivenessEngine::LoadAnalysers(const char* face_quality_file) {
    // A null quality file fails before anything loads, even with the quality detector off.
    if (!face_quality_file) return LIVENESS_ERR_QUALITY_MODEL;
    const int device = Device(config_.open_quality_detector);
    const std::pair<Guarded<IFaceAnalyser>*, int> bare[] = {
        {&brightness_analyser_, kOptBrightness | kOptConfidence},
        {&confidence_analyser_, kOptConfidence},
    };
    // These two analysers load whatever open_quality_detector says. Brightness takes both option
    // bits, and confidence takes only its own.
    for (const auto& [analyser, options] : bare) {
        std::lock_guard<std::mutex> guard(analyser->lock);
        if (!analyser->object || analyser->object->Load(face_quality_file, options, device) != kAnalyserOk)
            return LIVENESS_ERR_QUALITY_MODEL;
    }
    if (!config_.open_quality_detector) return LIVENESS_OK;

    // Keys set to 1 collect their option bits into first, which loads on device -1. Keys set to 2
    // collect into second, which loads on the configured device. For example, key A at 1 and key B
    // at 2 give first = A's bit and second = B's bit, and keys at 0 load nowhere.
    int first = 0;
    int second = 0;
    for (int i = 0; i < kQualityModelKeyCount; ++i) {
        const int value = config_.quality_model_keys[i];
        const int options = kQualityModelKeys[i].options;
        if (options == kOptRace) {
            // No race classification is built; its sub-model is never loaded.
            if (value == 1 || value == 2) {
                std::fprintf(stderr, "Prism: load_race_model is not supported\n");
                param_log_.line() << "\tload_race_model: not supported";
            }
            continue;
        }
        if (value == 1) first |= options;
        if (value == 2) second |= options;
    }
    std::lock_guard<std::mutex> guard(quality_analyser_.lock);
    // Both loads run, one after the other, even when a mask is zero. The quality analyser fails if
    // either load fails.
    if (!quality_analyser_.object || quality_analyser_.object->Load(face_quality_file, first, -1) != kAnalyserOk ||
        quality_analyser_.object->Load(face_quality_file, second, device) != kAnalyserOk)
        return LIVENESS_ERR_QUALITY_MODEL;
    return LIVENESS_OK;
}

int CLivenessEngine::LoadLivenessModels(const char* face_liveness_file) {
    // Skipped entirely when the liveness detector is off. A liveness mode not listed below
    // succeeds without loading anything. Every failure below returns LIVENESS_ERR_CONFIG.
    if (!config_.open_liveness_detector) return LIVENESS_OK;
    const int device = Device(config_.open_liveness_detector);
    switch (liveness_mode_) {
        case LIVENESS_MODE_SILENT: {
            std::lock_guard<std::mutex> guard(silent_.lock);
            if (!silent_.object || !face_liveness_file ||
                silent_.object->LoadModels(face_liveness_file, -1, device) != kSilentOk)
                return LIVENESS_ERR_CONFIG;
            return LIVENESS_OK;
        }
        case LIVENESS_MODE_NIR: {
            std::lock_guard<std::mutex> guard(nir_.lock);
            // A new NIR object is made on each load, replacing the one held. Its handle is created
            // before its models are loaded.
            nir_.object = factory_ ? factory_->MakeNir() : nullptr;
            if (!nir_.object || nir_.object->CreateHandle() != kNirOk) return LIVENESS_ERR_CONFIG;
            if (!face_liveness_file || nir_.object->LoadModels(face_liveness_file, device) != kNirOk)
                return LIVENESS_ERR_CONFIG;
            return LIVENESS_OK;
        }
        case LIVENESS_MODE_STRUCTURED: {
            std::lock_guard<std::mutex> guard(structured_.lock);
            if (!structured_.object || !face_liveness_file ||
                structured_.object->LoadModelFromFile(face_liveness_file) != 0)
                return LIVENESS_ERR_CONFIG;
            // The thresholds are applied only after the model has loaded.
            structured_.object->SetThreshold(config_.depth_thres_1, config_.ir_thres, config_.depth_thres_2);
            return LIVENESS_OK;
        }
        default:
            return LIVENESS_OK;
    }
}

int CLivenessEngine::SetParam(const DetectorParam& param) {
    // Logged before validation, so a refused parameter set also appears in the log.
    if (config_.save_log) WriteParamLines(param_log_, "SetParam: ", param);
    const int valid = ValidateParam(param);
    if (valid != LIVENESS_OK) return valid;
    {
        std::lock_guard<std::mutex> guard(param_lock_);
        param_ = param;
    }
    // The beauty head changes only when both the configuration and the new parameters enable
    // beauty.
    if (config_.open_face_beauty && param.open_face_beauty) {
        std::lock_guard<std::mutex> guard(beauty_.lock);
        if (beauty_.object) {
            FaceBeautyParam head = beauty_head_;  // the smoothing intensity stays as it is
            head.face_lift_intensity = param.face_lift_intensity;
            head.whiten_intensity = param.whiten_intensity;
            head.landmarks_num = param.landmarks_num;
            head.s_frame_skip_num = param.s_frame_skip_num;
            head.s_smooth_landmarks_ratio = param.s_smooth_landmarks_ratio;
            head.draw_rect_and_landmarks = param.draw_rect_and_landmarks;
            // Fixed at 1 here, where InitModel copied the head's own value. The head is then read
            // back, so beauty_head_ holds what the object accepted.
            head.s_no_face_frame_storage_len = 1;
            head.use_prepared_rect = 0;
            head.use_prepared_landmarks = 1;
            beauty_.object->SetHead(head);
            beauty_head_ = beauty_.object->Head();
        }
    }
    return LIVENESS_OK;
}

// The NIR handle is freed before its object is dropped, and the gallery is emptied down to a
// length of 0. Detectors, analysers, silent and structured objects stay held. Each step resets or
// checks its object, so a second call does nothing more.
int CLivenessEngine::Release() {
    {
        std::lock_guard<std::mutex> guard(nir_.lock);
        if (nir_.object) nir_.object->FreeHandle();
        nir_.object.reset();
    }
    {
        std::lock_guard<std::mutex> guard(recognizer_.lock);
        recognizer_.object.reset();
    }
    {
        std::lock_guard<std::mutex> guard(enhance_recognizer_.lock);
        enhance_recognizer_.object.reset();
    }
    {
        std::lock_guard<std::mutex> guard(beauty_.lock);
        beauty_.object.reset();
    }
    {
        std::lock_guard<std::mutex> guard(gallery_lock_);
        probe_.clear();
        probe_copy_.clear();
        probe_ready_ = false;
        gallery_mean_.clear();
        gallery_count_ = 0;
        gallery_ir_mean_ = 0.0f;
        gallery_valid_ = false;
        gallery_length_ = 0;
    }
    score_log_.Close();
    time_log_.Close();
    param_log_.Close();
    return LIVENESS_OK;
}

}  // namespace varnoq_frontend_detect_liveness_module
