// The handle's object: creation, model loading, version text, logging
// switch and parameters.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "console.h"
#include "liveness_tracker.h"
#include "tracer/model_name.h"

namespace tracer {

// Stages are single bits, so zero or a value with several bits set gives "Nothing".
const char* StageName(int stage) {
    switch (stage) {
        case 1: return "silence";
        case 2: return "left";
        case 4: return "right";
        case 8: return "blink";
        case 16: return "openMouth";
        case 32: return "headUp";
        case 64: return "headDown";
        case 128: return "talk";
        case 256: return "shake";
        case 512: return "light";
        default: return "Nothing";
    }
}

namespace {

struct Colour {
    const char* name;
    int r, g, b;
};
const Colour kColours[] = {
    {"white", 255, 255, 255}, {"red", 239, 11, 10},         {"yellow", 234, 254, 52},
    {"blue", 58, 41, 227},    {"green", 40, 86, 7},         {"light_green", 53, 223, 23},
    {"light_blue", 1, 252, 230}, {"purple", 195, 2, 222},
};

}  // namespace

// Only an exact match of all three components names a colour; near values give "others".
std::string LightColourName(int r, int g, int b) {
    for (const Colour& c : kColours) {
        if (c.r == r && c.g == g && c.b == b) return c.name;
    }
    return "others";
}

// Inverse of LightColourName; an unknown name gives -1 for each component.
std::array<int, 3> LightColourRGB(const std::string& name) {
    for (const Colour& c : kColours) {
        if (name == c.name) return {c.r, c.g, c.b};
    }
    return {-1, -1, -1};
}

LivenessTracker::LivenessTracker(TrackerParts p) : parts(std::move(p)) {}

LivenessTracker::~LivenessTracker() = default;

void LivenessTracker::logLine(const std::string& text) {
    if (logOn) processLog.Line(text);
}

namespace {

// The op number in a model's file name; a refused name prints where the
// word and the dot were found and the text between them.
bool modelOp(const char* path, const char* word, int* op) {
    // op receives the value read whether or not the name is readable.
    const ModelNameOp read = ReadModelNameOp(path, word);
    *op = read.op;
    if (!read.readable) {
        Console("idx_1: " + std::to_string(read.wordEnd));
        Console("idx_2: " + std::to_string(read.dot));
        Console("clip string: " + read.clip);
        return false;
    }
    return true;
}

// Analysis options of the quality model's op: brightness, pose, skin and
// motion blur always, the rest by op bit.
int qualityLoadMask(int op) {
    // Bit k of op adds kOptions[k]: op 5 sets bits 0 and 2, giving 0x101C00 | 0x100 | 0x40 =
    // 0x101D40. Bits above 7 are ignored.
    static const int kOptions[8] = {0x100, 0x2, 0x40, 0x80, 0x2000, 0x4000, 0x10000, 0x80000};
    int mask = 0x101C00;
    for (int bit = 0; bit < 8; ++bit) {
        if (op & (1 << bit)) mask |= kOptions[bit];
    }
    return mask;
}

}  // namespace

int LivenessTracker::LoadModels(const char* detectFolder, const char* keyPointDetect, const char* keyPointTrack,
                                const char* qualityModel, const char* livenessModel, int device) {
    // A call after a successful load does nothing, not even storing the new paths, so models
    // cannot be swapped on a loaded tracker.
    if (loaded) return TRACK_OK;
    const char* paths[5] = {detectFolder, keyPointDetect, keyPointTrack, qualityModel, livenessModel};
    // A null path leaves any stored path in place; the stored paths are later written to
    // version_info.txt when logging goes to disk.
    for (int i = 0; i < 5; ++i) {
        if (paths[i] != nullptr) modelPaths[i] = paths[i];
    }

    // Models load in a fixed order: detector, quality, liveness. The first failure returns at
    // once, and loaded stays false, so a later call tries every model again.
    int rc = detectFolder != nullptr ? parts.detector->LoadModel(detectFolder, device) : -1;
    if (rc != 0 || parts.detector->Empty()) {
        Console("Load face detection model failed: " + std::to_string(rc));
        return TRACK_ERR_DETECT_MODEL;
    }
    Console("Load face detection model successfully.");

    // The op read from the quality model's name sets the analyser's load mask and later limits
    // which quality ops SetParam accepts.
    if (!modelOp(qualityModel, "quality", &quality_op_from_loadmodel)) {
        Console("Load quality model error, Please check quality model name.");
        return TRACK_ERR_QUALITY_MODEL;
    }
    Console("Load quality model: " + std::to_string(quality_op_from_loadmodel));
    analysisLoadMask = qualityLoadMask(quality_op_from_loadmodel);
    rc = parts.analyser->LoadModelFromFile(qualityModel, analysisLoadMask, device);
    if (rc != kAnalysisOk) {
        Console("Load face quality model failed: " + std::to_string(rc));
        return TRACK_ERR_QUALITY_MODEL;
    }
    Console("Load quality model successfully.");

    // In the same way, the liveness model's op sets the liveness flags and limits attack_op in
    // SetParam.
    if (!modelOp(livenessModel, "attack", &attack_op_from_loadmodel)) {
        Console("Load liveness model error, Please check liveness model name.");
        return TRACK_ERR_LIVENESS_MODEL;
    }
    Console("Load live model: " + std::to_string(attack_op_from_loadmodel));
    rc = parts.liveness->LoadModelFromFile(livenessModel, LivenessFlagsOf(attack_op_from_loadmodel));
    if (rc != 0) {
        Console("Load liveness model failed: " + std::to_string(rc));
        return TRACK_ERR_LIVENESS_MODEL;
    }
    Console("Load live model successfully.");
    // Both flags are set only after all three models have loaded.
    loaded = true;
    validity = kValidWord;
    return TRACK_OK;
}

std::string VersionTextOf(TrackerParts& parts, bool antihook) {
    // snprintf cuts the text at 2047 characters. The lines are: the version with its suffix, the
    // liveness version, the detector version, an empty line, and the quality version.
    char text[2048];
    std::snprintf(text, sizeof text, "%s%s\n%s\n%s\n%s\n%s\n", kVersion, antihook ? "_fantifraud" : "_fliveness",
                  ("Liveness Version: " + parts.liveness->GetVersion()).c_str(), parts.detector->Version().c_str(), "",
                  ("QUALITY VERSION: " + parts.analyser->SdkVersion()).c_str());
    return text;
}

std::string LivenessTracker::VersionText() { return VersionTextOf(parts, param.antihook); }

void LivenessTracker::SetLogAndSaveImage(bool enableLog, const char* folder, bool saveImage) {
    logOn = enableLog;
    parts.liveness->SetLogging(enableLog);
    // Turning logging off leaves the folders and saveImages as they were.
    if (!enableLog) return;
    const std::string base = folder != nullptr ? folder : "";
    const std::string earlierFolder = logFolder;
    if (base.empty()) {
        // No folder given: logging is on, but nothing goes to disk.
        logFolder.clear();
        runFolder.clear();
    } else {
        const char last = base.back();
        // A trailing slash or backslash is not doubled: "logs/" and "logs" both give logs/varnoq.
        logFolder = base + (last == '\\' || last == '/' ? "varnoq" : "/varnoq");
        MakeFolder(logFolder);
        // Each call with a folder starts a new run folder named by RunFolderStamp. MakeFolder
        // creates one level only, so base must already exist.
        runFolder = JoinPath(logFolder, RunFolderStamp(clock.wallMs()));
        MakeFolder(runFolder);
    }
    saveImages = saveImage;
    // A changed log folder means frames cached from the earlier folder must be read again.
    if (logFolder != earlierFolder) frameCacheRead = false;
    if (runFolder.empty()) return;
    std::string text = VersionText() + "\n";
    for (const std::string& p : modelPaths) text += p + "\n";
    WriteWholeFile(JoinPath(runFolder, "version_info.txt"), text.data(), text.size());
}

int LivenessTracker::GetParam(const char* key, float* value) const {
    const ParamSpec* spec = FindParam(key);
    if (spec == nullptr) return TRACK_ERR_PARAM;
    *value = ReadParam(*spec, param);
    return TRACK_OK;
}

// WriteParam stores the value first; the checks below then test the whole configuration against
// the ops of the loaded models.
int LivenessTracker::SetParam(const char* key, float value) {
    const ParamSpec* spec = FindParam(key);
    if (spec == nullptr || !WriteParam(*spec, param, value)) return TRACK_ERR_PARAM;
    vqZazEruvedav::LivenessConfig& c = param.liveness_config;
    if (logOn) {
        Console("set params ");
        Console("attack_op_from_loadmodel: " + std::to_string(attack_op_from_loadmodel));
        Console("m_liveness_config_.attack_op: " + std::to_string(c.attack_op));
    }
    // Bits 0x01 to 0x40 are checked: attack_op 0x3 with a model op of 0x1 fails on bit 0x2 and
    // returns TRACK_ERR_OP.
    for (int bit = 0x01; bit <= 0x40; bit <<= 1) {
        if ((c.attack_op & bit) && !(attack_op_from_loadmodel & bit)) return TRACK_ERR_OP;
    }
    if (logOn) {
        Console("set params ");
        Console("quality_op_from_loadmodel: " + std::to_string(quality_op_from_loadmodel));
        Console("m_action_config_.liveness_quality_op: " + std::to_string(param.liveness_quality_op));
        Console("m_action_config_.quality_detection_quality_op: " +
                std::to_string(param.quality_detection_quality_op));
    }
    // Both quality ops must be subsets of the quality model's op over the same seven bits.
    for (int op : {param.liveness_quality_op, param.quality_detection_quality_op}) {
        for (int bit = 0x01; bit <= 0x40; bit <<= 1) {
            if ((op & bit) && !(quality_op_from_loadmodel & bit)) return TRACK_ERR_OP;
        }
    }
    parts.liveness->SetConfig(c);
    // Negative sizes, or min above max, are refused. Then min is raised to at least 30, and if max
    // is no longer above min, both are reset: min 10 and max 25 become 30 and 25, and then 96 and
    // 300.
    if (c.min_face < 0 || c.max_face < 0 || c.min_face > c.max_face) return TRACK_ERR_FACE_SIZE;
    if (c.min_face < 30) c.min_face = 30;
    if (c.max_face <= c.min_face) {
        c.min_face = 96;
        c.max_face = 300;
    }
    return TRACK_OK;
}

}  // namespace tracer
