#pragma once
// Scripted fakes of every component the liveness engine drives, a factory
// that hands them out, and helpers to write configuration files. A test sets
// what the fakes answer in one FakeScript and reads back what they were
// asked in its call list.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/engine_components.h"
#include "engine/liveness_engine.h"

namespace engine_test {

using namespace varnoq_frontend_detect_liveness_module;

// Components are told apart by the order the engine makes them.
inline const char* DetectorRole(int index) {
    // Roles follow creation order: the first detector the factory makes is "alone", the second
    // "colour", the third "ir"; any later one gets "detector?".
    static const char* roles[] = {"alone", "colour", "ir"};
    return index < 3 ? roles[index] : "detector?";
}
// Same scheme for analysers: first "quality", second "confidence", third "brightness", then
// "analyser?".
inline const char* AnalyserRole(int index) {
    static const char* roles[] = {"quality", "confidence", "brightness"};
    return index < 3 ? roles[index] : "analyser?";
}

// Shared by the rig, the factory and every fake it makes; fakes keep a reference, so the script
// must outlive them, which the shared_ptr in EngineRig and FakeFactory ensures.
struct FakeScript {
    // Whether each component can be made.
    bool make_detector = true;
    // When a make_* flag is false the factory returns nullptr for that component instead of a
    // fake.
    bool make_analyser = true;
    bool make_landmarks = true;
    bool make_aligner = true;
    bool make_recognizer = true;
    bool make_nir = true;
    bool make_silent = true;
    bool make_structured = true;
    bool make_tracker = true;
    bool make_beauty = true;

    // Load answers.
    int detector_load = 0;
    int detector_get_param = 0;  // 20305: no model
    int analyser_load = kAnalyserOk;
    bool landmarks_load = true;
    int aligner_load = 0;
    int nir_create = 0;
    int nir_load = 0;
    int silent_load = kSilentOk;
    int structured_load = 0;
    // Each feature holds recognizer_length / sizeof(float) floats, so 16 bytes give four floats.
    int recognizer_length = 16;  // bytes

    // Detection: by role, the faces a whole-image search finds, and a
    // search around seeds (by default the seeds themselves).
    std::map<std::string, std::function<int(const cv::Mat&, int, std::vector<cv::Rect>&)>> detect;
    // When unset, DetectInRects answers with the seeds unchanged; when set, it is given the output
    // vector as passed, without clearing it first.
    std::function<int(const std::string&, const cv::Mat&, const std::vector<cv::Rect>&, std::vector<cv::Rect>&)>
        detect_in_rects;
    // Analysis of one face: what each option would report.
    std::function<FaceAnalysis(const std::string& role, const cv::Rect& face, int options)> analyse;
    // Any value other than kAnalyserOk makes Analyze return it at once, leaving the caller's
    // results vector untouched.
    int analyse_code = kAnalyserOk;
    // Tracking: ids 100, 101, ... in face order.
    bool track_ok = true;
    // Landmarks: nine points of a frontal face in the box.
    bool landmarks_ok = true;
    // When non-empty it is returned verbatim from GetKeyPoints, with nine x values followed by
    // nine y values as in the computed layout.
    std::vector<float> landmarks;  // empty: placed in the box
    int aligner_code = 0;
    // Recognition: a feature is every float equal to the image's mean
    // value over 255; a score is 1 - the mean absolute difference.
    int feature_code = 0;
    int match_code = 0;
    std::function<float(const float*, const float*, int)> match;
    // Front ends.
    std::function<float(const cv::Rect& colour, const cv::Rect& ir)> nir_score;
    int nir_push = 0;
    int nir_predict = 0;
    std::function<float(int flag, const cv::Rect&)> silent_score;
    int silent_predict = kSilentOk;
    std::function<float(const char* net, const cv::Mat&, const cv::Rect&)> structured_score;
    int beauty_code = kBeautyOk;

    // What the fakes were asked, in order.
    std::mutex calls_lock;
    // Each entry is a single line whose first word names the component and method, for example
    // "detector.detect colour 10 640x480", so tests can filter by prefix.
    std::vector<std::string> calls;
    void Call(const std::string& text) {
        std::lock_guard<std::mutex> guard(calls_lock);
        calls.push_back(text);
    }
    // Returns the entries that begin with prefix (rfind at position 0 is a starts-with test),
    // copied under the lock so a test can read them while engine threads are still calling fakes.
    std::vector<std::string> Calls(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(calls_lock);
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(calls_lock);
        calls.clear();
    }
    // Beauty: the last input and head.
    BeautyInput beauty_input;
    FaceBeautyParam beauty_head;
    // Stays -1 until FakeBeauty::Process has run at least once.
    int beauty_op = -1;
    // Overlapping calls on one component (must never happen).
    std::atomic<int> overlaps{0};
};

// Formats an options bitmask for call lines, for example 255 becomes "0xff"; sixteen characters
// leave room for "0x", eight hex digits and the terminator.
inline std::string Hex(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}
// Writes x,y,width,height with commas and no spaces, for example "10,20,100,50", so call lines
// stay split cleanly on spaces.
inline std::string RectText(const cv::Rect& r) {
    std::ostringstream s;
    s << r.x << "," << r.y << "," << r.width << "," << r.height;
    return s.str();
}

// Counts a call in progress and notes when another one overlaps it.
class Entry {
public:
    // fetch_add returns the count before this call, so a non-zero value means another call on the
    // same component instance is still inside; the counter is per fake, while overlaps is shared
    // across all fakes.
    Entry(std::atomic<int>& inside, FakeScript& script) : inside_(inside) {
        if (inside_.fetch_add(1) != 0) script.overlaps++;
    }
    ~Entry() { inside_.fetch_sub(1); }

private:
    std::atomic<int>& inside_;
};

// Records loads, parameter changes and searches; what a search finds comes from the script entry
// for this detector's role.
class FakeDetector : public IFaceDetector {
public:
    FakeDetector(FakeScript& s, std::string role) : s_(s), role_(std::move(role)) {}
    int LoadModel(const std::string& folder, int device) override {
        s_.Call("detector.load " + role_ + " " + folder + " " + std::to_string(device));
        loaded_ = s_.detector_load == 0;
        return s_.detector_load;
    }
    // A non-zero detector_get_param is returned without touching settings; otherwise the caller
    // receives whatever SetParam stored last, or default CascadeSettings if it was never called.
    int GetParam(CascadeSettings& settings) override {
        if (s_.detector_get_param != 0) return s_.detector_get_param;
        settings = settings_;
        return 0;
    }
    int SetParam(const CascadeSettings& settings) override {
        std::ostringstream t;
        t << "detector.param " << role_ << " " << settings.threshold << " " << settings.min_size << " "
          << settings.scale_factor;
        s_.Call(t.str());
        settings_ = settings;
        return 0;
    }
    // faces is cleared before the script runs, so a role with no detect entry returns 0 with no
    // faces found.
    int Detect(const cv::Mat& image, int capacity, std::vector<cv::Rect>& faces) override {
        Entry e(inside_, s_);
        s_.Call("detector.detect " + role_ + " " + std::to_string(capacity) + " " + std::to_string(image.cols) + "x" +
                std::to_string(image.rows));
        faces.clear();
        auto it = s_.detect.find(role_);
        return it == s_.detect.end() ? 0 : it->second(image, capacity, faces);
    }
    int DetectInRects(const cv::Mat& image, int capacity, const std::vector<cv::Rect>& seeds,
                      std::vector<cv::Rect>& faces) override {
        Entry e(inside_, s_);
        std::string text = "detector.rects " + role_ + " " + std::to_string(capacity);
        for (const cv::Rect& r : seeds) text += " " + RectText(r);
        s_.Call(text);
        if (s_.detect_in_rects) return s_.detect_in_rects(role_, image, seeds, faces);
        faces = seeds;
        return 0;
    }
    // Public so a test can read the settings the engine last applied to this detector.
    CascadeSettings settings_;

private:
    FakeScript& s_;
    std::string role_;
    bool loaded_ = false;
    std::atomic<int> inside_{0};
};

class FakeAnalyser : public IFaceAnalyser {
public:
    FakeAnalyser(FakeScript& s, std::string role) : s_(s), role_(std::move(role)) {}
    int Load(const std::string& path, int options, int device) override {
        s_.Call("analyser.load " + role_ + " " + path + " " + Hex(options) + " " + std::to_string(device));
        return s_.analyser_load;
    }
    // Records the options and every face box, then gives one FaceAnalysis per face in face order;
    // without a scripted analyse function each result has confidence 0.9 and brightness 0.5.
    int Analyze(const cv::Mat& image, const std::vector<cv::Rect>& faces, int options,
                std::vector<FaceAnalysis>& results) override {
        Entry e(inside_, s_);
        (void)image;
        std::string text = "analyser." + role_ + " " + Hex(options);
        for (const cv::Rect& r : faces) text += " " + RectText(r);
        s_.Call(text);
        // Returns before results.clear(), so on a scripted failure the caller sees whatever
        // results held before.
        if (s_.analyse_code != kAnalyserOk) return s_.analyse_code;
        results.clear();
        for (const cv::Rect& f : faces) {
            FaceAnalysis a;
            if (s_.analyse) {
                a = s_.analyse(role_, f, options);
            } else {
                a.confidence = 0.9f;
                a.brightness = 0.5f;
            }
            results.push_back(a);
        }
        return kAnalyserOk;
    }

private:
    FakeScript& s_;
    std::string role_;
    std::atomic<int> inside_{0};
};

class FakeLandmarks : public ILandmarkDetector {
public:
    explicit FakeLandmarks(FakeScript& s) : s_(s) {}
    bool LoadBuiltInModel() override {
        s_.Call("landmarks.load");
        return s_.landmarks_load;
    }
    bool Detect(const cv::Mat&, const cv::Rect& face) override {
        s_.Call("landmarks.detect " + RectText(face));
        face_ = face;
        return s_.landmarks_ok;
    }
    // The nine points are placed relative to the box from the last Detect call: for a face at
    // (10,20) of size 100x50 the nose is at x = 10 + 0.5*100 = 60 and y = 20 + 0.6*50 = 50; x
    // values fill slots 0 to 8 and y values slots 9 to 17.
    bool GetKeyPoints(std::vector<float>& points) override {
        if (!s_.landmarks.empty()) {
            points = s_.landmarks;
            return true;
        }
        // Nose, the eye corners, the mouth corners and the lips of a frontal face.
        const float fx[] = {0.5f, 0.2f, 0.4f, 0.6f, 0.8f, 0.35f, 0.65f, 0.5f, 0.5f};
        const float fy[] = {0.6f, 0.4f, 0.4f, 0.4f, 0.4f, 0.8f, 0.8f, 0.75f, 0.85f};
        points.resize(18);
        for (int i = 0; i < 9; ++i) {
            points[i] = face_.x + fx[i] * face_.width;
            points[9 + i] = face_.y + fy[i] * face_.height;
        }
        return true;
    }

private:
    FakeScript& s_;
    cv::Rect face_;
};

class FakeAligner : public IKeypointAligner {
public:
    explicit FakeAligner(FakeScript& s) : s_(s) {}
    int Load(const std::string& path, bool gpu) override {
        s_.Call("aligner.load " + path + (gpu ? " gpu" : " cpu"));
        return s_.aligner_load;
    }
    // Five points at (x+i, y+10i) stand in for keypoints; aligned must have room for side*side*3
    // bytes, because it is wrapped as a side-by-side three-channel image and filled in place.
    int DetectAndAlign(const cv::Mat& bgr, const cv::Rect& face, std::vector<cv::Point2d>& points,
                       unsigned char* aligned, int side) override {
        Entry e(inside_, s_);
        s_.Call("aligner.align " + RectText(face));
        if (s_.aligner_code != 0) return s_.aligner_code;
        points.clear();
        for (int i = 0; i < 5; ++i) points.emplace_back(face.x + i, face.y + 10 * i);
        // The aligned face is the face's mean colour.
        const cv::Rect inside = face & cv::Rect(0, 0, bgr.cols, bgr.rows);
        const cv::Scalar mean = inside.area() > 0 ? cv::mean(bgr(inside)) : cv::Scalar();
        cv::Mat(side, side, CV_8UC3, aligned).setTo(mean);
        return 0;
    }

private:
    FakeScript& s_;
    std::atomic<int> inside_{0};
};

class FakeRecognizer : public IFaceRecognizer {
public:
    FakeRecognizer(FakeScript& s, const RecognizerRequest& r) : request_(r), s_(s) {}
    int FeatureLength() override { return s_.recognizer_length; }
    // The feature is the mean of the first width*height*channels input bytes divided by 255: an
    // image of six bytes all equal to 51 gives 306/6/255 = 0.2 in every float. A buffer smaller
    // than recognizer_length * count makes it return 6; otherwise one feature row is written and
    // *bytes is set to its length.
    int Feature(const unsigned char* images, int count, int width, int height, int channels, void* out,
                unsigned* bytes) override {
        Entry e(inside_, s_);
        s_.Call("recog.feature " + request_.config_path + " " + std::to_string(width) + "x" + std::to_string(height) +
                "x" + std::to_string(channels) + " room " + std::to_string(*bytes));
        if (s_.feature_code != 0) return s_.feature_code;
        const unsigned row = static_cast<unsigned>(s_.recognizer_length);
        if (*bytes < row * static_cast<unsigned>(count)) return 6;
        double sum = 0;
        const size_t n = static_cast<size_t>(width) * height * channels;
        for (size_t i = 0; i < n; ++i) sum += images[i];
        const float value = static_cast<float>(sum / (n ? n : 1) / 255.0);
        float* f = static_cast<float*>(out);
        for (unsigned i = 0; i < row / sizeof(float); ++i) f[i] = value;
        *bytes = row;
        return 0;
    }
    // The float count comes from bytesA alone; without a scripted match the score is 1 minus the
    // mean absolute difference, so features of all 0.2 and all 0.5 give 1 - 0.3 = 0.7. Only the
    // single value at *scores is written.
    int MatchScore(const void* a, unsigned bytesA, int rowsA, const void* b, unsigned bytesB, int rowsB,
                   float* scores) override {
        Entry e(inside_, s_);
        s_.Call("recog.match " + std::to_string(bytesA) + " " + std::to_string(rowsA) + " " + std::to_string(bytesB) +
                " " + std::to_string(rowsB));
        if (s_.match_code != 0) return s_.match_code;
        const float* fa = static_cast<const float*>(a);
        const float* fb = static_cast<const float*>(b);
        const int n = static_cast<int>(bytesA / sizeof(float));
        if (s_.match) {
            *scores = s_.match(fa, fb, n);
        } else {
            float d = 0;
            for (int i = 0; i < n; ++i) d += std::abs(fa[i] - fb[i]);
            *scores = 1.0f - d / n;
        }
        return 0;
    }
    RecognizerRequest request_;

private:
    FakeScript& s_;
    std::atomic<int> inside_{0};
};

class FakeNir : public INirLiveness {
public:
    explicit FakeNir(FakeScript& s) : s_(s) {}
    int CreateHandle() override {
        s_.Call("nir.create");
        return s_.nir_create;
    }
    int LoadModels(const std::string& path, int device) override {
        s_.Call("nir.load " + path + " " + std::to_string(device));
        return s_.nir_load;
    }
    // Both face lists must hold at least one rect, since at(0) throws otherwise; the two boxes are
    // kept so Predict can pass them to nir_score.
    int PushFrame(vqNirLiveness::VqNirLivDetFaceInfo* colour, vqNirLiveness::VqNirLivDetFaceInfo* ir) override {
        s_.Call("nir.push " + RectText(colour->face_rects.at(0)) + " " + RectText(ir->face_rects.at(0)));
        colour_ = colour->face_rects.at(0);
        ir_ = ir->face_rects.at(0);
        return s_.nir_push;
    }
    // results is cleared before the scripted failure check, so a failing Predict always leaves it
    // empty; on success it holds exactly one score, 0.9 unless nir_score is set.
    int Predict(std::vector<vqNirLiveness::VqNirLivDetRstInfo>& results, int option) override {
        s_.Call("nir.predict " + std::to_string(option));
        results.clear();
        if (s_.nir_predict != 0) return s_.nir_predict;
        vqNirLiveness::VqNirLivDetRstInfo r;
        r.score = s_.nir_score ? s_.nir_score(colour_, ir_) : 0.9f;
        results.push_back(r);
        return 0;
    }
    void FreeHandle() override { s_.Call("nir.free"); }

private:
    FakeScript& s_;
    cv::Rect colour_, ir_;
};

class FakeSilent : public ISilentLiveness {
public:
    explicit FakeSilent(FakeScript& s) : s_(s) {}
    int LoadModels(const std::string& path, int flags, int device) override {
        s_.Call("silent.load " + path + " " + std::to_string(flags) + " " + std::to_string(device));
        return s_.silent_load;
    }
    // The call is recorded and scores sized before the failure check, so even a failed call leaves
    // three entries, zeroed when the vector started empty.
    int Predict(const cv::Mat& image, std::vector<float>& scores, int flags, const cv::Rect& face) override {
        s_.Call("silent.predict " + std::to_string(flags) + " " + RectText(face) + " on " +
                std::to_string(image.cols) + "x" + std::to_string(image.rows));
        // Like the front end: three entries, one slot per sub-model.
        scores.resize(3, 0.0f);
        if (s_.silent_predict != kSilentOk) return s_.silent_predict;
        // flags 1 writes slot 0, flags 2 writes slot 1, and any other value writes slot 2; the
        // other slots keep their earlier values.
        const int slot = flags == 1 ? 0 : flags == 2 ? 1 : 2;
        scores[slot] = s_.silent_score ? s_.silent_score(flags, face) : 0.9f;
        return kSilentOk;
    }

private:
    FakeScript& s_;
};

class FakeStructured : public IStructuredLight {
public:
    explicit FakeStructured(FakeScript& s) : s_(s) {}
    int LoadModelFromFile(const std::string& path) override {
        s_.Call("strl.load " + path);
        return s_.structured_load;
    }
    // Always returns 1; the three thresholds are recorded in the call line so tests can check what
    // the engine passed.
    int SetThreshold(float depth, float ir, float depth3D) override {
        std::ostringstream t;
        t << "strl.thresholds " << depth << " " << ir << " " << depth3D;
        s_.Call(t.str());
        return 1;
    }
    float EvaluateDepth(const cv::Mat& depth, const cv::Rect& face) override { return Score("depth", depth, face); }
    float EvaluateIR(const cv::Mat& ir, const cv::Rect& face) override { return Score("ir", ir, face); }
    float EvaluateDepth3D(const cv::Mat& depth, const cv::Rect& face) override {
        return Score("depth3d", depth, face);
    }
    std::string GetVersion() override { return "2.1.0.20200727"; }

private:
    // Every evaluation records the net name, face box and image size, then returns the scripted
    // score or 0.9.
    float Score(const char* net, const cv::Mat& image, const cv::Rect& face) {
        s_.Call(std::string("strl.") + net + " " + RectText(face) + " on " + std::to_string(image.cols) + "x" +
                std::to_string(image.rows));
        return s_.structured_score ? s_.structured_score(net, image, face) : 0.9f;
    }
    FakeScript& s_;
};

class FakeTracker : public ITracker {
public:
    explicit FakeTracker(FakeScript& s) : s_(s) {}
    // On success each face i gets id 100 + i with its box copied unchanged, and no events are
    // reported; when track_ok is false both outputs are left empty and false is returned.
    bool DoTracking(const cv::Mat&, const std::vector<cv::Rect>& faces, std::vector<TrackResult>& results,
                    std::vector<TrackEvent>& events) override {
        Entry e(inside_, s_);
        s_.Call("tracker.track " + std::to_string(faces.size()));
        results.clear();
        events.clear();
        if (!s_.track_ok) return false;
        for (size_t i = 0; i < faces.size(); ++i)
            results.push_back({100 + static_cast<int>(i), faces[i].x, faces[i].y, faces[i].width, faces[i].height});
        return true;
    }

private:
    FakeScript& s_;
    std::atomic<int> inside_{0};
};

class FakeBeauty : public IFaceBeauty {
public:
    explicit FakeBeauty(FakeScript& s) : s_(s) {}
    FaceBeautyParam Head() override { return head_; }
    int SetHead(const FaceBeautyParam& head) override {
        s_.Call("beauty.head");
        head_ = head;
        s_.beauty_head = head;
        return 0;
    }
    // Input and op are stored before the failure check, so a test can inspect what the engine sent
    // even when beauty_code makes the call fail. On success the output buffer, which must hold
    // height*width*3 bytes, is filled with the colour (1,2,3).
    int Process(const BeautyInput& input, BeautyOutput& output, int op) override {
        Entry e(inside_, s_);
        s_.Call("beauty.process " + std::to_string(op));
        s_.beauty_input = input;
        s_.beauty_op = op;
        if (s_.beauty_code != kBeautyOk) return s_.beauty_code;
        cv::Mat(output.height, output.width, CV_8UC3, output.data).setTo(cv::Scalar(1, 2, 3));
        return kBeautyOk;
    }

private:
    FakeScript& s_;
    FaceBeautyParam head_;
    std::atomic<int> inside_{0};
};

// Makes a new fake on each request, all tied to the same script.
class FakeFactory : public EngineComponentFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeScript> s) : s_(std::move(s)) {}
    std::unique_ptr<IFaceDetector> MakeDetector() override {
        // The counter advances even when creation is switched off, so the role a detector receives
        // always matches its position in the engine's request order.
        const int index = detectors_++;
        if (!s_->make_detector) return nullptr;
        return std::make_unique<FakeDetector>(*s_, DetectorRole(index));
    }
    std::unique_ptr<IFaceAnalyser> MakeAnalyser() override {
        const int index = analysers_++;
        if (!s_->make_analyser) return nullptr;
        return std::make_unique<FakeAnalyser>(*s_, AnalyserRole(index));
    }
    std::unique_ptr<ILandmarkDetector> MakeLandmarkDetector() override {
        return s_->make_landmarks ? std::make_unique<FakeLandmarks>(*s_) : nullptr;
    }
    std::unique_ptr<IKeypointAligner> MakeKeypointAligner() override {
        return s_->make_aligner ? std::make_unique<FakeAligner>(*s_) : nullptr;
    }
    // Every request is recorded, including ones that fail; *code is 0 when a recognizer is
    // returned and 2 when nullptr is.
    std::unique_ptr<IFaceRecognizer> MakeRecognizer(const RecognizerRequest& request, int* code) override {
        std::ostringstream t;
        t << "recog.create " << request.config_path << " pattern " << request.pattern << " threads "
          << request.thread_count << " cpus";
        for (int c : request.cpu_ids) t << " " << c;
        s_->Call(t.str());
        *code = s_->make_recognizer ? 0 : 2;
        return s_->make_recognizer ? std::make_unique<FakeRecognizer>(*s_, request) : nullptr;
    }
    std::unique_ptr<INirLiveness> MakeNir() override {
        return s_->make_nir ? std::make_unique<FakeNir>(*s_) : nullptr;
    }
    std::unique_ptr<ISilentLiveness> MakeSilent() override {
        return s_->make_silent ? std::make_unique<FakeSilent>(*s_) : nullptr;
    }
    std::unique_ptr<IStructuredLight> MakeStructuredLight() override {
        return s_->make_structured ? std::make_unique<FakeStructured>(*s_) : nullptr;
    }
    std::unique_ptr<ITracker> MakeTracker() override {
        return s_->make_tracker ? std::make_unique<FakeTracker>(*s_) : nullptr;
    }
    std::unique_ptr<IFaceBeauty> MakeBeauty() override {
        // Creation is recorded before the flag is checked, so a refused request also shows up in
        // the call list.
        s_->Call("beauty.create");
        return s_->make_beauty ? std::make_unique<FakeBeauty>(*s_) : nullptr;
    }
    std::string NirVersion() override { return "libVqNirLivDet version: 5.3.0.20200924"; }

private:
    std::shared_ptr<FakeScript> s_;
    int detectors_ = 0;
    int analysers_ = 0;
};

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    // mkdtemp rewrites the XXXXXX in pattern with the name it created; if it fails, path_ stays
    // empty and the destructor removes nothing.
    TempDir() {
        char pattern[] = "/tmp/prism_engine_XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    // Joins the folder and a file name with a slash, for example dir / "config.xml".
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The text of a file in the folder; empty when there is none.
    std::string Read(const std::string& name) const {
        std::ifstream in(*this / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

// A value written into the file exactly as given, where cv::FileStorage
// would write none of its kind (a whole number past int, a hexadecimal one).
struct RawText {
    // Placed between the key's opening and closing tags with no escaping or type marking.
    std::string text;
};

// An XML configuration written through cv::FileStorage, keys in the order
// set; raw values follow the others.
class ConfigFile {
public:
    using Value = std::variant<int, float, std::string, std::vector<int>, RawText>;
    // Setting a key that already exists replaces its value in its original position, so keys stay
    // unique and the write order does not change.
    ConfigFile& Set(const std::string& key, Value value) {
        for (auto& entry : entries_)
            if (entry.first == key) {
                entry.second = std::move(value);
                return *this;
            }
        entries_.emplace_back(key, std::move(value));
        return *this;
    }
    // Because Set keeps keys unique, at most one entry matches the key.
    ConfigFile& Remove(const std::string& key) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) entries_.erase(entries_.begin() + static_cast<long>(i));
        return *this;
    }
    void Write(const std::string& path) const {
        // The ".xml" name together with MEMORY mode makes FileStorage build XML in memory;
        // releaseAndGetString then returns the whole document.
        cv::FileStorage fs(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML);
        std::string raw;
        for (const auto& [key, value] : entries_) {
            if (const int* i = std::get_if<int>(&value)) fs << key << *i;
            if (const float* f = std::get_if<float>(&value)) fs << key << *f;
            if (const std::string* s = std::get_if<std::string>(&value)) fs << key << *s;
            if (const std::vector<int>* v = std::get_if<std::vector<int>>(&value)) fs << key << *v;
            if (const RawText* r = std::get_if<RawText>(&value)) raw += "<" + key + ">" + r->text + "</" + key + ">\n";
        }
        std::string text = fs.releaseAndGetString();
        // Raw values go in just before the closing root tag, so they sit inside the document after
        // every value FileStorage wrote.
        text.insert(text.rfind("</opencv_storage>"), raw);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

// A configuration with every part switched on and every threshold named.
inline ConfigFile FullConfig() {
    ConfigFile c;
    c.Set("open_ir_face_detector", 1)
        .Set("open_kpt_detector", 1)
        .Set("open_quality_detector", 1)
        .Set("open_liveness_detector", 1)
        .Set("open_face_recog_detector", 1)
        .Set("max_image_height", 1080)
        .Set("max_image_width", 1920)
        .Set("nir_es_supp", 7)
        .Set("strl_es_supp", 2)
        .Set("gpu_id", 0)
        .Set("att_thres_f", 0.5f)
        .Set("att_thres_n", 0.5f)
        .Set("nir_thres", 0.5f)
        .Set("depth_thres_1", 0.5f)
        .Set("depth_thres_2", 0.5f)
        .Set("ir_thres", 0.5f)
        .Set("det_color_thres", 0.95f)
        .Set("det_ir_thres", 0.98f)
        .Set("det_alone_thres", 0.95f)
        .Set("det_conf_thres", 0.2f)
        .Set("support_thres1", 0.95f)
        .Set("support_thres2", 0.8f)
        .Set("support_thres3", 0.5f)
        .Set("load_confidence_model", 1)
        .Set("load_pose_model", 1)
        .Set("load_clarity_model", 2);
    return c;
}

// An engine over fakes, initialised from a configuration in its own folder.
struct EngineRig {
    // The same script is handed to every factory this rig creates, so answers and recorded calls
    // carry across repeated Init calls.
    std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
    TempDir dir;
    std::unique_ptr<CLivenessEngine> engine;

    // Writes the configuration as config.xml in the rig's folder each time, overwriting any
    // earlier one, and initialises from it.
    int Init(const ConfigFile& config, int liveness_mode, int model_mode = 0) {
        const std::string path = dir / "config.xml";
        config.Write(path);
        return InitFrom(path, liveness_mode, model_mode);
    }
    // The same from a configuration file as it stands.
    int InitFrom(const std::string& path, int liveness_mode, int model_mode = 0) {
        // Each call builds a new engine over a new factory, so detector and analyser roles start
        // again from the first; the earlier engine is destroyed when it is replaced.
        engine = std::make_unique<CLivenessEngine>(std::make_shared<FakeFactory>(script));
        // The model, keypoint, quality, liveness and recognizer paths all point into the rig's
        // folder, and the fakes record them in their load calls.
        return engine->InitModel(model_mode, liveness_mode, path.c_str(), (dir / "models").c_str(),
                                 (dir / "kpt.syn").c_str(), (dir / "quality.bin").c_str(),
                                 (dir / "liveness.bin").c_str(), (dir / "recog.xml").c_str());
    }
    std::string Read(const std::string& name) const { return dir.Read(name); }
};

// A thread that repeats `step` until it is stopped; it is stopped and
// joined when this goes, also when an assertion ends a test early.
class Repeating {
public:
    // stop_ is declared before thread_, so it is already false when the thread starts reading it;
    // yielding after each step lets other threads run between repetitions.
    explicit Repeating(std::function<void()> step)
        : thread_([this, step = std::move(step)] {
              while (!stop_) {
                  step();
                  std::this_thread::yield();
              }
          }) {}
    ~Repeating() { Stop(); }
    Repeating(const Repeating&) = delete;
    Repeating& operator=(const Repeating&) = delete;
    // Calling it twice is harmless: after the first join the thread is no longer joinable, so the
    // second call only sets stop_ again.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace engine_test
