#pragma once

// PhysiognomyMgr: what stands behind vqPhysiognomy::Physiognomy. It owns the
// log file, the attribute modules (one slot each), the landmark detector of
// the eye distance and the loaded container's version; it checks the inputs,
// runs the selected modules in a fixed order over all faces of a call,
// combines module pairs and hands the records to the caller.
//
// Prism's engine reaches it directly through Prism's static build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/Physiognomy.h"
#include "physiognomy/keypoint_detector.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

class AnalyzeBase;

// Module slots. Race and ethnicity are not analysed: they have none.
enum class ModuleSlot {
    Age,
    Hat,
    Glass,
    GlassSunglass,
    GlassBlackframe,
    Gender,
    Emotion,
    ProcedureMask,
    PhotoQuality,
    FaceConfidence,
    Occlusion,
    Pose,
    Skin,
    EyesOpen,
    MouthOpen,
    Clarity,
    Brightness,
    GlassMaskOcclusion,
    Landmark,
    KeyPoints,
    LandmarkOcclusion,
    FaceFilter,
    AgeGroup,
    MotionBlur,
};
constexpr size_t kModuleSlots = static_cast<size_t>(ModuleSlot::MotionBlur) + 1;

// Test seam: defined by the tests only, to place modules in slots.
struct PhysiognomyMgrTestAccess;

class PhysiognomyMgr {
public:
    PhysiognomyMgr();
    ~PhysiognomyMgr();
    PhysiognomyMgr(const PhysiognomyMgr&) = delete;
    PhysiognomyMgr& operator=(const PhysiognomyMgr&) = delete;

    vqPhysiognomyErrcode_t LoadModelFromFile(const char* path, const int& options, const int& device);
    // Trusts the buffer to hold a whole container (record lengths of 2^31
    // or more are refused); the sized form reads nothing outside it.
    vqPhysiognomyErrcode_t LoadModelFromMem(const char* buffer, const int& options, const int& device);
    vqPhysiognomyErrcode_t LoadModelFromMem(const char* buffer, std::size_t size, const int& options,
                                            const int& device);

    using FaceList = std::vector<std::pair<cv::Mat, cv::Rect_<int>>>;
    using ResultList = std::vector<vqPhysiognomyResults_t>;

    vqPhysiognomyErrcode_t AnalyzeFace(const FaceList& faces, const int& options, const bool& flag,
                                       ResultList* results);
    vqPhysiognomyErrcode_t AnalyzeFace(const cv::Mat& image, const std::vector<cv::Rect_<int>>& rects,
                                       const int& options, const bool& flag, ResultList* results);
    vqPhysiognomyErrcode_t AnalyzeAlignedFace(const std::vector<cv::Mat>& faces, const int& options,
                                              const bool& flag, ResultList* results);
    vqPhysiognomyErrcode_t AnalyzeFaceDirectly(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs,
                                               const int& options, const bool& flag, ResultList* results);

    vqPhysiognomyErrcode_t GetQualityScore(const FaceList& faces, std::vector<float>& scores,
                                           const int& analyzeOptions, const int& qualityOptions, int& bestIndex,
                                           ResultList& results);
    vqPhysiognomyErrcode_t GetQualityScore(const cv::Mat& image, cv::Rect_<int> rect, float& score,
                                           const int& analyzeOptions, const int& qualityOptions,
                                           vqPhysiognomyResults_t& result);
    vqPhysiognomyErrcode_t VerifyPBOC(const cv::Mat& image, cv::Rect_<int> rect, int& flags);

    bool EnableLog(const char* path);
    void PrintLog(bool on);
    std::string GetModelVers() const;
    std::string GetSDKVers() const;
    void ReleaseModules();

    // Input checks; the first failing input answers.
    vqPhysiognomyErrcode_t Prevent(const FaceList& faces);
    vqPhysiognomyErrcode_t Prevent(const std::vector<cv::Mat>& faces);
    vqPhysiognomyErrcode_t Prevent(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs);

    // The quality score of one record from the measures `qualityOptions`
    // selects (at least one of 0x40, 0x80, 0x100, 0x200, 0x400, 0x800).
    static float QualityScore(const vqPhysiognomyResults_t& r, int qualityOptions);

private:
    friend struct PhysiognomyMgrTestAccess;

    struct SubModel {
        std::string name;
        std::string version;
        const unsigned char* data = nullptr;
        uint64_t length = 0;
    };
    struct Step;
    enum class StepOutcome { Done, MissingModule, NotSupported, Failed, FailedLogged };

    // `end` is null when the container's size is not known.
    vqPhysiognomyErrcode_t LoadContainer(const char* buffer, const char* end, const int& options, const int& device);
    bool ParseSubModel(const char*& p, const char* end, SubModel& record);
    int LoadSubModel(const SubModel& record, const int& options, const int& device);
    bool IsContainerEnd(const char* p, const char* end) const;
    void CreateBuiltinModules(const int& options);

    vqPhysiognomyErrcode_t PreventImage(const cv::Mat& image, int index);
    StepOutcome RunStep(const Step& step, const FaceList& faces, ResultList& work, vqPhysiognomyErrcode_t& code);
    StepOutcome RunGlass(const FaceList& faces, ResultList& work, vqPhysiognomyErrcode_t& code);
    StepOutcome RunEyeDistance(const FaceList& faces, ResultList& work, vqPhysiognomyErrcode_t& code);
    bool GetEyeKeyPoints(const cv::Mat& image, const cv::Rect_<int>& box, std::vector<cv::Point>& points);

    AnalyzeBase* slot(ModuleSlot s) const { return slots_[static_cast<size_t>(s)].get(); }
    void Line(const char* text) const;
    void Fail(const char* text) const;
    void Linef(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void Failf(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    FILE* logFile_ = nullptr;
    unsigned char initialized_ = 0;
    unsigned char quiet_ = 1;
    std::unique_ptr<sdm::IKeyPointDetector> eyeDetector_;
    std::string modelVersion_ = "none";
    const std::string containerName_ = "physiognomy";
    const std::string containerEnd_ = "physiognomyend";
    std::array<std::unique_ptr<AnalyzeBase>, kModuleSlots> slots_;
};

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
