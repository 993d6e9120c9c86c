#pragma once

// vqPhysiognomy::Physiognomy: face attributes and quality of faces in images.
//
// Load the model container once (LoadModelFromFile), then ask for the
// attributes an option mask selects (vqPhysiognomyOption_t): every analysis
// call answers one vqPhysiognomyResults_t per face, in input order, and
// replaces the caller's vector only on success. Results are
// vqPhysiognomyErrcode_t values; 26160200 is success.
//
// One object serves one thread at a time; no operation takes a lock. Images
// are 8-bit BGR; a face box must lie inside its image. Race and ethnicity are
// not analysed: the race option answers 26160205 and `race` stays -1.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "physiognomy/physiognomy_export.h"

// Option bits: one bit selects one attribute, at load time (which modules are
// built) and at analysis time (which are run).
enum vqPhysiognomyOption_t : int32_t {
    VQ_PHYSIOGNOMY_AGE = 0x1,  // aligned faces only (AnalyzeAlignedFace)
    VQ_PHYSIOGNOMY_GLASS = 0x2,
    VQ_PHYSIOGNOMY_GENDER = 0x4,
    VQ_PHYSIOGNOMY_EMOTION = 0x8,
    VQ_PHYSIOGNOMY_HAT = 0x10,
    VQ_PHYSIOGNOMY_RACE = 0x20,  // not supported: always 26160205
    VQ_PHYSIOGNOMY_PROCEDURE_MASK = 0x40,
    VQ_PHYSIOGNOMY_FACE_CONFIDENCE = 0x80,
    VQ_PHYSIOGNOMY_OCCLUSION = 0x100,
    VQ_PHYSIOGNOMY_CLARITY = 0x200,
    VQ_PHYSIOGNOMY_BRIGHTNESS = 0x400,  // built in, no sub-model
    VQ_PHYSIOGNOMY_POSE = 0x800,
    VQ_PHYSIOGNOMY_SKIN = 0x1000,
    VQ_PHYSIOGNOMY_EYES_OPEN = 0x2000,
    VQ_PHYSIOGNOMY_MOUTH_OPEN = 0x4000,
    VQ_PHYSIOGNOMY_PHOTO_QUALITY = 0x8000,
    VQ_PHYSIOGNOMY_LANDMARK = 0x10000,
    VQ_PHYSIOGNOMY_LANDMARK_OCCLUSION = 0x20000,
    VQ_PHYSIOGNOMY_FACE_FILTER = 0x40000,
    VQ_PHYSIOGNOMY_KEYPOINTS = 0x80000,
    VQ_PHYSIOGNOMY_MOTION_BLUR = 0x100000,
    VQ_PHYSIOGNOMY_GLASS_MASK_OCCLUSION = 0x200000,
    VQ_PHYSIOGNOMY_EYE_DISTANCE = 0x400000,  // built-in landmark model
};

enum vqPhysiognomyErrcode_t : int32_t {
    VQ_PHYSIOGNOMY_SUCCESS = 26160200,
    VQ_PHYSIOGNOMY_NOT_LOADED = 26160201,      // no model container loaded yet
    VQ_PHYSIOGNOMY_LOAD_FAILED = 26160203,     // the container or a selected network is bad
    VQ_PHYSIOGNOMY_NOT_SUPPORTED = 26160204,   // LoadModelFromFolder; a run refused on its device
    VQ_PHYSIOGNOMY_OPTION_UNSERVED = 26160205,  // option not served, or its module not loaded
    VQ_PHYSIOGNOMY_EMPTY_INPUT = 26160206,
    VQ_PHYSIOGNOMY_NO_IMAGE_DATA = 26160207,
    VQ_PHYSIOGNOMY_BAD_IMAGE = 26160208,       // channels (or depth, or prepared size) wrong
    VQ_PHYSIOGNOMY_BAD_FACE_RECT = 26160209,   // invalid, or not inside its image
    VQ_PHYSIOGNOMY_FAILURE = 26160210,         // null output, landmark or module failure
};

// The per-face record. Its layout is shared by every library that passes
// vectors of it, so fields are never reordered. Each analysis starts from
// default records; a field no selected module writes keeps its default.
struct vqPhysiognomyResults_t {
    int32_t age = -1;       // 0x1: years, 0 to 100
    int32_t ageGroup = -1;  // 0x1: 0, 1 or 2
    int32_t emotion = -1;   // 0x8: class 0 to 6
    int32_t race = -1;      // never written: race is not analysed
    int32_t glass = -1;     // 0x2: 0 none, 1 ordinary glasses, 2 sunglasses
    int32_t gmoGlass = -1;  // 0x200000: glasses class 0 to 2
    int32_t gender = -1;    // 0x4: 0 or 1
    uint8_t hat = 0;            // 0x10
    uint8_t procedureMask = 0;  // 0x40
    uint8_t gmoMask = 0;        // 0x200000
    float photoQuality = 0;     // 0x8000
    float occlusion = 0;        // 0x100
    float faceConfidence = 0;   // 0x80: 0 to 1
    float yaw = 0;              // 0x800: degrees
    float pitch = 0;
    float roll = 0;
    float skin = 0;             // 0x1000
    float eyeOpen = 0;          // 0x2000: the eye crop as it is
    float eyeOpenMirrored = 0;  // 0x2000: the eye crop of the mirrored face
    float mouthOpen = 0;        // 0x4000
    float clarity = 0;          // 0x200: 0 to 1
    float brightness = 0;       // 0x400: 0 to 1
    float landmarkScores[5] = {0, 0, 0, 0, 0};       // 0x10000
    float landmarkOcclusionScores[3] = {0, 0, 0};    // 0x20000
    float faceFilter = 0;                            // 0x40000
    float motionBlur = 0;                            // 0x100000
    std::vector<float> keyPoints;                    // 0x80000: 106 points as x, y pairs, image pixels
    float hatScore = 0;                              // 0x10
    float genderScore = 0;                           // 0x4: probability of gender 0
    float procedureMaskScore = 0;                    // 0x40
    float eyeDistance = 0;                           // 0x400000: pixels between the eye centres
    float glassScore = 0;                            // 0x2 (general glasses network only)
    float sunglassScore = 0;                         // 0x2 (general glasses network only)
    float gmoGlassScores[3] = {0, 0, 0};             // 0x200000
    float gmoMaskScore = 0;                          // 0x200000
    float gmoOcclusionScore = 0;                     // 0x200000
    std::vector<float> ageGroupScores;               // 0x1: four probabilities
    std::vector<float> emotionScores;                // 0x8: seven probabilities
};

// A face already prepared for the face-confidence network: one channel,
// 32 x 32 pixels.
struct vqPhysiognomyPreprocessedInputs_t {
    cv::Mat faceConfidenceImage;
};

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

class PhysiognomyMgr;

class PHYSIOGNOMY_API Physiognomy {
public:
    Physiognomy();
    ~Physiognomy();
    // Both objects then share one manager; the last one destroyed frees it.
    Physiognomy& operator=(const Physiognomy& other);
    Physiognomy(const Physiognomy&) = delete;

    vqPhysiognomyErrcode_t LoadModelFromFile(const char* path, const int& options, const int& device);
    // Always 26160204.
    vqPhysiognomyErrcode_t LoadModelFromFolder(const char* folder, const int& options, const int& device);
    // Trusts the buffer to hold one whole container; code that knows the
    // buffer's size uses the sized form, which reads no byte outside it.
    vqPhysiognomyErrcode_t LoadModelFromMem(const char* buffer, const int& options, const int& device);
    vqPhysiognomyErrcode_t LoadModelFromMem(const char* buffer, std::size_t size, const int& options,
                                            const int& device);

    // `flag` is accepted and not read.
    vqPhysiognomyErrcode_t AnalyzeFace(const std::vector<std::pair<cv::Mat, cv::Rect_<int>>>& faces,
                                       const int& options, const bool& flag,
                                       std::vector<vqPhysiognomyResults_t>* results);
    vqPhysiognomyErrcode_t AnalyzeFace(const cv::Mat& image, const std::vector<cv::Rect_<int>>& rects,
                                       const int& options, const bool& flag,
                                       std::vector<vqPhysiognomyResults_t>* results);
    // Age of aligned faces (each image is the whole face); options 0x1 only.
    vqPhysiognomyErrcode_t AnalyzeAlignedFace(const std::vector<cv::Mat>& faces, const int& options,
                                              const bool& flag, std::vector<vqPhysiognomyResults_t>* results);
    // Face confidence of prepared inputs; options 0x80 only.
    vqPhysiognomyErrcode_t AnalyzeFaceDirectly(const std::vector<vqPhysiognomyPreprocessedInputs_t>& inputs,
                                               const int& options, const bool& flag,
                                               std::vector<vqPhysiognomyResults_t>* results);

    // One quality score from 0 to 1 per face, from the measures that
    // qualityOptions selects (0x40, 0x80, 0x100, 0x200, 0x400, 0x800), and
    // the index of the best face. At least one measure must be selected.
    vqPhysiognomyErrcode_t GetQualityScore(const std::vector<std::pair<cv::Mat, cv::Rect_<int>>>& faces,
                                           std::vector<float>& scores, const int& analyzeOptions,
                                           const int& qualityOptions, int& bestIndex,
                                           std::vector<vqPhysiognomyResults_t>& results);
    vqPhysiognomyErrcode_t GetQualityScore(const cv::Mat& image, cv::Rect_<int> rect, float& score,
                                           int& analyzeOptions, int& qualityOptions,
                                           vqPhysiognomyResults_t& result);
    // Identity-photo conformity: flags 0 when the face conforms, else 1 plus
    // the option bits of the failed rules, negated when the image is smaller
    // than 640 x 480 (either orientation).
    vqPhysiognomyErrcode_t VerifyPBOC(const cv::Mat& image, cv::Rect_<int> rect, int& flags);

    // Appends the library's lines to a text file; true when it is open.
    bool EnableLog(const char* path);
    // Lines on the standard error stream too (off after construction).
    void PrintLog(bool on);
    const std::string GetModelVers() const;
    const std::string GetSDKVers() const;

private:
    std::shared_ptr<PhysiognomyMgr> mgr_;
};

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
