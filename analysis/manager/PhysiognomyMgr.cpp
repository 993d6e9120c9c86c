// The manager's analysis: input checks, the steps of AnalyzeFace in their
// fixed order, the aligned-face age and the prepared face confidence, the
// log and the version texts.

#include "manager/PhysiognomyMgr.h"

#include <cmath>
#include <cstdarg>
#include <exception>

#include "manager/log.h"
#include "modules/AnalyzeBase.h"

namespace vqPhysiognomy {
// In the PHYSIOGNOMY_PRISM_BUILD copy this opens the inline namespace, so the manager's symbols
// differ from those in libPhysiognomy.so while callers keep the same names.
PHYSIOGNOMY_NS_BEGIN

using physio_log::Mark;

namespace {

#if defined(PHYSIOGNOMY_PRISM_BUILD)
// The statically linked build and the shared library report different SDK texts; GetSDKVers hands
// either out only after a successful load.
const char kSdkVersion[] = "1.4.1.20210112_huoti";
#else
const char kSdkVersion[] = "1.4.1.20210705_pose0414";
#endif
// Both version getters return this while initialized_ is 0, that is, before any load or after
// ReleaseModules.
const char kNotInitialized[] = "Physiognomy not initialized";

}  // namespace

// One step of AnalyzeFace: its option bit, its label in the lines and what
// it runs.
struct PhysiognomyMgr::Step {
    // RunStep picks how a step runs by its Kind. Module calls the AnalyzeBase in the step's slot;
    // Glass merges one or two glasses networks; Race is always refused; EyeDistance uses the
    // landmark detector.
    enum class Kind { Module, Glass, Race, EyeDistance };
    // This is tested against the caller's options. Bits with no entry in the step table, 0x1 among
    // them, are ignored by AnalyzeFace.
    int bit;
    const char* label;
    Kind kind;
    // This is read only for Kind::Module. RunGlass picks its own slots, and the Race and
    // EyeDistance steps do not look at it.
    ModuleSlot slot;
};

PhysiognomyMgr::PhysiognomyMgr() = default;

// Modules are released before the file they were handed is closed.
PhysiognomyMgr::~PhysiognomyMgr() {
    ReleaseModules();
    if (logFile_) std::fclose(logFile_);
    logFile_ = nullptr;
}

// Progress and Failure lines differ only in their mark. quiet_ is passed on with each line, and
// PrintLog sets it.
void PhysiognomyMgr::Line(const char* text) const { physio_log::Write(logFile_, quiet_, Mark::Progress, text); }

void PhysiognomyMgr::Fail(const char* text) const { physio_log::Write(logFile_, quiet_, Mark::Failure, text); }

// The arguments are forwarded as a va_list to the printf-style writer and closed after that single
// use.
void PhysiognomyMgr::Linef(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    physio_log::VWritef(logFile_, quiet_, Mark::Progress, format, args);
    va_end(args);
}

void PhysiognomyMgr::Failf(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    physio_log::VWritef(logFile_, quiet_, Mark::Failure, format, args);
    va_end(args);
}

// Any earlier file is closed first, so a second call switches files. A null path or a failed fopen
// leaves file logging off. Mode "a+" appends to existing content.
bool PhysiognomyMgr::EnableLog(const char* path) {
    if (logFile_) std::fclose(logFile_);
    logFile_ = path ? std::fopen(path, "a+") : nullptr;
    if (logFile_) {
        // Five blank marked lines separate this session from earlier content. They are written
        // with quiet set, so they go only to the file.
        for (int i = 0; i < 5; ++i) physio_log::Write(logFile_, true, Mark::Progress, "");
    }
    // This blank marked line has no file, so it appears only where quiet_ lets lines through.
    physio_log::Write(nullptr, quiet_, Mark::Progress, "");
    // Modules borrow the manager's file: those loaded before hand theirs
    // back and write to the new one (or to none).
    for (auto& module : slots_) {
        if (module) module->SetLogFile(logFile_);
    }
    // This is written after the swap, so it lands in the new file, if there is one.
    Line("PhysiognomyMgr::EnableLog .. start logging ...");
    // The result reflects only whether the file opened. The modules have already been handed the
    // new pointer, even when it is null.
    return logFile_ != nullptr;
}

// An argument of true turns echoing on by clearing quiet_.
void PhysiognomyMgr::PrintLog(bool on) { quiet_ = on ? 0 : 1; }

std::string PhysiognomyMgr::GetModelVers() const { return initialized_ ? modelVersion_ : kNotInitialized; }

std::string PhysiognomyMgr::GetSDKVers() const { return initialized_ ? kSdkVersion : kNotInitialized; }

// Every slot and the eye detector are emptied and initialized_ is cleared. Every analysis call
// then answers NOT_LOADED until a new load.
void PhysiognomyMgr::ReleaseModules() {
    for (auto& module : slots_) module.reset();
    eyeDetector_.reset();
    initialized_ = 0;
}

// Input checks.

vqPhysiognomyErrcode_t PhysiognomyMgr::PreventImage(const cv::Mat& image, int index) {
    // The checks run in a fixed order (empty, three channels, 8-bit depth) and the first failure
    // wins. For example, a one-channel 16-bit image is reported for its channels, not its depth.
    if (image.empty()) {
        Failf("PhysiognomyMgr::Prevent, error: read image data failed, input index is [%d]", index);
        return VQ_PHYSIOGNOMY_NO_IMAGE_DATA;
    }
    if (image.channels() != 3) {
        Failf("PhysiognomyMgr::Prevent, error: check image channels failed, [%d] vs [3], input index is [%d]",
              image.channels(), index);
        return VQ_PHYSIOGNOMY_BAD_IMAGE;
    }
    // The modules and the landmark detector read 8-bit pixels.
    if (image.depth() != CV_8U) {
        // elemSize1 is bytes per channel, so a CV_32F image prints 32 bits.
        Failf("PhysiognomyMgr::Prevent, error: check image depth failed, [%d-bit] vs [8-bit], input index is [%d]",
              static_cast<int>(image.elemSize1() * 8), index);
        return VQ_PHYSIOGNOMY_BAD_IMAGE;
    }
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// The check stops at the first bad face and names its index. A box needs a non-negative origin and
// a width and height of at least 1.
vqPhysiognomyErrcode_t PhysiognomyMgr::Prevent(const FaceList& faces) {
    for (size_t i = 0; i < faces.size(); ++i) {
        const cv::Mat& image = faces[i].first;
        const cv::Rect_<int>& r = faces[i].second;
        const int index = static_cast<int>(i);
        const vqPhysiognomyErrcode_t checked = PreventImage(image, index);
        if (checked != VQ_PHYSIOGNOMY_SUCCESS) return checked;
        if (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) {
            Failf("PhysiognomyMgr::Prevent, error: unexpected face rect [ %d, %d, %d, %d ], input index is [%d]", r.x,
                  r.y, r.width, r.height, index);
            return VQ_PHYSIOGNOMY_BAD_FACE_RECT;
        }
        // The sums are done in 64 bits, so a huge x plus a width cannot wrap negative and slip
        // past. On a 640-column image, a box at x 600 with width 40 ends exactly at 640 and is
        // accepted; width 50 reaches 650 and gives BAD_FACE_RECT.
        if (static_cast<int64_t>(r.x) + r.width > image.cols || static_cast<int64_t>(r.y) + r.height > image.rows) {
            Failf("PhysiognomyMgr::Prevent, error: face rect crossed, face rect [ %d, %d, %d, %d ], image size "
                  "[ %d, %d ], input index is [%d]",
                  r.x, r.y, r.width, r.height, image.cols, image.rows, index);
            return VQ_PHYSIOGNOMY_BAD_FACE_RECT;
        }
    }
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// Aligned faces carry no box, so only the image checks apply.
vqPhysiognomyErrcode_t PhysiognomyMgr::Prevent(const std::vector<cv::Mat>& faces) {
    for (size_t i = 0; i < faces.size(); ++i) {
        const vqPhysiognomyErrcode_t checked = PreventImage(faces[i], static_cast<int>(i));
        if (checked != VQ_PHYSIOGNOMY_SUCCESS) return checked;
    }
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// Prepared inputs must be non-empty, one channel, exactly 32 x 32 and 8-bit, checked in that
// order. A three-channel 32 x 32 image fails on channels before its size is looked at.
vqPhysiognomyErrcode_t PhysiognomyMgr::Prevent(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        const cv::Mat& image = inputs[i].faceConfidenceImage;
        const int index = static_cast<int>(i);
        if (image.empty()) {
            Failf("PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] read image data failed, "
                  "input index is [%d]",
                  index);
            return VQ_PHYSIOGNOMY_NO_IMAGE_DATA;
        }
        if (image.channels() != 1) {
            Failf("PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] check image channels "
                  "failed, [%d] vs [1], input index is [%d]",
                  image.channels(), index);
            return VQ_PHYSIOGNOMY_BAD_IMAGE;
        }
        if (image.rows != 32 || image.cols != 32) {
            Failf("PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] check image size failed, "
                  "[%d x %d] vs [%d x %d], input index is [%d]",
                  image.cols, image.rows, 32, 32, index);
            return VQ_PHYSIOGNOMY_BAD_IMAGE;
        }
        if (image.depth() != CV_8U) {
            Failf("PhysiognomyMgr::Prevent, error: [PreprocessedInputs:faceConfidenceImage] check image depth "
                  "failed, [%d-bit] vs [8-bit], input index is [%d]",
                  static_cast<int>(image.elemSize1() * 8), index);
            return VQ_PHYSIOGNOMY_BAD_IMAGE;
        }
    }
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// AnalyzeFace.

PhysiognomyMgr::StepOutcome PhysiognomyMgr::RunGlass(const FaceList& faces, ResultList& work,
                                                     vqPhysiognomyErrcode_t& code) {
    // A general glasses module takes precedence, and its code passes straight through.
    if (AnalyzeBase* glass = slot(ModuleSlot::Glass)) {
        code = glass->Analyze(faces, work);
        return code == VQ_PHYSIOGNOMY_SUCCESS ? StepOutcome::Done : StepOutcome::Failed;
    }
    AnalyzeBase* sunglass = slot(ModuleSlot::GlassSunglass);
    AnalyzeBase* blackframe = slot(ModuleSlot::GlassBlackframe);
    // Both split networks are required. If either is missing, neither runs.
    if (!sunglass || !blackframe) return StepOutcome::MissingModule;
    // Each network writes into its own scratch list, so their glass fields cannot overwrite each
    // other. Everything else they write is dropped.
    ResultList sun(faces.size()), frame(faces.size());
    code = sunglass->Analyze(faces, sun);
    if (code != VQ_PHYSIOGNOMY_SUCCESS) {
        Fail("PhysiognomyMgr::AnalyzeFace .. get [glass-sunglass] failed, infer error");
        // This failure is logged here with the sub-network's name, so FailedLogged tells
        // AnalyzeFace not to log it again.
        return StepOutcome::FailedLogged;
    }
    code = blackframe->Analyze(faces, frame);
    if (code != VQ_PHYSIOGNOMY_SUCCESS) {
        Fail("PhysiognomyMgr::AnalyzeFace .. get [glass-normal] failed, infer error");
        return StepOutcome::FailedLogged;
    }
    // Sunglasses (2) from the sunglass network win; otherwise the black-frame class is used. For
    // example, sun 0 and frame 1 give 1; sun 2 and frame 1 give 2.
    for (size_t i = 0; i < work.size(); ++i) work[i].glass = sun[i].glass == 2 ? 2 : frame[i].glass;
    return StepOutcome::Done;
}

// The caller must have checked eyeDetector_. Any failure, including fewer than five points,
// returns false and leaves points as it was.
bool PhysiognomyMgr::GetEyeKeyPoints(const cv::Mat& image, const cv::Rect_<int>& box,
                                     std::vector<cv::Point>& points) {
    int n = 0;
    // At least five points are needed because the caller reads points 1 to 4.
    if (!eyeDetector_->GetKeyPointsNum(n) || n < 5) return false;
    // The detector reads rows without gaps.
    cv::Mat pixels = image.isContinuous() ? image : image.clone();
    // The detector is run in detect mode on the face box.
    if (!eyeDetector_->DetProcForData(pixels.data, pixels.cols, pixels.rows, pixels.channels(), box.x, box.y,
                                      box.width, box.height)) {
        return false;
    }
    // The detector writes all n x values, then all n y values, so point k is (xy[k], xy[n + k]).
    // The score is not used.
    std::vector<float> xy(2 * static_cast<size_t>(n));
    float score = 0.0f;
    if (!eyeDetector_->GetKeyPoints(xy.data(), score)) return false;
    points.resize(static_cast<size_t>(n));
    for (size_t k = 0; k < points.size(); ++k) {
        // The casts truncate toward zero, so 12.7 becomes 12.
        points[k] = cv::Point(static_cast<int>(xy[k]), static_cast<int>(xy[static_cast<size_t>(n) + k]));
    }
    return true;
}

PhysiognomyMgr::StepOutcome PhysiognomyMgr::RunEyeDistance(const FaceList& faces, ResultList& work,
                                                           vqPhysiognomyErrcode_t& code) {
    // When no landmark model is loaded, this reports a missing module and AnalyzeFace answers
    // OPTION_UNSERVED.
    if (!eyeDetector_) return StepOutcome::MissingModule;
    std::vector<float> distances(faces.size());
    // The first face whose landmarks fail ends the step with FAILURE for the whole batch.
    for (size_t i = 0; i < faces.size(); ++i) {
        std::vector<cv::Point> p;
        if (!GetEyeKeyPoints(faces[i].first, faces[i].second, p)) {
            code = VQ_PHYSIOGNOMY_FAILURE;
            return StepOutcome::Failed;
        }
        // Landmarks 1 and 2 are the corners of one eye, 3 and 4 of the
        // other; halves round to even.
        const long ax = std::lrint((p[1].x + p[2].x) * 0.5), ay = std::lrint((p[1].y + p[2].y) * 0.5);
        const long bx = std::lrint((p[3].x + p[4].x) * 0.5), by = std::lrint((p[3].y + p[4].y) * 0.5);
        // Example: points 1 and 2 at (100, 50) and (121, 50) give a centre of (110, 50), since
        // 110.5 rounds to 110. Points 3 and 4 at (160, 52) and (181, 52) give (170, 52). The
        // squares sum to 3604, so the distance is about 60.03.
        const long long squares = (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
        distances[i] = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    }
    // Distances are written into work only after every face has succeeded.
    for (size_t i = 0; i < work.size(); ++i) work[i].eyeDistance = distances[i];
    return StepOutcome::Done;
}

PhysiognomyMgr::StepOutcome PhysiognomyMgr::RunStep(const Step& step, const FaceList& faces, ResultList& work,
                                                    vqPhysiognomyErrcode_t& code) {
    // The switch lists every Kind, so only Module falls through to the slot lookup below.
    switch (step.kind) {
        case Step::Kind::Glass: return RunGlass(faces, work, code);
        case Step::Kind::Race: return StepOutcome::NotSupported;
        case Step::Kind::EyeDistance: return RunEyeDistance(faces, work, code);
        case Step::Kind::Module: break;
    }
    AnalyzeBase* module = slot(step.slot);
    if (!module) return StepOutcome::MissingModule;
    code = module->Analyze(faces, work);
    return code == VQ_PHYSIOGNOMY_SUCCESS ? StepOutcome::Done : StepOutcome::Failed;
}

vqPhysiognomyErrcode_t PhysiognomyMgr::AnalyzeFace(const FaceList& faces, const int& options, const bool&,
                                                   ResultList* results) {
    using K = Step::Kind;
    // Steps run in this table's order, not in bit order. Clarity (0x200) runs after mouth opening
    // (0x4000), and with options 0x802 glass runs before pose. Every step writes into the same
    // records.
    static const Step kSteps[] = {
        {0x2, "glass", K::Glass, ModuleSlot::Glass},
        {0x40, "procedure mask", K::Module, ModuleSlot::ProcedureMask},
        {0x10, "hat", K::Module, ModuleSlot::Hat},
        {0x4, "gender", K::Module, ModuleSlot::Gender},
        {0x8, "emotion", K::Module, ModuleSlot::Emotion},
        {0x20, "race", K::Race, ModuleSlot::Age},
        {0x80, "face confidence", K::Module, ModuleSlot::FaceConfidence},
        {0x100, "occlusion", K::Module, ModuleSlot::Occlusion},
        {0x800, "pose", K::Module, ModuleSlot::Pose},
        {0x1000, "skin", K::Module, ModuleSlot::Skin},
        {0x2000, "eyes opening", K::Module, ModuleSlot::EyesOpen},
        {0x4000, "mouth opening", K::Module, ModuleSlot::MouthOpen},
        {0x200, "clarity", K::Module, ModuleSlot::Clarity},
        {0x400, "brightness", K::Module, ModuleSlot::Brightness},
        {0x8000, "photo-quality", K::Module, ModuleSlot::PhotoQuality},
        {0x400000, "eyedist", K::EyeDistance, ModuleSlot::Age},
        {0x200000, "glass-mask-occlusion", K::Module, ModuleSlot::GlassMaskOcclusion},
        {0x10000, "landmark", K::Module, ModuleSlot::Landmark},
        {0x80000, "keypoints", K::Module, ModuleSlot::KeyPoints},
        {0x20000, "landmark occ", K::Module, ModuleSlot::LandmarkOcclusion},
        {0x40000, "face filter", K::Module, ModuleSlot::FaceFilter},
        {0x100000, "motion_blur_", K::Module, ModuleSlot::MotionBlur},
    };
    // The order of checks decides which code is reported. A null results pointer together with a
    // bad face reports the face error, because Prevent runs first.
    if (!initialized_) return VQ_PHYSIOGNOMY_NOT_LOADED;
    Line("PhysiognomyMgr::AnalyzeFace .. start");
    if (faces.empty()) return VQ_PHYSIOGNOMY_EMPTY_INPUT;
    const vqPhysiognomyErrcode_t checked = Prevent(faces);
    if (checked != VQ_PHYSIOGNOMY_SUCCESS) return checked;
    Line("PhysiognomyMgr::AnalyzeFace .. Prevent .. ok");
    if (!results) {
        Fail("PhysiognomyMgr::AnalyzeFace .. failed, output ptr [results] is nullptr");
        return VQ_PHYSIOGNOMY_FAILURE;
    }
    // Records start at their defaults. The caller's vector is touched only by the final swap, so
    // any refused or failed step leaves it as it was.
    ResultList work(faces.size());
    // Only options exactly equal to 0x1 are refused here. 0x1 mixed with other bits is ignored,
    // and options 0 runs no step and returns default records.
    if (options == VQ_PHYSIOGNOMY_AGE) {
        Fail("PhysiognomyMgr::AnalyzeFace .. failed .. use function [AnalyzeAlignedFace] for [age]");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    for (const Step& step : kSteps) {
        if (!(options & step.bit)) continue;
        Linef("PhysiognomyMgr::AnalyzeFace .. get [%s] .. start", step.label);
        // code starts at FAILURE so that a step failing without setting it still returns a failure
        // code.
        vqPhysiognomyErrcode_t code = VQ_PHYSIOGNOMY_FAILURE;
        StepOutcome outcome;
        try {
            outcome = RunStep(step, faces, work, code);
        } catch (const std::exception& e) {
            Failf("PhysiognomyMgr::AnalyzeFace .. get [%s] exception: %s", step.label, e.what());
            code = VQ_PHYSIOGNOMY_FAILURE;
            outcome = StepOutcome::Failed;
        }
        // Any outcome other than Done ends the whole call, and the steps already run are
        // discarded. A missing module and the race step both map to OPTION_UNSERVED; Failed
        // returns the module's own code.
        switch (outcome) {
            case StepOutcome::Done: break;
            case StepOutcome::MissingModule:
                Failf("PhysiognomyMgr::AnalyzeFace .. get [%s] .. failed, module not initialized", step.label);
                return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
            case StepOutcome::NotSupported:
                Failf("PhysiognomyMgr::AnalyzeFace .. get [%s] .. failed, not supported", step.label);
                return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
            case StepOutcome::Failed:
                Failf("PhysiognomyMgr::AnalyzeFace .. get [%s] failed, infer error", step.label);
                return code;
            case StepOutcome::FailedLogged: return code;
        }
        Linef("PhysiognomyMgr::AnalyzeFace .. get [%s] .. finish", step.label);
    }
    // The swap hands the new records to the caller and leaves its old ones in work, which is
    // destroyed on return.
    results->swap(work);
    Line("PhysiognomyMgr::AnalyzeFace .. finish");
    return VQ_PHYSIOGNOMY_SUCCESS;
}

vqPhysiognomyErrcode_t PhysiognomyMgr::AnalyzeFace(const cv::Mat& image, const std::vector<cv::Rect_<int>>& rects,
                                                   const int& options, const bool& flag, ResultList* results) {
    FaceList faces;
    faces.reserve(rects.size());
    // Each pair holds a cv::Mat header sharing the one image's pixels. An empty rects list makes
    // faces empty, so the call answers EMPTY_INPUT.
    for (const cv::Rect_<int>& r : rects) faces.emplace_back(image, r);
    return AnalyzeFace(faces, options, flag, results);
}

// Aligned faces: age only.

vqPhysiognomyErrcode_t PhysiognomyMgr::AnalyzeAlignedFace(const std::vector<cv::Mat>& faces, const int& options,
                                                          const bool&, ResultList* results) {
    if (!initialized_) return VQ_PHYSIOGNOMY_NOT_LOADED;
    Line("PhysiognomyMgr::AnalyzeAlignedFace .. start");
    if (faces.empty()) return VQ_PHYSIOGNOMY_EMPTY_INPUT;
    if (!results) {
        Fail("PhysiognomyMgr::AnalyzeAlignedFace .. failed, output ptr [results] is nullptr");
        return VQ_PHYSIOGNOMY_FAILURE;
    }
    // Unlike AnalyzeFace, the results pointer and the options are checked before the images here.
    // Only exactly 0x1 is accepted, so 0x5 is refused.
    if (options != VQ_PHYSIOGNOMY_AGE) {
        Fail("PhysiognomyMgr::AnalyzeAlignedFace .. options not supported, only supports [age]");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    const vqPhysiognomyErrcode_t checked = Prevent(faces);
    if (checked != VQ_PHYSIOGNOMY_SUCCESS) return checked;
    Line("PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. start");
    AnalyzeBase* age = slot(ModuleSlot::Age);
    AnalyzeBase* ageGroup = slot(ModuleSlot::AgeGroup);
    // Both age networks must be loaded; either missing refuses the call before anything runs.
    if (!age || !ageGroup) {
        Fail("PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. failed, module not initialized");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    // The age modules use the whole image.
    FaceList pairs;
    pairs.reserve(faces.size());
    // The zero box is never validated, because this path runs only the image checks.
    for (const cv::Mat& f : faces) pairs.emplace_back(f, cv::Rect_<int>(0, 0, 0, 0));
    ResultList groups(faces.size()), ages(faces.size());
    vqPhysiognomyErrcode_t code;
    try {
        // The age network runs only after the group network has succeeded.
        code = ageGroup->Analyze(pairs, groups);
        if (code == VQ_PHYSIOGNOMY_SUCCESS) code = age->Analyze(pairs, ages);
    } catch (const std::exception&) {
        code = VQ_PHYSIOGNOMY_FAILURE;
    }
    if (code != VQ_PHYSIOGNOMY_SUCCESS) {
        Fail("PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. failed, forward error");
        return code;
    }
    // An age the group contradicts moves to the group's usual age: a child
    // to 8 or 10, an adult to 30 or 50, an older person to 80.
    for (size_t i = 0; i < ages.size(); ++i) {
        const int g = groups[i].ageGroup;
        const std::vector<float>& s = groups[i].ageGroupScores;
        int& a = ages[i].age;
        if (g == 0 && a >= 19) {
            a = s.size() > 0 && s[0] > 0.5f ? 8 : 10;
        } else if (g == 1 && (a < 19 || a > 60)) {
            a = s.size() > 2 && s[1] > s[2] ? 30 : 50;
        } else if (g == 2 && a <= 60) {
            a = 80;
        }
    }
    Line("PhysiognomyMgr::AnalyzeAlignedFace .. get [age] .. finish");
    // Only the age records are returned; the group records are consulted for the correction but
    // not merged into them.
    results->swap(ages);
    Line("PhysiognomyMgr::AnalyzeAlignedFace .. finish");
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// Prepared inputs: face confidence only.

vqPhysiognomyErrcode_t PhysiognomyMgr::AnalyzeFaceDirectly(
    const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs, const int& options, const bool&,
    ResultList* results) {
    if (!initialized_) return VQ_PHYSIOGNOMY_NOT_LOADED;
    Line("PhysiognomyMgr::AnalyzeFaceDirectly .. start");
    if (inputs.empty()) return VQ_PHYSIOGNOMY_EMPTY_INPUT;
    if (!results) {
        Fail("PhysiognomyMgr::AnalyzeFaceDirectly .. failed, output ptr [results] is nullptr");
        return VQ_PHYSIOGNOMY_FAILURE;
    }
    // Only exactly 0x80 is accepted; any other bit, alone or added, is refused before the inputs
    // are checked.
    if (options != VQ_PHYSIOGNOMY_FACE_CONFIDENCE) {
        Fail("PhysiognomyMgr::AnalyzeFaceDirectly .. options not supported, only supports [face-confidence]");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    // The 32 x 32 one-channel inputs are checked only after the options.
    const vqPhysiognomyErrcode_t checked = Prevent(inputs);
    if (checked != VQ_PHYSIOGNOMY_SUCCESS) return checked;
    ResultList work(inputs.size());
    Line("PhysiognomyMgr::AnalyzeFaceDirectly .. get [face-confidence] .. start");
    AnalyzeBase* confidence = slot(ModuleSlot::FaceConfidence);
    if (!confidence) {
        Fail("PhysiognomyMgr::AnalyzeFaceDirectly .. get [face-confidence] .. failed, module not initialized");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    vqPhysiognomyErrcode_t code;
    try {
        // Prepared inputs go to the module's AnalyzePrepared path, not to Analyze.
        code = confidence->AnalyzePrepared(inputs, work);
    } catch (const std::exception&) {
        code = VQ_PHYSIOGNOMY_FAILURE;
    }
    if (code != VQ_PHYSIOGNOMY_SUCCESS) {
        Fail("PhysiognomyMgr::AnalyzeFace .. get [face-confidence] .. failed, forward error");
        return code;
    }
    Line("PhysiognomyMgr::AnalyzeFaceDirectly .. get [face-confidence] .. ok");
    results->swap(work);
    Line("PhysiognomyMgr::AnalyzeFaceDirectly .. finish");
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// This closes the inline namespace opened above in the PHYSIOGNOMY_PRISM_BUILD copy, and nothing
// otherwise.
PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
