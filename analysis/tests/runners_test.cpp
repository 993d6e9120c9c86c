// The module base: network loading, the runners that push images and collect
// outputs, and the runs of the modules with their own.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "modules/attribute_modules.h"
#include "modules/crops.h"
#include "physiognomy_test_util.h"
#include "synapsev2/Synapse.h"

namespace {

using namespace vqPhysiognomy;
using physio_test::Net;

// Loads a generated network into a module.
void Load(AnalyzeBase& module, const std::string& net, int device = -1) {
    // ASSERT in a helper returning void ends only this helper, not the calling test, so a failed
    // load still lets the test run on and fail at its own checks.
    const std::string bytes = Net(net);
    ASSERT_FALSE(bytes.empty()) << net;
    // A device of -1 takes the path whose log lines read InitializeFromMemorySynapse, and 0 takes
    // the one logged as InitializeFromMemorySynapse_mali, as NetworkLoadLines expects.
    ASSERT_EQ(module.InitializeFromMemorySynapse(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                 device),
              0)
        << net;
}

// The runners alone, on probe networks that hand back their input.
class Probe : public AnalyzeBase {
public:
    // Passing the image through untouched makes the network input exactly the pushed image, so a
    // probe network's output can be compared byte for byte with what went in.
    int Preprocess(const cv::Mat& image, const cv::Rect_<int>&, cv::Mat& input) override {
        input = image;
        return 0;
    }
    // Nothing is written to results; tests on Probe read the raw OutputValues from RunNet instead.
    void Postprocess(const std::vector<OutputValues>&, ResultList&) override {}
};

// A probe's values as an image: the planes it was given, side by side again.
cv::Mat Pixels(const std::vector<float>& values, int channels, int side) {
    std::vector<cv::Mat> planes;
    for (int c = 0; c < channels; ++c) {
        // Each plane wraps the vector's memory without copying; plane c starts c*side*side floats
        // in, so with 3 channels of side 8 the second plane begins at float 64. The const_cast is
        // needed only because cv::Mat takes non-const data, and the planes are valid only while
        // values lives.
        cv::Mat plane(side, side, CV_32F, const_cast<float*>(values.data()) + c * side * side);
        planes.push_back(plane);
    }
    cv::Mat merged, bytes;
    // merge copies the planes into interleaved channels, so the result no longer points into
    // values.
    cv::merge(planes, merged);
    // The probe values are pixel bytes held as floats, so the conversion to CV_8U gives back the
    // original bytes, and a NORM_INF of 0 means an exact match.
    merged.convertTo(bytes, CV_8U);
    return bytes;
}

struct ForwardFailsAt {
    // The hook makes a forward return false only when the global forward count equals the count at
    // construction plus run; every other forward goes through.
    explicit ForwardFailsAt(long run) : first(synapse_seam::ForwardCount()) {
        const long target = first + run;
        synapse_seam::SetForwardHook([target](const Synapse&) { return synapse_seam::ForwardCount() != target; });
    }
    // Clearing the hook in the destructor restores normal forwards once the scope ends, which the
    // second Analyze in ANetworkFailureWritesNoFace relies on.
    ~ForwardFailsAt() { synapse_seam::SetForwardHook({}); }
    long first;
};

TEST(Runners, NetworkLoadLines) {
    // A fixed clock makes every timestamp kFixedTime, so whole log lines can be compared exactly.
    physio_test::FixedClock clock;
    physio_test::TempDir dir;
    const std::string path = dir.File("load.log");
    // All three modules append to one file, so the expected lines follow the order of the three
    // loads.
    FILE* log = std::fopen(path.c_str(), "a+");
    ASSERT_NE(log, nullptr);
    AnalyzeHat cpu, gpu, broken;
    for (AnalyzeBase* m : {static_cast<AnalyzeBase*>(&cpu), static_cast<AnalyzeBase*>(&gpu),
                           static_cast<AnalyzeBase*>(&broken)}) {
        m->SetLogFile(log);
        m->SetQuiet(1);
    }
    Load(cpu, "hat", -1);
    Load(gpu, "hat", 0);
    const std::string junk = "not a network";
    EXPECT_EQ(broken.InitializeFromMemorySynapse(reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), -1),
              -1);
    // Closing the file flushes it before LogLines reads it back.
    std::fclose(log);
    EXPECT_EQ(cpu.device(), -1);
    EXPECT_EQ(gpu.device(), 0);
    EXPECT_EQ(broken.loaded(), 1);  // a failed attempt counts as loaded
    const std::string t = physio_test::kFixedTime;
    // Each load writes a starting line and then a line with its return code; the "o " prefix marks
    // these lines, while failure lines elsewhere start with "x ".
    const std::vector<std::string> want = {
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ...",
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ... ret: 0",
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse_mali ... loading from memory with synapse ...",
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse_mali ... loading from memory with synapse ... ret: 0",
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ...",
        "o " + t + " | AnalyzeBase::InitializeFromMemorySynapse ... loading from memory with synapse ... ret: -1",
    };
    EXPECT_EQ(physio_test::LogLines(path), want);
}

TEST(Runners, AThirdFaceFailingPushesNothing) {
    physio_test::TempDir dir;
    const std::string path = dir.File("run.log");
    FILE* log = std::fopen(path.c_str(), "a+");
    AnalyzeEmotion emotion;
    emotion.SetLogFile(log);
    emotion.SetQuiet(1);
    Load(emotion, "emotion");
    const cv::Mat good = physio_test::GreyPicture(64, 64);
    const cv::Mat twoChannels(64, 64, CV_8UC2, cv::Scalar(1, 2));
    // Only the third face is bad: a two-channel image, which the emotion module's preparation
    // refuses.
    const FaceList faces = {{good, {0, 0, 64, 64}}, {good, {0, 0, 64, 64}}, {twoChannels, {0, 0, 64, 64}}};
    ResultList results(3);
    const long before = synapse_seam::ForwardCount();
    EXPECT_EQ(emotion.Analyze(faces, results), VQ_PHYSIOGNOMY_FAILURE);
    // An unchanged forward count shows the whole batch is refused before anything is pushed, even
    // though the first two faces were valid.
    EXPECT_EQ(synapse_seam::ForwardCount(), before);
    for (const auto& r : results) EXPECT_EQ(r.emotion, -1);
    std::fclose(log);
    // After the two lines of the network load, the failure.
    const auto lines = physio_test::LogLines(path);
    // Two lines come from the network load and the third is the failure line checked below.
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 matches only at the start, so this checks that the line begins with "x
    // ".
    EXPECT_EQ(lines[2].rfind("x ", 0), 0u);
    EXPECT_NE(lines[2].find(" | AnalyzeBase::AnalyzeBase ... get attribute failed, forward error"), std::string::npos);

    // An empty list runs nothing and succeeds.
    ResultList none;
    EXPECT_EQ(emotion.Analyze({}, none), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_EQ(synapse_seam::ForwardCount(), before);
}

TEST(Runners, ANetworkFailureWritesNoFace) {
    AnalyzeHat hat;
    Load(hat, "hat");
    const cv::Mat image = physio_test::GreyPicture(200, 200);
    // Three different boxes in one image give each face its own crop; the second forward in the
    // run is made to fail.
    const FaceList faces = {{image, {50, 50, 80, 80}}, {image, {40, 40, 90, 90}}, {image, {60, 60, 50, 50}}};
    ResultList results(3);
    {
        // The ForwardFailsAt is scoped so that it is gone before the run that must succeed.
        ForwardFailsAt second(2);
        EXPECT_EQ(hat.Analyze(faces, results), VQ_PHYSIOGNOMY_FAILURE);
    }
    // Faces whose forward had already succeeded get no score either: a failure anywhere leaves
    // every result unwritten.
    for (const auto& r : results) EXPECT_EQ(r.hatScore, 0.0f);
    EXPECT_EQ(hat.Analyze(faces, results), VQ_PHYSIOGNOMY_SUCCESS);
    // With the hook gone, the hat network answers 0.2 for every face.
    for (const auto& r : results) EXPECT_FLOAT_EQ(r.hatScore, 0.2f);
}

TEST(Runners, AnOutputTooShortFailsTheRun) {
    AnalyzeEmotion emotion;  // reads seven values; the hat network gives one
    Load(emotion, "hat");
    ResultList results(1);
    EXPECT_EQ(emotion.Analyze({{physio_test::GreyPicture(64, 64), {0, 0, 64, 64}}}, results),
              VQ_PHYSIOGNOMY_FAILURE);
    // The score vector also stays empty, so nothing partial is written.
    EXPECT_EQ(results[0].emotion, -1);
    EXPECT_TRUE(results[0].emotionScores.empty());
}

TEST(Runners, PixelLayoutIsDecidedByTheFirstImage) {
    Probe probe;
    Load(probe, "probe_c3_8");
    cv::Mat grey(8, 8, CV_8UC1), colour(8, 8, CV_8UC3);
    cv::randu(grey, 0, 255);
    cv::randu(colour, 0, 255);

    std::vector<OutputValues> out;
    // Colour BGR is asked for, but the first image is grey, and that fixes the layout for the
    // whole batch.
    ASSERT_EQ(probe.RunNet({grey, colour}, kColourBgr, out), kRunOk);
    ASSERT_EQ(out.size(), 2u);
    // Pushed as grey, the network saw the grey level in all three planes.
    cv::Mat greyAsBgr;
    cv::cvtColor(grey, greyAsBgr, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::norm(Pixels(out[0][0], 3, 8), greyAsBgr, cv::NORM_INF), 0);
    // The colour image went the same way: its first 64 bytes as grey levels.
    const cv::Mat firstBytes(8, 8, CV_8UC1, colour.data);
    cv::Mat asBgr;
    cv::cvtColor(firstBytes, asBgr, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::norm(Pixels(out[1][0], 3, 8), asBgr, cv::NORM_INF), 0);

    // A colour first image: both go as BGR.
    ASSERT_EQ(probe.RunNet({colour, colour}, kColourBgr, out), kRunOk);
    EXPECT_EQ(cv::norm(Pixels(out[1][0], 3, 8), colour, cv::NORM_INF), 0);
    // A grey image pushed as BGR would be read past its end: refused.
    EXPECT_EQ(probe.RunNet({colour, grey}, kColourBgr, out), kRunNetFailed);
    // A view into a larger image goes without its gaps.
    cv::Mat large(20, 20, CV_8UC3);
    cv::randu(large, 0, 255);
    // The 8x8 view of a 20-column image is not continuous; matching the view exactly shows the
    // rows were packed without the 12 skipped pixels between them.
    ASSERT_EQ(probe.RunNet({large(cv::Rect(5, 6, 8, 8))}, kColourBgr, out), kRunOk);
    EXPECT_EQ(cv::norm(Pixels(out[0][0], 3, 8), large(cv::Rect(5, 6, 8, 8)), cv::NORM_INF), 0);
}

// The module's input image reaches its network pixel for pixel.
TEST(Runners, CropsReachTheNetworkUnchanged) {
    cv::Mat image(300, 400, CV_8UC3);
    cv::randu(image, 0, 255);
    // The second box sits at the image's corner, so any padding or clipping in Preprocess is
    // covered too.
    const FaceList faces = {{image, {120, 110, 90, 100}}, {image, {0, 0, 60, 50}}};
    AnalyzeHat hat;
    AnalyzeGlassMaskOcclusion gmo;
    for (AnalyzeBase* module : {static_cast<AnalyzeBase*>(&hat), static_cast<AnalyzeBase*>(&gmo)}) {
        Load(*module, "probe_c3_64");
        std::vector<OutputValues> out;
        // PrepareAndRun builds every input with the module's own Preprocess and pushes it; the
        // probe network hands each input back.
        ASSERT_EQ(module->PrepareAndRun(faces, kColourBgr, out), kRunOk);
        ASSERT_EQ(out.size(), 2u);
        for (size_t i = 0; i < faces.size(); ++i) {
            cv::Mat input;
            // Running Preprocess again gives the expected input for face i, so the check holds
            // whatever crop the module makes.
            ASSERT_EQ(module->Preprocess(image, faces[i].second, input), 0);
            EXPECT_EQ(cv::norm(Pixels(out[i][0], 3, 64), input, cv::NORM_INF), 0) << i;
        }
    }
}

TEST(Runners, ValueCountIsTheSecondDimension) {
    Probe seven, points;
    Load(seven, "clarity7");
    Load(points, "keypoints");
    const cv::Mat face = physio_test::GreyPicture(32, 32);
    std::vector<OutputValues> out;
    ASSERT_EQ(seven.RunNet({face}, kColourBgr, out), kRunOk);
    // clarity7 gives one output of seven values, all zero but the last.
    EXPECT_EQ(out[0][0], std::vector<float>({0, 0, 0, 0, 0, 0, 1}));
    std::vector<NamedOutputValues> named;
    ASSERT_EQ(points.RunNetByName({face}, kColourBgr, named), kRunOk);
    ASSERT_EQ(named[0].count("pts"), 1u);
    // 212 values are 106 points as x,y pairs; value 2 is point 1's x, which on the probe's 11-wide
    // grid is (1 % 11) / 10 = 0.1.
    EXPECT_EQ(named[0]["pts"].size(), 212u);
    EXPECT_FLOAT_EQ(named[0]["pts"][2], 0.1f);
}

TEST(Runners, NamedOutputsRunOnTheCpuTypeOnly) {
    struct Case {
        const char* net;
        std::unique_ptr<AnalyzeBase> module;
    };
    Case cases[] = {
        {"gmo", std::make_unique<AnalyzeGlassMaskOcclusion>()},
        {"landmark", std::make_unique<AnalyzeLandmark>()},
        {"landmark_occ", std::make_unique<AnalyzeLandmarkOcclusion>()},
        {"keypoints", std::make_unique<AnalyzeKeyPoints>()},
    };
    const cv::Mat image = physio_test::GreyPicture(160, 120);
    const long before = synapse_seam::ForwardCount();
    for (Case& c : cases) {
        // Loading on device 0 takes the non-CPU path, where these four modules report their
        // named-output runner as unsupported.
        Load(*c.module, c.net, 0);
        ResultList results(1);
        // NOT_SUPPORTED comes back before any forward, and every result keeps its default value.
        EXPECT_EQ(c.module->Analyze({{image, {40, 30, 60, 60}}}, results), VQ_PHYSIOGNOMY_NOT_SUPPORTED) << c.net;
        EXPECT_EQ(results[0].gmoGlass, -1);
        EXPECT_EQ(results[0].landmarkScores[0], 0.0f);
        EXPECT_TRUE(results[0].keyPoints.empty());
    }
    EXPECT_EQ(synapse_seam::ForwardCount(), before);
    // The plain runner works on that device index.
    std::vector<OutputValues> out;
    // The same device accepts the runner with plain, unnamed outputs.
    EXPECT_EQ(cases[1].module->RunNet({image}, kColourBgr, out), kRunOk);
}

TEST(Runners, BrightnessIsTheMedianOfTheCentre) {
    cv::Mat halves(64, 64, CV_8UC1, cv::Scalar(0));
    // 64x64 gives 4096 pixels: the top 2048 are 0 and the bottom 2048 are 255.
    halves.rowRange(32, 64).setTo(255);
    // Reaching half the pixels is not enough: the sum must exceed it.
    EXPECT_EQ(AnalyzeBrightness::MedianLevel(halves), 255.0f);
    halves.at<unsigned char>(40, 0) = 0;
    // One more zero makes the count at level 0 2049, which exceeds 2048, so the median is 0.
    EXPECT_EQ(AnalyzeBrightness::MedianLevel(halves), 0.0f);

    AnalyzeBrightness brightness;
    const cv::Mat uniform = physio_test::GreyPicture(200, 200, 100);
    ResultList results(2);
    EXPECT_EQ(brightness.Analyze({{uniform, {10, 10, 100, 100}}, {physio_test::GreyPicture(50, 50, 200), {0, 0, 50, 50}}},
                                 results),
              VQ_PHYSIOGNOMY_SUCCESS);
    // Brightness is the median level divided by 255; a uniform picture of 100 gives 100/255.
    EXPECT_FLOAT_EQ(results[0].brightness, 100.0f / 255.0f);
    EXPECT_FLOAT_EQ(results[1].brightness, 200.0f / 255.0f);
    // Brightness never loads a network and still runs.
    EXPECT_EQ(brightness.net(), nullptr);
}

TEST(Runners, EyesAreCutFromBothHalvesTheSecondMirrored) {
    AnalyzeEyesOpen eyes;
    Load(eyes, "probe_eye");
    cv::Mat image(300, 300, CV_8UC3);
    cv::randu(image, 0, 255);
    const FaceList faces = {{image, {50, 40, 150, 160}}, {image, {20, 30, 100, 90}}};
    std::vector<OutputValues> first, second;
    ASSERT_EQ(eyes.PrepareEyes(faces, kColourBgr, first, second), kRunOk);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < faces.size(); ++i) {
        cv::Mat upper, mirrored;
        ASSERT_EQ(eyes.Preprocess(image, faces[i].second, upper), 0);
        // cv::Size takes width first: the upper face part is 128 wide and 64 tall.
        ASSERT_EQ(upper.size(), cv::Size(128, 64));
        cv::flip(upper, mirrored, 1);
        // The first eye is the 56x56 square at (4,4) in the left half of the upper part.
        EXPECT_EQ(cv::norm(Pixels(first[i][0], 3, 56), upper(cv::Rect(4, 4, 56, 56)), cv::NORM_INF), 0);
        // Flipping the 128-wide part horizontally maps upper columns 68 to 123 onto mirrored
        // columns 4 to 59, so the second eye is from the right half, mirrored.
        EXPECT_EQ(cv::norm(Pixels(second[i][0], 3, 56), mirrored(cv::Rect(4, 4, 56, 56)), cv::NORM_INF), 0);
    }

    AnalyzeEyesOpen scores;
    Load(scores, "eyesopen");
    ResultList results(2);
    EXPECT_EQ(scores.Analyze(faces, results), VQ_PHYSIOGNOMY_SUCCESS);
    // The eyesopen network answers 0.9 for both the eye and its mirrored input.
    EXPECT_FLOAT_EQ(results[1].eyeOpen, 0.9f);
    EXPECT_FLOAT_EQ(results[1].eyeOpenMirrored, 0.9f);
    // An empty face image ends the run.
    ResultList untouched(1);
    EXPECT_EQ(scores.Analyze({{cv::Mat(), {0, 0, 1, 1}}}, untouched), VQ_PHYSIOGNOMY_FAILURE);
    // The failing run leaves the result as it was.
    EXPECT_EQ(untouched[0].eyeOpen, 0.0f);
    // A network of one value has no second value to read: a failure, no score.
    AnalyzeEyesOpen oneValue;
    Load(oneValue, "eyesopen_one");
    ResultList none(2);
    // The one-value network fails the whole run, and no face gets either score.
    EXPECT_EQ(oneValue.Analyze(faces, none), VQ_PHYSIOGNOMY_FAILURE);
    for (const vqPhysiognomyResults_t& r : none) {
        EXPECT_EQ(r.eyeOpen, 0.0f);
        EXPECT_EQ(r.eyeOpenMirrored, 0.0f);
    }
}

TEST(Runners, KeyPointsMapThroughEachFacesSquare) {
    AnalyzeKeyPoints keyPoints;
    Load(keyPoints, "keypoints");
    const cv::Mat image = physio_test::GreyPicture(640, 480);
    const FaceList faces = {{image, {0, 0, 100, 100}}, {image, {560, 100, 80, 80}}};
    ResultList results(2);
    ASSERT_EQ(keyPoints.Analyze(faces, results), VQ_PHYSIOGNOMY_SUCCESS);
    // Each square is 1.4 times the box side, centred on the box: 100 gives 140 at (50-70, 50-70) =
    // (-20, -20); 80 at (560,100) gives 112 at (600-56, 140-56) = (544, 84).
    const cv::Rect squares[] = {{-20, -20, 140, 140}, {544, 84, 112, 112}};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(results[i].keyPoints.size(), 212u);
        for (int k = 0; k < 106; ++k) {
            const float s = static_cast<float>(squares[i].width);
            // The keypoints network places point k on an 11-wide grid at ((k % 11)/10, (k /
            // 11)/10) of the square; for k = 12 and face 0, x = 140*0.1 - 20 = -6.
            EXPECT_FLOAT_EQ(results[i].keyPoints[2 * k], s * ((k % 11) / 10.0f) + squares[i].x) << i << " " << k;
            EXPECT_FLOAT_EQ(results[i].keyPoints[2 * k + 1], s * ((k / 11) / 10.0f) + squares[i].y) << i << " " << k;
        }
    }
}

// OpenCV's allocator with a ceiling: it notes the largest image asked for and
// refuses any above the ceiling, as memory that is not there would.
class CeilingAllocator : public cv::MatAllocator {
public:
    // The constructor installs this allocator as the default and the destructor restores the
    // previous one, so the ceiling holds only while the object is in scope.
    explicit CeilingAllocator(size_t ceiling)
        : base_(cv::Mat::getDefaultAllocator()), ceiling_(ceiling) {
        cv::Mat::setDefaultAllocator(this);
    }
    ~CeilingAllocator() override { cv::Mat::setDefaultAllocator(base_); }
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // Only allocations OpenCV makes itself are measured; when data is given, existing memory
        // is being wrapped.
        if (data == nullptr) {
            // Size is element size times each dimension, e.g. a 112x112 CV_32FC3 image is 12 *
            // 12544 = 150528 bytes.
            size_t bytes = CV_ELEM_SIZE(type);
            for (int i = 0; i < dims; ++i) bytes *= static_cast<size_t>(sizes[i]);
            size_t seen = largest.load();
            // The compare-exchange loop raises largest only when bytes is larger, and retries when
            // another thread changed it in between.
            while (bytes > seen && !largest.compare_exchange_weak(seen, bytes)) {
            }
            // CV_Error throws a cv::Exception, as a failed allocation in OpenCV would.
            if (bytes > ceiling_) CV_Error(cv::Error::StsNoMem, "above the test's ceiling");
        }
        return base_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return base_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { base_->deallocate(data); }

    // Mutable because allocate is const, as the cv::MatAllocator interface requires.
    mutable std::atomic<size_t> largest{0};

private:
    cv::MatAllocator* base_;
    size_t ceiling_;
};

// A whole-image box on a 20000 x 3 image asks for a padded square of 28000
// pixels a side: its input is made without ever holding more than a small
// image, and its key points still map through that square.
TEST(Runners, KeyPointsOfAHugeSquareStaySmall) {
    AnalyzeKeyPoints keyPoints;
    Load(keyPoints, "keypoints");
    cv::Mat strip(3, 20000, CV_8UC3);
    cv::randu(strip, 0, 255);
    const cv::Rect face(0, 0, 20000, 3);
    const PaddedSquare square = CropPaddedSquare(face, strip.size());
    // The side is 1.4 * 20000 = 28000, so x is (20000 - 28000)/2 = -4000; y is 3/2 = 1 in
    // integers, less 14000, giving -13999.
    ASSERT_EQ(square.square, cv::Rect(-4000, -13999, 28000, 28000));
    ResultList results(1);
    size_t largest = 0;
    {
        // The full square in colour would take 28000*28000*3 bytes, far above one mebibyte, so
        // building it would throw here.
        const CeilingAllocator ceiling(1 << 20);
        EXPECT_EQ(keyPoints.Analyze({{strip, face}}, results), VQ_PHYSIOGNOMY_SUCCESS);
        largest = ceiling.largest;
    }
    // 112*112*3*4 = 150528 bytes is a single 112-pixel input of three float channels.
    EXPECT_LE(largest, 112u * 112 * 3 * 4);
    ASSERT_EQ(results[0].keyPoints.size(), 212u);
    // Point 1 has x 0.1 on the grid, so it maps to 28000*0.1 - 4000 = -1200.
    EXPECT_FLOAT_EQ(results[0].keyPoints[2], 28000 * 0.1f - 4000);
    // The strip lies across the middle of the input, padded blue above,
    // below and at both ends.
    const cv::Mat input = PaddedSquareInput(strip, square, 112);
    ASSERT_EQ(input.size(), cv::Size(112, 112));
    // Padding is (127,0,0) in BGR order, which is blue.
    EXPECT_EQ(input.at<cv::Vec3b>(0, 56), cv::Vec3b(127, 0, 0));
    EXPECT_EQ(input.at<cv::Vec3b>(111, 56), cv::Vec3b(127, 0, 0));
    EXPECT_EQ(input.at<cv::Vec3b>(56, 0), cv::Vec3b(127, 0, 0));
    EXPECT_EQ(input.at<cv::Vec3b>(56, 111), cv::Vec3b(127, 0, 0));
    cv::Mat row;
    // The 20000-pixel strip shrinks by 112/28000 to 80 pixels, starting at 4000*112/28000 = 16 and
    // lying on row 56.
    cv::resize(strip, row, cv::Size(80, 1), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(input(cv::Rect(16, 56, 80, 1)), row, cv::NORM_INF), 0);
}

TEST(Runners, GenderFollowsItsNetworksInput) {
    AnalyzeGender grey, colour;
    Load(grey, "gender1");
    Load(colour, "gender3");
    cv::Mat image(200, 200, CV_8UC3), input;
    cv::randu(image, 0, 255);
    // Preprocess follows the loaded network's input: gender1 takes one 64x64 channel, gender3
    // three channels at 48x48.
    ASSERT_EQ(grey.Preprocess(image, {50, 50, 80, 80}, input), 0);
    EXPECT_EQ(input.size(), cv::Size(64, 64));
    EXPECT_EQ(input.channels(), 1);
    ASSERT_EQ(colour.Preprocess(image, {50, 50, 80, 80}, input), 0);
    EXPECT_EQ(input.size(), cv::Size(48, 48));
    EXPECT_EQ(input.channels(), 3);
    // Both networks answer (0.7, 0.3); they order their classes oppositely.
    ResultList a(1), b(1);
    ASSERT_EQ(grey.Analyze({{image, {50, 50, 80, 80}}}, a), VQ_PHYSIOGNOMY_SUCCESS);
    ASSERT_EQ(colour.Analyze({{image, {50, 50, 80, 80}}}, b), VQ_PHYSIOGNOMY_SUCCESS);
    // The same pair of values reads as gender 1 with score 0.3 here and as gender 0 with score 0.7
    // for the other network.
    EXPECT_EQ(a[0].gender, 1);
    EXPECT_FLOAT_EQ(a[0].genderScore, 0.3f);
    EXPECT_EQ(b[0].gender, 0);
    EXPECT_FLOAT_EQ(b[0].genderScore, 0.7f);
}

TEST(Runners, PreparedInputsSkipPreprocess) {
    AnalyzeFaceConfidence confidence;
    Load(confidence, "faceconfidence");
    std::vector<vqPhysiognomyPreprocessedInputs_t> inputs(2);
    // AnalyzePrepared reads faceConfidenceImage as it stands, with no Preprocess or crop.
    inputs[0].faceConfidenceImage = cv::Mat(32, 32, CV_8UC1, cv::Scalar(10));
    inputs[1].faceConfidenceImage = cv::Mat(32, 32, CV_8UC1, cv::Scalar(200));
    ResultList results(2);
    EXPECT_EQ(confidence.AnalyzePrepared(inputs, results), VQ_PHYSIOGNOMY_SUCCESS);
    EXPECT_FLOAT_EQ(results[0].faceConfidence, 0.95f);
    // The network answers 0.95 whatever the input, so both very different images score the same.
    EXPECT_FLOAT_EQ(results[1].faceConfidence, 0.95f);
}

}  // namespace
