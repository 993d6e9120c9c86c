// FaceTracker on deterministic synthetic sequences: textured squares (the
// faces) moving over a textured background, with the squares' boxes as the
// detections.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "prism/face_tracker.h"

namespace {

// Smooth noise tinted towards one colour: a face whose hue-saturation
// histogram differs from the other faces' and from the background's.
cv::Mat Texture(cv::Size size, unsigned seed, const cv::Scalar& tint) {
    cv::Mat noise(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    cv::Mat tinted;
    cv::addWeighted(noise, 0.5, cv::Mat(size, CV_8UC3, tint), 0.5, 0, tinted);
    return tinted;
}

const cv::Scalar kRed(40, 40, 220);
const cv::Scalar kGreen(60, 200, 40);
const cv::Scalar kGrey(128, 128, 128);

struct Face {
    cv::Rect box;
    cv::Scalar tint;
    unsigned seed;
};

class Scene {
public:
    explicit Scene(cv::Size size) : background_(Texture(size, 99, kGrey)) {}

    // The frame with each face drawn at its box (the texture is fixed per
    // face, so a moving face shifts its pixels).
    cv::Mat Draw(const std::vector<Face>& faces) const {
        cv::Mat frame = background_.clone();
        for (const Face& f : faces) {
            const cv::Mat texture = Texture(cv::Size(f.box.width, f.box.height), f.seed, f.tint);
            const cv::Rect inside = f.box & cv::Rect(0, 0, frame.cols, frame.rows);
            texture(cv::Rect(inside.tl() - f.box.tl(), inside.size())).copyTo(frame(inside));
        }
        return frame;
    }

private:
    cv::Mat background_;
};

struct Step {
    std::vector<TrackResult> results;
    std::vector<TrackEvent> events;
};

// One frame: the faces drawn, the detected ones passed as boxes.
Step Track(FaceTracker& tracker, const Scene& scene, const std::vector<Face>& drawn,
           const std::vector<cv::Rect>& detected) {
    Step s;
    EXPECT_TRUE(tracker.DoTracking(scene.Draw(drawn), detected, s.results, s.events));
    return s;
}

Step TrackDetected(FaceTracker& tracker, const Scene& scene, const std::vector<Face>& faces) {
    std::vector<cv::Rect> boxes;
    for (const Face& f : faces) boxes.push_back(f.box);
    return Track(tracker, scene, faces, boxes);
}

std::string Describe(const Step& s) {
    std::string out = "results";
    for (const TrackResult& r : s.results)
        out += " {" + std::to_string(r.id) + " " + std::to_string(r.x) + "," + std::to_string(r.y) +
               " " + std::to_string(r.width) + "x" + std::to_string(r.height) + "}";
    out += " events";
    for (const TrackEvent& e : s.events)
        out += " (" + std::to_string(e.track_id) + "," + std::to_string(e.state) + ")";
    return out;
}

void ExpectResult(const Step& s, size_t i, int id, const cv::Rect& box) {
    ASSERT_LT(i, s.results.size()) << Describe(s);
    const TrackResult& r = s.results[i];
    EXPECT_EQ(r.id, id) << Describe(s);
    EXPECT_EQ(cv::Rect(r.x, r.y, r.width, r.height), box) << Describe(s);
}

void ExpectEvents(const Step& s, const std::vector<std::pair<int, int>>& expected) {
    std::vector<std::pair<int, int>> got;
    for (const TrackEvent& e : s.events) got.emplace_back(e.track_id, e.state);
    EXPECT_EQ(got, expected) << Describe(s);
}

const cv::Size kFrame(320, 240);

}  // namespace

TEST(FaceTracker, BornAtTheThirdFrameThenKept) {
    Scene scene(kFrame);
    FaceTracker tracker;
    for (int k = 0; k < 6; ++k) {
        const Face face{cv::Rect(100 + 2 * k, 80 + k, 60, 60), kRed, 1};
        const Step s = TrackDetected(tracker, scene, {face});
        ASSERT_EQ(s.results.size(), 1u) << "frame " << k;
        if (k < 2) {
            ExpectResult(s, 0, -1, face.box);
            ExpectEvents(s, {});
        } else {
            ExpectResult(s, 0, 0, face.box);
            ExpectEvents(s, {{0, k == 2 ? TRACK_CREATED : TRACK_KEPT}});
        }
    }
}

TEST(FaceTracker, IdsFollowTheirFacesWhateverTheDetectionOrder) {
    Scene scene(kFrame);
    FaceTracker tracker;
    for (int k = 0; k < 6; ++k) {
        const Face left{cv::Rect(30 + 2 * k, 60, 60, 60), kRed, 1};
        const Face right{cv::Rect(220 - 2 * k, 70, 56, 56), kGreen, 2};
        // From frame 4 on the detector lists the faces the other way round.
        const std::vector<Face> faces =
            k < 4 ? std::vector<Face>{left, right} : std::vector<Face>{right, left};
        const Step s = TrackDetected(tracker, scene, faces);
        if (k < 2) continue;
        if (k == 2) ExpectEvents(s, {{0, TRACK_CREATED}, {1, TRACK_CREATED}});
        if (k < 4) {
            ExpectResult(s, 0, 0, left.box);
            ExpectResult(s, 1, 1, right.box);
        } else {
            ExpectEvents(s, {{0, TRACK_KEPT}, {1, TRACK_KEPT}});
            ExpectResult(s, 0, 1, right.box);
            ExpectResult(s, 1, 0, left.box);
        }
    }
}

TEST(FaceTracker, AmbiguousChainDelaysBirth) {
    struct Case {
        const char* what;
        std::vector<cv::Rect> first;  // detections of frame 0
        int birth;                    // frame in which the track is born
    };
    const Case cases[] = {
        {"one detection in frame 0", {cv::Rect(103, 100, 60, 60)}, 2},
        // Frame 1's detection continues either of the two of frame 0: no chain
        // runs through it, so the track needs frame 3.
        {"two detections in frame 0", {cv::Rect(100, 100, 60, 60), cv::Rect(106, 100, 60, 60)}, 3},
    };
    const Face face{cv::Rect(103, 100, 60, 60), kRed, 1};
    for (const Case& c : cases) {
        Scene scene(kFrame);
        FaceTracker tracker;
        for (int k = 0; k < 5; ++k) {
            const std::vector<cv::Rect> boxes = k == 0 ? c.first : std::vector<cv::Rect>{face.box};
            const Step s = Track(tracker, scene, {face}, boxes);
            const int id = k < c.birth ? -1 : 0;
            for (size_t i = 0; i < s.results.size(); ++i)
                EXPECT_EQ(s.results[i].id, id) << c.what << ", frame " << k << ": " << Describe(s);
            if (k == c.birth) ExpectEvents(s, {{0, TRACK_CREATED}});
        }
    }
}

// Detections of consecutive frames link into a chain when their boxes
// overlap by more than 0.4 (IoU) and their heights differ by less than a
// fifth.
TEST(FaceTracker, ChainLinksNeedOverlapAndLikeHeights) {
    struct Case {
        const char* what;
        std::vector<cv::Rect> boxes;  // frames 0, 1, 2, 3
        int birth;                    // -1: never
    };
    // 60-pixel squares moved by s overlap by (60 - s) / (60 + s).
    auto moving = [](int s) {
        std::vector<cv::Rect> b;
        for (int k = 0; k < 4; ++k) b.emplace_back(80 + s * k, 80, 60, 60);
        return b;
    };
    auto heights = [](int other) {
        return std::vector<cv::Rect>{{100, 80, 60, 60}, {100, 80, 60, other}, {100, 80, 60, 60}, {100, 80, 60, other}};
    };
    const Case cases[] = {
        {"overlap 0.412", moving(25), 2},
        {"overlap 0.395", moving(26), -1},
        {"heights 49 of 60", heights(49), 2},
        {"heights 47 of 60", heights(47), -1},
    };
    for (const Case& c : cases) {
        Scene scene(kFrame);
        FaceTracker tracker;
        for (int k = 0; k < 4; ++k) {
            const Step s = Track(tracker, scene, {{c.boxes[k], kRed, 1}}, {c.boxes[k]});
            const bool born = c.birth >= 0 && k >= c.birth;
            EXPECT_EQ(s.results[0].id, born ? 0 : -1) << c.what << ", frame " << k << ": " << Describe(s);
        }
    }
}

// Chains of one or two detections make tracks when the settings ask for
// them, born in the first or second frame.
TEST(FaceTracker, ChainLengthsAreHonoured) {
    for (int length : {1, 2, 3}) {
        Scene scene(kFrame);
        FaceTracker tracker;
        TrackerSettings settings = tracker.Settings();
        settings.min_chain_length = length;
        ASSERT_TRUE(tracker.SetSettings(settings));
        for (int k = 0; k < 4; ++k) {
            const Face face{cv::Rect(100 + 2 * k, 80, 60, 60), kRed, 1};
            const Step s = TrackDetected(tracker, scene, {face});
            const int id = k + 1 < length ? -1 : 0;
            EXPECT_EQ(s.results[0].id, id) << "length " << length << ", frame " << k << ": " << Describe(s);
            if (k + 1 == length) ExpectEvents(s, {{0, TRACK_CREATED}});
        }
    }
    FaceTracker tracker;
    TrackerSettings bad = tracker.Settings();
    for (int length : {0, 4}) {
        bad.min_chain_length = length;
        EXPECT_FALSE(tracker.SetSettings(bad)) << length;
    }
}

// A chain that takes a detection of frame n - 2 leaves the other detection
// of frame n - 1 that linked to it with a single link: its chain is whole
// again and makes a track in the same frame.
TEST(FaceTracker, ATakenDetectionEndsAnAmbiguity) {
    const cv::Rect a(100, 100, 60, 60), a2(140, 100, 60, 60);  // frame 0
    const cv::Rect b1(95, 100, 60, 60), b2(120, 100, 60, 60);  // frame 1: b2 links a and a2
    const cv::Rect d1(95, 100, 60, 60), d2(125, 100, 60, 60);  // frame 2
    Scene scene(kFrame);
    FaceTracker tracker;
    Track(tracker, scene, {}, {a, a2});
    Track(tracker, scene, {}, {b1, b2});
    const Step s = Track(tracker, scene, {}, {d1, d2});
    ExpectEvents(s, {{0, TRACK_CREATED}, {1, TRACK_CREATED}});
    ExpectResult(s, 0, 0, d1);
    ExpectResult(s, 1, 1, d2);
}

// A crowd of boxes on one place: every chain is ambiguous, no track is
// born (the work stays linear in the links; bench_tracker measures it).
TEST(FaceTracker, CrowdedFramesMakeNoChains) {
    std::vector<cv::Rect> crowd;
    for (int i = 0; i < 400; ++i) crowd.emplace_back(100 + i % 20, 60 + i / 20, 60, 60);
    Scene scene(kFrame);
    FaceTracker tracker;
    for (int k = 0; k < 3; ++k) {
        const Step s = Track(tracker, scene, {}, crowd);
        EXPECT_TRUE(s.events.empty()) << "frame " << k;
        for (const TrackResult& r : s.results) ASSERT_EQ(r.id, -1) << "frame " << k;
    }
}

// A lost track and a returning face of one colour, its body region of
// another: the same face comes back while the size ratio holds, and only
// when the pairing scores above t4 (0.28).
TEST(FaceTracker, LostTrackTakesBackWithinSizeAndScore) {
    const cv::Scalar face(0, 0, 255), ground(0, 255, 0), body(255, 0, 0);
    const cv::Rect first(130, 60, 60, 60);  // centre (160, 90)
    struct Case {
        const char* what;
        int side;      // of the returning face, centred where the track was
        bool newBody;  // a band of another colour where its body region lies
        int id;
    };
    const Case cases[] = {
        {"half the size", 31, false, 0},
        {"under half the size", 29, false, -1},
        {"another body, score 0.283", 34, true, 0},
        {"another body, score 0.267", 32, true, -1},
    };
    for (const Case& c : cases) {
        FaceTracker tracker;
        std::vector<TrackResult> results;
        std::vector<TrackEvent> events;
        cv::Mat frame(kFrame, CV_8UC3, ground);
        frame(first).setTo(face);
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(tracker.DoTracking(frame, {first}, results, events));
        const cv::Mat empty(kFrame, CV_8UC3, ground);
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(tracker.DoTracking(empty, {}, results, events));
        const cv::Rect back(160 - c.side / 2, 90 - c.side / 2, c.side, c.side);
        cv::Mat returning(kFrame, CV_8UC3, ground);
        if (c.newBody) returning.rowRange(110, kFrame.height).setTo(body);
        returning(back).setTo(face);
        ASSERT_TRUE(tracker.DoTracking(returning, {back}, results, events));
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].id, c.id) << c.what;
    }
}

TEST(FaceTracker, LostTrackTakesBackItsOwnFaceOnly) {
    struct Case {
        const char* what;
        Face returning;
        int id;
    };
    const Case cases[] = {
        {"the same face, moved a little", {cv::Rect(123, 81, 60, 60), kRed, 1}, 0},
        {"another face in the same place", {cv::Rect(120, 80, 60, 60), kGreen, 2}, -1},
    };
    for (const Case& c : cases) {
        Scene scene(kFrame);
        FaceTracker tracker;
        const Face face{cv::Rect(120, 80, 60, 60), kRed, 1};
        for (int k = 0; k < 3; ++k) TrackDetected(tracker, scene, {face});
        // Five frames in which the detector misses the face: the track is
        // lost, kept, and reports no box.
        for (int k = 0; k < 5; ++k) {
            const Step s = Track(tracker, scene, {face}, {});
            EXPECT_TRUE(s.results.empty()) << c.what << ": " << Describe(s);
            ExpectEvents(s, {{0, TRACK_KEPT}});
        }
        const Step s = TrackDetected(tracker, scene, {c.returning});
        ExpectResult(s, 0, c.id, c.returning.box);
        EXPECT_EQ(s.results.size(), 1u) << c.what;
    }
}

TEST(FaceTracker, RemovedAfter150LostFrames) {
    const cv::Size small(160, 120);
    Scene scene(small);
    FaceTracker tracker;
    const Face face{cv::Rect(40, 30, 40, 40), kRed, 1};
    for (int k = 0; k < 3; ++k) TrackDetected(tracker, scene, {face});
    // Lost from frame 3 on; frame 3 + 150 removes it.
    const cv::Mat empty = scene.Draw({});
    std::vector<TrackResult> results;
    std::vector<TrackEvent> events;
    for (int n = 3; n < 153; ++n) {
        ASSERT_TRUE(tracker.DoTracking(empty, {}, results, events));
        ASSERT_EQ(events.size(), 1u) << "frame " << n;
        ASSERT_EQ(events[0].state, TRACK_KEPT) << "frame " << n;
    }
    ASSERT_TRUE(tracker.DoTracking(empty, {}, results, events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].track_id, 0);
    EXPECT_EQ(events[0].state, TRACK_REMOVED);
    ASSERT_TRUE(tracker.DoTracking(empty, {}, results, events));
    EXPECT_TRUE(events.empty());

    // The face comes back: a new track with the next id.
    for (int k = 0; k < 2; ++k) TrackDetected(tracker, scene, {face});
    const Step s = TrackDetected(tracker, scene, {face});
    ExpectEvents(s, {{1, TRACK_CREATED}});
}

TEST(FaceTracker, WideFrameRoundTrip) {
    Scene scene(cv::Size(1920, 1080));
    FaceTracker tracker;
    const Face face{cv::Rect(1000, 500, 200, 200), kRed, 1};
    Step s;
    for (int k = 0; k < 3; ++k) s = TrackDetected(tracker, scene, {face});
    ExpectEvents(s, {{0, TRACK_CREATED}});
    ExpectResult(s, 0, 0, face.box);
}

TEST(FaceTracker, OpticalFlowFollowsAnUndetectedFace) {
    for (const bool flow : {false, true}) {
        Scene scene(kFrame);
        FaceTracker tracker;
        TrackerSettings settings = tracker.Settings();
        EXPECT_EQ(settings.optical_flow, 0);  // off unless switched on
        settings.optical_flow = flow ? 1 : 0;
        ASSERT_TRUE(tracker.SetSettings(settings));
        for (int k = 0; k < 8; ++k) {
            const Face face{cv::Rect(100 + 3 * k, 80 + 2 * k, 60, 60), kRed, 1};
            const bool detected = k < 3 || k == 7;
            const Step s = detected ? TrackDetected(tracker, scene, {face})
                                    : Track(tracker, scene, {face}, {});
            if (k < 2) continue;
            ExpectEvents(s, {{0, k == 2 ? TRACK_CREATED : TRACK_KEPT}});
            if (detected) {
                ExpectResult(s, 0, 0, face.box);
                continue;
            }
            if (!flow) {
                EXPECT_TRUE(s.results.empty()) << "frame " << k << ": " << Describe(s);
                continue;
            }
            // No detection: the flow box stands in, appended after the
            // (here no) detections.
            ASSERT_EQ(s.results.size(), 1u) << "frame " << k;
            const TrackResult& r = s.results[0];
            EXPECT_EQ(r.id, 0);
            EXPECT_NEAR(r.x, face.box.x, 2) << Describe(s);
            EXPECT_NEAR(r.y, face.box.y, 2) << Describe(s);
            EXPECT_NEAR(r.width, 60, 3) << Describe(s);
        }
    }
}

TEST(FaceTracker, RefusesBadInputWithoutChangingState) {
    Scene scene(kFrame);
    FaceTracker tracker;
    const Face face{cv::Rect(100, 80, 60, 60), kRed, 1};
    for (int k = 0; k < 2; ++k) TrackDetected(tracker, scene, {face});

    const cv::Mat good = scene.Draw({face});
    cv::Mat grey;
    cv::cvtColor(good, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* what;
        cv::Mat frame;
        std::vector<cv::Rect> boxes;
    };
    const Case cases[] = {
        {"empty frame", cv::Mat(), {face.box}},
        {"grey frame", grey, {face.box}},
        {"four channels", cv::Mat(kFrame, CV_8UC4, cv::Scalar::all(0)), {face.box}},
        {"16-bit colour", cv::Mat(kFrame, CV_16UC3, cv::Scalar::all(0)), {face.box}},
        {"negative width", good, {cv::Rect(100, 80, -60, 60)}},
        {"box far outside", good, {cv::Rect(2000000000, 80, 60, 60)}},
    };
    for (const Case& c : cases) {
        std::vector<TrackResult> results{{5, 1, 1, 1, 1}};
        std::vector<TrackEvent> events{{5, 0}};
        EXPECT_FALSE(tracker.DoTracking(c.frame, c.boxes, results, events)) << c.what;
        EXPECT_TRUE(results.empty()) << c.what;
        EXPECT_TRUE(events.empty()) << c.what;
    }
    // The refused calls did not count as frames: this is the third one.
    const Step s = TrackDetected(tracker, scene, {face});
    ExpectEvents(s, {{0, TRACK_CREATED}});
    ExpectResult(s, 0, 0, face.box);
}

TEST(FaceTracker, SettingsAreChecked) {
    FaceTracker tracker;
    TrackerSettings bad = tracker.Settings();
    bad.lost_frame_limit = 0;
    EXPECT_FALSE(tracker.SetSettings(bad));
    bad = tracker.Settings();
    bad.threshold_mode = 2;
    EXPECT_FALSE(tracker.SetSettings(bad));
    EXPECT_EQ(tracker.Settings().lost_frame_limit, 150);
    EXPECT_EQ(tracker.Settings().min_chain_length, 3);
    EXPECT_EQ(tracker.Settings().threshold_mode, 0);
}
