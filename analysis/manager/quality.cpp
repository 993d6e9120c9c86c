// Decisions built on the attribute records: a quality score per face (the
// best frame or face of several) and the conformity test of identity photos.

#include <algorithm>
#include <cmath>

#include "manager/PhysiognomyMgr.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

// The measures that count in the quality score.
constexpr int kQualityMeasures = VQ_PHYSIOGNOMY_PROCEDURE_MASK | VQ_PHYSIOGNOMY_FACE_CONFIDENCE |
                                 VQ_PHYSIOGNOMY_OCCLUSION | VQ_PHYSIOGNOMY_CLARITY | VQ_PHYSIOGNOMY_BRIGHTNESS |
                                 VQ_PHYSIOGNOMY_POSE;

// What the conformity test analyses.
constexpr int kConformityOptions = 0x406F4A;

}  // namespace

// Combines the selected measures of one record. Confidence 0.9 alone gives 0.45 over a weight of
// 0.5, a score of 0.9. Adding a yaw of 60 degrees gives a yaw value of 1 - 60/90 = 0.333. That
// fails the 45 degree test and, as the only penalty, becomes the score whatever the mean is.
float PhysiognomyMgr::QualityScore(const vqPhysiognomyResults_t& r, int q) {
    // Each measure: a value for the weighted mean, and a penalty when it
    // fails its test; the smallest penalty, if any, is the score.
    double weighted = 0.0, weights = 0.0;
    std::vector<float> penalties;
    auto measure = [&](double weight, float value, bool fails, double penaltyFactor) {
        weighted += weight * value;
        weights += weight;
        if (fails) penalties.push_back(static_cast<float>(value * penaltyFactor));
    };
    // Maps 0 degrees to 1 and 90 or more degrees either way to 0, linearly in between.
    auto angle = [](float degrees) { return static_cast<float>(std::max(0.0, 1.0 - std::fabs(degrees) / 90.0)); };
    if (q & VQ_PHYSIOGNOMY_FACE_CONFIDENCE) {
        const float c = r.faceConfidence;
        // Confidence at or below 0.6 fails and is penalised to 0.8 of its value.
        measure(0.5, c, c <= 0.6, 0.8);
    }
    if (q & VQ_PHYSIOGNOMY_POSE) {
        // A head turned either way fails alike.
        measure(0.5, angle(r.yaw), std::fabs(r.yaw) >= 45.0, 1.0);
        measure(0.5, angle(r.pitch), std::fabs(r.pitch) >= 35.0, 0.8);
        measure(0.5, angle(r.roll), std::fabs(r.roll) >= 30.0, 0.75);
    }
    if (q & VQ_PHYSIOGNOMY_OCCLUSION) {
        const float k = r.occlusion;
        // Occlusion counts as 1 - k, so a failure at 0.95 or more leaves at most 0.05. Even with
        // the factor 10 the penalty is at most 0.5; for example, 0.97 gives 0.3.
        measure(0.1, static_cast<float>(1.0 - k), k >= 0.95, 10.0);
    }
    if (q & VQ_PHYSIOGNOMY_PROCEDURE_MASK) {
        const float m = r.procedureMaskScore;
        // The mask score counts inverted and fails at 0.5 or more.
        measure(0.1, static_cast<float>(1.0 - m), m >= 0.5, 1.0);
    }
    if (q & VQ_PHYSIOGNOMY_CLARITY) {
        const float l = r.clarity;
        measure(0.5, l, l <= 0.57, 0.87);
    }
    if (q & VQ_PHYSIOGNOMY_BRIGHTNESS) {
        const float b = r.brightness;
        // The value is 1 at 0.55 and falls to 0 at 0 or at 1.1. For b = 0.1 it is 0.182, which
        // fails and is penalised to 0.251.
        const float vb = static_cast<float>(1.0 - std::fabs(0.55 - b) / 0.55);
        measure(0.1, vb, b <= 0.2 || b >= 0.9, 1.38);
    }
    float s;
    if (!penalties.empty()) {
        // The lowest penalty replaces the weighted mean, so a single failing measure caps the
        // score.
        s = *std::min_element(penalties.begin(), penalties.end());
    } else {
        s = static_cast<float>(weighted / weights);
    }
    // Brightness above 1.1 makes vb and its penalty negative, which this clamp raises back to 0.
    return std::min(std::max(s, 0.0f), 1.0f);
}

vqPhysiognomyErrcode_t PhysiognomyMgr::GetQualityScore(const FaceList& faces, std::vector<float>& scores,
                                                       const int& analyzeOptions, const int& qualityOptions,
                                                       int& bestIndex, ResultList& results) {
    // Without a measure the score would be 0 / 0.
    if (!(qualityOptions & kQualityMeasures)) {
        Fail("PhysiognomyMgr::GetQualityScore .. failed, no quality measure selected");
        return VQ_PHYSIOGNOMY_OPTION_UNSERVED;
    }
    ResultList records;
    // When the analysis fails its code is returned, and scores, bestIndex and results stay as they
    // were.
    const vqPhysiognomyErrcode_t code = AnalyzeFace(faces, analyzeOptions, true, &records);
    if (code != VQ_PHYSIOGNOMY_SUCCESS) return code;
    std::vector<float> computed;
    computed.reserve(records.size());
    int best = -1;
    // Starting below 0 lets the first record always win, since every score is at least 0. Ties
    // keep the earlier index, and an empty record list leaves bestIndex at -1.
    float bestScore = -1.0f;
    for (size_t i = 0; i < records.size(); ++i) {
        const float s = QualityScore(records[i], qualityOptions);
        if (s > bestScore) {
            best = static_cast<int>(i);
            bestScore = s;
        }
        computed.push_back(s);
    }
    // The outputs are replaced by swapping, and only after every score has been computed.
    results.swap(records);
    scores.swap(computed);
    bestIndex = best;
    return VQ_PHYSIOGNOMY_SUCCESS;
}

vqPhysiognomyErrcode_t PhysiognomyMgr::GetQualityScore(const cv::Mat& image, cv::Rect_<int> rect, float& score,
                                                       const int& analyzeOptions, const int& qualityOptions,
                                                       vqPhysiognomyResults_t& result) {
    // A list holding just this face, so the several-face form does the work.
    const FaceList faces{{image, rect}};
    std::vector<float> scores;
    int best = -1;
    ResultList records;
    const vqPhysiognomyErrcode_t code = GetQualityScore(faces, scores, analyzeOptions, qualityOptions, best, records);
    if (code != VQ_PHYSIOGNOMY_SUCCESS) return code;
    // The first score and record are the ones for this face.
    score = scores.front();
    result = records.front();
    return VQ_PHYSIOGNOMY_SUCCESS;
}

vqPhysiognomyErrcode_t PhysiognomyMgr::VerifyPBOC(const cv::Mat& image, cv::Rect_<int> rect, int& flags) {
    const FaceList faces{{image, rect}};
    ResultList records;
    // kConformityOptions selects what is analysed; the flags are then read from the one record.
    const vqPhysiognomyErrcode_t code = AnalyzeFace(faces, kConformityOptions, true, &records);
    if (code != VQ_PHYSIOGNOMY_SUCCESS) return code;
    const vqPhysiognomyResults_t& r = records.front();
    // Starts at 1 so that a photo with no problem can be told apart from one with flags; 1 alone
    // becomes 0 below.
    int f = 1;
    if (r.eyeDistance < 60) f |= VQ_PHYSIOGNOMY_EYE_DISTANCE;
    if (r.procedureMask == 1) f |= VQ_PHYSIOGNOMY_PROCEDURE_MASK;
    if (r.glass == 2) f |= VQ_PHYSIOGNOMY_GLASS;
    // Either eye measure below 0.3 is enough.
    if (r.eyeOpen < 0.3 || r.eyeOpenMirrored < 0.3) f |= VQ_PHYSIOGNOMY_EYES_OPEN;
    if (r.mouthOpen > 0.5) f |= VQ_PHYSIOGNOMY_MOUTH_OPEN;
    // Any of yaw, roll or pitch beyond 20 degrees either way.
    if (std::fabs(r.yaw) > 20 || std::fabs(r.roll) > 20 || std::fabs(r.pitch) > 20) f |= VQ_PHYSIOGNOMY_POSE;
    if (r.clarity < 0.5) f |= VQ_PHYSIOGNOMY_CLARITY;
    if (r.occlusion > 0.95) f |= VQ_PHYSIOGNOMY_OCCLUSION;
    // 70/255 is about 0.275 and 215/255 is about 0.843.
    if (r.brightness < 70.0 / 255.0 || r.brightness > 215.0 / 255.0) f |= VQ_PHYSIOGNOMY_BRIGHTNESS;
    // Identity photos are at least 640 x 480, either way round.
    if (std::max(image.cols, image.rows) < 640 || std::min(image.cols, image.rows) < 480) f = -f;
    // A 600 x 400 photo with glasses answers -(1 | VQ_PHYSIOGNOMY_GLASS). The same size with no
    // flag answers -1, and a large photo with no flag answers 0.
    flags = f == 1 ? 0 : f;
    return VQ_PHYSIOGNOMY_SUCCESS;
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
