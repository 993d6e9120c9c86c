// Handle creation, model names, version text and release.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

constexpr int kAlwaysLoaded = 0x101C00;  // brightness, pose, skin, motion blur

// One model-name case: the expected creation error, the analyser options and liveness flags seen
// at load, and the attack op recorded on the tracker.
struct NameCase {
    const char* name;
    const char* quality;
    const char* liveness;
    int err;
    int options;  // seen by the analyser; -1 when it was never loaded
    int flags;    // seen by the action liveness; -1 when it was never loaded
    int attackOp;
};

class ModelNames : public ::testing::TestWithParam<NameCase> {};

// The number after "quality" adds analyser options on top of kAlwaysLoaded. The number after
// "attack" sets the liveness flags to its low seven bits, so 255 loads flags 127 while
// attack_op_from_loadmodel keeps 255. A refused quality name stops creation before the liveness
// model loads, so its flags stay -1.
TEST_P(ModelNames, OpNumbersSelectWhatIsLoaded) {
    const NameCase& c = GetParam();
    Handle handle(c.quality, c.liveness);
    EXPECT_EQ(handle.err, c.err);
    // A handle exists exactly when creation reports no error.
    EXPECT_EQ(handle.h != nullptr, c.err == 0);
    EXPECT_EQ(handle.parts.analyser->loadedOptions, c.options);
    EXPECT_EQ(handle.parts.liveness->loadedFlags, c.flags);
    if (handle.h != nullptr) {
        EXPECT_EQ(handle.tracker().attack_op_from_loadmodel, c.attackOp);
        // The validity word is what later calls check before accepting the handle.
        EXPECT_EQ(handle.tracker().validity, tracer::kValidWord);
    }
}

// NoExtension shows the number running to the end of the name when there is no dot.
// FolderNamedAfterWord shows that only the file name is searched.
INSTANTIATE_TEST_SUITE_P(
    Tracer, ModelNames,
    ::testing::Values(
        NameCase{"NoQualityWord", "model.bin", "attack127.bin", TRACK_ERR_QUALITY_MODEL, -1, -1, 0},
        NameCase{"Quality63", "quality63.bin", "attack127.bin", 0, kAlwaysLoaded | 0x100 | 0x2 | 0x40 | 0x80 | 0x2000 | 0x4000,
                 127, 127},
        NameCase{"Quality0", "quality0.bin", "attack127.bin", 0, kAlwaysLoaded, 127, 127},
        // One character that is no number passes and reads as 0.
        NameCase{"OneLetter", "qualityx.bin", "attack127.bin", 0, kAlwaysLoaded, 127, 127},
        NameCase{"TwoLetters", "qualityab.bin", "attack127.bin", TRACK_ERR_QUALITY_MODEL, -1, -1, 0},
        NameCase{"Op255", "quality255.bin", "attack255.bin", 0, kAlwaysLoaded | 0x100 | 0x2 | 0x40 | 0x80 | 0x2000 | 0x4000 | 0x10000 | 0x80000,
                 127, 255},
        NameCase{"NoExtension", "quality15", "attack119", 0, kAlwaysLoaded | 0x100 | 0x2 | 0x40 | 0x80, 119, 119},
        NameCase{"NoAttackWord", "quality15.bin", "liveness.bin", TRACK_ERR_LIVENESS_MODEL, kAlwaysLoaded | 0x100 | 0x2 | 0x40 | 0x80,
                 -1, 0},
        // Only the file name counts: a folder named after the word does not
        // hide the number.
        NameCase{"FolderNamedAfterWord", "/opt/quality/quality63.bin", "/opt/attack.d/attack55.bin", 0,
                 kAlwaysLoaded | 0x100 | 0x2 | 0x40 | 0x80 | 0x2000 | 0x4000, 55, 55}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The table of liveness model names that the replay tool's test reads too:
// a name the front takes loads with the op's seven bits, one it refuses
// leaves no handle and loads nothing.
TEST(TracerLoading, LivenessModelNamesOfTheSharedTable) {
    // One table line holds the path, the attack op or "refused", and the liveness flags, separated
    // by '|'.
    struct Row {
        std::string path, op, flags;
    };
    std::vector<Row> rows;
    std::ifstream in(TRACER_LIVENESS_MODEL_NAMES);
    ASSERT_TRUE(in) << TRACER_LIVENESS_MODEL_NAMES;
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Row row;
        std::getline(fields, row.path, '|');
        std::getline(fields, row.op, '|');
        std::getline(fields, row.flags, '|');
        rows.push_back(row);
    }
    // An empty table would pass every check below, so at least one row is required.
    ASSERT_FALSE(rows.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Handle handle("quality63.bin", row.path.c_str());
        // A refused name leaves no handle, and the liveness model is never loaded.
        if (row.op == "refused") {
            EXPECT_EQ(handle.err, TRACK_ERR_LIVENESS_MODEL);
            EXPECT_EQ(handle.h, nullptr);
            EXPECT_EQ(handle.parts.liveness->loadedFlags, -1);
            continue;
        }
        ASSERT_EQ(handle.err, 0);
        ASSERT_NE(handle.h, nullptr);
        // Both numbers are compared as decimal text with the table fields.
        EXPECT_EQ(std::to_string(handle.tracker().attack_op_from_loadmodel), row.op);
        EXPECT_EQ(std::to_string(handle.parts.liveness->loadedFlags), row.flags);
    }
}

// A refused name says on the console where the word and the last dot were
// found and the text between them, then which model it was.
TEST(TracerLoading, RefusedNameSaysWhatWasRead) {
    struct Case {
        const char* quality;
        const char* liveness;
        const char* said;
    };
    // idx_1 is the index of the word's last letter in the file name, and idx_2 that of the last
    // dot; -1 means not found. In "attack00.bin" the k is at 5 and the dot at 8, giving "00". In
    // "x.qualityab" the y is at 8 and the dot at 1, and the clip "ab" runs from after the word to
    // the end.
    const Case cases[] = {
        {"quality63.bin", "/opt/attack.d/attack00.bin",
         "idx_1: 5\nidx_2: 8\nclip string: 00\nLoad liveness model error, Please check liveness model name.\n"},
        {"quality63.bin", "liveness.bin",
         "idx_1: -1\nidx_2: 8\nclip string: \nLoad liveness model error, Please check liveness model name.\n"},
        {"x.qualityab", "attack119.bin",
         "idx_1: 8\nidx_2: 1\nclip string: ab\nLoad quality model error, Please check quality model name.\n"},
        {"modelquality", "attack119.bin",
         "idx_1: 11\nidx_2: -1\nclip string: \nLoad quality model error, Please check quality model name.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.liveness);
        ::testing::internal::CaptureStderr();
        Handle handle(c.quality, c.liveness);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(handle.h, nullptr);
        const size_t at = said.find("idx_1: ");
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(at), c.said);
    }
}

// Each script adjusts the fakes of the next created handle. A null folder needs no script and
// still fails as a detector model error. Later models fail with their own code once the detector
// has loaded.
TEST(TracerLoading, FailuresLeaveNoHandleAndSayWhichModel) {
    struct Case {
        std::function<void(const Parts&)> script;
        const char* folder;
        int err;
    };
    const Case cases[] = {
        {[](const Parts& p) { p.detector->loadResult = 20303; }, "detector", TRACK_ERR_DETECT_MODEL},
        {[](const Parts& p) { p.detector->emptyAfterLoad = true; }, "detector", TRACK_ERR_DETECT_MODEL},
        {nullptr, nullptr, TRACK_ERR_DETECT_MODEL},
        {[](const Parts& p) { p.analyser->loadResult = 26160203; }, "detector", TRACK_ERR_QUALITY_MODEL},
        {[](const Parts& p) { p.liveness->loadResult = -2; }, "detector", TRACK_ERR_LIVENESS_MODEL},
    };
    for (const Case& c : cases) {
        OnNextParts(c.script);
        int err = -1;
        void* h = vqCreateDetector(&err, 0, c.folder, nullptr, nullptr, "quality63.bin", "attack119.bin", -1);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(err, c.err);
    }
    // With no place to write the error, creation still returns no handle.
    EXPECT_EQ(vqCreateDetector(nullptr, 0, "d", nullptr, nullptr, "quality63.bin", "attack119.bin", -1), nullptr);
}

TEST(TracerLoading, ReleaseClearsTheCallersHandle) {
    Handle handle;
    ASSERT_NE(handle.h, nullptr);
    // Release takes the address of the caller's pointer so it can set it to null.
    vqReleaseDetector(&handle.h);
    EXPECT_EQ(handle.h, nullptr);
    vqReleaseDetector(&handle.h);  // a null handle does nothing
    vqReleaseDetector(nullptr);
}

// The same pointer comes back on every call, so the text is rebuilt in one buffer and an earlier
// pointer sees the newest text. The ending of the first line follows antihook.
TEST(TracerLoading, VersionTextIsOneBufferThatFollowsAntihook) {
    Handle handle;
    const char* first = vqGetVersionInfo(handle.h);
    const std::string firstText = first;
    EXPECT_EQ(firstText.rfind("v7.5.0.20220519_fliveness\nLiveness Version: 7.3.0.scripted\n", 0), 0u) << firstText;
    EXPECT_NE(firstText.find("\nQUALITY VERSION: scripted analysis\n"), std::string::npos);
    ASSERT_EQ(vqSetParam(handle.h, "antihook", 1), 0);
    const char* second = vqGetVersionInfo(handle.h);
    EXPECT_EQ(second, first);
    EXPECT_EQ(std::string(second).rfind("v7.5.0.20220519_fantifraud\n", 0), 0u);
    // Without a handle the text is built with antihook off.
    EXPECT_EQ(std::string(vqGetVersionInfo(nullptr)).rfind("v7.5.0.20220519_fliveness\n", 0), 0u);
}

// Each null pointer, and a negative face capacity, returns TRACK_ERR_HANDLE before anything is
// written. count keeps 7 and pass keeps 9.
TEST(TracerLoading, NullArgumentsAreRefused) {
    Handle handle;
    Frame frame(2, 1000);
    TrackedFace face;
    int count = 7, status = 7;
    float value = 0;
    LivingImageSample sample{};
    unsigned char pass = 9;
    InputImage* images[1] = {&frame.image};
    EXPECT_EQ(vqFaceDetectTrack(nullptr, &frame.image, &face, 1, &count, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, nullptr, &face, 1, &count, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &frame.image, nullptr, 1, &count, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, nullptr, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, nullptr, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, -1, &count, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(vqGetParam(handle.h, "antihook", nullptr), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqGetParam(handle.h, nullptr, &value), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqSetParam(handle.h, nullptr, 1), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqGetLivingImageSample(handle.h, 0, nullptr), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqGetLivingImageSample(nullptr, 0, &sample), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqVerifyBestImg(nullptr, &value), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqVerifyBestImg(handle.h, nullptr), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqCheckFrame(handle.h, nullptr), TRACK_ERR_HANDLE);
    EXPECT_EQ(ScreenCheck(handle.h, nullptr, 1, &pass), TRACK_ERR_HANDLE);
    EXPECT_EQ(ScreenCheck(handle.h, images, 1, nullptr), TRACK_ERR_HANDLE);
    // A null entry anywhere in the image array is refused too.
    InputImage* holes[2] = {&frame.image, nullptr};
    EXPECT_EQ(ScreenCheck(handle.h, holes, 2, &pass), TRACK_ERR_HANDLE);
    EXPECT_EQ(pass, 9);
    EXPECT_EQ(InfoToTheBackend(handle.h, 0, nullptr), TRACK_ERR_HANDLE);
    // These return nothing; given a null handle they must simply return.
    resetLivenessTarget(nullptr);
    setLogAndSaveImage(nullptr, true, "/tmp", true);

    // A handle whose validity word is wrong is refused where the word is
    // checked.
    handle.tracker().validity = 0;
    EXPECT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqGetParam(handle.h, "antihook", &value), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqSetParam(handle.h, "antihook", 1), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqGetLivingImageSample(handle.h, 0, &sample), TRACK_ERR_HANDLE);
    EXPECT_EQ(vqCheckFrame(handle.h, &frame.image), TRACK_ERR_HANDLE);
    EXPECT_EQ(ScreenCheck(handle.h, images, 1, &pass), TRACK_ERR_HANDLE);
    // Restored so the handle is accepted again for the rest of its life.
    handle.tracker().validity = tracer::kValidWord;
}

}  // namespace
}  // namespace tracer_test
