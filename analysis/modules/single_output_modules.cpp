// The modules that read one output of their network: their input images and
// their decoders.

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "modules/attribute_modules.h"
#include "modules/input_images.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

// Index of the largest value among the first `count`, walking from a running
// maximum that starts at 0 with the given index; only a strictly greater
// value replaces it.
int ArgmaxAbove(const std::vector<float>& v, size_t count, int startIndex) {
    // The running maximum starts at 0, so input with no positive value returns startIndex: Age
    // gets 0, while AgeGroup and Emotion get -1. For {-1, 0.3, 0.3, 0.2}, the answer is 1, the
    // first of the tie.
    float best = 0.0f;
    int index = startIndex;
    for (size_t i = 0; i < count && i < v.size(); ++i) {
        if (v[i] > best) {
            best = v[i];
            index = static_cast<int>(i);
        }
    }
    return index;
}

int ColourInput(const cv::Mat& image, const cv::Rect& region, int width, int height, int interpolation,
                cv::Mat& input) {
    ResizeRegion(image, region, width, height, interpolation, input);
    return 0;
}

int GreyInput(const cv::Mat& image, const cv::Rect& region, int width, int height, cv::Mat& input) {
    cv::Mat grey;
    // The whole image is turned grey before the region is cut, so this work grows with the image
    // size.
    if (!GreyOf(image, grey)) return kPreprocessRefused;
    ResizeRegion(grey, region, width, height, cv::INTER_LINEAR, input);
    return 0;
}

// The whole aligned face, grey, 64 x 64.
int AgeInput(const cv::Mat& image, cv::Mat& input) {
    cv::Mat grey;
    // The face box is not used here, and the whole image is taken as the face. Four-channel input
    // is accepted here, unlike in GreyOf.
    if (image.channels() == 1) {
        grey = image.clone();
    } else if (image.channels() == 3 || image.channels() == 4) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        return kPreprocessRefused;
    }
    cv::resize(grey, input, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
    return 0;
}

// The face rectangle, colour, 64 x 64.
int FaceRect64(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropFaceRect(face, image.size()), 64, 64, cv::INTER_LINEAR, input);
}

// A region resized to 64 x 80 (or 80 x 64), of which the 64 x 64 square at
// `square` is kept.
int ResizeThenCut(const cv::Mat& image, const cv::Rect& region, const cv::Size& size, const cv::Rect& square,
                  cv::Mat& input) {
    cv::Mat resized;
    ResizeRegion(image, region, size.width, size.height, cv::INTER_LINEAR, resized);
    // Hat keeps columns 8 to 71 of 80 and Proceduremask keeps rows 8 to 71 of 80, so 8 pixels are
    // dropped from each end of the longer axis.
    input = resized(square).clone();
    return 0;
}

// A NaN passes through unchanged, because both comparisons are false.
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

void SingleOutputModule::Postprocess(const std::vector<OutputValues>& outputs, ResultList& results) {
    for (size_t i = 0; i < outputs.size() && i < results.size(); ++i) {
        // A face with no outputs keeps its record, and only a face's first output vector is
        // decoded. Decode reads up to the count its module's Decodable asks for.
        if (!outputs[i].empty()) Decode(outputs[i].front(), results[i]);
    }
}

// Age: 101 classes, one per year.
int AnalyzeAge::Preprocess(const cv::Mat& image, const cv::Rect_<int>&, cv::Mat& input) {
    return AgeInput(image, input);
}
bool AnalyzeAge::Decodable(std::size_t count) const { return count >= 101; }
void AnalyzeAge::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // Ages run from 0 to 100, and a tie goes to the lower year.
    r.age = ArgmaxAbove(v, 101, 0);
}

#if !defined(PHYSIOGNOMY_PRISM_BUILD)
// Age group: four network classes folded into the groups 0, 1, 1, 2.
int AnalyzeAgeGroup::Preprocess(const cv::Mat& image, const cv::Rect_<int>&, cv::Mat& input) {
    return AgeInput(image, input);
}
bool AnalyzeAgeGroup::Decodable(std::size_t count) const { return count >= 4; }
void AnalyzeAgeGroup::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    const int k = ArgmaxAbove(v, 4, -1);
    // The groups are 0 to 0, 1 to 1, 2 to 1 and 3 to 2, and -1 stays -1. The scores keep all four
    // raw values.
    r.ageGroup = k <= 1 ? k : k - 1;
    r.ageGroupScores.assign(v.begin(), v.begin() + 4);
}
#endif

// Glasses: none, ordinary, sunglasses; ties go to the lower class.
int AnalyzeGlass::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropExpanded(face, image.size()), 48, 48, cv::INTER_LINEAR, input);
}
bool AnalyzeGlass::Decodable(std::size_t count) const { return count >= 3; }
void AnalyzeGlass::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // A tie between 0 and 1 keeps 0, and class 2 wins only when it is strictly greater. For {0.3,
    // 0.35, 0.35}, the result is 1.
    const int k = v[1] > v[0] ? 1 : 0;
    r.glass = v[2] > v[static_cast<size_t>(k)] ? 2 : k;
    r.glassScore = v[1];
    r.sunglassScore = v[2];
}

int AnalyzeGlassSunglass::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropFaceRect(face, image.size()), 32, 32, cv::INTER_LINEAR, input);
}
bool AnalyzeGlassSunglass::Decodable(std::size_t count) const { return count >= 2; }
void AnalyzeGlassSunglass::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // This network only ever reports 2 or 0, never ordinary glasses.
    r.glass = v[0] < 0.5f ? 2 : 0;
    r.sunglassScore = v[1];
}

int AnalyzeGlassBlackframe::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropBlackframe(face, image.size()), 48, 32, cv::INTER_LINEAR, input);
}
bool AnalyzeGlassBlackframe::Decodable(std::size_t count) const { return count >= 2; }
void AnalyzeGlassBlackframe::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // This network only ever reports 1 or 0, never sunglasses.
    r.glass = v[0] < 0.5f ? 1 : 0;
    r.glassScore = v[1];
}

// Gender: two kinds of network, told apart by their input channels, order
// their classes oppositely; genderScore is the probability of gender 0 in
// both.
int AnalyzeGender::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    // NetInputChannels picks both the crop and the decoding: a grey face rectangle at 64 x 64 for
    // one channel, and a colour quarter-margin crop at 48 x 48 otherwise.
    if (NetInputChannels() == 1) return GreyInput(image, CropFaceRect(face, image.size()), 64, 64, input);
    return ColourInput(image, CropQuarterMargin(face, image.size()), 48, 48, cv::INTER_LINEAR, input);
}
bool AnalyzeGender::Decodable(std::size_t count) const { return count >= (NetInputChannels() == 1 ? 2u : 1u); }
void AnalyzeGender::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    if (NetInputChannels() == 1) {
        // For the same v[0] of 0.7, the one-channel network gives gender 1 and the other gives 0.
        // The one-channel network takes its score from v[1].
        r.gender = v[0] > 0.5f ? 1 : 0;
        r.genderScore = v[1];
    } else {
        r.gender = v[0] < 0.5f ? 1 : 0;
        r.genderScore = v[0];
    }
}

// Emotion: seven classes through a softmax.
int AnalyzeEmotion::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return GreyInput(image, CropFaceRect(face, image.size()), 48, 48, input);
}
bool AnalyzeEmotion::Decodable(std::size_t count) const { return count >= 7; }
void AnalyzeEmotion::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    std::vector<float> p;
    SoftmaxArgmax(v, p);
    // The index that SoftmaxArgmax returns is dropped. ArgmaxAbove picks the first largest of the
    // first seven probabilities.
    r.emotion = ArgmaxAbove(p, 7, -1);
    r.emotionScores.assign(p.begin(), p.begin() + 7);
}

int AnalyzeHat::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ResizeThenCut(image, CropHeadroom(face, image.size()), cv::Size(80, 64), cv::Rect(8, 0, 64, 64), input);
}
bool AnalyzeHat::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzeHat::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // Only a value strictly above 0.5 counts as a hat, so 0.5 itself is 0.
    r.hat = v[0] > 0.5f ? 1 : 0;
    r.hatScore = v[0];
}

int AnalyzeProceduremask::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ResizeThenCut(image, CropTall(face, image.size()), cv::Size(64, 80), cv::Rect(0, 8, 64, 64), input);
}
bool AnalyzeProceduremask::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzeProceduremask::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // Only a value strictly above 0.5 counts.
    r.procedureMask = v[0] > 0.5f ? 1 : 0;
    r.procedureMaskScore = v[0];
}

int AnalyzeFaceConfidence::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return FaceConfidenceInput(image, face, input);
}
bool AnalyzeFaceConfidence::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzeFaceConfidence::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    r.faceConfidence = Clamp01(v[0]);
}

#if defined(PHYSIOGNOMY_PRISM_BUILD)
// Prism's older occlusion network: the symmetric crop, two classes.
int AnalyzeOcclusion::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropSymmetric(face, image.size()), 64, 64, cv::INTER_CUBIC, input);
}
bool AnalyzeOcclusion::Decodable(std::size_t count) const { return count >= 2; }
void AnalyzeOcclusion::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    std::vector<float> p;
    SoftmaxArgmax(v, p);
    // The score is the class-1 softmax probability.
    r.occlusion = p[1];
}
#else
int AnalyzeOcclusion::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return FaceRect64(image, face, input);
}
bool AnalyzeOcclusion::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzeOcclusion::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    r.occlusion = v[0];
}
#endif

// Clarity: a one-value score on a sigmoid, a two-class probability, or the
// expected class of a seven-class network (0 sharp to 6 blurred).
int AnalyzeClarity::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return GreyInput(image, CropFaceRect(face, image.size()), 32, 32, input);
}
// A count of 3 to 6 is refused. Decode branches on the actual size, so an output of 8 values takes
// the seven-class path.
bool AnalyzeClarity::Decodable(std::size_t count) const { return count == 1 || count == 2 || count >= 7; }
void AnalyzeClarity::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    if (v.size() == 1) {
        // A sigmoid with slope 7, centred at 0.65: 0.65 gives 0.5 and 1.0 gives about 0.92.
        r.clarity = static_cast<float>(1.0 / (1.0 + std::exp(-7.0 * (v[0] - 0.65))));
    } else if (v.size() == 2) {
        r.clarity = v[0];
    } else {
        // The expected class over 0 to 6 is divided by 6 and subtracted from 1. The values are
        // used as given, without a softmax. All weight on class 3 gives 0.5.
        r.clarity = 1.0f - (1 * v[1] + 2 * v[2] + 3 * v[3] + 4 * v[4] + 5 * v[5] + 6 * v[6]) / 6.0f;
    }
}

// Pose: pitch, yaw, roll; the five-value network also says how sure it is
// that the head is turned away, which then sets the yaw.
int AnalyzePose::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
#if defined(PHYSIOGNOMY_PRISM_BUILD)
    return FaceConfidenceInput(image, face, input);
#else
    return FaceRect64(image, face, input);
#endif
}
// Three values are used raw, four are refused, and five or more bring in v[4].
bool AnalyzePose::Decodable(std::size_t count) const { return count == 3 || count >= 5; }
void AnalyzePose::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    r.pitch = v[0];
    r.roll = v[2];
    if (v.size() == 3) {
        r.yaw = v[1];
        return;
    }
    // Above 0.5, v[4] sets the size and v[1] only the sign, with a v[1] of 0 counting as negative.
    // v[1] of 30 with v[4] of 0.8 gives 72, and with v[4] of 0.4 it gives 30.
    const float yaw = v[4] > 0.5f ? (v[1] > 0 ? 1.0f : -1.0f) * v[4] * 90.0f : v[1];
    // The clamp also covers the raw v[1] path, so a v[1] of 120 becomes 90.
    r.yaw = std::min(std::max(yaw, -90.0f), 90.0f);
}

#if defined(PHYSIOGNOMY_PRISM_BUILD)
// Prism's older skin network: the face at 64 x 64, two classes.
int AnalyzeSkin::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return FaceRect64(image, face, input);
}
void AnalyzeSkin::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    std::vector<float> p;
    SoftmaxArgmax(v, p);
    // The score is the first softmax probability.
    r.skin = p[0];
}
#else
int AnalyzeSkin::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropFaceRect(face, image.size()), 32, 32, cv::INTER_LINEAR, input);
}
void AnalyzeSkin::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const { r.skin = v[0]; }
#endif
bool AnalyzeSkin::Decodable(std::size_t count) const { return count >= 1; }

int AnalyzeMouthOpen::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return GreyInput(image, CropLowerHalf(face, image.size()), 64, 32, input);
}
bool AnalyzeMouthOpen::Decodable(std::size_t count) const { return count >= 2; }
void AnalyzeMouthOpen::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    // The grey lower half, 64 wide by 32 high, feeds the network, and the score is its second
    // value.
    r.mouthOpen = v[1];
}

int AnalyzePhotoQuality::Preprocess(const cv::Mat& image, const cv::Rect_<int>&, cv::Mat& input) {
    // The whole image is used, whatever the face box.
    return ColourInput(image, cv::Rect(0, 0, image.cols, image.rows), 64, 64, cv::INTER_LINEAR, input);
}
bool AnalyzePhotoQuality::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzePhotoQuality::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    r.photoQuality = v[0];
}

int AnalyzeFaceFilter::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropExpanded(face, image.size()), 128, 128, cv::INTER_LINEAR, input);
}
bool AnalyzeFaceFilter::Decodable(std::size_t count) const { return count >= 1; }
void AnalyzeFaceFilter::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    std::vector<float> p;
    SoftmaxArgmax(v, p);
    // The score is the first softmax probability.
    r.faceFilter = p[0];
}

// Motion blur: 1 for a network certain of class 0 (sharp), 0 for one
// certain of the last class.
int AnalyzeMotionBlur::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    return ColourInput(image, CropFaceRect(face, image.size()), 64, 64, cv::INTER_AREA, input);
}
bool AnalyzeMotionBlur::Decodable(std::size_t count) const { return count >= 2; }
void AnalyzeMotionBlur::Decode(const std::vector<float>& v, vqPhysiognomyResults_t& r) const {
    std::vector<float> p;
    SoftmaxArgmax(v, p);
    float expected = 0.0f;
    // Each probability is weighted by its class index. Two classes with {0.8, 0.2} give expected
    // 0.2 and motionBlur 0.8. Three classes with {0.2, 0.3, 0.5} give expected 1.3 and motionBlur
    // 0.35.
    for (size_t k = 0; k < p.size(); ++k) expected += static_cast<float>(k) * p[k];
    r.motionBlur = 1.0f - expected / static_cast<float>(p.size() - 1);
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
