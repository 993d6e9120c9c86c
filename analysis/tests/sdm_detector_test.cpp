// sdm::IKeyPointDetector: its states, loading in every form, detect and track
// mode with smoothing and pose, refusals, shared copies and threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "physiognomy/keypoint_detector.h"
#include "sdm/embedded_model.h"
#include "sdm/function.h"
#include "sdm_test_models.h"

using namespace sdm_test;

namespace {

#if defined(__SANITIZE_THREAD__)
// OpenCV hands its parallel loops to TBB, which ThreadSanitizer cannot see
// into: every hand-off would be reported as a race. Under it OpenCV runs its
// loops on the calling thread, and the detectors' own threads are checked.
const bool kSerialOpenCV = [] {
    // The lambda runs during static initialisation, so the serial setting is in place before any
    // test starts.
    cv::setNumThreads(0);
    return true;
}();
#endif

// Loads the built-in model from memory as the detection model only.
bool loadEmbedded(sdm::IKeyPointDetector* d) {
    return d->ModelLoad(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize(), 0);
}

// Both models of a detector from one layout, through memory.
bool loadBoth(sdm::IKeyPointDetector* d, const std::string& det, const std::string& track) {
    // Passes the two byte strings with offset 0 each; a false return means the pair was refused.
    return d->ModelLoad(det.data(), det.size(), 0, track.data(), track.size(), 0);
}

// Reads n landmarks as 2n floats pre-filled with -9, so coordinates the detector does not write
// stay visible. The call itself is expected to succeed, and the score is copied out only when a
// pointer is given.
std::vector<float> keyPoints(sdm::IKeyPointDetector& d, int n, float* score = nullptr) {
    std::vector<float> points(2 * static_cast<std::size_t>(n), -9.f);
    float s = -9.f;
    EXPECT_TRUE(d.GetKeyPoints(points.data(), s));
    if (score != nullptr) {
        *score = s;
    }
    return points;
}


}  // namespace

// A fresh detector answers every query with false and leaves the caller's points, score and angles
// untouched, though GetKeyPointsNum still sets its count to 0.
TEST(SdmDetector, NewDetectorHasNothing) {
    sdm::IKeyPointDetector d;
    int num = 5;
    EXPECT_FALSE(d.GetKeyPointsNum(num));
    EXPECT_EQ(num, 0);
    float points[4] = {1, 2, 3, 4};
    float score = 7;
    EXPECT_FALSE(d.GetKeyPoints(points, score));
    EXPECT_EQ(points[0], 1.f);
    EXPECT_EQ(score, 7.f);
    float angles[3] = {5, 5, 5};
    std::string text = captureStderr([&] { EXPECT_FALSE(d.GetPoseAngles(nullptr, angles)); });
    EXPECT_EQ(text, "pose model is not initialized or angles are not estimated.\n");
    EXPECT_EQ(angles[0], 5.f);

    cv::Mat image = texture(100, 100, 1);
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(image.data, 100, 100, 1, 10, 10, 50, 50)); });
    EXPECT_EQ(text, "Detection model is not loaded successfully.\n\n");
    // Detect mode reports the missing model even for a null image, so its model check comes first.
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(nullptr, 100, 100, 1, 10, 10, 50, 50)); });
    EXPECT_EQ(text, "Detection model is not loaded successfully.\n\n");
    // Track mode tests no model: without a tracking model the column is empty.
    const float previous[18] = {};
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(image.data, 100, 100, 1, previous)); });
    EXPECT_EQ(text, "input landmarks are empty.\n");
    // Track mode checks in the opposite order: a null image is refused before the landmarks are
    // looked at.
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(nullptr, 100, 100, 1, previous)); });
    EXPECT_EQ(text, "Image loading failed!\n");

    // GetVersion is static and returns a fixed text, compared here character for character.
    const std::string version = sdm::IKeyPointDetector::GetVersion();
    EXPECT_EQ(version, "SDK of Landmark Detection: \n5.0.1.0928 \nTime: \nThu Oct 14 12:10:24 2021\n");
}

// The embedded model has 9 landmarks; before any detection its points are all zero and its score
// is 0.
TEST(SdmDetector, EmbeddedModelLoadsOnceAndPlacesTheMeanShape) {
    sdm::IKeyPointDetector d;
    std::string text = captureStderr([&] { EXPECT_TRUE(loadEmbedded(&d)); });
    EXPECT_EQ(text.find("Unsupported type of landmarks"), std::string::npos);
    int num = 0;
    EXPECT_TRUE(d.GetKeyPointsNum(num));
    EXPECT_EQ(num, 9);
    float score = -1;
    const std::vector<float> zeros = keyPoints(d, 9, &score);
    EXPECT_EQ(zeros, std::vector<float>(18, 0.f));
    EXPECT_EQ(score, 0.f);

    // A second load reads nothing, not even a source that is not there.
    text = captureStderr([&] { EXPECT_TRUE(d.ModelLoad(static_cast<const char*>(nullptr), 0)); });
    EXPECT_EQ(text, "Model of landmark detection has already been loaded.\n");

    // The placeholder places its mean shape in the box and scores 0.
    cv::Mat image = texture(240, 320, 2);
    const cv::Rect box(100, 60, 110, 120);
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(image.data, 320, 240, 1, box.x, box.y, box.width, box.height)); });
    score = -1;
    const std::vector<float> points = keyPoints(d, 9, &score);
    // placed() positions the mean shape of a 9-point layout in the box; the stored points must
    // match it to 1e-3.
    const cv::Mat want = placed(zeroModel(9, 0), box.x, box.y, box.width, box.height);
    for (int i = 0; i < 18; ++i) {
        EXPECT_NEAR(points[i], want.at<double>(i), 1e-3) << i;
    }
    EXPECT_EQ(score, 0.f);
    float angles[3] = {99, 99, 99};
    EXPECT_TRUE(d.GetPoseAngles(nullptr, angles));
    EXPECT_LT(std::fabs(angles[2]), 10.f);  // an upright mean shape has no roll to speak of

    // Three channels give the same answer as their grey conversion.
    cv::Mat colour;
    // The colour image is the grey one copied into three channels, so exact equality with the grey
    // result is required.
    cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(colour.data, 320, 240, 3, box.x, box.y, box.width, box.height)); });
    EXPECT_EQ(keyPoints(d, 9), points);
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(colour.data, 320, 240, 4, box.x, box.y, box.width, box.height)); });
    EXPECT_EQ(text, "Only 1 or 3 channel supported!\n");
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(nullptr, 320, 240, 1, box.x, box.y, box.width, box.height)); });
    EXPECT_EQ(text, "Image loading failed!\n");

    // A box OpenCV cannot cut out: the exception becomes false.
    text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(image.data, 320, 240, 1, 400, 10, 50, 50)); });
    // rfind with position 0 checks that the message starts the text, while anything may follow it.
    EXPECT_EQ(text.rfind("\nexception thrown!\n", 0), 0u) << text;
    // A failed call changes nothing stored.
    EXPECT_EQ(keyPoints(d, 9), points);
}

// Each landmark count is loaded by path or from memory. Counts 68, 77, 31, 29 and 17 load and give
// pose angles, while 5 is refused and prints the unsupported-landmarks message. GetPoseAngles is
// checked even after a refused load, where it must answer false.
TEST(SdmDetector, LandmarkCountSelectsThe3DModel) {
    struct Case {
        int n;
        bool byPath;
        bool loads;
        bool pose;
    };
    const Case cases[] = {
        {68, false, true, true}, {77, false, true, true}, {31, false, true, true},
        {29, true, true, true},  {17, true, true, true},  {5, false, false, false},
    };
    TempDir dir;
    cv::Mat image = texture(240, 240, 3);
    for (const auto& c : cases) {
        sdm::IKeyPointDetector d;
        const std::string data = bytes(zeroModel(c.n, 0));
        bool ok = false;
        const std::string text = captureStderr([&] {
            if (c.byPath) {
                ok = d.InitDetModel(dir.write("m.bin", data).c_str());
            } else {
                ok = d.ModelLoad(data.data(), data.size(), 0);
            }
        });
        EXPECT_EQ(ok, c.loads) << c.n;
        EXPECT_EQ(text.find("Unsupported type of landmarks") != std::string::npos, !c.pose) << c.n << ": " << text;
        if (c.loads) {
            captureStderr([&] { ASSERT_TRUE(d.DetProcForData(image.data, 240, 240, 1, 60, 60, 120, 120)) << c.n; });
        }
        float angles[3];
        captureStderr([&] { EXPECT_EQ(d.GetPoseAngles(nullptr, angles), c.pose) << c.n; });
    }
}

TEST(SdmDetector, TwoModelLoads) {
    // The 9-point model cut to its first 200 bytes is the damaged model. prev holds the 9-point
    // mean shape placed in the box, as the previous frame's landmarks for track mode.
    const std::string good = bytes(zeroModel(9, 1));
    const std::string other = bytes(zeroModel(68, 0));
    const std::string broken = good.substr(0, 200);
    cv::Mat image = texture(240, 240, 4);
    const cv::Mat previous = placed(zeroModel(9, 0), 60, 60, 120, 120);
    std::vector<float> prev(18);
    for (int i = 0; i < 18; ++i) {
        prev[i] = static_cast<float>(previous.at<double>(i));
    }
    struct Case {
        const char* name;
        std::string track;
        const char* text;
    };
    const Case cases[] = {
        {"cut tracking model", broken, "loading model file failed!\n"},
        {"tracking model of another landmark count", other,
         "Numbers of landmarks of detection and tracking models differ.\n"},
    };
    // Each refused pair must print its reason and leave the detector with neither a detection nor
    // a tracking model.
    for (const auto& c : cases) {
        sdm::IKeyPointDetector d;
        std::string text = captureStderr([&] { EXPECT_FALSE(loadBoth(&d, good, c.track)) << c.name; });
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        // The refused load keeps neither model: detect mode has none either.
        int num = -1;
        EXPECT_FALSE(d.GetKeyPointsNum(num)) << c.name;
        text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(image.data, 240, 240, 1, 60, 60, 120, 120)) << c.name; });
        EXPECT_EQ(text, "Detection model is not loaded successfully.\n\n");
        text = captureStderr([&] { EXPECT_FALSE(d.DetProcForData(image.data, 240, 240, 1, prev.data())) << c.name; });
        EXPECT_EQ(text, "input landmarks are empty.\n");
    }

    // A damaged detection model beside a good 77-point tracking model: the
    // load keeps neither. A later 9-point detection model is then alone, and
    // track mode finds no tracking model rather than 77 points to write into
    // a shape of 9.
    {
        sdm::IKeyPointDetector d;
        captureStderr([&] { EXPECT_FALSE(loadBoth(&d, broken, bytes(zeroModel(77, 1)))); });
        int num = -1;
        EXPECT_FALSE(d.GetKeyPointsNum(num));
        captureStderr([&] { EXPECT_TRUE(d.ModelLoad(good.data(), good.size(), 0)); });
        EXPECT_TRUE(d.GetKeyPointsNum(num));
        EXPECT_EQ(num, 9);
        const cv::Mat placed77 = placed(zeroModel(77, 0), 60, 60, 120, 120);
        std::vector<float> previous77(154);
        for (int i = 0; i < 154; ++i) {
            previous77[i] = static_cast<float>(placed77.at<double>(i));
        }
        const std::string text = captureStderr(
            [&] { EXPECT_FALSE(d.DetProcForData(image.data, 240, 240, 1, previous77.data())); });
        EXPECT_EQ(text, "input landmarks are empty.\n");
        // GetKeyPoints writes only the 9 points of the loaded model, so everything past the first
        // 18 floats keeps its -9.
        std::vector<float> points(154, -9.f);
        float score = 0;
        EXPECT_TRUE(d.GetKeyPoints(points.data(), score));
        EXPECT_EQ(std::vector<float>(points.begin() + 18, points.end()),
                  std::vector<float>(136, -9.f));
    }

    // Once both models are in force, a further two-model or one-model load returns true without
    // reading its data, as the broken bytes show, and prints which kind is already loaded.
    sdm::IKeyPointDetector d;
    captureStderr([&] { EXPECT_TRUE(loadBoth(&d, good, good)); });
    std::string text = captureStderr([&] { EXPECT_TRUE(loadBoth(&d, broken, broken)); });
    EXPECT_EQ(text, "Models of landmark detection and tracking have been already loaded.\n");
    text = captureStderr([&] { EXPECT_TRUE(d.ModelLoad(broken.data(), broken.size(), 0)); });
    EXPECT_EQ(text, "Model of landmark detection has already been loaded.\n");
    captureStderr([&] { EXPECT_TRUE(d.DetProcForData(image.data, 240, 240, 1, prev.data())); });

    // Both files forms: paths and open files at offsets.
    TempDir dir;
    // The model is written after 12 zero bytes, so both FILE* loads start at offset 12; the
    // unique_ptrs close the files when the test ends.
    const std::string path = dir.write("both.bin", std::string(12, '\0') + good);
    sdm::IKeyPointDetector byFile;
    std::unique_ptr<FILE, int (*)(FILE*)> f1(std::fopen(path.c_str(), "rb"), &std::fclose);
    std::unique_ptr<FILE, int (*)(FILE*)> f2(std::fopen(path.c_str(), "rb"), &std::fclose);
    captureStderr([&] { EXPECT_TRUE(byFile.ModelLoad(f1.get(), 12, f2.get(), 12, nullptr)); });
    sdm::IKeyPointDetector byPath;
    const std::string plain = dir.write("plain.bin", good);
    // The same file serves as both models by path.
    captureStderr([&] { EXPECT_TRUE(byPath.InitDetTrackModel(plain.c_str(), plain.c_str())); });
    // Both load forms must give working track steps.
    for (sdm::IKeyPointDetector* det : {&byFile, &byPath}) {
        captureStderr([&] { EXPECT_TRUE(det->DetProcForData(image.data, 240, 240, 1, prev.data())); });
    }
}

namespace {

// Everything a caller sees of a detector, as text: its landmark count, key
// points and pose, then what one detection and one tracking step from its
// result answer, with the texts they write.
std::string Observed(sdm::IKeyPointDetector& d) {
    std::ostringstream out;
    // Nine significant digits keep small float differences visible in the text.
    out << std::setprecision(9);
    int num = -1;
    const bool counted = d.GetKeyPointsNum(num);
    out << "count " << counted << " " << num;
    // Room for 77 points, the largest count the tests load. Only 2 * num values are printed, and
    // none when the count is unknown.
    std::vector<float> points(154, -9.f);
    const auto show = [&] {
        float score = -9.f;
        const bool got = d.GetKeyPoints(points.data(), score);
        out << "\npoints " << got << " " << score;
        for (int i = 0; i < 2 * std::max(num, 0); ++i) {
            out << " " << points[static_cast<std::size_t>(i)];
        }
        float angles[3] = {-9.f, -9.f, -9.f};
        bool posed = false;
        const std::string text = captureStderr([&] { posed = d.GetPoseAngles(nullptr, angles); });
        out << "\npose " << posed << " " << angles[0] << " " << angles[1] << " " << angles[2] << " " << text;
    };
    show();
    cv::Mat image = texture(240, 240, 9);
    bool ok = false;
    std::string text = captureStderr([&] { ok = d.DetProcForData(image.data, 240, 240, 1, 60, 60, 120, 120); });
    out << "\ndetect " << ok << " " << text;
    show();
    // The track step starts from the points the preceding show() read back after detection.
    text = captureStderr([&] { ok = d.DetProcForData(image.data, 240, 240, 1, points.data()); });
    out << "\ntrack " << ok << " " << text;
    show();
    return out.str();
}

}  // namespace

// A refused load, of one model or of two, leaves the detector exactly as it
// was: a fresh one stays empty, and the models a detector held keep
// answering as they did. A load of a kind already in force reads nothing.
TEST(SdmDetector, RefusedLoadsChangeNothing) {
    // Every refusal is tried on detectors in each setup state. refused and untouched get the same
    // setup, and only refused then sees the refusal.
    const std::string good9 = bytes(zeroModel(9, 1));
    const std::string good68 = bytes(zeroModel(68, 1));
    const std::string cut = good9.substr(0, 200);
    TempDir dir;
    const std::string good9Path = dir.write("good9.bin", good9);
    const std::string missing = good9Path + ".gone";
    const struct {
        const char* name;
        std::function<void(sdm::IKeyPointDetector&)> load;
        bool detection;  // the detection model is in force after it
        bool both;       // both models are
    } setups[] = {
        {"fresh", [](sdm::IKeyPointDetector&) {}, false, false},
        {"one 68-point model", [&](sdm::IKeyPointDetector& d) { ASSERT_TRUE(d.ModelLoad(good68.data(), good68.size(), 0)); },
         true, false},
        {"two 9-point models", [&](sdm::IKeyPointDetector& d) { ASSERT_TRUE(loadBoth(&d, good9, good9)); }, true,
         true},
    };
    const struct {
        const char* name;
        std::function<bool(sdm::IKeyPointDetector&)> load;
        bool both;
    } refusals[] = {
        {"one model, cut", [&](sdm::IKeyPointDetector& d) { return d.ModelLoad(cut.data(), cut.size(), 0); }, false},
        {"one model, missing file", [&](sdm::IKeyPointDetector& d) { return d.InitDetModel(missing.c_str()); }, false},
        {"two models, detection cut", [&](sdm::IKeyPointDetector& d) { return loadBoth(&d, cut, good9); }, true},
        {"two models, tracking cut", [&](sdm::IKeyPointDetector& d) { return loadBoth(&d, good9, cut); }, true},
        {"two models, both cut", [&](sdm::IKeyPointDetector& d) { return loadBoth(&d, cut, cut); }, true},
        {"two models, counts differ", [&](sdm::IKeyPointDetector& d) { return loadBoth(&d, good9, good68); }, true},
        {"two files, tracking file missing",
         [&](sdm::IKeyPointDetector& d) { return d.InitDetTrackModel(good9Path.c_str(), missing.c_str()); }, true},
        {"two files, detection file missing",
         [&](sdm::IKeyPointDetector& d) { return d.InitDetTrackModel(missing.c_str(), good9Path.c_str()); }, true},
    };
    for (const auto& setup : setups) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(std::string(setup.name) + ", then " + refusal.name);
            sdm::IKeyPointDetector refused, untouched;
            captureStderr([&] {
                setup.load(refused);
                setup.load(untouched);
            });
            bool answer = false;
            captureStderr([&] { answer = refusal.load(refused); });
            // A kind already in force is not read again: that load answers true.
            EXPECT_EQ(answer, refusal.both ? setup.both : setup.detection);
            // Equal texts mean the count, points, score, pose, messages and the next detection and
            // tracking steps all match.
            EXPECT_EQ(Observed(refused), Observed(untouched));
        }
    }
}

// A layout with withScore false loads as both models, and the score after detection is then -1.
TEST(SdmDetector, ModelWithoutScoreScoresMinusOne) {
    Layout m = zeroModel(9, 0);
    m.withScore = false;
    const std::string data = bytes(m);
    sdm::IKeyPointDetector d;
    captureStderr([&] { ASSERT_TRUE(loadBoth(&d, data, data)); });
    cv::Mat image = texture(240, 240, 5);
    captureStderr([&] { ASSERT_TRUE(d.DetProcForData(image.data, 240, 240, 1, 60, 60, 120, 120)); });
    float score = 0;
    keyPoints(d, 9, &score);
    EXPECT_EQ(score, -1.f);
}

// Assignment and copy construction share one implementation. The models loaded through a stay
// usable after a is destroyed, and a detection run through c is seen through b.
TEST(SdmDetector, CopiesShareOneImplementation) {
    auto a = std::make_unique<sdm::IKeyPointDetector>();
    sdm::IKeyPointDetector b;
    captureStderr([&] { ASSERT_TRUE(loadEmbedded(a.get())); });
    b = *a;
    sdm::IKeyPointDetector c(b);
    a.reset();  // the last holder keeps the models alive
    int num = 0;
    EXPECT_TRUE(b.GetKeyPointsNum(num));
    EXPECT_EQ(num, 9);
    cv::Mat image = texture(200, 200, 6);
    captureStderr([&] { EXPECT_TRUE(c.DetProcForData(image.data, 200, 200, 1, 50, 50, 100, 100)); });
    // Both see the same result.
    EXPECT_EQ(keyPoints(b, 9), keyPoints(c, 9));
    // Self-assignment through a reference must leave the models in place.
    sdm::IKeyPointDetector& self = b;
    b = self;
    EXPECT_TRUE(b.GetKeyPointsNum(num));
}

// Each thread builds and loads its own detector, and both must produce exactly the single-threaded
// sequence.
TEST(SdmDetector, DetectorsOnTwoThreadsShareNothing) {
    const std::string det(sdm::EmbeddedModelData(), sdm::EmbeddedModelSize());
    Layout trackLayout = zeroModel(9, 2);
    // The tracking model is a 9-point layout with window sizes 40 and 57, separate from the
    // embedded detection model.
    trackLayout.windowSizes = {40, 57};
    const std::string track = bytes(trackLayout);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(texture(240, 240, 40 + i));
    }
    const cv::Rect box(60, 60, 120, 120);
    // Detect on the first frame, track on the others; every point of every
    // frame, with the pose of the last.
    auto run = [&](sdm::IKeyPointDetector& d) {
        std::vector<float> all;
        std::vector<float> previous(18);
        float score = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Each run works on its own copy of every frame.
            cv::Mat f = frames[i].clone();
            const bool ok = i == 0 ? d.DetProcForData(f.data, 240, 240, 1, box.x, box.y, box.width, box.height)
                                   : d.DetProcForData(f.data, 240, 240, 1, previous.data());
            // Any failed step ends the run with an empty vector, which then fails the comparisons
            // below.
            if (!ok || !d.GetKeyPoints(previous.data(), score)) {
                return std::vector<float>();
            }
            // The points just read become the previous landmarks for the next frame's track step.
            all.insert(all.end(), previous.begin(), previous.end());
        }
        float angles[3] = {0, 0, 0};
        d.GetPoseAngles(nullptr, angles);
        all.insert(all.end(), angles, angles + 3);
        return all;
    };
    std::vector<float> reference;
    std::vector<float> results[2];
    captureStderr([&] {
        sdm::IKeyPointDetector alone;
        ASSERT_TRUE(loadBoth(&alone, det, track));
        reference = run(alone);
        std::thread workers[2];
        for (int t = 0; t < 2; ++t) {
            workers[t] = std::thread([&, t] {
                sdm::IKeyPointDetector d;
                if (loadBoth(&d, det, track)) {
                    results[t] = run(d);
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
    });
    // Five frames of 9 points (18 floats each) plus 3 pose angles give 93 values.
    ASSERT_EQ(reference.size(), 5u * 18 + 3);
    EXPECT_EQ(results[0], reference);
    EXPECT_EQ(results[1], reference);
}
