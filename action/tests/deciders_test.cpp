// The stage deciders on histories set up directly.
#include "gesture_test_util.h"

using namespace gesture_test;

namespace {

// A frontal face of 260 x 300 pixels in a 640 x 480 frame, empty histories.
class GestureDecider : public testing::Test {
protected:
    // Margins are 190 px left and right and 90 px top and bottom; the loops below call SetUp again
    // to undo each case's change.
    void SetUp() override {
        f.rect = cv::Rect(190, 90, 260, 300);
        f.cols = 640;
        f.rows = 480;
        f.face = gesture_scene::FrontalQuality();
    }

    // Rebuilds the eye history from scratch; times start at 0.1 s, not 0, because t is raised
    // before each push.
    void eyes(const std::vector<std::pair<float, float>>& values) {
        m.eye = EyeTrack{};
        double t = 0.0;
        for (const auto& v : values) {
            m.eye.times.push_back(t += 0.1);
            m.eye.left.push_back(v.first);
            m.eye.right.push_back(v.second);
        }
    }

    // The mouth and the talk history alike.
    void mouth(const std::vector<float>& values) {
        // Both tracks get the same times and values, so one helper serves the mouth and the talk
        // deciders.
        m.mouth = MouthTrack{};
        m.talk = TalkTrack{};
        double t = 0.0;
        for (float v : values) {
            m.mouth.times.push_back(t += 0.1);
            m.mouth.scores.push_back(v);
            m.talk.times.push_back(t);
            m.talk.scores.push_back(v);
        }
    }

    // Missing pitch values are filled with 0, so a yaw-only history is level.
    void poses(const std::vector<float>& yaw, const std::vector<float>& pitch = {}) {
        m.pose = PoseTrack{};
        double t = 0.0;
        auto p = pitch.begin();
        for (float y : yaw) {
            m.pose.times.push_back(t += 0.1);
            m.pose.yaw.push_back(y);
            m.pose.pitch.push_back(p != pitch.end() ? *p++ : 0.0f);
        }
    }

    // The gate of a steady frontal face seen for 0.3 s.
    void gate(QualityGate& g) {
        // Two frames 0.3 s apart pass the gate's 0.2 s minimum, checked at the end of PrepareGate.
        g = QualityGate{};
        f.time = 1.0;
        g.Add(f);
        f.time = 1.3;
        g.Add(f);
    }

    // f is the current frame seen by the deciders, m the histories they judge.
    FrameAnalyzer f;
    MotionAnalyzer m;
};

}  // namespace

TEST_F(GestureDecider, Blink) {
    // open and closed differ in both eyes; half at 0.5 does not count as closed.
    const std::pair<float, float> open{0.9f, 0.85f}, closed{0.1f, 0.2f}, half{0.5f, 0.5f};
    struct Case {
        const char* what;
        std::vector<std::pair<float, float>> history;
        int expected;
    } cases[] = {
        {"open, closed, open", {open, closed, open}, 1},
        {"open, half, open", {open, half, open}, 0},
        {"closed, open: no open before the closing", {closed, open}, 0},
        {"closed, closed, open", {closed, closed, open}, 0},
        {"open, closed", {open, closed}, 0},
        {"one eye closed", {open, {0.1f, 0.9f}, open}, 0},
        {"open only", {open, open}, 0},
        {"one frame", {open}, 0},
        {"newest eye not run (occluded)", {open, closed, open, {-1.0f, -1.0f}}, 10},
        {"newest eye turned away", {open, closed, open, {-2.0f, -2.0f}}, 0},
    };
    // A blink needs open, then closed in both eyes, then open. A newest value of -1 (eye net not
    // run) answers 10, while -2 (face turned) answers 0.
    for (const Case& c : cases) {
        eyes(c.history);
        EXPECT_EQ(CheckBlink(m, f), c.expected) << c.what;
    }
}

// The pre-checks of the blink and mouth deciders, in their order.
TEST_F(GestureDecider, FaceChecksBeforeTheAction) {
    // Each case passes the same face to both deciders and expects the same code from each.
    struct Case {
        const char* what;
        cv::Rect rect;
        float clarity, brightness;
        int expected;
    } cases[] = {
        {"ready", {190, 90, 260, 300}, 0.9f, 0.6f, 1},
        {"face 249 wide", {190, 90, 249, 300}, 0.9f, 0.6f, 2},
        {"face 401 wide", {100, 40, 401, 300}, 0.9f, 0.6f, 3},
        {"left margin", {31, 90, 260, 300}, 0.9f, 0.6f, 8},
        {"bottom margin", {190, 170, 260, 300}, 0.9f, 0.6f, 8},
        {"blurred in the light", {190, 90, 260, 300}, 0.5f, 0.6f, 0},
        {"blurred in the dark", {190, 90, 260, 300}, 0.5f, 0.3f, 1},
    };
    // 31 / 640 is about 0.048 and the bottom margin 480 - 470 = 10 px is about 0.021, so both
    // cases fall under the 0.05 margin and answer 8. Width 249 is under the minimum 250 and 401
    // answers 3. Clarity 0.5 fails at brightness 0.6 but passes at 0.3, so blur is forgiven in the
    // dark.
    for (const Case& c : cases) {
        f.rect = c.rect;
        f.face.clarity = c.clarity;
        f.face.brightness = c.brightness;
        eyes({{0.9f, 0.9f}, {0.1f, 0.1f}, {0.9f, 0.9f}});
        EXPECT_EQ(CheckBlink(m, f), c.expected) << "blink: " << c.what;
        mouth({0.2f, 0.8f, 0.8f});
        EXPECT_EQ(CheckMouth(m, f), c.expected) << "mouth: " << c.what;
    }
}

TEST_F(GestureDecider, Mouth) {
    struct Case {
        std::vector<float> history;
        int expected;
    } cases[] = {
        {{0.2f, 0.8f, 0.8f}, 1},   {{0.2f, 0.8f, 0.7f}, 0},  {{0.2f, 0.7f, 0.8f}, 0},
        {{0.4f, 0.8f, 0.8f}, 0},   {{-2.0f, 0.8f, 0.8f}, 0}, {{0.1f, -2.0f, 0.8f, 0.9f}, 1},
        {{0.2f, 0.8f, -1.0f}, 10}, {{0.8f}, 0},
    };
    // The last two values must both reach 0.8 after a start of 0.2; a start of 0.4 or -2 fails,
    // but a -2 between start and opening is skipped, and a newest -1 answers 10.
    for (const Case& c : cases) {
        mouth(c.history);
        EXPECT_EQ(CheckMouth(m, f), c.expected) << testing::PrintToString(c.history);
    }
}

TEST_F(GestureDecider, Talk) {
    struct Case {
        std::vector<float> history;
        int expected;
    } cases[] = {
        {{0.01f, 0.2f}, 1},          // max (0.01 + 0.2) / 2 = 0.105 against 0.01
        {{0.1f, 0.2f}, 0},           // 0.15 against 0.1
        {{0.0f, 0.004f}, 0},         // max 0.002: too quiet
        {{0.0f, 0.008f}, 1},         // max 0.004
        {{-1.0f, 0.01f, 0.2f}, 0},   // no start from the first entry: 1 and -1 only halve
        {{0.01f, 0.2f, -2.0f}, 10},  // the newest mouth value is missing
        {{0.3f}, 0},
    };
    // mouth() also fills the talk history, so each case feeds CheckTalk the same values.
    for (const Case& c : cases) {
        mouth(c.history);
        EXPECT_EQ(CheckTalk(m, f), c.expected) << testing::PrintToString(c.history);
    }
}

TEST_F(GestureDecider, Turns) {
    // Positive yaw is a left turn and negative a right one; the limit of 20 is set here for every
    // case.
    f.settings.headyaw_max_thres = 20.0f;
    struct Case {
        std::vector<float> yaw;
        int left, right;
    } cases[] = {
        {{5, 12, 25}, 1, 0},   // 25 - 5 > 10, 25 > 20, 20 - 10 > 5
        {{12, 25}, 0, 0},      // 20 - 10 is not above 12
        {{5, 12, 20}, 0, 0},   // 20 is not past the limit
        {{-5, -12, -25}, 0, 1},
        {{-12, -25}, 0, 0},
        {{25}, 0, 0},
    };
    for (const Case& c : cases) {
        poses(c.yaw);
        // The pose helpers are only called with at least two entries; CheckTurnLeft is called for
        // every case, one-entry histories included.
        const int left = c.yaw.size() < 2 ? 0 : TurnLeftPose(m, f);
        const int right = c.yaw.size() < 2 ? 0 : TurnRightPose(m, f);
        EXPECT_EQ(left, c.left) << testing::PrintToString(c.yaw);
        EXPECT_EQ(right, c.right) << testing::PrintToString(c.yaw);
        EXPECT_EQ(CheckTurnLeft(m, f), c.left) << testing::PrintToString(c.yaw);  // strict, another stage
    }

    // In its own stage the turn also needs flow; in strict mode another
    // stage asks for the pose alone.
    poses({5, 12, 25});
    // In its own stage the turn also needs an action flow score: 0.9 passes, 0.3 fails. In another
    // stage with strict_action on, the pose alone passes, and with it off the same history answers
    // 0.
    m.stage = "left";
    m.actionFlowScore = 0.9f;
    EXPECT_EQ(CheckTurnLeft(m, f), 1);
    m.actionFlowScore = 0.3f;
    EXPECT_EQ(CheckTurnLeft(m, f), 0);
    m.stage = "eye";
    EXPECT_EQ(CheckTurnLeft(m, f), 1);
    f.settings.strict_action = 0;
    EXPECT_EQ(CheckTurnLeft(m, f), 0);
    // Half the margins count for turns.
    f.rect.x = 15;  // 15 / 640 < 0.025
    EXPECT_EQ(CheckTurnLeft(m, f), 8);
    f.rect.x = 20;  // 20 / 640 > 0.025, though under 0.05
    EXPECT_EQ(CheckTurnLeft(m, f), 0);
}

TEST_F(GestureDecider, HeadUpAndDown) {
    struct Case {
        std::vector<float> pitch;
        int up, down;
    } cases[] = {
        {{21, 21}, 1, 0},  {{-16, -16}, 0, 1}, {{0, 10}, 0, 0},   {{-10, 6}, 1, 0},
        {{5, -6}, 0, 1},   {{0, 15}, 0, 0},    {{0, -10}, 0, 0},  {{30}, 0, 0},
    };
    // Not only the newest pitch decides: 6 after -10 counts as up while 15 after 0 does not, and
    // -6 after 5 counts as down while -10 after 0 does not.
    for (const Case& c : cases) {
        poses(std::vector<float>(c.pitch.size(), 0.0f), c.pitch);
        EXPECT_EQ(CheckHeadUp(m), c.up) << testing::PrintToString(c.pitch);
        EXPECT_EQ(CheckHeadDown(m), c.down) << testing::PrintToString(c.pitch);
    }
}

TEST_F(GestureDecider, HeadShake) {
    struct Case {
        const char* what;
        std::vector<float> yaw;
        int expected;
    } cases[] = {
        {"centre, left, right, off centre", {5, 35, -30, 15}, 1},
        {"largest before the centre", {35, 5, -30, 15}, 0},
        {"span of only 60", {5, 30, -30, 15}, 0},
        {"back at the centre", {5, 35, -30, 5}, 0},
        {"right first", {0, -35, 30, -15}, 1},
    };
    // A shake needs yaw on both sides spanning more than 60 (35 to -30 is 65; 30 to -30 fails), a
    // largest value after the centre frame, and a newest value off centre (15 passes, 5 fails).
    for (const Case& c : cases) {
        poses(c.yaw);
        // poses() starts at 0.1 s; this moves the first frame to time 0.
        m.pose.times[0] = 0.0;  // a centre frame at time 0 counts
        EXPECT_EQ(CheckHeadShake(m, f), c.expected) << c.what;
    }
}

// The prepare gate answers its first failing check, in order.
TEST_F(GestureDecider, PrepareGate) {
    struct Case {
        const char* what;
        std::function<void(FrameAnalyzer&)> change;
        int expected;
    } cases[] = {
        {"ready", [](FrameAnalyzer&) {}, 1},
        {"left edge", [](FrameAnalyzer& f) { f.rect.x = 20; }, 8},
        {"narrow", [](FrameAnalyzer& f) { f.rect.width = 240; }, 2},
        {"narrow after a light stage", [](FrameAnalyzer& f) { f.rect.width = 225; f.stage = "light"; }, 1},
        {"wide", [](FrameAnalyzer& f) { f.rect = cv::Rect(100, 40, 410, 300); }, 3},
        {"turned", [](FrameAnalyzer& f) { f.face.yaw = 25; }, 4},
        {"rolled", [](FrameAnalyzer& f) { f.face.roll = -25; }, 4},
        {"dark", [](FrameAnalyzer& f) { f.face.brightness = 0.2f; }, 6},
        {"bright", [](FrameAnalyzer& f) { f.face.brightness = 0.96f; }, 7},
        {"blurred", [](FrameAnalyzer& f) { f.face.clarity = 0.5f; }, 5},
        {"mask, switch off", [](FrameAnalyzer& f) { f.face.mask = 0.9f; }, 1},
        {"mask", [](FrameAnalyzer& f) { f.face.mask = 0.9f; f.settings.mask = 1; }, 16},
        {"sunglasses", [](FrameAnalyzer& f) { f.face.sunglass = 0.95f; f.settings.sunglass = 1; }, 15},
        {"occluded", [](FrameAnalyzer& f) { f.face.occlusion = 0.6f; }, 10},
        {"occluded, switch off", [](FrameAnalyzer& f) { f.face.occlusion = 0.6f; f.settings.occlusion = 0; }, 1},
        {"mouth open", [](FrameAnalyzer& f) { f.face.mouthOpening = 0.8f; }, 13},
        {"eyes closed", [](FrameAnalyzer& f) { f.face.leftEyeOpening = f.face.rightEyeOpening = 0.2f; }, 14},
        {"one eye closed", [](FrameAnalyzer& f) { f.face.leftEyeOpening = 0.2f; }, 1},
    };
    // Each case restores the frame, the settings and the stage first, so one case's change cannot
    // leak into the next. Width 240 fails the minimum of 250, but after a light stage 225 still
    // passes; mask and sunglass count only with their switches on, while occlusion counts by
    // default. Closing both eyes answers 14, closing one does not.
    for (const Case& c : cases) {
        SetUp();
        f.settings = DefaultSettings();
        f.stage.clear();
        c.change(f);
        gate(m.prepare);
        EXPECT_EQ(CheckPrepare(m, f), c.expected) << c.what;
    }
    // Under 0.2 s of frames nothing is judged.
    SetUp();
    // 1.0 to 1.19 s is under the 0.2 s minimum, so even a brightness of 0.1 is not judged yet.
    f.face.brightness = 0.1f;
    m.prepare = QualityGate{};
    f.time = 1.0;
    m.prepare.Add(f);
    f.time = 1.19;
    m.prepare.Add(f);
    EXPECT_EQ(CheckPrepare(m, f), 0);
}

// The light gate before and after its first pass, and its steadiness.
TEST_F(GestureDecider, LightGate) {
    struct Case {
        const char* what;
        std::function<void(FrameAnalyzer&)> change;
        int before, after;
    } cases[] = {
        {"ready", [](FrameAnalyzer&) {}, 1, 1},
        {"at 0.5 % from the left edge", [](FrameAnalyzer& f) { f.rect.x = 3; }, 8, -22},
        {"at the right edge", [](FrameAnalyzer& f) { f.rect.x = 380; }, 8, -22},
        {"narrower than min_face - 30", [](FrameAnalyzer& f) { f.rect.width = 219; }, 2, -20},
        {"wider than max_face", [](FrameAnalyzer& f) { f.rect = cv::Rect(100, 40, 410, 300); }, 3, 1},
        {"yaw 21", [](FrameAnalyzer& f) { f.face.yaw = 21; }, 4, 1},
        {"yaw 35", [](FrameAnalyzer& f) { f.face.yaw = 35; }, 4, -21},
        {"dark", [](FrameAnalyzer& f) { f.face.brightness = 0.2f; }, 6, 1},
        {"mouth open", [](FrameAnalyzer& f) { f.face.mouthOpening = 0.8f; }, 13, 1},
    };
    // Each case runs with passedOnce 0 and 1. After a first pass, some failures turn into negative
    // codes (-22 margin, -20 narrow, -21 yaw 35) and others (too wide, yaw 21, dark, mouth open)
    // pass. An x of 3 is under 0.5 % of 640 (3.2 px), and x 380 leaves no right margin.
    for (const Case& c : cases) {
        for (int passed = 0; passed < 2; ++passed) {
            SetUp();
            f.settings = DefaultSettings();
            c.change(f);
            gate(m.light);
            m.light.passedOnce = static_cast<uint8_t>(passed);
            EXPECT_EQ(LightGateCheck(m, f), passed ? c.after : c.before) << c.what;
        }
    }
    // A pass sets passedOnce itself.
    SetUp();
    gate(m.light);
    EXPECT_EQ(LightGateCheck(m, f), 1);
    EXPECT_EQ(m.light.passedOnce, 1);
}

TEST_F(GestureDecider, LightNeedsSteadinessWhenStable) {
    // A loaded context, because the light check runs the steady net on the flow image.
    auto context = loadedContext();
    FrameAnalyzer& cf = context->frame;
    MotionAnalyzer& cm = context->motion;
    cf.rect = f.rect;
    cf.cols = f.cols;
    cf.rows = f.rows;
    cf.face = f.face;
    cf.time = 1.0;
    cm.light.Add(cf);
    cf.time = 1.3;
    cm.light.Add(cf);
    // A zero flow image holds no motion and falls in the steady class.
    cm.flowImage = cv::Mat::zeros(64, 64, CV_8UC3);  // no motion: the steady class
    cm.flowTimes.assign(1, 1.3);
    EXPECT_EQ(CheckLight(cm, cf), 1);
    cf.settings.stable = 1;
    EXPECT_EQ(CheckLight(cm, cf), 5);  // steady for less than 0.55 s
    // Moving the flow time from 1.3 to 1.9 s, 0.6 s later, meets the 0.55 s need.
    cm.flowTimes.assign(1, 1.9);
    EXPECT_EQ(CheckLight(cm, cf), 1);
}
