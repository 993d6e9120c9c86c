// Per-frame analysis: face nets, kept samples, best-image score and the
// face features behind the face-change checks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "liveness_context.h"

namespace vqZazEruvedav {

// The image is cloned so the copy owns its own pixels; the other members are copied by value,
// which makes copies of a record deep.
SampleRecord::SampleRecord(const SampleRecord& other)
    : image(other.image.clone()),
      time(other.time),
      pose(other.pose),
      keyPoints(other.keyPoints),
      rect(other.rect),
      stage(other.stage),
      lightR(other.lightR),
      lightG(other.lightG),
      lightB(other.lightB),
      lightValue(other.lightValue) {}

SampleRecord& SampleRecord::operator=(const SampleRecord& other) {
    if (this != &other) {
        // A full deep copy is built first and then moved in, so the pixels are cloned once and
        // self-assignment is skipped.
        SampleRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

double FrameSeconds(double timeMs) {
    // Steady-clock seconds count from that clock's own epoch, so they compare only with other
    // frames that also passed -1.
    if (timeMs == -1.0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration<double>(now).count();
    }
    return timeMs / 1000.0;
}

// A millisecond tick count in 32 bits wraps around like the caller's own.
int FrameMillis(double timeMs) {
    // The integer casts below are undefined for non-finite values, and the clamp to ±9e18 keeps
    // the value inside int64 before it is cut to 32 bits; for example, 5000000000 ms becomes
    // 705032704, and -1 stays -1.
    if (!std::isfinite(timeMs)) return -1;
    const double limit = 9.0e18;
    const double t = std::max(-limit, std::min(limit, timeMs));
    return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(t)));
}

namespace {

float sq(float v) { return v * v; }

bool isTurnStage(const std::string& s) { return s == "left" || s == "right" || s == "headshake"; }

}  // namespace

void FrameAnalyzer::AnalyzeFrame(const cv::Mat& img, const cv::Rect& faceRect, const std::vector<float>& points,
                                 const FaceResult& quality, double timeMs, int lightR, int lightG, int lightB,
                                 float lightValue, bool selectSamples) {
    // These fields are all written before any net runs, because RunEyeNet, RunMouthNet and InFrame
    // read colour, rect, rows and cols.
    time = FrameSeconds(timeMs);
    face = quality;
    colour = img.clone();
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    rows = grey.rows;
    cols = grey.cols;
    rect = faceRect;
    keyPoints = points;
    // Only the face's pixels inside the frame are cropped: a face partly or
    // wholly outside the frame must not make the crop fail.
    const cv::Rect inside = faceRect & cv::Rect(0, 0, cols, rows);
    faceCrop = inside.area() > 0 ? colour(inside).clone() : cv::Mat();

    // Eye and mouth values get -1 when the face is occluded or has no pixel in the frame, and -2
    // when pitch or yaw reaches 30 degrees or roll reaches 25; otherwise they come from the nets.
    if (face.occlusion < settings.occ_thres) {
        if (faceCrop.empty()) {
            face.leftEyeOpening = face.rightEyeOpening = face.mouthOpening = -1.0f;
        } else if (std::fabs(face.pitch) < 30.0f && std::fabs(face.yaw) < 30.0f && std::fabs(face.roll) < 25.0f) {
            const std::vector<float> eyes = RunEyeNet();
            face.leftEyeOpening = eyes[0];
            face.rightEyeOpening = eyes[1];
            face.mouthOpening = RunMouthNet();
        } else {
            face.leftEyeOpening = face.rightEyeOpening = face.mouthOpening = -2.0f;
        }
    } else {
        face.leftEyeOpening = face.rightEyeOpening = face.mouthOpening = -1.0f;
    }

    // previous takes the last frame only when there was one, so after Reset the first frame has no
    // leftover predecessor.
    if (!current.image.empty()) previous = std::move(current);
    current.image = colour.clone();
    current.time = FrameMillis(timeMs);
    current.pose = {face.pitch, face.yaw, face.roll};
    current.keyPoints = points;
    current.rect = faceRect;
    current.stage = stage;
    current.lightR = lightR;
    current.lightG = lightG;
    current.lightB = lightB;
    current.lightValue = lightValue;
    // On the first frame previous is a copy of current, so comparisons between them, such as the
    // yaw check in UpdateMotion, see no change.
    if (previous.image.empty()) previous = current;

    const float inFrame = InFrame();
    if (!selectSamples) return;
    // The first selecting frame fills the best sample and all three action samples at once,
    // whatever its pose.
    if (best.empty()) {
        SeedSamples(inFrame);
        return;
    }
    // The negated form also keeps a frame with NaN pitch out of the samples.
    if (!(std::fabs(face.pitch) < 25.0f)) return;

    const FrameScores scores = ScoreFrame(face, inFrame, settings);
    // The branches exclude each other: a frame that raises the best score is not also tried as an
    // action sample, and action samples need the face inside the margins.
    if (scores.best > bestScore) {
        // The light stage keeps its best image; the coloured light would
        // spoil it. Score and feature still follow the better face.
        if (stage != "light") best[0] = current;
        bestScore = scores.best;
        bestClarity = face.clarity;
        previousBestFeature = bestFeature;
        bestFeature = SampleFeature(faceCrop);
        bestSampleFlag = 1;
    } else if (stage == "eye" && scores.eye > eyeSampleScore && inFrame != 0.0f) {
        actions[2] = current;
        eyeSampleScore = scores.eye;
    } else if (stage == "mouth" && scores.mouth > mouthSampleScore && inFrame != 0.0f) {
        actions[1] = current;
        mouthSampleScore = scores.mouth;
    } else if (scores.turn > turnSampleScore && isTurnStage(stage) && inFrame != 0.0f) {
        actions[0] = current;
        turnSampleScore = scores.turn;
    }
}

float FrameAnalyzer::InFrame() const {
    if (cols <= 0 || rows <= 0) return 0.0f;
    const float w = static_cast<float>(cols), h = static_cast<float>(rows);
    const bool inside = rect.x / w >= settings.left_margin && rect.y / h >= settings.top_margin &&
                        (rect.x + rect.width) / w <= 1.0f - settings.right_margin &&
                        (rect.y + rect.height) / h <= 1.0f - settings.bottom_margin;
    return inside ? 1.0f : 0.0f;
}

FrameScores ScoreFrame(const FaceResult& face, float inFrame, const LivenessSettings& settings) {
    // A and B fall from 1 at a straight pose to 0 at 40 degrees of yaw and 30 of pitch, and go
    // below 0 past them. For example, yaw 20, pitch 15, eyes 0.8, mouth 0.1, clarity 0.9,
    // occlusion 0.1 and in frame give A = B = 0.75 and best = (1.5 + 0.75 + 0.8 + 0.9 + 1.8 + 1.8
    // + 1) / 10 = 0.855.
    const float A = 1.0f - sq(face.yaw / 40.0f);
    const float B = 1.0f - sq(face.pitch / 30.0f);
    const float E = (face.leftEyeOpening + face.rightEyeOpening) / 2.0f;
    const float M = face.mouthOpening;
    const float C = face.clarity;
    const float O = 1.0f - face.occlusion;
    const float I = inFrame;
    FrameScores s;
    s.best = (2.0f * A + B + E + (1.0f - std::fabs(M)) + 2.0f * C + 2.0f * O + I) / 10.0f;
    // Both eyes must lie strictly between 0 and eyeOpenLimit (0.7 by default), which also leaves
    // out the -1 and -2 markers.
    const bool eyesHalfOpen = face.leftEyeOpening > 0.0f && face.leftEyeOpening < settings.eyeOpenLimit &&
                              face.rightEyeOpening > 0.0f && face.rightEyeOpening < settings.eyeOpenLimit;
    s.eye = eyesHalfOpen ? (2.0f * (1.0f - std::fabs(E)) + A + B + C + O + I) / 7.0f : 0.0f;
    s.mouth = M > settings.mouthClosedLimit ? (2.0f * M + A + B + C + O + I) / 7.0f : 0.0f;
    // 1 - A equals (yaw / 40)², so a wider turn scores higher, and yaw 40 gives 1.
    s.turn = std::fabs(face.yaw) > settings.headyaw_max_thres ? (2.0f * (1.0f - A) + B + C + O) / 5.0f : 0.0f;
    return s;
}

std::vector<float> FrameAnalyzer::RunEyeNet() {
    // An empty rectangle gives 1 for both eyes.
    if (rect.width <= 0 || rect.height <= 0) return {1.0f, 1.0f};
    // The rows cover the upper half of the face rectangle, both ends inclusive, clipped to the
    // frame.
    const int r0 = std::max(rect.y, 0);
    const int r1 = std::min(static_cast<int>(std::trunc(rect.y + rect.height / 2.0)) + 1, colour.rows);
    const int c0 = std::max(rect.x, 0);
    const int c1 = std::min(rect.x + rect.width + 1, colour.cols);
    // No pixel of the upper face inside the frame: the net cannot look.
    if (r0 >= r1 || c0 >= c1) return {-1.0f, -1.0f};
    cv::Mat upper;
    cv::resize(colour(cv::Range(r0, r1), cv::Range(c0, c1)), upper, cv::Size(128, 64), 0, 0, cv::INTER_LINEAR);
    // The same 56 × 56 box is read from the 128 × 64 image and from its mirror, so one net sees
    // both halves; a failed run leaves the slot's previous score, and that score is read here.
    const cv::Rect eyeBox(4, 4, 56, 56);
    cv::Mat mirrored;
    cv::flip(upper, mirrored, 1);
    std::vector<float> result(2);
    RunSecondOutput(eyeNet, upper(eyeBox).clone(), "Fail push eye image !");
    result[0] = eyeNet.score;
    RunSecondOutput(eyeNet, mirrored(eyeBox).clone(), "Fail push eye image !");
    result[1] = eyeNet.score;
    return result;
}

float FrameAnalyzer::RunMouthNet() {
    // The crop runs from the middle row of the face rectangle to its bottom, inclusive and clipped
    // to the frame, and is scaled to 64 × 32.
    const int r0 = std::max(static_cast<int>(std::trunc(rect.y + rect.height / 2.0)), 0);
    const int r1 = std::min(rect.y + rect.height + 1, colour.rows);
    const int c0 = std::max(rect.x, 0);
    const int c1 = std::min(rect.x + rect.width + 1, colour.cols);
    if (r0 >= r1 || c0 >= c1) return -1.0f;
    cv::Mat lower;
    cv::resize(colour(cv::Range(r0, r1), cv::Range(c0, c1)), lower, cv::Size(64, 32), 0, 0, cv::INTER_LINEAR);
    RunSecondOutput(mouthNet, lower);
    return mouthNet.score;
}

std::vector<float> FrameAnalyzer::SampleFeature(const cv::Mat& crop) {
    if (!featureSwitch) return std::vector<float>(kPlaceholderFeatureSize, 0.0f);
    return RunFeatureNet(featureNet, crop);
}

void FrameAnalyzer::SeedSamples(float inFrame) {
    // Seeding happens once, and only Reset, which clears best, lets it run again.
    if (!best.empty()) return;
    best.assign(1, current);
    SampleRecord seed(current);
    // The action copies get an empty stage; actions hold turn, mouth and eye in slots 0 to 2, the
    // order AnalyzeFrame writes them.
    seed.stage.clear();
    actions.assign(3, seed);
    bestScore = ScoreFrame(face, inFrame, settings).best;
    bestClarity = face.clarity;
    bestFeature = SampleFeature(faceCrop);
    // Both features start equal, so CheckBestFaceSame compares the feature with itself until a
    // better frame replaces it.
    previousBestFeature = bestFeature;
}

namespace {

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += double(a[i]) * double(b[i]);
    return static_cast<float>(sum);
}

}  // namespace

// Features of different lengths (the net off on one side, or another net)
// cannot be compared: they count as the same face.
bool FrameAnalyzer::CheckFaceSame(float threshold) {
    // The check returns true (same face) when there is nothing to compare, or when the frame is
    // too turned (45 degrees), too blurred or too occluded to judge.
    if (bestFeature.empty() || std::fabs(face.yaw) >= 45.0f || std::fabs(face.pitch) >= 45.0f ||
        face.clarity <= settings.clarity_thres || face.occlusion >= settings.occ_thres)
        return true;
    // A failed run gives an empty feature, whose length differs from the non-empty best feature,
    // so that frame also counts as the same face.
    const std::vector<float> currentFeature = RunFeatureNet(featureNet, faceCrop);
    if (currentFeature.size() != bestFeature.size()) return true;
    faceSameScore = dot(bestFeature, currentFeature);
    return faceSameScore > threshold;
}

bool FrameAnalyzer::CheckBestFaceSame(float threshold) {
    if (bestFeature.size() != previousBestFeature.size()) return true;
    // The current best feature is compared with the one it displaced in AnalyzeFrame, or with
    // itself after seeding.
    bestFaceSameScore = dot(bestFeature, previousBestFeature);
    return bestFaceSameScore > threshold;
}

float FrameAnalyzer::TwoFaceSimilarity(const cv::Mat& imageA, const cv::Mat& imageB, const cv::Rect& rectA,
                                       const cv::Rect& rectB) {
    if (imageA.empty() || imageB.empty() || rectA.width <= 0 || rectA.height <= 0 || rectB.width <= 0 ||
        rectB.height <= 0)
        return 0.0f;
    // Each rectangle is clipped to its own image; an empty input or crop gives 0, and so does a
    // failed net run, through the empty dot product.
    const cv::Rect a = rectA & cv::Rect(0, 0, imageA.cols, imageA.rows);
    const cv::Rect b = rectB & cv::Rect(0, 0, imageB.cols, imageB.rows);
    if (a.area() <= 0 || b.area() <= 0) return 0.0f;
    const std::vector<float> fa = RunFeatureNet(featureNet, imageA(a).clone());
    const std::vector<float> fb = RunFeatureNet(featureNet, imageB(b).clone());
    return dot(fa, fb);
}

std::vector<const SampleRecord*> FrameAnalyzer::SampleList() const {
    std::vector<const SampleRecord*> list;
    // The pointers point into best and actions, so Reset or SeedSamples, which clear or reassign
    // those vectors, leave them dangling.
    if (best.empty() || actions.size() != 3) return list;
    list.push_back(&best[0]);
    for (const SampleRecord& s : actions) list.push_back(&s);
    return list;
}

void FrameAnalyzer::Reset() {
    stage.clear();
    // Clearing best makes the next selecting frame seed anew, and releasing both images makes the
    // next AnalyzeFrame treat its frame as the first. Nets, settings and featureSwitch are kept.
    faceSameScore = bestFaceSameScore = -1.0f;
    best.clear();
    actions.clear();
    bestFeature.clear();
    previousBestFeature.clear();
    keyPoints.clear();
    bestScore = bestClarity = eyeSampleScore = mouthSampleScore = turnSampleScore = 0.0f;
    for (SampleRecord* r : {&previous, &current}) {
        r->image.release();
        r->time = -1;
        r->stage.clear();
        r->lightR = r->lightG = r->lightB = -1;
        r->lightValue = -1.0f;
    }
}

}  // namespace vqZazEruvedav
