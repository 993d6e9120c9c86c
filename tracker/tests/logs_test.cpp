// Run folders, log files and saved images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tracer_fakes.h"

namespace tracer_test {
namespace {

// UTC time in milliseconds; timegm reads the fields as UTC, unlike mktime.
int64_t utcMs(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t)) * 1000;
}

// A stamp is the time at UTC+8 written as year, month, day, hour, minute and second. 20:15 UTC
// therefore becomes 04:15 of the next day, rolling over month and year ends. It reaches 29
// February only in a leap year. Extra milliseconds are dropped, not rounded.
TEST(TracerLogs, RunFolderNamesAreEightHoursAheadOfUtc) {
    struct Case {
        int64_t utc;
        const char* name;
    };
    const Case cases[] = {
        {utcMs(2022, 5, 19, 9, 28, 0), "20220519172800"},
        {utcMs(2022, 5, 19, 20, 15, 0), "20220520041500"},
        {utcMs(2022, 5, 31, 20, 15, 0), "20220601041500"},
        {utcMs(2021, 12, 31, 20, 15, 0) + 999, "20220101041500"},
        {utcMs(2024, 2, 28, 16, 0, 0), "20240229000000"},
        {utcMs(2023, 2, 28, 16, 0, 0), "20230301000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(tracer::RunFolderStamp(c.utc), c.name);
}

// Permission bits of path, or -1 when it does not exist, so absent files can be asserted.
int modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

// Empty when the file cannot be opened.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Switching logging on creates a fixed subfolder and a run folder named from the wall clock, both
// 0700. The run folder gets version_info.txt at 0600, and the liveness part is told to log.
TEST(TracerLogs, LoggingMakesOwnerOnlyRunFolders) {
    TempFolder folder;
    Handle handle("quality255.bin", "attack127.bin");
    // A fixed wall clock makes the run folder name predictable.
    handle.tracker().clock.wallMs = [] { return utcMs(2022, 12, 31, 20, 15, 0); };
    setLogAndSaveImage(handle.h, true, (folder.path + "/").c_str(), true);
    const std::string run = folder.path + "/varnoq/20230101041500";
    EXPECT_EQ(handle.tracker().runFolder, run);
    EXPECT_EQ(modeOf(folder.path + "/varnoq"), 0700);
    EXPECT_EQ(modeOf(run), 0700);
    EXPECT_EQ(modeOf(run + "/version_info.txt"), 0600);
    const std::string info = readAll(run + "/version_info.txt");
    EXPECT_EQ(info.rfind("v7.5.0.20220519_fliveness\n", 0), 0u);
    // The version info lists the model folder, two empty entries, then the quality and liveness
    // model names.
    EXPECT_NE(info.find("\ndetector\n\n\nquality255.bin\nattack127.bin\n"), std::string::npos);
    EXPECT_TRUE(handle.parts.liveness->logging);

    // A folder without a separator gets one; a backslash counts as one.
    Handle other;
    // This folder has no trailing separator, so one is added before the subfolder.
    setLogAndSaveImage(other.h, true, folder.path.c_str(), false);
    EXPECT_EQ(other.tracker().logFolder, folder.path + "/varnoq");
    setLogAndSaveImage(other.h, true, (folder.path + "/x\\").c_str(), false);
    EXPECT_EQ(other.tracker().logFolder, folder.path + "/x\\varnoq");

    // Switching logging off keeps the folders and the image switch.
    setLogAndSaveImage(handle.h, false, "/elsewhere", false);
    EXPECT_FALSE(handle.tracker().logOn);
    EXPECT_TRUE(handle.tracker().saveImages);
    EXPECT_EQ(handle.tracker().runFolder, run);
    EXPECT_FALSE(handle.parts.liveness->logging);
}

TEST(TracerLogs, FramesWriteTracesAndImagesOnlyWhileSwitchedOn) {
    TempFolder folder;
    Handle handle;
    handle.tracker().clock.wallMs = [] { return utcMs(2022, 5, 19, 9, 28, 0); };
    Frame frame(2, 1234);
    TrackedFace face;
    int count, status;
    // Nothing is written before logging is switched on.
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    setLogAndSaveImage(handle.h, true, folder.path.c_str(), true);
    frame.image.stage = 8;
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    const std::string run = folder.path + "/varnoq/20220519172800";
    const std::string stageFolder = handle.tracker().stageFolder;
    // Stage 8 frames go to a "blink" folder inside the run folder. Images are named by the frame
    // time padded to six digits, so 1234 becomes 001234.jpg.
    EXPECT_EQ(stageFolder.rfind(run + "/blink/", 0), 0u) << stageFolder;
    EXPECT_EQ(modeOf(stageFolder), 0700);
    EXPECT_EQ(modeOf(stageFolder + "/001234.jpg"), 0600);
    EXPECT_EQ(modeOf(run + "/process.txt"), 0600);
    EXPECT_NE(readAll(run + "/process.txt").find("Start......."), std::string::npos);
    const std::string params = readAll(run + "/parameters.txt");
    // parameters.txt starts with the parameter lines, includes op 36 and leaves out
    // compress_level.
    EXPECT_EQ(params.rfind("m_param.anti_hijacking: 1\nm_param.maxFaceNumPerImg: 1\n", 0), 0u);
    EXPECT_NE(params.find("m_param.liveness_config.border_thres: 0.997\n"), std::string::npos);
    EXPECT_NE(params.find("\nop: 36\n"), std::string::npos);
    EXPECT_EQ(params.find("compress_level"), std::string::npos);
    EXPECT_NE(readAll(stageFolder + "/SDK_Log_Info.txt").find("[rect: 200 120 220 240, clarity: 0.900"),
              std::string::npos);

    // Without the image switch no picture is saved; traces go on.
    Frame next(8, 1300);
    // Logging stays on; only the image switch is turned off.
    setLogAndSaveImage(handle.h, true, folder.path.c_str(), false);
    ASSERT_EQ(vqFaceDetectTrack(handle.h, &next.image, &face, 1, &count, &status, 0x24), 0);
    EXPECT_EQ(modeOf(stageFolder + "/001300.jpg"), -1);
}

// A log folder of about 1,000 characters still gets every name whole: two
// frames, two pictures; the best image keeps its time stamp and stage.
TEST(TracerLogs, LongLogFoldersKeepWholeNames) {
    // Four nested folders of 240 characters plus separators add 964 characters to the temporary
    // path.
    TempFolder folder;
    std::string longFolder = folder.path;
    for (int i = 0; i < 4; ++i) {
        longFolder += "/" + std::string(240, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(longFolder.c_str(), 0700), 0);
    }
    Handle handle;
    // Four kept frames, each with time 1111 at stage 8, supply the best image.
    handle.parts.liveness->kept.assign(4, KeptFrame({64, 48}, 8, 1111, 4));
    setLogAndSaveImage(handle.h, true, longFolder.c_str(), true);
    TrackedFace face;
    int count, status;
    for (int64_t t : {1234, 1300}) {
        Frame frame(8, t);
        ASSERT_EQ(vqFaceDetectTrack(handle.h, &frame.image, &face, 1, &count, &status, 0x24), 0);
    }
    const std::string stageFolder = handle.tracker().stageFolder;
    ASSERT_GT(stageFolder.size(), 1000u);
    EXPECT_EQ(modeOf(stageFolder + "/001234.jpg"), 0600);
    EXPECT_EQ(modeOf(stageFolder + "/001300.jpg"), 0600);
    float confidence = 0;
    // Verifying writes the best image into the run folder, named from its time and stage, and
    // records its full path in Attack_info.txt.
    ASSERT_EQ(vqVerifyBestImg(handle.h, &confidence), 0);
    const std::string best = handle.tracker().runFolder + "/Code0_No0000_best_001111_blink.jpg";
    EXPECT_EQ(modeOf(best), 0600);
    EXPECT_NE(readAll(handle.tracker().runFolder + "/Attack_info.txt").find("imagePath: " + best + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tracer_test
