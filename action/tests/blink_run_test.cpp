// The generated 119 package through the public class: a prepare stage and a
// blink on the drawn scene, and no blink on a still one.
#include "gesture_test_util.h"

using namespace gesture_test;

namespace {

class GestureRun : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(detector_.LoadModelFromFile(modelPath("attack119.bin").c_str(), 119), 0);
        detector_.SetLogging(true);
    }

    // Pushes one frame and answers its stage code.
    int frame(const gesture_scene::Scene& scene, double timeMs) {
        push(detector_, scene, timeMs);
        const int r = detector_.GetResult();
        lines_.push_back(detector_.GetLogLine());
        return r;
    }

    // The prepare stage up to its pass in zero-action mode: ready after
    // 0.2 s of frames (11), passed once 0.3 s more have gone by. Answers the
    // next free time.
    double prepare() {
        detector_.InitStage(LIVENESS_PREPARE);
        std::vector<int> codes;
        double t = 0;
        for (int i = 0; i < 6; ++i, t += 120) codes.push_back(frame(gesture_scene::Scene(), t));
        EXPECT_EQ(codes, (std::vector<int>{0, 0, 11, 0, 0, 1}));
        return t;
    }

    LivingDetecDll detector_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST_F(GestureRun, BlinkPassesTheEyeStage) {
    double t = prepare();
    detector_.InitStage(LIVENESS_EYE);
    const gesture_scene::Scene open, closed = eyesClosed();
    std::vector<int> codes;
    for (const gesture_scene::Scene* s : {&open, &open, &closed, &closed, &open, &open}) {
        codes.push_back(frame(*s, t));
        t += 100;
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0, 1, 1})) << lines_.back();
    const std::vector<float> eyes = detector_.GetCurEyeScore();
    EXPECT_GT(eyes[0], 0.7f);
    EXPECT_GT(eyes[1], 0.7f);
    EXPECT_LT(detector_.GetCurMouthScore(), 0.3f);
}

TEST_F(GestureRun, StillSceneNeverPasses) {
    double t = prepare();
    detector_.InitStage(LIVENESS_EYE);
    for (int i = 0; i < 12; ++i, t += 100) EXPECT_EQ(frame(gesture_scene::Scene(), t), 0) << lines_.back();
}
