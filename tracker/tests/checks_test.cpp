// Frame keys against replayed frames, and the screen check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <functional>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

// A frame whose key (the mean of its blue channel) is exactly the mean of
// the given blue values.
struct KeyFrame {
    cv::Mat pixels;
    InputImage image{};
    explicit KeyFrame(std::vector<int> blue) {
        pixels = cv::Mat(1, static_cast<int>(blue.size()), CV_8UC3, cv::Scalar::all(0));
        for (size_t i = 0; i < blue.size(); ++i) pixels.at<cv::Vec3b>(0, static_cast<int>(i))[0] = static_cast<uchar>(blue[i]);
        image.data = pixels.data;
        image.width = pixels.cols;
        image.height = 1;
        image.format = TRACK_FORMAT_BGR;
    }
};

struct CheckStep {
    std::vector<int> blue;
    int curr, pre;
};

void runSteps(void* h, const std::vector<CheckStep>& steps) {
    const tracer::LivenessTracker& t = *static_cast<tracer::LivenessTracker*>(h);
    for (size_t i = 0; i < steps.size(); ++i) {
        KeyFrame f(steps[i].blue);
        ASSERT_EQ(vqCheckFrame(h, &f.image), 0);
        EXPECT_EQ(t.curr_cnt, steps[i].curr) << "frame " << i;
        EXPECT_EQ(t.pre_cnt, steps[i].pre) << "frame " << i;
    }
}

TEST(TracerFrameCheck, RepeatedKeysCountRuns) {
    struct Sequence {
        const char* name;
        std::vector<CheckStep> steps;
        int maxDuplicates;
        size_t keys;
    };
    const std::vector<int> A = {10}, B = {20}, black = {0};
    const Sequence sequences[] = {
        {"identical frames", {{A, 0, 0}, {A, 0, 0}, {A, 0, 0}}, 0, 1},
        {"A B A B A", {{A, 0, 0}, {B, 0, 0}, {A, 0, 0}, {B, 1, 0}, {A, 2, 0}}, 2, 5},
        {"black frames", {{black, 1, 0}, {black, 2, 0}, {black, 3, 0}}, 3, 1},
        {"a new key ends the run", {{A, 0, 0}, {B, 0, 0}, {A, 0, 0}, {B, 1, 0}, {{30}, 0, 0}}, 1, 5},
    };
    for (const Sequence& s : sequences) {
        Handle handle;
        ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
        SCOPED_TRACE(s.name);
        runSteps(handle.h, s.steps);
        EXPECT_EQ(handle.tracker().max_duplicate_cnt, s.maxDuplicates);
        EXPECT_EQ(handle.tracker().currentKeys.size(), s.keys);
    }
}

TEST(TracerFrameCheck, NeedsAntihookAndChangesNothingWithout) {
    Handle handle;
    KeyFrame f({10});
    EXPECT_EQ(vqCheckFrame(handle.h, &f.image), TRACK_ERR_ANTIHOOK);
    EXPECT_TRUE(handle.tracker().currentKeys.empty());
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    KeyFrame none({});
    none.image.width = 0;
    EXPECT_EQ(vqCheckFrame(handle.h, &none.image), TRACK_ERR_EMPTY);
    EXPECT_TRUE(handle.tracker().currentKeys.empty());
}

TEST(TracerFrameCheck, CacheCarriesKeysIntoTheNextProcess) {
    for (const char* content : {"10.5 20.25 ", "10.5 20.25", "10.5\n20.25\n"}) {
        SCOPED_TRACE(content);
        TempFolder folder;
        Handle handle;
        ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
        setLogAndSaveImage(handle.h, true, folder.path.c_str(), false);
        std::ofstream(folder.path + "/varnoq/FrameCache.txt") << content;
        // 20.25 repeats an earlier key, then 10.5 continues the run.
        runSteps(handle.h, {{{20, 20, 20, 21}, 0, 0}, {{10, 11}, 0, 1}});
        EXPECT_EQ(handle.tracker().earlierKeys, (std::vector<float>{10.5f, 20.25f}));
        EXPECT_TRUE(handle.tracker().is_pre_match);
        EXPECT_EQ(handle.tracker().max_duplicate_cnt, 1);
    }
}

TEST(TracerFrameCheck, WithoutALogFolderNoCacheIsReadOrWritten) {
    TempFolder folder;
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    KeyFrame f({20, 20, 20, 21});
    ASSERT_EQ(vqCheckFrame(handle.h, &f.image), 0);
    EXPECT_TRUE(handle.tracker().earlierKeys.empty());
    handle.tracker().SaveFrameCache();  // no folder, nothing written

    // With a folder the report writes the keys, each with 20 digits and a
    // blank, and a later handle reads all of them back.
    setLogAndSaveImage(handle.h, true, folder.path.c_str(), false);
    handle.tracker().SaveFrameCache();
    std::ifstream in(folder.path + "/varnoq/FrameCache.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "20.25 ");
}

// A key that six digits would not give back: the next process must find
// the very same float.
TEST(TracerFrameCheck, CacheKeysMatchAcrossProcesses) {
    TempFolder folder;
    const std::vector<int> blue = {10, 11, 11};
    {
        Handle first;
        ASSERT_EQ(vqSetParam(first.h, "antihook", 1), 0);
        setLogAndSaveImage(first.h, true, folder.path.c_str(), false);
        runSteps(first.h, {{blue, 0, 0}});
        first.tracker().SaveFrameCache();
    }
    std::ifstream in(folder.path + "/varnoq/FrameCache.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "10.666666984558105469 ");
    Handle next;
    ASSERT_EQ(vqSetParam(next.h, "antihook", 1), 0);
    setLogAndSaveImage(next.h, true, folder.path.c_str(), false);
    runSteps(next.h, {{blue, 0, 0}});
    EXPECT_TRUE(next.tracker().is_pre_match);
}

// The cache only needs the newest keys: a report writes at most 4096 of
// them and a check reads no more than that from the end of the file. A file
// without a number is read once, not at every frame.
TEST(TracerFrameCheck, CacheIsCappedAndABadOneReadOnce) {
    TempFolder folder;
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    setLogAndSaveImage(handle.h, true, folder.path.c_str(), false);
    const std::string cache = folder.path + "/varnoq/FrameCache.txt";
    tracer::LivenessTracker& t = handle.tracker();

    // 7 MB of keys: the last 4096 are taken.
    {
        std::ofstream out(cache);
        for (int i = 0; i < 300000; ++i) out << i << ".25 ";
    }
    runSteps(handle.h, {{{10}, 0, 0}});
    ASSERT_EQ(t.earlierKeys.size(), 4096u);
    EXPECT_EQ(t.earlierKeys.front(), 295904.25f);
    EXPECT_EQ(t.earlierKeys.back(), 299999.25f);
    // A read that starts inside a number drops what it has of it: here the
    // 128 KB from the end start at the "4" of the first key.
    {
        const std::string blanks(25, ' ');
        std::ofstream out(cache);
        out << "123456789.5" << blanks;
        for (int i = 0; i < 4095; ++i) out << "12345.5" << blanks;
    }
    Handle other;
    ASSERT_EQ(vqSetParam(other.h, "antihook", 1), 0);
    setLogAndSaveImage(other.h, true, folder.path.c_str(), false);
    runSteps(other.h, {{{10}, 0, 0}});
    EXPECT_EQ(other.tracker().earlierKeys, std::vector<float>(4095, 12345.5f));

    // The report keeps the newest keys.
    t.currentKeys.clear();
    for (int i = 0; i < 5000; ++i) t.currentKeys.push_back(static_cast<float>(i));
    t.SaveFrameCache();
    {
        std::ifstream in(cache);
        std::vector<float> written;
        float k;
        while (in >> k) written.push_back(k);
        ASSERT_EQ(written.size(), 4096u);
        EXPECT_EQ(written.front(), 904.0f);
        EXPECT_EQ(written.back(), 4999.0f);
    }

    // No number: read once. A later good file is not read by this handle;
    // a new log folder is.
    Handle third;
    ASSERT_EQ(vqSetParam(third.h, "antihook", 1), 0);
    setLogAndSaveImage(third.h, true, folder.path.c_str(), false);
    std::ofstream(cache) << "no keys here";
    runSteps(third.h, {{{10}, 0, 0}});
    EXPECT_TRUE(third.tracker().earlierKeys.empty());
    std::ofstream(cache) << "10.5 ";
    runSteps(third.h, {{{20}, 0, 0}});
    EXPECT_TRUE(third.tracker().earlierKeys.empty());
    TempFolder elsewhere;
    ASSERT_EQ(::mkdir((elsewhere.path + "/varnoq").c_str(), 0700), 0);
    std::ofstream(elsewhere.path + "/varnoq/FrameCache.txt") << "30.5 ";
    setLogAndSaveImage(third.h, true, elsewhere.path.c_str(), false);
    runSteps(third.h, {{{30}, 0, 0}});
    EXPECT_EQ(third.tracker().earlierKeys, std::vector<float>{30.5f});
}

// A screen frame of the given prompt stage.
struct ScreenFrame : Frame {
    explicit ScreenFrame(int stage) : Frame(stage, 0) {}
};

tracer::FaceAnalysis screenFace(float yaw) {
    tracer::FaceAnalysis a;
    a.motionBlur = 0.9f;
    a.yaw = yaw;
    return a;
}

TEST(TracerScreenCheck, TurnsAndSimilarityDecideThePass) {
    struct Case {
        const char* name;
        int stage;
        float yaw;
        float similarity;
        unsigned char pass;
        int action;
    };
    const Case cases[] = {
        {"left turned the wrong way", 2, -25, 0.9f, 0, 0},
        {"left at the limit", 2, -18, 0.9f, 1, 1},
        {"left just past the limit", 2, -18.5f, 0.9f, 0, 0},
        {"left turned the right way", 2, 25, 0.9f, 1, 1},
        {"right turned the wrong way", 4, 25, 0.9f, 0, 0},
        {"right at the limit", 4, 18, 0.9f, 1, 1},
        {"right just past the limit", 4, 18.5f, 0.9f, 0, 0},
        {"right turned the right way", 4, -25, 0.9f, 1, 1},
        {"no turn asked", 8, -25, 0.9f, 1, 1},
        {"another face", 8, 0, 0.4f, 0, 1},
        {"just above the similarity bound", 8, 0, 0.41f, 1, 1},
    };
    for (const Case& c : cases) {
        Handle handle;
        ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
        handle.parts.liveness->kept.assign(4, KeptFrame({640, 480}, 8, 1, 5));
        handle.parts.liveness->similarity = c.similarity;
        handle.parts.analyser->answer = screenFace(c.yaw);
        ScreenFrame frame(c.stage);
        InputImage* images[1] = {&frame.image};
        unsigned char pass = 7;
        ASSERT_EQ(ScreenCheck(handle.h, images, 1, &pass), 0) << c.name;
        EXPECT_EQ(pass, c.pass) << c.name;
        EXPECT_EQ(handle.tracker().screen_check_action, c.action) << c.name;
        EXPECT_FLOAT_EQ(handle.tracker().screen_check_compare, c.similarity) << c.name;
    }
}

TEST(TracerScreenCheck, TheBestScreenFaceIsCompared) {
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    handle.parts.liveness->kept.assign(4, KeptFrame({640, 480}, 8, 1, 5));
    handle.parts.detector->script = {{}, {cv::Rect(10, 10, 100, 100)}, {cv::Rect(20, 20, 120, 120)}};
    handle.parts.analyser->script = {screenFace(20), screenFace(0)};
    ScreenFrame a(8), b(8), c(8);
    InputImage* images[3] = {&a.image, &b.image, &c.image};  // the first has no face
    unsigned char pass = 0;
    ASSERT_EQ(ScreenCheck(handle.h, images, 3, &pass), 0);
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(handle.parts.liveness->lastComparedRect, cv::Rect(20, 20, 120, 120));
    EXPECT_EQ(handle.parts.liveness->lastComparedSize, cv::Size(640, 480));
}

TEST(TracerScreenCheck, RefusalsAndFailures) {
    Handle handle;
    ScreenFrame frame(2);
    InputImage* images[1] = {&frame.image};
    unsigned char pass = 7;
    EXPECT_EQ(ScreenCheck(handle.h, images, 1, &pass), TRACK_ERR_ANTIHOOK);
    EXPECT_EQ(pass, 1);
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    pass = 7;
    // Nothing kept to compare with.
    EXPECT_EQ(ScreenCheck(handle.h, images, 1, &pass), TRACK_ERR_EMPTY);
    EXPECT_EQ(pass, 7);
    handle.parts.liveness->kept.assign(4, KeptFrame({640, 480}, 8, 1, 5));
    EXPECT_EQ(ScreenCheck(handle.h, images, 0, &pass), TRACK_ERR_EMPTY);
    EXPECT_EQ(pass, 7);

    // A screen picture that cannot be read or judged ends the check with
    // its code and no outcome, whatever came before it.
    struct Failure {
        const char* what;
        std::function<void(Handle&, ScreenFrame&)> spoil;
        int rc;
    };
    const Failure failures[] = {
        {"detection fails", [](Handle& h, ScreenFrame&) { h.parts.detector->detectResult = 20307; }, TRACK_ERR_DETECT},
        {"quality fails", [](Handle& h, ScreenFrame&) { h.parts.analyser->analyseResult = tracer::kAnalysisFailed; },
         TRACK_ERR_QUALITY},
        {"unknown format", [](Handle&, ScreenFrame& f) { f.image.format = 7; }, TRACK_ERR_FORMAT},
        {"no pixels", [](Handle&, ScreenFrame& f) { f.image.data = nullptr; }, TRACK_ERR_EMPTY},
    };
    for (const Failure& f : failures) {
        Handle h;
        ASSERT_EQ(vqSetParam(h.h, "antihook", 1), 0);
        h.parts.liveness->kept.assign(4, KeptFrame({640, 480}, 8, 1, 5));
        ScreenFrame good(2), bad(2);
        f.spoil(h, bad);
        InputImage* two[2] = {&good.image, &bad.image};
        unsigned char p = 7;
        if (f.rc == TRACK_ERR_DETECT || f.rc == TRACK_ERR_QUALITY) two[0] = &bad.image;
        EXPECT_EQ(ScreenCheck(h.h, two, 2, &p), f.rc) << f.what;
        EXPECT_EQ(p, 0) << f.what;
        EXPECT_EQ(h.tracker().screen_check_action, -1) << f.what;
        EXPECT_EQ(h.tracker().screen_check_compare, -1.0f) << f.what;
    }
}

// With logging and images on, each screen picture is kept under a name
// that carries its number, stage and scores.
TEST(TracerScreenCheck, ScreenPicturesAreNamedByTheirScores) {
    TempFolder folder;
    Handle handle;
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    handle.parts.liveness->kept.assign(4, KeptFrame({640, 480}, 8, 1, 5));
    tracer::FaceAnalysis a = screenFace(8);
    a.pitch = 20;
    a.occlusion = 0.5f;
    handle.parts.analyser->answer = a;
    setLogAndSaveImage(handle.h, true, folder.path.c_str(), true);
    ScreenFrame first(2), second(4);
    InputImage* images[2] = {&first.image, &second.image};
    unsigned char pass = 7;
    ASSERT_EQ(ScreenCheck(handle.h, images, 2, &pass), 0);
    const std::string run = handle.tracker().runFolder;
    // pitch 1 - (20/40)^2, yaw 1 - (8/40)^2, score (2 x 0.96 + 0.75 + 4 x 0.9 + 3 x 0.5) / 10.
    for (const char* name : {"/No0000_Screen_0_stage2_score0.78_pitch0.75_yaw0.96_clr0.90_occu0.50.jpg",
                             "/No0000_Screen_1_stage4_score0.78_pitch0.75_yaw0.96_clr0.90_occu0.50.jpg"}) {
        EXPECT_EQ(::access((run + name).c_str(), F_OK), 0) << name;
    }
}

}  // namespace
}  // namespace tracer_test
