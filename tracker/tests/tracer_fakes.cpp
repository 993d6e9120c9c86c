/*
 * Implements the scripted parts. Each part records every call it receives, then returns a non-zero
 * error if one is scripted. Otherwise it answers from a per-call queue until that queue runs out,
 * and after that gives its fixed answer. MakeDefaultParts makes fresh shared fakes for each
 * tracker and stores them in a file-level slot that LastParts and Handle read. A one-shot hook
 * from OnNextParts may adjust the fakes before the tracker gets them. The tracker receives proxies
 * that forward to the shared fakes, so the fakes outlive the tracker and can still be inspected
 * after it is released. OnNextParts must therefore be called before the Handle is built.
 */
#include "tracer_fakes.h"

#include <stdlib.h>

#include <filesystem>

namespace tracer_test {

int ScriptedDetector::Detect(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& given, bool useGiven,
                             std::vector<cv::Rect>* out) {
    // The call is recorded before the error check, so tests also see calls that failed.
    calls.push_back({image.size(), capacity, given, useGiven});
    // On a scripted error, *out is left exactly as the caller passed it.
    if (detectResult != 0) return detectResult;
    if (!script.empty()) {
        *out = script.front();
        script.pop_front();
    } else {
        *out = faces;
    }
    // This caps the answer as a real detector would. For example, three scripted rectangles with a
    // capacity of 2 leave only the first two.
    if (static_cast<int>(out->size()) > capacity) out->resize(capacity);
    return 0;
}

// These values are returned for every analysed face unless the script queue holds an entry for
// that call.
RecordingAnalyser::RecordingAnalyser() {
    answer.faceConfidence = 0.99f;
    answer.motionBlur = 0.9f;
    answer.brightness = 0.5f;
    answer.skin = 0.9f;
    answer.glass = 0;
}

int RecordingAnalyser::AnalyzeFace(const cv::Mat& image, const cv::Rect& face, int options,
                                   tracer::FaceAnalysis* result) {
    // The call is recorded before the error check. On a scripted failure, *result is left
    // untouched.
    calls.push_back({image.size(), face, options});
    if (analyseResult != tracer::kAnalysisOk) return analyseResult;
    if (!script.empty()) {
        *result = script.front();
        script.pop_front();
    } else {
        *result = answer;
    }
    return tracer::kAnalysisOk;
}

void ScriptedLiveness::PushFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& keyPoints,
                                 const vqZazEruvedav::FaceResult& quality, double time, int lightR, int lightG,
                                 int lightB, float lightValue) {
    // Only the image size is stored, not its pixels. The key points, quality and light values are
    // copied into the record.
    pushes.push_back({img.size(), face, keyPoints, quality, time, lightR, lightG, lightB, lightValue});
}

// Queued results are used first, one per call, and then the fixed result is returned for every
// later call.
int ScriptedLiveness::GetResult() {
    if (!results.empty()) {
        const int r = results.front();
        results.pop_front();
        return r;
    }
    return result;
}

std::vector<vqZazEruvedav::ImageFrame> ScriptedLiveness::GetImageSample() {
    // When no frames are kept, four frames come back with three -99 pose values and 18 key points
    // of -1 each. These match the array lengths that KeptFrame produces.
    if (!kept.empty()) return kept;
    vqZazEruvedav::ImageFrame placeholder;
    placeholder.pose.assign(3, -99.0f);
    placeholder.key_points.assign(18, -1.0f);
    return std::vector<vqZazEruvedav::ImageFrame>(4, placeholder);
}

namespace {

// Holds copies of the shared pointers, so the fakes of the last handle stay alive after that
// handle is released.
Parts g_next;
// Cleared after one use, so a script applies only to the next handle.
std::function<void(const Parts&)> g_script;

}  // namespace

// Returns a copy, but the copy points at the same fakes, so changes made through it reach the
// tracker's parts.
Parts LastParts() { return g_next; }

void OnNextParts(std::function<void(const Parts&)> script) { g_script = std::move(script); }

Handle::Handle(const char* quality, const char* liveness) {
    // vqCreateDetector makes the parts through MakeDefaultParts. Reading g_next straight
    // afterwards therefore picks up this handle's fakes and not an earlier handle's.
    h = vqCreateDetector(&err, 0, "detector", nullptr, nullptr, quality, liveness, -1);
    parts = g_next;
}

Frame::Frame(int stage, int64_t timestamp, cv::Size size, int grey) {
    // The pixel data is owned by pixels. image.data only points into that buffer, so image is
    // valid only while this Frame, or a copy sharing the buffer, is alive.
    pixels = cv::Mat(size, CV_8UC3, cv::Scalar::all(grey));
    image.data = pixels.data;
    image.width = size.width;
    image.height = size.height;
    image.format = TRACK_FORMAT_BGR;
    image.stage = stage;
    image.timestamp = timestamp;
    image.lightR = image.lightG = image.lightB = -1;
    image.lightValue = -1.0f;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tracer_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer that std::string::data
    // gives.
    path = ::mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
}

vqZazEruvedav::ImageFrame KeptFrame(cv::Size size, int stage, int timestamp, unsigned seed) {
    vqZazEruvedav::ImageFrame f;
    f.img = cv::Mat(size, CV_8UC3);
    cv::RNG rng(seed);
    // A fixed seed makes the noise repeat from run to run, so tests can compare kept images byte
    // for byte.
    rng.fill(f.img, cv::RNG::UNIFORM, 0, 256);
    // The face is centred at half the size. For a 640 x 480 frame, that gives (160, 120, 320,
    // 240).
    f.face_rect = cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2);
    f.timestamp = timestamp;
    f.pose = {1.0f, 2.0f, 3.0f};
    f.key_points.assign(18, 5.0f);
    f.stage = static_cast<vqZazEruvedav::LIVENESS_TYPE>(stage);
    return f;
}

}  // namespace tracer_test

namespace {

// The tracker owns its parts; these forward to the test's shared ones.
class DetectorProxy final : public tracer::FaceDetector {
public:
    // The tracker's unique_ptr destroys only this proxy. The shared fake lives on in g_next and in
    // any Parts copies.
    explicit DetectorProxy(std::shared_ptr<tracer_test::ScriptedDetector> d) : d_(std::move(d)) {}
    int LoadModel(const char* folder, int device) override { return d_->LoadModel(folder, device); }
    bool Empty() override { return d_->Empty(); }
    int Detect(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& given, bool useGiven,
               std::vector<cv::Rect>* faces) override {
        return d_->Detect(image, capacity, given, useGiven, faces);
    }
    std::string Version() override { return d_->Version(); }

private:
    std::shared_ptr<tracer_test::ScriptedDetector> d_;
};

class AnalyserProxy final : public tracer::FaceAnalyser {
public:
    explicit AnalyserProxy(std::shared_ptr<tracer_test::RecordingAnalyser> a) : a_(std::move(a)) {}
    int LoadModelFromFile(const char* path, int options, int device) override {
        return a_->LoadModelFromFile(path, options, device);
    }
    int AnalyzeFace(const cv::Mat& image, const cv::Rect& face, int options, tracer::FaceAnalysis* result) override {
        return a_->AnalyzeFace(image, face, options, result);
    }
    std::string SdkVersion() override { return a_->SdkVersion(); }

private:
    std::shared_ptr<tracer_test::RecordingAnalyser> a_;
};

class LivenessProxy final : public tracer::ActionLiveness {
public:
    explicit LivenessProxy(std::shared_ptr<tracer_test::ScriptedLiveness> l) : l_(std::move(l)) {}
    std::string GetVersion() override { return l_->GetVersion(); }
    int LoadModelFromFile(const char* path, int flags) override { return l_->LoadModelFromFile(path, flags); }
    void SetConfig(const vqZazEruvedav::LivenessConfig& c) override { l_->SetConfig(c); }
    void SetLogging(bool on) override { l_->SetLogging(on); }
    void InitStage(int stage) override { l_->InitStage(stage); }
    void PushFrame(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& kp,
                   const vqZazEruvedav::FaceResult& q, double time, int r, int g, int b, float v) override {
        l_->PushFrame(img, face, kp, q, time, r, g, b, v);
    }
    float GetBestImgScore() override { return l_->GetBestImgScore(); }
    int GetResult() override { return l_->GetResult(); }
    std::string GetLogLine() override { return l_->GetLogLine(); }
    int VerifyImg(const cv::Mat& img, const cv::Rect& face, const std::vector<float>& kp,
                  vqZazEruvedav::LivenessAttackScores* scores) override {
        return l_->VerifyImg(img, face, kp, scores);
    }
    std::vector<vqZazEruvedav::ImageFrame> GetImageSample() override { return l_->GetImageSample(); }
    int VerifyBestImg() override { return l_->VerifyBestImg(); }
    vqZazEruvedav::LivenessAttackScores GetAttackScore() override { return l_->GetAttackScore(); }
    float GetTwoFaceSimilarity(const cv::Mat& a, const cv::Mat& b, const cv::Rect& fa, const cv::Rect& fb) override {
        return l_->GetTwoFaceSimilarity(a, b, fa, fb);
    }
    void Reset() override { l_->Reset(); }

private:
    std::shared_ptr<tracer_test::ScriptedLiveness> l_;
};

}  // namespace

// Every handle the tests make through vqCreateDetector gets fresh scripted
// parts; LastParts tells the test where they are.
tracer::TrackerParts tracer::MakeDefaultParts() {
    using namespace tracer_test;
    Parts p{std::make_shared<ScriptedDetector>(), std::make_shared<RecordingAnalyser>(),
            std::make_shared<ScriptedLiveness>()};
    // By default, every handle's detector reports one face at the fixed rectangle until a test
    // changes it.
    p.detector->faces = {cv::Rect(kFaceX, kFaceY, kFaceW, kFaceH)};
    // The parts are stored before the hook runs. The hook receives the same pointers, so what it
    // sets is visible through LastParts.
    g_next = p;
    if (g_script) {
        g_script(p);
        g_script = nullptr;
    }
    TrackerParts parts;
    parts.detector = std::make_unique<DetectorProxy>(p.detector);
    parts.analyser = std::make_unique<AnalyserProxy>(p.analyser);
    parts.liveness = std::make_unique<LivenessProxy>(p.liveness);
    return parts;
}
