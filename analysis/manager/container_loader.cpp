// Loading the model container: a header ("physiognomy", an 8-character
// version, a 2-character inference type), sub-model records (name length,
// name, 8-character version, 64-bit length, network) and the end marker
// "physiognomyend". Each record whose option bit the caller selected builds
// one attribute module; the brightness measure and the eye-distance
// detector are built from the option bits alone.

#include <cstring>
#include <limits>

#include "manager/PhysiognomyMgr.h"
#include "manager/log.h"
#include "modules/attribute_modules.h"
#include "sdm/embedded_model.h"
#include "vqfile/regular_file.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

constexpr size_t kHeaderSize = 21;  // name 11, version 8, inference type 2
// The byte count of "physiognomyend", which is compared without any terminating zero.
constexpr size_t kEndSize = 14;
// No network package or name is this long; a length field that says so is
// damage, and refusing it keeps every count within int.
constexpr uint64_t kLengthLimit = uint64_t{1} << 31;

// Turning each module type into a plain function pointer lets the record table below be a static
// array that builds modules only when a selected record is met.
template <class Module>
std::unique_ptr<AnalyzeBase> Make() {
    return std::make_unique<Module>();
}

// One known record name. `bit` is the option bit that must be set for the record to be loaded, and
// `slot` is where the built module is stored; several names share a bit, such as the three glass
// records under 0x2.
struct RecordKind {
    const char* name;
    int bit;
    ModuleSlot slot;
    std::unique_ptr<AnalyzeBase> (*make)();
};

// Records in the order their names are compared. Race records are not among
// them: like any unknown name they are skipped.
const RecordKind kRecords[] = {
    {"age", 0x1, ModuleSlot::Age, &Make<AnalyzeAge>},
#if !defined(PHYSIOGNOMY_PRISM_BUILD)
    {"ageGroup", 0x1, ModuleSlot::AgeGroup, &Make<AnalyzeAgeGroup>},
#endif
    {"glass", 0x2, ModuleSlot::Glass, &Make<AnalyzeGlass>},
    {"glassSunglass", 0x2, ModuleSlot::GlassSunglass, &Make<AnalyzeGlassSunglass>},
    {"glassBlackframe", 0x2, ModuleSlot::GlassBlackframe, &Make<AnalyzeGlassBlackframe>},
    {"procedureMask", 0x40, ModuleSlot::ProcedureMask, &Make<AnalyzeProceduremask>},
    {"hat", 0x10, ModuleSlot::Hat, &Make<AnalyzeHat>},
    {"gender", 0x4, ModuleSlot::Gender, &Make<AnalyzeGender>},
    {"emotion", 0x8, ModuleSlot::Emotion, &Make<AnalyzeEmotion>},
    {"faceconfidence", 0x80, ModuleSlot::FaceConfidence, &Make<AnalyzeFaceConfidence>},
    {"occlusion", 0x100, ModuleSlot::Occlusion, &Make<AnalyzeOcclusion>},
    {"pose", 0x800, ModuleSlot::Pose, &Make<AnalyzePose>},
    {"skin", 0x1000, ModuleSlot::Skin, &Make<AnalyzeSkin>},
    {"eyesopen", 0x2000, ModuleSlot::EyesOpen, &Make<AnalyzeEyesOpen>},
    {"mouthopen", 0x4000, ModuleSlot::MouthOpen, &Make<AnalyzeMouthOpen>},
    {"clarity", 0x200, ModuleSlot::Clarity, &Make<AnalyzeClarity>},
    {"photoquality", 0x8000, ModuleSlot::PhotoQuality, &Make<AnalyzePhotoQuality>},
    {"glassMaskOcclusion", 0x200000, ModuleSlot::GlassMaskOcclusion, &Make<AnalyzeGlassMaskOcclusion>},
    {"landmark", 0x10000, ModuleSlot::Landmark, &Make<AnalyzeLandmark>},
    {"keypoints", 0x80000, ModuleSlot::KeyPoints, &Make<AnalyzeKeyPoints>},
    {"landmarkOcc", 0x20000, ModuleSlot::LandmarkOcclusion, &Make<AnalyzeLandmarkOcclusion>},
    {"filter", 0x40000, ModuleSlot::FaceFilter, &Make<AnalyzeFaceFilter>},
    {"motionBlur", 0x100000, ModuleSlot::MotionBlur, &Make<AnalyzeMotionBlur>},
};

// Linear, case-sensitive search that returns the first row whose name matches exactly, or null for
// a name not in the table.
const RecordKind* FindRecord(const std::string& name) {
    for (const RecordKind& kind : kRecords) {
        if (name == kind.name) return &kind;
    }
    return nullptr;
}

// The text of a fixed-size field: its bytes up to the first zero.
std::string FieldText(const char* p, size_t size) { return std::string(p, strnlen(p, size)); }

// Byte i is shifted left by 8*i, so the bytes 05 01 00 00 read as 0x105 = 261 whatever the host's
// byte order.
uint64_t ReadLittleEndian(const char* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// Whether `bytes` more bytes lie at p before end (a null end trusts the
// buffer).
bool Holds(const char* p, const char* end, uint64_t bytes) {
    // When `end` is set, the remaining span is compared as unsigned 64-bit, so a record length
    // near 2^31 cannot wrap the comparison; with end - p = 10 and bytes = 12 the answer is false.
    return !end || static_cast<uint64_t>(end - p) >= bytes;
}

}  // namespace

// The whole file is read with no size cap and parsed as a sized buffer, so no record can run past
// the bytes actually read.
vqPhysiognomyErrcode_t PhysiognomyMgr::LoadModelFromFile(const char* path, const int& options, const int& device) {
    Linef("Start loading model from file: %s", path ? path : "(null)");
    std::vector<char> bytes;
    // A null path is passed on as an empty string, so the read fails and the call returns
    // VQ_PHYSIOGNOMY_LOAD_FAILED.
    if (!vqfile::ReadRegularFile(path ? path : "", bytes, std::numeric_limits<size_t>::max())) {
        Fail("Reading model file failed");
        return VQ_PHYSIOGNOMY_LOAD_FAILED;
    }
    return LoadContainer(bytes.data(), bytes.data() + bytes.size(), options, device);
}

// With no end pointer, every bounds check in the parse passes, and reading stops only at the end
// marker or a failing record.
vqPhysiognomyErrcode_t PhysiognomyMgr::LoadModelFromMem(const char* buffer, const int& options, const int& device) {
    return LoadContainer(buffer, nullptr, options, device);
}

vqPhysiognomyErrcode_t PhysiognomyMgr::LoadModelFromMem(const char* buffer, std::size_t size, const int& options,
                                                        const int& device) {
    // A null buffer keeps `end` null, so LoadContainer's null check reports it rather than working
    // out nullptr + size.
    return LoadContainer(buffer, buffer ? buffer + size : nullptr, options, device);
}

vqPhysiognomyErrcode_t PhysiognomyMgr::LoadContainer(const char* buffer, const char* end, const int& options,
                                                     const int& device) {
    Line("Start loading model from mem ...");
    if (!buffer) {
        Fail("Loading model .. error, model buffer pointer is nullptr");
        return VQ_PHYSIOGNOMY_LOAD_FAILED;
    }
    // For the unsized form this check always passes. For the sized form, a size of 0 fails here
    // and logs 0 bytes.
    if (!Holds(buffer, end, kHeaderSize)) {
        Failf("Loading model .. error, model data of %zu bytes is shorter than its header",
              static_cast<size_t>(end - buffer));
        return VQ_PHYSIOGNOMY_LOAD_FAILED;
    }
    // Header fields sit at offsets 0, 11 and 19. A field without a zero byte keeps all of its
    // bytes, so "physiognomy" can fill the 11-byte name exactly.
    const std::string name = FieldText(buffer, 11);
    const std::string version = FieldText(buffer + 11, 8);
    const std::string inferType = FieldText(buffer + 19, 2);
    Linef("Loading model .. model name = [ %s ]", name.c_str());
    Linef("Loading model .. model vers = [ %s ]", version.c_str());
    Linef("Loading model .. model infer-type = [ %s ]", inferType.c_str());
    if (name != containerName_) {
        Failf("Loading model .. model name check failed -> [ %s ] vs [ %s ]", name.c_str(), containerName_.c_str());
        return VQ_PHYSIOGNOMY_LOAD_FAILED;
    }
    // Built-in modules are created after the name check but before any record, so a later record
    // failure still leaves them in place.
    CreateBuiltinModules(options);
    const char* p = buffer + kHeaderSize;
    // Records start right after the 21-byte header. The end marker is looked for only after a
    // record, so a valid container holds at least one record.
    for (;;) {
        SubModel record;
        if (!ParseSubModel(p, end, record)) return VQ_PHYSIOGNOMY_LOAD_FAILED;
        // Only -1, a failed network initialisation, stops the load. The other results (1 skipped,
        // 0 loaded, -9 slot already filled) go on to the next record.
        if (LoadSubModel(record, options, device) == -1) return VQ_PHYSIOGNOMY_LOAD_FAILED;
        if (IsContainerEnd(p, end)) break;
    }
    // The version and the initialised flag change only when every record up to the marker has been
    // parsed; modules loaded before a failure stay in their slots.
    modelVersion_ = version;
    initialized_ = 1;
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// On success `p` is moved past the whole record, to the next record or to the end marker; on
// failure `p` is left unchanged and nothing else is read.
bool PhysiognomyMgr::ParseSubModel(const char*& p, const char* end, SubModel& record) {
    if (!Holds(p, end, 4)) {
        Fail("Loading model .. parsing sub-model [synapse] failed, record crosses the end of the model data");
        return false;
    }
    const uint64_t nameLength = ReadLittleEndian(p, 4);
    if (nameLength >= kLengthLimit) {
        Failf("Loading model .. parsing sub-model [synapse] failed, name length %llu too large",
              static_cast<unsigned long long>(nameLength));
        return false;
    }
    // The fixed part is 4 + name + 8 + 8 bytes; for "age" that is 4 + 3 + 16 = 23 bytes before the
    // network. Capping nameLength first keeps this sum far from overflow.
    if (!Holds(p, end, 4 + nameLength + 16)) {
        Fail("Loading model .. parsing sub-model [synapse] failed, record crosses the end of the model data");
        return false;
    }
    const char* q = p + 4;
    record.name = FieldText(q, static_cast<size_t>(nameLength));
    q += nameLength;
    record.version = FieldText(q, 8);
    q += 8;
    // The network length is a little-endian 64-bit field. It is logged before the limit check, so
    // the log also shows lengths that are then refused.
    record.length = ReadLittleEndian(q, 8);
    q += 8;
    Linef("Loading model .. parsing sub-model [synapse]: name            : %s", record.name.c_str());
    Linef("Loading model .. parsing sub-model [synapse]: vers            : %s", record.version.c_str());
    Linef("Loading model .. parsing sub-model [synapse]: model length    : %llu",
          static_cast<unsigned long long>(record.length));
    if (record.length >= kLengthLimit) {
        Failf("Loading model .. parsing sub-model [synapse] failed, model length %llu too large",
              static_cast<unsigned long long>(record.length));
        return false;
    }
    if (!Holds(q, end, record.length)) {
        Fail("Loading model .. parsing sub-model [synapse] failed, record crosses the end of the model data");
        return false;
    }
    record.data = reinterpret_cast<const unsigned char*>(q);
    // `record.data` points into the caller's buffer; the network bytes are not copied here.
    p = q + record.length;
    return true;
}

// Returns 1 when the record is skipped, 0 when loaded, -1 when network initialisation fails and -9
// when the slot is already taken.
int PhysiognomyMgr::LoadSubModel(const SubModel& record, const int& options, const int& device) {
    const RecordKind* kind = FindRecord(record.name);
    // Unknown names and records whose bit the caller did not select are both skipped. In the Prism
    // build, "ageGroup" is not in the table and is skipped this way.
    if (!kind || !(options & kind->bit)) {
        Linef("Loading model .. loading [synapse] model [%s] with memory skip ...", record.name.c_str());
        return 1;
    }
    std::unique_ptr<AnalyzeBase>& module = slots_[static_cast<size_t>(kind->slot)];
    // Loading a second container into the same manager reaches this branch for any selected record
    // whose module is already present.
    if (module) {
        Failf("Loading model .. loading [synapse] general model [%s] with memory .. failed, internal error, model "
              "ptr should be nullptr before loading model",
              record.name.c_str());
        return -9;
    }
    module = kind->make();
    // The log file and quiet flag are set before initialisation, so the module's own
    // initialisation messages follow the manager's settings.
    module->SetLogFile(logFile_);
    module->SetQuiet(quiet_);
    if (module->InitializeFromMemorySynapse(record.data, static_cast<size_t>(record.length), device) != 0) {
        Failf("Loading model .. loading [synapse] model [%s] with memory failed", record.name.c_str());
        // A module without a working network must not be run later.
        module.reset();
        return -1;
    }
    Linef("Loading model .. loading [synapse] model [%s] with memory succ", record.name.c_str());
    return 0;
}

// False when fewer than 14 bytes remain in a sized buffer; the loop then tries to parse another
// record, which fails at the end of the data.
bool PhysiognomyMgr::IsContainerEnd(const char* p, const char* end) const {
    return Holds(p, end, kEndSize) && std::memcmp(p, containerEnd_.data(), kEndSize) == 0;
}

// Both pieces are built only once: each is created only while its slot or pointer is still empty.
void PhysiognomyMgr::CreateBuiltinModules(const int& options) {
    std::unique_ptr<AnalyzeBase>& brightness = slots_[static_cast<size_t>(ModuleSlot::Brightness)];
    if ((options & VQ_PHYSIOGNOMY_BRIGHTNESS) && !brightness) {
        brightness = std::make_unique<AnalyzeBrightness>();
        brightness->SetLogFile(logFile_);
        brightness->SetQuiet(quiet_);
    }
    if ((options & VQ_PHYSIOGNOMY_EYE_DISTANCE) && !eyeDetector_) {
        eyeDetector_ = std::make_unique<sdm::IKeyPointDetector>();
        // The detector uses a model compiled into the library, not the container. If it fails to
        // load, the pointer is cleared and the load still succeeds, just without a detector.
        if (!eyeDetector_->ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0, "jb")) {
            eyeDetector_.reset();
        }
    }
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
