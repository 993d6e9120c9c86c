// Attack scoring: the six input images and the codes of both procedures.
#include <opencv2/imgproc.hpp>

#include "gesture_test_util.h"

using namespace gesture_test;

namespace {

// A frame whose first row and first column stand out: blue top row, green
// left column, grey elsewhere.
cv::Mat markedFrame(int width, int height) {
    cv::Mat f(height, width, CV_8UC3, cv::Scalar::all(90));
    f.row(0).setTo(cv::Scalar(255, 0, 0));
    f.col(0).setTo(cv::Scalar(0, 255, 0));
    return f;
}

cv::Mat reference(const cv::Mat& frame, int top, int bottom, int left, int right, const cv::Rect& box,
                  cv::Size size) {
    cv::Mat padded, out;
    cv::copyMakeBorder(frame, padded, top, bottom, left, right, cv::BORDER_REPLICATE);
    cv::resize(padded(box), out, size, 0, 0, cv::INTER_LINEAR);
    return out;
}

double differs(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

}  // namespace

TEST(GestureAttack, InputGeometry) {
    // Border: the shorter side padded by half the difference before, the rest after.
    const cv::Mat landscape = markedFrame(640, 480);
    EXPECT_EQ(differs(MakeBorderInput(landscape),
                      reference(landscape, 80, 80, 0, 0, cv::Rect(0, 0, 640, 640), cv::Size(224, 224))),
              0.0);
    const cv::Mat portrait = markedFrame(481, 640);
    EXPECT_EQ(differs(MakeBorderInput(portrait),
                      reference(portrait, 0, 0, 79, 80, cv::Rect(0, 0, 640, 640), cv::Size(224, 224))),
              0.0);

    // Paper: the whole frame.
    cv::Mat paper;
    cv::resize(landscape, paper, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(differs(MakePaperInput(landscape), paper), 0.0);

    // Card with the face at x = 0: the box is taken whole, the part left of
    // the frame repeats the frame's first column.
    const cv::Rect edgeFace(0, 150, 100, 120);
    const cv::Mat card = MakeCardInput(landscape, edgeFace);
    ASSERT_EQ(card.size(), cv::Size(256, 256));
    EXPECT_EQ(differs(card, reference(landscape, 120, 0, 100, 0, cv::Rect(0, 150, 300, 360), cv::Size(256, 256))),
              0.0);
    for (int x = 0; x < 80; ++x) EXPECT_EQ(card.at<cv::Vec3b>(128, x), cv::Vec3b(0, 255, 0)) << x;

    // Mask3d: half margins, 256 x 256, the centre 224 x 224 kept.
    const cv::Rect face(300, 200, 101, 81);
    const cv::Mat mask3d = MakeMask3dInput(landscape, face);
    ASSERT_EQ(mask3d.size(), cv::Size(224, 224));
    const cv::Mat big = reference(landscape, 0, 0, 0, 0, cv::Rect(250, 160, 201, 161), cv::Size(256, 256));
    EXPECT_EQ(differs(mask3d, big(cv::Rect(16, 16, 224, 224))), 0.0);

    // Video: the doubled box from its clamped corner, cut to the frame.
    cv::Mat video;
    cv::resize(landscape(cv::Rect(0, 90, 200, 240)), video, cv::Size(224, 224), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(differs(MakeVideoInput(landscape, edgeFace), video), 0.0);
    cv::resize(landscape(cv::Rect(550, 380, 90, 100)), video, cv::Size(224, 224), 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(differs(MakeVideoInput(landscape, cv::Rect(600, 430, 100, 100)), video), 0.0);
}

// The mask mosaic: four patches around the key points, blue in all channels.
TEST(GestureAttack, MaskMosaic) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    const gesture_scene::Scene scene;
    const std::vector<float> k = gesture_scene::SceneKeyPoints(scene);
    // Mark the area around point D (the nose) and around the left eye.
    cv::rectangle(frame, cv::Rect(static_cast<int>(k[0]) - 5, static_cast<int>(k[9]) - 25, 10, 20),
                  cv::Scalar(200, 0, 0), cv::FILLED);
    cv::rectangle(frame, cv::Rect(static_cast<int>((k[1] + k[2]) / 2) - 10, static_cast<int>(k[10]) - 10, 20, 20),
                  cv::Scalar(150, 60, 0), cv::FILLED);
    const cv::Mat mosaic = MakeMaskInput(frame, scene.face, k);
    ASSERT_EQ(mosaic.size(), cv::Size(128, 128));
    std::vector<cv::Mat> ch;
    cv::split(mosaic, ch);
    EXPECT_EQ(differs(ch[0], ch[1]), 0.0);
    EXPECT_EQ(differs(ch[0], ch[2]), 0.0);
    EXPECT_EQ(ch[0].at<uchar>(32, 32), 150);  // A, top left
    EXPECT_EQ(ch[0].at<uchar>(32, 96), 10);   // B, top right
    EXPECT_EQ(ch[0].at<uchar>(96, 32), 10);   // C, bottom left
    EXPECT_EQ(ch[0].at<uchar>(105, 96), 200);  // D, bottom right, mostly above the nose
    EXPECT_EQ(ch[0].at<uchar>(126, 96), 10);

    EXPECT_TRUE(MakeMaskInput(frame, scene.face, std::vector<float>(10, 5.0f)).empty());
    std::vector<float> far = k;
    for (int i = 0; i < 9; ++i) far[static_cast<size_t>(i)] += 5000;
    EXPECT_TRUE(MakeMaskInput(frame, scene.face, far).empty());
    EXPECT_TRUE(MakeMaskInput(frame, cv::Rect(0, 0, 3, 3), k).empty());  // a patch of no pixel
}

// A face far outside the frame leaves no region for the face-based kinds;
// a huge one is sampled without building it at full size.
TEST(GestureAttack, RegionsOutsideTheFrame) {
    const cv::Mat frame = markedFrame(640, 480);
    const cv::Rect far(5000, 100, 100, 100);
    EXPECT_TRUE(MakeVideoInput(frame, far).empty());
    EXPECT_TRUE(MakeCardInput(frame, far).empty());
    EXPECT_TRUE(MakeMask3dInput(frame, far).empty());
    EXPECT_TRUE(MakeVideoInput(frame, cv::Rect(10, 10, 0, 10)).empty());
    const cv::Mat uniform(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat huge = MakeCardInput(uniform, cv::Rect(-50000000, -50000000, 100000000, 100000000));
    ASSERT_EQ(huge.size(), cv::Size(256, 256));
    EXPECT_EQ(huge.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(huge.at<cv::Vec3b>(255, 255), cv::Vec3b(1, 2, 3));
}

namespace {

// The constant attack nets answer 0.5 (two-class) and 0.25 (first output);
// thresholds at those values pass.
LivenessConfig edgeConfig() {
    LivenessConfig c;
    c.attack_op = 127;
    c.border_thres = 0.25f;
    c.mask_attack_thres = 0.5f;
    c.texture_thres = 0.5f;
    c.paper_thres = 0.5f;
    c.mask3d_thres = 0.25f;
    c.card_thres = 0.5f;
    return c;
}

struct CodeCase {
    const char* what;
    std::function<void(LivenessConfig&, cv::Rect&, std::vector<float>&)> change;
    int code;
    LivenessAttackScores scores;  // video, paper, border, mask, card, mask3d
    bool runsNets;
};

}  // namespace

TEST(GestureAttack, VerifyImgCodes) {
    auto context = loadedContext("const_attack127.bin", 127);
    const gesture_scene::Scene scene;
    cv::Mat frame = gesture_scene::DrawScene(scene);
    const CodeCase cases[] = {
        {"every score at its threshold", [](auto&, auto&, auto&) {}, 0, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"border", [](auto& c, auto&, auto&) { c.border_thres = 0.24f; }, -5, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"mask", [](auto& c, auto&, auto&) { c.mask_attack_thres = 0.49f; }, -2, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"paper", [](auto& c, auto&, auto&) { c.paper_thres = 0.49f; }, -3, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"mask3d", [](auto& c, auto&, auto&) { c.mask3d_thres = 0.24f; }, -6, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"video and card: the card, checked last",
         [](auto& c, auto&, auto&) { c.texture_thres = c.card_thres = 0.4f; }, -6, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"video and border: the video",
         [](auto& c, auto&, auto&) { c.texture_thres = 0.4f; c.border_thres = 0.2f; }, -1, {0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 0.25f}, true},
        {"attack_op 0", [](auto& c, auto&, auto&) { c.attack_op = 0; }, 0, {-1, -1, -1, -1, -1, -1}, false},
        {"mask with 10 key-point values",
         [](auto& c, auto&, auto& k) { c.mask_attack_thres = 0.1f; k.resize(10); }, 0, {0.5f, 0.5f, 0.25f, -1, 0.5f, 0.25f}, true},
        {"face far outside the frame",
         [](auto& c, auto& r, auto&) { c.texture_thres = c.card_thres = c.mask3d_thres = 0.0f; r.x = 9000; }, 0,
         {-1, 0.5f, 0.25f, 0.5f, -1, -1}, true},
    };
    for (const CodeCase& c : cases) {
        LivenessConfig config = edgeConfig();
        cv::Rect face = scene.face;
        std::vector<float> keyPoints = gesture_scene::SceneKeyPoints(scene);
        c.change(config, face, keyPoints);
        ApplyConfig(*context, config);
        LivenessAttackScores scores{};
        const long runs = synapse_seam::ForwardCount();
        EXPECT_EQ(ScoreAttacks(context->attack, *context, frame, face, keyPoints, scores), c.code) << c.what;
        EXPECT_EQ(synapse_seam::ForwardCount() > runs, c.runsNets) << c.what;
        const float got[6] = {scores.video, scores.paper, scores.border, scores.mask, scores.card, scores.mask3d};
        const float want[6] = {c.scores.video, c.scores.paper, c.scores.border,
                               c.scores.mask,  c.scores.card,  c.scores.mask3d};
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << c.what << " score " << i;
    }
    // VerifyImg leaves the last scores of VerifyBestImg alone.
    EXPECT_EQ(context->attack.last.video, -1.0f);
}

// VerifyBestImg scores the eye-stage sample and stops at the first attack.
TEST(GestureAttack, VerifyBestImgStopsAtTheFirstAttack) {
    auto context = loadedContext("const_attack127.bin", 127);
    LivenessConfig config = edgeConfig();
    config.texture_thres = config.card_thres = 0.4f;
    ApplyConfig(*context, config);
    EXPECT_EQ(ScoreBestImageAttacks(context->attack, *context), 0);  // nothing kept yet
    EXPECT_EQ(context->attack.last.video, -1.0f);
    push(*context, gesture_scene::Scene(), 0);
    ASSERT_EQ(context->frame.SampleList().size(), 4u);
    EXPECT_EQ(ScoreBestImageAttacks(context->attack, *context), -1);
    const LivenessAttackScores& last = context->attack.last;
    EXPECT_FLOAT_EQ(last.border, 0.25f);
    EXPECT_FLOAT_EQ(last.mask, 0.5f);
    EXPECT_FLOAT_EQ(last.video, 0.5f);
    EXPECT_EQ(last.paper, -1.0f);
    EXPECT_EQ(last.card, -1.0f);  // not run: the video came first
    config.texture_thres = 0.5f;
    ApplyConfig(*context, config);
    EXPECT_EQ(ScoreBestImageAttacks(context->attack, *context), -6);
    EXPECT_FLOAT_EQ(last.card, 0.5f);
}

// A kind selected by attack_op whose net the package did not hold is not
// run and never counts as an attack.
TEST(GestureAttack, UnloadedNetIsNeverAnAttack) {
    auto context = loadedContext("attack119.bin", 119);
    LivenessConfig config;
    config.attack_op = 127;
    config.mask_attack_thres = -5.0f;
    ApplyConfig(*context, config);
    const gesture_scene::Scene scene;
    cv::Mat frame = gesture_scene::DrawScene(scene);
    LivenessAttackScores scores{};
    EXPECT_EQ(ScoreAttacks(context->attack, *context, frame, scene.face, gesture_scene::SceneKeyPoints(scene), scores),
              0);
    EXPECT_EQ(scores.mask, -1.0f);
    EXPECT_GE(scores.video, 0.0f);
}

// The brightness-driven nets of the 119 package: a normal scene passes, a
// bright screen-like one is a video and a card attack.
TEST(GestureAttack, BrightSceneThroughThePublicClass) {
    LivingDetecDll detector;
    ASSERT_EQ(detector.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
    gesture_scene::Scene scene;
    cv::Mat frame = gesture_scene::DrawScene(scene);
    cv::Rect face = scene.face;
    std::vector<float> keyPoints = gesture_scene::SceneKeyPoints(scene);
    LivenessAttackScores scores{};
    EXPECT_EQ(detector.VerifyImg(frame, face, keyPoints, scores), 0);
    EXPECT_LT(scores.video, 0.5f);
    scene.background = 255;
    scene.skin = cv::Scalar(235, 245, 255);
    frame = gesture_scene::DrawScene(scene);
    EXPECT_EQ(detector.VerifyImg(frame, face, keyPoints, scores), -6);
    EXPECT_GT(scores.video, 0.5f);
    EXPECT_GT(scores.card, 0.5f);
    EXPECT_LT(scores.paper, 0.5f);
    // A grey frame is scored as its BGR copy; an empty one runs nothing.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(detector.VerifyImg(grey, face, keyPoints, scores), -6);
    cv::Mat empty;
    EXPECT_EQ(detector.VerifyImg(empty, face, keyPoints, scores), 0);
    EXPECT_EQ(scores.border, -1.0f);
}
