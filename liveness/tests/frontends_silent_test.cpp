// Silent-liveness front end over generated "stlwrd" containers.

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "frontends_models.h"
#include "prism/silent_liveness.h"
#include "silent_liveness_core.h"

using namespace frontends_test;

namespace {

// Logits whose softmax is p.
std::vector<float> softmaxFor(float p) { return {std::log(p / (1 - p)), 0.0f}; }

// All three models have zero weights, so their outputs ignore the image. Model 1's score is its
// second output taken as is (bias s). Models 2 and 3 get logits whose softmax is p.
Bytes model1(float s) { return scripted(kColour2, {0.1f, s}); }
Bytes model2(float p) { return scripted(kGrey2, softmaxFor(p)); }
Bytes model3(float p) { return scripted(kGrey2, softmaxFor(p)); }

// A fixed seed gives the same pixels on every call, which lets tests compare scores of separate
// frames exactly.
cv::Mat frame(int rows = 240, int cols = 320) {
    cv::Mat m(rows, cols, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

struct Outcome {
    int code;
    int attack;
    std::vector<float> scores;
};

Outcome predict(StillwardFrontend& s, int flags, const cv::Mat& img = frame(), cv::Rect face = {100, 80, 60, 70}) {
    // -7 is no valid attack type, so a test can see whether Predict wrote the attack output.
    Outcome o{0, -7, {}};
    StillwardAttackType attack = static_cast<StillwardAttackType>(-7);
    o.code = s.Predict(img, attack, o.scores, flags, face);
    o.attack = attack;
    return o;
}

// Sets a little-endian 64-bit length at `at`.
Bytes withLength(Bytes b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    return b;
}

// Each container is loaded and then predicted with flags 7. The scores show which models loaded,
// with 0 where no model ran.
TEST(SilentLiveness, ContainerTable) {
    TempDir dir;
    const Bytes m1 = model1(0.9f), m2 = model2(0.8f), m3 = model3(0.7f);
    const Bytes all = stlwrd({{"model1", m1}, {"model2", m2}, {"model3", m3}});
    const Bytes junk(300, 0x42);
    struct Case {
        const char* what;
        Bytes container;
        int flags, device, code;
        std::vector<float> scores;  // of Predict(7) afterwards: 0 where no model ran
    } cases[] = {
        {"all three", all, -1, -1, SILENT_OK, {0.9f, 0.8f, 0.7f}},
        {"flags 2 loads model 2 only", stlwrd({{"model1", m1}, {"model2", m2}}), 2, -1, SILENT_OK, {0, 0.8f, 0}},
        {"flags 5", all, 5, -1, SILENT_OK, {0.9f, 0, 0.7f}},
        {"version byte differs", stlwrd({{"model1", m1}}, "20191129"), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"version byte differs, GPU", stlwrd({{"model1", m1}}, "30191128"), -1, 1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"device 0", all, -1, 0, SILENT_ERR_MODEL, {0, 0, 0}},
        {"device 1", all, -1, 1, SILENT_ERR_DEVICE, {0, 0, 0}},
        {"unknown names only", stlwrd({{"model4", m1}, {"Model1", m1}}), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"name up to its NUL", stlwrd({{std::string("model2\0old", 10), m2}}), -1, -1, SILENT_OK, {0, 0.8f, 0}},
        {"no record flagged", all, 8, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"record that does not load; the one before stays", stlwrd({{"model2", m2}, {"model1", junk}}), -1, -1,
         SILENT_ERR_MODEL, {0, 0.8f, 0}},
        {"no end marker", stlwrd({{"model1", m1}}, "20191128", ""), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"end marker cut", Bytes(all.begin(), all.end() - 1), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"cut inside a record", Bytes(all.begin(), all.begin() + 14 + 8 + 6 + 8 + 50), -1, -1, SILENT_ERR_MODEL,
         {0, 0, 0}},
        {"header only", Bytes(all.begin(), all.begin() + 14), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"shorter than its header", Bytes(all.begin(), all.begin() + 10), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"absurd name length", withLength(all, 14, uint64_t{1} << 40), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"name length past the end", withLength(all, 14, all.size()), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
        {"data length past the end", withLength(all, 14 + 8 + 6, all.size()), -1, -1, SILENT_ERR_MODEL, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StillwardFrontend s;
        EXPECT_EQ(s.LoadModels(dir.file("silent.stlwrd", c.container), c.flags, "", c.device), c.code);
        // Predict returns SILENT_OK and three scores even after a failed load.
        const Outcome o = predict(s, 7);
        EXPECT_EQ(o.code, SILENT_OK);
        ASSERT_EQ(o.scores.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(o.scores[k], c.scores[k], 1e-5) << k;
    }
    StillwardFrontend s;
    // A missing file and a folder are both refused as model errors.
    EXPECT_EQ(s.LoadModels(dir.path() + "/none.stlwrd", -1, -1), SILENT_ERR_MODEL);
    EXPECT_EQ(s.LoadModels(dir.path(), -1, -1), SILENT_ERR_MODEL);
    EXPECT_EQ(std::string(StillwardFrontend::GetVersion()),
              "Silence Liveness Version: 20191108\nCorresponding Model Version: 20191101");
}

// Model 1 passes only above 0.5; at exactly 0.5 it stops the chain. Models run in order 1, 2, 3 as
// flagged, and the first failure ends the prediction. Models that did not run score 0.
// ForwardCount's difference counts the runs. With flags 0 nothing runs and the verdict is
// SILENT_UNDECIDED.
TEST(SilentLiveness, ModelsRunInOrderAndStopAtTheFirstFailure) {
    TempDir dir;
    const struct {
        const char* what;
        float s1, p2, p3;
        int flags;
        int attack;
        std::vector<float> scores;
        long runs;
    } cases[] = {
        {"model 1 at 0.4 stops", 0.4f, 0.8f, 0.7f, 3, SILENT_ATTACK, {0.4f, 0, 0}, 1},
        {"model 1 at exactly 0.5 stops", 0.5f, 0.8f, 0.7f, 7, SILENT_ATTACK, {0.5f, 0, 0}, 1},
        {"model 2 fails", 0.9f, 0.3f, 0.7f, 7, SILENT_ATTACK, {0.9f, 0.3f, 0}, 2},
        {"all pass", 0.9f, 0.8f, 0.7f, 7, SILENT_LIVE, {0.9f, 0.8f, 0.7f}, 3},
        {"model 3 alone fails", 0.9f, 0.8f, 0.2f, 4, SILENT_ATTACK, {0, 0, 0.2f}, 1},
        {"no flag", 0.9f, 0.8f, 0.7f, 0, SILENT_UNDECIDED, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StillwardFrontend s;
        ASSERT_EQ(s.LoadModels(dir.file("s.stlwrd", stlwrd({{"model1", model1(c.s1)}, {"model2", model2(c.p2)},
                                                            {"model3", model3(c.p3)}})),
                               -1, -1),
                  SILENT_OK);
        const long before = synapse_seam::ForwardCount();
        const Outcome o = predict(s, c.flags);
        EXPECT_EQ(synapse_seam::ForwardCount() - before, c.runs);
        EXPECT_EQ(o.code, SILENT_OK);
        EXPECT_EQ(o.attack, c.attack);
        ASSERT_EQ(o.scores.size(), 3u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(o.scores[k], c.scores[k], 1e-5) << k;
    }

    // A run that fails is a module failure, whatever came before.
    StillwardFrontend s;
    ASSERT_EQ(s.LoadModels(dir.file("s.stlwrd", stlwrd({{"model1", model1(0.9f)}, {"model2", model2(0.8f)}})), 3, -1),
              SILENT_OK);
    int run = 0;
    // Fails the second run, which is model 2. The expected result is SILENT_ERR_RUN, with attack
    // left at SILENT_LIVE from model 1's passing run.
    synapse_seam::SetForwardHook([&](const Synapse&) { return ++run != 2; });
    const Outcome o = predict(s, 3);
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(o.code, SILENT_ERR_RUN);
    EXPECT_EQ(o.attack, SILENT_LIVE);

    // Copies share one core, which outlives the original.
    auto original = std::make_unique<StillwardFrontend>();
    ASSERT_EQ(original->LoadModels(dir.file("s.stlwrd", stlwrd({{"model1", model1(0.9f)}})), -1, -1), SILENT_OK);
    // Both the copy constructor and assignment share the core, so both still predict after the
    // original is destroyed.
    StillwardFrontend copy(*original);
    StillwardFrontend assigned;
    assigned = *original;
    original.reset();
    EXPECT_NEAR(predict(copy, 1).scores[0], 0.9f, 1e-5);
    EXPECT_NEAR(predict(assigned, 1).scores[0], 0.9f, 1e-5);
}

TEST(SilentLiveness, FramePreparation) {
    // Padding repeats the edge rows: 640 x 480 becomes 640 x 640.
    cv::Mat wide(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    wide.row(0).setTo(cv::Scalar(255, 255, 255));
    const cv::Mat square = prism::padToSquare(wide);
    ASSERT_EQ(square.size(), cv::Size(640, 640));
    // reshape(1).col(0) reads channel 0 of each row's first pixel. The 160 added rows split as 80
    // above and 80 below. The 80 rows above repeat the white row 0, giving 1 + 80 = 81 non-zero
    // rows.
    EXPECT_EQ(cv::countNonZero(square.reshape(1).col(0)), 81);
    EXPECT_EQ(prism::padToSquare(cv::Mat(101, 40, CV_8UC3)).size(), cv::Size(100, 101));

    // Model 1 sees the padded frame: with s = 0.5 + channel-0 mean / 255 the
    // 81 white rows of 640 show; the unpadded frame would give about 0.5.
    TempDir dir;
    std::vector<float> w(3 * 2, 0.0f);
    // Weights run channels x outputs, row by row, so index 1 is channel 0 into output 1. With bias
    // 0.5, the score is 0.5 + mean / 255. Padded, the mean is 255 × 81 / 640, giving a score of
    // about 0.627. Unpadded it would be 255 / 480, giving about 0.502.
    w[1] = 1.0f / 255;
    StillwardFrontend s;
    ASSERT_EQ(s.LoadModels(dir.file("m1.stlwrd", stlwrd({{"model1", scripted(kColour2, {0.0f, 0.5f}, w)}})), 1, -1),
              SILENT_OK);
    // An empty face box makes model 1 see the whole frame.
    const Outcome padded = predict(s, 1, wide, {});
    EXPECT_EQ(padded.code, SILENT_OK);
    EXPECT_GT(padded.scores[0], 0.6f);
    EXPECT_LT(padded.scores[0], 0.7f);

    // Models 2 and 3 see grey pixels: a frame blue in its top third and red
    // below reaches the grey net with the grey mean (about 60), not with the
    // bytes of the interleaved top rows (85).
    cv::Mat twoTone(240, 320, CV_8UC3, cv::Scalar(0, 0, 255));
    twoTone.rowRange(0, 80).setTo(cv::Scalar(255, 0, 0));
    StillwardFrontend grey;
    ASSERT_EQ(grey.LoadModels(dir.file("m2.stlwrd", stlwrd({{"model2", scripted(kGrey2, {0, 0}, {4.0f / 255, 0})},
                                                            {"model3", scripted(kGrey2, {0, 0}, {4.0f / 255, 0})}})),
                              -1, -1),
              SILENT_OK);
    // Blue rows have grey value about 29 and red rows about 76, so the mean is (80 × 29 + 160 ×
    // 76) / 240 ≈ 60.3. Output 0 is 4 × mean / 255 and output 1 is 0, so the softmax is 1 / (1 +
    // e^(-0.946)) ≈ 0.72.
    const double greyMean = (80 * 29.0 + 160 * 76.0) / 240;
    const Outcome g = predict(grey, 2, twoTone);
    EXPECT_NEAR(g.scores[1], 1 / (1 + std::exp(-4 * greyMean / 255)), 0.02);

    // A face box without area stands for the whole frame.
    const cv::Mat f = frame();
    // frame() is seeded, so exact equality holds: every zero-area box must give model 3 the same
    // input as the full-frame box.
    const Outcome whole = predict(grey, 4, f, {0, 0, f.cols, f.rows});
    for (const cv::Rect& none : {cv::Rect(), cv::Rect(30, 40, 0, 50), cv::Rect(30, 40, 50, 0)}) {
        const Outcome o = predict(grey, 4, f, none);
        EXPECT_EQ(o.code, SILENT_OK);
        EXPECT_EQ(o.scores[2], whole.scores[2]);
    }
}

TEST(SilentLiveness, FaceSquareOfModel3) {
    const cv::Mat f = frame(240, 320);
    const struct {
        const char* what;
        cv::Rect face;
        cv::Rect fromFrame;  // the part of the frame in the crop
        cv::Point at;        // where it lies in the crop
        cv::Size size;
    } cases[] = {
        {"inside", {100, 80, 60, 70}, {70, 50, 120, 120}, {0, 0}, {120, 120}},
        {"left of the frame", {-50, 80, 60, 70}, {0, 50, 60, 120}, {60, 0}, {120, 120}},
        {"at the right edge", {300, 80, 60, 70}, {259, 50, 61, 120}, {0, 0}, {120, 120}},
        {"at the bottom edge", {100, 230, 20, 10}, {90, 219, 40, 21}, {0, 0}, {40, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The crop side is twice the face width in every case: 60 gives 120 and 20 gives 40.
        const cv::Mat crop = prism::silentFaceCrop(f, c.face);
        ASSERT_EQ(crop.size(), c.size);
        // The expected crop is zeros with the frame part copied in, so any pixel outside the frame
        // must be 0. NORM_INF of 0 demands an exact match.
        cv::Mat want = cv::Mat::zeros(c.size, CV_8UC3);
        f(c.fromFrame).copyTo(want(cv::Rect(c.at, c.fromFrame.size())));
        EXPECT_EQ(cv::norm(crop, want, cv::NORM_INF), 0);
    }
}

TEST(SilentLiveness, ImagesItCannotReadLeaveTheOutputsAlone) {
    TempDir dir;
    StillwardFrontend s;
    ASSERT_EQ(s.LoadModels(dir.file("s.stlwrd", stlwrd({{"model1", model1(0.9f)}})), -1, -1), SILENT_OK);
    // Empty, zero-row, single-channel and 16-bit images are each refused with SILENT_ERR_IMAGE,
    // and the attack and scores outputs keep the caller's values.
    for (const cv::Mat& img : {cv::Mat(), cv::Mat(0, 10, CV_8UC3), cv::Mat(20, 20, CV_8UC1, cv::Scalar(3)),
                               cv::Mat(20, 20, CV_16UC3, cv::Scalar::all(3))}) {
        StillwardAttackType attack = SILENT_ATTACK;
        std::vector<float> scores = {0.25f};
        EXPECT_EQ(s.Predict(img, attack, scores, 7, {}), SILENT_ERR_IMAGE);
        EXPECT_EQ(attack, SILENT_ATTACK);
        EXPECT_EQ(scores, std::vector<float>{0.25f});
    }
    // A face box far wider than the frame is no face in it.
    StillwardAttackType attack = SILENT_ATTACK;
    std::vector<float> scores;
    // A 100000-wide box is also refused as an image error, and the empty score vector stays empty.
    EXPECT_EQ(s.Predict(frame(), attack, scores, 7, {0, 0, 100000, 10}), SILENT_ERR_IMAGE);
    EXPECT_TRUE(scores.empty());
}

}  // namespace
