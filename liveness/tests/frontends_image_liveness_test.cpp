// Image liveness scores on synthetic depth maps and IR frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "frontends_models.h"
#include "image_liveness_core.h"
#include "prism/image_liveness.h"

using namespace frontends_test;

namespace {

// Three single-output packages in the order depth, IR, depth-3D. Each network returns its constant
// whatever the input.
Bytes imageFile(float depth, float ir, float depth3D) {
    return concat({scripted(kGrey1, {depth}), scripted(kGrey1, {ir}), scripted(kGrey1, {depth3D})});
}

// A depth frame: background at 2500, a face plane at `face` depth with a
// nearer nose, a few holes.
cv::Mat depthFrame(int rows = 240, int cols = 320, const cv::Rect& faceBox = {120, 60, 80, 100}, int face = 620) {
    cv::Mat d(rows, cols, CV_16UC1, cv::Scalar(2500));
    d(faceBox).setTo(face);
    const cv::Point c = (faceBox.tl() + faceBox.br()) / 2;
    // The 12 x 12 nose square is 40 nearer than the face plane, centred on the box.
    d(cv::Rect(c.x - 6, c.y - 6, 12, 12)).setTo(face - 40);
    // A 2 x 2 hole of zero depth inside the face box.
    d(cv::Rect(faceBox.x + 5, faceBox.y + 70, 2, 2)).setTo(0);
    return d;
}

TEST(ImageLiveness, FitSquareBoxAndMapScore) {
    const struct {
        cv::Rect in, out;
    } fits[] = {
        {{600, 100, 100, 100}, {540, 100, 100, 100}},
        {{10, 10, 600, 600}, {10, 0, 480, 480}},
        {{200, 100, 50, 60}, {200, 100, 50, 60}},
        {{-20, -5, 50, 60}, {0, 0, 50, 60}},
        {{630, 470, 50, 50}, {590, 430, 50, 50}},
        {{0, 0, 100, 600}, {0, 0, 480, 480}},
        {{700, 700, 30, 0}, {700, 700, 30, 0}},
    };
    // The frame is 640 x 480. A box past the right or bottom edge is shifted back in, negative
    // coordinates go to 0, and each too-large box here becomes a 480 square. A box with zero
    // height comes back unchanged even outside the frame.
    for (const auto& f : fits) EXPECT_EQ(prism::fitSquareBox(f.in, 640, 480), f.out) << f.in;

    const struct {
        float raw, threshold, centred;
    } maps[] = {{0.75f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.25f}, {0.9f, 0.8f, 0.75f}, {0.4f, 0.8f, 0.25f},
                {0.8f, 0.8f, 0.5f},   {1.0f, 0.8f, 1.0f},   {0.0f, 0.8f, 0.0f},  {1.0f, 1.0f, 0.5f}};
    // The raw threshold maps to 0.5, with each side stretched linearly. For example, 0.9 with
    // threshold 0.8 gives 0.5 + 0.5 x 0.1 / 0.2 = 0.75, and 0.4 gives 0.5 x 0.4 / 0.8 = 0.25.
    for (const auto& m : maps) EXPECT_NEAR(prism::mapScore(m.raw, m.threshold), m.centred, 1e-6) << m.raw;
}

TEST(ImageLiveness, DepthCutDropsWhatLiesBeforeTheFace) {
    // Pixel counts per depth; the rest of the 40 x 40 crop is background.
    const struct {
        const char* what;
        std::vector<std::pair<int, int>> counts;  // depth, pixels
        bool threeD;
        // The cuts are multiples of 50, one bin below the peak's bin. For example, 620 falls in
        // bin 12, so the cut is 11 x 50 = 550. A 100-pixel tail at 520 pulls the cut down to 500,
        // while 20 pixels there do not.
        int cut;
    } cases[] = {
        {"no measurement", {{0, 1600}}, false, 0},
        {"face plane", {{620, 1000}}, false, 11 * 50},
        {"a hand before the face", {{620, 1000}, {200, 60}}, false, 11 * 50},
        {"a thin tail before the face is cut", {{620, 1000}, {520, 20}}, false, 11 * 50},
        {"a thick tail before the face stays", {{620, 1000}, {520, 100}}, false, 10 * 50},
        {"just before the face stays", {{620, 1000}, {570, 10}}, false, 11 * 50},
        {"face in bin 1: the cut is the peak", {{60, 1000}}, false, 50},
        {"3D: the peak among the near bins", {{620, 300}, {1500, 1000}}, true, 11 * 50},
        {"3D: nothing near", {{1500, 1000}}, true, 50},
    };
    for (const auto& c : cases) {
        // Every pixel not filled below stays at the background depth 3000. Pixels are written row
        // by row from the top left.
        cv::Mat crop(40, 40, CV_16UC1, cv::Scalar(3000));
        int at = 0;
        for (const auto& [depth, n] : c.counts)
            for (int i = 0; i < n; ++i, ++at) crop.at<uint16_t>(at / 40, at % 40) = static_cast<uint16_t>(depth);
        EXPECT_EQ(prism::depthCut(crop, c.threeD), c.cut) << c.what;
    }
}

TEST(ImageLiveness, DepthInputs) {
    // All zero: every pixel in bin 0, all become holes, nothing is near: the
    // map is 0 but for the two top corner regions. A 48 x 48 box keeps the
    // final resize exact.
    cv::Mat input;
    // The crop is 48 x 48, so the final resize keeps every pixel.
    ASSERT_TRUE(prism::prepareDepthInput(cv::Mat::zeros(100, 100, CV_16UC1), {10, 10, 48, 48}, input));
    ASSERT_EQ(input.size(), cv::Size(48, 48));
    ASSERT_EQ(input.type(), CV_8UC1);
    cv::Mat want = cv::Mat::zeros(48, 48, CV_8UC1);
    want(cv::Rect(0, 0, 16, 16)).setTo(255);
    want(cv::Rect(32, 0, 16, 16)).setTo(255);
    EXPECT_EQ(cv::norm(input, want, cv::NORM_INF), 0);

    // A face plane at 620 with a nose at 580 before a background at 2500:
    // the nose becomes 0, the face 40, background and holes 255.
    const cv::Mat frame = depthFrame(200, 200, {76, 76, 48, 48});
    ASSERT_TRUE(prism::prepareDepthInput(frame, {76, 76, 48, 48}, input));
    EXPECT_EQ(input.at<uchar>(24, 24), 0);
    EXPECT_EQ(input.at<uchar>(40, 24), 40);
    // Pixel (100, 100) of the frame is the nose centre, still at its depth of 580.
    EXPECT_EQ(frame.at<uint16_t>(76 + 24, 76 + 24), 580);  // the caller's frame is untouched

    // The depth-3D region: three widths from one width left, three heights
    // down, fitted to the frame; pushed at its own size.
    const cv::Mat big = depthFrame(240, 320, {120, 40, 40, 50});
    // The region is x = 120 - 40 = 80, y = 40, width 3 x 40 = 120 and height 3 x 50 = 150.
    ASSERT_TRUE(prism::prepareDepth3DInput(big, {120, 40, 40, 50}, input));
    EXPECT_EQ(input.size(), cv::Size(120, 150));  // (80, 40, 120, 150)
    // The nose centre is frame point (140, 65), which is input column 140 - 80 = 60 and row 65 -
    // 40 = 25.
    EXPECT_EQ(input.at<uchar>(45 - 40 + 20, 140 - 80), 0);  // the nose
    EXPECT_EQ(input.at<uchar>(5, 5), 255);                  // background

    // IR: the fitted crop in grey at 96 x 96.
    cv::Mat ir(240, 320, CV_8UC3, cv::Scalar(10, 20, 30));
    // The box reaches past the 320-wide frame, so it is fitted first and then resized to 96 x 96.
    ASSERT_TRUE(prism::prepareIrInput(ir, {300, 100, 50, 50}, input));
    EXPECT_EQ(input.size(), cv::Size(96, 96));
    EXPECT_EQ(input.type(), CV_8UC1);

    // Inputs that cannot be made.
    EXPECT_FALSE(prism::prepareDepthInput(cv::Mat::zeros(100, 100, CV_8UC1), {10, 10, 20, 20}, input));
    EXPECT_FALSE(prism::prepareDepthInput(frame, {10, 10, 0, 20}, input));
    EXPECT_FALSE(prism::prepareIrInput(ir, {10, 10, 20, 0}, input));
    EXPECT_FALSE(prism::prepareIrInput(cv::Mat(), {10, 10, 20, 20}, input));
    EXPECT_TRUE(prism::prepareDepthInput(frame, {198, 198, 2, 2}, input));  // tiny crops still filter
}

TEST(ImageLiveness, DistanceIsTheTenthPercentileOfTheFilteredFace) {
    ImageLivenessDll il;
    cv::Mat depth(60, 60, CV_16UC1, cv::Scalar(2500));
    cv::RNG rng(11);
    cv::Mat face(10, 10, CV_16UC1);
    rng.fill(face, cv::RNG::UNIFORM, 500, 900);
    face(cv::Rect(2, 2, 3, 3)).setTo(0);
    face.copyTo(depth(cv::Rect(20, 30, 10, 10)));

    // The reference distance sets holes to 9999, applies a 5 x 5 median, sorts, and takes element
    // 10 of the 100 values.
    cv::Mat filtered = face.clone();
    filtered.setTo(9999, filtered == 0);
    cv::medianBlur(filtered, filtered, 5);
    std::vector<uint16_t> v(filtered.begin<uint16_t>(), filtered.end<uint16_t>());
    std::sort(v.begin(), v.end());
    EXPECT_EQ(il.GetDistance(depth, {20, 30, 10, 10}), v[10]);

    // A box outside the frame, a box without width, and an 8-bit frame each give distance 0.
    EXPECT_EQ(il.GetDistance(depth, {100, 100, 10, 10}), 0.0f);
    EXPECT_EQ(il.GetDistance(depth, {20, 30, 0, 10}), 0.0f);
    EXPECT_EQ(il.GetDistance(cv::Mat(60, 60, CV_8UC1), {20, 30, 10, 10}), 0.0f);
    EXPECT_EQ(il.GetROI({20, 30, 10, 10}), cv::Rect());
}

struct Scorer {
    TempDir dir;
    ImageLivenessDll il;
    // Writes the file to the scorer's own temporary directory and expects the load to return 0.
    explicit Scorer(const Bytes& file) { EXPECT_EQ(il.LoadModelFromFile(dir.file("il.bin", file).c_str()), 0); }
};

TEST(ImageLiveness, EvaluateStopsAtTheFirstFailedCheck) {
    const cv::Mat depth = depthFrame();
    const cv::Mat ir(240, 320, CV_8UC1, cv::Scalar(90));
    const std::vector<cv::Rect> two = {{120, 60, 80, 100}, {20, 20, 60, 60}};
    const struct {
        const char* what;
        float thresholds[3];
        std::vector<cv::Rect> boxes;
        int failRun;  // the run made to fail, 0 for none
        float result;
        long runs;
    } cases[] = {
        {"all pass", {0.5f, 0.5f, 0.5f}, two, 0, 0.7f, 6},
        {"first depth check fails", {0.95f, 0.5f, 0.5f}, two, 0, 0.5f - 0.5f * 0.05f / 0.95f, 1},
        {"raw equal to its threshold fails", {0.9f, 0.5f, 0.5f}, two, 0, 0.5f, 1},
        {"second IR check fails", {0.5f, 0.8f, 0.5f}, two, 0, 0.5f, 3},
        {"a failed run scores 0", {0.5f, 0.5f, 0.5f}, two, 3, 0.0f, 3},
        {"no boxes", {0.5f, 0.5f, 0.5f}, {}, 0, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scorer s(imageFile(0.9f, 0.8f, 0.7f));
        EXPECT_EQ(s.il.SetThreshold(c.thresholds[0], c.thresholds[1], c.thresholds[2]), 1);
        int run = 0;
        // The hook counts forward runs and fails only the run numbered failRun.
        if (c.failRun) synapse_seam::SetForwardHook([&](const Synapse&) { return ++run != c.failRun; });
        // The change in the forward count gives the number of network runs Evaluate made. All
        // checks passing on two boxes takes 6.
        const long before = synapse_seam::ForwardCount();
        testing::internal::CaptureStderr();
        const float result = s.il.Evaluate(cv::Mat(), ir, depth, {}, c.boxes);
        const std::string out = testing::internal::GetCapturedStderr();
        synapse_seam::SetForwardHook(nullptr);
        EXPECT_NEAR(result, c.result, 1e-5);
        EXPECT_EQ(synapse_seam::ForwardCount() - before, c.runs);
        EXPECT_EQ(out, c.failRun ? "Fail forward !\n" : "");
    }

    Scorer s(imageFile(0.9f, 0.8f, 0.7f));
    // EvaluateDebug returns the three raw, unmapped scores. With no boxes it returns three zeros.
    const std::vector<float> raw = s.il.EvaluateDebug(cv::Mat(), ir, depth, {}, two);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_NEAR(raw[0], 0.9f, 1e-6);
    EXPECT_NEAR(raw[1], 0.8f, 1e-6);
    EXPECT_NEAR(raw[2], 0.7f, 1e-6);
    EXPECT_EQ(s.il.EvaluateDebug(cv::Mat(), ir, depth, {}, {}), std::vector<float>(3, 0.0f));
    // Boxes are moved into the frame; a box without width, or a frame of the
    // wrong kind, scores 0.
    EXPECT_NEAR(s.il.EvaluateDepth(depth, {400, 300, 20, 20}), 0.9f, 1e-6);
    EXPECT_EQ(s.il.EvaluateDepth(depth, {10, 10, 0, 20}), 0.0f);
    // An IR check on a 16-bit frame and a depth-3D check on an 8-bit frame score 0.
    EXPECT_EQ(s.il.EvaluateIR(depth, {10, 10, 20, 20}), 0.0f);
    EXPECT_EQ(s.il.EvaluateDepth3D(ir, {10, 10, 20, 20}), 0.0f);
    EXPECT_NEAR(s.il.EvaluateIR(ir, {10, 10, 20, 20}), 0.8f, 1e-6);
    EXPECT_EQ(s.il.GetVersion(), "2.1.0.20200727");
}

TEST(ImageLiveness, ModelFilesAndObjectsLivingSideBySide) {
    TempDir dir;
    const Bytes good = imageFile(0.9f, 0.8f, 0.7f);
    const struct {
        const char* what;
        std::string path;
        int code;
        const char* printed;
    } loads[] = {
        {"missing", dir.path() + "/none.bin", -1, "Can not open liveness model file.\n"},
        {"10 bytes", dir.file("ten.bin", Bytes(10, 7)), -2, "wrong model file!\n"},
        {"last package cut short", dir.file("cut.bin", Bytes(good.begin(), good.end() - 1)), -3, ""},
        {"two packages", dir.file("two.bin", concat({scripted(kGrey1, {0.5f}), scripted(kGrey1, {0.5f})})), -3, ""},
        {"not packages", dir.file("junk.bin", Bytes(2048, 0x33)), -3, ""},
        {"good", dir.file("good.bin", good), 0, ""},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.what);
        ImageLivenessDll il;
        testing::internal::CaptureStderr();
        EXPECT_EQ(il.LoadModelFromFile(l.path.c_str(), "ignored"), l.code);
        const std::string out = testing::internal::GetCapturedStderr();
        // Output is compared only when a message is expected.
        if (*l.printed) {
            EXPECT_EQ(out, l.printed);
        }
    }
    ImageLivenessDll mem;
    EXPECT_EQ(mem.LoadModelFromMem(reinterpret_cast<const char*>(good.data()), good.size(), nullptr), 0);
    // One byte short of the package data gives -3. The call without a size is another overload and
    // loads the same buffer.
    EXPECT_EQ(mem.LoadModelFromMem(reinterpret_cast<const char*>(good.data()), good.size() - 1, nullptr), -3);
    EXPECT_EQ(mem.LoadModelFromMem(reinterpret_cast<const char*>(good.data()), nullptr), 0);
    EXPECT_EQ(mem.LoadModelFromFile(nullptr), -1);

    // Each object owns its networks: one ending leaves the other working,
    // and assignment changes nothing.
    const cv::Mat ir(100, 100, CV_8UC1, cv::Scalar(50));
    auto first = std::make_unique<ImageLivenessDll>();
    ImageLivenessDll second;
    ASSERT_EQ(first->LoadModelFromFile(dir.file("a.bin", imageFile(0.1f, 0.2f, 0.3f)).c_str()), 0);
    ASSERT_EQ(second.LoadModelFromFile(dir.file("b.bin", imageFile(0.4f, 0.6f, 0.8f)).c_str()), 0);
    // The assignment leaves each object with its own networks. The first still scores 0.2, and
    // after the first is destroyed, which prints one line per network, the second still scores
    // 0.6.
    second = *first;
    EXPECT_NEAR(first->EvaluateIR(ir, {10, 10, 30, 30}), 0.2f, 1e-6);
    testing::internal::CaptureStderr();
    first.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "m_net deleted\nm_net deleted\nm_net deleted\n");
    EXPECT_NEAR(second.EvaluateIR(ir, {10, 10, 30, 30}), 0.6f, 1e-6);
}

}  // namespace
