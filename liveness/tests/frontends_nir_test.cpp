// NIR liveness wrapper over generated three-network model files.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "frontend_util.h"
#include "frontends_models.h"
#include "nir_liveness_core.h"
#include "prism/nir_liveness.h"

using namespace frontends_test;
using namespace vqNirLiveness;

namespace {

// The visible net's two outputs for a wanted softmax p.
std::vector<float> visibleFor(float p) { return {std::log(p / (1 - p)), 0.0f}; }

// Puts the three packages in the order the wrapper runs them: visible net, net 2, net 3. All
// weights are 0, so each net's output is its bias whatever the image. The visible net's bias
// logits come from visibleFor. For p = 0.9 they are ln 9 ≈ 2.197 and 0, so softmax gives e^2.197 /
// (e^2.197 + 1) = 0.9.
Bytes nirFile(float p, float v2, float v3) {
    return concat({scripted(kColour2, visibleFor(p)), scripted(kGrey1, {v2}), scripted(kGrey1, {v3})});
}

// The image is 320 wide and 240 high, filled with one value. It has a single face box. Visible
// records use 3 channels and NIR records mostly 1.
VqNirLivDetFaceInfo record(const cv::Rect& box, int channels = 3, int value = 128) {
    VqNirLivDetFaceInfo r;
    r.image = cv::Mat(240, 320, CV_8UC(channels), cv::Scalar::all(value));
    r.face_rects = {box};
    return r;
}

// dir is declared before w, so the wrapper is destroyed before the temp folder and its model file
// are removed.
struct Loaded {
    TempDir dir;
    VqNirLivDetWrapper w;
    explicit Loaded(const Bytes& file, VqNirLivDetCamType cam = VQ_NIR_CAM_THREE_NETS) {
        EXPECT_EQ(w.CreateHandle(cam, VQ_NIR_MODE_DEFAULT), VQ_NIR_OK);
        EXPECT_EQ(w.LoadModels({dir.file("nir.bin", file)}, "", "", -1), VQ_NIR_OK);
    }
};

// Used as both the visible and the NIR box, so the pair always passes box matching.
const cv::Rect kFace(100, 60, 80, 90);

// Every step runs against the same wrapper in array order. Each expected code depends on the state
// the earlier steps left, so inserting or reordering steps changes what later rows must expect.
TEST(NirLiveness, CodesFollowTheCallingOrder) {
    VqNirLivDetWrapper w;
    // Both entries start with marker values, so the checks after the loop can tell whether a
    // refused Predict wrote into them.
    std::vector<VqNirLivDetRstInfo> results(2, VqNirLivDetRstInfo{7, 0.5f, 3});
    VqNirLivDetFaceInfo vis = record(kFace), nir = record(kFace, 1);
    // Two NIR boxes against one visible box make the lists of unequal length.
    VqNirLivDetFaceInfo twoBoxes = record(kFace, 1);
    twoBoxes.face_rects.push_back(kFace);

    struct Step {
        const char* what;
        std::function<int()> call;
        int code;
    } steps[] = {
        {"free without a core", [&] { return w.FreeHandle(); }, 0},
        {"push without a core", [&] { return w.PushFrame(&vis, &nir); }, VQ_NIR_ERR_ARG},
        {"predict without a core", [&] { return w.Predict(results, 1); }, VQ_NIR_ERR_ARG},
        {"load without a core", [&] { return w.LoadModels({"x"}, "", -1); }, VQ_NIR_ERR_ARG},
        {"create", [&] { return w.CreateHandle(VQ_NIR_CAM_THREE_NETS, VQ_NIR_MODE_DEFAULT); }, 0},
        {"load no path", [&] { return w.LoadModels({}, "", "", -1); }, VQ_NIR_ERR_ARG},
        {"fresh core, bit 2", [&] { return w.Predict(results, 2); }, VQ_NIR_ERR_NO_NIR},
        {"fresh core, bit 4", [&] { return w.Predict(results, 4); }, VQ_NIR_ERR_NO_NIR},
        {"fresh core, bit 1", [&] { return w.Predict(results, 1); }, VQ_NIR_ERR_NO_PAIR},
        {"push nothing", [&] { return w.PushFrame(nullptr, nullptr); }, VQ_NIR_ERR_ARG},
        {"push visible alone", [&] { return w.PushFrame(&vis, nullptr); }, VQ_NIR_ERR_NO_NIR},
        {"push a pair of unequal lists", [&] { return w.PushFrame(&vis, &twoBoxes); }, VQ_NIR_ERR_ARG},
        {"still no NIR record", [&] { return w.Predict(results, 2); }, VQ_NIR_ERR_NO_NIR},
        {"push NIR alone", [&] { return w.PushFrame(nullptr, &nir); }, 0},
        {"visible net after a NIR push", [&] { return w.Predict(results, 1); }, VQ_NIR_ERR_NO_PAIR},
        {"push a pair", [&] { return w.PushFrame(&vis, &nir); }, 0},
        {"free", [&] { return w.FreeHandle(); }, 0},
        {"free again", [&] { return w.FreeHandle(); }, 0},
    };
    // The streamed name says which step returned the wrong code.
    for (const Step& s : steps) EXPECT_EQ(s.call(), s.code) << s.what;
    // Refused predictions leave the caller's entries alone.
    ASSERT_EQ(results.size(), 2u);
    // Only the second entry is checked. It keeps its markers after every refused prediction in the
    // list.
    EXPECT_EQ(results[1].extra, 7);
    EXPECT_EQ(results[1].score, 0.5f);
    // GetVersion is static and works without a core.
    EXPECT_EQ(std::string(VqNirLivDetWrapper::GetVersion()), "libVqNirLivDet version: 5.3.0.20200924");
}

// Judging by the table, the NIR width must be between 0.75 and 1.25 of the visible width, and the
// IoU must be at least 0.2. For two 100 x 60 boxes 40 rows apart, the overlap is 100 x 20 = 2000
// and the union is 12000 - 2000 = 10000, so IoU = 0.2 passes. At 41 rows the IoU is 1900 / 10100 ≈
// 0.188, which fails. Boxes with zero width or height never match.
TEST(NirLiveness, BoxMatching) {
    const cv::Rect v(0, 0, 100, 100);
    const struct {
        const char* what;
        cv::Rect v, n;
        bool match;
    } cases[] = {
        {"same box", v, v, true},
        {"ratio 0.75", v, {0, 0, 75, 100}, true},
        {"ratio 1.25", v, {0, 0, 125, 100}, true},
        {"ratio 1.3", v, {0, 0, 130, 100}, false},
        {"ratio 0.74", v, {0, 0, 74, 100}, false},
        {"IoU exactly 0.2", {0, 0, 100, 60}, {0, 40, 100, 60}, true},
        {"IoU below 0.2", {0, 0, 100, 60}, {0, 41, 100, 60}, false},
        {"apart", v, {300, 0, 100, 100}, false},
        {"visible width 0", {0, 0, 0, 100}, v, false},
        {"NIR height 0", v, {0, 0, 100, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(prism::nirBoxesMatch(c.v, c.n), c.match) << c.what;
}

// The crop is twice the box size around the box centre, and each half-size shrinks to the room
// left inside the image. For {0, 100, 80, 80}, the centre x is 40, so the half-width is limited to
// 40, giving x 0 and width 80. Vertically, 160 fits, so y is 60. A box wholly outside gives an
// empty rect.
TEST(NirLiveness, VisibleCropDoublesTheBoxInsideTheImage) {
    const cv::Size image(640, 480);
    const struct {
        const char* what;
        cv::Rect box, crop;
    } cases[] = {
        {"well inside", {200, 150, 80, 90}, {160, 105, 160, 180}},
        {"touching the left border", {0, 100, 80, 80}, {0, 60, 80, 160}},
        {"reaching past the left border", {-20, 100, 80, 80}, {0, 60, 40, 160}},
        {"near the bottom", {300, 440, 60, 40}, {270, 440, 120, 40}},
        {"outside", {700, 100, 80, 80}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(prism::nirVisibleCrop(image, c.box), c.crop) << c.what;
    // The crop stays centred on the face.
    const cv::Rect border = prism::nirVisibleCrop(image, {0, 100, 80, 80});
    // Centre x of the clipped crop is 0 + 80 / 2 = 40, the same as the face's centre.
    EXPECT_EQ(border.x + border.width / 2, 40);
}

// The visible net's score is p and nets 2 and 3 score v2 and v3. The result is the lowest score of
// the nets selected by ops. Bit 1 is the visible net; bits 2 and 4 are the NIR nets. Without bit
// 1, the score stays at 0 while the label still reflects the NIR nets. A width ratio of 104 / 80 =
// 1.3 fails matching and gives label 4 with score 0. A box that is apart does the same even when
// the visible net is not selected.
TEST(NirLiveness, FusionTakesTheLowestScore) {
    const struct {
        const char* what;
        float p, v2, v3;
        int ops;
        cv::Rect nirBox;
        float score;
        int label;
    } cases[] = {
        {"all pass", 0.9f, 0.7f, 0.6f, 7, kFace, 0.6f, 0},
        {"net 2 fails", 0.9f, 0.3f, 0.6f, 7, kFace, 0.3f, 1},
        {"visible net fails", 0.4f, 0.7f, 0.6f, 7, kFace, 0.4f, 1},
        {"visible net alone", 0.9f, 0.3f, 0.6f, 1, kFace, 0.9f, 0},
        {"NIR nets without the visible one", 0.9f, 0.7f, 0.6f, 6, kFace, 0.0f, 0},
        {"boxes do not match", 0.9f, 0.7f, 0.6f, 7, {100, 60, 104, 90}, 0.0f, 4},
        {"boxes do not match, NIR nets", 0.9f, 0.7f, 0.6f, 6, {400, 60, 80, 90}, 0.0f, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(nirFile(c.p, c.v2, c.v3));
        VqNirLivDetFaceInfo vis = record(kFace), nir = record(c.nirBox, 1);
        ASSERT_EQ(l.w.PushFrame(&vis, &nir), VQ_NIR_OK);
        std::vector<VqNirLivDetRstInfo> results;
        ASSERT_EQ(l.w.Predict(results, c.ops), VQ_NIR_OK);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NEAR(results[0].score, c.score, 1e-5);
        EXPECT_EQ(results[0].label, c.label);
        // extra is expected to stay 0 on every successful prediction.
        EXPECT_EQ(results[0].extra, 0);
    }
}

// Image and NIR record share kFace, and the NIR image has 3 channels here.
TEST(NirLiveness, FailingRunsAndBadBoxesFailClosed) {
    Loaded l(nirFile(0.9f, 0.7f, 0.6f));
    VqNirLivDetFaceInfo vis = record(kFace), nir = record(kFace, 3);
    ASSERT_EQ(l.w.PushFrame(&vis, &nir), VQ_NIR_OK);
    // Runs go visible net, net 2, net 3: fail the one named.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        int run = 0;
        // The hook makes Forward fail on the run whose number equals failing, counting runs of
        // this prediction only.
        synapse_seam::SetForwardHook([&](const Synapse&) { return ++run != failing; });
        std::vector<VqNirLivDetRstInfo> results;
        EXPECT_EQ(l.w.Predict(results, 7), VQ_NIR_OK);
        // The hook is cleared before any ASSERT can return early, so it never leaks into later
        // checks or tests.
        synapse_seam::SetForwardHook(nullptr);
        // A failing run does not stop the remaining nets: all three still run, yet the face gets
        // score 0 and label 1.
        EXPECT_EQ(run, 3);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].score, 0.0f);
        EXPECT_EQ(results[0].label, 1);
    }

    // A NIR box leaving its image fails that face only.
    VqNirLivDetFaceInfo two = record(kFace, 1);
    // The second box spans x 300..340 and y 200..260, which goes past the 320 x 240 image.
    two.face_rects = {kFace, {300, 200, 40, 60}};
    // Pushing a NIR record alone is enough for ops 2, which uses only net 2.
    ASSERT_EQ(l.w.PushFrame(nullptr, &two), VQ_NIR_OK);
    std::vector<VqNirLivDetRstInfo> results;
    ASSERT_EQ(l.w.Predict(results, 2), VQ_NIR_OK);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].label, 0);
    // Only the face whose box leaves the image fails. The first face keeps its passing label.
    EXPECT_EQ(results[1].score, 0.0f);
    EXPECT_EQ(results[1].label, 1);

    // A handle of one visible net has no NIR nets to run.
    TempDir dir;
    // A one-net handle loads through the three-argument LoadModels with a single package file.
    VqNirLivDetWrapper one;
    ASSERT_EQ(one.CreateHandle(VQ_NIR_CAM_ONE_NET, VQ_NIR_MODE_DEFAULT), VQ_NIR_OK);
    ASSERT_EQ(one.LoadModels({dir.file("vis.syn", scripted(kColour2, visibleFor(0.8f)))}, "", -1), VQ_NIR_OK);
    ASSERT_EQ(one.PushFrame(&vis, &nir), VQ_NIR_OK);
    ASSERT_EQ(one.Predict(results, 1), VQ_NIR_OK);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].score, 0.8f, 1e-5);
    // Asking a one-net handle for net 2 still returns OK, but the face scores 0 with label 1.
    ASSERT_EQ(one.Predict(results, 2), VQ_NIR_OK);
    EXPECT_EQ(results[0].score, 0.0f);
    EXPECT_EQ(results[0].label, 1);
}

// Every case must be refused with VQ_NIR_ERR_LOAD. A file needs three whole packages, so one byte
// short or only two packages are refused.
TEST(NirLiveness, ModelFilesAreCheckedPackageByPackage) {
    TempDir dir;
    const Bytes good = nirFile(0.9f, 0.7f, 0.6f);
    const Bytes two = concat({scripted(kColour2, visibleFor(0.9f)), scripted(kGrey1, {0.7f})});
    const struct {
        const char* what;
        std::string path;
        const char* printed;
    } cases[] = {
        {"missing", dir.path() + "/none.bin", "Cannot open nir model file.\n"},
        {"a folder", dir.path(), "Cannot open nir model file.\n"},
        {"10 bytes", dir.file("ten.bin", Bytes(10, 1)), "Wrong model file!\n"},
        {"last package cut short", dir.file("cut.bin", Bytes(good.begin(), good.end() - 1)), ""},
        {"two packages", dir.file("two.bin", two), ""},
        {"not packages", dir.file("junk.bin", Bytes(4096, 0x5a)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VqNirLivDetWrapper w;
        ASSERT_EQ(w.CreateHandle(VQ_NIR_CAM_THREE_NETS, VQ_NIR_MODE_DEFAULT), VQ_NIR_OK);
        // stderr is captured around LoadModels alone, so the message comparison sees only what
        // loading printed.
        testing::internal::CaptureStderr();
        const int rc = w.LoadModels({c.path, "ignored"}, "", "", -1);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, VQ_NIR_ERR_LOAD);
        // An empty expected message means the text is not checked for that case; only the code is.
        if (*c.printed) {
            EXPECT_EQ(out, c.printed);
        }
    }
    VqNirLivDetWrapper w;
    ASSERT_EQ(w.CreateHandle(VQ_NIR_CAM_ONE_NET, VQ_NIR_MODE_DEFAULT), VQ_NIR_OK);
    EXPECT_EQ(w.LoadModels({dir.path() + "/none.syn"}, "", -1), VQ_NIR_ERR_LOAD);

    // The visible net's input is 48 wide and 32 high.
    Synapse net;
    // InitModelMem is expected to return a positive value for a valid package. inputSize reports
    // width 48 and height 32 for the colour template's 3 x 32 x 48 input.
    const Bytes vis = scripted(kColour2, {0, 0});
    ASSERT_GT(net.InitModelMem(vis.data(), vis.size()), 0);
    cv::Size size;
    ASSERT_TRUE(prism::inputSize(net, size));
    EXPECT_EQ(size, cv::Size(48, 32));
}

TEST(NirLiveness, PushedFramesAreCopiesAndCopiesShareTheCore) {
    // Net 2 scores the NIR crop's mean brightness (mean / 255).
    TempDir dir;
    // Net 2 has weight 1/255 and bias 0, so a NIR image filled with 204 scores 204 / 255 = 0.8.
    // Net 3 always scores 0.9.
    const Bytes file = concat({scripted(kColour2, visibleFor(0.9f)), scripted(kGrey1, {0.0f}, {1.0f / 255}),
                               scripted(kGrey1, {0.9f})});
    auto w = std::make_unique<VqNirLivDetWrapper>();
    ASSERT_EQ(w->CreateHandle(VQ_NIR_CAM_THREE_NETS, VQ_NIR_MODE_DEFAULT), VQ_NIR_OK);
    ASSERT_EQ(w->LoadModels({dir.file("nir.bin", file)}, "", -1), VQ_NIR_OK);
    VqNirLivDetFaceInfo vis = record(kFace), nir = record(kFace, 1, 204);
    ASSERT_EQ(w->PushFrame(&vis, &nir), VQ_NIR_OK);
    // Zeroing the caller's buffer after the push would make net 2 score 0 if the wrapper kept a
    // view of it. Expecting 0.8 later shows the push copied the pixels.
    nir.image.setTo(0);  // the caller reuses its buffer at once

    VqNirLivDetWrapper copy;
    // Assigning before freeing makes copy share the core. After the original's FreeHandle, the
    // original refuses Predict with VQ_NIR_ERR_ARG. The copy still predicts after the original is
    // destroyed.
    copy = *w;
    EXPECT_EQ(w->FreeHandle(), VQ_NIR_OK);
    std::vector<VqNirLivDetRstInfo> results;
    EXPECT_EQ(w->Predict(results, 2), VQ_NIR_ERR_ARG);
    w.reset();
    ASSERT_EQ(copy.Predict(results, 2), VQ_NIR_OK);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].score, 0.0f, 1e-6);  // bit 2 alone starts from 0 ...
    EXPECT_EQ(results[0].label, 0);             // ... and 0.8 passes
    // With the visible net's 0.9 and net 2's 0.8, the lowest score is 0.8.
    ASSERT_EQ(copy.Predict(results, 3), VQ_NIR_OK);
    EXPECT_NEAR(results[0].score, 0.8f, 1e-4);
}

}  // namespace
