#pragma once

// The attribute modules. Most read one output of their network and decode it
// into a few fields of the face's record; six run differently (no network,
// two eye images per face, or several named outputs) and have an Analyze of
// their own. Prism's build (PHYSIOGNOMY_PRISM_BUILD) has no age-group module
// and older occlusion, skin and pose modules.

#include <cstddef>
#include <vector>

#include "modules/AnalyzeBase.h"
#include "modules/crops.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

// A module whose network gives one output, decoded face by face.
class SingleOutputModule : public AnalyzeBase {
public:
    void Postprocess(const std::vector<OutputValues>& outputs, ResultList& results) override;

protected:
    // Decodes the first output's values of one face into its record.
    virtual void Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const = 0;
};

#define PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(Name)                                                      \
    class Name : public SingleOutputModule {                                                        \
    public:                                                                                         \
        int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;  \
        bool Decodable(std::size_t count) const override;                                           \
                                                                                                    \
    protected:                                                                                      \
        void Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const override;         \
    }

PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeAge);
#if !defined(PHYSIOGNOMY_PRISM_BUILD)
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeAgeGroup);
#endif
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeGlass);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeGlassSunglass);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeGlassBlackframe);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeGender);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeEmotion);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeHat);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeProceduremask);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeFaceConfidence);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeOcclusion);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeClarity);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzePose);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeSkin);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeMouthOpen);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzePhotoQuality);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeFaceFilter);
PHYSIOGNOMY_SINGLE_OUTPUT_MODULE(AnalyzeMotionBlur);

#undef PHYSIOGNOMY_SINGLE_OUTPUT_MODULE

// A module with a run of its own: Postprocess does nothing.
class OwnRunModule : public AnalyzeBase {
public:
    void Postprocess(const std::vector<OutputValues>&, ResultList&) override {}
};

// The median grey level of the face's centre; no network.
class AnalyzeBrightness : public OwnRunModule {
public:
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    // The first grey level with more than half the pixels at or below it.
    static float MedianLevel(const cv::Mat& grey);
};

// Eye opening of the eye in each half of the upper face, the second one
// mirrored so that both face the same way.
class AnalyzeEyesOpen : public OwnRunModule {
public:
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    // Each eye's score is the second value of its output.
    bool Decodable(std::size_t count) const override;
    int PrepareEyes(const FaceList& faces, const int& colourType, std::vector<OutputValues>& first,
                    std::vector<OutputValues>& second);
    static void WriteScores(const std::vector<OutputValues>& first, const std::vector<OutputValues>& second,
                            ResultList& results);
};

// Modules whose network names its outputs ("softmax_0" ... "softmax_4",
// "pts"); they run on the CPU device type only.
class AnalyzeGlassMaskOcclusion : public OwnRunModule {
public:
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    // False, writing nothing, when a known output is too short to decode.
    static bool Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results);
};

class AnalyzeLandmark : public OwnRunModule {
public:
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    static bool Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results);
};

class AnalyzeLandmarkOcclusion : public OwnRunModule {
public:
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) override;
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    static bool Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results);
};

class AnalyzeKeyPoints : public OwnRunModule {
public:
    // The run cuts its squares itself.
    int Preprocess(const cv::Mat&, const cv::Rect_<int>&, cv::Mat&) override { return 0; }
    vqPhysiognomyErrcode_t Analyze(const FaceList& faces, ResultList& results) override;
    int PrepareAndRun(const FaceList& faces, const int& colourType, std::vector<NamedOutputValues>& outputs,
                      std::vector<cv::Rect>& squares);
    static void Decode(const std::vector<NamedOutputValues>& outputs, const std::vector<cv::Rect>& squares,
                       ResultList& results);
};

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
