// The model package: blob order by model flags, the file and memory
// loaders, their refusals, the run procedures and the face-feature switches.
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "gesture_test_util.h"

using namespace gesture_test;

namespace {

// A fresh folder for files a test writes, removed with the fixture.
class GestureFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gesture_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = dir_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    std::string dir_;
};

struct BlobCase {
    const char* package;
    int flags;
    int blobs;
};

}  // namespace

// Each package loads with its own flags, blob by blob to its last byte.
TEST(GestureLoading, BlobCountsFollowTheModelFlags) {
    const BlobCase cases[] = {{"attack119.bin", 119, 10}, {"attack127.bin", 127, 11},
                              {"attack55.bin", 55, 9},    {"attack0.bin", 0, 4}};
    for (const BlobCase& c : cases) {
        LivenessContext context;
        const std::vector<unsigned char> bytes = readBytes(modelPath(c.package));
        PackageReport report;
        EXPECT_EQ(LoadLivenessModelMem(context, bytes.data(), bytes.size(), c.flags, &report), 0) << c.package;
        EXPECT_EQ(report.blobs, c.blobs) << c.package;
        EXPECT_EQ(report.bytes, bytes.size()) << c.package;
        EXPECT_EQ(static_cast<int>(blobLengths(c.package).size()), c.blobs) << c.package;
        // Every slot a flag names holds a net; the others none.
        const bool expected[7] = {(c.flags & 4) != 0, (c.flags & 8) != 0, (c.flags & 1) != 0, false,
                                  (c.flags & 2) != 0, (c.flags & 32) != 0, (c.flags & 16) != 0};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(context.attack.slots[i].loaded, expected[i]) << c.package << i;
        EXPECT_EQ(context.frame.featureNet.loaded, (c.flags & 64) != 0) << c.package;
        EXPECT_TRUE(context.frame.eyeNet.loaded && context.frame.mouthNet.loaded && context.motion.flowActionNet.loaded &&
                    context.motion.flowStillNet.loaded);
        LivingDetecDll detector;
        EXPECT_EQ(detector.LoadModelFromFile(modelPath(c.package).c_str(), c.flags), 0) << c.package;
    }
}

// Flags asking for more blobs than the package holds: the last one would run
// past the end, and the sized loader refuses it.
TEST(GestureLoading, FlagsBeyondThePackageFail) {
    LivenessContext context;
    const std::vector<unsigned char> bytes = readBytes(modelPath("attack119.bin"));
    PackageReport report;
    EXPECT_EQ(LoadLivenessModelMem(context, bytes.data(), bytes.size(), 127, &report), -1);
    EXPECT_EQ(report.blobs, 10);
    EXPECT_FALSE(context.attack.slots[6].loaded);  // the card slot found no blob
    EXPECT_EQ(context.faceCheckEnabled, 0);
}

// A blob running past the end of the file: -2, and the nets before it stay.
TEST(GestureLoading, TruncatedFileKeepsTheNetsBeforeTheCut) {
    LivenessContext context;
    const std::string out = printed([&] {
        EXPECT_EQ(LoadLivenessModelFile(context, modelPath("truncated_attack119.bin").c_str(), 119), -2);
    });
    EXPECT_NE(out.find("Fail to load liveness model.\n"), std::string::npos) << out;
    EXPECT_TRUE(context.frame.eyeNet.loaded && context.frame.mouthNet.loaded && context.frame.featureNet.loaded);
    EXPECT_TRUE(context.motion.flowActionNet.loaded && context.motion.flowStillNet.loaded);
    EXPECT_TRUE(context.attack.slots[0].loaded);   // border, before the cut
    EXPECT_FALSE(context.attack.slots[2].loaded);  // video, cut in half
    EXPECT_FALSE(context.attack.slots[4].loaded);
    EXPECT_EQ(context.faceCheckEnabled, 0);
    // The nets before the cut work.
    EXPECT_TRUE(RunSecondOutput(context.frame.eyeNet, cv::Mat(56, 56, CV_8UC3, cv::Scalar::all(102))));
    EXPECT_NEAR(context.frame.eyeNet.score, 0.4, 1e-4);
}

TEST_F(GestureFiles, FileRefusals) {
    const std::vector<unsigned char> whole = readBytes(modelPath("attack119.bin"));
    struct Case {
        std::string path;
        int result;
        const char* message;
    } cases[] = {
        {modelPath("short_attack119.bin"), -2, "wrong model file!\n"},
        {write("eleven.bin", std::vector<unsigned char>(whole.begin(), whole.begin() + 11)), -2,
         "Fail to load liveness model.\n"},
        {write("empty.bin", {}), -2, "wrong model file!\n"},
        {dir_ + "/missing.bin", -1, "Can not open liveness model file.\n"},
        {dir_, -1, "Can not open liveness model file.\n"},
    };
    for (const Case& c : cases) {
        LivingDetecDll detector;
        int result = 0;
        const std::string out = printed([&] { result = detector.LoadModelFromFile(c.path.c_str(), 119); });
        EXPECT_EQ(result, c.result) << c.path;
        // The 11-byte file reaches the package reader, which has its own say.
        EXPECT_NE(out.find(c.message), std::string::npos) << c.path << ": " << out;
    }
    LivingDetecDll detector;
    EXPECT_EQ(printed([&] { EXPECT_EQ(detector.LoadModelFromFile(nullptr, 119), -1); }),
              "Can not open liveness model file.\n");
}

TEST(GestureLoading, MemoryLoaders) {
    const std::vector<unsigned char> bytes = readBytes(modelPath("attack119.bin"));
    const char* package = reinterpret_cast<const char*>(bytes.data());
    LivingDetecDll detector;
    EXPECT_EQ(printed([&] { EXPECT_EQ(detector.LoadModel(nullptr), -1); }), "Pointer of model is NULL!\n");
    EXPECT_EQ(detector.LoadModel(package), 0);
    EXPECT_EQ(detector.LoadModel(package, bytes.size()), 0);
    // The sized form reads nothing past its length.
    const std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 100);
    EXPECT_EQ(detector.LoadModel(reinterpret_cast<const char*>(cut.data()), cut.size()), -1);
    // LoadModel takes the flags of the last LoadModelFromFile.
    const std::vector<unsigned char> zero = readBytes(modelPath("attack0.bin"));
    EXPECT_EQ(detector.LoadModelFromFile(modelPath("attack0.bin").c_str(), 0), 0);
    EXPECT_EQ(detector.LoadModel(reinterpret_cast<const char*>(zero.data()), zero.size()), 0);
}

// Scores of the run procedures from a two-class output of (0, 0), and a
// failing run that keeps the slot's score and flag.
TEST(GestureLoading, RunProceduresScoreOutputZero) {
    auto context = loadedContext("const_attack127.bin", 127);
    NetSlot& video = context->attack.slots[2];
    const cv::Mat input(224, 224, CV_8UC3, cv::Scalar::all(7));
    ASSERT_TRUE(RunFirstClass(video, input));
    EXPECT_EQ(video.score, 0.5f);
    EXPECT_EQ(video.flag, 1);
    ASSERT_TRUE(RunSecondClass(video, input));
    EXPECT_EQ(video.score, 0.5f);
    NetSlot& border = context->attack.slots[0];
    ASSERT_TRUE(RunFirstOutput(border, input));
    EXPECT_FLOAT_EQ(border.score, 0.25f);
    EXPECT_EQ(border.flag, 1);

    NetSlot& eye = context->frame.eyeNet;
    ASSERT_TRUE(RunSecondOutput(eye, cv::Mat(56, 56, CV_8UC3, cv::Scalar::all(230))));
    const float before = eye.score;
    synapse_seam::SetForwardHook([](const Synapse&) { return false; });
    EXPECT_EQ(printed([&] { EXPECT_FALSE(RunSecondOutput(eye, cv::Mat(56, 56, CV_8UC3, cv::Scalar::all(20)))); }),
              "Fail forward !\n");
    synapse_seam::SetForwardHook(nullptr);
    EXPECT_EQ(eye.score, before);
    // A grey image is not pushed: it would be read as three bytes a pixel.
    EXPECT_EQ(printed([&] { EXPECT_FALSE(RunSecondOutput(eye, cv::Mat(56, 56, CV_8UC1), "Fail push eye image !")); }),
              "Fail push eye image !\n");
    // The feature net hands out nothing for a run that failed.
    EXPECT_TRUE(RunFeatureNet(context->frame.featureNet, cv::Mat()).empty());
    EXPECT_EQ(RunFeatureNet(context->frame.featureNet, cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3))).size(), 128u);
}

// Both face-feature switches follow bit 64: SetConfig can only turn them
// off; a successful load sets them from its flags.
TEST(GestureLoading, FaceFeatureSwitches) {
    LivenessContext context;
    ApplyConfig(context, LivenessConfig{});
    auto switches = [&] { return std::make_pair(int(context.frame.featureSwitch), int(context.faceCheckEnabled)); };
    EXPECT_EQ(switches(), std::make_pair(1, 0));
    const std::vector<unsigned char> p119 = readBytes(modelPath("attack119.bin"));
    const std::vector<unsigned char> p55 = readBytes(modelPath("attack55.bin"));
    LivenessConfig config;
    const std::vector<size_t> l = blobLengths("attack119.bin");
    const size_t actionNetsOnly = l[0] + l[1] + l[2] + 10;  // cut in the first flow net
    struct Step {
        const char* what;
        std::function<void()> act;
        std::pair<int, int> after;
    } steps[] = {
        {"load 119", [&] { LoadLivenessModelMem(context, p119.data(), p119.size(), 119); }, {1, 1}},
        {"config 55", [&] { config.attack_op = 55; ApplyConfig(context, config); }, {0, 0}},
        {"config 119", [&] { config.attack_op = 119; ApplyConfig(context, config); }, {0, 0}},
        {"load 119 again", [&] { LoadLivenessModelMem(context, p119.data(), p119.size(), 119); }, {1, 1}},
        {"load 55", [&] { LoadLivenessModelMem(context, p55.data(), p55.size(), 55); }, {0, 0}},
        {"failed load", [&] { LoadLivenessModelMem(context, p119.data(), actionNetsOnly, 119); }, {1, 0}},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(switches(), s.after) << s.what;
    }
}
