// The modules with a run of their own: brightness (no network), eye opening
// (two eye images per face) and the networks with named outputs.

#include <opencv2/imgproc.hpp>

#include "modules/attribute_modules.h"
#include "modules/input_images.h"

namespace vqPhysiognomy {
PHYSIOGNOMY_NS_BEGIN

namespace {

// The second softmax probability of a two-class head.
float SecondProbability(const std::vector<float>& values) {
    // Callers first run LongEnough with a count of 2, which ensures the head has at least two
    // values.
    std::vector<float> p;
    SoftmaxArgmax(values, p);
    return p[1];
}

// Whether every output named in `wanted` that a face's map holds has at
// least `count` values.
bool LongEnough(const std::vector<NamedOutputValues>& outputs, const std::vector<std::string>& wanted,
                size_t count) {
    for (const NamedOutputValues& face : outputs) {
        for (const std::string& name : wanted) {
            const auto it = face.find(name);
            // An output missing from a face's map passes, and only one that is present but short
            // fails. A network without some head can still decode the others, and an empty face
            // list passes.
            if (it != face.end() && it->second.size() < count) return false;
        }
    }
    return true;
}

// A run through the named runner, decoded by `decode` (false: an output
// too short, nothing written).
template <class Decoder>
vqPhysiognomyErrcode_t RunNamed(AnalyzeBase& module, const FaceList& faces, ResultList& results, Decoder decode) {
    std::vector<NamedOutputValues> outputs;
    // The run uses BGR colour, and RunnerCode translates a runner failure. Each decoder checks its
    // lengths before it writes anything, so a refusal leaves the results untouched.
    const int r = module.PrepareAndRunByName(faces, kColourBgr, outputs);
    if (r != kRunOk) return RunnerCode(r);
    return decode(outputs, results) ? VQ_PHYSIOGNOMY_SUCCESS : VQ_PHYSIOGNOMY_FAILURE;
}

}  // namespace

// Brightness.

int AnalyzeBrightness::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    cv::Mat grey, large;
    // The clamped face is turned grey, enlarged to 128 x 128, and its centre 64 x 64 is kept,
    // which is the middle half of the face on each axis.
    if (!GreyOf(image(CropFaceRect(face, image.size())), grey)) return kPreprocessRefused;
    cv::resize(grey, large, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
    input = large(cv::Rect(32, 32, 64, 64)).clone();
    return 0;
}

float AnalyzeBrightness::MedianLevel(const cv::Mat& grey) {
    if (grey.empty() || grey.type() != CV_8UC1) return 0.0f;
    long long counts[256] = {};
    for (int y = 0; y < grey.rows; ++y) {
        const unsigned char* row = grey.ptr<unsigned char>(y);
        for (int x = 0; x < grey.cols; ++x) ++counts[row[x]];
    }
    // Walks upward until the running count passes half the pixel count, halved as an integer. Four
    // pixels at levels 10, 10, 200, 200 give half 2, and the sum reaches 2 at level 10 but only
    // passes it at 200, so the answer is 200. Empty or non-8-bit input gives 0.
    const long long half = (static_cast<long long>(grey.rows) * grey.cols) / 2;
    long long sum = 0;
    for (int level = 0; level < 256; ++level) {
        sum += counts[level];
        if (sum > half) return static_cast<float>(level);
    }
    return 0.0f;
}

vqPhysiognomyErrcode_t AnalyzeBrightness::Analyze(const FaceList& faces, ResultList& results) {
    for (size_t i = 0; i < faces.size() && i < results.size(); ++i) {
        cv::Mat patch;
        // The return of Preprocess is not checked. A refused face leaves patch empty, so
        // MedianLevel returns 0 and brightness is 0. Faces past the end of results are skipped.
        Preprocess(faces[i].first, faces[i].second, patch);
        results[i].brightness = MedianLevel(patch) / 255.0f;
    }
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// Eye opening.

int AnalyzeEyesOpen::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    // At 128 x 64, each half of the upper face is a 64 x 64 square holding one eye.
    ResizeRegion(image, CropUpperHalf(face, image.size()), 128, 64, cv::INTER_LINEAR, input);
    return 0;
}

int AnalyzeEyesOpen::PrepareEyes(const FaceList& faces, const int& colourType, std::vector<OutputValues>& first,
                                 std::vector<OutputValues>& second) {
    std::vector<cv::Mat> left, right;
    // A 56 x 56 square inside the left 64 x 64 half, with a 4-pixel border.
    const cv::Rect eye(4, 4, 56, 56);
    for (const auto& face : faces) {
        // An empty image stops the whole batch before any network runs. A nonzero Preprocess code
        // is returned unchanged.
        if (face.first.empty()) return kRunPreprocessFailed;
        cv::Mat upper, mirrored;
        const int r = Preprocess(face.first, face.second, upper);
        if (r != 0) return r;
        left.push_back(upper(eye).clone());
        // The eye in the right half, mirrored to face the same way as the
        // first.
        cv::flip(upper, mirrored, 1);
        // On the flipped image, the same rectangle lands on original columns 68 to 123, in the
        // right half.
        right.push_back(mirrored(eye).clone());
    }
    // The network runs twice, first on all left eyes and then on all mirrored ones. If the first
    // run fails, the second is skipped.
    int r = RunNet(left, colourType, first);
    if (r != kRunOk) return r;
    r = RunNet(right, colourType, second);
    return r;
}

bool AnalyzeEyesOpen::Decodable(std::size_t count) const { return count >= 2; }

void AnalyzeEyesOpen::WriteScores(const std::vector<OutputValues>& first, const std::vector<OutputValues>& second,
                                  ResultList& results) {
    // Lists of different lengths write nothing. Analyze calls this only after AllDecodable has
    // accepted both lists, which front()[1] depends on.
    if (first.size() != second.size()) return;
    for (size_t i = 0; i < first.size() && i < results.size(); ++i) {
        results[i].eyeOpen = first[i].front()[1];
        results[i].eyeOpenMirrored = second[i].front()[1];
    }
}

vqPhysiognomyErrcode_t AnalyzeEyesOpen::Analyze(const FaceList& faces, ResultList& results) {
    std::vector<OutputValues> first, second;
    const int r = PrepareEyes(faces, kColourBgr, first, second);
    if (r != kRunOk) return RunnerCode(r);
    // Both lists must pass before any score is written, so a face never gets one eye's score from
    // a run without the other's.
    if (!AllDecodable(first) || !AllDecodable(second)) return VQ_PHYSIOGNOMY_FAILURE;
    WriteScores(first, second, results);
    return VQ_PHYSIOGNOMY_SUCCESS;
}

// Glasses, mask and occlusion.

int AnalyzeGlassMaskOcclusion::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    ResizeRegion(image, CropSymmetric(face, image.size()), 64, 64, cv::INTER_CUBIC, input);
    return 0;
}

bool AnalyzeGlassMaskOcclusion::Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results) {
    // Every face is checked before any record is written. softmax_0 needs 3 values and every other
    // output in the map needs at least 2.
    if (!LongEnough(outputs, {"softmax_0"}, 3)) return false;
    for (const NamedOutputValues& face : outputs) {
        for (const auto& entry : face) {
            if (entry.first != "softmax_0" && entry.second.size() < 2) return false;
        }
    }
    for (size_t i = 0; i < outputs.size() && i < results.size(); ++i) {
        vqPhysiognomyResults_t& r = results[i];
        for (const auto& entry : outputs[i]) {
            std::vector<float> p;
            const int m = SoftmaxArgmax(entry.second, p);
            // The name picks the fields: softmax_0 sets the class and three scores, softmax_1 sets
            // the mask flag and probability, and any other name sets the occlusion probability.
            if (entry.first == "softmax_0") {
                r.gmoGlass = m;
                std::copy(p.begin(), p.begin() + 3, r.gmoGlassScores);
            } else if (entry.first == "softmax_1") {
                // Only class 1 counts as a mask.
                r.gmoMask = m == 1 ? 1 : 0;
                r.gmoMaskScore = p[1];
            } else {
                r.gmoOcclusionScore = p[1];
            }
        }
    }
    return true;
}

vqPhysiognomyErrcode_t AnalyzeGlassMaskOcclusion::Analyze(const FaceList& faces, ResultList& results) {
    return RunNamed(*this, faces, results, &AnalyzeGlassMaskOcclusion::Decode);
}

// Landmark region scores: one two-class head per region.

namespace {

bool DecodeHeads(const std::vector<NamedOutputValues>& outputs, const std::vector<std::string>& heads,
                 float* (*field)(vqPhysiognomyResults_t&), ResultList& results) {
    if (!LongEnough(outputs, heads, 2)) return false;
    for (size_t i = 0; i < outputs.size() && i < results.size(); ++i) {
        for (size_t k = 0; k < heads.size(); ++k) {
            const auto it = outputs[i].find(heads[k]);
            if (it != outputs[i].end()) field(results[i])[k] = SecondProbability(it->second);
        }
    }
    return true;
}

}  // namespace

int AnalyzeLandmark::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    ResizeRegion(image, CropFaceRect(face, image.size()), 64, 64, cv::INTER_LINEAR, input);
    return 0;
}

bool AnalyzeLandmark::Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results) {
    return DecodeHeads(outputs, {"softmax_0", "softmax_1", "softmax_2", "softmax_3", "softmax_4"},
                       [](vqPhysiognomyResults_t& r) -> float* { return r.landmarkScores; }, results);
}

vqPhysiognomyErrcode_t AnalyzeLandmark::Analyze(const FaceList& faces, ResultList& results) {
    return RunNamed(*this, faces, results, &AnalyzeLandmark::Decode);
}

int AnalyzeLandmarkOcclusion::Preprocess(const cv::Mat& image, const cv::Rect_<int>& face, cv::Mat& input) {
    ResizeRegion(image, CropOcclusionBand(face, image.size()), 64, 64, cv::INTER_CUBIC, input);
    return 0;
}

bool AnalyzeLandmarkOcclusion::Decode(const std::vector<NamedOutputValues>& outputs, ResultList& results) {
    return DecodeHeads(outputs, {"softmax_1", "softmax_2", "softmax_3"},
                       [](vqPhysiognomyResults_t& r) -> float* { return r.landmarkOcclusionScores; }, results);
}

vqPhysiognomyErrcode_t AnalyzeLandmarkOcclusion::Analyze(const FaceList& faces, ResultList& results) {
    return RunNamed(*this, faces, results, &AnalyzeLandmarkOcclusion::Decode);
}

// Key points: 106 points relative to a padded square about the face, mapped
// back into the image through each face's own square.

int AnalyzeKeyPoints::PrepareAndRun(const FaceList& faces, const int& colourType,
                                    std::vector<NamedOutputValues>& outputs, std::vector<cv::Rect>& squares) {
    std::vector<cv::Mat> inputs;
    std::vector<cv::Rect> cut;
    for (const auto& face : faces) {
        if (face.first.empty()) return kRunPreprocessFailed;
        const PaddedSquare square = CropPaddedSquare(face.second, face.first.size());
        // The square has 1.4 face widths on a side, padded and resized to 112 x 112.
        inputs.push_back(PaddedSquareInput(face.first, square, 112));
        cut.push_back(square.square);
    }
    const int r = RunNetByName(inputs, colourType, outputs);
    // squares is replaced only on success. On failure, the caller's vector keeps its old contents.
    if (r == kRunOk) squares.swap(cut);
    return r;
}

void AnalyzeKeyPoints::Decode(const std::vector<NamedOutputValues>& outputs, const std::vector<cv::Rect>& squares,
                              ResultList& results) {
    // The 212 values are an x and a y for each of 106 points.
    constexpr size_t kValues = 212;
    for (size_t i = 0; i < outputs.size() && i < squares.size() && i < results.size(); ++i) {
        const auto it = outputs[i].find("pts");
        if (it == outputs[i].end()) continue;
        const std::vector<float>& v = it->second;
        const float s = static_cast<float>(squares[i].width);
        const float x1 = static_cast<float>(squares[i].x), y1 = static_cast<float>(squares[i].y);
        std::vector<float> points(kValues, 0.0f);
        for (size_t k = 0; 2 * k + 1 < v.size() && 2 * k + 1 < kValues; ++k) {
            // Each value is scaled by the square's full side and offset by its top left, which can
            // be negative for a padded square. With the square at (-20, -20), 140 wide, a value of
            // 0.5 maps to 50. Points the output lacks stay 0.
            points[2 * k] = s * v[2 * k] + x1;
            points[2 * k + 1] = s * v[2 * k + 1] + y1;
        }
        results[i].keyPoints.swap(points);
    }
}

vqPhysiognomyErrcode_t AnalyzeKeyPoints::Analyze(const FaceList& faces, ResultList& results) {
    std::vector<NamedOutputValues> outputs;
    std::vector<cv::Rect> squares;
    const int r = PrepareAndRun(faces, kColourBgr, outputs, squares);
    if (r != kRunOk) return RunnerCode(r);
    // Decode has no failure case. A face without a pts output keeps its earlier keyPoints.
    Decode(outputs, squares, results);
    return VQ_PHYSIOGNOMY_SUCCESS;
}

PHYSIOGNOMY_NS_END
}  // namespace vqPhysiognomy
